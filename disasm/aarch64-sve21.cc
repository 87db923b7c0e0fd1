// Operand extraction of the SVE2.1 quadword and predicate-as-counter forms
// and of the later SVE leftovers (segment-indexed vectors, PMOV indexes,
// predicate pairs and counters, table-lookup indexes, floating-point
// choices), and the DUPM "mov" preference.
#include <cstdint>

#include "disasm/aarch64-opc.h"

namespace {

inline uint32_t bits(aarch64_insn w, int hi, int lo) {
  return (w >> lo) & ((2u << (hi - lo)) - 1);
}

// The operand's fields concatenated, most significant first; a fixed field
// gives its own value.
uint32_t fields_of(const aarch64_operand* self, aarch64_insn code) {
  uint32_t v = 0;
  for (int i = 0; i < 6 && self->fields[i].width != 0; ++i) {
    const aarch64_field& f = self->fields[i];
    const uint32_t part = (f.lsb & 0x80) ? f.lsb & 0x7f : (code >> f.lsb) & ((1u << f.width) - 1);
    v = v << f.width | part;
  }
  return v;
}

void set_list(aarch64_opnd_info* info, uint32_t first, int count) {
  info->reglist.first_regno = uint8_t(first);
  info->reglist.num_regs = uint8_t(count);
  info->reglist.stride = 1;
  info->reglist.has_index = false;
}

int data_of(const aarch64_operand* self) { return int((self->flags >> 5) & 15); }

// Test of aarch64_sve_dupm_mov_immediate: whether DUP cannot make t, a
// byte or a byte shifted left by eight, sign-extended.
bool not_dup_immediate(int64_t t) {
  if ((t & 0xff) == 0) t >>= 8;
  return t != int64_t(int8_t(t & 0xff));
}

}  // namespace

bool aarch64_sve_dupm_mov_immediate(uint64_t value, int esize) {
  const int width = esize * 8;
  if (width < 64) {
    const uint64_t upper = value >> width, ones = ~0ull >> width;
    if (upper != 0 && upper != ones) return false;
  }
  if (esize == 8 && (value >> 32) != (value & 0xffffffffu)) return not_dup_immediate(int64_t(value));
  if (esize == 1) return false;
  if ((esize == 4 || esize == 8) && ((value >> 16) & 0xffff) != (value & 0xffff))
    return not_dup_immediate(int64_t(int32_t(uint32_t(value))));
  if (((value >> 8) & 0xff) == (value & 0xff)) return false;
  return not_dup_immediate(int64_t(int16_t(uint16_t(value))));
}

int aarch64_extract_sve21_operand(const aarch64_operand* self, aarch64_opnd_info* info,
                                  aarch64_insn code) {
  switch (info->type) {
    case AARCH64_OPND_SME_Pdx2: case AARCH64_OPND_SME_PdxN:
      set_list(info, fields_of(self, code), data_of(self));
      return 1;
    case AARCH64_OPND_SVE_Zn_5_INDEX: {
      // The lowest set bit of bits 20:16 gives the element; the bits above
      // it the index within a 128-bit segment.
      const uint32_t t = bits(code, 20, 16);
      if ((t & 31) == 0) return 0;
      const int low = __builtin_ctz(t);
      info->reglane.regno = bits(code, 9, 5);
      info->reglane.index = t >> (low + 1);
      return 1;
    }
    case AARCH64_OPND_SVE_Zm3_10_INDEX: {
      // The register in the low D bits, the index above them.
      const uint32_t v = fields_of(self, code);
      info->reglane.regno = v & ((1u << data_of(self)) - 1);
      info->reglane.index = v >> data_of(self);
      return 1;
    }
    case AARCH64_OPND_SVE_Zm1_23_INDEX: case AARCH64_OPND_SVE_Zm2_22_INDEX:
    case AARCH64_OPND_SVE_Zm3_12_INDEX: case AARCH64_OPND_SME_PNn3_INDEX1:
    case AARCH64_OPND_SME_PNn3_INDEX2: case AARCH64_OPND_SVE_Zn1_17_INDEX:
    case AARCH64_OPND_SVE_Zn2_18_INDEX: case AARCH64_OPND_SVE_Zn3_22_INDEX:
    case AARCH64_OPND_SVE_Zd1_17_INDEX: case AARCH64_OPND_SVE_Zd2_18_INDEX:
    case AARCH64_OPND_SVE_Zd3_22_INDEX: {
      // The register in the low five bits, the index above them.
      const uint32_t v = fields_of(self, code);
      info->reglane.regno = v & 31;
      info->reglane.index = v >> 5;
      return 1;
    }
    case AARCH64_OPND_SVE_Zn0_INDEX: case AARCH64_OPND_SVE_Zd0_INDEX:
      info->reglane.regno = fields_of(self, code);
      info->reglane.index = 0;
      return 1;
    case AARCH64_OPND_SVE_PNn: case AARCH64_OPND_SME_PNd3:
      info->reg.regno = fields_of(self, code);
      return 1;
    case AARCH64_OPND_SVE_I1_HALF_ONE: case AARCH64_OPND_SVE_I1_HALF_TWO:
    case AARCH64_OPND_SVE_I1_ZERO_ONE: {
      // The single-precision bits of the chosen value.
      static const uint32_t kChoices[3][2] = {
          {0x3f000000, 0x3f800000}, {0x3f000000, 0x40000000}, {0x00000000, 0x3f800000}};
      info->imm.value = kChoices[info->type - AARCH64_OPND_SVE_I1_HALF_ONE][fields_of(self, code) & 1];
      info->imm.is_fp = true;
      return 1;
    }
    default:
      return -1;
  }
}
