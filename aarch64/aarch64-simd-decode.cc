// Decode tree of the Advanced SIMD vector group (bits 28:25 = 0111) and
// the routines of both SIMD/FP groups in the decoder's routine table.
// Every family executor re-checks its own fixed bits.
#include "aarch64/aarch64-simd.h"

namespace {

// Vector compares and the across-lanes forms that share their opcodes.
void sd_compare_group(sim_processor *cpu, uint32_t w) {
  // Bit 29 is left out of the check because tables A and B both come here; it is read as u and
  // becomes part of the keys.
  if (aarch64_bits(w, 28, 24) != 0x0E || !aarch64_bit(w, 21))
    AARCH64_UNIMPLEMENTED();
  unsigned c = aarch64_bits(w, 20, 16), op6 = aarch64_bits(w, 15, 10), u = aarch64_bit(w, 29);
  bool b14 = aarch64_bit(w, 14), b11 = aarch64_bit(w, 11), b10 = aarch64_bit(w, 10);
  // Of the opcodes the tables send here, 0x32, 0x36 and 0x3A pass this bit test. With a non-zero
  // Rm field they cannot be compares with zero, so they are sorted out before the compare keys are
  // built.
  if (c != 0 && ((b11 && b14) || (!b11 && !b10))) {
    if (op6 == 0x32) {
      aarch64_simd_fmaxminnmv(cpu, w);
      return;
    }
    // 0x076 is Rm field 1 followed by opcode 0x36 (1 * 64 + 54 = 118). Bit 23 must be clear, and
    // bit 29 stays free to choose signed or unsigned.
    if (aarch64_bits(w, 28, 23) == 0x1C && aarch64_bits(w, 20, 10) == 0x076) {
      aarch64_simd_scvtf(cpu, w);
      return;
    }
    AARCH64_UNIMPLEMENTED();
  }
  if (!b14) {
    // Puts U above the six opcode bits, so one number names the compare. Opcode 0x0D gives 13 with
    // U = 0 (signed greater) and 64 + 13 = 77 with U = 1 (unsigned higher). The executor switches
    // on the same numbers.
    unsigned key = u * 64 + (op6 & ~16u);
    switch (key) {
    case 13: case 15: case 35: case 77: case 79: case 99:
      aarch64_simd_int_compare(cpu, w, key);
      return;
    // The compare with zero and the across-lanes maximum and minimum share this opcode, and the Rm
    // field tells them apart.
    case 42:
      if (c != 0) {
        aarch64_simd_maxminv(cpu, w);
        return;
      }
      aarch64_simd_int_compare(cpu, w, key);
      return;
    case 106:
      if (c != 0) {
        aarch64_simd_maxminv(cpu, w);
        return;
      }
      AARCH64_UNIMPLEMENTED();
    case 34: case 38: case 98: case 102:
      // The compares with zero have Rm = 0; other values are the vector
      // rounding and conversion forms.
      if (c != 0)
        AARCH64_UNIMPLEMENTED();
      aarch64_simd_int_compare(cpu, w, key);
      return;
    default: AARCH64_UNIMPLEMENTED();
    }
  }
  if (aarch64_bit(w, 15)) {
    // This key is laid out differently from the integer one: U counts 32, bit 23 counts 16, and
    // the low four opcode bits follow. Opcode 0x39 with U = 1 and bit 23 set gives 32 + 16 + 9 =
    // 57, the register form of greater than.
    unsigned key = u * 32 + aarch64_bit(w, 23) * 16 + aarch64_bits(w, 13, 10);
    switch (key) {
    case 9: case 41: case 57:
      aarch64_simd_fp_compare(cpu, w, key);
      return;
    case 18: case 22: case 26: case 50: case 54:
      if (c != 0)
        AARCH64_UNIMPLEMENTED();
      aarch64_simd_fp_compare(cpu, w, key);
      return;
    default: AARCH64_UNIMPLEMENTED();
    }
  }
  AARCH64_UNIMPLEMENTED();
}

// Selects candidates by opcode alone; sd_compare_group still rejects combinations it does not
// know. Both tables ask this before their own switch when bit 21 is set, so a case for one of
// these values in those switches would not be reached.
bool sd_is_compare_opcode(unsigned op6) {
  switch (op6) {
  case 0x0D: case 0x0F: case 0x22: case 0x23: case 0x26:
  case 0x2A: case 0x32: case 0x36: case 0x39: case 0x3A:
    return true;
  default:
    return false;
  }
}

// Table A: bits 29:24 = 001110.
void sd_table_a(sim_processor *cpu, uint32_t w) {
  unsigned op6 = aarch64_bits(w, 15, 10);
  if (!aarch64_bit(w, 21)) {
    // With bit 21 clear, a non-zero size field leads to the permutes and zero to the copies.
    if (aarch64_bits(w, 23, 22) != 0) {
      aarch64_simd_permute(cpu, w);
      return;
    }
    aarch64_simd_copy(cpu, w);
    return;
  }
  if (sd_is_compare_opcode(op6)) {
    sd_compare_group(cpu, w);
    return;
  }
  switch (op6) {
  case 0x02: case 0x06: aarch64_simd_rev(cpu, w); return;
  case 0x07: aarch64_simd_bitwise(cpu, w); return;
  case 0x00: case 0x04: case 0x08: case 0x0C: aarch64_simd_subl(cpu, w); return;
  case 0x0A: aarch64_simd_xtn(cpu, w); return;
  case 0x11: aarch64_simd_shift_register(cpu, w); return;
  case 0x16: aarch64_simd_int_unary(cpu, w); return;  // CNT
  case 0x19: case 0x1B: case 0x21: case 0x25: case 0x27:
    aarch64_simd_int_three(cpu, w);
    return;
  case 0x1E: aarch64_simd_fcvtl(cpu, w); return;
  case 0x2E:
    // Three unrelated operations share opcode 0x2E, and the Rm field, which names no register
    // here, selects among them.
    switch (aarch64_bits(w, 20, 16)) {
    case 0x11: aarch64_simd_addv(cpu, w); return;
    case 0x01: aarch64_simd_fcvtzs(cpu, w); return;
    case 0x00: aarch64_simd_int_unary(cpu, w); return;  // ABS
    default: AARCH64_UNIMPLEMENTED();
    }
  case 0x2F: aarch64_simd_addp(cpu, w); return;
  case 0x30: aarch64_simd_mull(cpu, w); return;
  case 0x31: case 0x33: case 0x35: aarch64_simd_fp_three(cpu, w); return;
  case 0x3E: aarch64_simd_fp_unary(cpu, w); return;  // FABS
  default: AARCH64_UNIMPLEMENTED();
  }
}

// Table B: bits 29:24 = 101110.
void sd_table_b(sim_processor *cpu, uint32_t w) {
  unsigned op6 = aarch64_bits(w, 15, 10);
  if (aarch64_bit(w, 21)) {
    if (sd_is_compare_opcode(op6)) {
      sd_compare_group(cpu, w);
      return;
    }
    // Opcodes without a case leave the switch and go on to the tests below, which is how NEG and
    // the long multiply are reached.
    switch (op6) {
    case 0x02: aarch64_simd_rev(cpu, w); return;  // REV32
    case 0x07: aarch64_simd_bitwise(cpu, w); return;
    case 0x00: case 0x04: case 0x08: case 0x0C: aarch64_simd_subl(cpu, w); return;
    case 0x11: aarch64_simd_shift_register(cpu, w); return;
    case 0x12: case 0x16: aarch64_simd_int_unary(cpu, w); return;  // CLZ, NOT
    case 0x19: case 0x1B: case 0x21: case 0x25:
      aarch64_simd_int_three(cpu, w);
      return;
    case 0x31: case 0x35: case 0x37: case 0x3F: aarch64_simd_fp_three(cpu, w); return;
    case 0x3E:
      if (aarch64_bits(w, 20, 16) > 1)
        AARCH64_UNIMPLEMENTED();
      aarch64_simd_fp_unary(cpu, w);  // FSQRT, FNEG
      return;
    default: break;
    }
  }
  // The pattern fixes bit 30 at 1, so the 64-bit form of EXT does not match and ends as
  // unimplemented. Bit 10 separates the two operations.
  if (aarch64_bits(w, 31, 21) == 0x370) {
    if (aarch64_bit(w, 10))
      aarch64_simd_ins_element(cpu, w);
    else
      aarch64_simd_ext(cpu, w);
    return;
  }
  if (aarch64_bits(w, 21, 10) == 0x82E) {
    aarch64_simd_int_unary(cpu, w);  // NEG
    return;
  }
  if (op6 == 0x30) {
    aarch64_simd_mull(cpu, w);
    return;
  }
  AARCH64_UNIMPLEMENTED();
}

// Tables C and D: shifts by immediate and the by-element forms.
void sd_table_c(sim_processor *cpu, uint32_t w) {
  unsigned op6 = aarch64_bits(w, 15, 10);
  // Bit 11 is an index bit in the by-element forms, so each operation owns two op6 values, such as
  // 0x04 and 0x06 for FMLA. With bit 23 clear, the same multiply opcodes reach the executor with
  // narrower lanes.
  if (aarch64_bit(w, 23)) {
    if (aarch64_bit(w, 15) && (op6 == 0x20 || op6 == 0x22)) {
      aarch64_simd_mul_element(cpu, w);
      return;
    }
    if (!aarch64_bit(w, 15) && (op6 == 0x04 || op6 == 0x06)) {
      aarch64_simd_fmla_element(cpu, w);
      return;
    }
    AARCH64_UNIMPLEMENTED();
  }
  switch (op6) {
  case 0x01: case 0x15: case 0x29: aarch64_simd_shift_immediate(cpu, w); return;
  case 0x20: case 0x22: aarch64_simd_mul_element(cpu, w); return;
  default: AARCH64_UNIMPLEMENTED();
  }
}

void sd_table_d(sim_processor *cpu, uint32_t w) {
  switch (aarch64_bits(w, 15, 10)) {
  case 0x01: case 0x29: aarch64_simd_shift_immediate(cpu, w); return;
  case 0x10: case 0x12: aarch64_simd_mul_element(cpu, w); return;  // MLS (by element)
  default: AARCH64_UNIMPLEMENTED();
  }
}

}  // namespace

AARCH64_TRACED_BEGIN
void aarch64_simd_vector_group(sim_processor *cpu, uint32_t w) {
    // OR of a register with itself is a plain move. It must be caught before table A, which would
    // send it to the bitwise executor. The mask skips bit 30, so both vector lengths match.
    if ((w & 0xBFE0FC00) == 0x0EA01C00 && aarch64_bits(w, 20, 16) == aarch64_bits(w, 9, 5)) {
    aarch64_simd_mov(cpu, w);
    return;
  }
  // Table A would take this word for a copy form, so it has to be tested first.
  if (aarch64_bits(w, 29, 20) == 0x0E0 && aarch64_bits(w, 15, 10) == 0x03) {
    aarch64_simd_dup_general(cpu, w);
    return;
  }
  // A zero immh field (bits 22:19) marks a modified immediate. The test must precede tables C and
  // D, whose shift executor needs a non-zero immh to find the lane size.
  if (aarch64_bits(w, 28, 19) == 0x1E0) {
    if (aarch64_bits(w, 11, 10) != 1)
      AARCH64_UNIMPLEMENTED();
    aarch64_simd_modified_immediate(cpu, w);
    return;
  }
  switch (aarch64_bits(w, 29, 24)) {
  case 0x0E: sd_table_a(cpu, w); return;
  case 0x0F: sd_table_c(cpu, w); return;
  case 0x2E: sd_table_b(cpu, w); return;
  case 0x2F: sd_table_d(cpu, w); return;
  default: AARCH64_UNIMPLEMENTED();
  }
}
AARCH64_TRACED_END

aarch64_handler AARCH64_VARIANT_NAME(aarch64_simd_fp_handler)(uint32_t w) {
  // Any value other than 7 is taken as scalar, so the caller must already know that the word
  // belongs to one of the two groups.
  return aarch64_bits(w, 28, 25) == 7 ? aarch64_simd_vector_group : aarch64_fp_scalar_group;
}
