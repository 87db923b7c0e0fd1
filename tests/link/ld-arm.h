// qel-ld's 32-bit ARM links: the output format taken from the first
// input, and the ARM link options with the file that holds the link's own
// glue sections.
#pragma once

#include <string>
#include <vector>

#include "objfile/qel-link.h"
#include "tests/link/ld-config.h"

// The target of the output: the first object's when it is an ARM ELF
// file ("elf32-bigarm" with --be8 as well), else "elf64-littleaarch64".
std::string ld_output_target(const ld_config &config);

// Whether the output is a 32-bit ARM file.
bool ld_is_arm_output(const qel *output);

// Hands the ARM options to the link table and makes the file of the glue
// sections, appended to `objects` so that they are laid out with the
// inputs.  False after a "qel-ld: ..." report.
bool ld_arm_set_options(qel *output, qel_link_info *link, const ld_config &config,
                        std::vector<qel *> &objects);
// The library-wide ARM switches read when the link table is made
// (--long-plt); called before it is made.
void ld_arm_set_table_switches(const ld_config &config);

// Whether `file` is the file of the linker's glue sections.
bool ld_arm_is_glue_file(const qel *file);

// Closes the glue file once the output is written.
void ld_arm_release();

// 1 when the entry symbol `name` is Thumb code: the entry address says so
// in its bit 0.
qel_vma ld_arm_entry_thumb_bit(qel_link_info *link, const char *name);
