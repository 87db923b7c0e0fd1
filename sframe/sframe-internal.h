// Helpers shared by the SFrame decoder and encoder: reading and swapping
// stored fields, frame-row sizes, the debug switch and the invariant check.
#ifndef SFRAME_SFRAME_INTERNAL_H
#define SFRAME_SFRAME_INTERNAL_H

#include "sframe/sframe-api.h"

#include <bit>
#include <cstring>
#include <type_traits>

namespace sframe_impl {

template <typename T> inline T load(const uint8_t *p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T> inline void store(uint8_t *p, T v) {
  std::memcpy(p, &v, sizeof v);
}

template <typename T> inline T byteswap(T v) {
  using U = std::make_unsigned_t<T>;
  U u = static_cast<U>(v);
  if constexpr (sizeof(T) == 2)
    u = __builtin_bswap16(u);
  else if constexpr (sizeof(T) == 4)
    u = __builtin_bswap32(u);
  else if constexpr (sizeof(T) == 8)
    u = __builtin_bswap64(u);
  return static_cast<T>(u);
}

template <typename T> inline void swap_in_place(uint8_t *p) {
  store<T>(p, byteswap(load<T>(p)));
}

inline uint8_t fre_type_of(uint8_t func_info) { return func_info & 0xF; }
inline uint8_t fde_type_of(uint8_t func_info) { return (func_info >> 4) & 1; }

inline uint8_t fre_offset_count(uint8_t fre_info) { return (fre_info >> 1) & 0xF; }
inline uint8_t fre_offset_code(uint8_t fre_info) { return (fre_info >> 5) & 3; }

// Offset size code to bytes; code 3 is invalid and yields 0.
inline size_t fre_offset_bytes(uint8_t code) {
  static constexpr size_t sizes[4] = {1, 2, 4, 0};
  return sizes[code & 3];
}

inline bool fre_info_valid(uint8_t fre_info) {
  return fre_offset_code(fre_info) != 3 && (fre_info & 0x1E) <= 12;
}

inline size_t fde_size_for_version(uint8_t version) {
  return version == SFRAME_VERSION_2 ? SFRAME_FDE_V2_SIZE : SFRAME_FDE_V3_SIZE;
}

inline uint8_t flags_allowed(uint8_t version) {
  return version == SFRAME_VERSION_3 ? 0x05 : 0x07;
}

// Decodes the frame row at P with LEFT bytes available; false when the row
// would run past them or is invalid.
bool decode_fre_bounded(const uint8_t *p, size_t left, sframe_frame_row_entry *fre,
                        uint8_t fre_type, size_t *size);

// Reads the raw start-address field of a row of FRE_TYPE at P.
bool read_fre_start(const uint8_t *p, size_t left, uint8_t fre_type, uint32_t *addr);

bool debug_enabled();
void debug_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// A broken invariant of the library's own bookkeeping: report and abort.
[[noreturn]] void invariant_failed(const char *expr, const char *file, int line);

}  // namespace sframe_impl

#define SFRAME_CHECK(expr) \
  ((expr) ? (void)0 : sframe_impl::invariant_failed(#expr, __FILE__, __LINE__))

#endif
