// Damaged objects through qel-ld's whole road with --gc-sections: a
// clang-19 C++ object with unwind tables, COMDAT groups and a retained
// section, its headers and contents damaged with fixed seeds, linked with
// collection and its report.  Every link ends with status 0, or 1 after
// "qel-ld: ..." and without an output file; none crashes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "qel-ld-outcome.h"
#include "samples.h"
#include "tests/testlib/process.h"

using namespace robustness;

namespace {

TEST(QelLdGcMutation, DamagedObjectsLinkOrFailCleanly) {
  const std::string dir = scratch_dir();
  const std::string cmd =
      "cd '" + dir + "' && "
      "printf 'inline int tw(int x) { return 2 * x; }\\n"
      "struct b { virtual int f() { return tw(1); } };\\n"
      "__attribute__((used, retain, section(\"keep_me\"))) int k = 1;\\n"
      "int dead(int x) { return tw(x) + 3; }\\n"
      "extern \"C\" int main() { b v; return v.f(); }\\n' > gcm.cc && "
      "clang++-19 --target=aarch64-none-elf -O1 -fno-rtti -fasynchronous-unwind-tables "
      "-ffunction-sections -fdata-sections -c gcm.cc -o gcm.o";
  int status = 0;
  const std::string log = run(cmd + " 2>&1", &status);
  ASSERT_EQ(status, 0) << log;
  const bytes original = read_file(dir + "/gcm.o");
  const std::string path = dir + "/damaged-gc-" + std::to_string(getpid()) + ".o";
  const std::string out = path + ".out";
  const std::vector<std::string> args = {"--gc-sections", "--print-gc-sections",
                                         "-e", "main", "-o", out, path};
  write_file(path, original);
  testlib::process_result clean = testlib::run_process(QEL_LD, args);
  ASSERT_EQ(clean.status, 0) << clean.err;

  const std::vector<std::pair<size_t, size_t>> regions = elf_regions(original);
  std::mt19937 random(seed_for("qel-ld-gc"));
  for (int round = 0; round < rounds(40, 300); round++) {
    write_file(path, mutate(original, regions, false, random));
    unlink(out.c_str());  // a failed round must find no file of that name
    testlib::process_result r = testlib::run_process(QEL_LD, args);
    expect_clean_link_outcome(r, round, out);
    if (::testing::Test::HasFailure()) return;
  }
  std::remove(path.c_str());
  std::remove(out.c_str());
}

}  // namespace
