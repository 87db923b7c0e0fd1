// Entering the global symbols of an ELF input into the link table: the
// archive-member pull, the per-symbol section, versioned name and flag
// decisions, and the reference/definition marks on the entries.
#include "objfile/elf-link/elf-add-symbols.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "objfile/elf-link/elf-merge-symbol.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-common.h"
#include "objfile/elf/elf-versions.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"

namespace {

constexpr unsigned VERSYM_HIDDEN = 0x8000, VERSYM_INDEX = 0x7fff;

struct free_deleter {
  void operator()(void *p) const { std::free(p); }
};

elf_link_hash_entry *elf_entry(qel_link_hash_entry *h) {
  return reinterpret_cast<elf_link_hash_entry *>(h);
}

// An ELF member pulls itself in only for names still undefined or common,
// and never for a name whose earlier definition sat in a discarded section.
bool elf_check_archive_member(qel *member, qel_link_info *link,
                              qel_link_hash_entry *entry, const char *,
                              bool *needed) {
  *needed = false;
  if (elf_link_table_of(link) && entry->kind == LINK_HASH_UNDEFINED &&
      elf_entry(entry)->symtab_index == -3)
    return true;
  if (entry->kind == LINK_HASH_COMMON) return true;  // a common stays common
  *needed = true;
  qel *add = member;
  if (!link->callbacks->on_archive_member(link, member, entry->root.string,
                                          &add)) {
    *needed = false;
    return true;  // a refused member is just skipped
  }
  return qel_elf_add_link_symbols(add, link);
}

// The name under which a versioned symbol enters: base@V or base@@V;
// NULL with an error set when the index names no version.
const char *versioned_name(qel *input, qel_link_info *link, const char *name,
                           unsigned versym, bool definition) {
  elf_file_data *t = elf_tdata(input);
  const unsigned index = versym & VERSYM_INDEX;
  const char *version = nullptr;
  if (definition) {
    if (index == 1)
      version = "";
    else if (index <= t->cverdefs && t->verdef)
      version = t->verdef[index - 1].vd_nodename;
    else {
      _qel_report_error("%s: %s: invalid version %u (max %d)", input->filename,
                        name, index, int(t->cverdefs));
      qel_set_error(QEL_E_BAD_VALUE);
      return nullptr;
    }
  } else {
    for (Elf_Internal_VersionNeed *n = t->verref; n && !version;
         n = n->vn_nextref)
      for (Elf_Internal_VersionNeedAux *a = n->vn_auxptr; a; a = a->vna_nextptr)
        if ((a->vna_other & VERSYM_INDEX) == index) {
          version = a->vna_nodename;
          break;
        }
    if (!version) {
      _qel_report_error("%s: %s: invalid needed version %d", input->filename,
                        name, int(index));
      qel_set_error(QEL_E_BAD_VALUE);
      return nullptr;
    }
  }
  if (!version) version = "";
  const bool two = definition && !(versym & VERSYM_HIDDEN);
  const size_t length = strlen(name), vlength = strlen(version);
  char *out = static_cast<char *>(
      qel_arena_alloc(link->output_file, length + vlength + 3));
  if (!out) return nullptr;
  memcpy(out, name, length);
  char *p = out + length;
  *p++ = '@';
  if (two) *p++ = '@';
  memcpy(p, version, vlength + 1);
  return out;
}

}  // namespace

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
  return _qel_link_search_archive(archive, link, elf_check_archive_member);
}

bool elf_link_add_object_symbols(qel *input, qel_link_info *link) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  const bool dynamic = input->flags & FILE_DYNAMIC_OBJECT;
  if (!qel_is_elf_file(input)) {
    qel_set_error(QEL_E_WRONG_FORMAT);
    return false;
  }
  elf_file_data *t = elf_tdata(input);
  if (t->dt_symtab) {
    qel_set_error(QEL_E_WRONG_FORMAT);
    return false;
  }
  if (dynamic) {
    if (qel_link_relocatable(link)) {
      qel_set_error(QEL_E_INVALID_OP);
      return false;
    }
    if (!htab || input->target != link->output_file->target) {
      qel_set_error(QEL_E_WRONG_FORMAT);
      return false;
    }
  }
  Elf_Internal_Shdr *hdr =
      dynamic && t->dynsymtab_section ? &t->dynsymtab_hdr : &t->symtab_hdr;
  const unsigned strtab = hdr->sh_link;
  const uint64_t all = hdr->sh_entsize ? hdr->sh_size / hdr->sh_entsize : 0;
  const uint64_t first = hdr->sh_info < all ? hdr->sh_info : all;
  const uint64_t count = all - first;
  if (count == 0) return true;

  std::unique_ptr<Elf_Internal_Sym, free_deleter> symbols(
      qel_elf_get_elf_syms(input, hdr, count, first, nullptr, nullptr,
                           nullptr));
  if (!symbols) return false;
  if (!t->sym_hashes) {
    t->sym_hashes = qel_arena_alloc_zeroed(
        input, count * sizeof(elf_link_hash_entry *));
    if (!t->sym_hashes) return false;
  }
  auto **hashes = static_cast<elf_link_hash_entry **>(t->sym_hashes);

  // Shared inputs: version tables and the .gnu.version contents.
  qel_byte *versyms = nullptr;
  uint64_t versym_count = 0;
  asection *versym_section = nullptr;
  if (dynamic && htab) {
    if (!_qel_elf_read_version_tables(input, false)) return false;
    if (t->dynversym_section) {
      versym_section = qel_elf_section_at_index(input, t->dynversym_section);
      if (versym_section &&
          !_qel_elf_fetch_section_contents(input, versym_section, &versyms))
        return false;
      versym_count = t->dynversym_hdr.sh_size / 2;
      if (versyms && first >= versym_count) {
        _qel_report_error("%s: invalid version offset %lx (max %lx)",
                          input->filename, (unsigned long)first,
                          (unsigned long)versym_count);
        _qel_elf_release_section_contents(versym_section, versyms);
        qel_set_error(QEL_E_BAD_VALUE);
        return false;
      }
    }
  }
  struct release {
    asection *s;
    qel_byte *b;
    ~release() {
      if (b) _qel_elf_release_section_contents(s, b);
    }
  } release_versyms{versym_section, versyms};

  const elf_backend_data *bed = get_elf_backend_data(input);
  const bool regular = !dynamic;
  const bool input_executable = dynamic || (input->flags & FILE_EXECUTABLE);

  for (uint64_t n = 0; n < count; n++) {
    Elf_Internal_Sym sym = symbols.get()[n];
    const uint64_t index = first + n;
    const unsigned bind = sym.st_info >> 4, type = sym.st_info & 0xf;
    const bool common = (bed->is_common_symbol && bed->is_common_symbol(input, &sym)) ||
                        sym.st_shndx == SHN_COMMON;
    flagword flags = 0;
    if (bind == 0) {
      _qel_report_error("%s: %s local symbol at index %lu (>= sh_info of %lu)",
                        input->filename, ".symtab", (unsigned long)index,
                        (unsigned long)first);
      if (dynamic) continue;
      qel_set_error(QEL_E_BAD_VALUE);
      return false;
    }
    if (bind == 1) {
      if (sym.st_shndx != SHN_UNDEF && !common) flags = SYMBOL_GLOBAL;
    } else if (bind == 2) {
      flags = SYMBOL_WEAK;
    } else if (bind == 10) {
      flags = SYMBOL_UNIQUE_GLOBAL;
    }

    asection *section;
    qel_vma value = sym.st_value;
    bool discarded = false;
    if (sym.st_shndx == SHN_UNDEF) {
      section = QEL_UND_SECTION;
    } else if (sym.st_shndx == SHN_ABS) {
      section = QEL_ABS_SECTION;
    } else if (common) {
      section = QEL_COM_SECTION;
      value = sym.st_size;
    } else {
      section = qel_elf_section_at_index(input, sym.st_shndx);
      if (!section) section = QEL_ABS_SECTION;
      if (!qel_is_abs_section(section) && section->output_section &&
          qel_is_abs_section(section->output_section)) {
        section = QEL_UND_SECTION;
        sym.st_shndx = SHN_UNDEF;
        discarded = true;
      } else if (input_executable) {
        value -= section->vma;
      }
    }

    const char *name = qel_elf_lookup_string(input, strtab, sym.st_name);
    if (!name) return false;
    if (bed->on_link_symbol_added &&
        !bed->on_link_symbol_added(input, link, &sym, &name, &flags, &section,
                                   &value))
      return false;
    if (!name) continue;
    if (!*name) {
      _qel_report_error("%s: corrupt symbol table", input->filename);
      qel_set_error(QEL_E_BAD_VALUE);
      return false;
    }
    bool definition =
        !qel_is_und_section(section) && !qel_is_com_section(section);

    if (htab && versyms) {
      if (index >= versym_count) {
        _qel_report_error("%s: not enough version information",
                          input->filename);
        qel_set_error(QEL_E_BAD_VALUE);
        return false;
      }
      uint16_t versym = 0;
      qel_elf_decode_versym(input, versyms + 2 * index, &versym);
      const unsigned version = versym & VERSYM_INDEX;
      if ((versym & VERSYM_HIDDEN) ||
          (version > 1 && (!qel_is_abs_section(section) || type == 2))) {
        name = versioned_name(input, link, name, versym, definition);
        if (!name) return false;
      }
    }

    qel *old_file = nullptr;
    unsigned old_alignment = 0;
    bool matched = false;
    elf_merge_result merge;
    merge.type_change_ok = false;
    merge.size_change_ok = false;
    if (htab && !_qel_elf_merge_symbol(input, link, name, &sym, &section,
                                       &value, &old_file, &old_alignment,
                                       &matched, &merge))
      return false;
    if (merge.skip) {
      // The input's relocations still name this symbol: they resolve to
      // the definition that stays.
      hashes[n] = elf_link_follow(merge.entry);
      continue;
    }
    if (merge.override && matched) definition = false;

    qel_link_hash_entry *generic =
        merge.entry ? &merge.entry->root : nullptr;
    if (!_qel_generic_link_add_one_symbol(
            link, merge.override ? merge.override : input, name, flags,
            section, value, nullptr, true, false, &generic))
      return false;
    elf_link_hash_entry *h = elf_link_follow(elf_entry(generic));
    hashes[n] = h;
    if (!h || !htab) continue;
    if (discarded) h->symtab_index = -3;

    if (common && h->root.kind == LINK_HASH_COMMON && h->root.u.c.p) {
      unsigned log = 0;
      while (log < 31 && (qel_vma(1) << log) < sym.st_value) log++;
      if (dynamic) log = section->alignment_power;
      if (log > h->root.u.c.p->alignment_power)
        h->root.u.c.p->alignment_power = log;
    }

    if (regular) {
      if (definition) {
        h->flags |= ELF_LINK_DEF_IN_OBJECT;
        if (h->has(ELF_LINK_DEF_IN_SHARED))
          h->flags = (h->flags & ~ELF_LINK_DEF_IN_SHARED) |
                     ELF_LINK_REF_FROM_SHARED;
      } else {
        h->flags |= ELF_LINK_REF_FROM_OBJECT;
        if (bind != 2) h->flags |= ELF_LINK_STRONG_REF_FROM_OBJECT;
      }
    } else {
      h->flags |= definition ? ELF_LINK_DEF_IN_SHARED : ELF_LINK_REF_FROM_SHARED;
    }

    if (sym.st_size != 0 && definition &&
        (h->size == 0 || !qel_is_com_section(section)))
      h->size = sym.st_size;
    if (h->root.kind == LINK_HASH_COMMON) h->size = h->root.u.c.size;
    if (type != 0 && ((definition && bind != 2) ||
                      (h->root.kind == LINK_HASH_COMMON && merge.old_weak) ||
                      h->type() == 0)) {
      unsigned new_type = type;
      if (dynamic && type == 10) new_type = 2;
      if (h->type() != 0 && h->type() != new_type && !merge.type_change_ok)
        _qel_report_error("warning: type of symbol `%s' changed from %d to %d in %s",
                          name, int(h->type()), int(new_type), input->filename);
      h->set_type(new_type);
    }
    elf_merge_symbol_other(input, link->output_file, h, sym.st_other, section,
                           definition, dynamic);
    if (definition) {
      if (flags & SYMBOL_UNIQUE_GLOBAL) h->flags |= ELF_LINK_UNIQUE_GLOBAL;
    }
    if (dynamic && definition && !qel_is_abs_section(section))
      _qel_elf_add_to_first_hash(input, link, name, true);
  }
  return true;
}
