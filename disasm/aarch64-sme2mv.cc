// AArch64 SME2 multi-vector operands: extraction and printing of the
// predicate pairs, predicate-as-counter registers and their indexes, the
// VLx2/VLx4 and narrowing-shift immediates, the ZT0 operands and the
// indexed vectors and one-vector lists of the table lookups.  The general
// extractor and printer hand these kinds over here.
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
    case AARCH64_OPND_SVE_Znx1:
      ext_group(self, info, code, 5);
      return 1;
    case AARCH64_OPND_SME_Pdx2:
      ext_group(self, info, code, 4);
      return 1;
    case AARCH64_OPND_LVn_LUT:
      // Any first register; the entry gives the count.
      info->reglist.first_regno = uint8_t(field(self, 0, code));
      info->reglist.num_regs = uint8_t((inst->opcode->flags >> 24) & 7);
      info->reglist.stride = 1;
      info->reglist.has_index = false;
      return info->reglist.num_regs >= 1 && info->reglist.num_regs <= 4 ? 1 : 0;
    case AARCH64_OPND_Em_INDEX1_14: case AARCH64_OPND_Em_INDEX2_13:
    case AARCH64_OPND_Em_INDEX3_12:
      info->reglane.index = field(self, 0, code);
      info->reglane.regno = field(self, 1, code);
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
    case AARCH64_OPND_SVE_Znx1: case AARCH64_OPND_LVn_LUT: {
      // Printed as any other list of Z or V registers.
      aarch64_opnd_info copy[AARCH64_MAX_OPND_NUM];
      for (int i = 0; i < AARCH64_MAX_OPND_NUM; ++i) copy[i] = opnds[i];
      copy[idx].type = op->type == AARCH64_OPND_LVn_LUT ? AARCH64_OPND_LVn : AARCH64_OPND_SVE_ZtxN;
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
    case AARCH64_OPND_SVE_Zm3_12_INDEX: case AARCH64_OPND_Em_INDEX1_14:
    case AARCH64_OPND_Em_INDEX2_13: case AARCH64_OPND_Em_INDEX3_12:
      // The index counts table segments, so the vector has no element suffix.
      std::snprintf(name, sizeof name, "%c%u", aarch64_get_operand_class(op->type) ==
                    AARCH64_OPND_CLASS_SIMD_LANE ? 'v' : 'z', op->reglane.regno & 31);
      print_indexed(out, name, op->reglane.index, false);
      return true;
    case AARCH64_OPND_SVE_Zm3_10_INDEX:
      std::snprintf(name, sizeof name, "z%u.%s", op->reglane.regno & 31, qn);
      print_indexed(out, name, op->reglane.index, false);
      return true;
    default:
      return false;
  }
}
