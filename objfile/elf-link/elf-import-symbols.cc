// Import libraries of a link: choosing the output's global symbols that
// the link really defines, and filling the import file with their
// addresses.
#include "objfile/elf-link/elf-import-symbols.h"

#include <vector>

#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-common.h"
#include "objfile/elf/elf-internal.h"
#include "objfile/qel-core.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-target.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"

namespace {

bool is_candidate(qel *output, asymbol *sym) {
  const elf_backend_data *bed =
      output && qel_is_elf_file(output) ? get_elf_backend_data(output) : nullptr;
  // A back end's own test replaces the flag checks below entirely; the two are not combined.
  if (bed && bed->treat_symbol_as_global)
    return bed->treat_symbol_as_global(output, sym);
  return (sym->flags & (SYMBOL_GLOBAL | SYMBOL_WEAK | SYMBOL_UNIQUE_GLOBAL)) ||
         qel_is_und_section(sym->section) ||
         (sym->section && (sym->section->flags & SECTION_COMMON));
}

}  // namespace

// Compacts the array in place. `kept` never passes `i`, so no pointer is overwritten before it is
// read. The terminator may land at index `count`, so the caller must provide count + 1 slots. If
// the second of three symbols is dropped, slots 0 and 1 hold the first and third and slot 2
// becomes NULL.
unsigned int _qel_elf_select_import_symbols(qel_link_info *link,
                                            asymbol **symbols,
                                            unsigned int count) {
  unsigned int kept = 0;
  for (unsigned int i = 0; i < count; i++) {
    asymbol *sym = symbols[i];
    if (!sym || !sym->name || !is_candidate(link->output_file, sym)) continue;
    qel_link_hash_entry *h =
        qel_link_symbol_lookup(link->hash, sym->name, false, false, false);
    // The link table has the last word: an undefined or common symbol passes the candidate test,
    // yet stays only if the link holds a definition under its name.
    if (!h || (h->kind != LINK_HASH_DEFINED && h->kind != LINK_HASH_DEFWEAK) ||
        (h->flags & LINK_HASH_DRIVER_BITS))
      continue;
    symbols[kept++] = sym;
  }
  symbols[kept] = nullptr;
  return kept;
}

namespace {

// State passed through the symbol walk. `failed` is needed because the callback's false return
// only stops the walk, and the caller does not look at the walk's own result.
struct import_walk {
  qel *import;
  std::vector<asymbol *> symbols;
  bool failed = false;
};

// One defined, global link symbol as the output's symbol table holds it.
bool collect_global(qel_link_hash_entry *entry, void *data) {
  auto *w = static_cast<import_walk *>(data);
  auto *h = reinterpret_cast<elf_link_hash_entry *>(entry);
  // Returning true here skips the symbol and lets the walk go on; false is kept for a failed
  // allocation.
  if ((h->root.kind != LINK_HASH_DEFINED && h->root.kind != LINK_HASH_DEFWEAK) ||
      h->visibility() == STV_HIDDEN || h->visibility() == STV_INTERNAL || h->has(ELF_LINK_FORCED_LOCAL))
    return true;
  const asection *s = h->root.u.def.section;
  // A section without an output section has no place in the output, so no address could be worked
  // out for the symbol.
  if (!s || !s->output_section) return true;
  auto *e = reinterpret_cast<elf_symbol_record *>(_qel_elf_new_symbol(w->import));
  if (!e) {
    w->failed = true;
    return false;
  }
  e->symbol.name = h->root.root.string;
  e->symbol.section = s->output_section;
  // The value is still relative to the output section; its address is added once the selection is
  // made. An output offset of 0x40 and a symbol value of 0x8 give 0x48 here.
  e->symbol.value = s->output_offset + h->root.u.def.value;
  e->symbol.flags = h->root.kind == LINK_HASH_DEFWEAK ? SYMBOL_WEAK : SYMBOL_GLOBAL;
  if (h->type() == STT_FUNC) e->symbol.flags |= SYMBOL_FUNCTION;
  e->internal_elf_sym.st_size = h->size;
  // The binding goes in the upper four bits and the type in the lower four: a global function
  // gives 0x12, a weak one 0x22.
  e->internal_elf_sym.st_info =
      uint8_t((h->root.kind == LINK_HASH_DEFWEAK ? STB_WEAK : STB_GLOBAL) << 4 | h->type());
  e->internal_elf_sym.st_other = uint8_t(h->other());
  e->internal_elf_sym.st_target_internal = uint8_t(h->machine_byte());
  w->symbols.push_back(&e->symbol);
  return true;
}

}  // namespace

bool _qel_elf_write_import_library(qel *output, qel_link_info *link, qel *import) {
  // The import file starts with the output's flags, less those that promise relocations, an
  // executable or demand paging, and with entry address 0.
  if (!qel_start_format(import, FORMAT_OBJECT) ||
      !qel_assign_file_flags(import, output->flags & ~flagword(FILE_HAS_RELOCS | FILE_EXECUTABLE |
                                                              FILE_DEMAND_PAGED)) ||
      !qel_set_entry_address(import, 0))
    return false;
  // A refused machine is fatal only when the import file uses a different target from the
  // output's.
  if (output->arch_info && import->target->set_machine &&
      !import->target->set_machine(import, output->arch_info->arch, output->arch_info->machine) &&
      import->target != output->target)
    return false;
  if (!output->target->copy_header_private(output, import)) return false;
  import_walk w{import, {}, false};
  qel_link_symbols_walk(link->hash, collect_global, &w);
  if (w.failed) return false;
  // The selector writes a terminator of its own, so the vector gets one extra slot, which the
  // count passed below leaves out.
  w.symbols.push_back(nullptr);
  const elf_backend_data *bed = get_elf_backend_data(output);
  const unsigned count = bed->select_import_symbols
                             ? bed->select_import_symbols(link, w.symbols.data(),
                                                          unsigned(w.symbols.size() - 1))
                             : 0;
  // A back end without a selector also ends up here, since its count is taken as 0.
  if (count == 0) {
    qel_set_error(QEL_E_NO_SYMBOLS);
    _qel_report_error("%pB: no symbol found for import library", import);
    return false;
  }
  // The import library holds addresses only.
  auto **kept = static_cast<asymbol **>(
      qel_arena_alloc(import, qel_size_type(count + 1) * sizeof(asymbol *)));
  // The array comes from the import file's arena because `output_symbols` still points to it after
  // the local vector is gone.
  if (!kept) return false;
  for (unsigned i = 0; i < count; ++i) {
    auto *e = reinterpret_cast<elf_symbol_record *>(w.symbols[i]);
    // The address must be added before the section is replaced, as the old section supplies it:
    // 0x48 in a section at 0x1000 becomes 0x1048. Both the generic symbol and its ELF record
    // receive the result, so they agree.
    e->symbol.value += e->symbol.section->vma;
    e->symbol.section = QEL_ABS_SECTION;
    e->internal_elf_sym.st_shndx = SHN_ABS;
    e->internal_elf_sym.st_value = e->symbol.value;
    kept[i] = &e->symbol;
  }
  kept[count] = nullptr;
  import->output_symbols = kept;
  import->symbol_count = count;
  import->flags |= FILE_HAS_SYMBOLS;
  if (!output->target->copy_file_private(output, import)) return false;
  return true;
}
