// Merged sections: mergeable input sections of a link collapsed into one
// representative section per group, offset translation into it, writing
// it, and releasing the merge data.
#pragma once

#include "objfile/qel-link-generic.h"

bool _qel_merge_link_sections(qel *output, qel_link_info *link);
bool _qel_write_merged_section(qel *output, asection *section);
qel_vma _qel_merged_offset_lookup(qel *output, asection **section,
                                  qel_vma offset);
void _qel_release_merge_info(void *first_group);
// The blob hash of the entity table.
uint32_t _qel_merge_hash(const qel_byte *bytes, uint32_t length);
