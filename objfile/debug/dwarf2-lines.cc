// DWARF line programs (versions 2 to 5): the program header, the DWARF 5
// entry formats, file-name composition, the state machine, rows grouped in
// sequences, sequence sorting, and the lookup of the row covering an
// address.
#include <algorithm>
#include <cstring>

#include "objfile/debug/dwarf2-internal.h"

namespace qel_dwarf {

// Decodes a unit's line program into sorted rows and finds the row that covers an address.
// decode_line_program reads the header and the directory and file tables, then runs the state
// machine, which collects rows in a row_builder. Each finished sequence is sorted, and the
// sequences are then ordered and cut so that none overlap; the binary searches of
// line_table_lookup rely on both steps. File numbers become full paths while rows are made, so
// rows hold interned strings and not table indexes.
std::string line_file_path(const unit_line_table &table, uint64_t number,
                           bool quiet) {
  uint64_t index;
  // Tables before version 5 number files from 1, so file 3 is entry 2 and 0 names none; version 5
  // tables count from 0.
  if (!table.zero_based) {
    if (number == 0) return "<unknown>";
    index = number - 1;
  } else {
    index = number;
  }
  if (index >= table.files.size()) {
    if (!quiet)
      dwarf_report("DWARF error: mangled line number section (bad file number)");
    return "<unknown>";
  }
  const line_file_entry &entry = table.files[index];
  if (!entry.name) return "<unknown>";
  if (entry.name[0] == '/') return entry.name;
  uint64_t dir = entry.directory;
  if (!table.zero_based) dir -= 1;  // 0 wraps and names no directory
  // Without a valid directory the path starts at the compilation directory.
  const char *subdir = dir < table.directories.size() ? table.directories[dir]
                                                      : nullptr;
  const char *base = table.comp_dir;
  // An absolute directory stands alone. Otherwise the parts are joined: "/src", "lib" and "a.c"
  // give "/src/lib/a.c".
  if (subdir && subdir[0] == '/') base = nullptr;
  if (!base) {
    base = subdir;
    subdir = nullptr;
  }
  // With neither directory known, the name is returned as it stands, relative.
  if (!base) return entry.name;
  std::string path = base;
  if (subdir) (path += '/') += subdir;
  (path += '/') += entry.name;
  return path;
}

namespace {

// Collects the rows of one sequence. The two vectors run in parallel and must grow together.
struct row_builder {
  std::vector<line_row> rows;
  std::vector<uint64_t> order;  // insertion number of each row
  uint64_t inserted = 0;
  bool open = false;
};

// Rows of one sequence in the order a lookup needs: ascending positions,
// rows inserted out of order placed below equal ones, the end row last;
// consecutive rows at one position keep only the later.
void append_line_row(row_builder &b, const line_row &row) {
  if (b.open && !b.rows.empty()) {
    line_row &last = b.rows.back();
    // The end flag is compared as well, so an end row at the address of the last row is added and
    // does not replace it.
    if (last.address == row.address && last.op_index == row.op_index &&
        last.end_sequence == row.end_sequence) {
      last = row;
      return;
    }
  }
  b.open = true;
  b.rows.push_back(row);
  b.order.push_back(b.inserted++);
}

// Strictly after: equal positions give false, so finish_sequence sorts whenever two neighbours
// share a position.
bool sorts_after(const line_row &a, const line_row &b) {
  return a.address > b.address ||
         (a.address == b.address && a.op_index > b.op_index);
}

// Moves the collected rows into a sequence and empties the builder for the next one. The insertion
// counter runs on, which does no harm as only its order within a sequence is compared.
line_sequence finish_sequence(row_builder &b) {
  line_sequence seq;
  size_t n = b.rows.size();
  std::vector<size_t> idx(n);
  for (size_t i = 0; i < n; i++) idx[i] = i;
  // The end row is kept out of the sort and stays last, since last_address reads it as the end of
  // the sequence. A program that stops early has no end row, and then all rows are sorted.
  bool has_end = n && b.rows[n - 1].end_sequence;
  size_t sortable = has_end ? n - 1 : n;
  bool in_order = true;
  for (size_t i = 1; i < sortable && in_order; i++)
    in_order = sorts_after(b.rows[i], b.rows[i - 1]);
  if (!in_order)
    std::stable_sort(idx.begin(), idx.begin() + sortable,
                     [&](size_t x, size_t y) {
                       const line_row &a = b.rows[x], &c = b.rows[y];
                       if (a.address != c.address) return a.address < c.address;
                       if (a.op_index != c.op_index)
                         return a.op_index < c.op_index;
                       // The later row goes first. If addresses 10, 20, 10 are inserted, the third
                       // row precedes the first; a lookup of 10 skips it, as its successor is also
                       // at 10, and answers with the first.
                       return b.order[x] > b.order[y];
                     });
  seq.rows.reserve(n);
  for (size_t i : idx) seq.rows.push_back(b.rows[i]);
  seq.low = n ? b.rows[0].address : 0;
  // The rows in the builder are still in insertion order, so the lowest address has to be searched
  // for.
  for (size_t i = 0; i < sortable; i++)
    seq.low = std::min(seq.low, b.rows[i].address);
  b.rows.clear();
  b.order.clear();
  b.open = false;
  return seq;
}

// Makes the sequences ascending and disjoint. Each must hold at least one row, because its last
// row is read.
void order_line_sequences(std::vector<line_sequence> &seqs) {
  if (seqs.empty()) return;
  // Chain positions: 0 is the newest.
  std::vector<size_t> pos(seqs.size());
  for (size_t i = 0; i < seqs.size(); i++) pos[i] = seqs.size() - 1 - i;
  std::vector<size_t> idx(seqs.size());
  for (size_t i = 0; i < idx.size(); i++) idx[i] = i;
  // For equal starts the longer sequence comes first, so shorter ones are seen as nested in it;
  // for equal ends the newest comes first and the others are dropped.
  std::sort(idx.begin(), idx.end(), [&](size_t x, size_t y) {
    const line_sequence &a = seqs[x], &b = seqs[y];
    if (a.low != b.low) return a.low < b.low;
    const line_row &la = a.rows.back(), &lb = b.rows.back();
    if (la.address != lb.address) return la.address > lb.address;
    if (la.op_index != lb.op_index) return la.op_index > lb.op_index;
    return pos[x] < pos[y];
  });
  std::vector<line_sequence> kept;
  kept.reserve(seqs.size());
  qel_vma running_end = 0;
  for (size_t i : idx) {
    line_sequence &s = seqs[i];
    // With [0x10,0x50), [0x20,0x30) and [0x40,0x70), the second is dropped and the third starts at
    // 0x50. Its rows stay whole; only low moves.
    if (!kept.empty() && s.low < running_end) {
      if (s.last_address() <= running_end) continue;  // nested
      s.low = running_end;
    }
    running_end = s.last_address();
    kept.push_back(std::move(s));
  }
  seqs = std::move(kept);
}

// Reads one version 5 table, directories or files: first the pairs of content type and form, then
// the entries, each with one value per pair. On failure p may be null and must not be read from
// again.
bool read_dwarf5_entry_list(comp_unit *unit, const qel_byte *&p,
                            const qel_byte *end, unit_line_table &table,
                            bool files) {
  unsigned format_count = p < end ? *p++ : 0;
  std::vector<std::pair<uint64_t, uint32_t>> formats;
  for (unsigned i = 0; i < format_count; i++) {
    uint64_t type = read_uleb(p, end);
    uint32_t form = uint32_t(read_uleb(p, end));
    formats.push_back({type, form});
  }
  uint64_t count = read_uleb(p, end);
  // Entries without a format would take no bytes, so the count could not be checked against the
  // data.
  if (format_count == 0 && count != 0) {
    dwarf_error("DWARF error: zero format count");
    return false;
  }
  if (count > uint64_t(end - p)) {
    dwarf_error("DWARF error: data count (%lx) larger than buffer size",
                (unsigned long)count);
    return false;
  }
  for (uint64_t n = 0; n < count; n++) {
    line_file_entry entry;
    for (auto [type, form] : formats) {
      attribute_value v;
      p = decode_attribute_value(v, form, 0, unit, p, end);
      if (!p) return false;
      switch (type) {
        case 1:  // DW_LNCT_path
          if (form_is_string(v)) entry.name = v.str;
          break;
        case 2: case 3: case 4:  // directory index, timestamp, size
          // A value in another form is decoded but ignored, so the field stays 0.
          if (form == DW_FORM_data1 || form == DW_FORM_data2 ||
              form == DW_FORM_data4 || form == DW_FORM_data8 ||
              form == DW_FORM_udata) {
            uint32_t value = uint32_t(v.u);
            if (type == 2) entry.directory = value;
            else if (type == 3) entry.time = value;
            else entry.length = value;
          }
          break;
        // The checksum is not kept, but it had to be decoded to move past it.
        case 5:  // DW_LNCT_MD5
          break;
        default:
          dwarf_error("DWARF error: unknown format content type %lu",
                      (unsigned long)type);
          return false;
      }
    }
    if (files)
      table.files.push_back(entry);
    else
      table.directories.push_back(entry.name);
  }
  return true;
}

// Null has two meanings. With ok false no terminator was found and p is at the end; with ok true
// the string was empty, which closes the tables before version 5. The result points into the
// section buffer, which must outlive the table.
const char *read_cstring(const qel_byte *&p, const qel_byte *end, bool *ok) {
  const qel_byte *nul =
      p < end ? static_cast<const qel_byte *>(memchr(p, 0, size_t(end - p)))
              : nullptr;
  if (!nul) {
    p = end;
    *ok = false;
    return nullptr;
  }
  const char *s = reinterpret_cast<const char *>(p);
  p = nul + 1;
  *ok = true;
  return *s ? s : nullptr;
}

}  // namespace

// Sets unit->lines on success only. Errors are returned before the table is handed over, so a
// half-read table is not kept.
bool decode_line_program(comp_unit *unit) {
  debug_file_part *part = unit->part;
  dwarf2_debug *state = unit->state;
  // Units that share the program at offset 0 share one table, owned by the part.
  if (unit->line_offset == 0 && part->line_table_at_0) {
    unit->lines = part->line_table_at_0.get();
    return true;
  }
  if (!load_debug_section(state, part, SLOT_LINE, unit->line_offset,
                          part->line))
    return false;
  if (part->line.size < 16) {
    dwarf_error("DWARF error: line info section is too small (%ld)",
                (long)part->line.size);
    return false;
  }
  qel *file = unit->file;
  const qel_byte *p = part->line.begin() + unit->line_offset;
  const qel_byte *section_end = part->line.end();
  unsigned offset_size = 4;
  uint64_t length = read_n(file, p, section_end, 4);
  // This value announces 64-bit DWARF: the real length follows in 8 bytes, and offsets are 8 bytes
  // wide.
  if (length == 0xffffffff) {
    length = read_n(file, p, section_end, 8);
    offset_size = 8;
  } else if (length == 0 && unit->address_size == 8) {
    // A zero here is taken as the first half of an 8-byte length, with the value in the second
    // half.
    length = read_n(file, p, section_end, 4);
    offset_size = 8;
  }
  if (length > uint64_t(section_end - p)) {
    dwarf_error("DWARF error: line info data is bigger (%#lx) than the space "
                "remaining in the section (%#lx)",
                (unsigned long)length, (unsigned long)(section_end - p));
    return false;
  }
  // Reads from here on stop at the end of this program, not of the section.
  const qel_byte *end = p + length;
  unsigned version = unsigned(read_n(file, p, end, 2));
  if (version < 2 || version > 5) {
    dwarf_error("DWARF error: unhandled .debug_line version %d", int(version));
    return false;
  }
  // Counts the single-byte header fields, which are read below without further checks: five up to
  // version 3, one more for the maximum operations in version 4, and two more for address size and
  // segment selector in version 5.
  unsigned fixed = version >= 5 ? 8 : version == 4 ? 6 : 5;
  if (uint64_t(end - p) <= offset_size + fixed) {
    dwarf_error("DWARF error: ran out of room reading prologue");
    return false;
  }
  if (version >= 5) {
    p++;  // address size
    unsigned selector = *p++;
    if (selector != 0) {
      dwarf_error("DWARF error: line info unsupported segment selector size %u",
                  selector);
      return false;
    }
  }
  // The value is dropped; the program is taken to start where the tables end.
  read_n(file, p, end, offset_size);  // header length
  unsigned min_inst = *p++;
  unsigned max_ops = 1;
  if (version >= 4) {
    max_ops = *p++;
    if (max_ops == 0) {
      dwarf_error("DWARF error: invalid maximum operations per instruction");
      return false;
    }
  }
  p++;  // default is-statement
  int line_base = int8_t(*p++);
  unsigned line_range = *p++;
  unsigned opcode_base = *p++;
  // An opcode base of 0 would leave no room for entry 0 of the lengths.
  if (opcode_base == 0 || uint64_t(end - p) <= opcode_base - 1) {
    dwarf_error("DWARF error: ran out of room reading opcodes");
    return false;
  }
  // Indexed by opcode, with entry 0 as filler: an opcode base of 13 reads 12 lengths, for opcodes
  // 1 to 12.
  std::vector<uint8_t> standard_lengths(opcode_base);
  standard_lengths[0] = 1;
  for (unsigned i = 1; i < opcode_base; i++) standard_lengths[i] = *p++;

  auto table = std::make_unique<unit_line_table>();
  table->comp_dir = unit->comp_dir;
  if (version < 5) {
    bool ok = true;
    while (p < end) {
      const char *dir = read_cstring(p, end, &ok);
      // An empty string ends the directory list normally. A missing terminator clears ok, which
      // also skips the file list.
      if (!ok || !dir) break;
      table->directories.push_back(dir);
    }
    while (ok && p < end) {
      const char *name = read_cstring(p, end, &ok);
      if (!ok || !name) break;
      line_file_entry entry;
      entry.name = name;
      entry.directory = uint32_t(read_uleb(p, end));
      entry.time = uint32_t(read_uleb(p, end));
      entry.length = uint32_t(read_uleb(p, end));
      table->files.push_back(entry);
    }
  } else {
    table->zero_based = true;
    if (!read_dwarf5_entry_list(unit, p, end, *table, false) ||
        !read_dwarf5_entry_list(unit, p, end, *table, true))
      return false;
  }

  auto mangled = [] {
    dwarf_error("DWARF error: mangled line number section");
    return false;
  };
  std::vector<line_sequence> sequences;
  row_builder rows;
  // Each pass decodes one sequence and starts with fresh registers.
  while (p < end) {
    const char *file_name = nullptr;
    auto set_file = [&](uint64_t number, bool quiet) {
      file_name = state->intern(line_file_path(*table, number, quiet));
    };
    // File 1 is the starting value until the program sets another, so a missing one is not
    // reported.
    if (!table->files.empty()) set_file(1, true);
    qel_vma address = 0;
    unsigned op_index = 0;
    uint32_t line = 1, column = 0, discriminator = 0;
    qel_vma lowest = ~qel_vma(0), highest = 0;
    bool sequence_ended = false;
    auto advance = [&](uint64_t operation_advance) {
      if (max_ops == 1) {
        address += operation_advance * min_inst;
      } else {
        // With several operations per instruction, the sum splits into whole instructions and a
        // rest: 4 per instruction, index 3 and advance 6 give 9, so 2 instructions and index 1.
        uint64_t sum = operation_advance + op_index;
        address += (sum / max_ops) * min_inst;
        op_index = unsigned(sum % max_ops);
      }
    };
    auto add_row = [&](bool end_sequence) {
      append_line_row(rows, {address, file_name, line, column, discriminator,
                             uint8_t(op_index), end_sequence});
      // The end row counts too, so highest becomes the end of the range given to the unit.
      lowest = std::min(lowest, address);
      highest = std::max(highest, address);
    };
    while (p < end && !sequence_ended) {
      unsigned opcode = *p++;
      if (opcode >= opcode_base) {
        if (line_range == 0) return mangled();
        // A special opcode moves address and line and adds a row. With base 13, line base -5 and
        // range 14, opcode 75 gives 62: advance 4, and remainder 6 adds 1 to the line.
        unsigned adjusted = (opcode - opcode_base) & 0xff;
        advance(adjusted / line_range);
        line += uint32_t(line_base + int(adjusted % line_range));
        add_row(false);
        // A discriminator holds for one row.
        discriminator = 0;
        continue;
      }
      switch (opcode) {
        case 0: {
          uint64_t ext_length = read_uleb(p, end);
          // A length of 0 has no sub-opcode; one past the program overruns.
          if (p >= end || ext_length == 0 || ext_length > uint64_t(end - p))
            return mangled();
          const qel_byte *ext_end = p + ext_length;
          unsigned sub = *p++;
          switch (sub) {
            case 1:  // DW_LNE_end_sequence
              add_row(true);
              // Enters the covered addresses in the unit's ranges and in the trie, so the unit can
              // be found through its line program.
              if (!add_pc_range(unit, unit->ranges, true, lowest, highest))
                return false;
              sequence_ended = true;
              break;
            case 2:  // DW_LNE_set_address
              address = read_address(unit, p, ext_end);
              op_index = 0;
              break;
            case 3: {  // DW_LNE_define_file
              bool ok;
              line_file_entry entry;
              entry.name = read_cstring(p, ext_end, &ok);
              entry.directory = uint32_t(read_uleb(p, ext_end));
              entry.time = uint32_t(read_uleb(p, ext_end));
              entry.length = uint32_t(read_uleb(p, ext_end));
              // Added at the end of the table, so it takes the next free number for later set_file
              // opcodes.
              table->files.push_back(entry);
              break;
            }
            case 4:  // DW_LNE_set_discriminator
              discriminator = uint32_t(read_uleb(p, ext_end));
              break;
            case 0x80:  // DW_LNE_HP_source_file_correlation
              p = ext_end;
              break;
            default:
              return mangled();
          }
          break;
        }
        case 1:  // DW_LNS_copy
          add_row(false);
          discriminator = 0;
          break;
        case 2:  // DW_LNS_advance_pc
          advance(read_uleb(p, end));
          break;
        case 3:  // DW_LNS_advance_line
          // A negative step wraps in unsigned arithmetic and so lowers the line.
          line += uint32_t(read_sleb(p, end));
          break;
        case 4:  // DW_LNS_set_file
          set_file(read_uleb(p, end), false);
          break;
        case 5:  // DW_LNS_set_column
          column = uint32_t(read_uleb(p, end));
          break;
        case 6: case 7:  // negate_stmt, basic_block
          break;
        case 8:  // DW_LNS_const_add_pc
          if (line_range == 0) return mangled();
          // Advances as special opcode 255 would, but adds no row: with base 13 and range 14 that
          // is 242 / 14 = 17.
          advance((255 - opcode_base) / line_range);
          break;
        case 9:  // DW_LNS_fixed_advance_pc
          // The operand is in bytes and is not scaled by the instruction length.
          address += read_n(file, p, end, 2);
          op_index = 0;
          break;
        default:
          // An unknown standard opcode is skipped with the operand count from the header.
          for (unsigned i = 0; i < standard_lengths[opcode]; i++)
            read_uleb(p, end);
          break;
      }
    }
    // Rows left by a program that stops without an end row are kept as a sequence too.
    if (!rows.rows.empty()) sequences.push_back(finish_sequence(rows));
  }
  order_line_sequences(sequences);
  table->sequences = std::move(sequences);
  if (unit->line_offset == 0) {
    // Kept by the part for the next unit with offset 0; other tables belong to their unit.
    part->line_table_at_0 = std::move(table);
    unit->lines = part->line_table_at_0.get();
  } else {
    unit->own_lines = std::move(table);
    unit->lines = unit->own_lines.get();
  }
  return true;
}

// Finds the sequence first and then the row in it. On failure the file name is null and the line
// and discriminator are left as they were.
bool line_table_lookup(const unit_line_table &table, qel_vma address,
                       const char **file_name, unsigned int *line,
                       unsigned int *discriminator) {
  const auto &seqs = table.sequences;
  size_t low = 0, high = seqs.size();
  const line_sequence *seq = nullptr;
  while (low < high) {
    size_t mid = (low + high) / 2;
    // A sequence covers low up to, but not including, its last address.
    if (address < seqs[mid].low)
      high = mid;
    else if (address >= seqs[mid].last_address())
      low = mid + 1;
    else {
      seq = &seqs[mid];
      break;
    }
  }
  if (seq) {
    const auto &rows = seq->rows;
    size_t lo = 0, hi = rows.size();
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      // A row covers the addresses up to the next row's. The last row has no successor, so it
      // covers nothing and the 0 is never used.
      qel_vma next = mid + 1 < rows.size() ? rows[mid + 1].address : 0;
      if (address < rows[mid].address)
        hi = mid;
      else if (mid + 1 >= rows.size() || address >= next)
        lo = mid + 1;
      else {
        const line_row &row = rows[mid];
        if (row.end_sequence) break;
        *file_name = row.file_name;
        *line = row.line;
        if (discriminator) *discriminator = row.discriminator;
        return true;
      }
    }
  }
  *file_name = nullptr;
  return false;
}

}  // namespace qel_dwarf
