// Entering the global symbols of an ELF input (object, shared object or
// an archive of them) into the ELF link table.
#pragma once

#include "objfile/elf-link/elf-link-hash.h"

bool qel_elf_add_link_symbols(qel *input, qel_link_info *link);
bool _qel_elf_add_archive_symbols(qel *archive, qel_link_info *link);
bool elf_link_add_object_symbols(qel *input, qel_link_info *link);

// The input that the first-definition hash names as the first definer of
// `name`, or NULL.
qel *_qel_elf_first_definer(elf_linker_hash_table *htab, const char *name);

// The input whose symbol table defines `h` (for a common, one that holds
// it), for messages about the definition; NULL when no object input does.
qel *_qel_elf_defining_input(qel_link_info *link, elf_link_hash_entry *h);
