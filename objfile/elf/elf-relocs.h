// Reading ELF relocations into relocation entries, the target-vector slots
// that hand them out, the stock special functions of ELF relocation
// descriptions, the foreign-relocation adapter of the writers, and the
// secondary relocation sections of a target section.
#pragma once

#include <cstdint>

#include "objfile/elf/elf-class.h"
#include "objfile/elf/elf-internal.h"
#include "objfile/qel-reloc.h"

// Section type of a second RELA section of one target while it is held in
// memory.
constexpr uint32_t SECONDARY_RELOC_TYPE = 0x60000004;

// One external REL or RELA entry in host form (REL entries: addend 0).
inline Elf_Internal_Rela qel_elf_decode_reloc(const elf_class_info *cls,
                                              qel *file, const void *external,
                                              bool rela) {
  Elf_Internal_Rela r;
  if (rela)
    cls->decode_rela(file, external, &r);
  else
    cls->decode_rel(file, external, &r);
  return r;
}

// The class slot `read_relocs`: reads a section's relocations once into
// its relocation array (dynamic: the section is itself a relocation
// section of the dynamic symbols).
bool _qel_elf_read_relocs(qel *file, asection *section, asymbol **symbols,
                          bool dynamic);
bool qel_elf64_read_relocs(qel *file, asection *section, asymbol **symbols,
                           bool dynamic);
bool qel_elf32_read_relocs(qel *file, asection *section, asymbol **symbols,
                           bool dynamic);
// `count` entries of one REL or RELA header into `entries`.
bool _qel_elf_read_reloc_entries(qel *file, asection *section,
                                 Elf_Internal_Shdr *hdr, uint64_t count,
                                 arelent *entries, asymbol **symbols,
                                 bool dynamic);

// Target-vector slots.
long _qel_elf_reloc_array_size(qel *file, asection *section);
long _qel_elf_collect_relocs(qel *file, asection *section, arelent **array,
                             asymbol **symbols);
long _qel_elf_dynamic_reloc_array_size(qel *file);
long _qel_elf_collect_dynamic_relocs(qel *file, arelent **array,
                                     asymbol **symbols);

// Special functions of ELF relocation descriptions.
qel_reloc_status_type qel_elf_reloc_default_adjust(qel *file, arelent *entry,
                                                   asymbol *symbol,
                                                   void *data,
                                                   asection *input,
                                                   qel *output,
                                                   char **error_text);
qel_reloc_status_type qel_elf_reloc_accept(qel *file, arelent *entry,
                                           asymbol *symbol, void *data,
                                           asection *input, qel *output,
                                           char **error_text);
bool _qel_elf_no_info_to_howto(qel *file, arelent *entry,
                               Elf_Internal_Rela *rela);
bool _qel_elf_adapt_foreign_reloc(qel *file, arelent *entry);

// Secondary relocation sections.
bool _qel_elf_adopt_secondary_relocs(qel *file, Elf_Internal_Shdr *header,
                                     const char *name, unsigned int index);
bool _qel_elf_read_secondary_relocs(qel *file, asection *section,
                                    asymbol **symbols, bool dynamic);
bool _qel_elf_keep_special_links(const qel *input, qel *output,
                                 const Elf_Internal_Shdr *input_header,
                                 Elf_Internal_Shdr *output_header);
bool _qel_elf_emit_secondary_relocs(qel *output, asection *section);
// The secondary relocation array of a secondary section (NULL until read)
// and its entry count.
arelent *qel_elf_secondary_relocs(const asection *secondary,
                                  uint64_t *count);
