// The classic .eh_frame_hdr: its size and its contents, a header with the
// encoded .eh_frame pointer and, when the table can be built, the FDE
// count and the binary-search table sorted by initial location.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "objfile/elf-link/elf-eh-frame-write.h"

constexpr uint8_t EH_HDR_PCREL_SDATA4 = 0x1b;
constexpr uint8_t EH_HDR_UDATA4 = 0x03;
constexpr uint8_t EH_HDR_DATAREL_SDATA4 = 0x3b;

// 8 without a table, else 12 + 8 per kept FDE.
uint64_t eh_frame_hdr_size(bool search_table, uint64_t kept_fdes);

struct eh_frame_hdr_layout {
  uint64_t hdr_address = 0;       // output address of .eh_frame_hdr
  uint64_t eh_frame_address = 0;  // output address of .eh_frame
  bool big_endian = false;
  bool elf64 = true;
};

// Sorts `entries` by initial location, then range.
void eh_frame_hdr_sort(std::vector<eh_frame_hdr_entry> &entries);

// One failure of the table: its message and the entries it is about (the
// overlapping FDE's predecessor in `other`), so that it names their input.
struct eh_frame_hdr_problem {
  std::string message;
  eh_frame_hdr_entry entry;
  std::optional<eh_frame_hdr_entry> other;
};

// The header's bytes; the table is written when `entries` holds exactly
// `kept_fdes` entries.  False (the bytes still filled) with `error` on a
// value that does not fit in 32 bits or on overlapping FDEs; `problems`,
// when given, gets the first entry of each kind.
bool eh_frame_hdr_contents(std::vector<eh_frame_hdr_entry> entries, uint64_t kept_fdes,
                           const eh_frame_hdr_layout &layout, std::vector<uint8_t> &out,
                           std::string &error,
                           std::vector<eh_frame_hdr_problem> *problems = nullptr);
