// AArch64 SME2 multi-vector operands: extraction and printing of the
// narrowing-shift immediates of the group forms, the ZT0 operands (the
// MOVT index, its vector-length form, the ZERO list) and the indexed
// vectors of the lookups in ZT0 into groups.  The general extractor and
// printer hand these kinds over here.
#include <cinttypes>
#include <cstdio>

#include "disasm/aarch64-opc.h"
#include "disasm/aarch64-text.h"

namespace {

uint32_t field(const aarch64_operand* self, int i, aarch64_insn code) {
  const aarch64_field& f = self->fields[i];
  return (code >> f.lsb) & ((1u << f.width) - 1);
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
  (void)inst;
  switch (info->type) {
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
      return -1;  // SME_ZT0_INDEX is a plain scaled immediate
  }
}

bool aarch64_print_sme2mv(char* buf, size_t size, const aarch64_opnd_info* opnds, int idx) {
  const aarch64_opnd_info* op = &opnds[idx];
  aarch64_text::text_out out(buf, size);
  char name[16];
  switch (op->type) {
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
      // The index counts table segments, so the vector has no element suffix.
      std::snprintf(name, sizeof name, "z%u", op->reglane.regno & 31);
      print_indexed(out, name, op->reglane.index, false);
      return true;
    default:
      return false;
  }
}
