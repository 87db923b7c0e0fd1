// Choosing the symbols of an import library: the output's global symbols
// that the link really defines.
#include "objfile/elf-link/elf-import-symbols.h"

#include "objfile/elf/elf-backend.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"

namespace {

bool is_candidate(qel *output, asymbol *sym) {
  const elf_backend_data *bed =
      output && qel_is_elf_file(output) ? get_elf_backend_data(output) : nullptr;
  if (bed && bed->treat_symbol_as_global)
    return bed->treat_symbol_as_global(output, sym);
  return (sym->flags & (SYMBOL_GLOBAL | SYMBOL_WEAK | SYMBOL_UNIQUE_GLOBAL)) ||
         qel_is_und_section(sym->section) ||
         (sym->section && (sym->section->flags & SECTION_COMMON));
}

}  // namespace

unsigned int _qel_elf_select_import_symbols(qel_link_info *link,
                                            asymbol **symbols,
                                            unsigned int count) {
  unsigned int kept = 0;
  for (unsigned int i = 0; i < count; i++) {
    asymbol *sym = symbols[i];
    if (!sym || !sym->name || !is_candidate(link->output_file, sym)) continue;
    qel_link_hash_entry *h =
        qel_link_symbol_lookup(link->hash, sym->name, false, false, false);
    if (!h || (h->kind != LINK_HASH_DEFINED && h->kind != LINK_HASH_DEFWEAK) ||
        (h->flags & LINK_HASH_DRIVER_BITS))
      continue;
    symbols[kept++] = sym;
  }
  symbols[kept] = nullptr;
  return kept;
}
