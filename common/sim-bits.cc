// The named bit-field operations of every width, over the width-generic
// helpers of common/sim-bits.h, with their framework checks.
#include "common/sim-bits.h"

#include "common/sim-main.h"

namespace d = sim_bits_detail;

// Provides the bit-field operations for 8, 16, 32 and 64 bits, stamped out by one macro over the
// width-generic helpers, and then the forms for the 32-bit word, built on those. The ls forms
// count bit 0 from the least significant end, the ms forms from the most significant. Shift and
// sign-bit limits, and the field order of the word forms, are checked here before a helper runs. A
// failed check ends in sim_assertion_failed, which does not return, so the code after a check can
// rely on it. The file and line reported are those of this function, and the text alone tells the
// checks apart.
void sim_bits_check_failed(const char* text) {
  sim_assertion_failed(nullptr, __FILE__, __LINE__, text);
}

// N is the width and T the type that carries it. Rotating left is done as rotating right by N -
// shift: for 8 bits, left by 3 is right by 5, and a shift of N becomes 0. The plain rotate goes
// right for positive shifts and left for negative ones. The ms sign extension turns its bit into
// ls numbering with N - 1 - sign_bit, so bit 0 of 8 becomes bit 7.
#define SIM_BITS_DEFINE(N, T)                                                           \
  T bits_mask_ls##N(T value, int start, int stop) {                                     \
    return T(d::mask_ls<N>(value, unsigned(start), unsigned(stop)));                    \
  }                                                                                     \
  T bits_mask_ms##N(T value, int start, int stop) {                                     \
    return T(d::mask_ms<N>(value, unsigned(start), unsigned(stop)));                    \
  }                                                                                     \
  T bits_extract_ls##N(T value, int start, int stop) {                                  \
    return T(d::extract_ls<N>(value, unsigned(start), unsigned(stop)));                 \
  }                                                                                     \
  T bits_extract_ms##N(T value, int start, int stop) {                                  \
    return T(d::extract_ms<N>(value, unsigned(start), unsigned(stop)));                 \
  }                                                                                     \
  T bits_insert_ls##N(T value, int start, int stop) {                                   \
    return T(d::insert_ls<N>(value, unsigned(start), unsigned(stop)));                  \
  }                                                                                     \
  T bits_insert_ms##N(T value, int start, int stop) {                                   \
    return T(d::insert_ms<N>(value, unsigned(start), unsigned(stop)));                  \
  }                                                                                     \
  T bits_rotate_right##N(T value, int shift) {                                          \
    if (shift > N) sim_bits_check_failed("shift <= " #N);                               \
    return T(d::rotate_right<N>(value, unsigned(shift)));                               \
  }                                                                                     \
  T bits_rotate_left##N(T value, int shift) {                                           \
    if (shift > N) sim_bits_check_failed("shift <= " #N);                               \
    return T(d::rotate_right<N>(value, unsigned(N - shift)));                           \
  }                                                                                     \
  T bits_rotate##N(T value, int shift) {                                                \
    if (shift < -N || shift > N) sim_bits_check_failed("shift <= " #N);                 \
    return shift >= 0 ? bits_rotate_right##N(value, shift)                              \
                      : bits_rotate_left##N(value, -shift);                             \
  }                                                                                     \
  T bits_sign_extend_ls##N(T value, int sign_bit) {                                     \
    if (sign_bit < 0 || sign_bit >= N) sim_bits_check_failed("sign_bit < " #N);         \
    return T(d::sign_extend_ls<N>(value, unsigned(sign_bit)));                          \
  }                                                                                     \
  T bits_sign_extend_ms##N(T value, int sign_bit) {                                     \
    if (sign_bit < 0 || sign_bit >= N) sim_bits_check_failed("sign_bit < " #N);         \
    return T(d::sign_extend_ls<N>(value, unsigned(N - 1 - sign_bit)));                  \
  }
// The 8-bit and 16-bit forms also take and return uint32_t; only the 64-bit forms need the wider
// type. The word forms below depend on both the 32-bit and the 64-bit set.
SIM_BITS_DEFINE(8, uint32_t)
SIM_BITS_DEFINE(16, uint32_t)
SIM_BITS_DEFINE(32, uint32_t)
SIM_BITS_DEFINE(64, uint64_t)
#undef SIM_BITS_DEFINE

// The word lives in the low half of a 64-bit space in both numberings
// (MS bit 63 is its least significant bit), so the word members are the
// 64-bit ones cut to 32 bits.
uint32_t bits_mask_ls(uint32_t value, int start, int stop) {
  // A field that does not wrap needs one mask. The value widens with zeros, so positions above 31
  // are accepted and add nothing.
  if (start >= stop) return uint32_t(bits_mask_ls64(value, start, stop));
  // Wrapped field: bits 0..start and stop..31.
  return uint32_t(bits_mask_ls64(value, start, 0) | bits_mask_ls64(value, 63, stop));
}
// Here a field wraps when start is greater than stop. The word occupies bits 32 to 63, so start 60
// and stop 35 keep 60..63 and 0..35. Bits 0..31 of the widened value are zero, which leaves the
// top four and the bottom four bits of the word.
uint32_t bits_mask_ms(uint32_t value, int start, int stop) {
  if (start <= stop) return uint32_t(bits_mask_ms64(value, start, stop));
  return uint32_t(bits_mask_ms64(value, start, 63) | bits_mask_ms64(value, 0, stop));
}
// Unlike the mask, this takes no wrapped field: start must be at or above stop. Positions count in
// the 64-bit space, which for ls numbering agrees with the word's own bits 0 to 31.
uint32_t bits_extract_ls(uint32_t value, int start, int stop) {
  if (start < stop) sim_bits_check_failed("start >= stop");
  return uint32_t(bits_extract_ls64(value, start, stop));
}
// The order is the reverse of the ls form, since ms numbers grow toward the least significant end.
// Bits 48 to 55 here are the same field as ls bits 15 down to 8.
uint32_t bits_extract_ms(uint32_t value, int start, int stop) {
  if (start > stop) sim_bits_check_failed("start <= stop");
  return uint32_t(bits_extract_ms64(value, start, stop));
}
// The insertion is done in 64 bits and then cut, so whatever lands above bit 31 is dropped.
uint32_t bits_insert_ls(uint32_t value, int start, int stop) {
  if (start < stop) sim_bits_check_failed("start >= stop");
  return uint32_t(bits_insert_ls64(value, start, stop));
}
// Only positions 32 to 63 reach the result; anything placed at 0 to 31 lies in the upper half and
// is lost in the cut.
uint32_t bits_insert_ms(uint32_t value, int start, int stop) {
  if (start > stop) sim_bits_check_failed("start <= stop");
  return uint32_t(bits_insert_ms64(value, start, stop));
}
uint32_t bits_sign_extend_ls(uint32_t value, int sign_bit) {
  if (sign_bit < 0 || sign_bit >= 64) sim_bits_check_failed("sign_bit < 64");
  // A sign bit at 32 or above lies beyond the word. Extension changes only the bits above the sign
  // bit, so the word stays as it is.
  if (sign_bit >= 32) return value;
  return bits_sign_extend_ls32(value, sign_bit);
}
uint32_t bits_sign_extend_ms(uint32_t value, int sign_bit) {
  if (sign_bit < 0 || sign_bit >= 64) sim_bits_check_failed("sign_bit < 64");
  // Positions 0 to 31 are the upper half in this numbering, so the word again stays unchanged.
  if (sign_bit < 32) return value;
  // Removing 32 gives the bit's place within the word. Sign bit 56 becomes ms bit 24 of 32, which
  // the macro's form turns into ls bit 7.
  return bits_sign_extend_ms32(value, sign_bit - 32);
}
