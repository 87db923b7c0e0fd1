// The link table of a PE/COFF link (`coff_linker_table`) and its entries
// (`coff_linker_entry`), which carry the COFF description of each global
// symbol, and the operations that enter an input's symbols into it.
#pragma once

#include <cstdint>

#include "objfile/coff/coff-internal.h"
#include "objfile/qel-link-generic.h"

// Values of coff_linker_entry::output_index besides a real index.
constexpr int64_t COFF_INDEX_UNWRITTEN = -1;
constexpr int64_t COFF_INDEX_WAITING = -2;
constexpr int64_t COFF_INDEX_DISCARDED = -3;

// What the swap table's classify_native_symbol makes of a symbol.
enum : int {
  CLASSIFY_GLOBAL = 0,
  CLASSIFY_COMMON = 1,
  CLASSIFY_UNDEFINED = 2,
  CLASSIFY_LOCAL = 3,
  CLASSIFY_PE_SECTION = 4,
};

// An entry with indirect and warning entries followed to the real one.
inline qel_link_hash_entry *coff_link_follow(qel_link_hash_entry *h) {
  while (h && (h->kind == LINK_HASH_INDIRECT || h->kind == LINK_HASH_WARNING)) h = h->u.i.link;
  return h;
}
inline bool coff_link_defined(const qel_link_hash_entry *h) {
  return h && (h->kind == LINK_HASH_DEFINED || h->kind == LINK_HASH_DEFWEAK);
}

// Storage class of a definition that garbage collection swept.
constexpr uint8_t COFF_CLASS_HIDDEN = 106;

// Bits of coff_linker_entry::coff_flags.
constexpr uint16_t COFF_LINK_MADE_FROM_SECTION_SYMBOL = 0x1;

struct coff_linker_entry {
  qel_link_hash_entry root;
  int64_t output_index;
  uint16_t type;
  uint8_t storage_class;
  uint8_t aux_count;
  qel *aux_file;
  internal_aux_entry *aux_entries;  // aux_count entries, table memory
  qel *type_file;                   // the input `type' came from
  uint16_t coff_flags;
};

// A name of the type-merge table and the merged definitions under it.
struct coff_type_merge_entry {
  qel_hash_entry root;
  void *types;
};

struct coff_linker_table {
  qel_link_symbol_table root;
  void *stab_info;  // stabs merge state of the link
  qel_hash_table type_merge_table;
};

inline coff_linker_table *coff_link_table_of(const qel_link_info *link) {
  return reinterpret_cast<coff_linker_table *>(link->hash);
}

qel_link_symbol_table *_qel_coff_new_linker_table(qel *output);
bool _qel_coff_link_table_init(coff_linker_table *table, qel *output,
                               qel_hash_make_entry_fn make_entry,
                               uint32_t entry_size);
void _qel_coff_free_linker_table(qel *output);
qel_hash_entry *coff_link_new_entry(qel_hash_entry *entry,
                                    qel_hash_table *table, const char *name);
qel_hash_entry *type_merge_new_entry(qel_hash_entry *entry,
                                     qel_hash_table *table, const char *name);
bool _qel_coff_add_link_symbols(qel *file, qel_link_info *link);
bool coff_link_add_symbols(qel *file, qel_link_info *link);
// Refuses, with a report naming the file and the symbol, an input whose
// symbol table the link could not take as it stands; marks the input so
// that each relocation the link reads from it is checked too
// (_qel_coff_check_link_relocs).
bool _qel_coff_validate_input(qel *file, const qel_link_info *link);
bool coff_link_check_archive_element(qel *member, qel_link_info *link,
                                     qel_link_hash_entry *entry,
                                     const char *name, bool *needed);
