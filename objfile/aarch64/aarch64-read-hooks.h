// AArch64 hooks of the ELF reading side that live outside the back end's
// main file: the Linux core notes (reading, and making them for the core
// writer) and the synthetic PLT symbols with the PLT entry addresses.
#pragma once

#include "objfile/elf/elf-internal.h"
#include "objfile/qel-reloc.h"

bool aarch64_elf_read_prstatus_note(qel *file, Elf_Internal_NoteEntry *note);
bool aarch64_elf_read_psinfo_note(qel *file, Elf_Internal_NoteEntry *note);
char *aarch64_elf_build_core_note(qel *file, char *buffer, int *size,
                                  int type, ...);

constexpr uint64_t AARCH64_PRSTATUS_BYTES = 392;
constexpr uint64_t AARCH64_PRPSINFO_BYTES = 136;
constexpr uint64_t AARCH64_GREGS_BYTES = 272;

qel_vma elf64_aarch64_plt_entry_address(qel_vma index, const asection *plt,
                                        const arelent *relocation);
qel_vma elf32_aarch64_plt_entry_address(qel_vma index, const asection *plt,
                                        const arelent *relocation);
long elf64_aarch64_make_plt_symbols(qel *file, long symbol_count,
                                    asymbol **symbols, long dynamic_count,
                                    asymbol **dynamic_symbols,
                                    asymbol **result);
long elf32_aarch64_make_plt_symbols(qel *file, long symbol_count,
                                    asymbol **symbols, long dynamic_count,
                                    asymbol **dynamic_symbols,
                                    asymbol **result);
