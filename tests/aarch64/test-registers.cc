// The register hooks the framework calls, and the register accessors'
// rules that no single instruction shows.
#include <gtest/gtest.h>

#include <cstring>

#include "aarch64/aarch64-cpu.h"
#include "tests/aarch64/machine.h"

namespace {

// Both wrappers go through the function pointers held in the cpu, so a test sees the hook's raw
// result: the byte count on success, 0 for a refused fetch, -1 for a refused store.
int fetch(Machine &m, int regno, unsigned char *buffer, int length) {
  return m.cpu()->register_fetch_fn(m.cpu(), regno, buffer, length);
}
int store(Machine &m, int regno, const unsigned char *buffer, int length) {
  return m.cpu()->register_store_fn(m.cpu(), regno, buffer, length);
}
// The length has to match the register: 64 for general, vector and pc registers, 32 for the status
// registers 65 and 66. Only the first 8 bytes are decoded, in host byte order.
uint64_t fetch_value(Machine &m, int regno, int length = 64) {
  unsigned char b[64] = {};
  EXPECT_EQ(fetch(m, regno, b, length), length);
  uint64_t v;
  std::memcpy(&v, b, 8);
  return v;
}
void store_value(Machine &m, int regno, uint64_t v, int length = 64) {
  unsigned char b[64] = {};
  std::memcpy(b, &v, 8);
  EXPECT_EQ(store(m, regno, b, length), length);
}

TEST(RegisterHooks, GeneralRegistersAndRegister31) {
  Machine m;
  m.set_x(5, 0x1122334455667788);
  // A nonzero gr[31] shows the asymmetry of number 31: a fetch gives 0 as for the zero register,
  // while a store does reach gr[31].
  m.regs().gr[31] = 0x7000;
  EXPECT_EQ(fetch_value(m, 5), 0x1122334455667788u);
  EXPECT_EQ(fetch_value(m, 31), 0u);
  store_value(m, 31, 0x8000);
  EXPECT_EQ(m.regs().gr[31], 0x8000u);
  store_value(m, 3, 42);
  EXPECT_EQ(m.x(3), 42u);

  // 64 bytes: the value, then zeros.
  unsigned char b[64];
  // The 0xAA fill means that zeros found in bytes 8 to 63 must have been written by the hook.
  std::memset(b, 0xAA, sizeof b);
  ASSERT_EQ(fetch(m, 5, b, 64), 64);
  for (int i = 8; i < 64; i++)
    EXPECT_EQ(b[i], 0) << i;
}

TEST(RegisterHooks, WrongLengthOrNumber) {
  Machine m;
  unsigned char b[64];
  std::memset(b, 0xAA, sizeof b);
  EXPECT_EQ(fetch(m, 5, b, 8), 0);
  EXPECT_EQ(b[0], 0xAA);
  // 65 is a valid number that takes 32 bytes, not 64; 67 is refused in both directions although
  // the length fits.
  EXPECT_EQ(fetch(m, 65, b, 64), 0);
  EXPECT_EQ(fetch(m, 67, b, 64), 0);
  EXPECT_EQ(store(m, 5, b, 8), -1);
  EXPECT_EQ(store(m, 66, b, 64), -1);
  EXPECT_EQ(store(m, 67, b, 64), -1);
  EXPECT_EQ(m.x(5), 0u);
}

TEST(RegisterHooks, StatusRegistersAndPc) {
  Machine m;
  // Only the first byte is set, giving 0xFF; the store keeps the low four bits, hence 0xF.
  unsigned char b[32] = {0xFF};
  EXPECT_EQ(store(m, 65, b, 32), 32);
  EXPECT_EQ(m.nzcv(), 0xFu);
  EXPECT_EQ(fetch_value(m, 65, 32), 0xFu);
  // Of the 32 ones, bits 0 to 4 and bit 7 survive: 0x1F + 0x80 = 0x9F.
  store_value(m, 66, 0xFFFFFFFF, 32);
  EXPECT_EQ(fetch_value(m, 66, 32), 0x9Fu);
  store_value(m, 64, 0x400100);
  EXPECT_EQ(m.regs().pc, 0x400100u);
  EXPECT_EQ(m.regs().next_pc, 0x400100u);
  EXPECT_EQ(fetch_value(m, 64), 0x400100u);
}

TEST(RegisterHooks, VectorRegistersAsIntegers) {
  Machine m;
  store_value(m, 32, 3);
  EXPECT_EQ(fetch_value(m, 32), 3u);
  EXPECT_EQ(m.regs().vr[0].f64[0], 3.0);
  // Stores convert the integer to a double, which has 53 significant bits, so 2^63 + 1 rounds to
  // 2^63.
  store_value(m, 33, (1ull << 63) + 1);
  EXPECT_EQ(fetch_value(m, 33), 1ull << 63);
  // Fetches convert back with saturation and truncation: below zero gives 0, beyond 64 bits gives
  // all ones, and 7.9 gives 7.
  m.regs().vr[2].f64[0] = -5.0;
  EXPECT_EQ(fetch_value(m, 34), 0u);
  m.regs().vr[3].f64[0] = 1e30;
  EXPECT_EQ(fetch_value(m, 35), ~0ull);
  m.regs().vr[4].f64[0] = 7.9;
  EXPECT_EQ(fetch_value(m, 36), 7u);
  // Only the low 64 bits change.
  m.regs().vr[5].u64[1] = 0x1234;
  store_value(m, 37, 1);
  EXPECT_EQ(m.regs().vr[5].u64[1], 0x1234u);
}

TEST(RegisterAccessors, ScalarAndLaneViews) {
  Machine m;
  sim_processor *cpu = m.cpu();
  m.regs().vr[1].u64[0] = 0x1111111122222222;
  m.regs().vr[1].u64[1] = 0x3333333344444444;
  aarch64_fr_write_float(cpu, 1, 1.5f);
  EXPECT_EQ(m.regs().vr[1].u32[1], 0x11111111u);
  EXPECT_EQ(m.regs().vr[1].u64[1], 0x3333333344444444u);
  EXPECT_EQ(aarch64_fr_read_float(cpu, 1), 1.5f);

  // Halfword lane 7 is the top 16 bits of u64[1], and byte lane 15 is its upper half, 0xBE.
  aarch64_vr_write_u16(cpu, 2, 7, 0xBEEF);
  EXPECT_EQ(aarch64_vr_read_u16(cpu, 2, 7), 0xBEEFu);
  EXPECT_EQ(m.regs().vr[2].u64[1], 0xBEEF000000000000u);
  EXPECT_EQ(aarch64_vr_read_s8(cpu, 2, 15), (int8_t)0xBE);

  // Half precision is IEEE binary16.
  aarch64_fr_write_half(cpu, 3, 1.0f);
  EXPECT_EQ(m.regs().vr[3].u32[0], 0x3C00u);
  EXPECT_EQ(aarch64_fr_read_half(cpu, 3), 1.0f);
  aarch64_fr_write_half(cpu, 3, -0x1p-24f);
  EXPECT_EQ(m.regs().vr[3].u32[0], 0x8001u);
  EXPECT_EQ(aarch64_fr_read_half(cpu, 3), -0x1p-24f);

  aarch64_cpsr_write(cpu, 0x1F);
  EXPECT_EQ(m.nzcv(), 0xFu);
  aarch64_fpsr_write(cpu, 0x100);
  EXPECT_EQ(aarch64_fpsr_read(cpu), 0u);
}

TEST(RegisterAccessors, TraceTexts) {
  Machine m({"--trace-register"});
  sim_processor *cpu = m.cpu();
  m.regs().cpsr = 0xC;
  testing::internal::CaptureStderr();
  aarch64_cpsr_write(cpu, 0xC);
  // The trace shows the value as passed, 100, even though bit 8 does not survive the write.
  aarch64_fpsr_write(cpu, 0x100);
  aarch64_fr_write_double(cpu, 4, 2.0);
  aarch64_vr_write_u32(cpu, 5, 3, 0xAB);
  // Without SP, number 31 is the zero register, so the write is dropped and reported as such.
  aarch64_gr_write_u64(cpu, 31, AARCH64_NO_SP, 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("reg:      CPSR stays at NZ--\n"), std::string::npos) << err;
  EXPECT_NE(err.find("reg:      FPSR changes from 0 to 100\n"), std::string::npos) << err;
  EXPECT_NE(err.find("reg:      FR[4].d changes from 0.000000 to 2.000000 [hex: 4000000000000000]\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("reg:      VR[ 5].w [3] changes from        0 to       ab\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("reg:      GR[31] NOT CHANGED!\n"), std::string::npos) << err;
}

}  // namespace
