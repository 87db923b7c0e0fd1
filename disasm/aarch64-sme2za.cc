// SME2 ZA array vector groups: extraction and constraints of the ZA array
// and tile-slice operands of the multi-vector forms (selection register,
// scaled offset, row range and vector group), their register lists and
// indexed vectors.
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
  switch (kind) {
    case AARCH64_OPND_SME_ZA_array_off3_0: case AARCH64_OPND_SME_ZA_array_off3_5:
    case AARCH64_OPND_SME_ZA_array_off3x2: case AARCH64_OPND_SME_ZA_array_off2x2:
    case AARCH64_OPND_SME_ZA_array_off2x4: case AARCH64_OPND_SME_ZA_array_off1x4:
    case AARCH64_OPND_SME_ZA_HV_idx_srcxN: case AARCH64_OPND_SME_ZA_HV_idx_destxN:
    case AARCH64_OPND_SVE_ZnxN: case AARCH64_OPND_SME_Znx2: case AARCH64_OPND_SME_Znx4:
    case AARCH64_OPND_SME_Zmx2: case AARCH64_OPND_SME_Zmx4: case AARCH64_OPND_SME_Zdnx2:
    case AARCH64_OPND_SME_Zdnx4: case AARCH64_OPND_SME_Zm:
    case AARCH64_OPND_SME_Zm_INDEX1: case AARCH64_OPND_SME_Zm_INDEX2:
    case AARCH64_OPND_SME_Zm_INDEX2_3: case AARCH64_OPND_SME_Zm_INDEX3_1:
    case AARCH64_OPND_SME_Zm_INDEX3_2: case AARCH64_OPND_SME_Zm_INDEX3_3:
    case AARCH64_OPND_SME_Zm_INDEX3_10: case AARCH64_OPND_SME_Zm_INDEX4_1:
    case AARCH64_OPND_SME_Zm_INDEX4_2: case AARCH64_OPND_SME_Zm_INDEX4_3:
    case AARCH64_OPND_SME_Zm_INDEX4_10:
      return true;
    default:
      return false;
  }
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
      return info->reglist.num_regs >= 1 && info->reglist.num_regs <= 4;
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

namespace {

// Records the first problem only.
bool fail(aarch64_operand_error* d, aarch64_operand_error_kind kind, int idx, const char* msg,
          int d0 = 0, int d1 = 0, int d2 = 0) {
  if (d != nullptr && d->kind == AARCH64_OPERR_NONE) {
    d->kind = kind;
    d->index = idx;
    d->error = msg;
    d->data[0].i = d0;
    d->data[1].i = d1;
    d->data[2].i = d2;
    d->non_fatal = false;
  }
  return false;
}

// A vector register outside z0-z15.
bool register_fail(aarch64_operand_error* d, int idx) {
  const bool first = d != nullptr && d->kind == AARCH64_OPERR_NONE;
  fail(d, AARCH64_OPERR_REGISTER_NUMBER, idx, nullptr, 0, 0, 15);
  if (first) d->data[0].s = "z";
  return false;
}

// A selection register of lowest..lowest+3, an offset of 0..range * highest
// that is a multiple of the range, a row range of `range` rows, and the
// vector group of the entry (or none).
bool check_za_access(const aarch64_opnd_info* op, aarch64_operand_error* d, uint32_t lowest,
                     int64_t highest, int range, int group, bool group_required) {
  const int idx = op->idx;
  const auto& z = op->za_slice;
  if (z.index_regno < lowest || z.index_regno > lowest + 3)
    return fail(d, AARCH64_OPERR_OTHER, idx,
                lowest == 8 ? "expected a selection register in the range w8-w11"
                            : "expected a selection register in the range w12-w15");
  if (z.index < 0 || z.index > range * highest)
    return fail(d, AARCH64_OPERR_OUT_OF_RANGE, idx, "immediate offset", 0, int(range * highest));
  if (z.index % range != 0)
    return fail(d, AARCH64_OPERR_OTHER, idx,
                range == 2 ? "starting offset is not a multiple of 2"
                           : "starting offset is not a multiple of 4");
  if (z.count_minus_one != range - 1)
    return fail(d, AARCH64_OPERR_OTHER, idx,
                range == 4   ? "expected a range of four offsets"
                : range == 2 ? "expected a range of two offsets"
                             : "expected a single offset rather than a range");
  if (z.group_size != group && (group_required || z.group_size != 0))
    return fail(d, AARCH64_OPERR_GROUP_SIZE, idx, nullptr, group);
  return true;
}

}  // namespace

bool aarch64_sme2za_constraint_met_p(const aarch64_opnd_info* op, const aarch64_opcode* opcode,
                                     aarch64_operand_error* d) {
  const aarch64_operand* self = &aarch64_operands[op->type];
  const int idx = op->idx, g = int((opcode->flags >> 24) & 7), m = int(data(self));
  switch (op->type) {
    case AARCH64_OPND_SME_ZA_array_off3_0: case AARCH64_OPND_SME_ZA_array_off3_5:
    case AARCH64_OPND_SME_ZA_array_off3x2: case AARCH64_OPND_SME_ZA_array_off2x2:
    case AARCH64_OPND_SME_ZA_array_off2x4: case AARCH64_OPND_SME_ZA_array_off1x4:
      // The offset field's largest value, counted in row ranges.
      return check_za_access(op, d, 8, (1 << self->fields[1].width) - 1, m, g, false);
    case AARCH64_OPND_SME_ZA_HV_idx_srcxN: case AARCH64_OPND_SME_ZA_HV_idx_destxN: {
      const int e = element_bytes(op->qualifier);
      if (e == 0 || g == 0) return true;
      return check_za_access(op, d, 12, 16 / g < e ? 0 : 16 / g / e - 1, g, 0, true);
    }
    case AARCH64_OPND_SVE_ZnxN: case AARCH64_OPND_SME_Znx2: case AARCH64_OPND_SME_Znx4:
    case AARCH64_OPND_SME_Zmx2: case AARCH64_OPND_SME_Zmx4: case AARCH64_OPND_SME_Zdnx2:
    case AARCH64_OPND_SME_Zdnx4: {
      // Lists of the vector group start anywhere; the others at a multiple
      // of their length.
      const bool any_start = op->type == AARCH64_OPND_SVE_ZnxN;
      const int count = any_start ? g : m;
      if (op->reglist.num_regs != count)
        return fail(d, AARCH64_OPERR_LIST_LENGTH, idx, nullptr, 1 << count);
      if (op->reglist.stride != 1) return fail(d, AARCH64_OPERR_LIST_STRIDE, idx, nullptr, 2);
      if (!any_start && op->reglist.first_regno % count != 0)
        return fail(d, AARCH64_OPERR_OTHER, idx, "start register out of range");
      return true;
    }
    case AARCH64_OPND_SME_Zm:
      if (op->reg.regno > 15) return register_fail(d, idx);
      return true;
    default: {
      // Indexed vectors: z0-z15 and as many elements as the index bits name.
      int width = 0;
      for (int i = 0; i < 6 && self->fields[i].width != 0; ++i) width += self->fields[i].width;
      if (op->reglane.regno > 15) return register_fail(d, idx);
      if (op->reglane.index < 0 || op->reglane.index > (int64_t(1) << (width - 5)) - 1)
        return fail(d, AARCH64_OPERR_OUT_OF_RANGE, idx, "register element index", 0,
                    (1 << (width - 5)) - 1);
      return true;
    }
  }
}
