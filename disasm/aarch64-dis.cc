// AArch64 instruction decoding: the fixed-bit test, qualifiers taken from
// instruction fields (special decoding), operand extraction, verification,
// constraint matching, and the choice of the preferred alias.
#include <cassert>
#include <cstring>

#include "disasm/aarch64-opc.h"

namespace {

// Extracts bits hi down to lo, both inclusive, shifted down to bit 0. The field must be narrower
// than 32 bits, because 1u shifted by 32 is undefined.
inline uint32_t bits(aarch64_insn w, int hi, int lo) {
  return (w >> lo) & ((1u << (hi - lo + 1)) - 1);
}

bool is_vector_qualifier(aarch64_opnd_qualifier_t q) {
  return q >= AARCH64_OPND_QLF_V_8B && q <= AARCH64_OPND_QLF_V_1Q;
}
bool is_scalar_qualifier(aarch64_opnd_qualifier_t q) {
  return q >= AARCH64_OPND_QLF_S_B && q <= AARCH64_OPND_QLF_S_Q;
}

// Maps a size:Q value to a vector arrangement. Values 0 and 1 are used as they stand, and larger
// ones skip one enumerator, so 1 gives AARCH64_OPND_QLF_V_8B + 1 but 2 gives + 3. The result
// depends on the order of that enumeration.
aarch64_opnd_qualifier_t vector_qualifier(uint32_t v) {
  return aarch64_opnd_qualifier_t(AARCH64_OPND_QLF_V_8B + v + (v > 1 ? 1 : 0));
}

aarch64_operand_class kind_class(const aarch64_opcode* e, int i) {
  return aarch64_get_operand_class(e->operands[i]);
}

// Finds the operand whose width the sf or LSE size bit selects. The two conversion classes are
// settled by direction first; otherwise the first integer register among operands 0 and 1 wins.
int sf_operand(const aarch64_opcode* e) {
  if (e->iclass == fprcvt_to_int) return 0;
  if (e->iclass == fprcvt_from_int) return 1;
  if (kind_class(e, 0) == AARCH64_OPND_CLASS_INT_REG) return 0;
  if (kind_class(e, 1) == AARCH64_OPND_CLASS_INT_REG) return 1;
  assert(0);
  return 0;
}

// The counterpart of sf_operand for the floating-point type field. Outside the conversion classes
// it tests operand 1 before operand 0, so with two float registers the field describes the source.
int fptype_operand(const aarch64_opcode* e) {
  if (e->iclass == fprcvt_to_int) return 1;
  if (e->iclass == fprcvt_from_int) return 0;
  if (kind_class(e, 1) == AARCH64_OPND_CLASS_FLOAT_REG) return 1;
  if (kind_class(e, 0) == AARCH64_OPND_CLASS_FLOAT_REG) return 0;
  assert(0);
  return 0;
}

// Judges by the first qualifier sequence which scalar operand the size field describes. Operand 1
// is chosen if operand 0 is no SIMD scalar or is twice as wide: sizes 8 and 4 give 1, while 4 and
// 4, or 4 and 8, give 0.
int ssize_operand(const aarch64_opcode* e) {
  const int s0 = kind_class(e, 0) == AARCH64_OPND_CLASS_SIMD_SCALAR
                     ? aarch64_get_qualifier_esize(e->qualifier_seqs[0][0])
                     : 0;
  const int s1 = kind_class(e, 1) == AARCH64_OPND_CLASS_SIMD_SCALAR
                     ? aarch64_get_qualifier_esize(e->qualifier_seqs[0][1])
                     : 0;
  assert(s0 != 0 || s1 != 0);
  return (s0 == 0 || s0 == 2 * s1) ? 1 : 0;
}

// Gives 0 for qualifiers that are not operand variants, so that callers can compare sizes without
// asking for the element size of something that has none.
int esize_or_zero(aarch64_opnd_qualifier_t q) {
  return operand_variant_qualifier_p(q) ? aarch64_get_qualifier_esize(q) : 0;
}

}  // namespace

// Decides from the shape of the first qualifier sequence which operand size:Q describes.
// do_special_decoding writes the qualifier at this index, so an error here would put the
// arrangement on the wrong operand.
int aarch64_sizeq_operand_index(const aarch64_opcode* e) {
  const aarch64_opnd_qualifier_t q0 = e->qualifier_seqs[0][0], q1 = e->qualifier_seqs[0][1],
                                  q2 = e->qualifier_seqs[0][2];
  if (is_vector_qualifier(q0)) {
    if (q1 == q0 && is_vector_qualifier(q2) && esize_or_zero(q2) == esize_or_zero(q0)) return 0;
    // Operand 0 has elements twice as wide as operand 1, so the field describes the narrower
    // source. The test against 0 keeps two unknown sizes from passing as 0 == 2 * 0.
    if (is_vector_qualifier(q1) && esize_or_zero(q0) != 0 &&
        esize_or_zero(q0) == 2 * esize_or_zero(q1))
      return 1;
    // Here operands 0 and 1 share the wide arrangement and just operand 2 is narrow, so the field
    // belongs to operand 2.
    if (q1 == q0 && is_vector_qualifier(q2) && esize_or_zero(q0) != 0 &&
        esize_or_zero(q0) == 2 * esize_or_zero(q2))
      return 2;
    return 0;
  }
  // A scalar result reduced from one vector: the arrangement is that of the source, operand 1.
  if (is_scalar_qualifier(q0) && is_vector_qualifier(q1) && q2 == AARCH64_OPND_QLF_UNUSED) return 1;
  return 0;
}

// Finds a qualifier when the opcode fixes some of the size:Q bits. Only bits set in available are
// compared, so with available 1 a value of 1 matches the first candidate whose standard value is
// odd. The order of candidates therefore matters; no match gives AARCH64_OPND_QLF_ERR.
aarch64_opnd_qualifier_t aarch64_qualifier_from_partial_encoding(
    uint32_t value, const aarch64_opnd_qualifier_t candidates[AARCH64_MAX_QLF_SEQ_NUM],
    uint32_t available) {
  for (int i = 0; i < AARCH64_MAX_QLF_SEQ_NUM && candidates[i] != AARCH64_OPND_QLF_UNUSED;
       ++i) {
    const aarch64_opnd_qualifier_t c = candidates[i];
    if (!operand_variant_qualifier_p(c)) continue;
    if (((uint32_t(aarch64_get_qualifier_standard_value(c)) ^ value) & available) == 0) return c;
  }
  return AARCH64_OPND_QLF_ERR;
}

namespace {

// Collects one operand's column from the qualifier table. Where the table ends is judged by
// operand 0 of each row, not by operand idx, and row 0 is copied regardless.
void candidates_at(const aarch64_opcode* e, int idx,
                   aarch64_opnd_qualifier_t out[AARCH64_MAX_QLF_SEQ_NUM]) {
  for (int i = 0; i < AARCH64_MAX_QLF_SEQ_NUM; ++i)
    out[i] = (i > 0 && e->qualifier_seqs[i][0] == AARCH64_OPND_QLF_UNUSED)
                 ? AARCH64_OPND_QLF_UNUSED
                 : e->qualifier_seqs[i][idx];
  // Everything from the first unused row onward is cleared, so a later row that happens to be
  // filled cannot become a candidate.
  for (int i = 1; i < AARCH64_MAX_QLF_SEQ_NUM; ++i)
    if (e->qualifier_seqs[i][0] == AARCH64_OPND_QLF_UNUSED) {
      for (int j = i; j < AARCH64_MAX_QLF_SEQ_NUM; ++j) out[j] = AARCH64_OPND_QLF_UNUSED;
      break;
    }
}

// Returns AARCH64_MAX_OPND_NUM when there is no address operand; the caller uses the result as an
// exclusive loop bound.
int first_address_operand(const aarch64_opcode* e) {
  for (int i = 0; i < AARCH64_MAX_OPND_NUM && e->operands[i] != AARCH64_OPND_NIL; ++i)
    if (kind_class(e, i) == AARCH64_OPND_CLASS_ADDRESS) return i;
  return AARCH64_MAX_OPND_NUM;
}

// Qualifiers the entry leaves to instruction fields.
bool do_special_decoding(aarch64_inst* inst) {
  // Runs before operand extraction and sets the qualifiers that fields of the word decide.
  // Returning false means that the word is not an encoding of this entry, and the caller may go on
  // to another candidate.
  const aarch64_opcode* e = inst->opcode;
  const aarch64_insn w = inst->word;
  const uint64_t f = e->flags;
  if (f & F_COND) inst->cond = get_cond_from_value(bits(w, 3, 0));
  if (f & F_SF) {
    const int i = sf_operand(e);
    if (e->iclass == fprcvt_to_int || e->iclass == fprcvt_from_int)
      inst->operands[i].qualifier = bits(w, 31, 31) ? AARCH64_OPND_QLF_S_D : AARCH64_OPND_QLF_S_S;
    else
      inst->operands[i].qualifier = bits(w, 31, 31) ? AARCH64_OPND_QLF_X : AARCH64_OPND_QLF_W;
    // For F_N entries bit 22 has to repeat the sf bit; a word where the two differ is refused.
    if ((f & F_N) && bits(w, 22, 22) != bits(w, 31, 31)) return false;
  }
  if (f & F_LSE_SZ)
    inst->operands[sf_operand(e)].qualifier =
        bits(w, 30, 30) ? AARCH64_OPND_QLF_X : AARCH64_OPND_QLF_W;
  if (f & F_SIZEQ) {
    const bool ldst = e->iclass >= simd_ldst_multi && e->iclass <= simd_ldst_single_post;
    const int lo = ldst ? 10 : 22;
    // Bits fixed by the entry's mask carry no choice, so they are removed from the value and
    // marked as unavailable. What remains is packed as size:Q, with Q in bit 0.
    const aarch64_insn free_bits = w & ~e->mask, avail_bits = ~e->mask;
    const uint32_t value = (bits(free_bits, lo + 1, lo) << 1) | bits(free_bits, 30, 30);
    const uint32_t available = (bits(avail_bits, lo + 1, lo) << 1) | bits(avail_bits, 30, 30);
    const int idx = aarch64_sizeq_operand_index(e);
    // With all three bits free the value names the arrangement directly: size 2 with Q 1 gives 5,
    // which vector_qualifier turns into AARCH64_OPND_QLF_V_8B + 6. Otherwise the entry's own
    // sequences must supply a match.
    if (available == 7) {
      if (value > 8) return false;
      inst->operands[idx].qualifier = vector_qualifier(value);
    } else {
      aarch64_opnd_qualifier_t cands[AARCH64_MAX_QLF_SEQ_NUM];
      candidates_at(e, idx, cands);
      const aarch64_opnd_qualifier_t q =
          aarch64_qualifier_from_partial_encoding(value, cands, available);
      inst->operands[idx].qualifier = q;
      if (q == AARCH64_OPND_QLF_ERR) return false;
    }
    // An F_SIZEQ entry is finished here, so flags tested further down have no effect when combined
    // with it.
    return true;
  }
  if (f & F_FPTYPE) {
    const int i = fptype_operand(e);
    // The type codes are not in order of width: 0 is single, 1 is double and 3 is half. Code 2 is
    // refused.
    switch (bits(w, 23, 22)) {
      case 0: inst->operands[i].qualifier = AARCH64_OPND_QLF_S_S; break;
      case 1: inst->operands[i].qualifier = AARCH64_OPND_QLF_S_D; break;
      case 3: inst->operands[i].qualifier = AARCH64_OPND_QLF_S_H; break;
      default: return false;
    }
  }
  if (f & F_SSIZE) {
    const int i = ssize_operand(e);
    const uint32_t value = bits(w & ~e->mask, 23, 22), available = bits(~e->mask, 23, 22);
    if (available == 3) {
      inst->operands[i].qualifier = aarch64_opnd_qualifier_t(AARCH64_OPND_QLF_S_B + value);
    } else {
      aarch64_opnd_qualifier_t cands[AARCH64_MAX_QLF_SEQ_NUM];
      candidates_at(e, i, cands);
      inst->operands[i].qualifier = aarch64_qualifier_from_partial_encoding(value, cands, available);
    }
  }
  // Each register in front of the address takes the access size from bits 31:30. An entry that
  // begins with its address operand is left alone.
  if ((f & F_LDST_SIZE) && kind_class(e, 0) != AARCH64_OPND_CLASS_ADDRESS) {
    const int end = first_address_operand(e);
    for (int i = 0; i < end; ++i)
      inst->operands[i].qualifier = aarch64_opnd_qualifier_t(AARCH64_OPND_QLF_S_B + bits(w, 31, 30));
  }
  if (f & F_T) {
    assert(kind_class(e, 0) == AARCH64_OPND_CLASS_SIMD_REG);
    int n;
    // The lowest set bit among bits 16 to 19 gives the element size, and higher bits are ignored.
    // With bit 16 clear, bit 17 set and Q 1, n is 2 and the value becomes 3. With none of the four
    // set there is no element size and decoding fails.
    if (bits(w, 16, 16))
      n = 0;
    else if (bits(w, 17, 17))
      n = 2;
    else if (bits(w, 18, 18))
      n = 4;
    else if (bits(w, 19, 19))
      n = 6;
    else
      return false;
    inst->operands[0].qualifier = vector_qualifier(n + bits(w & ~e->mask, 30, 30));
  }
  if ((f & F_OPD_SIZE) && e->iclass == sve2_quadword_reduce) {
    const uint32_t size = bits(w & ~e->mask, 23, 22);
    // The vector value is odd for every size, which is the same as Q being 1, so the result is a
    // full 128-bit arrangement. Operand 2 takes the scalar of equal element size.
    inst->operands[0].qualifier = vector_qualifier(1 + 2 * size);
    inst->operands[2].qualifier = aarch64_opnd_qualifier_t(AARCH64_OPND_QLF_S_B + size);
  }
  if (f & F_GPRSIZE_IN_Q) {
    int idx = aarch64_operand_position(e->operands, AARCH64_OPND_Rt);
    if (idx < 0) {
      idx = 0;
      assert(kind_class(e, 0) == AARCH64_OPND_CLASS_INT_REG);
    }
    assert(idx == 0 || idx == 1);
    inst->operands[idx].qualifier = bits(w, 30, 30) ? AARCH64_OPND_QLF_X : AARCH64_OPND_QLF_W;
  }
  if (f & F_LDS_SIZE) {
    assert(kind_class(e, 0) == AARCH64_OPND_CLASS_INT_REG);
    // The sense is opposite to the sf and Q tests: a set bit selects the W register.
    inst->operands[0].qualifier = bits(w, 22, 22) ? AARCH64_OPND_QLF_W : AARCH64_OPND_QLF_X;
  }
  if (f & F_MISC) {
    switch (e->op) {
      case OP_FCVT:
        switch (bits(w, 16, 15)) {
          case 0: inst->operands[0].qualifier = AARCH64_OPND_QLF_S_S; break;
          case 1: inst->operands[0].qualifier = AARCH64_OPND_QLF_S_D; break;
          case 3: inst->operands[0].qualifier = AARCH64_OPND_QLF_S_H; break;
          default: return false;
        }
        break;
      case OP_FCVTN:
      case OP_FCVTN2:
        inst->operands[1].qualifier = bits(w, 22, 22) ? AARCH64_OPND_QLF_V_2D : AARCH64_OPND_QLF_V_4S;
        break;
      case OP_FCVTL:
      case OP_FCVTL2:
        inst->operands[0].qualifier = bits(w, 22, 22) ? AARCH64_OPND_QLF_V_2D : AARCH64_OPND_QLF_V_4S;
        break;
      case OP_SVE_MOV_P:
      case OP_SVE_MOVS_P:
        // These predicate and merge forms share encodings with more general instructions and apply
        // only when certain register fields are equal. Returning false leaves the word to the
        // general entry.
        if (bits(w, 8, 5) != bits(w, 19, 16) || bits(w, 19, 16) != bits(w, 13, 10)) return false;
        break;
      case OP_SVE_MOV_P_MERGE:
        if (bits(w, 3, 0) != bits(w, 19, 16)) return false;
        break;
      case OP_SVE_MOVS_P_ZERO:
      case OP_SVE_MOV_P_ZERO:
        if (bits(w, 8, 5) != bits(w, 19, 16)) return false;
        break;
      case OP_SVE_NOTS_P:
      case OP_SVE_NOT_P:
        if (bits(w, 19, 16) != bits(w, 13, 10)) return false;
        break;
      case OP_SVE_MOV_Z_MERGE:
        if (bits(w, 4, 0) != bits(w, 20, 16)) return false;
        break;
      case OP_FCVTXN_S:
        if (!bits(w, 22, 22)) return false;
        inst->operands[0].qualifier = AARCH64_OPND_QLF_S_S;
        break;
      default:
        // An F_MISC entry needs its own case in this switch; without one it would never decode.
        return false;
    }
  }
  return true;
}

// Gates do_special_decoding. A flag handled there has to be listed here too, or an entry with only
// that flag would skip the step and keep unknown qualifiers.
bool has_special_flags(uint64_t f) {
  return (f & (F_COND | F_SF | F_SIZEQ | F_FPTYPE | F_SSIZE | F_T | F_GPRSIZE_IN_Q | F_LDS_SIZE |
               F_MISC | F_N | F_LSE_SZ | F_OPD_SIZE | F_LDST_SIZE)) != 0;
}

// Copies the whole operand and renumbers the copy, since idx must equal the position. The source
// slot stays as it was, so the caller has to overwrite or drop it.
void move_operand(aarch64_inst* inst, int to, int from) {
  inst->operands[to] = inst->operands[from];
  inst->operands[to].idx = to;
}

// A NIL type ends the operand list for its readers, so just trailing operands may be dropped.
void drop_operand(aarch64_inst* inst, int i) { inst->operands[i].type = AARCH64_OPND_NIL; }

// Forgets a qualifier that belonged to the immediate before it was rewritten. The assertion counts
// the operands of the base entry, because the opcode is swapped only after the conversion.
void reset_qualifier(aarch64_inst* inst, int i) {
  assert(i < aarch64_num_of_operands(inst->opcode));
  inst->operands[i].qualifier = AARCH64_OPND_QLF_UNKNOWN;
}

// The operand conversion an alias needs from its base entry; false when it
// does not apply to this word.
bool convert_to_alias(aarch64_inst* inst, const aarch64_opcode* alias) {
  // May change operands before it returns false, so it must be given a copy of the instruction.
  aarch64_opnd_info* op = inst->operands;
  const int size = op[2].qualifier == AARCH64_OPND_QLF_imm_0_31 ? 32 : 64;
  const int64_t top = size - 1;
  // The values are read up front because some cases move or drop these operands. They are
  // meaningful just for the bitfield aliases.
  const int64_t immr = op[2].imm.value, imms = op[3].imm.value;
  switch (alias->op) {
    case OP_MOV_IMM_LOG: {
      assert(op[1].reg.regno == 31);
      move_operand(inst, 1, 2);
      op[1].type = AARCH64_OPND_IMM_MOV;
      const bool is32 = op[0].qualifier == AARCH64_OPND_QLF_W;
      const uint64_t v = uint64_t(op[1].imm.value);
      // A constant that a wide move or its inverse can produce is not shown as a move here, so
      // that the text reflects the logical encoding. Destination 31 is exempt: in this instruction
      // it is the stack pointer, which wide moves cannot write.
      if (op[0].reg.regno != 31 &&
          (aarch64_is_wide_constant(v, is32, nullptr) || aarch64_is_wide_constant(~v, is32, nullptr)))
        return false;
      drop_operand(inst, 2);
      return true;
    }
    case OP_MOV_IMM_WIDE:
    case OP_MOV_IMM_WIDEN: {
      // A shifted zero is kept in its base form, since a plain move of 0 would lose the shift.
      if (op[1].imm.value == 0 && op[1].shifter.amount != 0) return false;
      op[1].type = AARCH64_OPND_IMM_MOV;
      op[1].shifter.kind = AARCH64_MOD_NONE;
      const bool is32 = op[0].qualifier == AARCH64_OPND_QLF_W;
      // The shift is folded into the value before the amount is cleared: 0x12 shifted by 16
      // becomes 0x120000. The inverted form is refused if the plain wide move could produce the
      // same value, so two encodings never print alike.
      uint64_t v = uint64_t(op[1].imm.value) << op[1].shifter.amount;
      if (inst->opcode->op == OP_MOVN) {
        v = ~v;
        if (aarch64_is_wide_constant(v, is32, nullptr)) return false;
      }
      op[1].imm.value = int64_t(v);
      op[1].shifter.amount = 0;
      return true;
    }
    case OP_MOV_V:
      if (op[1].reg.regno != op[2].reg.regno) return false;
      drop_operand(inst, 2);
      return true;
    case OP_ASR_IMM:
    case OP_LSR_IMM:
      if (imms != top) return false;
      drop_operand(inst, 3);
      return true;
    case OP_LSL_IMM:
      // A left shift by n is stored as immr = size - n and imms = top - n. With 64 bits, immr 60
      // and imms 59 pass the second test and give a shift of 4; immr 0 with imms 63 is a shift of
      // 0.
      if (!((immr == 0 && imms == top) || immr == imms + 1)) return false;
      drop_operand(inst, 3);
      op[2].imm.value = top - imms;
      return true;
    case OP_UBFX:
    case OP_BFXIL:
    case OP_SBFX:
      // Extraction form: the low bit stays in operand 2 and operand 3 becomes a width. immr 8 with
      // imms 15 gives a width of 8.
      if (imms < immr) return false;
      op[3].imm.value = imms + 1 - immr;
      reset_qualifier(inst, 2);
      reset_qualifier(inst, 3);
      return true;
    case OP_SBFIZ:
    case OP_BFI:
    case OP_UBFIZ:
      // Insertion form, the complement of the extraction test. With size 32, immr 28 and imms 7
      // the low bit is 4 and the width 8.
      if (imms >= immr) return false;
      op[2].imm.value = (size - immr) & top;
      op[3].imm.value = imms + 1;
      reset_qualifier(inst, 2);
      reset_qualifier(inst, 3);
      return true;
    case OP_BFC:
      if (imms >= immr) return false;
      assert(op[1].reg.regno == 31);
      // As for the insertion form, but the zero-register source disappears. Operand 2 must be
      // moved down before operand 3 overwrites it.
      move_operand(inst, 1, 2);
      move_operand(inst, 2, 3);
      drop_operand(inst, 3);
      op[1].imm.value = (size - immr) & top;
      op[2].imm.value = imms + 1;
      reset_qualifier(inst, 1);
      reset_qualifier(inst, 2);
      reset_qualifier(inst, 3);
      return true;
    case OP_CINC:
    case OP_CINV:
    case OP_CNEG:
      // Condition values 14 and 15 both mean always and have no usable inverse, so they are
      // refused. The alias states the opposite condition to the base instruction, hence the
      // inversion.
      if (op[1].reg.regno != op[2].reg.regno || (op[3].cond->value & 0xe) == 0xe) return false;
      move_operand(inst, 2, 3);
      op[2].cond = aarch64_inverted_cond(op[2].cond);
      drop_operand(inst, 3);
      return true;
    case OP_CSET:
    case OP_CSETM:
      if (op[1].reg.regno != 31 || op[2].reg.regno != 31 || (op[3].cond->value & 0xe) == 0xe)
        return false;
      move_operand(inst, 1, 3);
      op[1].cond = aarch64_inverted_cond(op[1].cond);
      drop_operand(inst, 3);
      drop_operand(inst, 2);
      return true;
    case OP_ROR_IMM:
      if (op[1].reg.regno != op[2].reg.regno) return false;
      move_operand(inst, 2, 3);
      drop_operand(inst, 3);
      return true;
    case OP_SXTL:
    case OP_SXTL2:
    case OP_UXTL:
    case OP_UXTL2:
      if (op[2].imm.value != 0) return false;
      drop_operand(inst, 2);
      return true;
    default:
      return false;
  }
}

// v must not be 0, for which __builtin_clz is undefined; sve_variant tests for that first.
int highest_bit(uint32_t v) { return 31 - __builtin_clz(v); }

// The qualifier sequence of a variant class, from instruction fields; -1
// when the fields name no variant.
int sve_variant(uint32_t iclass, aarch64_insn w) {
  switch (iclass) {
    case sve_misc:
      return 0;
    case sve_size_bhsd:
      return int(bits(w, 23, 22));
    case sve_size_hsd:
      // Byte elements do not exist in this class, so size 0 is refused and the sequences start at
      // halfwords.
      return bits(w, 23, 22) == 0 ? -1 : int(bits(w, 23, 22)) - 1;
    case sve_size_sd:
      return int(bits(w, 22, 22));
    case sve_shift_unpred: {
      // The highest set bit marks the element size, and the bits below it belong to the shift
      // amount. Size 1 with bits 20:19 equal to 2 gives 6, whose highest bit is 2, so row 2 is
      // used.
      const uint32_t i = (bits(w, 23, 22) << 2) | bits(w, 20, 19);
      return i == 0 ? -1 : highest_bit(i);
    }
    case sve_shift_pred: {
      const uint32_t i = (bits(w, 23, 22) << 2) | bits(w, 9, 8);
      return i == 0 ? -1 : highest_bit(i);
    }
    case sve_shift_tsz_hs: {
      const uint32_t i = (bits(w, 22, 22) << 2) | bits(w, 20, 19);
      return i == 0 ? -1 : highest_bit(i);
    }
    case sve_limm: {  // the element is the period of the bit-mask immediate
      // The run of leading ones in imms shortens the period: 64 bits use row 3, 32 row 2 and 16
      // row 1. Periods of 8, 4 and 2 all share row 0, since they repeat within a byte.
      if (bits(w, 17, 17)) return 3;
      const uint32_t imms = bits(w, 10, 5);
      if (!(imms & 0x20)) return 2;
      if (!(imms & 0x10)) return 1;
      return (imms & 0x0e) == 0x0e ? -1 : 0;
    }
    case sve_size_tsz_bhs: {  // one size bit set, no shift amount
      const uint32_t i = (bits(w, 22, 22) << 2) | bits(w, 20, 19);
      // i & (i - 1) is non-zero when more than one bit is set: 4 is accepted as row 2, but 6 is
      // refused.
      return i == 0 || (i & (i - 1)) != 0 ? -1 : highest_bit(i);
    }
    default:
      return 0;
  }
}

}  // namespace

// The feature set aliases are checked against (set by the printer).
aarch64_feature_set aarch64_alias_features = {{~0ull, ~0ull, ~0ull}};

// Replaces a decoded base instruction with the first alias in its chain that applies. If none
// does, the instruction stays as it was decoded.
void determine_disassembling_preference(aarch64_inst* inst, aarch64_operand_error* errors) {
  const aarch64_opcode* e = inst->opcode;
  if (!(e->flags & F_HAS_ALIAS)) return;
  const aarch64_opcode* alias = aarch64_first_alias(e);
  assert(alias && "alias");
  for (; alias != nullptr; alias = aarch64_next_alias(alias)) {
    assert(((alias->flags & F_ALIAS) || (e->flags & F_HAS_ALIAS)) &&
           "alias_opcode_p (alias) || opcode_has_alias (opcode)");
    if (alias->flags & F_PSEUDO) continue;
    if ((inst->word & alias->mask) != alias->opcode) continue;
    bool available = true;
    // An alias needs all its feature bits; one missing bit in any of the three words rules it out.
    for (int i = 0; i < 3; ++i)
      if (alias->features->words[i] & ~aarch64_alias_features.words[i]) available = false;
    if (!available) continue;
    // The entry can stand in its own alias chain. Reaching it means that it is preferred over the
    // aliases behind it.
    if (alias == e) return;
    if (alias->operands[0] == AARCH64_OPND_NIL && alias->opcode == inst->word) {
      aarch64_swap_opcode(inst, alias);
      return;
    }
    if (alias->flags & F_CONV) {
      // The conversion works on a copy, so that a refusal leaves the instruction intact for the
      // next alias. Once a conversion succeeds the search ends, even if the constraints then fail
      // and the base form is kept.
      aarch64_inst copy = *inst;
      if (!convert_to_alias(&copy, alias)) continue;
      aarch64_swap_opcode(&copy, alias);
      if (aarch64_match_operands_constraint(&copy, nullptr)) *inst = copy;
      return;
    }
    aarch64_inst temp;
    // Decodes the word afresh with the alias entry. Passing true for no_aliases stops this call
    // from searching for aliases again.
    if (aarch64_opcode_decode(alias, inst->word, &temp, true, errors)) {
      *inst = temp;
      return;
    }
  }
}

// Changes the entry and operand types but keeps values and qualifiers, so the operands must
// already be laid out as the new entry expects. Copying the closing NIL cuts off surplus operands.
const aarch64_opcode* aarch64_swap_opcode(aarch64_inst* inst, const aarch64_opcode* opcode) {
  const aarch64_opcode* old = inst->opcode;
  inst->opcode = opcode;
  for (int i = 0; i < AARCH64_MAX_OPND_NUM; ++i) {
    inst->operands[i].type = opcode->operands[i];
    if (opcode->operands[i] == AARCH64_OPND_NIL) break;
  }
  return old;
}

// Returns -1 if the kind is absent before the terminating NIL.
int aarch64_operand_position(const aarch64_opnd operands[AARCH64_MAX_OPND_NUM],
                             aarch64_opnd kind) {
  for (int i = 0; i < AARCH64_MAX_OPND_NUM; ++i) {
    if (operands[i] == kind) return i;
    if (operands[i] == AARCH64_OPND_NIL) break;
  }
  return -1;
}

// Tests one word against one entry. Qualifiers come first, then operand values, the verifier,
// constraint matching and finally the alias choice, each building on what was filled in before.
// inst is cleared at the start, so after false its contents must not be used.
bool aarch64_opcode_decode(const aarch64_opcode* entry, aarch64_insn word, aarch64_inst* inst,
                           bool no_aliases, aarch64_operand_error* errors) {
  assert(entry && inst && "opcode && inst");
  std::memset(inst, 0, sizeof *inst);
  if (((word ^ entry->opcode) & entry->mask) != 0) return false;
  inst->opcode = entry;
  inst->word = word;
  for (int i = 0; i < AARCH64_MAX_OPND_NUM && entry->operands[i] != AARCH64_OPND_NIL; ++i) {
    inst->operands[i].type = entry->operands[i];
    inst->operands[i].idx = i;
    inst->operands[i].qualifier = AARCH64_OPND_QLF_UNKNOWN;
  }
  if (has_special_flags(entry->flags) && !do_special_decoding(inst)) return false;
  // For these classes one table row supplies the qualifiers of every operand, replacing those set
  // earlier. The bounds are literal iclass values, so renumbering the classes would change which
  // entries come here.
  if (entry->iclass >= 74 && entry->iclass <= 113) {
    const int variant = sve_variant(entry->iclass, word);
    // A variant past the entry's last sequence is not an encoding of it.
    if (variant < 0 || variant >= AARCH64_MAX_QLF_SEQ_NUM ||
        (variant > 0 && entry->qualifier_seqs[variant][0] == AARCH64_OPND_QLF_UNUSED))
      return false;
    for (int i = 0; i < AARCH64_MAX_OPND_NUM; ++i)
      inst->operands[i].qualifier = entry->qualifier_seqs[variant][i];
  }
  for (int i = 0; i < AARCH64_MAX_OPND_NUM && entry->operands[i] != AARCH64_OPND_NIL; ++i) {
    const aarch64_operand* d = &aarch64_operands[entry->operands[i]];
    // Operands without a decoder keep the zeroed values and the qualifier set above. Extraction
    // follows the qualifier steps, so it can consult them through inst.
    if ((d->flags & OPD_F_DECODER) &&
        !aarch64_extract_operand(d, &inst->operands[i], word, inst, errors))
      return false;
  }
  if (entry->verifier != nullptr) {
    // Some verifiers always describe the problem: give them a record.
    aarch64_operand_error scratch{};
    if (entry->verifier(inst, word, 0, false, errors ? errors : &scratch, nullptr) != ERR_TYPE_OK)
      return false;
  }
  if (!aarch64_match_operands_constraint(inst, nullptr)) return false;
  if (!no_aliases) determine_disassembling_preference(inst, errors);
  return true;
}

// Returns 0 for the first candidate that decodes and 1 when none does. Candidate order therefore
// settles words that fit several entries.
int aarch64_decode_word(aarch64_insn word, aarch64_inst* inst, bool no_aliases,
                        aarch64_operand_error* errors) {
  for (const aarch64_opcode* c = aarch64_lookup_candidate(word); c != nullptr;
       c = aarch64_next_candidate(c))
    if (aarch64_opcode_decode(c, word, inst, no_aliases, errors)) return 0;
  return 1;
}
