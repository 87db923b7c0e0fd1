// SFrame section merging in an ELF link: each input .sframe is decoded
// into a state hung on the section, functions of discarded code are
// marked, the kept functions of every input are appended in link order to
// the link's encoder with their start addresses re-based, and the encoder
// writes the output .sframe.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "objfile/elf-link/elf-gc.h"
#include "sframe/sframe-api.h"

struct sframe_function_link_record {
  uint8_t deleted = 0;
  uint32_t reloc_offset = 0;  // of the relocation that sets the start
  uint32_t reloc_index = 0;   // its index in the section's relocations
};

// Per parsed input .sframe (section link info kind 7).
struct sframe_section_state {
  sframe_decoder_ctx *decoder = nullptr;
  int state = 0;  // 1 parsed, 2 merged
  uint32_t function_count = 0;
  std::vector<sframe_function_link_record> records;
  ~sframe_section_state() { sframe_decoder_release(&decoder); }
};

constexpr uint64_t SFRAME_OFFSET_NONE = ~uint64_t(0);

// Decodes `contents` and records which relocation sets each function's
// start.  False on failure; `bad_version` is then the version found when
// it was not 3, else 0.
bool sframe_state_parse(sframe_section_state &state, std::span<const uint8_t> contents,
                        std::span<const Elf_Internal_Rela> relocs, bool linker_made,
                        unsigned &bad_version);

// Marks the functions whose relocation `deleted` (index, offset) says
// refers to discarded code; true when one was newly marked.
bool sframe_state_mark_deleted(sframe_section_state &state, bool linker_made_without_relocs,
                               const std::function<bool(uint32_t index, uint64_t offset)> &deleted);

enum class sframe_merge_status { merged, nothing, abi_mismatch, encoding_mismatch, failed };

// Appends the kept functions of one input to `encoder` (made on the first
// merge from the input's header).  `relocated` is the input's contents
// with relocations applied; `section_output_offset` its offset in the
// output .sframe.
sframe_merge_status sframe_state_merge(sframe_encoder_ctx *&encoder, sframe_section_state &state,
                                       std::span<const uint8_t> relocated,
                                       uint64_t section_output_offset, bool relocatable,
                                       bool linker_made, bool big_endian);

// Output offset of the relocation at `offset` (a start field) of an input
// not yet merged, minus the input's output offset; SFRAME_OFFSET_NONE for
// a deleted function or an offset that is no start field.
uint64_t sframe_state_output_offset(const sframe_section_state &state,
                                    const sframe_encoder_ctx *encoder, uint64_t offset,
                                    uint64_t section_output_offset);

// The output section's bytes, sorted unless `relocatable`; false with
// `err` when the encoder cannot write them.
bool sframe_serialize_output(sframe_encoder_ctx *encoder, bool relocatable,
                             std::vector<uint8_t> &out, int &err);

typedef bool (*elf_reloc_deleted_fn)(qel_vma offset, void *cursor);

bool _qel_elf_parse_sframe(qel *input, qel_link_info *link, asection *section,
                           elf_reloc_cursor *cursor);
bool _qel_elf_discard_section_sframe(asection *section, elf_reloc_deleted_fn deleted,
                                     elf_reloc_cursor *cursor);
bool _qel_elf_set_output_sframe(qel *output, qel_link_info *link);
bool _qel_elf_merge_section_sframe(qel *output, qel_link_info *link, asection *section,
                                   qel_byte *contents);
qel_vma _qel_elf_sframe_output_offset(qel *output, qel_link_info *link, asection *section,
                                      qel_vma offset);
bool _qel_elf_write_sframe(qel *output, qel_link_info *link);
bool _qel_elf_sframe_inputs_present(qel_link_info *link);
bool _qel_elf_sframe_output_present(qel_link_info *link);
// Frees the parsed state of an input section (section clean-up).
void _qel_elf_release_sframe_info(asection *section);
