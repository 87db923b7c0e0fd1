// Parsing of one input .eh_frame section into CIE/FDE records and CIE merge
// summaries, over its bytes and the offsets of its relocations.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct asection;

constexpr uint8_t DW_EH_PE_omit = 0xff;
constexpr uint8_t DW_EH_PE_pcrel = 0x10;
constexpr uint8_t DW_EH_PE_aligned = 0x50;

// Width in bytes of a pointer in `encoding`; 0 when it has none.
unsigned eh_encoding_width(uint8_t encoding, unsigned pointer_size);

// Skips the call-frame instructions in [*pos, end); false on an unknown
// opcode or an operand past the end.  *last_non_nop is where trailing
// DW_CFA_nop padding starts; set_loc receives each DW_CFA_set_loc operand.
bool eh_skip_non_nops(const uint8_t *&pos, const uint8_t *end,
                      unsigned address_width, const uint8_t *&last_non_nop,
                      std::vector<uint32_t> *set_loc_offsets,
                      const uint8_t *base);

struct eh_frame_reloc {
  uint64_t offset;
  uint64_t info;  // 0: a placeholder, allowed anywhere
};

struct eh_frame_cie_summary {
  uint32_t length = 0;
  uint8_t version = 0;
  std::string augmentation;
  uint64_t code_align = 0;
  int64_t data_align = 0;
  uint64_t ra_column = 0;
  uint64_t augmentation_size = 0;
  int64_t personality_reloc = -1;
  uint8_t personality_encoding = DW_EH_PE_omit;
  uint8_t lsda_encoding = DW_EH_PE_omit;
  uint8_t fde_encoding = DW_EH_PE_omit;
  uint8_t initial_insn_length = 0;
  bool can_make_lsda_relative = false;
  std::vector<uint8_t> initial_instructions;  // the first 50 bytes at most
  bool local_personality = false;  // set when the personality is resolved
};

struct eh_frame_parsed;

struct eh_frame_record {
  uint32_t input_offset = 0;
  uint32_t size = 0;  // length field + 4, trailing nops cut off
  uint32_t first_reloc = 0;
  uint32_t output_offset = 0;
  bool is_cie = false;
  bool terminator = false;
  bool removed = true;
  int32_t cie = -1;  // FDE: index of its CIE's record; -1 when discarded
  int32_t summary = -1;  // CIE: index into the summaries
  uint8_t fde_encoding = 0;
  uint8_t lsda_encoding = DW_EH_PE_omit;
  uint8_t lsda_offset = 0;
  uint8_t personality_offset = 0;
  uint8_t augmentation_string_length = 0;
  uint8_t augmentation_data_length = 0;
  bool personality_aligned_8 = false;
  bool make_relative = false;
  bool add_augmentation_size = false;
  bool add_fde_encoding = false;
  bool make_lsda_relative = false;
  bool make_personality_relative = false;  // CIE: absolute personality made PC-relative
  bool personality_pcrel = false;          // CIE: the personality field is PC-relative
  bool merged = false;                     // CIE: removed in favour of `kept_in`
  bool gc_mark = false;                    // CIE: its relocations were marked
  // After discarding: for an FDE the CIE it uses, for a merged CIE the one
  // it was merged with; `kept_in` NULL means this section.
  eh_frame_parsed *kept_in = nullptr;
  int32_t kept = -1;
  std::vector<uint32_t> set_loc;  // operand offsets from the initial location
};

struct eh_frame_parse_options {
  unsigned pointer_size = 8;
  bool big_endian = false;
  bool aarch64 = true;
  bool position_independent = false;
  bool pcrel_allowed = true;  // the back end lets pointers become PC-relative
  bool linker_made = false;  // a section the linker made, without relocations
};

struct eh_frame_parsed {
  // After a failed parse: the section's entries run outside their bounds.
  bool corrupt = false;
  std::vector<eh_frame_record> records;
  std::vector<eh_frame_cie_summary> summaries;
  unsigned cie_count = 0;
  std::vector<std::string> map_messages;  // zero-range FDEs dropped
  // Set by the discarding pass.
  uint32_t old_size = 0;  // size as read
  uint32_t new_size = 0;
  bool discarded_once = false;
  // Where the section lands in its output section: the section's own
  // output offset when `section` is set, else `output_offset`.
  asection *section = nullptr;
  uint64_t output_offset = 0;
};

// Offset of the parsed section inside its output section.
uint64_t eh_frame_position(const eh_frame_parsed &parsed);

// Parses `data`; `relocs` sorted by offset.  False (with `error` saying
// what was wrong) when the section cannot be parsed.
bool eh_frame_parse(std::span<const uint8_t> data,
                    std::span<const eh_frame_reloc> relocs,
                    const eh_frame_parse_options &options, eh_frame_parsed &out,
                    std::string &error);
