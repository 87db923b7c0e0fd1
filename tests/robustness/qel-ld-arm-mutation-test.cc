// Damaged 32-bit ARM objects through qel-ld's whole road: clang-19 objects
// for ARM, Thumb-2 and big-endian ARM (linked with --be8), with data and
// code relocations, function pointers crossing states and unwind tables,
// their headers, relocations and contents damaged with fixed seeds.
// Every link ends with status 0, or 1 after "qel-ld: ..." and without an
// output file; none crashes.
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

struct arm_object {
  const char *label;
  const char *triple;
  bool be8;
};

TEST(QelLdArmMutation, DamagedObjectsLinkOrFailCleanly) {
  const std::string dir = scratch_dir();
  for (const arm_object &o : {arm_object{"arm", "armv7a-none-eabi", false},
                              arm_object{"thumb", "thumbv7a-none-eabi", false},
                              arm_object{"be8", "armebv7a-none-eabi", true}}) {
    SCOPED_TRACE(o.label);
    const std::string base = std::string("arm-") + o.label;
    const std::string cmd =
        "cd '" + dir + "' && "
        "printf 'int counter = 3; short half = 7; static const char *names[] = {\"a\", \"b\"};\\n"
        "extern void ext(void) __attribute__((weak));\\n"
        "__attribute__((noinline)) int twice(int x) { return 2 * x; }\\n"
        "int (*fp)(int) = twice;\\n"
        "void _start(void) { if (ext) ext(); counter = fp(counter) + names[1][0] + half; }\\n' > " +
        base + ".c && clang-19 --target=" + o.triple + " -O1 -c " + base + ".c -o " + base + ".o";
    int status = 0;
    const std::string log = run(cmd + " 2>&1", &status);
    ASSERT_EQ(status, 0) << log;
    const bytes original = read_file(dir + "/" + base + ".o");
    const std::string path = dir + "/damaged-" + base + "-" + std::to_string(getpid()) + ".o";
    const std::string out = path + ".out";
    std::vector<std::string> args = {"-o", out, path};
    if (o.be8) args.insert(args.begin(), "--be8");
    write_file(path, original);
    testlib::process_result clean = testlib::run_process(QEL_LD, args);
    ASSERT_EQ(clean.status, 0) << clean.err;

    const std::vector<std::pair<size_t, size_t>> regions = elf_regions(original);
    std::mt19937 random(seed_for("qel-ld-arm-" + std::string(o.label)));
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
}

}  // namespace
