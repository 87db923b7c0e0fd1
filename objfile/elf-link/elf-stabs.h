// Stabs section merging: the link-wide merged .stabstr and header-file
// table, the per-section state of each input .stab, and the operations a
// link calls on them (merge, discard, emit, output-offset lookup).
#pragma once

#include <cstdint>

#include "objfile/qel-hash.h"
#include "objfile/qel-types.h"

// Entry types the merge treats specially.
enum : uint8_t {
  STAB_N_FUN = 0x24,
  STAB_N_STSYM = 0x26,
  STAB_N_LCSYM = 0x28,
  STAB_N_BINCL = 0x82,
  STAB_N_EINCL = 0xa2,
  STAB_N_EXCL = 0xc2,
};
constexpr unsigned STAB_ENTRY_SIZE = 12;

// One per link (in the ELF link table).
struct stab_link_info {
  asection *stabstr;         // the output .stabstr, made on the first .stab
  qel_strtab_hash *strings;  // the merged strings
  qel_hash_table *includes;  // header files by their N_BINCL string
};

// Characters of one emitted header-file body.
struct stab_include_totals {
  stab_include_totals *next;
  uint64_t sum_chars;
  uint64_t num_chars;
  char *chars;  // heap
};

struct stab_include_entry {
  qel_hash_entry root;
  stab_include_totals *totals;
};

// A header entry rewritten at emission: N_BINCL kept, or made N_EXCL.
struct stab_exclusion_record {
  stab_exclusion_record *next;
  qel_size_type offset;  // of the entry
  uint64_t value;        // the body's character sum
  uint8_t type;
};

constexpr qel_size_type STAB_REMOVED = qel_size_type(-1);

// Per input .stab (in the input's pool, section info kind 1).
struct stab_section_state {
  stab_exclusion_record *exclusions;
  qel_size_type *cumulative_skips;  // bytes removed before each entry
  qel_size_type *string_indices;    // 0 not handled, STAB_REMOVED removed
  qel_size_type stab_size;          // size as read
};

qel_hash_entry *stabs_includes_new_entry(qel_hash_entry *entry,
                                         qel_hash_table *table,
                                         const char *key);

// Whether the relocation at `offset` of the section refers to a discarded
// section.
typedef bool (*qel_stab_reloc_deleted_fn)(qel_vma offset, void *cursor);

bool _qel_merge_stab_section(qel *file, stab_link_info *info,
                             asection *stab, asection *stabstr,
                             qel_size_type *string_offset);
bool _qel_discard_section_stabs(qel *file, asection *stab,
                                qel_stab_reloc_deleted_fn deleted,
                                void *cursor);
bool _qel_emit_stab_section(qel *output, stab_link_info *info,
                            asection *stab, qel_byte *contents);
bool _qel_emit_stab_strings(qel *output, stab_link_info *info);
qel_vma _qel_stab_output_offset(asection *section, qel_vma offset);
