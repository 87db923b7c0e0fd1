// Operations shared by the PE/COFF writers: the symbol-table writer used
// by the image and object writers, and the writer slots of the targets.
#pragma once

#include "objfile/coff/coff-internal.h"

unsigned coff_count_linenumbers(qel *file);
bool coff_renumber_symbols(qel *file, int *first_undefined);
void coff_mangle_symbols(qel *file);
bool coff_write_symbols(qel *file);
bool coff_write_linenumbers(qel *file);
bool qel_coff_set_symbol_class(qel *file, asymbol *symbol, unsigned int cls);

// True for a symbol whose record is a `coff_symbol_record`.
bool coff_symbol_is_native(const asymbol *symbol);
// True for names of debugging sections.
bool coff_debug_section_name(const char *name);

bool pei_assign_file_positions(qel *file);
bool pe_assign_file_positions(qel *file);
bool pei_write_section_contents(qel *file, asection *section, const void *data,
                                file_ptr offset, qel_size_type count);
bool pei_write_contents(qel *file);
bool pe_write_contents(qel *file);
bool pei_write_relocs(qel *file, int first_undefined);
bool pei_apply_checksum(qel *file);
uint16_t pei_compute_checksum(qel *file, uint64_t *length);
int coff_headers_size(qel *file, qel_link_info *link);
// The section's COFF data and PE extra, made zeroed when missing.
bool pe_ensure_section_data(qel *file, asection *s);
// The private-data copy slots of the PE targets.
bool pe_copy_header_private(qel *input, qel *output);
bool _qel_pe_copy_file_private(qel *input, qel *output);
bool _qel_pe_copy_section_private(qel *input, asection *input_section,
                                  qel *output, asection *output_section,
                                  qel_link_info *link);
void _qel_pe_describe_symbol(qel *file, asymbol *symbol, qel_symbol_info *info);
