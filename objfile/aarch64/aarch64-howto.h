// Relocation descriptions of the AArch64 ELF64 and ILP32 instances: one
// table per instance in the order of the library's AArch64 relocation
// codes, and the lookups by code, by name and by ELF relocation type.
#pragma once

#include "objfile/elf/elf-internal.h"
#include "objfile/qel-reloc.h"

constexpr unsigned int AARCH64_HOWTO_ROWS = 114;  // NULL .. IRELATIVE
constexpr unsigned int AARCH64_TYPE_MAP_SIZE = 1033;

// AARCH64_HOWTO_ROWS rows each.
extern const reloc_howto_type *const elf64_aarch64_howto_table;
extern const reloc_howto_type *const elf32_aarch64_howto_table;
extern const reloc_howto_type elf64_aarch64_howto_none;
extern const reloc_howto_type elf32_aarch64_howto_none;

#define QEL_AARCH64_HOWTO_DECLARE(N)                                         \
  const reloc_howto_type *elf##N##_aarch64_howto_for_code(                   \
      qel *file, qel_reloc_code_real_type code);                             \
  const reloc_howto_type *elf##N##_aarch64_howto_for_name(qel *file,         \
                                                          const char *name); \
  const reloc_howto_type *elf##N##_aarch64_howto_for_type(qel *file,         \
                                                          unsigned int type);\
  bool elf##N##_aarch64_set_reloc_howto(qel *file, arelent *entry,           \
                                        Elf_Internal_Rela *rela);
QEL_AARCH64_HOWTO_DECLARE(64)
QEL_AARCH64_HOWTO_DECLARE(32)
#undef QEL_AARCH64_HOWTO_DECLARE
