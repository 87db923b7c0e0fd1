// What ARM exception-index tables need from the rest of a link: their
// PT_ARM_EXIDX segment, their output relocations moved with the edits, the header links kept when sections are copied,
// and garbage collection that keeps a table alive with its code (and, for
// v8-M secure code, the entry functions and their debugging sections),
// with the section a relocation keeps alive.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "objfile/arm/arm-exidx.h"
#include "objfile/elf-link/elf-gc.h"
#include "objfile/elf/elf-attrs.h"
#include "objfile/elf/elf-write.h"
#include "objfile/qel-core.h"
#include "objfile/qel-link.h"
#include "objfile/qel-error.h"
#include "objfile/qel-reloc.h"
#include "objfile/qel-section.h"

namespace {

constexpr uint64_t PT_ARM_EXIDX = 0x70000001;
constexpr uint64_t SHF_ALLOC_FLAG = 0x2, SHF_EXECINSTR_FLAG = 0x4;
constexpr uint64_t SHF_LINK_ORDER_FLAG = 0x80, SHF_GROUP_FLAG = 0x200;

// The counting and the adding of the segment both go through this test, so they agree on whether
// the output needs one.
asection *loaded_exidx(qel *output) {
  asection *s = qel_section_named(output, ".ARM.exidx");
  return s && (s->flags & SECTION_LOADED) ? s : nullptr;
}

// The output header index whose section is `section`, searched from the
// last down to 1; 0 when none.
uint32_t header_index_of(qel *output, const asection *section) {
  elf_file_data *data = elf_tdata(output);
  for (uint32_t i = data->num_elf_sections; i-- > 1;)
    if (data->elf_sect_ptr[i] && data->elf_sect_ptr[i]->owner_section == section)
      return i;
  return 0;
}

// The slot at `index` must be filled, since its header is read for the group flag. Callers set
// `sh_flags` before this call; a later plain assignment would lose the flag added here.
void link_to(Elf_Internal_Shdr *header, qel *output, uint32_t index) {
  header->sh_link = index;
  if (elf_tdata(output)->elf_sect_ptr[index]->sh_flags & SHF_GROUP_FLAG)
    header->sh_flags |= SHF_GROUP_FLAG;
}

}  // namespace

int elf32_arm_count_exidx_segment(qel *output, qel_link_info *) {
  return loaded_exidx(output) ? 1 : 0;
}

// Having nothing to add counts as success; false means only that the allocation failed.
bool elf32_arm_add_exidx_segment(qel *output, qel_link_info *) {
  asection *exidx = loaded_exidx(output);
  elf_file_data *data = elf_tdata(output);
  if (!exidx || !data->o) return true;
  // A segment of this type already in the map is kept, which also makes a repeated call harmless.
  for (elf_output_segment *m = data->o->segment_map; m; m = m->next)
    if (m->p_type == PT_ARM_EXIDX) return true;
  // The memory is zeroed, so only the fields that differ from zero are filled in below. It belongs
  // to the output's arena and is not freed here.
  auto *m = static_cast<elf_output_segment *>(
      qel_arena_alloc_zeroed(output, sizeof(elf_output_segment)));
  if (!m) return false;
  m->p_type = PT_ARM_EXIDX;
  m->count = 1;
  m->sections[0] = exidx;
  m->next = data->o->segment_map;
  data->o->segment_map = m;
  return true;
}

// True means that a link was set. The flags of both ARM section types are rewritten even when the
// answer is false.
bool elf32_arm_copy_exidx_link(const qel *input, qel *output,
                               const Elf_Internal_Shdr *in,
                               Elf_Internal_Shdr *out) {
  if (out->sh_type == SHT_ARM_PREEMPTMAP) {
    out->sh_flags = SHF_ALLOC_FLAG;
    return false;
  }
  if (out->sh_type != SHT_ARM_EXIDX) return false;
  // Replaces whatever flags were there, so it has to come before `link_to`, which may add the
  // group flag.
  out->sh_flags = SHF_ALLOC_FLAG | SHF_LINK_ORDER_FLAG;
  out->sh_info = 0;
  const elf_file_data *in_data = elf_tdata(input);
  // The input's link is followed only if that input section really went into this output section
  // and its index names a filled header slot.
  if (in && in->owner_section && out->owner_section &&
      in->owner_section->output_section == out->owner_section &&
      in->sh_link > 0 && in->sh_link < in_data->num_elf_sections &&
      in_data->elf_sect_ptr[in->sh_link]) {
    const asection *linked = in_data->elf_sect_ptr[in->sh_link]->owner_section;
    // The linked code may have no output section, or one without a header; the search below then
    // takes over.
    if (linked && linked->output_section)
      if (uint32_t i = header_index_of(output, linked->output_section)) {
        link_to(out, output, i);
        return true;
      }
  }
  // Otherwise the nearest executable section before this one.
  elf_file_data *data = elf_tdata(output);
  // Zero can stand for "not found" because ELF reserves header 0 and the search stops at 1.
  uint32_t self = 0;
  for (uint32_t i = data->num_elf_sections; i-- > 1;)
    if (data->elf_sect_ptr[i] == out) {
      self = i;
      break;
    }
  if (self == 0) return false;
  // Walks down from the header just before the table. With .text at 1, .rodata at 2 and the table
  // at 3, header 2 fails the flag test and the link becomes 1.
  for (uint32_t i = self; i-- > 1;) {
    const Elf_Internal_Shdr *h = data->elf_sect_ptr[i];
    if (h && h->sh_type == 1 /* SHT_PROGBITS */ &&
        (h->sh_flags & (SHF_ALLOC_FLAG | SHF_EXECINSTR_FLAG)) ==
            (SHF_ALLOC_FLAG | SHF_EXECINSTR_FLAG)) {
      link_to(out, output, i);
      return true;
    }
  }
  return false;
}

asection *elf32_arm_gc_reloc_target(asection *section, qel_link_info *link,
                                    elf_reloc_cursor *cursor, elf_link_hash_entry *entry,
                                    uint64_t symbol_index) {
  // Virtual-table notes name a class, not code the relocation needs.
  constexpr unsigned R_ARM_GNU_VTENTRY = 100, R_ARM_GNU_VTINHERIT = 101;
  // A relocation without a hash entry skips the type test and goes straight to the generic lookup.
  if (entry && cursor && cursor->current) {
    // 32-bit ELF keeps the relocation type in the low eight bits of `r_info`; the symbol index
    // lies above them.
    const unsigned type = unsigned(cursor->current->r_info & 0xff);
    if (type == R_ARM_GNU_VTENTRY || type == R_ARM_GNU_VTINHERIT) return nullptr;
  }
  return _qel_elf_gc_reloc_target(section, link, cursor, entry, symbol_index);
}

// Runs the generic step first, then repeats over all inputs until a pass keeps nothing new. A
// false from any marking call ends the work at once.
bool elf32_arm_gc_keep_extra_sections(qel_link_info *link, elf_gc_mark_hook mark) {
  if (!_qel_elf_gc_keep_extra_sections(link, mark)) return false;
  qel *output = link->output_file;
  const bool v8m =
      qel_elf_obj_attr_int_value(output, OBJ_ATTR_PROC, 6) >= 16 &&
      qel_elf_obj_attr_int_value(output, OBJ_ATTR_PROC, 7) == 'M';
  bool debug_marked = false;
  // Keeping a table can mark further code through its relocations, and that code may have a table
  // in an input already visited. Hence the repeated passes.
  for (bool again = true, first = true; again; first = false) {
    again = false;
    for (qel *in = static_cast<qel *>(link->input_files); in;
         in = static_cast<qel *>(in->link_next)) {
      if (!elf32_arm_is_arm_file(in)) continue;
      const uint32_t count = elf_tdata(in)->num_elf_sections;
      for (asection *s = in->sections_first; s; s = s->next) {
        const elf_section_info *info = elf_section_data(s);
        // Tables already marked are passed over, so they do not ask for another round.
        if (!info || info->this_hdr.sh_type != SHT_ARM_EXIDX || s->gc_mark) continue;
        const uint32_t l = info->this_hdr.sh_link;
        if (l == 0 || l >= count || !elf_tdata(in)->elf_sect_ptr[l]) continue;
        const asection *linked = elf_tdata(in)->elf_sect_ptr[l]->owner_section;
        // A table follows its code: while the code is unmarked, this loop does not keep the table.
        if (!linked || !linked->gc_mark) continue;
        if (!_qel_elf_gc_keep_section(link, s, mark)) return false;
        again = true;
      }
      // Entry functions are looked for in the first pass only; later passes deal just with tables.
      if (!first || !v8m) continue;
      // Secure entry functions stay, and with them the input's debugging
      // sections.
      auto **hashes = static_cast<elf_link_hash_entry **>(elf_tdata(in)->sym_hashes);
      const Elf_Internal_Shdr &symtab = elf_tdata(in)->symtab_hdr;
      const uint64_t total = symtab.sh_entsize ? symtab.sh_size / symtab.sh_entsize : 0;
      // `sh_info` is the number of local symbols, and `hashes` starts at the first global. With 50
      // symbols and an `sh_info` of 30, 20 slots are read. A zero entry size gives none.
      const uint64_t globals = total > symtab.sh_info ? total - symtab.sh_info : 0;
      bool found = false;
      for (uint64_t i = 0; hashes && i < globals; ++i) {
        elf_link_hash_entry *h = hashes[i];
        if (!h || !h->root.root.string ||
            strncmp(h->root.root.string, "__acle_se_", 10) != 0)
          continue;
        // Only defined symbols have a section in `u.def`; for other kinds that part of the union
        // must not be read.
        if (h->root.kind != LINK_HASH_DEFINED && h->root.kind != LINK_HASH_DEFWEAK)
          continue;
        asection *section = h->root.u.def.section;
        // A function defined by another input is handled when the loop reaches that input.
        if (!section || section->owner != in) continue;
        // Set even if the section was already marked, because the input's debugging sections must
        // be kept in that case too.
        found = true;
        if (!section->gc_mark && !_qel_elf_gc_keep_section(link, section, mark))
          return false;
        // Asks for another pass, so that the tables of the functions just kept are found. Since
        // this runs in the first pass only, it cannot loop forever.
        again = true;
      }
      if (found)
        for (asection *s = in->sections_first; s; s = s->next)
          if ((s->flags & SECTION_DEBUG_INFO) && !s->gc_mark) {
            // The mark is set directly, without following the section's relocations, which is why
            // the generic step is run once more at the end.
            s->gc_mark = 1;
            debug_marked = true;
          }
    }
  }
  if (debug_marked) return _qel_elf_gc_keep_extra_sections(link, mark);
  return true;
}

// Rebuilds the output table's relocation list in three steps: decode the entries already in
// `hdr->contents`, drop or move them according to each input's edits, then encode the result over
// the old contents.
bool elf32_arm_update_relocs(asection *output_section, qel_elf_section_reloc_data *data) {
  const elf_section_info *info = elf_section_data(output_section);
  if (!info || info->this_hdr.sh_type != SHT_ARM_EXIDX || !data || !data->hdr) return true;
  qel *output = output_section->owner;
  Elf_Internal_Shdr *hdr = data->hdr;
  const elf_class_info *c = elf_class_of(output);
  // The entry size alone tells REL from RELA; a size that matches neither is an internal error.
  const bool rel = hdr->sh_entsize == c->rel_bytes;
  if (!rel && hdr->sh_entsize != c->rela_bytes) QEL_INTERNAL_ERROR();
  auto decode = rel ? c->decode_rel : c->decode_rela;
  auto encode = rel ? c->encode_rel : c->encode_rela;
  const uint64_t entsize = hdr->sh_entsize;
  const uint64_t capacity = hdr->contents ? hdr->sh_size / entsize : 0;
  // The recorded count is capped by what the buffer holds, so a missing buffer gives no entries to
  // read.
  const uint32_t in_count = uint32_t(std::min<uint64_t>(data->count, capacity));
  // Executables carry addresses in r_offset, relocatable outputs offsets.
  const bool relocatable = !(output->flags & (FILE_EXECUTABLE | FILE_DYNAMIC_OBJECT));
  const qel_vma base = relocatable ? 0 : output_section->vma;
  std::vector<Elf_Internal_Rela> result;
  result.reserve(size_t(in_count) + 1);
  uint32_t cursor = 0;
  // The read position is shared by all link orders. Each takes its own relocations in turn, so
  // they must lie in the buffer in link-order sequence.
  auto take = [&](Elf_Internal_Rela *r) {
    if (cursor >= in_count) return false;
    decode(output, hdr->contents + uint64_t(cursor++) * entsize, r);
    return true;
  };
  for (qel_link_order *o = output_section->link_order_head; o; o = o->next) {
    Elf_Internal_Rela r{};
    if (o->kind == LINK_ORDER_SECTION_RELOC || o->kind == LINK_ORDER_SYMBOL_RELOC) {
      if (take(&r)) result.push_back(r);
      continue;
    }
    if (o->kind != LINK_ORDER_INDIRECT) continue;
    asection *in = o->u.indirect.section;
    const elf_section_info *in_info = in ? elf_section_data(in) : nullptr;
    if (!in_info) continue;
    const Elf_Internal_Shdr *in_hdr =
        in_info->rel.hdr && in_info->rel.hdr->sh_entsize == entsize ? in_info->rel.hdr
        : in_info->rela.hdr && in_info->rela.hdr->sh_entsize == entsize ? in_info->rela.hdr
                                                                         : nullptr;
    if (!in_hdr) {
      // Without a header of the output's entry size there is nothing to take; an input that still
      // claims relocations is inconsistent.
      if (in->reloc_count) QEL_INTERNAL_ERROR();
      continue;
    }
    const uint64_t n = in_hdr->sh_size / entsize;
    const arm_section_data *arm = elf32_arm_exidx_record(in);
    const arm_unwind_edit *edits = arm ? arm->u.exidx.head : nullptr;
    // `k < n` is tested before `take`, so the loop does not consume the first relocation of the
    // next input.
    for (uint64_t k = 0; k < n && take(&r); ++k) {
      if (!edits) {
        result.push_back(r);
        continue;
      }
      // Finds the entry's number before editing, at 8 bytes an entry. With base 0x1000 and output
      // offset 0x10, `r_offset` 0x1020 is entry 2.
      const qel_vma index = (r.r_offset - base - in->output_offset) / 8;
      unsigned bias = 0;
      const arm_unwind_edit *last = edits;
      // Edits are in rising index order, and the one at the end has the largest index, so the loop
      // counts the deletions up to and including this entry.
      for (const arm_unwind_edit *e = edits; e && e->index <= index; e = e->next) {
        ++bias;
        last = e;
      }
      // The entry itself was deleted, so its relocation goes with it.
      if (last->kind == EXIDX_EDIT_DELETE && last->index == index) continue;
      // With entries 1 and 3 deleted, a relocation in entry 2 moves back 8 bytes and one in entry
      // 5 moves back 16.
      r.r_offset -= 8 * bias;
      result.push_back(r);
    }
    // The added cannot-unwind entry has no input relocation, so one is made for its first word,
    // against the section holding the code.
    const arm_unwind_edit *tail = arm ? arm->u.exidx.tail : nullptr;
    if (tail && tail->kind == EXIDX_EDIT_CANTUNWIND_AT_END && tail->linked_section &&
        tail->linked_section->output_section) {
      Elf_Internal_Rela added[3]{};
      const unsigned shift = c->address_bits == 64 ? 32 : 8;
      // `in->size` already includes the planned edits, so the last 8 bytes are the added entry.
      for (unsigned i = 0; i < c->relocs_per_entry && i < 3; ++i)
        added[i].r_offset = base + in->output_offset + in->size - 8;
      added[0].r_info =
          uint64_t(tail->linked_section->output_section->target_index) << shift | 42;
      result.push_back(added[0]);
    }
  }
  // The buffer is not enlarged here. Room for the added relocations must have been reserved
  // beforehand, or the surplus is cut off.
  if (result.size() > capacity) {
    QEL_ASSERT_FAILED();
    result.resize(size_t(capacity));
  }
  for (size_t i = 0; i < result.size(); ++i)
    encode(output, &result[i], hdr->contents + i * entsize);
  data->count = uint32_t(result.size());
  // The section shrinks to the entries actually written, so stale ones after them are not counted.
  hdr->sh_size = result.size() * entsize;
  std::free(data->hashes);
  data->hashes = nullptr;
  return true;
}
