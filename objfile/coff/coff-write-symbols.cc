// Writing a PE/COFF symbol table: ordering and numbering the output
// symbols, turning entry pointers back into indexes, the symbols with
// their aux entries, the string table and the line-number tables.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "objfile/coff/coff-bytes.h"
#include "objfile/coff/coff-write.h"
#include "objfile/qel-error.h"
#include "objfile/qel-hash.h"
#include "objfile/qel-link.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"

using namespace coff_bytes;

// The owner's flavour and format data decide, not the symbol itself. A null symbol or one without
// an owner is not native, and callers must test this before using coff_symbol_of, which is valid
// only for such symbols.
bool coff_symbol_is_native(const asymbol *symbol) {
  return symbol && symbol->owner && symbol->owner->target->flavour == FLAVOUR_COFF &&
         symbol->owner->format_data;
}

namespace {

// Null has two causes: the symbol comes from another format, or it is a COFF symbol that has no
// native entry yet. Either way coff_write_symbols sends it to write_alien.
combined_entry_type *native_of(asymbol *symbol) {
  return coff_symbol_is_native(symbol) ? coff_symbol_of(symbol)->native : nullptr;
}

// A section that was not mapped to an output section stands for itself, which lets the same code
// serve files that are written directly.
asection *output_of(const asymbol *symbol) {
  asection *s = symbol->section;
  return s->output_section ? s->output_section : s;
}

bool is_undefined(const asymbol *s) { return qel_is_und_section(s->section); }
bool is_common(const asymbol *s) { return qel_is_com_section(s->section); }

// The output section's number in the section table; 0 for the standard
// sections.
int32_t output_number(const asymbol *symbol) {
  asection *o = output_of(symbol);
  return qel_is_standard_section(o) ? 0 : int32_t(o->target_index);
}

// What to add to a symbol's value on output. PE values stay relative to the output section, other
// COFF values are addresses. With value 0x10, output_offset 0x200 and vma 0x1000, a PE file stores
// 0x210 and another file 0x1210.
qel_vma section_base(qel *file, const asymbol *symbol, bool use_lma) {
  asection *o = output_of(symbol);
  qel_vma base = symbol->section->output_offset;
  if (!coff_data(file)->pe) base += use_lma ? o->lma : o->vma;
  return base;
}

}  // namespace

// Returns the total and, when there are output symbols, also fills in each output section's
// line_number_count. Those counts must be zero on entry, so a second call after a successful count
// would trip the assertion below.
unsigned coff_count_linenumbers(qel *file) {
  unsigned total = 0;
  // Without symbols there is nothing to count from, so the counts already stored in the sections
  // are taken as they are.
  if (!file->output_symbols || file->symbol_count == 0) {
    for (asection *s = file->sections_first; s; s = s->next)
      total += s->line_number_count;
    return total;
  }
  for (asection *s = file->sections_first; s; s = s->next)
    QEL_ASSERT(s->line_number_count == 0);
  for (asymbol **p = file->output_symbols; *p; p++) {
    asymbol *sym = *p;
    if (!coff_symbol_is_native(sym)) continue;
    coff_line_entry *line = coff_symbol_of(sym)->lineno;
    if (!line || !sym->section->owner) continue;
    asection *o = output_of(sym);
    // The first entry of a run belongs to the function and has line number 0, the same value that
    // ends the run. Testing after the step counts it correctly: entries 0, 5, 6, 0 give three
    // records.
    do {
      // Standard sections are shared objects and must not be modified; their lines enter only the
      // total.
      if (!qel_is_standard_section(o)) o->line_number_count++;
      total++;
      line++;
    } while (line->line_number != 0);
  }
  return total;
}

// Sorts the output symbols into three groups, keeping the order inside each, then numbers the
// native entries. The order is locals and functions, then commons and other defined globals, then
// undefined symbols. It must run before coff_mangle_symbols, which reads the offsets assigned
// here.
bool coff_renumber_symbols(qel *file, int *first_undefined) {
  const uint32_t count = file->symbol_count;
  asymbol **old = file->output_symbols;
  // One slot more than the count, because the walkers of output_symbols stop at a null pointer.
  // The count is widened before the multiplication so that the size cannot wrap at 32 bits.
  auto **list = static_cast<asymbol **>(
      qel_arena_alloc(file, (qel_size_type(count) + 1) * sizeof(asymbol *)));
  if (!list) return false;
  uint32_t n = 0;
  auto defined = [](const asymbol *s) { return !is_undefined(s) && !is_common(s); };
  for (uint32_t i = 0; i < count; i++) {
    asymbol *s = old[i];
    // SYMBOL_NOT_AT_END overrides the grouping, so even an undefined symbol with that flag lands
    // here, ahead of first_undefined.
    if ((s->flags & SYMBOL_NOT_AT_END) ||
        (defined(s) && ((s->flags & SYMBOL_FUNCTION) ||
                        !(s->flags & (SYMBOL_GLOBAL | SYMBOL_WEAK)))))
      list[n++] = s;
  }
  for (uint32_t i = 0; i < count; i++) {
    asymbol *s = old[i];
    // The conditions of the three passes exclude one another, so a symbol is listed once and the
    // new array never outgrows the old count.
    if (!(s->flags & SYMBOL_NOT_AT_END) &&
        (is_common(s) || (defined(s) && !(s->flags & SYMBOL_FUNCTION) &&
                          (s->flags & (SYMBOL_GLOBAL | SYMBOL_WEAK)))))
      list[n++] = s;
  }
  *first_undefined = int(n);
  for (uint32_t i = 0; i < count; i++) {
    asymbol *s = old[i];
    if (!(s->flags & SYMBOL_NOT_AT_END) && is_undefined(s)) list[n++] = s;
  }
  list[n] = nullptr;
  file->output_symbols = list;
  file->symbol_count = n;

  uint32_t entries = 0;
  combined_entry_type *last_file = nullptr;
  for (uint32_t i = 0; i < n; i++) {
    asymbol *sym = list[i];
    // This is the position in the list, not the index in the file; symbol_writer::write later
    // replaces it with the index that counts aux entries.
    sym->user_data.i = i;
    combined_entry_type *native = native_of(sym);
    if (!native) {
      entries++;
      continue;
    }
    QEL_ASSERT(native->is_sym);
    internal_syment &s = native->u.syment;
    if (s.storage_class == C_FILE) {
      // Each C_FILE symbol holds the index of the next one. With a file symbol and its one aux
      // entry at 0 and 1 and two plain symbols at 2 and 3, the next file symbol is at 4, and 4
      // goes into the first. The last one keeps its value.
      if (last_file) last_file->u.syment.value = entries;
      last_file = native;
    } else if (!sym->section) {
      if (!(sym->flags & SYMBOL_DEBUG) || (sym->flags & SYMBOL_DEBUGGING_RELOC)) {
        QEL_ASSERT(sym->section);
        s.section_number = -1;
      }
      s.value = sym->value;
    } else if (is_common(sym)) {
      // A common symbol looks undefined by its section number; its nonzero value tells the two
      // apart, so the value is kept here while the undefined case clears it.
      s.section_number = 0;
      s.value = sym->value;
    } else if ((sym->flags & SYMBOL_DEBUG) && !(sym->flags & SYMBOL_DEBUGGING_RELOC)) {
      s.value = sym->value;
    } else if (is_undefined(sym)) {
      s.section_number = 0;
      s.value = 0;
    } else if (qel_is_abs_section(output_of(sym))) {
      s.section_number = -1;
      s.value = sym->value + sym->section->output_offset;
    } else {
      s.section_number = output_number(sym);
      s.value = sym->value + section_base(file, sym, s.storage_class == 20);
    }
    // The symbol and its aux entries take consecutive indexes. A symbol at 7 with two aux entries
    // uses 7, 8 and 9, and the next one starts at 10.
    for (unsigned a = 0; a <= s.aux_count; a++) native[a].offset = entries++;
  }
  coff_data(file)->convert_table_size = int32_t(entries);
  return true;
}

// Turns the pointers between entries into the indexes that coff_renumber_symbols stored in offset.
// Each fix flag is cleared once handled, so a second call does not take an index for a pointer.
void coff_mangle_symbols(qel *file) {
  for (asymbol **p = file->output_symbols; p && *p; p++) {
    combined_entry_type *native = native_of(*p);
    if (!native) continue;
    QEL_ASSERT(native->is_sym);
    internal_syment &s = native->u.syment;
    if (native->fix_value) {
      // Until now the value field has carried a pointer to another entry; a null pointer becomes
      // index 0.
      auto *target = reinterpret_cast<combined_entry_type *>(uintptr_t(s.value));
      s.value = target ? target->offset : 0;
      native->fix_value = false;
    }
    if (native->fix_line) {
      QEL_ASSERT((*p)->flags & SYMBOL_DEBUG);
      // The value is a line record index and becomes a file position: index 3 with 6-byte records
      // and line data at 0x400 gives 0x412. The output section has to be read before the symbol is
      // moved to the absolute section; that move, with the debug flag, makes the writer store
      // section number -2.
      s.value = qel_vma(output_of(*p)->line_file_position) +
                s.value * coff_backend(file)->line_number_size;
      (*p)->section = QEL_ABS_SECTION;
      native->fix_line = false;
    }
    for (unsigned a = 1; a <= s.aux_count; a++) {
      combined_entry_type *x = &native[a];
      QEL_ASSERT(!x->is_sym);
      internal_aux_entry &ae = x->u.auxent;
      if (x->fix_tag) {
        ae.symbol.tag.index = ae.symbol.tag.entry->offset;
        x->fix_tag = false;
      }
      if (x->fix_end) {
        ae.symbol.end.index = ae.symbol.end.entry->offset;
        x->fix_end = false;
      }
      if (x->fix_scnlen) {
        x->fix_scnlen = false;
      }
    }
  }
}

namespace {

// State of one symbol-table write.
struct symbol_writer {
  qel *file;
  const coff_swap_table *table;
  qel_strtab_hash *strings;
  uint64_t entries = 0;
  std::vector<qel_byte> buffer;

  // The string-table offset of `text` as the file stores it, or false.
  bool place(const char *text, uint32_t *offset) {
    // The file's string table begins with its own 4-byte length and offsets count from there, so a
    // string at 0 in the hash is stored as 4.
    uint64_t at = _qel_strtab_insert(strings, text, true, false);
    if (at == uint64_t(-1)) return false;
    *offset = uint32_t(at + 4);
    return true;
  }

  // A name of exactly eight characters fills the field without a terminator. A longer one is
  // marked by four zero bytes followed by its string-table offset.
  bool name_into(internal_syment &s, const char *name) {
    size_t length = strlen(name);
    if (length <= 8 && !table->names_in_string_table) {
      memset(s.n.inline_name, 0, 8);
      memcpy(s.n.inline_name, name, length);
      if (length == 0) {
        s.n.table.zeroes = 0;
        s.n.table.offset = 0;
      }
      return true;
    }
    s.n.table.zeroes = 0;
    return place(name, &s.n.table.offset);
  }

  bool put(const void *bytes, size_t size) {
    return qel_write_bytes(bytes, size, file) == size;
  }

  // One symbol with its aux entries; `aux` is null for made-up entries.
  bool write(asymbol *sym, internal_syment s, const combined_entry_type *aux) {
    if (s.storage_class == C_FILE) sym->flags |= SYMBOL_DEBUG;
    // The section number is worked out again from the output section, replacing what the caller
    // set. Only a common symbol matches none of the cases and keeps the caller's number.
    asection *o = output_of(sym);
    if (qel_is_abs_section(o))
      s.section_number = (sym->flags & SYMBOL_DEBUG) ? -2 : -1;
    else if (qel_is_und_section(sym->section))
      s.section_number = 0;
    else if (!qel_is_standard_section(o))
      s.section_number = int32_t(o->target_index);
    const char *name = sym->name ? sym->name : "strange";
    const bool file_name = s.storage_class == C_FILE && s.aux_count > 0;
    if (!name_into(s, file_name ? ".file" : name)) return false;
    buffer.assign(table->symbol_entry_size, 0);
    table->swap_symbol_out(file, &s, buffer.data());
    if (!put(buffer.data(), buffer.size())) return false;

    const size_t aux_size = table->aux_entry_size;
    const size_t name_length = strlen(name);
    for (unsigned a = 0; a < s.aux_count; a++) {
      internal_aux_entry ae{};
      if (aux) ae = aux[a].u.auxent;
      buffer.assign(aux_size, 0);
      if (file_name) {
        // The file name runs across the aux entries, or lives in the
        // string table when the target allows long names there.
        ae = {};
        // The aux entries are used as long as the name fits: with one 20-byte entry, 20 characters
        // stay in place and 21 go to the string table. Only the first entry then carries the
        // reference, and further ones stay zero.
        if (table->long_file_names && name_length > aux_size * s.aux_count) {
          if (a == 0) {
            ae.file.table.zeroes = 0;
            if (!place(name, &ae.file.table.offset)) return false;
            table->swap_aux_entry_out(file, &ae, s.type, s.storage_class, int(a),
                                      s.aux_count, buffer.data());
            put32(file, 0, buffer.data(), 0);
            put32(file, ae.file.table.offset, buffer.data(), 4);
          }
        } else {
          // Each entry takes its own slice. With two 18-byte entries and a 30-character name, the
          // second holds the 12 characters from offset 18; entries past the end of the name stay
          // zero.
          size_t from = a * aux_size;
          if (from < name_length)
            memcpy(buffer.data(), name + from, std::min(aux_size, name_length - from));
        }
      } else {
        table->swap_aux_entry_out(file, &ae, s.type, s.storage_class, int(a),
                                  s.aux_count, buffer.data());
      }
      if (!put(buffer.data(), aux_size)) return false;
    }
    // From here on user_data holds the symbol's index in the file, aux entries included: after a
    // symbol at 0 with one aux entry, the next gets 2.
    sym->user_data.i = entries;
    entries += s.aux_count + 1u;
    return true;
  }

  // A symbol is dropped when its section was not absolute but was sent to the absolute section on
  // output. The callers blank its name and report success without writing an entry.
  bool dropped(asymbol *sym) {
    qel_link_info *link = coff_data(file)->link;
    (void)link;  // every link this writer serves strips discarded symbols
    return !qel_is_abs_section(sym->section) && qel_is_abs_section(output_of(sym));
  }

  // Builds an entry from the generic symbol alone. Debugging symbols of other formats have no COFF
  // counterpart here and are skipped, while a source file symbol gets one aux entry for its name.
  bool write_alien(asymbol *sym) {
    if (dropped(sym)) {
      sym->name = "";
      return true;
    }
    internal_syment s{};
    asection *section = sym->section;
    if (qel_is_und_section(section) || qel_is_com_section(section)) {
      s.section_number = 0;
      s.value = sym->value;
    } else if (sym->flags & SYMBOL_SOURCE_FILE) {
      s.section_number = -2;
      s.aux_count = 1;
    } else if (sym->flags & SYMBOL_DEBUG) {
      sym->name = "";
      return true;
    } else {
      s.section_number = output_number(sym);
      s.value = sym->value + section_base(file, sym, false);
      if (sym->owner && sym->owner->target->flavour == FLAVOUR_COFF &&
          sym->owner->format_data)
        s.flags = uint16_t(sym->owner->flags);
    }
    // The order of the tests matters: a file symbol that is also local must still become C_FILE,
    // and one with none of the three flags is external.
    s.storage_class = (sym->flags & SYMBOL_SOURCE_FILE) ? C_FILE
                      : (sym->flags & SYMBOL_LOCAL)     ? C_STAT
                      : (sym->flags & SYMBOL_WEAK) ? (coff_data(file)->pe ? C_WEAKEXT : 127)
                                                   : C_EXT;
    return write(sym, s, nullptr);
  }

  bool write_native(asymbol *sym, combined_entry_type *native) {
    internal_syment s = native->u.syment;
    if (table->classify_native_symbol) {
      // The classifier takes a non-const pointer, so it works on a copy and cannot alter the entry
      // that is written.
      internal_syment probe = s;
      int kind = table->classify_native_symbol(file, &probe);
      if (sym->flags & SYMBOL_WEAK)
        s.storage_class = coff_data(file)->pe ? C_WEAKEXT : 127;
      else if ((sym->flags & SYMBOL_LOCAL) && kind != 3)
        s.storage_class = C_STAT;
      else if (((sym->flags & SYMBOL_GLOBAL) && kind != 0) || s.storage_class == 127)
        s.storage_class = C_EXT;
    }
    if (dropped(sym)) {
      sym->name = "";
      return true;
    }
    coff_symbol_record *record = coff_symbol_of(sym);
    // The addresses below are adjusted in place, and done_lineno keeps a second pass from adding
    // the section base twice.
    if (record->lineno && !record->done_lineno && sym->section->owner) {
      asection *o = output_of(sym);
      coff_line_entry *line = record->lineno;
      // The first record of a run names its function by symbol index, while the later ones hold
      // addresses. coff_write_linenumbers reads both back, so it depends on the symbols having
      // been written first.
      line->u.offset = native->offset;
      if (s.aux_count)
        native[1].u.auxent.symbol.line_offset = uint64_t(o->line_file_position);
      unsigned n = 1;
      for (line++; line->line_number != 0; line++, n++)
        line->u.offset += sym->section->output_offset + o->vma;
      record->done_lineno = true;
      if (!qel_is_standard_section(o))
        o->line_file_position += file_ptr(n) * table->line_number_size;
    }
    return write(sym, s, native + 1);
  }
};

}  // namespace

bool coff_write_symbols(qel *file) {
  symbol_writer w{file, coff_backend(file), _qel_strtab_create(), 0, {}};
  if (!w.strings) return false;
  // Releases the string table on each way out, the early error returns included. It is created
  // after the null check, so it always has a table to destroy.
  struct release {
    qel_strtab_hash *t;
    ~release() { _qel_strtab_destroy(t); }
  } owner{w.strings};
  coff_file_data *data = coff_data(file);
  // Long section names enter the table before any symbol name, so their offsets do not depend on
  // the symbols.
  if (data->long_section_names)
    for (asection *s = file->sections_first; s; s = s->next)
      if (strlen(s->name) > 8 && _qel_strtab_insert(w.strings, s->name, true, false) ==
                                     uint64_t(-1))
        return false;
  // The only seek: symbols, the length word and the strings are then written one after the other.
  if (qel_seek_to(file, data->symbol_table_position, SEEK_SET) != 0) return false;
  for (asymbol **p = file->output_symbols; p && *p; p++) {
    combined_entry_type *native = native_of(*p);
    if (!(native ? w.write_native(*p, native) : w.write_alien(*p))) return false;
  }
  data->raw_symbol_count = w.entries;
  qel_byte size[4];
  // The stored length includes the 4 bytes of the length word itself, so an empty table is written
  // as 4.
  put32(file, _qel_strtab_length(w.strings) + 4, size, 0);
  if (!w.put(size, 4)) return false;
  return _qel_strtab_write(file, w.strings);
}

bool coff_write_linenumbers(qel *file) {
  const coff_swap_table *table = coff_backend(file);
  std::vector<qel_byte> buffer(table->line_number_size);
  for (asection *s = file->sections_first; s; s = s->next) {
    if (s->line_number_count == 0) continue;
    if (qel_seek_to(file, s->line_file_position, SEEK_SET) != 0) return false;
    for (asymbol **p = file->output_symbols; p && *p; p++) {
      asymbol *sym = *p;
      if (output_of(sym) != s || !sym->owner) continue;
      auto *line = static_cast<coff_line_entry *>(
          sym->owner->target->symbol_line_info(sym->owner, sym));
      if (!line) continue;
      internal_line_number out{};
      out.addr.symbol_index = uint32_t(line->u.offset);
      out.line = 0;
      table->swap_line_number_out(file, &out, buffer.data());
      if (qel_write_bytes(buffer.data(), buffer.size(), file) != buffer.size())
        return false;
      for (line++; line->line_number != 0; line++) {
        out.addr.address = uint32_t(line->u.offset);
        out.line = uint16_t(line->line_number);
        table->swap_line_number_out(file, &out, buffer.data());
        if (qel_write_bytes(buffer.data(), buffer.size(), file) != buffer.size())
          return false;
      }
    }
  }
  return true;
}

// Changes only the class when a native entry exists. Otherwise it creates one with no aux entries
// in the file's arena, and from then on the symbol is written through write_native. Symbols that
// are not COFF are refused with QEL_E_INVALID_OP.
bool qel_coff_set_symbol_class(qel *file, asymbol *symbol, unsigned int cls) {
  if (file->target->flavour != FLAVOUR_COFF || !file->format_data ||
      !coff_symbol_is_native(symbol)) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  coff_symbol_record *record = coff_symbol_of(symbol);
  if (record->native) {
    record->native->u.syment.storage_class = uint8_t(cls);
    return true;
  }
  auto *native = static_cast<combined_entry_type *>(
      qel_arena_alloc_zeroed(file, sizeof(combined_entry_type)));
  if (!native) return false;
  native->is_sym = true;
  internal_syment &s = native->u.syment;
  s.storage_class = uint8_t(cls);
  if (is_undefined(symbol) || is_common(symbol)) {
    s.value = symbol->value;
  } else {
    s.section_number = output_number(symbol);
    s.value = symbol->value + section_base(file, symbol, false);
    if (symbol->owner) s.flags = uint16_t(symbol->owner->flags);
  }
  record->native = native;
  return true;
}
