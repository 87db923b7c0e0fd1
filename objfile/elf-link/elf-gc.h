// Section garbage collection of an ELF link: the relocation cursor that
// the collector, the discard pass and the unwind-table parsers walk input
// relocations with, the mark phase from the roots over relocations, the
// sweep, the default back-end hooks, the virtual-table slot bookkeeping
// and two helpers with which a link driver names its own roots.
#pragma once

#include <cstdint>

#include "objfile/elf-link/elf-link-hash.h"

// The section a relocation reaches: (section holding the relocation, link,
// cursor at the relocation, its entry or NULL, local symbol index).  The
// type of the back ends' gc_reloc_target slot.
typedef asection *(*elf_gc_mark_hook)(asection *section, qel_link_info *link,
                                      elf_reloc_cursor *cursor,
                                      elf_link_hash_entry *entry,
                                      uint64_t symbol_index);

// Fills `cursor` for the section's relocations (cached in the section with
// `keep`, or while the link's memory budget allows); false on a read
// failure.  Release frees the array unless the section caches it.
bool elf_reloc_cursor_init(elf_reloc_cursor *cursor, qel_link_info *link,
                           asection *section, bool keep);
void elf_reloc_cursor_release(elf_reloc_cursor *cursor);

// The collect_garbage_sections operation of the ELF vectors.
bool qel_elf_collect_unused_sections(qel *output, qel_link_info *link);

// Back-end defaults: gc_roots, gc_dynamic_refs, gc_reloc_target and
// gc_extra_sections.
bool _qel_elf_gc_keep_entry_symbols(qel *output, qel_link_info *link);
bool qel_elf_gc_keep_dynamic_ref(elf_link_hash_entry *entry, void *link);
asection *_qel_elf_gc_reloc_target(asection *section, qel_link_info *link,
                                   elf_reloc_cursor *cursor,
                                   elf_link_hash_entry *entry,
                                   uint64_t symbol_index);
bool _qel_elf_gc_keep_extra_sections(qel_link_info *link,
                                     elf_gc_mark_hook mark);

// Marks a section and everything it reaches.
bool _qel_elf_gc_keep_section(qel_link_info *link, asection *section,
                              elf_gc_mark_hook mark);
// Marks what the cursor's current relocation reaches.
bool _qel_elf_gc_keep_reloc_target(qel_link_info *link, asection *section,
                                   elf_gc_mark_hook mark,
                                   elf_reloc_cursor *cursor);
// The section the cursor's current relocation refers to; *start_stop is
// raised when the reference came from a start/stop symbol.
asection *_qel_elf_gc_reloc_section(qel_link_info *link, asection *section,
                                    elf_gc_mark_hook mark,
                                    elf_reloc_cursor *cursor,
                                    bool *start_stop);

// Virtual-table bookkeeping, called by relocation scanners for VTINHERIT
// and VTENTRY relocations.
bool qel_elf_gc_note_vtable_parent(qel *input, asection *section,
                                   elf_link_hash_entry *parent,
                                   qel_vma offset);
bool qel_elf_gc_note_vtable_slot(qel *input, asection *section,
                                 elf_link_hash_entry *entry, qel_vma addend);
// The two passes over the link table that the collector runs before
// marking; false on failure.
bool _qel_elf_gc_propagate_vtables(qel_link_info *link);
bool _qel_elf_gc_clear_vtable_slots(qel_link_info *link);

// For link drivers without a script: give the section defining `name`
// SECTION_KEEP (the entry, -u names); false when the name is not defined
// in an input section.
bool qel_elf_gc_keep_symbol(qel_link_info *link, const char *name);
// SECTION_KEEP on the input sections a default layout keeps whatever
// refers to them: init, fini and preinit arrays (by type and by name),
// .ctors, .dtors, .init, .fini, .jcr and .eh_frame.
void qel_elf_gc_keep_layout_roots(qel_link_info *link);
