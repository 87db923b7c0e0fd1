// Floating-point rules of the AArch64 model shared by the vector and the
// scalar executors: bit views, the default NaN and the architecture's NaN
// propagation on top of the host's IEEE arithmetic, the NaN-aware maximum
// and minimum, binary16 conversions and the conversions to integers.
#ifndef AARCH64_AARCH64_FP_RULES_H
#define AARCH64_AARCH64_FP_RULES_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

// FPSR cumulative flags.
inline constexpr uint32_t AARCH64_FPSR_IOC = 0x01;
inline constexpr uint32_t AARCH64_FPSR_IXC = 0x10;
inline constexpr uint32_t AARCH64_FPSR_IDC = 0x80;
// FPCR flush-to-zero.
inline constexpr uint32_t AARCH64_FPCR_FZ = 1u << 24;

template <class F> struct aarch64_fp_traits;
template <> struct aarch64_fp_traits<float> {
  using U = uint32_t;
  using S = int32_t;
  static constexpr U sign = 0x80000000u;
  static constexpr U quiet = 0x00400000u;
  static constexpr U exponent = 0x7F800000u;
  static constexpr U fraction = 0x007FFFFFu;
  static constexpr U default_nan = 0x7FC00000u;
};
template <> struct aarch64_fp_traits<double> {
  using U = uint64_t;
  using S = int64_t;
  static constexpr U sign = 0x8000000000000000ull;
  static constexpr U quiet = 0x0008000000000000ull;
  static constexpr U exponent = 0x7FF0000000000000ull;
  static constexpr U fraction = 0x000FFFFFFFFFFFFFull;
  static constexpr U default_nan = 0x7FF8000000000000ull;
};

template <class F> inline typename aarch64_fp_traits<F>::U aarch64_fp_bits(F f) {
  typename aarch64_fp_traits<F>::U u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}
template <class F> inline F aarch64_fp_from_bits(typename aarch64_fp_traits<F>::U u) {
  F f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}
template <class F> inline F aarch64_fp_default_nan() {
  return aarch64_fp_from_bits<F>(aarch64_fp_traits<F>::default_nan);
}
template <class F> inline bool aarch64_fp_is_snan(F f) {
  using T = aarch64_fp_traits<F>;
  auto u = aarch64_fp_bits(f);
  return (u & T::exponent) == T::exponent && (u & T::fraction) != 0 && !(u & T::quiet);
}
template <class F> inline F aarch64_fp_quieten(F f) {
  return aarch64_fp_from_bits<F>(aarch64_fp_bits(f) | aarch64_fp_traits<F>::quiet);
}
// Below the smallest normal number and not zero.
template <class F> inline bool aarch64_fp_is_denormal(F f) {
  using T = aarch64_fp_traits<F>;
  auto u = aarch64_fp_bits(f);
  return (u & T::exponent) == 0 && (u & T::fraction) != 0;
}

// The NaN an operation returns when one of its operands is a NaN: the
// first signalling one (quietened), else the first quiet one.
template <class F> inline F aarch64_fp_pick_nan(F a, F b) {
  if (aarch64_fp_is_snan(a))
    return aarch64_fp_quieten(a);
  if (aarch64_fp_is_snan(b))
    return aarch64_fp_quieten(b);
  return a != a ? a : b;
}
template <class F> inline F aarch64_fp_pick_nan(F a, F b, F c) {
  if (aarch64_fp_is_snan(a))
    return aarch64_fp_quieten(a);
  if (aarch64_fp_is_snan(b))
    return aarch64_fp_quieten(b);
  if (aarch64_fp_is_snan(c))
    return aarch64_fp_quieten(c);
  return a != a ? a : b != b ? b : c;
}

// A NaN result of the host for operands a and b: propagated when an
// operand was a NaN, else the architecture's default NaN (the host's has
// its sign set).
template <class F> [[gnu::noinline]] F aarch64_fp_nan_result(F a, F b) {
  if (a != a || b != b)
    return aarch64_fp_pick_nan(a, b);
  return aarch64_fp_default_nan<F>();
}

template <class F> inline F aarch64_fp_add(F a, F b) {
  F r = a + b;
  if (r != r) [[unlikely]]
    r = aarch64_fp_nan_result(a, b);
  return r;
}
template <class F> inline F aarch64_fp_sub(F a, F b) {
  F r = a - b;
  if (r != r) [[unlikely]]
    r = aarch64_fp_nan_result(a, b);
  return r;
}
template <class F> inline F aarch64_fp_mul(F a, F b) {
  F r = a * b;
  if (r != r) [[unlikely]]
    r = aarch64_fp_nan_result(a, b);
  return r;
}
template <class F> inline F aarch64_fp_div(F a, F b) {
  F r = a / b;
  if (r != r) [[unlikely]]
    r = aarch64_fp_nan_result(a, b);
  return r;
}
template <class F> inline F aarch64_fp_sqrt(F a) {
  if (a != a)
    return aarch64_fp_quieten(a);
  if (a < 0)
    return aarch64_fp_default_nan<F>();
  return std::sqrt(a);
}

template <class F> [[gnu::noinline]] F aarch64_fp_fused_nan(F addend, F n, F m) {
  bool product_invalid = (std::isinf(n) && m == 0) || (n == 0 && std::isinf(m));
  // A quiet addend does not hide the invalid product.
  if (addend != addend && !aarch64_fp_is_snan(addend) && product_invalid)
    return aarch64_fp_default_nan<F>();
  if (addend != addend || n != n || m != m)
    return aarch64_fp_pick_nan(addend, n, m);
  return aarch64_fp_default_nan<F>();
}
// addend + n * m with one rounding.
template <class F> inline F aarch64_fp_fused(F addend, F n, F m) {
  F r = std::fma(n, m, addend);
  if (r != r) [[unlikely]]
    r = aarch64_fp_fused_nan(addend, n, m);
  return r;
}

// NZCV of FCMP and FCCMP: unordered 0011, equal 0110, less 1000,
// greater 0010.
template <class F> inline uint32_t aarch64_fp_compare_flags(F a, F b) {
  if (a != a || b != b)
    return 0x3;
  if (a == b)
    return 0x6;
  return a < b ? 0x8 : 0x2;
}

template <class F> inline F aarch64_fp_neg(F a) {
  return aarch64_fp_from_bits<F>(aarch64_fp_bits(a) ^ aarch64_fp_traits<F>::sign);
}
template <class F> inline F aarch64_fp_abs(F a) {
  return aarch64_fp_from_bits<F>(aarch64_fp_bits(a) & ~aarch64_fp_traits<F>::sign);
}

// NaN-aware maximum and minimum: a quiet NaN loses against a number, a
// signalling one wins (quietened); +0 is above -0 in either order.
template <class F, bool MAX> inline F aarch64_fp_maxmin_nm(F a, F b) {
  if (a != a || b != b) [[unlikely]] {
    if (aarch64_fp_is_snan(a) || aarch64_fp_is_snan(b) || (a != a && b != b))
      return aarch64_fp_pick_nan(a, b);
    return a != a ? b : a;
  }
  if (a == b) {
    // Equal values differ only for zeros: the sign bits decide.
    auto ua = aarch64_fp_bits(a), ub = aarch64_fp_bits(b);
    return aarch64_fp_from_bits<F>(MAX ? (ua & ub) : (ua | ub));
  }
  return MAX ? (a > b ? a : b) : (a < b ? a : b);
}
template <class F> inline F aarch64_fp_maxnm(F a, F b) {
  return aarch64_fp_maxmin_nm<F, true>(a, b);
}
template <class F> inline F aarch64_fp_minnm(F a, F b) {
  return aarch64_fp_maxmin_nm<F, false>(a, b);
}

// Rounding to an integral value in one of the architecture's modes:
// 0 nearest even, 1 toward +inf, 2 toward -inf, 3 toward zero, 4 nearest
// with ties away.
template <class F> inline F aarch64_fp_round_integral(F a, unsigned mode) {
  if (a != a)
    return aarch64_fp_quieten(a);
  switch (mode) {
  case 0: return std::nearbyint(a);  // the host rounds to nearest even
  case 1: return std::ceil(a);
  case 2: return std::floor(a);
  case 3: return std::trunc(a);
  default: return std::round(a);
  }
}

// ---- binary16 ---------------------------------------------------------------

// Rounds m / 2^shift to nearest, ties to even.
inline uint64_t aarch64_round_shift(uint64_t m, unsigned shift) {
  if (shift == 0)
    return m;
  if (shift > 63)
    return 0;
  uint64_t q = m >> shift, rem = m & ((1ull << shift) - 1), half = 1ull << (shift - 1);
  if (rem > half || (rem == half && (q & 1)))
    q++;
  return q;
}

// IEEE binary16 of a double, rounded to nearest even (single values are
// converted exactly to double first, so one rounding in all).
inline uint16_t aarch64_double_to_half(double d) {
  uint64_t u = aarch64_fp_bits(d);
  uint16_t sign = (uint16_t)((u >> 48) & 0x8000);
  unsigned exp = (unsigned)((u >> 52) & 0x7FF);
  uint64_t frac = u & aarch64_fp_traits<double>::fraction;
  if (exp == 0x7FF)
    return frac ? (uint16_t)(sign | 0x7E00 | (frac >> 42)) : (uint16_t)(sign | 0x7C00);
  if (exp == 0)
    return sign;  // zeros and double denormals, far below the half range
  int e = (int)exp - 1023;
  if (e > 15)
    return sign | 0x7C00;
  uint64_t m = (1ull << 52) | frac;
  uint64_t h;
  if (e >= -14)
    h = ((uint64_t)(e + 14) << 10) + aarch64_round_shift(m, 42);
  else
    h = aarch64_round_shift(m, (unsigned)(28 - e));
  if (h >= 0x7C00)
    return sign | 0x7C00;
  return (uint16_t)(sign | h);
}

inline double aarch64_half_to_double(uint16_t h) {
  uint64_t sign = (uint64_t)(h & 0x8000) << 48;
  unsigned exp = (h >> 10) & 31;
  uint64_t frac = h & 0x3FF;
  if (exp == 31)
    return aarch64_fp_from_bits<double>(sign | aarch64_fp_traits<double>::exponent |
                                        (frac ? aarch64_fp_traits<double>::quiet | (frac << 42)
                                              : 0));
  if (exp == 0) {
    double v = (double)frac * 0x1p-24;
    return sign ? -v : v;
  }
  return aarch64_fp_from_bits<double>(sign | ((uint64_t)(exp - 15 + 1023) << 52) | (frac << 42));
}

// ---- conversions to integers -------------------------------------------------

// x rounded toward zero to a signed or unsigned integer of BITS bits,
// saturating; the FPSR flags the architecture raises are ORed into flags.
template <class F, unsigned BITS, bool SIGNED>
inline uint64_t aarch64_fp_to_int_rz(F x, uint32_t fpcr, uint32_t &flags) {
  if (x != x) {
    flags |= AARCH64_FPSR_IOC;
    return 0;
  }
  if (aarch64_fp_is_denormal(x) && (fpcr & AARCH64_FPCR_FZ)) {
    flags |= AARCH64_FPSR_IDC;  // flushed to zero: exact
    return 0;
  }
  F t = std::trunc(x);
  constexpr F top = SIGNED ? (F)(1ull << (BITS - 1)) : (F)2 * (F)(1ull << (BITS - 1));
  constexpr F bottom = SIGNED ? -top : (F)0;
  constexpr uint64_t mask = BITS == 64 ? ~0ull : (1ull << BITS) - 1;
  if (t >= top) {
    flags |= AARCH64_FPSR_IOC;
    return SIGNED ? mask >> 1 : mask;
  }
  if (t < bottom) {
    flags |= AARCH64_FPSR_IOC;
    return SIGNED ? (1ull << (BITS - 1)) : 0;
  }
  if (t != x)
    flags |= AARCH64_FPSR_IXC;
  if constexpr (SIGNED)
    return (uint64_t)(int64_t)t & mask;
  else
    return (uint64_t)t & mask;
}

#endif
