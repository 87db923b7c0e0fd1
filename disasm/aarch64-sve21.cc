// Operand extraction of the SVE2.1 quadword and predicate-as-counter forms
// and of the later SVE leftovers (segment-indexed vectors, PMOV indexes,
// predicate pairs, vector-length multipliers), and the DUPM alias rule.
#include <cstdint>

#include "disasm/aarch64-opc.h"

namespace {

inline uint32_t bits(aarch64_insn w, int hi, int lo) {
  return (w >> lo) & ((2u << (hi - lo)) - 1);
}

void set_list(aarch64_opnd_info* info, uint32_t first, int count) {
  info->reglist.first_regno = uint8_t(first);
  info->reglist.num_regs = uint8_t(count);
  info->reglist.stride = 1;
  info->reglist.has_index = false;
}

// PMOV: tsz:i (bits 23:22 and 18:17) holds the index below a marker bit
// whose place gives the element; the entry fixes the marker, so only the
// index is taken here.
int64_t pmov_index(aarch64_insn code) {
  const uint32_t v = bits(code, 23, 22) << 2 | bits(code, 18, 17);
  if (v == 0) return -1;
  const int top = 31 - __builtin_clz(v);
  return int64_t(v & ((1u << top) - 1));
}

// A register in the first field, an index made of the others (most
// significant first).
void reg_and_index(const aarch64_operand* self, aarch64_opnd_info* info, aarch64_insn code) {
  auto value = [&](const aarch64_field& f) { return (code >> f.lsb) & ((1u << f.width) - 1); };
  info->reglane.regno = value(self->fields[0]);
  int64_t index = 0;
  for (int i = 1; i < 6 && self->fields[i].width != 0; ++i)
    index = index << self->fields[i].width | value(self->fields[i]);
  info->reglane.index = index;
}

}  // namespace

bool aarch64_extract_sve21_operand(const aarch64_operand* self, aarch64_opnd_info* info,
                                   aarch64_insn code, bool* handled) {
  *handled = true;
  switch (info->type) {
    case AARCH64_OPND_SVE_ZnxN:
      set_list(info, bits(code, 9, 5), 1);
      return true;
    case AARCH64_OPND_SVE_Zn_INDEX_Q: {
      // The lowest set bit of bits 20:16 gives the element; the bits above
      // it the index within a 128-bit segment.
      const uint32_t t = bits(code, 20, 16);
      if ((t & 15) == 0) return false;
      const int low = __builtin_ctz(t);
      info->reglane.regno = bits(code, 9, 5);
      info->reglane.index = t >> (low + 1);
      info->qualifier = aarch64_opnd_qualifier_t(AARCH64_OPND_QLF_S_B + low);
      return true;
    }
    case AARCH64_OPND_SVE_Zm3_10_INDEX: case AARCH64_OPND_SVE_Zm_LUT_22:
    case AARCH64_OPND_SVE_Zm_LUT_22_12: case AARCH64_OPND_SVE_Zm_LUT_23:
      reg_and_index(self, info, code);
      return true;
    case AARCH64_OPND_SVE_ZnxN2_EVEN:
      set_list(info, bits(code, 9, 6) * 2, 2);
      return true;
    case AARCH64_OPND_SVE_Zn_PMOV: case AARCH64_OPND_SVE_Zd_PMOV:
      info->reglane.regno = info->type == AARCH64_OPND_SVE_Zn_PMOV ? bits(code, 9, 5) : bits(code, 4, 0);
      info->reglane.index = pmov_index(code);
      return info->reglane.index >= 0;
    case AARCH64_OPND_SVE_PNd:
      info->reg.regno = 8 + bits(code, 2, 0);
      return true;
    case AARCH64_OPND_SVE_PNn:
      info->reg.regno = 8 + bits(code, 7, 5);
      return true;
    case AARCH64_OPND_SVE_PNn4:
      info->reg.regno = bits(code, 8, 5);
      return true;
    case AARCH64_OPND_SVE_PNn_INDEX1: case AARCH64_OPND_SVE_PNn_INDEX2:
      info->reglane.regno = 8 + bits(code, 7, 5);
      info->reglane.index = info->type == AARCH64_OPND_SVE_PNn_INDEX1 ? bits(code, 8, 8) : bits(code, 9, 8);
      return true;
    case AARCH64_OPND_SVE_Pd_PAIR:
      set_list(info, bits(code, 3, 1) * 2, 2);
      return true;
    case AARCH64_OPND_SVE_Pd_PAIR_ANY:
      set_list(info, bits(code, 3, 0), 2);
      return true;
    case AARCH64_OPND_SVE_VLx2_13: case AARCH64_OPND_SVE_VLx2_10:
      info->imm.value = (info->type == AARCH64_OPND_SVE_VLx2_13 ? bits(code, 13, 13) : bits(code, 10, 10)) ? 4 : 2;
      return true;
    default:
      *handled = false;
      return false;
  }
}

// "mov" is the preferred text of DUPM unless DUP (immediate) could make the
// same value: a byte, or a byte shifted left by eight, sign-extended and
// repeated over some element size.
err_type verify_sve_dupm_mov(const aarch64_inst* inst, aarch64_insn insn, qel_vma pc, bool encoding,
                             aarch64_operand_error* error, aarch64_instr_sequence* seq) {
  (void)insn, (void)pc, (void)encoding, (void)error, (void)seq;
  const int esize = aarch64_get_qualifier_esize(inst->operands[0].qualifier);
  uint64_t imm = uint64_t(inst->operands[1].imm.value);
  for (int w = esize * 8; w > 0 && w < 64; w *= 2) imm |= imm << w;
  auto field = [&](int hi, int lo) {
    return (imm >> lo) & (hi - lo == 63 ? ~0ull : (2ull << (hi - lo)) - 1);
  };
  auto zero_or_ones = [&](int hi, int lo) {
    const uint64_t v = field(hi, lo), all = hi - lo == 63 ? ~0ull : (2ull << (hi - lo)) - 1;
    return v == 0 || v == all;
  };
  const bool rep32 = field(63, 32) == field(31, 0);
  const bool rep16 = rep32 && field(31, 16) == field(15, 0);
  bool dup_form;
  if (field(7, 0) != 0)
    dup_form = zero_or_ones(63, 7) || (rep32 && zero_or_ones(31, 7)) ||
               (rep16 && zero_or_ones(15, 7)) || (rep16 && field(15, 8) == field(7, 0));
  else
    dup_form = zero_or_ones(63, 15) || (rep32 && zero_or_ones(31, 15)) || rep16;
  return dup_form ? ERR_TYPE_VERIFY_FAILED : ERR_TYPE_OK;
}
