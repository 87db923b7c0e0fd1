// Sizing of a dynamic link before layout: exported symbols, symbol
// versions, .gnu.version_d and .gnu.version_r, the stack flags, the
// per-symbol dynamic decisions and the .dynamic tags whose count layout
// must know.
#include <cstring>
#include <string>

#include "objfile/elf-link/elf-dynamic-sections.h"
#include "objfile/elf-link/elf-dynamic-symbols.h"
#include "objfile/elf-link/elf-eh-frame-entry.h"
#include "objfile/elf-link/elf-symbol-fixups.h"
#include "objfile/elf-link/elf-version-assign.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-class.h"
#include "objfile/elf/elf-internal.h"
#include "objfile/elf/elf-strtab-builder.h"
#include "objfile/elf/elf-versions.h"
#include "objfile/elf/elf-write.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "objfile/qel-target.h"
#include "objfile/qel-util.h"

namespace {

// Runs the sizing steps of a dynamic link in a fixed order, driven by
// qel_elf_size_dynamic_sections. Symbols are exported and given versions first, version
// definitions are sized before version needs because both draw on one index sequence, and the
// settling walk follows once the garbage-collection sweep has cleared flags. The walks report
// trouble through a shared failed flag, since their return value only stops the walk. Tags are
// appended as their conditions become known, many with value 0, because addresses do not exist
// before layout.
constexpr uint64_t DT_INIT = 12, DT_FINI = 13, DT_SONAME = 14, DT_RPATH = 15,
                   DT_SYMBOLIC = 16, DT_HASH = 4, DT_STRTAB = 5, DT_SYMTAB = 6,
                   DT_STRSZ = 10, DT_SYMENT = 11, DT_BIND_NOW = 24, DT_INIT_ARRAY = 25,
                   DT_FINI_ARRAY = 26, DT_INIT_ARRAYSZ = 27, DT_FINI_ARRAYSZ = 28,
                   DT_RUNPATH = 29, DT_FLAGS = 30, DT_PREINIT_ARRAY = 32,
                   DT_PREINIT_ARRAYSZ = 33, DT_GNU_HASH = 0x6ffffef5,
                   DT_GNU_FLAGS_1 = 0x6ffffdf4, DT_FLAGS_1 = 0x6ffffffb,
                   DT_VERDEF = 0x6ffffffc, DT_VERDEFNUM = 0x6ffffffd,
                   DT_VERNEED = 0x6ffffffe, DT_VERNEEDNUM = 0x6fffffff,
                   DT_FILTER = 0x7fffffff, DT_AUXILIARY = 0x7ffffffd,
                   DT_AUDIT = 0x6ffffefc, DT_DEPAUDIT = 0x6ffffefb;
// DF_ bits are gathered in link->dt_flags and DF_1_ bits in link->dt_flags_1; each word has its
// own tag.
constexpr uint64_t DF_SYMBOLIC = 2, DF_BIND_NOW = 8, DF_STATIC_TLS = 0x10;
constexpr uint64_t DF_1_NODELETE = 8, DF_1_INITFIRST = 0x20, DF_1_NOOPEN = 0x40;
constexpr uint32_t SHT_PREINIT_ARRAY_TYPE = 16;


elf_link_hash_entry *lookup(elf_linker_hash_table *htab, const char *name) {
  return reinterpret_cast<elf_link_hash_entry *>(
      qel_link_symbol_lookup(&htab->root, name, false, false, false));
}

bool add_tag(qel_link_info *link, uint64_t tag, uint64_t value) {
  return _qel_elf_append_dynamic_tag(link, tag, value);
}

// A string into .dynstr and its tag.
bool add_string_tag(qel_link_info *link, elf_linker_hash_table *htab, uint64_t tag,
                    const char *text) {
  // The tag holds a pool index for now; it becomes a .dynstr offset when the string table is laid
  // out.
  size_t index = _qel_elf_strpool_add(htab->dynstr, text, 1);
  return index != ELF_STRPOOL_FAILED && add_tag(link, tag, index);
}

const char *base_name(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Defines `name` as a global absolute symbol of the dynamic object and
// enters it into .dynsym.
elf_link_hash_entry *define_version_symbol(qel_link_info *link, elf_linker_hash_table *htab,
                                           const char *name, void *version) {
  qel_link_hash_entry *made = nullptr;
  if (!_qel_generic_link_add_one_symbol(link, htab->dynamic_object, name, SYMBOL_GLOBAL,
                                        QEL_ABS_SECTION, 0, nullptr, true, false, &made) ||
      !made)
    return nullptr;
  auto *h = reinterpret_cast<elf_link_hash_entry *>(made);
  h->flags |= ELF_LINK_DEF_IN_OBJECT;
  // The symbol is made through the generic linker, so its ELF flags and type have to be set by
  // hand here.
  h->flags &= ~ELF_LINK_NON_ELF;
  h->set_type(STT_OBJECT);
  h->version_info = version;
  return qel_elf_enter_dynamic_symbol(link, h) ? h : nullptr;
}

// Marks literal global patterns whose "name@NODE" or "name@@NODE" is
// defined by the link's own inputs.
void mark_defined_patterns(qel_link_info *link, elf_linker_hash_table *htab) {
  // Must run before report_undefined_versions, which treats flag bit 2 as already satisfied. For
  // pattern "open" in node "V2" it looks up "open@V2", then "open@@V2" if the first is absent or
  // not defined.
  for (auto *t = static_cast<qel_version_node *>(link->version_tree); t; t = t->next) {
    if (!t->name) continue;
    for (qel_version_pattern *p = t->globals; p; p = p->next) {
      if (!(p->flags & 1) || (p->flags & 2)) continue;
      std::string name = std::string(p->text) + "@" + t->name;
      elf_link_hash_entry *h = lookup(htab, name.c_str());
      if (!h || !elf_entry_defined(h)) h = lookup(htab, (std::string(p->text) + "@@" + t->name).c_str());
      // A definition in a shared library does not satisfy the output's own version script.
      if (h && elf_entry_defined(h) && !h->has(ELF_LINK_DEF_IN_SHARED)) p->flags |= 2;
    }
  }
}

// Goes through all patterns before failing, so one link reports every undefined version at once.
bool report_undefined_versions(qel_link_info *link) {
  bool any = false;
  for (auto *t = static_cast<qel_version_node *>(link->version_tree); t; t = t->next)
    for (qel_version_pattern *p = t->globals; p; p = p->next) {
      if (!(p->flags & 1) || (p->flags & 2) || !t->name) continue;
      // A literal pattern the link's symbols carry without a suffix.
      elf_link_hash_entry *h = lookup(elf_link_table_of(link), p->text);
      // Unsuffixed symbols are accepted as well, but only when one of the link's own objects
      // defines them.
      if (h && elf_entry_defined(h) && h->has(ELF_LINK_DEF_IN_OBJECT)) continue;
      if (t->script)
        _qel_report_error("%s: %s: undefined version: %s", t->script, p->text, t->name);
      else
        _qel_report_error("%s: undefined version: %s", p->text, t->name);
      any = true;
    }
  if (any) qel_set_error(QEL_E_BAD_VALUE);
  return !any;
}

// Sets cverdefs, from which size_verneeds continues the version numbering and from which the later
// DT_VERDEF tags are decided. Without definitions the section is excluded and cverdefs is not
// touched.
bool size_verdefs(qel_link_info *link, elf_linker_hash_table *htab, const char *soname) {
  qel *output = link->output_file;
  asection *s = qel_section_named(htab->dynamic_object, ".gnu.version_d");
  if (!s) {
    QEL_ASSERT_FAILED();
    return false;
  }
  auto *tree = static_cast<qel_version_node *>(link->version_tree);
  const bool default_node = link->flags & LINK_DEFAULT_VERSION_NODE;
  const uint64_t size = _qel_elf_verdef_size(tree, default_node);
  if (size == 0) {
    s->flags |= SECTION_EXCLUDED;
    return true;
  }
  // The base definition names the object itself; without a soname the output's file name stands
  // in, stripped of its directories.
  const char *base = soname ? soname : base_name(output->filename);
  if (default_node && !define_version_symbol(link, htab, base, nullptr)) return false;
  for (qel_version_node *t = tree; t; t = t->next)
    if (t->vernum != 0 && !define_version_symbol(link, htab, t->name, t)) return false;
  // Allocated at the exact size computed from the same tree and default_node, so both calls must
  // see the same version tree.
  s->contents = static_cast<qel_byte *>(qel_arena_alloc_zeroed(output, size));
  if (!s->contents) return false;
  s->contents_in_arena = 1;
  s->size = size;
  uint64_t count = 0;
  if (!_qel_elf_write_verdefs(output, tree, base, default_node, htab->dynstr, s->contents,
                              size, &count))
    return false;
  elf_tdata(output)->cverdefs = uint32_t(count);
  return true;
}

// Collects the needed versions in a walk, lets the backend add its own, and only then sizes and
// writes the records, so nothing may be added to verref afterwards.
bool size_verneeds(qel_link_info *link, elf_linker_hash_table *htab) {
  qel *output = link->output_file;
  asection *s = qel_section_named(htab->dynamic_object, ".gnu.version_r");
  if (!s) {
    QEL_ASSERT_FAILED();
    return false;
  }
  elf_file_data *od = elf_tdata(output);
  elf_version_need_walk walk;
  walk.link = link;
  // The counter is the last version index in use. With three definitions the next need gets 4;
  // with none it starts from 1, as indices 0 and 1 are reserved for local and global symbols.
  walk.counter = od->cverdefs ? od->cverdefs : 1;
  qel_link_symbols_walk(&htab->root, _qel_elf_note_version_need, &walk);
  if (walk.failed) return false;
  const elf_backend_data *bed = get_elf_backend_data(output);
  if (elf_backend_hook_built(bed->add_libc_version_need)) bed->add_libc_version_need(&walk);
  // The backend hook returns nothing and reports failure through the walk, hence the second check.
  if (walk.failed) return false;
  const uint64_t size = _qel_elf_verneed_size(od->verref);
  if (size == 0) {
    s->flags |= SECTION_EXCLUDED;
    return true;
  }
  s->contents = static_cast<qel_byte *>(qel_arena_alloc_zeroed(output, size));
  if (!s->contents) return false;
  s->contents_in_arena = 1;
  s->size = size;
  if (!_qel_elf_write_verneeds(output, od->verref, htab->dynstr, s->contents, size))
    return false;
  // Counts one record per needed library, not the versions within it, which is what DT_VERNEEDNUM
  // states.
  uint32_t n = 0;
  for (Elf_Internal_VersionNeed *v = od->verref; v; v = v->vn_nextref) n++;
  od->cverrefs = n;
  return true;
}

// Inputs without sections are left out too; otherwise an empty object would count as lacking a
// stack note.
bool regular_input(const qel *f) {
  return !(f->flags & (FILE_DYNAMIC_OBJECT | FILE_EXECUTABLE | FILE_PLUGIN_INPUT |
                       FILE_LINKER_CREATED)) &&
         f->sections_first;
}

// The PT_GNU_STACK flags from the options and the inputs' stack notes.
bool settle_stack_flags(qel_link_info *link) {
  qel *output = link->output_file;
  elf_output_state *od = elf_tdata(output)->o;
  if (!od) return true;  // not an output being written
  if (link->execstack) {
    // Here only the value 1 warns or fails, whereas the input check below reacts to any nonzero
    // setting.
    if (link->warn_execstack == 1) {
      if (link->error_execstack) {
        _qel_report_error(
            "error: creating an executable stack because of -z execstack command line option");
        return false;
      }
      _qel_report_error(
          "warning: enabling an executable stack because of -z execstack command line option");
    }
    od->stack_flags = 7;
    return true;
  }
  if (link->noexecstack) {
    od->stack_flags = 6;
    return true;
  }
  const elf_backend_data *bed = get_elf_backend_data(output);
  asection *note = nullptr;
  qel *exec_input = nullptr;
  bool exec_note = false;
  // One executable note decides the matter and ends the search. A missing note only counts where
  // the backend's default asks for an executable stack, and the search goes on, so that an
  // explicit note found later is the one reported.
  for (qel *f = link->input_files; f; f = static_cast<qel *>(f->link_next)) {
    if (!regular_input(f)) continue;
    asection *s = qel_section_named(f, ".note.GNU-stack");
    if (s) {
      note = s;
      if (s->flags & SECTION_CODE) {
        exec_input = f;
        exec_note = true;
        break;
      }
    } else if (elf_backend_flag(bed, ELF_BE_EXEC_STACK_DEFAULT) && link->default_execstack) {
      exec_input = f;
    }
  }
  // With no note in any input and no requested stack size, stack_flags is left as it was.
  if (!note && link->stack_size <= 0) return true;
  // error_execstack is consulted only while the warning is enabled; otherwise the executable stack
  // is granted silently.
  if (exec_input && link->warn_execstack) {
    if (exec_note) {
      if (link->error_execstack) {
        _qel_report_error("error: %s: is triggering the generation of an executable stack "
                          "(because it has an executable .note.GNU-stack section)",
                          exec_input->filename);
        return false;
      }
      _qel_report_error("warning: %s: requires executable stack (because the "
                        ".note.GNU-stack section is executable)",
                        exec_input->filename);
    } else {
      if (link->error_execstack) {
        _qel_report_error("error: %s: is triggering the generation of an executable stack "
                          "because it does not have a .note.GNU-stack section",
                          exec_input->filename);
        return false;
      }
      _qel_report_error("warning: %s: missing .note.GNU-stack section implies executable stack",
                        exec_input->filename);
      _qel_report_error(
          "NOTE: This behaviour is deprecated and will be removed in a future version of the "
          "linker");
    }
  }
  od->stack_flags = exec_input ? 7 : 6;
  // A relocatable output carries the request on: marking its note section as code makes the next
  // link find an executable note.
  if (qel_link_relocatable(link) && note && exec_input && note->output_section &&
      !qel_is_abs_section(note->output_section))
    note->output_section->flags |= SECTION_CODE;
  return true;
}

// Used for the init and fini symbols; a null name simply answers false, so no tag is added.
bool referenced_or_defined(elf_linker_hash_table *htab, const char *name) {
  elf_link_hash_entry *h = name ? lookup(htab, name) : nullptr;
  return h && h->has(ELF_LINK_REF_FROM_OBJECT | ELF_LINK_DEF_IN_OBJECT);
}

// Adds tags only for arrays that some input contributed to. The values are 0 because the addresses
// and sizes are not final yet; the entries just have to be counted.
bool array_tags(qel_link_info *link) {
  qel *output = link->output_file;
  asection *pre = qel_section_named(output, ".preinit_array");
  if (pre && pre->has_link_input) {
    if (!qel_link_executable_output(link)) {
      bool bad = false;
      // A shared object may not have a preinit array, so each offending input is named once before
      // the link fails. The section type is tested, not the name, and if no input section has that
      // type the link goes on without the tag.
      for (qel *f = link->input_files; f; f = static_cast<qel *>(f->link_next)) {
        if (!regular_input(f) || f->target->flavour != FLAVOUR_ELF) continue;
        for (asection *s = f->sections_first; s; s = s->next)
          if (elf_section_data(s) && elf_section_data(s)->this_hdr.sh_type ==
                                         SHT_PREINIT_ARRAY_TYPE) {
            _qel_report_error("%pB: .preinit_array section is not allowed in DSO", f);
            bad = true;
            break;
          }
      }
      if (bad) {
        qel_set_error(QEL_E_UNREPRESENTABLE);
        return false;
      }
    } else if (!add_tag(link, DT_PREINIT_ARRAY, 0) || !add_tag(link, DT_PREINIT_ARRAYSZ, 0)) {
      return false;
    }
  }
  asection *init = qel_section_named(output, ".init_array");
  if (init && init->has_link_input &&
      (!add_tag(link, DT_INIT_ARRAY, 0) || !add_tag(link, DT_INIT_ARRAYSZ, 0)))
    return false;
  asection *fini = qel_section_named(output, ".fini_array");
  if (fini && fini->has_link_input &&
      (!add_tag(link, DT_FINI_ARRAY, 0) || !add_tag(link, DT_FINI_ARRAYSZ, 0)))
    return false;
  return true;
}

}  // namespace

// Enters a symbol into .dynsym unless it already has an index or the version script hides it.
// Without LINK_EXPORT_DYNAMIC, only symbols flagged ELF_LINK_FORCED_DYNAMIC qualify.
bool _qel_elf_export_symbol(qel_link_hash_entry *entry, void *data) {
  auto *walk = static_cast<elf_sizing_walk *>(data);
  if (entry->kind == LINK_HASH_INDIRECT) return true;
  auto *h = reinterpret_cast<elf_link_hash_entry *>(entry);
  qel_link_info *link = walk->link;
  if (!((link->flags & LINK_EXPORT_DYNAMIC) || h->has(ELF_LINK_FORCED_DYNAMIC)) ||
      h->dynamic_index != -1 || !h->has(ELF_LINK_REF_FROM_OBJECT | ELF_LINK_DEF_IN_OBJECT) ||
      _qel_elf_version_hides_symbol(link, h))
    return true;
  if (!qel_elf_enter_dynamic_symbol(link, h)) {
    walk->failed = true;
    return false;
  }
  return true;
}

// Strips unmarked symbols of their object flags after garbage collection, so that the settling
// walk and the DT_INIT and DT_FINI checks no longer see them as used by the link's objects.
bool _qel_elf_sweep_symbol(qel_link_hash_entry *entry, void *data) {
  auto *walk = static_cast<elf_sizing_walk *>(data);
  auto *h = reinterpret_cast<elf_link_hash_entry *>(entry);
  if (h->has(ELF_LINK_GC_MARK)) return true;
  bool gone = entry->kind == LINK_HASH_UNDEFINED || entry->kind == LINK_HASH_UNDEFWEAK;
  if (elf_entry_defined(h)) {
    asection *s = h->root.u.def.section;
    // An unmarked symbol survives only if an object of this link defines it in a section that was
    // kept.
    gone = !h->has(ELF_LINK_DEF_IN_OBJECT) || !s || !s->gc_mark;
  }
  if (gone) {
    const elf_backend_data *bed = get_elf_backend_data(walk->link->output_file);
    // The final argument asks for the symbol to be forced local, which takes it out of the dynamic
    // symbols.
    if (bed->make_symbol_local)
      bed->make_symbol_local(walk->link, h, true);
    h->flags &= ~(ELF_LINK_DEF_IN_OBJECT | ELF_LINK_REF_FROM_OBJECT |
                  ELF_LINK_STRONG_REF_FROM_OBJECT);
  }
  return true;
}

// Decides whether a symbol needs dynamic treatment and, if so, hands it to the backend. It can be
// entered for the same symbol twice, from the walk and through a weak alias, so its steps must
// tolerate repetition.
bool _qel_elf_settle_dynamic_symbol(qel_link_hash_entry *entry, void *data) {
  auto *walk = static_cast<elf_sizing_walk *>(data);
  qel_link_info *link = walk->link;
  elf_linker_hash_table *htab = elf_link_table_of(link);
  if (!htab) return false;
  auto *h = reinterpret_cast<elf_link_hash_entry *>(entry);
  // Noted before indirect entries are skipped, so they count here as well.
  if (h->has(ELF_LINK_FORCED_LOCAL) && h->dynamic_index != -1)
    htab->has_local_dynamic_symbols = true;
  if (entry->kind == LINK_HASH_INDIRECT) return true;
  elf_fixup_walk_state fix{link, false};
  // A false result without the failed flag is not an error, and the symbol is still processed.
  if (!_qel_elf_fix_symbol_flags(h, &fix) && fix.failed) {
    walk->failed = true;
    return false;
  }
  if (entry->kind == LINK_HASH_UNDEFWEAK) {
    // Rule 0 makes undefined weak symbols local, a positive rule exports the referenced,
    // default-visibility ones the version script does not hide, and a negative rule leaves them
    // alone.
    if (link->undefined_weak_rule == 0) {
      const elf_backend_data *bed = get_elf_backend_data(htab->dynamic_object);
      if (bed->make_symbol_local) bed->make_symbol_local(link, h, true);
    } else if (link->undefined_weak_rule > 0 && h->has(ELF_LINK_REF_FROM_OBJECT) &&
               h->visibility() == STV_DEFAULT &&
               !qel_version_script_hides(static_cast<qel_version_node *>(link->version_tree),
                                         h->root.root.string) &&
               !qel_elf_enter_dynamic_symbol(link, h)) {
      walk->failed = true;
      return false;
    }
  }
  elf_link_hash_entry *strong =
      h->has(ELF_LINK_IS_WEAK_ALIAS) ? elf_weak_alias_definition(h) : nullptr;
  // Symbols the backend need not see: no PLT entry, no ifunc, and either defined by the link's
  // objects, not defined in a shared library, or unreferenced. The last case does not hold for a
  // weak alias whose strong definition is dynamic. A function defined and called inside the output
  // leaves here; a library variable that an object uses goes on.
  if (!h->has(ELF_LINK_NEEDS_PLT) && h->type() != STT_GNU_IFUNC &&
      (h->has(ELF_LINK_DEF_IN_OBJECT) || !h->has(ELF_LINK_DEF_IN_SHARED) ||
       (!h->has(ELF_LINK_REF_FROM_OBJECT) && !(strong && strong->dynamic_index != -1)))) {
    h->plt.offset = htab->no_plt_offset;
    return true;
  }
  if (h->has(ELF_LINK_DYNAMIC_ADJUSTED)) return true;
  // Set before the recursion below, so a second visit stops at the test above.
  h->flags |= ELF_LINK_DYNAMIC_ADJUSTED;
  if (strong) {
    // A reference to the weak name is also one to its strong definition. Without the flag the
    // strong symbol could take the early return above and never reach the backend, and it has to
    // be settled before its alias.
    strong->flags |= ELF_LINK_REF_FROM_OBJECT;
    if (!_qel_elf_settle_dynamic_symbol(&strong->root, walk)) return false;
  }
  // Only a warning: the symbol still goes to the backend, with its size of 0.
  if (h->size == 0 && h->type() == 0 && !h->has(ELF_LINK_NEEDS_PLT))
    _qel_report_error("warning: type and size of dynamic symbol `%s' are not defined",
                      h->root.root.string);
  const elf_backend_data *bed = get_elf_backend_data(htab->dynamic_object);
  if (elf_backend_hook_built(bed->settle_dynamic_symbol) && !bed->settle_dynamic_symbol(link, h)) {
    walk->failed = true;
    return false;
  }
  return true;
}

// Adds each listed version to the libc need record where it is missing. only_if_defined may be
// null; otherwise entry i tells on input whether libc must define version i, and on output whether
// it was added. An early return leaves the remaining entries at their input values.
void _qel_elf_add_libc_version_needs(elf_version_need_walk *walk, const char *const *versions,
                                     bool *only_if_defined) {
  qel *output = walk->link->output_file;
  constexpr const char prefix[] = "GLIBC_2.";
  constexpr size_t plen = sizeof prefix - 1;
  for (size_t i = 0; versions[i]; i++) {
    Elf_Internal_VersionNeed *need = elf_tdata(output)->verref;
    for (; need; need = need->vn_nextref) {
      const char *so = need->vn_owner ? elf_tdata(need->vn_owner)->dt_name : nullptr;
      // Compares just the first eight characters, so any soname suffix matches, as in "libc.so.6".
      if (so && strncmp(so, "libc.so.", 8) == 0) break;
    }
    if (!need) return;
    bool have_prefix = false, same = false;
    // Becomes the lowest minor version already needed: "GLIBC_2.17" and "GLIBC_2.34" give 17, and
    // "GLIBC_2.2.5" reads as 2.
    unsigned long base = ~0ul;
    for (Elf_Internal_VersionNeedAux *a = need->vn_auxptr; a; a = a->vna_nextptr) {
      if (strcmp(a->vna_nodename, versions[i]) == 0) same = true;
      if (strncmp(a->vna_nodename, prefix, plen) == 0) {
        have_prefix = true;
        unsigned long minor = strtoul(a->vna_nodename + plen, nullptr, 10);
        if (minor < base) base = minor;
      }
    }
    // Without any "GLIBC_2." need there is no baseline to compare with, and nothing is added.
    if (!have_prefix) return;
    bool added = false;
    if (!same) {
      bool wanted = true;
      if (only_if_defined && only_if_defined[i]) {
        wanted = false;
        // The library's own definitions are searched, so the output does not come to need a
        // version this libc lacks.
        for (Elf_Internal_VersionDef *d = elf_tdata(need->vn_owner)->verdef;
             d && d < elf_tdata(need->vn_owner)->verdef + elf_tdata(need->vn_owner)->cverdefs;
             d++)
          if (d->vd_nodename && strcmp(d->vd_nodename, versions[i]) == 0) wanted = true;
      }
      // A version at or below the baseline adds nothing: with base 17, "GLIBC_2.15" is dropped and
      // "GLIBC_2.36" stays. Names without the prefix are not compared.
      if (wanted && strncmp(versions[i], prefix, plen) == 0 &&
          strtoul(versions[i] + plen, nullptr, 10) <= base)
        wanted = false;
      if (wanted) {
        auto *a = static_cast<Elf_Internal_VersionNeedAux *>(
            qel_arena_alloc_zeroed(output, sizeof(Elf_Internal_VersionNeedAux)));
        if (!a) {
          walk->failed = true;
          return;
        }
        // The pointer is stored, not a copy, so the strings have to outlive the version records.
        a->vna_nodename = versions[i];
        // The counter holds the last index given, so the new one is one higher: 1 becomes 2 when
        // nothing else was numbered.
        a->vna_other = uint16_t(walk->counter + 1);
        walk->counter++;
        a->vna_nextptr = need->vn_auxptr;
        need->vn_auxptr = a;
        added = true;
      }
    }
    if (only_if_defined) only_if_defined[i] = added;
  }
}

// The name lacks the "GLIBC_2." prefix, so the minor-version comparison does not apply; it is
// added whenever libc is needed with some such version and the name is not there yet.
void _qel_elf_add_libc_version_need(elf_version_need_walk *walk) {
  if (!(walk->link->flags & LINK_RELR)) return;
  // The name the guests' C library gives the packed-relocation ABI; its
  // loader refuses DT_RELR in an object that does not need it.
  static const char *const versions[] = {"GLIBC_ABI_DT_RELR", nullptr};
  _qel_elf_add_libc_version_needs(walk, versions, nullptr);
}

// Returns false as soon as a step fails, leaving earlier tags and sections as they are. The order
// matters: later steps read the flags, counts and indices that earlier ones set.
bool qel_elf_size_dynamic_sections(qel_link_info *link, const char *soname, const char *rpath,
                                   const char *filter, const char *audit,
                                   const char *depaudit, const char *const *aux_filters,
                                   asection **interp) {
  // Cleared first so that every early return leaves the caller a defined value.
  if (interp) *interp = nullptr;
  elf_linker_hash_table *htab = elf_link_table_of(link);
  // A link without an ELF hash table has nothing to size, which counts as success.
  if (!htab) return true;
  qel *output = link->output_file;
  const elf_backend_data *bed = get_elf_backend_data(output);
  htab->initial_got = htab->no_got_offset;
  htab->initial_plt = htab->no_plt_offset;
  if (elf_backend_hook_built(bed->presize_sections) && !bed->presize_sections(output, link)) return false;

  const bool dynamic = htab->dynamic_object && htab->dynamic_sections_made;
  elf_sizing_walk walk{link, false};
  if (dynamic) {
    // Must exist before the first string tag or version definition, since both put their names in
    // this pool.
    if (!htab->dynstr && !(htab->dynstr = _qel_elf_strpool_create())) return false;
    // An executable with a dynamic symbol list also takes this walk, which then picks out just the
    // symbols flagged as forced dynamic.
    if ((link->flags & LINK_EXPORT_DYNAMIC) ||
        (qel_link_executable_output(link) && link->dynamic_symbol_list)) {
      qel_link_symbols_walk(&htab->root, _qel_elf_export_symbol, &walk);
      if (walk.failed) return false;
    }
    if (soname && !add_string_tag(link, htab, DT_SONAME, soname)) return false;
    // Patterns are marked before the version walk and checked after it, so the check sees the
    // versions already assigned.
    mark_defined_patterns(link, htab);
    qel_link_symbols_walk(&htab->root, _qel_elf_assign_symbol_version, &walk);
    if (walk.failed) return false;
    if (!link->allow_undefined_version && !report_undefined_versions(link)) return false;
    if (!size_verdefs(link, htab, soname)) return false;
  }
  // The sweep comes before the version needs and the settling walk, so that collected symbols no
  // longer carry object flags there.
  if ((link->flags & LINK_GC_SECTIONS) && elf_backend_flag(bed, ELF_BE_GC_SUPPORTED)) {
    qel_link_symbols_walk(&htab->root, _qel_elf_sweep_symbol, &walk);
    if (walk.failed) return false;
  }
  if (dynamic && !size_verneeds(link, htab)) return false;
  // In a relocatable link section groups reach the output, so their sizes must be recounted to
  // match the members that remain.
  if (qel_link_relocatable(link))
    for (qel *f = link->input_files; f; f = static_cast<qel *>(f->link_next))
      if (f->target->flavour == FLAVOUR_ELF && f->sections_first &&
          !_qel_elf_recount_group_sizes(f, nullptr))
        return false;
  if (!settle_stack_flags(link)) return false;

  if (dynamic) {
    if (interp) *interp = htab->interp;
    if (qel_link_executable_output(link) && !link->no_interpreter && !htab->interp)
      QEL_ASSERT_FAILED();
    if (link->flags & LINK_SYMBOLIC) {
      if (!add_tag(link, DT_SYMBOLIC, 0)) return false;
      // Also recorded as a flag bit, because DT_FLAGS is put together only after the sizing hooks.
      link->dt_flags |= DF_SYMBOLIC;
    }
    if (rpath && !add_string_tag(link, htab, link->new_dtags ? DT_RUNPATH : DT_RPATH, rpath))
      return false;
    if (filter && !add_string_tag(link, htab, DT_FILTER, filter)) return false;
    for (const char *const *a = aux_filters; a && *a; a++)
      if (!add_string_tag(link, htab, DT_AUXILIARY, *a)) return false;
    if (audit && !add_string_tag(link, htab, DT_AUDIT, audit)) return false;
    if (depaudit && !add_string_tag(link, htab, DT_DEPAUDIT, depaudit)) return false;
    // Runs after the sweep and before the backend's late sizing, which can then rely on the
    // decision made for each symbol.
    qel_link_symbols_walk(&htab->root, _qel_elf_settle_dynamic_symbol, &walk);
    if (walk.failed) return false;
    if (referenced_or_defined(htab, link->init_symbol) && !add_tag(link, DT_INIT, 0))
      return false;
    if (referenced_or_defined(htab, link->fini_symbol) && !add_tag(link, DT_FINI, 0))
      return false;
    if (!array_tags(link)) return false;
    asection *dynstr = qel_section_named(htab->dynamic_object, ".dynstr");
    // If .dynstr did not get a real output section, the tags describing the string, symbol and
    // hash tables are all left out.
    if (dynstr && dynstr->output_section && !qel_is_abs_section(dynstr->output_section)) {
      if ((link->flags & LINK_EMIT_SYSV_HASH) && !add_tag(link, DT_HASH, 0)) return false;
      // A backend with its own note_hash_symbol hook does not get the standard DT_GNU_HASH tag
      // here.
      if ((link->flags & LINK_EMIT_GNU_HASH) && !elf_backend_hook_built(bed->note_hash_symbol) &&
          !add_tag(link, DT_GNU_HASH, 0))
        return false;
      const elf_class_info *c = elf_class_of(output);
      if (!add_tag(link, DT_STRTAB, 0) || !add_tag(link, DT_SYMTAB, 0) ||
          !add_tag(link, DT_STRSZ, _qel_elf_strpool_size(htab->dynstr)) ||
          !add_tag(link, DT_SYMENT, c->sym_bytes))
        return false;
      if (link->dt_gnu_flags_1 && !add_tag(link, DT_GNU_FLAGS_1, link->dt_gnu_flags_1))
        return false;
    }
  }
  // This and the late hook also run for links without dynamic sections, hence the return only
  // after them.
  if (!_qel_elf_strip_eh_frame_hdr(link)) return false;
  if (elf_backend_hook_built(bed->late_size_sections) && !bed->late_size_sections(output, link)) return false;
  if (!htab->dynamic_sections_made) return true;

  elf_file_data *od = elf_tdata(output);
  if (od->cverdefs &&
      (!add_tag(link, DT_VERDEF, 0) || !add_tag(link, DT_VERDEFNUM, od->cverdefs)))
    return false;
  // DT_FLAGS is used with the new tags, or in any case for static TLS, which has no older tag.
  // With old tags, bind-now alone (8) becomes DT_BIND_NOW; together with static TLS both travel in
  // DT_FLAGS as 0x18.
  if ((link->new_dtags && link->dt_flags) || (link->dt_flags & DF_STATIC_TLS)) {
    if (!add_tag(link, DT_FLAGS, link->dt_flags)) return false;
  } else if ((link->dt_flags & DF_BIND_NOW) && !add_tag(link, DT_BIND_NOW, 0)) {
    return false;
  }
  if (link->dt_flags_1) {
    // These three bits concern objects loaded or unloaded at run time, so an executable drops
    // them. The tag is still written if no bit remains.
    if (qel_link_executable_output(link))
      link->dt_flags_1 &= ~(DF_1_NODELETE | DF_1_INITFIRST | DF_1_NOOPEN);
    if (!add_tag(link, DT_FLAGS_1, link->dt_flags_1)) return false;
  }
  if (od->cverrefs &&
      (!add_tag(link, DT_VERNEED, 0) || !add_tag(link, DT_VERNEEDNUM, od->cverrefs)))
    return false;
  // .gnu.version is kept only if there are versions and at least one real dynamic symbol; the
  // count includes the null symbol, hence the comparison with 1. Without versions the renumbering
  // is not run at this point.
  if (asection *versym = qel_section_named(htab->dynamic_object, ".gnu.version")) {
    if (!((od->cverdefs || od->cverrefs) &&
          _qel_elf_renumber_dynamic_symbols(output, link, nullptr) > 1))
      versym->flags |= SECTION_EXCLUDED;
  }
  return true;
}
