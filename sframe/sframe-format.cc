// The stored SFrame format: small helpers on info bytes and sizes, the
// byte-order swap of a header and of a whole section (with the consistency
// checks made on the way), frame-row decoding, the debug switch.
#include "sframe/sframe-internal.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace sframe_impl {

// The environment is read once, at the first call, so later changes to SFRAME_DEBUG have no
// effect. Any value turns output on, even an empty one.
bool debug_enabled() {
  static const bool enabled = std::getenv("SFRAME_DEBUG") != nullptr;
  return enabled;
}

void debug_printf(const char *fmt, ...) {
  if (!debug_enabled())
    return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}

void invariant_failed(const char *expr, const char *file, int line) {
  std::fprintf(stderr, "%s:%d: sframe: assertion \"%s\" failed\n", file, line, expr);
  std::abort();
}

// Reads just the start offset, which lets sframe_find_fre peek at the next row. ADDR is left alone
// on failure, as when the type is unknown.
bool read_fre_start(const uint8_t *p, size_t left, uint8_t fre_type, uint32_t *addr) {
  switch (fre_type) {
  case SFRAME_FRE_TYPE_ADDR1:
    if (left < 1) return false;
    *addr = p[0];
    return true;
  case SFRAME_FRE_TYPE_ADDR2:
    if (left < 2) return false;
    *addr = load<uint16_t>(p);
    return true;
  case SFRAME_FRE_TYPE_ADDR4:
    if (left < 4) return false;
    *addr = load<uint32_t>(p);
    return true;
  default:
    return false;
  }
}

// The start, info byte and offsets are each checked against LEFT before they are read, and FRE and
// SIZE are written only after those checks pass.
bool decode_fre_bounded(const uint8_t *p, size_t left, sframe_frame_row_entry *fre,
                        uint8_t fre_type, size_t *size) {
  uint32_t start;
  if (!read_fre_start(p, left, fre_type, &start))
    return false;
  size_t addr_size = sframe_fre_start_addr_size(fre_type);
  if (left < addr_size + 1)
    return false;
  uint8_t info = p[addr_size];
  if (!fre_info_valid(info))
    return false;
  size_t offsets = fre_offset_count(info) * fre_offset_bytes(fre_offset_code(info));
  debug_printf("dataword_size =  %u\n", fre_offset_code(info));
  // LEFT is at least addr_size + 1 here, so the subtraction cannot wrap.
  if (left - addr_size - 1 < offsets)
    return false;
  fre->fre_start_addr = start;
  fre->fre_info = info;
  // Clears the bytes past the stored offsets, so an entry does not keep bytes from an earlier use.
  std::memset(fre->fre_offsets, 0, sizeof fre->fre_offsets);
  std::memcpy(fre->fre_offsets, p + addr_size + 1, offsets);
  *size = addr_size + 1 + offsets;
  SFRAME_CHECK(*size == addr_size + sizeof(fre->fre_info) + offsets);
  return true;
}

// Swaps one stored frame row in place; SIZE gets its stored size.
static bool fre_swap_check(uint8_t *p, size_t left, uint8_t fre_type, size_t *size) {
  if (fre_type > SFRAME_FRE_TYPE_ADDR4)
    return false;
  size_t addr_size = sframe_fre_start_addr_size(fre_type);
  if (left < addr_size + 1)
    return false;
  // The info field that follows is a single byte, so it reads the same before and after the swap
  // and no direction is needed. On failure the row may be left half swapped.
  if (addr_size == 2)
    swap_in_place<uint16_t>(p);
  else if (addr_size == 4)
    swap_in_place<uint32_t>(p);
  uint8_t info = p[addr_size];
  if (!fre_info_valid(info))
    return false;
  size_t count = fre_offset_count(info);
  size_t width = fre_offset_bytes(fre_offset_code(info));
  if (left - addr_size - 1 < count * width)
    return false;
  uint8_t *off = p + addr_size + 1;
  for (size_t k = 0; k < count; k++, off += width) {
    if (width == 2)
      swap_in_place<uint16_t>(off);
    else if (width == 4)
      swap_in_place<uint32_t>(off);
  }
  *size = addr_size + 1 + count * width;
  return true;
}

}  // namespace sframe_impl

using namespace sframe_impl;

uint8_t sframe_fde_create_func_info(uint8_t fre_type, uint8_t fde_type) {
  SFRAME_CHECK(fre_type == 0 || fre_type == 1 || fre_type == 2);
  SFRAME_CHECK(fde_type == 0 || fde_type == 1);
  // Row type in the low bits, function type from bit 4 up: types 2 and 1 give 2 | 1 << 4 = 0x12.
  return static_cast<uint8_t>(fre_type | fde_type << 4);
}

uint8_t sframe_fre_type_for_size(uint64_t func_size) {
  // Picks the narrowest start field that can reach the whole function: a size of 255 still takes
  // one byte, 256 takes two and 65536 takes four.
  if (func_size < 256)
    return SFRAME_FRE_TYPE_ADDR1;
  if (func_size <= 0xFFFF)
    return SFRAME_FRE_TYPE_ADDR2;
  if (func_size < (uint64_t(1) << 32))
    return SFRAME_FRE_TYPE_ADDR4;
  return SFRAME_FRE_TYPE_ADDR1;
}

size_t sframe_fre_start_addr_size(uint8_t fre_type) {
  switch (fre_type) {
  case SFRAME_FRE_TYPE_ADDR1: return 1;
  case SFRAME_FRE_TYPE_ADDR2: return 2;
  case SFRAME_FRE_TYPE_ADDR4: return 4;
  // Zero marks an unknown type; it is not a usable size.
  default: return 0;
  }
}

// Works in both directions, since a swap undoes itself. Bytes 2 to 7 are single-byte fields and
// stay as they are. A header with a non-zero auxiliary length is refused before anything changes.
int sframe_header_swap(void *buffer) {
  auto *p = static_cast<uint8_t *>(buffer);
  if (p[7] != 0)
    return -1;
  swap_in_place<uint16_t>(p);
  for (size_t off = 8; off < SFRAME_HEADER_SIZE; off += 4)
    swap_in_place<uint32_t>(p + off);
  return 0;
}

int sframe_decode_fre(const uint8_t *bytes, sframe_frame_row_entry *fre,
                      uint8_t fre_type, size_t *size) {
  if (!bytes || !fre || !size)
    return -1;
  // The caller vouches for the bytes; the longest stored row is 1 + 4 + 24.
  return decode_fre_bounded(bytes, 4 + 1 + SFRAME_FRE_OFFSETS_MAX, fre, fre_type, size)
             ? 0 : -1;
}

// Swaps every descriptor, attribute record and frame row of a section whose
// header is already in this host's order.  TO_FOREIGN: the fields are in
// this host's order now (read before swapping); otherwise after.
int sframe_section_swap_check(void *buffer, size_t size, bool to_foreign) {
  // On failure the buffer may be left partly swapped, so the caller must drop it, as sframe_decode
  // and sframe_encoder_serialize do.
  auto *buf = static_cast<uint8_t *>(buffer);
  if (!buf || size < SFRAME_HEADER_SIZE)
    return -1;
  sframe_section_header h;
  std::memcpy(&h, buf, sizeof h);
  if (h.sfh_magic != SFRAME_MAGIC ||
      (h.sfh_version != SFRAME_VERSION_2 && h.sfh_version != SFRAME_VERSION_3) ||
      (h.sfh_flags & ~flags_allowed(h.sfh_version)) || h.sfh_freoff < h.sfh_fdeoff)
    return -1;

  const bool v3 = h.sfh_version == SFRAME_VERSION_3;
  const uint64_t fde_size = fde_size_for_version(h.sfh_version);
  const uint64_t hdr_len = SFRAME_HEADER_SIZE + h.sfh_auxhdr_len;
  const uint64_t fde_base = hdr_len + h.sfh_fdeoff;
  const uint64_t fre_base = hdr_len + h.sfh_freoff;
  if (fde_base + uint64_t(h.sfh_num_fdes) * fde_size > size)
    return -1;

  // Swaps a field and returns its host-order value in both directions. Some calls want just the
  // swap and ignore the value.
  auto fetch32 = [to_foreign](uint8_t *p) {
    if (to_foreign) {
      uint32_t v = load<uint32_t>(p);
      swap_in_place<uint32_t>(p);
      return v;
    }
    swap_in_place<uint32_t>(p);
    return load<uint32_t>(p);
  };

  // The variable end tracks the furthest byte reached by a row or attribute record. Functions need
  // not come in row order, hence the maximum taken below.
  uint64_t walked_fres = 0, walked_bytes = 0, end = std::min<uint64_t>(fre_base, size);
  for (uint64_t i = 0; i < h.sfh_num_fdes; i++) {
    uint8_t *fde = buf + fde_base + i * fde_size;
    uint32_t fre_off, num_fres;
    uint8_t info;
    uint64_t pos;
    if (!v3) {
      fetch32(fde);  // start address
      fetch32(fde + 4);  // size
      fre_off = fetch32(fde + 8);
      num_fres = fetch32(fde + 12);
      info = fde[16];
      pos = fre_base + fre_off;
    } else {
      swap_in_place<int64_t>(fde);
      fetch32(fde + 8);
      fre_off = fetch32(fde + 12);
      uint64_t attr = fre_base + fre_off;
      if (attr + SFRAME_FUNC_ATTR_SIZE > size)
        return -1;
      uint8_t *a = buf + attr;
      if (to_foreign) {
        num_fres = load<uint16_t>(a);
        swap_in_place<uint16_t>(a);
      } else {
        swap_in_place<uint16_t>(a);
        num_fres = load<uint16_t>(a);
      }
      info = a[2];
      pos = attr + SFRAME_FUNC_ATTR_SIZE;
      walked_bytes += SFRAME_FUNC_ATTR_SIZE;
      end = std::max(end, pos);
    }
    uint8_t fre_type = fre_type_of(info);
    for (uint32_t k = 0; k < num_fres; k++) {
      size_t fre_size;
      if (pos > size || !fre_swap_check(buf + pos, size - pos, fre_type, &fre_size))
        return -1;
      pos += fre_size;
      walked_bytes += fre_size;
      walked_fres++;
    }
    end = std::max(end, pos);
  }

  // The gap between the two sub-sections must hold the whole descriptor table, so rows cannot
  // overlap it.
  if (uint64_t(h.sfh_freoff - h.sfh_fdeoff) < uint64_t(h.sfh_num_fdes) * fde_size)
    return -1;
  // The row total must match the header exactly, while the walked bytes may fall short of
  // sfh_fre_len, which leaves room for padding.
  if (walked_fres != h.sfh_num_fres || h.sfh_fre_len < walked_bytes)
    return -1;
  // Bytes after the last row were not swapped, so they must be zero padding, which reads the same
  // in either order.
  for (uint64_t k = end; k < size; k++)
    if (buf[k] != 0)
      return -1;
  return 0;
}
