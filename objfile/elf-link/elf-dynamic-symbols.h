// Dynamic symbols and .dynamic entries of a link: entering an entry into
// .dynsym (its name into .dynstr), appending and removing .dynamic tags,
// and the final numbering of the dynamic symbols.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "objfile/elf-link/elf-link-hash.h"

// Gives `entry` a provisional dynamic index and its name (before any '@')
// a .dynstr reference; hidden and internal definitions are made forced
// local instead.  False when memory ran out.
bool qel_elf_enter_dynamic_symbol(qel_link_info *link, elf_link_hash_entry *entry);

// Appends (tag, value) to the contents of the table's .dynamic section.
bool _qel_elf_append_dynamic_tag(qel_link_info *link, uint64_t tag, uint64_t value);

// Drops every entry whose tag is in `tags` from the `size` bytes of
// .dynamic at `contents`, moving the rest down and filling the freed tail
// with DT_NULL entries (a loader stops at the first).  Answers the number
// of entries dropped.
uint64_t _qel_elf_remove_dynamic_tags(qel *output, qel_byte *contents, uint64_t size,
                                      std::initializer_list<uint64_t> tags);

// Final dynamic indices: section symbols (position-independent output),
// forced-local entries, local dynamic symbols, then the globals.  Answers
// the dynamic symbol count with the null symbol; `section_symbols` gets
// the number of section symbols.
uint64_t _qel_elf_renumber_dynamic_symbols(qel *output, qel_link_info *link,
                                           uint64_t *section_symbols);
