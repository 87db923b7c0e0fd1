// The local indirect-function table of an AArch64 link and the walkers
// that size and finish indirect functions (global ones defined here and
// the local ones of the table).  Both instances.
#include "objfile/aarch64/aarch64-local-ifunc.h"

#include <cstdlib>
#include <map>
#include <new>
#include <utility>

#include "objfile/aarch64/aarch64-dyn.h"
#include "objfile/elf-link/elf-dynamic-sections.h"
#include "objfile/elf-link/elf-ifunc.h"
#include "objfile/elf-link/elf-symbol-fixups.h"
#include "objfile/elf/elf-common.h"
#include "objfile/qel-error.h"
#include "objfile/qel-util.h"

// Keyed by the input's first section id and the symbol index, so equal
// indices of two inputs stay apart; ordered so that the PLT layout does
// not depend on addresses.
struct aarch64_local_ifuncs {
  // The map owns its entries, but holds them as raw pointers to heap blocks, so the destructor has
  // to free each one. An entry does not move when others are added, so a pointer handed out by
  // aarch64_local_ifunc_entry holds until the table is released.
  std::map<std::pair<uint32_t, uint64_t>, elf_aarch64_link_entry *> entries;
  ~aarch64_local_ifuncs() {
    for (auto &e : entries) free(e.second);
  }
};

// Only the first call for a symbol uses `sym` and `section`; a later one returns the entry as it
// was made. The result points at the root, the first member of the AArch64 entry, so it can be
// cast back to elf_aarch64_link_entry.
elf_link_hash_entry *aarch64_local_ifunc_entry(elf_aarch64_link_table *htab, qel *input,
                                               uint64_t index, const Elf_Internal_Sym *sym,
                                               asection *section, bool create) {
  // Without a section there is no id to build the key from, so even `create` yields NULL.
  if (!input->sections_first) return nullptr;
  const std::pair<uint32_t, uint64_t> key{input->sections_first->id, index};
  // The table appears with its first entry. A null pointer therefore means no local indirect
  // functions, and the walkers below treat it so.
  if (!htab->local_ifuncs) {
    if (!create) return nullptr;
    htab->local_ifuncs = new (std::nothrow) aarch64_local_ifuncs;
    if (!htab->local_ifuncs) return nullptr;
  }
  auto &entries = htab->local_ifuncs->entries;
  if (auto it = entries.find(key); it != entries.end()) return &it->second->root;
  if (!create) return nullptr;
  auto *e = static_cast<elf_aarch64_link_entry *>(
      qel_heap_alloc_zeroed(sizeof(elf_aarch64_link_entry)));
  if (!e) return nullptr;
  // Zero would be a real offset in the zeroed block, so "none" has to be set by hand.
  e->tlsdesc_got_offset = uint64_t(-1);
  elf_link_hash_entry &h = e->root;
  h.dynamic_index = -1;
  h.symtab_index = -1;
  h.root.kind = LINK_HASH_DEFINED;
  h.root.u.def.section = section;
  h.root.u.def.value = sym->st_value;
  h.root.root.string = "";
  h.set_type(STT_GNU_IFUNC);
  // elf64_aarch64_allocate_local_ifunc_dynrelocs raises an internal error if one of these flags,
  // the type or the defined kind is absent.
  h.flags |= ELF_LINK_REF_FROM_OBJECT | ELF_LINK_DEF_IN_OBJECT | ELF_LINK_FORCED_LOCAL;
  try {
    // The map does not own the entry until emplace succeeds. If it throws, the block is freed here
    // and the caller sees the same NULL as for any other lack of memory.
    entries.emplace(key, e);
  } catch (...) {
    free(e);
    return nullptr;
  }
  return &h;
}

// Deleting a null table does nothing, and the pointer is cleared so that a second call finds
// nothing to free.
void aarch64_release_local_ifuncs(elf_aarch64_link_table *htab) {
  delete htab->local_ifuncs;
  htab->local_ifuncs = nullptr;
}

namespace {

// Shared by global and local entries. PLT sizes come from the link table and the GOT word size
// from the output's parameters, which lets one body serve both instances.
bool allocate_ifunc(qel_link_info *link, elf_link_hash_entry *h) {
  elf_aarch64_link_table *htab = aarch64_link_table_of(link);
  return _qel_elf_allocate_ifunc_dyn_relocs(
      link, h, &h->dyn_relocs, uint32_t(htab->plt_entry_size),
      uint32_t(htab->plt_header_size), aarch64_params_of(link->output_file).got_entry_bytes,
      false);
}

}  // namespace

bool elf64_aarch64_allocate_ifunc_dynrelocs(qel_link_hash_entry *entry, void *data) {
  auto *link = static_cast<qel_link_info *>(data);
  // The symbol an indirect entry leads to has its own turn in the walk; following it here would
  // size that symbol twice.
  if (entry->kind == LINK_HASH_INDIRECT) return true;
  auto *h = elf_link_follow(reinterpret_cast<elf_link_hash_entry *>(entry));
  // Returning true only skips the symbol; false would end the walk as a failure.
  if (h->type() != STT_GNU_IFUNC || !h->has(ELF_LINK_DEF_IN_OBJECT)) return true;
  return allocate_ifunc(link, h);
}

// Sizing of one local entry.
bool elf64_aarch64_allocate_local_ifunc_dynrelocs(elf_link_hash_entry *h,
                                                  qel_link_info *link) {
  if (h->type() != STT_GNU_IFUNC || !h->has(ELF_LINK_DEF_IN_OBJECT) ||
      !h->has(ELF_LINK_REF_FROM_OBJECT) || !h->has(ELF_LINK_FORCED_LOCAL) ||
      h->root.kind != LINK_HASH_DEFINED)
    QEL_INTERNAL_ERROR();
  return allocate_ifunc(link, h);
}

bool aarch64_allocate_ifuncs(qel_link_info *link) {
  elf_aarch64_link_table *htab = aarch64_link_table_of(link);
  // No AArch64 link table is a failure here, whereas aarch64_finish_local_ifuncs takes it as
  // nothing to do.
  if (!htab || !aarch64_walk_link_symbols(link, elf64_aarch64_allocate_ifunc_dynrelocs))
    return false;
  if (!htab->local_ifuncs) return true;
  for (auto &e : htab->local_ifuncs->entries)
    if (!elf64_aarch64_allocate_local_ifunc_dynrelocs(&e.second->root, link)) return false;
  return true;
}

// The finishing of one local entry: a dynamic symbol's without a symbol.
bool elf64_aarch64_finish_local_ifunc_symbol(elf_link_hash_entry *h, qel *output,
                                             qel_link_info *link) {
  return elf64_aarch64_finish_dynamic_symbol(output, link, h, nullptr);
}

// Must run after sizing, which reserves the space that the finishing step fills.
bool aarch64_finish_local_ifuncs(qel *output, qel_link_info *link) {
  elf_aarch64_link_table *htab = aarch64_link_table_of(link);
  if (!htab || !htab->local_ifuncs) return true;
  for (auto &e : htab->local_ifuncs->entries)
    if (!elf64_aarch64_finish_local_ifunc_symbol(&e.second->root, output, link)) return false;
  return true;
}

bool aarch64_size_static_ifuncs(qel_link_info *link) {
  elf_aarch64_link_table *htab = aarch64_link_table_of(link);
  // Sizing comes first because the end symbol below takes the section's size. It also fails on a
  // null table, so `htab` can be used after this line.
  if (!aarch64_allocate_ifuncs(link)) return false;
  // A static C library's start code applies the IRELATIVE relocations
  // between these two symbols.
  asection *rel = htab->root.irelplt;
  // The start symbol keeps the value it is created with, and the end symbol gets the section size.
  // In ELF64, three 24-byte relocations put __rela_iplt_end at offset 72.
  const struct {
    const char *name;
    bool at_end;
  } bounds[] = {{"__rela_iplt_start", false}, {"__rela_iplt_end", true}};
  for (auto [name, at_end] : bounds) {
    auto *h = reinterpret_cast<elf_link_hash_entry *>(
        qel_link_symbol_lookup(&htab->root.root, name, false, false, false));
    // The lookup does not create, so a symbol is defined only when the link already mentions it
    // and nothing else defines it.
    if (!h || elf_entry_defined(h) || !rel) continue;
    h = _qel_elf_add_linker_symbol(rel->owner, link, rel, name);
    if (!h) return false;
    if (at_end) h->root.u.def.value = rel->size;
  }
  return true;
}
