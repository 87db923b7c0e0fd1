// Secondary relocation sections: a second RELA section for a target that
// already has one is kept as a section of its own type, and its entries
// are read into an array of their own, apart from the target's
// relocations.
#include <cstdlib>

#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-relocs.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-util.h"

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
  if (!bed->rela_to_howto) return false;
  ufile_ptr file_size = qel_file_byte_size(file);
  if (file_size != 0 &&
      (hdr.sh_offset > file_size || hdr.sh_size > file_size - hdr.sh_offset)) {
    qel_set_error(QEL_E_TRUNCATED);
    return false;
  }
  uint64_t count = hdr.sh_size / hdr.sh_entsize;
  if (count >= (uint64_t(1) << 59)) {
    qel_set_error(QEL_E_TOO_BIG);
    return false;
  }
  if (count == 0) return true;
  if (qel_seek_to(file, file_ptr(hdr.sh_offset), SEEK_SET) != 0) return false;
  qel_byte *buffer = static_cast<qel_byte *>(qel_heap_alloc(hdr.sh_size));
  if (!buffer) return false;
  auto *entries =
      static_cast<arelent *>(qel_arena_alloc(file, count * sizeof(arelent)));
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
    Elf_Internal_Rela r;
    const qel_byte *external = buffer + i * hdr.sh_entsize;
    if (rela)
      cls->decode_rela(file, external, &r);
    else
      cls->decode_rel(file, external, &r);
    arelent *entry = &entries[i];
    entry->address = r.r_offset;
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
      ok = false;
      entry->symbol = &QEL_ABS_SECTION->section_symbol;
    } else {
      entry->symbol = symbols + index - 1;
      (*entry->symbol)->flags |= SYMBOL_KEEP;
    }
    entry->addend = qel_vma(r.r_addend);
    entry->howto = nullptr;
    if (!bed->rela_to_howto(file, entry, &r) || !entry->howto) ok = false;
  }
  free(buffer);
  elf_section_data(secondary)->secondary_relocs = entries;
  elf_section_data(secondary)->secondary_reloc_count = count;
  return ok;
}

}  // namespace

bool _qel_elf_read_secondary_relocs(qel *file, asection *target,
                                    asymbol **symbols, bool dynamic) {
  elf_section_info *info = elf_section_data(target);
  if (!info || !info->has_secondary_relocs) return true;
  const elf_class_info *cls = elf_class_of(file);
  bool result = true;
  for (asection *s = file->sections_first; s; s = s->next) {
    const elf_section_info *si = elf_section_data(s);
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
