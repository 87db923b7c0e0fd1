// Stand-ins for the library services the debug reader depends on: plain
// section reads, no separate debug files found, and relocated contents as
// far as the library's relocation slots give them.
#include "objfile/debug/dwarf-external.h"

#include "objfile/qel-link.h"
#include "objfile/qel-reloc.h"

#include <cstdlib>
#include <vector>

namespace qel_dwarf {

bool read_section_whole(qel *file, asection *section, qel_byte *buffer) {
  return qel_read_whole_section(file, section, &buffer);
}

char *find_debug_file_by_build_id(qel *, const char *) { return nullptr; }
char *find_debug_file_by_link(qel *, const char *) { return nullptr; }
char *find_alt_debug_file(qel *, const char *) { return nullptr; }

asymbol **link_load_symbols(qel *file) {
  if (file->output_symbols) return file->output_symbols;
  long bytes = file->target->symbol_table_bytes(file);
  if (bytes <= 0) return nullptr;
  auto **symbols = static_cast<asymbol **>(qel_arena_alloc(file, bytes));
  if (!symbols) return nullptr;
  long count = file->target->read_symbols(file, symbols);
  if (count < 0) return nullptr;
  file->output_symbols = symbols;
  file->symbol_count = uint32_t(count);
  return symbols;
}

// The generic linker is not in this library yet: no table is needed by the
// stand-in below.
qel_link_symbol_table *new_link_table(qel *) { return nullptr; }
void free_link_table(qel_link_symbol_table *) {}

qel_byte *relocated_section_contents(qel *file, qel_link_info *,
                                     qel_link_order *order, qel_byte *buffer,
                                     asymbol **) {
  // The relocation framework is not in this library yet: the contents
  // come back as stored.
  asection *section = order->u.indirect.section;
  return read_section_whole(file, section, buffer) ? buffer : nullptr;
}

}  // namespace qel_dwarf
