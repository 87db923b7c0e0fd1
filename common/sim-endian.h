// Byte-order conversions between host order (little-endian), target order
// (the process-wide sim_target_byte_order) and explicit big and little
// order, for 1, 2, 4, 8 and 16-byte values, and the word-offset helpers.
#ifndef COMMON_SIM_ENDIAN_H
#define COMMON_SIM_ENDIAN_H

#include <cstdint>

#include "common/sim-basics.h"

using unsigned_1 = uint8_t;
using unsigned_2 = uint16_t;
using unsigned_4 = uint32_t;
using unsigned_8 = uint64_t;
// A 16-byte value: a[0] is the least significant half.
struct unsigned_16 {
  // With the low half first, the struct has the byte layout of a 16-byte little-endian integer.
  // sim_endian_word_offset_16 relies on that: for 8-byte words, word 0 lies at offset 8, which is
  // a[1].
  uint64_t a[2];
  friend bool operator==(const unsigned_16&, const unsigned_16&) = default;
};

inline unsigned_1 sim_endian_swap_1(unsigned_1 v) { return v; }
inline unsigned_2 sim_endian_swap_2(unsigned_2 v) { return __builtin_bswap16(v); }
inline unsigned_4 sim_endian_swap_4(unsigned_4 v) { return __builtin_bswap32(v); }
inline unsigned_8 sim_endian_swap_8(unsigned_8 v) { return __builtin_bswap64(v); }
// Reversing 16 bytes means exchanging the halves as well as reversing the bytes inside each, so
// the swapped a[1] becomes the new a[0]. Applying it twice gives back the original value.
inline unsigned_16 sim_endian_swap_16(unsigned_16 v) {
  return unsigned_16{{__builtin_bswap64(v.a[1]), __builtin_bswap64(v.a[0])}};
}

// Target order: anything but little-endian (big, or still unknown) swaps.
#define SIM_ENDIAN_FAMILY(N)                                                          \
  inline unsigned_##N sim_endian_target_to_host_##N(unsigned_##N v) {                 \
    return sim_target_byte_order == SIM_LITTLE_ENDIAN ? v : sim_endian_swap_##N(v);   \
  }                                                                                   \
  inline unsigned_##N sim_endian_host_to_target_##N(unsigned_##N v) {                 \
    return sim_target_byte_order == SIM_LITTLE_ENDIAN ? v : sim_endian_swap_##N(v);   \
  }                                                                                   \
  inline unsigned_##N sim_endian_to_big_##N(unsigned_##N v) { return sim_endian_swap_##N(v); } \
  inline unsigned_##N sim_endian_from_big_##N(unsigned_##N v) { return sim_endian_swap_##N(v); } \
  inline unsigned_##N sim_endian_to_little_##N(unsigned_##N v) { return v; }          \
  inline unsigned_##N sim_endian_from_little_##N(unsigned_##N v) { return v; }        \
  void* sim_endian_word_offset_##N(void* address, unsigned sizeof_word, unsigned word);

// A single byte has no order, so these are plain identities that do not consult
// sim_target_byte_order. Size 1 must stay out of the macro uses below, which would define the same
// names again.
inline unsigned_1 sim_endian_target_to_host_1(unsigned_1 v) { return v; }
inline unsigned_1 sim_endian_host_to_target_1(unsigned_1 v) { return v; }
inline unsigned_1 sim_endian_to_big_1(unsigned_1 v) { return v; }
inline unsigned_1 sim_endian_from_big_1(unsigned_1 v) { return v; }
inline unsigned_1 sim_endian_to_little_1(unsigned_1 v) { return v; }
inline unsigned_1 sim_endian_from_little_1(unsigned_1 v) { return v; }
void* sim_endian_word_offset_1(void* address, unsigned sizeof_word, unsigned word);

// The target conversions read sim_target_byte_order at each call, so they follow a later change of
// the order.
SIM_ENDIAN_FAMILY(2)
SIM_ENDIAN_FAMILY(4)
SIM_ENDIAN_FAMILY(8)
SIM_ENDIAN_FAMILY(16)

#undef SIM_ENDIAN_FAMILY

// Word 0 is the most significant half, word 1 the least.
inline unsigned_8 sim_endian_split_16(unsigned_16 v, int word) {
  // An index other than 0 selects the low half.
  return word == 0 ? v.a[1] : v.a[0];
}
inline unsigned_16 sim_endian_join_16(unsigned_8 high, unsigned_8 low) {
  // The arguments run from high to low but the array from low to high, hence the reversal. Joining
  // words 0 and 1 of a split value gives that value again.
  return unsigned_16{{low, high}};
}

#endif
