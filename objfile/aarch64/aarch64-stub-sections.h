// The stub sections of an AArch64 link: the stub state that the link
// table holds (stub table, stub file, stub groups), the grouping of input
// code sections into stub groups, adding and finding stub entries, sizing
// and writing the stub sections, and the symbols of stubs.  Planning (which
// stubs exist) calls these; the final link calls the writer and the symbol
// hook.
#pragma once

#include <cstdint>

#include "objfile/aarch64/aarch64-stubs.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/qel-link.h"

// Per input section id: the last section of its stub group and, on that
// group section's own record, the stub section serving the group.
struct elf_aarch64_stub_group {
  asection *group_section;  // during set-up: the collecting list's link
  asection *stub_section;
};

// Makes a section `name` in the stub file to follow `group_section`.
typedef asection *(*elf_aarch64_add_stub_section_fn)(const char *name,
                                                     asection *group_section);
typedef void (*elf_aarch64_relayout_fn)();

// The link table's stub fields.
struct elf_aarch64_stub_state {
  qel_hash_table stub_table;  // elf_aarch64_stub_entry by name
  qel *stub_file;
  elf_aarch64_add_stub_section_fn add_stub_section;
  elf_aarch64_relayout_fn relayout;
  elf_aarch64_stub_group *stub_groups;  // heap, group_count records
  uint32_t group_count;                 // highest input section id + 1
  uint32_t input_file_count;
  uint32_t top_index;      // highest output-section index
  asection **input_list;   // heap, top_index + 1 slots, during set-up only
  bool double_stubs;       // a long branch leads to another group's BTI veneer
};

bool aarch64_stub_state_init(elf_aarch64_stub_state *state);
void aarch64_stub_state_release(elf_aarch64_stub_state *state);

// Group set-up over the link's inputs and the output's sections: 1 done,
// -1 when memory runs out.
int elf64_aarch64_prepare_stub_groups(qel *output, qel_link_info *link,
                                      elf_aarch64_stub_state *state);
// Called for every input section, in output order, after set-up.
void elf64_aarch64_collect_group_section(elf_aarch64_stub_state *state,
                                         asection *section);
// Splits the collected sections into stub groups of at most |group_size|
// bytes (1 meaning 127 MiB); with a negative size no section after a stub
// section joins its group.  Frees the input list and re-lays out.
void aarch64_group_sections(elf_aarch64_stub_state *state, int64_t group_size);

// The group section of an input section, none for a section outside the
// stub groups.
asection *aarch64_group_section_of(const elf_aarch64_stub_state *state,
                                   const asection *section);

// Adds the stub `name` (copied into the table) for a branch in `section`, making its group's stub section when missing.  None, with
// "%pB: cannot create stub entry %s", when it cannot.
elf_aarch64_stub_entry *elf64_aarch64_add_stub_entry(const char *name, asection *section,
                                                     elf_aarch64_stub_state *state);
// Records the branch at `offset` of `branch_section` as the one the stub
// serves, for the reports about it.
void aarch64_note_stub_origin(elf_aarch64_stub_entry *stub, const asection *branch_section,
                              uint64_t offset);
// The stub a branch of `rel` in `section` was planned with, or none.
// `cache` is the symbol's stub cache (none for a local symbol).
elf_aarch64_stub_entry *elf64_aarch64_stub_for_branch(
    asection *section, const asection *symbol_section, const elf_link_hash_entry *h,
    const Elf_Internal_Rela *rel, elf_aarch64_stub_state *state, bool ilp32,
    elf_aarch64_stub_entry **cache);

// The destination of a JUMP26 or CALL26 branch as the planner resolved it.
struct aarch64_branch_destination {
  asection *section;  // the symbol's section, or .plt for a PLT entry
  qel_vma value;      // symbol value (0 for a section symbol), or PLT offset
  qel_vma addend;     // 0 for a PLT entry
  elf_link_hash_entry *h;  // none for a local symbol
  const char *name;        // the symbol's name
  uint8_t symbol_type;
  qel_vma address;  // value + addend + section's output offset and address
  qel_link_info *link = nullptr;  // for messages that name the defining input
};
// One branch of the planner's pass: makes the stub that `rel` in
// `branch_section` needs, or aims an existing one at the destination
// again.  With BTI requested, `first_word` is the destination's first
// instruction (none when unreadable).  1 when a stub was made, 0 when
// nothing was, -1 on failure.
int aarch64_plan_branch_stub(elf_aarch64_stub_state *state, asection *branch_section,
                             const Elf_Internal_Rela *rel,
                             const aarch64_branch_destination &destination, bool ilp32,
                             bool bti_requested, std::optional<uint32_t> first_word);

// What the planner needs to know of the link beyond its inputs.
struct aarch64_stub_plan_options {
  int64_t group_size;           // see aarch64_group_sections
  unsigned int erratum_843419;  // erratum_84319_opts; 1 scans nothing
  int erratum_835769;           // non-zero: scan
  bool bti;                     // the output asks for BTI landing pads
  asection *plt;                // .plt, none without
  uint32_t plt_entry_first_word;
  bool ilp32;
};
// Decides every stub and veneer of the link: the 843419 scan, grouping,
// the 835769 scan, then passes over every JUMP26 and CALL26 relocation
// of the AArch64 inputs, resizing the stub sections and re-laying out
// after each step that changed something.  False on failure (a damaged
// input, an entry that cannot be made), with the error code set.
bool elf64_aarch64_plan_stubs(qel *output, qel *stub_file, qel_link_info *link,
                              elf_aarch64_stub_state *state,
                              const aarch64_stub_plan_options &options,
                              elf_aarch64_add_stub_section_fn add_stub_section,
                              elf_aarch64_relayout_fn relayout);
// The section writer's erratum step: sends the sites of `section` in
// `contents` (relocated) to their veneers or rewrites their ADRP.  Always
// false, so that the ELF layer writes the patched contents itself.
bool elf64_aarch64_apply_erratum_fixes(elf_aarch64_stub_state *state, qel_link_info *link,
                                       asection *section, qel_byte *contents,
                                       int erratum_835769, unsigned erratum_843419);

// Gives every stub its offset and every stub section its size; with the
// 843419 veneer bit in `erratum_843419_opts`, non-empty stub sections are
// rounded up to 4096 bytes.
void elf64_aarch64_resize_stub_sections(elf_aarch64_stub_state *state,
                                        unsigned int erratum_843419_opts);
bool aarch64_size_one_stub(qel_hash_entry *entry, void *state);

// Fills every laid-out stub section: a branch over the section, a NOP,
// then the stubs.  False when memory runs out.
bool elf64_aarch64_write_stubs(elf_aarch64_stub_state *state, qel_link_info *link);
bool aarch64_build_one_stub(qel_hash_entry *entry, void *data);

struct elf_aarch64_map_symbol_state {
  void *cookie;
  qel_link_info *link;
  asection *section;
  unsigned int output_index;
  elf_output_symbol_fn output;
};
// "$x" (kind 0) or "$d" (kind 1) at `offset` in the state's section.
bool elf64_aarch64_emit_map_symbol(elf_aarch64_map_symbol_state *state, int kind,
                                   qel_vma offset);
bool aarch64_map_one_stub(qel_hash_entry *entry, void *state);
// Mapping symbols and stub symbols of every stub section, and "$x" at the
// start of a non-empty `plt`.
bool elf64_aarch64_emit_stub_mapping_symbols(elf_aarch64_stub_state *state,
                                             qel_link_info *link, void *cookie,
                                             elf_output_symbol_fn output,
                                             asection *plt);
