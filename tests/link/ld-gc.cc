// The --gc-sections step of qel-ld and the discard pass that follows it:
// the driver names its roots (the entry, -u names, --defsym operands,
// _init/_fini and the sections a default layout keeps), defines the
// __start_/__stop_ bounds that may keep sections, runs the target's
// collector and, once output sections exist, drops what now points at
// discarded code.
#include "tests/link/ld-gc.h"

#include <string>

#include "objfile/elf-link/elf-duplicates.h"
#include "objfile/elf-link/elf-gc.h"
#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-section.h"
#include "tests/link/ld-layout.h"
#include "tests/link/link-report.h"

namespace {

// X of a __start_X / __stop_X name, or "" for any other name.
std::string bounded_section(const char *name) {
  for (const char *prefix : {"__start_", "__stop_"}) {
    const std::string p = prefix;
    if (std::string(name).compare(0, p.size(), p) == 0 &&
        ld_is_c_identifier(name + p.size()))
      return name + p.size();
  }
  return "";
}

asection *first_input_named(qel_link_info *link, const std::string &name) {
  for (qel *f = link->input_files; f; f = static_cast<qel *>(f->link_next))
    if (asection *s = qel_section_named(f, name.c_str());
        s && !(s->flags & SECTION_EXCLUDED) && s->output_section != QEL_ABS_SECTION)
      return s;
  return nullptr;
}

struct bounds_walk {
  qel *output;
  qel_link_info *link;
};

// Under -z nostart-stop-gc a referenced bound keeps every section of its
// name, so the collector must see it defined in the first of them (the
// layout moves it to its final place).
void define_bounds(qel *output, qel_link_info *link) {
  bounds_walk w{output, link};
  qel_link_symbols_walk(
      link->hash,
      [](qel_link_hash_entry *h, void *data) {
        auto *w = static_cast<bounds_walk *>(data);
        if (h->kind != LINK_HASH_UNDEFINED && h->kind != LINK_HASH_UNDEFWEAK)
          return true;
        const std::string name = bounded_section(h->root.string);
        if (name.empty()) return true;
        if (asection *s = first_input_named(w->link, name))
          w->output->target->define_bounds_symbol(w->link, h->root.string, s);
        return true;
      },
      &w);
}

// A bound whose sections all went is undefined again: a live reference
// to it is then reported as any undefined symbol is.
void forget_dead_bounds(qel_link_info *link) {
  qel_link_symbols_walk(
      link->hash,
      [](qel_link_hash_entry *h, void *data) {
        auto *link = static_cast<qel_link_info *>(data);
        auto *e = reinterpret_cast<elf_link_hash_entry *>(h);
        if (h->kind != LINK_HASH_DEFINED || !e->has(ELF_LINK_START_STOP))
          return true;
        asection *s = h->u.def.section;
        if (s && (s->flags & SECTION_EXCLUDED) &&
            !first_input_named(link, s->name)) {
          h->kind = LINK_HASH_UNDEFINED;
          h->u.undef.file = nullptr;
          e->flags &= ~(ELF_LINK_START_STOP | ELF_LINK_DEF_IN_OBJECT);
        }
        return true;
      },
      link);
}

}  // namespace

bool ld_collect_garbage(qel *output, qel_link_info *link,
                        const ld_config &c, const std::string &entry) {
  if (!c.gc_sections || c.relocatable) return true;
  link->start_stop_gc = c.start_stop_gc;
  if (!c.start_stop_gc && elf_link_table_of(link)) define_bounds(output, link);
  if (elf_link_table_of(link)) {
    qel_elf_gc_keep_symbol(link, entry.c_str());
    for (const std::string &u : c.undefined) qel_elf_gc_keep_symbol(link, u.c_str());
    for (const ld_defsym &d : c.defsyms)
      for (const ld_defsym_term &t : d.terms)
        if (!t.symbol.empty()) qel_elf_gc_keep_symbol(link, t.symbol.c_str());
    for (const char *name : {"_init", "_fini"}) qel_elf_gc_keep_symbol(link, name);
    qel_elf_gc_keep_layout_roots(link);
  }
  const unsigned errors = link_report_library_errors();
  if (!output->target->collect_garbage_sections(output, link)) {
    link_report_failure(errors, "%pB: garbage collection failed: %E", output);
    return false;
  }
  // What went is discarded like a duplicate: placed nowhere, and its
  // symbols are not written.
  for (qel *f = link->input_files; f; f = static_cast<qel *>(f->link_next))
    for (asection *s = f->sections_first; s; s = s->next)
      if (s->flags & SECTION_EXCLUDED) s->output_section = QEL_ABS_SECTION;
  link->flags |= LINK_STRIP_DISCARDED;
  if (!c.start_stop_gc && elf_link_table_of(link)) forget_dead_bounds(link);
  return true;
}

bool ld_discard_unneeded(qel *output, qel_link_info *link) {
  const unsigned errors = link_report_library_errors();
  if (qel_elf_discard_unneeded_entries(output, link) < 0) {
    link_report_failure(errors, "%pB: cannot discard the entries of removed sections: %E",
                        output);
    return false;
  }
  return true;
}
