// Links that run: each test is a few lines of guest C and one call that
// links it with qel-ld and ld.lld-19 and runs both outputs under QEMU and
// the simulator; the error tests check qel-ld's report, status and the
// missing output.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <regex>
#include <cstdlib>
#include <sstream>

#include "tests/testlib/process.h"

#include "tests/link-run/link-run.h"
#include "tests/link/disasm-normalise.h"

namespace linkrun {
namespace {

// The linker under test: qel-ld, or the harness's stand-in.
std::string qel_ld_path() {
  // Any non-empty value selects the reference linker, whatever the value says; unset or empty
  // selects qel-ld. The returned name is meant for link_with. Calls of qel_ld() do not pass
  // through here, so the variable leaves them alone.
  const char *subject = getenv("QEL_LD_SUBJECT");
  return subject && *subject ? "ld.lld-19" : "qel-ld";
}

// Guest code put in front of a test's source. say counts the length itself because sh_write takes
// a pointer and a length, and it is static so that several objects of one link can each carry a
// copy.
const char *const SAY =
    "#include \"semihost.h\"\n"
    "static void say(const char *s) { unsigned n = 0; while (s[n]) n++;\n"
    "  sh_write(SH_STDOUT, s, n); }\n";

// The 42 is not named as an expected value; the check is that every run ends with the same status.
TEST_F(link_run, ExitStatusOfMain) {
  expect_alike({c("main", "int main(void) { return 42; }\n")});
}

// The array words holds addresses of string literals, so the text prints properly only if those
// pointers are relocated. counter starts at zero in .bss and adds up table from .data: 1 + 2 + 3 +
// 4 gives status 10.
TEST_F(link_run, ReadOnlyDataDataAndBss) {
  expect_alike({c("main", std::string(SAY) +
                              "static const char *const words[] = {\"one \", \"two \", \"three\\n\"};\n"
                              "int counter; int table[4] = {1, 2, 3, 4};\n"
                              "int main(void) { for (int i = 0; i < 3; i++) say(words[i]);\n"
                              "  for (int i = 0; i < 4; i++) counter += table[i];\n"
                              "  return counter; }\n")});
}

// Both objects hold a common cw of ten ints, which must become one variable instead of a multiple
// definition. The status is 5 + 2 = 7, which also needs cv and cw[3] not to overlap.
TEST_F(link_run, CommonSymbolsLandInBss) {
  std::string a = c("a", "int cv __attribute__((common)); int cw[10] __attribute__((common));\n"
                         "int main(void) { cv = 5; cw[3] = 2; return cv + cw[3]; }\n");
  std::string b = c("b", "int cw[10] __attribute__((common));\n"
                         "int read_cw(void) { return cw[3]; }\n");
  expect_alike({a, b});
}

// op is a constant whose value is a function's address, so the linker has to fill in read-only
// data. Object m comes first on the command line and its reference to op is resolved by the later
// a; the status is 2 * 21 = 42.
TEST_F(link_run, FunctionPointersAcrossObjects) {
  std::string a = c("a", "int twice(int x) { return 2 * x; }\n"
                         "int (*const op)(int) = twice;\n");
  std::string m = c("m", "extern int (*const op)(int);\n"
                         "int main(void) { return op(21); }\n");
  expect_alike({m, a});
}

// main needs x, and x in turn needs y, so the second member is wanted only once the first is
// loaded. The member unused must stay out: loading it would bring in an undefined reference to
// nowhere. The status is 9 + 1 = 10.
TEST_F(link_run, ArchiveMembersInAGroup) {
  std::string lib = archive(
      "lib", {c("x", "extern int y(void); int x(void) { return y() + 1; }\n"),
              c("y", "int y(void) { return 9; }\n"),
              c("unused", "extern int nowhere(void); int unused(void) { return nowhere(); }\n")});
  std::string m = c("m", "extern int x(void); int main(void) { return x(); }\n");
  expect_alike({m, "--start-group", lib, "--end-group"});
}

TEST_F(link_run, GarbageCollectionDropsUnreachableCode) {
  // The dropped function refers to a symbol nobody defines.
  std::string m = c("m", "extern int nowhere(void);\n"
                         "int dead(void) { return nowhere(); }\n"
                         "int main(void) { return 3; }\n");
  // Collection works on whole sections, and the undefined reference may be reported only if its
  // section survives. A linker that complained about nowhere before collecting would fail this
  // link.
  expect_alike({"--gc-sections", m});
}

TEST_F(link_run, GarbageCollectionKeepsItsRoots) {
  // Roots: the entry, a -u name, constructors and destructors, a retained
  // section read through its bounds; the rest goes.
  std::string lib = c("lib", std::string(SAY) +
                                 "int kept(void) { return 5; }\n"
                                 "int gone(void) { return 99; }\n"
                                 "static int from_ctor;\n"
                                 "__attribute__((constructor)) static void ctor(void) { from_ctor = 30; }\n"
                                 "__attribute__((destructor)) static void dtor(void) { say(\"bye\\n\"); }\n"
                                 "__attribute__((used, retain, section(\"tally\"))) static int t1 = 3;\n"
                                 "__attribute__((used, retain, section(\"tally\"))) static int t2 = 4;\n"
                                 "extern int __start_tally[], __stop_tally[];\n"
                                 "int sum_tally(void) { int s = from_ctor;\n"
                                 "  for (int *p = __start_tally; p < __stop_tally; p++) s += *p;\n"
                                 "  return s; }\n");
  // The weak reference lets main test whether kept has an address. With everything in place the
  // status is 30 from the constructor, 3 + 4 from the tally section and 5 from kept, 42 in all; a
  // lost constructor would give 12, and an unresolved kept 37. The destructor's output shows in
  // the compared text.
  std::string m = c("m", "int sum_tally(void); __attribute__((weak)) int kept(void);\n"
                         "int main(void) { return sum_tally() + (kept ? kept() : 0); }\n");
  expect_alike({"--gc-sections", "-u", "kept", m, lib});
}

TEST_F(link_run, MergedStringsAndConstantsStillRun) {
  // Equal strings and string tails across objects, constants merged with
  // -fmerge-all-constants.
  std::string a = c("a", std::string(SAY) +
                             "const char *other(void); const long *konst(void);\n"
                             "static const long k[2] = {7, 11};\n"
                             "int main(void) { say(\"shared tail\\n\"); say(other());\n"
                             "  say(\"tail\\n\"); return (int)(k[1] + *konst()); }\n",
                    false, "-fmerge-all-constants");
  // This object repeats both the string and the constant array of the first, so each may be folded
  // into one copy. Merging must keep every pointer on the right bytes: the text is "shared tail"
  // twice and then "tail", and the status is k[1] + k[0] = 11 + 7 = 18.
  std::string b = c("b", "static const long k[2] = {7, 11};\n"
                         "const long *konst(void) { return k; }\n"
                         "const char *other(void) { return \"shared tail\\n\"; }\n",
                    false, "-fmerge-all-constants");
  expect_alike({a, b});
}

// The linker supplies __start_tally and __stop_tally because the section's name is a valid C
// identifier. The attribute used stops the compiler from dropping variables that nothing names;
// the loop finds them by address alone and returns 5 + 7 = 12.
TEST_F(link_run, StartAndStopOfASection) {
  expect_alike({c("m", "__attribute__((used, section(\"tally\"))) static int a = 5;\n"
                       "__attribute__((used, section(\"tally\"))) static int b = 7;\n"
                       "extern int __start_tally[], __stop_tally[];\n"
                       "int main(void) { int s = 0;\n"
                       "  for (int *p = __start_tally; p < __stop_tally; p++) s += *p;\n"
                       "  return s; }\n")});
}

// The call in m goes to __wrap_compute, whose __real_compute leads back to the plain compute: 2 *
// 3 + 100 = 106. answer has no storage; its address is the value 0x10, so the program casts the
// address and never reads through it. The status is 106 + 16 = 122.
TEST_F(link_run, WrapDefsymAndUndefined) {
  std::string w = c("w", "int __real_compute(int);\n"
                         "int __wrap_compute(int x) { return __real_compute(x) + 100; }\n"
                         "int compute(int x) { return x * 3; }\n");
  std::string m = c("m", "extern char answer[]; int compute(int);\n"
                         "int main(void) { return compute(2) + (int)(long)answer; }\n");
  expect_alike({"--wrap=compute", "--defsym=answer=0x10", "-u", "compute", m, w});
}

// The constructors stand in the source as 102, plain, 101, so source order differs from running
// order. Lower priorities run first and those without one come last: 101, 102, plain, then main.
TEST_F(link_run, InitArraysRunInPriorityOrderWithTheCLibrary) {
  std::string m = c("m",
                    "#include <stdio.h>\n#include <errno.h>\n"
                    "__attribute__((constructor(102))) static void b(void) { puts(\"102\"); }\n"
                    "__attribute__((constructor)) static void z(void) { puts(\"plain\"); }\n"
                    "__attribute__((constructor(101))) static void a(void) { puts(\"101\"); }\n"
                    "int main(void) { errno = 7; printf(\"main %d\\n\", errno); return errno; }\n",
                    true);
  expect_alike({m}, true);
}

// Both objects carry their own copy of sq, and the joined file must still link without a duplicate
// definition. main is extern "C" because the source is compiled as C++ and the startup code needs
// the unmangled name. The status is (9 + 1) + 4 = 14.
TEST_F(link_run, RelocatableOutputLinksIntoTheSameProgram) {
  // -r output of C with COMDAT inline functions, debug info and unwind
  // tables, linked again by either linker.
  std::string a = c("a", "inline int sq(int x) { return x * x; }\n"
                         "int use_a(int x) { return sq(x) + 1; }\n", false,
                    "-x c++ -fexceptions -funwind-tables");
  std::string b = c("b", "inline int sq(int x) { return x * x; }\n"
                         "int use_a(int);\n"
                         "extern \"C\" int main(void) { return use_a(3) + sq(2); }\n",
                    false, "-x c++ -funwind-tables");
  const std::string joined = dir.file("joined.o");
  // Only the joining step uses the linker under test; the comparison below then gives the one
  // joined object to both linkers.
  ASSERT_TRUE(link_with(qel_ld_path(), {"-r", a, b}, joined));
  expect_alike({joined});
}

// The defined symbols of both outputs with their type letters and sizes
// (llvm-nm-19).  Normaliser rules: addresses are dropped (the layouts
// differ by design); nothing else is changed.
std::string nm_normalised(const std::string &path) {
  testlib::process_result r =
      testlib::run_process("/usr/bin/llvm-nm-19", {"-S", "--defined-only", path});
  std::istringstream in(r.out);
  std::vector<std::string> rows;
  for (std::string line; std::getline(in, line);) {
    std::istringstream w(line);
    std::vector<std::string> f;
    for (std::string x; w >> x;) f.push_back(x);
    // With -S a symbol with a size has four fields, address, size, type and name; one without a
    // size has three. A line such as "1000 4 D counter" becomes "counter D 4". Lines with any
    // other number of fields are left out.
    if (f.size() == 4) rows.push_back(f[3] + " " + f[2] + " " + f[1]);
    if (f.size() == 3) rows.push_back(f[2] + " " + f[1]);
  }
  // Sorting removes differences that come only from the order of symbols. Equal rows are kept, so
  // two symbols that look the same must appear twice in both outputs.
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (const std::string &row : rows) out += row + "\n";
  return out;
}

TEST_F(link_run, DefinedSymbolsTheirTypesAndSizesMatch) {
  std::string m = c("m", std::string(SAY) +
                             "int counter = 4; static int hidden_table[8];\n"
                             "const char text[] = \"words\";\n"
                             "int main(void) { say(text); hidden_table[counter] = 1;\n"
                             "  return hidden_table[4]; }\n");
  const std::string ours = dir.file("ours.elf"), theirs = dir.file("theirs.elf");
  ASSERT_TRUE(link_with(qel_ld_path(), bare_command({m}), ours));
  ASSERT_TRUE(link_with("ld.lld-19", bare_command({m}), theirs));
  EXPECT_EQ(nm_normalised(ours), nm_normalised(theirs));
  for (const std::string &tool : {"llvm-readelf-19 -a", "llvm-objdump-19 -d"}) {
    std::string out;
    int status = 0;
    // The order of the redirections matters: standard error goes to the captured stream first, and
    // only then is standard output thrown away. What remains is the tool's warnings and errors,
    // which must be empty.
    testlib::shell_capture(tool + " '" + ours + "' 2>&1 >/dev/null", out, status);
    EXPECT_EQ(out, "") << tool;
  }
}

// The lines of a tool's output that contain TEXT.
size_t count_lines(const std::string &command, const std::string &text) {
  std::string out;
  int status = 0;
  testlib::shell_capture(command + " 2>&1", out, status);
  std::istringstream in(out);
  size_t n = 0;
  // Counts lines, not occurrences: a line holding the text twice adds one. Error messages of the
  // command are searched as well, since they share the captured stream.
  for (std::string line; std::getline(in, line);)
    if (line.find(text) != std::string::npos) n++;
  return n;
}

TEST_F(link_run, EmitRelocsKeepsEveryInputRelocation) {
  std::string m = c("m", "extern int data[]; int get(int i) { return data[i]; }\n"
                         "int data[4] = {1, 2, 3, 4};\n"
                         "int (*const table[])(int) = {get};\n"
                         "void _start(void) { table[0](2); }\n");
  const std::string out = dir.file("relocs.elf");
  // The object defines _start and is linked without the runtime, whose own relocations would
  // otherwise raise the count in the output above that of the input.
  ASSERT_TRUE(link_with(qel_ld_path(), {"--emit-relocs", m}, out));
  const size_t in = count_lines("llvm-readelf-19 -r '" + m + "'", "R_AARCH64_");
  // Guards the comparison below, which would also hold if both counts were zero.
  EXPECT_GT(in, 4u);
  EXPECT_EQ(count_lines("llvm-readelf-19 -r '" + out + "'", "R_AARCH64_"), in);
}

TEST_F(link_run, StripOptionsDropSymbolsOrDebugSections) {
  std::string m = c("m", "int main(void) { return 0; }\n");
  const std::string all = dir.file("s.elf"), debug = dir.file("S.elf"),
                    none = dir.file("plain.elf");
  ASSERT_TRUE(link_with(qel_ld_path(), bare_command({"-s", m}), all));
  ASSERT_TRUE(link_with(qel_ld_path(), bare_command({"-S", m}), debug));
  ASSERT_TRUE(link_with(qel_ld_path(), bare_command({m}), none));
  // The leading space in the names ties the match to the start of a section name, so " .debug_"
  // does not count a section such as .rela.debug_info.
  auto sections = [](const std::string &path, const std::string &name) {
    return count_lines("llvm-readelf-19 -S '" + path + "'", name);
  };
  EXPECT_EQ(sections(none, " .symtab"), 1u);
  // The unstripped link is the control: the zero counts below mean something only if debug
  // sections were there to drop.
  EXPECT_GT(sections(none, " .debug_"), 0u);
  EXPECT_EQ(sections(all, " .symtab"), 0u);
  EXPECT_EQ(sections(all, " .debug_"), 0u);
  EXPECT_EQ(sections(debug, " .symtab"), 1u);
  EXPECT_EQ(sections(debug, " .debug_"), 0u);
}

TEST_F(link_run, EveryFunctionDisassemblesAsTheReferenceOutput) {
  std::string m = c("m", std::string(SAY) +
                             "int table[4] = {1, 2, 3, 4}; static int scratch[16];\n"
                             "const char *const names[] = {\"a\\n\", \"b\\n\"};\n"
                             "__attribute__((noinline)) int pick(int i) { return table[i & 3]; }\n"
                             "int main(void) { say(names[1]); scratch[3] = pick(2);\n"
                             "  return scratch[3] + pick(1); }\n");
  const std::string ours = dir.file("ours.elf"), theirs = dir.file("theirs.elf");
  // Relaxation is off for both linkers, since each could rewrite instruction sequences in its own
  // way and the bodies would then differ.
  ASSERT_TRUE(link_with(qel_ld_path(), bare_command({"--no-relax", m}), ours));
  ASSERT_TRUE(link_with("ld.lld-19", bare_command({"--no-relax", m}), theirs));
  const auto a = disasm::normalised(ours), b = disasm::normalised(theirs);
  // An empty disassembly must not pass for a match. The loop walks the reference's functions, so a
  // function found only in our output is not compared.
  EXPECT_GT(a.size(), 5u);
  for (const auto &[name, body] : b) {
    if (name[0] == '$') continue;  // mapping symbols
    auto it = a.find(name);
    // This has to be fatal, because the next check reads through the iterator.
    ASSERT_NE(it, a.end()) << name;
    EXPECT_EQ(it->second, body) << name;
  }
}

// These tests call qel_ld() directly, since a failing status is what they expect.
struct link_errors : link_run {
  bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
  // qel-ld must fail with a message containing TEXT and leave no output.
  void expect_failure(std::vector<std::string> args, const std::string &text) {
    const std::string out = dir.file("out.elf");
    args.insert(args.end(), {"-o", out});
    std::string err;
    // The status must be exactly 1, so an end with another status does not count as a proper
    // report.
    EXPECT_EQ(qel_ld(args, &err), 1) << err;
    EXPECT_NE(err.find(text), std::string::npos) << err;
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(err.rfind("qel-ld: ", 0), 0u) << err;
    EXPECT_FALSE(exists(out));
  }
};

TEST_F(link_errors, UndefinedSymbol) {
  expect_failure({c("m", "extern int missing(void); int _start(void) { return missing(); }\n")},
                 "undefined reference to `missing'");
}

TEST_F(link_errors, MultipleDefinition) {
  // Both variables have initialisers, which makes them real definitions that clash instead of
  // commons that merge.
  expect_failure({c("a", "int twice = 1; void _start(void) {}\n"),
                  c("b", "int twice = 2;\n")},
                 "multiple definition of `twice'");
}

TEST_F(link_errors, InputOfAnotherMachine) {
  // The extra flags follow the guest's own, and clang obeys the last --target. The message has to
  // name the offending object, not merely report a mismatch.
  const std::string x86 = c("x86", "int f(void) { return 1; }\n", false,
                            "--target=x86_64-linux-gnu");
  expect_failure({c("m", "void _start(void) {}\n"), x86}, "x86.o");
}

}  // namespace
}  // namespace linkrun
