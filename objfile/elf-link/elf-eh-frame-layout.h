// Output layout of a parsed .eh_frame section once its kept entries are
// known, the output offset of an input offset in it, and the move of a
// symbol defined inside it.
#pragma once

#include <cstdint>

#include "objfile/elf-link/elf-eh-frame-parse.h"

// Output offsets of the records not removed; returns the new section size
// (the end rounded up to 4).
uint32_t eh_frame_assign_offsets(eh_frame_parsed &parsed, unsigned pointer_size);

// Bytes an entry grows by in the output: the letters and data bytes the
// link adds to its augmentation.
unsigned eh_frame_additions(const eh_frame_record &record);

constexpr uint64_t EH_OFFSET_REMOVED = ~uint64_t(0);
constexpr uint64_t EH_OFFSET_NOW_PCREL = ~uint64_t(0) - 1;

// The output offset of input `offset`: EH_OFFSET_REMOVED inside a removed
// entry, EH_OFFSET_NOW_PCREL where the field's relocation is no longer
// needed because the field became PC-relative.
uint64_t eh_frame_output_offset(const eh_frame_parsed &parsed, unsigned pointer_size,
                                uint32_t old_size, uint32_t new_size, uint64_t offset);

// How far a symbol at input `offset` of the section moves.
int64_t eh_frame_offset_adjust(const eh_frame_parsed &parsed, unsigned pointer_size,
                               uint64_t offset);
