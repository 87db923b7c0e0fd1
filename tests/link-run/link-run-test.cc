// Links that run: each test is a few lines of guest C and one call that
// links it with qel-ld and ld.lld-19 and runs both outputs under QEMU and
// the simulator; the error tests check qel-ld's report, status and the
// missing output.
#include <sys/stat.h>

#include "tests/link-run/link-run.h"

namespace linkrun {
namespace {

const char *const SAY =
    "#include \"semihost.h\"\n"
    "static void say(const char *s) { unsigned n = 0; while (s[n]) n++;\n"
    "  sh_write(SH_STDOUT, s, n); }\n";

TEST_F(link_run, ExitStatusOfMain) {
  expect_alike({c("main", "int main(void) { return 42; }\n")});
}

TEST_F(link_run, ReadOnlyDataDataAndBss) {
  expect_alike({c("main", std::string(SAY) +
                              "static const char *const words[] = {\"one \", \"two \", \"three\\n\"};\n"
                              "int counter; int table[4] = {1, 2, 3, 4};\n"
                              "int main(void) { for (int i = 0; i < 3; i++) say(words[i]);\n"
                              "  for (int i = 0; i < 4; i++) counter += table[i];\n"
                              "  return counter; }\n")});
}

TEST_F(link_run, FunctionPointersAcrossObjects) {
  std::string a = c("a", "int twice(int x) { return 2 * x; }\n"
                         "int (*const op)(int) = twice;\n");
  std::string m = c("m", "extern int (*const op)(int);\n"
                         "int main(void) { return op(21); }\n");
  expect_alike({m, a});
}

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
  expect_alike({"--gc-sections", m});
}

TEST_F(link_run, StartAndStopOfASection) {
  expect_alike({c("m", "__attribute__((used, section(\"tally\"))) static int a = 5;\n"
                       "__attribute__((used, section(\"tally\"))) static int b = 7;\n"
                       "extern int __start_tally[], __stop_tally[];\n"
                       "int main(void) { int s = 0;\n"
                       "  for (int *p = __start_tally; p < __stop_tally; p++) s += *p;\n"
                       "  return s; }\n")});
}

TEST_F(link_run, WrapDefsymAndUndefined) {
  std::string w = c("w", "int __real_compute(int);\n"
                         "int __wrap_compute(int x) { return __real_compute(x) + 100; }\n"
                         "int compute(int x) { return x * 3; }\n");
  std::string m = c("m", "extern char answer[]; int compute(int);\n"
                         "int main(void) { return compute(2) + (int)(long)answer; }\n");
  expect_alike({"--wrap=compute", "--defsym=answer=0x10", "-u", "compute", m, w});
}

TEST_F(link_run, InitArraysRunInPriorityOrderWithTheCLibrary) {
  std::string m = c("m",
                    "#include <stdio.h>\n#include <errno.h>\n"
                    "__attribute__((constructor(102))) static void b(void) { puts(\"102\"); }\n"
                    "__attribute__((constructor)) static void z(void) { puts(\"plain\"); }\n"
                    "__attribute__((constructor(101))) static void a(void) { puts(\"101\"); }\n"
                    "int main(void) { errno = 7; printf(\"main %d\\n\", errno); return errno; }\n",
                    true);
  expect_alike({"--gc-sections", m}, true);
}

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
    EXPECT_EQ(qel_ld(args, &err), 1) << err;
    EXPECT_NE(err.find(text), std::string::npos) << err;
    EXPECT_EQ(err.rfind("qel-ld: ", 0), 0u) << err;
    EXPECT_FALSE(exists(out));
  }
};

TEST_F(link_errors, UndefinedSymbol) {
  expect_failure({c("m", "extern int missing(void); int _start(void) { return missing(); }\n")},
                 "undefined reference to `missing'");
}

TEST_F(link_errors, MultipleDefinition) {
  expect_failure({c("a", "int twice = 1; void _start(void) {}\n"),
                  c("b", "int twice = 2;\n")},
                 "multiple definition of `twice'");
}

TEST_F(link_errors, InputOfAnotherMachine) {
  const std::string x86 = c("x86", "int f(void) { return 1; }\n", false,
                            "--target=x86_64-linux-gnu");
  expect_failure({c("m", "void _start(void) {}\n"), x86}, "x86.o");
}

}  // namespace
}  // namespace linkrun
