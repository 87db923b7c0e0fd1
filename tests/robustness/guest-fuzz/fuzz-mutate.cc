// Damaged seed programs for the guest fuzzer: the fields of an ELF64
// little-endian executable (file header, program headers, section
// headers, symbols) are listed by kind, and each damage overwrites one
// field with a value of its kind (addresses at the edges of the space and
// of the 128 MiB region, sizes and offsets around the file's and the
// region's, counts and indexes just out of range), a code word with a
// random instruction, a data word with a wild pointer, a few bytes, or
// cuts the file.
#include <algorithm>

#include "fuzz-case.h"

namespace guest_fuzz {

namespace {

// The kind of a field selects the table that value_of_kind draws its new value from.
enum class kind { address, size, offset, count, type, any };

struct field {
  uint64_t at;
  unsigned size;
  kind what;
};

// Reads a little-endian number of up to 8 bytes. Bytes past the end of the file count as zero, so
// a short file gives a smaller value instead of a read out of bounds.
uint64_t get(const bytes &b, uint64_t at, unsigned size) {
  uint64_t v = 0;
  for (unsigned i = 0; i < size && at + i < b.size(); i++)
    v |= uint64_t(b[at + i]) << (8 * i);
  return v;
}

struct seed_layout {
  std::vector<field> fields;
  std::vector<std::pair<uint64_t, uint64_t>> code, data;  // file ranges
};

seed_layout read_layout(const bytes &b) {
  seed_layout l;
  // Anything but a 64-bit little-endian ELF file with a whole header gives an empty layout, which
  // leaves mutate_seed with noise bytes and cuts.
  if (b.size() < 64 || b[0] != 0x7F || b[1] != 'E' || b[4] != 2 || b[5] != 1)
    return l;
  // Each entry is file offset, width and kind. The four magic bytes at offset 0 are not listed, so
  // field damage starts behind them.
  const field header[] = {
      {4, 1, kind::type},    {5, 1, kind::type},    {6, 1, kind::type},    {7, 1, kind::type},
      {16, 2, kind::type},   {18, 2, kind::type},   {20, 4, kind::type},   {24, 8, kind::address},
      {32, 8, kind::offset}, {40, 8, kind::offset}, {48, 4, kind::any},    {52, 2, kind::size},
      {54, 2, kind::size},   {56, 2, kind::count},  {58, 2, kind::size},   {60, 2, kind::count},
      {62, 2, kind::count}};
  l.fields.assign(std::begin(header), std::end(header));
  const uint64_t phoff = get(b, 32, 8), shoff = get(b, 40, 8);
  const uint64_t phnum = get(b, 56, 2), shnum = get(b, 60, 2);
  // Stops at the first header that does not fit whole in the file, whatever count the file claims.
  // With phoff 64 and phnum 2 the headers lie at 64 and 120, and the file must have 176 bytes for
  // both.
  for (uint64_t i = 0; i < phnum && phoff + 56 * (i + 1) <= b.size(); i++) {
    uint64_t p = phoff + 56 * i;
    const field ph[] = {{p, 4, kind::type},         {p + 4, 4, kind::type},
                        {p + 8, 8, kind::offset},   {p + 16, 8, kind::address},
                        {p + 24, 8, kind::address}, {p + 32, 8, kind::size},
                        {p + 40, 8, kind::size},    {p + 48, 8, kind::size}};
    l.fields.insert(l.fields.end(), std::begin(ph), std::end(ph));
  }
  for (uint64_t i = 0; i < shnum && shoff + 64 * (i + 1) <= b.size(); i++) {
    uint64_t s = shoff + 64 * i;
    const field sh[] = {{s, 4, kind::count},        {s + 4, 4, kind::type},
                        {s + 8, 8, kind::type},     {s + 16, 8, kind::address},
                        {s + 24, 8, kind::offset},  {s + 32, 8, kind::size},
                        {s + 40, 4, kind::count},   {s + 44, 4, kind::count},
                        {s + 48, 8, kind::size},    {s + 56, 8, kind::size}};
    l.fields.insert(l.fields.end(), std::begin(sh), std::end(sh));
    const uint32_t type = uint32_t(get(b, s + 4, 4));
    const uint64_t flags = get(b, s + 8, 8), offset = get(b, s + 24, 8), size = get(b, s + 32, 8);
    // Type 8 (SHT_NOBITS) has no bytes in the file. The offset is tested before the subtraction,
    // which would wrap otherwise. The minimum of 8 bytes keeps size / 4 and size / 8 above zero,
    // since mutate_seed uses them as divisors.
    if (type == 8 || offset >= b.size() || size > b.size() - offset || size < 8)
      continue;
    if (type == 1 && (flags & 4))
      l.code.push_back({offset, size});
    else if (type == 1 && (flags & 2))
      l.data.push_back({offset, size});
    // Entry 0 of an ELF symbol table is the reserved null symbol, so the walk begins at the
    // second: a table of 72 bytes gives the symbols at 24 and 48.
    if (type == 2 && get(b, s + 56, 8) == 24) {
      // Symbols: name, info, other, section, value, size.
      for (uint64_t at = offset + 24; at + 24 <= offset + size; at += 24) {
        const field sym[] = {{at, 4, kind::count},      {at + 4, 1, kind::type},
                             {at + 5, 1, kind::type},   {at + 6, 2, kind::count},
                             {at + 8, 8, kind::address}, {at + 16, 8, kind::size}};
        l.fields.insert(l.fields.end(), std::begin(sym), std::end(sym));
      }
    }
  }
  return l;
}

// One draw in six stays close to the old value, the others go by kind. The result may be wider
// than the field; le cuts it to size.
uint64_t value_of_kind(random_source &random, kind what, uint64_t old, uint64_t file_size) {
  if (random() % 6 == 0) {
    // Near the old value.
    switch (random() % 5) {
    case 0: return old + 1;
    case 1: return old - 1;
    case 2: return old ^ (1ull << (random() % 64));
    case 3: return old + (1ull << 32);
    // Moves by whole 4-byte words, so an aligned value stays aligned.
    default: return old + 4 * ((random() % 64) - 32);
    }
  }
  switch (what) {
  case kind::address: {
    // 0x8000000 is the end of the 128 MiB region. The four values before it leave 4096, 256, 4 and
    // 2 bytes, so an 8-byte access at 0x7FFFFFC crosses the end.
    static const uint64_t a[] = {0x7FFF000, 0x7FFFF00, 0x7FFFFFC, 0x7FFFFFE, 0x8000000,
                                 0x8000004, 0xFFFFFFF0, 0x100000000ull, 0x100400000ull,
                                 0x8000000000400000ull};
    if (random() % 2)
      return a[random() % std::size(a)];
    return edge_values()[random() % edge_values().size()];
  }
  case kind::size: {
    static const uint64_t s[] = {0, 1, 3, 8, 0x1000, 0x100000, 0x7FFFFFF, 0x8000000, 0x8000001,
                                 0xFFFFFFFF, 0x100000000ull, ~0ull, ~0ull >> 1};
    // From 8 below to 8 above the file's size: 992 to 1008 for a file of 1000 bytes.
    if (random() % 4 == 0)
      return file_size + (random() % 17) - 8;
    return s[random() % std::size(s)];
  }
  case kind::offset: {
    static const uint64_t o[] = {0, 1, 64, 0xFFFFFFFF, ~0ull, 1ull << 63};
    if (random() % 2)
      return file_size - (random() % 128);
    return o[random() % std::size(o)];
  }
  case kind::count: {
    static const uint64_t n[] = {0, 1, 2, 0x7F, 0xFF, 0xFFFF, 0xFFFFFFFF, 0xFFF1, 0xFFF2};
    return random() % 2 ? old + (random() % 5) - 2 : n[random() % std::size(n)];
  }
  case kind::type: {
    static const uint64_t t[] = {0, 1, 2, 3, 4, 6, 7, 8, 0xFF, 0x6474E551, 0x70000000, ~0ull};
    return random() % 3 == 0 ? random() : t[random() % std::size(t)];
  }
  case kind::any:
  default:
    return random();
  }
}

// Keeps the low bytes only: 0x100000000 in a 4-byte field becomes zero.
bytes le(uint64_t v, unsigned size) {
  bytes b(size);
  for (unsigned i = 0; i < size; i++)
    b[i] = uint8_t(v >> (8 * i));
  return b;
}

}  // namespace

// The seed itself stays whole in base and the damages are kept as separate edits, which lets
// shrink drop them one by one. Old values are read from the seed, so a second damage to a field
// does not build on the first.
fuzz_case mutate_seed(random_source &random, const bytes &seed, const std::string &path) {
  fuzz_case c;
  c.origin = path;
  c.base = seed;
  // An empty seed has no place to damage, and the remainders by seed.size() below would divide by
  // zero.
  if (seed.empty())
    return c;
  const seed_layout l = read_layout(seed);
  const unsigned damages = 1 + unsigned(random() % 4);
  for (unsigned d = 0; d < damages; d++) {
    // Of 100 draws, 55 go to fields, 20 to code, 17 to data, 6 to noise and 2 to a cut. A draw
    // whose list is empty falls to the next branch that can take it: 60 without code sections
    // damages data, or becomes noise if there is no data either.
    const unsigned pick = unsigned(random() % 100);
    if (pick < 55 && !l.fields.empty()) {
      const field &f = l.fields[random() % l.fields.size()];
      uint64_t v = value_of_kind(random, f.what, get(seed, f.at, f.size), seed.size());
      c.edits.push_back({f.at, le(v, f.size)});
    } else if (pick < 75 && !l.code.empty()) {
      // A code word replaced by an instruction of any kind.
      const auto &[offset, size] = l.code[random() % l.code.size()];
      // Whole words counted from the section's start; a section of 10 bytes offers offsets 0 and
      // 4, and its last two bytes are not picked.
      uint64_t at = offset + 4 * (random() % (size / 4));
      c.edits.push_back({at, le(random_instruction(random, 0, 0, 0), 4)});
    } else if (pick < 92 && !l.data.empty()) {
      // A data word (a pointer table, the GOT) made a wild pointer.
      const auto &[offset, size] = l.data[random() % l.data.size()];
      uint64_t at = offset + 8 * (random() % (size / 8));
      c.edits.push_back({at, le(edge_values()[random() % edge_values().size()], 8)});
    } else if (pick < 98) {
      uint64_t at = random() % seed.size();
      bytes noise(1 + random() % 8);
      for (uint8_t &b : noise)
        b = uint8_t(random());
      c.edits.push_back({at, noise});
    } else {
      // Always shorter than the seed, possibly zero. A case holds one cut, so a later one replaces
      // an earlier one.
      c.truncate = random() % seed.size();
    }
  }
  return c;
}

}  // namespace guest_fuzz
