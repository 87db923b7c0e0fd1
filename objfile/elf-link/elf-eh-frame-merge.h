// Merging of identical CIEs across the parsed .eh_frame inputs of one
// output section: the merge key's hash and equality, and the pass that
// keeps the first of each group.
#pragma once

#include <cstdint>
#include <vector>

#include "objfile/elf-link/elf-eh-frame-parse.h"

// The merge key of a CIE: its summary, the resolved personality (0 when
// none) and the address of the output section that holds it.
struct eh_cie_key {
  const eh_frame_cie_summary *summary;
  uint64_t personality;
  uint64_t output_section_address;
};

uint32_t eh_cie_hash_value(const eh_cie_key &key);
bool eh_cie_equal(const eh_cie_key &a, const eh_cie_key &b);

// A CIE of input `section`, record `record`.
struct eh_cie_ref {
  unsigned section;
  unsigned record;
  bool operator==(const eh_cie_ref &) const = default;
};

// For every CIE of `inputs` (in order), the CIE it is merged with: itself
// when it is kept.  `personality[s][i]` is the resolved personality of
// summary i of input s.
std::vector<std::vector<eh_cie_ref>> eh_merge_cies(
    const std::vector<const eh_frame_parsed *> &inputs,
    const std::vector<std::vector<uint64_t>> &personality,
    uint64_t output_section_address);
