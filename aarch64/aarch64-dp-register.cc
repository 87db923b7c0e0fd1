// A64 data processing on registers: logical and add/subtract with shifted
// or extended operands, add/subtract with carry, conditional compare and
// select, and the one-, two- and three-source operations.
#include "aarch64/aarch64-decode.h"

int aarch64_condition_passed(sim_processor *cpu, unsigned condition) {
  uint32_t f = aarch64_cpsr_read(cpu);
  bool n = f & AARCH64_FLAG_N, z = f & AARCH64_FLAG_Z, c = f & AARCH64_FLAG_C,
       v = f & AARCH64_FLAG_V;
  switch (condition & 15) {
  case 0: return z;
  case 1: return !z;
  case 2: return c;
  case 3: return !c;
  case 4: return n;
  case 5: return !n;
  case 6: return v;
  case 7: return !v;
  case 8: return c && !z;
  case 9: return !c || z;
  case 10: return n == v;
  case 11: return n != v;
  case 12: return !z && n == v;
  case 13: return z || n != v;
  default: return 1;
  }
}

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

static inline uint64_t shift64(uint64_t x, unsigned type, unsigned amount) {
  switch (type) {
  case 0: return x << amount;
  case 1: return x >> amount;
  case 2: return (uint64_t)((int64_t)x >> amount);
  default: return amount == 0 ? x : (x >> amount) | (x << (64 - amount));
  }
}
static inline uint32_t shift32(uint32_t x, unsigned type, unsigned amount) {
  switch (type) {
  case 0: return x << amount;
  case 1: return x >> amount;
  case 2: return (uint32_t)((int32_t)x >> amount);
  default: return amount == 0 ? x : (x >> amount) | (x << (32 - amount));
  }
}

static void logical_shifted(sim_processor *cpu, uint32_t w) {
  bool sf = aarch64_bit(w, 31);
  unsigned imm6 = aarch64_bits(w, 15, 10);
  if (!sf && (imm6 & 0x20))
    AARCH64_UNALLOCATED();
  unsigned rd = w & 31, rn = aarch64_bits(w, 9, 5), rm = aarch64_bits(w, 20, 16);
  unsigned type = aarch64_bits(w, 23, 22), opc = aarch64_bits(w, 30, 29);
  bool invert = aarch64_bit(w, 21);
  AARCH64_DECODE_TRACE();
  if (sf) {
    uint64_t a = aarch64_gr_read_u64(cpu, rn, AARCH64_NO_SP);
    uint64_t b = shift64(aarch64_gr_read_u64(cpu, rm, AARCH64_NO_SP), type, imm6);
    if (invert)
      b = ~b;
    uint64_t r;
    switch (opc) {
    case 0: case 3: r = a & b; break;
    case 1: r = a | b; break;
    default: r = a ^ b; break;
    }
    aarch64_gr_write_u64(cpu, rd, AARCH64_NO_SP, r);
    if (opc == 3)
      aarch64_cpsr_write(cpu, aarch64_logic_flags64(r));
  } else {
    uint32_t a = aarch64_gr_read_u32(cpu, rn, AARCH64_NO_SP);
    uint32_t b = shift32(aarch64_gr_read_u32(cpu, rm, AARCH64_NO_SP), type, imm6 & 31);
    if (invert)
      b = ~b;
    uint32_t r;
    switch (opc) {
    case 0: case 3: r = a & b; break;
    case 1: r = a | b; break;
    default: r = a ^ b; break;
    }
    aarch64_gr_write_u32(cpu, rd, AARCH64_NO_SP, r);
    if (opc == 3)
      aarch64_cpsr_write(cpu, aarch64_logic_flags32(r));
  }
}

// Shared tail of the add/subtract forms: a op b, written with or without
// SP, flags when S is set.
static inline void add_sub_finish(sim_processor *cpu, uint32_t w, uint64_t a, uint64_t b,
                                  bool rd_sp) {
  unsigned rd = w & 31;
  bool sub = aarch64_bit(w, 30), set_flags = aarch64_bit(w, 29);
  if (aarch64_bit(w, 31)) {
    if (!set_flags) {
      aarch64_gr_write_u64(cpu, rd, rd_sp, sub ? a - b : a + b);
      return;
    }
    uint32_t nzcv;
    uint64_t r = aarch64_add_with_carry64(a, sub ? ~b : b, sub, &nzcv);
    aarch64_gr_write_u64(cpu, rd, AARCH64_NO_SP, r);
    aarch64_cpsr_write(cpu, nzcv);
  } else {
    uint32_t a32 = (uint32_t)a, b32 = (uint32_t)b;
    if (!set_flags) {
      aarch64_gr_write_u32(cpu, rd, rd_sp, sub ? a32 - b32 : a32 + b32);
      return;
    }
    uint32_t nzcv;
    uint32_t r = aarch64_add_with_carry32(a32, sub ? ~b32 : b32, sub, &nzcv);
    aarch64_gr_write_u32(cpu, rd, AARCH64_NO_SP, r);
    aarch64_cpsr_write(cpu, nzcv);
  }
}

static void add_sub_shifted(sim_processor *cpu, uint32_t w) {
  bool sf = aarch64_bit(w, 31);
  unsigned type = aarch64_bits(w, 23, 22), imm6 = aarch64_bits(w, 15, 10);
  if (type == 3 || (!sf && (imm6 & 0x20)))
    AARCH64_UNALLOCATED();
  unsigned rn = aarch64_bits(w, 9, 5), rm = aarch64_bits(w, 20, 16);
  uint64_t a = aarch64_gr_read_u64(cpu, rn, AARCH64_NO_SP);
  uint64_t b = sf ? shift64(aarch64_gr_read_u64(cpu, rm, AARCH64_NO_SP), type, imm6)
                  : shift32(aarch64_gr_read_u32(cpu, rm, AARCH64_NO_SP), type, imm6);
  AARCH64_DECODE_TRACE();
  add_sub_finish(cpu, w, a, b, AARCH64_NO_SP);
}

static void add_sub_extended(sim_processor *cpu, uint32_t w) {
  unsigned imm3 = aarch64_bits(w, 12, 10);
  if (imm3 > 4)
    AARCH64_UNALLOCATED();
  unsigned rn = aarch64_bits(w, 9, 5), rm = aarch64_bits(w, 20, 16);
  unsigned option = aarch64_bits(w, 15, 13);
  uint64_t a = aarch64_gr_read_u64(cpu, rn, AARCH64_SP_OK);
  uint64_t b = aarch64_bit(w, 31) ? aarch64_extend_operand_64(cpu, rm, option) << imm3
                                  : (uint64_t)(aarch64_extend_operand_32(cpu, rm, option)
                                               << imm3);
  AARCH64_DECODE_TRACE();
  add_sub_finish(cpu, w, a, b, AARCH64_SP_OK);
}

static void add_sub_carry(sim_processor *cpu, uint32_t w) {
  if (aarch64_bits(w, 15, 10) != 0)
    AARCH64_UNALLOCATED();
  unsigned rd = w & 31, rn = aarch64_bits(w, 9, 5), rm = aarch64_bits(w, 20, 16);
  bool sub = aarch64_bit(w, 30), set_flags = aarch64_bit(w, 29);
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
  if (set_flags)
    aarch64_cpsr_write(cpu, nzcv);
}

static void conditional_compare(sim_processor *cpu, uint32_t w) {
  if (!aarch64_bit(w, 29) || aarch64_bit(w, 10) || aarch64_bit(w, 4))
    AARCH64_UNIMPLEMENTED();
  AARCH64_DECODE_TRACE();
  if (!aarch64_condition_passed(cpu, aarch64_bits(w, 15, 12))) {
    aarch64_cpsr_write(cpu, w & 0xF);
    return;
  }
  unsigned rn = aarch64_bits(w, 9, 5), rm = aarch64_bits(w, 20, 16);
  bool sub = aarch64_bit(w, 30);
  uint32_t nzcv;
  if (aarch64_bit(w, 31)) {
    uint64_t a = aarch64_gr_read_u64(cpu, rn, AARCH64_NO_SP);
    uint64_t b = aarch64_bit(w, 11) ? rm : aarch64_gr_read_u64(cpu, rm, AARCH64_NO_SP);
    aarch64_add_with_carry64(a, sub ? ~b : b, sub, &nzcv);
  } else {
    uint32_t a = aarch64_gr_read_u32(cpu, rn, AARCH64_NO_SP);
    uint32_t b = aarch64_bit(w, 11) ? rm : aarch64_gr_read_u32(cpu, rm, AARCH64_NO_SP);
    aarch64_add_with_carry32(a, sub ? ~b : b, sub, &nzcv);
  }
  aarch64_cpsr_write(cpu, nzcv);
}

static void conditional_select(sim_processor *cpu, uint32_t w) {
  if (aarch64_bit(w, 29) || aarch64_bit(w, 11))
    AARCH64_UNALLOCATED();
  unsigned rd = w & 31, rn = aarch64_bits(w, 9, 5), rm = aarch64_bits(w, 20, 16);
  unsigned op = aarch64_bit(w, 30) << 1 | aarch64_bit(w, 10);
  AARCH64_DECODE_TRACE();
  uint64_t r;
  if (aarch64_condition_passed(cpu, aarch64_bits(w, 15, 12))) {
    r = aarch64_gr_read_u64(cpu, rn, AARCH64_NO_SP);
  } else {
    uint64_t m = aarch64_gr_read_u64(cpu, rm, AARCH64_NO_SP);
    switch (op) {
    case 0: r = m; break;
    case 1: r = m + 1; break;
    case 2: r = ~m; break;
    default: r = 0 - m; break;
    }
  }
  if (aarch64_bit(w, 31))
    aarch64_gr_write_u64(cpu, rd, AARCH64_NO_SP, r);
  else
    aarch64_gr_write_u32(cpu, rd, AARCH64_NO_SP, (uint32_t)r);
}

static uint64_t reverse_bits64(uint64_t x) {
  x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
  x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
  x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
  return __builtin_bswap64(x);
}

static uint64_t rev16_64(uint64_t x) {
  return ((x >> 8) & 0x00FF00FF00FF00FFull) | ((x & 0x00FF00FF00FF00FFull) << 8);
}

// Leading zero bits of a value of the given width (the width for 0).  CLS
// counts the leading zeros of the value XOR its sign, less the sign bit.
static unsigned leading_zeros(uint64_t x, unsigned width) {
  return x == 0 ? width : (unsigned)__builtin_clzll(x) - (64 - width);
}

static void data_processing_1(sim_processor *cpu, uint32_t w) {
  if (aarch64_bit(w, 29) || aarch64_bits(w, 20, 16) != 0 || aarch64_bits(w, 15, 13) != 0)
    AARCH64_UNALLOCATED();
  unsigned rd = w & 31, rn = aarch64_bits(w, 9, 5), opcode = aarch64_bits(w, 12, 10);
  bool sf = aarch64_bit(w, 31);
  if (!sf) {
    uint32_t x = aarch64_gr_read_u32(cpu, rn, AARCH64_NO_SP), r;
    switch (opcode) {
    case 0: r = (uint32_t)(reverse_bits64(x) >> 32); break;
    case 1: r = (uint32_t)rev16_64(x); break;
    case 2: r = __builtin_bswap32(x); break;
    case 4: r = leading_zeros(x, 32); break;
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

static void data_processing_2(sim_processor *cpu, uint32_t w) {
  if (aarch64_bit(w, 29) || aarch64_bit(w, 15) || aarch64_bit(w, 14) || aarch64_bit(w, 12))
    AARCH64_UNALLOCATED();
  unsigned rd = w & 31, rn = aarch64_bits(w, 9, 5), rm = aarch64_bits(w, 20, 16);
  unsigned opcode = aarch64_bits(w, 15, 10);
  if (aarch64_bit(w, 31)) {
    uint64_t a = aarch64_gr_read_u64(cpu, rn, AARCH64_NO_SP);
    uint64_t b = aarch64_gr_read_u64(cpu, rm, AARCH64_NO_SP), r;
    switch (opcode) {
    case 2: r = b == 0 ? 0 : a / b; break;
    case 3:
      if (b == 0)
        r = 0;
      else if ((int64_t)b == -1)
        r = 0 - a;  // also the most negative value divided by -1
      else
        r = (uint64_t)((int64_t)a / (int64_t)b);
      break;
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

static void data_processing_3(sim_processor *cpu, uint32_t w) {
  if (aarch64_bits(w, 30, 29) != 0)
    AARCH64_UNALLOCATED();
  unsigned rd = w & 31, rn = aarch64_bits(w, 9, 5), rm = aarch64_bits(w, 20, 16);
  unsigned ra = aarch64_bits(w, 14, 10), op31 = aarch64_bits(w, 23, 21);
  bool o0 = aarch64_bit(w, 15);
  uint64_t n = aarch64_gr_read_u64(cpu, rn, AARCH64_NO_SP);
  uint64_t m = aarch64_gr_read_u64(cpu, rm, AARCH64_NO_SP);
  uint64_t a = aarch64_gr_read_u64(cpu, ra, AARCH64_NO_SP);
  if (!aarch64_bit(w, 31)) {
    if (op31 != 0)
      AARCH64_UNALLOCATED();
    uint32_t p = (uint32_t)n * (uint32_t)m;
    AARCH64_DECODE_TRACE();
    aarch64_gr_write_u32(cpu, rd, AARCH64_NO_SP, o0 ? (uint32_t)a - p : (uint32_t)a + p);
    return;
  }
  uint64_t r;
  switch (op31) {
  case 0: {
    uint64_t p = n * m;
    r = o0 ? a - p : a + p;
    break;
  }
  case 1: {
    uint64_t p = (uint64_t)((int64_t)(int32_t)n * (int64_t)(int32_t)m);
    r = o0 ? a - p : a + p;
    break;
  }
  case 5: {
    uint64_t p = (uint64_t)(uint32_t)n * (uint32_t)m;
    r = o0 ? a - p : a + p;
    break;
  }
  case 2:
    if (o0 || ra != 31)
      AARCH64_UNALLOCATED();
    r = (uint64_t)(((__int128)(int64_t)n * (int64_t)m) >> 64);
    break;
  case 6:
    if (o0 || ra != 31)
      AARCH64_UNALLOCATED();
    r = (uint64_t)(((unsigned __int128)n * m) >> 64);
    break;
  default:
    AARCH64_UNALLOCATED();
  }
  AARCH64_DECODE_TRACE();
  aarch64_gr_write_u64(cpu, rd, AARCH64_NO_SP, r);
}

void aarch64_execute_dp_register(sim_processor *cpu) {
  uint32_t w = aarch64_instr(cpu);
  unsigned op2 = aarch64_bits(w, 24, 21);
  if (!aarch64_bit(w, 28)) {
    if (!(op2 & 8))
      logical_shifted(cpu, w);
    else if (!(op2 & 1))
      add_sub_shifted(cpu, w);
    else
      add_sub_extended(cpu, w);
    return;
  }
  if (op2 & 8) {
    data_processing_3(cpu, w);
    return;
  }
  switch (op2) {
  case 0: add_sub_carry(cpu, w); return;
  case 2: conditional_compare(cpu, w); return;
  case 4: conditional_select(cpu, w); return;
  case 6:
    if (aarch64_bit(w, 30))
      data_processing_1(cpu, w);
    else
      data_processing_2(cpu, w);
    return;
  default: AARCH64_UNALLOCATED();
  }
}
