// Entering dynamic symbols, .dynamic tags and the dynamic renumbering.
#include "objfile/elf-link/elf-dynamic-symbols.h"
#include "objfile/elf-link/elf-symbol-fixups.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-class.h"
#include "objfile/elf/elf-strtab-builder.h"
#include "objfile/qel-section.h"

namespace {
constexpr uint64_t DT_RELA = 7, DT_REL = 17;
}  // namespace

bool qel_elf_enter_dynamic_symbol(qel_link_info *link, elf_link_hash_entry *h) {
  // An index other than -1 means the symbol was entered earlier, so repeated calls neither count
  // it twice nor take another string reference.
  if (h->dynamic_index != -1) return true;
  elf_linker_hash_table *htab = elf_link_table_of(link);
  if (!htab) return false;
  const bool defined =
      h->root.kind == LINK_HASH_DEFINED || h->root.kind == LINK_HASH_DEFWEAK;
  // A definition from a plugin input is not real object code yet. The call succeeds but leaves the
  // index at -1, so callers cannot take success to mean that the symbol is dynamic.
  if (defined && h->root.u.def.section && h->root.u.def.section->owner &&
      (h->root.u.def.section->owner->flags & FILE_PLUGIN_INPUT))
    return true;
  const unsigned vis = h->visibility();
  // Hidden and internal definitions cannot be seen from other modules, so they become local
  // instead. Undefined ones go on and get an entry.
  if ((vis == STV_INTERNAL || vis == STV_HIDDEN) && h->root.kind != LINK_HASH_UNDEFINED &&
      h->root.kind != LINK_HASH_UNDEFWEAK) {
    h->flags |= ELF_LINK_FORCED_LOCAL;
    return true;
  }
  if (h->has(ELF_LINK_FORCED_LOCAL)) htab->has_local_dynamic_symbols = true;
  if (!htab->dynstr && !(htab->dynstr = _qel_elf_strpool_create())) return false;
  const char *name = h->root.root.string;
  // The dynamic string table holds the bare name, as versions live in their own sections:
  // "foo@@V1" is stored as "foo". The shortened name is a temporary, so the pool is asked to copy
  // it; the full name belongs to the hash entry.
  const char *at = strchr(name, '@');
  size_t index = at ? _qel_elf_strpool_add(htab->dynstr,
                                           std::string(name, size_t(at - name)).c_str(), 1)
                    : _qel_elf_strpool_add(htab->dynstr, name, 0);
  if (index == ELF_STRPOOL_FAILED) return false;
  // A provisional index that marks the symbol as dynamic. _qel_elf_renumber_dynamic_symbols
  // settles the final order.
  h->dynamic_index = int64_t(htab->dynamic_symbol_count++);
  h->dynstr_index = index;
  return true;
}

// Appending may move the contents, so pointers into .dynamic must not be kept across a call. Size
// and contents change after the allocation has succeeded, and a failure leaves the old entries in
// place.
bool _qel_elf_append_dynamic_tag(qel_link_info *link, uint64_t tag, uint64_t value) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  if (!htab) return false;
  if (tag == DT_RELA || tag == DT_REL) htab->dynamic_relocs_tagged = true;
  asection *dyn = htab->dynamic;
  if (!dyn) {
    QEL_ASSERT_FAILED();
    return false;
  }
  const elf_class_info *c = elf_class_of(link->output_file);
  // Heap contents that grow by one entry; arena contents are copied out.
  void *grown = dyn->contents_in_arena ? malloc(dyn->size + c->dyn_bytes)
                                       : realloc(dyn->contents, dyn->size + c->dyn_bytes);
  if (!grown) return false;
  if (dyn->contents_in_arena && dyn->size) memcpy(grown, dyn->contents, dyn->size);
  // From now on the buffer is on the heap, so the next append may use realloc, which must never be
  // given arena memory.
  dyn->contents_in_arena = 0;
  dyn->contents = static_cast<qel_byte *>(grown);
  Elf_Internal_DynEntry e{};
  e.d_tag = tag;
  e.d_val = value;
  c->encode_dyn(link->output_file, &e, dyn->contents + dyn->size);
  dyn->size += c->dyn_bytes;
  return true;
}

uint64_t _qel_elf_remove_dynamic_tags(qel *output, qel_byte *contents, uint64_t size,
                                      std::initializer_list<uint64_t> tags) {
  const elf_class_info *c = elf_class_of(output);
  const uint64_t n = size / c->dyn_bytes;
  // kept is the next write position and never passes i, so entries move towards the front in order
  // and none is overwritten before it is read. From A, B, C, removing B gives A, C and a null
  // entry; the size stays the same.
  uint64_t kept = 0;
  for (uint64_t i = 0; i < n; i++) {
    Elf_Internal_DynEntry e{};
    c->decode_dyn(output, contents + i * c->dyn_bytes, &e);
    bool drop = false;
    for (uint64_t t : tags) drop |= e.d_tag == t;
    if (drop) continue;
    if (kept != i)
      memmove(contents + kept * c->dyn_bytes, contents + i * c->dyn_bytes, c->dyn_bytes);
    kept++;
  }
  Elf_Internal_DynEntry null_entry{};
  for (uint64_t i = kept; i < n; i++)
    c->encode_dyn(output, &null_entry, contents + i * c->dyn_bytes);
  return n - kept;
}

// ELF wants local symbols before global ones, so the order is section symbols, forced-local
// symbols, listed local symbols, then globals. With 2 sections, 1 listed local and 3 globals, the
// indexes are 1 to 2, 3, and 4 to 6, and the result is 7.
uint64_t _qel_elf_renumber_dynamic_symbols(qel *output, qel_link_info *link,
                                           uint64_t *section_symbols) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  if (section_symbols) *section_symbols = 0;
  if (!htab) return 0;
  uint64_t count = 0;
  if (qel_link_pic(link) || htab->section_dynsyms_always) {
    const elf_backend_data *bed = get_elf_backend_data(output);
    for (asection *s = output->sections_first; s; s = s->next) {
      bool wanted = (s->flags & SECTION_ALLOCATED) && !(s->flags & SECTION_EXCLUDED) &&
                    !(bed->skip_dynsym_for_section &&
                      bed->skip_dynsym_for_section(output, link, s));
      // Index 0 is the reserved null symbol, so it can stand for a section without a symbol.
      // Writing it also clears an index left by an earlier numbering.
      if (elf_section_data(s)) elf_section_data(s)->dynindx = wanted ? int32_t(count + 1) : 0;
      if (wanted) count++;
    }
  }
  if (section_symbols) *section_symbols = count;
  if (htab->has_local_dynamic_symbols)
    qel_link_symbols_walk(&htab->root, elf_number_local_dynamic_symbol, &count);
  for (elf_local_dynamic_entry *e = htab->local_dynamic_list; e; e = e->next)
    e->dynamic_index = ++count;
  // Taken between the two groups, this is the index of the last local symbol, or 0 when there is
  // none.
  htab->local_dynamic_symbol_count = count;
  qel_link_symbols_walk(&htab->root, elf_number_global_dynamic_symbol, &count);
  // The extra one is the null symbol at index 0, which is counted even when the table has no other
  // entry.
  htab->dynamic_symbol_count = count + 1;
  return htab->dynamic_symbol_count;
}
