// Damaged .eh_frame contents through qel-ld with --eh-frame-hdr, with and
// without --gc-sections: a clang-19 C object with unwind tables has bytes
// of its .eh_frame overwritten with fixed seeds.  Every link ends with
// status 0, or 1 after "qel-ld: ..." and without an output file; none
// crashes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "qel-ld-outcome.h"
#include "samples.h"
#include "tests/testlib/process.h"

using namespace robustness;

namespace {

uint64_t get(const bytes &b, size_t at, unsigned width) {
  uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v |= uint64_t(b[at + i]) << (8 * i);
  return v;
}

// File offset and size of the section named NAME of a little-endian ELF64
// object; {0, 0} when there is none.
std::pair<size_t, size_t> section_range(const bytes &b, const char *name) {
  const uint64_t shoff = get(b, 0x28, 8);
  const unsigned count = unsigned(get(b, 0x3c, 2)), strndx = unsigned(get(b, 0x3e, 2));
  const uint64_t names = get(b, shoff + 64 * strndx + 0x18, 8);
  for (unsigned i = 0; i < count; ++i) {
    const size_t h = shoff + 64 * i;
    const char *n = reinterpret_cast<const char *>(&b[names + get(b, h, 4)]);
    if (strcmp(n, name) == 0) return {size_t(get(b, h + 0x18, 8)), size_t(get(b, h + 0x20, 8))};
  }
  return {0, 0};
}

TEST(QelLdEhFrameMutation, DamagedUnwindTablesLinkOrFailCleanly) {
  const std::string dir = scratch_dir();
  const std::string cmd =
      "cd '" + dir + "' && "
      "printf 'int leaf(int x) { return x * 2; }\\n"
      "int dead(int x) { return leaf(x) + 3; }\\n"
      "static int helper(int x) { return leaf(x) - 1; }\\n"
      "int branch(int x) { return helper(x) + leaf(x + 1); }\\n"
      "int main(void) { return branch(4); }\\n' > ehm.c && "
      "clang-19 --target=aarch64-none-elf -O1 -fasynchronous-unwind-tables "
      "-fno-inline -ffunction-sections -c ehm.c -o ehm.o";
  int status = 0;
  const std::string log = run(cmd + " 2>&1", &status);
  ASSERT_EQ(status, 0) << log;
  const bytes original = read_file(dir + "/ehm.o");
  const auto [at, size] = section_range(original, ".eh_frame");
  ASSERT_GT(size, 0u);
  const std::string path = dir + "/damaged-eh-" + std::to_string(getpid()) + ".o";
  const std::string out = path + ".out";
  for (const bool gc : {false, true}) {
    std::vector<std::string> args = {"--eh-frame-hdr", "-e", "main", "-o", out, path};
    if (gc) args.insert(args.begin(), "--gc-sections");
    write_file(path, original);
    testlib::process_result clean = testlib::run_process(QEL_LD, args);
    ASSERT_EQ(clean.status, 0) << clean.err;
    std::mt19937 random(seed_for(gc ? "qel-ld-eh-frame-gc" : "qel-ld-eh-frame"));
    for (int round = 0; round < rounds(60, 400); round++) {
      bytes damaged = original;
      const int changes = 1 + int(random() % 4);
      for (int i = 0; i < changes; ++i) {
        const size_t where = at + random() % size;
        // Lengths and CIE pointers are worth hitting with large values.
        damaged[where] = random() % 3 == 0 ? 0xff : uint8_t(random());
      }
      write_file(path, damaged);
      testlib::process_result r = testlib::run_process(QEL_LD, args);
      expect_clean_link_outcome(r, round, out);
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::remove(path.c_str());
  std::remove(out.c_str());
}

}  // namespace
