// Output offsets of kept .eh_frame entries, grown by the augmentation
// letters the link adds, and the lookup of an input offset.
#include "objfile/elf-link/elf-eh-frame-layout.h"

#include <algorithm>

namespace {

unsigned additions(const eh_frame_record &r) {
  return r.is_cie ? 2 * (r.add_augmentation_size + r.add_fde_encoding)
                  : r.add_augmentation_size;
}

}  // namespace

uint32_t eh_frame_assign_offsets(eh_frame_parsed &parsed, unsigned pointer_size) {
  uint64_t at = 0;
  for (eh_frame_record &r : parsed.records) {
    if (r.removed) continue;
    unsigned align = 4;
    if (r.is_cie && r.personality_aligned_8) align = 8;
    if (!r.is_cie && !r.terminator)
      align = std::max(4u, eh_encoding_width(r.fde_encoding, pointer_size));
    at = (at + align - 1) / align * align;
    r.output_offset = uint32_t(at);
    at += r.size + additions(r);
  }
  return uint32_t((at + 3) & ~uint64_t(3));
}

uint64_t eh_frame_output_offset(const eh_frame_parsed &parsed, unsigned,
                                uint32_t old_size, uint32_t new_size, uint64_t offset) {
  if (offset >= old_size) return offset - old_size + new_size;
  const auto &recs = parsed.records;
  auto it = std::upper_bound(recs.begin(), recs.end(), offset,
                             [](uint64_t o, const eh_frame_record &r) { return o < r.input_offset; });
  if (it == recs.begin()) return EH_OFFSET_REMOVED;
  const eh_frame_record &r = *--it;
  if (r.removed) return EH_OFFSET_REMOVED;
  const uint64_t o = offset - r.input_offset;
  if (!r.is_cie && !r.terminator) {
    if (r.make_relative && o == 8) return EH_OFFSET_NOW_PCREL;
    if (r.cie >= 0 && parsed.records[r.cie].make_lsda_relative &&
        r.lsda_encoding != DW_EH_PE_omit && o == 8u + r.lsda_offset)
      return EH_OFFSET_NOW_PCREL;
    if (r.make_relative)
      for (uint32_t s : r.set_loc)
        if (o == 8u + s) return EH_OFFSET_NOW_PCREL;
  }
  return offset + r.output_offset - r.input_offset + additions(r);
}
