// AArch64 operand extraction: turns the fields of an instruction word into
// the value of one operand (registers, lanes, lists, immediates, addresses,
// system operands) for the candidate entry being decoded.
#include <cassert>

#include "disasm/aarch64-opc.h"

namespace {

// Both ends are inclusive, so bits(w, 9, 5) shifts by 5 and masks with 31. The range must stay
// below 32 bits wide, because 1u << 32 is undefined; the widest range used here is 16 bits.
inline uint32_t bits(aarch64_insn w, int hi, int lo) {
  return (w >> lo) & ((1u << (hi - lo + 1)) - 1);
}

// An lsb with bit 7 set marks a constant field: its low seven bits are the value and the
// instruction word is not read. A width of 32 gets its own mask because a 32-bit one cannot be
// shifted by 32.
uint32_t field_value(const aarch64_field& f, aarch64_insn code) {
  if (f.lsb & 0x80) return f.lsb & 0x7f;
  return (code >> f.lsb) & ((f.width >= 32) ? ~0u : ((1u << f.width) - 1));
}

// Flipping the sign bit and then subtracting it spreads the sign upward. With width 4, m is 8: 15
// becomes 7 - 8 = -1, while 7 becomes 15 - 8 = 7.
int64_t sign_extend(uint64_t v, int width) {
  // Width 0 would shift by -1, so a field list must contribute at least one bit before its value
  // can be signed.
  assert(width > 0 && width < 64);
  const uint64_t m = 1ull << (width - 1);
  // Bits above the field are dropped first, so callers may pass a value with other bits still set
  // above it.
  v &= (m << 1) - 1;
  return int64_t((v ^ m) - m);
}

// Uses the same stopping rule as the loop in ext_imm (six fields, or the first of width 0). The
// two must agree, or the sign bit would be looked for in the wrong place of the joined value.
int fields_width(const aarch64_operand* self) {
  int w = 0;
  for (int i = 0; i < 6 && self->fields[i].width != 0; ++i) w += self->fields[i].width;
  return w;
}

int log2_size(int size) {
  switch (size) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 16: return 4;
  }
  // With assertions compiled out, an unlisted size counts as one byte: log2 0, so no scaling.
  assert(0 && "size");
  return 0;
}

// A three-bit number kept in flags bits 26:24, whose meaning depends on the reader: elements per
// structure in ext_ldst_reglist, list length in ext_ldst_elemlist and for LVn_LUT.
uint32_t opcode_value(const aarch64_inst* inst) { return (inst->opcode->flags >> 24) & 7; }

// The qualifier an operand will have once the instruction is matched.
aarch64_opnd_qualifier_t expected_qualifier(const aarch64_inst* inst, int idx) {
  // A qualifier that is already known wins; the sequences of the opcode entry are searched only
  // for an operand still unknown.
  if (inst->operands[idx].qualifier != AARCH64_OPND_QLF_UNKNOWN)
    return inst->operands[idx].qualifier;
  aarch64_opnd_qualifier_t result[AARCH64_MAX_OPND_NUM];
  int mismatches;
  if (!aarch64_match_qualifier_sequence(inst, inst->opcode->qualifier_seqs, -1, result,
                                        &mismatches))
    return AARCH64_OPND_QLF_ERR;
  // Only the asked operand's entry of the matched sequence is returned. This function stores
  // nothing, so a caller that wants to keep the qualifier must assign it itself.
  return result[idx];
}

// Stores the expected qualifier; false when none fits.
bool establish_qualifier(aarch64_opnd_info* info, const aarch64_inst* inst) {
  // On failure info->qualifier keeps its old value. Qualifiers that are not operand variants are
  // refused too, since callers go on to take an element size or lane kind from the result.
  const aarch64_opnd_qualifier_t q = expected_qualifier(inst, info->idx);
  if (q == AARCH64_OPND_QLF_ERR || !operand_variant_qualifier_p(q)) return false;
  info->qualifier = q;
  return true;
}

// Maps a size:Q number to an arrangement by enumerator order. 0 and 1 are V_8B and the one after
// it; from 2 on one enumerator is stepped over, so 2 gives V_8B + 3. The order of the enum must
// therefore not change.
aarch64_opnd_qualifier_t vector_qualifier(uint32_t v) {
  return v > 8 ? AARCH64_OPND_QLF_ERR
               : aarch64_opnd_qualifier_t(AARCH64_OPND_QLF_V_8B + v + (v > 1 ? 1 : 0));
}

// Expands the A64 logical immediate: a run of s + 1 ones, rotated right by r inside an element of
// e bits, repeated over 64 bits and cut to esize bytes. With n = 0, immr = 0, imms = 60, combined
// is 3, e is 2 and s is 0, giving 0x5555555555555555. Reserved encodings return 0 with *ok false;
// 0 itself is not an encodable value.
uint64_t decode_bitmask(uint32_t n, uint32_t immr, uint32_t imms, int esize, bool* ok) {
  *ok = false;
  // The highest set bit of N:NOT(imms) is the log2 of the element size, so N set means a 64-bit
  // element.
  const uint32_t combined = (n << 6) | (~imms & 0x3f);
  // Must come before the count of leading zeros, which is undefined for 0.
  if (combined == 0) return 0;
  const int len = 31 - __builtin_clz(combined);
  if (len < 1) return 0;
  const int e = 1 << len;
  // The element may not be wider than the operand: N = 1 gives e = 64, which a 4-byte operand
  // rejects.
  if (e > esize * 8) return 0;
  const uint32_t levels = uint32_t(e - 1);
  const uint32_t s = imms & levels, r = immr & levels;
  // A run filling the whole element would be all ones whatever the rotation, and the architecture
  // reserves that encoding. The test also keeps s + 1 at 63 or less, so the shift that builds the
  // run stays defined.
  if (s == levels) return 0;
  const uint64_t emask = e == 64 ? ~0ull : (1ull << e) - 1;
  const uint64_t ones = (1ull << (s + 1)) - 1;
  // Rotation zero is split off because e - r would then be 64 for the widest element, an undefined
  // shift. For e = 8, s = 2, r = 1 the run 0x07 becomes 0x03 | 0x380, masked to 0x83.
  uint64_t elem = r == 0 ? ones : ((ones >> r) | (ones << (e - r))) & emask;
  // Each pass doubles the filled width, so an 8-bit element is copied at 8, 16 and 32.
  for (int w = e; w < 64; w *= 2) elem |= elem << w;
  // Narrower operands get zeros above their width; 8 bytes are left out because the mask would
  // need a shift by 64.
  if (esize < 8) elem &= (1ull << (esize * 8)) - 1;
  *ok = true;
  return elem;
}

// Joins the operand's fields with the first one most significant: a 3-bit field holding 2 followed
// by a 5-bit field holding 7 gives 2 * 32 + 7 = 71. It serves immediates and also, as the last
// resort of the dispatcher, simple addresses, whose value then goes to imm.value as well.
bool ext_imm(const aarch64_operand* self, aarch64_opnd_info* info, aarch64_insn code,
             const aarch64_inst* inst) {
  uint64_t v = 0;
  for (int i = 0; i < 6 && self->fields[i].width != 0; ++i)
    v = (v << self->fields[i].width) | field_value(self->fields[i], code);
  int64_t value = int64_t(v);
  // The sign has to be applied before scaling, while the width of the joined fields still marks
  // the sign bit: seven ones with OPD_F_SCALE_8 become -1 and then -8.
  if (self->flags & OPD_F_SIGNED) value = sign_extend(v, fields_width(self));
  if (self->flags & OPD_F_SCALE_4)
    value *= 4;
  else if (self->flags & OPD_F_SCALE_8)
    value *= 8;
  else if (self->flags & OPD_F_SCALE_16)
    value *= 16;
  // ADRP counts 4 KiB pages. The result is a byte distance between pages; the address of the
  // instruction is not added here.
  if (info->type == AARCH64_OPND_ADDR_ADRP) value *= 4096;
  (void)inst;
  info->imm.value = value;
  return true;
}

// Reads the register first, then the lane, whose encoding depends on the instruction class: imm5
// and imm4 for copies, two fixed bits for SM3, and the H, L and M bits for by-element arithmetic.
// The last form may trim the register number again where M, or M and its neighbour, belong to the
// index.
bool ext_reglane(aarch64_opnd_info* info, aarch64_insn code, const aarch64_inst* inst) {
  const aarch64_opcode* e = inst->opcode;
  // Bits fixed by the opcode entry are cleared, so a register field that overlaps the opcode
  // yields only its variable bits. The lane indexes below are read from the full word.
  const uint32_t free_bits = code & ~e->mask;
  switch (info->type) {
    case AARCH64_OPND_Ed: info->reglane.regno = bits(free_bits, 4, 0); break;
    case AARCH64_OPND_En: info->reglane.regno = bits(free_bits, 9, 5); break;
    default: info->reglane.regno = bits(free_bits, 20, 16); break;
  }
  if (e->iclass == simd_ins_elem || e->iclass == scalar_dup_elem) {
    // The source lane of an element-to-element insert. Bits 14:11 hold its index scaled by the
    // element size but not the size itself, which comes from the qualifier sequence: 1000 with S
    // elements is 8 >> 2 = lane 2.
    if (info->type == AARCH64_OPND_En && e->operands[0] == AARCH64_OPND_Ed) {
      assert(info->idx == 1);
      const aarch64_opnd_qualifier_t q = expected_qualifier(inst, info->idx);
      if (!operand_variant_qualifier_p(q)) return false;
      info->qualifier = q;
      info->reglane.index = bits(code, 14, 11) >> log2_size(aarch64_get_qualifier_esize(q));
      return true;
    }
    // The lowest set bit of imm5 names the element size and the bits above it are the index: 01010
    // has bit 1 lowest, so H, and 10 >> 2 = lane 2.
    const uint32_t imm5 = bits(code, 20, 16);
    int s = -1;
    for (int b = 0; b < 4; ++b)
      if (imm5 & (1u << b)) {
        s = b;
        break;
      }
    // No size bit among the low four, so both 00000 and 10000 are refused.
    if (s < 0) return false;
    info->reglane.index = imm5 >> (s + 1);
    // Relies on the B, H, S and D qualifiers being consecutive enumerators.
    info->qualifier = aarch64_opnd_qualifier_t(AARCH64_OPND_QLF_S_B + s);
    return true;
  }
  if (e->iclass == sm3_crypto) {
    if (!establish_qualifier(info, inst)) return false;
    info->reglane.index = bits(code, 13, 12);
    return true;
  }
  // By-element arithmetic does not have its lane size in the index bits, so the size must be
  // settled before H, L and M can be assigned to index or register.
  if (!establish_qualifier(info, inst)) return false;
  const uint32_t h = bits(code, 11, 11), l = bits(code, 21, 21), m = bits(code, 20, 20);
  switch (info->qualifier) {
    case AARCH64_OPND_QLF_S_B:
      // A byte lane needs four index bits, H and 21:19. Bits 20 and 19 were also read as the top
      // of the register number, hence the mask that leaves registers 0 to 7.
      info->reglane.index = (h << 3) | bits(code, 21, 19);
      info->reglane.regno &= 7;
      break;
    case AARCH64_OPND_QLF_S_H:
    case AARCH64_OPND_QLF_S_2B:
      if (info->type == AARCH64_OPND_Em16) {
        // Here M is the lowest index bit, so H:L:M reaches lane 7 and only registers 0 to 15 can
        // be named. For the other operand types M stays in the register number and the index is
        // H:L.
        info->reglane.index = (h << 2) | (l << 1) | m;
        info->reglane.regno &= 15;
      } else {
        info->reglane.index = (h << 1) | l;
      }
      break;
    case AARCH64_OPND_QLF_S_S:
    case AARCH64_OPND_QLF_S_4B:
    case AARCH64_OPND_QLF_S_2H:
      // Four lanes of 32 bits need two bits; M remains the top bit of the register number.
      info->reglane.index = (h << 1) | l;
      break;
    case AARCH64_OPND_QLF_S_D:
      info->reglane.index = h;
      break;
    default:
      return false;
  }
  // FCMLA pairs elements: beyond half precision the index counts pairs.
  if (e->op == OP_FCMLA_ELEM && info->qualifier != AARCH64_OPND_QLF_S_H) {
    // The index was read as an element number, so only even values name a pair: H = 1, L = 0 is
    // element 2, pair 1. An odd one is an encoding the instruction does not have.
    if (info->reglane.index & 1) return false;
    info->reglane.index >>= 1;
  }
  return true;
}

bool ext_ldst_reglist(aarch64_opnd_info* info, aarch64_insn code, const aarch64_inst* inst) {
  // Indexed by bits 15:12: the registers transferred and the elements in one structure. Both are
  // needed because a one-element load may still move several registers, as row 2 does with four.
  static const struct {
    uint8_t regs, elems;
    bool reserved;
  } rows[11] = {{4, 4, false}, {4, 4, true},  {4, 1, false}, {4, 2, false},
                {3, 3, false}, {3, 3, true},  {3, 1, false}, {1, 1, false},
                {2, 2, false}, {2, 2, true},  {2, 1, false}};
  info->reglist.first_regno = uint8_t(bits(code, 4, 0));
  const uint32_t op = bits(code, 15, 12);
  // The range check comes first so the table is not read past its eleven rows. The structure size
  // must also match the candidate entry: op 0 fits only an entry with value 4, while ops 2, 6, 7
  // and 10 fit value 1.
  if (op > 10 || rows[op].reserved || rows[op].elems != opcode_value(inst)) return false;
  info->reglist.num_regs = rows[op].regs;
  info->reglist.stride = 1;
  return true;
}

// Decodes a list that names one lane. Element size and lane share the bits Q:S:size, and bits
// 15:14 tell how many of them are index; the ones left over must have fixed values or the word is
// refused.
bool ext_ldst_elemlist(aarch64_opnd_info* info, aarch64_insn code, const aarch64_inst* inst) {
  info->reglist.first_regno = uint8_t(bits(code, 4, 0));
  // With Q = 1, S = 1 and size = 00 this is 12: lane 12 for bytes, 6 for halfwords, 3 for words.
  const uint32_t v = (bits(code, 30, 30) << 3) | (bits(code, 12, 12) << 2) | bits(code, 11, 10);
  switch (bits(code, 15, 14)) {
    case 0:
      info->qualifier = AARCH64_OPND_QLF_S_B;
      info->reglist.index = v;
      break;
    case 1:
      if (v & 1) return false;
      info->qualifier = AARCH64_OPND_QLF_S_H;
      info->reglist.index = v >> 1;
      break;
    case 2:
      if (v & 2) return false;
      // Words and doublewords share this group: a set low size bit means D, where only Q is left
      // as the index and S has to be zero.
      if (v & 1) {
        if (bits(code, 12, 12)) return false;
        info->qualifier = AARCH64_OPND_QLF_S_D;
        info->reglist.index = v >> 3;
      } else {
        info->qualifier = AARCH64_OPND_QLF_S_S;
        info->reglist.index = v >> 2;
      }
      break;
    default:
      return false;
  }
  info->reglist.has_index = true;
  info->reglist.stride = 1;
  // The list length is taken from the opcode entry, which must therefore carry a number from 1 to
  // 4 for these instructions.
  info->reglist.num_regs = uint8_t(opcode_value(inst));
  assert(info->reglist.num_regs >= 1 && info->reglist.num_regs <= 4);
  return true;
}

// The field immh:immb holds element size and shift together: the highest set bit of immh gives the
// size and the rest the amount. As it is the size information of the instruction, this function
// also records the arrangement of a register operand.
bool ext_advsimd_imm_shift(aarch64_opnd_info* info, aarch64_insn code, const aarch64_inst* inst) {
  const uint32_t immh = bits(code, 22, 19);
  // A zero immh belongs to the modified-immediate group, and has no bit from which to take a size.
  if (immh == 0) return false;
  const uint32_t v = bits(code, 22, 16);
  // Log2 of the element size in bytes, so 0 for B up to 3 for D.
  const int pos = (immh & 8) ? 3 : immh > 3 ? 2 : immh > 1 ? 1 : 0;
  const aarch64_opcode* e = inst->opcode;
  assert((e->iclass == asimdshf || e->iclass == asisdshf) &&
         (info->type == AARCH64_OPND_IMM_VLSL || info->type == AARCH64_OPND_IMM_VLSR));
  // The operand whose element the immediate describes: the narrower one.
  int base = 0;
  // A widening shift has its narrow operand second, so base becomes 1; with equal sizes or a
  // narrowing shift the first operand is used.
  if (operand_variant_qualifier_p(e->qualifier_seqs[0][1]) &&
      aarch64_get_qualifier_esize(e->qualifier_seqs[0][1]) <
          aarch64_get_qualifier_esize(e->qualifier_seqs[0][0]))
    base = 1;
  // Vector forms add Q from bit 30 to tell the 64-bit from the 128-bit arrangement; pos * 2 + Q is
  // at most 7, within the range of vector_qualifier. Scalar forms count up from S_B.
  aarch64_opnd_qualifier_t q =
      e->iclass == asimdshf ? vector_qualifier(uint32_t(pos * 2) + bits(code, 30, 30))
                            : aarch64_opnd_qualifier_t(AARCH64_OPND_QLF_S_B + pos);
  // Writes to another operand than the one being extracted, through the const pointer. A later
  // qualifier match on this instruction starts from what is stored here.
  const_cast<aarch64_inst*>(inst)->operands[base].qualifier = q;
  // Right shifts count down from twice the element size and left shifts up from it. For immh:immb
  // = 0001101 (13, bytes) a right shift is 16 - 13 = 3 and a left shift 13 - 8 = 5.
  if (info->type == AARCH64_OPND_IMM_VLSR)
    info->imm.value = (16 << pos) - int64_t(v);
  else
    info->imm.value = int64_t(v) - (8 << pos);
  return true;
}

// The eight immediate bits are split in the word, and what they mean depends on the destination's
// element size and this operand's own qualifier. Both are looked up, and the qualifier then
// selects the kind of shift.
bool ext_advsimd_imm_modified(aarch64_opnd_info* info, aarch64_insn code,
                              const aarch64_inst* inst) {
  assert(info->idx == 1);
  info->imm.is_fp = info->type == AARCH64_OPND_SIMD_FPIMM;
  uint64_t imm8 = (bits(code, 18, 16) << 5) | bits(code, 9, 5);
  const aarch64_opnd_qualifier_t q0 = expected_qualifier(inst, 0);
  if (!operand_variant_qualifier_p(q0)) return false;
  const int esize0 = aarch64_get_qualifier_esize(q0);
  // With 64-bit elements each immediate bit stands for a whole byte: 0x81 becomes
  // 0xff000000000000ff. Floating-point immediates keep their raw eight bits.
  if (!info->imm.is_fp && esize0 == 8) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
      if (imm8 & (1u << i)) v |= 0xffull << (8 * i);
    imm8 = v;
  }
  info->imm.value = int64_t(imm8);
  const aarch64_opnd_qualifier_t q = expected_qualifier(inst, 1);
  if (q == AARCH64_OPND_QLF_ERR) return false;
  info->qualifier = q;
  switch (q) {
    // MSL shifts ones in from below, by 8 or 16 only, so there is no zero amount to leave out.
    case AARCH64_OPND_QLF_MSL:
      info->shifter.kind = AARCH64_MOD_MSL;
      info->shifter.amount = bits(code, 12, 12) ? 16 : 8;
      info->shifter.operator_present = info->shifter.amount_present = true;
      break;
    case AARCH64_OPND_QLF_LSL:
      info->shifter.kind = AARCH64_MOD_LSL;
      // The number of valid shift bits follows the element: none for bytes, one for halfwords (0
      // or 8), two for words (0 to 24). An 8-byte element takes no LSL and fails.
      switch (esize0) {
        case 1: info->shifter.amount = 0; break;
        case 2: info->shifter.amount = bits(code, 13, 13) * 8; break;
        case 4: info->shifter.amount = bits(code, 14, 13) * 8; break;
        default: return false;
      }
      // A zero shift is marked absent, so the operand reads as a plain immediate.
      info->shifter.operator_present = info->shifter.amount_present = info->shifter.amount != 0;
      break;
    case AARCH64_OPND_QLF_NIL:
      info->shifter.kind = AARCH64_MOD_NONE;
      break;
    default:
      return false;
  }
  return true;
}

// Works out the width of an FP/SIMD transfer register from the word itself. Pairs and literal
// loads encode S, D, Q in bits 31:30; other loads and stores use bit 23 above the size bits.
bool ext_ft(aarch64_opnd_info* info, aarch64_insn code, const aarch64_inst* inst) {
  info->reg.regno = bits(code, 4, 0);
  const uint32_t cls = inst->opcode->iclass;
  if (cls == ldst_pair_noalloc || cls == ldst_pair_offset || cls == ldst_pair_indexed ||
      cls == loadlit) {
    switch (bits(code, 31, 30)) {
      case 0: info->qualifier = AARCH64_OPND_QLF_S_S; break;
      case 1: info->qualifier = AARCH64_OPND_QLF_S_D; break;
      case 2: info->qualifier = AARCH64_OPND_QLF_S_Q; break;
      default: return false;
    }
    return true;
  }
  // Size 11 with bit 23 clear gives 3, a D register; bit 23 set with size 00 gives 4, a Q
  // register. Larger values have no register width. The sum in the assignment needs B to Q to be
  // consecutive enumerators.
  const uint32_t v = (bits(code, 23, 23) << 2) | bits(code, 31, 30);
  if (v > 4) return false;
  info->qualifier = aarch64_opnd_qualifier_t(AARCH64_OPND_QLF_S_B + v);
  return true;
}

bool ext_addr_regoff(aarch64_opnd_info* info, aarch64_insn code, const aarch64_inst* inst) {
  info->addr.base_regno = bits(code, 9, 5);
  info->addr.offset.regno = bits(code, 20, 16);
  const uint32_t option = bits(code, 15, 13);
  info->shifter.kind = aarch64_modifier_from_value(option, true);
  // An unsigned extension of a 64-bit register changes nothing, so it is given its usual name LSL.
  if (info->shifter.kind == AARCH64_MOD_UXTX) info->shifter.kind = AARCH64_MOD_LSL;
  info->shifter.operator_present = true;
  // Bit 12 only says whether the offset is scaled; the amount is the log2 of the access size, 3
  // for 8 bytes. A byte access with the bit set has amount 0 but is marked present, which keeps it
  // distinct from the form with the bit clear.
  if (!bits(code, 12, 12)) {
    info->shifter.amount = 0;
    info->shifter.amount_present = false;
  } else {
    const aarch64_opnd_qualifier_t q = expected_qualifier(inst, info->idx);
    if (!operand_variant_qualifier_p(q)) return false;
    info->qualifier = q;
    info->shifter.amount = log2_size(aarch64_get_qualifier_esize(q));
    info->shifter.amount_present = true;
  }
  return true;
}

// Handles base plus signed offset, in offset, pre-indexed and post-indexed form. The offset is
// decoded and scaled first; then the instruction class, and where needed an index bit, settles
// writeback.
bool ext_addr_simm(const aarch64_operand* self, aarch64_opnd_info* info, aarch64_insn code,
                   const aarch64_inst* inst) {
  const aarch64_opnd_qualifier_t q = expected_qualifier(inst, info->idx);
  // A missing qualifier is not yet an error, because an unscaled offset does not need one; the
  // scaled path below checks again and fails.
  if (operand_variant_qualifier_p(q)) info->qualifier = q;
  info->addr.base_regno = bits(code, 9, 5);
  const aarch64_field f0 = self->fields[0];
  int64_t off;
  if (info->type == AARCH64_OPND_ADDR_SIMM10) {
    // The sign sits apart in bit 22, above the nine bits 20:12, and the unit is 8 bytes: all ones
    // gives -8.
    off = sign_extend((bits(code, 22, 22) << 9) | bits(code, 20, 12), 10) * 8;
  } else {
    off = sign_extend(field_value(f0, code), f0.width);
    // Seven-bit offsets, used by register pairs, and tag offsets count units of the access size:
    // 1111110 with 8-byte registers is -2 * 8 = -16. The other widths are already in bytes.
    if (f0.width == 7 || q == AARCH64_OPND_QLF_imm_tag) {
      if (!operand_variant_qualifier_p(q)) return false;
      off *= aarch64_get_qualifier_esize(q);
    }
  }
  info->addr.offset.imm = int32_t(off);
  const uint32_t cls = inst->opcode->iclass;
  // These forms leave the base register unchanged. For ldst_ldrpac the word decides, through bit
  // 11. Neither preind nor postind is written on this path.
  if (cls == ldst_unprivileged || cls == ldst_unscaled_imm || cls == ldst_pair_noalloc ||
      cls == ldst_pair_offset || info->type == AARCH64_OPND_ADDR_OFFSET ||
      (cls == ldst_ldrpac && !bits(code, 11, 11))) {
    info->addr.writeback = false;
  } else {
    info->addr.writeback = true;
    // The pre/post bit is described by the field after the offset, which is entry 2 rather than 1
    // for ADDR_SIMM10. The order of the operand table's fields matters here.
    const aarch64_field f1 = self->fields[info->type == AARCH64_OPND_ADDR_SIMM10 ? 2 : 1];
    if (field_value(f1, code))
      info->addr.preind = true;
    else
      info->addr.postind = true;
  }
  return true;
}

bool ext_addr_uimm12(aarch64_opnd_info* info, aarch64_insn code, const aarch64_inst* inst) {
  const aarch64_opnd_qualifier_t q = expected_qualifier(inst, info->idx);
  if (!operand_variant_qualifier_p(q)) return false;
  info->qualifier = q;
  info->addr.base_regno = bits(code, 9, 5);
  // The offset is unsigned and counts accesses: 3 with an 8-byte register is 24. The largest, 4095
  // * 16, fits easily in the signed field.
  info->addr.offset.imm = int32_t(bits(code, 21, 10) * uint32_t(aarch64_get_qualifier_esize(q)));
  return true;
}

// Register 31 in the offset field means an immediate equal to the bytes transferred. That number
// is not in the word but follows from the register list, so operand 0 must have been extracted,
// with its qualifier, before this one.
bool ext_simd_addr_post(aarch64_opnd_info* info, aarch64_insn code, const aarch64_inst* inst) {
  info->addr.base_regno = bits(code, 9, 5);
  info->addr.offset.regno = bits(code, 20, 16);
  if (info->addr.offset.regno != 31) {
    info->addr.offset.is_reg = 1;
  } else {
    const aarch64_opnd_info& list = inst->operands[0];
    if (!operand_variant_qualifier_p(list.qualifier)) return false;
    const int esize = aarch64_get_qualifier_esize(list.qualifier);
    // A replicating load reads one element per structure member. An entry with value 1 reads a
    // single element even when it fills two registers, so the register count must not be used
    // there.
    if (list.type == AARCH64_OPND_LVt_AL)
      info->addr.offset.imm = int32_t((opcode_value(inst) == 1 ? 1 : list.reglist.num_regs) * esize);
    else
      info->addr.offset.imm = int32_t(list.reglist.num_regs * esize *
                                      aarch64_get_qualifier_nelem(list.qualifier));
  }
  info->addr.writeback = true;
  info->addr.postind = true;
  return true;
}

// SVE addresses: a base and an immediate offset (a multiple of the vector
// length when `vl`), or a base and a register offset with a modifier.
// An SVE shift amount: the highest set bit of tsz gives the element, the
// rest of tsz:imm3 the amount (right shifts count down from the element).
bool sve_shift_imm(aarch64_opnd_info* info, uint32_t tsz, uint32_t imm3, bool right) {
  // Rejects the encodings without a size bit, and keeps 0 away from the leading-zero count.
  if (tsz == 0) return false;
  const int h = 31 - __builtin_clz(tsz);
  const int64_t v = (int64_t(tsz) << 3) | imm3;
  // For tsz = 0010 and imm3 = 5, h is 1 (halfwords) and v is 21: a right shift is 32 - 21 = 11, a
  // left shift 21 - 16 = 5. Right shifts so run from 1 to the element size, left shifts from 0 to
  // one less.
  info->imm.value = right ? (16 << h) - v : v - (8 << h);
  return true;
}

// Callers pass the offset already scaled: in bytes when vl is false, otherwise in vector lengths.
void sve_imm_address(aarch64_opnd_info* info, aarch64_insn code, int64_t offset, bool vl) {
  info->addr.base_regno = bits(code, 9, 5);
  info->addr.offset.imm = int32_t(offset);
  info->addr.offset.is_reg = 0;
  info->addr.preind = true;
  // MUL VL belongs only to a non-zero offset; with offset 0 the modifier is dropped and the base
  // stands alone.
  info->shifter.kind = vl && offset != 0 ? AARCH64_MOD_MUL_VL : AARCH64_MOD_NONE;
  info->shifter.amount = 1;
  info->shifter.operator_present = vl && offset != 0;
  info->shifter.amount_present = false;
}

// The operator and its amount are marked separately: UXTW with amount 0 is present without a
// number, while a zero LSL is left out when the caller passes false.
void sve_reg_address(aarch64_opnd_info* info, aarch64_insn code, uint32_t kind, uint32_t amount,
                     bool operator_present) {
  info->addr.base_regno = bits(code, 9, 5);
  info->addr.offset.regno = bits(code, 20, 16);
  info->addr.offset.is_reg = 1;
  info->addr.preind = true;
  info->shifter.kind = kind;
  info->shifter.amount = amount;
  info->shifter.operator_present = operator_present;
  info->shifter.amount_present = amount != 0;
}

// log2 of the element size in bytes of a B..Q qualifier; -1 for others.
int element_log2(aarch64_opnd_qualifier_t q) {
  switch (q) {
    case AARCH64_OPND_QLF_S_B: return 0;
    case AARCH64_OPND_QLF_S_H: return 1;
    case AARCH64_OPND_QLF_S_S: return 2;
    case AARCH64_OPND_QLF_S_D: return 3;
    case AARCH64_OPND_QLF_S_Q: return 4;
    default: return -1;
  }
}

// A tile slice: the element size splits the four bits F into tile number
// and slice index; w12..w15 and the direction come from bits 14:13 and 15.
bool ext_za_slice(aarch64_opnd_info* info, aarch64_insn code, uint32_t f) {
  // The size is not derived here: the qualifier has to be in info before the call, or the slice is
  // refused.
  const int esize = element_log2(info->qualifier);
  if (esize < 0) return false;
  // Larger elements mean more tiles with fewer slices per field value. For S, esize is 2 and f =
  // 1101 gives tile 3, slice 1; bytes have only tile 0 with slices 0 to 15, and Q has tiles 0 to
  // 15 with slice 0.
  info->za_slice.tile = f >> (4 - esize);
  info->za_slice.index = f & ((1u << (4 - esize)) - 1);
  info->za_slice.index_regno = 12 + bits(code, 14, 13);
  info->za_slice.vertical = bits(code, 15, 15) != 0;
  return true;
}

bool ext_sys_op(aarch64_sys_op_kind kind, aarch64_opnd_info* info, aarch64_insn code) {
  // Bits 18:5 are op1, CRn, CRm and op2 joined, the full key of a system operation. The row found
  // is kept by pointer, and the Rt_SYS case later asks it whether a register is needed.
  const aarch64_sys_ins_reg* row = aarch64_sys_op_lookup(kind, bits(code, 18, 5));
  if (row == nullptr) return false;
  info->sys_op = row;
  return true;
}

}  // namespace

// Dispatches on info->type, which the caller sets together with info->idx. A false result means
// the word does not fit this candidate. Several cases read operands of lower index from inst, so
// operands have to be extracted in ascending order. On failure info may be partly written.
bool aarch64_extract_operand(const aarch64_operand* self, aarch64_opnd_info* info,
                             aarch64_insn code, const aarch64_inst* inst,
                             aarch64_operand_error* errors) {
  (void)errors;
  switch (info->type) {
    // These operands are implied by the instruction, so there is nothing to read from the word.
    case AARCH64_OPND_X16:
    case AARCH64_OPND_BARRIER_PSB:
    case AARCH64_OPND_BARRIER_GCSB:
      return true;
    case AARCH64_OPND_RCPC3_ADDR_OPT_POSTIND: case AARCH64_OPND_RCPC3_ADDR_OPT_PREIND_WB:
    case AARCH64_OPND_RCPC3_ADDR_POSTIND: case AARCH64_OPND_RCPC3_ADDR_PREIND_WB: {
      // The offset is implied: the bytes transferred, one register or a pair.
      const aarch64_opnd_qualifier_t q = inst->opcode->qualifier_seqs[0][0];
      if (!operand_variant_qualifier_p(q)) return false;
      // At index 2 two registers come before the address, so twice the register size is moved.
      const int pair = info->idx == 2 ? 2 : 1;
      const int32_t size = aarch64_get_qualifier_esize(q) * pair;
      const bool opt = info->type == AARCH64_OPND_RCPC3_ADDR_OPT_POSTIND ||
                       info->type == AARCH64_OPND_RCPC3_ADDR_OPT_PREIND_WB;
      const bool pre = info->type == AARCH64_OPND_RCPC3_ADDR_OPT_PREIND_WB ||
                       info->type == AARCH64_OPND_RCPC3_ADDR_PREIND_WB;
      info->addr.base_regno = bits(code, 9, 5);
      // In the optional forms a set bit 12 selects the plain base address, with neither offset nor
      // writeback.
      info->addr.writeback = !(opt && bits(code, 12, 12));
      info->addr.preind = pre && info->addr.writeback;
      info->addr.postind = !pre && info->addr.writeback;
      info->addr.offset.is_reg = 0;
      // Pre-indexing moves down and post-indexing up: a pair of 8-byte registers gives -16 or 16.
      info->addr.offset.imm = info->addr.writeback ? (pre ? -size : size) : 0;
      return true;
    }
    case AARCH64_OPND_ADDR_PCREL16_NEG:
      // A label at or before the instruction, in words.
      info->imm.value = -int64_t(bits(code, 20, 5)) * 4;
      return true;
    case AARCH64_OPND_Rt_LS64:
      // The first of eight consecutive registers: even, at most x22.
      info->reg.regno = bits(code, 4, 0);
      // The shift test excludes 24 to 31, so the eight registers end at x29 at the latest.
      return (info->reg.regno & 1) == 0 && (info->reg.regno >> 3) != 3;
    case AARCH64_OPND_LSE128_Rt: case AARCH64_OPND_LSE128_Rt2:
      // The 128-bit pair forms have no zero register.
      info->reg.regno = field_value(self->fields[0], code);
      return info->reg.regno != 31;
    case AARCH64_OPND_Rm_LSL:
      info->reg.regno = bits(code, 20, 16);
      info->shifter.kind = AARCH64_MOD_LSL;
      info->shifter.amount = bits(code, 12, 10);
      info->shifter.operator_present = info->shifter.amount != 0;
      return true;
    case AARCH64_OPND_SME_SM_ZA: {
      // CRm<2:1>: 1 streaming mode, 2 ZA; both (3) is the form without operand.
      const uint32_t v = bits(code, 10, 9);
      // The register number carries a letter here instead of a number. It is set even for the
      // refused values, so it means something only when the result is true.
      info->reg.regno = v == 1 ? 's' : 'z';
      return v == 1 || v == 2;
    }
    case AARCH64_OPND_BRBOP:
      info->imm.value = bits(code, 5, 5);
      return true;
    case AARCH64_OPND_Rd: case AARCH64_OPND_Rn: case AARCH64_OPND_Rm: case AARCH64_OPND_Rt:
    case AARCH64_OPND_Rt2: case AARCH64_OPND_Rt_SP: case AARCH64_OPND_Rs: case AARCH64_OPND_Ra:
    case AARCH64_OPND_Rd_SP: case AARCH64_OPND_Rn_SP: case AARCH64_OPND_Rm_SP:
    case AARCH64_OPND_Fd: case AARCH64_OPND_Fn: case AARCH64_OPND_Fm: case AARCH64_OPND_Fa:
    case AARCH64_OPND_Ft2: case AARCH64_OPND_Sd: case AARCH64_OPND_Sn: case AARCH64_OPND_Sm:
    case AARCH64_OPND_Va: case AARCH64_OPND_Vd: case AARCH64_OPND_Vn: case AARCH64_OPND_Vm:
    case AARCH64_OPND_VdD1: case AARCH64_OPND_VnD1:
      info->reg.regno = field_value(self->fields[0], code);
      return true;
    case AARCH64_OPND_MOPS_ADDR_Rd: case AARCH64_OPND_MOPS_ADDR_Rs: case AARCH64_OPND_MOPS_WB_Rn:
      info->reg.regno = field_value(self->fields[0], code);
      // Register 31 is refused for the memory copy and set operands.
      return info->reg.regno != 31;
    case AARCH64_OPND_Rt_SYS:
      info->reg.regno = bits(code, 4, 0);
      // Register 31 normally means the operand was omitted. If the system operation in operand 0
      // takes a register, it is a real zero register and must still be shown, so operand 0 has to
      // be decoded first.
      info->present = info->reg.regno != 31 ||
                      (info->idx == 1 && inst->operands[0].sys_op != nullptr &&
                       aarch64_get_operand_class(inst->operands[0].type) ==
                           AARCH64_OPND_CLASS_SYSTEM &&
                       aarch64_sys_op_has_xt(inst->operands[0].sys_op));
      return true;
    case AARCH64_OPND_PAIRREG:
    case AARCH64_OPND_PAIRREG_OR_XZR: {
      assert(info->idx == 1 || info->idx == 2 || info->idx == 3 || info->idx == 5);
      const uint32_t prev = inst->operands[info->idx - 1].reg.regno;
      // The second register of a pair is not encoded: it follows the one before it, and the zero
      // register pairs with itself instead of running on to 32.
      info->reg.regno = prev == 31 ? 31 : prev + 1;
      return true;
    }
    case AARCH64_OPND_Ft:
      return ext_ft(info, code, inst);
    case AARCH64_OPND_Ed: case AARCH64_OPND_En: case AARCH64_OPND_Em: case AARCH64_OPND_Em16:
      return ext_reglane(info, code, inst);
    case AARCH64_OPND_LVt:
      return ext_ldst_reglist(info, code, inst);
    case AARCH64_OPND_LVt_AL:
      info->reglist.first_regno = uint8_t(bits(code, 4, 0));
      // The field holds the count less one, high bit in 13 and low bit in 21: bits 1 and 0 give 2
      // + 1 = 3 registers.
      info->reglist.num_regs = uint8_t(((bits(code, 13, 13) << 1) | bits(code, 21, 21)) + 1);
      info->reglist.stride = 1;
      return true;
    case AARCH64_OPND_LEt:
      return ext_ldst_elemlist(info, code, inst);
    case AARCH64_OPND_LVn_LUT:
      // One table register, or two for the 4-bit lookup of halfwords.
      info->reglist.first_regno = uint8_t(bits(code, 9, 5));
      info->reglist.num_regs = uint8_t(opcode_value(inst));
      info->reglist.stride = 1;
      info->reglist.has_index = false;
      return info->reglist.num_regs >= 1;
    // The position of the lane index differs between these types, so it comes from the operand's
    // second field, while the register is at 20:16 in all three.
    case AARCH64_OPND_Em_INDEX1_14: case AARCH64_OPND_Em_INDEX2_13: case AARCH64_OPND_Em_INDEX3_12:
      info->reglane.regno = bits(code, 20, 16);
      info->reglane.index = field_value(self->fields[1], code);
      return true;
    case AARCH64_OPND_LVn:
      info->reglist.first_regno = uint8_t(bits(code, 9, 5));
      info->reglist.num_regs = uint8_t(bits(code, 14, 13) + 1);
      info->reglist.stride = 1;
      return true;
    case AARCH64_OPND_Rm_EXT: {
      info->reg.regno = bits(code, 20, 16);
      const uint32_t option = bits(code, 15, 13);
      info->shifter.kind = aarch64_modifier_from_value(option, true);
      info->shifter.amount = bits(code, 12, 10);
      info->shifter.operator_present = true;
      // The extension is marked present even with amount 0, unlike the number after it.
      info->shifter.amount_present = info->shifter.amount != 0;
      // A 64-bit source register only with the X extensions of 64-bit forms.
      info->qualifier = (option & 3) == 3 && bits(code, 31, 31) ? AARCH64_OPND_QLF_X
                                                                 : AARCH64_OPND_QLF_W;
      return true;
    }
    case AARCH64_OPND_Rm_SFT:
      info->reg.regno = bits(code, 20, 16);
      // The false argument asks for the shift names rather than the extension names used by
      // Rm_EXT.
      info->shifter.kind = aarch64_modifier_from_value(bits(code, 23, 22), false);
      info->shifter.amount = bits(code, 15, 10);
      info->shifter.operator_present = info->shifter.amount_present = true;
      return true;
    case AARCH64_OPND_FBITS:
      // The word holds 64 minus the number of fraction bits, so 60 means 4.
      info->imm.value = 64 - int64_t(bits(code, 15, 10));
      return true;
    case AARCH64_OPND_LIMM: {
      // Operand 0 gives the register width, which limits the pattern: a 64-bit element is refused
      // for a 32-bit destination.
      const aarch64_opnd_qualifier_t q = expected_qualifier(inst, 0);
      if (!operand_variant_qualifier_p(q)) return false;
      bool ok;
      const uint64_t v = decode_bitmask(bits(code, 22, 22), bits(code, 21, 16), bits(code, 15, 10),
                                        aarch64_get_qualifier_esize(q), &ok);
      info->imm.value = int64_t(v);
      return ok;
    }
    case AARCH64_OPND_AIMM:
      info->imm.value = bits(code, 21, 10);
      info->shifter.kind = AARCH64_MOD_LSL;
      // The shift by 12 is kept beside the value, not applied to it, so imm.value stays within 0
      // to 4095.
      info->shifter.amount = bits(code, 22, 22) ? 12 : 0;
      info->shifter.operator_present = info->shifter.amount_present = info->shifter.amount != 0;
      return true;
    case AARCH64_OPND_HALF:
      info->imm.value = bits(code, 20, 5);
      info->shifter.kind = AARCH64_MOD_LSL;
      // The two-bit field selects a 16-bit slice of the register, giving shifts of 0, 16, 32 or
      // 48.
      info->shifter.amount = bits(code, 22, 21) * 16;
      info->shifter.operator_present = info->shifter.amount_present = info->shifter.amount != 0;
      return true;
    case AARCH64_OPND_FPIMM:
      // The value stays in its packed eight-bit form; is_fp tells readers that it is not an
      // integer.
      info->imm.value = bits(code, 20, 13);
      info->imm.is_fp = true;
      return true;
    case AARCH64_OPND_SIMD_IMM: case AARCH64_OPND_SIMD_IMM_SFT: case AARCH64_OPND_SIMD_FPIMM:
      return ext_advsimd_imm_modified(info, code, inst);
    case AARCH64_OPND_IMM_VLSL: case AARCH64_OPND_IMM_VLSR:
      return ext_advsimd_imm_shift(info, code, inst);
    case AARCH64_OPND_IMM_ROT1: case AARCH64_OPND_IMM_ROT2:
      info->imm.value = int64_t(field_value(self->fields[0], code)) * 90;
      return true;
    case AARCH64_OPND_IMM_ROT3:
      // One bit chooses between the two odd quarter turns, 90 and 270 degrees; ROT1 and ROT2
      // instead count quarter turns from 0.
      info->imm.value = 90 + 180 * int64_t(bits(code, 12, 12));
      return true;
    case AARCH64_OPND_SVE_IMM_ROT1:
      info->imm.value = int64_t(bits(code, 11, 10)) * 90;
      return true;
    case AARCH64_OPND_SVE_IMM_ROT2: case AARCH64_OPND_SVE_IMM_ROT3:
      info->imm.value = 90 + 180 * int64_t(field_value(self->fields[0], code));
      return true;
    case AARCH64_OPND_SHLL_IMM:
      // The shift must equal the source element size, 8, 16 or 32, so it comes from the size bits;
      // size 3 has no wider element to go to.
      info->imm.value = 8 << bits(code, 23, 22);
      return bits(code, 23, 22) != 3;
    case AARCH64_OPND_COND: case AARCH64_OPND_COND1:
      info->cond = get_cond_from_value(bits(code, 15, 12));
      return true;
    case AARCH64_OPND_ADDR_SIMPLE: case AARCH64_OPND_SIMD_ADDR_SIMPLE:
      info->addr.base_regno = bits(code, 9, 5);
      return true;
    case AARCH64_OPND_ADDR_REGOFF:
      return ext_addr_regoff(info, code, inst);
    case AARCH64_OPND_ADDR_SIMM7: case AARCH64_OPND_ADDR_SIMM9: case AARCH64_OPND_ADDR_SIMM10:
    case AARCH64_OPND_ADDR_OFFSET: case AARCH64_OPND_ADDR_SIMM11: case AARCH64_OPND_ADDR_SIMM13:
      return ext_addr_simm(self, info, code, inst);
    case AARCH64_OPND_ADDR_UIMM12:
      return ext_addr_uimm12(info, code, inst);
    case AARCH64_OPND_SIMD_ADDR_POST:
      return ext_simd_addr_post(info, code, inst);
    case AARCH64_OPND_SYSREG: {
      info->sysreg.value = bits(code, 20, 5);
      // The access the instruction makes: a read (MRS) or a write (MSR).
      const uint64_t rw = inst->opcode->flags & (F_SYS_READ | F_SYS_WRITE);
      // Direction matters only for system_ins entries. If both flags or neither are set, no
      // direction is recorded.
      info->sysreg.flags = inst->opcode->iclass != system_ins ? 0
                           : rw == F_SYS_READ                 ? SYSREG_READ_ONLY
                           : rw == F_SYS_WRITE                ? SYSREG_WRITE_ONLY
                                                              : 0;
      return true;
    }
    case AARCH64_OPND_PSTATEFIELD: {
      // The key is op1:op2. Entries flagged PSTATE_CRM_ENCODED share it and are told apart by CRm,
      // held in bits 9:6 of their flags; the mask 14 ignores the lowest bit of CRm in the word.
      // The first match wins, and its flags are stored because the UIMM4 case needs them.
      const uint32_t v = (bits(code, 18, 16) << 3) | bits(code, 7, 5);
      for (const aarch64_name_value* p = aarch64_pstatefields; p->name != nullptr; ++p)
        if (p->value == v && (!(p->flags & PSTATE_CRM_ENCODED) ||
                              ((p->flags >> 6) & 15) == (bits(code, 11, 8) & 14))) {
          info->sysreg.value = v;
          info->sysreg.flags = p->flags;
          return true;
        }
      return false;
    }
    case AARCH64_OPND_UIMM4:
      // The whole field is read first and then trimmed by a mask from bits 14:11 of the field's
      // flags, so a mask of 1 keeps just the lowest bit. This needs the PSTATE operand, at index
      // 0, to be done before.
      if (!ext_imm(self, info, code, inst)) return false;
      // A field told apart by CRm keeps only its immediate bits of CRm.
      if (info->idx == 1 && inst->operands[0].type == AARCH64_OPND_PSTATEFIELD &&
          (inst->operands[0].sysreg.flags & PSTATE_IMM_IN_CRM))
        info->imm.value &= (inst->operands[0].sysreg.flags >> 11) & 15;
      return true;
    case AARCH64_OPND_SYSREG_AT: return ext_sys_op(SYS_OP_AT, info, code);
    case AARCH64_OPND_SYSREG_DC: return ext_sys_op(SYS_OP_DC, info, code);
    case AARCH64_OPND_SYSREG_IC: return ext_sys_op(SYS_OP_IC, info, code);
    case AARCH64_OPND_SYSREG_TLBI: return ext_sys_op(SYS_OP_TLBI, info, code);
    case AARCH64_OPND_SYSREG_SR: return ext_sys_op(SYS_OP_SR, info, code);
    case AARCH64_OPND_SYSREG_TLBIP:
      // Only the operations with a 128-bit form.
      return ext_sys_op(SYS_OP_TLBI, info, code) && (info->sys_op->flags & SYS_OP_TLBIP);
    case AARCH64_OPND_BARRIER: case AARCH64_OPND_BARRIER_ISB:
      // The four bits index the table directly, so it must have an entry for each of the 16
      // values, in encoding order.
      info->barrier = &aarch64_barrier_options[bits(code, 11, 8)];
      return true;
    case AARCH64_OPND_BARRIER_DSB_NXS:
      info->barrier = &aarch64_barrier_dsb_nxs_options[bits(code, 11, 10)];
      return true;
    case AARCH64_OPND_PRFOP:
      info->imm.value = bits(code, 4, 0);
      return true;
    case AARCH64_OPND_RPRFMOP:
      return ext_imm(self, info, code, inst);
    case AARCH64_OPND_BTI_TARGET: {
      // CRm:op2 selects the hint. The loop does not stop at a match, so with equal values the last
      // table entry would win; with none the candidate is refused.
      const uint32_t v = bits(code, 11, 5);
      info->hint = nullptr;
      for (const aarch64_name_value* h = aarch64_hint_options; h->name != nullptr; ++h)
        if (h->value == v) info->hint = h;
      return info->hint != nullptr;
    }
    // No bits are read, and info->imm keeps what it already held.
    case AARCH64_OPND_IMM0: case AARCH64_OPND_FPIMM0: case AARCH64_OPND_IMM_MOV:
      return true;
    case AARCH64_OPND_SVE_Zd: case AARCH64_OPND_SVE_Zn: case AARCH64_OPND_SVE_Zm_5:
    case AARCH64_OPND_SVE_Zm_16: case AARCH64_OPND_SVE_Za_5: case AARCH64_OPND_SVE_Za_16:
    case AARCH64_OPND_SVE_Pd: case AARCH64_OPND_SVE_Pg3: case AARCH64_OPND_SVE_Pg4_10:
    case AARCH64_OPND_SVE_Pg4_16: case AARCH64_OPND_SVE_Pt: case AARCH64_OPND_SVE_Zt:
    case AARCH64_OPND_SVE_Pn: case AARCH64_OPND_SVE_Pm: case AARCH64_OPND_SVE_Rn_SP:
    case AARCH64_OPND_SVE_Vd: case AARCH64_OPND_SVE_Vn: case AARCH64_OPND_SME_Pm:
    case AARCH64_OPND_SME_ZAda_1b: case AARCH64_OPND_SME_ZAda_2b:
    case AARCH64_OPND_SME_ZAda_3b:
      info->reg.regno = field_value(self->fields[0], code);
      return true;
    case AARCH64_OPND_SVE_ZtxN: case AARCH64_OPND_SVE_Zt2: case AARCH64_OPND_SVE_Zt3:
    case AARCH64_OPND_SVE_Zt4:
      info->reglist.first_regno = uint8_t(bits(code, 4, 0));
      // The list length is stored in bits 8:5 of the operand's flags. Other SVE cases use the same
      // bits for a scale or a shift.
      info->reglist.num_regs = uint8_t((self->flags >> 5) & 15);
      info->reglist.stride = 1;
      return true;
    case AARCH64_OPND_SVE_Zn_INDEX: {
      // The lowest set bit of tsz gives the element; the rest is the index.
      info->reglane.regno = bits(code, 9, 5);
      // For t = 0001100 the lowest set bit is 2, so S elements, and the lane is 12 >> 3 = 1. The
      // marker must lie in the low five bits: the upper two are index only and may not supply the
      // size, which the test for zero ensures.
      const uint32_t t = (bits(code, 23, 22) << 5) | bits(code, 20, 16);
      if ((t & 31) == 0) return false;
      const int low = __builtin_ctz(t);
      info->reglane.index = t >> (low + 1);
      info->qualifier = aarch64_opnd_qualifier_t(AARCH64_OPND_QLF_S_B + low);
      return true;
    }
    case AARCH64_OPND_SVE_PATTERN:
      info->imm.value = bits(code, 9, 5);
      return true;
    case AARCH64_OPND_SVE_PATTERN_SCALED:
      info->imm.value = bits(code, 9, 5);
      info->shifter.kind = AARCH64_MOD_MUL;
      // The multiplier is stored less one, giving 1 to 16; a multiplier of 1 is left out.
      info->shifter.amount = bits(code, 19, 16) + 1;
      info->shifter.operator_present = info->shifter.amount_present = info->shifter.amount != 1;
      return true;
    case AARCH64_OPND_SVE_ASIMM: case AARCH64_OPND_SVE_AIMM: {
      const bool sh = bits(code, 13, 13);
      // Byte elements take no shifted immediate.
      if (sh && inst->operands[0].qualifier == AARCH64_OPND_QLF_S_B) return false;
      const int64_t imm8 = info->type == AARCH64_OPND_SVE_ASIMM ? int64_t(int8_t(bits(code, 12, 5)))
                                                              : int64_t(bits(code, 12, 5));
      info->shifter.kind = AARCH64_MOD_LSL;
      info->shifter.amount = 0;
      info->shifter.operator_present = info->shifter.amount_present = false;
      // A shifted value is folded into one number, so 1 with the shift becomes 256 and a signed -1
      // becomes -256. Zero is the exception: folding would make it look like the unshifted zero,
      // so its shift by 8 is kept explicit.
      if (!sh) {
        info->imm.value = imm8;
      } else if (imm8 != 0) {
        info->imm.value = imm8 * 256;
      } else {
        info->imm.value = 0;
        info->shifter.amount = 8;
        info->shifter.operator_present = info->shifter.amount_present = true;
      }
      return true;
    }
    // The shift cases differ only in where tsz and imm3 lie in the word; the arithmetic is shared.
    case AARCH64_OPND_SVE_SHLIMM_UNPRED: case AARCH64_OPND_SVE_SHRIMM_UNPRED:
      return sve_shift_imm(info, (bits(code, 23, 22) << 2) | bits(code, 20, 19), bits(code, 18, 16),
                           info->type == AARCH64_OPND_SVE_SHRIMM_UNPRED);
    case AARCH64_OPND_SVE_SHLIMM_PRED: case AARCH64_OPND_SVE_SHRIMM_PRED:
      return sve_shift_imm(info, (bits(code, 23, 22) << 2) | bits(code, 9, 8), bits(code, 7, 5),
                           info->type == AARCH64_OPND_SVE_SHRIMM_PRED);
    case AARCH64_OPND_SVE_SHLIMM_UNPRED_22: case AARCH64_OPND_SVE_SHRIMM_UNPRED_22:
      // Only one high size bit exists in this form, so the element can be B, H or S but not D.
      return sve_shift_imm(info, (bits(code, 22, 22) << 2) | bits(code, 20, 19), bits(code, 18, 16),
                           info->type == AARCH64_OPND_SVE_SHRIMM_UNPRED_22);
    case AARCH64_OPND_SVE_ADDR_RI_S4x16: case AARCH64_OPND_SVE_ADDR_RI_S4x32:
      // These offsets are in bytes, not vector lengths: four signed bits times 16 cover -128 to
      // 112.
      sve_imm_address(info, code,
                      sign_extend(bits(code, 19, 16), 4) *
                          (info->type == AARCH64_OPND_SVE_ADDR_RI_S4x16 ? 16 : 32),
                      false);
      return true;
    case AARCH64_OPND_SVE_ADDR_RI_S4xVL: case AARCH64_OPND_SVE_ADDR_RI_S4x2xVL:
    case AARCH64_OPND_SVE_ADDR_RI_S4x3xVL: case AARCH64_OPND_SVE_ADDR_RI_S4x4xVL:
      // The offset counts whole register lists. Flags bits 8:5 hold the list length less one, so a
      // stored 2 makes the range -24 to 21 in steps of 3.
      sve_imm_address(info, code,
                      sign_extend(bits(code, 19, 16), 4) * int64_t(((self->flags >> 5) & 15) + 1), true);
      return true;
    case AARCH64_OPND_SVE_ADDR_RI_S6xVL:
      sve_imm_address(info, code, sign_extend(bits(code, 21, 16), 6), true);
      return true;
    case AARCH64_OPND_SVE_ADDR_RI_S9xVL:
      // The nine-bit offset is split, six high bits at 21:16 and three low bits at 12:10, and must
      // be joined before the sign is applied.
      sve_imm_address(info, code, sign_extend((bits(code, 21, 16) << 3) | bits(code, 12, 10), 9), true);
      return true;
    case AARCH64_OPND_SVE_ADDR_RI_U6: case AARCH64_OPND_SVE_ADDR_RI_U6x2:
    case AARCH64_OPND_SVE_ADDR_RI_U6x4: case AARCH64_OPND_SVE_ADDR_RI_U6x8:
      // Here flags bits 8:5 are a shift, the log2 of the access size: a field of 5 with a stored 3
      // is byte offset 40.
      sve_imm_address(info, code, int64_t(bits(code, 21, 16)) << ((self->flags >> 5) & 15), false);
      return true;
    case AARCH64_OPND_SVE_ADDR_ZI_U5: case AARCH64_OPND_SVE_ADDR_ZI_U5x2:
    case AARCH64_OPND_SVE_ADDR_ZI_U5x4: case AARCH64_OPND_SVE_ADDR_ZI_U5x8:
      sve_imm_address(info, code, int64_t(bits(code, 20, 16)) << ((self->flags >> 5) & 15), false);
      return true;
    case AARCH64_OPND_SVE_ADDR_RZ_XTW: case AARCH64_OPND_SVE_ADDR_RZ_XTW1:
    case AARCH64_OPND_SVE_ADDR_RZ_XTW2: case AARCH64_OPND_SVE_ADDR_RZ_XTW3:
    case AARCH64_OPND_SVE_ADDR_RZ_XTW_14: case AARCH64_OPND_SVE_ADDR_RZ_XTW1_14:
    case AARCH64_OPND_SVE_ADDR_RZ_XTW2_14: case AARCH64_OPND_SVE_ADDR_RZ_XTW3_14:
      // The bit that chooses signed or unsigned extension lies in different places for these
      // types, so it is read through the operand's third field. The extension is always shown,
      // even with shift 0.
      sve_reg_address(info, code,
                      field_value(self->fields[2], code) ? AARCH64_MOD_SXTW : AARCH64_MOD_UXTW,
                      (self->flags >> 5) & 15, true);
      return true;
    case AARCH64_OPND_SME_PNg3:
      // Three bits can only name the upper predicates, 8 to 15.
      info->reg.regno = 8 + bits(code, 12, 10);
      return true;
    case AARCH64_OPND_SME_Zt2: case AARCH64_OPND_SME_Zt4: {
      const bool four = info->type == AARCH64_OPND_SME_Zt4;
      info->reglist.num_regs = four ? 4 : 2;
      // Consecutive lists start at a multiple of their length, so the low register bits are not
      // encoded: field value 3 starts a list of four at z12.
      info->reglist.first_regno = uint8_t(bits(code, 4, four ? 2 : 1) * info->reglist.num_regs);
      info->reglist.stride = 1;
      return true;
    }
    case AARCH64_OPND_SME_Zt2s: case AARCH64_OPND_SME_Zt4s: {
      // Strided lists start in z0..z7 or z16..z23 (two) or z0..z3 or z16..z19 (four).
      const bool four = info->type == AARCH64_OPND_SME_Zt4s;
      info->reglist.num_regs = four ? 4 : 2;
      info->reglist.stride = four ? 4 : 8;
      // Bit 4 picks the lower or upper half of the register file and the low bits the start within
      // it. For two registers, bit 4 set and low bits 5 give z21, and the stride of 8 makes the
      // other z29.
      info->reglist.first_regno = uint8_t(bits(code, 4, 4) << 4 | bits(code, four ? 1 : 2, 0));
      return true;
    }
    case AARCH64_OPND_SME_ZT0:
      return true;
    case AARCH64_OPND_SME_Zn_INDEX4_14: case AARCH64_OPND_SME_Zn_INDEX3_14:
      info->reglane.regno = bits(code, 9, 5);
      info->reglane.index = info->type == AARCH64_OPND_SME_Zn_INDEX4_14 ? bits(code, 17, 14)
                                                                        : bits(code, 16, 14);
      return true;
    case AARCH64_OPND_SME_PnT_Wm_imm: {
      // i1:tszh:tszl holds the index above a marker bit whose place gives the size.
      const uint32_t v = bits(code, 23, 22) << 3 | bits(code, 20, 18);
      const int esize = element_log2(info->qualifier);
      // Quadwords have no form here, and without a known element size the index cannot be
      // separated from the marker.
      if (esize < 0 || esize > 3) return false;
      // The predicate number is stored in the tile field and the index beside it. With S elements
      // v = 11100 gives index 28 >> 3 = 3.
      info->za_slice.tile = bits(code, 8, 5);
      info->za_slice.index = v >> (esize + 1);
      info->za_slice.index_regno = 12 + bits(code, 17, 16);
      info->za_slice.vertical = false;
      return true;
    }
    // The slice bits are at 3:0 for these operands and at 8:5 for SME_ZA_HV_n; the split into tile
    // and index is the same.
    case AARCH64_OPND_SME_ZA_HV_list: case AARCH64_OPND_SME_ZA_HV_d:
      return ext_za_slice(info, code, bits(code, 3, 0));
    case AARCH64_OPND_SME_ZA_HV_n:
      return ext_za_slice(info, code, bits(code, 8, 5));
    case AARCH64_OPND_SME_ZA_array:
      // The array is addressed as a whole, so there is no tile number and no element size to
      // consult.
      info->za_slice.tile = 0;
      info->za_slice.index = bits(code, 3, 0);
      info->za_slice.index_regno = 12 + bits(code, 14, 13);
      info->za_slice.vertical = false;
      return true;
    case AARCH64_OPND_SME_ADDR_RI_U4xVL:
      sve_imm_address(info, code, bits(code, 3, 0), true);
      return true;
    case AARCH64_OPND_SME_ZERO_list:
      info->imm.value = bits(code, 7, 0);
      info->imm.is_fp = false;
      return true;
    case AARCH64_OPND_SME_ADDR_RR: {
      // Quadword accesses are marked by all three bits being set. They must be tested first, since
      // the lower two alone would read as a shift of 3.
      const uint32_t shift = bits(code, 24, 22) == 7 ? 4 : bits(code, 23, 22);
      sve_reg_address(info, code, AARCH64_MOD_LSL, shift, shift != 0);
      return true;
    }
    case AARCH64_OPND_SVE_ZnxN2:
      info->reglist.first_regno = uint8_t(bits(code, 9, 5));
      info->reglist.num_regs = 2;
      info->reglist.stride = 1;
      return true;
    case AARCH64_OPND_SVE_Zm3_INDEX_H:
      // Three bits for the register leave room for a three-bit lane, so only z0 to z7 can be
      // named. The cases below trade register bits for index bits in the same way.
      info->reglane.regno = bits(code, 18, 16);
      info->reglane.index = int64_t((bits(code, 22, 22) << 2) | bits(code, 20, 19));
      return true;
    case AARCH64_OPND_SVE_Zm3_INDEX_S:
      info->reglane.regno = bits(code, 18, 16);
      info->reglane.index = bits(code, 20, 19);
      return true;
    case AARCH64_OPND_SVE_Zm4_INDEX_D:
      info->reglane.regno = bits(code, 19, 16);
      info->reglane.index = bits(code, 20, 20);
      return true;
    case AARCH64_OPND_SVE_Zm3_11_INDEX:
      info->reglane.regno = bits(code, 18, 16);
      info->reglane.index = int64_t((bits(code, 20, 19) << 1) | bits(code, 11, 11));
      return true;
    case AARCH64_OPND_SVE_Zm4_11_INDEX:
      info->reglane.regno = bits(code, 19, 16);
      info->reglane.index = int64_t((bits(code, 20, 20) << 1) | bits(code, 11, 11));
      return true;
    case AARCH64_OPND_SVE_LIMM: case AARCH64_OPND_SVE_LIMM_MOV: {
      const int esize = aarch64_get_qualifier_esize(inst->operands[0].qualifier);
      bool ok;
      const uint64_t v =
          decode_bitmask(bits(code, 17, 17), bits(code, 16, 11), bits(code, 10, 5), 8, &ok);
      info->imm.value = int64_t(esize == 8 ? v : v & ((1ull << (esize * 8)) - 1));
      // The "mov" text of DUPM only where DUP could not make the value.
      if (info->type == AARCH64_OPND_SVE_LIMM_MOV && ok && esize != 0)
        ok = aarch64_sve_dupm_mov_immediate(uint64_t(info->imm.value), esize);
      // An element size of 0 is refused here; it has also kept the value helper above from being
      // called.
      return ok && esize != 0;
    }
    case AARCH64_OPND_SVE_FPIMM8:
      info->imm.value = bits(code, 12, 5);
      info->imm.is_fp = true;
      return true;
    case AARCH64_OPND_SVE_UIMM8_53:
      info->imm.value = int64_t((bits(code, 20, 16) << 3) | bits(code, 12, 10));
      return true;
    case AARCH64_OPND_SVE_ADDR_ZZ_LSL: case AARCH64_OPND_SVE_ADDR_ZZ_SXTW:
    case AARCH64_OPND_SVE_ADDR_ZZ_UXTW: {
      const uint32_t kind = info->type == AARCH64_OPND_SVE_ADDR_ZZ_LSL    ? AARCH64_MOD_LSL
                            : info->type == AARCH64_OPND_SVE_ADDR_ZZ_SXTW ? AARCH64_MOD_SXTW
                                                                          : AARCH64_MOD_UXTW;
      const uint32_t amount = bits(code, 11, 10);
      // A zero LSL says nothing and is dropped, whereas the extensions change the offset and are
      // shown even with amount 0.
      sve_reg_address(info, code, kind, amount, kind != AARCH64_MOD_LSL || amount != 0);
      return true;
    }
    case AARCH64_OPND_SVE_ADDR_ZX:
      sve_reg_address(info, code, AARCH64_MOD_NONE, 0, false);
      return true;
    case AARCH64_OPND_SVE_ADDR_RZ: case AARCH64_OPND_SVE_ADDR_RZ_LSL1:
    case AARCH64_OPND_SVE_ADDR_RZ_LSL2: case AARCH64_OPND_SVE_ADDR_RZ_LSL3:
    case AARCH64_OPND_SVE_ADDR_RR: case AARCH64_OPND_SVE_ADDR_RR_LSL1:
    case AARCH64_OPND_SVE_ADDR_RR_LSL2: case AARCH64_OPND_SVE_ADDR_RR_LSL3:
    case AARCH64_OPND_SVE_ADDR_RR_LSL4: case AARCH64_OPND_SVE_ADDR_RM:
    case AARCH64_OPND_SVE_ADDR_RM_LSL1: case AARCH64_OPND_SVE_ADDR_RM_LSL2:
    case AARCH64_OPND_SVE_ADDR_RM_LSL3:
    case AARCH64_OPND_SME_ADDR_RRZ: case AARCH64_OPND_SME_ADDR_RRZ_LSL1:
    case AARCH64_OPND_SME_ADDR_RRZ_LSL2: case AARCH64_OPND_SME_ADDR_RRZ_LSL3: {
      // The shift is a property of the operand type, held in flags bits 8:5, and is not encoded in
      // the word.
      const uint32_t d = (self->flags >> 5) & 15;
      sve_reg_address(info, code, AARCH64_MOD_LSL, d, d != 0);
      // Where the operand forbids the zero register as offset, register 31 makes the candidate
      // fail.
      return !((self->flags & OPD_F_NO_ZR) && info->addr.offset.regno == 31);
    }
    default: {
      // The remaining operands are offered to other extractors in turn. The two that return a
      // number use a negative one for a type that is not theirs, 0 for a failed decode and a
      // positive one for success, so a failure must end the search here rather than fall through.
      if (aarch64_sme2za_operand_p(info->type)) return aarch64_ext_sme2za(self, info, code, inst);
      if (const int r = aarch64_extract_sve21_operand(self, info, code); r >= 0) return r != 0;
      if (const int r = aarch64_extract_sme2mv(self, info, code, inst); r >= 0) return r != 0;
      // The generic field reader comes last, since it would accept an immediate or address that
      // one of the extractors above handles in its own way.
      if (aarch64_get_operand_class(info->type) == AARCH64_OPND_CLASS_IMMEDIATE ||
          aarch64_get_operand_class(info->type) == AARCH64_OPND_CLASS_ADDRESS)
        return ext_imm(self, info, code, inst);
      assert(0 && "operand kind without an extractor");
      return false;
    }
  }
}
