// Links once stopped by an internal check: a relocatable link where a
// global symbol lies in a merged string section whose contents went to
// another input's copy (the relocation against it lost its symbol).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "qel-ld-outcome.h"
#include "samples.h"
#include "tests/testlib/process.h"

using namespace robustness;

namespace {

std::string assemble(const std::string &name, const std::string &source, const std::string &target) {
  const std::string dir = scratch_dir() + "/fin1";
  const std::string src = dir + "/" + name + ".s", obj = dir + "/" + name + ".o";
  int status = 0;
  run("mkdir -p '" + dir + "'", &status);
  write_file(src, bytes(source.begin(), source.end()));
  const std::string log =
      run("clang-19 --target=" + target + " -c '" + src + "' -o '" + obj + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << log;
  return obj;
}

testlib::process_result run_tool(const std::string &tool, const std::vector<std::string> &args) {
  testlib::process_options options;
  options.timeout_seconds = 120;
  return testlib::run_process(tool, args, options);
}

}  // namespace

TEST(Fin1, RelocatableLinkMovesGlobalsOfMergedStrings) {
  for (const std::string target : {"armv7a-linux-gnueabihf", "aarch64-linux-gnu"}) {
    const std::string tag = target.substr(0, 5);
    const std::string first = assemble(tag + "-strs1",
                                       "  .section .debug_str,\"MS\",%progbits,1\n"
                                       "  .asciz \"other\"\n",
                                       target);
    const std::string second = assemble(tag + "-strs2",
                                        "  .section .debug_str,\"MS\",%progbits,1\n"
                                        "  .globl gstr\n"
                                        "gstr:\n"
                                        "  .asciz \"hello\"\n"
                                        "  .text\n"
                                        "  .word gstr\n",
                                        target);
    const std::string out = scratch_dir() + "/fin1/" + tag + "-merged.o";
    std::remove(out.c_str());
    const auto r = run_tool(QEL_LD, {"-r", first, second, "-o", out});
    expect_clean_link_outcome(r, 0, out);
    ASSERT_EQ(r.status, 0) << target << ": " << r.err;
    // As the reference linker: the symbol moves past "other" in the one
    // merged section, and the relocation still names it.
    const auto syms = run_tool("/usr/bin/llvm-readelf-19", {"-rs", out});
    ASSERT_EQ(syms.status, 0) << syms.err;
    EXPECT_NE(syms.out.find("00000006     0 NOTYPE  GLOBAL DEFAULT"), std::string::npos)
        << target << "\n" << syms.out;
    EXPECT_NE(syms.out.find(" gstr"), std::string::npos) << syms.out;
    const size_t at = syms.out.find("Relocation section '.rel");
    ASSERT_NE(at, std::string::npos) << syms.out;
    EXPECT_NE(syms.out.find("gstr", at), std::string::npos) << syms.out;
  }
}
