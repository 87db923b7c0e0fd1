// Symbol merging for the ELF link: how a new global symbol of an input
// meets the link table's entry of the same name (skip, override, type and
// size changes, multiple definitions and commons, shared definitions,
// visibility, versions and TLS), the st_other merge, the type copy of
// --defsym-like symbols, the weak-alias sort order and the needed-list
// test.
#pragma once

#include <cstdint>

#include "objfile/elf-link/elf-link-hash.h"

// Generic entry flag bits the merge reads and sets (bits 8, 9 and 13 of
// the kind word, that is bits 0, 1 and 5 of the flag byte).
enum : uint8_t {
  LINK_HASH_NONPLUGIN_REF_FROM_OBJECT = LINK_HASH_REF_REGULAR,
  LINK_HASH_NONPLUGIN_REF_FROM_SHARED = LINK_HASH_REF_DYNAMIC,
  LINK_HASH_SCRIPT_DEFINED = 0x20,
};

// What one merge decided.
struct elf_merge_result {
  elf_link_hash_entry *entry = nullptr;  // the looked-up entry
  bool skip = false;
  qel *override = nullptr;
  bool type_change_ok = false;
  bool size_change_ok = false;
  bool old_weak = false;
};

bool _qel_elf_merge_symbol(qel *input, qel_link_info *link, const char *name,
                           const Elf_Internal_Sym *symbol, asection **section,
                           qel_vma *value, qel **old_file,
                           unsigned *old_alignment, bool *matched,
                           elf_merge_result *result);

// For an entry just defined under base@@V (or base@V): the indirect
// entries that let base and base@V reach it.  *dynamic is set when the
// entry must be dynamic.
bool _qel_elf_add_default_symbol(qel *input, qel_link_info *link,
                                 elf_link_hash_entry *h, const char *name,
                                 const Elf_Internal_Sym *symbol,
                                 asection *section, qel_vma value,
                                 qel **old_file, bool *dynamic);

void elf_merge_symbol_other(qel *input, qel *output, elf_link_hash_entry *h,
                            unsigned st_other, asection *section,
                            bool definition, bool dynamic);

void _qel_elf_copy_symbol_type_and_size(qel *output,
                                        qel_link_hash_entry *destination,
                                        qel_link_hash_entry *source);

// qsort order of elf_link_hash_entry pointers to defined entries.
int elf_weak_alias_order(const void *a, const void *b);

bool elf_needed_by_direct_input(const char *name, elf_needed_entry *list,
                                elf_needed_entry *stop);
