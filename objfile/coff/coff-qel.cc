// Public accessors of COFF symbols: the native symbol and aux entries of
// a library symbol, and the symbol information the printers use.
#include <cstring>

#include "objfile/coff/coff-internal.h"
#include "objfile/qel-error.h"

namespace {

// The native symbol entry of `symbol` when `file` is a COFF file with
// private data; else QEL_E_INVALID_OP and NULL.
combined_entry_type *native_symbol(qel *file, asymbol *symbol) {
  if (!file || file->target->flavour != FLAVOUR_COFF || !file->format_data ||
      !symbol) {
    qel_set_error(QEL_E_INVALID_OP);
    return nullptr;
  }
  combined_entry_type *native = coff_symbol_of(symbol)->native;
  if (!native || !native->is_sym) {
    qel_set_error(QEL_E_INVALID_OP);
    return nullptr;
  }
  return native;
}

uint32_t index_of(qel *file, const combined_entry_type *entry) {
  return uint32_t(entry - coff_data(file)->raw_symbols);
}

}  // namespace

bool qel_coff_get_syment(qel *file, asymbol *symbol, internal_syment *out) {
  combined_entry_type *native = native_symbol(file, symbol);
  if (!native) return false;
  *out = native->u.syment;
  if (native->fix_value) {
    out->value = index_of(file, reinterpret_cast<combined_entry_type *>(
                                    uintptr_t(native->u.syment.value)));
    native->fix_value = false;
  }
  return true;
}

bool qel_coff_get_auxent(qel *file, asymbol *symbol, int n,
                         internal_aux_entry *out) {
  combined_entry_type *native = native_symbol(file, symbol);
  if (!native || n < 0 || n >= native->u.syment.aux_count) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  combined_entry_type *aux = native + 1 + n;
  QEL_ASSERT(!aux->is_sym);
  *out = aux->u.auxent;
  // Entry pointers go back to table indexes.
  if (aux->fix_tag) {
    out->symbol.tag.index = index_of(file, aux->u.auxent.symbol.tag.entry);
    aux->fix_tag = false;
  }
  if (aux->fix_end) {
    out->symbol.end.index = index_of(file, aux->u.auxent.symbol.end.entry);
    aux->fix_end = false;
  }
  if (aux->fix_scnlen) aux->fix_scnlen = false;
  return true;
}

void coff_symbol_info(qel *file, asymbol *symbol, qel_symbol_info *info) {
  qel_fill_symbol_info(symbol, info);
  const combined_entry_type *native = coff_symbol_of(symbol)->native;
  if (native && native->is_sym && native->fix_value && file->format_data)
    info->value = index_of(file, reinterpret_cast<const combined_entry_type *>(
                                     uintptr_t(native->u.syment.value)));
}
