// Reading ELF relocations: the REL and RELA entries attached to a section
// and the dynamic relocation sections of executables and shared objects,
// turned into relocation entries with the back end's descriptions; the
// stock special functions of ELF descriptions and the adapter that maps a
// foreign relocation onto this target's generic descriptions.
#include <cstdlib>

#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-relocs.h"
#include "objfile/qel-reloc.h"
#include "objfile/qel-util.h"

namespace {

// With entries of at most 32 bytes, this count is the largest whose array size fits 64 bits: (2^59
// - 1) * 32 is 2^64 - 32, and one more entry would wrap to 0. _qel_elf_read_relocs tests its total
// against this before multiplying.
constexpr uint64_t MAX_STATIC_RELOCS = (uint64_t(1) << 59) - 1;
// This many 8-byte pointers take 2^63 - 8 bytes, which a signed 64-bit `long` can still return, so
// the size cannot turn into a negative number and be taken for the -1 of a failure.
constexpr uint64_t MAX_DYNAMIC_RELOCS = (uint64_t(1) << 60) - 1;

// A relocation entry holds a pointer to a symbol pointer, so this yields the address of the
// section's own slot and not the symbol itself.
asymbol **absolute_symbol() { return &QEL_ABS_SECTION->section_symbol; }

// A missing header or a zero entry size counts as no entries, which also keeps the division
// defined. A part entry at the end is dropped: 50 bytes of 24-byte entries give 2.
uint64_t entries_of(const Elf_Internal_Shdr *hdr) {
  return hdr && hdr->sh_entsize ? hdr->sh_size / hdr->sh_entsize : 0;
}

// Relocation sections this file's dynamic relocations live in.
bool is_dynamic_reloc_section(const elf_file_data *data, const asection *s) {
  // Both dynamic slots, the one that sizes the array and the one that fills it, pick sections with
  // this test. They must agree, or the fill would run past the array the caller allocated.
  const elf_section_info *info = elf_section_data(s);
  if (!info) return false;
  const Elf_Internal_Shdr &h = info->this_hdr;
  return (h.sh_type == SHT_REL || h.sh_type == SHT_RELA) &&
         h.sh_link == data->dynsymtab_section && !(h.sh_flags & SHF_COMPRESSED);
}

}  // namespace

// Reads the whole section into a heap buffer, then decodes `count` entries from it. The caller
// provides room for `count` entries at `entries`; on failure some of them may already be filled,
// so the caller must not publish the array.
bool _qel_elf_read_reloc_entries(qel *file, asection *section,
                                 Elf_Internal_Shdr *hdr, uint64_t count,
                                 arelent *entries, asymbol **symbols,
                                 bool dynamic) {
  const elf_class_info *cls = elf_class_of(file);
  const elf_backend_data *bed = get_elf_backend_data(file);
  if (qel_seek_to(file, file_ptr(hdr->sh_offset), SEEK_SET) != 0)
    return false;
  ufile_ptr file_size = qel_file_byte_size(file);
  // A file size of 0 means the size is not known, and then only the short read further down
  // catches a truncated file.
  if (file_size != 0 && file_size < hdr->sh_size) {
    qel_set_error(QEL_E_TRUNCATED);
    return false;
  }
  // Entries are decoded in place: an entry size other than the class's REL
  // or RELA size would step past the buffer or mix up the fields.
  if (hdr->sh_entsize != cls->rel_bytes && hdr->sh_entsize != cls->rela_bytes) {
    _qel_report_error("%pB(%pA): relocation section has invalid entry size %lu",
                      file, section, (unsigned long)hdr->sh_entsize);
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  // This comes after the entry size check, so even an empty section with a bad entry size is
  // refused, and the division below never sees a zero divisor.
  if (count == 0) return true;
  // The buffer holds sh_size bytes, so a larger count would make the loop decode past its end.
  if (count > hdr->sh_size / hdr->sh_entsize) {
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  qel_byte *buffer = static_cast<qel_byte *>(qel_heap_alloc(hdr->sh_size));
  if (!buffer) return false;
  if (qel_read_bytes(buffer, hdr->sh_size, file) != hdr->sh_size) {
    free(buffer);
    return false;
  }
  // The format follows from the entry size, not from sh_type. In the 64-bit class an entry of 16
  // bytes is REL and one of 24 is RELA; in the 32-bit class the sizes are 8 and 12.
  const bool rela = hdr->sh_entsize == cls->rela_bytes;
  const bool elf64 = cls->address_bits == 64;
  // Without a symbol array the limit is 0, so each nonzero symbol index below is reported and
  // `symbols` is never indexed while null.
  const uint64_t symbol_count =
      symbols ? (dynamic ? file->dynamic_symbol_count : file->symbol_count)
              : 0;
  const bool section_relative =
      (file->flags & (FILE_EXECUTABLE | FILE_DYNAMIC_OBJECT)) && !dynamic;
  bool ok = true;
  for (uint64_t i = 0; i < count; i++) {
    Elf_Internal_Rela r =
        qel_elf_decode_reloc(cls, file, buffer + i * hdr->sh_entsize, rela);
    arelent *entry = &entries[i];
    entry->address = r.r_offset;
    if (section_relative) entry->address -= section->vma;
    // r_info packs symbol index and type. For 64-bit files 0x500000002 is symbol 5, type 2; for
    // 32-bit files the same pair is 0x502.
    uint64_t index = elf64 ? r.r_info >> 32 : r.r_info >> 8;
    if (index == 0) {
      entry->symbol = absolute_symbol();
    } else if (index > symbol_count) {
      // A bad index is reported and the error code set, but `ok` stays true: the entry falls back
      // to the absolute symbol, so its pointer can be followed, and the remaining entries are
      // still read.
      _qel_report_error("%pB(%pA): relocation %d has invalid symbol index %ld",
                        file, section, int(i), long(index));
      qel_set_error(QEL_E_BAD_VALUE);
      entry->symbol = absolute_symbol();
    } else {
      // ELF symbol 0 is the null symbol and has no place in the array, so index 1 is symbols[0]
      // and an index equal to symbol_count is the last valid one.
      entry->symbol = symbols + index - 1;
    }
    entry->addend = qel_vma(r.r_addend);
    // Cleared first so that the test after the hook also catches a hook that returns true without
    // choosing a description.
    entry->howto = nullptr;
    elf_howto_hook hook = rela ? bed->rela_to_howto : bed->rel_to_howto;
    // A back end may supply just one of the two hooks; it then serves both formats.
    if (!hook) hook = rela ? bed->rel_to_howto : bed->rela_to_howto;
    if (!hook || !hook(file, entry, &r) || !entry->howto) {
      ok = false;
      break;
    }
  }
  free(buffer);
  return ok;
}

// Fills one array per section, REL entries first and RELA entries after them, then lets the back
// end read the secondary sections. The array is attached to the section only when all of this
// succeeds, so a failed call leaves `relocations` null and a later call starts again.
bool _qel_elf_read_relocs(qel *file, asection *section, asymbol **symbols,
                          bool dynamic) {
  if (section->relocations) return true;
  elf_section_info *info = elf_section_data(section);
  Elf_Internal_Shdr *rel_hdr = nullptr, *rela_hdr = nullptr;
  uint64_t rel_count = 0, rela_count = 0;
  if (!dynamic) {
    if (!(section->flags & SECTION_HAS_RELOCS) || section->reloc_count == 0)
      return true;
    rel_hdr = info->rel.hdr;
    rela_hdr = info->rela.hdr;
    rel_count = entries_of(rel_hdr);
    rela_count = entries_of(rela_hdr);
    // _qel_elf_collect_relocs walks the array by reloc_count, so that number has to match what the
    // two headers really provide.
    if (section->reloc_count != rel_count + rela_count) return false;
    QEL_ASSERT((rel_hdr && section->reloc_file_position ==
                               file_ptr(rel_hdr->sh_offset)) ||
               (rela_hdr && section->reloc_file_position ==
                                file_ptr(rela_hdr->sh_offset)));
  } else {
    if (section->size == 0) return true;
    // In the dynamic case the section is the relocation section itself, so its own header is used.
    // It may be RELA in spite of the variable's name, as the reader tells the formats apart by
    // entry size.
    rel_hdr = &info->this_hdr;
    rel_count = entries_of(rel_hdr);
  }
  uint64_t total = rel_count + rela_count;
  if (total > MAX_STATIC_RELOCS) {
    qel_set_error(QEL_E_TOO_BIG);
    return false;
  }
  // At least one entry is allocated, so even a section whose total is 0 gets a non-null array and
  // counts as read from then on.
  auto *entries = static_cast<arelent *>(
      qel_arena_alloc(file, (total ? total : 1) * sizeof(arelent)));
  if (!entries) return false;
  if (rel_hdr && !_qel_elf_read_reloc_entries(file, section, rel_hdr,
                                              rel_count, entries, symbols,
                                              dynamic))
    return false;
  if (rela_hdr && !_qel_elf_read_reloc_entries(file, section, rela_hdr,
                                               rela_count,
                                               entries + rel_count, symbols,
                                               dynamic))
    return false;
  const elf_backend_data *bed = get_elf_backend_data(file);
  if (bed->read_secondary_relocs &&
      !bed->read_secondary_relocs(file, section, symbols, dynamic))
    return false;
  section->relocations = entries;
  return true;
}

bool qel_elf64_read_relocs(qel *file, asection *section, asymbol **symbols,
                           bool dynamic) {
  return _qel_elf_read_relocs(file, section, symbols, dynamic);
}
bool qel_elf32_read_relocs(qel *file, asection *section, asymbol **symbols,
                           bool dynamic) {
  return _qel_elf_read_relocs(file, section, symbols, dynamic);
}

// Returns the bytes a caller must allocate before _qel_elf_collect_relocs, with one pointer more
// for the closing null: 3 relocations need 4 pointers, or 32 bytes with 8-byte pointers.
long _qel_elf_reloc_array_size(qel *file, asection *section) {
  if ((section->flags & SECTION_HAS_RELOCS) && !qel_is_writable(file)) {
    ufile_ptr file_size = qel_file_byte_size(file);
    if (file_size != 0) {
      const elf_section_info *info = elf_section_data(section);
      uint64_t rel = info && info->rel.hdr ? info->rel.hdr->sh_size : 0;
      uint64_t rela = info && info->rela.hdr ? info->rela.hdr->sh_size : 0;
      // The first test catches a sum that wrapped around. A file that is being written is left out
      // above, since its size on disk says nothing about its relocations yet.
      if (rel + rela < rel || rel + rela > file_size) {
        qel_set_error(QEL_E_TRUNCATED);
        return -1;
      }
    }
  }
  return long((uint64_t(section->reloc_count) + 1) * sizeof(arelent *));
}

long _qel_elf_collect_relocs(qel *file, asection *section, arelent **array,
                             asymbol **symbols) {
  if (!elf_class_of(file)->read_relocs(file, section, symbols, false))
    return -1;
  // The array pointer is still null after a successful read when the section has no relocations,
  // and then just the terminator is stored.
  unsigned int count = section->relocations ? section->reloc_count : 0;
  for (unsigned int i = 0; i < count; i++)
    array[i] = &section->relocations[i];
  array[count] = nullptr;
  return count;
}

long _qel_elf_dynamic_reloc_array_size(qel *file) {
  const elf_file_data *data = elf_tdata(file);
  if (data->dynsymtab_section == 0) {
    qel_set_error(QEL_E_INVALID_OP);
    return -1;
  }
  if (file->section_count == 0) return sizeof(arelent *);
  // The count starts at 1 for the terminator, so the test for `count >= 2` further down means that
  // at least one relocation was found.
  uint64_t bytes = 0, count = 1;
  for (asection *s = file->sections_first; s; s = s->next) {
    if (!is_dynamic_reloc_section(data, s)) continue;
    const Elf_Internal_Shdr &h = elf_section_data(s)->this_hdr;
    if (bytes + h.sh_size < bytes) {
      qel_set_error(QEL_E_TRUNCATED);
      return -1;
    }
    bytes += h.sh_size;
    count += entries_of(&h);
    if (count > MAX_DYNAMIC_RELOCS) {
      qel_set_error(QEL_E_TOO_BIG);
      return -1;
    }
  }
  ufile_ptr file_size = qel_file_byte_size(file);
  if (count >= 2 && !qel_is_writable(file) && file_size != 0 &&
      file_size < bytes) {
    qel_set_error(QEL_E_TRUNCATED);
    return -1;
  }
  return long(count * sizeof(arelent *));
}

long _qel_elf_collect_dynamic_relocs(qel *file, arelent **array,
                                     asymbol **symbols) {
  const elf_file_data *data = elf_tdata(file);
  if (data->dynsymtab_section == 0) {
    qel_set_error(QEL_E_INVALID_OP);
    return -1;
  }
  const elf_class_info *cls = elf_class_of(file);
  long total = 0;
  for (asection *s = file->sections_first; s; s = s->next) {
    if (!is_dynamic_reloc_section(data, s)) continue;
    if (!cls->read_relocs(file, s, symbols, true)) return -1;
    if (!s->relocations) continue;
    // Counted from the header because reloc_count describes relocations that apply to a section,
    // not the entries a relocation section contains.
    uint64_t count = entries_of(&elf_section_data(s)->this_hdr);
    for (uint64_t i = 0; i < count; i++) array[total++] = &s->relocations[i];
  }
  array[total] = nullptr;
  return total;
}

// ---- special functions of ELF descriptions ----

qel_reloc_status_type qel_elf_reloc_default_adjust(qel *, arelent *entry,
                                                   asymbol *symbol, void *,
                                                   asection *input,
                                                   qel *output, char **) {
  if (output) {
    // For relocatable output, an entry against an ordinary symbol needs just its address moved to
    // the input section's place in the output. Section symbols, and in-place descriptions with a
    // nonzero addend, go back to the general code, which has to adjust the value too.
    if (!(symbol->flags & SYMBOL_FOR_SECTION) &&
        (!entry->howto->partial_inplace || entry->addend == 0)) {
      entry->address += input->output_offset;
      return RELOC_STATUS_OK;
    }
    return RELOC_STATUS_CONTINUE;
  }
  // Debug sections of relocatable inputs are read at their own addresses.
  if (!entry->howto->pc_relative &&
      (symbol->section->flags & SECTION_DEBUG_INFO) &&
      (input->flags & SECTION_DEBUG_INFO) && symbol->section->output_section)
    entry->addend -= symbol->section->output_section->vma;
  return RELOC_STATUS_CONTINUE;
}

qel_reloc_status_type qel_elf_reloc_accept(qel *, arelent *, asymbol *,
                                           void *, asection *, qel *,
                                           char **) {
  return RELOC_STATUS_OK;
}

bool _qel_elf_no_info_to_howto(qel *, arelent *, Elf_Internal_Rela *) {
  QEL_INTERNAL_ERROR();
}

// Replaces the description of an entry whose symbol comes from another target by this target's
// generic one with the same width and the same pc-relative kind. The entry is changed in place, so
// a caller that must keep the original passes a copy.
bool _qel_elf_adapt_foreign_reloc(qel *file, arelent *entry) {
  asymbol *symbol = *entry->symbol;
  if (symbol->owner && symbol->owner->target == file->target) return true;
  const reloc_howto_type *old = entry->howto;
  struct choice {
    unsigned int bits;
    qel_reloc_code_real_type code;
  };
  static constexpr choice pcrel[] = {
      {8, QEL_RELOC_8_PCREL},   {12, QEL_RELOC_12_PCREL},
      {16, QEL_RELOC_16_PCREL}, {24, QEL_RELOC_24_PCREL},
      {32, QEL_RELOC_32_PCREL}, {64, QEL_RELOC_64_PCREL}};
  static constexpr choice absolute[] = {
      {8, QEL_RELOC_8},   {14, QEL_RELOC_14}, {16, QEL_RELOC_16},
      {26, QEL_RELOC_26}, {32, QEL_RELOC_32}, {64, QEL_RELOC_64}};
  const reloc_howto_type *found = nullptr;
  if (old) {
    for (const choice &c : old->pc_relative ? pcrel : absolute)
      if (c.bits == old->bit_size) {
        found = qel_howto_for_code(file, c.code);
        break;
      }
  }
  if (!found) {
    _qel_report_error("%pB: %s unsupported", file,
                      old && old->name ? old->name : "(null)");
    qel_set_error(QEL_E_CANNOT_HANDLE);
    return false;
  }
  // The two descriptions disagree on whether the place is already part of the addend. With an
  // address of 0x10 and an addend of 4, the new addend is 0x14 if the new description has
  // pc_offset, otherwise 4 - 0x10.
  if (old->pc_relative && old->pc_offset != found->pc_offset) {
    if (found->pc_offset)
      entry->addend += entry->address;
    else
      entry->addend -= entry->address;
  }
  entry->howto = found;
  return true;
}
