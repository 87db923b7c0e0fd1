// The secure-gateway steps of ARM stub planning (the "__acle_se_" scan of
// an input and the check of an input import library) and keeping
// ".gnu.sgstubs" through garbage collection.
#pragma once

#include "objfile/arm/elf32-arm.h"
#include "objfile/qel-hash.h"

// Makes the veneers of `input`'s entry functions (adding them to *made);
// false after a reported error or when the symbols cannot be read.
bool elf32_arm_cmse_scan(qel *input, qel_link_info *link, elf32_arm_linker_table *t,
                         int cpu_arch, int cpu_arch_profile, int *made);
// Pins the veneers an earlier link's import library lists and sets where
// the others begin; `scan_made` is the scans' count of veneers.  Veneers
// it makes for entry functions gone from the inputs add to *made.
bool elf32_arm_cmse_check_import_library(qel_link_info *link, elf32_arm_linker_table *t,
                                         int scan_made, int *made);
// Stub-table walk: prints each veneer that no import library placed.
bool elf32_arm_list_new_sg_entry(qel_hash_entry *entry, void *link_info);
// Called before garbage collection.
void qel_elf32_arm_keep_sg_stubs_section(qel_link_info *link);
// The back end's choice of import-library symbols: with a secure-gateway
// import library, the functions that have a "__acle_se_" twin.
unsigned int elf32_arm_filter_import_library_symbols(qel_link_info *link, asymbol **symbols,
                                                     unsigned int count);
