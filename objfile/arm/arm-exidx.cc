// Planning and rewriting of ARM exception-index tables: dropping repeated
// cannot-unwind and inline entries, ending a table with a cannot-unwind
// entry where the code after it has none, and the rewritten contents.
#include "objfile/arm/arm-exidx.h"

#include <cstdlib>

#include "objfile/elf-link/elf-gc.h"
#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link.h"
#include "objfile/qel-section.h"
#include "objfile/qel-target.h"

namespace {

constexpr unsigned R_ARM_PREL31 = 42;

// Null for a null section or one from a non-ARM file, whose private data does not have the ARM
// layout.
arm_section_data *arm_data(const asection *s) {
  return s && elf32_arm_is_arm_file(s->owner) ? elf32_arm_section_data(s) : nullptr;
}

// Reads the section's ELF data without a null test, so the caller must know that it exists.
bool is_exidx(const asection *s) {
  return elf_section_data(s)->this_hdr.sh_type == SHT_ARM_EXIDX;
}

// The record of a section that is not a table (its `u` names its table).
arm_section_data *code_record(const asection *s) {
  arm_section_data *data = arm_data(s);
  return data && !is_exidx(s) ? data : nullptr;
}

// A section not placed in any output falls back to its own address.
qel_vma output_address(const asection *s) {
  return s->output_section ? s->output_section->vma + s->output_offset
                           : s->vma;
}

// Shifting left drops bit 31, and the arithmetic shift back copies bit 30 into its place:
// 0x7ffffff8 becomes -8.
int64_t prel31(uint32_t word) {
  return int64_t(int32_t(word << 1) >> 1);
}

void grow(asection *exidx, qel_size_type delta, bool shrink) {
  // Only the first change saves the original size. Planning still needs it to read the input
  // contents after `size` has changed.
  if (exidx->rawsize == 0) exidx->rawsize = exidx->size;
  if (shrink) {
    // The output section's size moves by the same amount, so the two stay in step.
    exidx->size -= delta;
    if (exidx->output_section) exidx->output_section->size -= delta;
  } else {
    exidx->size += delta;
    if (exidx->output_section) exidx->output_section->size += delta;
  }
}

void add_edit(arm_section_data *data, arm_unwind_edit_kind kind,
              asection *text, uint32_t index) {
  auto *edit = static_cast<arm_unwind_edit *>(calloc(1, sizeof(arm_unwind_edit)));
  if (!edit) return;  // the table then keeps the entry
  edit->kind = kind;
  edit->linked_section = text;
  edit->index = index;
  // A deletion of entry 0 goes to the front; other edits are appended. The readers walk the list
  // once and need the indices in rising order.
  if (index == 0 && kind == EXIDX_EDIT_DELETE) {
    edit->next = data->u.exidx.head;
    data->u.exidx.head = edit;
    if (!data->u.exidx.tail) data->u.exidx.tail = edit;
    return;
  }
  if (data->u.exidx.tail)
    data->u.exidx.tail->next = edit;
  else
    data->u.exidx.head = edit;
  data->u.exidx.tail = edit;
}

// The address the table's first entry covers from: its PREL31 relocation
// resolved against the target symbol, or, in a table whose words are
// already resolved, the word taken relative to the entry.  False when the
// target cannot be told.
bool first_entry_target(asection *exidx, qel_link_info *link, uint32_t word,
                        qel_vma *target) {
  elf_reloc_cursor cursor;
  // Without relocations the word is already resolved and is taken relative to the table's own
  // address. If relocations exist but cannot be read, the answer is false.
  if (exidx->reloc_count == 0 || !elf_reloc_cursor_init(&cursor, link, exidx, false)) {
    *target = output_address(exidx) + qel_vma(prel31(word));
    return exidx->reloc_count == 0;
  }
  bool found = false;
  for (cursor.current = cursor.first; cursor.current && cursor.current < cursor.end;
       ++cursor.current) {
    const Elf_Internal_Rela &r = *cursor.current;
    // Other relocations may share offset 0; only the PREL31 one gives the target.
    if (r.r_offset != 0 || (r.r_info & 0xff) != R_ARM_PREL31) continue;
    const uint64_t index = cursor.symbol_index();
    asection *section = _qel_elf_cursor_symbol_section(&cursor, index);
    qel_vma value = 0;
    if (index < cursor.local_count) {
      local_symbol_cache cache{};
      Elf_Internal_Sym *sym = qel_elf_cached_local_symbol(&cache, exidx->owner, index);
      if (!sym) break;
      // Bit 0 of a Thumb function's symbol value marks the instruction set and is not part of the
      // address.
      value = sym->st_value & ~qel_vma(1);
    } else {
      auto **hashes = static_cast<elf_link_hash_entry **>(elf_tdata(exidx->owner)->sym_hashes);
      elf_link_hash_entry *h = elf_link_follow(_qel_elf_hash_entry_for_index(
          hashes, index, cursor.global_offset, cursor.total_count));
      // A symbol with no definition has no address to compare, so the target stays unknown. The
      // `break` still reaches the cursor's release below.
      if (!h || (h->root.kind != LINK_HASH_DEFINED && h->root.kind != LINK_HASH_DEFWEAK))
        break;
      section = h->root.u.def.section;
      value = h->root.u.def.value;
    }
    if (!section || qel_is_abs_section(section)) break;
    *target = output_address(section) + value + qel_vma(prel31(word));
    found = true;
    break;
  }
  elf_reloc_cursor_release(&cursor);
  return found;
}

// The order matters: `last_type > CANTUNWIND` means that the last entry gives real unwind data and
// still covers the code after it.
enum unwind_type : int { NONE = -1, CANTUNWIND = 0, INLINE = 1, TABLE = 2 };

}  // namespace

arm_section_data *elf32_arm_exidx_record(const asection *exidx) {
  arm_section_data *data = arm_data(exidx);
  return data && is_exidx(exidx) ? data : nullptr;
}

asection *elf32_arm_text_exidx(const asection *text) {
  const arm_section_data *data = code_record(text);
  return data ? data->u.text_exidx : nullptr;
}

bool elf32_arm_check_exidx_links(qel *input) {
  if (!elf32_arm_is_arm_file(input)) return true;
  for (asection *s = input->sections_first; s; s = s->next) {
    const elf_section_info *info = elf_section_data(s);
    if (!info || info->this_hdr.sh_type != SHT_ARM_EXIDX || !info->linked_to) continue;
    const asection *linked = info->linked_to;
    // The section data is tested first because `is_exidx` reads through it.
    if (!linked->section_data || !is_exidx(linked)) continue;
    _qel_report_error(
        "%pB(%pA): exception-index table linked to section [%u] %pA, which is "
        "another table and not code",
        input, s, unsigned(info->this_hdr.sh_link), linked);
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  return true;
}

// Plans the entry without writing it: an edit at the end, one more relocation and 8 more bytes.
// `text` is the section whose end the entry will mark.
void elf32_arm_append_cantunwind(asection *text, asection *exidx) {
  arm_section_data *data = elf32_arm_exidx_record(exidx);
  if (!data) return;
  add_edit(data, EXIDX_EDIT_CANTUNWIND_AT_END, text, ARM_EXIDX_EDIT_AT_END);
  data->extra_reloc_count++;
  grow(exidx, 8, false);
}

bool qel_elf32_arm_edit_exidx_tables(asection **text_sections, unsigned count,
                                     qel_link_info *link,
                                     bool merge_identical_inline) {
  const bool relocatable = qel_link_relocatable(link);
  // Each text section learns the table that describes it.
  for (qel *file = static_cast<qel *>(link->input_files); file; file = static_cast<qel *>(file->link_next)) {
    if (!elf32_arm_is_arm_file(file)) continue;
    for (asection *s = file->sections_first; s; s = s->next) {
      elf_section_info *info = elf_section_data(s);
      if (!info || info->this_hdr.sh_type != SHT_ARM_EXIDX) continue;
      // A table linked to another table describes no code.
      if (arm_section_data *t = code_record(info->linked_to)) t->u.text_exidx = s;
    }
  }

  // These values carry over from one text section to the next, which is how repeats are found
  // across tables and why the sections must come in address order.
  int last_type = NONE;
  uint32_t last_inline = 0;
  asection *last_exidx = nullptr, *last_text = nullptr;
  for (unsigned n = 0; n < count; ++n) {
    asection *text = text_sections[n];
    arm_section_data *text_data = code_record(text);
    if (!text_data) continue;
    asection *exidx = text_data->u.text_exidx;
    if (!exidx) {
      // An index entry covers addresses up to the next entry, so the previous table would wrongly
      // cover this code unless it is closed at its end. Empty sections need no closing.
      if (last_type != CANTUNWIND && last_exidx && text->size != 0) {
        elf32_arm_append_cantunwind(last_text, last_exidx);
        last_type = CANTUNWIND;
      }
      continue;
    }
    arm_section_data *exidx_data = elf32_arm_exidx_record(exidx);
    if (!exidx_data || qel_is_abs_section(exidx->output_section)) continue;
    qel_byte *contents = nullptr;
    if (!qel_malloc_and_get_section(exidx->owner, exidx, &contents)) continue;
    // An earlier edit may have changed `size`; the contents just read still have the original
    // length.
    const qel_size_type size = exidx->rawsize ? exidx->rawsize : exidx->size;
    const qel_target_vector *t = exidx->owner->target;

    // The previous table is still open. If this table does not start exactly at its code's first
    // byte, the gap needs a cannot-unwind entry; an unknown start is treated as a gap.
    if (last_type > CANTUNWIND && size >= 8) {
      qel_vma start = 0;
      const bool known = first_entry_target(exidx, link, uint32_t(t->data_get32(contents)), &start);
      if (!known || start != output_address(text)) {
        elf32_arm_append_cantunwind(last_text, last_exidx);
        last_type = CANTUNWIND;
      }
    }
    uint32_t dropped = 0;
    for (qel_size_type j = 0; j + 8 <= size; j += 8) {
      const uint32_t second = uint32_t(t->data_get32(contents + j + 4));
      int type;
      bool drop = false;
      if (second == EXIDX_CANTUNWIND) {
        type = CANTUNWIND;
        // A cannot-unwind entry already covers everything up to the next entry, so a second in a
        // row adds nothing. This holds across tables too: one that ends this way makes the next
        // table's leading one redundant.
        drop = last_type == CANTUNWIND;
      } else if (second & 0x80000000u) {
        type = INLINE;
        // The top bit marks unwind data held in the word itself, so equal words mean equal
        // unwinding, and the earlier entry can cover both functions.
        drop = merge_identical_inline && last_type == INLINE && second == last_inline;
        last_inline = second;
      } else {
        // The word is a place-relative offset, so equal words in two entries point to different
        // places. Such entries are always kept.
        type = TABLE;
      }
      if (drop && !relocatable) {
        // The index counts entries of the unedited input, which is what the rewriting and the
        // relocation update compare against.
        add_edit(exidx_data, EXIDX_EDIT_DELETE, nullptr, uint32_t(j / 8));
        ++dropped;
      }
      last_type = type;
    }
    free(contents);
    if (dropped) grow(exidx, qel_size_type(dropped) * 8, true);
    last_exidx = exidx;
    last_text = text;
  }
  // Ends the last table, so that its final entry does not cover addresses past the end of the
  // code.
  if (!relocatable && last_exidx && last_type != CANTUNWIND)
    elf32_arm_append_cantunwind(last_text, last_exidx);
  return true;
}

// Walks the input with `i` and the output with `o`, merging in the edit list. `input` must be the
// unedited contents, because edit indices refer to those.
void elf32_arm_rewrite_exidx(const asection *exidx, const qel_byte *input,
                             qel_size_type input_size, qel_byte *output,
                             bool relocatable) {
  const arm_section_data *data = elf32_arm_exidx_record(exidx);
  const qel_target_vector *t = exidx->owner->target;
  const arm_unwind_edit *edit = data ? data->u.exidx.head : nullptr;
  const qel_vma base = output_address(exidx);
  const qel_size_type room = exidx->size;
  // What to add to place-relative words because their entries moved. It may wrap, as only the low
  // 31 bits of the sum are used.
  uint32_t adjust = 0;
  qel_size_type i = 0, o = 0;
  auto copy = [&]() {
    // With no room left, the input entry is passed over but still counted, so the outer loop can
    // finish.
    if ((o + 1) * 8 > room) {
      ++i;
      return;
    }
    uint32_t w0 = uint32_t(t->data_get32(input + i * 8));
    uint32_t w1 = uint32_t(t->data_get32(input + i * 8 + 4));
    if (!(w0 & 0x80000000u)) w0 = (w0 + adjust) & 0x7fffffff;
    // Only an offset to a table entry depends on its place; the cannot-unwind value and inline
    // data are copied unchanged.
    if (w1 != EXIDX_CANTUNWIND && !(w1 & 0x80000000u))
      w1 = (w1 + adjust) & 0x7fffffff;
    t->data_put32(w0, output + o * 8);
    t->data_put32(w1, output + o * 8 + 4);
    ++i;
    ++o;
  };
  // Entries of a partial last word pair are not copied.
  auto input_left = [&] { return i * 8 + 8 <= input_size; };
  while (input_left() || edit) {
    if (!edit || (edit->index > i && input_left() &&
                  edit->index != ARM_EXIDX_EDIT_AT_END)) {
      copy();
    } else if (edit->index == ARM_EXIDX_EDIT_AT_END && input_left()) {
      // An edit at the end waits until all input entries have been copied.
      copy();
    } else if (edit->index == i || edit->index == ARM_EXIDX_EDIT_AT_END) {
      if (edit->kind == EXIDX_EDIT_DELETE) {
        if (input_left()) ++i;
        // Later entries land 8 bytes lower, so their distances grow by 8. With entry 1 deleted,
        // entry 2 goes to slot 1 and its offset 0x100 becomes 0x108.
        adjust += 8;
      } else if ((o + 1) * 8 <= room) {
        const asection *text = edit->linked_section;
        // The relocatable form holds the code's end within its output section. The final form is
        // relative to the entry: code at 0x8000 of size 0x40 and an entry at 0x9000 give -0xfc0,
        // stored as 0x7ffff040.
        const uint32_t w0 =
            relocatable
                ? uint32_t(text->output_offset + text->size)
                : uint32_t(output_address(text) + text->size - (base + o * 8)) &
                      0x7fffffff;
        t->data_put32(w0, output + o * 8);
        t->data_put32(EXIDX_CANTUNWIND, output + o * 8 + 4);
        ++o;
        adjust -= 8;
      }
      edit = edit->next;
    } else {
      // An edit behind the walk or past the input's end names no entry.
      edit = edit->next;
    }
  }
}

// Reports the relocations reserved while planning, so it is complete only after the edits are
// planned.
unsigned int elf32_arm_count_extra_relocs(qel_link_info *, asection *section) {
  const arm_section_data *data = arm_data(section);
  return data ? data->extra_reloc_count : 0;
}

// The list is cleared, so a second call does nothing and a later rewrite would find no edits. The
// sizes changed by planning are not restored.
void elf32_arm_free_exidx_edits(asection *exidx) {
  arm_section_data *data = elf32_arm_exidx_record(exidx);
  if (!data) return;
  for (arm_unwind_edit *e = data->u.exidx.head; e;) {
    // The link has to be read before its edit is freed.
    arm_unwind_edit *next = e->next;
    free(e);
    e = next;
  }
  data->u.exidx.head = data->u.exidx.tail = nullptr;
}
