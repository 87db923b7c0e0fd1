// Register accessors of the AArch64 model.  Every executor reads and
// writes the architectural state through these; the common path is one
// indexed load or store, the register trace sits behind one flag test.
#ifndef AARCH64_AARCH64_CPU_H
#define AARCH64_AARCH64_CPU_H

#include <cstdint>
#include <cstring>

#include "aarch64/aarch64-registers.h"
#include "aarch64/aarch64-glue.h"

// Gives instruction routines inline access to the registers of one processor, which each accessor
// finds through aarch64_regs. Register 31 is resolved by a flag from the caller: reads go to a
// slot kept at zero or to the stack pointer, and writes to the zero register are dropped. Control
// flow takes two steps: an instruction changes next_pc, and the commit then copies it to pc.
// Writers that trace do so before storing, while the old value is still in place. Vector registers
// are reached as scalars at element 0 or as lanes with a range check.
extern const char *const aarch64_nzcv_names[16];

// Register 31 of an operand: the stack pointer when the form allows it.
inline constexpr bool AARCH64_SP_OK = true;
// Makes register 31 the zero register, for operand positions that cannot name the stack pointer.
inline constexpr bool AARCH64_NO_SP = false;

// Out-of-line trace writers (cold).
[[gnu::cold]] void aarch64_trace_gr_u64(sim_processor *cpu, unsigned index,
                                        uint64_t old_value, uint64_t value);
// old_value is the low word of the register, matching the width of the write.
[[gnu::cold]] void aarch64_trace_gr_u32(sim_processor *cpu, unsigned index,
                                        uint32_t old_value, uint32_t value);
[[gnu::cold]] void aarch64_trace_gr_unchanged(sim_processor *cpu);
[[gnu::cold]] void aarch64_trace_next_pc(sim_processor *cpu, uint64_t old_value,
                                         uint64_t value);
[[gnu::cold]] void aarch64_trace_lr(sim_processor *cpu, uint64_t old_value,
                                    uint64_t value);
[[gnu::cold]] void aarch64_trace_cpsr(sim_processor *cpu, uint32_t old_value,
                                      uint32_t value);
// Being noreturn is part of the contract: the inline lane readers go straight on to index the
// array after calling it.
[[gnu::cold, noreturn]] void aarch64_bad_lane(sim_processor *cpu, unsigned lane);

// ---- general registers -------------------------------------------------

inline unsigned aarch64_gr_slot(unsigned index, bool sp_ok) {
  // Slot 31 holds the stack pointer and a separate slot stands for zero. Index 31 with sp_ok false
  // maps to AARCH64_ZERO_SLOT, with sp_ok true to 31; other indexes pass through unchanged.
  return (index == 31 && !sp_ok) ? AARCH64_ZERO_SLOT : index;
}

// The zero register needs no special result here: its slot simply contains 0, which
// aarch64_pc_commit renews.
inline uint64_t aarch64_gr_read_u64(sim_processor *cpu, unsigned index, bool sp_ok) {
  return aarch64_regs(cpu)->gr[aarch64_gr_slot(index, sp_ok)];
}
// Same bits, read as two's complement: all ones becomes -1.
inline int64_t aarch64_gr_read_s64(sim_processor *cpu, unsigned index, bool sp_ok) {
  return (int64_t)aarch64_gr_read_u64(cpu, index, sp_ok);
}
// Drops the upper half, so 0x1FFFFFFFF reads as 0xFFFFFFFF.
inline uint32_t aarch64_gr_read_u32(sim_processor *cpu, unsigned index, bool sp_ok) {
  return (uint32_t)aarch64_gr_read_u64(cpu, index, sp_ok);
}
inline int32_t aarch64_gr_read_s32(sim_processor *cpu, unsigned index, bool sp_ok) {
  return (int32_t)aarch64_gr_read_u64(cpu, index, sp_ok);
}
inline uint16_t aarch64_gr_read_u16(sim_processor *cpu, unsigned index, bool sp_ok) {
  return (uint16_t)aarch64_gr_read_u64(cpu, index, sp_ok);
}
inline int16_t aarch64_gr_read_s16(sim_processor *cpu, unsigned index, bool sp_ok) {
  return (int16_t)aarch64_gr_read_u64(cpu, index, sp_ok);
}
inline uint8_t aarch64_gr_read_u8(sim_processor *cpu, unsigned index, bool sp_ok) {
  return (uint8_t)aarch64_gr_read_u64(cpu, index, sp_ok);
}
// Like the other narrow reads, this takes the low bits and ignores the rest; the signed forms then
// use the top remaining bit as the sign. A register holding 0x180 reads as -128 here and as 128
// through the unsigned byte form.
inline int8_t aarch64_gr_read_s8(sim_processor *cpu, unsigned index, bool sp_ok) {
  return (int8_t)aarch64_gr_read_u64(cpu, index, sp_ok);
}

// The BEGIN and END markers enclose accessors that test a trace flag or call one that does. A new
// accessor of that kind belongs between such a pair.
AARCH64_TRACED_BEGIN
inline void aarch64_gr_write_u64(sim_processor *cpu, unsigned index, bool sp_ok,
                                 uint64_t value) {
  aarch64_register_state *s = aarch64_regs(cpu);
  // Returning early, instead of storing into the zero slot, keeps later reads of register 31 at
  // zero within the same instruction.
  if (index == 31 && !sp_ok) {
    if (aarch64_trace_on(cpu, TRACE_REGISTER_IDX)) [[unlikely]]
      aarch64_trace_gr_unchanged(cpu);
    return;
  }
  // Must precede the store, because the old value is read from the register itself.
  if (aarch64_trace_on(cpu, TRACE_REGISTER_IDX)) [[unlikely]]
    aarch64_trace_gr_u64(cpu, index, s->gr[index], value);
  s->gr[index] = value;
}
inline void aarch64_gr_write_s64(sim_processor *cpu, unsigned index, bool sp_ok,
                                 int64_t value) {
  aarch64_gr_write_u64(cpu, index, sp_ok, (uint64_t)value);
}
inline void aarch64_gr_write_u32(sim_processor *cpu, unsigned index, bool sp_ok,
                                 uint32_t value) {
  aarch64_register_state *s = aarch64_regs(cpu);
  if (index == 31 && !sp_ok) {
    if (aarch64_trace_on(cpu, TRACE_REGISTER_IDX)) [[unlikely]]
      aarch64_trace_gr_unchanged(cpu);
    return;
  }
  if (aarch64_trace_on(cpu, TRACE_REGISTER_IDX)) [[unlikely]]
    aarch64_trace_gr_u32(cpu, index, (uint32_t)s->gr[index], value);
  // The unsigned 32-bit value is widened with zeros, so a W-register write clears the upper half:
  // writing 5 over all ones leaves exactly 5.
  s->gr[index] = value;
}
inline void aarch64_gr_write_s32(sim_processor *cpu, unsigned index, bool sp_ok,
                                 int32_t value) {
  // Converting to unsigned at 32 bits first prevents sign extension into the upper half: -1 is
  // stored as 0x00000000FFFFFFFF.
  aarch64_gr_write_u32(cpu, index, sp_ok, (uint32_t)value);
}

AARCH64_TRACED_END

// ---- program counter and link register ---------------------------------

inline uint64_t aarch64_pc_read(sim_processor *cpu) { return aarch64_regs(cpu)->pc; }
// Holds the address to execute next: the fall-through one until a branch replaces it.
inline uint64_t aarch64_next_pc_read(sim_processor *cpu) {
  return aarch64_regs(cpu)->next_pc;
}
AARCH64_TRACED_BEGIN
inline void aarch64_next_pc_write(sim_processor *cpu, uint64_t address) {
  aarch64_register_state *s = aarch64_regs(cpu);
  // A move by exactly 4 is the normal sequential step and stays silent. From 0x1000, a write of
  // 0x1004 prints nothing while 0x2000 is reported.
  if (aarch64_trace_on(cpu, TRACE_REGISTER_IDX)) [[unlikely]]
    if (address != s->next_pc + 4)
      aarch64_trace_next_pc(cpu, s->next_pc, address);
  s->next_pc = address;
}
inline void aarch64_next_pc_write_relative(sim_processor *cpu, int64_t offset) {
  // Offsets count from the current instruction, not from next_pc. The unsigned sum wraps without
  // undefined behaviour, so -4 from 0x1000 gives 0xFFC.
  aarch64_next_pc_write(cpu, aarch64_regs(cpu)->pc + (uint64_t)offset);
}
AARCH64_TRACED_END

inline void aarch64_pc_commit(sim_processor *cpu) {
  aarch64_register_state *s = aarch64_regs(cpu);
  // Resetting the slot at each commit ensures that no value left in it can be read as zero by the
  // next instruction.
  s->gr[AARCH64_ZERO_SLOT] = 0;
  // Ends the instruction. Until this point pc still names the executing instruction, which
  // relative branches and halt reports rely on.
  s->pc = s->next_pc;
}
AARCH64_TRACED_BEGIN
inline void aarch64_lr_save(sim_processor *cpu) {
  // Requires next_pc to hold the return address still, so a call uses this before it sets its
  // target.
  aarch64_register_state *s = aarch64_regs(cpu);
  if (aarch64_trace_on(cpu, TRACE_REGISTER_IDX)) [[unlikely]]
    if (s->gr[30] != s->next_pc)
      aarch64_trace_lr(cpu, s->gr[30], s->next_pc);
  s->gr[30] = s->next_pc;
}

AARCH64_TRACED_END

// ---- flags ---------------------------------------------------------------

inline uint32_t aarch64_cpsr_read(sim_processor *cpu) { return aarch64_regs(cpu)->cpsr; }
AARCH64_TRACED_BEGIN
inline void aarch64_cpsr_write(sim_processor *cpu, uint32_t value) {
  aarch64_register_state *s = aarch64_regs(cpu);
  if (aarch64_trace_on(cpu, TRACE_REGISTER_IDX)) [[unlikely]]
    aarch64_trace_cpsr(cpu, s->cpsr, value);
  // Only four bits are kept, N to V from bit 3 down to bit 0. Other code indexes the 16-entry name
  // table with the stored value directly and depends on this range.
  s->cpsr = value & 0xF;
}
AARCH64_TRACED_END

inline uint32_t aarch64_cpsr_test_bits(sim_processor *cpu, uint32_t mask) {
  return aarch64_regs(cpu)->cpsr & mask;
}
inline uint32_t aarch64_cpsr_test(sim_processor *cpu, uint32_t mask) {
  return aarch64_regs(cpu)->cpsr & mask;
}
// The mask decides which flags change and value supplies their new state; bits above the low four
// are ignored in both.
void aarch64_cpsr_set_under_mask(sim_processor *cpu, uint32_t mask, uint32_t value);
void aarch64_cpsr_set_bits(sim_processor *cpu, uint32_t mask);
void aarch64_cpsr_clear_bits(sim_processor *cpu, uint32_t mask);

// ---- floating-point status and control, thread pointer -------------------

inline uint32_t aarch64_fpsr_read(sim_processor *cpu) { return aarch64_regs(cpu)->fpsr; }
void aarch64_fpsr_write(sim_processor *cpu, uint32_t value);
// Replaces only the bits named by mask, so a caller can change one status bit without reading the
// register first.
void aarch64_fpsr_set_under_mask(sim_processor *cpu, uint32_t mask, uint32_t value);
inline uint32_t aarch64_fpsr_test_under_mask(sim_processor *cpu, uint32_t mask) {
  return aarch64_regs(cpu)->fpsr & mask & AARCH64_FPSR_MASK;
}
// Agrees with the form above as long as fpsr holds no bits outside AARCH64_FPSR_MASK, which both
// FPSR writers maintain.
inline uint32_t aarch64_fpsr_test(sim_processor *cpu, uint32_t mask) {
  return aarch64_regs(cpu)->fpsr & mask;
}
inline uint32_t aarch64_fpcr_read(sim_processor *cpu) { return aarch64_regs(cpu)->fpcr; }
// Stores all 32 bits as given.
void aarch64_fpcr_write(sim_processor *cpu, uint32_t value);
inline uint64_t aarch64_thread_pointer_read(sim_processor *cpu) {
  return aarch64_regs(cpu)->thread_pointer;
}

// ---- scalar views of a vector register -----------------------------------

inline float aarch64_fr_read_float(sim_processor *cpu, unsigned index) {
  return aarch64_regs(cpu)->vr[index].f32[0];
}
inline double aarch64_fr_read_double(sim_processor *cpu, unsigned index) {
  return aarch64_regs(cpu)->vr[index].f64[0];
}
// The caller provides room for two words; the low half of the register comes first.
inline void aarch64_fr_read_u128(sim_processor *cpu, unsigned index, uint64_t out[2]) {
  out[0] = aarch64_regs(cpu)->vr[index].u64[0];
  out[1] = aarch64_regs(cpu)->vr[index].u64[1];
}
// The half is widened to a single, which loses nothing.
float aarch64_fr_read_half(sim_processor *cpu, unsigned index);
// Changes the first 32 bits only. Code that needs the rest of the register to be zero has to
// arrange that separately.
void aarch64_fr_write_float(sim_processor *cpu, unsigned index, float value);
void aarch64_fr_write_double(sim_processor *cpu, unsigned index, double value);
void aarch64_fr_write_u128(sim_processor *cpu, unsigned index, uint64_t low, uint64_t high);
// Rounds to half precision and also clears the following half-word. This scalar write leaves no
// register trace.
void aarch64_fr_write_half(sim_processor *cpu, unsigned index, float value);

// ---- lane views ----------------------------------------------------------

#define AARCH64_LANE_ACCESSORS(SUFFIX, TYPE, FIELD, LANES)                          \
  inline TYPE aarch64_vr_read_##SUFFIX(sim_processor *cpu, unsigned index,         \
                                       unsigned lane) {                            \
    if (lane >= LANES) [[unlikely]]                                                \
      aarch64_bad_lane(cpu, lane);                                                 \
    return aarch64_regs(cpu)->vr[index].FIELD[lane];                               \
  }                                                                                \
  void aarch64_vr_write_##SUFFIX(sim_processor *cpu, unsigned index, unsigned lane, \
                                 TYPE value);

// The count is the number of elements in 128 bits, and lanes run from 0 to one less. Reads are
// inline, while writes are only declared here, so each line needs a LANE_SETTER line with the same
// suffix, type and count in the source file.
AARCH64_LANE_ACCESSORS(u64, uint64_t, u64, 2)
AARCH64_LANE_ACCESSORS(u32, uint32_t, u32, 4)
AARCH64_LANE_ACCESSORS(u16, uint16_t, u16, 8)
AARCH64_LANE_ACCESSORS(u8, uint8_t, u8, 16)
AARCH64_LANE_ACCESSORS(s64, int64_t, s64, 2)
AARCH64_LANE_ACCESSORS(s32, int32_t, s32, 4)
AARCH64_LANE_ACCESSORS(s16, int16_t, s16, 8)
AARCH64_LANE_ACCESSORS(s8, int8_t, s8, 16)
AARCH64_LANE_ACCESSORS(float, float, f32, 4)
AARCH64_LANE_ACCESSORS(double, double, f64, 2)
#undef AARCH64_LANE_ACCESSORS

#endif
