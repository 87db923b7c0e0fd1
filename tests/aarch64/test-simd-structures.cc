// Vector structure loads and stores on the test bench (element order,
// register lists that wrap, post-index forms, what a 64-bit load clears),
// and a sweep of random SIMD/FP words: every one ends in a stop or runs,
// and a rejected word leaves every register as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "tests/aarch64/machine.h"

namespace {

constexpr uint64_t DATA = 0x100000;

void fill_doublewords(Machine &m, int count) {
  for (int i = 0; i < count; i++)
    m.write_u64(DATA + 8 * i, 0xD0D0D0D000000000ull + i);
}

TEST(SimdStructures, InterleavedOrderAndWrappingLists) {
  Machine m;
  fill_doublewords(m, 8);
  m.load("ld4 {v0.2d, v1.2d, v2.2d, v3.2d}, [x0]\n"
         "ld2 {v31.4s, v0.4s}, [x1]\n"
         "brk #0");
  m.set_x(0, DATA);
  m.set_x(1, DATA + 16);
  m.run();
  // LD4: d0, d4 into V0 (before LD2 overwrote it), d1, d5 into V1 ...
  for (int r = 1; r < 4; r++) {
    EXPECT_EQ(m.regs().vr[r].u64[0], 0xD0D0D0D000000000ull + r) << r;
    EXPECT_EQ(m.regs().vr[r].u64[1], 0xD0D0D0D000000004ull + r) << r;
  }
  // LD2 from d2..d5 as words: even words to V31, odd words to V0.
  EXPECT_EQ(m.regs().vr[31].u32[0], 2u);
  EXPECT_EQ(m.regs().vr[0].u32[0], 0xD0D0D0D0u);
  EXPECT_EQ(m.regs().vr[31].u32[3], 5u);
}

TEST(SimdStructures, PostIndexAndHalfWidthLoads) {
  Machine m;
  fill_doublewords(m, 8);
  m.load("ld1 {v0.16b}, [x0], #16\n"
         "ld1 {v1.8b}, [x0], #8\n"
         "ld3 {v2.8b, v3.8b, v4.8b}, [x2], x3\n"
         "ld1r {v5.4s}, [x4]\n"
         "st2 {v2.4h, v3.4h}, [x5], #16\n"
         "brk #0");
  m.regs().vr[1].u64[1] = ~0ull;
  m.regs().vr[3].u64[1] = ~0ull;
  m.set_x(0, DATA);
  m.set_x(2, DATA);
  m.set_x(3, 100);
  m.set_x(4, DATA + 8);
  m.set_x(5, DATA + 0x200);
  m.run();
  EXPECT_EQ(m.x(0), DATA + 24);
  EXPECT_EQ(m.regs().vr[1].u64[0], 0xD0D0D0D000000002ull);
  EXPECT_EQ(m.regs().vr[1].u64[1], 0u);  // a 64-bit load clears the upper half
  EXPECT_EQ(m.x(2), DATA + 100);
  EXPECT_EQ(m.regs().vr[3].u64[1], 0u);
  // LD3 bytes: byte 0 of V2, V3, V4 are bytes 0, 1, 2 of memory.
  EXPECT_EQ(m.regs().vr[2].u8[1], 0x00);  // byte 3
  EXPECT_EQ(m.regs().vr[4].u8[1], 0xD0);  // byte 5
  EXPECT_EQ(m.regs().vr[4].u8[2], 0x01);  // byte 8, the low byte of d1
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(m.regs().vr[5].u32[i], 1u);
  EXPECT_EQ(m.x(5), DATA + 0x210);
  // ST2 interleaves the halfwords of V2 and V3.
  EXPECT_EQ(m.read_u32(DATA + 0x200),
            (uint32_t)m.regs().vr[3].u16[0] << 16 | m.regs().vr[2].u16[0]);
}

TEST(SimdStructures, SingleLanesKeepTheOtherLanes) {
  Machine m;
  fill_doublewords(m, 4);
  m.load("ld1 {v0.s}[3], [x0]\n"
         "ld2 {v1.h, v2.h}[5], [x0], #4\n"
         "st1 {v0.d}[1], [x1]\n"
         "brk #0");
  for (int r = 0; r < 3; r++)
    m.regs().vr[r].u64[0] = m.regs().vr[r].u64[1] = 0x5555555555555555ull;
  m.set_x(0, DATA + 8);
  m.set_x(1, DATA + 0x100);
  m.run();
  EXPECT_EQ(m.regs().vr[0].u64[0], 0x5555555555555555ull);
  EXPECT_EQ(m.regs().vr[0].u64[1], 0x0000000155555555ull);
  EXPECT_EQ(m.regs().vr[1].u16[5], 0x0001u);
  EXPECT_EQ(m.regs().vr[2].u16[5], 0x0000u);
  EXPECT_EQ(m.regs().vr[1].u16[4], 0x5555u);
  EXPECT_EQ(m.x(0), DATA + 12);
  EXPECT_EQ(m.read_u64(DATA + 0x100), 0x0000000155555555ull);
}

// Random words of the two SIMD/FP groups and of the SIMD loads and
// stores, each run once, with and without tracing.
TEST(SimdStructures, RandomWordsEndCleanly) {
  for (bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "traced" : "untraced");
    std::vector<std::string> options;
    if (traced)
      options = {"--trace-insn", "--trace-register", "--trace-memory", "--trace-decode",
                 "--trace-file", "/dev/null"};
    Machine m(options);
    std::mt19937_64 random(traced ? 2 : 1);
    const uint32_t groups[] = {0x0E000000, 0x1E000000, 0x0C000000, 0x04000000};
    int rejected = 0, ran = 0;
    for (int i = 0; i < 6000; i++) {
      uint32_t w = (uint32_t)random();
      // Bits 28:25 = 0111 or 1111, or a load/store with V = 1.
      w = (w & ~0x1E000000u) | groups[i % 4];
      if (i % 4 >= 2)
        w |= 1u << 26;
      m.write_words(0x400000, {w, 0xd4200000});
      m.setup(0x400000);
      for (int r = 0; r < 32; r++) {
        m.regs().vr[r].u64[0] = random();
        m.regs().vr[r].u64[1] = random();
      }
      for (int r = 0; r < 31; r++)
        m.set_x(r, DATA + (random() & 0xFF0));
      aarch64_register_state before = m.regs();
      Stop s = m.run();
      if (s.status == SIM_RUN_EXITED) {
        ran++;
        continue;
      }
      ASSERT_EQ(s.status, SIM_RUN_STOPPED) << std::hex << w;
      ASSERT_TRUE(s.signal == 4 || s.signal == 6 || s.signal == 11 || s.signal == 10)
          << std::hex << w << " " << s.signal;
      if (s.signal == 4 || s.signal == 6) {
        rejected++;
        EXPECT_EQ(std::memcmp(before.vr, m.regs().vr, sizeof before.vr), 0) << std::hex << w;
        EXPECT_EQ(std::memcmp(before.gr, m.regs().gr, 31 * 8), 0) << std::hex << w;
        EXPECT_EQ(before.fpsr, m.regs().fpsr) << std::hex << w;
      }
    }
    EXPECT_GT(ran, 500);
    EXPECT_GT(rejected, 500);
  }
}

}  // namespace
