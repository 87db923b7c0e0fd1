// The later SVE forms' own rules, word by word: PMOV's bare register for
// index 0, the quadword reductions' arrangement from the size field, the
// DUPM "mov" preference, predicate-as-counter registers and pairs, the
// first-fault zero-register offset, and the floating-point choices.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "disasm/aarch64-opc.h"
#include "printer-fixture.h"

namespace {

using disasm_test::text_of;

class Sve21Test : public ::testing::Test {
 protected:
  void SetUp() override { aarch64_disassembler_reset_state(); }
  void TearDown() override { aarch64_disassembler_reset_state(); }
};

TEST_F(Sve21Test, WordsAndTheirText) {
  const struct {
    uint32_t word;
    const char* text;
  } cases[] = {
      // PMOV: index 0 is the bare register, other indexes are shown.
      {0x052c38a0, "pmov\tp0.h, z5"},
      {0x052e38a0, "pmov\tp0.h, z5[1]"},
      {0x05ee38a0, "pmov\tp0.d, z5[7]"},
      {0x052b38a5, "pmov\tz5, p5.b"},
      {0x056f38a5, "pmov\tz5[3], p5.s"},
      // Quadword reductions take the arrangement from the size field; FP
      // ones have no byte form.
      {0x04052000, "addqv\tv0.16b, p0, z0.b"},
      {0x04c52000, "addqv\tv0.2d, p0, z0.d"},
      {0x6450a000, "faddqv\tv0.8h, p0, z0.h"},
      {0x6410a000, ".inst\t0x6410a000 ; undefined"},
      // DUPM prints as MOV unless DUP (immediate) could make the value.
      {0x05c00000, "dupm\tz0.s, #0x1"},
      {0x05c22d3f, "mov\tz31.d, #0xf800001fffffffff"},
      // Predicate-as-counter registers, pairs and multipliers.
      {0x25204c10, "whilelo\tpn8.b, x0, x0, vlx2"},
      {0x25e06c17, "whilelo\tpn15.d, x0, x0, vlx4"},
      {0x25205c12, "whilelo\t{p2.b-p3.b}, x0, x0"},
      {0x25e0751f, "pext\t{p15.d-p0.d}, pn8[1]"},
      {0x2520867a, "cntp\tx26, pn3.b, vlx4"},
      // Quadword structures and segment permutes.
      {0xa4a08000, "ld2q\t{z0.q-z1.q}, p0/z, [x0, x0, lsl #4]"},
      {0xa4a08000 | 31u << 16, ".inst\t0xa4bf8000 ; undefined"},  // no zero-register offset
      {0x053e2400, "dupq\tz0.h, z0.h[7]"},
      {0x05202400, ".inst\t0x05202400 ; undefined"},  // no element size
      {0x056f2400, "extq\tz0.b, z0.b, z0.b, #15"},
      // First-fault loads take the zero register as no offset.
      {0xa41f7864, "ldff1b\t{z4.b}, p6/z, [x3]"},
      {0xa4137864, "ldff1b\t{z4.b}, p6/z, [x3, x19]"},
      // Floating-point immediate choices.
      {0x6598800c, "fadd\tz12.s, p0/m, z12.s, #0.5"},
      {0x659a802c, "fmul\tz12.s, p0/m, z12.s, #2.0"},
      {0x65de801a, "fmax\tz26.d, p0/m, z26.d, #0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.word, 0), c.text) << std::hex << c.word;
}

TEST(Sve21DupmMov, DupImmediatesStayDupm) {
  // Halfwords of 0x00ff: DUP cannot make 0x00ff in 16-bit elements.
  EXPECT_TRUE(aarch64_sve_dupm_mov_immediate(0x00ff00ff00ff00ffull, 8));
  // Bytes of 0x01: DUP #1 in byte elements makes it.
  EXPECT_FALSE(aarch64_sve_dupm_mov_immediate(0x0101010101010101ull, 8));
  // A byte shifted by eight in halfwords, and a sign-extended byte.
  EXPECT_FALSE(aarch64_sve_dupm_mov_immediate(0xff00ff00ff00ff00ull, 8));
  EXPECT_FALSE(aarch64_sve_dupm_mov_immediate(0xffc0, 2));
  EXPECT_TRUE(aarch64_sve_dupm_mov_immediate(0x0ff0, 2));
  EXPECT_FALSE(aarch64_sve_dupm_mov_immediate(0x0f, 1));
  // Bits above the element must be a sign extension.
  EXPECT_FALSE(aarch64_sve_dupm_mov_immediate(0x12340ff0, 2));
}

}  // namespace
