// DWARF version 1 line lookup: the flat DIE sequence of ".debug" scanned
// lazily for compile units, and each unit's ".line" table and function
// list read on its first lookup.
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include "objfile/debug/dwarf2.h"
#include "objfile/debug/dwarf2-internal.h"

qel_byte *_qel_relocated_debug_contents(qel *file, asection *section,
                                        qel_byte *buffer, asymbol **symbols);

namespace {

struct dwarf1_die {
  uint32_t length = 0;
  uint32_t tag = 0;
  const char *name = nullptr;
  qel_vma low = 0, high = 0;
  uint64_t sibling = 0;  // offset into .debug
  uint64_t line_offset = 0;
  bool has_line_table = false;
};

struct dwarf1_function {
  const char *name;
  qel_vma low, high;
};

struct dwarf1_line {
  uint32_t line;
  qel_vma address;
};

// Filled in two stages: the scan sets the name, range and offsets, and a lookup inside the range
// later reads the lines and functions, each with its own flag.
struct dwarf1_unit {
  const char *name = nullptr;
  qel_vma low = 0, high = 0;
  bool has_line_table = false;
  uint64_t line_offset = 0;
  uint64_t first_child = 0;  // 0: none
  bool lines_read = false;
  std::vector<dwarf1_line> lines;
  bool functions_read = false;
  std::vector<dwarf1_function> functions;  // newest first
};

// What a slot keeps between lookups. `scan` is the offset of the next entry to read. Names in
// units and functions point into `debug`, so those bytes must stay put as long as the state lives.
struct dwarf1_state {
  qel *file = nullptr;
  asymbol **symbols = nullptr;
  std::deque<dwarf1_unit> units;  // newest last
  std::vector<qel_byte> debug;
  bool have_debug = false;
  bool line_loaded = false;
  std::vector<qel_byte> line;
  uint64_t scan = 0;
};

bool read_section(dwarf1_state &st, const char *name, std::vector<qel_byte> &out) {
  asection *s = qel_section_named(st.file, name);
  if (!s || !(s->flags & SECTION_HAS_CONTENTS)) return false;
  // A header may claim more bytes than the file holds.
  if (_qel_section_size_implausible(st.file, s)) return false;
  uint64_t size = s->rawsize ? s->rawsize : s->size;
  std::vector<qel_byte> bytes(size + 1, 0);
  if (size && !_qel_relocated_debug_contents(st.file, s, bytes.data(),
                                             st.symbols))
    return false;
  bytes.resize(size);
  out = std::move(bytes);
  return true;
}

// Reads the DIE at `at`; false for a damaged one.
bool dwarf1_read_die(dwarf1_state &st, dwarf1_die &die, uint64_t at) {
  die = dwarf1_die{};
  const qel_byte *base = st.debug.data();
  const qel_byte *end = base + st.debug.size();
  const qel_byte *p = base + at;
  if (at > st.debug.size() || end - p < 4) return false;
  const qel *file = st.file;
  uint64_t length = qel_dwarf::read_n(file, p, end, 4);
  // The length counts its own four bytes. Refusing anything under 5 keeps the scan moving forward,
  // and the upper bound keeps the entry inside the section.
  if (length < 5 || length > uint64_t(end - (base + at))) return false;
  die.length = uint32_t(length);
  if (length == 5) return true;  // padding
  die.tag = uint32_t(qel_dwarf::read_n(file, p, end, 2));
  if (length < 8) return true;
  const qel_byte *die_end = base + at + length;
  while (die_end - p >= 2) {
    uint32_t attr = uint32_t(qel_dwarf::read_n(file, p, die_end, 2));
    // The low four bits of the attribute give the value's form and so how far to advance: 0x38 &
    // 0xf is 8, a NUL-terminated string, and 0x111 & 0xf is 1, a four-byte value.
    switch (attr & 0xf) {
      case 1: case 2: case 6: {
        if (die_end - p < 4) {
          p = die_end;
          break;
        }
        uint64_t value = qel_dwarf::read_n(file, p, die_end, 4);
        if ((attr & 0xf) == 1) {
          if (attr == 0x111) die.low = value;
          if (attr == 0x121) die.high = value;
        } else {
          if (attr == 0x106) {
            die.line_offset = value;
            die.has_line_table = true;
          }
          if (attr == 0x12) {
            die.sibling = value;
            // A non-zero sibling must lie at or past this entry's end: at offset 100 with length
            // 20, 120 up to the section size passes. As it cannot point back, a walk along
            // siblings cannot loop.
            if (value != 0 &&
                (value < at + length || value > st.debug.size()))
              return false;
          }
        }
        break;
      }
      case 3: case 4: {
        unsigned width = (attr & 0xf) == 3 ? 2 : 4;
        if (die_end - p < width) {
          p = die_end;
          break;
        }
        uint64_t size = qel_dwarf::read_n(file, p, die_end, width);
        // A block that claims more bytes than the entry has left marks the entry as damaged, while
        // a fixed-size value cut short just ends it.
        if (size > uint64_t(die_end - p)) return false;
        p += size;
        break;
      }
      case 5: p += die_end - p < 2 ? die_end - p : 2; break;
      case 7: p += die_end - p < 8 ? die_end - p : 8; break;
      case 8: {
        const char *s = reinterpret_cast<const char *>(p);
        const qel_byte *nul = static_cast<const qel_byte *>(
            memchr(p, 0, size_t(die_end - p)));
        p = nul ? nul + 1 : die_end;
        // A name cut at the DIE end keeps what lies inside it.
        if (attr == 0x38) die.name = nul ? s : nullptr;
        break;
      }
      default:
        break;
    }
  }
  return true;
}

// Fills the unit's table from `.line`, which is loaded once and shared by the units. Entry offsets
// are relative to the base in the table's header: base 0x1000 and offset 0x20 give 0x1020. A line
// offset that leaves no room for the eight header bytes yields an empty table, not a failure.
bool read_unit_lines(dwarf1_state &st, dwarf1_unit &unit) {
  if (!st.line_loaded) {
    if (!read_section(st, ".line", st.line)) return false;
    st.line_loaded = true;
  }
  unit.lines_read = true;
  uint64_t size = st.line.size();
  if (unit.line_offset > size || size - unit.line_offset < 8) return true;
  const qel_byte *p = st.line.data() + unit.line_offset;
  const qel_byte *end = st.line.data() + size;
  uint64_t length = qel_dwarf::read_n(st.file, p, end, 4);
  qel_vma base = qel_dwarf::read_n(st.file, p, end, 4);
  // The length includes the eight-byte header and an entry takes ten bytes, so a length of 38
  // gives (38 - 8) / 10 = 3 entries.
  uint64_t count = length < 18 ? 0 : (length - 8) / 10;
  // The count is bounded by the entries the section really holds.
  uint64_t room = uint64_t(end - p) / 10;
  if (count > room) count = room;
  unit.lines.reserve(count);
  for (uint64_t i = 0; i < count; i++) {
    uint32_t line = uint32_t(qel_dwarf::read_n(st.file, p, end, 4));
    qel_dwarf::read_n(st.file, p, end, 2);  // column
    qel_vma offset = qel_dwarf::read_n(st.file, p, end, 4);
    unit.lines.push_back({line, base + offset});
  }
  return true;
}

// Follows the sibling chain from the unit's first child, so entries nested below a child are not
// visited. The walk ends at a zero sibling or at the section's end.
bool read_unit_functions(dwarf1_state &st, dwarf1_unit &unit) {
  unit.functions_read = true;
  uint64_t at = unit.first_child;
  dwarf1_die die;
  while (at && at < st.debug.size()) {
    if (!dwarf1_read_die(st, die, at)) return false;
    // Inserting at the front makes the lookup prefer the later of two functions that cover the
    // same address.
    if (die.tag == 3 || die.tag == 6 || die.tag == 20 || die.tag == 29)
      unit.functions.insert(unit.functions.begin(), {die.name, die.low, die.high});
    at = die.sibling;
  }
  return true;
}

// Searches for the line and the function independently and succeeds if either is found, so the
// other output may stay unset.
bool dwarf1_unit_lookup(dwarf1_state &st, dwarf1_unit &unit, qel_vma address,
                        const char **file_name, const char **function_name,
                        unsigned int *line) {
  if (address < unit.low || address >= unit.high || !unit.has_line_table)
    return false;
  if (!unit.lines_read && !read_unit_lines(st, unit)) return false;
  if (!unit.functions_read && unit.first_child &&
      unit.first_child < st.debug.size() && !read_unit_functions(st, unit))
    return false;
  bool found = false;
  for (size_t i = 0; i + 1 < unit.lines.size(); i++)
    if (unit.lines[i].address <= address &&
        address < unit.lines[i + 1].address) {
      *file_name = unit.name;
      *line = unit.lines[i].line;
      found = true;
      break;
    }
  for (const dwarf1_function &f : unit.functions)
    if (f.low <= address && address < f.high) {
      *function_name = f.name;
      found = true;
      break;
    }
  return found;
}

}  // namespace

namespace {

// Tries the units already found, then resumes the scan where the previous lookup stopped and goes
// no further than the first unit that covers the address. That unit decides the answer, even a
// negative one. The file and symbols of the first call stay in the state, so a slot must not be
// shared between files.
bool lookup_line(qel *file, asymbol **symbols, asection *section,
                 qel_vma offset, const char **file_name,
                 const char **function_name, unsigned int *line, void **slot) {
  auto *st = static_cast<dwarf1_state *>(*slot);
  if (!st) {
    // The state goes into the slot before any section is read, so the release can still free it if
    // reading throws, and a missing `.debug` is remembered instead of being looked for again.
    st = new dwarf1_state;
    *slot = st;
    st->file = file;
    st->symbols = symbols;
    st->have_debug = read_section(*st, ".debug", st->debug);
  }
  if (!st->have_debug) return false;
  qel_vma address = offset + section->vma;
  for (auto it = st->units.rbegin(); it != st->units.rend(); ++it)
    if (it->low <= address && address < it->high)
      return dwarf1_unit_lookup(*st, *it, address, file_name, function_name,
                                line);
  dwarf1_die die;
  while (st->scan < st->debug.size()) {
    uint64_t at = st->scan;
    if (!dwarf1_read_die(*st, die, at)) return false;
    uint64_t after = at + die.length;
    // Jumping to the sibling skips the children. A unit at 0 with length 40 and sibling 200 moves
    // the scan to 200 and gets 40 as its first child; a sibling of 40 would mean it has none.
    st->scan = die.sibling ? die.sibling : after;
    if (die.tag != 0x11) continue;
    dwarf1_unit &unit = st->units.emplace_back();
    unit.name = die.name;
    unit.low = die.low;
    unit.high = die.high;
    unit.has_line_table = die.has_line_table;
    unit.line_offset = die.line_offset;
    if (die.sibling && after < st->debug.size() && after != die.sibling)
      unit.first_child = after;
    if (unit.low <= address && address < unit.high)
      return dwarf1_unit_lookup(*st, unit, address, file_name, function_name,
                                line);
  }
  return false;
}

}  // namespace

// The outputs are cleared first and set only on a match, so a false return leaves them null and
// zero.
bool _qel_dwarf1_lookup_line(qel *file, asymbol **symbols, asection *section,
                             qel_vma offset, const char **file_name,
                             const char **function_name, unsigned int *line,
                             void **slot) {
  *file_name = nullptr;
  *function_name = nullptr;
  *line = 0;
  // Callers are C-style: running out of memory is an answer, not a throw.
  try {
    return lookup_line(file, symbols, section, offset, file_name,
                       function_name, line, slot);
  } catch (const std::bad_alloc &) {
    qel_set_error(QEL_E_NO_MEMORY);
    *file_name = nullptr;
    *function_name = nullptr;
    *line = 0;
    return false;
  }
}

// Also frees the bytes that the returned file and function names point into, so callers must be
// done with those strings. Clearing the slot makes a second call do nothing and lets a later
// lookup start afresh.
void _qel_dwarf1_release(qel *, void **slot) {
  if (!slot || !*slot) return;
  delete static_cast<dwarf1_state *>(*slot);
  *slot = nullptr;
}
