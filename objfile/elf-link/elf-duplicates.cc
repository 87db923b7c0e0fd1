// Duplicate link-once sections and groups, the comparison of the symbols
// two sections define, and the discard pass over stabs and .eh_frame
// inputs with its deleted-symbol predicate.
#include "objfile/elf-link/elf-duplicates.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "objfile/elf-link/elf-complex-expr.h"
#include "objfile/elf-link/elf-eh-frame-entry.h"
#include "objfile/elf-link/elf-sframe.h"
#include "objfile/elf-link/elf-sorted-symbols.h"
#include "objfile/elf-link/elf-stabs.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-common.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-section.h"

namespace {

// Takes out of a link what another input already supplies, and then the debug and unwind entries
// that describe it. Link-once sections and groups are looked up by key in the once-only table and
// either resolved against an earlier entry of their kind or compared symbol by symbol with one of
// the other kind. A dropped section is marked through its output_section and kept_section. The
// later discard pass walks relocations with elf_reloc_symbol_deleted, which reads those marks, so
// duplicates have to be settled before it runs.
constexpr char LINKONCE[] = ".gnu.linkonce.";

bool is_group(const asection *s) { return (s->flags & SECTION_IS_GROUP) != 0; }

// Members form a ring through next_in_group, and the group section's own link leads into it.
// Without section data there is no member to return.
asection *first_member(const asection *group) {
  const elf_section_info *data = elf_section_data(group);
  return data ? data->next_in_group : nullptr;
}

// A ring of one points at itself. Null is accepted, so the result of first_member can be passed
// straight in.
bool alone_in_group(const asection *member) {
  const elf_section_info *data = member ? elf_section_data(member) : nullptr;
  return data && data->next_in_group == member;
}

bool is_plugin_input(const asection *s) {
  return s->owner && (s->owner->flags & FILE_PLUGIN_INPUT);
}

// Placement in the absolute section is the mark of a dropped section. kept names the section that
// stands in for it, or is null when there is no direct counterpart.
void drop(asection *s, asection *kept) {
  s->output_section = QEL_ABS_SECTION;
  s->kept_section = kept;
}

// The once-only key of a section.  The table keeps the pointer, not a
// copy: the key points into the section's own name or group name.
const char *key_of(asection *s) {
  // A group's name is read from its first member. Without one the group falls back to the rules
  // for plain sections.
  if (is_group(s)) {
    asection *m = first_member(s);
    const elf_section_info *data = m ? elf_section_data(m) : nullptr;
    if (data && data->group_name) return data->group_name;
  }
  if (elf_name_starts_with(s->name, LINKONCE)) {
    // Skips the 14 characters of the prefix and then the kind: ".gnu.linkonce.t.foo" leaves
    // "t.foo" and gives "foo". That is also the key of a group named foo, so the two forms meet in
    // one table entry.
    const char *dot = strchr(s->name + sizeof LINKONCE - 1, '.');
    if (dot) return dot + 1;
  }
  return s->name;
}

// One side of a symbol comparison: a section and its file's symbols,
// read only when the file's sorted index cannot answer.
struct symbol_side {
  asection *section;
  qel *file;
  Elf_Internal_Shdr *symtab;
  uint64_t count = 0;
  Elf_Internal_Sym *symbols = nullptr;  // heap memory
  symbol_side(asection *s)
      : section(s), file(s->owner), symtab(&elf_tdata(s->owner)->symtab_hdr) {
    // The entry size must be nonzero here; qel_elf_match_section_symbols checks it for both files
    // before it builds a side.
    count = symtab->sh_size / symtab->sh_entsize;
  }
  ~symbol_side() { free(symbols); }
  symbol_side(const symbol_side &) = delete;
  symbol_side &operator=(const symbol_side &) = delete;

  // The index hangs on the file's data, not on this object, so it outlives one comparison and
  // serves later ones.
  elf_sorted_symbol_group *index() const {
    return elf_tdata(file)->sorted_symbol_index;
  }
  bool read() {
    if (!symbols)
      symbols = qel_elf_get_elf_syms(file, symtab, count, 0, nullptr, nullptr,
                                     nullptr);
    return symbols != nullptr;
  }
  // Keeps an index of the symbols read; without memory there is none.
  void build_index() {
    elf_tdata(file)->sorted_symbol_index =
        elf_build_sorted_symbol_index(symbols, count);
  }
};

struct named_symbol {
  const char *name;
  uint8_t info, other;
  uint64_t order;  // the record's place, which breaks ties of names
};

bool add_named(symbol_side &side, uint64_t st_name, uint8_t info,
               uint8_t other, uint64_t order, std::vector<named_symbol> &out) {
  const char *name = qel_elf_lookup_string(side.file, side.symtab->sh_link,
                                           st_name);
  if (!name) return false;
  out.push_back({name, info, other, order});
  return true;
}

// The symbols `side` defines in its section, sorted by name; false when a
// name cannot be read.
bool symbols_of(symbol_side &side, bool ignore_section_symbols,
                std::vector<named_symbol> &out) {
  const uint64_t index = uint64_t(elf_section_data(side.section)->this_idx);
  // With an index only the section's own group is visited, and a null group means no symbols.
  // Otherwise the whole table is scanned, so read must have succeeded before.
  if (const elf_sorted_symbol_group *index_of = side.index()) {
    const elf_sorted_symbol_group *group =
        elf_sorted_symbol_group_of(index_of, index);
    for (uint64_t i = 0; group && i < group->count; i++) {
      const elf_sorted_symbol &sym = group->first[i];
      if (ignore_section_symbols && elf_st_type(sym.st_info) == STT_SECTION)
        continue;
      if (!add_named(side, sym.st_name, sym.st_info, sym.st_other, i, out))
        return false;
    }
  } else {
    for (uint64_t i = 0; i < side.count; i++) {
      const Elf_Internal_Sym &sym = side.symbols[i];
      if (sym.st_shndx != index) continue;
      if (ignore_section_symbols && elf_st_type(sym.st_info) == STT_SECTION)
        continue;
      if (!add_named(side, sym.st_name, sym.st_info, sym.st_other, i, out))
        return false;
    }
  }
  // std::sort is not stable, so the file order decides between equal names and both sides list
  // them alike.
  std::sort(out.begin(), out.end(),
            [](const named_symbol &a, const named_symbol &b) {
              int c = strcmp(a.name, b.name);
              return c != 0 ? c < 0 : a.order < b.order;
            });
  return true;
}

elf_link_hash_entry *global_entry(elf_reloc_cursor *c, uint64_t index) {
  auto **hashes =
      static_cast<elf_link_hash_entry **>(elf_tdata(c->file)->sym_hashes);
  if (!hashes || index < c->global_offset || index >= c->total_count)
    return nullptr;
  return elf_link_follow(hashes[index - c->global_offset]);
}

}  // namespace

// Two sections match when they have the same type and define the same names with equal info and
// other bytes. Values, sizes and contents are not compared.
bool qel_elf_match_section_symbols(asection *a, asection *b,
                                   qel_link_info *link) {
  if (!a->owner || !b->owner || !qel_is_elf_file(a->owner) ||
      !qel_is_elf_file(b->owner))
    return false;
  const elf_section_info *da = elf_section_data(a), *db = elf_section_data(b);
  if (!da || !db || da->this_hdr.sh_type != db->this_hdr.sh_type ||
      da->this_idx <= 0 || db->this_idx <= 0)
    return false;
  for (qel *f : {a->owner, b->owner}) {
    const Elf_Internal_Shdr &symtab = elf_tdata(f)->symtab_hdr;
    if (symtab.sh_entsize == 0 || symtab.sh_size < symtab.sh_entsize)
      return false;
  }
  // Section symbols count only for a debug section when both sides agree on SHF_GROUP. There they
  // may be the sole symbols, and ignoring them would leave an empty list, which never matches.
  const bool ignore =
      !(a->flags & SECTION_DEBUG_INFO) ||
      ((da->this_hdr.sh_flags ^ db->this_hdr.sh_flags) & SHF_GROUP) != 0;

  // A link that keeps the indexes reads each file's symbols once.
  const bool keep = link && !(link->flags & LINK_REDUCE_MEMORY);
  symbol_side first(a), second(b);
  // A table is read only where an index is missing. If an index is not kept or cannot be built,
  // index() stays null and the steps below fall back to the symbols read.
  if (!first.index()) {
    if (!first.read()) return false;
    if (keep) first.build_index();
  }
  if (!first.index() || !second.index()) {
    if (!second.read()) return false;
    if (keep && first.index()) second.build_index();
  }
  // Without both indexes both full tables are searched.
  if (!first.index() || !second.index())
    if (!first.read() || !second.read()) return false;

  std::vector<named_symbol> sa, sb;
  if (!symbols_of(first, ignore, sa) || !symbols_of(second, ignore, sb))
    return false;
  // Two sections without symbols give no evidence that they are the same, so they do not match.
  if (sa.empty() || sa.size() != sb.size()) return false;
  for (size_t i = 0; i < sa.size(); ++i)
    if (strcmp(sa[i].name, sb[i].name) != 0 || sa[i].info != sb[i].info ||
        sa[i].other != sb[i].other)
      return false;
  return true;
}

bool _qel_elf_drop_duplicate_section(qel *, asection *sec,
                                     qel_link_info *link) {
  if (sec->output_section == QEL_ABS_SECTION ||
      !(sec->flags & SECTION_LINK_ONCE))
    return false;
  const elf_section_info *data = elf_section_data(sec);
  // A group member shares the fate of its group and is not judged alone.
  if (!is_group(sec) && data && data->group_section) return false;

  qel_section_already_linked_hash_entry *entry =
      qel_once_only_lookup(key_of(sec));
  if (!entry) {
    link->callbacks->fatal_message(link, "%P: already_linked_table: %E\n");
    return false;
  }
  for (qel_section_already_linked *l = entry->entry; l; l = l->next) {
    asection *k = l->section;
    // The key alone is too coarse: ".gnu.linkonce.t.foo" and ".gnu.linkonce.d.foo" share "foo", so
    // plain sections must also agree in full name. A plugin input on either side matches any kind.
    const bool matches =
        (is_group(sec) && is_group(k)) ||
        (!is_group(sec) && !is_group(k) && strcmp(sec->name, k->name) == 0) ||
        is_plugin_input(sec) || is_plugin_input(k);
    if (!matches) continue;
    const bool dropped = _qel_resolve_duplicate_section(sec, l, link);
    // The first match decides. Because members are skipped above, a dropped group has to take them
    // along, and the walk ends when the ring returns to its first member.
    if (!is_group(sec) || !dropped) return dropped;
    asection *first = first_member(sec);
    for (asection *m = first; m;) {
      drop(m, k);
      m = elf_section_data(m)->next_in_group;
      if (m == first) break;
    }
    return true;
  }

  // No entry of the same kind was found, so a group with a single member is compared with plain
  // link-once sections. The member gets the matching section as its replacement; the group section
  // has none.
  if (is_group(sec) && alone_in_group(first_member(sec))) {
    asection *member = first_member(sec);
    for (qel_section_already_linked *l = entry->entry; l; l = l->next)
      if (!is_group(l->section) &&
          qel_elf_match_section_symbols(l->section, member, link)) {
        drop(member, l->section);
        drop(sec, nullptr);
        break;
      }
  } else if (!is_group(sec)) {
    // The reverse case: the replacement is the group's member, not the group section, since the
    // member holds the content.
    for (qel_section_already_linked *l = entry->entry; l; l = l->next) {
      asection *k = l->section;
      if (is_group(k) && alone_in_group(first_member(k)) &&
          qel_elf_match_section_symbols(first_member(k), sec, link)) {
        drop(sec, first_member(k));
        break;
      }
    }
    // Read-only data follows its code: ".gnu.linkonce.r.foo" is dropped when the first
    // ".gnu.linkonce.t.foo" in the list comes from another file, and stays when both come from the
    // same file.
    if (sec->output_section != QEL_ABS_SECTION &&
        elf_name_starts_with(sec->name, ".gnu.linkonce.r."))
      for (qel_section_already_linked *l = entry->entry; l; l = l->next) {
        asection *k = l->section;
        if (is_group(k) || !elf_name_starts_with(k->name, ".gnu.linkonce.t."))
          continue;
        if (k->owner != sec->owner) drop(sec, nullptr);
        break;
      }
  }

  // The section is entered even if it was just dropped, so later ones of its name find a match in
  // the first loop.
  if (!qel_once_only_insert(entry, sec))
    link->callbacks->fatal_message(link, "%P: already_linked_table: %E\n");
  return sec->output_section == QEL_ABS_SECTION;
}

// The cursor only moves forward, so callers must ask for offsets in ascending order. With
// relocations at 8, 16 and 24, asking for 16 passes 8 and stops at 16; asking again gives the same
// answer, but 8 can no longer be found. An offset without a relocation counts as not deleted.
bool elf_reloc_symbol_deleted(qel_vma offset, void *p) {
  auto *c = static_cast<elf_reloc_cursor *>(p);
  for (; c->current && c->current < c->end; ++c->current) {
    if (c->current->r_offset > offset) return false;
    if (c->current->r_offset < offset) continue;
    const uint64_t index = c->symbol_index();
    if (index == 0) return true;
    asection *s = nullptr;
    if (elf_link_hash_entry *h = global_entry(c, index)) {
      if (h->root.kind != LINK_HASH_DEFINED &&
          h->root.kind != LINK_HASH_DEFWEAK)
        return false;
      s = h->root.u.def.section;
      // The definition in use belongs to another file, so the entry describes something this file
      // does not supply.
      if (s && s->owner != c->file) return true;
    } else {
      s = _qel_elf_local_symbol_section(c, index);
    }
    if (!s) return false;
    if (s->kept_section) return true;
    // A symbol that is itself absolute was not dropped, and a section with a real output section
    // is live.
    if (s == QEL_ABS_SECTION ||
        (s->output_section && s->output_section != QEL_ABS_SECTION))
      return false;
    // What remains has no real place in the output. Merged and symbols-only sections are in that
    // state without having been dropped, so their entries stay.
    return s->link_info_kind != LINK_INFO_MERGED &&
           s->link_info_kind != LINK_INFO_SYMBOLS_ONLY;
  }
  return false;
}

// Returns -1 on failure, 1 when something changed or the .eh_frame header step reports so, and 0
// otherwise.
int qel_elf_discard_unneeded_entries(qel *output, qel_link_info *link) {
  if ((link->flags & LINK_SKIP_SIZE_OPTIMISATIONS) || !elf_link_table_of(link))
    return 0;
  bool changed = false;

  if (asection *stab = qel_section_named(output, ".stab")) {
    for (asection *s : _qel_elf_placed_inputs(link, stab)) {
      if (s->size == 0 || s->reloc_count == 0 ||
          s->link_info_kind != LINK_INFO_STABS || !s->owner ||
          !qel_is_elf_file(s->owner))
        continue;
      elf_reloc_cursor cursor;
      if (!elf_reloc_cursor_init(&cursor, link, s, false)) return -1;
      changed |= _qel_discard_section_stabs(s->owner, s,
                                            elf_reloc_symbol_deleted, &cursor);
      elf_reloc_cursor_release(&cursor);
    }
  }

  const bool compact_hdr =
      qel_link_field(link->flags, LINK_EH_FRAME_HDR_SHIFT, 2) == 2;
  asection *eh = compact_hdr ? nullptr : qel_section_named(output, ".eh_frame");
  if (eh) {
    bool layout_changed = false;
    for (asection *s : _qel_elf_placed_inputs(link, eh)) {
      if (s->size == 0 || !s->owner || !qel_is_elf_file(s->owner)) continue;
      elf_reloc_cursor cursor;
      if (!elf_reloc_cursor_init(&cursor, link, s, true)) return -1;
      _qel_elf_parse_eh_frame(s->owner, link, s, &cursor);
      const int r = _qel_elf_discard_section_eh_frame(s->owner, link, s,
                                                      elf_reloc_symbol_deleted, &cursor);
      elf_reloc_cursor_release(&cursor);
      // A result of 1 moves symbols without counting as a change for the caller; 2 or more does
      // both.
      changed |= r >= 2;
      layout_changed |= r != 0;
    }
    // Empty inputs go; every input before the last one with entries is
    // padded to the output alignment (at most what entries need) so that
    // entries stay aligned.
    const qel_size_type align = qel_size_type(1)
                                << std::min(eh->alignment_power, EH_FRAME_ENTRY_ALIGNMENT_POWER);
    std::vector<asection *> inputs = _qel_elf_placed_inputs(link, eh);
    bool padding = false;
    // Walks backwards to meet the last input with entries first, which keeps its size. With
    // alignment 8, sizes 20, 0, 30, 4 go as follows: 4 is passed as a terminator, 30 stays and
    // turns padding on, 0 is excluded and 20 grows to 24.
    for (auto it = inputs.rbegin(); it != inputs.rend(); ++it) {
      asection *s = *it;
      if (s->size == 0) {
        s->flags |= SECTION_EXCLUDED;
        continue;
      }
      if (!padding) {
        padding = s->size > 4;
        continue;
      }
      // A terminator that is not last was dropped above: four bytes here
      // are a section the .eh_frame reader could not take, whose length
      // word would end or mislead the unwinder's walk.
      // (The parser may have said so already, naming the section.)
      if (s->size == 4) {
        const eh_frame_hdr_state *hdr = _qel_elf_eh_frame_hdr_state(link);
        // Said once: a section the parser already reported still counts
        // as reported, so that no caller adds a line of its own.
        if (!hdr || !hdr->corrupt_reported.count(s))
          _qel_report_error("%pB(%pA): error: corrupt .eh_frame: 4 bytes ahead "
                            "of other entries",
                            s->owner, s);
        else
          qel_note_error_report();
        qel_set_error(QEL_E_BAD_VALUE);
        return -1;
      }
      const qel_size_type padded = (s->size + align - 1) / align * align;
      if (padded != s->size) {
        s->size = padded;
        changed = layout_changed = true;
      }
    }
    // Global symbols are adjusted only now, when the padded sizes are final.
    if (layout_changed)
      qel_link_symbols_walk(
          link->hash,
          [](qel_link_hash_entry *h, void *data) {
            return _qel_elf_adjust_eh_frame_global_symbol(
                reinterpret_cast<elf_link_hash_entry *>(h), data);
          },
          link);
  }

  if (asection *sframe = qel_section_named(output, ".sframe")) {
    for (asection *s : _qel_elf_placed_inputs(link, sframe)) {
      if (s->size == 0 || !s->owner || !qel_is_elf_file(s->owner)) continue;
      elf_reloc_cursor cursor;
      if (!elf_reloc_cursor_init(&cursor, link, s, true)) return -1;
      const qel_size_type before = s->rawsize ? s->rawsize : s->size;
      if (_qel_elf_parse_sframe(s->owner, link, s, &cursor) &&
          _qel_elf_discard_section_sframe(s, elf_reloc_symbol_deleted, &cursor) &&
          s->size != before)
        changed = true;
      elf_reloc_cursor_release(&cursor);
    }
    if (!_qel_elf_set_output_sframe(output, link)) return -1;
  }

  const elf_backend_data *bed = get_elf_backend_data(output);
  for (qel *f = link->input_files; f; f = static_cast<qel *>(f->link_next)) {
    if (!qel_is_elf_file(f) || !bed->discard_section_info ||
        (f->sections_first &&
         f->sections_first->link_info_kind == LINK_INFO_SYMBOLS_ONLY))
      continue;
    elf_reloc_cursor cursor{f, 0, 0, 0};
    const Elf_Internal_Shdr &symtab = elf_tdata(f)->symtab_hdr;
    cursor.total_count =
        symtab.sh_entsize ? symtab.sh_size / symtab.sh_entsize : 0;
    // A local count beyond the table is cut back to its size: 50 locals in a table of 40 become
    // 40, and no index then passes as global.
    cursor.local_count = cursor.global_offset =
        std::min<uint64_t>(symtab.sh_info, cursor.total_count);
    changed |= bed->discard_section_info(f->sections_first, &cursor, link);
  }
  if (compact_hdr) _qel_elf_end_eh_frame_parsing(link);
  // The header is sized last, after the passes above have settled which entries remain.
  if (_qel_elf_size_eh_frame_hdr(link)) return 1;
  return changed ? 1 : 0;
}
