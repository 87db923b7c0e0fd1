// Garbage collection of COFF input sections: sections reached from the
// kept symbols and the always-kept sections through relocations stay,
// the others are excluded and their symbols become undefined.
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "objfile/coff/coff-gc.h"
#include "objfile/coff/coff-internal.h"
#include "objfile/coff/coff-link-hash.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-section.h"

namespace {

bool is_coff(const qel *file) { return file->target->flavour == FLAVOUR_COFF; }

qel *next_input(qel *file) { return static_cast<qel *>(file->link_next); }

// The link entry of raw symbol `index` of the input: the entry array the
// symbols were added through reaches every global kind (weak externals of
// both classes and PE section symbols included).
qel_link_hash_entry *entry_of(qel *file, uint64_t index) {
  coff_file_data *data = coff_data(file);
  if (!data->link_entries || index >= data->raw_symbol_count) return nullptr;
  return coff_link_follow(data->link_entries[index]);
}

bool raw_index_ok(qel *file, uint64_t index) {
  coff_file_data *data = coff_data(file);
  return data->raw_symbols && index < data->raw_symbol_count &&
         data->raw_symbols[index].is_sym;
}

// The section of the default of a weak external entry, looked up in the
// input the entry's aux entries came from.
asection *weak_default_section(qel_link_hash_entry *entry) {
  auto *h = reinterpret_cast<coff_linker_entry *>(entry);
  if (h->storage_class != C_WEAKEXT || h->aux_count != 1 || !h->aux_entries || !h->aux_file)
    return nullptr;
  qel *owner = h->aux_file;
  if (owner->target->flavour != FLAVOUR_COFF || !coff_data(owner)) return nullptr;
  const uint64_t tag = h->aux_entries[0].symbol.tag.index;
  if (tag >= coff_data(owner)->raw_symbol_count) return nullptr;
  qel_link_hash_entry *d = entry_of(owner, tag);
  if (!d || d->kind == LINK_HASH_UNDEFINED) return nullptr;
  return coff_link_defined(d) ? d->u.def.section : nullptr;
}

// The section a relocation against raw symbol `index` of `file` reaches.
asection *target_section(qel_link_info *link, qel *file, uint64_t index) {
  coff_file_data *data = coff_data(file);
  if (qel_link_hash_entry *h = link->hash ? entry_of(file, index) : nullptr) {
    if (coff_link_defined(h)) return h->u.def.section;
    if (h->kind == LINK_HASH_COMMON) return h->u.c.p ? h->u.c.p->section : nullptr;
    if (h->kind == LINK_HASH_UNDEFWEAK) return weak_default_section(h);
    return nullptr;
  }
  return coff_section_from_index(file, data->raw_symbols[index].u.syment.section_number);
}

// Inline, as every input section's name meets a few of these and most
// differ in their first characters.
inline bool name_starts(const char *name, const char *prefix) {
  for (; *prefix; name++, prefix++)
    if (*name != *prefix) return false;
  return true;
}

// A quick test before the prefix lists below, as every input section
// passes them: a dot and then one of `letters`.
bool dot_then(const char *name, const char *letters) {
  if (name[0] != '.' || !name[1]) return false;
  for (; *letters; letters++)
    if (*letters == name[1]) return true;
  return false;
}

bool always_kept(const asection *s) {
  const char *n = s->name;
  if ((s->flags & (SECTION_DEBUG_INFO | SECTION_LINKER_MADE)) ||
      !(s->flags & (SECTION_ALLOCATED | SECTION_LOADED | SECTION_HAS_RELOCS)))
    return true;
  if (!dot_then(n, "iprxd")) return false;
  if (name_starts(n, ".idata") || name_starts(n, ".pdata") ||
      name_starts(n, ".xdata") || name_starts(n, ".rsrc"))
    return true;
  return (name_starts(n, ".didat") && n[6] == 0) ||
         (name_starts(n, ".didat$") && n[7] >= '0' && n[7] <= '9' && n[8] == 0);
}

bool sweep_symbol(qel_link_hash_entry *h, void *) {
  if (h->kind == LINK_HASH_WARNING) h = h->u.i.link;
  if (!coff_link_defined(h)) return true;
  asection *s = h->u.def.section;
  // Only COFF inputs lose sections: a definition in another input's
  // section stays what it is.
  if (s && !s->gc_mark && s->owner && is_coff(s->owner) &&
      !(s->owner->flags & FILE_DYNAMIC_OBJECT)) {
    // The definition stays, hidden in the undefined section.
    h->u.def.section = QEL_UND_SECTION;
    reinterpret_cast<coff_linker_entry *>(h)->storage_class = COFF_CLASS_HIDDEN;
  }
  return true;
}

bool keep_root(qel_hash_entry *name, void *data) {
  auto *link = static_cast<qel_link_info *>(data);
  qel_link_hash_entry *h =
      qel_link_symbol_lookup(link->hash, name->string, false, false, false);
  if (coff_link_defined(h) && h->u.def.section && !qel_is_abs_section(h->u.def.section))
    h->u.def.section->flags |= SECTION_KEEP;
  return true;
}

uint16_t associated_number(const asection *s) {
  const coff_section_data *cs = coff_section_data_of(s);
  return cs && cs->pe ? cs->pe->associated : 0;
}

// An associative COMDAT section (an initialiser's .CRT$XCU entry) stays
// when the section it goes with stays, and what it reaches stays with it.
// The unwind tables, kept whatever they go with, are left to the sweep.
bool mark_associates(qel_link_info *link) {
  std::vector<std::pair<asection *, asection *>> pending;  // section, its parent
  for (qel *f = link->input_files; f; f = next_input(f)) {
    if (!is_coff(f)) continue;
    for (asection *s = f->sections_first; s; s = s->next)
      if (!s->gc_mark)
        if (const uint16_t n = associated_number(s); n && !always_kept(s))
          if (asection *parent = coff_section_from_index(f, n); parent && parent != s)
            pending.emplace_back(s, parent);
  }
  for (bool changed = !pending.empty(); changed;) {
    changed = false;
    for (auto &[s, parent] : pending) {
      if (s->gc_mark || !parent->gc_mark) continue;
      if (!coff_gc_mark(link, s)) return false;
      changed = true;
    }
  }
  return true;
}

}  // namespace

bool coff_gc_mark(qel_link_info *link, asection *section) {
  section->gc_mark = 1;
  if (!(section->flags & SECTION_HAS_RELOCS) || section->reloc_count == 0) return true;
  qel *file = section->owner;
  // The marking reads only the raw symbols (their section numbers), not
  // the library's symbol records.
  if (!coff_get_normalized_symtab(file) && coff_data(file)->raw_symbol_count) return false;
  internal_reloc *relocs =
      _qel_coff_read_internal_relocs(file, section, false, nullptr, false, nullptr);
  if (!relocs) return false;
  bool ok = true;
  for (uint64_t i = 0; ok && i < section->reloc_count; i++) {
    if (relocs[i].symbol_index < 0 || !raw_index_ok(file, relocs[i].symbol_index)) continue;
    asection *to = target_section(link, file, relocs[i].symbol_index);
    if (!to || to->gc_mark) continue;
    if (!to->owner || !is_coff(to->owner)) to->gc_mark = 1;
    else ok = coff_gc_mark(link, to);
  }
  const coff_section_data *cs = coff_section_data_of(section);
  if (!cs || relocs != cs->relocations) free(relocs);
  return ok;
}

bool coff_gc_sweep_symbol(qel_link_hash_entry *entry, void *data) {
  return sweep_symbol(entry, data);
}

bool coff_collect_garbage_sections(qel *, qel_link_info *link) {
  if (link->keep_list && link->hash) qel_hash_walk(link->keep_list, keep_root, link);
  for (qel *f = link->input_files; f; f = next_input(f)) {
    if (!is_coff(f)) continue;
    for (asection *s = f->sections_first; s; s = s->next) {
      if (s->gc_mark) continue;
      const bool kept = (s->flags & SECTION_KEEP) && !(s->flags & SECTION_EXCLUDED);
      if (kept || (dot_then(s->name, "vcd") &&
                   (name_starts(s->name, ".vectors") || name_starts(s->name, ".ctors") ||
                    name_starts(s->name, ".dtors"))))
        if (!coff_gc_mark(link, s)) return false;
    }
  }
  if (!mark_associates(link)) return false;
  for (qel *f = link->input_files; f; f = next_input(f)) {
    if (!is_coff(f)) continue;
    bool any = false;
    for (asection *s = f->sections_first; s; s = s->next) {
      if (s->flags & SECTION_LINKER_MADE) s->gc_mark = 1;
      any |= s->gc_mark;
    }
    if (!any) continue;
    for (asection *s = f->sections_first; s; s = s->next)
      if ((s->flags & SECTION_DEBUG_INFO) ||
          !(s->flags & (SECTION_ALLOCATED | SECTION_LOADED | SECTION_HAS_RELOCS)))
        s->gc_mark = 1;
  }
  for (qel *f = link->input_files; f; f = next_input(f)) {
    if (!is_coff(f)) continue;
    for (asection *s = f->sections_first; s; s = s->next) {
      if (always_kept(s)) s->gc_mark = 1;
      if (s->gc_mark || (s->flags & SECTION_EXCLUDED)) continue;
      s->flags |= SECTION_EXCLUDED;
      if ((link->flags2 & LINK2_PRINT_GC_SECTIONS) && s->size && link->callbacks &&
          link->callbacks->info_message)
        link->callbacks->info_message(link, "removing unused section '%pA' in file '%pB'",
                                      s, f);
    }
  }
  if (link->hash) qel_link_symbols_walk(link->hash, coff_gc_sweep_symbol, nullptr);
  return true;
}
