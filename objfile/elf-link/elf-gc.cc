// Section garbage collection of an ELF link.  The mark phase starts from
// the roots (sections kept on request, notes, retained sections, the
// sections of kept and exported symbols), follows every relocation of a
// marked section, the members of its group and the unwind entries that
// describe it, and then the sweep excludes whatever stayed unmarked.
// Marking keeps its own work list rather than recursing, so that long
// chains of references cannot exhaust the stack.
#include "objfile/elf-link/elf-gc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "objfile/elf-link/elf-eh-frame.h"
#include "objfile/elf-link/elf-link-relocs.h"
#include "objfile/elf-link/elf-sframe.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-common.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-section.h"

namespace {

qel *next_input(qel *file) { return static_cast<qel *>(file->link_next); }

// Judges the whole file by its first section; a file without sections does not count as symbols
// only.
bool symbols_only(const qel *file) {
  return file->sections_first &&
         file->sections_first->link_info_kind == LINK_INFO_SYMBOLS_ONLY;
}

// ELF inputs that take part in collection at all.
bool collectable_input(qel *file) {
  return qel_is_elf_file(file) && !symbols_only(file);
}

// Answers 0 for a section without ELF data, which equals none of the types tested by the callers.
uint32_t section_type(const asection *s) {
  const elf_section_info *data = elf_section_data(s);
  return data ? data->this_hdr.sh_type : 0;
}

bool defined(const elf_link_hash_entry *h) {
  return h->root.kind == LINK_HASH_DEFINED ||
         h->root.kind == LINK_HASH_DEFWEAK;
}

// ---- marking ----

typedef std::vector<asection *> work_list;

// The work list of the marking under way: the .eh_frame marker reaches
// sections through _qel_elf_gc_keep_reloc_target, which queues them here
// instead of marking recursively.
thread_local work_list *active_work = nullptr;

// Marks the sections that the cursor's current relocation reaches and
// queues those whose references are to be followed.
bool reach(qel_link_info *link, asection *section, elf_gc_mark_hook mark,
           elf_reloc_cursor *cursor, work_list &work) {
  bool start_stop = false;
  asection *target =
      _qel_elf_gc_reloc_section(link, section, mark, cursor, &start_stop);
  while (target && !qel_is_standard_section(target)) {
    // The mark is set before queueing, so a section reached again is not queued again, and
    // reference cycles come to an end.
    if (!target->gc_mark) {
      target->gc_mark = 1;
      qel *owner = target->owner;
      // Sections of shared objects and of non-ELF inputs are marked but not queued, so their own
      // references are not followed.
      if (owner && qel_is_elf_file(owner) &&
          !(owner->flags & FILE_DYNAMIC_OBJECT))
        work.push_back(target);
    }
    // An ordinary target ends the loop after one round. Only the first reference to a bounds
    // symbol goes on to the other sections of the same name.
    if (!start_stop) break;
    target = qel_next_section_named(target->owner, target);
  }
  return true;
}

// The LSDA and personality references of the FDEs describing `section`.
bool mark_fdes(qel_link_info *link, asection *section, elf_gc_mark_hook mark) {
  elf_section_info *data = elf_section_data(section);
  asection *eh = elf_tdata(section->owner)->eh_frame_section;
  if (!data || !data->fde_list || !eh) return true;
  elf_reloc_cursor cursor;
  // The relocations are asked to be cached because this is called again for each followed section
  // with unwind entries in the same file, and would otherwise load the same array each time.
  if (!elf_reloc_cursor_init(&cursor, link, eh, true)) return false;
  const bool ok = _qel_elf_gc_mark_fdes(link, section, eh, mark, &cursor);
  elf_reloc_cursor_release(&cursor);
  return ok;
}

// Follows what one marked section refers to.
bool follow(qel_link_info *link, asection *section, elf_gc_mark_hook mark,
            work_list &work) {
  elf_section_info *data = elf_section_data(section);
  // Group members form a ring and each queues only its successor. In a ring A, B, C, marking A
  // queues B, B queues C, and C finds A already marked, so the whole group stays together.
  if (data && data->next_in_group && !data->next_in_group->gc_mark) {
    data->next_in_group->gc_mark = 1;
    work.push_back(data->next_in_group);
  }
  qel *file = section->owner;
  elf_file_data *fd = elf_tdata(file);
  // The relocations of the unwind sections are skipped here because they refer to the code they
  // describe; following them all would keep that code. mark_fdes follows just the entries that
  // belong to this section.
  if ((section->flags & SECTION_HAS_RELOCS) && section->reloc_count != 0 &&
      section != fd->eh_frame_section && section != fd->sframe_section) {
    elf_reloc_cursor cursor;
    if (!elf_reloc_cursor_init(&cursor, link, section, false)) return false;
    bool ok = true;
    // The loop advances cursor.current itself, since the symbol index of the relocation is read
    // through the cursor.
    for (cursor.current = cursor.first; ok && cursor.current < cursor.end;
         ++cursor.current)
      ok = reach(link, section, mark, &cursor, work);
    elf_reloc_cursor_release(&cursor);
    if (!ok) return false;
  }
  if (fd->eh_frame_section && !mark_fdes(link, section, mark)) return false;
  if (data && data->eh_frame_entry && !data->eh_frame_entry->gc_mark) {
    data->eh_frame_entry->gc_mark = 1;
    work.push_back(data->eh_frame_entry);
  }
  return true;
}

// Runs until nothing is queued. Sections are taken from the back, but the order has no effect on
// which ones end up marked.
bool drain(qel_link_info *link, elf_gc_mark_hook mark, work_list &work) {
  // Restores the previous list on every way out, including a failed follow. Without it active_work
  // would point at a list that no longer exists once the caller returns.
  struct active_guard {
    work_list *outer = active_work;
    ~active_guard() { active_work = outer; }
  } guard;
  active_work = &work;
  while (!work.empty()) {
    asection *s = work.back();
    work.pop_back();
    if (!follow(link, s, mark, work)) return false;
  }
  return true;
}

// Parses the file's .eh_frame and .sframe sections, so that marking
// follows the entries of kept code only.
bool parse_unwind_sections(qel *f, qel_link_info *link) {
  for (asection *s = qel_section_named(f, ".eh_frame"); s; s = qel_next_section_named(nullptr, s)) {
    elf_reloc_cursor cursor;
    if (!elf_reloc_cursor_init(&cursor, link, s, true)) return false;
    _qel_elf_parse_eh_frame(f, link, s, &cursor);
    // The parser's result is read from the section's kind, as its return value is not used. If
    // several sections qualify, the last one is recorded, and marking consults only that one.
    if (s->link_info_kind == LINK_INFO_EH_FRAME && !(s->flags & SECTION_LINKER_MADE))
      elf_tdata(f)->eh_frame_section = s;
    elf_reloc_cursor_release(&cursor);
  }
  for (asection *s = qel_section_named(f, ".sframe"); s; s = qel_next_section_named(nullptr, s)) {
    elf_reloc_cursor cursor;
    if (!elf_reloc_cursor_init(&cursor, link, s, true)) return false;
    // Only a section that parsed is recorded; one that did not is treated by follow like any other
    // section, relocations included.
    if (_qel_elf_parse_sframe(f, link, s, &cursor)) elf_tdata(f)->sframe_section = s;
    elf_reloc_cursor_release(&cursor);
  }
  return true;
}

elf_gc_mark_hook mark_hook_of(const elf_backend_data *bed) {
  return bed->gc_reloc_target ? bed->gc_reloc_target
                              : _qel_elf_gc_reloc_target;
}

// The mark hook of debugging sections: only debugging sections count.
asection *elf_gc_debug_reloc_target(asection *, qel_link_info *,
                                    elf_reloc_cursor *cursor,
                                    elf_link_hash_entry *entry,
                                    uint64_t index) {
  // Stays null for undefined and common symbols, and a target that is not debugging information is
  // dropped at the end. Debug information therefore cannot bring back code that was not marked.
  asection *s = nullptr;
  if (entry) {
    if (defined(entry)) s = entry->root.u.def.section;
  } else {
    s = _qel_elf_local_symbol_section(cursor, index);
  }
  return s && (s->flags & SECTION_DEBUG_INFO) ? s : nullptr;
}

// Adapts a callback on ELF entries to the generic symbol walk. It returns true whatever the
// callback answered, so an operation that can fail has to report that through its data.
bool walk_entries(qel_link_info *link,
                  bool (*operation)(elf_link_hash_entry *, void *),
                  void *data) {
  struct closure {
    bool (*operation)(elf_link_hash_entry *, void *);
    void *data;
  } c{operation, data};
  qel_link_symbols_walk(
      link->hash,
      [](qel_link_hash_entry *h, void *p) {
        auto *c = static_cast<closure *>(p);
        return c->operation(reinterpret_cast<elf_link_hash_entry *>(h),
                            c->data);
      },
      &c);
  return true;
}

// Sets the keep flag without marking anything. The flag takes effect when the collection looks for
// roots, so it must be set before then. False means there was no section to keep, as for an
// absolute symbol.
bool give_keep(asection *s) {
  if (!s || qel_is_standard_section(s)) return false;
  s->flags |= SECTION_KEEP;
  return true;
}

}  // namespace

// ---- the relocation cursor ----

bool elf_reloc_cursor_init(elf_reloc_cursor *cursor, qel_link_info *link,
                           asection *section, bool keep) {
  qel *input = section->owner;
  *cursor = elf_reloc_cursor{input, 0, 0, 0};
  if (!input || !qel_is_elf_file(input)) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  const Elf_Internal_Shdr &symtab = elf_tdata(input)->symtab_hdr;
  cursor->total_count = symtab.sh_entsize ? symtab.sh_size / symtab.sh_entsize
                                          : 0;
  // Indices below sh_info are local, the rest global. With sh_info 5 and 12 symbols, indices 5 to
  // 11 map to hash entries 0 to 6. The minimum keeps a sh_info beyond the table from giving
  // out-of-range locals.
  cursor->local_count = cursor->global_offset =
      std::min<uint64_t>(symtab.sh_info, cursor->total_count);
  // ELF64 keeps the symbol index in the upper 32 bits of r_info, ELF32 above the low 8 bits: the
  // ELF32 value 0x501 names symbol 5.
  cursor->symbol_shift = elf_class_of(input)->address_bits == 64 ? 32 : 8;
  // A section without relocations is a success, not an error; the symbol counts are already filled
  // in by this point.
  if (!(section->flags & SECTION_HAS_RELOCS) || section->reloc_count == 0)
    return true;
  const bool cache = keep || (link && _qel_elf_keep_relocs_cached(link));
  Elf_Internal_Rela *relocs = _qel_elf_load_section_relocs(
      input, link, section, nullptr, nullptr, cache);
  if (!relocs) return false;
  cursor->first = cursor->current = relocs;
  cursor->end = relocs + section->reloc_count;
  // If the loader left the array in the section's data, it belongs to the section and must outlive
  // the cursor. Otherwise the cursor is its only holder and the release frees it.
  cursor->owns_relocs = elf_section_data(section)->relocs != relocs;
  return true;
}

// Needed after each successful init. It clears the ownership flag as well, so a second release
// frees nothing. Pointers into an owned array are dead afterwards.
void elf_reloc_cursor_release(elf_reloc_cursor *cursor) {
  if (cursor->owns_relocs) free(cursor->first);
  cursor->first = cursor->current = cursor->end = nullptr;
  cursor->owns_relocs = false;
}

// ---- marking entry points ----

asection *_qel_elf_gc_reloc_target(asection *, qel_link_info *,
                                   elf_reloc_cursor *cursor,
                                   elf_link_hash_entry *entry,
                                   uint64_t index) {
  // A null entry means a local symbol, which is looked up by its index in the cursor's file.
  if (!entry) return _qel_elf_local_symbol_section(cursor, index);
  switch (entry->root.kind) {
    case LINK_HASH_DEFINED:
    case LINK_HASH_DEFWEAK:
      return entry->root.u.def.section;
    case LINK_HASH_COMMON:
      // A common symbol has no defining section yet, so the section recorded in its common data is
      // the one to keep.
      return entry->root.u.c.p ? entry->root.u.c.p->section : nullptr;
    default:
      return nullptr;
  }
}

asection *_qel_elf_gc_reloc_section(qel_link_info *link, asection *section,
                                    elf_gc_mark_hook mark,
                                    elf_reloc_cursor *cursor,
                                    bool *start_stop) {
  *start_stop = false;
  const uint64_t index = cursor->symbol_index();
  // Symbol 0 is the ELF null symbol, used by relocations without a symbol. Relocations cleared for
  // unused virtual-table slots also end here.
  if (index == 0) return nullptr;
  auto **hashes = static_cast<elf_link_hash_entry **>(
      elf_tdata(cursor->file)->sym_hashes);
  // A global index whose hash slot is empty fails this test and the local one below, and so
  // reaches nothing.
  if (hashes && index >= cursor->global_offset &&
      index < cursor->total_count && hashes[index - cursor->global_offset]) {
    elf_link_hash_entry *h =
        elf_link_follow(hashes[index - cursor->global_offset]);
    // Read before the flag is set, as it is the only way to tell the first reference to a bounds
    // symbol from later ones.
    const bool was_marked = h->has(ELF_LINK_GC_MARK);
    h->flags |= ELF_LINK_GC_MARK;
    // A weak alias keeps the definition it stands for; the walk is
    // bounded in case a chain was left circular.
    elf_link_hash_entry *alias = h;
    for (int steps = 0; alias->has(ELF_LINK_IS_WEAK_ALIAS) && steps < 64;
         ++steps) {
      alias = alias->alias_or_hash.alias;
      if (!alias || alias == h) break;
      alias->flags |= ELF_LINK_GC_MARK;
    }
    // Under start_stop_gc a bounds symbol keeps nothing, however often it
    // is referred to; otherwise its first reference keeps every section
    // of its name.
    if (h->has(ELF_LINK_START_STOP)) {
      if (link->start_stop_gc) return nullptr;
      if (!was_marked) {
        *start_stop = true;
        // The section is returned without asking the mark hook, and start_stop tells the caller to
        // go on through the sections of that name. Later references take the ordinary path through
        // the hook.
        return defined(h) ? h->root.u.def.section : nullptr;
      }
    }
    return mark(section, link, cursor, h, index);
  }
  if (index < cursor->local_count)
    return mark(section, link, cursor, nullptr, index);
  return nullptr;
}

bool _qel_elf_gc_keep_reloc_target(qel_link_info *link, asection *section,
                                   elf_gc_mark_hook mark,
                                   elf_reloc_cursor *cursor) {
  // While a drain is running, the target joins its list and is followed later by the same loop,
  // which keeps the stack flat. Called outside of one, the function drains a list of its own
  // before returning.
  if (active_work) return reach(link, section, mark, cursor, *active_work);
  work_list work;
  return reach(link, section, mark, cursor, work) && drain(link, mark, work);
}

bool _qel_elf_gc_keep_section(qel_link_info *link, asection *section,
                              elf_gc_mark_hook mark) {
  // There is no test for an earlier mark: a section already marked is followed again.
  // _qel_elf_gc_keep_extra_sections depends on this for debugging sections it has marked but not
  // yet followed.
  section->gc_mark = 1;
  work_list work{section};
  return drain(link, mark, work);
}

// ---- roots ----

bool _qel_elf_gc_keep_entry_symbols(qel *, qel_link_info *link) {
  if (!link->keep_list) return true;
  struct walk_data {
    qel_link_info *link;
  } data{link};
  qel_hash_walk(
      link->keep_list,
      [](qel_hash_entry *e, void *p) {
        qel_link_info *link = static_cast<walk_data *>(p)->link;
        qel_link_hash_entry *h =
            qel_link_symbol_lookup(link->hash, e->string, false, false, false);
        // Names that are unknown, undefined or common are passed over without a message, as they
        // have no defining section to keep.
        if (h && (h->kind == LINK_HASH_DEFINED ||
                  h->kind == LINK_HASH_DEFWEAK))
          give_keep(h->u.def.section);
        return true;
      },
      &data);
  return true;
}

// Answers true on every path, so the symbol walk is not cut short by a symbol that keeps nothing.
bool qel_elf_gc_keep_dynamic_ref(elf_link_hash_entry *h, void *data) {
  auto *link = static_cast<qel_link_info *>(data);
  if (!defined(h)) return true;
  if (h->has(ELF_LINK_START_STOP) && link->start_stop_gc) return true;
  asection *s = h->root.u.def.section;
  // A reference from a shared object keeps the section whatever the output kind or export options,
  // unless the symbol was forced local and so cannot satisfy it.
  if (h->has(ELF_LINK_REF_FROM_SHARED) && !h->has(ELF_LINK_FORCED_LOCAL)) {
    give_keep(s);
    return true;
  }
  const unsigned vis = h->visibility();
  if (!h->has(ELF_LINK_DEF_IN_OBJECT) || vis == STV_INTERNAL ||
      vis == STV_HIDDEN)
    return true;
  // Without such a reference, a definition counts as a root only if the output exports it: a
  // shared library, or a link asked to export or to keep exported symbols.
  const bool exported =
      qel_link_output_kind_of(link) == LINK_OUTPUT_SHARED ||
      (link->flags & (LINK_GC_KEEP_EXPORTED | LINK_EXPORT_DYNAMIC));
  if (!exported) return true;
  const unsigned version = h->version_kind();
  // A symbol with a version of its own is kept without asking the version script; any other is
  // kept only if the script does not hide it.
  if (version == ELF_VERSION_DEFAULT || version == ELF_VERSION_HIDDEN ||
      !qel_version_script_hides(
          static_cast<qel_version_node *>(link->version_tree),
          h->root.root.string))
    give_keep(s);
  return true;
}

bool _qel_elf_gc_keep_extra_sections(qel_link_info *link,
                                     elf_gc_mark_hook mark) {
  for (qel *f = link->input_files; f; f = next_input(f)) {
    if (!collectable_input(f)) continue;
    bool partly_kept = false, fragmented_lines = false, kept_debug = false;
    // Ends the walk along linked_to when the links form a circle.
    std::unordered_set<const asection *> visited;
    for (asection *s = f->sections_first; s; s = s->next) {
      elf_section_info *data = elf_section_data(s);
      if (s->flags & SECTION_LINKER_MADE) {
        s->gc_mark = 1;
      } else if (s->gc_mark && (s->flags & SECTION_ALLOCATED) &&
                 section_type(s) != SHT_NOTE) {
        partly_kept = true;
      } else if (!s->gc_mark && data) {
        // Keeps an unmarked section when a section it is linked to, directly or through further
        // links, is marked. If A links to B and B to C, a mark on C is enough to keep A.
        for (asection *to = data->linked_to; to && !visited.count(to);
             to = elf_section_data(to) ? elf_section_data(to)->linked_to
                                       : nullptr) {
          if (to->gc_mark) {
            if (!_qel_elf_gc_keep_section(link, s, mark)) return false;
            break;
          }
          visited.insert(to);
        }
      }
      if ((s->flags & SECTION_DEBUG_INFO) &&
          strncmp(s->name, ".debug_line.", 12) == 0)
        fragmented_lines = true;
      if (strcmp(s->name, "__patchable_function_entries") == 0 &&
          !(data && data->linked_to))
        link->callbacks->fatal_message(
            link,
            "%P: %pB(%pA): error: need linked-to section for --gc-sections\n",
            f, s);
    }
    // Nothing allocated was kept from this file, so its debugging and other unloaded sections stay
    // unmarked for the sweep.
    if (!partly_kept) continue;

    constexpr flagword kept_kinds =
        SECTION_ALLOCATED | SECTION_LOADED | SECTION_HAS_RELOCS;
    for (asection *s = f->sections_first; s; s = s->next) {
      elf_section_info *data = elf_section_data(s);
      if (!data) continue;
      if (s->flags & SECTION_IS_GROUP) {
        bool all_debug = true, all_plain = true, any = false;
        asection *first = data->next_in_group;
        // Walks the ring of members once, stopping on return to the first or at a null link. A
        // group consisting entirely of debugging sections, or entirely of unloaded ones without
        // relocations, is kept as a whole.
        for (asection *m = first; m;) {
          any = true;
          all_debug &= (m->flags & SECTION_DEBUG_INFO) != 0;
          all_plain &= (m->flags & kept_kinds) == 0;
          m = elf_section_data(m)->next_in_group;
          if (m == first) break;
        }
        if (any && (all_debug || all_plain))
          for (asection *m = first; m;) {
            m->gc_mark = 1;
            m = elf_section_data(m)->next_in_group;
            if (m == first) break;
          }
      } else if (((s->flags & SECTION_DEBUG_INFO) ||
                  (s->flags & kept_kinds) == 0) &&
                 !data->next_in_group && !data->linked_to) {
        s->gc_mark = 1;
      }
      if (s->gc_mark && (s->flags & SECTION_DEBUG_INFO)) kept_debug = true;
    }

    // Takes back marks given just above: line fragments are matched to code by name ending, so if
    // .text.foo was not kept, .debug_line.text.foo is dropped. This has to come before the
    // references of debugging sections are followed.
    if (fragmented_lines) {
      for (asection *code = f->sections_first; code; code = code->next) {
        if (!(code->flags & SECTION_CODE) || code->gc_mark) continue;
        const size_t n = strlen(code->name);
        for (asection *d = f->sections_first; d; d = d->next) {
          const size_t m = strlen(d->name);
          if (d->gc_mark && (d->flags & SECTION_DEBUG_INFO) && m > n &&
              strcmp(d->name + m - n, code->name) == 0)
            d->gc_mark = 0;
        }
      }
    }
    // Marked debugging sections are now followed, so that others they refer to, such as those in
    // groups, are kept too. The debug hook ignores references to anything else.
    if (kept_debug)
      for (asection *d = f->sections_first; d; d = d->next)
        if (d->gc_mark && (d->flags & SECTION_DEBUG_INFO) &&
            !_qel_elf_gc_keep_section(link, d, elf_gc_debug_reloc_target))
          return false;
  }
  return true;
}

// ---- the collection ----

bool qel_elf_collect_unused_sections(qel *output, qel_link_info *link) {
  const elf_backend_data *bed = get_elf_backend_data(output);
  elf_linker_hash_table *table = elf_link_table_of(link);
  // A back end without support gets a warning and a successful return; no section is excluded and
  // the link continues with all of them.
  if (!elf_backend_flag(bed, ELF_BE_GC_SUPPORTED) || !table) {
    _qel_report_error("warning: gc-sections option ignored");
    return true;
  }
  if (!(bed->gc_roots ? bed->gc_roots(output, link)
                      : _qel_elf_gc_keep_entry_symbols(output, link)))
    return false;

  const bool compact_hdr =
      qel_link_field(link->flags, LINK_EH_FRAME_HDR_SHIFT, 2) == 2;
  for (qel *f = link->input_files; f && !compact_hdr; f = next_input(f)) {
    if (!collectable_input(f) || !f->sections_first) continue;
    if (!parse_unwind_sections(f, link)) return false;
  }

  // Use must be inherited before slots are cleared, or a slot used only through a parent table
  // would lose its relocation. Both come before marking, which follows the relocations that
  // remain.
  if (!_qel_elf_gc_propagate_vtables(link) ||
      !_qel_elf_gc_clear_vtable_slots(link))
    return false;

  // This only sets keep flags, so it has to run before the root search below reads them.
  if (table->dynamic_sections_made || (link->flags & LINK_GC_KEEP_EXPORTED))
    walk_entries(link,
                 bed->gc_dynamic_refs ? bed->gc_dynamic_refs
                                      : qel_elf_gc_keep_dynamic_ref,
                 link);

  const elf_gc_mark_hook mark = mark_hook_of(bed);
  // Limits collection to inputs of the output's target and relocation format. The sweep applies
  // the same test as the root search, so a file never searched for roots does not lose its
  // sections.
  auto takes_part = [&](qel *f) {
    if (!collectable_input(f)) return false;
    if ((elf_tdata(f)->flags & ELF_BACKEND_ID_MASK) != table->target_id)
      return false;
    return bed->reloc_targets_compatible
               ? bed->reloc_targets_compatible(f->target, output->target)
               : _qel_elf_same_reloc_format(f->target, output->target);
  };
  const bool relocatable = qel_link_relocatable(link);
  for (qel *f = link->input_files; f; f = next_input(f)) {
    if (!takes_part(f)) continue;
    const bool retain = (elf_tdata(f)->flags & ELF_HAS_GNU_RETAIN) != 0;
    for (asection *s = f->sections_first; s; s = s->next) {
      // Sections already reached from an earlier root need no second pass, and an excluded section
      // cannot become a root even with the keep flag.
      if (s->gc_mark || (s->flags & SECTION_EXCLUDED)) continue;
      const elf_section_info *data = elf_section_data(s);
      const uint32_t type = section_type(s);
      // Initialization arrays are roots by type only in a relocatable link; elsewhere they need
      // the keep flag. A note in a group or linked to another section is no root, as it goes with
      // its group or that section. The retain bit counts only in files flagged as using it.
      const bool root =
          (s->flags & SECTION_KEEP) ||
          (relocatable && (type == SHT_INIT_ARRAY || type == SHT_FINI_ARRAY ||
                           type == SHT_PREINIT_ARRAY)) ||
          (type == SHT_NOTE && data && !data->next_in_group &&
           !data->linked_to) ||
          (retain && data && (data->this_hdr.sh_flags & SHF_GNU_RETAIN));
      if (root && !_qel_elf_gc_keep_section(link, s, mark)) return false;
    }
  }

  // Has to follow the root search, because it decides from the marks already set which files were
  // partly kept.
  if (!(bed->gc_extra_sections ? bed->gc_extra_sections(link, mark)
                               : _qel_elf_gc_keep_extra_sections(link, mark)))
    return false;

  const bool print = (link->flags2 & LINK2_PRINT_GC_SECTIONS) != 0;
  for (qel *f = link->input_files; f; f = next_input(f)) {
    if (!takes_part(f)) continue;
    for (asection *s = f->sections_first; s; s = s->next) {
      elf_section_info *data = elf_section_data(s);
      // The group section takes over the mark of its first member, replacing any mark it had, so
      // it survives or goes together with its contents.
      if ((s->flags & SECTION_IS_GROUP) && data && data->next_in_group)
        s->gc_mark = data->next_in_group->gc_mark;
      if (s->gc_mark || (s->flags & SECTION_EXCLUDED)) continue;
      s->flags |= SECTION_EXCLUDED;
      // A discarded duplicate went already, for another reason.
      if (print && s->size != 0 && s->output_section != QEL_ABS_SECTION &&
          link->callbacks &&
          link->callbacks->info_message)
        link->callbacks->info_message(
            link, "removing unused section '%pA' in file '%pB'", s, f);
    }
  }
  return true;
}

// ---- driver helpers ----

bool qel_elf_gc_keep_symbol(qel_link_info *link, const char *name) {
  // Answers whether a section was flagged: false for a name without a definition, and for one
  // defined in a standard section such as the absolute one. Call it before the collection, which
  // reads the flag.
  qel_link_hash_entry *h = _qel_elf_defined_link_symbol(link, name);
  return h && give_keep(h->u.def.section);
}

// Flags sections by type and by name, for links where startup code reaches them by position and no
// relocation refers to them. It marks nothing, so it must run before
// qel_elf_collect_unused_sections.
void qel_elf_gc_keep_layout_roots(qel_link_info *link) {
  static constexpr const char *kept_prefixes[] = {
      ".init_array", ".fini_array", ".preinit_array", ".ctors", ".dtors"};
  // The unwind tables are kept whole; their entries for collected code
  // are dropped later, entry by entry.
  static constexpr const char *kept_names[] = {".init", ".fini", ".jcr",
                                               ".eh_frame", ".sframe"};
  // A prefix must be followed by the end of the name or a dot: .ctors and .ctors.100 match,
  // .ctorsx does not.
  auto matches = [](const char *name, const char *prefix) {
    const size_t n = strlen(prefix);
    return strncmp(name, prefix, n) == 0 && (name[n] == '\0' || name[n] == '.');
  };
  for (qel *f = link->input_files; f; f = next_input(f)) {
    if (!collectable_input(f)) continue;
    for (asection *s = f->sections_first; s; s = s->next) {
      const uint32_t type = section_type(s);
      bool keep = type == SHT_INIT_ARRAY || type == SHT_FINI_ARRAY ||
                  type == SHT_PREINIT_ARRAY;
      for (const char *p : kept_prefixes) keep |= matches(s->name, p);
      // These names must match exactly, so .init does not take in .init.text. Keeping .eh_frame
      // does not keep the code it describes, since follow skips the relocations of the recorded
      // unwind section.
      for (const char *n : kept_names) keep |= strcmp(s->name, n) == 0;
      if (keep) s->flags |= SECTION_KEEP;
    }
  }
}
