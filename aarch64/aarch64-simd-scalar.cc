// Advanced SIMD scalar group (bits 28:25 = 1111, bit 30 = 1): element
// copy, 64-bit add, negate and shifts, floating-point compares, FABD,
// FADDP and UCVTF on element 0.  Results clear the rest of the register.
#include "aarch64/aarch64-simd.h"

namespace {

// Executes one instruction word of the group. aarch64_simd_scalar selects on bits 31 to 23 and 15
// to 10, and further field checks sit inside the cases and the two compare helpers. An accepted
// word then emits its decode trace and writes element 0 through aarch64_simd_put_scalar or
// aarch64_fp_put. The compare helpers reach that write through ss_put_mask, which turns a boolean
// into all ones or zero, 64 or 32 bits wide. Results are computed before the write, because rd may
// name a source register.
inline void ss_put_mask(sim_processor *cpu, unsigned rd, bool dbl, bool condition) {
  if (dbl)
    aarch64_simd_put_scalar(cpu, rd, condition ? ~0ull : 0, aarch64_lanes::u64);
  else
    aarch64_simd_put_scalar(cpu, rd, condition ? 0xFFFFFFFFu : 0, aarch64_lanes::u32);
}

void ss_compare_three(sim_processor *cpu, uint32_t w) {
  // The caller's key does not cover bit 21, so it has to be tested here before the word counts as
  // a compare.
  if (!aarch64_bit(w, 30) || aarch64_bits(w, 28, 24) != 0x1E || !aarch64_bit(w, 21) ||
      aarch64_bits(w, 15, 12) != 0xE || !aarch64_bit(w, 10))
    AARCH64_UNIMPLEMENTED();
  // Bits 23, 29 and 11 form the selector. With bits 23 and 29 set and bit 11 clear it is 4 + 2 + 0
  // = 6, the plain greater-than; setting bit 11 as well gives 7, which compares magnitudes.
  unsigned key = aarch64_bit(w, 23) * 4 + aarch64_bit(w, 29) * 2 + aarch64_bit(w, 11);
  if (key == 1 || key == 4 || key == 5)
    AARCH64_UNALLOCATED();
  bool dbl = aarch64_bit(w, 22);
  const aarch64_vreg vn = aarch64_simd_get(cpu, aarch64_bits(w, 9, 5));
  const aarch64_vreg vm = aarch64_simd_get(cpu, aarch64_bits(w, 20, 16));
  AARCH64_DECODE_TRACE();
  auto test = [key](auto n, auto m) {
    switch (key) {
    case 0: return n == m;
    case 2: return n >= m;
    case 3: return aarch64_fp_abs(n) >= aarch64_fp_abs(m);
    case 6: return n > m;
    default: return aarch64_fp_abs(n) > aarch64_fp_abs(m);
    }
  };
  // A NaN operand makes each of these tests false, so the mask is zero. For key 7, -3 against 2
  // compares 3 > 2 and gives all ones.
  ss_put_mask(cpu, w & 31, dbl, dbl ? test(vn.f64[0], vm.f64[0]) : test(vn.f32[0], vm.f32[0]));
}

// The compares of element 0 with zero.
void ss_compare_zero(sim_processor *cpu, uint32_t w, unsigned kind) {
  // Bit 21 must be set and bits 20 to 16 clear; the caller's key looks at neither.
  if (aarch64_bits(w, 21, 16) != 0x20)
    AARCH64_UNIMPLEMENTED();
  bool dbl = aarch64_bit(w, 22);
  const aarch64_vreg vn = aarch64_simd_get(cpu, aarch64_bits(w, 9, 5));
  AARCH64_DECODE_TRACE();
  // Negative zero compares equal to zero, so kinds 1, 3 and 4 accept it, and a NaN fails every
  // kind.
  auto test = [kind](auto n) {
    switch (kind) {
    case 0: return n > 0;
    case 1: return n == 0;
    case 2: return n < 0;
    case 3: return n >= 0;
    default: return n <= 0;
    }
  };
  ss_put_mask(cpu, w & 31, dbl, dbl ? test(vn.f64[0]) : test(vn.f32[0]));
}

}  // namespace

AARCH64_TRACED_BEGIN

void aarch64_simd_scalar(sim_processor *cpu, uint32_t w) {
  unsigned b = aarch64_bits(w, 31, 23), op6 = aarch64_bits(w, 15, 10);
  unsigned rd = w & 31, rn = aarch64_bits(w, 9, 5), rm = aarch64_bits(w, 20, 16);
  // This is a reference into the register file, not a copy: once rd is written, n may already show
  // the result when rd equals rn.
  const aarch64_vreg &n = aarch64_simd_get(cpu, rn);
  if ((b == 0xBC || b == 0xBD || b == 0xFC || b == 0xFD) && (op6 == 0x39 || op6 == 0x3B)) {
    ss_compare_three(cpu, w);
    return;
  }
  // The key is the nine top bits followed by the six of op6. Bits 22 to 16 are not part of it.
  switch (b << 6 | op6) {
  case 0xBC << 6 | 0x01: {  // DUP (element), scalar
    if (aarch64_bits(w, 31, 21) != 0x2F0)
      AARCH64_UNIMPLEMENTED();
    unsigned imm5 = rm;
    if ((imm5 & 15) == 0)
      AARCH64_UNALLOCATED();
    // The lowest set bit of imm5 gives the element size and the bits above it the index. For imm5
    // = 12 (01100) size is 2 and index is 12 >> 3 = 1, so u32[1] is read. The test above keeps
    // size at 3 or less.
    unsigned size = __builtin_ctz(imm5), index = imm5 >> (size + 1);
    uint64_t v = size == 0 ? n.u8[index] : size == 1 ? n.u16[index] : size == 2 ? n.u32[index]
                                                                                 : n.u64[index];
    AARCH64_DECODE_TRACE();
    aarch64_simd_put_scalar(cpu, rd, v, aarch64_int_lanes(size));
    return;
  }
  case 0xBD << 6 | 0x11:  // SSHL
  case 0xFD << 6 | 0x11: {  // USHL
    if (aarch64_bits(w, 31, 21) != (b == 0xBD ? 0x2F7u : 0x3F7u))
      AARCH64_UNIMPLEMENTED();
    // Only the low byte of rm counts, as a signed number: 0xFF is -1 and shifts right by one.
    int8_t s = (int8_t)aarch64_simd_get(cpu, rm).u8[0];
    uint64_t x = n.u64[0];
    AARCH64_DECODE_TRACE();
    uint64_t r = b == 0xBD ? (uint64_t)aarch64_shift_by_register<int64_t>((int64_t)x, s)
                           : aarch64_shift_by_register<uint64_t>(x, s);
    aarch64_simd_put_scalar(cpu, rd, r, aarch64_lanes::u64);
    return;
  }
  case 0xBD << 6 | 0x21: {  // ADD
    if (aarch64_bits(w, 31, 21) != 0x2F7)
      AARCH64_UNIMPLEMENTED();
    uint64_t r = n.u64[0] + aarch64_simd_get(cpu, rm).u64[0];
    AARCH64_DECODE_TRACE();
    aarch64_simd_put_scalar(cpu, rd, r, aarch64_lanes::u64);
    return;
  }
  case 0xBD << 6 | 0x32: ss_compare_zero(cpu, w, 0); return;  // FCMGT #0
  case 0xBD << 6 | 0x36: ss_compare_zero(cpu, w, 1); return;  // FCMEQ #0
  case 0xBD << 6 | 0x3A: ss_compare_zero(cpu, w, 2); return;  // FCMLT #0
  case 0xFD << 6 | 0x32: ss_compare_zero(cpu, w, 3); return;  // FCMGE #0
  case 0xFD << 6 | 0x36: ss_compare_zero(cpu, w, 4); return;  // FCMLE #0
  case 0xBE << 6 | 0x15:    // SHL
  case 0xBE << 6 | 0x01: {  // SSHR
    // Bit 22 is the top bit of the shift field and marks a 64-bit element, the one width handled
    // here.
    if (!aarch64_bit(w, 22))
      AARCH64_UNALLOCATED();
    uint64_t x = n.u64[0];
    AARCH64_DECODE_TRACE();
    uint64_t r;
    if (op6 == 0x15) {
      r = x << aarch64_bits(w, 21, 16);
    } else {
      // The seven-bit field runs from 64 to 127, so the shift is 64 down to 1. A field of 64 means
      // a shift by 64, which C++ leaves undefined; capping it at 63 gives the same sign fill.
      unsigned shift = 128 - aarch64_bits(w, 22, 16);
      r = (uint64_t)((int64_t)x >> (shift > 63 ? 63 : shift));
    }
    aarch64_simd_put_scalar(cpu, rd, r, aarch64_lanes::u64);
    return;
  }
  case 0xFE << 6 | 0x01: {  // USHR
    unsigned shift = 64 - aarch64_bits(w, 21, 16);
    uint64_t x = n.u64[0];
    AARCH64_DECODE_TRACE();
    // A shift of 64 (field bits all zero) must yield zero and is answered without the undefined x
    // >> 64.
    aarch64_simd_put_scalar(cpu, rd, shift > 63 ? 0 : x >> shift, aarch64_lanes::u64);
    return;
  }
  case 0xBC << 6 | 0x36:    // SCVTF
  case 0xFC << 6 | 0x36: {  // UCVTF, FADDP
    unsigned form = aarch64_bits(w, 21, 10);
    bool dbl = aarch64_bit(w, 22), is_unsigned = b == 0xFC;
    // Bits 21 to 10 tell the integer conversion (0x876) from the pairwise add (0xC36), as both end
    // in the same op6.
    if (form == 0x876) {
      AARCH64_DECODE_TRACE();
      if (dbl)
        aarch64_fp_put(cpu, rd, is_unsigned ? (double)n.u64[0] : (double)n.s64[0]);
      else
        aarch64_fp_put(cpu, rd, is_unsigned ? (float)n.u32[0] : (float)n.s32[0]);
      return;
    }
    if (!is_unsigned)
      AARCH64_UNIMPLEMENTED();
    if (form == 0xC36) {
      AARCH64_DECODE_TRACE();
      if (dbl)
        aarch64_fp_put(cpu, rd, aarch64_fp_add(n.f64[0], n.f64[1]));
      else
        aarch64_fp_put(cpu, rd, aarch64_fp_add(n.f32[0], n.f32[1]));
      return;
    }
    AARCH64_UNIMPLEMENTED();
  }
  case 0xFD << 6 | 0x2E: {  // NEG
    if (aarch64_bits(w, 31, 10) != 0x1FB82E)
      AARCH64_UNIMPLEMENTED();
    // Unsigned subtraction wraps, so the most negative value maps to itself without signed
    // overflow.
    uint64_t r = 0 - n.u64[0];
    AARCH64_DECODE_TRACE();
    aarch64_simd_put_scalar(cpu, rd, r, aarch64_lanes::u64);
    return;
  }
  case 0xFD << 6 | 0x35: {  // FABD
    if (!aarch64_bit(w, 21))
      AARCH64_UNIMPLEMENTED();
    const aarch64_vreg &m = aarch64_simd_get(cpu, rm);
    bool dbl = aarch64_bit(w, 22);
    AARCH64_DECODE_TRACE();
    // The sign is dropped after the subtraction, so the difference is already rounded to the
    // operand width.
    if (dbl)
      aarch64_fp_put(cpu, rd, aarch64_fp_abs(aarch64_fp_sub(n.f64[0], m.f64[0])));
    else
      aarch64_fp_put(cpu, rd, aarch64_fp_abs(aarch64_fp_sub(n.f32[0], m.f32[0])));
    return;
  }
  default: AARCH64_UNIMPLEMENTED();
  }
}
AARCH64_TRACED_END
