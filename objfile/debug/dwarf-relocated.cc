// Contents of a debug section ready for the readers: plain for executables,
// dynamic objects and sections without relocations; with the relocations
// applied for relocatable inputs.
#include <cstdlib>

#include "objfile/debug/dwarf-external.h"

qel_byte *_qel_relocated_debug_contents(qel *file, asection *section,
                                        qel_byte *buffer, asymbol **symbols) {
  flagword kind = file->flags & (FILE_HAS_RELOCS | FILE_EXECUTABLE |
                                 FILE_DYNAMIC_OBJECT);
  qel_byte *target = buffer;
  if (!target) {
    target = static_cast<qel_byte *>(
        malloc(qel_section_limit(file, section) + 1));
    if (!target) {
      qel_set_error(QEL_E_NO_MEMORY);
      return nullptr;
    }
  }
  qel_byte *result;
  if (kind != FILE_HAS_RELOCS || !(section->flags & SECTION_HAS_RELOCS)) {
    result = qel_dwarf::read_section_whole(file, section, target) ? target
                                                                  : nullptr;
  } else {
    if (!symbols) symbols = qel_dwarf::link_load_symbols(file);
    result = symbols ? qel_dwarf::relocated_section_contents(file, section,
                                                             target, symbols)
                     : nullptr;
  }
  if (!result && !buffer) free(target);
  return result;
}
