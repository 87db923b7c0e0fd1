// ARM exception-index tables (".ARM.exidx"): the edits a link plans on an
// input table (entries dropped, a cannot-unwind entry added at the end)
// and the operations that plan them and rewrite the table's contents.
#pragma once

#include <cstdint>

#include "objfile/arm/elf32-arm.h"
#include "objfile/elf-link/elf-gc.h"

constexpr uint32_t EXIDX_CANTUNWIND = 1;
constexpr uint32_t ARM_EXIDX_EDIT_AT_END = 0xffffffff;

enum arm_unwind_edit_kind : uint32_t {
  EXIDX_EDIT_DELETE = 0,
  EXIDX_EDIT_CANTUNWIND_AT_END = 1,
};

// One edit of an input table (heap memory, listed on the index section).
struct arm_unwind_edit {
  arm_unwind_edit_kind kind;
  asection *linked_section;  // the text section, for CANTUNWIND_AT_END
  uint32_t index;            // entry index; ARM_EXIDX_EDIT_AT_END at the end
  arm_unwind_edit *next;
};

// The ARM record of an exception-index section, or null for any other
// section: the record keeps its edits where a code section's record keeps
// its table, so each kind is read only through its own accessor.
arm_section_data *elf32_arm_exidx_record(const asection *exidx);
// The exception-index section that describes a code section (null for a
// section that is itself a table).
asection *elf32_arm_text_exidx(const asection *text);

// Refuses an input whose exception-index table is linked to another
// table instead of the code it covers: reports "%pB(%pA): ..." and
// answers false.
bool elf32_arm_check_exidx_links(qel *input);

// Plans the edits of every input table for text sections given in address
// order; call after layout.  Always true.
bool qel_elf32_arm_edit_exidx_tables(asection **text_sections,
                                     unsigned count, qel_link_info *link,
                                     bool merge_identical_inline);
void elf32_arm_append_cantunwind(asection *text, asection *exidx);

// Writes the output form of an input table (`input`, `input_size` bytes
// long) into `output`, which has room for the section's size: its edits
// applied, the entries' place-relative words moved with them.
void elf32_arm_rewrite_exidx(const asection *exidx, const qel_byte *input,
                             qel_size_type input_size, qel_byte *output,
                             bool relocatable);

unsigned int elf32_arm_count_extra_relocs(qel_link_info *link, asection *section);
// Frees an index section's edit list.
void elf32_arm_free_exidx_edits(asection *exidx);

// Slots of the ARM back-end records.
int elf32_arm_count_exidx_segment(qel *output, qel_link_info *link);
bool elf32_arm_add_exidx_segment(qel *output, qel_link_info *link);
bool elf32_arm_copy_exidx_link(const qel *input, qel *output,
                               const Elf_Internal_Shdr *input_header,
                               Elf_Internal_Shdr *output_header);
bool elf32_arm_update_relocs(asection *output_section, qel_elf_section_reloc_data *data);
bool elf32_arm_gc_keep_extra_sections(qel_link_info *link, elf_gc_mark_hook mark);
asection *elf32_arm_gc_reloc_target(asection *section, qel_link_info *link,
                                    elf_reloc_cursor *cursor, elf_link_hash_entry *entry,
                                    uint64_t symbol_index);
