// Differential tests against llvm-cxxfilt-19.  The corpus is every _Z
// name of this machine's libstdc++ and libLLVM (dynamic symbols) and of the
// LLVM static archives (all symbols), about 170,000 names; a table of
// names made by clang-19 from local classes, lambdas and packs; and one
// real name per normaliser rule.  Our printing choices are the rules of the
// one normaliser (cxxfilt-normalise.h, listed at its top); every name both
// tools demangle must agree after it, and every name we refuse must be of
// one of these classes, which the grammar we follow does not read:
//   template-parameter-declaration: a template argument that declares a
//       template parameter ("Tn", C++20), outside a lambda;
//   outer-function-parameter: an expression naming a parameter of an
//       enclosing function ("fL0p_"); the expression grammar reads fp only;
//   printer-nesting-guard: read whole, but printing it would nest one
//       component inside itself a third time, which the printer refuses;
//   over-length: longer than 1024 characters (refused without the
//       no-limits option).
// Anything else fails, with the names it shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "demangle/cplus-internal.h"
#include "demangle/demangle.h"
#include "tests/demangle/cxxfilt-normalise.h"
#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

// Feeds mangled names to both `demangle_symbol` and llvm-cxxfilt-19 and compares the texts. Names
// come from installed libraries, a compiled source or fixed tables, and go to the tool through a
// file, one a line. Answers are matched to names by position alone, so the counts must be checked
// before anything is indexed. For C++ names `compare_all` sorts the outcomes into a `tally`, which
// `report` prints before the expectations run; the rule cases call the normaliser directly, and
// the Rust and D names must match without it.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

// Returns the name itself when the demangler gives null, as llvm-cxxfilt does for a name it cannot
// read. Callers therefore recognise a refusal on either side by comparing the text with the input.
std::string ours(const std::string &name) {
  char *text = demangle_symbol(name.c_str(), DEMANGLE_OPT_PARAMS);
  std::string s = text ? text : name;
  std::free(text);
  return s;
}

// llvm-cxxfilt-19's text of each name, one a line.
bool llvm_texts(const std::string &dir, const std::vector<std::string> &names,
                std::vector<std::string> *out) {
  std::string file = dir + "/llvm-in.txt";
  {
    // The inner block closes the stream, which flushes the names to disk before the shell command
    // reads the file.
    std::ofstream o(file);
    for (const std::string &n : names)
      o << n << "\n";
  }
  std::string text;
  int status;
  if (!testlib::shell_capture("llvm-cxxfilt-19 < " + file, text, status) || status != 0)
    return false;
  *out = lines(text);
  // A missing or extra line would pair every later name with the wrong text, so a count mismatch
  // is a failure even though `*out` has been filled.
  return out->size() == names.size();
}

// Whether the parser reads the whole name (so a refusal came from printing).
bool parses_whole(const std::string &name) {
  cpp_parse_state di;
  cpp_parse_init(name.c_str(), DEMANGLE_OPT_PARAMS, name.size(), &di);
  di.unresolved_name_state = 1;
  // The capacities come from `cpp_parse_init`, so the arrays can only be made after it. The extra
  // element keeps both vectors non-empty, and they must live until parsing ends because `di` only
  // points into them.
  std::vector<cpp_component> comps(size_t(di.num_comps) + 1);
  std::vector<cpp_component *> subs(size_t(di.num_subs) + 1);
  di.comps = comps.data();
  di.subs = subs.data();
  // Success of the grammar rule is not enough: characters left after it mean that the name was not
  // read whole.
  return cpp_mangled_name(&di, true) && cpp_peek(&di) == '\0';
}

// The class of a name we refuse, or nullptr.
const char *refused_class(const std::string &name) {
  // Matches "fL0p" and also "fLp", since the digits are optional. Being static, the expression is
  // compiled once rather than for each refused name.
  static const std::regex outer_parm(R"(fL\d*p)");
  // The tests run in order and the first match names the class, so a long name containing "Tn"
  // counts as over-length. A name of exactly 1024 characters goes on to the later tests.
  if (name.size() > 1024)
    return "over-length";
  if (name.find("Tn") != std::string::npos)
    return "template-parameter-declaration";
  if (std::regex_search(name, outer_parm))
    return "outer-function-parameter";
  // Comes last because it is a conclusion by elimination: the name is already known to be refused,
  // so a complete parse leaves only the printing step to have refused it.
  if (parses_whole(name))
    return "printer-nesting-guard";
  return nullptr;
}

// The template-parameter-scope class has no entry in `rule_names()`, so it must be handled before
// the number is used as an index.
std::string rule_name(int rule) {
  return rule == cxxfilt_compare::kLlvmTemplateParameterScope
             ? "llvm-template-parameter-scope"
             : cxxfilt_compare::rule_names()[size_t(rule)];
}

// `names` counts everything compared, `both` equals `agree` plus the mismatches, and
// `llvm_refused` holds names that only we demangle. A name refused by both tools and belonging to
// no class adds to `names` alone. Only `mismatches` and `unclassified` are failures in the library
// test; the other counts are for the report.
struct tally {
  size_t names = 0, both = 0, agree = 0, llvm_refused = 0;
  std::map<std::string, size_t> per_rule, per_class;
  std::vector<std::string> mismatches, unclassified;
};

// Compares every name; fills `t`.
void compare_all(const std::vector<std::string> &names, const std::vector<std::string> &theirs,
                 tally *t) {
  // `theirs` must have an answer for every name; the callers assert equal sizes first.
  for (size_t i = 0; i < names.size(); i++) {
    t->names++;
    std::string mine = ours(names[i]);
    if (mine == names[i]) {
      // The class is looked up before the other tool's answer is considered, so a classified
      // refusal is counted even when llvm-cxxfilt refuses the name too. Without a class, it is
      // recorded as a problem only if llvm-cxxfilt could demangle it.
      if (const char *c = refused_class(names[i]))
        t->per_class[c]++;
      else if (theirs[i] != names[i])
        t->unclassified.push_back(names[i] + "\n  llvm: " + theirs[i]);
      continue;
    }
    // Our text has nothing to be compared with here, so the name stays out of `both` and cannot
    // become a mismatch.
    if (theirs[i] == names[i]) {
      t->llvm_refused++;
      continue;
    }
    t->both++;
    std::vector<int> used;
    std::pair<std::string, std::string> shown;
    // `agree` reports the rules it applied in `used` and the pair of texts for the mismatch
    // message in `shown`.
    if (cxxfilt_compare::agree(mine, theirs[i], &used, &shown)) {
      t->agree++;
      // Going through a set counts a rule once per name: `used` of 4, 4, 7 adds one to rule 4 and
      // one to rule 7. The totals are thus names affected, not applications.
      for (int r : std::set<int>(used.begin(), used.end()))
        t->per_rule[rule_name(r)]++;
    } else {
      t->mismatches.push_back(names[i] + "\n  ours: " + shown.first + "\n  llvm: " +
                              shown.second);
    }
  }
}

// Prints at most ten entries of each problem list, so a broad regression does not flood the log.
// The library test's expectations give only the totals, which makes this the place where the names
// themselves appear.
void report(const tally &t) {
  std::printf("names %zu: demangled by both %zu, agree after the rules %zu; refused by "
              "llvm-cxxfilt-19 only %zu\n",
              t.names, t.both, t.agree, t.llvm_refused);
  for (const auto &[rule, n] : t.per_rule)
    std::printf("  %s %-30s %zu\n",
                rule == rule_name(cxxfilt_compare::kLlvmTemplateParameterScope) ? "llvm class"
                                                                                 : "rule",
                rule.c_str(), n);
  for (const auto &[c, n] : t.per_class)
    std::printf("  refused, class %-22s %zu\n", c.c_str(), n);
  for (size_t k = 0; k < t.mismatches.size() && k < 10; k++)
    std::printf("mismatch: %s\n", t.mismatches[k].c_str());
  for (size_t k = 0; k < t.unclassified.size() && k < 10; k++)
    std::printf("refused, no class: %s\n", t.unclassified[k].c_str());
}

TEST(DemangleCompare, LibraryNamesAgreeWithLlvmCxxfilt) {
  testlib::scratch_dir dir("demangle-compare.");
  ASSERT_FALSE(dir.path().empty());
  std::string names_file = dir.file("names.txt");
  std::string out;
  int status;
  // The existence checks skip absent libraries and a glob that matched nothing. `sed` cuts symbol
  // versions from the `@` on, and `sort -u` then merges names found in several files. The
  // pipeline's status is that of `sort`, so a missing library does not fail the command. The list
  // goes to the file, leaving only the demangled texts in `out`.
  std::string cmd =
      "{ for f in /usr/lib/x86_64-linux-gnu/libstdc++.so.6 /usr/lib/llvm-19/lib/libLLVM.so.1; do "
      "[ -e \"$f\" ] && llvm-nm-19 -D --defined-only --format=just-symbols \"$f\"; done; "
      "for f in /usr/lib/llvm-19/lib/*.a; do "
      "[ -e \"$f\" ] && llvm-nm-19 --format=just-symbols \"$f\" 2>/dev/null; done; } | "
      "sed 's/@.*//' | grep '^_Z' | sort -u > " + names_file + " && "
      "llvm-cxxfilt-19 < " + names_file;
  ASSERT_TRUE(testlib::shell_capture(cmd, out, status));
  ASSERT_EQ(status, 0);
  std::ifstream in(names_file);
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);)
    names.push_back(line);
  std::vector<std::string> theirs = lines(out);
  ASSERT_EQ(names.size(), theirs.size());
  // With the libraries absent the comparison would pass on next to nothing, so a small corpus is
  // reported as skipped instead.
  if (names.size() < 1000)
    GTEST_SKIP() << "the LLVM 19 libraries are not installed";

  tally t;
  compare_all(names, theirs, &t);
  report(t);
  EXPECT_TRUE(t.mismatches.empty()) << t.mismatches.size() << " names differ";
  EXPECT_TRUE(t.unclassified.empty()) << t.unclassified.size() << " refusals of no class";
}

// One real name per rule: the two texts differ, agree after the normaliser,
// and that rule took part.
TEST(DemangleCompare, EachNormaliserRuleHasACase) {
  struct rule_case {
    int rule;
    const char *name;
  };
  // The first member is the rule's index in `rule_names()`, except in the last entry, which uses
  // the constant for the class outside that table.
  const std::vector<rule_case> cases = {
      {0, "_ZNSdC1Ev"},
      {1, "_ZN12_GLOBAL__N_13ErrlsIPKcEERS0_T_"},
      {2, "_ZStneIN4llvm5APIntEjENSt9enable_ifIXsr14is_convertibleIDTneclsr3stdE7declvalIRKT_EE"
          "clsr3stdE7declvalIRKT0_EEEbEE5valueEbE4typeERKSt8optionalIS3_ES8_"},
      {3, "_ZTIDn"},
      {4, "_ZTIN4llvm2cl3optIbLb0ENS0_6parserIbEEEUlRKbE_E"},
      {5, "_ZN4llvm2cl3optIjLb0ENS0_6parserIjEEEC2IJA20_cNS0_12OptionHiddenENS0_11initializerIN"
          "S_11IntegerTypeUt_EEENS0_4descEEEEDpRKT_"},
      {6, "_ZL5Argv0.0"},
      {7, "_ZGRL13AllS16Vectors_"},
      {8, "_ZN4llvm12function_refIFbPKNS_3UseEEE11callback_fnIZNS_5Value17dropDroppableUsesES5_"
          "Ed_UlS3_E_EEblS3_"},
      {9, "_ZN4llvm7formatvIJKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEEEENS_14forma"
          "tv_objectIDTclsr3stdE10make_tuplespclsr7support6detailE20build_format_adapterclsr3stdE"
          "7forwardIT_Efp0_EEEEEEPKcDpOS9_"},
      {10, "_ZZNSt8__detail18__to_chars_10_implIjEEvPcjT_E8__digits"},
      {11, "_ZNSt5tupleIJRN4llvm5APIntES2_EEaSIS1_S1_EENSt9enable_ifIXcl12__assignableIT_T0_EEER"
           "S3_E4typeEOSt4pairIS6_S7_E"},
      {12, "_ZTIN12_GLOBAL__N_124PatternRewriteDescriptorILN4llvm14SymbolRewriter17RewriteDescri"
           "ptor4TypeE1ENS1_8FunctionEXadL_ZNKS1_6Module11getFunctionENS1_9StringRefEEEXadL_ZNS6_"
           "9functionsEvEEEE"},
      {13, "_ZTISt5_BindIFMN4llvm4bolt13MCPlusBuilderEKFbRKNS0_6MCInstEEPS2_St12_PlaceholderILi1"
           "EEEE"},
      {14, "_ZZZN4llvm17TimeTraceProfiler5writeERNS_17raw_pwrite_streamEENKUlRKT_mE_clINS_22Tim"
           "eTraceProfilerEntryEEEDaS5_mENKUlvE_clEv"},
      {15, "_ZTHN4llvm8parallel11threadIndexE"},
      {16, "_ZN4llvm22containsIrreducibleCFGIPKNS_10BasicBlockEKNS_25ReversePostOrderTraversalIP"
           "KNS_8FunctionENS_11GraphTraitsIS7_EEEEKNS_8LoopInfoENS8_IS3_EEEEbRT0_RKT1_"},
      {17, "_ZStneIN4llvm5APIntEjENSt9enable_ifIXsr14is_convertibleIDTneclsr3stdE7declvalIRKT_E"
           "Eclsr3stdE7declvalIRKT0_EEEbEE5valueEbE4typeERKSt8optionalIS3_ES8_"},
      {18, "_ZNK4llvm3opt7ArgList8filteredIJNS0_12OptSpecifierES3_EEENS_14iterator_rangeINS0_12a"
           "rg_iteratorIPKPNS0_3ArgEXsZT_EEEEEDpT_"},
      {19, "_ZN4llvm15unique_functionIFNS_8ExpectedISt10unique_ptrINS_3orc22ExecutorProcessCont"
           "rol12MemoryAccessESt14default_deleteIS5_EEEERNS3_15SimpleRemoteEPCEEEC2IPSC_EET_PNSt9"
           "enable_ifIXntsr3std7is_sameINS_12remove_cvrefISG_E4typeESD_EE5valueEvE4typeEPNSH_IXsr"
           "3std11disjunctionISt7is_voidIS9_ESt7is_sameIDTclclsr3stdE7declvalISG_EEclL_ZSt7declv"
           "alISB_EDTcl9__declvalISG_ELi0EEEvEEEES9_ESQ_IKST_S9_ESt14is_convertibleIST_S9_EEE5va"
           "lueEvE4typeE"},
      {cxxfilt_compare::kLlvmTemplateParameterScope,
       "_ZZNSt9once_flag18_Prepare_executionC1IZSt9call_onceIRFvvEJEEvRS_OT_DpOT0_EUlvE_EERS6_"
       "ENUlvE_8__invokeEv"},
  };
  // Rules 0 to 19 and the extra class make 21 cases. A rule added to the normaliser without a case
  // here stops the test at this point.
  ASSERT_EQ(cases.size(), cxxfilt_compare::rule_names().size() + 1);
  testlib::scratch_dir dir("demangle-rules.");
  std::vector<std::string> names;
  for (const rule_case &c : cases)
    names.push_back(c.name);
  std::vector<std::string> theirs;
  ASSERT_TRUE(llvm_texts(dir.path(), names, &theirs));
  for (size_t k = 0; k < cases.size(); k++) {
    std::string mine = ours(names[k]);
    // The expectations below do not say which case they belong to, so the trace adds the rule and
    // the name to any failure.
    SCOPED_TRACE(rule_name(cases[k].rule) + ": " + names[k]);
    // If the raw texts were already equal, the case would show nothing about its rule.
    EXPECT_NE(mine, theirs[k]);
    std::vector<int> used;
    EXPECT_TRUE(cxxfilt_compare::agree(mine, theirs[k], &used));
    // Agreement could have come from other rules alone, so the intended one must be among those
    // used.
    EXPECT_NE(std::find(used.begin(), used.end(), cases[k].rule), used.end());
  }
  // A real difference stays one.
  EXPECT_FALSE(cxxfilt_compare::agree("f(int)", "f(long)"));
  // Only the kind of reference differs here, so a rule that treated `&&` as `&` would be caught.
  EXPECT_FALSE(cxxfilt_compare::agree("g<int>(int&)::x", "g<int>(int&&)::x"));
}

// Local classes, lambdas (plain, generic, with templates, in default
// arguments and member initialisers), packs holding them under references
// and pointers, empty packs: compiled by clang-19, named by llvm-nm-19 and
// demangled by both.
TEST(DemangleCompare, LocalEntitiesFromClangAgreeWithLlvmCxxfilt) {
  // `outer` and `defarg` are inline, so the compiler emits them, and the template instantiations
  // they cause, only because `use` calls them. A new inline function needs a call as well, or its
  // names never reach the object file.
  static const char kSource[] = R"(
#include <utility>
template <class... Ts> void handle(int, Ts &&...) {}
template <class T> void takeref(T &) {}
template <class T> void takecref(const T &) {}
template <class T> void takeptr(T *) {}
template <class F> void takefp(F) {}
template <class... Ts> struct Box { template <class U> static void in(U &&) {} };
template <class... Ts> void packfirst(Box<Ts...>, int) {}
template <class... Ts, class T> void emptyfirst(T) {}
template <class... Ts> void tailpack(Ts..., int) {}
template <class... A, class... B> void twopacks(B...) {}
template <class T, class... Ts, class U> void midpack(T, U) {}
struct K {
  int (*f)(int) = [](int) { return 1; };
  template <class T> void tm(T &&) const {}
};
struct C { int m(int) const; void n(); };
int C::m(int x) const {
  auto l = [](const C &) { return 1; };
  handle(1, std::move(l));
  struct Loc { int v; };
  Loc loc{};
  takeref(loc); takecref(loc); takeptr(&loc);
  Loc (*fp)() = nullptr; takefp(fp);
  void (*fp2)(Loc) = nullptr; takefp(fp2);
  Loc(C::*pm) = nullptr; takefp(pm);
  Loc arr[3]; takeref(arr);
  emptyfirst(l); emptyfirst<>(loc);
  packfirst(Box<>{}, 1); tailpack<>(1);
  return x;
}
void C::n() {
  struct In {};
  In in;
  handle(0, in, std::move(in), (const In &)in);
  volatile In vin; takeptr(&vin);
}
namespace N { void g(int (*)(char)) { struct S {}; S s; takeref(s); handle(0, s); } }
inline int outer(int y) {
  auto l = [](void (*)(int), const K &) {};
  handle(1, std::move(l)); takeptr(&l); takecref(l);
  auto gl = [](auto &&, const auto &, auto *) { return 0; };
  int q = 0; gl(1, 2, &q); handle(4, std::move(gl));
  auto tl = []<class T>(T) {}; tl(1);
  struct L { struct M {}; };
  L::M m; takeref(m); handle(0, m);
  twopacks<>(l); midpack(1, l); Box<>::in(l); Box<int, K>::in(m);
  K k; k.tm(l);
  static int local_static = y;
  auto nested = [] { auto inner = [](int) {}; takeref(inner); handle(0, inner); return 0; };
  nested();
  return local_static;
}
inline void defarg(int = [] { struct D {}; D d; takeref(d); return 1; }()) {}
const int &r = 3;
int use() { defarg(); return outer(1) + r; }
)";
  testlib::scratch_dir dir("demangle-local.");
  ASSERT_FALSE(dir.path().empty());
  std::string src = dir.file("local.cc"), obj = dir.file("local.o"), out;
  {
    std::ofstream o(src);
    o << kSource;
  }
  int status;
  // C++20 is needed for the lambda with an explicit template parameter list. When compilation
  // fails, `&&` keeps the symbol pipeline from running and the status is non-zero.
  ASSERT_TRUE(testlib::shell_capture("clang++-19 -std=c++20 -c " + src + " -o " + obj +
                                         " && llvm-nm-19 --format=just-symbols " + obj +
                                         " | grep '^_Z' | sort -u",
                                     out, status));
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> names = lines(out), theirs;
  // Guards against passing on a nearly empty list, for instance after an edit to the source that
  // stops the templates from being instantiated.
  ASSERT_GT(names.size(), 40u);
  ASSERT_TRUE(llvm_texts(dir.path(), names, &theirs));
  tally t;
  compare_all(names, theirs, &t);
  report(t);
  EXPECT_TRUE(t.mismatches.empty());
  EXPECT_TRUE(t.unclassified.empty());
  // Stricter than the library test: even a refusal of a known class fails here, so we must
  // demangle every name that llvm-cxxfilt can.
  EXPECT_TRUE(t.per_class.empty());
}

// Version-0 Rust names written from the mangling rules, and the D names
// llvm-cxxfilt-19 reads, through both.
TEST(DemangleCompare, RustAndDNamesAgreeWithLlvmCxxfilt) {
  // Each name must give the same text from both tools, because this test applies no normaliser
  // rules. Only a name with that property can be added.
  const std::vector<std::string> names = {
      "_RNvCs123_4core3foo",
      "_RNvNtCs1234_7mycrate3foo3bar",
      "_RINvNtCs1234_7mycrate3foo3barTTEhEE",
      "_RNvXCs1234_7mycrateNtB2_3FooNtNtCs5678_4core3fmt7Display3fmt",
      "_RNCNvCs1234_7mycrate4main0B3_",
      "_RINvCs1_1a1fThEE",
      "_RINvCs1_1a1fTahstlxnEE",
      "_RINvCs1_1a1fTimjyoEE",
      "_RINvCs1_1a1fTbcdefuzEE",
      "_RINvCs1_1a1fQhEB2_",
      "_RINvCs1_1a1fOhEB2_",
      "_RINvCs1_1a1fAhj10_EB2_",
      "_RINvCs1_1a1fShEB2_",
      "_RINvCs1_1a1fFhEuEB2_",
      "_RINvCs1_1a1fFUKCEuEB2_",
      "_RINvCs1_1a1fFEhEB2_",
      "_RINvCs1_1a1fKa7f_EB2_",
      "_RINvCs1_1a1fKan80_EB2_",
      "_RINvCs1_1a1fKb1_EB2_",
      "_RINvCs1_1a1fKc61_EB2_",
      "_RINvCs1_1a1fKpEB2_",
      "_RNvMCs1_1aNtB2_1S3new",
      "_RNvYNtCs1_1a1SNtB4_1T1m",
      "_RINvCs1_1a1fDNtB2_1TEL_EB2_",
      "_RINvCs1_1a1fFG_RL0_hEuEB2_",
      "_RNvNSCs1_1a1f1s",
      "_RNvCs1_1au10mnchen_3ya",
      "_RNvCs1_1au6__9ia1a",
      "_D8demangle4test7__ClassZ",
      "_Dmain",
  };
  testlib::scratch_dir dir("demangle-rust.");
  std::string file = dir.file("names.txt");
  {
    std::ofstream o(file);
    for (const std::string &n : names)
      o << n << "\n";
  }
  std::string out;
  int status;
  ASSERT_TRUE(testlib::shell_capture("llvm-cxxfilt-19 < " + file, out, status));
  std::vector<std::string> theirs = lines(out);
  ASSERT_EQ(theirs.size(), names.size());
  for (size_t i = 0; i < names.size(); i++) {
    char *text = demangle_symbol(names[i].c_str(), DEMANGLE_OPT_PARAMS);
    // A null result stands for the unchanged name, so a name that both tools refuse also counts as
    // equal.
    EXPECT_EQ(text ? std::string(text) : names[i], theirs[i]) << names[i];
    std::free(text);
  }
}

}  // namespace
