// Output offsets of kept .eh_frame entries, grown by the augmentation
// letters the link adds, the lookup of an input offset and the move of
// symbols defined in the section.
#include "objfile/elf-link/elf-eh-frame-layout.h"

#include <algorithm>

// Each addition to a CIE costs one letter in the augmentation string and one data byte, so both
// together add 4 bytes. An FDE gains only one byte, for its augmentation size.
unsigned eh_frame_additions(const eh_frame_record &r) {
  return r.is_cie ? 2 * (r.add_augmentation_size + r.add_fde_encoding)
                  : r.add_augmentation_size;
}

namespace {

// Bytes inserted before offset `o` of the entry.
unsigned growth_before(const eh_frame_record &r, unsigned pointer_size, uint64_t o) {
  if (r.is_cie) {
    // The string starts at byte 9, after length, id and version. New letters shift what follows
    // the string, and new data bytes shift what follows the old data. With two additions, string
    // length 1 and data length 4, offset 10 moves by 0, offset 12 by 2 and offset 15 by 4.
    const unsigned n = r.add_augmentation_size + r.add_fde_encoding;
    if (!n) return 0;
    unsigned g = 0;
    if (o > 9u + r.augmentation_string_length) g += n;
    if (o > 9u + r.augmentation_string_length + r.augmentation_data_length) g += n;
    return g;
  }
  if (r.terminator || !r.add_augmentation_size) return 0;
  return o > 12 && o > 8 + 2 * eh_encoding_width(r.fde_encoding, pointer_size) ? 1 : 0;
}

const eh_frame_record *record_at(const eh_frame_parsed &parsed, uint64_t offset) {
  const auto &recs = parsed.records;
  // Finds the last record starting at or before the offset, so the records must be in ascending
  // input order. Null means the offset lies before the first one.
  auto it = std::upper_bound(recs.begin(), recs.end(), offset,
                             [](uint64_t o, const eh_frame_record &r) { return o < r.input_offset; });
  return it == recs.begin() ? nullptr : &*--it;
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
    // Rounds up to the entry's alignment: 20 becomes 24 for an FDE with 8-byte pointers. Removed
    // records take no room and keep whatever output offset they had.
    at = (at + align - 1) / align * align;
    r.output_offset = uint32_t(at);
    at += r.size + eh_frame_additions(r);
  }
  return uint32_t((at + 3) & ~uint64_t(3));
}

uint64_t eh_frame_output_offset(const eh_frame_parsed &parsed, unsigned pointer_size,
                                uint32_t old_size, uint32_t new_size, uint64_t offset) {
  // Offsets past the old contents keep their distance from the end: with sizes 0x100 and 0xe0,
  // 0x108 becomes 0xe8.
  if (offset >= old_size) return offset - old_size + new_size;
  const eh_frame_record *rp = record_at(parsed, offset);
  if (!rp || rp->removed) return EH_OFFSET_REMOVED;
  const eh_frame_record &r = *rp;
  const uint64_t o = offset - r.input_offset;
  if (r.is_cie) {
    if (r.make_personality_relative && r.personality_offset && o == 8u + r.personality_offset)
      return EH_OFFSET_NOW_PCREL;
  } else if (!r.terminator) {
    if (r.make_relative && o == 8) return EH_OFFSET_NOW_PCREL;
    const eh_frame_record *cie = nullptr;
    // The CIE the FDE ends up using decides, possibly one in another section, because
    // eh_frame_discard gathers the flag there. The FDE's own CIE serves only when no kept one is
    // recorded.
    if (r.kept >= 0) cie = &(r.kept_in ? *r.kept_in : parsed).records[r.kept];
    else if (r.cie >= 0) cie = &parsed.records[r.cie];
    if (cie && cie->make_lsda_relative && r.lsda_encoding != DW_EH_PE_omit &&
        o == 8u + r.lsda_offset)
      return EH_OFFSET_NOW_PCREL;
    if (r.make_relative)
      for (uint32_t s : r.set_loc)
        if (o == 8u + s) return EH_OFFSET_NOW_PCREL;
  }
  return offset + r.output_offset - r.input_offset + growth_before(r, pointer_size, o);
}

int64_t eh_frame_offset_adjust(const eh_frame_parsed &parsed, unsigned pointer_size,
                               uint64_t offset) {
  const eh_frame_record *rp = record_at(parsed, offset);
  if (!rp) return 0;
  const eh_frame_record &r = *rp;
  int64_t delta;
  if (!r.removed) {
    delta = int64_t(r.output_offset) - int64_t(r.input_offset);
  } else if (r.is_cie && r.merged && r.kept >= 0) {
    const eh_frame_parsed &owner = r.kept_in ? *r.kept_in : parsed;
    // A symbol in a merged CIE follows it to the kept copy. That copy may be in another section,
    // so both section positions enter the distance.
    delta = int64_t(owner.records[r.kept].output_offset + eh_frame_position(owner)) -
            int64_t(r.input_offset + eh_frame_position(parsed));
  } else {
    // Inside any other removed entry the symbol moves to the next kept entry, or to the new end
    // when none follows. If the entry began at 0x40 and the next kept one is now at 0x30, the
    // answer is -0x10.
    uint64_t next = parsed.new_size;
    for (const eh_frame_record *q = rp + 1; q < parsed.records.data() + parsed.records.size(); ++q)
      if (!q->removed) {
        next = q->output_offset;
        break;
      }
    return int64_t(next) - int64_t(r.input_offset);
  }
  return delta + growth_before(r, pointer_size, offset - r.input_offset);
}
