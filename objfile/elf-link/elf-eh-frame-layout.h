// Output layout of a parsed .eh_frame section once its kept entries are
// known, and the output offset of an input offset in it.
#pragma once

#include <cstdint>

#include "objfile/elf-link/elf-eh-frame-parse.h"

// Output offsets of the records not removed; returns the new section size
// (the end rounded up to 4).
uint32_t eh_frame_assign_offsets(eh_frame_parsed &parsed, unsigned pointer_size);

constexpr uint64_t EH_OFFSET_REMOVED = ~uint64_t(0);
constexpr uint64_t EH_OFFSET_NOW_PCREL = ~uint64_t(0) - 1;

// The output offset of input `offset`: EH_OFFSET_REMOVED inside a removed
// entry, EH_OFFSET_NOW_PCREL where the field's relocation is no longer
// needed because the field became PC-relative.
uint64_t eh_frame_output_offset(const eh_frame_parsed &parsed, unsigned pointer_size,
                                uint32_t old_size, uint32_t new_size, uint64_t offset);
