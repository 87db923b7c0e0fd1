// Guest accesses that run past the top of the 32-bit space: the core cuts
// addresses to 32 bits, so the bytes after 0xFFFFFFFF are the bytes at 0.
// A device that ends the space is handed only the bytes inside its own
// region; the ones past 2^32 come from the memory at 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aarch64/aarch64-native.h"
#include "tests/aarch64/machine.h"

namespace {

// The platform device's last register bytes end the space; reading
// offsets it has no register at gives zeros, writing them does nothing.
const std::vector<std::string> pal_at_top = {"--hw-device", "/pal@0xffffff80/reg 0xffffff80 0x80"};

TEST(WildAccess, UnalignedLoadAcrossTheTopReadsMemoryAtZero) {
  for (bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "traced" : "untraced");
    std::vector<std::string> options = pal_at_top;
    if (traced)
      options.push_back("--trace-memory");
    Machine m(options);
    const uint8_t at_zero[] = {0xAB, 0xCD};
    m.write(0, at_zero, sizeof at_zero);
    m.load("  mov x1, #0xfffffffe\n"
           "  ldr w0, [x1]\n"
           "  brk #0\n");
    testing::internal::CaptureStderr();
    Stop s = m.run();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.status, SIM_RUN_EXITED);
    EXPECT_EQ(m.x(0), 0xCDAB0000u);
  }
}

TEST(WildAccess, UnalignedStoreAcrossTheTopWritesMemoryAtZero) {
  Machine m(pal_at_top);
  m.load("  mov x1, #0xfffffffe\n"
         "  mov w2, #0x3412\n"
         "  movk w2, #0x7856, lsl #16\n"
         "  str w2, [x1]\n"
         "  brk #0\n");
  testing::internal::CaptureStderr();
  Stop s = m.run();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.status, SIM_RUN_EXITED);
  EXPECT_EQ(m.read_u8(0), 0x56);
  EXPECT_EQ(m.read_u8(1), 0x78);
}

}  // namespace

// Code at 0 run once, so that its entry and host code exist; then a store
// at 0xFFFFFFFE whose last two bytes rewrite its first instruction
// (mov x0, #1 becomes mov x0, #2); then the code run again.  Every mode
// must run the new word.
TEST(WildAccess, StoreAcrossTheTopReachesTheCodeAtZero) {
  for (int mode = 0; mode < 3; mode++) {
    SCOPED_TRACE(mode == 0 ? "traced" : mode == 1 ? "routines alone" : "host code");
    Machine m(mode == 0 ? std::vector<std::string>{"--memory-region", "0xfffff000,0x1000",
                                                   "--trace-branch"}
                        : std::vector<std::string>{"--memory-region", "0xfffff000,0x1000"});
    const std::vector<uint32_t> at_zero = {0xD2800020, 0x91000421, 0x91000421, 0x91000421,
                                           0xD65F03C0};  // mov x0, #1; add x1, x1, #1 (3x); ret
    m.write_words(0, at_zero);
    m.load("  mov x3, #0\n"
           "  mov x20, #400\n"
           "1:\n"
           "  blr x3\n"
           "  subs x20, x20, #1\n"
           "  b.ne 1b\n"
           "  mov x4, #0xfffffffe\n"
           "  mov w2, #0x1111\n"
           "  movk w2, #0x0040, lsl #16\n"
           "  str w2, [x4]\n"
           "  blr x3\n"
           "  brk #0\n");
    aarch64_native_enabled = mode == 2;
    testing::internal::CaptureStderr();
    Stop s = m.run();
    testing::internal::GetCapturedStderr();
    aarch64_native_enabled = true;
    EXPECT_EQ(s.status, SIM_RUN_EXITED);
    EXPECT_EQ(m.read_u32(0), 0xD2800040u);
    EXPECT_EQ(m.x(0), 2u);
  }
}
