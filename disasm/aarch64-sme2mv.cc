// AArch64 SME2 multi-vector operands: extraction and printing of the
// groups of two or four Z registers, predicate pairs, predicate-as-counter
// registers, ZT0 operands and the ZA tile-slice ranges moved to and from
// groups.  The general extractor and printer hand these kinds over here.
#include <cinttypes>
#include <cstdio>

#include "disasm/aarch64-opc.h"
#include "disasm/aarch64-text.h"

namespace {

uint32_t field(const aarch64_operand* self, int i, aarch64_insn code) {
  const aarch64_field& f = self->fields[i];
  return (code >> f.lsb) & ((1u << f.width) - 1);
}

// A consecutive group: the field holds the first register divided by the
// group size, so its width gives the scale (5-bit Z, 4-bit P numbers).
void ext_group(const aarch64_operand* self, aarch64_opnd_info* info, aarch64_insn code,
               int regno_bits) {
  const aarch64_field& f = self->fields[0];
  info->reglist.num_regs = uint8_t((self->flags >> 5) & 15);
  info->reglist.first_regno = uint8_t(field(self, 0, code) << (regno_bits - f.width));
  info->reglist.stride = 1;
  info->reglist.has_index = false;
}

// A range of tile slices: the field f names the tile and the first of n
// slices; tiles hold 16 / n / element bytes groups (at least one).
bool ext_za_range(const aarch64_operand* self, aarch64_opnd_info* info, aarch64_insn code,
                  int n) {
  const int esize = aarch64_get_qualifier_esize(info->qualifier);
  if (esize <= 0 || (n != 2 && n != 4)) return false;
  const int m = 16 / n;
  const int per_tile = m < esize ? 1 : m / esize;
  const uint32_t f = field(self, 2, code);
  const uint32_t tile = f / uint32_t(per_tile);
  if (tile >= uint32_t(esize)) return false;
  info->za_slice.tile = tile;
  info->za_slice.index = int64_t(f - tile * uint32_t(per_tile)) * n;
  info->za_slice.index_regno = 12 + field(self, 1, code);
  info->za_slice.vertical = field(self, 0, code) != 0;
  return true;
}

// The group size of the other operand of a tile-slice move.
int partner_group(const aarch64_inst* inst, const aarch64_opnd_info* info) {
  const aarch64_opnd other = inst->opcode->operands[info->idx == 0 ? 1 : 0];
  switch (other) {
    case AARCH64_OPND_SME_Zt4: case AARCH64_OPND_SME_Znx4: return 4;
    default: return 2;
  }
}

// "name[index]" or "name[index, mul vl]".
void print_indexed(aarch64_text::text_out& out, const char* name, int64_t index, bool mul_vl) {
  out.styled(style_register, "%s", name);
  out.plain("[");
  out.styled(style_immediate, "%" PRId64, index);
  if (mul_vl) {
    out.plain(", ");
    out.styled(style_sub_mnemonic, "mul vl");
  }
  out.plain("]");
}

}  // namespace

int aarch64_extract_sme2mv(const aarch64_operand* self, aarch64_opnd_info* info,
                           aarch64_insn code, const aarch64_inst* inst) {
  switch (info->type) {
    case AARCH64_OPND_SME_Znx2: case AARCH64_OPND_SME_Znx4: case AARCH64_OPND_SME_Zmx2:
    case AARCH64_OPND_SME_Zmx4: case AARCH64_OPND_SVE_Znx1:
      ext_group(self, info, code, 5);
      return 1;
    case AARCH64_OPND_SME_Pdx2:
      ext_group(self, info, code, 4);
      return 1;
    case AARCH64_OPND_SVE_Zm1_23_INDEX: case AARCH64_OPND_SVE_Zm2_22_INDEX:
    case AARCH64_OPND_SVE_Zm3_12_INDEX: case AARCH64_OPND_SVE_Zm3_10_INDEX: {
      uint32_t index = 0;
      for (int i = 1; i < 3 && self->fields[i].width != 0; ++i)
        index = index << self->fields[i].width | field(self, i, code);
      info->reglane.regno = field(self, 0, code);
      info->reglane.index = index;
      return 1;
    }
    case AARCH64_OPND_SME_Zm:
      info->reg.regno = field(self, 0, code);
      return 1;
    case AARCH64_OPND_SME_PNd3:
      info->reg.regno = 8 + field(self, 0, code);
      return 1;
    case AARCH64_OPND_SME_PNn:
      info->reg.regno = field(self, 0, code);
      return 1;
    case AARCH64_OPND_SME_PNn3_INDEX1: case AARCH64_OPND_SME_PNn3_INDEX2:
      info->reglane.regno = 8 + field(self, 1, code);
      info->reglane.index = field(self, 0, code);
      return 1;
    case AARCH64_OPND_SME_VLxN_10: case AARCH64_OPND_SME_VLxN_13:
      info->imm.value = field(self, 0, code);
      info->imm.is_fp = false;
      return 1;
    case AARCH64_OPND_SME_SHRIMM4:
      info->imm.value = 16 - int64_t(field(self, 0, code));
      info->imm.is_fp = false;
      return 1;
    case AARCH64_OPND_SME_SHRIMM5: {
      // tsize:imm5 below its highest set bit counts down from that bit.
      const uint32_t v = field(self, 0, code) << 5 | field(self, 1, code);
      if (v == 0) return 0;
      info->imm.value = int64_t(2u << (31 - __builtin_clz(v))) - int64_t(v);
      info->imm.is_fp = false;
      return 1;
    }
    case AARCH64_OPND_SME_ZT0_INDEX_MUL_VL:
      info->imm.value = field(self, 0, code);
      info->imm.is_fp = false;
      return 1;
    case AARCH64_OPND_SME_ZT0_LIST:
      return 1;
    case AARCH64_OPND_SME_Zn_INDEX1_16: case AARCH64_OPND_SME_Zn_INDEX2_15:
    case AARCH64_OPND_SME_Zn_INDEX2_16: case AARCH64_OPND_SME_Zn_INDEX3_15:
      info->reglane.regno = field(self, 0, code);
      info->reglane.index = field(self, 1, code);
      return 1;
    case AARCH64_OPND_SME_ZA_HV_idx_srcxN: case AARCH64_OPND_SME_ZA_HV_idx_destxN:
      return ext_za_range(self, info, code, partner_group(inst, info)) ? 1 : 0;
    default:
      return -1;
  }
}

bool aarch64_print_sme2mv(char* buf, size_t size, qel_vma pc, const aarch64_opcode* opcode,
                          const aarch64_opnd_info* opnds, int idx,
                          aarch64_feature_set features) {
  const aarch64_opnd_info* op = &opnds[idx];
  const char* qn = aarch64_get_qualifier_name(op->qualifier);
  aarch64_text::text_out out(buf, size);
  char name[16];
  switch (op->type) {
    case AARCH64_OPND_SME_Znx2: case AARCH64_OPND_SME_Znx4: case AARCH64_OPND_SME_Zmx2:
    case AARCH64_OPND_SME_Zmx4: case AARCH64_OPND_SVE_Znx1: {
      // Printed as any other list of Z registers.
      aarch64_opnd_info copy[AARCH64_MAX_OPND_NUM];
      for (int i = 0; i < AARCH64_MAX_OPND_NUM; ++i) copy[i] = opnds[i];
      copy[idx].type = AARCH64_OPND_SVE_ZtxN;
      aarch64_print_operand(buf, size, pc, opcode, copy, idx, nullptr, nullptr, nullptr, nullptr,
                            0, features);
      return true;
    }
    case AARCH64_OPND_SME_Pdx2:
      // A consecutive pair, in the range form of register lists.
      out.plain("{");
      out.styled(style_register, "p%u.%s", unsigned(op->reglist.first_regno) & 15, qn);
      out.plain("-");
      out.styled(style_register, "p%u.%s", unsigned(op->reglist.first_regno + 1) & 15, qn);
      out.plain("}");
      return true;
    case AARCH64_OPND_SME_Zm:
      out.styled(style_register, "z%u.%s", op->reg.regno, qn);
      return true;
    case AARCH64_OPND_SME_PNd3: case AARCH64_OPND_SME_PNn:
      out.styled(style_register, "pn%u.%s", op->reg.regno, qn);
      return true;
    case AARCH64_OPND_SME_PNn3_INDEX1: case AARCH64_OPND_SME_PNn3_INDEX2:
      std::snprintf(name, sizeof name, "pn%u", op->reglane.regno & 15);
      print_indexed(out, name, op->reglane.index, false);
      return true;
    case AARCH64_OPND_SME_VLxN_10: case AARCH64_OPND_SME_VLxN_13:
      out.styled(style_sub_mnemonic, "%s", op->imm.value ? "vlx4" : "vlx2");
      return true;
    case AARCH64_OPND_SME_SHRIMM4: case AARCH64_OPND_SME_SHRIMM5:
      out.styled(style_immediate, "#%" PRId64, op->imm.value);
      return true;
    case AARCH64_OPND_SME_ZT0_INDEX: case AARCH64_OPND_SME_ZT0_INDEX_MUL_VL:
      print_indexed(out, "zt0", op->imm.value, op->type == AARCH64_OPND_SME_ZT0_INDEX_MUL_VL);
      return true;
    case AARCH64_OPND_SME_ZT0_LIST:
      out.plain("{");
      out.styled(style_register, "zt0");
      out.plain("}");
      return true;
    case AARCH64_OPND_SME_Zn_INDEX1_16: case AARCH64_OPND_SME_Zn_INDEX2_15:
    case AARCH64_OPND_SME_Zn_INDEX2_16: case AARCH64_OPND_SME_Zn_INDEX3_15:
    case AARCH64_OPND_SVE_Zm1_23_INDEX: case AARCH64_OPND_SVE_Zm2_22_INDEX:
    case AARCH64_OPND_SVE_Zm3_12_INDEX:
      // The index counts table segments, so the vector has no element suffix.
      std::snprintf(name, sizeof name, "z%u", op->reglane.regno & 31);
      print_indexed(out, name, op->reglane.index, false);
      return true;
    case AARCH64_OPND_SVE_Zm3_10_INDEX:
      std::snprintf(name, sizeof name, "z%u.%s", op->reglane.regno & 31, qn);
      print_indexed(out, name, op->reglane.index, false);
      return true;
    case AARCH64_OPND_SME_ZA_HV_idx_srcxN: case AARCH64_OPND_SME_ZA_HV_idx_destxN: {
      const aarch64_opnd_info& other = opnds[idx == 0 ? 1 : 0];
      out.styled(style_register, "za%u%c.%s", op->za_slice.tile, op->za_slice.vertical ? 'v' : 'h',
                 qn);
      out.plain("[");
      out.styled(style_register, "w%u", op->za_slice.index_regno);
      out.plain(", ");
      out.styled(style_immediate, "%" PRId64, op->za_slice.index);
      out.plain(":");
      out.styled(style_immediate, "%" PRId64,
                 op->za_slice.index + other.reglist.num_regs - 1);
      out.plain("]");
      return true;
    }
    default:
      return false;
  }
}
