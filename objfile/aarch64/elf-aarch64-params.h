// The values that tell the AArch64 ELF64 (LP64) and ELF32 (ILP32)
// instances apart.  One body of back-end code reads them from this table
// instead of spelling them as constants.
#pragma once

#include <cstdint>

#include "objfile/elf/elf-class.h"

struct elf_aarch64_params {
  const char *prefix;            // "elf64_aarch64" / "elf32_aarch64"
  unsigned int address_bits;     // 64 / 32
  uint64_t arch_machine;         // 0 "aarch64" / 32 "aarch64:ilp32"
  const elf_class_info *class_info;
  uint64_t got_header_bytes;     // three GOT words
  unsigned int got_entry_bytes;  // 8 / 4
  unsigned int got_align_power;  // 3 / 2
  unsigned int rela_bytes;       // 24 / 12
  unsigned int dyn_bytes;        // 16 / 8
  unsigned int r_sym_shift;      // 32 / 8
  uint64_t r_type_mask;          // low 32 bits / low 8 bits
  unsigned int dyn_reloc_base;   // R_AARCH64_COPY: 1024 / 180
  unsigned int tcb_size;         // 16 / 8
};

inline constexpr elf_aarch64_params elf64_aarch64_params = {
    "elf64_aarch64", 64, 0, &qel_elf64_class_info, 24, 8, 3, 24, 16, 32,
    0xffffffffull, 1024, 16};
inline constexpr elf_aarch64_params elf32_aarch64_params = {
    "elf32_aarch64", 32, 32, &qel_elf32_class_info, 12, 4, 2, 12, 8, 8,
    0xffull, 180, 8};

constexpr uint64_t elf_aarch64_r_sym(const elf_aarch64_params &p,
                                     uint64_t info) {
  return info >> p.r_sym_shift;
}
constexpr uint64_t elf_aarch64_r_type(const elf_aarch64_params &p,
                                      uint64_t info) {
  return info & p.r_type_mask;
}
