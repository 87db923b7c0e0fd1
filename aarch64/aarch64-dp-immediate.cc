// A64 data processing with an immediate operand: PC-relative addresses,
// add/subtract, logical (bit-mask immediates), move wide, bitfield and
// extract; and the table that decodes every bit-mask immediate.
#include "aarch64/aarch64-dp-immediate.h"

#include "aarch64/aarch64-decode.h"

#ifndef AARCH64_UNTRACED
// Executes the A64 instructions that carry an operand in the instruction word itself.
// aarch64_dp_immediate_handler picks a routine from bits 25:23, and for most groups from a small
// table indexed by bits 31:29, so that width and operation are template constants inside the
// routine. The routine then checks the remaining fields, reads its registers, computes and writes
// back. The logical routines take their masks from this table, so
// aarch64_build_logical_immediate_table must run before any of them: an entry still at zero reads
// as an unallocated encoding.
uint64_t aarch64_logical_immediate_table[8192];

// Builds an element of e bits holding s + 1 ones, rotates it right by r and repeats it across 64
// bits. Index 124 has n = 0, immr = 1 and imms = 60, so e = 2, s = 0 and r = 1; the element 01
// becomes 10 and the result is 0xAAAAAAAAAAAAAAAA.
static uint64_t decode_logical_immediate(unsigned index) {
  unsigned n = (index >> 12) & 1, immr = (index >> 6) & 0x3F, imms = index & 0x3F;
  unsigned e, s;
  if (n) {
    e = 64;
    s = imms;
  } else if (!(imms & 0x20)) {
    e = 32;
    s = imms;
  } else if (imms < 48) {
    e = 16;
    s = imms & 0xF;
  } else if (imms < 56) {
    e = 8;
    s = imms & 7;
  } else if (imms < 60) {
    e = 4;
    s = imms & 3;
  } else if (imms < 62) {
    e = 2;
    s = imms & 1;
  } else {
    return 0;
  }
  unsigned r = immr & (e - 1);
  // An element of nothing but ones would be the same under every rotation and is reserved. Each
  // accepted element has at least one bit set, which leaves 0 free as the reserved mark.
  if (s == e - 1)
    return 0;
  uint64_t d = (s + 1 == 64) ? ~0ull : (1ull << (s + 1)) - 1;
  uint64_t emask = (e == 64) ? ~0ull : (1ull << e) - 1;
  // Rotation inside e bits; r == 0 is kept apart because a shift by e = 64 is undefined. With e =
  // 8, d = 7 and r = 1 this gives 3 | 0x80 = 0x83.
  uint64_t element = (r == 0) ? d : ((d >> r) | ((d << (e - r)) & emask));
  for (unsigned width = e; width < 64; width *= 2)
    element |= element << width;
  return element;
}

void aarch64_build_logical_immediate_table() {
  for (unsigned i = 0; i < 8192; i++)
    aarch64_logical_immediate_table[i] = decode_logical_immediate(i);
}
#endif

static void pc_relative(sim_processor *cpu, uint32_t w) {
  // The low two bits of the 21-bit signed offset sit in bits 30:29, above the 19 others in the
  // word.
  int64_t imm = aarch64_sext((aarch64_bits(w, 23, 5) << 2) | aarch64_bits(w, 30, 29), 21);
  uint64_t pc = aarch64_pc_read(cpu);
  // With bit 31 set the offset counts 4096-byte pages from the page of the pc: pc 0x1234 and
  // offset 1 give 0x2000, against 0x1235 in the byte form. Unsigned addition lets negative offsets
  // wrap correctly.
  uint64_t value = aarch64_bit(w, 31) ? (pc & ~0xFFFull) + (uint64_t)(imm * 4096)
                                      : pc + (uint64_t)imm;
  AARCH64_DECODE_TRACE();
  aarch64_gr_write_u64(cpu, w & 31, AARCH64_NO_SP, value);
}

// By sf, op and S (bits 31:29) and sh (bit 22).
template <bool SF, bool SUB, bool S, bool SH>
static void add_sub_immediate(sim_processor *cpu, uint32_t w) {
  unsigned rn = aarch64_bits(w, 9, 5);
  uint64_t imm = (uint64_t)aarch64_bits(w, 21, 10) << (SH ? 12 : 0);
  uint64_t a = aarch64_gr_read_u64(cpu, rn, AARCH64_SP_OK);
  AARCH64_DECODE_TRACE();
  aarch64_add_sub_finish<SF, SUB, S>(cpu, w, a, imm, AARCH64_SP_OK);
}

template <bool SF, unsigned OPC>
static void logical_immediate(sim_processor *cpu, uint32_t w) {
  // Bit 22 selects a 64-bit element, which a 32-bit operation cannot use.
  if (!SF && aarch64_bit(w, 22))
    AARCH64_UNALLOCATED();
  uint64_t mask = aarch64_logical_immediate_table[aarch64_bits(w, 22, 10)];
  if (mask == 0)
    AARCH64_UNALLOCATED();
  unsigned rd = w & 31, rn = aarch64_bits(w, 9, 5);
  uint64_t a = aarch64_gr_read_u64(cpu, rn, AARCH64_NO_SP);
  uint64_t r = OPC == 1 ? a | mask : OPC == 2 ? a ^ mask : a & mask;
  AARCH64_DECODE_TRACE();
  if constexpr (SF) {
    // The flag-setting form writes register 31 as the zero register; the other three may write the
    // stack pointer.
    if constexpr (OPC == 3) {
      aarch64_gr_write_u64(cpu, rd, AARCH64_NO_SP, r);
      aarch64_cpsr_write(cpu, aarch64_logic_flags64(r));
    } else {
      aarch64_gr_write_u64(cpu, rd, AARCH64_SP_OK, r);
    }
  } else {
    uint32_t r32 = (uint32_t)r;
    if constexpr (OPC == 3) {
      aarch64_gr_write_u32(cpu, rd, AARCH64_NO_SP, r32);
      aarch64_cpsr_write(cpu, aarch64_logic_flags32(r32));
    } else {
      aarch64_gr_write_u32(cpu, rd, AARCH64_SP_OK, r32);
    }
  }
}

template <bool SF, unsigned OPC>
static void move_wide(sim_processor *cpu, uint32_t w) {
  unsigned hw = aarch64_bits(w, 22, 21);
  // Shifts of 32 and 48 would lie outside a 32-bit register.
  if ((!SF && (hw & 2)) || OPC == 1)
    AARCH64_UNALLOCATED();
  unsigned rd = w & 31, shift = 16 * hw;
  uint64_t v = (uint64_t)aarch64_bits(w, 20, 5) << shift;
  AARCH64_DECODE_TRACE();
  uint64_t r;
  // Replaces one halfword and keeps the rest of rd: 0x1111222233334444 with hw = 1 and immediate
  // 0xABCD becomes 0x11112222ABCD4444.
  if constexpr (OPC == 3)
    r = v | (aarch64_gr_read_u64(cpu, rd, AARCH64_NO_SP) & ~(0xFFFFull << shift));
  else
    r = OPC == 0 ? ~v : v;
  if constexpr (SF)
    aarch64_gr_write_u64(cpu, rd, AARCH64_NO_SP, r);
  else
    aarch64_gr_write_u32(cpu, rd, AARCH64_NO_SP, (uint32_t)r);
}

template <bool SF, unsigned OPC>
static void bitfield(sim_processor *cpu, uint32_t w) {
  bool n = aarch64_bit(w, 22);
  unsigned immr = aarch64_bits(w, 21, 16), imms = aarch64_bits(w, 15, 10);
  if (!SF && (n || (immr & 0x20) || (imms & 0x20)))
    AARCH64_UNALLOCATED();
  if (OPC == 3)
    AARCH64_UNALLOCATED();
  unsigned rd = w & 31, rn = aarch64_bits(w, 9, 5);
  AARCH64_DECODE_TRACE();
  if constexpr (SF) {
    // The left shift brings bit imms to the top and the right shift moves the field into place.
    // With immr = 4 and imms = 11, l = 52 and r = 56, so 0xABCD yields bits 11:4, 0xBC. With immr
    // = 60 and imms = 7, r = 52 and the low byte lands at bit 4 instead.
    unsigned l = 63 - imms, r = (immr - imms - 1) & 63;
    uint64_t src = aarch64_gr_read_u64(cpu, rn, AARCH64_NO_SP) << l;
    uint64_t value;
    if constexpr (OPC == 0) {
      value = (uint64_t)((int64_t)src >> r);
    } else if constexpr (OPC == 2) {
      value = src >> r;
    } else {
      // Sends an all-ones field through the same two shifts, so keep covers exactly the bits of rd
      // that the field does not reach.
      uint64_t keep = ~((~0ull << l) >> r);
      value = (src >> r) | (aarch64_gr_read_u64(cpu, rd, AARCH64_NO_SP) & keep);
    }
    aarch64_gr_write_u64(cpu, rd, AARCH64_NO_SP, value);
  } else {
    unsigned l = 31 - imms, r = (immr - imms - 1) & 31;
    uint32_t src = aarch64_gr_read_u32(cpu, rn, AARCH64_NO_SP) << l;
    uint32_t value;
    if constexpr (OPC == 0) {
      value = (uint32_t)((int32_t)src >> r);
    } else if constexpr (OPC == 2) {
      value = src >> r;
    } else {
      uint32_t keep = ~((~0u << l) >> r);
      value = (src >> r) | (aarch64_gr_read_u32(cpu, rd, AARCH64_NO_SP) & keep);
    }
    aarch64_gr_write_u32(cpu, rd, AARCH64_NO_SP, value);
  }
}

static void extract(sim_processor *cpu, uint32_t w) {
  bool sf = aarch64_bit(w, 31);
  unsigned lsb = aarch64_bits(w, 15, 10);
  if (sf != (bool)aarch64_bit(w, 22))
    AARCH64_UNALLOCATED();
  if (!sf && (lsb & 0x20))
    AARCH64_UNALLOCATED();
  unsigned rd = w & 31, rn = aarch64_bits(w, 9, 5), rm = aarch64_bits(w, 20, 16);
  switch (aarch64_bits(w, 31, 29)) {
  case 0: {
    uint32_t m = aarch64_gr_read_u32(cpu, rm, AARCH64_NO_SP);
    uint32_t nv = aarch64_gr_read_u32(cpu, rn, AARCH64_NO_SP);
    uint32_t value = lsb == 0 ? m : (m >> lsb) | (nv << (32 - lsb));
    AARCH64_DECODE_TRACE();
    aarch64_gr_write_u32(cpu, rd, AARCH64_NO_SP, value);
    return;
  }
  case 4: {
    uint64_t m = aarch64_gr_read_u64(cpu, rm, AARCH64_NO_SP);
    uint64_t nv = aarch64_gr_read_u64(cpu, rn, AARCH64_NO_SP);
    // Two shifts stand in for one by 64 - lsb, which would be undefined for lsb = 0; there the rn
    // part becomes 0 and the result is m.
    aarch64_gr_write_u64(cpu, rd, AARCH64_NO_SP, (m >> lsb) | ((nv << 1) << (63 - lsb)));
    return;
  }
  case 1:
    AARCH64_UNIMPLEMENTED();
  default:
    AARCH64_UNALLOCATED();
  }
}

static void tagged(sim_processor *cpu, uint32_t) { AARCH64_UNALLOCATED(); }

// Three template arguments from bits 31:29 (sf, op/opc, S).
#define BY_SF_OPC(F)                                                              \
  {F<false, 0>, F<false, 1>, F<false, 2>, F<false, 3>, F<true, 0>, F<true, 1>, \
   F<true, 2>, F<true, 3>}

aarch64_handler AARCH64_VARIANT_NAME(aarch64_dp_immediate_handler)(uint32_t w) {
#define BY_SH(SF, SUB, S) add_sub_immediate<SF, SUB, S, false>, add_sub_immediate<SF, SUB, S, true>
  static const aarch64_handler add_sub[16] = {
      BY_SH(false, false, false), BY_SH(false, false, true), BY_SH(false, true, false),
      BY_SH(false, true, true),   BY_SH(true, false, false), BY_SH(true, false, true),
      BY_SH(true, true, false),   BY_SH(true, true, true)};
#undef BY_SH
  static const aarch64_handler logical[8] = BY_SF_OPC(logical_immediate);
  static const aarch64_handler wide[8] = BY_SF_OPC(move_wide);
  static const aarch64_handler field[8] = BY_SF_OPC(bitfield);
  unsigned top = aarch64_bits(w, 31, 29);
  switch (aarch64_bits(w, 25, 23)) {
  case 0:
  case 1: return pc_relative;
  // The order must match BY_SH: top = 4 with bit 22 set gives index 9, the 64-bit ADD with a
  // shifted immediate.
  case 2: return add_sub[top << 1 | aarch64_bit(w, 22)];
  case 3: return tagged;
  case 4: return logical[top];
  case 5: return wide[top];
  case 6: return field[top];
  default: return extract;
  }
}

#ifndef AARCH64_UNTRACED
void aarch64_execute_dp_immediate(sim_processor *cpu) {
  uint32_t w = aarch64_instr(cpu);
  aarch64_dp_immediate_handler(w)(cpu, w);
}
#endif
