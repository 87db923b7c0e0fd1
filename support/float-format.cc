// Floating-point storage formats: the format records and conversion of
// stored bytes to and from a host double.
#include "support/float-format.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Moves values between raw storage bytes and a host double, driven by constant records that say
// where sign, exponent and mantissa lie. Both directions go through a pair of bit-field helpers,
// which deal with byte order and carry at most 32 bits, so longer mantissas are walked in pieces
// from the most significant end. Decoding adds up weighted pieces; encoding peels pieces off a
// fraction obtained with frexp. Validity checks are reached through a function pointer in the
// record and read the same fields.
constexpr uint32_t HIDDEN = float_intbit_hidden;
constexpr uint32_t STORED = float_intbit_stored;

const unsigned char *as_bytes(const void *p) {
  return static_cast<const unsigned char *>(p);
}

// Whether any bit of the mantissa field is set.
bool mantissa_is_nonzero(const float_format *f, const unsigned char *bytes) {
  uint32_t offset = f->mantissa_start;
  // The getter returns at most 32 bits, so a 52-bit mantissa is read as 32 and then 20; the first
  // nonzero piece ends the walk.
  for (uint32_t left = f->mantissa_length; left > 0;) {
    uint32_t piece = std::min<uint32_t>(left, 32);
    if (float_format_get_field(bytes, f->byte_order, f->total_bits, offset,
                               piece) != 0)
      return true;
    offset += piece;
    left -= piece;
  }
  return false;
}

}  // namespace

// Fills the record by position, so the order here must follow the member order of float_format.
// The extern declarations in the header give these objects external linkage, which a
// namespace-scope const lacks by default.
#define FLOAT_FORMAT(name, order, total, sign, exp_start, exp_len, bias,   \
                     exp_nan, man_start, man_len, intbit, valid, half)     \
  const float_format name = {order,   total,     sign,    exp_start, exp_len, \
                             bias,    exp_nan,   man_start, man_len, intbit,  \
                             #name,   valid,     half}

// The fields leave no gap: 1 + 5 + 10 = 16 bits, with the mantissa starting at 1 + 5 = 6.
FLOAT_FORMAT(floatformat_ieee_half_big, float_big, 16, 0, 1, 5, 15, 0x1f, 6, 10, HIDDEN, float_format_valid_any, nullptr);
FLOAT_FORMAT(floatformat_ieee_half_little, float_little, 16, 0, 1, 5, 15, 0x1f, 6, 10, HIDDEN, float_format_valid_any, nullptr);
FLOAT_FORMAT(floatformat_ieee_single_big, float_big, 32, 0, 1, 8, 127, 0xff, 9, 23, HIDDEN, float_format_valid_any, nullptr);
FLOAT_FORMAT(floatformat_ieee_single_little, float_little, 32, 0, 1, 8, 127, 0xff, 9, 23, HIDDEN, float_format_valid_any, nullptr);
FLOAT_FORMAT(floatformat_ieee_double_big, float_big, 64, 0, 1, 11, 1023, 0x7ff, 12, 52, HIDDEN, float_format_valid_any, nullptr);
FLOAT_FORMAT(floatformat_ieee_double_little, float_little, 64, 0, 1, 11, 1023, 0x7ff, 12, 52, HIDDEN, float_format_valid_any, nullptr);
FLOAT_FORMAT(floatformat_ieee_quad_big, float_big, 128, 0, 1, 15, 16383, 0x7fff, 16, 112, HIDDEN, float_format_valid_any, nullptr);
FLOAT_FORMAT(floatformat_ieee_quad_little, float_little, 128, 0, 1, 15, 16383, 0x7fff, 16, 112, HIDDEN, float_format_valid_any, nullptr);
FLOAT_FORMAT(floatformat_ieee_double_littlebyte_bigword, float_littlebyte_bigword, 64, 0, 1, 11, 1023, 0x7ff, 12, 52, HIDDEN, float_format_valid_any, nullptr);
FLOAT_FORMAT(floatformat_vax_f, float_vax, 32, 0, 1, 8, 129, 0, 9, 23, HIDDEN, float_format_valid_any, nullptr);
FLOAT_FORMAT(floatformat_vax_d, float_vax, 64, 0, 1, 8, 129, 0, 9, 55, HIDDEN, float_format_valid_any, nullptr);
FLOAT_FORMAT(floatformat_vax_g, float_vax, 64, 0, 1, 11, 1025, 0, 12, 52, HIDDEN, float_format_valid_any, nullptr);
// The 64 mantissa bits include the integer bit, so 1 + 15 + 64 = 80.
FLOAT_FORMAT(floatformat_i387_ext, float_little, 80, 0, 1, 15, 16383, 0x7fff, 16, 64, STORED, float_format_valid_i387_ext, nullptr);
// Bits 16 to 31 belong to no field; encoding leaves them zero.
FLOAT_FORMAT(floatformat_m68881_ext, float_big, 96, 0, 1, 15, 16383, 0x7fff, 32, 64, STORED, float_format_valid_any, nullptr);
FLOAT_FORMAT(floatformat_i960_ext, float_little, 96, 16, 17, 15, 16383, 0x7fff, 32, 64, STORED, float_format_valid_any, nullptr);
FLOAT_FORMAT(floatformat_m88110_ext, float_big, 80, 0, 1, 15, 16383, 0x7fff, 16, 64, STORED, float_format_valid_any, nullptr);
FLOAT_FORMAT(floatformat_m88110_ext_harris, float_big, 128, 0, 1, 11, 1023, 0x7ff, 12, 52, HIDDEN, float_format_valid_any, nullptr);
FLOAT_FORMAT(floatformat_arm_ext_big, float_big, 96, 0, 17, 15, 16383, 0x7fff, 32, 64, STORED, float_format_valid_any, nullptr);
FLOAT_FORMAT(floatformat_arm_ext_littlebyte_bigword, float_littlebyte_bigword, 96, 0, 17, 15, 16383, 0x7fff, 32, 64, STORED, float_format_valid_any, nullptr);
// 1 + 17 + 64 = 82 bits are in use; the other 46 belong to no field.
FLOAT_FORMAT(floatformat_ia64_spill_big, float_big, 128, 0, 1, 17, 65535, 0x1ffff, 18, 64, STORED, float_format_valid_any, nullptr);
FLOAT_FORMAT(floatformat_ia64_spill_little, float_little, 128, 0, 1, 17, 65535, 0x1ffff, 18, 64, STORED, float_format_valid_any, nullptr);
// The fields describe a single double within the 16 bytes; half_format supplies the layout that
// the validity check applies to both 8-byte halves.
FLOAT_FORMAT(floatformat_ibm_long_double_big, float_big, 128, 0, 1, 11, 1023, 0x7ff, 12, 52, HIDDEN, float_format_valid_ibm_long_double, &floatformat_ieee_double_big);
FLOAT_FORMAT(floatformat_ibm_long_double_little, float_little, 128, 0, 1, 11, 1023, 0x7ff, 12, 52, HIDDEN, float_format_valid_ibm_long_double, &floatformat_ieee_double_little);
FLOAT_FORMAT(floatformat_bfloat16_big, float_big, 16, 0, 1, 8, 127, 0xff, 9, 7, HIDDEN, float_format_valid_any, nullptr);
FLOAT_FORMAT(floatformat_bfloat16_little, float_little, 16, 0, 1, 8, 127, 0xff, 9, 7, HIDDEN, float_format_valid_any, nullptr);

// A field's lowest byte holds its least significant bits; the field is
// gathered from there towards the more significant bytes.
uint32_t float_format_get_field(const unsigned char *bytes, uint32_t order,
                                uint32_t total_bits, uint32_t start,
                                uint32_t length) {
  // Distance of the field from the least significant bit. For the exponent of a big-endian single
  // (start 1, length 8, total 32) it is 23, so the walk begins at byte 1 with shift 7. For 1.0,
  // bytes 3F 80 00 00, byte 1 gives 1 and byte 0 adds 0x3F << 1, together 127.
  uint32_t low_bit = total_bits - (start + length);
  bool little = order == float_little;
  int step = little ? 1 : -1;
  int64_t index = little ? low_bit / 8 : (start + length - 1) / 8;
  uint32_t shift_in_byte = low_bit % 8;
  // Wider than the return type because the last byte of an unaligned 32-bit field reaches past bit
  // 31.
  uint64_t result = 0;
  uint32_t done = 0;
  while (done < length) {
    uint64_t byte = bytes[index] >> shift_in_byte;
    result |= byte << done;
    done += 8 - shift_in_byte;
    shift_in_byte = 0;
    index += step;
  }
  // Removes neighbouring bits that came with the last byte, such as the sign above an exponent. At
  // length 32 the cast does this.
  if (length < 32) result &= (uint64_t{1} << length) - 1;
  return static_cast<uint32_t>(result);
}

void float_format_put_field(unsigned char *bytes, uint32_t order,
                            uint32_t total_bits, uint32_t start,
                            uint32_t length, uint32_t value) {
  uint32_t low_bit = total_bits - (start + length);
  bool little = order == float_little;
  int step = little ? 1 : -1;
  int64_t index = little ? low_bit / 8 : (start + length - 1) / 8;
  uint32_t shift_in_byte = low_bit % 8;
  uint64_t bits = value;
  uint32_t left = length;
  while (left > 0) {
    uint32_t width = std::min<uint32_t>(8 - shift_in_byte, left);
    // Bits outside the mask survive, so fields can share a byte. Writing exponent 127 into a
    // big-endian single sets bit 7 of byte 1, then puts 63 into the low seven bits of byte 0 and
    // leaves the sign above them.
    unsigned mask = ((1u << width) - 1) << shift_in_byte;
    bytes[index] = static_cast<unsigned char>(
        (bytes[index] & ~mask) | ((bits << shift_in_byte) & mask));
    bits >>= width;
    left -= width;
    shift_in_byte = 0;
    index += step;
  }
}

void float_format_decode(const float_format *f, const void *source,
                         double *result) {
  const unsigned char *bytes = as_bytes(source);
  uint32_t order = f->byte_order, total = f->total_bits;
  uint32_t e = float_format_get_field(bytes, order, total, f->exponent_start,
                                      f->exponent_length);
  bool negative =
      float_format_get_field(bytes, order, total, f->sign_bit, 1) != 0;
  double value;
  if (e == f->exponent_nan) {
    value = mantissa_is_nonzero(f, bytes)
                ? std::numeric_limits<double>::quiet_NaN()
                : std::numeric_limits<double>::infinity();
    *result = negative ? -value : value;
    return;
  }

  int exponent;
  if (e == 0) {
    // In a hidden-bit format, exponent field 0 has no implied 1 and uses the scale of field 1, so
    // denormals continue below the smallest normal value without a gap.
    exponent = 1 - f->exponent_bias;
    value = 0.0;
  } else {
    exponent = static_cast<int>(e) - f->exponent_bias;
    if (f->intbit == float_intbit_hidden) {
      // The implied leading 1. For 1.5 as a single this is 1.0, and mantissa 0x400000 then adds
      // 2^22 * 2^-23 = 0.5.
      value = ldexp(1.0, exponent);
    } else {
      value = 0.0;
      // The first mantissa bit is the integer bit and weighs 2^exponent, not half of that. For 1.0
      // in the 80-bit format, 0x80000000 scaled by 2^(1 - 32) gives 1.
      ++exponent;
    }
  }
  uint32_t offset = f->mantissa_start;
  for (uint32_t left = f->mantissa_length; left > 0;) {
    uint32_t piece = std::min<uint32_t>(left, 32);
    uint32_t bits =
        float_format_get_field(bytes, order, total, offset, piece);
    // Pieces are added from the largest weight down; a mantissa with more significant bits than a
    // double holds is rounded by these additions.
    if (bits != 0) value += ldexp(static_cast<double>(bits), exponent - piece);
    exponent -= piece;
    offset += piece;
    left -= piece;
  }
  *result = negative ? -value : value;
}

void float_format_encode(const float_format *f, const double *source,
                         void *destination) {
  unsigned char *bytes = static_cast<unsigned char *>(destination);
  uint32_t order = f->byte_order, total = f->total_bits;
  // Zero, denormals and padding rely on this: their zero bits are not written again later.
  memset(bytes, 0, total / 8);
  double v = *source;
  // signbit rather than v < 0, so that negative zero keeps its sign.
  if (std::signbit(v)) {
    float_format_put_field(bytes, order, total, f->sign_bit, 1, 1);
    v = -v;
  }
  // Zero must leave here, because the v + v == v test below would take it for infinity.
  if (v == 0) return;

  if (std::isnan(v)) {
    float_format_put_field(bytes, order, total, f->exponent_start,
                           f->exponent_length, f->exponent_nan);
    // The top mantissa bit: quiet for IEEE formats and inside every
    // mantissa field.  With a stored integer bit that bit is set as well
    // as the next one, so that the pattern is no infinity.
    uint32_t width = f->intbit == float_intbit_stored ? 2 : 1;
    float_format_put_field(bytes, order, total, f->mantissa_start, width,
                           (1u << width) - 1);
    return;
  }

  bool too_large = false;
  int x = 0;
  double m = 0;
  // Of the values still possible here, only infinity equals its own double. It bypasses frexp,
  // which leaves the exponent unspecified for it.
  if (v + v != v) {
    // frexp gives m in [0.5, 1) while the exponent field counts from 1.0, hence the - 1 in the
    // biased exponent. The signed 64-bit comparison keeps a negative result from turning into a
    // huge unsigned one. For a single, 2^128 has x = 129, and 129 + 127 - 1 = 255 reaches 0xff, so
    // it is too large.
    m = frexp(v, &x);
    // Beyond the format's range: stored as infinity where it has one.
    too_large = f->exponent_nan != 0 &&
                static_cast<int64_t>(x) + f->exponent_bias - 1 >=
                    static_cast<int64_t>(f->exponent_nan);
  }
  if (v + v == v || too_large) {
    float_format_put_field(bytes, order, total, f->exponent_start,
                           f->exponent_length, f->exponent_nan);
    return;
  }

  int biased = x + f->exponent_bias - 1;
  bool normal = biased > 0;
  if (normal) {
    float_format_put_field(bytes, order, total, f->exponent_start,
                           f->exponent_length, static_cast<uint32_t>(biased));
  } else {
    // The exponent field stays 0 and the fraction moves right instead. For a single, 2^-128 has m
    // = 0.5, x = -127 and biased = -1; m becomes 0.25, which sets the second mantissa bit.
    m = ldexp(m, biased);
  }

  uint32_t offset = f->mantissa_start;
  uint32_t left = f->mantissa_length;
  bool first = true;
  while (left > 0) {
    // Multiplying by 2^32 brings the next 32 bits above the binary point; the cast takes them and
    // the subtraction leaves the rest. Bits remaining once the field is full are dropped, not
    // rounded: 0.1 as a single becomes 0x3DCCCCCC.
    m *= 4294967296.0;
    uint32_t piece = static_cast<uint32_t>(m);
    m -= piece;
    uint32_t width;
    uint32_t bits;
    if (first && normal && f->intbit == float_intbit_hidden) {
      // The leading 1 is implied, so it is shifted out and at most 31 bits remain. For 1.5 as a
      // single, m = 0.75 gives piece 0xC0000000; left by 1 and right by 9 makes 0x400000.
      width = std::min<uint32_t>(left, 31);
      bits = (piece << 1) >> (32 - width);
    } else {
      width = std::min<uint32_t>(left, 32);
      bits = static_cast<uint32_t>(static_cast<uint64_t>(piece) >> (32 - width));
    }
    float_format_put_field(bytes, order, total, offset, width, bits);
    offset += width;
    left -= width;
    first = false;
  }
}

int float_format_is_valid(const float_format *f, const void *bytes) {
  return f->is_valid(f, bytes);
}

int float_format_valid_any(const float_format *, const void *) { return 1; }

int float_format_valid_i387_ext(const float_format *f, const void *source) {
  const unsigned char *bytes = as_bytes(source);
  uint32_t e = float_format_get_field(bytes, f->byte_order, f->total_bits,
                                      f->exponent_start, f->exponent_length);
  uint32_t intbit = float_format_get_field(bytes, f->byte_order, f->total_bits,
                                           f->mantissa_start, 1);
  // The integer bit must be set exactly when the exponent is nonzero: exponent 16383 with the bit
  // clear gives 0, and so does exponent 0 with it set.
  return (intbit == 0) == (e == 0);
}

int float_format_valid_ibm_long_double(const float_format *f,
                                       const void *source) {
  // Must not be null. The test as a whole asks that the bottom half be at most half a unit in the
  // last place of the top half, with an exact tie allowed if the top is even.
  const float_format *h = f->half_format;
  const unsigned char *top = as_bytes(source);
  const unsigned char *bottom = top + 8;
  auto exponent_of = [h](const unsigned char *half) {
    return static_cast<int64_t>(float_format_get_field(
        half, h->byte_order, h->total_bits, h->exponent_start,
        h->exponent_length));
  };
  int64_t top_exp = exponent_of(top);
  int64_t bottom_exp = exponent_of(bottom);
  bool top_mantissa = mantissa_is_nonzero(h, top);
  bool bottom_mantissa = mantissa_is_nonzero(h, bottom);

  if (top_exp == h->exponent_nan && top_mantissa) return 1;  // NaN
  // An infinite top, or one with exponent field 0, admits just a zero bottom, of either sign.
  if (top_exp == h->exponent_nan || top_exp == 0)
    return bottom_exp == 0 && !bottom_mantissa;

  uint32_t last_top_bit = float_format_get_field(
      top, h->byte_order, h->total_bits,
      h->mantissa_start + h->mantissa_length - 1, 1);
  // Biased exponent of half a unit in the last place of top. For top 1.0, 1023 - 53 = 970: a
  // bottom of 2^-53 is an exact tie and passes because the last bit of 1.0 is 0, while 2^-52, with
  // exponent 971, fails.
  int64_t t = top_exp - 53;
  if (bottom_exp < t) return 1;
  if (bottom_exp != 0 && bottom_exp > t) return 0;
  if (bottom_exp != 0)  // equal to t: exactly half an ulp at most
    return last_top_bit == 0 && !bottom_mantissa;

  // A denormal bottom half: its size is set by its first set bit.
  int64_t first = -1;
  // Another set bit makes the bottom more than a bare power of two, which turns a tie into too
  // much.
  bool second = false;
  for (uint32_t i = 0; i < h->mantissa_length; ++i) {
    if (float_format_get_field(bottom, h->byte_order, h->total_bits,
                               h->mantissa_start + i, 1)) {
      if (first < 0) {
        first = i;
      } else {
        second = true;
        break;
      }
    }
  }
  if (first < 0) return 1;
  // Mantissa bit i of a denormal weighs as much as a normal value of biased exponent -i would, so
  // -first takes the place of bottom_exp. With top_exp 50, t is -3: a first set bit of 4 is small
  // enough, 2 is too large, and 3 alone is a tie.
  if (-first < t) return 1;
  if (-first > t) return 0;
  if (second) return 0;
  return last_top_bit == 0;
}
