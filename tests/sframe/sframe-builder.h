// Test-side writer of SFrame sections from a plain description, in either
// version and byte order, independent of the library's encoder, and random
// descriptions for round trips and mutation sweeps.
#ifndef TESTS_SFRAME_SFRAME_BUILDER_H
#define TESTS_SFRAME_SFRAME_BUILDER_H

#include <cstdint>
#include <random>
#include <vector>

namespace sframe_test {

// Turns a nested description (section, functions, rows) into section bytes, and invents such
// descriptions at random. build_section writes the rows into a side buffer first, because the
// header and the descriptors need their totals and offsets, then appends that buffer behind the
// descriptors. Nothing is validated, so a test can describe a section that a decoder must refuse.
// Starts are relative to where their own descriptor lies, so changing version or aux_len after the
// starts are set moves the functions.
struct fre_spec {
  uint32_t start = 0;
  uint8_t base_reg = 1;  // 1: stack pointer
  uint8_t offset_code = 0;  // 0: 1 byte, 1: 2 bytes, 2: 4 bytes
  bool mangled = false;
  std::vector<int32_t> offsets;

  uint8_t info() const {
    // Base register in bit 0, offset count from bit 1, size code from bit 5, mangled in bit 7: two
    // 2-byte offsets on base register 1 give 1 | 4 | 0x20 = 0x25. The count is not masked, so 16
    // offsets would run into the size code.
    return uint8_t(base_reg | offsets.size() << 1 | offset_code << 5 | (mangled ? 0x80 : 0));
  }
};

struct fde_spec {
  int64_t start = 0;  // as stored: relative to the descriptor's own start field
  uint32_t size = 0;
  uint8_t fre_type = 0;
  uint8_t fde_type = 0;
  uint8_t info2 = 0;
  uint8_t rep = 0;
  std::vector<fre_spec> fres;

  uint8_t info() const { return uint8_t(fre_type | fde_type << 4); }
};

struct section_spec {
  uint8_t version = 3;
  // Written as it stands: a test that sets bit 0 (sorted) must put the functions in address order
  // itself.
  uint8_t flags = 0x5;
  uint8_t abi = 2;
  int8_t fixed_fp = 0;
  int8_t fixed_ra = 0;
  uint8_t aux_len = 0;
  bool big = false;
  std::vector<fde_spec> fdes;
};

class byte_writer {
public:
  explicit byte_writer(bool big) : big_(big) {}
  void put(uint64_t v, int width) {
    for (int i = 0; i < width; i++) {
      // For 0xDEE2 in two bytes, big-endian shifts by 8 then 0 (DE E2), little-endian by 0 then 8
      // (E2 DE). Bits above the width are dropped.
      int shift = big_ ? 8 * (width - 1 - i) : 8 * i;
      bytes.push_back(uint8_t(v >> shift));
    }
  }
  std::vector<uint8_t> bytes;

private:
  bool big_;
};

inline int fre_addr_width(uint8_t fre_type) { return fre_type == 0 ? 1 : fre_type == 1 ? 2 : 4; }
inline int offset_width(uint8_t code) { return code == 0 ? 1 : code == 1 ? 2 : 4; }

inline std::vector<uint8_t> build_section(const section_spec &s) {
  // Every version but 3 gets the 20-byte descriptor layout.
  const bool v3 = s.version == 3;
  const uint32_t fde_size = v3 ? 16 : 20;
  byte_writer fres(s.big);
  std::vector<uint32_t> fre_offs;
  uint32_t total_fres = 0;
  for (const fde_spec &f : s.fdes) {
    // Taken before the version 3 attributes are written, so the offset points at those five bytes
    // and not at the first row.
    fre_offs.push_back(uint32_t(fres.bytes.size()));
    if (v3) {
      fres.put(f.fres.size(), 2);
      fres.put(f.info(), 1);
      fres.put(f.info2, 1);
      fres.put(f.rep, 1);
    }
    for (const fre_spec &r : f.fres) {
      fres.put(r.start, fre_addr_width(f.fre_type));
      fres.put(r.info(), 1);
      for (int32_t o : r.offsets) fres.put(uint32_t(o), offset_width(r.offset_code));
      total_fres++;
    }
  }
  byte_writer out(s.big);
  out.put(0xDEE2, 2);
  out.put(s.version, 1);
  out.put(s.flags, 1);
  out.put(s.abi, 1);
  out.put(uint8_t(s.fixed_fp), 1);
  out.put(uint8_t(s.fixed_ra), 1);
  out.put(s.aux_len, 1);
  out.put(s.fdes.size(), 4);
  out.put(total_fres, 4);
  out.put(fres.bytes.size(), 4);
  out.put(0, 4);
  out.put(s.fdes.size() * fde_size, 4);
  for (int i = 0; i < s.aux_len; i++) out.put(0, 1);
  for (size_t i = 0; i < s.fdes.size(); i++) {
    const fde_spec &f = s.fdes[i];
    if (v3) {
      out.put(uint64_t(f.start), 8);
      out.put(f.size, 4);
      out.put(fre_offs[i], 4);
    } else {
      out.put(uint32_t(int32_t(f.start)), 4);
      out.put(f.size, 4);
      out.put(fre_offs[i], 4);
      out.put(f.fres.size(), 4);
      out.put(f.info(), 1);
      out.put(f.rep, 1);
      out.put(0, 2);
    }
  }
  out.bytes.insert(out.bytes.end(), fres.bytes.begin(), fres.bytes.end());
  return out.bytes;
}

// Offset of descriptor I's start field in a section built from S.
inline int64_t fde_field(const section_spec &s, size_t i) {
  // With aux_len 3, descriptor 1 lies at 28 + 3 + 16 = 47 in version 3 and at 28 + 3 + 20 = 51 in
  // version 2.
  return 28 + s.aux_len + int64_t(i) * (s.version == 3 ? 16 : 20);
}

// A random section whose functions lie one after another in address order,
// with random rows.
inline section_spec random_section(std::mt19937 &rng, uint8_t version, bool big) {
  section_spec s;
  s.version = version;
  s.big = big;
  s.flags = version == 3 ? 0x5 : 0x5;
  // The encoder picks its byte order from the ABI, so the two must agree for a round trip to give
  // equal bytes.
  s.abi = big ? 1 : 2;
  if (rng() % 4 == 0) s.fixed_ra = int8_t(-8 - int(rng() % 16));
  if (rng() % 4 == 0) s.fixed_fp = int8_t(-16);
  size_t n = rng() % 12;
  int64_t address = 0x1000 + rng() % 64;
  for (size_t i = 0; i < n; i++) {
    fde_spec f;
    static const uint32_t sizes[] = {0x10, 0x40, 0x100, 0x300, 0x10000, 0x12345};
    f.size = sizes[rng() % 6] + uint32_t(rng() % 8);
    f.fre_type = f.size < 256 ? 0 : f.size <= 0xFFFF ? 1 : 2;
    if (rng() % 6 == 0) {
      f.fde_type = 1;
      f.rep = uint8_t(16 << (rng() % 2));
    }
    f.start = address - fde_field(s, i);
    size_t rows = rng() % 5;
    uint32_t at = 0;
    for (size_t k = 0; k < rows && at < f.size; k++) {
      fre_spec r;
      r.start = at;
      r.base_reg = uint8_t(rng() % 2);
      r.offset_code = uint8_t(rng() % 3);
      r.mangled = rng() % 3 == 0;
      size_t count = rng() % 4;
      int limit = r.offset_code == 0 ? 127 : r.offset_code == 1 ? 32767 : 1 << 20;
      // Yields -limit to limit - 1, for one byte -127 to 126, so the value survives being cut to
      // its stored width.
      for (size_t c = 0; c < count; c++) r.offsets.push_back(int32_t(rng() % (2 * limit)) - limit);
      f.fres.push_back(r);
      // A step of at least 1 keeps row starts strictly ascending.
      at += 1 + uint32_t(rng() % (f.size / 2 + 1));
    }
    address += f.size + rng() % 32;
    s.fdes.push_back(f);
  }
  return s;
}

}  // namespace sframe_test

#endif
