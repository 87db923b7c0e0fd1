// The library services the debug reader depends on: whole (decompressed)
// section reads, separate and alternate debug files, the symbols and the
// generic link table of a throw-away link, and relocated contents.
#include "objfile/debug/dwarf-external.h"

#include "objfile/qel-debugfile.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-link.h"
#include "objfile/qel-reloc.h"

#include <cstdlib>
#include <vector>

namespace qel_dwarf {

bool read_section_whole(qel *file, asection *section, qel_byte *buffer) {
  return qel_read_whole_section(file, section, &buffer);
}

char *find_debug_file_by_build_id(qel *file, const char *debug_dir) {
  return qel_find_debug_file_by_build_id(file, debug_dir);
}
char *find_debug_file_by_link(qel *file, const char *debug_dir) {
  return qel_find_debug_file_by_link(file, debug_dir);
}
char *find_alt_debug_file(qel *file, const char *debug_dir) {
  return qel_find_alt_debug_file(file, debug_dir);
}

asymbol **link_load_symbols(qel *file) {
  return qel_link_load_symbols(file) ? file->output_symbols : nullptr;
}

qel_link_symbol_table *new_link_table(qel *file) { return _qel_generic_new_link_table(file); }

void free_link_table(qel *file, qel_link_symbol_table *table) {
  if (table) _qel_generic_link_table_free(file);
}

qel_byte *relocated_section_contents(qel *file, qel_link_info *link,
                                     qel_link_order *order, qel_byte *buffer,
                                     asymbol **symbols) {
  return qel_relocated_section_contents(file, link, order, buffer, false, symbols);
}

}  // namespace qel_dwarf
