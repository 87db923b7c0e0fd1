// Floating-point storage formats: how a value of some machine is laid out
// in memory, and conversion between such bytes and a host double.
#pragma once

#include <cstdint>

// Describes number formats as data, so that one set of conversion routines serves many layouts. A
// caller passes a record with a buffer to the decoder, the encoder or the validity check, and
// these take field positions, bias and integer-bit rule from it. The get and put functions work on
// bare bit positions and are the base of the conversions. A record also points to its own check
// function and, for a value made of two doubles, to the format of a half.
enum float_byte_order : uint32_t {
  float_little = 0,
  float_big = 1,
  float_littlebyte_bigword = 2,
  float_vax = 3,
};

// Whether the leading bit takes up the top of the mantissa field or is implied by a nonzero
// exponent.
enum float_intbit : uint32_t {
  float_intbit_stored = 0,
  float_intbit_hidden = 1,
};

struct float_format;
using float_format_valid_fn = int (*)(const float_format *format,
                                      const void *bytes);

// Bit positions count from the most significant bit of the stored value.
struct float_format {
  uint32_t byte_order;
  // Includes bits that belong to no field. Must be a multiple of 8, because encoding clears
  // total_bits / 8 bytes.
  uint32_t total_bits;
  uint32_t sign_bit;
  uint32_t exponent_start;
  uint32_t exponent_length;
  int32_t exponent_bias;
  uint32_t exponent_nan;
  uint32_t mantissa_start;
  // Counts the integer bit where that is stored, as in the 64 bits of floatformat_i387_ext.
  uint32_t mantissa_length;
  uint32_t intbit;
  const char *name;
  // Called without a null check, so a record needs one.
  float_format_valid_fn is_valid;
  // Read by float_format_valid_ibm_long_double; null in records that use another check.
  const float_format *half_format;
};

extern const float_format floatformat_ieee_half_big;
extern const float_format floatformat_ieee_half_little;
extern const float_format floatformat_ieee_single_big;
extern const float_format floatformat_ieee_single_little;
extern const float_format floatformat_ieee_double_big;
extern const float_format floatformat_ieee_double_little;
extern const float_format floatformat_ieee_quad_big;
extern const float_format floatformat_ieee_quad_little;
extern const float_format floatformat_ieee_double_littlebyte_bigword;
extern const float_format floatformat_vax_f;
extern const float_format floatformat_vax_d;
extern const float_format floatformat_vax_g;
extern const float_format floatformat_i387_ext;
extern const float_format floatformat_m68881_ext;
extern const float_format floatformat_i960_ext;
extern const float_format floatformat_m88110_ext;
extern const float_format floatformat_m88110_ext_harris;
extern const float_format floatformat_arm_ext_big;
extern const float_format floatformat_arm_ext_littlebyte_bigword;
extern const float_format floatformat_ia64_spill_big;
extern const float_format floatformat_ia64_spill_little;
extern const float_format floatformat_ibm_long_double_big;
extern const float_format floatformat_ibm_long_double_little;
extern const float_format floatformat_bfloat16_big;
extern const float_format floatformat_bfloat16_little;

// Field of at most 32 bits.
uint32_t float_format_get_field(const unsigned char *bytes, uint32_t order,
                                uint32_t total_bits, uint32_t start,
                                uint32_t length);
// Keeps the other bits of the bytes it touches and ignores bits of value above length.
void float_format_put_field(unsigned char *bytes, uint32_t order,
                            uint32_t total_bits, uint32_t start,
                            uint32_t length, uint32_t value);
void float_format_decode(const float_format *format, const void *bytes,
                         double *result);
// Overwrites total_bits / 8 bytes, padding included.
void float_format_encode(const float_format *format, const double *value,
                         void *bytes);
int float_format_is_valid(const float_format *format, const void *bytes);
int float_format_valid_any(const float_format *format, const void *bytes);
int float_format_valid_i387_ext(const float_format *format, const void *bytes);
int float_format_valid_ibm_long_double(const float_format *format,
                                       const void *bytes);
