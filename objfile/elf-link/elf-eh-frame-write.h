// Rewriting one parsed .eh_frame section into its output form: entries
// moved to their output offsets, removed ones gone, lengths and CIE
// pointers recomputed, pointers made PC-relative where the discarding
// pass chose so, and the .eh_frame_hdr search entries of kept FDEs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "objfile/elf-link/elf-eh-frame-parse.h"

struct asection;

struct eh_frame_hdr_entry {
  uint64_t initial_location;
  uint64_t range;
  uint64_t fde;  // address of the FDE
  asection *origin = nullptr;  // the input .eh_frame, for messages
};

struct eh_frame_write_options {
  unsigned pointer_size = 8;
  bool big_endian = false;
  bool relocatable = false;
  uint64_t section_address = 0;  // output address of the input section
  std::optional<uint64_t> got_address;  // _GLOBAL_OFFSET_TABLE_, when defined
};

// `pointer_size` 2, 4 or 8: the encoding of the same pointer PC-relative.
uint8_t eh_make_pc_relative(uint8_t encoding, unsigned pointer_size);

// Rewrites `contents` (relocated, the size as read) into the section's
// new size.  Search-table entries go to `table` when it is given.  False
// with `error` when a data-relative FDE meets a link without a GOT symbol,
// a text-relative FDE meets a search table, or the bytes no longer say
// what the parser read (a damaged input).
// `messages` receives what the link reports and goes on after.
bool eh_frame_rewrite(const eh_frame_parsed &parsed, std::vector<uint8_t> &contents,
                      const eh_frame_write_options &options,
                      std::vector<eh_frame_hdr_entry> *table,
                      std::vector<std::string> &messages, std::string &error);
