// Nearest-line lookup, inlined callers, line lists and the symbol printer
// of the PE/COFF targets, and the release of their line-lookup state.
#pragma once

#include "objfile/qel-symbol.h"
#include "objfile/qel-types.h"

struct debug_section_name_pair;

bool coff_find_nearest_line_with_names(qel *file, asymbol **symbols,
                                       asection *section, qel_vma offset,
                                       const char **file_name,
                                       const char **function_name,
                                       unsigned int *line,
                                       const debug_section_name_pair *names);
bool coff_nearest_line(qel *file, asymbol **symbols, asection *section,
                       qel_vma offset, const char **file_name,
                       const char **function_name, unsigned int *line,
                       unsigned int *discriminator);
bool coff_inline_caller(qel *file, const char **file_name,
                        const char **function_name, unsigned int *line);
void *coff_symbol_line_info(qel *file, asymbol *symbol);
// `how`: 0 the name, 1 a short tag, 2 everything.
void coff_show_symbol(qel *file, void *stream, asymbol *symbol, int how);
// Frees the DWARF and stabs state of a file (part of dropping its cached
// data).
void coff_release_line_state(qel *file);
