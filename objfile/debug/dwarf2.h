// Entry points of the debug-information reader: nearest line, symbol line
// and inlined callers from DWARF 2 to 5, the DWARF 1 line lookup, and the
// release of the per-file reader state kept in a format-data slot.
#pragma once

#include <cstdint>

#include "objfile/qel-types.h"

struct asymbol;
struct asection;

struct debug_section_name_pair {
  const char *uncompressed;
  const char *compressed;
};

// The 27 debug-section name pairs, then a pair of two NULLs.
extern const debug_section_name_pair debug_section_name_pairs[];

// 0 nothing found, 1 the DWARF data answered, 2 only the symbol table named
// a function.  `state` is the file's reader-state slot.
int _qel_dwarf2_lookup_line_with_alt(
    qel *file, const char *alt_filename, asymbol **symbols, asymbol *symbol,
    asection *section, qel_vma offset, const char **file_name,
    const char **function_name, unsigned int *line,
    unsigned int *discriminator, const debug_section_name_pair *names,
    void **state);
int _qel_dwarf2_lookup_line(qel *file, asymbol **symbols, asymbol *symbol,
                            asection *section, qel_vma offset,
                            const char **file_name,
                            const char **function_name, unsigned int *line,
                            unsigned int *discriminator,
                            const debug_section_name_pair *names,
                            void **state);
bool _qel_dwarf2_next_inlined_caller(qel *file, const char **file_name,
                                     const char **function_name,
                                     unsigned int *line, void **state);
int64_t _qel_dwarf2_symbol_load_bias(asymbol **symbols, void **state);
void _qel_dwarf2_release_debug_state(qel *file, void **state);

bool _qel_dwarf1_lookup_line(qel *file, asymbol **symbols, asection *section,
                             qel_vma offset, const char **file_name,
                             const char **function_name, unsigned int *line,
                             void **state);
void _qel_dwarf1_release(qel *file, void **state);
