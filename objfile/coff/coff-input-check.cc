// A COFF input checked as it joins a link, and its relocations as the link
// reads them: symbols with readable names, their aux entries inside the
// table, in sections the file has and inside them; relocations of known
// types the link can apply, naming a symbol (not an aux entry) of the
// input's table, their fields inside their section.  Every later pass
// (garbage collection, base relocations, the relocation passes) then takes
// them as they are; a damaged one is refused here, by file, section and
// relocation or symbol.
#include <cinttypes>

#include "objfile/coff/coff-link-hash.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link.h"
#include "objfile/qel-section.h"

namespace {

// Types the format has but the link map leaves out, by design, with the
// reason a reader of the message needs.
struct unsupported_type {
  const char *name, *what;
};
const unsupported_type *unsupported(uint16_t type) {
  static const unsupported_type types[] = {
      {"IMAGE_REL_ARM64_SECREL_LOW12A", "thread-local variables are not linked"},
      {"IMAGE_REL_ARM64_SECREL_HIGH12A", "thread-local variables are not linked"},
      {"IMAGE_REL_ARM64_SECREL_LOW12L", "thread-local variables are not linked"},
      {"IMAGE_REL_ARM64_TOKEN", "tokens are not linked"},
  };
  return type >= 9 && type <= 12 ? &types[type - 9] : nullptr;
}

// Storage classes whose value is an address in the symbol's section
// (members, arguments, tags and the like hold other numbers).
bool address_class(uint8_t c) {
  return !(c == 1 || c == 4 || (c >= 8 && c <= 18) || c == 102);
}

bool refuse(qel_error_type code) {
  qel_set_error(code);
  return false;
}

}  // namespace

bool _qel_coff_validate_input(qel *file, const qel_link_info *link) {
  if (file->target->flavour != FLAVOUR_COFF || !file->format_data) return true;
  coff_file_data *data = coff_data(file);
  if (!data->external_symbols && !_qel_coff_get_external_symbols(file)) return false;
  const coff_swap_table *bk = coff_backend(file);
  const uint32_t size = bk->symbol_entry_size;
  const uint64_t count = data->raw_symbol_count;
  auto *starts = static_cast<uint8_t *>(qel_arena_alloc_zeroed(file, count ? count : 1));
  if (!starts) return refuse(QEL_E_NO_MEMORY);
  for (uint64_t i = 0; data->external_symbols && i < count;) {
    starts[i] = 1;
    internal_syment sym;
    bk->swap_symbol_in(file, data->external_symbols + i * size, &sym);
    char buffer[9];
    const char *name = _qel_coff_internal_syment_name(file, &sym, buffer);
    if (!name) {
      // A string table of a bad size has said so itself.
      if (data->string_table)
        _qel_report_error("%pB: the name of symbol %lu lies outside the string table", file,
                          static_cast<unsigned long>(i));
      else if (qel_last_error() != QEL_E_BAD_VALUE)
        _qel_report_error("%pB: cannot read the string table: %s", file,
                          qel_error_text(qel_last_error()));
      return refuse(QEL_E_BAD_VALUE);
    }
    if (sym.section_number > 0 && uint64_t(sym.section_number) > file->section_count) {
      _qel_report_error("%pB: symbol `%s' is in section %d, which the file does not have", file,
                        name, int(sym.section_number));
      return refuse(QEL_E_BAD_VALUE);
    }
    // Addresses past their section's end: a reference would be blamed on
    // the input that makes it.
    if (sym.section_number > 0 && address_class(sym.storage_class)) {
      asection *section = coff_section_from_index(file, sym.section_number);
      if (!qel_is_und_section(section) && sym.value > section->size) {
        _qel_report_error("%pB: symbol `%s' lies past the end of section `%pA'", file, name,
                          section);
        return refuse(QEL_E_BAD_VALUE);
      }
    }
    if (sym.aux_count >= count - i) {
      _qel_report_error("%pB: class %d symbol '%s' has missing aux entries", file,
                        int(sym.storage_class), name);
      return refuse(QEL_E_BAD_VALUE);
    }
    i += 1 + uint64_t(sym.aux_count);
  }
  data->symbol_starts = starts;
  data->linked_relocatable = qel_link_relocatable(link);
  return true;
}

bool _qel_coff_check_link_relocs(qel *file, asection *section, const internal_reloc *relocs,
                                 uint64_t count) {
  const coff_file_data *data = coff_data(file);
  if (!data || !data->symbol_starts) return true;
  for (uint64_t i = 0; i < count; i++) {
    internal_reloc r = relocs[i];
    const unsigned long address = static_cast<unsigned long>(r.address);
    qel_vma unused;
    const reloc_howto_type *howto = pei_howto_for_type(file, section, &r, nullptr, nullptr, &unused);
    const unsupported_type *refused = unsupported(r.type);
    // A relocatable link only carries these over, as they are.
    if (!howto && refused && data->linked_relocatable) continue;
    if (!howto) {
      if (refused)
        _qel_report_error("%pB: unsupported relocation %s at 0x%lx in section `%pA' (%s)", file,
                          refused->name, address, section, refused->what);
      else
        _qel_report_error("%pB: unknown relocation type %d at 0x%lx in section `%pA'", file,
                          int(r.type), address, section);
      return refuse(QEL_E_BAD_VALUE);
    }
    const int64_t index = r.symbol_index;
    if (index != -1 && (index < 0 || uint64_t(index) >= data->raw_symbol_count)) {
      _qel_report_error("%pB: illegal symbol index %ld in the relocation at 0x%lx in section `%pA'",
                        file, long(index), address, section);
      return refuse(QEL_E_BAD_VALUE);
    }
    if (index != -1 && !data->symbol_starts[index]) {
      _qel_report_error(
          "%pB: symbol index %ld of the relocation at 0x%lx in section `%pA' is an aux entry",
          file, long(index), address, section);
      return refuse(QEL_E_BAD_VALUE);
    }
    const qel_vma offset = r.address - section->vma;
    if (section->size < howto->size || offset > section->size - howto->size) {
      _qel_report_error("%pB: bad reloc address %#lx in section `%pA'", file, address, section);
      return refuse(QEL_E_BAD_VALUE);
    }
  }
  return true;
}
