// SME2 ZA array vector groups: extraction of the ZA array and tile-slice
// operands of the multi-vector forms (selection register, scaled offset,
// row range and vector group), their register lists and indexed vectors.
#include "disasm/aarch64-opc.h"

namespace {

uint32_t field(const aarch64_field& f, aarch64_insn code) {
  if (f.lsb & 0x80) return f.lsb & 0x7f;
  return (code >> f.lsb) & ((1u << f.width) - 1);
}

// The fields of the kind, most significant first, as one number.
uint32_t all_fields(const aarch64_operand* self, aarch64_insn code) {
  uint32_t v = 0;
  for (int i = 0; i < 6 && self->fields[i].width != 0; ++i)
    v = (v << self->fields[i].width) | field(self->fields[i], code);
  return v;
}

uint32_t data(const aarch64_operand* self) { return (self->flags >> 5) & 15; }

// The vector group of the entry: 2, 4 or 0 (none).
uint8_t group_of(const aarch64_inst* inst) { return uint8_t((inst->opcode->flags >> 24) & 7); }

int element_bytes(aarch64_opnd_qualifier_t q) {
  switch (q) {
    case AARCH64_OPND_QLF_S_B: return 1;
    case AARCH64_OPND_QLF_S_H: return 2;
    case AARCH64_OPND_QLF_S_S: return 4;
    case AARCH64_OPND_QLF_S_D: return 8;
    default: return 0;
  }
}

// Slices of N consecutive rows in a tile: the field holds the tile and the
// row group; tiles are as many as the element bytes.
bool ext_tile_range(const aarch64_operand* self, aarch64_opnd_info* info, aarch64_insn code,
                    const aarch64_inst* inst) {
  const int e = element_bytes(info->qualifier), n = group_of(inst);
  if (e == 0 || (n != 2 && n != 4)) return false;
  const int groups = 16 / n < e ? 1 : 16 / n / e;
  const uint32_t f = field(self->fields[2], code);
  info->za_slice.tile = f / uint32_t(groups);
  if (info->za_slice.tile >= uint32_t(e)) return false;
  info->za_slice.index = int64_t(f - info->za_slice.tile * uint32_t(groups)) * n;
  info->za_slice.count_minus_one = n - 1;
  info->za_slice.index_regno = 12 + field(self->fields[1], code);
  info->za_slice.vertical = field(self->fields[0], code) != 0;
  info->za_slice.group_size = 0;
  return true;
}

}  // namespace

bool aarch64_sme2za_operand_p(aarch64_opnd kind) {
  return kind >= AARCH64_OPND_SME_ZA_array_off3_0 && kind <= AARCH64_OPND_SME_Zm_INDEX4_10;
}

bool aarch64_ext_sme2za(const aarch64_operand* self, aarch64_opnd_info* info, aarch64_insn code,
                        const aarch64_inst* inst) {
  switch (info->type) {
    case AARCH64_OPND_SME_ZA_array_off3_0: case AARCH64_OPND_SME_ZA_array_off3_5:
    case AARCH64_OPND_SME_ZA_array_off3x2: case AARCH64_OPND_SME_ZA_array_off2x2:
    case AARCH64_OPND_SME_ZA_array_off2x4: case AARCH64_OPND_SME_ZA_array_off1x4: {
      const uint32_t m = data(self);
      info->za_slice.tile = 0;
      info->za_slice.index_regno = 8 + field(self->fields[0], code);
      info->za_slice.index = int64_t(field(self->fields[1], code) * m);
      info->za_slice.count_minus_one = m - 1;
      info->za_slice.group_size = group_of(inst);
      info->za_slice.vertical = false;
      return true;
    }
    case AARCH64_OPND_SME_ZA_HV_idx_srcxN: case AARCH64_OPND_SME_ZA_HV_idx_destxN:
      return ext_tile_range(self, info, code, inst);
    case AARCH64_OPND_SVE_ZnxN:
      // Any first register; the list wraps past z31.
      info->reglist.first_regno = uint8_t(field(self->fields[0], code));
      info->reglist.num_regs = group_of(inst);
      info->reglist.stride = 1;
      return info->reglist.num_regs == 2 || info->reglist.num_regs == 4;
    case AARCH64_OPND_SME_Znx2: case AARCH64_OPND_SME_Znx4: case AARCH64_OPND_SME_Zmx2:
    case AARCH64_OPND_SME_Zmx4: case AARCH64_OPND_SME_Zdnx2: case AARCH64_OPND_SME_Zdnx4:
      info->reglist.first_regno = uint8_t(all_fields(self, code));
      info->reglist.num_regs = uint8_t(data(self));
      info->reglist.stride = 1;
      return true;
    case AARCH64_OPND_SME_Zm:
      info->reg.regno = field(self->fields[0], code);
      return true;
    default: {
      // Indexed vectors: the index fields, then a zero bit and z0-z15.
      const uint32_t v = all_fields(self, code);
      info->reglane.regno = v & 31;
      info->reglane.index = v >> 5;
      return true;
    }
  }
}
