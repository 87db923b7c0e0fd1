// The demanglers through their public entries: the front end's styles and
// order, tables of C++, Rust, D and Ada names with their expected text, the
// C++ output pieces and limits, constructor and destructor kinds, and the
// object-file library's demangler slot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "demangle/cplus-internal.h"
#include "demangle/demangle.h"
#include "objfile/qel-util.h"

namespace {

// Takes ownership of the heap string a demangler returns: it copies the text first, then frees it.
// A null result becomes "(null)", so a refusal compares like ordinary text, and free on a null
// pointer does nothing.
std::string text_of(char *p) {
  std::string s = p ? p : "(null)";
  std::free(p);
  return s;
}

// The active style is one global shared by the whole test binary. A test that changes it holds one
// of these, so that the old style comes back even when the test returns early and later tests that
// call demangle_symbol without a style bit see the style they expect.
struct style_guard {
  // Read when the guard is constructed, so the guard has to be declared before the first
  // demangler_set_style call of the test.
  demangler_style saved = active_demangler_style;
  ~style_guard() { demangler_set_style(saved); }
};

struct demangle_case {
  const char *name;
  // An or of option bits. Bit 1 turns parameters on: "_Z1fv" gives "f" with 0 and "f()" with 1.
  int options;
  const char *want;  // nullptr: refused
};

// Runs rows through one entry point, either a single language's demangler or the front end
// demangle_symbol. A failing row does not stop the others; the message carries the name and
// options, since the line number is the same for every row.
void check_table(const std::vector<demangle_case> &rows, char *(*fn)(const char *, int)) {
  for (const demangle_case &c : rows)
    EXPECT_EQ(text_of(fn(c.name, c.options)), c.want ? c.want : "(null)")
        << c.name << " options " << c.options;
}

// The calls run in a fixed order: each block of demangle_symbol checks relies on the style set
// just before it.
TEST(DemangleFront, StylesAndOrder) {
  style_guard keep;
  EXPECT_EQ(demangler_style_by_name("rust"), DEMANGLE_STYLE_RUST);
  // Style names are matched with their case; a name that is not known gives 0.
  EXPECT_EQ(demangler_style_by_name("Rust"), 0);
  EXPECT_EQ(demangler_style_by_name("wex-v3"), DEMANGLE_STYLE_WEX_V3);
  EXPECT_EQ(demangler_set_style(DEMANGLE_STYLE_AUTO), DEMANGLE_STYLE_AUTO);
  // An unknown style is answered with 0 and must leave the active style alone, which the next line
  // checks.
  EXPECT_EQ(demangler_set_style(5), 0);
  EXPECT_EQ(active_demangler_style, DEMANGLE_STYLE_AUTO);

  // With no style bit in the options the active style, AUTO here, decides, and the prefix of the
  // name leads to C++, Rust or D.
  EXPECT_EQ(text_of(demangle_symbol("_Z1fv", 0)), "f");
  EXPECT_EQ(text_of(demangle_symbol("_Z1fv", 1)), "f()");
  // A style bit in the options wins over the active AUTO style: a C++ name is refused when only
  // Rust is asked for.
  EXPECT_EQ(text_of(demangle_symbol("_Z1fv", DEMANGLE_OPT_RUST)), "(null)");
  EXPECT_EQ(text_of(demangle_symbol("_RNvCs123_4core3foo", 0)), "core::foo");
  EXPECT_EQ(text_of(demangle_symbol("_D8demangle4testFiZv", 0)), "demangle.test(int)");
  // The Ada reader does not refuse a name it cannot decode, here because of the capital letter,
  // but returns it in angle brackets.
  EXPECT_EQ(text_of(demangle_symbol("Pkg__x", DEMANGLE_OPT_ADA)), "<Pkg__x>");
  EXPECT_EQ(text_of(demangle_symbol("pkg__x", 0)), "(null)");  // Ada only when asked
  EXPECT_EQ(text_of(demangle_symbol("_ZN4java4lang6String6lengthEv", DEMANGLE_OPT_JAVA)),
            "java.lang.String.length()");

  // NONE hands the name back unchanged instead of refusing it. The result is still a heap copy,
  // because text_of frees it.
  demangler_set_style(DEMANGLE_STYLE_NONE);
  EXPECT_EQ(text_of(demangle_symbol("_Z1fv", 1)), "_Z1fv");
  // A single active style shuts out the other languages, so the C++ name that AUTO accepted above
  // is now refused.
  demangler_set_style(DEMANGLE_STYLE_DLANG);
  EXPECT_EQ(text_of(demangle_symbol("_Z1fv", 0)), "(null)");
  EXPECT_EQ(text_of(demangle_symbol("_Dmain", 0)), "D main");
}

// Calls the C++ entry directly, so the front end's choice of language plays no part.
TEST(DemangleCpp, Examples) {
  // Some rows show a choice. "Ss" prints as std::string before size, but in full before a
  // constructor, which takes its name from the template, or with VERBOSE. In "_Z1fIRiEvOT_" T_ is
  // int&, and && on top of it collapses to int&. The construction vtable row names D first in the
  // mangling but prints "B-in-D". Clone suffixes are split into one bracket each, ".constprop.0"
  // and ".isra.1", and vanish when parameters are off.
  check_table(
      {
          {"_Z1fv", 1, "f()"},
          {"_Z1fv", 0, "f"},
          {"_ZN1A1BC1Ev", 1, "A::B::B()"},
          {"_ZNSsC1Ev", 1,
           "std::basic_string<char, std::char_traits<char>, std::allocator<char> >::basic_string()"},
          {"_ZNSs4sizeEv", 1, "std::string::size()"},
          {"_ZNSs4sizeEv", DEMANGLE_OPT_PARAMS | DEMANGLE_OPT_VERBOSE,
           "std::basic_string<char, std::char_traits<char>, std::allocator<char> >::size()"},
          {"_Z1fv.constprop.0", 1, "f() [clone .constprop.0]"},
          {"_Z1fv.constprop.0.isra.1", 1, "f() [clone .constprop.0] [clone .isra.1]"},
          {"_Z1fv.constprop.0", 0, "f"},
          {"_GLOBAL__I_abc", 1, "global constructors keyed to abc"},
          {"_GLOBAL__D__Z1fv", 1, "global destructors keyed to f()"},
          {"_ZTV1A", 1, "vtable for A"},
          {"_ZTC1D0_1B", 1, "construction vtable for B-in-D"},
          {"_ZTI1A", 1, "typeinfo for A"},
          {"_ZThn8_N1A1fEv", 1, "non-virtual thunk to A::f()"},
          {"_ZGVZ1fvE1x", 1, "guard variable for f()::x"},
          {"_ZN1AcviEv", 1, "A::operator int()"},
          {"_ZN1AplERKS_", 1, "A::operator+(A const&)"},
          {"_Z1fPFvvE", 1, "f(void (*)())"},
          {"_Z1fRA10_i", 1, "f(int (&) [10])"},
          {"_Z1fPA2_A3_i", 1, "f(int (*) [2][3])"},
          {"_Z1fM1AFivE", 1, "f(int (A::*)())"},
          {"_Z1fIiEvT_", 1, "void f<int>(int)"},
          {"_ZZ1fvENKUlvE_clEv", 1, "f()::{lambda()#1}::operator()() const"},
          {"_Z1fIJEEvDpT_", 1, "void f<>()"},
          {"_Z1fIJicEEvDpT_", 1, "void f<int, char>(int, char)"},
          {"_Z1fIRiEvOT_", 1, "void f<int&>(int&)"},
          {"_Z1fIOiEvRT_", 1, "void f<int&&>(int&)"},
          {"_ZNK1A1fEv", 1, "A::f() const"},
          {"_ZNKR1A1fEv", 1, "A::f() const &"},
          {"_ZN12_GLOBAL__N_11fEv", 1, "(anonymous namespace)::f()"},
          {"_ZN1A1fB5cxx11Ev", 1, "A::f[abi:cxx11]()"},
          {"_Z1fDv4_f", 1, "f(float __vector(4))"},
          {"_Z1fPKc", 1, "f(char const*)"},
          {"_Z1fDn", 1, "f(decltype(nullptr))"},
          {"_Z1fDF16_", 1, "f(_Float16)"},
          {"_Z1fz", 1, "f(...)"},
          {"_Z1fv.cold", 1, "f() [clone .cold]"},
      },
      demangle_cpp_symbol);
}

// A local entity used as a type: the modifiers around it (references,
// pointers, arrays, member pointers, function types, qualifiers) go after
// the whole local name, never into its function's declarator or into a
// lambda's parameters; an empty pack takes no separator.  Each name was
// made by clang-19 and its text checked against llvm-cxxfilt-19.
TEST(DemangleCpp, LocalEntitiesUnderModifiers) {
  // In the array row T_ is an array of 3 Loc, so the reference prints as "(&)" between the
  // complete local name and "[3]". In the row with In&, In and In const&, the && of the pack
  // pattern survives only on the plain In, since it collapses on the two references. These rows go
  // through the front end without a style bit, so they depend on the active style that style_guard
  // restores.
  check_table(
      {
          {"_ZN4llvm12handleErrorsIJZNKS_6object13ELFObjectFileINS1_7ELFTypeILNS_10endiannessE0ELb0"
           "EEEE15getSectionIndexENS1_11DataRefImplEEUlRKNS_13ErrorInfoBaseEE_EEENS_5ErrorESC_DpOT_",
           1,
           "llvm::Error llvm::handleErrors<llvm::object::ELFObjectFile<llvm::object::ELFType<"
           "(llvm::endianness)0, false> >::getSectionIndex(llvm::object::DataRefImpl) const::"
           "{lambda(llvm::ErrorInfoBase const&)#1}>(llvm::Error, llvm::object::ELFObjectFile<"
           "llvm::object::ELFType<(llvm::endianness)0, false> >::getSectionIndex("
           "llvm::object::DataRefImpl) const::{lambda(llvm::ErrorInfoBase const&)#1}&&)"},
          {"_Z6handleIJZNK1C1mEiE3$_0EEviDpOT_", 1,
           "void handle<C::m(int) const::$_0>(int, C::m(int) const::$_0&&)"},
          {"_Z6handleIJRZN1C1nEvE2InS1_RKS1_EEviDpOT_", 1,
           "void handle<C::n()::In&, C::n()::In, C::n()::In const&>(int, C::n()::In&, "
           "C::n()::In&&, C::n()::In const&)"},
          {"_Z7takerefIZN1N1gEPFicEE1SEvRT_", 1,
           "void takeref<N::g(int (*)(char))::S>(N::g(int (*)(char))::S&)"},
          {"_Z7takeptrIVZN1C1nEvE2InEvPT_", 1,
           "void takeptr<C::n()::In volatile>(C::n()::In volatile*)"},
          {"_Z6takefpIPFZNK1C1mEiE3LocvEEvT_", 1,
           "void takefp<C::m(int) const::Loc (*)()>(C::m(int) const::Loc (*)())"},
          {"_Z6takefpIM1CZNKS0_1mEiE3LocEvT_", 1,
           "void takefp<C::m(int) const::Loc C::*>(C::m(int) const::Loc C::*)"},
          {"_Z7takerefIA3_ZNK1C1mEiE3LocEvRT_", 1,
           "void takeref<C::m(int) const::Loc [3]>(C::m(int) const::Loc (&) [3])"},
          {"_Z6handleIJZ5outeriEUlPFviERK1KE_EEviDpOT_", 1,
           "void handle<outer(int)::{lambda(void (*)(int), K const&)#1}>(int, "
           "outer(int)::{lambda(void (*)(int), K const&)#1}&&)"},
          {"_Z8takecrefIZ5outeriEUlPFviERK1KE_EvRKT_", 1,
           "void takecref<outer(int)::{lambda(void (*)(int), K const&)#1}>("
           "outer(int)::{lambda(void (*)(int), K const&)#1} const&)"},
          {"_Z10emptyfirstIJEZNK1C1mEiE3LocEvT0_", 1,
           "void emptyfirst<C::m(int) const::Loc>(C::m(int) const::Loc)"},
          {"_Z8tailpackIJEEvDpT_i", 1, "void tailpack<>(int)"},
          {"_Z9packfirstIJEEv3BoxIJDpT_EEi", 1, "void packfirst<>(Box<>, int)"},
          // A generic lambda's call operator: its parameters see the
          // operator's own template arguments.
          {"_ZZ5outeriENKUlOT_RKT0_PT1_E_clIiiiEEDaS0_S3_S5_", 1,
           "auto outer(int)::{lambda(auto:1&&, auto:2 const&, auto:3*)#1}::operator()"
           "<int, int, int>(int&&, int const&, int*) const"},
      },
      demangle_symbol);
}

// Names of the grammar that read only with their whole production: data
// names with clone suffixes, reference temporaries whose name ends in a
// '_' that is no discriminator, generic lambdas; and what stays refused:
// a reference to an outer function's parameter (fL), a template argument
// that declares a template parameter (Tn).
TEST(DemangleCpp, DataClonesTemporariesAndGenericLambdas) {
  // A final underscore can mean two things. After "_ZGR" it closes the number of the temporary:
  // "_" alone is #0 and "0_" is #1. In "_ZZ1fvE1x_0" and "x__12_" it starts a discriminator, which
  // is read and not printed. Taking the first kind for the second would leave the temporary
  // without its number.
  check_table(
      {
          {"_ZL13AllS16Vectors.0", 1, "AllS16Vectors [clone .0]"},
          {"_ZN12_GLOBAL__N_19IterTotalE.0", 1, "(anonymous namespace)::IterTotal [clone .0]"},
          {"_ZZNK4llvm17VEGenRegisterInfo21getRegPressureSetNameEjE17PressureNameTable.rel", 1,
           "llvm::VEGenRegisterInfo::getRegPressureSetName(unsigned int) const::"
           "PressureNameTable [clone .rel]"},
          {"_ZL13AllS16Vectors.0", 0, "AllS16Vectors"},
          {"_ZGRL13AllS16Vectors_", 1, "reference temporary #0 for AllS16Vectors"},
          {"_ZGRZ1fvE1x_", 1, "reference temporary #0 for f()::x"},
          {"_ZGRZ1fvE1x0_", 1, "reference temporary #1 for f()::x"},
          {"_ZZ1fvE1x_0", 1, "f()::x"},
          {"_ZZ1fvE1x__12_", 1, "f()::x"},
          {"_ZZZN4llvm17TimeTraceProfiler5writeERNS_17raw_pwrite_streamEENKUlRKT_mE_clINS_22Time"
           "TraceProfilerEntryEEEDaS5_mENKUlvE_clEv",
           1,
           "llvm::TimeTraceProfiler::write(llvm::raw_pwrite_stream&)::{lambda(auto:1 const&, "
           "unsigned long)#1}::operator()<llvm::TimeTraceProfilerEntry>("
           "llvm::TimeTraceProfilerEntry const&, unsigned long) const::{lambda()#1}::operator()() "
           "const"},
          {"_ZN4llvm25OptimizationRemarkEmitter4emitIZN12_GLOBAL__N_13CHR9findScopeEPNS_6RegionEE3"
           "$_0EEvT_PDTclfL0p_EE",
           1, nullptr},
          {"_ZL10parseFieldIhTnMN4llvm6AMDGPU19AMDGPUMCKernelCodeTET_XadL_ZNS2_14wavefront_sizeEEE"
           "EbRS2_RNS0_11MCAsmParserERNS0_11raw_ostreamE",
           1, nullptr},
      },
      demangle_symbol);
}

// Expression text must stay unambiguous inside a template list, which is why a ">" expression gets
// one more pair of parentheses than "+" does: "((1)>(2))" against "(1)+(2)".
TEST(DemangleCpp, Expressions) {
  // Literals print by type: "Ly5" is 5ull, "Lln5" is -5l because n is the minus sign, and a char
  // becomes a cast, "(char)97". A floating literal keeps its raw hexadecimal digits in brackets.
  // "pp" followed by an underscore is the prefix form, without one the postfix form. "sZ" over the
  // pack of three ints is folded to its count, 3.
  check_table(
      {
          {"_Z1fIiEDTcl1gfp_EET_", 1, "decltype (g({parm#1})) f<int>(int)"},
          {"_Z1fIXadL_ZN1A1gEvEEEvv", 1, "void f<&A::g>()"},
          {"_Z1fIXplLi1ELi2EEEvv", 1, "void f<(1)+(2)>()"},
          {"_Z1fIXgtLi1ELi2EEEvv", 1, "void f<((1)>(2))>()"},
          {"_Z1fILy5EEvv", 1, "void f<5ull>()"},
          {"_Z1fILln5EEvv", 1, "void f<-5l>()"},
          {"_Z1fILb1EEvv", 1, "void f<true>()"},
          {"_Z1fILd400000EEvv", 1, "void f<(double)[400000]>()"},
          {"_Z1fILc97EEvv", 1, "void f<(char)97>()"},
          {"_Z1fIiEDTppfp_ET_", 1, "decltype ({parm#1}++) f<int>(int)"},
          {"_Z1fIiEDTpp_fp_ET_", 1, "decltype (++{parm#1}) f<int>(int)"},
          {"_Z1fIJiiiEEvDTsZT_E", 1, "void f<int, int, int>(decltype (3))"},
          {"_Z1fI1BEDTdcP1Dfp_EPT_", 1, "decltype (dynamic_cast<D*>({parm#1})) f<B>(B*)"},
          {"_Z1mILi3EEDTgtT_Li2EEv", 1, "decltype (((3)>(2))) m<3>()"},
          {"_Z1fILi1EEDTstT_Ev", 1, "decltype (sizeof (1)) f<1>()"},
          {"_Z1fIiEDTstT_ES0_", 1, "decltype (sizeof (int)) f<int>(int)"},
          {"_Z1fIXLi1EEEvv", 1, "void f<1>()"},
          {"_Z1fIiEvDTcmfp_fp_E", 1, "void f<int>(decltype ({parm#1},{parm#1}))"},
          // A literal running into the end of the text fails the name.
          {"_Z1fILi1", 1, nullptr},
      },
      demangle_cpp_symbol);
}

// The same input can be read or refused, and printed differently, depending on the option bits
// alone.
TEST(DemangleCpp, OptionsAndFlavours) {
  // A bare type such as "i" is accepted only with DEMANGLE_OPT_TYPES. The return type of a
  // template function goes in front by default, is left out with RET_DROP and follows the
  // parameters with RET_POSTFIX. In the Java rows a pointer to JArray<int> prints as "int[]", and
  // "__U41_" is the character with hexadecimal code 41, "A".
  check_table(
      {
          {"i", 0, nullptr},
          {"i", DEMANGLE_OPT_TYPES, "int"},
          {"PFivE", DEMANGLE_OPT_TYPES, "int (*)()"},
          {"_Z1fIiEiv", 1, "int f<int>()"},
          {"_Z1fIiEiv", 1 | DEMANGLE_OPT_RET_DROP, "f<int>()"},
          {"_Z1fIiEiv", 1 | DEMANGLE_OPT_RET_POSTFIX, "f<int>()int"},
          {"_ZN4java4lang6String6lengthEv", 0x25, "java.lang.String.length()"},
          {"_ZN4java4lang6String3fooEb", 0x25, "java.lang.String.foo(boolean)"},
          {"_ZN4java4lang6String3fooEP6JArrayIiE", 0x25, "java.lang.String.foo(int[])"},
          {"_ZN1A7f__U41_Ev", 0x25, "A.fA()"},
          {"_Z1fv", 1, "f()"},
          {"_Z1fvE", 1, nullptr},  // trailing text with parameters on
          {"_Z1fvE", 0, "f"},
          {"_ZN1AD3Ev", 1, nullptr},
          {"_Z", 1, nullptr},
          {"_Z1", 1, nullptr},
          {"_ZSt", 1, nullptr},
      },
      demangle_cpp_symbol);
  // The Java entry takes no options and must give the same text as the matching table row.
  EXPECT_EQ(text_of(demangle_java_symbol("_ZN4java4lang6String6lengthEv")),
            "java.lang.String.length()");
}

// Covers the two ways of getting output, one heap string or pieces through a callback, and the
// limit on the length of the input.
TEST(DemangleCpp, LengthLimitAndPieces) {
  std::string long_name = "_Z1001" + std::string(1001, 'a');
  // The length is 2 for "_Z", 4 for the digits and 1001 for the name. The assertion stops the test
  // if that sum is off, since the limit checks would then prove nothing.
  ASSERT_EQ(long_name.size(), 1007u);
  EXPECT_EQ(text_of(demangle_cpp_symbol(long_name.c_str(), 0)), std::string(1001, 'a'));
  std::string too_long = "_Z1019" + std::string(1019, 'a');
  ASSERT_EQ(too_long.size(), 1025u);
  // The name is well formed and only its length of 1025 gets it refused; the same text passes
  // below with NO_LIMITS.
  EXPECT_EQ(text_of(demangle_cpp_symbol(too_long.c_str(), 0)), "(null)");
  EXPECT_EQ(text_of(demangle_cpp_symbol(too_long.c_str(), DEMANGLE_OPT_NO_LIMITS)),
            std::string(1019, 'a'));

  // Records the length of each piece the callback receives. The callback is a plain function
  // pointer, so the collector is a static member and finds its object through the argument
  // pointer.
  struct pieces {
    std::vector<size_t> sizes;
    static void take(const char *text, size_t n, void *arg) {
      static_cast<pieces *>(arg)->sizes.push_back(n);
      // A piece is terminated as well as counted, so a callback may treat it as a C string.
      EXPECT_EQ(text[n], '\0');
    }
  };
  // Output is handed over in pieces of at most 255 characters. A text of exactly 255 is one piece
  // with no empty one after it, 256 gives 255 and 1, and 511 gives 255, 255 and 1.
  for (auto [len, want] : std::vector<std::pair<int, std::vector<size_t>>>{
           {255, {255}}, {256, {255, 1}}, {511, {255, 255, 1}}}) {
    // With options 0 only the identifier is printed, so the output is exactly len characters long.
    std::string name = "_Z" + std::to_string(len) + std::string(size_t(len), 'x');
    // A fresh collector for each length, because the sizes accumulate.
    pieces p;
    EXPECT_EQ(demangle_cpp_symbol_cb(name.c_str(), 0, pieces::take, &p), 1);
    EXPECT_EQ(p.sizes, want) << len;
  }
  // A failure before any output still reports one empty piece.
  pieces fail;
  // "T_" parses as a type, but there is no template argument list to resolve it against, so
  // printing fails. A caller has to look at the return value: receiving a piece does not mean
  // success.
  EXPECT_EQ(demangle_cpp_symbol_cb("T_", DEMANGLE_OPT_TYPES, pieces::take, &fail), 0);
  EXPECT_EQ(fail.sizes, std::vector<size_t>{0});
  // Refused before parsing: no piece at all.
  pieces refused;
  EXPECT_EQ(demangle_cpp_symbol_cb("xyz", 0, pieces::take, &refused), 0);
  EXPECT_TRUE(refused.sizes.empty());
}

// In the kind queries 0 means "not of this kind", which also covers unreadable names. Constructor
// kinds follow the digit, C1 being 1 and C2 being 2. Destructor kinds are one higher than theirs,
// D0 being 1, D1 being 2 and D2 being 3, so that D0 stays apart from 0.
TEST(DemangleCpp, StructorKindsAndFillers) {
  EXPECT_EQ(cpp_ctor_kind_of("_ZN1A1BC1Ev"), 1);
  EXPECT_EQ(cpp_ctor_kind_of("_ZN1AC2Ev"), 2);
  EXPECT_EQ(cpp_ctor_kind_of("_ZN1AD1Ev"), 0);
  EXPECT_EQ(cpp_dtor_kind_of("_ZN1AD1Ev"), 2);
  EXPECT_EQ(cpp_dtor_kind_of("_ZN1AD0Ev"), 1);
  EXPECT_EQ(cpp_dtor_kind_of("_ZN1AIiED2Ev"), 3);
  EXPECT_EQ(cpp_dtor_kind_of("_Z1fv"), 0);
  EXPECT_EQ(cpp_dtor_kind_of("garbage"), 0);

  cpp_component name{}, c{};
  // The fill functions return 1 when they set up the component and 0 when they reject an argument:
  // an empty name, a null component, a kind out of range (6 for a constructor, 0 for a destructor)
  // or a negative operand count.
  EXPECT_EQ(cpp_fill_name(&name, "abc", 3), 1);
  EXPECT_EQ(name.kind, CPP_NAME);
  EXPECT_EQ(cpp_fill_name(&name, "abc", 0), 0);
  EXPECT_EQ(cpp_fill_name(nullptr, "abc", 3), 0);
  EXPECT_EQ(cpp_fill_ctor(&c, 6, &name), 0);
  EXPECT_EQ(cpp_fill_ctor(&c, 1, &name), 1);
  EXPECT_EQ(cpp_fill_dtor(&c, 0, &name), 0);
  EXPECT_EQ(cpp_fill_dtor(&c, 5, &name), 1);
  EXPECT_EQ(cpp_fill_extended_operator(&c, -1, &name), 0);
  EXPECT_EQ(cpp_fill_extended_operator(&c, 2, &name), 1);
}

// Covers both Rust manglings: the older one, which borrows the C++ "_ZN...E" shape and is told
// apart by its trailing hash, and the "_R" one.
TEST(DemangleRust, Examples) {
  // VERBOSE shows the hash or crate number. "Cs123_" is base 62: 1*3844 + 2*62 + 3 = 3971, plus
  // one because "_" alone is 0, plus one for the "s", gives 3973, or f85. Back references count
  // from after "_R": "B9_" is position 10, the "f" of the function name, which read as a type is
  // f32; "Ba_" is position 11, the reference itself; "Bz_" is position 36, past the end.
  check_table(
      {
          {"_ZN3foo3bar17h0123456789abcdefE", 0, "foo::bar"},
          {"_ZN3foo3bar17h0123456789abcdefE", DEMANGLE_OPT_VERBOSE,
           "foo::bar::h0123456789abcdef"},
          {"_ZN3foo3bar17h0000000011111111E", 0, nullptr},  // too few distinct digits
          {"_ZN3foo17h0123456789abcdefE.llvm.123", 0, "foo"},
          {"_ZN9$LT$b$GT$17h0123456789abcdefE", 0, "<b>"},
          {"_ZN14_$LT$a$C$b$GT$17h0123456789abcdefE", 0, "<a,b>"},
          {"_ZN4a..b17h0123456789abcdefE", 0, "a::b"},
          {"_ZN7a$u20$b17h0123456789abcdefE", 0, "a b"},
          {"_RNvCs123_4core3foo", 0, "core::foo"},
          {"_RNvCs123_4core3foo", DEMANGLE_OPT_VERBOSE, "core[f85]::foo"},
          {"_RINvCs1_1a1fThEE", 0, "a::f::<(u8,)>"},
          {"_RINvCs1_1a1fTEE", 0, "a::f::<()>"},
          {"_RNvCs123_4core3foo.suffix", 0, "core::foo"},
          {"_Rcore", 0, nullptr},
          {"_RNvCs1_1au10mnchen_3ya", 0, "a::m\xC3\xBCnchen"},
          {"_RINvCs1_1a1fKc61_EB2_", 0, "a::f::<'a'>"},
          {"_RINvCs1_1a1fKj2a_EB2_", DEMANGLE_OPT_VERBOSE, "a[3]::f::<42: usize>"},
          // A back reference to itself or beyond is refused, not followed.
          {"_RNvB_1a", 0, nullptr},
          {"_RINvCs1_1a1fBa_E", 0, nullptr},
          {"_RINvCs1_1a1fBz_E", 0, nullptr},
          {"_RINvCs1_1a1fB9_E", 0, "a::f::<f32>"},
          {"_ZN1a1bE", 0, nullptr},
      },
      demangle_rust_symbol);
}

// Unlike the C++ entry, the D one prints parameters even with options 0. The return type is read
// but not printed, and neither are the symbol's own attributes such as "NaNb".
TEST(DemangleD, Examples) {
  // A back reference counts backwards from its "Q" in base 26 with a as 0. In
  // "_D8demangle__T4testVii5ZQkFZv" the Q is at offset 24 and k is 10, so it points to offset 14,
  // "4test", and the function is named test again. In "Vii5" the first i is the type and "i5" the
  // value. A string value gives its length and then hexadecimal bytes: "a3_616263" is "abc".
  check_table(
      {
          {"_Dmain", 0, "D main"},
          {"_D", 0, nullptr},
          {"_DZ", 0, nullptr},
          {"_D8demangle4testFiZv", 0, "demangle.test(int)"},
          {"_D8demangle4testFZ", 0, nullptr},
          {"_D8demangle4test6__ctorMFZv", 0, "demangle.test.this()"},
          {"_D8demangle4test7__ClassZ", 0, "ClassInfo for demangle.test"},
          {"_D8demangle4test6__initZ", 0, "initializer for demangle.test"},
          {"_D8demangle4testFAyaZv", 0, "demangle.test(immutable(char)[])"},
          {"_D8demangle4testFxPiZv", 0, "demangle.test(const(int*))"},
          {"_D8demangle4testFHiaZv", 0, "demangle.test(char[int])"},
          {"_D8demangle4testFG4iZv", 0, "demangle.test(int[4])"},
          {"_D8demangle4testFiXv", 0, "demangle.test(int...)"},
          {"_D3std5stdio__T7writelnTAyaZQnFQhZv", 0,
           "std.stdio.writeln!(immutable(char)[]).writeln(immutable(char)[])"},
          {"_D8demangle__T4testVii5ZQkFZv", 0, "demangle.test!(5).test()"},
          {"_D8demangle__T4testVAyaa3_616263ZQtFZv", 0, "demangle.test!(\"abc\").test()"},
          {"_D8demangle4testFNaNbiZv", 0, "demangle.test(int)"},
          {"_D8demangle__T4testVHiiA1i1i2Z4testFZv", 0, "demangle.test!([1:2]).test()"},
          {"_D8demangle__T4testVAiA2i1i2Z4testFZv", 0, "demangle.test!([1, 2]).test()"},
          {"_D8demangle4testQz", 0, nullptr},
      },
      demangle_d_symbol);
}

// The Ada entry takes no options, so the rows are plain pairs and do not go through check_table.
TEST(DemangleAda, Examples) {
  // Overload numbers, ".5" and the "X" endings are dropped, while operators come back in quotes. A
  // name that cannot be decoded is returned in angle brackets, after a leading "_ada_" is removed:
  // "_ada_Main" gives "<Main>". A name already in brackets is not wrapped twice.
  const std::vector<std::pair<const char *, const char *>> rows = {
      {"_ada_main", "main"},
      {"pkg__sub__proc", "pkg.sub.proc"},
      {"pkg__Oadd", "pkg.\"+\""},
      {"pkg__Oexpon", "pkg.\"**\""},
      {"pkg__Oeq", "pkg.\"=\""},
      {"pkg___elabb", "pkg'Elab_Body"},
      {"pkg___elabs", "pkg'Elab_Spec"},
      {"pkg___assign", "pkg.\":=\""},
      {"pkg__proc__2", "pkg.proc"},
      {"pkg__proc.5", "pkg.proc"},
      {"pkg__procX", "pkg.proc"},
      {"pkg__procXbn__1", "pkg.proc"},
      {"objSI", "obj'Input"},
      {"objSW__2", "obj'Write"},
      {"objDF", "obj.Finalize"},
      {"objDA", "obj.Adjust"},
      {"typTKB", "typ"},
      {"typTK__sub", "typ.sub"},
      {"pkg_B12s", "pkg"},
      {"pkg__B_12s", "<pkg__B_12s>"},
      {"Pkg__x", "<Pkg__x>"},
      {"<already>", "<already>"},
      {"pkgE", "<pkgE>"},
      {"_ada_Main", "<Main>"},
      {"pkg____x", "<pkg____x>"},
  };
  for (const auto &[name, want] : rows)
    EXPECT_EQ(text_of(demangle_ada_symbol(name)), want) << name;
}

TEST(DemangleQel, SymbolPrintingUsesTheRegisteredDemangler) {
  // The slot is global to the object-file library, so the previous function is kept and put back
  // at the end. The checks between are EXPECT and not ASSERT, so a failed one does not skip the
  // restore.
  qel_demangler_fn previous = qel_set_demangler(demangle_symbol);
  EXPECT_EQ(text_of(qel_demangle(nullptr, "_Z1fv", 1)), "f()");
  // The version after the "@" is no part of the mangling: it is cut off before the demangler sees
  // the name and appended to the result. The leading dot in the next check is likewise taken off
  // and put back.
  EXPECT_EQ(text_of(qel_demangle(nullptr, "_Z1fv@@VERS_1", 1)), "f()@@VERS_1");
  EXPECT_EQ(text_of(qel_demangle(nullptr, "._Z1fv", 1)), ".f()");
  // A name that is not mangled gives null, not a copy, so the caller has to fall back on the
  // original text.
  EXPECT_EQ(text_of(qel_demangle(nullptr, "plain", 1)), "(null)");
  qel_set_demangler(previous);
}

}  // namespace
