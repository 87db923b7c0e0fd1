// The last step of a PE final link (data directories from linker symbols,
// the sorted exception table) and the helpers it shares.
#pragma once

#include "objfile/qel-core.h"
#include "objfile/qel-section.h"

struct qel_link_info;

// Fills directories 1, 9, 10, 12 and 13 of the output from the link's
// symbols and sorts its .pdata; false after any step reported a fault
// (the later steps still run).
bool _qel_pe_finish_final_link(qel *output, qel_link_info *link);
// qsort order of 8-byte .pdata entries: by their first little-endian
// 32-bit word, unsigned.
int pe_pdata_entry_compare(const void *a, const void *b);
// section address <= value < section address + size.
bool pe_section_contains_address(const asection *section, qel_vma value);
