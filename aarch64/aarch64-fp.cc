// Group 1111 (scalar floating point and Advanced SIMD scalar) and the
// scalar floating-point executors: one-, two- and three-source data
// processing, FCMP, FCCMP, FCSEL and FMOV (immediate).  Every result is
// written to element 0 with the rest of the register cleared.
#include "aarch64/aarch64-simd.h"

namespace {

// Decodes one scalar floating-point word and carries it out. aarch64_fp_scalar_group tests the
// fixed bits step by step, in an order that matters because later tests rely on bits that earlier
// ones have settled, and hands arithmetic to executor templates instantiated for float or double.
// These read their sources through fs_element, compute in that type and store with aarch64_fp_put;
// comparisons write the condition flags instead. Encodings rejected here are turned away before
// the decode trace is written and before a register changes.
template <class F> inline F fs_element(sim_processor *cpu, unsigned n) {
  if constexpr (sizeof(F) == 4)
    return aarch64_simd_get(cpu, n).f32[0];
  else
    return aarch64_simd_get(cpu, n).f64[0];
}


template <class F> void fs_three_source(sim_processor *cpu, uint32_t w, unsigned op) {
  F n = fs_element<F>(cpu, aarch64_bits(w, 9, 5)), m = fs_element<F>(cpu, aarch64_bits(w, 20, 16));
  F a = fs_element<F>(cpu, aarch64_bits(w, 14, 10));
  AARCH64_DECODE_TRACE();
  // The negations come before the fused operation, as the architecture
  // has them, so that a NaN operand's sign follows them.
  if (op & 2)
    a = aarch64_fp_neg(a);
  // The two low bits of op differ for 1 and 2, so n changes sign in FMSUB (a - n*m) and FNMADD (-a
  // - n*m). For op 3 just a was negated, which gives n*m - a.
  if (((op >> 1) ^ op) & 1)
    n = aarch64_fp_neg(n);
  aarch64_fp_put(cpu, w & 31, aarch64_fp_fused(a, n, m));
}

template <class F> void fs_two_source(sim_processor *cpu, uint32_t w) {
  unsigned opcode = aarch64_bits(w, 15, 12);
  F n = fs_element<F>(cpu, aarch64_bits(w, 9, 5)), m = fs_element<F>(cpu, aarch64_bits(w, 20, 16));
  F r;
  switch (opcode) {
  case 0: r = aarch64_fp_mul(n, m); break;
  case 1: r = aarch64_fp_div(n, m); break;
  case 2: r = aarch64_fp_add(n, m); break;
  case 3: r = aarch64_fp_sub(n, m); break;
  case 4: case 5: AARCH64_UNIMPLEMENTED();  // FMAX, FMIN
  case 6: case 7:
    if (aarch64_bits(w, 31, 23) != 0x3C)
      AARCH64_UNIMPLEMENTED();
    r = opcode == 6 ? aarch64_fp_maxnm(n, m) : aarch64_fp_minnm(n, m);
    break;
  case 8: r = aarch64_fp_neg(aarch64_fp_mul(n, m)); break;
  default: AARCH64_UNALLOCATED();
  }
  AARCH64_DECODE_TRACE();
  aarch64_fp_put(cpu, w & 31, r);
}

template <class F> void fs_one_source(sim_processor *cpu, uint32_t w, unsigned opcode) {
  unsigned rd = w & 31;
  F n = fs_element<F>(cpu, aarch64_bits(w, 9, 5));
  constexpr bool dbl = sizeof(F) == 8;
  switch (opcode) {
  case 0: AARCH64_DECODE_TRACE(); aarch64_fp_put(cpu, rd, n); return;
  case 1: AARCH64_DECODE_TRACE(); aarch64_fp_put(cpu, rd, aarch64_fp_abs(n)); return;
  case 2: AARCH64_DECODE_TRACE(); aarch64_fp_put(cpu, rd, aarch64_fp_neg(n)); return;
  case 3: AARCH64_DECODE_TRACE(); aarch64_fp_put(cpu, rd, aarch64_fp_sqrt(n)); return;
  case 4:  // to single
    if (!dbl)
      AARCH64_UNALLOCATED();
    AARCH64_DECODE_TRACE();
    // n != n holds for a NaN alone. A NaN is made quiet before the cast, so the host conversion
    // does not meet a signalling one, and the narrowed result is passed through the same step.
    aarch64_fp_put(cpu, rd, n != n ? aarch64_fp_quieten((float)aarch64_fp_quieten(n)) : (float)n);
    return;
  case 5:  // to double
    if (dbl)
      AARCH64_UNALLOCATED();
    AARCH64_DECODE_TRACE();
    aarch64_fp_put(cpu, rd, n != n ? aarch64_fp_quieten((double)aarch64_fp_quieten(n)) : (double)n);
    return;
  case 7:  // to half
    if (aarch64_bits(w, 31, 10) != (dbl ? 0x798F0u : 0x788F0u))
      AARCH64_UNIMPLEMENTED();
    AARCH64_DECODE_TRACE();
    // A float widens to double exactly, so one routine serves both source types and the value is
    // rounded once, on the way to half.
    aarch64_simd_put_scalar(cpu, rd, aarch64_double_to_half((double)n), aarch64_lanes::u16);
    return;
  case 13: AARCH64_UNIMPLEMENTED();
  default: break;
  }
  // The opcode has six bits and can reach 63. Of the values below 8, only 6 is left by the switch;
  // 8 to 15, without 13, go on.
  if (opcode < 8 || opcode > 15)
    AARCH64_UNALLOCATED();
  // FRINT family.
  if (aarch64_bits(w, 31, 23) != 0x3C || aarch64_bits(w, 21, 18) != 9 ||
      aarch64_bits(w, 14, 10) != 0x10)
    AARCH64_UNIMPLEMENTED();
  unsigned rmode = opcode & 7;
  // rmode 0 to 4 is itself the rounding mode; 6 and 7 (FRINTX, FRINTI) take the mode from FPCR
  // bits 23:22. Opcode 11, for example, gives rmode 3 and rounds toward zero whatever FPCR holds.
  unsigned mode = rmode < 5 ? rmode : (aarch64_fpcr_read(cpu) >> 22) & 3;
  AARCH64_DECODE_TRACE();
  aarch64_fp_put(cpu, rd, aarch64_fp_round_integral(n, mode));
}

}  // namespace

AARCH64_TRACED_BEGIN

void aarch64_fp_scalar_group(sim_processor *cpu, uint32_t w) {
  if (aarch64_bit(w, 30)) {
    aarch64_simd_scalar(cpu, w);
    return;
  }
  unsigned type = aarch64_bits(w, 23, 22);
  bool ms = aarch64_bit(w, 31) || aarch64_bit(w, 29);
  if (aarch64_bit(w, 24)) {
    if (ms)
      AARCH64_UNALLOCATED();
    // The index is type, then bit 21, then bit 15. Type 1 with bit 21 set and bit 15 clear gives
    // 6: double, operation 2. Types 2 and 3 land at 8 or above.
    unsigned index = type * 4 + aarch64_bit(w, 21) * 2 + aarch64_bit(w, 15);
    if (index >= 8)
      AARCH64_UNALLOCATED();
    if (index < 4)
      fs_three_source<float>(cpu, w, index);
    else
      fs_three_source<double>(cpu, w, index - 4);
    return;
  }
  if (!aarch64_bit(w, 21))
    AARCH64_UNIMPLEMENTED();  // conversions with a fixed-point scale
  unsigned rd = w & 31, rn = aarch64_bits(w, 9, 5), rm = aarch64_bits(w, 20, 16);
  // This looks at bit 22 alone, so type 3 sets it too. Each branch below that uses it must first
  // rule out bit 23.
  bool dbl = aarch64_bit(w, 22);
  switch (aarch64_bits(w, 11, 10)) {
  case 3: {  // FCSEL
    if (aarch64_bits(w, 31, 23) != 0x3C)
      AARCH64_UNIMPLEMENTED();
    unsigned pick = aarch64_condition_passed(cpu, aarch64_bits(w, 15, 12)) ? rn : rm;
    AARCH64_DECODE_TRACE();
    if (dbl)
      aarch64_fp_put(cpu, rd, fs_element<double>(cpu, pick));
    else
      aarch64_fp_put(cpu, rd, fs_element<float>(cpu, pick));
    return;
  }
  case 2:  // two sources
    if (type >= 2 || ms)
      AARCH64_UNALLOCATED();
    if (dbl)
      fs_two_source<double>(cpu, w);
    else
      fs_two_source<float>(cpu, w);
    return;
  case 1: {  // FCCMP
    if (ms || aarch64_bits(w, 28, 24) != 0x1E || aarch64_bit(w, 23) || aarch64_bit(w, 4))
      AARCH64_UNIMPLEMENTED();
    // When the condition fails, the flags come from the instruction's own low four bits: 4 sets Z
    // alone, as if the comparison had found equality.
    uint32_t nzcv = w & 15;
    if (aarch64_condition_passed(cpu, aarch64_bits(w, 15, 12)))
      nzcv = dbl ? aarch64_fp_compare_flags(fs_element<double>(cpu, rn), fs_element<double>(cpu, rm))
                 : aarch64_fp_compare_flags(fs_element<float>(cpu, rn), fs_element<float>(cpu, rm));
    AARCH64_DECODE_TRACE();
    aarch64_cpsr_write(cpu, nzcv);
    return;
  }
  default: break;
  }
  // Bits 11:10 are zero from here on, and the lowest set bit from 12 up names the class. Bit 12
  // must be tested first, because the immediate fills bits 20:13 and so covers the bits the later
  // tests read.
  if (aarch64_bit(w, 12)) {  // FMOV (scalar, immediate)
    if (aarch64_bits(w, 31, 23) != 0x3C)
      AARCH64_UNIMPLEMENTED();
    if (aarch64_bits(w, 9, 5) != 0)
      AARCH64_UNALLOCATED();
    double v = aarch64_fp_immediate(aarch64_bits(w, 20, 13));
    AARCH64_DECODE_TRACE();
    if (dbl)
      aarch64_fp_put(cpu, rd, v);
    else
      aarch64_fp_put(cpu, rd, (float)v);
    return;
  }
  if (aarch64_bit(w, 13)) {  // FCMP, FCMPE
    if ((w & 7) != 0 || ms || aarch64_bit(w, 23) || aarch64_bits(w, 15, 14) != 0)
      AARCH64_UNALLOCATED();
    bool zero = aarch64_bit(w, 3);
    uint32_t nzcv = dbl ? aarch64_fp_compare_flags(fs_element<double>(cpu, rn),
                                           zero ? 0.0 : fs_element<double>(cpu, rm))
                        : aarch64_fp_compare_flags(fs_element<float>(cpu, rn),
                                           zero ? 0.0f : fs_element<float>(cpu, rm));
    AARCH64_DECODE_TRACE();
    aarch64_cpsr_write(cpu, nzcv);
    return;
  }
  if (aarch64_bit(w, 14)) {  // one source
    if (ms || type == 2)
      AARCH64_UNALLOCATED();
    unsigned opcode = aarch64_bits(w, 20, 15);
    if (type == 3) {
      if (opcode != 4 && opcode != 5)
        AARCH64_UNALLOCATED();
      if (aarch64_bits(w, 31, 10) != (opcode == 4 ? 0x7B890u : 0x7B8B0u))
        AARCH64_UNIMPLEMENTED();
      double v = aarch64_half_to_double(aarch64_simd_get(cpu, rn).u16[0]);
      AARCH64_DECODE_TRACE();
      if (opcode == 4)
        aarch64_fp_put(cpu, rd, (float)v);  // exact
      else
        aarch64_fp_put(cpu, rd, v);
      return;
    }
    if (dbl)
      fs_one_source<double>(cpu, w, opcode);
    else
      fs_one_source<float>(cpu, w, opcode);
    return;
  }
  // Bits 14:10 are all clear by now, so bit 15 alone separates the integer conversions from
  // unallocated words.
  if (!aarch64_bit(w, 15)) {
    aarch64_fp_int_convert(cpu, w);
    return;
  }
  AARCH64_UNALLOCATED();
}
AARCH64_TRACED_END
