// Entering the global symbols of an ELF input into the link table: the
// archive-member pull, the per-symbol section, versioned name and flag
// decisions, and the reference/definition marks on the entries.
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

constexpr unsigned VERSYM_HIDDEN = 0x8000, VERSYM_INDEX = 0x7fff;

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

// The input that `first_hash` names as the first definer of NAME, or NULL.
qel *first_definer(elf_linker_hash_table *htab, const char *name) {
  if (!htab || !htab->first_hash) return nullptr;
  auto *e = reinterpret_cast<elf_first_hash_entry *>(
      qel_hash_find(htab->first_hash, name, false, false));
  return e ? e->file : nullptr;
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
        qel *first = first_definer(htab, h->root.string);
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
          first_definer(htab, h->root.string) == archive)
        return pull::include;
      return pull::mark;
  }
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

namespace {

constexpr const char WARNING_PREFIX[] = ".gnu.warning.";

// Bits of a shared input's dyn_lib_class.
constexpr unsigned DYN_AS_NEEDED = 1, DYN_DT_NEEDED = 2, DYN_NO_NEEDED = 8;

// Sections ".gnu.warning.SYMBOL" make SYMBOL a warning symbol whose text is
// the section's contents; an executable drops the section itself.
bool add_warning_sections(qel *input, qel_link_info *link) {
  const bool dynamic = input->flags & FILE_DYNAMIC_OBJECT;
  const size_t prefix = sizeof WARNING_PREFIX - 1;
  for (asection *s = input->sections_first; s; s = s->next) {
    if (strncmp(s->name, WARNING_PREFIX, prefix) != 0) continue;
    const char *name = s->name + prefix;
    if (dynamic) {
      qel_link_hash_entry *h =
          qel_link_symbol_lookup(link->hash, name, false, false, true);
      if (h && (h->kind == LINK_HASH_DEFINED || h->kind == LINK_HASH_DEFWEAK))
        continue;
    }
    const qel_size_type size = s->size;
    auto *text = static_cast<char *>(qel_arena_alloc(input, size + 1));
    if (!text) return false;
    if (size && !qel_section_fetch_contents(input, s, text, 0, size))
      return false;
    text[size] = '\0';
    qel_link_hash_entry *h = nullptr;
    if (!_qel_generic_link_add_one_symbol(link, input, name, SYMBOL_WARNING, s,
                                          0, text, false, false, &h))
      return false;
    if (qel_link_output_kind_of(link) == LINK_OUTPUT_EXECUTABLE ||
        qel_link_output_kind_of(link) == LINK_OUTPUT_PIE) {
      s->size = 0;
      s->flags |= SECTION_EXCLUDED;
    }
  }
  return true;
}

// ".stab" or ".stab" followed by a point and a digit.
bool is_stab_name(const char *name) {
  if (strncmp(name, ".stab", 5) != 0) return false;
  return name[5] == '\0' ||
         (name[5] == '.' && name[6] >= '0' && name[6] <= '9');
}

// The stabs of a regular input go into the link's merged stabs.
bool merge_stabs(qel *input, qel_link_info *link) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  const unsigned strip = qel_link_strip(link);
  if (!htab || (link->flags & LINK_SKIP_SIZE_OPTIMISATIONS) || strip == 1 ||
      strip == 3)
    return true;
  asection *stabstr = qel_section_named(input, ".stabstr");
  if (!stabstr) return true;
  for (asection *s = input->sections_first; s; s = s->next) {
    if (!is_stab_name(s->name) || s->link_info_kind == LINK_INFO_MERGED)
      continue;
    if (s->output_section && qel_is_abs_section(s->output_section)) continue;
    if (!_qel_merge_stab_section(input, &htab->stabs, s, stabstr, nullptr))
      return false;
  }
  return true;
}

// A shared input that stays needed joins the loaded list; one that does
// not is never needed by later inputs either.
bool note_loaded(qel *input, qel_link_info *link) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  if (!htab) return true;
  elf_file_data *t = elf_tdata(input);
  const bool add_needed =
      !(t->dyn_lib_class & (DYN_AS_NEEDED | DYN_DT_NEEDED | DYN_NO_NEEDED));
  if (!add_needed) {
    if (t->dyn_lib_class & DYN_DT_NEEDED) t->dyn_lib_class |= DYN_NO_NEEDED;
    return true;
  }
  auto *e = static_cast<elf_loaded_entry *>(
      qel_arena_alloc(link->output_file, sizeof(elf_loaded_entry)));
  if (!e) return false;
  e->file = input;
  e->next = htab->loaded_list;
  htab->loaded_list = e;
  return true;
}

// The steps after the symbols: the stabs of a regular input, the loaded
// list for a shared one.
bool finish_input(qel *input, qel_link_info *link) {
  if (input->flags & FILE_DYNAMIC_OBJECT) return note_loaded(input, link);
  return merge_stabs(input, link);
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
      if (!qel_identify_format(member, FORMAT_OBJECT)) {
        if (qel_last_error() == QEL_E_OK) qel_set_error(QEL_E_WRONG_FORMAT);
        return false;
      }
      qel *add = member;
      if (!link->callbacks->on_archive_member(link, member, name, &add))
        continue;  // a refused member is just left out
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
  if (!dynamic && (input->flags & FILE_PLUGIN_INPUT) && htab &&
      !htab->first_hash) {
    // Plugin inputs stand in for objects not read yet: who defined a name
    // first decides later whether an archive or a shared object wins.
    auto *first = static_cast<qel_hash_table *>(calloc(1, sizeof(qel_hash_table)));
    if (!first || !qel_hash_init(first, elf_new_first_hash_entry,
                                 sizeof(elf_first_hash_entry))) {
      free(first);
      link->callbacks->fatal_message(link, "%P: first_hash failed to create: %E\n");
      return false;
    }
    htab->first_hash = first;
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
  if (!add_warning_sections(input, link)) return false;
  if (!qel_link_relocatable(link) && input->state.lto_kind == 2)
    _qel_report_error("%s: plugin needed to handle lto object",
                      input->filename);

  Elf_Internal_Shdr *hdr =
      dynamic && t->dynsymtab_section ? &t->dynsymtab_hdr : &t->symtab_hdr;
  const unsigned strtab = hdr->sh_link;
  const uint64_t all = hdr->sh_entsize ? hdr->sh_size / hdr->sh_entsize : 0;
  const uint64_t first = hdr->sh_info < all ? hdr->sh_info : all;
  const uint64_t count = all - first;
  if (count == 0) return finish_input(input, link);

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
    if (common && type == 6 && !qel_link_relocatable(link)) {
      // A thread-local common lives in the input's ".tcommon".
      section = qel_section_named(input, ".tcommon");
      if (!section)
        section = qel_new_section_with_flags(
            input, ".tcommon",
            SECTION_ALLOCATED | SECTION_TLS | SECTION_COMMON |
                SECTION_LINKER_MADE);
      if (!section) return false;
    } else if (bed->on_link_symbol_added &&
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
      h->set_machine_byte(sym.st_target_internal);
      if (flags & SYMBOL_UNIQUE_GLOBAL) h->flags |= ELF_LINK_UNIQUE_GLOBAL;
    }
    if (dynamic && definition && !qel_is_abs_section(section))
      _qel_elf_add_to_first_hash(input, link, name, true);
  }
  return finish_input(input, link);
}
