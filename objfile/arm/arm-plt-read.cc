// Synthetic "name@plt" symbols of linked ARM files: the PLT header and
// entries are recognised by their first instruction words (ARM or Thumb-2
// header, 12- or 16-byte ARM entries with an optional Thumb stub, 16-byte
// Thumb-2 entries), and the generic ELF pass names one entry per ".rel.plt"
// relocation at the offsets found.
#include <cstdlib>

#include "objfile/arm/elf32-arm.h"
#include "objfile/elf/elf-common.h"
#include "objfile/elf/elf-synthetic.h"
#include "objfile/qel-core.h"
#include "objfile/qel-section.h"

namespace {

constexpr uint32_t ARM_PLT_HEADER = 0xe52de004;     // str lr, [sp, #-4]!
constexpr uint32_t THUMB2_PLT_HEADER = 0xf8dfb500;  // push {lr}; ldr.w lr, ...
constexpr uint32_t THUMB_STUB = 0x4778;             // bx pc
constexpr uint32_t ENTRY_MASK = 0xffffff00;
constexpr uint32_t SHORT_ENTRY = 0xe28fc600;  // add ip, pc, #0xNN00000
constexpr uint32_t LONG_ENTRY = 0xe28fc200;   // add ip, pc, #0xN0000000

// Instructions are read in code order: little endian in BE8 files.
struct code_reader {
  const qel *file;
  bool be8;
  uint32_t word(const qel_byte *p) const {
    return be8 ? uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24)
               : uint32_t(file->target->data_get32(p));
  }
  uint32_t half(const qel_byte *p) const {
    return be8 ? uint32_t(p[0] | p[1] << 8) : uint32_t(file->target->data_get16(p));
  }
};

code_reader reader_for(const qel *file) {
  return {file, (elf_elfheader(file)->e_flags & 0x800000) != 0};
}

// Size of the entry at `offset` after an ARM header, 0 when none is there.
qel_size_type arm_entry_size(const code_reader &r, const qel_byte *plt,
                             qel_size_type size, qel_size_type offset) {
  qel_size_type stub = 0;
  if (offset + 2 <= size && r.half(plt + offset) == THUMB_STUB) stub = 4;
  if (offset + stub + 4 > size) return 0;
  uint32_t first = r.word(plt + offset + stub) & ENTRY_MASK;
  if (first == SHORT_ENTRY) return stub + 12;
  if (first == LONG_ENTRY) return stub + 16;
  return 0;
}

}  // namespace

long elf32_arm_plt_header_size(qel *file, const qel_byte *contents,
                               qel_size_type size) {
  if (size < 4) return -1;
  uint32_t first = reader_for(file).word(contents);
  if (first == ARM_PLT_HEADER) return 20;
  if (first == THUMB2_PLT_HEADER) return 16;
  return -1;
}

qel_vma elf32_arm_plt_entry_address(qel_vma index, const asection *plt,
                                    const arelent *) {
  const elf32_arm_file_data *data = elf32_arm_tdata(plt->owner);
  if (index >= data->plt_entry_count) return qel_vma(-1);
  return plt->vma + data->plt_entry_offsets[index];
}

long elf32_arm_make_plt_symbols(qel *file, long count, asymbol **symbols,
                                long dynamic_count, asymbol **dynamic_symbols,
                                asymbol **result) {
  *result = nullptr;
  if (dynamic_count <= 0 || !(file->flags & (FILE_EXECUTABLE | FILE_DYNAMIC_OBJECT)))
    return 0;
  asection *relplt = qel_section_named(file, ".rel.plt");
  asection *plt = qel_section_named(file, ".plt");
  if (!relplt || !plt || !relplt->section_data) return 0;
  const Elf_Internal_Shdr &hdr = elf_section_data(relplt)->this_hdr;
  const uint32_t dynsym = elf_tdata(file)->dynsymtab_section;
  if (hdr.sh_entsize == 0 || dynsym == 0 || hdr.sh_link != dynsym ||
      (hdr.sh_type != SHT_REL && hdr.sh_type != SHT_RELA))
    return 0;
  qel_byte *contents = nullptr;
  if (!qel_read_whole_section(file, plt, &contents)) {
    free(contents);
    return -1;
  }
  long offset = elf32_arm_plt_header_size(file, contents, plt->size);
  if (offset < 0) {
    free(contents);
    return -1;
  }
  // The entry offsets, in relocation order, until an entry is not
  // recognised.
  elf32_arm_file_data *data = elf32_arm_tdata(file);
  const uint64_t relocs = hdr.sh_size / hdr.sh_entsize;
  data->plt_entry_count = 0;
  data->plt_entry_offsets =
      static_cast<qel_vma *>(qel_arena_alloc(file, (relocs ? relocs : 1) * sizeof(qel_vma)));
  if (!data->plt_entry_offsets) {
    free(contents);
    return -1;
  }
  const bool thumb2 = offset == 16;
  const code_reader r = reader_for(file);
  qel_size_type at = qel_size_type(offset);
  for (uint64_t i = 0; i < relocs; ++i) {
    qel_size_type entry = thumb2 ? (at + 16 <= plt->size ? 16 : 0)
                                 : arm_entry_size(r, contents, plt->size, at);
    if (entry == 0) break;
    data->plt_entry_offsets[data->plt_entry_count++] = at;
    at += entry;
  }
  free(contents);
  return _qel_elf_plt_symbols(file, count, symbols, dynamic_count, dynamic_symbols, result);
}
