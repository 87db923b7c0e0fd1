// A64 data processing on registers: logical and add/subtract with shifted
// or extended operands, add/subtract with carry, conditional compare and
// select, and the one-, two- and three-source operations.
#include <array>
#include <utility>

#include "aarch64/aarch64-decode.h"

#ifndef AARCH64_UNTRACED
// Executes the A64 instructions whose operands come from registers. aarch64_dp_register_handler
// sorts a word by bit 28 and bits 24:21 and returns a routine, mostly from tables whose index bits
// become template arguments; the routine rejects bad field values, reads its registers and writes
// the result. The flags link the routines: compares and flag-setting arithmetic store them, while
// carry arithmetic, conditional compare and conditional select read them back. Conditions are
// looked up rather than computed: each has a 16-bit mask whose bit f tells whether it holds when
// the four flags have the value f.
static constexpr uint16_t condition_mask(unsigned condition) {
  uint16_t mask = 0;
  for (unsigned f = 0; f < 16; f++) {
    bool n = f & AARCH64_FLAG_N, z = f & AARCH64_FLAG_Z, c = f & AARCH64_FLAG_C,
         v = f & AARCH64_FLAG_V;
    bool holds;
    switch (condition) {
    case 0: holds = z; break;
    case 1: holds = !z; break;
    case 2: holds = c; break;
    case 3: holds = !c; break;
    case 4: holds = n; break;
    case 5: holds = !n; break;
    case 6: holds = v; break;
    case 7: holds = !v; break;
    case 8: holds = c && !z; break;
    case 9: holds = !c || z; break;
    case 10: holds = n == v; break;
    case 11: holds = n != v; break;
    case 12: holds = !z && n == v; break;
    case 13: holds = z || n != v; break;
    // Conditions 14 and 15 both hold whatever the flags are.
    default: holds = true; break;
    }
    // With Z as bit 2 of f, condition 0 holds for f = 4 to 7 and 12 to 15, which gives the mask
    // 0xF0F0.
    mask |= (uint16_t)(holds << f);
  }
  return mask;
}

const uint16_t aarch64_condition_table[16] = {
    condition_mask(0),  condition_mask(1),  condition_mask(2),  condition_mask(3),
    condition_mask(4),  condition_mask(5),  condition_mask(6),  condition_mask(7),
    condition_mask(8),  condition_mask(9),  condition_mask(10), condition_mask(11),
    condition_mask(12), condition_mask(13), condition_mask(14), condition_mask(15)};

// Applies the current flags to the same test that conditional compare and conditional select use.
int aarch64_condition_passed(sim_processor *cpu, unsigned condition) {
  return aarch64_condition_holds(aarch64_cpsr_read(cpu), condition);
}

// Options 0 and 1 zero-extend a byte or halfword, 4 and 5 sign-extend one, so a low byte of 0x80
// becomes 0x80 or 0xFFFFFF80. The other options all take the whole low word, since nothing is left
// to extend at this width.
uint32_t aarch64_extend_operand_32(sim_processor *cpu, unsigned reg, unsigned option) {
  uint64_t x = aarch64_gr_read_u64(cpu, reg, AARCH64_NO_SP);
  switch (option & 7) {
  case 0: return (uint8_t)x;
  case 1: return (uint16_t)x;
  case 4: return (uint32_t)(int32_t)(int8_t)x;
  case 5: return (uint32_t)(int32_t)(int16_t)x;
  default: return (uint32_t)x;
  }
}

// Unlike the 32-bit form, options 2 and 6 matter here: a low word of 0x80000000 stays as it is
// under 2 and becomes 0xFFFFFFFF80000000 under 6. Options 3 and 7 return the full register.
uint64_t aarch64_extend_operand_64(sim_processor *cpu, unsigned reg, unsigned option) {
  uint64_t x = aarch64_gr_read_u64(cpu, reg, AARCH64_NO_SP);
  switch (option & 7) {
  case 0: return (uint8_t)x;
  case 1: return (uint16_t)x;
  case 2: return (uint32_t)x;
  case 4: return (uint64_t)(int64_t)(int8_t)x;
  case 5: return (uint64_t)(int64_t)(int16_t)x;
  case 6: return (uint64_t)(int64_t)(int32_t)x;
  default: return x;
  }
}
#endif

// Types 0 to 3 are left, logical right, arithmetic right and rotate right. The amount must be
// below 64, which callers ensure through a six-bit field or a mask. The rotate tests for 0 because
// its left part would otherwise shift by 64, which is undefined.
static inline uint64_t shift64(uint64_t x, unsigned type, unsigned amount) {
  switch (type) {
  case 0: return x << amount;
  case 1: return x >> amount;
  case 2: return (uint64_t)((int64_t)x >> amount);
  default: return amount == 0 ? x : (x >> amount) | (x << (64 - amount));
  }
}
// The 32-bit counterpart needs an amount below 32, so callers reject or mask off bit 5 first.
static inline uint32_t shift32(uint32_t x, unsigned type, unsigned amount) {
  switch (type) {
  case 0: return x << amount;
  case 1: return x >> amount;
  case 2: return (uint32_t)((int32_t)x >> amount);
  default: return amount == 0 ? x : (x >> amount) | (x << (32 - amount));
  }
}

template <bool SF, unsigned OPC, bool INVERT, unsigned TYPE>
static void logical_shifted(sim_processor *cpu, uint32_t w) {
  unsigned imm6 = aarch64_bits(w, 15, 10);
  // A 32-bit register has no shift amounts from 32 to 63.
  if (!SF && (imm6 & 0x20))
    AARCH64_UNALLOCATED();
  unsigned rd = w & 31, rn = aarch64_bits(w, 9, 5), rm = aarch64_bits(w, 20, 16);
  constexpr unsigned type = TYPE;
  AARCH64_DECODE_TRACE();
  if constexpr (SF) {
    uint64_t a = aarch64_gr_read_u64(cpu, rn, AARCH64_NO_SP);
    uint64_t b = aarch64_gr_read_u64(cpu, rm, AARCH64_NO_SP);
    b = shift64(b, type, imm6);  // a shift by 0 keeps the value
    // The inversion follows the shift, so the vacated bits become ones: 1 shifted left by 4 turns
    // into ~0x10, not (~1) << 4.
    if constexpr (INVERT)
      b = ~b;
    // OPC 0 and 3 both AND; they differ in that 3 also sets the flags.
    uint64_t r = OPC == 1 ? a | b : OPC == 2 ? a ^ b : a & b;
    aarch64_gr_write_u64(cpu, rd, AARCH64_NO_SP, r);
    if constexpr (OPC == 3)
      aarch64_cpsr_write(cpu, aarch64_logic_flags64(r));
  } else {
    uint32_t a = aarch64_gr_read_u32(cpu, rn, AARCH64_NO_SP);
    uint32_t b = aarch64_gr_read_u32(cpu, rm, AARCH64_NO_SP);
    b = shift32(b, type, imm6 & 31);
    if constexpr (INVERT)
      b = ~b;
    uint32_t r = OPC == 1 ? a | b : OPC == 2 ? a ^ b : a & b;
    aarch64_gr_write_u32(cpu, rd, AARCH64_NO_SP, r);
    if constexpr (OPC == 3)
      aarch64_cpsr_write(cpu, aarch64_logic_flags32(r));
  }
}

template <bool SF, bool SUB, bool S, unsigned TYPE>
static void add_sub_shifted(sim_processor *cpu, uint32_t w) {
  constexpr unsigned type = TYPE;
  unsigned imm6 = aarch64_bits(w, 15, 10);
  // Type 3, the rotate, exists for the logical instructions but not for add and subtract.
  if (type == 3 || (!SF && (imm6 & 0x20)))
    AARCH64_UNALLOCATED();
  unsigned rn = aarch64_bits(w, 9, 5), rm = aarch64_bits(w, 20, 16);
  uint64_t a = aarch64_gr_read_u64(cpu, rn, AARCH64_NO_SP);
  uint64_t b = SF ? aarch64_gr_read_u64(cpu, rm, AARCH64_NO_SP)
                  : aarch64_gr_read_u32(cpu, rm, AARCH64_NO_SP);
  // The 32-bit form must shift at 32 bits, so that bits pushed past bit 31 are lost: 0x80000001
  // shifted left by 1 is 2, not 0x100000002.
  b = SF ? shift64(b, type, imm6) : shift32((uint32_t)b, type, imm6);
  AARCH64_DECODE_TRACE();
  aarch64_add_sub_finish<SF, SUB, S>(cpu, w, a, b, AARCH64_NO_SP);
}

template <bool SF, bool SUB, bool S>
static void add_sub_extended(sim_processor *cpu, uint32_t w) {
  unsigned imm3 = aarch64_bits(w, 12, 10);
  // The extended operand may be shifted left by 0 to 4 places; larger values of the field are
  // unallocated.
  if (imm3 > 4)
    AARCH64_UNALLOCATED();
  unsigned rn = aarch64_bits(w, 9, 5), rm = aarch64_bits(w, 20, 16);
  unsigned option = aarch64_bits(w, 15, 13);
  // Register 31 as the first operand is the stack pointer here, whereas the shifted form reads it
  // as zero.
  uint64_t a = aarch64_gr_read_u64(cpu, rn, AARCH64_SP_OK);
  // Extension comes before the shift: a register holding 0x1FF with option 0 and imm3 = 2 gives
  // 0xFF << 2 = 0x3FC. The 32-bit form shifts before it widens, so no bits appear above bit 31.
  uint64_t b = SF ? aarch64_extend_operand_64(cpu, rm, option) << imm3
                  : (uint64_t)(aarch64_extend_operand_32(cpu, rm, option) << imm3);
  AARCH64_DECODE_TRACE();
  aarch64_add_sub_finish<SF, SUB, S>(cpu, w, a, b, AARCH64_SP_OK);
}

static void add_sub_carry(sim_processor *cpu, uint32_t w) {
  if (aarch64_bits(w, 15, 10) != 0)
    AARCH64_UNALLOCATED();
  unsigned rd = w & 31, rn = aarch64_bits(w, 9, 5), rm = aarch64_bits(w, 20, 16);
  bool sub = aarch64_bit(w, 30), set_flags = aarch64_bit(w, 29);
  // For subtraction a clear carry means a borrow. The sum a + ~b + carry equals a - b - 1 + carry,
  // so 10 and 3 give 7 with the carry set and 6 with it clear.
  unsigned carry = (aarch64_cpsr_read(cpu) & AARCH64_FLAG_C) ? 1 : 0;
  AARCH64_DECODE_TRACE();
  uint32_t nzcv;
  if (aarch64_bit(w, 31)) {
    uint64_t a = aarch64_gr_read_u64(cpu, rn, AARCH64_NO_SP);
    uint64_t b = aarch64_gr_read_u64(cpu, rm, AARCH64_NO_SP);
    uint64_t r = aarch64_add_with_carry64(a, sub ? ~b : b, carry, &nzcv);
    aarch64_gr_write_u64(cpu, rd, AARCH64_NO_SP, r);
  } else {
    uint32_t a = aarch64_gr_read_u32(cpu, rn, AARCH64_NO_SP);
    uint32_t b = aarch64_gr_read_u32(cpu, rm, AARCH64_NO_SP);
    uint32_t r = aarch64_add_with_carry32(a, sub ? ~b : b, carry, &nzcv);
    aarch64_gr_write_u32(cpu, rd, AARCH64_NO_SP, r);
  }
  // The addition works out the flags either way, but they reach the cpu just for the forms with
  // bit 29 set.
  if (set_flags)
    aarch64_cpsr_write(cpu, nzcv);
}

// Conditional compare with S clear (bit 29) is picked out by the table.
static void conditional_compare_without_s(sim_processor *cpu, uint32_t) {
  AARCH64_UNIMPLEMENTED();
}

// CCMN and CCMP by sf (bit 31) and op (bit 30).
template <bool SF, bool SUB>
static void conditional_compare(sim_processor *cpu, uint32_t w) {
  if (aarch64_bit(w, 10) || aarch64_bit(w, 4))
    AARCH64_UNIMPLEMENTED();
  AARCH64_DECODE_TRACE();
  // When the condition fails no comparison takes place: the low four bits of the word become the
  // flags, which lets a chain of compares settle its outcome in advance.
  if (!aarch64_condition_holds(aarch64_cpsr_read(cpu), aarch64_bits(w, 15, 12))) {
    aarch64_cpsr_write(cpu, w & 0xF);
    return;
  }
  unsigned rn = aarch64_bits(w, 9, 5), rm = aarch64_bits(w, 20, 16);
  constexpr bool sub = SUB;
  uint32_t nzcv;
  if constexpr (SF) {
    uint64_t a = aarch64_gr_read_u64(cpu, rn, AARCH64_NO_SP);
    // With bit 11 set the rm field is itself the operand, an unsigned constant from 0 to 31.
    uint64_t b = aarch64_bit(w, 11) ? rm : aarch64_gr_read_u64(cpu, rm, AARCH64_NO_SP);
    (void)(sub ? aarch64_sub_flags64(a, b, &nzcv) : aarch64_add_flags64(a, b, &nzcv));
  } else {
    uint32_t a = aarch64_gr_read_u32(cpu, rn, AARCH64_NO_SP);
    uint32_t b = aarch64_bit(w, 11) ? rm : aarch64_gr_read_u32(cpu, rm, AARCH64_NO_SP);
    (void)(sub ? aarch64_sub_flags32(a, b, &nzcv) : aarch64_add_flags32(a, b, &nzcv));
  }
  // The sum or difference is dropped; the flags are the sole result.
  aarch64_cpsr_write(cpu, nzcv);
}

// Conditional select with S set (bit 29) is picked out by the table.
static void conditional_select_with_s(sim_processor *cpu, uint32_t) { AARCH64_UNALLOCATED(); }

template <bool SF, bool INVERT>
static void conditional_select(sim_processor *cpu, uint32_t w) {
  if (aarch64_bit(w, 11))
    AARCH64_UNALLOCATED();
  unsigned rd = w & 31, rn = aarch64_bits(w, 9, 5), rm = aarch64_bits(w, 20, 16);
  AARCH64_DECODE_TRACE();
  uint64_t r;
  if (aarch64_condition_holds(aarch64_cpsr_read(cpu), aarch64_bits(w, 15, 12))) {
    r = aarch64_gr_read_u64(cpu, rn, AARCH64_NO_SP);
  } else {
    // CSEL, CSINC (o2 clear, set); CSINV, CSNEG (the same, inverted).
    uint64_t m = aarch64_gr_read_u64(cpu, rm, AARCH64_NO_SP);
    uint64_t increment = aarch64_bit(w, 10);
    // ~m + 1 is the two's complement negation, so m = 5 gives -6 without the increment and -5 with
    // it.
    r = INVERT ? ~m + increment : m + increment;
  }
  // The selection runs at 64 bits for both widths. Carries travel upward only, so the low word is
  // already right for the 32-bit form.
  if constexpr (SF)
    aarch64_gr_write_u64(cpu, rd, AARCH64_NO_SP, r);
  else
    aarch64_gr_write_u32(cpu, rd, AARCH64_NO_SP, (uint32_t)r);
}

// Swaps neighbouring bits, then pairs, then nibbles, which reverses each byte; the byte swap then
// reverses their order. The value 1 passes through 2, 8 and 0x80 and ends as 0x8000000000000000.
static uint64_t reverse_bits64(uint64_t x) {
  x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
  x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
  x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
  return __builtin_bswap64(x);
}

// Exchanges the two bytes of each halfword, so 0x1234 becomes 0x3412.
static uint64_t rev16_64(uint64_t x) {
  return ((x >> 8) & 0x00FF00FF00FF00FFull) | ((x & 0x00FF00FF00FF00FFull) << 8);
}

// Leading zero bits of a value of the given width (the width for 0).  CLS
// counts the leading zeros of the value XOR its sign, less the sign bit.
static unsigned leading_zeros(uint64_t x, unsigned width) {
  // Zero needs its own case because the builtin is undefined for it. For width 32 the 32 extra
  // zeros of the widened value are taken off: x = 1 gives 63 - 32 = 31.
  return x == 0 ? width : (unsigned)__builtin_clzll(x) - (64 - width);
}

template <bool SF>
static void data_processing_1(sim_processor *cpu, uint32_t w) {
  if (aarch64_bit(w, 29) || aarch64_bits(w, 20, 16) != 0 || aarch64_bits(w, 15, 13) != 0)
    AARCH64_UNALLOCATED();
  unsigned rd = w & 31, rn = aarch64_bits(w, 9, 5), opcode = aarch64_bits(w, 12, 10);
  if constexpr (!SF) {
    uint32_t x = aarch64_gr_read_u32(cpu, rn, AARCH64_NO_SP), r;
    switch (opcode) {
    // The widened word comes out of the 64-bit reversal in the upper half, so it is shifted back
    // down.
    case 0: r = (uint32_t)(reverse_bits64(x) >> 32); break;
    case 1: r = (uint32_t)rev16_64(x); break;
    case 2: r = __builtin_bswap32(x); break;
    case 4: r = leading_zeros(x, 32); break;
    // For 0xFFFFFFF0 the XOR in the next case leaves 0xF with 28 leading zeros, so CLS gives 27.
    // Both 0 and all ones leave 0, hence 31.
    case 5: r = leading_zeros((x ^ (uint32_t)((int32_t)x >> 31)) & 0x7FFFFFFFu, 32) - 1; break;
    default: AARCH64_UNALLOCATED();
    }
    AARCH64_DECODE_TRACE();
    aarch64_gr_write_u32(cpu, rd, AARCH64_NO_SP, r);
  } else {
    uint64_t x = aarch64_gr_read_u64(cpu, rn, AARCH64_NO_SP), r;
    switch (opcode) {
    case 0: r = reverse_bits64(x); break;
    case 1: r = rev16_64(x); break;
    case 2:  // REV32: the bytes of each word reversed
      r = (uint64_t)__builtin_bswap32((uint32_t)(x >> 32)) << 32 | __builtin_bswap32((uint32_t)x);
      break;
    case 3: r = __builtin_bswap64(x); break;
    case 4: r = leading_zeros(x, 64); break;
    case 5:
      r = leading_zeros((x ^ (uint64_t)((int64_t)x >> 63)) & 0x7FFFFFFFFFFFFFFFull, 64) - 1;
      break;
    default: AARCH64_UNALLOCATED();
    }
    AARCH64_DECODE_TRACE();
    aarch64_gr_write_u64(cpu, rd, AARCH64_NO_SP, r);
  }
}

template <bool SF>
static void data_processing_2(sim_processor *cpu, uint32_t w) {
  // With these bits clear the opcode can be only 0 to 3 or 8 to 11, and the switches below turn
  // away 0 and 1.
  if (aarch64_bit(w, 29) || aarch64_bit(w, 15) || aarch64_bit(w, 14) || aarch64_bit(w, 12))
    AARCH64_UNALLOCATED();
  unsigned rd = w & 31, rn = aarch64_bits(w, 9, 5), rm = aarch64_bits(w, 20, 16);
  unsigned opcode = aarch64_bits(w, 15, 10);
  if constexpr (SF) {
    uint64_t a = aarch64_gr_read_u64(cpu, rn, AARCH64_NO_SP);
    uint64_t b = aarch64_gr_read_u64(cpu, rm, AARCH64_NO_SP), r;
    switch (opcode) {
    // A64 division by zero yields 0 and does not trap, while in C++ it is undefined, so the
    // divisor is tested first.
    case 2: r = b == 0 ? 0 : a / b; break;
    case 3:
      // A divisor of -1 also has its own branch, because the most negative value divided by -1
      // overflows in C++. The unsigned 0 - a wraps to that same value, as the architecture
      // requires.
      if (b == 0)
        r = 0;
      else if ((int64_t)b == -1)
        r = 0 - a;  // also the most negative value divided by -1
      else
        r = (uint64_t)((int64_t)a / (int64_t)b);
      break;
    // The amount is taken modulo the register width, so a count of 65 shifts by 1; this also keeps
    // the C++ shift defined.
    case 8: r = a << (b & 63); break;
    case 9: r = a >> (b & 63); break;
    case 10: r = (uint64_t)((int64_t)a >> (b & 63)); break;
    case 11: r = shift64(a, 3, b & 63); break;
    default: AARCH64_UNALLOCATED();
    }
    AARCH64_DECODE_TRACE();
    aarch64_gr_write_u64(cpu, rd, AARCH64_NO_SP, r);
  } else {
    uint32_t a = aarch64_gr_read_u32(cpu, rn, AARCH64_NO_SP);
    uint32_t b = aarch64_gr_read_u32(cpu, rm, AARCH64_NO_SP), r;
    switch (opcode) {
    case 2: r = b == 0 ? 0 : a / b; break;
    case 3:
      // The same two cases at 32 bits: 0x80000000 divided by -1 stays 0x80000000.
      if (b == 0)
        r = 0;
      else if ((int32_t)b == -1)
        r = 0 - a;
      else
        r = (uint32_t)((int32_t)a / (int32_t)b);
      break;
    case 8: r = a << (b & 31); break;
    case 9: r = a >> (b & 31); break;
    case 10: r = (uint32_t)((int32_t)a >> (b & 31)); break;
    case 11: r = shift32(a, 3, b & 31); break;
    default: AARCH64_UNALLOCATED();
    }
    AARCH64_DECODE_TRACE();
    aarch64_gr_write_u32(cpu, rd, AARCH64_NO_SP, r);
  }
}

// Three-source forms by sf and op31; words with bits 30:29 set are
// picked out by the table.
static void data_processing_3_reserved(sim_processor *cpu, uint32_t) { AARCH64_UNALLOCATED(); }

template <bool SF, unsigned OP31>
static void data_processing_3(sim_processor *cpu, uint32_t w) {
  unsigned rd = w & 31, rn = aarch64_bits(w, 9, 5), rm = aarch64_bits(w, 20, 16);
  unsigned ra = aarch64_bits(w, 14, 10);
  bool o0 = aarch64_bit(w, 15);
  if constexpr (!SF) {
    // The widening and high-half multiplies exist just for 64-bit destinations.
    if (OP31 != 0)
      AARCH64_UNALLOCATED();
    uint32_t p = aarch64_gr_read_u32(cpu, rn, AARCH64_NO_SP) *
                 aarch64_gr_read_u32(cpu, rm, AARCH64_NO_SP);
    uint32_t a = aarch64_gr_read_u32(cpu, ra, AARCH64_NO_SP);
    AARCH64_DECODE_TRACE();
    aarch64_gr_write_u32(cpu, rd, AARCH64_NO_SP, o0 ? a - p : a + p);
    return;
  }
  // The high-half multiplies add nothing, so their ra field must be 31 and o0 clear.
  if constexpr (OP31 == 2 || OP31 == 6) {
    if (o0 || ra != 31)
      AARCH64_UNALLOCATED();
  } else if constexpr (OP31 != 0 && OP31 != 1 && OP31 != 5) {
    AARCH64_UNALLOCATED();
  }
  uint64_t n = aarch64_gr_read_u64(cpu, rn, AARCH64_NO_SP);
  uint64_t m = aarch64_gr_read_u64(cpu, rm, AARCH64_NO_SP);
  uint64_t r;
  if constexpr (OP31 == 2) {
    r = (uint64_t)(((__int128)(int64_t)n * (int64_t)m) >> 64);
  } else if constexpr (OP31 == 6) {
    // Signedness changes the upper half: 0x8000000000000000 times 2 gives 1 here, but all ones in
    // the signed form above.
    r = (uint64_t)(((unsigned __int128)n * m) >> 64);
  } else {
    // OP31 1 sign-extends the low words and 5 zero-extends them before a full 64-bit product:
    // 0xFFFFFFFF times 2 is -2 in the first and 0x1FFFFFFFE in the second.
    uint64_t p = OP31 == 0   ? n * m
                 : OP31 == 1 ? (uint64_t)((int64_t)(int32_t)n * (int64_t)(int32_t)m)
                             : (uint64_t)(uint32_t)n * (uint32_t)m;
    // Register 31 reads as zero here, which turns a multiply-add into a plain multiply.
    uint64_t a = aarch64_gr_read_u64(cpu, ra, AARCH64_NO_SP);
    r = o0 ? a - p : a + p;
  }
  AARCH64_DECODE_TRACE();
  aarch64_gr_write_u64(cpu, rd, AARCH64_NO_SP, r);
}

static void no_register_class(sim_processor *cpu, uint32_t) { AARCH64_UNALLOCATED(); }


#define BY_SF_OP_S(F)                                                               \
  {F<false, false, false>, F<false, false, true>, F<false, true, false>,            \
   F<false, true, true>,   F<true, false, false>, F<true, false, true>,             \
   F<true, true, false>,   F<true, true, true>}

// Routine tables indexed by bits 31:29 and 23:21 of the word, so that
// the shift type and the inversion need no test when the routine runs.
template <unsigned... I>
constexpr std::array<aarch64_handler, sizeof...(I)> logical_shifted_table(
    std::integer_sequence<unsigned, I...>) {
  return {logical_shifted<(I >> 5) & 1, (I >> 3) & 3, I & 1, (I >> 1) & 3>...};
}
template <unsigned... I>
constexpr std::array<aarch64_handler, sizeof...(I)> add_sub_shifted_table(
    std::integer_sequence<unsigned, I...>) {
  // Here the index is the width, subtract and set-flags bits followed by two bits of shift type.
  // The type 3 entries exist too and reject the word when run.
  return {add_sub_shifted<(I >> 4) & 1, (I >> 3) & 1, (I >> 2) & 1, I & 3>...};
}
template <unsigned... I>
constexpr std::array<aarch64_handler, sizeof...(I)> three_source_table(
    std::integer_sequence<unsigned, I...>) {
  // Covers all eight OP31 values for both widths; the routine itself rejects those without an
  // operation.
  return {data_processing_3<(I >> 3) & 1, I & 7>...};
}

aarch64_handler AARCH64_VARIANT_NAME(aarch64_dp_register_handler)(uint32_t w) {
  static constexpr auto logical = logical_shifted_table(std::make_integer_sequence<unsigned, 64>{});
  static constexpr auto shifted = add_sub_shifted_table(std::make_integer_sequence<unsigned, 32>{});
  static constexpr auto three_source = three_source_table(std::make_integer_sequence<unsigned, 16>{});
  static const aarch64_handler extended[8] = BY_SF_OP_S(add_sub_extended);
  unsigned top = aarch64_bits(w, 31, 29);
  unsigned op2 = aarch64_bits(w, 24, 21);
  unsigned type = aarch64_bits(w, 23, 22);
  // Bit 28 clear leaves the logical and add/subtract groups, told apart by bit 24. For the latter,
  // bit 21 chooses an extended operand over a shifted one.
  if (!aarch64_bit(w, 28)) {
    if (!(op2 & 8))
      return logical[top << 3 | type << 1 | aarch64_bit(w, 21)];
    return (op2 & 1) ? extended[top] : shifted[top << 2 | type];
  }
  if (op2 & 8) {
    // This test has to come first, because the table index leaves out bits 30:29.
    if (aarch64_bits(w, 30, 29) != 0)
      return data_processing_3_reserved;
    return three_source[aarch64_bit(w, 31) << 3 | aarch64_bits(w, 23, 21)];
  }
  // Bits 28 set and 24 clear leave these values of 0 to 7; the odd ones have no class and reach
  // the default.
  switch (op2) {
  case 0: return add_sub_carry;
  case 2: {
    static const aarch64_handler compare[4] = {
        conditional_compare<false, false>, conditional_compare<false, true>,
        conditional_compare<true, false>, conditional_compare<true, true>};
    if (!aarch64_bit(w, 29))
      return conditional_compare_without_s;
    return compare[aarch64_bit(w, 31) << 1 | aarch64_bit(w, 30)];
  }
  case 4: {
    static const aarch64_handler select[4] = {
        conditional_select<false, false>, conditional_select<false, true>,
        conditional_select<true, false>, conditional_select<true, true>};
    if (aarch64_bit(w, 29))
      return conditional_select_with_s;
    return select[aarch64_bit(w, 31) << 1 | aarch64_bit(w, 30)];
  }
  case 6: {
    // One source (bit 30 set) or two, by sf (bit 31).
    static const aarch64_handler one_or_two[4] = {data_processing_2<false>, data_processing_2<true>,
                                                  data_processing_1<false>, data_processing_1<true>};
    return one_or_two[aarch64_bit(w, 30) << 1 | aarch64_bit(w, 31)];
  }
  default: return no_register_class;
  }
}

#ifndef AARCH64_UNTRACED
// Fetches the current word and runs the routine chosen for it; the routine gets the word again
// because it extracts the register numbers itself.
void aarch64_execute_dp_register(sim_processor *cpu) {
  uint32_t w = aarch64_instr(cpu);
  aarch64_dp_register_handler(w)(cpu, w);
}
#endif
