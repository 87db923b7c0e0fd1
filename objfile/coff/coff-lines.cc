// The remaining read-side operations of the PE/COFF targets: nearest-line
// lookup (stabs, then DWARF, then the COFF symbol and line-number tables,
// with a per-section cache), the inlined-caller step, the line-list
// accessor, the symbol printer of dump tools and the release of the
// line-lookup state.
#include <cstdio>
#include <cstring>
#include <limits>

#include "objfile/coff/coff-internal.h"
#include "objfile/coff/coff-lines.h"
#include "objfile/debug/dwarf2.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"

// Where the last lookup in a section ended, so that rising offsets resume
// there instead of walking the line list from its start.
struct coff_line_cache {
  // The saved state serves only lookups at this offset or above; a lower offset restarts from the
  // first line entry.
  qel_vma offset;
  uint32_t index;  // line entry to resume at
  // The function name in effect when the last lookup ended. It is NULL if no function start had
  // been passed, or if the lookup dropped the name because the offset lay too far past the last
  // function.
  const char *function;
  unsigned int line_base;
  bool seen_function;  // a function start lies before `index`
  qel_vma last_function;
  int64_t bias;  // DWARF addresses minus symbol addresses
  // Needed as a separate flag because a bias of 0 is a valid result and must not be computed
  // again.
  bool bias_computed;
};

namespace {

// The section data of `section` when it belongs to `file`, made on demand;
// NULL for a foreign section.
coff_line_cache *line_cache_of(qel *file, asection *section) {
  // A section owned by another file may carry section data of another layout, so it gets no cache,
  // and callers must work without one.
  if (section->owner != file) return nullptr;
  auto *section_data = coff_section_data_of(section);
  if (!section_data) {
    // The zeroed arena block doubles as the empty state: in a fresh cache, `index` is 0 and
    // `bias_computed` is false, so nothing is resumed or reused. Callers see NULL if the
    // allocation fails.
    section_data = static_cast<coff_section_data *>(
        qel_arena_alloc_zeroed(file, sizeof(coff_section_data)));
    if (!section_data) return nullptr;
    section->section_data = section_data;
  }
  if (!section_data->line_cache)
    section_data->line_cache = static_cast<coff_line_cache *>(
        qel_arena_alloc_zeroed(file, sizeof(coff_line_cache)));
  return section_data->line_cache;
}

// The source file whose symbols lie nearest below the offset (step over
// the chain of file symbols through their values).
const char *source_file_of(qel *file, asection *section, qel_vma offset) {
  coff_file_data *data = coff_data(file);
  combined_entry_type *raw = data->raw_symbols;
  const uint64_t count = data->raw_symbol_count;
  uint64_t at = 0;
  // Aux entries share the table with symbols, so each step skips them: a symbol at 4 with 2 aux
  // entries is followed by the symbol at 7.
  for (; at < count; at += 1 + raw[at].u.syment.aux_count) {
    QEL_ASSERT(raw[at].is_sym);
    if (raw[at].u.syment.storage_class == C_FILE) break;
  }
  if (at >= count) return nullptr;
  // The first file symbol is the fallback answer, kept when no file's run has a symbol of this
  // section at or below the offset.
  const char *name = raw[at].u.syment.n.name;
  const qel_vma wanted = offset + section->vma;
  qel_vma best = std::numeric_limits<qel_vma>::max();
  while (true) {
    // The first symbol of this file's run that lies in the section.
    uint64_t p = at + 1 + raw[at].u.syment.aux_count;
    for (; p < count; p += 1 + raw[p].u.syment.aux_count) {
      QEL_ASSERT(raw[p].is_sym);
      const internal_syment &s = raw[p].u.syment;
      // The next file symbol ends this run. Setting `p` to `count` marks the run as having no
      // symbol in the section.
      if (s.storage_class == C_FILE) {
        p = count;
        break;
      }
      // Undefined, absolute and debugging symbols have numbers of 0 or below and name no real
      // section, so they are passed over before the index is looked up.
      if (s.section_number > 0 &&
          coff_section_from_index(file, s.section_number) == section)
        break;
    }
    if (p < count) {
      const internal_syment &s = raw[p].u.syment;
      qel_vma address = s.value;
      if (s.section_number > 0) address += section->vma;
      if (wanted >= address && wanted - address <= best) {
        name = raw[at].u.syment.n.name;
        best = wanted - s.value;
      }
    }
    // A file symbol's value is the table index of the next file symbol. The index must rise and
    // land on another file symbol; otherwise the chain ends here, so a damaged table can neither
    // loop for ever nor lead outside the entries.
    const uint64_t next = raw[at].u.syment.value;
    if (next >= count || next <= at || !raw[next].is_sym ||
        raw[next].u.syment.storage_class != C_FILE)
      break;
    at = next;
  }
  return name;
}

// The line base a function start gives: from the aux entry of the symbol
// after the function (its ".bf"), when there is one.
bool function_line_base(qel *file, const coff_symbol_record *function,
                        unsigned int *line_base) {
  const combined_entry_type *native = function->native;
  if (!native) return false;
  coff_file_data *data = coff_data(file);
  const combined_entry_type *raw = data->raw_symbols;
  // The record's native entry must lie inside this file's table before its index can be formed and
  // its neighbours read.
  if (!raw || native < raw || native >= raw + data->raw_symbol_count) return false;
  uint64_t at = uint64_t(native - raw);
  const uint64_t count = data->raw_symbol_count;
  // For a function at index 10 with 1 aux entry, the next symbol is at 12 and its aux entry, which
  // holds the line, at 13.
  at += 1 + raw[at].u.syment.aux_count;
  // One debugging symbol (section number -2) directly after the function is stepped over.
  if (at < count && raw[at].u.syment.section_number == -2)
    at += 1 + raw[at].u.syment.aux_count;
  // The aux count alone is not enough: the entry at `at + 1` must also lie within the table.
  if (at + 1 < count && raw[at].u.syment.aux_count) {
    *line_base = raw[at + 1].u.auxent.symbol.line_size.line;
    return true;
  }
  return false;
}

}  // namespace

// Tries the sources in order and stops at the first that answers. The final COFF step returns true
// whenever the file has a raw symbol table, even if it found no function or line, so callers must
// check the outputs as well as the result.
bool coff_find_nearest_line_with_names(qel *file, asymbol **symbols,
                                       asection *section, qel_vma offset,
                                       const char **file_name,
                                       const char **function_name,
                                       unsigned int *line,
                                       const debug_section_name_pair *names) {
  coff_file_data *data = coff_data(file);
  bool found = false;
  if (data) {
    // The return value and `found` differ: false ends the whole lookup, while true with `found`
    // clear moves on to DWARF.
    if (!_qel_stabs_nearest_line(file, symbols, section, offset, &found, file_name,
                                 function_name, line, &data->stabs_info))
      return false;
    if (found) return true;
    unsigned int discriminator = 0;
    if (_qel_dwarf2_lookup_line(file, symbols, nullptr, section, offset, file_name,
                                function_name, line, &discriminator, names,
                                &data->dwarf_state))
      return true;
    if (data->dwarf_state) {
      // The DWARF addresses may be offset from the symbols'.
      int64_t bias = 0;
      // The bias is worked out from the symbols, so without them there is neither a cache to
      // consult nor a second DWARF attempt.
      coff_line_cache *cache = symbols ? line_cache_of(file, section) : nullptr;
      if (cache && cache->bias_computed) {
        bias = cache->bias;
      } else if (symbols) {
        bias = _qel_dwarf2_symbol_load_bias(symbols, &data->dwarf_state);
        if (cache) {
          cache->bias = bias;
          cache->bias_computed = true;
        }
      }
      // A zero bias would only repeat the lookup that just failed. With a bias of 0x1000, offset
      // 0x20 is searched again as 0x1020.
      if (bias &&
          _qel_dwarf2_lookup_line(file, symbols, nullptr, section, offset + bias,
                                  file_name, function_name, line, &discriminator,
                                  names, &data->dwarf_state))
        return true;
    }
  }

  *file_name = nullptr;
  *function_name = nullptr;
  *line = 0;
  // The outputs were cleared just above, so a false return here leaves no partial result from the
  // earlier attempts.
  if (file->target->flavour != FLAVOUR_COFF || !data || !data->raw_symbols) return false;

  if (const char *source = source_file_of(file, section, offset)) *file_name = source;

  auto *lines = static_cast<coff_line_entry *>(section->line_numbers);
  // Without line entries the source file name is the whole answer, and it still counts as success.
  if (!lines) return true;

  coff_line_cache *cache = line_cache_of(file, section);
  uint32_t i = 0;
  unsigned int line_base = 0;
  bool seen_function = false;
  qel_vma last_function = 0;
  // Resuming is valid only for offsets that have not gone down, since entries before `index` are
  // not looked at again. The function state has to be restored with it, because the function's
  // start entry may lie before that index.
  if (cache && cache->index > 0 && offset >= cache->offset) {
    i = cache->index;
    *function_name = cache->function;
    line_base = cache->line_base;
    seen_function = cache->seen_function;
    last_function = cache->last_function;
  }
  const uint32_t count = section->line_number_count;
  for (; i < count; i++) {
    const coff_line_entry &entry = lines[i];
    if (entry.line_number == 0) {
      const coff_symbol_record *function = entry.u.function;
      // The list is taken to be in rising order, so the first entry beyond the offset ends the
      // walk and the values set by earlier entries stand.
      if (offset < function->symbol.value) break;
      *function_name = function->symbol.name;
      // Kept for the distance test after the loop: with the last function at 0x400, offset 0x500
      // keeps its name and line, while 0x501 loses both.
      last_function = function->symbol.value;
      seen_function = true;
      if (function_line_base(file, function, &line_base)) *line = line_base;
    } else {
      if (offset < entry.u.offset) break;
      *line = line_base + entry.line_number - 1;
    }
  }
  // Past the last line of the list, an offset well beyond the last
  // function start belongs to code without line numbers.
  if (i >= count && seen_function && offset - last_function > 0x100) {
    *function_name = nullptr;
    *line = 0;
  }
  if (cache) {
    // Resume one entry back: that entry gives the line again.
    cache->offset = offset;
    // An index of 0 makes the next lookup start afresh, as only a positive index is resumed.
    cache->index = i > 0 ? i - 1 : 0;
    cache->function = *function_name;
    cache->line_base = line_base;
    cache->seen_function = seen_function;
    cache->last_function = last_function;
  }
  return true;
}

// Collects the results in locals so that callers may pass NULL for outputs they don't want. The
// discriminator is reported as 0 whatever the lookup finds.
bool coff_nearest_line(qel *file, asymbol **symbols, asection *section,
                       qel_vma offset, const char **file_name,
                       const char **function_name, unsigned int *line,
                       unsigned int *discriminator) {
  if (discriminator) *discriminator = 0;
  const char *f = nullptr, *fn = nullptr;
  unsigned int l = 0;
  bool found = coff_find_nearest_line_with_names(file, symbols, section, offset, &f, &fn,
                                                 &l, debug_section_name_pairs);
  if (file_name) *file_name = f;
  if (function_name) *function_name = fn;
  if (line) *line = l;
  return found;
}

// Steps outwards from the last DWARF lookup, relying on the reader state which that lookup left in
// the file data.
bool coff_inline_caller(qel *file, const char **file_name,
                        const char **function_name, unsigned int *line) {
  coff_file_data *data = coff_data(file);
  if (!data) return false;
  return _qel_dwarf2_next_inlined_caller(file, file_name, function_name, line,
                                         &data->dwarf_state);
}

// The symbol must be one of this back end's records, because the cast is unchecked. The result is
// NULL for a symbol without line entries.
void *coff_symbol_line_info(qel *, asymbol *symbol) {
  return coff_symbol_of(symbol)->lineno;
}

// Releases only the DWARF and stabs state. The per-section line caches live in the file's arena
// and are left alone.
void coff_release_line_state(qel *file) {
  coff_file_data *data = coff_data(file);
  if (!data) return;
  _qel_dwarf2_release_debug_state(file, &data->dwarf_state);
  _qel_stabs_free_info(file, &data->stabs_info);
}

// ---- the symbol printer ----

namespace {

const char *printable_name(const char *name) {
  return !name || qel_symbol_name_is_corrupt(name) ? "<corrupt>" : name;
}

// Tests the derived type in bits 4-5 for the value 2: 0x20 and 0x24 are functions, 0x30 and 0x00
// are not.
constexpr bool is_function_type(uint16_t type) { return (type & 0x30) == 0x20; }

// An aux entry does not say which union member it uses; the storage class and type of the symbol
// that owns it decide.
void print_aux(FILE *stream, const combined_entry_type *root,
               const combined_entry_type *symbol, const combined_entry_type *aux) {
  const internal_syment &s = symbol->u.syment;
  const internal_aux_entry &a = aux->u.auxent;
  // A fixed-up reference holds a pointer into the table, so subtracting `root` turns it back into
  // the index to print.
  const long tag = aux->fix_tag ? long(a.symbol.tag.entry - root) : long(a.symbol.tag.index);
  const long end = aux->fix_end ? long(a.symbol.end.entry - root) : long(a.symbol.end.index);
  switch (s.storage_class) {
    case C_FILE:
      fputs("File ", stream);
      return;
    case 112:  // DWARF section
      fprintf(stream, "AUX scnlen %#lx nreloc %ld", static_cast<unsigned long>(a.section.length),
              long(a.section.relocation_count));
      return;
    case C_STAT:
      // A static symbol of type 0 carries the section form of aux entry; other static symbols go
      // on to the function test below.
      if (s.type == 0) {
        fprintf(stream, "AUX scnlen 0x%lx nreloc %d nlnno %d",
                static_cast<unsigned long>(a.section.length), int(a.section.relocation_count),
                int(a.section.line_count));
        // The COMDAT fields are printed only if at least one is set, which keeps ordinary section
        // lines short.
        if (a.section.checksum || a.section.associated || a.section.selection)
          fprintf(stream, " checksum 0x%x assoc %d comdat %d", unsigned(a.section.checksum),
                  int(a.section.associated), int(a.section.selection));
        return;
      }
      [[fallthrough]];
    case C_EXT:
    case 111:
      if (is_function_type(s.type)) {
        fprintf(stream, "AUX tagndx %ld ttlsiz 0x%lx lnnos %ld next %ld", tag,
                static_cast<unsigned long>(a.symbol.function_size), long(a.symbol.line_offset),
                end);
        return;
      }
      // Symbols that are not functions use the line and size form of the default case.
      [[fallthrough]];
    default:
      fprintf(stream, "AUX lnno %d size 0x%x tagndx %ld", int(a.symbol.line_size.line),
              unsigned(a.symbol.line_size.size), tag);
      if (aux->fix_end) fprintf(stream, " endndx %ld", end);
      return;
  }
}

}  // namespace

void coff_show_symbol(qel *file, void *stream_arg, asymbol *symbol, int how) {
  FILE *stream = static_cast<FILE *>(stream_arg);
  const coff_symbol_record *record = coff_symbol_of(symbol);
  const combined_entry_type *native = record->native;
  const char *name = printable_name(symbol->name);
  switch (how) {
    case 0:  // the name
      fputs(name, stream);
      return;
    case 1:  // a little more
      // "n" marks a symbol with a native table entry and "g" one without; "l" means it has line
      // entries.
      fprintf(stream, "coff %s %s", native ? "n" : "g", record->lineno ? "l" : " ");
      return;
    default:
      break;
  }
  // With no table entry there is no index, type or storage class to show, so the generic value and
  // flags are printed instead.
  if (!native) {
    qel_print_value_and_flags(file, stream, symbol);
    fprintf(stream, " %-5s %s %s %s", symbol->section ? symbol->section->name : "",
            "g", record->lineno ? "l" : " ", name);
    return;
  }
  coff_file_data *data = coff_data(file);
  const combined_entry_type *root = data ? data->raw_symbols : nullptr;
  // The index and aux entries below are found by pointer arithmetic from `root`, so an entry
  // outside the table is reported by name only.
  if (!root || native < root || native >= root + data->raw_symbol_count) {
    fprintf(stream, "<corrupt info> %s", name);
    return;
  }
  const internal_syment &s = native->u.syment;
  fprintf(stream, "[%3ld]", long(native - root));
  fprintf(stream, "(sec %2d)(fl 0x%02x)(ty %4x)(scl %3d) (nx %d) 0x", int(s.section_number),
          unsigned(s.flags), unsigned(s.type), int(s.storage_class), int(s.aux_count));
  // A fixed-up value holds an entry, printed as its index.
  const qel_vma value = native->fix_value
                            ? qel_vma(reinterpret_cast<const combined_entry_type *>(s.value) - root)
                            : s.value;
  qel_print_address(file, stream, value);
  fprintf(stream, " %s", name);

  const coff_swap_table *table = coff_backend(file);
  // Index of the symbol's last aux entry. A symbol at 10 with 2 aux entries gives 12, so the table
  // needs at least 13 entries; otherwise no aux entry is printed.
  const uint64_t last = uint64_t(native - root) + s.aux_count;
  for (unsigned n = 0; n < s.aux_count && last < data->raw_symbol_count; n++) {
    const combined_entry_type *aux = native + 1 + n;
    QEL_ASSERT(!aux->is_sym);
    fputc('\n', stream);
    // The target's own printer comes first; when it returns true, the general form is skipped.
    if (table->print_aux_entry &&
        table->print_aux_entry(file, stream, const_cast<combined_entry_type *>(root),
                               const_cast<combined_entry_type *>(native),
                               const_cast<combined_entry_type *>(aux), n))
      continue;
    print_aux(stream, root, native, aux);
  }

  if (const coff_line_entry *l = record->lineno) {
    fprintf(stream, "\n%s :", printable_name(l->u.function->symbol.name));
    for (l++; l->line_number; l++) {
      fprintf(stream, "\n%4d : ", int(l->line_number));
      // Line offsets are relative to the section, so its VMA is added to print full addresses.
      qel_print_address(file, stream, l->u.offset + (symbol->section ? symbol->section->vma : 0));
    }
  }
}
