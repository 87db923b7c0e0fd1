// Input data that must not reach the output: duplicate link-once sections
// and section groups (dropped as they are placed), and the discard pass
// that, after garbage collection, drops the stabs entries of discarded
// code and trims the .eh_frame inputs.
#pragma once

#include <cstdint>

#include "objfile/elf-link/elf-gc.h"

// The duplicate_section_check operation of the ELF vectors: true when the
// section (and, for a group, all its members) was discarded.
bool _qel_elf_drop_duplicate_section(qel *input, asection *section,
                                     qel_link_info *link);

// Whether two sections define the same symbols (names, st_info and
// st_other); `link` may be NULL.
bool qel_elf_match_section_symbols(asection *first, asection *second,
                                   qel_link_info *link);

// After collection, before sizes are final: 1 when some size changed, 0
// when nothing did, -1 on failure.
int qel_elf_discard_unneeded_entries(qel *output, qel_link_info *link);

// Whether the relocation at `offset` (cursor: an elf_reloc_cursor) refers
// to a symbol whose section is gone.  Offsets are asked in order.
bool elf_reloc_symbol_deleted(qel_vma offset, void *cursor);
