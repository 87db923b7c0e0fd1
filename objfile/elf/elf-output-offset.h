// Output offsets of input offsets in sections the link rewrites: the ELF
// reader's single entry, and the slots the ELF linking support fills with
// its per-kind lookups (SFrame, .eh_frame, stabs).
#pragma once

#include "objfile/qel-types.h"

struct elf_output_offset_hooks {
  qel_vma (*sframe)(qel *output, qel_link_info *link, asection *section,
                    qel_vma offset);
  qel_vma (*eh_frame)(qel *output, qel_link_info *link, asection *section,
                      qel_vma offset);
  qel_vma (*stabs)(asection *section, qel_vma offset);
};

// Filled by the linking support when its code is linked in; an empty slot
// leaves offsets of that kind unchanged.
extern elf_output_offset_hooks qel_elf_output_offset_hooks;

// The output offset of `offset` in `section`; -1 when the data there was
// removed, -2 when the section's own rewriting handles the relocation there.
qel_vma _qel_elf_map_output_offset(qel *output, qel_link_info *link,
                                   asection *section, qel_vma offset);
