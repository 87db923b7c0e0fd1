// The semihosting command-line call hands every program the empty command
// line (a 64-bit zero), whatever arguments the simulator was given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/conformance/sim-runner.h"

namespace {

using conformance::run_result;
using conformance::run_sim;

// Asks for the command line with a buffer of `size` bytes, prints the text
// with the length the call reported, and exits with that length plus the
// call's result.
std::string command_line_program(size_t size) {
  return ".global _start\n_start:\n"
         "  adr x1, blk\n  mov w0, #0x15\n  hlt #0xf000\n  mov x19, x0\n"
         "  ldr x20, blk + 8\n"
         "  adr x1, wblk\n  str x20, [x1, #16]\n  mov w0, #5\n  hlt #0xf000\n"
         "  add x0, x19, x20\n  ret\n"
         ".data\n.balign 8\n"
         "blk: .quad buf, " + std::to_string(size) + "\n"
         "wblk: .quad 1, buf, 0\n"
         "buf: .zero 256\n";
}

class CommandLine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { programs = new conformance::program_set; }
  static void TearDownTestSuite() {
    delete programs;
    programs = nullptr;
  }
  static inline conformance::program_set* programs = nullptr;
};

TEST_F(CommandLine, EveryProgramGetsTheEmptyLine) {
  std::string prog = programs->build("cmdline", command_line_program(200));
  ASSERT_FALSE(prog.empty());
  const std::vector<std::vector<std::string>> rows = {
      {prog},
      {prog, "a", "bb", "c c"},
      {"--argv0", "first", prog, "x"},
      {"FOO=1", "BAR=2", prog, "y"},
  };
  for (const auto& args : rows) {
    run_result got = run_sim(args);
    // The length word keeps the buffer size and X0 is 0: the write
    // prints the whole buffer, the empty line and the zeros after it.
    EXPECT_EQ(got.out, std::string(200, '\0')) << args.back();
    EXPECT_EQ(got.status, 200) << args.back();
  }
}

TEST_F(CommandLine, CallIsTraced) {
  std::string prog = programs->build("traced", command_line_program(200));
  run_result got = run_sim({"--trace-syscall", prog, "z"});
  EXPECT_NE(got.err.find("syscall:   AngelSVC: Get Command Line\n"), std::string::npos) << got.err;
  EXPECT_EQ(got.out, std::string(200, '\0'));
}

}  // namespace
