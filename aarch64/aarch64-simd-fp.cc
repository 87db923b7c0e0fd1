// Advanced SIMD floating-point executors on single and double lanes:
// arithmetic, fused multiply-add (by vector and by element), pairwise
// and across-lanes forms, the NaN-aware maximum and minimum, compares
// into lane masks and the conversions FCVTL, FCVTZS and SCVTF.
#include "aarch64/aarch64-simd.h"

namespace {

// Executes vector floating-point instructions by checking the encoding, settling the lane type and
// computing the lanes with the aarch64_fp helpers. Lane-by-lane forms pass a lambda to
// aarch64_simd_lanewise; the other forms read sources into local copies, build a separate result
// and write it last, so a destination may also be a source. In this pairwise helper the low half
// of the result comes from n and the high half from m: four float lanes give op(n0, n1), op(n2,
// n3), op(m0, m1), op(m2, m3). The zeroed result leaves the upper half clear in the 64-bit form.
template <class F, class Op>
inline void fl_pairwise(sim_processor *cpu, uint32_t w, Op op) {
  bool q = aarch64_bit(w, 30);
  const aarch64_vreg n = aarch64_simd_get(cpu, aarch64_bits(w, 9, 5));
  const aarch64_vreg m = aarch64_simd_get(cpu, aarch64_bits(w, 20, 16));
  AARCH64_DECODE_TRACE();
  aarch64_vreg r = aarch64_simd_zero();
  unsigned e = (q ? 16u : 8u) / sizeof(F);
  for (unsigned i = 0; i < e / 2; i++) {
    const F *a = aarch64_simd_lanes<F>(n), *b = aarch64_simd_lanes<F>(m);
    aarch64_simd_lanes<F>(r)[i] = op(a[2 * i], a[2 * i + 1]);
    aarch64_simd_lanes<F>(r)[e / 2 + i] = op(b[2 * i], b[2 * i + 1]);
  }
  aarch64_simd_put(cpu, w & 31, r, aarch64_lanes_of<F>());
}

// Runs one three-register operation for lane type F. The key holds U in bit 7, bit 23 in bit 6 and
// the opcode below, so opcode 0x35 becomes 0x35 for add, 0x75 for subtract and 0xB5 for pairwise
// add. Lambdas receive the lanes of n and m and the old destination lane, which only the fused
// form uses.
template <class F> void fl_three(sim_processor *cpu, uint32_t w) {
  unsigned key = aarch64_bit(w, 29) << 7 | aarch64_bit(w, 23) << 6 | aarch64_bits(w, 15, 10);
  switch (key) {
  case 0x35: aarch64_simd_lanewise<F>(cpu, w,
      [](F n, F m, F) { return aarch64_fp_add(n, m); }); break;
  case 0x75: aarch64_simd_lanewise<F>(cpu, w,
      [](F n, F m, F) { return aarch64_fp_sub(n, m); }); break;
  // The accumulator goes first: the result is d + n * m.
  case 0x33: aarch64_simd_lanewise<F>(cpu, w,
      [](F n, F m, F d) { return aarch64_fp_fused(d, n, m); }); break;
  case 0x31: aarch64_simd_lanewise<F>(cpu, w,
      [](F n, F m, F) { return aarch64_fp_maxnm(n, m); }); break;
  case 0x71: aarch64_simd_lanewise<F>(cpu, w,
      [](F n, F m, F) { return aarch64_fp_minnm(n, m); }); break;
  case 0xB7: aarch64_simd_lanewise<F>(cpu, w,
      [](F n, F m, F) { return aarch64_fp_mul(n, m); }); break;
  case 0xBF: aarch64_simd_lanewise<F>(cpu, w,
      [](F n, F m, F) { return aarch64_fp_div(n, m); }); break;
  case 0xB5: fl_pairwise<F>(cpu, w, [](F a, F b) { return aarch64_fp_add(a, b); }); break;
  case 0xB1: fl_pairwise<F>(cpu, w, [](F a, F b) { return aarch64_fp_maxnm(a, b); }); break;
  case 0xF1: fl_pairwise<F>(cpu, w, [](F a, F b) { return aarch64_fp_minnm(a, b); }); break;
  default: AARCH64_UNIMPLEMENTED();
  }
}

}  // namespace

AARCH64_TRACED_BEGIN

void aarch64_simd_fp_three(sim_processor *cpu, uint32_t w) {
  // Bit 29 is not tested here because it is part of the key.
  if (aarch64_bits(w, 28, 24) != 0x0E || !aarch64_bit(w, 21))
    AARCH64_UNIMPLEMENTED();
  // Must be built exactly as in fl_three, since the two switches name the same operations.
  unsigned key = aarch64_bit(w, 29) << 7 | aarch64_bit(w, 23) << 6 | aarch64_bits(w, 15, 10);
  bool dbl = aarch64_bit(w, 22);
  // A 64-bit vector has room for only one double, so these encodings do not execute. The switch
  // merely decides whether they are reported as unimplemented or unallocated. The cases have no
  // break and depend on both macros leaving the routine.
  if (dbl && !aarch64_bit(w, 30)) {
    switch (key) {
    case 0x35: case 0x75: case 0x31: case 0x71: case 0xB1: case 0xF1: AARCH64_UNIMPLEMENTED();
    case 0x33: case 0xB7: case 0xBF: case 0xB5: AARCH64_UNALLOCATED();
    default: AARCH64_UNIMPLEMENTED();
    }
  }
  if (dbl)
    fl_three<double>(cpu, w);
  else
    fl_three<float>(cpu, w);
}

// FABS (U = 0), FNEG and FSQRT (U = 1).
void aarch64_simd_fp_unary(sim_processor *cpu, uint32_t w) {
  bool u = aarch64_bit(w, 29), dbl = aarch64_bit(w, 22), q = aarch64_bit(w, 30);
  // Spans bit 21, the Rm field and the opcode. 0x83E has Rm field 0 and 0x87E has Rm field 1, both
  // with opcode 0x3E.
  unsigned form = aarch64_bits(w, 21, 10);
  if (aarch64_bits(w, 28, 24) != 0x0E || !aarch64_bit(w, 23))
    AARCH64_UNIMPLEMENTED();
  enum { ABS, NEG, SQRT } op;
  if (!u && form == 0x83E)
    op = ABS;
  else if (u && form == 0x83E)
    op = NEG;
  else if (u && form == 0x87E)
    op = SQRT;
  else
    AARCH64_UNIMPLEMENTED();
  // Comes after the operation is settled because the report depends on it.
  if (dbl && !q) {
    if (op == ABS)
      AARCH64_UNIMPLEMENTED();
    AARCH64_UNALLOCATED();
  }
  // The argument is used for its type alone: 0.0 selects double lanes and 0.0f float lanes. The
  // unary lambdas ignore the second source and the old destination.
  auto run = [&](auto zero) {
    using F = decltype(zero);
    switch (op) {
    case ABS: aarch64_simd_lanewise<F>(cpu, w, [](F n, F, F) { return aarch64_fp_abs(n); }); break;
    case NEG: aarch64_simd_lanewise<F>(cpu, w, [](F n, F, F) { return aarch64_fp_neg(n); }); break;
    case SQRT: aarch64_simd_lanewise<F>(cpu, w,
        [](F n, F, F) { return aarch64_fp_sqrt(n); }); break;
    }
  };
  if (dbl)
    run(0.0);
  else
    run(0.0f);
}

// Multiplies each lane of n by one chosen lane of the Rm register and adds the old destination
// lane.
void aarch64_simd_fmla_element(sim_processor *cpu, uint32_t w) {
  if (aarch64_bits(w, 29, 24) != 0x0F || !aarch64_bit(w, 23) || aarch64_bits(w, 15, 12) != 1 ||
      aarch64_bit(w, 10))
    AARCH64_UNIMPLEMENTED();
  bool dbl = aarch64_bit(w, 22), q = aarch64_bit(w, 30);
  unsigned h = aarch64_bit(w, 11), l = aarch64_bit(w, 21);
  // A double index is the single bit H, so L must be zero, and two double lanes need the 128-bit
  // form.
  if (dbl && (!q || l))
    AARCH64_UNALLOCATED();
  // For floats H is the high index bit and L the low one: H = 1, L = 0 selects lane 2. For doubles
  // H alone selects lane 0 or 1.
  unsigned index = dbl ? h : (h << 1 | l);
  const aarch64_vreg mv = aarch64_simd_get(cpu, aarch64_bits(w, 20, 16));
  // Fused, as the vector form: one rounding per lane.
  if (dbl) {
    // Copied out before any lane is written, so the destination may be the register that supplies
    // the element.
    double e = mv.f64[index];
    aarch64_simd_lanewise<double>(cpu, w,
        [e](double n, double, double d) { return aarch64_fp_fused(d, n, e); });
  } else {
    float e = mv.f32[index];
    aarch64_simd_lanewise<float>(cpu, w,
        [e](float n, float, float d) { return aarch64_fp_fused(d, n, e); });
  }
}

// Reduces four float lanes to one scalar. The check fixes bit 30 at 1 and bit 22 at 0, so there
// are no two-lane or double forms. Lanes 1, 5, 3, 2 with maximum give 5 and 3, then 5.
void aarch64_simd_fmaxminnmv(sim_processor *cpu, uint32_t w) {
  if (aarch64_bits(w, 31, 24) != 0x6E || aarch64_bit(w, 22) || aarch64_bits(w, 21, 17) != 0x18 ||
      aarch64_bits(w, 16, 12) != 0x0C || aarch64_bits(w, 11, 10) != 2)
    AARCH64_UNIMPLEMENTED();
  bool min = aarch64_bit(w, 23);
  const aarch64_vreg n = aarch64_simd_get(cpu, aarch64_bits(w, 9, 5));
  AARCH64_DECODE_TRACE();
  // Pairs first, as the architecture reduces: with a signalling NaN the
  // order decides whether a number or a NaN comes out.
  auto f = [min](float a, float b) {
    return min ? aarch64_fp_minnm(a, b) : aarch64_fp_maxnm(a, b);
  };
  aarch64_fp_put(cpu, w & 31, f(f(n.f32[0], n.f32[1]), f(n.f32[2], n.f32[3])));
}

// The key is the one sd_compare_group builds from U, bit 23 and the low four opcode bits, and that
// routine limits it to the values meant here. A comparison with a NaN is false and gives a zero
// lane, while negative zero compares equal to zero.
void aarch64_simd_fp_compare(sim_processor *cpu, uint32_t w, unsigned key) {
  bool dbl = aarch64_bit(w, 22);
  if (dbl && !aarch64_bit(w, 30))
    AARCH64_UNIMPLEMENTED();
  auto run = [&](auto zero) {
    using F = decltype(zero);
    using U = typename aarch64_fp_traits<F>::U;
    // The mask is made from bits because all ones is a NaN pattern, not a number to be computed:
    // true gives 0xFFFFFFFF in a float lane.
    auto mask = [](bool c) { return aarch64_fp_from_bits<F>(c ? (U)~U{0} : U{0}); };
    switch (key) {
    case 9: aarch64_simd_lanewise<F>(cpu, w, [&](F n, F m, F) { return mask(n == m); }); break;
    case 41: aarch64_simd_lanewise<F>(cpu, w, [&](F n, F m, F) { return mask(n >= m); }); break;
    case 57: aarch64_simd_lanewise<F>(cpu, w, [&](F n, F m, F) { return mask(n > m); }); break;
    case 22: aarch64_simd_lanewise<F>(cpu, w, [&](F n, F, F) { return mask(n == 0); }); break;
    case 50: aarch64_simd_lanewise<F>(cpu, w, [&](F n, F, F) { return mask(n >= 0); }); break;
    case 18: aarch64_simd_lanewise<F>(cpu, w, [&](F n, F, F) { return mask(n > 0); }); break;
    case 54: aarch64_simd_lanewise<F>(cpu, w, [&](F n, F, F) { return mask(n <= 0); }); break;
    // Stands for key 26, less than zero. A new key needs its own case or it would run this
    // compare.
    default: aarch64_simd_lanewise<F>(cpu, w, [&](F n, F, F) { return mask(n < 0); }); break;
    }
  };
  if (dbl)
    run(0.0);
  else
    run(0.0f);
}

void aarch64_simd_fcvtl(sim_processor *cpu, uint32_t w) {
  // Bit 22 must be set, which is the float to double form; half precision sources are not handled.
  if (aarch64_bit(w, 31) || aarch64_bit(w, 29) || aarch64_bit(w, 23) || !aarch64_bit(w, 22) ||
      !aarch64_bit(w, 21) || aarch64_bits(w, 20, 10) != 0x05E)
    AARCH64_UNIMPLEMENTED();
  // Bit 30 selects the source half, not the result length: lanes 0 and 1 when clear, lanes 2 and 3
  // when set. The result fills 128 bits in both cases.
  unsigned base = aarch64_bit(w, 30) * 2;
  const aarch64_vreg n = aarch64_simd_get(cpu, aarch64_bits(w, 9, 5));
  AARCH64_DECODE_TRACE();
  // Needs no zeroing because the loop writes both double lanes.
  aarch64_vreg r;
  for (unsigned i = 0; i < 2; i++) {
    float f = n.f32[base + i];
    // A NaN keeps its payload and becomes quiet.
    r.f64[i] = f != f ? aarch64_fp_quieten((double)aarch64_fp_quieten(f)) : (double)f;
  }
  aarch64_simd_put(cpu, w & 31, r, aarch64_lanes::f64);
}

void aarch64_simd_fcvtzs(sim_processor *cpu, uint32_t w) {
  if (aarch64_bit(w, 31) || aarch64_bits(w, 29, 23) != 0x1D || aarch64_bits(w, 21, 10) != 0x86E)
    AARCH64_UNIMPLEMENTED();
  bool dbl = aarch64_bit(w, 22), q = aarch64_bit(w, 30);
  if (dbl && !q)
    AARCH64_UNALLOCATED();
  const aarch64_vreg n = aarch64_simd_get(cpu, aarch64_bits(w, 9, 5));
  uint32_t fpcr = aarch64_fpcr_read(cpu), flags = 0;
  AARCH64_DECODE_TRACE();
  aarch64_vreg r = aarch64_simd_zero();
  if (dbl) {
    for (unsigned i = 0; i < 2; i++)
      r.u64[i] = aarch64_fp_to_int_rz<double, 64, true>(n.f64[i], fpcr, flags);
    aarch64_simd_put(cpu, w & 31, r, aarch64_lanes::u64);
  } else {
    // Rounds toward zero, so 2.7 becomes 2 and -2.7 becomes -2, stored as 0xFFFFFFFE. With two
    // lanes the upper half of the zeroed result stays clear.
    for (unsigned i = 0; i < (q ? 4u : 2u); i++)
      r.u32[i] = (uint32_t)aarch64_fp_to_int_rz<float, 32, true>(n.f32[i], fpcr, flags);
    aarch64_simd_put(cpu, w & 31, r, aarch64_lanes::u32);
  }
}

// SCVTF (U = 0) and UCVTF (U = 1).
void aarch64_simd_scvtf(sim_processor *cpu, uint32_t w) {
  // The opcode bits were matched by sd_compare_group before the call; only the lane size and
  // vector length are examined here.
  bool dbl = aarch64_bit(w, 22), q = aarch64_bit(w, 30), u = aarch64_bit(w, 29);
  if (dbl && !q)
    AARCH64_UNALLOCATED();
  const aarch64_vreg n = aarch64_simd_get(cpu, aarch64_bits(w, 9, 5));
  AARCH64_DECODE_TRACE();
  aarch64_vreg r = aarch64_simd_zero();
  if (dbl) {
    for (unsigned i = 0; i < 2; i++)
      r.f64[i] = u ? (double)n.u64[i] : (double)n.s64[i];
    aarch64_simd_put(cpu, w & 31, r, aarch64_lanes::f64);
  } else {
    // The same bits differ by signedness: 0xFFFFFFFF converts to -1 when signed. Integers too wide
    // for a float are rounded: 16777217 becomes 16777216 under round to nearest.
    for (unsigned i = 0; i < (q ? 4u : 2u); i++)
      r.f32[i] = u ? (float)n.u32[i] : (float)n.s32[i];
    aarch64_simd_put(cpu, w & 31, r, aarch64_lanes::f32);
  }
}
AARCH64_TRACED_END
