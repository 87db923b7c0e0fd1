// Architectural state of the simulated AArch64 processor: the register
// block that lives inside the framework's processor record.
#ifndef AARCH64_AARCH64_REGISTERS_H
#define AARCH64_AARCH64_REGISTERS_H

#include <cstddef>
#include <cstdint>

// One 128-bit vector register seen through every lane width.  Kept at
// 8-byte alignment so the block has the same layout on every host.
union aarch64_vector_register {
  uint64_t u64[2];
  int64_t s64[2];
  uint32_t u32[4];
  int32_t s32[4];
  uint16_t u16[8];
  int16_t s16[8];
  uint8_t u8[16];
  int8_t s8[16];
  float f32[4];
  double f64[2];
};
static_assert(sizeof(aarch64_vector_register) == 16);
static_assert(alignof(aarch64_vector_register) == 8);

// General register slots: 0-30 are X0-X30, 31 is SP, 32 reads as zero.
inline constexpr int AARCH64_SP_SLOT = 31;
inline constexpr int AARCH64_ZERO_SLOT = 32;
inline constexpr int AARCH64_GR_SLOTS = 33;

struct aarch64_register_state {
  uint64_t gr[AARCH64_GR_SLOTS];
  aarch64_vector_register vr[32];
  uint64_t pc;
  uint32_t cpsr;   // NZCV as a 4-bit value: N = 8, Z = 4, C = 2, V = 1
  uint32_t fpsr;   // kept AND 0x9F
  uint32_t fpcr;
  uint64_t next_pc;
  uint32_t instr;  // word being executed
  uint64_t thread_pointer;  // TPIDR_EL0, read only
};
static_assert(sizeof(aarch64_register_state) == 824);
static_assert(offsetof(aarch64_register_state, vr) == 264);
static_assert(offsetof(aarch64_register_state, pc) == 776);
static_assert(offsetof(aarch64_register_state, next_pc) == 800);
static_assert(offsetof(aarch64_register_state, instr) == 808);
static_assert(offsetof(aarch64_register_state, thread_pointer) == 816);

// Flag bits of cpsr.
inline constexpr uint32_t AARCH64_FLAG_N = 8;
inline constexpr uint32_t AARCH64_FLAG_Z = 4;
inline constexpr uint32_t AARCH64_FLAG_C = 2;
inline constexpr uint32_t AARCH64_FLAG_V = 1;

inline constexpr uint32_t AARCH64_FPSR_MASK = 0x9F;

// Value of X30 at start-up; returning to it ends the run.
inline constexpr uint64_t aarch64_return_marker = 0xFFFFFFFFFFFFFFECull;

#endif
