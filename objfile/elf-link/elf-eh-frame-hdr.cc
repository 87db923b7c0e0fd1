// .eh_frame_hdr contents: the header fields and the sorted search table,
// with its overflow and overlap checks.
#include "objfile/elf-link/elf-eh-frame-hdr.h"

#include <algorithm>

namespace {

void put32(uint8_t *p, uint32_t v, bool big) {
  for (unsigned i = 0; i < 4; ++i) p[big ? 3 - i : i] = uint8_t(v >> (8 * i));
}

}  // namespace

// The 12 bytes are four bytes of version and encodings, the 4-byte .eh_frame pointer and the
// 4-byte count. Three kept FDEs give 36 bytes.
uint64_t eh_frame_hdr_size(bool search_table, uint64_t kept_fdes) {
  return search_table ? 12 + 8 * kept_fdes : 8;
}

void eh_frame_hdr_sort(std::vector<eh_frame_hdr_entry> &entries) {
  // At equal locations the shorter range goes first, so an empty FDE in front of another at the
  // same address isn't taken for an overlap.
  std::sort(entries.begin(), entries.end(), [](const eh_frame_hdr_entry &a, const eh_frame_hdr_entry &b) {
    return a.initial_location != b.initial_location ? a.initial_location < b.initial_location
                                                    : a.range < b.range;
  });
}

bool eh_frame_hdr_contents(std::vector<eh_frame_hdr_entry> entries, uint64_t kept_fdes,
                           const eh_frame_hdr_layout &l, std::vector<uint8_t> &out,
                           std::string &error, std::vector<eh_frame_hdr_problem> *problems) {
  // Any mismatch with the kept count gives the 8-byte header without a table, and this still
  // counts as success.
  const bool table = entries.size() == kept_fdes;
  out.assign(eh_frame_hdr_size(table, kept_fdes), 0);
  out[0] = 1;
  out[1] = EH_HDR_PCREL_SDATA4;
  out[2] = table ? EH_HDR_UDATA4 : 0xff;
  out[3] = table ? EH_HDR_DATAREL_SDATA4 : 0xff;
  // The pointer is relative to its own field at byte 4: a header at 0x1000 and .eh_frame at 0x1020
  // store 0x1c.
  put32(&out[4], uint32_t(l.eh_frame_address - (l.hdr_address + 4)), l.big_endian);
  if (!table) return true;
  put32(&out[8], uint32_t(kept_fdes), l.big_endian);
  eh_frame_hdr_sort(entries);
  bool overflow = false, overlap = false;
  std::optional<eh_frame_hdr_problem> first_overflow, first_overlap;
  // A 32-bit field that, sign-extended and added to the header's address,
  // does not give the value back.
  auto fits = [&](uint64_t value) {
    if (!l.elf64) return true;
    // A distance of 0x80000000 sign-extends to 0xffffffff80000000 and fails, while -16 comes back
    // unchanged and fits.
    const uint64_t d = value - l.hdr_address;
    return uint64_t(int64_t(int32_t(uint32_t(d)))) == d;
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    const eh_frame_hdr_entry &e = entries[i];
    if (!fits(e.initial_location) || !fits(e.fde)) {
      if (!overflow) first_overflow = eh_frame_hdr_problem{".eh_frame_hdr entry overflow", e, {}};
      overflow = true;
    }
    // Works on neighbours, so it depends on the sort above. An FDE that begins exactly where the
    // previous one ends is no overlap.
    if (i && e.initial_location < entries[i - 1].initial_location + entries[i - 1].range) {
      if (!overlap)
        first_overlap =
            eh_frame_hdr_problem{".eh_frame_hdr refers to overlapping FDEs", e, entries[i - 1]};
      overlap = true;
    }
    // Written even after a failed check, so the caller gets a full table along with the error.
    put32(&out[12 + 8 * i], uint32_t(e.initial_location - l.hdr_address), l.big_endian);
    put32(&out[16 + 8 * i], uint32_t(e.fde - l.hdr_address), l.big_endian);
  }
  error.clear();
  if (overflow) error = ".eh_frame_hdr entry overflow";
  if (overlap) error += std::string(error.empty() ? "" : "\n") + ".eh_frame_hdr refers to overlapping FDEs";
  if (problems) {
    if (first_overflow) problems->push_back(*first_overflow);
    if (first_overlap) problems->push_back(*first_overlap);
  }
  return !overflow && !overlap;
}
