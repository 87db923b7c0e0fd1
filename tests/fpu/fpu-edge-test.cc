// The software floating point on its edge cases: unpacking and packing,
// rounding, integer conversions, arithmetic on special values, NaN rules,
// maximum and minimum, comparisons, printing and the trace variants.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/sim-fpu.h"

namespace {

// A field left unset by the unpacking would keep its 0x5a bytes and fail the comparisons, even for
// zeros and infinities, whose exponent and fraction are expected to be 0.
sim_fpu from64(uint64_t bits) {
  sim_fpu f;
  std::memset(&f, 0x5a, sizeof f);  // every field must be written
  sim_fpu_64to(&f, bits);
  return f;
}
// Copying the bytes hands over the exact encoding, so the sign of a zero survives.
sim_fpu from_double(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return from64(bits);
}
// Packs without a separate rounding call, so bits below double precision are settled by the
// packing itself.
uint64_t bits64(const sim_fpu& f) {
  uint64_t s;
  return sim_fpu_to64(&s, &f);
}
double value(const sim_fpu& f) { return sim_fpu_2d(&f); }

// Runs a binary operation, rounds to double in nearest mode, and gives
// the double and the combined status.
struct outcome {
  double value;
  // Flags of the operation and of the rounding, ORed together. An expected 0 therefore means that
  // both steps raised nothing.
  int status;
};
// The operation works on unpacked operands and may leave more bits than a double holds. Rounding
// changes the result in place before it is turned into a double, so 1 / 0 ends as infinity with
// only the flag that the division raised.
outcome binary(int (*op)(sim_fpu*, const sim_fpu*, const sim_fpu*), double l, double r) {
  sim_fpu a = from_double(l), b = from_double(r), result;
  int status = op(&result, &a, &b);
  status |= sim_fpu_round_64(&result, sim_fpu_round_near, sim_fpu_denorm_default);
  return {value(result), status};
}

const double kInf = __builtin_inf();
// Positive sign, all exponent bits set and only the top fraction bit set. Invalid operations
// without a NaN operand are expected to produce exactly this pattern.
constexpr uint64_t kDefaultQnan = 0x7ff8000000000000ull;

// Checks both directions on one encoding per class, plus both zeros and both ends of the denormal
// range. The fraction is fixed point with its leading one at bit 60, and the 52 stored bits of a
// double occupy bits 59 to 8, leaving eight guard bits below.
TEST(FpuRepresentation, UnpackClassesAndPackBack) {
  struct row {
    uint64_t bits;
    int cls;
    // Unbiased, and 0 for zeros, infinities and NaNs. Denormals are normalised: encoding 1 becomes
    // 1.0 x 2^-1074.
    int exponent;
    // For the largest denormal the 52 one bits move up until the first sits at bit 60, so bits 60
    // to 9 are set and the low nine are clear.
    uint64_t fraction;
  } rows[] = {
      {0x0000000000000000ull, sim_fpu_class_zero, 0, 0},
      {0x8000000000000000ull, sim_fpu_class_zero, 0, 0},
      {0x3ff0000000000000ull, sim_fpu_class_number, 0, SIM_FPU_IMPLICIT_1},
      {0x0000000000000001ull, sim_fpu_class_denorm, -1074, SIM_FPU_IMPLICIT_1},
      {0x000fffffffffffffull, sim_fpu_class_denorm, -1023, (SIM_FPU_IMPLICIT_2 - 1) & ~0x1ffull},
      {0x7ff0000000000000ull, sim_fpu_class_infinity, 0, 0},
      {0x7ff8000000000000ull, sim_fpu_class_qnan, 0, uint64_t(1) << 59},
      {0x7ff0000000000001ull, sim_fpu_class_snan, 0, uint64_t(1) << 8},
  };
  for (const row& r : rows) {
    sim_fpu f = from64(r.bits);
    EXPECT_EQ(f.class_, r.cls) << std::hex << r.bits;
    EXPECT_EQ(f.exponent, r.exponent) << std::hex << r.bits;
    EXPECT_EQ(f.fraction, r.fraction) << std::hex << r.bits;
    // Packing must give back the original encoding, signalling NaNs included, so it may not quiet
    // them.
    EXPECT_EQ(bits64(f), r.bits);
  }
  // With this global flag set, a set top fraction bit marks a signalling NaN and a clear one a
  // quiet NaN. The quiet NaN then packs with that bit clear and all lower bits set, whatever its
  // payload was. The flag must return to 0, since later tests in the process share it.
  sim_fpu_quiet_nan_inverted = 1;
  EXPECT_EQ(from64(0x7ff8000000000000ull).class_, sim_fpu_class_snan);
  EXPECT_EQ(from64(0x7ff0000000000001ull).class_, sim_fpu_class_qnan);
  EXPECT_EQ(bits64(from64(0x7ff0000000000001ull)), 0x7ff7ffffffffffffull);
  sim_fpu_quiet_nan_inverted = 0;

  sim_fpu single;
  // The smallest single denormal, 2^-149, has a different exponent from the same integer read as a
  // double.
  sim_fpu_32to(&single, 0x00000001u);
  EXPECT_EQ(single.class_, sim_fpu_class_denorm);
  EXPECT_EQ(single.exponent, -149);
  uint32_t s;
  EXPECT_EQ(sim_fpu_to32(&s, &single), 1u);
  uint32_t high, low;
  // Takes the encoding as two 32-bit halves, high first. Different values in each half reveal a
  // swap or a lost low word.
  sim_fpu_232to(&single, 0x40090000u, 0x00000001u);
  sim_fpu_to232(&high, &low, &single);
  EXPECT_EQ(high, 0x40090000u);
  EXPECT_EQ(low, 1u);
}

// These values are built by hand, in the field order class, sign, fraction, exponent, and go
// straight to packing. Exponent 1024 is one past the largest finite double, so it becomes
// infinity.
TEST(FpuRepresentation, PackRoundsAndOverflows) {
  sim_fpu f = {sim_fpu_class_number, 0, SIM_FPU_IMPLICIT_1, 1024};
  EXPECT_EQ(bits64(f), 0x7ff0000000000000ull);
  // All fraction bits are set at the top exponent, so rounding carries to 2.0 x 2^1023, which no
  // longer fits.
  f = {sim_fpu_class_number, 0, SIM_FPU_IMPLICIT_2 - 1, 1023};
  EXPECT_EQ(bits64(f), 0x7ff0000000000000ull);
  // Exactly one half at the guard position rounds to even.
  f = {sim_fpu_class_number, 0, SIM_FPU_IMPLICIT_1 | 0x80, 0};
  EXPECT_EQ(bits64(f), 0x3ff0000000000000ull);
  // Here 0x100 is the last stored bit and 0x80 half of it. The tie starts from an odd last bit and
  // goes up to 2, whereas the tie above started from an even one and stayed.
  f = {sim_fpu_class_number, 0, SIM_FPU_IMPLICIT_1 | 0x180, 0};
  EXPECT_EQ(bits64(f), 0x3ff0000000000002ull);
  // 2^-1080 is below half of the smallest denormal, so the magnitude vanishes and the sign
  // remains.
  f = {sim_fpu_class_number, 1, SIM_FPU_IMPLICIT_1, -1080};
  EXPECT_EQ(bits64(f), 0x8000000000000000ull);
}

// Up and down mean towards plus and minus infinity, so the sign decides whether the magnitude
// grows: a negative value is cut off under round up and enlarged under round down. On overflow the
// same rule picks infinity or the largest finite value.
TEST(FpuRounding, ToDoublePrecision) {
  struct row {
    // The low eight bits lie below double precision: 0x80 is half of the last place, 0xc0 three
    // quarters and 0x01 a trace that only directed modes act on.
    uint64_t fraction;
    int exponent;
    int sign;
    sim_fpu_round mode;
    uint64_t bits;
    // The rounded flag accompanies inexact when the kept fraction was increased, but the overflow
    // rows and the rows far below the denormals expect no such flag. An exact denormal raises only
    // the denorm flag. 1.5 x 2^-1074 is a tie between 1 and 2 units and goes to the even 2.
    int status;
  } rows[] = {
      // 1 + 2^-53: a tie, kept even.
      {SIM_FPU_IMPLICIT_1 | 0x80, 0, 0, sim_fpu_round_near, 0x3ff0000000000000ull,
       sim_fpu_status_inexact},
      // 1 + 3 x 2^-54 rounds up.
      {SIM_FPU_IMPLICIT_1 | 0xc0, 0, 0, sim_fpu_round_near, 0x3ff0000000000001ull,
       sim_fpu_status_inexact | sim_fpu_status_rounded},
      {SIM_FPU_IMPLICIT_1 | 0x01, 0, 0, sim_fpu_round_up, 0x3ff0000000000001ull,
       sim_fpu_status_inexact | sim_fpu_status_rounded},
      {SIM_FPU_IMPLICIT_1 | 0x01, 0, 1, sim_fpu_round_up, 0xbff0000000000000ull,
       sim_fpu_status_inexact},
      {SIM_FPU_IMPLICIT_1 | 0xff, 0, 0, sim_fpu_round_zero, 0x3ff0000000000000ull,
       sim_fpu_status_inexact},
      {SIM_FPU_IMPLICIT_1 | 0x01, 0, 1, sim_fpu_round_down, 0xbff0000000000001ull,
       sim_fpu_status_inexact | sim_fpu_status_rounded},
      // Overflow by mode.
      {SIM_FPU_IMPLICIT_1, 1024, 0, sim_fpu_round_near, 0x7ff0000000000000ull,
       sim_fpu_status_overflow | sim_fpu_status_inexact},
      {SIM_FPU_IMPLICIT_1, 1024, 0, sim_fpu_round_zero, 0x7fefffffffffffffull,
       sim_fpu_status_overflow | sim_fpu_status_inexact},
      {SIM_FPU_IMPLICIT_1, 1024, 1, sim_fpu_round_up, 0xffefffffffffffffull,
       sim_fpu_status_overflow | sim_fpu_status_inexact},
      {SIM_FPU_IMPLICIT_1, 1024, 1, sim_fpu_round_down, 0xfff0000000000000ull,
       sim_fpu_status_overflow | sim_fpu_status_inexact},
      // Far below the smallest denormal.
      {SIM_FPU_IMPLICIT_1, -1200, 0, sim_fpu_round_near, 0, sim_fpu_status_underflow |
                                                                sim_fpu_status_inexact},
      {SIM_FPU_IMPLICIT_1, -1200, 0, sim_fpu_round_up, 1, sim_fpu_status_underflow |
                                                              sim_fpu_status_inexact},
      {SIM_FPU_IMPLICIT_1, -1200, 1, sim_fpu_round_up, 0x8000000000000000ull,
       sim_fpu_status_underflow | sim_fpu_status_inexact},
      // An exact denormal, and one that rounds.
      {SIM_FPU_IMPLICIT_1, -1074, 0, sim_fpu_round_near, 1, sim_fpu_status_denorm},
      {SIM_FPU_IMPLICIT_1 | (SIM_FPU_IMPLICIT_1 >> 1), -1074, 0, sim_fpu_round_near, 2,
       sim_fpu_status_denorm | sim_fpu_status_underflow | sim_fpu_status_inexact |
           sim_fpu_status_rounded},
  };
  for (const row& r : rows) {
    sim_fpu f = {sim_fpu_class_number, r.sign, r.fraction, r.exponent};
    int status = sim_fpu_round_64(&f, r.mode, sim_fpu_denorm_default);
    EXPECT_EQ(bits64(f), r.bits) << std::hex << r.fraction << " " << std::dec << r.exponent;
    EXPECT_EQ(status, r.status) << std::hex << r.fraction << " " << std::dec << r.exponent;
  }
  // Rounding a signalling NaN reports it and leaves a quiet one in its place.
  sim_fpu snan = from64(0x7ff0000000000001ull);
  EXPECT_EQ(sim_fpu_round_64(&snan, sim_fpu_round_near, sim_fpu_denorm_default),
            sim_fpu_status_invalid_snan);
  EXPECT_TRUE(sim_fpu_is_qnan(&snan));
  // The same value passes the table above as an exact denormal. With this option it is flushed to
  // zero, which counts as underflow and loss of precision.
  sim_fpu tiny = from64(1);
  EXPECT_EQ(sim_fpu_round_64(&tiny, sim_fpu_round_near, sim_fpu_denorm_zero),
            sim_fpu_status_underflow | sim_fpu_status_inexact);
  EXPECT_TRUE(sim_fpu_is_zero(&tiny));
  sim_fpu kept = from64(0x3ff0000000000001ull);
  // Sets a bit far below double precision. The default mode must not report it as inexact, unlike
  // the explicit modes above.
  kept.fraction |= 1;
  EXPECT_EQ(sim_fpu_round_64(&kept, sim_fpu_round_default, sim_fpu_denorm_default), 0);
}

// Out-of-range values are clamped to the limit of their sign, and a NaN gives INT32_MIN. The mode
// matters at the edge: -2147483648.5 towards zero fits as INT32_MIN and is merely inexact, while
// downwards it would be -2147483649 and is invalid.
TEST(FpuConversions, Integers) {
  struct row {
    double value;
    sim_fpu_round mode;
    int32_t result;
    int status;
  } rows[] = {
      {-2147483648.5, sim_fpu_round_zero, INT32_MIN, sim_fpu_status_inexact},
      {-2147483648.5, sim_fpu_round_down, INT32_MIN, sim_fpu_status_invalid_cvi},
      {-2147483648.0, sim_fpu_round_near, INT32_MIN, 0},
      {-2147483649.0, sim_fpu_round_near, INT32_MIN, sim_fpu_status_invalid_cvi},
      {2147483648.0, sim_fpu_round_near, INT32_MAX, sim_fpu_status_invalid_cvi},
      {2147483647.0, sim_fpu_round_near, INT32_MAX, 0},
      {-7.75, sim_fpu_round_near, -7, sim_fpu_status_inexact},
      {0.5, sim_fpu_round_near, 0, sim_fpu_status_inexact},
      {-0.0, sim_fpu_round_near, 0, 0},
      {kInf, sim_fpu_round_near, INT32_MAX, sim_fpu_status_invalid_cvi},
      {-kInf, sim_fpu_round_near, INT32_MIN, sim_fpu_status_invalid_cvi},
      {__builtin_nan(""), sim_fpu_round_near, INT32_MIN, sim_fpu_status_invalid_cvi},
  };
  for (const row& r : rows) {
    sim_fpu f = from_double(r.value);
    // No row expects 12345, so a conversion that reports a status without storing a result is
    // caught.
    int32_t out = 12345;
    EXPECT_EQ(sim_fpu_to32i(&out, &f, r.mode), r.status) << r.value;
    EXPECT_EQ(out, r.result) << r.value;
  }
  // Negative input to the unsigned conversion gives 0 with no flag. The starting value 7 shows
  // that the 0 was really written.
  sim_fpu f = from_double(-1.0);
  uint32_t u = 7;
  EXPECT_EQ(sim_fpu_to32u(&u, &f), 0);
  EXPECT_EQ(u, 0u);
  f = from_double(4294967295.0);
  EXPECT_EQ(sim_fpu_to32u(&u, &f), 0);
  EXPECT_EQ(u, 0xffffffffu);
  f = from_double(1e30);
  uint64_t u64 = 0;
  sim_fpu_to64u(&u64, &f);
  EXPECT_EQ(u64, ~0ull);
  // -2^63 is the last value that fits. The next double below it is 2048 lower, which is the one
  // tried afterwards.
  f = from_double(-9223372036854775808.0);
  int64_t i64 = 0;
  EXPECT_EQ(sim_fpu_to64i(&i64, &f, sim_fpu_round_near), 0);
  EXPECT_EQ(i64, INT64_MIN);
  f = from_double(-9223372036854777856.0);
  EXPECT_EQ(sim_fpu_to64i(&i64, &f, sim_fpu_round_near), sim_fpu_status_invalid_cvi);

  // The magnitude of INT32_MIN, 2^31, does not fit in int32_t, so negating in that type would
  // overflow. The expected form is 1.0 x 2^31, and likewise 2^63 for INT64_MIN.
  sim_fpu_i32to(&f, INT32_MIN);
  EXPECT_EQ(f.exponent, 31);
  EXPECT_EQ(f.fraction, SIM_FPU_IMPLICIT_1);
  sim_fpu_i64to(&f, INT64_MIN);
  EXPECT_EQ(f.exponent, 63);
  // This value has 64 significant bits, but the fraction holds 61 from its leading one down, so
  // three are shifted out.
  sim_fpu_u64to(&f, ~0ull);
  EXPECT_EQ(f.fraction & 1, 1u);  // lost bits stay sticky
  sim_fpu_u32to(&f, 0);
  EXPECT_TRUE(sim_fpu_is_zero(&f));
  EXPECT_EQ(sim_fpu_2d(&f), 0.0);
}

// The fraction argument leaves out the leading one: 5 in four bits is .0101, so the value is
// -1.3125 x 8 = -10.5. Reading back four bits returns the same 5.
TEST(FpuConversions, FractionsAndGuards) {
  sim_fpu f;
  sim_fpu_fractionto(&f, 1, 3, 0x5, 4);  // 1.0101b x 2^3
  EXPECT_EQ(value(f), -10.5);
  EXPECT_EQ(sim_fpu_tofraction(&f, 4), 0x5u);
  // The stored 0xff lands in fraction bits 15 to 8, above the guard, so the guard reads 0 until
  // bits are set below bit 8 by hand.
  f = from64(0x3ff00000000000ffull);
  EXPECT_EQ(sim_fpu_guard(&f, 1), 0u);
  f.fraction |= 0x7f;
  EXPECT_EQ(sim_fpu_guard(&f, 1), 0x7fu);
  EXPECT_EQ(sim_fpu_sign(&f), 0);
  EXPECT_EQ(sim_fpu_exp(&f), 0);
  EXPECT_EQ(sim_fpu_fraction(&f), f.fraction);
}

// The remainder uses the quotient rounded to nearest, ties to even. 5 / 2 = 2.5 takes 2 and leaves
// 1, while 7 / 2 = 3.5 takes 4 and leaves -1. For 1 and 8 the quotient is 0, so the first operand
// comes back.
TEST(FpuArithmetic, SpecialOperands) {
  struct row {
    const char* what;
    int (*op)(sim_fpu*, const sim_fpu*, const sim_fpu*);
    double l, r;
    uint64_t bits;
    // Each kind of invalid operation has its own flag, so 0 / 0 and 1 / 0 must be told apart. A
    // remainder by zero shares the flag of 1 / 0 but yields a NaN instead of infinity.
    int status;
  } rows[] = {
      {"inf - inf", sim_fpu_sub, kInf, kInf, kDefaultQnan, sim_fpu_status_invalid_isi},
      {"inf + -inf", sim_fpu_add, kInf, -kInf, kDefaultQnan, sim_fpu_status_invalid_isi},
      {"-0 + -0", sim_fpu_add, -0.0, -0.0, 0x8000000000000000ull, 0},
      {"0 - 0", sim_fpu_sub, 0.0, 0.0, 0, 0},
      {"-0 - 0", sim_fpu_sub, -0.0, 0.0, 0x8000000000000000ull, 0},
      {"1 / 0", sim_fpu_div, 1.0, 0.0, 0x7ff0000000000000ull, sim_fpu_status_invalid_div0},
      {"0 / 0", sim_fpu_div, 0.0, 0.0, kDefaultQnan, sim_fpu_status_invalid_zdz},
      {"inf / inf", sim_fpu_div, kInf, -kInf, kDefaultQnan, sim_fpu_status_invalid_idi},
      {"inf x 0", sim_fpu_mul, kInf, 0.0, kDefaultQnan, sim_fpu_status_invalid_imz},
      {"-2 x inf", sim_fpu_mul, -2.0, kInf, 0xfff0000000000000ull, 0},
      {"rem(5, 2)", sim_fpu_rem, 5.0, 2.0, 0x3ff0000000000000ull, 0},
      {"rem(7, 2)", sim_fpu_rem, 7.0, 2.0, 0xbff0000000000000ull, 0},
      {"rem(inf, 2)", sim_fpu_rem, kInf, 2.0, kDefaultQnan, sim_fpu_status_invalid_irx},
      {"rem(1, 0)", sim_fpu_rem, 1.0, 0.0, kDefaultQnan, sim_fpu_status_invalid_div0},
      {"rem(1, 8)", sim_fpu_rem, 1.0, 8.0, 0x3ff0000000000000ull, 0},
      {"max(-1, 2)", sim_fpu_max, -1.0, 2.0, 0x4000000000000000ull, 0},
      {"max(inf, inf)", sim_fpu_max, kInf, kInf, 0x7ff0000000000000ull, 0},
      {"min(-inf, -inf)", sim_fpu_min, -kInf, -kInf, 0xfff0000000000000ull, 0},
      {"max(-inf, 3)", sim_fpu_max, -kInf, 3.0, 0x4008000000000000ull, 0},
      {"min(inf, 3)", sim_fpu_min, kInf, 3.0, 0x4008000000000000ull, 0},
      {"max(-3, -5)", sim_fpu_max, -3.0, -5.0, 0xc008000000000000ull, 0},
      {"min(-3, -5)", sim_fpu_min, -3.0, -5.0, 0xc014000000000000ull, 0},
      // A zero is smaller in magnitude than any number.
      {"max(0, 0.5)", sim_fpu_max, 0.0, 0.5, 0x3fe0000000000000ull, 0},
      {"max(0.5, 0)", sim_fpu_max, 0.5, 0.0, 0x3fe0000000000000ull, 0},
      {"min(-0.25, -0)", sim_fpu_min, -0.25, -0.0, 0xbfd0000000000000ull, 0},
      {"max(-0.25, -0)", sim_fpu_max, -0.25, -0.0, 0x8000000000000000ull, 0},
      {"min(0, 4)", sim_fpu_min, 0.0, 4.0, 0, 0},
  };
  for (const row& r : rows) {
    outcome o = binary(r.op, r.l, r.r);
    uint64_t bits;
    // Compared as bits because a floating-point comparison treats both zeros as equal and a NaN as
    // unequal even to itself.
    std::memcpy(&bits, &o.value, 8);
    EXPECT_EQ(bits, r.bits) << r.what;
    EXPECT_EQ(o.status, r.status) << r.what;
  }
}

// The last fraction bit of 1.0 is worth 2^-60, so 2^-70 cannot be held exactly. It must leave a
// low bit set, or the directed roundings below would return 1.0.
TEST(FpuArithmetic, FarApartAddendsStaySticky) {
  // 1 + 2^-70: the small addend only marks the sum inexact.
  sim_fpu one = from_double(1.0), tiny = from_double(0x1p-70), sum;
  EXPECT_EQ(sim_fpu_add(&sum, &one, &tiny), sim_fpu_status_inexact);
  EXPECT_EQ(sum.exponent, 0);
  // Rounding overwrites its argument, so each mode gets its own copy of the unrounded sum.
  sim_fpu up = sum;
  sim_fpu_round_64(&up, sim_fpu_round_up, sim_fpu_denorm_default);
  EXPECT_EQ(value(up), 1.0 + 0x1p-52);
  sim_fpu near = sum;
  sim_fpu_round_64(&near, sim_fpu_round_near, sim_fpu_denorm_default);
  EXPECT_EQ(value(near), 1.0);
  // Just below 1, cutting towards zero must give the next lower double. Doubles there are 2^-53
  // apart, half the spacing above 1.
  sim_fpu difference;
  sim_fpu_sub(&difference, &one, &tiny);
  sim_fpu_round_64(&difference, sim_fpu_round_zero, sim_fpu_denorm_default);
  EXPECT_EQ(value(difference), 1.0 - 0x1p-53);
}

// A signalling NaN beats a quiet one in either position, raises its flag and is returned quieted
// with its payload kept: 0x456 gains only the top fraction bit. A quiet NaN passes through with no
// flag.
TEST(FpuArithmetic, NanRules) {
  sim_fpu q = from64(0x7ff8000000000123ull), s = from64(0x7ff0000000000456ull),
          three = from_double(3.0), result;
  EXPECT_EQ(sim_fpu_add(&result, &three, &s), sim_fpu_status_invalid_snan);
  EXPECT_EQ(bits64(result), 0x7ff8000000000456ull);
  EXPECT_EQ(sim_fpu_mul(&result, &q, &s), sim_fpu_status_invalid_snan);
  EXPECT_EQ(bits64(result), 0x7ff8000000000456ull);
  EXPECT_EQ(sim_fpu_div(&result, &three, &q), 0);
  EXPECT_EQ(bits64(result), 0x7ff8000000000123ull);

  // Under the 2008 rules, maximum and minimum ignore a quiet NaN beside a number, and negation
  // leaves a signalling NaN signalling without a flag.
  sim_fpu_set_ieee754_2008(1);
  EXPECT_EQ(sim_fpu_max(&result, &q, &three), 0);
  EXPECT_EQ(value(result), 3.0);
  EXPECT_EQ(sim_fpu_min(&result, &three, &q), 0);
  EXPECT_EQ(value(result), 3.0);
  EXPECT_EQ(sim_fpu_neg(&result, &s), 0);
  EXPECT_TRUE(sim_fpu_is_snan(&result));
  // The rule set is global state, so it is switched back before the 1985 checks. Under those rules
  // maximum returns the NaN, and negation and absolute value quiet a signalling NaN and report it.
  sim_fpu_set_ieee754_2008(0);
  EXPECT_TRUE(sim_fpu_is_ieee754_1985());
  EXPECT_EQ(sim_fpu_max(&result, &q, &three), 0);
  EXPECT_TRUE(sim_fpu_is_qnan(&result));
  EXPECT_EQ(sim_fpu_max(&result, &three, &s), sim_fpu_status_invalid_snan);
  EXPECT_TRUE(sim_fpu_is_qnan(&result));
  EXPECT_EQ(sim_fpu_neg(&result, &s), sim_fpu_status_invalid_snan);
  EXPECT_TRUE(sim_fpu_is_qnan(&result));
  EXPECT_EQ(sim_fpu_abs(&result, &s), sim_fpu_status_invalid_snan);
  EXPECT_EQ(result.sign, 0);
  sim_fpu minus = from_double(-2.5);
  sim_fpu_neg(&result, &minus);
  EXPECT_EQ(value(result), 2.5);
  sim_fpu_abs(&result, &minus);
  EXPECT_EQ(value(result), 2.5);
  sim_fpu four = from_double(4.0);
  sim_fpu_inv(&result, &four);
  EXPECT_EQ(value(result), 0.25);
}

// The root of negative zero is negative zero, while other negative operands are invalid. The
// denormal 2^-1074 has the exact root 2^-537, whose biased exponent is 486, or 0x1e6, so no flag
// is expected although the operand is denormal.
TEST(FpuArithmetic, SquareRoot) {
  struct row {
    double operand;
    uint64_t bits;
    int status;
  } rows[] = {
      {4.0, 0x4000000000000000ull, 0},
      {-4.0, kDefaultQnan, sim_fpu_status_invalid_sqrt},
      {-kInf, kDefaultQnan, sim_fpu_status_invalid_sqrt},
      {kInf, 0x7ff0000000000000ull, 0},
      {-0.0, 0x8000000000000000ull, 0},
      {2.0, 0x3ff6a09e667f3bcdull, sim_fpu_status_inexact | sim_fpu_status_rounded},
      {0x1p-1074, 0x1e60000000000000ull, 0},
  };
  for (const row& r : rows) {
    sim_fpu f = from_double(r.operand), result;
    int status = sim_fpu_sqrt(&result, &f);
    // The irrational root of 2 becomes a double only here. Its nearest double lies above the true
    // root, hence the rounded flag in that row.
    status |= sim_fpu_round_64(&result, sim_fpu_round_near, sim_fpu_denorm_default);
    EXPECT_EQ(bits64(result), r.bits) << r.operand;
    EXPECT_EQ(status, r.status) << r.operand;
  }
  sim_fpu s = from64(0x7ff0000000000001ull), result;
  EXPECT_EQ(sim_fpu_sqrt(&result, &s), sim_fpu_status_invalid_snan);
}

// The boolean forms give only the answer, while the status forms store it through a pointer and
// return flags. With a NaN operand the ordering tests and equality are false, and not-equal and
// unordered are true.
TEST(FpuComparison, BooleanAndStatusForms) {
  sim_fpu one = from_double(1.0), two = from_double(2.0), q = from64(kDefaultQnan),
          s = from64(0x7ff0000000000001ull), pz = from_double(0.0), nz = from_double(-0.0);
  EXPECT_TRUE(sim_fpu_is_lt(&one, &two));
  EXPECT_TRUE(sim_fpu_is_le(&one, &one));
  EXPECT_TRUE(sim_fpu_is_gt(&two, &one));
  EXPECT_TRUE(sim_fpu_is_ge(&two, &two));
  EXPECT_TRUE(sim_fpu_is_eq(&pz, &nz));
  EXPECT_FALSE(sim_fpu_is_ne(&pz, &nz));
  EXPECT_FALSE(sim_fpu_is_eq(&q, &q));
  EXPECT_TRUE(sim_fpu_is_ne(&q, &one));  // unordered is not equal
  EXPECT_TRUE(sim_fpu_is_un(&one, &q));
  EXPECT_FALSE(sim_fpu_is_or(&one, &q));
  // Starts at -1, which no comparison yields, so a missing store shows.
  int is = -1;
  EXPECT_EQ(sim_fpu_lt(&is, &one, &two), 0);
  EXPECT_EQ(is, 1);
  EXPECT_EQ(sim_fpu_lt(&is, &q, &two), sim_fpu_status_invalid_qnan);
  EXPECT_EQ(is, 0);
  EXPECT_EQ(sim_fpu_le(&is, &one, &s), sim_fpu_status_invalid_snan);
  // With both kinds of NaN present, only the signalling one is reported.
  EXPECT_EQ(sim_fpu_ge(&is, &s, &q), sim_fpu_status_invalid_snan);
  EXPECT_EQ(sim_fpu_gt(&is, &q, &one), sim_fpu_status_invalid_qnan);
  // The answer is true, yet the quiet NaN still raises its flag. The unordered test below gives
  // its answer without one.
  EXPECT_EQ(sim_fpu_ne(&is, &q, &one), sim_fpu_status_invalid_qnan);
  EXPECT_EQ(is, 1);
  EXPECT_EQ(sim_fpu_eq(&is, &one, &one), 0);
  EXPECT_EQ(is, 1);
  EXPECT_EQ(sim_fpu_un(&is, &q, &one), 0);
  EXPECT_EQ(is, 1);
  // The result names the class of left minus right: 1 - 1 is positive zero and 1 - 2 a negative
  // number.
  EXPECT_EQ(sim_fpu_cmp(&one, &one), SIM_FPU_IS_PZERO);
  EXPECT_EQ(sim_fpu_cmp(&one, &two), SIM_FPU_IS_NNUMBER);
  sim_fpu bad = one;
  // No class has the value 9. The query answers -1, while the classifier ends the program.
  bad.class_ = 9;
  EXPECT_EQ(sim_fpu_is(&bad), -1);
  EXPECT_DEATH(sim_fpu_classify(&bad), "Bad switch");
}

// Output arrives through the callback and is appended here, so it must be cleared before each
// printing call whose text is compared.
std::string printed;
// Stands in for a printf-style output function. The first argument is the caller's context, unused
// here, which is why the tests pass nullptr. A single piece longer than 255 characters would be
// cut off.
void print_to_string(void*, const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  printed += buffer;
}

TEST(FpuPrinting, TextForms) {
  struct row {
    uint64_t bits;
    // Number of binary digits after the point, with a comma after every fourth when more follow: 6
    // gives 0000,00. Zeros and infinities ignore it, and 0 leaves the bare point.
    int digits;
    const char* text;
  } rows[] = {
      {0x3ff8000000000000ull, 4, "+1.1000*2^+0"},
      {0xc000000000000000ull, 6, "-1.0000,00*2^+1"},
      {0x8000000000000000ull, 4, "-0.0"},
      {0x7ff0000000000000ull, 4, "+INF"},
      {0x7ff8000000000000ull, 5, "+0.1000,0*QuietNaN"},
      {0x7ff4000000000000ull, 2, "+0.01*SignalNaN"},
      {0x3fe0000000000000ull, 0, "+1.*2^-1"},
  };
  for (const row& r : rows) {
    printed.clear();
    sim_fpu f = from64(r.bits);
    sim_fpu_printn_fpu(&f, print_to_string, r.digits, nullptr);
    EXPECT_EQ(printed, r.text);
  }
  printed.clear();
  sim_fpu f = from64(0x3ff0000000000000ull);
  // Without a digit count all 60 bits below the leading one are printed: one group of four, then
  // the fourteen added by the loop.
  sim_fpu_print_fpu(&f, print_to_string, nullptr);
  std::string every_digit = "+1.0000";
  for (int group = 1; group < 15; ++group) every_digit += ",0000";
  EXPECT_EQ(printed, every_digit + "*2^+0");
  struct status_row {
    int status;
    // The separating comma belongs to each flag's own text except for SNaN, so a list that starts
    // with another flag begins with a comma.
    const char* text;
  } statuses[] = {
      {0, ""},
      {sim_fpu_status_invalid_snan, "SNaN"},
      {sim_fpu_status_invalid_snan | sim_fpu_status_inexact, "SNaN,X"},
      {sim_fpu_status_invalid_div0 | sim_fpu_status_overflow | sim_fpu_status_denorm, ",/,O,D"},
  };
  for (const status_row& r : statuses) {
    printed.clear();
    sim_fpu_print_status(r.status, print_to_string, nullptr);
    EXPECT_EQ(printed, r.text) << r.status;
  }
}

}  // namespace
