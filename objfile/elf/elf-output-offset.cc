// The ELF reader's output-offset mapping: by the section's link-info kind
// through the linking support's lookups, reversed copies by arithmetic.
#include "objfile/elf/elf-output-offset.h"

#include "objfile/elf/elf-backend.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-section.h"

elf_output_offset_hooks qel_elf_output_offset_hooks = {};

qel_vma _qel_elf_map_output_offset(qel *output, qel_link_info *link,
                                   asection *section, qel_vma offset) {
  const elf_output_offset_hooks &h = qel_elf_output_offset_hooks;
  switch (section->link_info_kind) {
    case LINK_INFO_SFRAME:
      return h.sframe ? h.sframe(output, link, section, offset) : offset;
    case LINK_INFO_EH_FRAME:
      return h.eh_frame ? h.eh_frame(output, link, section, offset) : offset;
    case LINK_INFO_STABS:
      return h.stabs ? h.stabs(section, offset) : offset;
    default:
      break;
  }
  if (section->flags & SECTION_REVERSE_COPY) {
    // Entries of one address each, copied last first.
    const elf_backend_data *b = get_elf_backend_data(output);
    qel_size_type address_bytes = b ? b->class_info->address_bits / 8 : 8;
    return (section->size - address_bytes) /
               qel_octets_per_byte_of(output, section) -
           offset;
  }
  return offset;
}
