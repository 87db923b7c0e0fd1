// AArch64 relocation values and their installation into instruction and
// data fields, GOT access kinds of the codes, and the TLS code-sequence
// rewrites of a static link.  One body for the ELF64 and ILP32 instances.
#include "objfile/aarch64/aarch64-reloc-apply.h"

#include <initializer_list>

#include "objfile/aarch64/aarch64-howto.h"
#include "objfile/qel-util.h"
#include "objfile/qel.h"

namespace {

using code_t = qel_reloc_code_real_type;


// Clears the low 12 bits, the 4 KiB unit that ADRP counts in: 0x12345 becomes 0x12000.
constexpr qel_vma page(qel_vma x) { return x & ~qel_vma(0xfff); }

// Both ends are included. The test relies on the order of the code enumeration, so a code inserted
// between two bounds joins that group.
bool in_range(code_t c, code_t lo, code_t hi) { return c >= lo && c <= hi; }

bool one_of(code_t c, std::initializer_list<code_t> set) {
  for (code_t s : set)
    if (c == s) return true;
  return false;
}

// Instruction words are little-endian in either byte order; a 4-byte field
// whose mask covers the whole word is data and follows the file.
bool is_data_word(const reloc_howto_type *howto) {
  return howto->destination_mask == 0xffffffff;
}

// Sizes other than 2, 4 and 8 are an internal error; _qel_aarch64_elf_put_addend turns away size 0
// before it calls this.
uint64_t get_field(qel *file, const qel_byte *p, const reloc_howto_type *howto) {
  const qel_target_vector *t = file->target;
  switch (howto->size) {
    case 2: return t->data_get16(p);
    case 4: return is_data_word(howto) ? t->data_get32(p) : qel_load_le32(p);
    case 8: return t->data_get64(p);
  }
  QEL_INTERNAL_ERROR();
}

// Has to choose the byte order just as get_field does, or a big-endian file would get a word with
// its bytes reversed.
void put_field(qel *file, qel_byte *p, const reloc_howto_type *howto,
               uint64_t word) {
  const qel_target_vector *t = file->target;
  switch (howto->size) {
    case 2: t->data_put16(word, p); return;
    case 4:
      if (is_data_word(howto))
        t->data_put32(word, p);
      else
        qel_store_le32(word, p);
      return;
    case 8: t->data_put64(word, p); return;
  }
  QEL_INTERNAL_ERROR();
}

// Codes placed as a 12-bit immediate at bits 10-21; `aligned` ones must
// have the bits below the howto's shift clear.
bool is_imm12(code_t c, bool *aligned) {
  *aligned = false;
  // ADD immediates count bytes, so any low bits are valid. When the function returns false,
  // `aligned` has been left true and means nothing.
  if (one_of(c, {QEL_RELOC_AARCH64_ADD_LO12, QEL_RELOC_AARCH64_TLSGD_ADD_LO12_NC,
                 QEL_RELOC_AARCH64_TLSLD_ADD_DTPREL_HI12,
                 QEL_RELOC_AARCH64_TLSLD_ADD_DTPREL_LO12,
                 QEL_RELOC_AARCH64_TLSLD_ADD_DTPREL_LO12_NC,
                 QEL_RELOC_AARCH64_TLSLD_ADD_LO12_NC,
                 QEL_RELOC_AARCH64_TLSLE_ADD_TPREL_HI12,
                 QEL_RELOC_AARCH64_TLSLE_ADD_TPREL_LO12,
                 QEL_RELOC_AARCH64_TLSLE_ADD_TPREL_LO12_NC,
                 QEL_RELOC_AARCH64_TLSDESC_ADD_LO12}))
    return true;
  *aligned = true;
  // Load and store offsets are scaled by the access size, so bits below the shift cannot be
  // encoded.
  return one_of(c, {QEL_RELOC_AARCH64_LDST8_LO12, QEL_RELOC_AARCH64_LDST16_LO12,
                    QEL_RELOC_AARCH64_LDST32_LO12, QEL_RELOC_AARCH64_LDST64_LO12,
                    QEL_RELOC_AARCH64_LDST128_LO12,
                    QEL_RELOC_AARCH64_LD64_GOT_LO12_NC,
                    QEL_RELOC_AARCH64_LD32_GOT_LO12_NC,
                    QEL_RELOC_AARCH64_LD64_GOTOFF_LO15,
                    QEL_RELOC_AARCH64_LD32_GOTPAGE_LO14,
                    QEL_RELOC_AARCH64_LD64_GOTPAGE_LO15,
                    QEL_RELOC_AARCH64_TLSIE_LD64_GOTTPREL_LO12_NC,
                    QEL_RELOC_AARCH64_TLSIE_LD32_GOTTPREL_LO12_NC,
                    QEL_RELOC_AARCH64_TLSDESC_LD64_LO12,
                    QEL_RELOC_AARCH64_TLSDESC_LD32_LO12_NC}) ||
         in_range(c, QEL_RELOC_AARCH64_TLSLD_LDST16_DTPREL_LO12,
                  QEL_RELOC_AARCH64_TLSLD_LDST8_DTPREL_LO12_NC) ||
         in_range(c, QEL_RELOC_AARCH64_TLSLE_LDST16_TPREL_LO12,
                  QEL_RELOC_AARCH64_TLSLE_LDST8_TPREL_LO12_NC);
}

// MOVW codes that choose MOVZ or MOVN by the sign of the value.
bool is_movw_signed(code_t c) {
  return in_range(c, QEL_RELOC_AARCH64_MOVW_G0_S, QEL_RELOC_AARCH64_MOVW_G2_S) ||
         one_of(c, {QEL_RELOC_AARCH64_MOVW_PREL_G0, QEL_RELOC_AARCH64_MOVW_PREL_G1,
                    QEL_RELOC_AARCH64_MOVW_PREL_G2, QEL_RELOC_AARCH64_MOVW_PREL_G3,
                    QEL_RELOC_AARCH64_TLSLD_MOVW_DTPREL_G0,
                    QEL_RELOC_AARCH64_TLSLD_MOVW_DTPREL_G1,
                    QEL_RELOC_AARCH64_TLSLD_MOVW_DTPREL_G2,
                    QEL_RELOC_AARCH64_TLSLE_MOVW_TPREL_G2,
                    QEL_RELOC_AARCH64_TLSLE_MOVW_TPREL_G1,
                    QEL_RELOC_AARCH64_TLSLE_MOVW_TPREL_G0});
}

// For these codes the instruction keeps its opcode and only the 16-bit immediate changes.
bool is_movw_plain(code_t c) {
  return in_range(c, QEL_RELOC_AARCH64_MOVW_G0, QEL_RELOC_AARCH64_MOVW_G3) ||
         one_of(c, {QEL_RELOC_AARCH64_MOVW_PREL_G0_NC,
                    QEL_RELOC_AARCH64_MOVW_PREL_G1_NC,
                    QEL_RELOC_AARCH64_MOVW_PREL_G2_NC,
                    QEL_RELOC_AARCH64_MOVW_GOTOFF_G0_NC,
                    QEL_RELOC_AARCH64_MOVW_GOTOFF_G1,
                    QEL_RELOC_AARCH64_TLSGD_MOVW_G0_NC,
                    QEL_RELOC_AARCH64_TLSGD_MOVW_G1,
                    QEL_RELOC_AARCH64_TLSIE_MOVW_GOTTPREL_G0_NC,
                    QEL_RELOC_AARCH64_TLSIE_MOVW_GOTTPREL_G1,
                    QEL_RELOC_AARCH64_TLSLD_MOVW_DTPREL_G0_NC,
                    QEL_RELOC_AARCH64_TLSLD_MOVW_DTPREL_G1_NC,
                    QEL_RELOC_AARCH64_TLSLE_MOVW_TPREL_G1_NC,
                    QEL_RELOC_AARCH64_TLSLE_MOVW_TPREL_G0_NC,
                    QEL_RELOC_AARCH64_TLSDESC_OFF_G1,
                    QEL_RELOC_AARCH64_TLSDESC_OFF_G0_NC});
}

// Codes whose 21-bit immediate is split over two fields of the instruction, as
// _qel_aarch64_encode_adr_imm lays it out.
bool is_adr(code_t c) {
  return one_of(c, {QEL_RELOC_AARCH64_ADR_LO21_PCREL, QEL_RELOC_AARCH64_ADR_HI21_PCREL,
                    QEL_RELOC_AARCH64_ADR_HI21_NC_PCREL, QEL_RELOC_AARCH64_ADR_GOT_PAGE,
                    QEL_RELOC_AARCH64_TLSGD_ADR_PAGE21,
                    QEL_RELOC_AARCH64_TLSGD_ADR_PREL21,
                    QEL_RELOC_AARCH64_TLSIE_ADR_GOTTPREL_PAGE21,
                    QEL_RELOC_AARCH64_TLSLD_ADR_PAGE21,
                    QEL_RELOC_AARCH64_TLSLD_ADR_PREL21,
                    QEL_RELOC_AARCH64_TLSDESC_ADR_PREL21,
                    QEL_RELOC_AARCH64_TLSDESC_ADR_PAGE21});
}

// Tests the value before it is shifted, so the width is the field plus the bits the shift drops. A
// signed 26-bit field with shift 2 gives n = 28 and allows -0x8000000 to 0x7ffffff.
qel_reloc_status_type check_overflow(const reloc_howto_type *howto, int64_t v) {
  const unsigned n = howto->bit_size + howto->right_shift;
  // A howto without a field has no range to exceed, and n - 1 would be no valid shift count below.
  if (n == 0) return RELOC_STATUS_OK;
  switch (howto->overflow_rule) {
    case OVERFLOW_NONE:
      return RELOC_STATUS_OK;
    case OVERFLOW_SIGNED:
      // From 64 bits on each int64_t fits, and the bound on n keeps the shifts within the type.
      if (n <= 63 && (v < -(int64_t(1) << (n - 1)) ||
                      v > (int64_t(1) << (n - 1)) - 1))
        return RELOC_STATUS_OVERFLOW;
      return RELOC_STATUS_OK;
    case OVERFLOW_UNSIGNED:
      // A negative value turns into a huge unsigned one and is rejected: with n = 16, 0xffff
      // passes and -1 overflows.
      if (n <= 63 && (uint64_t(v) >> n) != 0) return RELOC_STATUS_OVERFLOW;
      return RELOC_STATUS_OK;
  }
  QEL_INTERNAL_ERROR();
}

}  // namespace

// Flipping the sign bit and then subtracting it extends the sign without a branch. With 8 bits,
// 0x80 becomes 0 and then -128, while 0x7f becomes 0xff and then 0x7f again.
int64_t _qel_aarch64_sign_extend(uint64_t value, unsigned int bits) {
  // Width 0 or one above 64 would give an invalid shift count, and 64 bits need no extension.
  if (bits == 0 || bits >= 64) return int64_t(value);
  const uint64_t sign = uint64_t(1) << (bits - 1);
  // Bits above the width are dropped first, so the caller need not clear them.
  value &= (sign << 1) - 1;
  return int64_t((value ^ sign) - sign);
}

// The low two bits sit at 29-30 and the other 19 at 5-23. The result is the raw 21-bit field; a
// caller that wants a signed offset has to extend it.
uint32_t _qel_aarch64_decode_adr_imm(uint32_t insn) {
  return ((insn >> 29) & 0x3) | (((insn >> 5) & 0x7ffff) << 2);
}

// The mask keeps the opcode bits, among them bit 31 that tells ADRP from ADR, and the destination
// register. An immediate of 5 splits into 1 and 1, which sets 0x20000000 and 0x20. Bits above the
// 21st are lost silently, so the range must be checked before.
uint32_t _qel_aarch64_encode_adr_imm(uint32_t insn, uint32_t imm) {
  return (insn & 0x9f00001f) | ((imm & 0x3) << 29) | (((imm >> 2) & 0x7ffff) << 5);
}

// Gives the value in bytes, not yet shifted to the field; _qel_aarch64_elf_put_addend checks its
// range and shifts it. For the GOT-offset codes `addend` is subtracted, so there it carries the
// base that the offset is counted from.
qel_vma _qel_aarch64_resolve_relocation(qel *file, code_t code, qel_vma place,
                                        qel_vma value, qel_vma addend,
                                        bool weak_undef) {
  // For codes that take only the offset within a page: 0x412345 + 0x10 gives 0x355. The result
  // cannot exceed 12 bits, so a range check on it has nothing to find.
  const auto lo12 = [&] { return qel_vma(uint32_t(value + addend) & 0xfff); };
  switch (code) {
    case QEL_RELOC_AARCH64_32:
    case QEL_RELOC_AARCH64_16:
    case QEL_RELOC_AARCH64_MOVW_G0: case QEL_RELOC_AARCH64_MOVW_G0_NC:
    case QEL_RELOC_AARCH64_MOVW_G1: case QEL_RELOC_AARCH64_MOVW_G1_NC:
    case QEL_RELOC_AARCH64_MOVW_G2: case QEL_RELOC_AARCH64_MOVW_G2_NC:
    case QEL_RELOC_AARCH64_MOVW_G3:
    case QEL_RELOC_AARCH64_MOVW_G0_S: case QEL_RELOC_AARCH64_MOVW_G1_S:
    case QEL_RELOC_AARCH64_MOVW_G2_S:
      return value + addend;
    case QEL_RELOC_AARCH64_64_PCREL: case QEL_RELOC_AARCH64_32_PCREL:
    case QEL_RELOC_AARCH64_16_PCREL:
    case QEL_RELOC_AARCH64_MOVW_PREL_G0: case QEL_RELOC_AARCH64_MOVW_PREL_G0_NC:
    case QEL_RELOC_AARCH64_MOVW_PREL_G1: case QEL_RELOC_AARCH64_MOVW_PREL_G1_NC:
    case QEL_RELOC_AARCH64_MOVW_PREL_G2: case QEL_RELOC_AARCH64_MOVW_PREL_G2_NC:
    case QEL_RELOC_AARCH64_MOVW_PREL_G3:
    case QEL_RELOC_AARCH64_LD_LO19_PCREL: case QEL_RELOC_AARCH64_ADR_LO21_PCREL:
    case QEL_RELOC_AARCH64_TSTBR14: case QEL_RELOC_AARCH64_BRANCH19:
    case QEL_RELOC_AARCH64_TLSGD_ADR_PREL21:
    case QEL_RELOC_AARCH64_TLSIE_LD_GOTTPREL_PREL19:
    case QEL_RELOC_AARCH64_TLSLD_ADR_PREL21:
    case QEL_RELOC_AARCH64_TLSDESC_LD_PREL19:
    case QEL_RELOC_AARCH64_TLSDESC_ADR_PREL21:
      // An undefined weak symbol is taken to lie at the place itself, which leaves just the
      // addend. Its value of 0 could be too far away to reach from the place.
      return (weak_undef ? place : value) + addend - place;
    case QEL_RELOC_AARCH64_ADR_HI21_PCREL:
    case QEL_RELOC_AARCH64_ADR_HI21_NC_PCREL:
      // Both sides are rounded before subtracting, as ADRP adds to the page of its own address.
      // Value 0x412345 seen from 0x400ffc gives 0x412000 - 0x400000 = 0x12000. For an undefined
      // weak symbol with addend 0 the difference is 0.
      return page((weak_undef ? page(place) : value) + addend) - page(place);
    case QEL_RELOC_AARCH64_JUMP26: case QEL_RELOC_AARCH64_CALL26:
    case QEL_RELOC_AARCH64_GOT_LD_PREL19:
      // `weak_undef` has no effect on these codes; the value passed in is used as it is.
      return value + addend - place;
    case QEL_RELOC_AARCH64_ADR_GOT_PAGE: case QEL_RELOC_AARCH64_TLSGD_ADR_PAGE21:
    case QEL_RELOC_AARCH64_TLSIE_ADR_GOTTPREL_PAGE21:
    case QEL_RELOC_AARCH64_TLSLD_ADR_PAGE21:
    case QEL_RELOC_AARCH64_TLSDESC_ADR_PAGE21:
      // Only the page distance is encoded here; the offset within the page comes from the
      // instruction that carries the matching low-12 code.
      return page(value + addend) - page(place);
    case QEL_RELOC_AARCH64_MOVW_GOTOFF_G0_NC: case QEL_RELOC_AARCH64_MOVW_GOTOFF_G1:
    case QEL_RELOC_AARCH64_LD64_GOTOFF_LO15:
      return value - addend;
    case QEL_RELOC_AARCH64_LD32_GOTPAGE_LO14:
    case QEL_RELOC_AARCH64_LD64_GOTPAGE_LO15:
      // The base is rounded down to its page, since the code sequence holds a page address in its
      // register. A slot at 0x21018 with base 0x20f00 gives 0x21018 - 0x20000 = 0x1018.
      return value - page(addend);
    case QEL_RELOC_AARCH64_ADD_LO12: case QEL_RELOC_AARCH64_LDST8_LO12:
    case QEL_RELOC_AARCH64_LDST16_LO12: case QEL_RELOC_AARCH64_LDST32_LO12:
    case QEL_RELOC_AARCH64_LDST64_LO12: case QEL_RELOC_AARCH64_LDST128_LO12:
    case QEL_RELOC_AARCH64_LD64_GOT_LO12_NC: case QEL_RELOC_AARCH64_LD32_GOT_LO12_NC:
    case QEL_RELOC_AARCH64_TLSGD_ADD_LO12_NC:
    case QEL_RELOC_AARCH64_TLSIE_LD64_GOTTPREL_LO12_NC:
    case QEL_RELOC_AARCH64_TLSIE_LD32_GOTTPREL_LO12_NC:
    case QEL_RELOC_AARCH64_TLSLD_LDST16_DTPREL_LO12_NC:
    case QEL_RELOC_AARCH64_TLSLD_LDST32_DTPREL_LO12_NC:
    case QEL_RELOC_AARCH64_TLSLD_LDST64_DTPREL_LO12_NC:
    case QEL_RELOC_AARCH64_TLSLD_LDST8_DTPREL_LO12_NC:
    case QEL_RELOC_AARCH64_TLSLE_ADD_TPREL_LO12_NC:
    case QEL_RELOC_AARCH64_TLSLE_LDST16_TPREL_LO12_NC:
    case QEL_RELOC_AARCH64_TLSLE_LDST32_TPREL_LO12_NC:
    case QEL_RELOC_AARCH64_TLSLE_LDST64_TPREL_LO12_NC:
    case QEL_RELOC_AARCH64_TLSLE_LDST8_TPREL_LO12_NC:
    case QEL_RELOC_AARCH64_TLSDESC_LD64_LO12:
    case QEL_RELOC_AARCH64_TLSDESC_LD32_LO12_NC:
    case QEL_RELOC_AARCH64_TLSDESC_ADD_LO12: case QEL_RELOC_AARCH64_TLSDESC_LDR:
    case QEL_RELOC_AARCH64_TLSDESC_ADD:
      return lo12();
    case QEL_RELOC_AARCH64_TLSGD_MOVW_G0_NC: case QEL_RELOC_AARCH64_TLSGD_MOVW_G1:
    case QEL_RELOC_AARCH64_TLSLD_ADD_DTPREL_HI12:
    case QEL_RELOC_AARCH64_TLSLD_ADD_DTPREL_LO12:
    case QEL_RELOC_AARCH64_TLSLD_ADD_DTPREL_LO12_NC:
    case QEL_RELOC_AARCH64_TLSLD_LDST16_DTPREL_LO12:
    case QEL_RELOC_AARCH64_TLSLD_LDST32_DTPREL_LO12:
    case QEL_RELOC_AARCH64_TLSLD_LDST64_DTPREL_LO12:
    case QEL_RELOC_AARCH64_TLSLD_LDST8_DTPREL_LO12:
    case QEL_RELOC_AARCH64_TLSLD_MOVW_DTPREL_G0:
    case QEL_RELOC_AARCH64_TLSLD_MOVW_DTPREL_G0_NC:
    case QEL_RELOC_AARCH64_TLSLD_MOVW_DTPREL_G1:
    case QEL_RELOC_AARCH64_TLSLD_MOVW_DTPREL_G1_NC:
    case QEL_RELOC_AARCH64_TLSLD_MOVW_DTPREL_G2:
    case QEL_RELOC_AARCH64_TLSLE_LDST16_TPREL_LO12:
    case QEL_RELOC_AARCH64_TLSLE_LDST32_TPREL_LO12:
    case QEL_RELOC_AARCH64_TLSLE_LDST64_TPREL_LO12:
    case QEL_RELOC_AARCH64_TLSLE_LDST8_TPREL_LO12:
    case QEL_RELOC_AARCH64_TLSDESC_OFF_G1: case QEL_RELOC_AARCH64_TLSDESC_OFF_G0_NC:
      if (weak_undef) {
        _qel_report_error(
            "%pB: warning: Weak TLS is implementation defined and may not work "
            "as expected",
            file);
        return place + addend;
      }
      return value + addend;
    case QEL_RELOC_AARCH64_TLSIE_MOVW_GOTTPREL_G0_NC:
    case QEL_RELOC_AARCH64_TLSLE_MOVW_TPREL_G0:
    case QEL_RELOC_AARCH64_TLSLE_MOVW_TPREL_G0_NC:
      // The masked value is never negative, so the signed code among these always ends up as MOVZ
      // when it is installed.
      return uint32_t(value + addend) & 0xffff;
    case QEL_RELOC_AARCH64_TLSIE_MOVW_GOTTPREL_G1:
    case QEL_RELOC_AARCH64_TLSLE_MOVW_TPREL_G1:
    case QEL_RELOC_AARCH64_TLSLE_MOVW_TPREL_G1_NC:
      // The half stays at bits 16-31, and the howto's shift brings it down later. An offset of
      // 0x12345 gives 0x10000 here and 0x2345 for the G0 codes.
      return uint32_t(value + addend) & 0xffff0000;
    case QEL_RELOC_AARCH64_TLSLE_MOVW_TPREL_G2:
      // A thread-pointer offset: its high half does not depend on the place.
      return (value + addend) & ~qel_vma(0xffffffff);
    case QEL_RELOC_AARCH64_TLSLE_ADD_TPREL_HI12:
      // The upper part of an ADD pair: 0x12345 gives 0x12000, and the low-12 code supplies the
      // remaining 0x345.
      return page(value + addend);
    case QEL_RELOC_AARCH64_TLSLE_ADD_TPREL_LO12:
      // The value stays whole, unlike in the NC form, so that check_overflow can still see bits
      // above the field.
      return value + addend;
    default:
      // A code with no case gets the value unchanged, and the addend is not used.
      return value;
  }
}

// Reads the field, checks the range, shifts the value, merges it into the bits of its code and
// writes the word back. `value` is the unshifted result of _qel_aarch64_resolve_relocation.
// Misaligned values and unsupported masks return early with the field untouched.
qel_reloc_status_type _qel_aarch64_elf_put_addend(qel *file, qel_byte *field,
                                                  code_t code,
                                                  const reloc_howto_type *howto,
                                                  int64_t value) {
  // Codes without a field have nothing to patch, and get_field would raise an internal error on
  // size 0.
  if (howto->size == 0) return RELOC_STATUS_OK;
  uint64_t word = get_field(file, field, howto);
  // An overflow is remembered, not returned at once: the truncated value is still written, and the
  // caller learns of it from the status.
  qel_reloc_status_type status = check_overflow(howto, value);
  const int64_t unshifted = value;
  // The shift keeps the sign, which the signed MOVW codes below depend on.
  int64_t v = value >> howto->right_shift;
  const auto misaligned = [&] {
    // Looks at the bits that the shift has dropped from `v`, so it needs the value as it came in.
    // With shift 3, 0x124 leaves 4 and is misaligned, while 0x120 is not.
    return (uint64_t(unshifted) & qel_reloc_ones(howto->right_shift)) != 0;
  };
  bool aligned_check = false;
  // Codes outside the instruction range, and the two TLSDESC markers inside it, have no layout of
  // their own and go by the howto's mask.
  if (code < QEL_RELOC_AARCH64_MOVW_G0 || code > QEL_RELOC_AARCH64_TLSDESC_CALL ||
      code == QEL_RELOC_AARCH64_TLSDESC_LDR || code == QEL_RELOC_AARCH64_TLSDESC_ADD) {
    const uint64_t mask = howto->destination_mask;
    // True unless the mask is one run of ones from bit 0: 0xffff & 0x10000 is 0, but 0xff00 &
    // 0xff01 is not. A field that starts higher would need a shift that this arm does not make.
    if ((mask & (mask + 1)) != 0) return RELOC_STATUS_NOT_SUPPORTED;
    word = (word & ~mask) | (uint64_t(v) & mask);
  } else if (is_imm12(code, &aligned_check)) {
    if (aligned_check && misaligned()) return RELOC_STATUS_OVERFLOW;
    // Replaces bits 10-21 and keeps the registers and the opcode. Offset 0x120 with shift 3 is
    // 0x24, which is stored as 0x9000.
    word = (word & 0xffc003ff) | ((uint64_t(v) & 0xfff) << 10);
  } else if (is_movw_signed(code)) {
    // MOVN writes the complement of its immediate, so a negative value is inverted and bit 30
    // cleared to select MOVN. For -2 the immediate is 1, and MOVN of 1 yields -2. Otherwise bit 30
    // is set for MOVZ, whichever of the two was assembled.
    if (v < 0) {
      v = ~v;
      word &= ~uint64_t(1 << 30);
    } else {
      word |= 1 << 30;
    }
    word = (word & 0xffe0001f) | ((uint64_t(v) & 0xffff) << 5);
  } else if (is_movw_plain(code)) {
    word = (word & 0xffe0001f) | ((uint64_t(v) & 0xffff) << 5);
  } else if (is_adr(code)) {
    // `v` is already in the unit of the instruction: bytes for ADR, pages for ADRP, where 0x12000
    // has become 0x12.
    word = _qel_aarch64_encode_adr_imm(uint32_t(word), uint32_t(v));
  } else if (one_of(code, {QEL_RELOC_AARCH64_LD_LO19_PCREL,
                           QEL_RELOC_AARCH64_GOT_LD_PREL19,
                           QEL_RELOC_AARCH64_TLSIE_LD_GOTTPREL_PREL19,
                           QEL_RELOC_AARCH64_TLSDESC_LD_PREL19,
                           QEL_RELOC_AARCH64_BRANCH19})) {
    // A literal load counts in words, so an address with low bits set cannot be expressed.
    if (code != QEL_RELOC_AARCH64_BRANCH19 && misaligned())
      return RELOC_STATUS_OVERFLOW;
    // The 19-bit immediate lies at bits 5-23; the register or condition below it and the opcode
    // above it stay.
    word = (word & 0xff00001f) | ((uint64_t(v) & 0x7ffff) << 5);
  } else if (code == QEL_RELOC_AARCH64_JUMP26 || code == QEL_RELOC_AARCH64_CALL26) {
    // The immediate fills bits 0-25 and counts words: a distance of -4 is -1 after the shift and
    // sets all 26 bits.
    word = (word & ~uint64_t(0x3ffffff)) | (uint64_t(v) & 0x3ffffff);
  } else if (code == QEL_RELOC_AARCH64_TSTBR14) {
    // Only bits 5-18 change. The number of the tested bit is held in bits 19-23 and bit 31 and has
    // to survive.
    word = (word & 0xfff8001f) | ((uint64_t(v) & 0x3fff) << 5);
  } else if (code == QEL_RELOC_AARCH64_TLSDESC_CALL) {
    // The call stays as it is.
  } else {
    // Instruction codes that no arm above claims fall back to the mask, under the same condition
    // as data.
    const uint64_t mask = howto->destination_mask;
    if ((mask & (mask + 1)) != 0) return RELOC_STATUS_NOT_SUPPORTED;
    word = (word & ~mask) | (uint64_t(v) & mask);
  }
  put_field(file, field, howto, word);
  return status;
}

// Tells which form of GOT entry a code asks for. Local-dynamic codes share the general-dynamic
// kind, as both address a pair of words, module and offset.
unsigned int elf64_aarch64_reloc_got_kind(code_t code) {
  switch (code) {
    case QEL_RELOC_AARCH64_GOT_LD_PREL19: case QEL_RELOC_AARCH64_ADR_GOT_PAGE:
    case QEL_RELOC_AARCH64_LD64_GOT_LO12_NC: case QEL_RELOC_AARCH64_LD32_GOT_LO12_NC:
    case QEL_RELOC_AARCH64_MOVW_GOTOFF_G0_NC: case QEL_RELOC_AARCH64_MOVW_GOTOFF_G1:
    case QEL_RELOC_AARCH64_LD64_GOTOFF_LO15: case QEL_RELOC_AARCH64_LD32_GOTPAGE_LO14:
    case QEL_RELOC_AARCH64_LD64_GOTPAGE_LO15:
      return AARCH64_GOT_NORMAL;
    case QEL_RELOC_AARCH64_TLSGD_ADR_PAGE21: case QEL_RELOC_AARCH64_TLSGD_ADR_PREL21:
    case QEL_RELOC_AARCH64_TLSGD_ADD_LO12_NC: case QEL_RELOC_AARCH64_TLSGD_MOVW_G0_NC:
    case QEL_RELOC_AARCH64_TLSGD_MOVW_G1: case QEL_RELOC_AARCH64_TLSLD_ADD_LO12_NC:
    case QEL_RELOC_AARCH64_TLSLD_ADR_PAGE21: case QEL_RELOC_AARCH64_TLSLD_ADR_PREL21:
      return AARCH64_GOT_TLS_GD;
    case QEL_RELOC_AARCH64_TLSIE_ADR_GOTTPREL_PAGE21:
    case QEL_RELOC_AARCH64_TLSIE_LD64_GOTTPREL_LO12_NC:
    case QEL_RELOC_AARCH64_TLSIE_LD32_GOTTPREL_LO12_NC:
    case QEL_RELOC_AARCH64_TLSIE_LD_GOTTPREL_PREL19:
    case QEL_RELOC_AARCH64_TLSIE_MOVW_GOTTPREL_G0_NC:
    case QEL_RELOC_AARCH64_TLSIE_MOVW_GOTTPREL_G1:
      return AARCH64_GOT_TLS_IE;
    default:
      // The range takes in the whole descriptor sequence, even its final call, which has no field
      // to patch. Codes that need no GOT entry, such as the local-exec ones, come out as unknown.
      return in_range(code, QEL_RELOC_AARCH64_TLSDESC_LD_PREL19,
                      QEL_RELOC_AARCH64_TLSDESC_CALL)
                 ? AARCH64_GOT_TLSDESC_GD
                 : AARCH64_GOT_UNKNOWN;
  }
}

// Two ranges: the codes of instruction sequences, and those of the TLS words that dynamic
// relocations fill in.
bool aarch64_is_tls_code(code_t code) {
  return in_range(code, QEL_RELOC_AARCH64_TLSGD_ADR_PAGE21,
                  QEL_RELOC_AARCH64_TLSDESC_CALL) ||
         in_range(code, QEL_RELOC_AARCH64_TLS_DTPMOD, QEL_RELOC_AARCH64_TLSDESC);
}

// Works from the position of the pointer, so `howto` must point into one of the two tables; a copy
// of a row gives NONE. Row 5 of either table is the code QEL_RELOC_AARCH64_NULL + 5, which means
// that the rows have to stay in the order of the enumeration.
code_t aarch64_code_of_howto(const reloc_howto_type *howto) {
  for (const reloc_howto_type *table :
       {elf64_aarch64_howto_table, elf32_aarch64_howto_table})
    if (howto >= table && howto < table + AARCH64_HOWTO_ROWS)
      return code_t(QEL_RELOC_AARCH64_NULL + (howto - table));
  return QEL_RELOC_AARCH64_NONE;
}
