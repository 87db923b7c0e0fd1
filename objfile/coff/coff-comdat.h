// The per-file COMDAT table of PE/COFF files and the section lookup maps
// by number, both built on demand and freed with the file's cached data.
#pragma once

#include <unordered_map>
#include <vector>

#include "objfile/coff/coff-internal.h"

// Names are kept as their symbol-table name fields and looked up again
// when wanted: a link reads tens of thousands of sections, each with an
// entry here.
struct pei_comdat_entry {
  using name_field = decltype(internal_syment::n);
  name_field name;         // of the section's definition symbol
  name_field comdat_name;  // of the COMDAT symbol, when found
  int32_t section_number;
  uint32_t value;
  int32_t comdat_index = -1;  // the COMDAT symbol, when found
  flagword flags;
  uint16_t type;
  uint16_t associated = 0;  // of an associative section (selection 5)
  uint8_t storage_class;
  uint8_t selection = 0;
  bool has_comdat_symbol = false;
};

// Entries by section number (slot 0 unused; a slot whose section_number
// is 0 holds no entry).
struct pe_comdat_table {
  bool filled = false;
  std::vector<pei_comdat_entry> entries;
  pei_comdat_entry *find(int32_t number) {
    if (number <= 0 || size_t(number) >= entries.size()) return nullptr;
    pei_comdat_entry &e = entries[size_t(number)];
    return e.section_number ? &e : nullptr;
  }
};

// Sections by number: the numbers of a file's own sections run densely
// from 1, others (when any) go in the map.
struct coff_section_map {
  bool built = false;
  std::vector<asection *> dense;
  std::unordered_map<uint32_t, asection *> sections;
};

// Section flags of a COMDAT section header (characteristics 0x1000),
// added to *flags; false when the section's symbol is unfit.
bool pei_comdat_section_flags(qel *file, const internal_section_header *h,
                              const char *name, asection *section,
                              flagword *flags);
void pei_free_comdat_table(pe_file_data *data);
void coff_free_section_maps(coff_file_data *data);
