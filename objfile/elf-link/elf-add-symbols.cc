// Entering the global symbols of an ELF input into the link table: the
// dispatch by input kind and the archive-member pull (objects and shared
// objects are in elf-add-object-symbols.cc).
#include "objfile/elf-link/elf-add-symbols.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "objfile/elf-link/elf-link-defaults.h"
#include "objfile/elf-link/elf-merge-symbol.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-common.h"
#include "objfile/elf/elf-versions.h"
#include "objfile/qel-archive.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"

namespace {

struct free_deleter {
  void operator()(void *p) const { std::free(p); }
};

elf_link_hash_entry *elf_entry(qel_link_hash_entry *h) {
  return reinterpret_cast<elf_link_hash_entry *>(h);
}

// The link entry an archive-map name stands for, through the archive's
// back end.  A record whose slot is still the stock failing routine gets
// the ELF lookup itself, so that a map is never silently ignored.
qel_link_hash_entry *archive_lookup(qel *archive, qel_link_info *link,
                                    const char *name) {
  const elf_backend_data *bed =
      qel_is_elf_file(archive) ? get_elf_backend_data(archive) : nullptr;
  if (bed && bed->archive_symbol_member) {
    qel_set_error(QEL_E_OK);
    qel_link_hash_entry *h = bed->archive_symbol_member(archive, link, name);
    if (h || qel_last_error() != QEL_E_INVALID_OP) return h;
  }
  return _qel_elf_find_archive_symbol(archive, link, name);
}

// The commons probe: does MEMBER really define NAME (a global, non-function
// symbol in a real section) rather than just name it or make it common?
bool member_defines_data(qel *member, const char *name, bool *defines) {
  *defines = false;
  if (!qel_is_elf_file(member)) return true;
  elf_file_data *t = elf_tdata(member);
  if (t->dt_symtab) {
    qel_set_error(QEL_E_WRONG_FORMAT);
    return false;
  }
  const bool dynamic = member->flags & FILE_DYNAMIC_OBJECT;
  Elf_Internal_Shdr *hdr =
      dynamic && t->dynsymtab_section ? &t->dynsymtab_hdr : &t->symtab_hdr;
  const uint64_t all = hdr->sh_entsize ? hdr->sh_size / hdr->sh_entsize : 0;
  const uint64_t first = hdr->sh_info < all ? hdr->sh_info : all;
  if (all == first) return true;
  std::unique_ptr<Elf_Internal_Sym, free_deleter> symbols(qel_elf_get_elf_syms(
      member, hdr, all - first, first, nullptr, nullptr, nullptr));
  if (!symbols) return false;
  const elf_backend_data *bed = get_elf_backend_data(member);
  for (uint64_t n = 0; n < all - first; n++) {
    const Elf_Internal_Sym &sym = symbols.get()[n];
    const char *s = qel_elf_lookup_string(member, hdr->sh_link, sym.st_name);
    if (!s) return false;
    if (strcmp(s, name) != 0) continue;
    const unsigned bind = sym.st_info >> 4, type = sym.st_info & 0xf;
    const bool common = sym.st_shndx == SHN_COMMON ||
                        (bed->is_common_symbol &&
                         bed->is_common_symbol(member, const_cast<Elf_Internal_Sym *>(&sym)));
    *defines = (bind == 1 || bind >= 10) && type != 2 &&
               sym.st_shndx != SHN_UNDEF && !common &&
               !(sym.st_shndx >= 0xff00 && sym.st_shndx < SHN_ABS);
    return true;  // the first symbol of that name decides
  }
  return true;
}

// Which members an ELF link pulls from an archive, and when.
enum class pull { skip, mark, include, probe };

pull decide(qel *archive, qel_link_info *link, qel_link_hash_entry *h) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  auto *e = elf_entry(h);
  switch (h->kind) {
    case LINK_HASH_UNDEFINED:
      if (htab) {
        if (e->symtab_index == -3) return pull::skip;
        qel *first = _qel_elf_first_definer(htab, h->root.string);
        if (first && first != archive && (first->flags & FILE_DYNAMIC_OBJECT))
          return pull::skip;
      }
      return pull::include;
    case LINK_HASH_COMMON:
      return pull::probe;
    case LINK_HASH_UNDEFWEAK:
      return pull::skip;
    default:
      // A shared definition that a regular object refers to gives way to
      // this archive's definition when the archive came first.
      if (htab && e->has(ELF_LINK_REF_FROM_OBJECT) &&
          e->has(ELF_LINK_DEF_IN_SHARED) &&
          _qel_elf_first_definer(htab, h->root.string) == archive)
        return pull::include;
      return pull::mark;
  }
}

}  // namespace

qel *_qel_elf_first_definer(elf_linker_hash_table *htab, const char *name) {
  if (!htab || !htab->first_hash) return nullptr;
  auto *e = reinterpret_cast<elf_first_hash_entry *>(
      qel_hash_find(htab->first_hash, name, false, false));
  return e ? e->file : nullptr;
}

qel *_qel_elf_defining_input(qel_link_info *link, elf_link_hash_entry *h) {
  h = elf_link_follow(h);
  if (!h) return nullptr;
  const qel_link_hash_entry &g = h->root;
  if ((g.kind == LINK_HASH_DEFINED || g.kind == LINK_HASH_DEFWEAK) && g.u.def.section &&
      !qel_is_abs_section(g.u.def.section) && g.u.def.section->owner &&
      g.u.def.section->owner != link->output_file)
    return g.u.def.section->owner;
  if (g.kind == LINK_HASH_COMMON && g.u.c.p && g.u.c.p->section &&
      g.u.c.p->section->owner)
    return g.u.c.p->section->owner;
  // An absolute definition keeps no file: look for the object whose
  // symbol table defines the entry.
  for (qel *input = link->input_files; input; input = static_cast<qel *>(input->link_next)) {
    if (!qel_is_elf_file(input) || (input->flags & FILE_DYNAMIC_OBJECT)) continue;
    elf_file_data *t = elf_tdata(input);
    auto **hashes = t ? static_cast<elf_link_hash_entry **>(t->sym_hashes) : nullptr;
    if (!hashes) continue;
    Elf_Internal_Shdr *symtab = &t->symtab_hdr;
    const uint64_t bytes = elf_class_of(input)->sym_bytes;
    const uint64_t total = bytes ? symtab->sh_size / bytes : 0;
    for (uint64_t i = symtab->sh_info; i < total; ++i) {
      if (elf_link_follow(hashes[i - symtab->sh_info]) != h) continue;
      Elf_Internal_Sym sym;
      if (qel_elf_get_elf_syms(input, symtab, 1, i, &sym, nullptr, nullptr) &&
          sym.st_shndx != SHN_UNDEF)
        return input;
    }
  }
  return nullptr;
}

bool qel_elf_add_link_symbols(qel *input, qel_link_info *link) {
  switch (qel_format_of(input)) {
    case FORMAT_ARCHIVE:
      return _qel_elf_add_archive_symbols(input, link);
    case FORMAT_OBJECT:
      return elf_link_add_object_symbols(input, link);
    default:
      qel_set_error(QEL_E_WRONG_FORMAT);
      return false;
  }
}

bool _qel_elf_add_archive_symbols(qel *archive, qel_link_info *link) {
  std::unique_ptr<bool[]> included;
  bool ok = true;
  qel_archive_data *data = _qel_link_archive_passes_start(archive, &included, &ok);
  if (!data) return ok;
  const uint64_t count = data->index_count;
  const bool in_memory = data->flags & QEL_ARCHIVE_INDEX_IN_MEMORY;
  auto same_member = [&](uint64_t i, uint64_t j) {
    return in_memory ? data->index[i].member == data->index[j].member
                     : data->index[i].position == data->index[j].position;
  };
  auto member_of = [&](uint64_t i) -> qel * {
    return in_memory ? data->index[i].member
                     : _qel_member_at_position(archive, data->index[i].position,
                                               link);
  };

  for (bool again = true; again;) {
    again = false;
    bool have_last = false;
    uint64_t last = 0;  // map entry of the member included last
    for (uint64_t i = 0; i < count; i++) {
      if (included[i]) continue;
      if (have_last && same_member(i, last)) {
        included[i] = true;
        continue;
      }
      const char *name = data->index[i].name;
      if (!name) {
        qel_set_error(QEL_E_BAD_ARCHIVE);
        return false;
      }
      qel_link_hash_entry *h = archive_lookup(archive, link, name);
      if (h == ELF_ARCHIVE_LOOKUP_FAILED) return false;
      if (!h) continue;
      pull what = decide(archive, link, h);
      if (what == pull::skip) continue;
      if (what == pull::mark) {
        included[i] = true;
        continue;
      }
      if (what == pull::probe) {
        qel *m = member_of(i);
        if (!m || !qel_identify_format(m, FORMAT_OBJECT)) continue;
        bool defines = false;
        if (!member_defines_data(m, name, &defines)) return false;
        if (!defines) continue;
      }
      qel *member = member_of(i);
      if (!member) return false;
      // A member is pulled once: one that did not define what the index
      // said it does is not pulled again for the same name.
      if (member->state.link_loaded) {
        included[i] = true;
        continue;
      }
      if (!qel_identify_format(member, FORMAT_OBJECT)) {
        if (qel_last_error() == QEL_E_OK) qel_set_error(QEL_E_WRONG_FORMAT);
        return false;
      }
      qel *add = member;
      if (!link->callbacks->on_archive_member(link, member, name, &add))
        continue;  // a refused member is just left out
      member->state.link_loaded = true;
      qel_link_hash_entry *tail = link->hash->undefs_tail;
      if (!qel_elf_add_link_symbols(add, link)) return false;
      if (link->hash->undefs_tail != tail) again = true;
      for (uint64_t j = i + 1; j-- > 0 && same_member(j, i);) included[j] = true;
      have_last = true;
      last = i;
    }
  }
  return true;
}

