// Bit-field operations: masks, extraction, insertion, rotation and sign
// extension in least-significant (LS: bit 0 is the lowest) and
// most-significant (MS: bit 0 is the highest) numbering, one set per width
// 8, 16, 32 and 64 and one for the 32-bit target word, whose bits are
// numbered in a 64-bit space (LS bits 32..63 and MS bits 0..31 lie above
// the word and contribute nothing).
#ifndef COMMON_SIM_BITS_H
#define COMMON_SIM_BITS_H

#include <cstdint>

namespace sim_bits_detail {

// Shifts that stay defined for counts of the full width and beyond.
constexpr uint64_t shl(uint64_t v, unsigned n) { return n >= 64 ? 0 : v << n; }
constexpr uint64_t shr(uint64_t v, unsigned n) { return n >= 64 ? 0 : v >> n; }

// The low `width` bits of an N-bit value set (width 0 gives 0).
template <unsigned N>
constexpr uint64_t low_ones(unsigned width) {
  constexpr uint64_t all = N == 64 ? ~uint64_t(0) : (uint64_t(1) << N) - 1;
  return width >= N ? all : shr(all, N - width);
}

template <unsigned N>
constexpr uint64_t cut(uint64_t v) {
  return v & low_ones<N>(N);
}

template <unsigned N>
constexpr uint64_t mask_ls(uint64_t v, unsigned start, unsigned stop) {
  return cut<N>(v & shl(low_ones<N>(start - stop + 1), stop));
}
template <unsigned N>
constexpr uint64_t mask_ms(uint64_t v, unsigned start, unsigned stop) {
  return cut<N>(v & shl(low_ones<N>(stop - start + 1), N - 1 - stop));
}
template <unsigned N>
constexpr uint64_t extract_ls(uint64_t v, unsigned start, unsigned stop) {
  return cut<N>(shr(v, stop)) & low_ones<N>(start - stop + 1);
}
template <unsigned N>
constexpr uint64_t extract_ms(uint64_t v, unsigned start, unsigned stop) {
  return cut<N>(shr(v, N - 1 - stop)) & low_ones<N>(stop - start + 1);
}
template <unsigned N>
constexpr uint64_t insert_ls(uint64_t v, unsigned start, unsigned stop) {
  return cut<N>(shl(v & low_ones<N>(start - stop + 1), stop));
}
template <unsigned N>
constexpr uint64_t insert_ms(uint64_t v, unsigned start, unsigned stop) {
  return cut<N>(shl(v & low_ones<N>(stop - start + 1), N - 1 - stop));
}
template <unsigned N>
constexpr uint64_t rotate_right(uint64_t v, unsigned shift) {
  v = cut<N>(v);
  shift %= N;
  return shift == 0 ? v : cut<N>(shr(v, shift) | shl(v, N - shift));
}
template <unsigned N>
constexpr uint64_t sign_extend_ls(uint64_t v, unsigned sign_bit) {
  v = cut<N>(v);
  uint64_t above = low_ones<N>(N) & ~low_ones<N>(sign_bit + 1);
  return (v >> sign_bit) & 1 ? v | above : v & ~above;
}

}  // namespace sim_bits_detail

// Fails the framework check `text`; never returns.
[[noreturn]] void sim_bits_check_failed(const char* text);

#define SIM_BITS_FAMILY(N, T)                                                           \
  T bits_mask_ls##N(T value, int start, int stop);                                      \
  T bits_mask_ms##N(T value, int start, int stop);                                      \
  T bits_extract_ls##N(T value, int start, int stop);                                   \
  T bits_extract_ms##N(T value, int start, int stop);                                   \
  T bits_insert_ls##N(T value, int start, int stop);                                    \
  T bits_insert_ms##N(T value, int start, int stop);                                    \
  T bits_rotate##N(T value, int shift);                                                 \
  T bits_rotate_right##N(T value, int shift);                                           \
  T bits_rotate_left##N(T value, int shift);                                            \
  T bits_sign_extend_ls##N(T value, int sign_bit);                                      \
  T bits_sign_extend_ms##N(T value, int sign_bit);
SIM_BITS_FAMILY(8, uint32_t)
SIM_BITS_FAMILY(16, uint32_t)
SIM_BITS_FAMILY(32, uint32_t)
SIM_BITS_FAMILY(64, uint64_t)
#undef SIM_BITS_FAMILY

// The target word.
uint32_t bits_mask_ls(uint32_t value, int start, int stop);
uint32_t bits_mask_ms(uint32_t value, int start, int stop);
uint32_t bits_extract_ls(uint32_t value, int start, int stop);
uint32_t bits_extract_ms(uint32_t value, int start, int stop);
uint32_t bits_insert_ls(uint32_t value, int start, int stop);
uint32_t bits_insert_ms(uint32_t value, int start, int stop);
uint32_t bits_sign_extend_ls(uint32_t value, int sign_bit);
uint32_t bits_sign_extend_ms(uint32_t value, int sign_bit);

#endif
