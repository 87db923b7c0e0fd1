// The .eh_frame_hdr section of a link beyond the classic table: recording
// .eh_frame_entry sections for the compact header, their order, layout and
// writing, and keeping or dropping the header with its symbol.
#pragma once

#include "objfile/elf-link/elf-eh-frame.h"

// The compact-form state in the link table's eh_frame_hdr.table: one heap
// block, the sections following the count.
struct eh_frame_entry_table {
  asection *hdr;
  uint32_t count;
  uint32_t capacity;
  asection *sections[];
};

// The link's .eh_frame_hdr (made by the link's section set-up): recorded
// in whichever form of the state the link uses.
void _qel_elf_set_eh_frame_hdr_section(qel_link_info *link, asection *hdr);
asection *_qel_elf_eh_frame_hdr_section(qel_link_info *link);

bool _qel_elf_parse_eh_frame_entry(qel_link_info *link, asection *section,
                                   elf_reloc_cursor *cursor);
bool _qel_elf_end_eh_frame_parsing(qel_link_info *link);
bool _qel_elf_eh_frame_entry_present(qel_link_info *link);
bool _qel_elf_strip_eh_frame_hdr(qel_link_info *link);
bool _qel_elf_fixup_eh_frame_hdr(qel_link_info *link);
bool _qel_elf_write_section_eh_frame_entry(qel *output, qel_link_info *link, asection *section,
                                           qel_byte *contents);
