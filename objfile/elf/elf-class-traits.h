// Class traits shared by the ELF64 and ELF32 twins: record sizes, field
// offsets and the width of address fields, so each algorithm is written
// once and instantiated per class.
#pragma once

#include <cstdint>

#include "objfile/elf/elf-backend.h"
#include "objfile/qel-target.h"

namespace qel_elf {

// Describes the two ELF file layouts as compile-time constants and supplies the accessors that
// read and write fields with them. An algorithm takes a traits class C, finds a field with at()
// and a C:: offset, then moves it through get_word, get_address or put_word, which choose the
// 64-bit or 32-bit routine from C::bits. Those routines come from the file's target vector, so the
// header byte order follows the file and not the host. C must match the class of the file, because
// nothing here checks it.
struct Elf64Traits {
  static constexpr unsigned bits = 64;
  static constexpr unsigned ehdr = 64, phdr = 56, shdr = 64, sym = 24;
  static constexpr unsigned rel = 16, rela = 24, dyn = 16;
  static constexpr uint8_t elf_class = 2;
  // File header.
  static constexpr unsigned e_entry = 24, e_phoff = 32, e_shoff = 40,
                            e_flags = 48, e_small = 52;
  // Section header.
  static constexpr unsigned sh_flags = 8, sh_addr = 16, sh_offset = 24,
                            sh_size = 32, sh_link = 40, sh_info = 44,
                            sh_addralign = 48, sh_entsize = 56;
  // Program header.
  static constexpr unsigned p_type = 0, p_flags = 4, p_offset = 8,
                            p_vaddr = 16, p_paddr = 24, p_filesz = 32,
                            p_memsz = 40, p_align = 48;
  // Symbol.
  static constexpr unsigned st_name = 0, st_info = 4, st_other = 5,
                            st_shndx = 6, st_value = 8, st_size = 16;
};

struct Elf32Traits {
  static constexpr unsigned bits = 32;
  static constexpr unsigned ehdr = 52, phdr = 32, shdr = 40, sym = 16;
  static constexpr unsigned rel = 8, rela = 12, dyn = 8;
  static constexpr uint8_t elf_class = 1;
  // e_small is where the trailing run of six 16-bit fields starts: 40 + 6 * 2 gives the 52 bytes
  // of ehdr, as 52 + 12 gives 64 in the other class.
  static constexpr unsigned e_entry = 24, e_phoff = 28, e_shoff = 32,
                            e_flags = 36, e_small = 40;
  static constexpr unsigned sh_flags = 8, sh_addr = 12, sh_offset = 16,
                            sh_size = 20, sh_link = 24, sh_info = 28,
                            sh_addralign = 32, sh_entsize = 36;
  // p_flags comes after p_memsz here but directly after p_type in ELF64, so offsets can't be
  // derived by scaling the other class.
  static constexpr unsigned p_type = 0, p_flags = 24, p_offset = 4,
                            p_vaddr = 8, p_paddr = 12, p_filesz = 16,
                            p_memsz = 20, p_align = 28;
  // The order differs here too: value and size precede st_info, while in ELF64 they follow
  // st_shndx.
  static constexpr unsigned st_name = 0, st_info = 12, st_other = 13,
                            st_shndx = 14, st_value = 4, st_size = 8;
};

// Offsets count bytes, hence the unsigned char pointer. The overload pair keeps const input const.
inline const unsigned char *at(const void *p, unsigned offset) {
  return static_cast<const unsigned char *>(p) + offset;
}
inline unsigned char *at(void *p, unsigned offset) {
  return static_cast<unsigned char *>(p) + offset;
}

inline bool sign_extends(const qel *file) {
  return elf_backend_flag(get_elf_backend_data(file),
                          ELF_BE_SIGN_EXTEND_ADDRESSES);
}

// Header-order reads and writes of a class-width word.
template <class C>
uint64_t get_word(const qel *file, const void *p) {
  const qel_target_vector *t = file->target;
  if constexpr (C::bits == 64)
    return t->header_get64(p);
  else
    return t->header_get32(p);
}
template <class C>
uint64_t get_address(const qel *file, const void *p) {
  const qel_target_vector *t = file->target;
  // Only address fields take this path. Sizes and file offsets belong in get_word, where a set top
  // bit must not be spread.
  if (!sign_extends(file)) return get_word<C>(file, p);
  if constexpr (C::bits == 64)
    return uint64_t(t->header_get_signed64(p));
  else
    return uint64_t(t->header_get_signed32(p));
}
template <class C>
void put_word(const qel *file, uint64_t value, void *p) {
  // Needs no signed twin: a 32-bit store keeps the low half, so 0xffffffff80000000 goes back as
  // 0x80000000.
  const qel_target_vector *t = file->target;
  if constexpr (C::bits == 64)
    t->header_put64(value, p);
  else
    t->header_put32(value, p);
}
// For fields that are 32 bits wide in both classes, such as sh_link, so no traits argument is
// needed.
inline uint32_t get32(const qel *file, const void *p) {
  return uint32_t(file->target->header_get32(p));
}
inline uint16_t get16(const qel *file, const void *p) {
  return uint16_t(file->target->header_get16(p));
}

}  // namespace qel_elf
