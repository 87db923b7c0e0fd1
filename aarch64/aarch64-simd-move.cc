// Advanced SIMD element moves: copies between general and vector
// registers, element copies and inserts, EXT, element reversal, XTN, the
// permutes, TBL and the modified-immediate forms.  A 64-bit result
// clears the upper half; inserts and the "2" forms keep what they do not
// write.
#include "aarch64/aarch64-simd.h"

namespace {

// Element size (0-3) and index selected by imm5; -1 for x0000.
struct MvElement {
  // Signed, because -1 marks a field that selects no size. Callers must test it before using it as
  // a shift count or passing it to mv_get.
  int size;
  unsigned index;
};
// The lowest set bit gives the size and the bits above it the index. 01010 has bit 1 lowest, so it
// is a halfword with index 01010 >> 2 = 2.
inline MvElement mv_element(unsigned imm5) {
  for (int s = 0; s < 4; s++)
    if (imm5 & (1u << s))
      return {s, imm5 >> (s + 1)};
  return {-1, 0};
}

// The element comes back zero-extended to 64 bits; mv_smov has to sign-extend it afterwards.
inline uint64_t mv_get(const aarch64_vreg &v, unsigned size, unsigned e) {
  switch (size) {
  case 0: return v.u8[e];
  case 1: return v.u16[e];
  case 2: return v.u32[e];
  default: return v.u64[e];
  }
}
// Keeps the low bits of `value` that fit the element and leaves the other lanes of v alone.
// mv_xtn-style narrowing relies on that truncation.
inline void mv_set(aarch64_vreg &v, unsigned size, unsigned e, uint64_t value) {
  switch (size) {
  case 0: v.u8[e] = (uint8_t)value; break;
  case 1: v.u16[e] = (uint16_t)value; break;
  case 2: v.u32[e] = (uint32_t)value; break;
  default: v.u64[e] = value; break;
  }
}
inline unsigned mv_lanes(unsigned size, bool q) { return (q ? 16u : 8u) >> size; }

// Turns the run-time size into a cast, since aarch64_simd_put_lane is given no size. This writes
// into the register itself, unlike mv_set, which changes a local copy.
inline void mv_put_lane(sim_processor *cpu, unsigned rd, unsigned size, unsigned e, uint64_t v) {
  switch (size) {
  case 0: aarch64_simd_put_lane(cpu, rd, e, (uint8_t)v); break;
  case 1: aarch64_simd_put_lane(cpu, rd, e, (uint16_t)v); break;
  case 2: aarch64_simd_put_lane(cpu, rd, e, (uint32_t)v); break;
  default: aarch64_simd_put_lane(cpu, rd, e, v); break;
  }
}

void mv_dup_element(sim_processor *cpu, uint32_t w) {
  MvElement el = mv_element(aarch64_bits(w, 20, 16));
  bool q = aarch64_bit(w, 30);
  // A doubleword needs both halves of the result to be duplicated, so size 3 is accepted only with
  // Q set.
  if (el.size < 0 || (el.size == 3 && !q))
    AARCH64_UNALLOCATED();
  uint64_t value = mv_get(aarch64_simd_get(cpu, aarch64_bits(w, 9, 5)), el.size, el.index);
  AARCH64_DECODE_TRACE();
  aarch64_vreg r = aarch64_simd_zero();
  for (unsigned i = 0; i < mv_lanes(el.size, q); i++)
    mv_set(r, el.size, i, value);
  aarch64_simd_put(cpu, w & 31, r, aarch64_int_lanes(el.size));
}

void mv_ins_general(sim_processor *cpu, uint32_t w) {
  MvElement el = mv_element(aarch64_bits(w, 20, 16));
  // 0x270 includes bit 30, so an encoding with Q = 0 is rejected here even though inserts always
  // keep the rest of Vd.
  if (aarch64_bits(w, 31, 21) != 0x270 || el.size < 0)
    AARCH64_UNIMPLEMENTED();
  uint64_t value = aarch64_gr_read_u64(cpu, aarch64_bits(w, 9, 5), AARCH64_NO_SP);
  AARCH64_DECODE_TRACE();
  mv_put_lane(cpu, w & 31, el.size, el.index, value);
}

void mv_smov(sim_processor *cpu, uint32_t w) {
  MvElement el = mv_element(aarch64_bits(w, 20, 16));
  bool q = aarch64_bit(w, 30);
  // The result must be wider than the element: a word can only be extended to 64 bits, and a
  // doubleword not at all.
  if (el.size < 0 || el.size == 3 || (el.size == 2 && !q))
    AARCH64_UNALLOCATED();
  uint64_t raw = mv_get(aarch64_simd_get(cpu, aarch64_bits(w, 9, 5)), el.size, el.index);
  // A halfword 0x8000 becomes -32768. With Q = 0 the write below passes on its low 32 bits,
  // 0xFFFF8000.
  int64_t value = aarch64_sext(raw, 8u << el.size);
  AARCH64_DECODE_TRACE();
  if (q)
    aarch64_gr_write_s64(cpu, w & 31, AARCH64_NO_SP, value);
  else
    aarch64_gr_write_u32(cpu, w & 31, AARCH64_NO_SP, (uint32_t)value);
}

void mv_umov(sim_processor *cpu, uint32_t w) {
  MvElement el = mv_element(aarch64_bits(w, 20, 16));
  bool q = aarch64_bit(w, 30);
  if (el.size < 0 || (q && el.size < 2) || (!q && el.size == 3))
    AARCH64_UNALLOCATED();
  // mv_get has already zero-extended the element, so a single 64-bit write serves both result
  // widths.
  uint64_t value = mv_get(aarch64_simd_get(cpu, aarch64_bits(w, 9, 5)), el.size, el.index);
  AARCH64_DECODE_TRACE();
  aarch64_gr_write_u64(cpu, w & 31, AARCH64_NO_SP, value);
}

// INS from a general register, or UMOV, with a word or doubleword element.
void mv_ins_umov_q1(sim_processor *cpu, uint32_t w) {
  MvElement el = mv_element(aarch64_bits(w, 20, 16));
  // aarch64_simd_copy sends only encodings whose two low imm5 bits are clear, so on that path the
  // test catches just the -1 of an imm5 without a size bit.
  if (el.size < 2)
    AARCH64_UNIMPLEMENTED();
  unsigned rd = w & 31, rn = aarch64_bits(w, 9, 5);
  // Bit 13 is what separates UMOV (pattern 001111) from INS (000111).
  if (aarch64_bit(w, 13)) {
    uint64_t value = mv_get(aarch64_simd_get(cpu, rn), el.size, el.index);
    AARCH64_DECODE_TRACE();
    aarch64_gr_write_u64(cpu, rd, AARCH64_NO_SP, value);
  } else {
    uint64_t value = aarch64_gr_read_u64(cpu, rn, AARCH64_NO_SP);
    AARCH64_DECODE_TRACE();
    mv_put_lane(cpu, rd, el.size, el.index, value);
  }
}

void mv_tbl(sim_processor *cpu, uint32_t w) {
  unsigned len = aarch64_bits(w, 14, 13) + 1, rn = aarch64_bits(w, 9, 5);
  bool q = aarch64_bit(w, 30);
  uint8_t table[64];
  // One to four consecutive registers form the table, with numbers wrapping after 31. Copying them
  // first lets Vd be one of the table registers.
  for (unsigned t = 0; t < len; t++)
    std::memcpy(table + 16 * t, aarch64_simd_get(cpu, (rn + t) % 32).u8, 16);
  const aarch64_vreg idx = aarch64_simd_get(cpu, aarch64_bits(w, 20, 16));
  AARCH64_DECODE_TRACE();
  aarch64_vreg r = aarch64_simd_zero();
  // An index beyond the registers in use gives zero. With two registers, 31 picks the last byte of
  // the second and 32 yields 0; the same test keeps the read inside the filled part of `table`.
  for (unsigned i = 0; i < (q ? 16u : 8u); i++)
    r.u8[i] = idx.u8[i] < 16 * len ? table[idx.u8[i]] : 0;
  aarch64_simd_put(cpu, w & 31, r, aarch64_lanes::u8);
}

}  // namespace

AARCH64_TRACED_BEGIN

void aarch64_simd_mov(sim_processor *cpu, uint32_t w) {
  // Only the Rn field is read as a source. The copy is trimmed to 64 bits when Q is clear, then
  // written as a whole register.
  aarch64_vreg r = aarch64_simd_get(cpu, aarch64_bits(w, 9, 5));
  AARCH64_DECODE_TRACE();
  if (!aarch64_bit(w, 30))
    r.u64[1] = 0;
  aarch64_simd_put(cpu, w & 31, r, aarch64_lanes::u64);
}

void aarch64_simd_dup_general(sim_processor *cpu, uint32_t w) {
  unsigned imm5 = aarch64_bits(w, 20, 16);
  bool q = aarch64_bit(w, 30);
  // Only an imm5 with exactly one low bit set is accepted. mv_element would ignore higher bits, so
  // 00011 would pass there as a byte but is refused here.
  int size = imm5 == 1 ? 0 : imm5 == 2 ? 1 : imm5 == 4 ? 2 : imm5 == 8 ? 3 : -1;
  if (size < 0 || (size == 3 && !q))
    AARCH64_UNIMPLEMENTED();
  uint64_t value = aarch64_gr_read_u64(cpu, aarch64_bits(w, 9, 5), AARCH64_NO_SP);
  AARCH64_DECODE_TRACE();
  aarch64_vreg r = aarch64_simd_zero();
  for (unsigned i = 0; i < mv_lanes(size, q); i++)
    mv_set(r, size, i, value);
  aarch64_simd_put(cpu, w & 31, r, aarch64_int_lanes(size));
}

// Table A with bit 21 = 0 and size 00.
void aarch64_simd_copy(sim_processor *cpu, uint32_t w) {
  // Picks out INS and UMOV with Q set and a word or doubleword element: bits 17:16, the low imm5
  // bits, are clear. Byte and halfword inserts fail this test and reach mv_ins_general through the
  // switch.
  if (aarch64_bit(w, 30) && aarch64_bits(w, 17, 14) == 0 && aarch64_bits(w, 12, 10) == 7 &&
      aarch64_bits(w, 31, 21) == 0x270) {
    mv_ins_umov_q1(cpu, w);
    return;
  }
  switch (aarch64_bits(w, 15, 10)) {
  // The four TBL patterns differ in bits 14:13, which mv_tbl decodes as the table length.
  case 0x00: case 0x08: case 0x10: case 0x18: mv_tbl(cpu, w); return;
  case 0x01: mv_dup_element(cpu, w); return;
  case 0x03: aarch64_simd_dup_general(cpu, w); return;
  case 0x06: case 0x16: case 0x0A: case 0x0E: case 0x1E: aarch64_simd_permute(cpu, w); return;
  case 0x07: mv_ins_general(cpu, w); return;
  case 0x0B: mv_smov(cpu, w); return;
  case 0x0F: mv_umov(cpu, w); return;
  default: AARCH64_UNIMPLEMENTED();
  }
}

void aarch64_simd_ins_element(sim_processor *cpu, uint32_t w) {
  // EXT shares the 0x370 prefix; bit 10 set means an element insert and clear means EXT.
  if (aarch64_bits(w, 31, 21) != 0x370 || aarch64_bit(w, 15) || !aarch64_bit(w, 10))
    AARCH64_UNIMPLEMENTED();
  MvElement el = mv_element(aarch64_bits(w, 20, 16));
  if (el.size < 0)
    AARCH64_UNIMPLEMENTED();
  unsigned imm4 = aarch64_bits(w, 14, 11);
  // imm5 gives the destination lane and imm4 the source. The low `size` bits of imm4 must be zero:
  // for words, 1100 is source lane 12 >> 2 = 3.
  if (imm4 & ((1u << el.size) - 1))
    AARCH64_UNIMPLEMENTED();
  uint64_t value = mv_get(aarch64_simd_get(cpu, aarch64_bits(w, 9, 5)), el.size, imm4 >> el.size);
  AARCH64_DECODE_TRACE();
  mv_put_lane(cpu, w & 31, el.size, el.index, value);
}

void aarch64_simd_ext(sim_processor *cpu, uint32_t w) {
  if (aarch64_bits(w, 31, 21) != 0x370 || aarch64_bit(w, 15) || aarch64_bit(w, 10))
    AARCH64_UNIMPLEMENTED();
  unsigned n = aarch64_bits(w, 14, 11);
  // Vn is placed below Vm and the result is a 16-byte window starting at n. With n = 4 it holds
  // bytes 4 to 15 of Vn, then bytes 0 to 3 of Vm. As n is at most 15, the window ends within the
  // 32 bytes.
  uint8_t bytes[32];
  std::memcpy(bytes, aarch64_simd_get(cpu, aarch64_bits(w, 9, 5)).u8, 16);
  std::memcpy(bytes + 16, aarch64_simd_get(cpu, aarch64_bits(w, 20, 16)).u8, 16);
  AARCH64_DECODE_TRACE();
  aarch64_vreg r;
  std::memcpy(r.u8, bytes + n, 16);
  aarch64_simd_put(cpu, w & 31, r, aarch64_lanes::u64);
}

// REV64, REV32 and REV16: bits 21:10 tell the container.
void aarch64_simd_rev(sim_processor *cpu, uint32_t w) {
  unsigned size = aarch64_bits(w, 23, 22), u = aarch64_bit(w, 29);
  unsigned form = aarch64_bits(w, 21, 10);
  // The size checks in each branch keep the element smaller than its container; otherwise
  // container - size would be zero or negative and there would be nothing to reverse.
  unsigned container;  // log2 of the container in bytes
  if (form == 0x802 && !u) {
    if (size == 3)
      AARCH64_UNALLOCATED();
    container = 3;
  } else if (form == 0x802 && u) {
    if (size > 1)
      AARCH64_UNALLOCATED();
    container = 2;
  } else if (form == 0x806 && !u) {
    if (size != 0)
      AARCH64_UNALLOCATED();
    container = 1;
  } else {
    AARCH64_UNIMPLEMENTED();
  }
  bool q = aarch64_bit(w, 30);
  const aarch64_vreg n = aarch64_simd_get(cpu, aarch64_bits(w, 9, 5));
  AARCH64_DECODE_TRACE();
  aarch64_vreg r = aarch64_simd_zero();
  unsigned per = 1u << (container - size);  // elements per container
  for (unsigned i = 0; i < mv_lanes(size, q); i++) {
    // Masking finds the first element of the container, as `per` is a power of two. For REV32 on
    // bytes per is 4, so i = 5 has base 4 and reads element 4 + 3 - 1 = 6.
    unsigned base = i & ~(per - 1);
    mv_set(r, size, i, mv_get(n, size, base + (per - 1 - (i - base))));
  }
  aarch64_simd_put(cpu, w & 31, r, aarch64_int_lanes(size));
}

void aarch64_simd_xtn(sim_processor *cpu, uint32_t w) {
  if (aarch64_bits(w, 21, 10) != 0x84A || aarch64_bit(w, 29))
    AARCH64_UNIMPLEMENTED();
  unsigned size = aarch64_bits(w, 23, 22);
  if (size == 3)
    AARCH64_UNALLOCATED();
  bool q = aarch64_bit(w, 30);
  const aarch64_vreg n = aarch64_simd_get(cpu, aarch64_bits(w, 9, 5));
  AARCH64_DECODE_TRACE();
  // This is the number of wide source elements, all 128 bits of Vn in both forms. For size 1, four
  // words become four halfwords, in lanes 0 to 3 for XTN and 4 to 7 for XTN2.
  unsigned count = 8u >> size;
  // XTN2 keeps the lower half; XTN clears the upper one.
  aarch64_vreg r = q ? aarch64_simd_get(cpu, w & 31) : aarch64_simd_zero();
  for (unsigned i = 0; i < count; i++)
    mv_set(r, size, (q ? count : 0) + i, mv_get(n, size + 1, i));
  aarch64_simd_put(cpu, w & 31, r, aarch64_int_lanes(size));
}

// UZP, TRN and ZIP (bit 21 = 0, bits 13:10 = 0110, 1010, 1110).
void aarch64_simd_permute(sim_processor *cpu, uint32_t w) {
  unsigned size = aarch64_bits(w, 23, 22), kind = aarch64_bits(w, 13, 10);
  bool q = aarch64_bit(w, 30), second = aarch64_bit(w, 14);
  if (aarch64_bit(w, 21) || aarch64_bit(w, 15) || (kind != 6 && kind != 10 && kind != 14))
    AARCH64_UNIMPLEMENTED();
  if (size == 3 && !q)
    AARCH64_UNALLOCATED();
  // TRN2 on bytes is not modelled. aarch64_simd_copy does not list its pattern 0x1A either, so
  // adding it means changing both places.
  if (size == 0 && kind == 10 && second)
    AARCH64_UNIMPLEMENTED();
  const aarch64_vreg n = aarch64_simd_get(cpu, aarch64_bits(w, 9, 5));
  const aarch64_vreg m = aarch64_simd_get(cpu, aarch64_bits(w, 20, 16));
  AARCH64_DECODE_TRACE();
  unsigned e = mv_lanes(size, q), s = second;
  aarch64_vreg r = aarch64_simd_zero();
  // For words n0-n3 and m0-m3, UZP1 gives n0 n2 m0 m2, TRN1 gives n0 m0 n2 m2 and ZIP1 gives n0 m0
  // n1 m1. The second forms start one element later, or for ZIP in the upper half.
  for (unsigned i = 0; i < e; i++) {
    uint64_t v;
    if (kind == 6)  // UZP
      v = i < e / 2 ? mv_get(n, size, 2 * i + s) : mv_get(m, size, 2 * (i - e / 2) + s);
    else if (kind == 10)  // TRN
      v = (i & 1) ? mv_get(m, size, (i & ~1u) + s) : mv_get(n, size, i + s);
    else  // ZIP
      v = (i & 1) ? mv_get(m, size, s * e / 2 + i / 2) : mv_get(n, size, s * e / 2 + i / 2);
    mv_set(r, size, i, v);
  }
  aarch64_simd_put(cpu, w & 31, r, aarch64_int_lanes(size));
}

void aarch64_simd_modified_immediate(sim_processor *cpu, uint32_t w) {
  unsigned imm8 = aarch64_bits(w, 18, 16) << 5 | aarch64_bits(w, 9, 5);
  unsigned cmode = aarch64_bits(w, 15, 12), op = aarch64_bit(w, 29);
  bool q = aarch64_bit(w, 30);
  uint64_t value;  // one 64-bit pattern, repeated
  aarch64_lanes kind;
  // The value is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  auto words = [](uint32_t v) { return (uint64_t)v << 32 | v; };
  if (cmode < 8 && !(cmode & 1)) {
    // cmode 0, 2, 4 and 6 move the byte up by 0, 8, 16 and 24 bits. For imm8 = 0x12 and cmode 4
    // the word is 0x00120000, or its complement when op is set.
    uint32_t v = imm8 << (8 * (cmode >> 1));
    value = words(op ? ~v : v);
    kind = aarch64_lanes::u32;
  } else if ((cmode == 8 || cmode == 10)) {
    uint16_t v = (uint16_t)(imm8 << (cmode == 10 ? 8 : 0));
    if (op)
      v = (uint16_t)~v;
    value = words((uint32_t)v << 16 | v);
    kind = aarch64_lanes::u16;
  } else if (cmode == 12 || cmode == 13) {
    // These forms shift ones in from below: 0x12 becomes 0x12FF for cmode 12 and 0x12FFFF for 13.
    uint32_t v = cmode == 12 ? (imm8 << 8 | 0xFF) : (imm8 << 16 | 0xFFFF);
    value = words(op ? ~v : v);
    kind = aarch64_lanes::u32;
  } else if (cmode == 14 && !op) {
    // imm8 fits in one byte, so the multiplication repeats it eight times without carries.
    value = 0x0101010101010101ull * imm8;
    kind = aarch64_lanes::u8;
  } else if (cmode == 14) {
    value = 0;
    // Each bit of imm8 expands to a whole byte, bit 0 to the lowest: 0x81 gives
    // 0xFF000000000000FF.
    for (unsigned b = 0; b < 8; b++)
      if (imm8 & (1u << b))
        value |= 0xFFull << (8 * b);
    kind = aarch64_lanes::u64;
  } else if (cmode == 15 && !op) {
    value = words(aarch64_fp_bits((float)aarch64_fp_immediate(imm8)));
    kind = aarch64_lanes::f32;
  } else if (cmode == 15) {
    // A double fills the 64-bit pattern, and this form exists only for the full register, so Q
    // must be set.
    if (!q)
      AARCH64_UNALLOCATED();
    value = aarch64_fp_bits(aarch64_fp_immediate(imm8));
    kind = aarch64_lanes::f64;
  } else {
    AARCH64_UNIMPLEMENTED();  // ORR and BIC (immediate)
  }
  AARCH64_DECODE_TRACE();
  aarch64_vreg r;
  r.u64[0] = value;
  // The pattern is repeated for a 128-bit result; with Q clear the upper half is explicitly
  // zeroed, as r starts uninitialised.
  r.u64[1] = q ? value : 0;
  aarch64_simd_put(cpu, w & 31, r, kind);
}
AARCH64_TRACED_END
