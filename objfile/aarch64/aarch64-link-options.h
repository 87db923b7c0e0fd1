// The AArch64 link options a linker sets once before loading its inputs,
// the PLT templates they choose between, and the link set-up of build
// attributes and feature properties.
#pragma once

#include <cstdint>

#include "objfile/elf/elf-props.h"
#include "objfile/qel-link.h"

struct aarch64_protection_opts {
  uint32_t plt_kind;            // bit 0 BTI entries, bit 1 PAC entries
  uint32_t bti_report;          // 0 none, 1 warning, 2 error
  uint32_t gcs_mode;            // 0 never, 1 implicit, 2 always
  uint32_t gcs_report;          // 0 none, 1 warning, 2 error, 3 unset
  uint32_t gcs_report_dynamic;  // the same, for shared inputs
};

struct aarch64_memtag_opts {
  uint32_t mode;  // 2: no memory-tagging dynamic tag
  uint32_t stack;
};

// Bits of the erratum 843419 option.
enum erratum_84319_opts : int {
  ERRAT_NONE = 1,
  ERRAT_ADR = 2,
  ERRAT_ADRP = 4,
};

extern const uint32_t aarch64_plt_header_plain[8];
extern const uint32_t aarch64_plt_entry_plain[4];

void qel_elf64_aarch64_set_options(qel *output, qel_link_info *link, int option_a,
                                   int option_b, int third, int fix_835769,
                                   int fix_843419, int no_apply_dynamic_relocs,
                                   const aarch64_protection_opts *protection,
                                   const aarch64_memtag_opts *memtag);
// The ILP32 instance takes the same options in the same way.
inline constexpr auto &qel_elf32_aarch64_set_options = qel_elf64_aarch64_set_options;

qel *_qel_aarch64_link_setup_obj_attrs(qel_link_info *link);
qel *_qel_aarch64_link_setup_properties(qel_link_info *link);
qel *elf64_aarch64_setup_link_attributes(qel_link_info *link);
qel *elf64_aarch64_setup_link_properties(qel_link_info *link);
bool elf64_aarch64_merge_feature_property(qel_link_info *link, qel *a_file,
                                          qel *b_file, elf_property *a,
                                          elf_property *b);
