// C++ programs that throw and catch, linked with --eh-frame-hdr against
// the sysroot's C++ runtime (-l:libstdc++.so.6 -l:libgcc_s.so.1): through
// several frames with destructors run on the way, and across a shared
// object, with and without --gc-sections.  Both linkers' builds must run
// alike under qemu-aarch64 -L, their .eh_frame FDEs cover the same
// functions (unwind-summary.cc normalises), none covers a collected
// function, alike CIEs appear once, and each .eh_frame_hdr table resolves
// every FDE.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/link-dyn/dyn-link.h"
#include "tests/link-eh/unwind-summary.h"

namespace linkdyn {
namespace {

// The thrower throws an int through two frames of its own; it also
// catches, by type, a class the caller's callback throws through a frame of
// the thrower's.  Both define the inline `twice` (a group in each object:
// one copy and its FDE stay).
const char *const THROWER =
    "extern \"C\" int printf(const char *, ...);\n"
    "struct failure { int code; };\n"
    "inline __attribute__((noinline)) int twice(int x) { if (x < 0) throw failure{x};\n"
    "  return 2 * x; }\n"
    "struct noisy { int n; ~noisy() { printf(\"unwound %d\\n\", n); } };\n"
    "__attribute__((noinline)) void deepest(int x) { noisy a{x}; if (x > 2) throw x * 10; }\n"
    "__attribute__((noinline)) void middle(int x) { noisy b{x + 100}; deepest(x); }\n"
    "void lib_throw(int x) { noisy c{twice(x) - x + 200}; middle(x); }\n"
    "int never_called(int x) { try { middle(x); } catch (...) { return 1; } return 0; }\n"
    "__attribute__((visibility(\"hidden\"))) int hidden_unused(int x) { noisy e{x};\n"
    "  try { middle(x); } catch (int) { return 2; } return 0; }\n"
    "int lib_catch(void (*call)(int)) { try { noisy d{300}; call(6); }\n"
    "  catch (const failure &f) { return f.code; } return 0; }\n";
const char *const CATCHER =
    "extern \"C\" int printf(const char *, ...);\n"
    "struct failure { int code; };\n"
    "inline __attribute__((noinline)) int twice(int x) { if (x < 0) throw failure{x};\n"
    "  return 2 * x; }\n"
    "void lib_throw(int);\n"
    "int lib_catch(void (*)(int));\n"
    "static void fail(int code) { throw failure{code}; }\n"
    "struct guard { ~guard() { printf(\"main guard\\n\"); } };\n"
    "int main() { int caught = 0;\n"
    "  for (int i = 1; i < 5; i++) {\n"
    "    try { guard g; lib_throw(i); printf(\"no throw %d\\n\", i); }\n"
    "    catch (int v) { printf(\"caught %d\\n\", v); caught += v; }\n"
    "  }\n"
    "  try { throw 3.5; } catch (double d) { printf(\"double %g\\n\", d); }\n"
    "  printf(\"lib caught %d\\n\", lib_catch(fail));\n"
    "  try { twice(-1); } catch (const failure &f) { printf(\"twice %d\\n\", f.code); }\n"
    "  return caught / 10; }\n";

using linkeh::covers;

struct cxx_eh : dyn_link {
  // Runs PROGRAM of both folders: the same run, every throw caught.
  void expect_caught(const std::string &program) {
    const testlib::process_result run = expect_same_run(program);
    EXPECT_EQ(run.status, 7);
    EXPECT_NE(run.out.find("unwound 300\nlib caught 6\n"), std::string::npos) << run.out;
  }

  // Compares FILE's unwind tables in both linkers' folders; answers
  // qel-ld's FDE list.
  std::vector<std::string> compare_unwind(const std::string &file) {
    SCOPED_TRACE(file);
    const std::string ours = out_dir(linker::QEL) + "/" + file;
    const std::string theirs = out_dir(linker::LLD) + "/" + file;
    std::string error;
    const std::vector<std::string> fdes = linkeh::fde_functions(ours, error);
    EXPECT_EQ(fdes, linkeh::fde_functions(theirs, error));
    EXPECT_EQ(linkeh::check_eh_frame_hdr(ours), "");
    EXPECT_EQ(linkeh::check_eh_frame_hdr(theirs), "");  // the check itself
    const std::vector<std::string> cies = linkeh::cies(ours, error);
    EXPECT_EQ(std::set<std::string>(cies.begin(), cies.end()).size(), cies.size())
        << "a CIE appears twice in " << ours;
    EXPECT_EQ(cies.size(), linkeh::cies(theirs, error).size());
    EXPECT_EQ(error, "");
    // llvm-readelf-19 reads the whole output without a warning.
    const testlib::process_result r = testlib::run_process(LLVM_READELF, {"-a", "--unwind", ours});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    return fdes;
  }
};

TEST_F(cxx_eh, ExceptionsUnwindAcrossFramesAndObjects) {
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
    expect_caught("whole");
    const std::vector<std::string> whole = compare_unwind("whole");
    for (const char *f : {"main", "_Z9lib_throwi", "_Z6middlei", "_Z7deepesti",
                          "_Z9lib_catchPFviE", "_ZL4faili"})
      EXPECT_TRUE(covers(whole, f)) << f;
    EXPECT_EQ(covers(whole, "_Z12never_calledi"), !gc);
    EXPECT_EQ(covers(whole, "_Z13hidden_unusedi"), !gc);
    // The thrower in a shared object of its own.
    std::vector<std::string> lib_args = common;
    lib_args.insert(lib_args.begin(), lib);
    ASSERT_TRUE(link_both(shared(lib_args), "libthrow.so"));
    const std::vector<std::string> shared_fdes = compare_unwind("libthrow.so");
    EXPECT_TRUE(covers(shared_fdes, "_Z12never_calledi"));  // exported
    EXPECT_EQ(covers(shared_fdes, "_Z13hidden_unusedi"), !gc);
    for (linker l : {linker::LLD, linker::QEL}) {
      std::vector<std::string> args = common;
      args.insert(args.begin(), {main, out_dir(l) + "/libthrow.so"});
      std::string err;
      ASSERT_EQ(link(l, program(args), "split", &err), 0) << linker_name(l) << err;
    }
    expect_caught("split");
    compare_unwind("split");
  }
}

// One program of both objects, built other ways: position-dependent, with
// every function in one .text (collection then keeps them all), and with
// signed return addresses (the B key's CIEs carry a 'B' augmentation).
TEST_F(cxx_eh, OneProgramBuiltOtherWays) {
  struct build {
    const char *name, *flags;
    bool pie, sections;
  };
  const build builds[] = {
      {"no-pie", "-fno-pic", false, true},
      {"one-text", "-fPIE", true, false},
      {"no-pie-one-text", "-fno-pic", false, false},
      {"pac-a-key", "-fPIE -mbranch-protection=pac-ret", true, true},
      {"pac-b-key", "-fPIE -mbranch-protection=pac-ret+b-key+bti", true, true},
  };
  for (const build &b : builds) {
    std::string flags = std::string("-x c++ -fexceptions ") + b.flags;
    if (b.sections) flags += " -ffunction-sections";
    const std::string thrower = cc(std::string("thrower-") + b.name, THROWER, flags);
    const std::string main = cc(std::string("catcher-") + b.name, CATCHER, flags);
    for (bool gc : {false, true}) {
      SCOPED_TRACE(std::string(b.name) + (gc ? " --gc-sections" : ""));
      std::vector<std::string> args = {main, thrower, "--eh-frame-hdr", "-l:libstdc++.so.6",
                                       "-l:libgcc_s.so.1"};
      if (gc) args.push_back("--gc-sections");
      const std::string out = std::string(b.name) + (gc ? "-gc" : "");
      ASSERT_TRUE(link_both(program(args, b.pie), out));
      expect_caught(out);
      const std::vector<std::string> fdes = compare_unwind(out);
      EXPECT_EQ(covers(fdes, "_Z12never_calledi"), !gc || !b.sections);
      EXPECT_TRUE(covers(fdes, "_Z7deepesti"));
    }
  }
}

}  // namespace
}  // namespace linkdyn
