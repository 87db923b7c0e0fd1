// The .eh_frame_hdr output section of qel-ld: made empty by the layout,
// sized by the library's discard pass, kept or dropped by the library's
// rule, written by the final link.
#include "tests/link/ld-eh-frame.h"

#include "objfile/elf-link/elf-eh-frame-entry.h"
#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/qel-section.h"
#include "objfile/qel.h"
#include "tests/link/link-report.h"

namespace {
constexpr uint32_t SHT_PROGBITS_ = 1;
}  // namespace

bool ld_wants_eh_frame_hdr(const ld_config &config, bool has_eh_frame) {
  return config.eh_frame_hdr && !config.relocatable && has_eh_frame;
}

asection *ld_make_eh_frame_hdr(qel *output, qel_link_info *link) {
  const flagword flags = SECTION_ALLOCATED | SECTION_LOADED | SECTION_HAS_CONTENTS |
                         SECTION_READ_ONLY | SECTION_DATA;
  asection *hdr = qel_new_section_with_flags(output, ".eh_frame_hdr", flags);
  if (!hdr || !elf_link_table_of(link)) {
    link_report("%pB: cannot create output section .eh_frame_hdr: %E", output);
    return nullptr;
  }
  hdr->elf_type = SHT_PROGBITS_;
  hdr->alignment_power = 2;
  hdr->output_section = hdr;
  hdr->output_offset = 0;
  link->flags |= uint64_t(1) << LINK_EH_FRAME_HDR_SHIFT;  // the classic table
  _qel_elf_set_eh_frame_hdr_section(link, hdr);
  return hdr;
}

bool ld_settle_eh_frame_hdr(qel *output, qel_link_info *link, asection *hdr, bool &kept) {
  if (!_qel_elf_strip_eh_frame_hdr(link)) {
    link_report("%pB: cannot define __GNU_EH_FRAME_HDR: %E", output);
    return false;
  }
  kept = _qel_elf_eh_frame_hdr_section(link) == hdr;
  if (kept) return true;
  // Dropped: the section leaves the output's list.
  qel_unlink_section(output, hdr);
  return true;
}
