// Small ELF services shared by the generic and machine records: synthetic
// PLT symbols, function tests and extents, the plain relocation class,
// program-header access and the final link's contents fetch.
#pragma once

#include "objfile/elf/elf-internal.h"

struct qel_link_info;

// Symbol kinds that never start a function.
constexpr flagword ELF_NOT_FUNCTION_SYMBOL_FLAGS =
    SYMBOL_FOR_SECTION | SYMBOL_SOURCE_FILE | SYMBOL_DATA_OBJECT | SYMBOL_TLS |
    SYMBOL_RELC | SYMBOL_SRELC;

long _qel_elf_plt_symbols(qel *file, long symbol_count, asymbol **symbols,
                          long dynamic_count, asymbol **dynamic_symbols,
                          asymbol **result);
bool _qel_elf_type_is_function(qel *file, asymbol *symbol);
qel_size_type _qel_elf_function_extent(asymbol *symbol, asection *section,
                                       qel_vma *address);
// The extent rule of the mapping-symbol machines: STT_FUNC and the
// machine's own function type (0 for none) count, a hidden empty local
// STT_NOTYPE does not, nor a local whose name the machine marks.
qel_size_type _qel_elf_machine_function_extent(asymbol *symbol, asection *section,
                                               qel_vma *address,
                                               unsigned machine_function_type,
                                               bool (*is_marker)(const char *name));
int _qel_elf_reloc_class_plain(const qel_link_info *link,
                               const asection *section,
                               const Elf_Internal_Rela *rela);
long _qel_elf_program_headers_bound(qel *file);
int _qel_elf_copy_program_header_array(qel *file,
                                       Elf_Internal_ProgramHeader *destination);
bool _qel_elf_alloc_headers_are_notes_or_nobits(qel *file);
bool _qel_elf_link_fetch_contents(qel *file, asection *section,
                                  qel_byte **contents);
void _qel_elf_link_release_contents(asection *section);
// The final address of a local symbol; for a section symbol of a merged
// section the relocation's addend is moved to the merged copy.
qel_vma _qel_elf_local_symbol_address(qel *output, const Elf_Internal_Sym *symbol,
                                      asection **section, Elf_Internal_Rela *rela);
qel_vma _qel_elf_merged_local_offset(qel *file, const Elf_Internal_Sym *symbol,
                                     asection **section, qel_vma addend);
