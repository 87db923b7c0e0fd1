// C++ programs that throw and catch, linked with --eh-frame-hdr against
// the sysroot's C++ runtime (-l:libstdc++.so.6 -l:libgcc_s.so.1): through
// several frames with destructors run on the way, and across a shared
// object, with and without --gc-sections; both linkers' builds must run
// alike under qemu-aarch64 -L.
#include <string>
#include <vector>

#include "tests/link-dyn/dyn-link.h"

namespace linkdyn {
namespace {

const char *const THROWER =
    "extern \"C\" int printf(const char *, ...);\n"
    "struct noisy { int n; ~noisy() { printf(\"unwound %d\\n\", n); } };\n"
    "__attribute__((noinline)) void deepest(int x) { noisy a{x}; if (x > 2) throw x * 10; }\n"
    "__attribute__((noinline)) void middle(int x) { noisy b{x + 100}; deepest(x); }\n"
    "void lib_throw(int x) { noisy c{x + 200}; middle(x); }\n"
    "int never_called(int x) { try { middle(x); } catch (...) { return 1; } return 0; }\n";
const char *const CATCHER =
    "extern \"C\" int printf(const char *, ...);\n"
    "void lib_throw(int);\n"
    "struct guard { ~guard() { printf(\"main guard\\n\"); } };\n"
    "int main() { int caught = 0;\n"
    "  for (int i = 1; i < 5; i++) {\n"
    "    try { guard g; lib_throw(i); printf(\"no throw %d\\n\", i); }\n"
    "    catch (int v) { printf(\"caught %d\\n\", v); caught += v; }\n"
    "  }\n"
    "  try { throw 3.5; } catch (double d) { printf(\"double %g\\n\", d); }\n"
    "  return caught / 10; }\n";

TEST_F(dyn_link, CxxExceptionsUnwindAcrossFramesAndObjects) {
  const std::string cxx = "-x c++ -fexceptions -ffunction-sections";
  const std::string lib = cc("thrower", THROWER, cxx + " -fPIC");
  const std::string pie_thrower = cc("thrower-pie", THROWER, cxx + " -fPIE");
  const std::string main = cc("catcher", CATCHER, cxx + " -fPIE");
  const std::vector<std::string> runtime = {"--eh-frame-hdr", "-l:libstdc++.so.6",
                                            "-l:libgcc_s.so.1"};
  for (bool gc : {false, true}) {
    SCOPED_TRACE(gc ? "--gc-sections" : "no collection");
    std::vector<std::string> common = runtime;
    if (gc) common.push_back("--gc-sections");
    // One program of both objects.
    std::vector<std::string> one = common;
    one.insert(one.begin(), {main, pie_thrower});
    ASSERT_TRUE(link_both(program(one), "whole"));
    EXPECT_EQ(expect_same_run("whole").status, 7);
    // The thrower in a shared object of its own.
    std::vector<std::string> lib_args = common;
    lib_args.insert(lib_args.begin(), lib);
    ASSERT_TRUE(link_both(shared(lib_args), "libthrow.so"));
    for (linker l : {linker::LLD, linker::QEL}) {
      std::vector<std::string> args = common;
      args.insert(args.begin(), {main, out_dir(l) + "/libthrow.so"});
      std::string err;
      ASSERT_EQ(link(l, program(args), "split", &err), 0) << linker_name(l) << err;
    }
    EXPECT_EQ(expect_same_run("split").status, 7);
  }
}

}  // namespace
}  // namespace linkdyn
