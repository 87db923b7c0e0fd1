// Shared pieces of the A64 decoder: field extraction, the two reports that
// reject a word, the decode trace, and the executor of each group.
#ifndef AARCH64_AARCH64_DECODE_H
#define AARCH64_AARCH64_DECODE_H

#include <cstdint>

#include "aarch64/aarch64-cpu.h"

inline constexpr uint32_t aarch64_bits(uint32_t word, unsigned hi, unsigned lo) {
  return (word >> lo) & (uint32_t)((1ull << (hi - lo + 1)) - 1);
}
inline constexpr uint32_t aarch64_bit(uint32_t word, unsigned n) { return (word >> n) & 1; }

// Sign-extend the low `width` bits of a field.
inline constexpr int64_t aarch64_sext(uint64_t value, unsigned width) {
  return (int64_t)(value << (64 - width)) >> (64 - width);
}

inline uint32_t aarch64_instr(sim_processor *cpu) { return aarch64_regs(cpu)->instr; }

// Rejections of the current word.  `line` identifies the check that fired.
[[noreturn, gnu::cold]] void aarch64_report_unallocated(sim_processor *cpu, int line);
[[noreturn, gnu::cold]] void aarch64_report_unimplemented(sim_processor *cpu, int line);
[[gnu::cold]] void aarch64_trace_decode(sim_processor *cpu, int line);
// The insn and disasm trace lines written before an instruction executes.
[[gnu::cold]] void aarch64_trace_instruction(sim_processor *cpu);

#define AARCH64_UNALLOCATED() aarch64_report_unallocated(cpu, __LINE__)
#define AARCH64_UNIMPLEMENTED() aarch64_report_unimplemented(cpu, __LINE__)
#define AARCH64_DECODE_TRACE()                                   \
  do {                                                           \
    if (aarch64_trace_on(cpu, TRACE_DECODE_IDX)) [[unlikely]]    \
      aarch64_trace_decode(cpu, __LINE__);                       \
  } while (0)

// Group executors (bits 28:25 of the word pick one).
void aarch64_execute_dp_immediate(sim_processor *cpu);
void aarch64_execute_dp_register(sim_processor *cpu);
void aarch64_execute_load_store(sim_processor *cpu);
void aarch64_execute_branch_system(sim_processor *cpu);
void aarch64_semihosting_call(sim_processor *cpu);

// The decoder proper: the executing routine of a word is found from its
// top 12 bits, which pick the group and the class (and for the frequent
// forms the width, operation and flag setting); the routine decodes the
// rest of the word itself.  Each group names the routine for a word.
using aarch64_handler = void (*)(sim_processor *cpu, uint32_t word);
aarch64_handler aarch64_dp_immediate_handler(uint32_t word);
aarch64_handler aarch64_dp_register_handler(uint32_t word);
aarch64_handler aarch64_load_store_handler(uint32_t word);
aarch64_handler aarch64_branch_system_handler(uint32_t word);
// The same routines without trace tests, for runs with no trace on.
aarch64_handler aarch64_dp_immediate_handler_untraced(uint32_t word);
aarch64_handler aarch64_dp_register_handler_untraced(uint32_t word);
aarch64_handler aarch64_load_store_handler_untraced(uint32_t word);
aarch64_handler aarch64_branch_system_handler_untraced(uint32_t word);

extern aarch64_handler aarch64_handlers[4096];
extern aarch64_handler aarch64_untraced_handlers[4096];
void aarch64_build_handler_table();

// Bit n of entry c is set when condition c holds for the flags value n.
extern const uint16_t aarch64_condition_table[16];
inline bool aarch64_condition_holds(uint32_t nzcv, unsigned condition) {
  return (aarch64_condition_table[condition & 15] >> (nzcv & 15)) & 1;
}
int aarch64_condition_passed(sim_processor *cpu, unsigned condition);
uint32_t aarch64_extend_operand_32(sim_processor *cpu, unsigned reg, unsigned option);
uint64_t aarch64_extend_operand_64(sim_processor *cpu, unsigned reg, unsigned option);

// Offset of the register-offset loads and stores: UXTW and SXTW extend
// Wm, LSL (UXTX) and SXTX take all of Xm; S scales by the access size.
inline uint64_t aarch64_register_offset(sim_processor *cpu, uint32_t w, unsigned log2_size) {
  unsigned option = aarch64_bits(w, 15, 13);
  uint64_t m = aarch64_gr_read_u64(cpu, aarch64_bits(w, 20, 16), AARCH64_NO_SP);
  uint64_t offset = option == 2   ? (uint64_t)(uint32_t)m
                    : option == 6 ? (uint64_t)(int64_t)(int32_t)m
                                  : m;
  return aarch64_bit(w, 12) ? offset << log2_size : offset;
}

// Flags of an addition with carry in: the architecture's AddWithCarry.
inline uint64_t aarch64_add_with_carry64(uint64_t a, uint64_t b, unsigned carry,
                                         uint32_t *nzcv) {
  unsigned __int128 wide = (unsigned __int128)a + b + carry;
  uint64_t r = (uint64_t)wide;
  uint32_t f = (uint32_t)(r >> 63) << 3;
  f |= (r == 0) << 2;
  f |= (uint32_t)(wide >> 64) << 1;
  f |= (uint32_t)((((a ^ r) & (b ^ r)) >> 63) & 1);
  *nzcv = f;
  return r;
}
inline uint32_t aarch64_add_with_carry32(uint32_t a, uint32_t b, unsigned carry,
                                         uint32_t *nzcv) {
  uint64_t wide = (uint64_t)a + b + carry;
  uint32_t r = (uint32_t)wide;
  uint32_t f = (r >> 31) << 3;
  f |= (r == 0) << 2;
  f |= (uint32_t)(wide >> 32) << 1;
  f |= (((a ^ r) & (b ^ r)) >> 31) & 1;
  *nzcv = f;
  return r;
}

// Flags of a + b and of a - b (the AddWithCarry of a, NOT b and 1),
// computed without a wide sum; the overflow built-ins let the compiler
// take V (and C) from the host's own flags.
inline uint32_t aarch64_nz_flags64(uint64_t r) {
  return ((uint32_t)(r >> 63) << 3) | ((uint32_t)(r == 0) << 2);
}
inline uint32_t aarch64_nz_flags32(uint32_t r) {
  return ((r >> 31) << 3) | ((uint32_t)(r == 0) << 2);
}
inline uint32_t aarch64_pack_nzcv(bool n, bool z, bool c, bool v) {
  return (((n * 2u + z) * 2u + c) * 2u) + v;
}
inline uint64_t aarch64_add_flags64(uint64_t a, uint64_t b, uint32_t *nzcv) {
  int64_t r;
  bool v = __builtin_add_overflow((int64_t)a, (int64_t)b, &r);
  *nzcv = aarch64_pack_nzcv(r < 0, r == 0, (uint64_t)r < a, v);
  return (uint64_t)r;
}
inline uint64_t aarch64_sub_flags64(uint64_t a, uint64_t b, uint32_t *nzcv) {
  int64_t r;
  bool v = __builtin_sub_overflow((int64_t)a, (int64_t)b, &r);
  *nzcv = aarch64_pack_nzcv(r < 0, r == 0, a >= b, v);
  return (uint64_t)r;
}
inline uint32_t aarch64_add_flags32(uint32_t a, uint32_t b, uint32_t *nzcv) {
  int32_t r;
  bool v = __builtin_add_overflow((int32_t)a, (int32_t)b, &r);
  *nzcv = aarch64_pack_nzcv(r < 0, r == 0, (uint32_t)r < a, v);
  return (uint32_t)r;
}
inline uint32_t aarch64_sub_flags32(uint32_t a, uint32_t b, uint32_t *nzcv) {
  int32_t r;
  bool v = __builtin_sub_overflow((int32_t)a, (int32_t)b, &r);
  *nzcv = aarch64_pack_nzcv(r < 0, r == 0, a >= b, v);
  return (uint32_t)r;
}

// N and Z of a logical result, C and V clear.
inline uint32_t aarch64_logic_flags64(uint64_t r) {
  return ((uint32_t)(r >> 63) << 3) | ((r == 0) << 2);
}
inline uint32_t aarch64_logic_flags32(uint32_t r) {
  return ((r >> 31) << 3) | ((r == 0) << 2);
}

AARCH64_TRACED_BEGIN
// Shared tail of the add/subtract forms: a op b, written with or without
// SP, flags when S is set.
template <bool SF, bool SUB, bool S>
inline void aarch64_add_sub_finish(sim_processor *cpu, uint32_t w, uint64_t a, uint64_t b,
                                  bool rd_sp) {
  unsigned rd = w & 31;
  if constexpr (SF) {
    if constexpr (!S) {
      aarch64_gr_write_u64(cpu, rd, rd_sp, SUB ? a - b : a + b);
    } else {
      uint32_t nzcv;
      uint64_t r = SUB ? aarch64_sub_flags64(a, b, &nzcv) : aarch64_add_flags64(a, b, &nzcv);
      aarch64_gr_write_u64(cpu, rd, AARCH64_NO_SP, r);
      aarch64_cpsr_write(cpu, nzcv);
    }
  } else {
    uint32_t a32 = (uint32_t)a, b32 = (uint32_t)b;
    if constexpr (!S) {
      aarch64_gr_write_u32(cpu, rd, rd_sp, SUB ? a32 - b32 : a32 + b32);
    } else {
      uint32_t nzcv;
      uint32_t r = SUB ? aarch64_sub_flags32(a32, b32, &nzcv) : aarch64_add_flags32(a32, b32, &nzcv);
      aarch64_gr_write_u32(cpu, rd, AARCH64_NO_SP, r);
      aarch64_cpsr_write(cpu, nzcv);
    }
  }
}
AARCH64_TRACED_END

#endif
