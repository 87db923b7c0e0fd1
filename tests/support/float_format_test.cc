// Floating-point storage formats checked against the host's own float,
// double, half, x87 extended and quad types where the host has them, the
// quoted byte patterns, round trips through every record, and the
// validity rules of the x87 and double-double formats.
#include "support/float-format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// The buffer starts out as 0xee bytes, so that a byte the encoder leaves unwritten shows up when
// the result is compared.
bytes encode(const float_format &f, double v) {
  bytes out(f.total_bits / 8, 0xee);
  float_format_encode(&f, &v, out.data());
  return out;
}

double decode(const float_format &f, const bytes &b) {
  double v;
  float_format_decode(&f, b.data(), &v);
  return v;
}

// Takes the value's bytes as they lie in memory and keeps the first n. Cutting matters for types
// with padding: an x87 long double takes up more than the 10 bytes that hold its value.
template <typename T>
bytes host_bytes(T v, size_t n = sizeof(T)) {
  bytes out(sizeof(T));
  memcpy(out.data(), &v, sizeof(T));
  out.resize(n);
  return out;
}

// Turns the bytes of a little-endian value into the big-endian form of the same value.
bytes reversed(bytes b) { return bytes(b.rbegin(), b.rend()); }

// Plain == is not enough here: it finds a NaN unequal to itself and takes 0.0 and -0.0 as equal.
// Any two NaNs count as the same, and zeros must agree in sign.
bool same_value(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

TEST(FloatFormat, QuotedPatterns) {
  const float_format &s = floatformat_ieee_single_little;
  EXPECT_EQ(decode(s, {0x00, 0x00, 0x80, 0x3f}), 1.0);
  EXPECT_TRUE(std::isnan(decode(s, {0x00, 0x00, 0xc0, 0x7f})));
  // Read from the high byte down this is 0xff800000: sign set, exponent all ones and fraction
  // zero, which is minus infinity.
  EXPECT_EQ(decode(s, {0x00, 0x00, 0x80, 0xff}),
            -std::numeric_limits<double>::infinity());
  // The lowest fraction bit alone is the smallest denormal of the format, 2^-149.
  EXPECT_EQ(decode(s, {0x01, 0x00, 0x00, 0x00}), std::ldexp(1.0, -149));
  EXPECT_EQ(encode(s, 1.0), (bytes{0x00, 0x00, 0x80, 0x3f}));
  EXPECT_EQ(encode(s, 1.5), (bytes{0x00, 0x00, 0xc0, 0x3f}));
  EXPECT_EQ(encode(floatformat_ieee_double_big, 1.0),
            (bytes{0x3f, 0xf0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(encode(s, -0.0), (bytes{0, 0, 0, 0x80}));
}

TEST(FloatFormat, SingleAgreesWithTheHost) {
  // A fixed seed gives the same patterns on each run, so a failure can be repeated.
  std::mt19937 rng(11);
  for (int i = 0; i < 100000; ++i) {
    uint32_t pattern = rng();
    // The lowest bit of i becomes the sign and the rest the fraction: i = 5 gives 0x80000002,
    // which is -2 * 2^-149. The first two patterns are the two zeros.
    if (i < 64) pattern = (i & 1 ? 0x80000000u : 0) | (i >> 1);  // denormals
    float f;
    memcpy(&f, &pattern, 4);
    // These are the bytes in host order, so the comparison with the little-endian record relies on
    // a little-endian host.
    bytes little = host_bytes(f);
    // Widening a float to double is exact, so the host's own conversion can serve as the
    // reference.
    double expected = f;
    ASSERT_TRUE(same_value(decode(floatformat_ieee_single_little, little),
                           expected)) << std::hex << pattern;
    ASSERT_TRUE(same_value(decode(floatformat_ieee_single_big,
                                  reversed(little)), expected));
    // NaNs have many patterns, and decoding checks just that the result is one. The bytes are
    // compared only for values with a single right encoding.
    if (!std::isnan(f)) {
      ASSERT_EQ(encode(floatformat_ieee_single_little, expected), little)
          << std::hex << pattern;
      ASSERT_EQ(encode(floatformat_ieee_single_big, expected),
                reversed(little));
    }
  }
}

TEST(FloatFormat, DoubleAgreesWithTheHost) {
  std::mt19937_64 rng(12);
  for (int i = 0; i < 100000; ++i) {
    uint64_t pattern = rng();
    // As in the single test, the first patterns are both zeros and the smallest denormals of
    // either sign, which random bits would hardly ever hit.
    if (i < 64) pattern = (static_cast<uint64_t>(i & 1) << 63) | static_cast<uint64_t>(i >> 1);
    double d;
    memcpy(&d, &pattern, 8);
    bytes little = host_bytes(d);
    ASSERT_TRUE(same_value(decode(floatformat_ieee_double_little, little), d));
    if (!std::isnan(d)) {
      ASSERT_EQ(encode(floatformat_ieee_double_little, d), little)
          << std::hex << pattern;
      ASSERT_EQ(encode(floatformat_ieee_double_big, d), reversed(little));
    }
  }
}

TEST(FloatFormat, WiderHostFormatsAgree) {
  std::mt19937_64 rng(13);
  for (int i = 0; i < 20000; ++i) {
    uint64_t pattern = rng();
    double d;
    memcpy(&d, &pattern, 8);
    if (std::isnan(d)) continue;
#if defined(__x86_64__) || defined(__i386__)
    // The host's long double is the x87 extended format.
    bytes x87 = host_bytes(static_cast<long double>(d), 10);
    // The wider format holds the double exactly, so the bytes must match in full. A double
    // denormal becomes a normal number here, because the exponent range is larger, and the encoder
    // has to shift its fraction to suit.
    ASSERT_EQ(encode(floatformat_i387_ext, d), x87) << d;
    ASSERT_TRUE(same_value(decode(floatformat_i387_ext, x87), d));
    ASSERT_TRUE(float_format_is_valid(&floatformat_i387_ext, x87.data()));
#endif
#if defined(__SIZEOF_FLOAT128__)
    // The same holds for the quad format; its bytes are also reversed to check the big-endian
    // record.
    bytes quad = host_bytes(static_cast<__float128>(d));
    ASSERT_EQ(encode(floatformat_ieee_quad_little, d), quad) << d;
    ASSERT_EQ(encode(floatformat_ieee_quad_big, d), reversed(quad));
    ASSERT_TRUE(same_value(decode(floatformat_ieee_quad_little, quad), d));
#endif
  }
#if defined(__FLT16_MAX__)
  // Sixteen bits are few enough to try all patterns. The counter is wider than the pattern, since
  // a 16-bit counter would wrap to 0 and never reach 0x10000.
  for (uint32_t pattern = 0; pattern < 0x10000; ++pattern) {
    uint16_t p16 = static_cast<uint16_t>(pattern);
    _Float16 h;
    memcpy(&h, &p16, 2);
    double expected = static_cast<double>(h);
    bytes little = host_bytes(h);
    ASSERT_TRUE(same_value(decode(floatformat_ieee_half_little, little),
                           expected)) << pattern;
    if (!std::isnan(expected)) {
      ASSERT_EQ(encode(floatformat_ieee_half_big, expected), reversed(little));
    }
  }
#endif
}

TEST(FloatFormat, Bfloat16IsTheTopHalfOfASingle) {
  for (uint32_t top = 0; top < 0x10000; ++top) {
    // The lower half of the single is zero, so it has the same value as the 16-bit pattern: 0x3f80
    // becomes 0x3f800000, which is 1.0 in both.
    uint32_t pattern = top << 16;
    float f;
    memcpy(&f, &pattern, 4);
    bytes b = {static_cast<unsigned char>(top), static_cast<unsigned char>(top >> 8)};
    ASSERT_TRUE(same_value(decode(floatformat_bfloat16_little, b), f)) << top;
    if (!std::isnan(f)) {
      ASSERT_EQ(encode(floatformat_bfloat16_little, f), b);
    }
  }
}

// EveryRecordRoundTrips walks this list, so a record is covered by that test only if it is listed
// here.
const float_format *all_formats[] = {
    &floatformat_ieee_half_big, &floatformat_ieee_half_little,
    &floatformat_ieee_single_big, &floatformat_ieee_single_little,
    &floatformat_ieee_double_big, &floatformat_ieee_double_little,
    &floatformat_ieee_quad_big, &floatformat_ieee_quad_little,
    &floatformat_ieee_double_littlebyte_bigword, &floatformat_vax_f,
    &floatformat_vax_d, &floatformat_vax_g, &floatformat_i387_ext,
    &floatformat_m68881_ext, &floatformat_i960_ext, &floatformat_m88110_ext,
    &floatformat_m88110_ext_harris, &floatformat_arm_ext_big,
    &floatformat_arm_ext_littlebyte_bigword, &floatformat_ia64_spill_big,
    &floatformat_ia64_spill_little, &floatformat_ibm_long_double_big,
    &floatformat_ibm_long_double_little, &floatformat_bfloat16_big,
    &floatformat_bfloat16_little};

TEST(FloatFormat, EveryRecordRoundTrips) {
  // Values with at most 7 significant bits, inside every record's range.
  const double values[] = {1.0, -2.5, 0.15625, 96.0, -std::ldexp(1.0, -10),
                           3.0, 48.0};
  for (const float_format *f : all_formats) {
    SCOPED_TRACE(f->name);
    for (double v : values) EXPECT_EQ(decode(*f, encode(*f, v)), v);
    double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(decode(*f, encode(*f, nan))));
    // Records whose exponent_nan is 0 skip the checks for infinity and zero, and have to
    // round-trip just the finite values and the NaN above.
    if (f->exponent_nan != 0) {
      double inf = std::numeric_limits<double>::infinity();
      EXPECT_EQ(decode(*f, encode(*f, inf)), inf);
      EXPECT_EQ(decode(*f, encode(*f, -inf)), -inf);
      EXPECT_EQ(decode(*f, encode(*f, 0.0)), 0.0);
    }
  }
  EXPECT_STREQ(floatformat_vax_d.name, "floatformat_vax_d");
}

TEST(FloatFormat, NaNIsQuietAndNoInfinity) {
  bytes s = encode(floatformat_ieee_single_big, std::nan(""));
  // 0x7fc00000 has an exponent of all ones and the top fraction bit set, which marks a quiet NaN.
  EXPECT_EQ(s, (bytes{0x7f, 0xc0, 0, 0}));
  // With a stored integer bit, the pattern must not read as infinity on
  // hardware: integer bit and quiet bit both set.
  bytes x = encode(floatformat_i387_ext, std::nan(""));
  // The low byte comes first, so the exponent sits in the last two bytes. The 0xc0 before them
  // holds the integer bit 0x80 and the quiet bit 0x40.
  EXPECT_EQ(x, (bytes{0, 0, 0, 0, 0, 0, 0, 0xc0, 0xff, 0x7f}));
}

TEST(FloatFormat, OutOfRangeValuesBecomeInfinity) {
  EXPECT_EQ(encode(floatformat_ieee_single_little, 1e300),
            (bytes{0, 0, 0x80, 0x7f}));
  // The largest finite half is 65504. A magnitude of 70000 lies beyond what rounds back to it and
  // becomes infinity, while 65504 itself, checked next, must stay finite as 0x7bff.
  EXPECT_EQ(encode(floatformat_ieee_half_big, -70000.0), (bytes{0xfc, 0x00}));
  EXPECT_EQ(encode(floatformat_ieee_half_big, 65504.0), (bytes{0x7b, 0xff}));
}

TEST(FloatFormat, FieldsLeaveNeighbouringBitsAlone) {
  // The fields start and end at odd bit positions, cross byte borders or are a full 32 bits wide,
  // in three byte orders. Each value fits in its field's length, as it must to be read back
  // unchanged.
  struct { uint32_t order, total, start, length, value; } cases[] = {
      {float_little, 32, 1, 8, 0xa5},   {float_big, 32, 1, 8, 0x5a},
      {float_little, 80, 16, 32, 0xdeadbeef}, {float_big, 96, 32, 32, 0x80000001},
      {float_little, 16, 6, 10, 0x2aa}, {float_big, 128, 18, 17, 0x1abcd},
      {float_vax, 64, 9, 23, 0x7fffff}, {float_little, 128, 0, 1, 1},
  };
  for (auto c : cases) {
    bytes b(c.total / 8, 0xff);
    // Writing 0 into a buffer of ones shows that the function clears bits as well as setting them.
    float_format_put_field(b.data(), c.order, c.total, c.start, c.length, 0);
    EXPECT_EQ(float_format_get_field(b.data(), c.order, c.total, c.start,
                                     c.length), 0u);
    float_format_put_field(b.data(), c.order, c.total, c.start, c.length,
                           c.value);
    EXPECT_EQ(float_format_get_field(b.data(), c.order, c.total, c.start,
                                     c.length), c.value);
    // Counting the ones proves that nothing outside the field changed. For the first case, 32 - 8
    // = 24 neighbours remain and 0xa5 adds 4, making 28.
    int ones = 0;
    for (unsigned char byte : b) ones += __builtin_popcount(byte);
    EXPECT_EQ(ones, static_cast<int>(c.total - c.length) +
                        __builtin_popcount(c.value)) << c.start;
  }
}

TEST(FloatFormat, I387Validity) {
  const float_format &f = floatformat_i387_ext;
  // Builds an x87 value that is zero apart from its exponent and the top mantissa bit, which this
  // format stores as an explicit integer bit.
  auto make = [&](uint32_t exponent, uint32_t intbit) {
    bytes b(10, 0);
    float_format_put_field(b.data(), f.byte_order, 80, f.exponent_start, 15,
                           exponent);
    float_format_put_field(b.data(), f.byte_order, 80, f.mantissa_start, 1,
                           intbit);
    return b;
  };
  EXPECT_TRUE(float_format_is_valid(&f, make(0, 0).data()));
  // A nonzero exponent needs the integer bit set, and an exponent of 0 needs it clear; the two
  // mixed forms are refused.
  EXPECT_FALSE(float_format_is_valid(&f, make(0x3fff, 0).data()));
  EXPECT_TRUE(float_format_is_valid(&f, make(0x3fff, 1).data()));
  EXPECT_FALSE(float_format_is_valid(&f, make(0, 1).data()));
  // The integer bit rule does not apply to a format that stores no such bit. A single reads just
  // the first four of these ten bytes.
  EXPECT_TRUE(float_format_is_valid(&floatformat_ieee_single_big,
                                    make(0, 1).data()));
}

// The top half comes first in memory in both byte orders; the order applies within each half.
bytes double_double(const float_format &f, double top, double bottom) {
  bytes b = encode(*f.half_format, top);
  bytes low = encode(*f.half_format, bottom);
  b.insert(b.end(), low.begin(), low.end());
  return b;
}

TEST(FloatFormat, IbmDoubleDoubleValidity) {
  for (const float_format *f :
       {&floatformat_ibm_long_double_big, &floatformat_ibm_long_double_little}) {
    SCOPED_TRACE(f->name);
    auto valid = [f](double top, double bottom) {
      // The temporary bytes live until the end of the full expression, so the pointer stays good
      // during the call.
      return float_format_is_valid(f, double_double(*f, top, bottom).data());
    };
    // The last mantissa bit is set, which makes this top odd. Neighbouring doubles from 1 to 2 lie
    // 2^-52 apart, so 2^-53 is half a step.
    const double odd = 1.0 + std::ldexp(1.0, -52);
    const double half_ulp = std::ldexp(1.0, -53);
    EXPECT_TRUE(valid(1.0, 0.0));
    EXPECT_TRUE(valid(1.0, std::ldexp(1.0, -60)));
    // The top must be what the sum of both halves rounds to, with ties going to even. 1 + 2^-53 is
    // a tie and rounds to 1.0, so the pair is valid; with the odd top next, the tie rounds up to
    // another double.
    EXPECT_TRUE(valid(1.0, half_ulp)) << "half an ulp on an even top";
    EXPECT_FALSE(valid(odd, half_ulp)) << "half an ulp on an odd top";
    EXPECT_FALSE(valid(1.0, half_ulp * 1.5));
    EXPECT_FALSE(valid(1.0, std::ldexp(1.0, -40)));
    // Once the top is a NaN the bottom half does not matter. An infinite or zero top, by contrast,
    // accepts just a zero bottom.
    EXPECT_TRUE(valid(std::nan(""), 123.0));
    EXPECT_TRUE(valid(INFINITY, 0.0));
    EXPECT_FALSE(valid(INFINITY, 1.0));
    EXPECT_FALSE(valid(0.0, 1e-300));
    // Tops so small that the bottom half is a denormal.
    const double tiny = std::ldexp(1.0, -1000);
    EXPECT_TRUE(valid(tiny, std::ldexp(1.0, -1060)));
    EXPECT_FALSE(valid(tiny, std::ldexp(1.0, -1040)));
    EXPECT_TRUE(valid(tiny, std::ldexp(1.0, -1053)));
    // Adding one step makes the top odd, so the same tie now rounds away from it.
    EXPECT_FALSE(valid(tiny + std::ldexp(tiny, -52), std::ldexp(1.0, -1053)));
    // Just above half a step, by 2^-1070: the lower fraction bits of the denormal must be looked
    // at, not only its highest one.
    EXPECT_FALSE(valid(tiny, std::ldexp(1.0, -1053) + std::ldexp(1.0, -1070)));
  }
}

}  // namespace
