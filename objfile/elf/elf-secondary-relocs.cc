// Secondary relocation sections: a second RELA section for a target that
// already has one is kept as a section of its own type; its entries are
// read into an array of their own, apart from the target's relocations,
// carried into a copy of the file and written back as a RELA section.
#include <algorithm>
#include <cstdlib>

#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-relocs.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-util.h"

// Turns a further RELA header into a section of the private type. The type is changed before the
// section is made because the section maker copies the header, and _qel_elf_read_secondary_relocs
// looks for the type in that copy. REL headers are declined and left unchanged.
bool _qel_elf_adopt_secondary_relocs(qel *file, Elf_Internal_Shdr *header,
                                     const char *name, unsigned int index) {
  if (header->sh_type != SHT_RELA) return false;
  header->sh_type = SECONDARY_RELOC_TYPE;
  return _qel_elf_new_section_for_header(file, header, name, int(index));
}

arelent *qel_elf_secondary_relocs(const asection *secondary,
                                  uint64_t *count) {
  const elf_section_info *info = elf_section_data(secondary);
  arelent *entries = info ? info->secondary_relocs : nullptr;
  // The count is 0 whenever the array is null, so a caller can loop on it without testing the
  // pointer.
  if (count) *count = entries ? info->secondary_reloc_count : 0;
  return entries;
}

namespace {

// Reads one secondary section; false after reporting what went wrong.
bool read_one(qel *file, asection *target, asection *secondary,
              asymbol **symbols, bool dynamic) {
  const elf_class_info *cls = elf_class_of(file);
  const elf_backend_data *bed = get_elf_backend_data(file);
  const Elf_Internal_Shdr &hdr = elf_section_data(secondary)->this_hdr;
  // Entries of REL size are also passed to this hook, with an addend of 0, so there is no way to
  // go on without it.
  if (!bed->rela_to_howto) return false;
  ufile_ptr file_size = qel_file_byte_size(file);
  // The size is compared with what remains after the offset instead of adding the two, because
  // offset plus size could wrap around and slip under the limit.
  if (file_size != 0 &&
      (hdr.sh_offset > file_size || hdr.sh_size > file_size - hdr.sh_offset)) {
    qel_set_error(QEL_E_TRUNCATED);
    return false;
  }
  // The caller lets through only sections with the class's REL or RELA entry size, so the divisor
  // is not zero here.
  uint64_t count = hdr.sh_size / hdr.sh_entsize;
  if (count >= (uint64_t(1) << 59)) {
    qel_set_error(QEL_E_TOO_BIG);
    return false;
  }
  // An empty section succeeds and keeps a null array, which _qel_elf_emit_secondary_relocs would
  // report as missing relocations.
  if (count == 0) return true;
  if (qel_seek_to(file, file_ptr(hdr.sh_offset), SEEK_SET) != 0) return false;
  qel_byte *buffer = static_cast<qel_byte *>(qel_heap_alloc(hdr.sh_size));
  if (!buffer) return false;
  auto *entries =
      static_cast<arelent *>(qel_arena_alloc(file, count * sizeof(arelent)));
  // Only the heap buffer needs freeing on this path; the entries belong to the file's arena.
  if (!entries || qel_read_bytes(buffer, hdr.sh_size, file) != hdr.sh_size) {
    free(buffer);
    return false;
  }
  const bool rela = hdr.sh_entsize == cls->rela_bytes;
  const bool elf32 = qel_address_bits_of(file) == 32;
  const uint64_t symbol_count =
      symbols ? (dynamic ? file->dynamic_symbol_count : file->symbol_count)
              : 0;
  bool ok = true;
  for (uint64_t i = 0; i < count; i++) {
    Elf_Internal_Rela r =
        qel_elf_decode_reloc(cls, file, buffer + i * hdr.sh_entsize, rela);
    arelent *entry = &entries[i];
    entry->address = r.r_offset;
    // Executables and shared objects store addresses, while entries hold offsets into the target
    // section. With a vma of 0x1000, an r_offset of 0x1020 becomes 0x20;
    // _qel_elf_emit_secondary_relocs adds the vma of the output's target section back.
    if (file->flags & (FILE_EXECUTABLE | FILE_DYNAMIC_OBJECT))
      entry->address -= target->vma;
    uint64_t index = elf32 ? r.r_info >> 8 : r.r_info >> 32;
    if (index == 0) {
      entry->symbol = &QEL_ABS_SECTION->section_symbol;
    } else if (index > symbol_count) {
      _qel_report_error(
          "%pB(%pA): relocation %lu has invalid symbol index %lu", file,
          target, (unsigned long)i, (unsigned long)index);
      qel_set_error(QEL_E_BAD_VALUE);
      // Unlike the reader of the primary relocations, this one makes a bad symbol index fail the
      // read, though it still decodes the other entries so that each bad one is reported.
      ok = false;
      entry->symbol = &QEL_ABS_SECTION->section_symbol;
    } else {
      // ELF index 1 is the first element, as the null symbol is not in the array. The symbol is
      // marked to be kept because a copy that dropped it would leave this entry with nothing to
      // refer to.
      entry->symbol = symbols + index - 1;
      (*entry->symbol)->flags |= SYMBOL_KEEP;
    }
    entry->addend = qel_vma(r.r_addend);
    entry->howto = nullptr;
    if (!bed->rela_to_howto(file, entry, &r) || !entry->howto) ok = false;
  }
  free(buffer);
  // The array is recorded even when some entries failed. The section then counts as read, and a
  // later call skips it and does not report the same entries twice.
  elf_section_data(secondary)->secondary_relocs = entries;
  elf_section_data(secondary)->secondary_reloc_count = count;
  return ok;
}

}  // namespace

// Visits the sections of the private type whose sh_info names `target`. One that fails does not
// stop the others, but it does make the result false.
bool _qel_elf_read_secondary_relocs(qel *file, asection *target,
                                    asymbol **symbols, bool dynamic) {
  elf_section_info *info = elf_section_data(target);
  if (!info || !info->has_secondary_relocs) return true;
  const elf_class_info *cls = elf_class_of(file);
  bool result = true;
  for (asection *s = file->sections_first; s; s = s->next) {
    const elf_section_info *si = elf_section_data(s);
    // The last condition makes repeated calls harmless: a section that already has its array is
    // passed over.
    if (!si || si->this_hdr.sh_type != SECONDARY_RELOC_TYPE ||
        si->this_hdr.sh_info != unsigned(info->this_idx) ||
        si->secondary_relocs)
      continue;
    if (si->this_hdr.sh_entsize != cls->rel_bytes &&
        si->this_hdr.sh_entsize != cls->rela_bytes)
      continue;
    if (!read_one(file, target, s, symbols, dynamic)) result = false;
  }
  return result;
}

// Prepares the output header of a copied secondary section: type, symbol table link and target
// index, plus the entries themselves. Headers of other types return true untouched. It needs the
// output's symbol table and section indexes to be assigned, since it stores them.
bool _qel_elf_keep_special_links(const qel *input, qel *output,
                                 const Elf_Internal_Shdr *input_header,
                                 Elf_Internal_Shdr *output_header) {
  if (!input_header) return false;
  if (input_header->sh_type != SECONDARY_RELOC_TYPE) return true;
  asection *in = input_header->owner_section;
  asection *out = output_header ? output_header->owner_section : nullptr;
  if (!in || !out) return false;
  QEL_ASSERT(out->relocations == nullptr);
  // The private type exists only in memory. The output section becomes a plain RELA section, and
  // that is the type _qel_elf_emit_secondary_relocs searches for.
  output_header->sh_type = SHT_RELA;
  elf_section_info *in_info = elf_section_data(in);
  elf_section_info *out_info = elf_section_data(out);
  if (in_info && out_info) {
    // Only the pointer is copied. The entries stay in the arena of the file they were read from,
    // so the input must remain open until the output's relocations have been emitted.
    out_info->secondary_relocs = in_info->secondary_relocs;
    out_info->secondary_reloc_count = in_info->secondary_reloc_count;
  }
  const elf_file_data *odata = elf_tdata(output);
  if (odata->symtab_section == 0) {
    _qel_report_error(
        "%pB(%pA): link section cannot be set because the output file does "
        "not have a symbol table",
        output, out);
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  output_header->sh_link = odata->symtab_section;
  const elf_file_data *idata = elf_tdata(input);
  // Index 0 is the null header and cannot be a target, and the upper bound protects the lookup in
  // the input's header table below.
  if (input_header->sh_info == 0 ||
      input_header->sh_info >= idata->num_elf_sections) {
    _qel_report_error("%pB(%pA): info section index is invalid", output, out);
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  const Elf_Internal_Shdr *target_header =
      idata->elf_sect_ptr[input_header->sh_info];
  asection *target = target_header ? target_header->owner_section : nullptr;
  // The input's sh_info cannot be copied as it stands, because sections may be numbered
  // differently in the output. The path goes from the input index to its section, then to that
  // section's output section and its index there.
  asection *target_out = target ? target->output_section : nullptr;
  if (!target_out || qel_is_standard_section(target_out) ||
      !elf_section_data(target_out)) {
    _qel_report_error(
        "%pB(%pA): info section index cannot be set because the section is "
        "not in the output",
        output, out);
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  elf_section_data(target_out)->has_secondary_relocs = true;
  output_header->sh_info = unsigned(elf_section_data(target_out)->this_idx);
  return true;
}

namespace {

// Returns false so that callers can report, set the error code and record the failure in one
// assignment.
bool secondary_error(qel *output, asection *s, const char *format,
                     unsigned long number = 0) {
  _qel_report_error(format, output, s, number);
  qel_set_error(QEL_E_BAD_VALUE);
  return false;
}

}  // namespace

// Builds the contents of each secondary section that applies to `target`. An error marks the
// result false but the loop goes on, so one call can report several problems.
bool _qel_elf_emit_secondary_relocs(qel *output, asection *target) {
  if (!target) return false;
  const elf_class_info *cls = elf_class_of(output);
  const bool elf32 = cls->address_bits == 32;  // r_info packing of the class
  const unsigned int target_number =
      elf_section_data(target) ? unsigned(elf_section_data(target)->this_idx)
                               : 0;
  bool result = true;
  for (asection *s = output->sections_first; s; s = s->next) {
    elf_section_info *info = elf_section_data(s);
    if (!info || info->this_hdr.sh_type != SHT_RELA ||
        info->this_hdr.sh_info != target_number)
      continue;
    Elf_Internal_Shdr &hdr = info->this_hdr;
    // Contents that are already present mean an earlier call built this section. Building it again
    // would replace them, so it is reported instead.
    if (hdr.contents) {
      result = secondary_error(
          output, s, "%pB(%pA): error: secondary reloc section processed twice");
      continue;
    }
    const uint64_t entsize = hdr.sh_entsize;
    if (entsize == 0) {
      result = secondary_error(
          output, s,
          "%pB(%pA): error: secondary reloc section has zero sized entries");
      continue;
    }
    if (entsize != cls->rel_bytes && entsize != cls->rela_bytes) {
      result = secondary_error(output, s,
                               "%pB(%pA): error: secondary reloc section has "
                               "non-standard sized entries");
      continue;
    }
    // Cuts off a part entry at the end: 50 bytes with 24-byte entries become 48. The header itself
    // is changed, so the size and the contents allocated from it agree.
    hdr.sh_size -= hdr.sh_size % entsize;
    if (hdr.sh_size < entsize) {
      result = secondary_error(
          output, s, "%pB(%pA): error: secondary reloc section is empty!");
      continue;
    }
    hdr.contents = static_cast<unsigned char *>(
        qel_arena_alloc_zeroed(output, hdr.sh_size));
    if (!hdr.contents) continue;
    const arelent *entries = info->secondary_relocs;
    if (!entries) {
      result = secondary_error(output, s,
                               "%pB(%pA): error: internal relocs missing for "
                               "secondary reloc section");
      continue;
    }
    // The smaller of the two counts keeps the loop inside both the contents and the entry array.
    // If the header has room for more entries than were read, the rest stay zero from the
    // allocation.
    const uint64_t count =
        std::min<uint64_t>(hdr.sh_size / entsize, info->secondary_reloc_count);
    const asymbol *last_symbol = nullptr;
    long index = 0;
    for (uint64_t i = 0; i < count; i++) {
      // Works on a copy because the adapter below may rewrite the description and addend, and the
      // array can be shared with the input file.
      arelent r = entries[i];
      const asymbol *symbol = r.symbol ? *r.symbol : nullptr;
      // The symbol index is looked up once for a run of entries with the same symbol. The test for
      // the first entry is needed because last_symbol starts as null: without it, a null symbol in
      // entry 0 would go unreported.
      if (symbol != last_symbol || i == 0) {
        last_symbol = symbol;
        // The symbol's output index is expected in user_data.i, so the symbols must be numbered
        // before this runs. A negative number stands for a symbol that did not get into the
        // output.
        index = symbol ? long(symbol->user_data.i) : 0;
        if (!symbol) {
          _qel_report_error("%pB: symbol `%s' required but not present",
                            output, "(null)");
          qel_set_error(QEL_E_NO_SYMBOLS);
          result = secondary_error(output, s,
                                   "%pB(%pA): error: secondary reloc %lu "
                                   "references a missing symbol",
                                   (unsigned long)i);
          index = 0;
        } else if (index < 0) {
          result = secondary_error(output, s,
                                   "%pB(%pA): error: secondary reloc %lu "
                                   "references a missing symbol",
                                   (unsigned long)i);
          index = 0;
        }
      }
      // An entry read from a file of another target takes this target's
      // generic description; one the check refuses names no symbol.
      long entry_index = index;
      // The index for this one entry is kept apart from `index`, so that clearing it after a
      // refusal does not spoil the value held for the next entries with the same symbol.
      if (symbol && symbol->owner && symbol->owner->target != output->target &&
          !_qel_elf_adapt_foreign_reloc(output, &r)) {
        result = secondary_error(output, s,
                                 "%pB(%pA): error: secondary reloc %lu "
                                 "references a deleted symbol",
                                 (unsigned long)i);
        entry_index = 0;
      }
      Elf_Internal_Rela rela{};
      rela.r_offset = r.address;
      if (output->flags & (FILE_EXECUTABLE | FILE_DYNAMIC_OBJECT))
        rela.r_offset += target->vma;
      // The record is still written with r_info 0, so the later entries keep their positions in
      // the section.
      if (!r.howto) {
        result = secondary_error(
            output, s, "%pB(%pA): error: secondary reloc %lu is of an unknown type",
            (unsigned long)i);
        rela.r_info = 0;
      } else {
        // The reverse of the split in read_one: symbol 5 with type 2 becomes 0x502 in a 32-bit
        // file and 0x500000002 in a 64-bit one. The mask keeps a larger type from spilling into
        // the 32-bit class's symbol field.
        rela.r_info = elf32 ? (uint64_t(entry_index) << 8) | (r.howto->type & 0xff)
                            : (uint64_t(entry_index) << 32) | r.howto->type;
      }
      rela.r_addend = int64_t(r.addend);
      unsigned char *external = hdr.contents + i * entsize;
      if (entsize == cls->rela_bytes)
        cls->encode_rela(output, &rela, external);
      else
        cls->encode_rel(output, &rela, external);
    }
  }
  return result;
}
