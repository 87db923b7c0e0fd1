// Stub planning and writing of an ARM link: the stub groups (which input
// code sections share a stub section), the passes over every branch
// relocation that make the stubs far or state-changing branches need
// (and the Cortex-A8 fixes),
// sizing the stub sections until the layout is stable, the lookup the
// relocation pass uses to send a branch to its stub, the writing of every
// stub after the final layout, and the stub symbols.  A linker calls the
// public operations between its layout passes.
#pragma once

#include <cstdint>

#include "objfile/arm/arm-stubs.h"
#include "objfile/arm/elf32-arm.h"

// A branch the Cortex-A8 fix sends to a stub (heap array of the link
// table, `a8_fixes`).
struct arm_a8_fix {
  asection *section;
  uint64_t offset;         // of the branch in the section
  uint64_t target_offset;  // its target minus the section's output address
  uint32_t insn;
  uint32_t kind;  // 16-19
  uint8_t branch_type;
};

// 1 done, 0 not an ARM link, -1 out of memory.
int elf32_arm_prepare_stub_groups(qel *output, qel_link_info *link);
// For every input section in output order, after the preparation.
void elf32_arm_note_code_section(qel_link_info *link, asection *section);
// Decides every stub of the link; `group_size` as the linker's
// --stub-group-size (1 the default, negative: stubs only after branches).
bool elf32_arm_plan_stubs(qel *output, qel *stub_file, qel_link_info *link, int64_t group_size,
                          elf32_arm_add_stub_section_fn add_stub_section,
                          elf32_arm_relayout_fn relayout);
// Fills the stub sections after the final layout, before relocation.
bool elf32_arm_emit_stubs(qel_link_info *link);

// The link section of `section`'s stub group, none outside the groups.
asection *elf32_arm_stub_link_section(const elf32_arm_linker_table *t, const asection *section);

// The stub planned for a branch of `rel` in `input_section` to a symbol
// (entry `h`, or the local symbol of `symbol_section`), of `kind`; none
// when planning made none.
elf32_arm_stub_entry *elf32_arm_find_stub_entry(asection *input_section,
                                                const asection *symbol_section,
                                                elf_link_hash_entry *h,
                                                const Elf_Internal_Rela *rel,
                                                elf32_arm_linker_table *t, uint32_t kind);
inline qel_vma elf32_arm_stub_address(const elf32_arm_stub_entry *stub) {
  return stub->stub_section->output_section->vma + stub->stub_section->output_offset +
         stub->stub_offset;
}

// The section writer's Cortex-A8 step: the branches of `section` that
// have stubs are sent to them.
void elf32_arm_patch_a8_branches(elf32_arm_linker_table *t, asection *section,
                                 qel_byte *contents);

// The stub symbols of every stub section and their mapping symbols.
bool elf32_arm_emit_stub_symbols(qel_link_info *link, void *cookie,
                                 elf_output_symbol_fn output);
