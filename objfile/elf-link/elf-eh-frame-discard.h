// The discarding pass over parsed .eh_frame sections: FDEs of discarded
// code are dropped, the CIEs kept FDEs use are merged across all inputs
// of an output section, and every kept entry gets its output offset.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "objfile/elf-link/elf-eh-frame-merge.h"
#include "objfile/elf-link/elf-eh-frame-parse.h"

// A CIE's personality as the link resolved it.
struct eh_personality {
  bool mergeable = true;  // false: the CIE stays apart
  uint64_t key = 0;       // link entry, or (file id, local symbol index)
  bool local = false;     // a local symbol
  bool binds_locally = false;
};

// Link-wide state of the pass: the CIE merge table, the kept-FDE count
// and whether a .eh_frame_hdr search table can still be built.
struct eh_discard_state {
  unsigned pointer_size = 8;
  bool big_endian = false;
  bool relocatable = false;
  bool position_independent = false;
  bool pcrel_allowed = true;  // the back end's eh_may_be_pcrel
  bool hdr_wanted = false;    // a .eh_frame_hdr was asked for
  bool search_table = true;
  uint64_t kept_fdes = 0;
  std::vector<std::string> messages;  // for the link's error report

  struct merged_cie {
    eh_cie_key key;
    eh_frame_cie_summary summary;  // the key points here
    eh_frame_parsed *owner;
    int32_t record;
  };
  std::unordered_multimap<uint32_t, std::unique_ptr<merged_cie>> cies;
};

// One section for the pass.
struct eh_discard_input {
  eh_frame_parsed *parsed;
  std::span<const uint8_t> contents;  // as read (linker-made sections)
  uint64_t size_as_read = 0;          // 0: the size of `contents`
  std::span<const eh_frame_reloc> relocs;
  bool last_in_output = false;
  bool linker_made = false;  // made by the linker, without relocations
  uint64_t output_section_address = 0;
  // True when the FDE's code (the target of its first relocation) was
  // discarded.
  std::function<bool(const eh_frame_record &fde)> code_discarded;
  // The resolved personality of a CIE's summary.
  std::function<eh_personality(const eh_frame_cie_summary &)> personality;
};

// 0 nothing changed, 1 offsets changed, 2 the section size changed.
int eh_frame_discard(eh_discard_state &state, const eh_discard_input &input);

// Warnings about FDE encodings that forbid the search table, counted per
// process: the message for the first ten, the closing one after them.
unsigned &eh_fde_encoding_warnings();
