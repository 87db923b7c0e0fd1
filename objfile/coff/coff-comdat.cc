// COMDAT sections of PE/COFF files: the per-file table that maps section
// numbers to their definition symbols and COMDAT symbols, filled from the
// symbol table on first use, and the section flags it gives.
#include <algorithm>
#include <cstring>
#include <new>

#include "objfile/coff/coff-comdat.h"
#include "objfile/qel-error.h"

namespace {

// Turns the selection byte of a section definition into link flags. Selections 1 and 5 give none,
// so such sections are not marked link-once, and a value without a case, including 0, gives plain
// link-once.
flagword selection_flags(unsigned selection) {
  switch (selection) {
    case 1: case 5: return 0;
    case 3: return SECTION_LINK_ONCE | SECTION_DUP_SAME_SIZE;
    case 4: return SECTION_LINK_ONCE | SECTION_DUP_SAME_CONTENTS;
    default: return SECTION_LINK_ONCE;
  }
}

// The name a symbol's name field gives, in `buffer` when short.
const char *symbol_name(qel *file, const pei_comdat_entry::name_field &name, char buffer[9]) {
  // The table keeps bare name fields, so a blank symbol is made around one for the library's name
  // lookup. The result may point into the buffer and lasts no longer than it.
  internal_syment s{};
  s.n = name;
  return _qel_coff_internal_syment_name(file, &s, buffer);
}

// Walks the raw symbols once and fills the table; false on an allocation
// failure only.
bool fill_table(qel *file, pe_comdat_table *table) {
  // Set before the walk, so that the symbols are walked at most once. If they cannot be loaded the
  // table stays empty, and pei_comdat_section_flags treats the sections as having no entry.
  table->filled = true;
  if (!_qel_coff_get_external_symbols(file)) return true;
  coff_file_data *data = coff_data(file);
  const coff_swap_table *swap = coff_backend(file);
  const qel_byte *raw = data->external_symbols;
  const uint64_t count = data->raw_symbol_count;
  const uint32_t size = swap->symbol_entry_size;
  if (!raw) return true;
  // Each section has a header in the file.
  const ufile_ptr file_size = qel_file_byte_size(file);
  // Bounds the section numbers accepted from symbols, since the entries vector is indexed by them
  // and a corrupt number would make it huge. A 4000-byte file with 40-byte headers allows at most
  // 100.
  const uint64_t limit = file_size ? file_size / swap->section_header_size : 0xffff;
  try {
    // Room for the section numbers the symbols may name, at most one per
    // symbol.
    table->entries.reserve(size_t(std::min<uint64_t>(limit, count)) + 1);
    for (uint64_t i = 0; i < count; i++) {
      internal_syment s{};
      swap->swap_symbol_in(file, raw + i * size, &s);
      // Only the numbers of sections the file can hold are looked up, and
      // a section's name only while its entry is still to be completed.
      pei_comdat_entry *found = nullptr;
      // Leaving early must still step over the auxiliary entries, or they would be decoded as
      // symbols.
      if (s.section_number <= 0 || uint64_t(s.section_number) > limit ||
          ((found = table->find(s.section_number)) && found->has_comdat_symbol)) {
        i += s.aux_count;
        continue;
      }
      char buffer[9];
      const char *name = _qel_coff_internal_syment_name(file, &s, buffer);
      if (!name) {
        _qel_report_error("%pB: unable to load COMDAT section name", file);
        i += s.aux_count;
        continue;
      }
      // The first symbol seen for a section is its definition, and this is a later one. If the
      // definition's name has a '$', the rest must equal this name, so .text$foo waits for foo.
      // Without a '$' the next named symbol is taken.
      if (found) {
        pei_comdat_entry &e = *found;
        char own[9];
        const char *section_symbol = symbol_name(file, e.name, own);
        const char *dollar = section_symbol ? strchr(section_symbol, '$') : nullptr;
        if (!dollar || strcmp(dollar + 1, name) == 0) {
          e.has_comdat_symbol = true;
          e.comdat_index = int32_t(i);
          e.comdat_name = s.n;
        }
      } else {
        unsigned selection = 0;
        uint16_t associated = 0;
        flagword flags = SECTION_LINK_ONCE;
        // Only a symbol with exactly one auxiliary entry has its selection read. Others keep
        // selection 0 and plain link-once.
        if (s.aux_count == 1) {
          if (i + 1 >= count) {
            _qel_report_error("%pB: warning: no symbol for section '%s' found",
                              file, name);
            i += s.aux_count;
            continue;
          }
          internal_aux_entry aux{};
          swap->swap_aux_entry_in(file, raw + (i + 1) * size, s.type,
                                  s.storage_class, 0, 1, &aux);
          selection = aux.section.selection;
          flags = selection_flags(selection);
          if (selection == 5) associated = aux.section.associated;
        }
        // Slots skipped by the resize are zeroed, so find() sees section_number 0 and reports no
        // entry.
        if (table->entries.size() <= size_t(s.section_number))
          table->entries.resize(size_t(s.section_number) + 1);
        pei_comdat_entry &e = table->entries[size_t(s.section_number)];
        e.section_number = s.section_number;
        e.name = s.n;
        e.value = uint32_t(s.value);
        e.type = uint16_t(s.type);
        e.storage_class = uint8_t(s.storage_class);
        e.flags = flags;
        e.selection = uint8_t(selection);
        e.associated = associated;
      }
      i += s.aux_count;
    }
  } catch (const std::bad_alloc &) {
    qel_set_error(QEL_E_NO_MEMORY);
    return false;
  }
  return true;
}

}  // namespace

// Fills the table on first use and then adds the flags for this section. False means failed memory
// or an unfit definition symbol. A section without an entry is accepted as link-once.
bool pei_comdat_section_flags(qel *file, const internal_section_header *,
                              const char *name, asection *section,
                              flagword *flags) {
  pe_file_data *data = pe_data(file);
  if (!data->comdat) {
    data->comdat = new (std::nothrow) pe_comdat_table;
    if (!data->comdat) return false;
  }
  if (!data->comdat->filled && !fill_table(file, data->comdat)) return false;
  pei_comdat_entry *found = data->comdat->find(int32_t(section->target_index));
  if (!found) {
    *flags |= SECTION_LINK_ONCE;
    return true;
  }
  pei_comdat_entry &e = *found;
  char own[9];
  const char *symbol = symbol_name(file, e.name, own);
  if (!symbol) symbol = "";
  // A definition symbol must be external or static, have base type 0 and stand at value 0. A
  // static name that differs from the section's only gets a warning.
  if ((e.storage_class != C_EXT && e.storage_class != C_STAT) ||
      (e.type & 0xf) != 0 || e.value != 0) {
    _qel_report_error("%pB: error: unexpected symbol '%s' in COMDAT section", file, symbol);
    return false;
  }
  if (e.storage_class == C_STAT && strcmp(symbol, name) != 0)
    _qel_report_error("%pB: warning: COMDAT symbol '%s' does not match section name '%s'",
                      file, symbol, name);
  if (e.has_comdat_symbol) {
    char buffer[9];
    const char *comdat = symbol_name(file, e.comdat_name, buffer);
    if (!comdat) comdat = "";
    // The name may be in the local buffer or in the file's string data, so it is copied into the
    // arena, where it lives as long as the file.
    auto *info = static_cast<coff_comdat_info *>(
        qel_arena_alloc(file, sizeof(coff_comdat_info)));
    size_t length = strlen(comdat) + 1;
    auto *copy = static_cast<char *>(qel_arena_alloc(file, length));
    if (!info || !copy) return false;
    memcpy(copy, comdat, length);
    info->name = copy;
    info->symbol = e.comdat_index;
    if (coff_section_data_of(section)) coff_section_data_of(section)->comdat = info;
  }
  if (coff_section_data *cs = coff_section_data_of(section); cs && cs->pe) {
    cs->pe->selection = e.selection;
    cs->pe->associated = e.associated;
  }
  *flags |= e.flags;
  return true;
}

// Clearing the pointer makes a later flags request build a new table.
void pei_free_comdat_table(pe_file_data *data) {
  delete data->comdat;
  data->comdat = nullptr;
}
