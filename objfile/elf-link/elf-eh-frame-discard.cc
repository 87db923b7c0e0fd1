// Discarding FDEs of discarded code, merging CIEs and laying out what is
// kept in one parsed .eh_frame section.
#include "objfile/elf-link/elf-eh-frame-discard.h"

#include <algorithm>

#include "objfile/elf-link/elf-eh-frame-layout.h"
#include "objfile/qel-error.h"

namespace {

// Assembles the value most significant byte first, and for narrow signed values fills the upper
// bits with ones: the two bytes fe ff, read little-endian as signed, give -2. The width must be 1
// to 8, since a width of 0 would make the sign test shift by a wrapped count. The caller tests the
// width first.
uint64_t read_value(const uint8_t *p, unsigned width, bool big, bool is_signed) {
  uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i)
    v |= uint64_t(p[big ? i : width - 1 - i]) << (8 * (width - 1 - i));
  if (is_signed && width < 8 && (v >> (8 * width - 1)) & 1) v |= ~uint64_t(0) << (8 * width);
  return v;
}

// The CIE the FDE of `cie_index` uses: kept here, or merged with one kept
// earlier (in this section or another of the output).
void merged_cie(eh_discard_state &st, const eh_discard_input &in, int32_t cie_index,
                eh_frame_parsed *&owner, int32_t &index) {
  eh_frame_parsed &p = *in.parsed;
  eh_frame_record &cie = p.records[cie_index];
  owner = nullptr;
  index = cie_index;
  // An earlier FDE already had this CIE merged, so its recorded target is reused and the table
  // isn't searched again.
  if (cie.merged) {
    owner = cie.kept_in;
    index = cie.kept;
    return;
  }
  if (!cie.removed) return;
  // The first kept FDE to reach a CIE brings it back. This comes before the early returns, so a
  // CIE that can't take part in merging still stays in the output for its FDE.
  cie.removed = false;
  if (st.relocatable || cie.summary < 0 || size_t(cie.summary) >= p.summaries.size()) return;
  eh_frame_cie_summary &sum = p.summaries[cie.summary];
  cie.personality_pcrel = (sum.personality_encoding & 0x70) == DW_EH_PE_pcrel;
  uint64_t personality = 0;
  if (sum.personality_encoding != DW_EH_PE_omit) {
    eh_personality per = in.personality ? in.personality(sum) : eh_personality{};
    if (!per.mergeable) return;
    personality = per.key;
    // Must be set before the summary is copied below, because eh_cie_equal compares this flag.
    sum.local_personality = per.local;
    if (st.position_independent && st.pcrel_allowed && per.binds_locally &&
        (sum.personality_encoding & 0x70) == 0) {
      cie.make_personality_relative = true;
      cie.personality_pcrel = true;
    }
  }
  auto m = std::make_unique<eh_discard_state::merged_cie>();
  m->summary = sum;
  // The key points into the same heap block, so the pointer stays good when the unique_ptr is
  // moved into the table.
  m->key = {&m->summary, personality, in.output_section_address};
  m->owner = &p;
  m->record = cie_index;
  const uint32_t h = eh_cie_hash_value(m->key);
  auto [lo, hi] = st.cies.equal_range(h);
  for (auto it = lo; it != hi; ++it) {
    if (!eh_cie_equal(it->second->key, m->key)) continue;
    eh_frame_record &kept = it->second->owner->records[it->second->record];
    // FDEs of the dropped CIE now follow the kept one, and eh_frame_output_offset reads this flag
    // from there, so a request made by either CIE must survive.
    kept.make_lsda_relative |= cie.make_lsda_relative;
    cie.removed = true;
    cie.merged = true;
    cie.kept_in = it->second->owner == &p ? nullptr : it->second->owner;
    cie.kept = it->second->record;
    owner = cie.kept_in;
    index = cie.kept;
    return;
  }
  st.cies.emplace(h, std::move(m));
}

}  // namespace

unsigned &eh_fde_encoding_warnings() {
  static unsigned count = 0;
  return count;
}

int eh_frame_discard(eh_discard_state &st, const eh_discard_input &in) {
  eh_frame_parsed &p = *in.parsed;
  // The old size is taken on the first pass only, so a repeated pass still compares with the size
  // of the input.
  if (!p.discarded_once) {
    p.old_size = uint32_t(in.size_as_read ? in.size_as_read : in.contents.size());
    p.discarded_once = true;
  }

  for (size_t i = 0; i < p.records.size(); ++i) {
    eh_frame_record &r = p.records[i];
    if (r.terminator) {
      r.removed = !in.last_in_output;
      continue;
    }
    // CIEs are not decided here; they come back only through an FDE that is kept. FDEs kept by an
    // earlier pass are skipped, so kept_fdes doesn't count them twice.
    if (r.is_cie || r.cie < 0 || !r.removed) continue;
    bool keep;
    if (in.linker_made) {
      // A section the linker made: kept when its address range is not 0.
      const unsigned w = eh_encoding_width(r.fde_encoding, st.pointer_size);
      // The address range follows the 4-byte length, the 4-byte CIE pointer and the initial
      // location: at width 8 it begins at byte 16 of the entry.
      const uint64_t at = uint64_t(r.input_offset) + 8 + w;
      keep = w && at + w <= in.contents.size() &&
             read_value(in.contents.data() + at, w, st.big_endian, r.fde_encoding & 8) != 0;
    } else {
      if (r.first_reloc >= in.relocs.size() ||
          in.relocs[r.first_reloc].offset != uint64_t(r.input_offset) + 8)
        QEL_ASSERT_FAILED();
      keep = !(in.code_discarded && in.code_discarded(r));
    }
    if (!keep) continue;
    if (st.position_independent &&
        (((r.fde_encoding & 0x70) == 0 && !r.make_relative) ||
         (r.fde_encoding & 0x70) == DW_EH_PE_aligned)) {
      st.search_table = false;
      if (st.hdr_wanted) {
        unsigned &n = eh_fde_encoding_warnings();
        // The counter passes 10 once, so the eleventh case gives the closing message and later
        // ones add nothing.
        if (n < 10)
          st.messages.push_back("FDE encoding in %pB(%pA) prevents .eh_frame_hdr table being created");
        else if (n == 10)
          st.messages.push_back("further warnings about FDE encoding preventing .eh_frame_hdr generation dropped");
        ++n;
      }
    }
    r.removed = false;
    ++st.kept_fdes;
    eh_frame_parsed *owner;
    int32_t index;
    merged_cie(st, in, r.cie, owner, index);
    r.kept_in = owner;
    r.kept = index;
  }

  p.new_size = eh_frame_assign_offsets(p, st.pointer_size);
  if (p.new_size != p.old_size) return 2;
  for (const eh_frame_record &r : p.records)
    if (!r.removed && r.output_offset != r.input_offset) return 1;
  return 0;
}
