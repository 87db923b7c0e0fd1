// The software floating point against the host's IEEE 754 arithmetic:
// randomized operands (fixed seed) for add, sub, mul, div, sqrt, the
// conversions and the comparisons, in single and double precision, in the
// four rounding modes, with the exception flags compared exactly.
// Normaliser: a NaN result only has to be a NaN (the unit's NaN rules
// choose the payload and sign, the host's differ); the unit's "rounded"
// and "denormal" status bits have no host flag and are not compared; an
// exact zero sum in round-down mode is +0 from the unit, which adds before
// it knows the mode, and -0 from the host.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "common/sim-fpu.h"

namespace {

// Feeds pseudo-random bit patterns to the sim_fpu routines and to the host's own arithmetic, and
// requires the same results and exception flags. An operands generator draws the patterns,
// traits<F> supplies the unpack, round and pack calls of the format, and the status of the
// operation is ORed with that of the rounding before agree() compares. The host's rounding mode
// and flags are shared state: the mode is set and the flags cleared just before a host operation,
// the flags are read right after it, and nearest mode is restored before the unit runs.
struct rounding {
  sim_fpu_round unit;
  int host;
  const char* name;
} const kModes[] = {
    {sim_fpu_round_near, FE_TONEAREST, "nearest"},
    {sim_fpu_round_zero, FE_TOWARDZERO, "zero"},
    {sim_fpu_round_up, FE_UPWARD, "up"},
    {sim_fpu_round_down, FE_DOWNWARD, "down"},
};

// The unit has a separate bit for each cause of an invalid operation where the host has the single
// FE_INVALID. Division by zero is left out despite the name of its bit, because IEEE 754 gives it
// an exception of its own.
constexpr int kInvalid = sim_fpu_status_invalid_snan | sim_fpu_status_invalid_qnan |
                         sim_fpu_status_invalid_isi | sim_fpu_status_invalid_idi |
                         sim_fpu_status_invalid_zdz | sim_fpu_status_invalid_imz |
                         sim_fpu_status_invalid_cvi | sim_fpu_status_invalid_cmp |
                         sim_fpu_status_invalid_sqrt | sim_fpu_status_invalid_irx;

// The unit's status as host exception flags.
int host_flags_of(int status) {
  int flags = 0;
  if (status & kInvalid) flags |= FE_INVALID;
  if (status & sim_fpu_status_invalid_div0) flags |= FE_DIVBYZERO;
  if (status & sim_fpu_status_inexact) flags |= FE_INEXACT;
  if (status & sim_fpu_status_overflow) flags |= FE_OVERFLOW;
  if (status & sim_fpu_status_underflow) flags |= FE_UNDERFLOW;
  return flags;
}

// FE_ALL_EXCEPT may hold further bits on some hosts, so agree() masks the host's flags down to
// these five.
constexpr int kFlags = FE_INVALID | FE_DIVBYZERO | FE_INEXACT | FE_OVERFLOW | FE_UNDERFLOW;

// The primary template stays undefined, so a format without a specialisation fails to compile.
template <typename F>
struct traits;
template <>
struct traits<double> {
  using bits = uint64_t;
  // exp_max is the exponent field with all bits set, which marks infinities and NaNs. Half of it,
  // rounded down, is the bias: 2047 / 2 = 1023 here and 255 / 2 = 127 for single.
  static constexpr int nr_frac = 52, exp_max = 2047;
  static void unpack(sim_fpu* f, bits b) { sim_fpu_64to(f, b); }
  static bits pack(const sim_fpu* f) {
    uint64_t b;
    return sim_fpu_to64(&b, f);
  }
  // Rounds in place and returns status bits that the caller has to OR into those of the operation,
  // or the exact flag comparison fails.
  static int round(sim_fpu* f, sim_fpu_round m) {
    return sim_fpu_round_64(f, m, sim_fpu_denorm_default);
  }
};
template <>
struct traits<float> {
  using bits = uint32_t;
  static constexpr int nr_frac = 23, exp_max = 255;
  static void unpack(sim_fpu* f, bits b) { sim_fpu_32to(f, b); }
  static bits pack(const sim_fpu* f) {
    uint32_t b;
    return sim_fpu_to32(&b, f);
  }
  static int round(sim_fpu* f, sim_fpu_round m) {
    return sim_fpu_round_32(f, m, sim_fpu_denorm_default);
  }
};

// Copying the bytes keeps the pattern as it is; a cast would convert the value, and reading
// through another pointer type would break the aliasing rules.
template <typename F>
typename traits<F>::bits bits_of(F v) {
  typename traits<F>::bits b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}
template <typename F>
F from_bits(typename traits<F>::bits b) {
  F v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// Operands that reach the interesting paths: any pattern, nearby
// exponents (cancellation, ties), the overflow and denormal ends, and the
// special values.
template <typename F>
class operands {
 public:
  using bits = typename traits<F>::bits;
  explicit operands(uint32_t seed) : rng_(seed) {}
  bits any() { return bits(rng_()); }
  bits pick() {
    constexpr int nr_frac = traits<F>::nr_frac;
    constexpr bits frac_mask = (bits(1) << nr_frac) - 1;
    bits sign = bits(rng_() & 1) << (sizeof(bits) * 8 - 1);
    bits frac = bits(rng_()) & frac_mask;
    // Clears the low k bits, k below nr_frac: in single, k = 20 leaves only the top three fraction
    // bits. Operands this short make exact results and ties more likely.
    if (rng_() % 4 == 0) frac &= ~((bits(1) << (rng_() % nr_frac)) - 1);  // short fractions
    switch (rng_() % 8) {
      case 0: return any();
      case 1: case 2: case 3: {
        // Exponent fields from bias - 4 to bias + 4 give magnitudes from 1/16 up to just under 32,
        // close enough together for sums to cancel.
        int bias = traits<F>::exp_max / 2;
        bits exp = bits(bias - 4 + int(rng_() % 9));
        return sign | (exp << nr_frac) | frac;
      }
      // The three largest finite exponents, where sums and products can overflow.
      case 4: return sign | (bits(traits<F>::exp_max - 1 - rng_() % 3) << nr_frac) | frac;
      // Field 0 holds zeros and denormals; 1 and 2 are the smallest normal exponents, so results
      // cross the denormal border both ways.
      case 5: return sign | (bits(rng_() % 3) << nr_frac) | frac;
      case 6: {
        // k = 0 gives a zero and k = 2 an infinity; k = 1 gives a denormal and k = 3 a NaN, unless
        // the fraction happens to be zero.
        static const bits exps[] = {0, 0, bits(traits<F>::exp_max), bits(traits<F>::exp_max)};
        int k = int(rng_() % 4);
        bits f = (k % 2 == 0) ? 0 : frac;
        return sign | (exps[k] << nr_frac) | f;
      }
      // The field runs from 1 to exp_max - 1, so these are normal finite numbers.
      default: return sign | (bits(1 + rng_() % (traits<F>::exp_max - 1)) << nr_frac) | frac;
    }
  }
  // A partner close to the first operand.
  bits near(bits other) {
    // Half of the partners are independent. The others lie -3 to 3 steps away in the bit pattern,
    // a step being one unit or a power of two up to 2^19; negative offsets work through unsigned
    // wraparound, and offset 0 repeats the operand, so that a difference is exactly zero.
    if (rng_() % 2) return pick();
    return other + bits(int(rng_() % 7) - 3) * ((rng_() % 2) ? 1 : (bits(1) << (rng_() % 20)));
  }

 private:
  // Each draw advances this one sequence, so adding or removing a draw changes the operands that
  // follow for the same seed.
  std::mt19937 rng_;
};

enum class binop { add, sub, mul, div };

template <typename F>
F host_binary(binop op, F a, F b) {
  // Without volatile the compiler could compute the result at build time, in nearest mode and
  // without raising a flag.
  volatile F x = a, y = b;
  switch (op) {
    case binop::add: return x + y;
    case binop::sub: return x - y;
    case binop::mul: return x * y;
    default: return x / y;
  }
}

// Takes no rounding mode: r still has to go through traits<F>::round before it can be packed and
// compared.
int unit_binary(binop op, sim_fpu* r, const sim_fpu* a, const sim_fpu* b) {
  switch (op) {
    case binop::add: return sim_fpu_add(r, a, b);
    case binop::sub: return sim_fpu_sub(r, a, b);
    case binop::mul: return sim_fpu_mul(r, a, b);
    default: return sim_fpu_div(r, a, b);
  }
}

// Compares one host result and flags with the unit's; returns whether
// they agree.
template <typename F>
bool agree(F host, int host_flags, const sim_fpu& unit, int unit_status) {
  F mine = from_bits<F>(traits<F>::pack(&unit));
  // Comparing patterns tells -0 from +0, which == on the values would not.
  bool same = std::isnan(host) ? bool(std::isnan(mine)) : bits_of(host) == bits_of(mine);
  return same && (host_flags & kFlags) == host_flags_of(unit_status);
}

template <typename F>
void check_binary(binop op, const char* name, uint32_t seed, int count) {
  operands<F> gen(seed);
  // Counted across the modes, so ten mismatches end the whole check instead of flooding the log.
  int failures = 0;
  for (const rounding& mode : kModes) {
    for (int i = 0; i < count && failures < 10; ++i) {
      auto a = gen.pick();
      auto b = gen.near(a);
      std::fesetround(mode.host);
      std::feclearexcept(FE_ALL_EXCEPT);
      F host = host_binary(op, from_bits<F>(a), from_bits<F>(b));
      int flags = std::fetestexcept(FE_ALL_EXCEPT);
      // Later code, the unit and the failure message included, must not run in the mode under
      // test.
      std::fesetround(FE_TONEAREST);
      sim_fpu x, y, r;
      traits<F>::unpack(&x, a);
      traits<F>::unpack(&y, b);
      int status = unit_binary(op, &r, &x, &y);
      status |= traits<F>::round(&r, mode.unit);
      // Passes over the flags as well as the sign, but only if both sides are zero; a zero on one
      // side alone still goes to agree().
      bool exact_zero_sum = (op == binop::add || op == binop::sub) && host == 0 &&
                            mode.unit == sim_fpu_round_down && sim_fpu_is_zero(&r);
      if (!exact_zero_sum && !agree(host, flags, r, status)) {
        ++failures;
        ADD_FAILURE() << name << " " << mode.name << std::hex << " 0x" << uint64_t(a) << " 0x"
                      << uint64_t(b) << ": host 0x" << uint64_t(bits_of(host)) << " flags 0x"
                      << (flags & kFlags) << ", unit 0x" << uint64_t(traits<F>::pack(&r))
                      << " status 0x" << status;
      }
    }
  }
}

// Applies to each rounding mode, so one check_binary call covers 80000 operand pairs.
constexpr int kCount = 20000;

TEST(FpuHost, DoubleArithmetic) {
  check_binary<double>(binop::add, "add", 1, kCount);
  check_binary<double>(binop::sub, "sub", 2, kCount);
  check_binary<double>(binop::mul, "mul", 3, kCount);
  check_binary<double>(binop::div, "div", 4, kCount);
}

TEST(FpuHost, SingleArithmetic) {
  check_binary<float>(binop::add, "add", 5, kCount);
  check_binary<float>(binop::sub, "sub", 6, kCount);
  check_binary<float>(binop::mul, "mul", 7, kCount);
  check_binary<float>(binop::div, "div", 8, kCount);
}

template <typename F>
void check_sqrt(uint32_t seed) {
  operands<F> gen(seed);
  int failures = 0;
  for (const rounding& mode : kModes) {
    for (int i = 0; i < kCount && failures < 10; ++i) {
      auto a = gen.pick();
      std::fesetround(mode.host);
      std::feclearexcept(FE_ALL_EXCEPT);
      volatile F x = from_bits<F>(a);
      F host = std::sqrt(F(x));
      int flags = std::fetestexcept(FE_ALL_EXCEPT);
      std::fesetround(FE_TONEAREST);
      sim_fpu u, r;
      traits<F>::unpack(&u, a);
      int status = sim_fpu_sqrt(&r, &u);
      status |= traits<F>::round(&r, mode.unit);
      // Needs no exception for zeros: a square root is zero only for a zero operand, and it keeps
      // that operand's sign.
      if (!agree(host, flags, r, status)) {
        ++failures;
        ADD_FAILURE() << "sqrt " << mode.name << std::hex << " 0x" << uint64_t(a) << ": host 0x"
                      << uint64_t(bits_of(host)) << " flags 0x" << (flags & kFlags)
                      << ", status 0x" << status;
      }
    }
  }
}

TEST(FpuHost, SquareRoot) {
  check_sqrt<double>(9);
  check_sqrt<float>(10);
}

TEST(FpuHost, ConversionsBetweenFormatsAndFromIntegers) {
  operands<double> gen(11);
  std::mt19937_64 rng(12);
  int failures = 0;
  for (const rounding& mode : kModes) {
    for (int i = 0; i < kCount && failures < 10; ++i) {
      uint64_t a = gen.pick();
      // The arithmetic shift keeps the sign and varies the magnitude. A shift by 40 or more leaves
      // a value that single precision holds exactly, while small shifts mostly force rounding.
      int64_t n = int64_t(rng()) >> (rng() % 64);
      struct {
        const char* what;
        float host;
        int flags;
        sim_fpu unit;
        int status;
      } cases[3];
      // Stores result and flags per case at once, because the next conversion clears the flags
      // again.
      auto host_float = [&](auto compute, float* out, int* flags) {
        std::fesetround(mode.host);
        std::feclearexcept(FE_ALL_EXCEPT);
        *out = compute();
        *flags = std::fetestexcept(FE_ALL_EXCEPT);
        std::fesetround(FE_TONEAREST);
      };
      volatile double d = from_bits<double>(a);
      volatile int64_t vn = n;
      volatile int32_t vn32 = int32_t(n);
      host_float([&] { return float(d); }, &cases[0].host, &cases[0].flags);
      host_float([&] { return float(vn); }, &cases[1].host, &cases[1].flags);
      host_float([&] { return float(vn32); }, &cases[2].host, &cases[2].flags);
      cases[0].what = "double to float";
      sim_fpu_64to(&cases[0].unit, a);
      cases[1].what = "int64 to float";
      cases[1].status = sim_fpu_i64to(&cases[1].unit, n);
      cases[2].what = "int32 to float";
      cases[2].status = sim_fpu_i32to(&cases[2].unit, int32_t(n));
      // Unpacking adds no status for this case, but the loop below ORs into the field, so it has
      // to start at zero.
      cases[0].status = 0;
      for (auto& c : cases) {
        c.status |= sim_fpu_round_32(&c.unit, mode.unit, sim_fpu_denorm_default);
        if (!agree(c.host, c.flags, c.unit, c.status)) {
          ++failures;
          ADD_FAILURE() << c.what << " " << mode.name << std::hex << " 0x" << a << " " << n;
        }
      }
      // Integers to double.
      std::fesetround(mode.host);
      std::feclearexcept(FE_ALL_EXCEPT);
      // A negative n becomes a value of 2^63 or more, so the upper half of the unsigned range is
      // covered: -1 turns into 2^64 - 1, which a double cannot hold exactly.
      volatile uint64_t vu = uint64_t(n);
      double host = double(vu);
      int flags = std::fetestexcept(FE_ALL_EXCEPT);
      std::fesetround(FE_TONEAREST);
      sim_fpu unit;
      int status = sim_fpu_u64to(&unit, uint64_t(n));
      status |= sim_fpu_round_64(&unit, mode.unit, sim_fpu_denorm_default);
      if (!agree(host, flags, unit, status)) {
        ++failures;
        ADD_FAILURE() << "uint64 to double " << mode.name << " " << uint64_t(n);
      }
    }
  }
}

TEST(FpuHost, ToIntegersTruncate) {
  operands<double> gen(13);
  for (int i = 0; i < kCount; ++i) {
    double d = from_bits<double>(gen.pick());
    sim_fpu f;
    sim_fpu_d2(&f, d);
    int32_t i32;
    int status = sim_fpu_to32i(&i32, &f, sim_fpu_round_zero);
    int64_t i64;
    int status64 = sim_fpu_to64i(&i64, &f, sim_fpu_round_zero);
    double t = std::trunc(d);
    // A NaN has to leave here, since it fails every range comparison below and has no integer
    // value to expect.
    if (std::isnan(d)) {
      EXPECT_EQ(i32, INT32_MIN);
      EXPECT_EQ(status, sim_fpu_status_invalid_cvi);
      continue;
    }
    // The range test uses the truncated value: 2147483647.5 becomes 2147483647 and is inexact, not
    // invalid.
    if (t >= -2147483648.0 && t <= 2147483647.0) {
      ASSERT_EQ(i32, int32_t(t)) << d;
      ASSERT_EQ(status, t != d ? sim_fpu_status_inexact : 0) << d;
    } else {
      ASSERT_EQ(i32, d < 0 ? INT32_MIN : INT32_MAX) << d;
      ASSERT_EQ(status, sim_fpu_status_invalid_cvi) << d;
    }
    // The upper bound is strict because 2^63 - 1 has no double; 2^63 itself is the first value out
    // of range.
    if (t >= -9223372036854775808.0 && t < 9223372036854775808.0) {
      ASSERT_EQ(i64, int64_t(t)) << d;
      ASSERT_EQ(status64, t != d ? sim_fpu_status_inexact : 0) << d;
    } else {
      ASSERT_EQ(status64, sim_fpu_status_invalid_cvi) << d;
    }
    uint64_t u64;
    sim_fpu_to64u(&u64, &f);
    // Zeros and negative values give 0 and plus infinity gives all ones. Other values are compared
    // only below 2^64, as the host's cast is undefined beyond that.
    if (d <= 0 || std::isinf(d)) {
      ASSERT_EQ(u64, d > 0 ? ~0ull : 0u) << d;
    } else if (t < 18446744073709551616.0) {
      ASSERT_EQ(u64, uint64_t(t)) << d;
    }
  }
}

TEST(FpuHost, PatternsRoundTripAndCompareLikeTheHost) {
  std::mt19937_64 rng(14);
  operands<double> gen(15);
  for (int i = 0; i < kCount; ++i) {
    uint64_t bits = rng();
    sim_fpu f;
    sim_fpu_64to(&f, bits);
    uint64_t back;
    // Nothing is rounded between unpacking and packing, so each pattern must come back bit for
    // bit, NaN payloads included.
    ASSERT_EQ(sim_fpu_to64(&back, &f), bits);
    uint32_t bits32 = uint32_t(bits), back32;
    sim_fpu_32to(&f, bits32);
    ASSERT_EQ(sim_fpu_to32(&back32, &f), bits32);

    double a = from_bits<double>(gen.pick());
    double b = from_bits<double>(gen.near(bits_of(a)));
    sim_fpu x, y;
    sim_fpu_d2(&x, a);
    sim_fpu_d2(&y, b);
    if (!std::isnan(a)) {
      ASSERT_EQ(bits_of(sim_fpu_2d(&x)), bits_of(a));
    }
    int is;
    // The unit must store exactly 0 or 1. With a NaN operand the host makes each of these
    // comparisons false except !=, which is true.
    sim_fpu_lt(&is, &x, &y);
    ASSERT_EQ(is, a < b) << a << " " << b;
    sim_fpu_le(&is, &x, &y);
    ASSERT_EQ(is, a <= b) << a << " " << b;
    sim_fpu_eq(&is, &x, &y);
    ASSERT_EQ(is, a == b) << a << " " << b;
    sim_fpu_ne(&is, &x, &y);
    ASSERT_EQ(is, a != b) << a << " " << b;
    sim_fpu_ge(&is, &x, &y);
    ASSERT_EQ(is, a >= b) << a << " " << b;
    sim_fpu_gt(&is, &x, &y);
    ASSERT_EQ(is, a > b) << a << " " << b;
    // fmax and fmin return the number when the other operand is a NaN, a rule that is not asked of
    // the unit here.
    if (!std::isnan(a) && !std::isnan(b)) {
      sim_fpu m;
      sim_fpu_max(&m, &x, &y);
      double host_max = std::fmax(a, b);
      sim_fpu n;
      sim_fpu_min(&n, &x, &y);
      if (a != b) {
        ASSERT_EQ(sim_fpu_2d(&m), host_max) << a << " " << b;
        ASSERT_EQ(sim_fpu_2d(&n), std::fmin(a, b)) << a << " " << b;
      }
    }
  }
}

}  // namespace
