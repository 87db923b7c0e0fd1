// Indirect-function (STT_GNU_IFUNC) support shared by the machine back
// ends: the sections a static link or a position-independent output keeps
// such symbols' PLT entries, GOT slots and relocations in, and the
// reservation of those for one symbol.
#pragma once

#include <cstdint>

#include "objfile/elf-link/elf-link-hash.h"

// Makes .iplt, .rela.iplt and .igot.plt (or .igot) for a position-
// dependent output, .rela.ifunc for a position-independent one, in `file`
// (a section of that name already there is taken); true when they exist.
bool _qel_elf_make_ifunc_sections(qel *file, qel_link_info *link);

// Reserves the PLT entry, GOT slot and dynamic relocations of the
// indirect-function symbol `entry` from its reference counts; on return
// `plt` and `got` hold offsets (or the table's "none").  False when a
// section it needs is missing or the counts cannot be explained by the
// symbol's references; the pointer-equality case ends the link through
// the fatal-message callback.
bool _qel_elf_allocate_ifunc_dyn_relocs(qel_link_info *link, elf_link_hash_entry *entry,
                                        elf_dyn_relocs **head, uint32_t plt_entry_size,
                                        uint32_t plt_header_size, uint32_t got_entry_size,
                                        bool avoid_plt);
