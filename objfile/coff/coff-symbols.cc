// The COFF symbol table and string table: raw entries, their normalised
// form with aux entries and resolved names, the string table, the
// library's symbol records with flags from storage classes, section
// lookup by number and the per-section line-number lists.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "objfile/coff/coff-bytes.h"
#include "objfile/coff/coff-comdat.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"

using namespace coff_bytes;

namespace {

// A NUL-terminated copy of `length` bytes (at most up to a NUL) in the
// file's arena.
char *arena_copy(qel *file, const char *text, size_t length) {
  // The bound matters because an eight-byte inline name may fill its field with no NUL. Names
  // shorter than the field lose their padding, so the copy takes only what it needs plus the
  // terminator.
  length = strnlen(text, length);
  auto *copy = static_cast<char *>(qel_arena_alloc(file, length + 1));
  if (!copy) return nullptr;
  memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

// A string-table name, or the corrupt-name marker when out of range.
const char *table_name(qel *file, uint32_t offset) {
  // The result points into the string table rather than to a copy, so it is valid only while that
  // table stays loaded. The size is read after this call because loading the table is what sets
  // it.
  const char *strings = _qel_coff_read_string_table(file);
  coff_file_data *data = coff_data(file);
  // Offset 0 is the empty name; 1 to 3 lie inside the table's size field.
  if (!strings || (offset != 0 && offset < 4) || offset >= data->string_table_size)
    return qel_corrupt_symbol_name;
  return strings + offset;
}

// Auxiliary entries of these classes carry an end index, which normalisation turns into a pointer
// just as it does for functions.
bool is_tag_class(int c) { return c == 10 || c == 12 || c == 15; }

}  // namespace

// ---- string table and raw symbols ----

char *_qel_coff_read_string_table(qel *file) {
  // Loads the table on first use and caches it in the file data, which owns the malloc'd buffer
  // until _qel_coff_free_symbol_buffers. A failed attempt caches nothing, so a later call tries
  // again.
  coff_file_data *data = coff_data(file);
  if (data->string_table) return data->string_table;
  if (data->symbol_table_position == 0) {
    qel_set_error(QEL_E_NO_SYMBOLS);
    return nullptr;
  }
  // The string table directly follows the raw symbols, so its position is derived from their
  // count. With 10 entries of 18 bytes at 0x400, the symbols take 0xB4 bytes and the table starts
  // at 0x4B4. The sum must also fit the signed offset that the seek takes.
  const uint64_t entry = coff_backend(file)->symbol_entry_size;
  uint64_t table_bytes, position;
  if (__builtin_mul_overflow(data->raw_symbol_count, entry, &table_bytes) ||
      __builtin_add_overflow(uint64_t(data->symbol_table_position), table_bytes,
                             &position) ||
      position > uint64_t(INT64_MAX)) {
    qel_set_error(QEL_E_TRUNCATED);
    return nullptr;
  }
  qel_byte size_bytes[4];
  // The size counts its own four bytes, so 4 means a table without strings. This default stands
  // when the file ends before a size field can be read; other read errors are passed on.
  uint64_t size = 4;
  if (qel_seek_to(file, file_ptr(position), SEEK_SET) != 0) return nullptr;
  if (qel_read_bytes(size_bytes, 4, file) != 4) {
    if (qel_last_error() != QEL_E_TRUNCATED) return nullptr;
  } else {
    size = get32(file, size_bytes, 0);
  }
  // A file size of zero disables the upper bound here, while the lower bound of 4 still applies.
  ufile_ptr file_size = qel_file_byte_size(file);
  if (size < 4 || (file_size && size > file_size)) {
    _qel_report_error("%pB: bad string table size %lu", file,
                      static_cast<unsigned long>(size));
    qel_set_error(QEL_E_BAD_VALUE);
    return nullptr;
  }
  // One byte more than the table holds a final NUL, so a last string that lacks its own terminator
  // still ends inside the buffer.
  auto *table = static_cast<char *>(malloc(size + 1));
  if (!table) {
    qel_set_error(QEL_E_NO_MEMORY);
    return nullptr;
  }
  // The size field is blanked instead of stored, which makes offset 0 read as an empty string;
  // table_name relies on this.
  memset(table, 0, 4);
  if (size > 4 && qel_read_bytes(table + 4, size - 4, file) != size - 4) {
    // A table running past the end of an archive member reads short
    // without a code of its own.
    if (qel_last_error() == QEL_E_OK) qel_set_error(QEL_E_TRUNCATED);
    free(table);
    return nullptr;
  }
  table[size] = 0;
  data->string_table = table;
  data->string_table_size = size;
  return table;
}

// Loads the raw symbol entries once and keeps them in the file data. With no symbols it succeeds
// and leaves the buffer null, so callers must go by the count before reading from it.
bool _qel_coff_get_external_symbols(qel *file) {
  coff_file_data *data = coff_data(file);
  if (data->external_symbols) return true;
  const uint64_t entry = coff_backend(file)->symbol_entry_size;
  uint64_t size;
  if (__builtin_mul_overflow(data->raw_symbol_count, entry, &size)) {
    qel_set_error(QEL_E_TRUNCATED);
    return false;
  }
  if (size == 0) return true;
  ufile_ptr file_size = qel_file_byte_size(file);
  // The position is tested first so that the subtraction cannot wrap. In a file of 1000 bytes with
  // the symbols at 900, a size of 180 exceeds the 100 bytes left and is refused before any
  // allocation.
  if (file_size && (uint64_t(data->symbol_table_position) > file_size ||
                    size > file_size - uint64_t(data->symbol_table_position))) {
    qel_set_error(QEL_E_TRUNCATED);
    return false;
  }
  auto *buffer = static_cast<qel_byte *>(malloc(size));
  if (!buffer) {
    qel_set_error(QEL_E_NO_MEMORY);
    return false;
  }
  if (!read_at(file, data->symbol_table_position, buffer, size)) {
    free(buffer);
    return false;
  }
  data->external_symbols = buffer;
  return true;
}

// Drops whichever buffers are not marked to be kept. Clearing the pointers lets the loaders read
// them afresh on the next call, but names handed out as pointers into the string table end with
// it.
void _qel_coff_free_symbol_buffers(qel *file) {
  coff_file_data *data = coff_data(file);
  if (!data) return;
  if (!data->keep_external_symbols) {
    free(data->external_symbols);
    data->external_symbols = nullptr;
  }
  if (!data->keep_strings) {
    free(data->string_table);
    data->string_table = nullptr;
    data->string_table_size = 0;
  }
}

const char *_qel_coff_internal_syment_name(qel *file,
                                           const internal_syment *symbol,
                                           char *buffer) {
  // A nonzero first word means the name sits in the entry itself, possibly using all eight bytes,
  // so the caller's buffer must hold nine. Otherwise the second word is a string table offset and
  // the buffer stays unused. The field must still be in its raw form, before normalisation stores
  // a resolved name.
  if (symbol->n.table.zeroes != 0) {
    memcpy(buffer, symbol->n.inline_name, 8);
    buffer[8] = 0;
    return buffer;
  }
  const char *strings = _qel_coff_read_string_table(file);
  if (!strings) return nullptr;
  // An offset inside the table's own size field is no name, as one past
  // the table is none.
  if (symbol->n.table.offset < 4 ||
      symbol->n.table.offset >= coff_data(file)->string_table_size) {
    qel_set_error(QEL_E_BAD_VALUE);
    return nullptr;
  }
  return strings + symbol->n.table.offset;
}

// ---- normalisation ----

combined_entry_type *coff_get_normalized_symtab(qel *file) {
  // Builds one array with a slot for each raw entry, auxiliary ones included, so file symbol
  // indexes work directly as array indexes. The result is cached only on full success. Zeroed
  // slots leave is_sym false on auxiliary entries, which later checks use to tell them from
  // symbols.
  coff_file_data *data = coff_data(file);
  if (data->raw_symbols) return data->raw_symbols;
  if (!_qel_coff_get_external_symbols(file)) return nullptr;
  const coff_swap_table *table = coff_backend(file);
  const uint64_t count = data->raw_symbol_count;
  uint64_t bytes;
  if (__builtin_mul_overflow(count, sizeof(combined_entry_type), &bytes)) {
    qel_set_error(QEL_E_TOO_BIG);
    return nullptr;
  }
  auto *entries = static_cast<combined_entry_type *>(
      qel_arena_alloc_zeroed(file, bytes ? bytes : 1));
  if (!entries) return nullptr;
  const qel_byte *raw = data->external_symbols;
  const uint32_t entry_size = table->symbol_entry_size;

  for (uint64_t i = 0; i < count; i++) {
    combined_entry_type *e = &entries[i];
    const qel_byte *external = raw + i * entry_size;
    table->swap_symbol_in(file, external, &e->u.syment);
    e->is_sym = true;
    internal_syment &s = e->u.syment;
    const unsigned aux = s.aux_count;
    // Since i is below count, the subtraction cannot wrap. With count 7 and i 4, two entries
    // remain and an aux count of 2 passes; with count 6 only one remains and the table is refused.
    // The inner loop and the name code below index on the strength of this test.
    if (count - i - 1 < aux) {
      char buffer[9];
      const char *name = _qel_coff_internal_syment_name(file, &s, buffer);
      _qel_report_error("%pB: class %d symbol '%s' has missing aux entries",
                        file, s.storage_class, name ? name : "");
      qel_set_error(QEL_E_BAD_VALUE);
      return nullptr;
    }
    for (unsigned a = 1; a <= aux; a++) {
      combined_entry_type *x = &entries[i + a];
      table->swap_aux_entry_in(file, raw + (i + a) * entry_size, s.type,
                               s.storage_class, int(a - 1), int(aux),
                               &x->u.auxent);
      // Auxiliary entries of files, section definitions and class 112 are left as swapped in,
      // without turning any index into a pointer.
      const bool section_definition = s.storage_class == C_STAT && s.type == 0;
      if (s.storage_class == C_FILE || s.storage_class == 112 ||
          section_definition)
        continue;
      internal_aux_entry &ae = x->u.auxent;
      // The mask picks out function types: 0x20 matches, while 0x10 and 0x30 do not. The same test
      // sets the function flag in classify.
      if ((s.type & 0x30) == 0x20 || is_tag_class(s.storage_class) ||
          s.storage_class == 100 || s.storage_class == 101) {
        // An end index of 0 or one outside the table stays a plain number. The fix flags record
        // which form a field holds, so a reader must check the flag before using either the
        // pointer or the index.
        if (ae.symbol.end.index && ae.symbol.end.index < count) {
          ae.symbol.end.entry = &entries[ae.symbol.end.index];
          x->fix_end = true;
        }
      }
      // Unlike the end index, a tag index of 0 is converted too, giving a pointer to the first
      // entry.
      if (ae.symbol.tag.index < count) {
        ae.symbol.tag.entry = &entries[ae.symbol.tag.index];
        x->fix_tag = true;
      }
    }

    if (s.storage_class == C_FILE && aux) {
      const internal_aux_entry &first = entries[i + 1].u.auxent;
      // Four zero bytes at the start of the auxiliary entry mean the file name is in the string
      // table at the offset that follows, the same scheme as for symbol names.
      if (first.file.table.zeroes == 0 && first.file.inline_name[0] == 0 &&
          raw[(i + 1) * entry_size] == 0) {
        s.n.name = table_name(file, first.file.table.offset);
      } else {
        // Several aux entries of a PE file hold one long name.
        size_t length = data->pe ? size_t(aux) * entry_size
                                 : table->file_name_length;
        s.n.name = arena_copy(
            file, reinterpret_cast<const char *>(raw + (i + 1) * entry_size),
            length);
        if (!s.n.name) return nullptr;
      }
    } else if (s.n.table.zeroes != 0) {
      s.n.name = arena_copy(file, s.n.inline_name, 8);
      if (!s.n.name) return nullptr;
    } else if (s.n.table.offset == 0) {
      s.n.name = "";
    } else {
      s.n.name = table_name(file, s.n.table.offset);
    }
    // Together with the loop's own increment this steps to the next real symbol, so an auxiliary
    // entry is not decoded as one.
    i += aux;
  }
  // Nothing in the new array points into the raw buffer: names were copied to the arena or refer
  // to the string table, and links refer to the array itself.
  if (!data->keep_external_symbols) {
    free(data->external_symbols);
    data->external_symbols = nullptr;
  }
  data->raw_symbols = entries;
  return entries;
}

// ---- section lookup ----

asection *coff_section_from_index(qel *file, int index) {
  // Both negative numbers yield the absolute section. The difference is not lost, since classify
  // looks at the raw section number and makes -2 a debugging symbol for classes 3 and 6.
  if (index == -1 || index == -2) return QEL_ABS_SECTION;
  if (index == 0) return QEL_UND_SECTION;
  coff_file_data *data = coff_data(file);
  // The map is created on the first lookup of an ordinary number. If it cannot be allocated, the
  // answer is the undefined section, the same as for a number that matches nothing.
  if (!data->by_target_index) {
    data->by_target_index = new (std::nothrow) coff_section_map;
    if (!data->by_target_index) return QEL_UND_SECTION;
  }
  coff_section_map &m = *data->by_target_index;
  // Small target indexes go into the vector and the rest into the map. An occupied vector slot is
  // kept, so among sections sharing a number there the first in the list wins.
  auto remember = [&m](asection *s) {
    if (s->target_index < m.dense.size()) {
      if (!m.dense[s->target_index]) m.dense[s->target_index] = s;
    } else {
      m.sections.emplace(s->target_index, s);
    }
  };
  if (!m.built) {
    m.built = true;
    // The extra slot makes room for numbering from 1: with three sections the slots are 0 to 3,
    // and numbers up to 3 need no map lookup.
    m.dense.assign(size_t(file->section_count) + 1, nullptr);
    for (asection *s = file->sections_first; s; s = s->next) remember(s);
  }
  const uint32_t wanted = uint32_t(index);
  if (wanted < m.dense.size() && m.dense[wanted]) return m.dense[wanted];
  auto found = m.sections.find(wanted);
  if (found != m.sections.end()) return found->second;
  // Catches sections that were added or numbered after the map was built. A hit is remembered,
  // while a number with no section walks the list on each call.
  for (asection *s = file->sections_first; s; s = s->next)
    if (s->target_index == wanted) {
      remember(s);
      return s;
    }
  return QEL_UND_SECTION;
}

// Clearing the pointers lets coff_section_from_index build its map anew on a later lookup.
void coff_free_section_maps(coff_file_data *data) {
  delete data->by_index;
  data->by_index = nullptr;
  delete data->by_target_index;
  data->by_target_index = nullptr;
}

// ---- symbol records ----

namespace {

// Flags and value of a symbol by storage class; false for an
// unrecognised class.
bool classify(qel *file, coff_symbol_record *record, internal_syment &s) {
  // Expects a zeroed record with its name and section already set: some cases add no flags, some
  // replace the section, and the .bf test and the error message read the name.
  asymbol &sym = record->symbol;
  const int number = s.section_number;
  switch (s.storage_class) {
    case 2: case 23: case 105: case 127:
      // Section number and value together decide the kind. A nonzero section means a definition;
      // section 0 with value 16 is a common symbol whose value 16 is kept; section 0 with value 0
      // is undefined.
      if (number != 0) {
        sym.flags = SYMBOL_GLOBAL;
        if ((s.type & 0x30) == 0x20)
          sym.flags |= SYMBOL_FUNCTION | SYMBOL_NOT_AT_END;
        sym.value = s.value;
      } else if (s.value != 0) {
        sym.section = QEL_COM_SECTION;
        sym.value = s.value;
      } else {
        sym.section = QEL_UND_SECTION;
        sym.value = 0;
      }
      // Weakness is added to what was set above, so a weak function definition keeps its global
      // and function flags, while an undefined weak symbol carries the weak flag alone.
      if (s.storage_class == 105 || s.storage_class == 127)
        sym.flags |= SYMBOL_WEAK;
      return true;
    case 3: case 6:
      sym.flags = number == -2 ? SYMBOL_DEBUG : SYMBOL_LOCAL;
      sym.value = s.value;
      return true;
    case C_SECT:
      // The value is cleared in the raw entry as well as in the record, so both views of the
      // symbol agree.
      s.value = 0;
      sym.value = 0;
      if (number == 0) sym.section = QEL_UND_SECTION;
      else if (number > 0) sym.flags = SYMBOL_LOCAL;
      else sym.flags = SYMBOL_LOCAL | SYMBOL_FOR_SECTION;
      return true;
    case 1: case 4: case 8: case 9: case 10: case 11: case 12: case 13:
    case 15: case 16: case 17: case 18: case 102: case 106:
      sym.flags = SYMBOL_DEBUG;
      sym.value = s.value;
      return true;
    case 20:
      sym.flags = SYMBOL_GLOBAL;
      sym.value = s.value;
      return true;
    case 100: case 101: case 255:
      sym.value = s.value;
      sym.flags = strcmp(sym.name, ".bf") == 0
                      ? SYMBOL_DEBUG | SYMBOL_DEBUGGING_RELOC
                      : SYMBOL_DEBUG;
      return true;
    case C_FILE:
      sym.flags = SYMBOL_SOURCE_FILE | SYMBOL_DEBUG;
      sym.value = s.value;
      return true;
    case 0:
      // An entirely blank entry of class 0 is accepted with no flags. A nonzero type, value or
      // section number makes it fall through to the unrecognised case.
      if (s.type == 0 && s.value == 0 && number == 0) return true;
      [[fallthrough]];
    default:
      _qel_report_error("%pB: unrecognized storage class %d for %s symbol `%s'",
                        file, s.storage_class, sym.section->name, sym.name);
      sym.flags = SYMBOL_DEBUG;
      sym.value = s.value;
      return false;
  }
}

// Reads the line numbers of `section` into lists on the function
// records; false on any damage.
bool read_line_numbers(qel *file, asection *section) {
  // Must run after the symbol records exist, because it goes from a symbol index to the raw entry
  // and through its extra pointer to the record. Bad entries are skipped and reported, and the
  // good ones are still attached to the section.
  coff_file_data *data = coff_data(file);
  const coff_swap_table *table = coff_backend(file);
  QEL_ASSERT(section->line_numbers == nullptr);
  const uint64_t count = section->line_number_count;
  const uint64_t bytes = count * table->line_number_size;
  ufile_ptr file_size = qel_file_byte_size(file);
  std::vector<qel_byte> raw;
  bool readable = !(file_size && (uint64_t(section->line_file_position) > file_size ||
                                  bytes > file_size - section->line_file_position));
  if (readable) {
    raw.resize(bytes);
    readable = read_at(file, section->line_file_position, raw.data(), bytes);
  }
  if (!readable) {
    _qel_report_error("%pB: warning: line number table read failed", file);
    return false;
  }
  // The additional zeroed entry terminates the list after the last line kept.
  auto *lines = static_cast<coff_line_entry *>(
      qel_arena_alloc_zeroed(file, (count + 1) * sizeof(coff_line_entry)));
  if (!lines) return false;
  bool ok = true, in_function = false, ordered = true;
  qel_vma last_value = 0;
  uint64_t kept = 0;
  for (uint64_t i = 0; i < count; i++) {
    internal_line_number ln{};
    table->swap_line_number_in(file, raw.data() + i * table->line_number_size, &ln);
    if (ln.line == 0) {
      in_function = false;
      uint32_t index = ln.addr.symbol_index;
      if (index >= data->raw_symbol_count) {
        _qel_report_error("%pB: warning: illegal symbol index 0x%lx in line number entry %d",
                          file, static_cast<unsigned long>(index), int(i));
        ok = false;
        continue;
      }
      combined_entry_type *native = &data->raw_symbols[index];
      // An index inside the table may still name an auxiliary entry, which has no record to attach
      // lines to.
      if (!native->is_sym || !native->extra) {
        _qel_report_error("%pB: warning: illegal symbol in line number entry %d",
                          file, int(i));
        ok = false;
        continue;
      }
      auto *record = static_cast<coff_symbol_record *>(native->extra);
      // A repeated function only draws a warning and does not fail the read; the record then
      // points at the newer block.
      if (record->lineno)
        _qel_report_error("%pB: warning: duplicate line number information for `%s'",
                          file, record->symbol.name);
      record->lineno = &lines[kept];
      lines[kept].line_number = 0;
      lines[kept].u.function = record;
      if (kept && record->symbol.value < last_value) ordered = false;
      last_value = record->symbol.value;
      kept++;
      in_function = true;
    } else if (in_function) {
      lines[kept].line_number = ln.line;
      // Addresses become offsets into the section: 0x1010 in a section at 0x1000 is stored as
      // 0x10.
      lines[kept].u.offset = ln.addr.address - section->vma;
      kept++;
    }
  }
  if (!ordered) {
    // Blocks of a function start and its lines, sorted by the function's
    // value.
    std::vector<std::pair<uint64_t, uint64_t>> blocks;  // start, length
    // Each function start opens a block and its lines lengthen it. A function at 0x40 with two
    // lines and then one at 0x10 with one line give blocks {0,3} and {3,2}; after sorting, the
    // second comes first and the other starts at index 2.
    for (uint64_t i = 0; i < kept; i++)
      if (lines[i].line_number == 0) blocks.push_back({i, 1});
      else if (!blocks.empty()) blocks.back().second++;
    std::sort(blocks.begin(), blocks.end(), [&](auto &a, auto &b) {
      return lines[a.first].u.function->symbol.value <
             lines[b.first].u.function->symbol.value;
    });
    std::vector<coff_line_entry> sorted;
    for (auto &b : blocks)
      sorted.insert(sorted.end(), lines + b.first, lines + b.first + b.second);
    // Holds because the first entry kept is necessarily a function start, so no line falls outside
    // a block.
    QEL_ASSERT(sorted.size() == kept);
    std::copy(sorted.begin(), sorted.end(), lines);
    // Moving the blocks leaves the records pointing at old positions, so each function's pointer
    // is set again.
    for (uint64_t i = 0; i < kept; i++)
      if (lines[i].line_number == 0) lines[i].u.function->lineno = &lines[i];
  }
  lines[kept] = {};
  section->line_numbers = lines;
  // The count shrinks to the entries kept, which may be fewer than the section header announced.
  section->line_number_count = uint32_t(kept);
  return ok;
}

}  // namespace

bool pei_read_symbol_table(qel *file) {
  coff_file_data *data = coff_data(file);
  if (data->symbols_read) return true;
  combined_entry_type *native = coff_get_normalized_symtab(file);
  // A null result is a failure only if the file claims to have symbols.
  if (!native && data->raw_symbol_count) return false;
  const uint64_t count = data->raw_symbol_count;
  uint64_t bytes;
  if (__builtin_mul_overflow(count, sizeof(coff_symbol_record), &bytes)) {
    qel_set_error(QEL_E_TOO_BIG);
    return false;
  }
  // Sized by raw entries, an upper bound, since auxiliary entries get no record of their own.
  auto *records = static_cast<coff_symbol_record *>(
      qel_arena_alloc_zeroed(file, bytes ? bytes : 1));
  auto *convert = static_cast<uint32_t *>(
      qel_arena_alloc_zeroed(file, count ? count * sizeof(uint32_t) : 1));
  if (!records || !convert) return false;

  bool ok = true;
  uint32_t made = 0;
  for (uint64_t i = 0; i < count; i++) {
    combined_entry_type *e = &native[i];
    internal_syment &s = e->u.syment;
    coff_symbol_record *record = &records[made];
    // Maps a raw index to a record number. A symbol with one auxiliary entry followed by a plain
    // symbol gives 0, 0, 1; the slot of an auxiliary entry just keeps its zero and means nothing.
    convert[i] = made;
    e->extra = record;
    record->native = e;
    record->symbol.owner = file;
    record->symbol.name = s.n.name;
    record->symbol.section = coff_section_from_index(file, s.section_number);
    // An unrecognised class makes the result false but does not stop the loop, so the remaining
    // symbols still get records.
    if (!classify(file, record, s)) ok = false;
    made++;
    i += s.aux_count;
  }
  data->symbols = records;
  data->symbol_count = made;
  data->convert_table = convert;
  data->symbols_read = 1;
  file->symbol_count = made;

  // Comes after the loop above because line entries may refer to any symbol, and each needs its
  // record by then.
  for (asection *s = file->sections_first; s; s = s->next)
    if (s->line_number_count && !read_line_numbers(file, s)) ok = false;
  return ok;
}

// Gives the size in bytes of the array coff_read_symbols fills, with one pointer more than there
// are symbols for the closing null.
long coff_symbol_table_bytes(qel *file) {
  if (!coff_backend(file)->read_symbol_table(file))
    return -1;
  return long(coff_data(file)->symbol_count + 1) * long(sizeof(asymbol *));
}

// The caller supplies the array, with room for the count plus one. The pointers lead into the
// file's own records, so they are not to be freed one by one.
long coff_read_symbols(qel *file, asymbol **array) {
  if (!coff_backend(file)->read_symbol_table(file))
    return -1;
  coff_file_data *data = coff_data(file);
  for (uint32_t i = 0; i < data->symbol_count; i++)
    array[i] = &data->symbols[i].symbol;
  array[data->symbol_count] = nullptr;
  return data->symbol_count;
}

// The record has no native entry, so code that follows the native pointer must allow for null, as
// the weak external test below does.
asymbol *coff_new_symbol(qel *file) {
  auto *record = static_cast<coff_symbol_record *>(
      qel_arena_alloc_zeroed(file, sizeof(coff_symbol_record)));
  if (!record) return nullptr;
  record->symbol.owner = file;
  return &record->symbol;
}

asymbol *coff_new_debug_symbol(qel *file, void *, unsigned long) {
  auto *record = static_cast<coff_symbol_record *>(
      qel_arena_alloc_zeroed(file, sizeof(coff_symbol_record)));
  // The first entry is the symbol itself; the nine zeroed ones behind it lie where auxiliary
  // entries are expected, directly after their symbol.
  auto *native = static_cast<combined_entry_type *>(
      qel_arena_alloc_zeroed(file, 10 * sizeof(combined_entry_type)));
  if (!record || !native) return nullptr;
  native[0].is_sym = true;
  record->native = native;
  record->symbol.owner = file;
  record->symbol.section = QEL_ABS_SECTION;
  record->symbol.flags = SYMBOL_DEBUG;
  return &record->symbol;
}

bool coff_local_label_test(qel *, const char *name) {
  // An empty name fails the first comparison, so the second character is not read past its end.
  return name[0] == '.' && name[1] == 'L';
}

// Sorts a raw symbol without building a record: 0 for a defined external, 1 for common, 2 for
// undefined, 3 for local and 4 for a section symbol. The external cases follow the same section
// and value rules as classify.
int pei_classify_native_symbol(qel *file, internal_syment *s) {
  switch (s->storage_class) {
    case 2: case 23: case 105: case 127:
      if (s->section_number != 0) return 0;
      return s->value == 0 ? 2 : 1;
    case 3:
      return 3;
    case C_SECT:
      if (s->section_number == 0) return 2;
      // Changes the caller's entry, so the value read from the file is gone after this call.
      s->value = 0;
      return 4;
    default:
      // A symbol without a section is still treated as local here, with a warning; class 3 returns
      // above without one.
      if (s->section_number == 0) {
        char buffer[9];
        const char *name = _qel_coff_internal_syment_name(file, s, buffer);
        _qel_report_error("warning: %pB: local symbol `%s' has no section", file,
                          name ? name : "");
      }
      return 3;
  }
}

// Follows a weak external to the fallback symbol named by its single auxiliary entry and tells
// whether that one is defined. Symbols that are not of this shape, or not from COFF files, give
// false.
bool qel_coff_weak_external_has_definition(qel *file, asymbol *symbol) {
  if (!file || file->target->flavour != FLAVOUR_COFF || !file->format_data ||
      !coff_data(file)->pe || !symbol || !symbol->owner ||
      symbol->owner->target->flavour != FLAVOUR_COFF ||
      !symbol->owner->format_data)
    return false;
  const combined_entry_type *native = coff_symbol_of(symbol)->native;
  if (!native || !native->is_sym || native->u.syment.storage_class != C_WEAKEXT ||
      native->u.syment.aux_count != 1)
    return false;
  const combined_entry_type *aux = native + 1;
  if (aux->is_sym) return false;
  const combined_entry_type *target;
  // The flag tells whether normalisation already replaced the index with a pointer. If not, the
  // index is checked against the table of the symbol's owner, which need not be the file passed
  // in.
  if (aux->fix_tag) {
    target = aux->u.auxent.symbol.tag.entry;
  } else {
    coff_file_data *data = coff_data(symbol->owner);
    if (aux->u.auxent.symbol.tag.index >= data->raw_symbol_count) return false;
    target = &data->raw_symbols[aux->u.auxent.symbol.tag.index];
  }
  if (!target || !target->is_sym || target->u.syment.section_number == 0)
    return false;
  // An absolute target with value 0 does not count as a definition, whereas an absolute one with
  // value 5, or one in an ordinary section at value 0, does.
  return target->u.syment.section_number != -1 || target->u.syment.value != 0;
}
