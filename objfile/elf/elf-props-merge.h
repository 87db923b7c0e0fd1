// The link-time merge of program properties: the properties of every
// input are folded into those of one input (the owner), whose
// ".note.gnu.property" section then carries the output's note.
#pragma once

#include "objfile/elf/elf-props.h"
#include "objfile/qel-link.h"

// The link_setup_properties operation of the generic records (the AArch64
// set-up calls it): the owner, or NULL when the output gets no note.
qel *_qel_elf_link_merge_properties(qel_link_info *link);

// Merges `list` (the input's properties, taken apart as they are used)
// into the owner's list.
void elf_merge_gnu_property_list(qel_link_info *link, qel *owner, qel *input,
                                 elf_property_list **list);
