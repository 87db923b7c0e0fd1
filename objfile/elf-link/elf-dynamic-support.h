// Services of a dynamic link that the driver and the back ends call while
// sizing: DT_NEEDED tags, local symbols in .dynsym, the section symbols
// that stand for local dynamic symbols, the TLS segment's first section,
// copy-relocation space, the removal of empty PLT and dynamic relocation
// sections, and the stack-size symbol.
#pragma once

#include "objfile/elf-link/elf-link-hash.h"

// A DT_NEEDED entry naming the input's stored soname: -1 failure, 1 the
// tag was there already, 0 added.
int qel_elf_add_needed_tag(qel *input, qel_link_info *link);

// Local symbol `index` of `input` in .dynsym: 0 failure, 1 entered (or
// there already), 2 its section was discarded.
int _qel_elf_enter_local_dynamic_symbol(qel_link_info *link, qel *input, uint64_t index);
// Its dynamic index, or -1 when it was never entered.
int64_t _qel_elf_local_dynamic_index(qel_link_info *link, qel *input, uint64_t index);
// A weak undefined symbol of a position-independent executable goes into
// .dynsym (the loader resolves it or leaves it 0).
bool _qel_elf_enter_undefweak_dynamic(qel_link_info *link, elf_link_hash_entry *entry);

// A linker-script assignment to `name` (PROVIDE when `provide`, HIDDEN
// when `hidden`): the entry becomes a regular definition to be, and
// dynamic when shared inputs or a shared output need it.
bool _qel_elf_record_script_assignment(qel *output, qel_link_info *link, const char *name,
                                       bool provide, bool hidden);

// Does output section `section` get no section symbol in .dynsym?
bool _qel_elf_skip_section_dynsym(qel *output, qel_link_info *link, asection *section);
bool _qel_elf_skip_all_section_dynsyms(qel *output, qel_link_info *link, asection *section);
// The output sections whose section symbols stand for local dynamic
// symbols: a text and a data one, only a text one, or none.
void _qel_elf_pick_index_sections(qel *output, qel_link_info *link);
void _qel_elf_pick_one_index_section(qel *output, qel_link_info *link);
void _qel_elf_pick_index_sections_none(qel *output, qel_link_info *link);

// The first TLS output section, aligned for the whole TLS run; NULL
// without one.
asection *_qel_elf_tls_setup(qel *output, qel_link_info *link);

// The counter of `section` at the head of the list `head`: pushed (from
// `pool`'s memory) when the head counts another section; NULL on failure.
elf_dyn_relocs *_qel_elf_dyn_relocs_counter(elf_dyn_relocs **head, asection *section,
                                            qel *pool);

// A symbol that calls locally needs no dynamic relocation for its
// PC-relative references: drops their counts, and the counters left at 0.
void _qel_elf_drop_pc_relative_dyn_relocs(elf_dyn_relocs **head);

// Ends the sizing of one linker-made dynamic section: an empty one is left
// out of the output, a sized one with contents gets them zero-filled from
// `dynobj`'s arena.  False when that memory cannot be had.
bool _qel_elf_give_sized_contents(qel *dynobj, asection *section);

// Moves a shared definition that gets a copy relocation into `section`
// (.dynbss or .data.rel.ro) of the output.
bool _qel_elf_reserve_copy_reloc_space(qel_link_info *link, elf_link_hash_entry *entry,
                                       asection *section);

// Drops empty .rela.dyn/.rel.dyn and PLT output sections; with the PLT
// gone its .dynamic tags go too and the freed entries become DT_NULL.
bool _qel_elf_strip_empty_dynamic_sections(qel_link_info *link);

// Settles the stack size from the link, the legacy symbol (when given) or
// the default, and defines the legacy symbol when it is referenced.
bool qel_elf_define_stack_size_symbol(qel_link_info *link, const char *legacy_name,
                                      qel_vma default_size);
