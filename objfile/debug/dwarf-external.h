// The services the debug reader takes from the rest of the library:
// reading a (possibly compressed) section whole, finding separate and
// alternate debug files, and a section's contents with its relocations
// applied.  Every such call of the reader goes through this one header.
#pragma once

#include "objfile/qel.h"

namespace qel_dwarf {

// The whole contents of `section` into `buffer` (which holds the section's
// size limit); decompresses a compressed section.
bool read_section_whole(qel *file, asection *section, qel_byte *buffer);

// Path of a separate debug file (heap, the caller frees it) or NULL.
char *find_debug_file_by_build_id(qel *file, const char *debug_dir);
char *find_debug_file_by_link(qel *file, const char *debug_dir);
char *find_alt_debug_file(qel *file, const char *debug_dir);

// Loads the file's symbols for linking; its output symbol array or NULL.
asymbol **link_load_symbols(qel *file);

// The generic link table a throw-away link context needs, and its release.
qel_link_symbol_table *new_link_table(qel *file);
void free_link_table(qel *file, qel_link_symbol_table *table);

// The contents of the section `order` copies, with its relocations applied
// for the link `link`, resolved against `symbols`, into `buffer`; NULL on
// failure.
qel_byte *relocated_section_contents(qel *file, qel_link_info *link,
                                     qel_link_order *order, qel_byte *buffer,
                                     asymbol **symbols);

}  // namespace qel_dwarf
