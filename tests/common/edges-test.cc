// The framework at its edges, from outside: stop messages that describe
// the host signal a debugger number stands for, the instruction total of
// --verbose, memory regions past the 32-bit space, --memory-clear over a
// mapped file, and profile bucket counts that cannot be allocated.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testlib/build.h"
#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

const std::string kSim = FW_SIM_PATH;

class FrameworkEdges : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch.emplace("fw-edges-");
    dir = scratch->path();
    build("misaligned", ".global _start\n_start:\n  mov x0, #0x2001\n  ldr x1, [x0]\n  ret\n");
    build("count", ".global _start\n_start:\n  mov x1, #10\n1:\n  subs x1, x1, #1\n"
                   "  b.ne 1b\n  mov x0, #0\n  ret\n");
  }
  static void TearDownTestSuite() {
    if (!scratch->remove()) ADD_FAILURE() << "cannot remove " << dir;
    scratch.reset();
  }
  static void build(const std::string& name, const std::string& source) {
    std::string command;
    ASSERT_EQ(testlib::assemble_and_link(dir + "/" + name, source, "-Ttext=0x1000", &command), 0)
        << command;
  }
  static testlib::process_result run(const std::vector<std::string>& args) {
    testlib::process_options options;
    options.timeout_seconds = 60;
    return testlib::run_process(kSim, args, options);
  }
  static inline std::optional<testlib::scratch_dir> scratch;
  static inline std::string dir;
};

TEST_F(FrameworkEdges, BusErrorIsDescribedAsOne) {
  testlib::process_result r = run({"--alignment=strict", dir + "/misaligned"});
  EXPECT_EQ(r.status, 10);
  EXPECT_NE(r.err.find("program stopped with signal 10 (Bus error).\n"), std::string::npos)
      << r.err;
}

TEST_F(FrameworkEdges, VerboseCountsTheExecutedInstructions) {
  // mov, ten rounds of subs and b.ne, mov, ret: 23 instructions, counted
  // by the event queue's clock (which also holds the tick that started it).
  testlib::process_result r = run({"--verbose", dir + "/count"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string all = r.out + r.err;
  const std::string label = "  Total instructions:      ";
  size_t at = all.find(label);
  ASSERT_NE(at, std::string::npos) << all;
  int count = std::atoi(all.c_str() + at + label.size());
  EXPECT_GE(count, 23);
  EXPECT_LE(count, 24);
}

TEST_F(FrameworkEdges, RefusedOptions) {
  struct row {
    std::vector<std::string> words;
    std::string message;
  } rows[] = {
      {{"--memory-region=0xfffffff0,0x100"},
       "Memory region 0xfffffff0,0x100 ends beyond the 32-bit address space\n"},
      {{"--memory-alias=0x20000000,0x100,0xffffff80"},
       "Memory region 0xffffff80,0x100 ends beyond the 32-bit address space\n"},
      {{"-S", "-2"}, "--profile-pc-size: `-2' is not a bucket count from 0 to 16777216\n"},
      {{"--profile-pc-size=99999999999"},
       "--profile-pc-size: `99999999999' is not a bucket count from 0 to 16777216\n"},
  };
  for (const row& c : rows) {
    std::vector<std::string> args = c.words;
    args.push_back(dir + "/count");
    testlib::process_result r = run(args);
    EXPECT_EQ(r.status, 1) << c.words[0];
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // The last byte of the space is still a region's end.
  testlib::process_result r = run({"--memory-region=0xffffff00,0x100", dir + "/count"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(FrameworkEdges, MemoryClearZeroesAWholeMappedFile) {
  const std::string path = dir + "/mapped.bin";
  std::ofstream(path, std::ios::binary) << std::string(0x2000, '\xff');
  testlib::process_result r = run({"--memory-clear", "--memory-mapfile", path,
                                   "--memory-region", "0x20000000,0x2000", dir + "/count"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::ifstream in(path, std::ios::binary);
  std::stringstream contents;
  contents << in.rdbuf();
  EXPECT_TRUE(contents.str() == std::string(0x2000, '\0')) << "the mapped file is not all zero";
}

}  // namespace
