// Defaults of the ELF back-end records for linking, and small link
// operations the back ends and the final link share.
#pragma once

#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/elf/elf-backend.h"

bool _qel_elf_is_common_symbol(qel *file, Elf_Internal_Sym *symbol);
unsigned int _qel_elf_common_shndx(asection *section);
asection *_qel_elf_common_section_record(asection *section);
qel_size_type _qel_elf_got_entry_bytes(qel *file, elf_link_hash_entry *entry,
                                       qel *input, unsigned long index);
// The dynamic relocation section of an input section, made in the
// dynamic object on first use (NULL on failure).
asection *_qel_elf_get_dynamic_reloc_section(asection *section,
                                             qel *dynamic_object,
                                             unsigned int alignment_power,
                                             qel *input, bool rela);
// Defines a referenced start/stop symbol at the start of a section; the
// entry, or NULL when the name is unknown or defined otherwise.
qel_link_hash_entry *qel_elf_make_start_stop_symbol(qel_link_info *link,
                                                    const char *name,
                                                    asection *section);
// GOT offsets from the reference counts, then the final link.
bool qel_elf_final_link_with_got_offsets(qel *output, qel_link_info *link);

// The flag filter of an input-section statement: flag names required or
// forbidden in the ELF section flags.
struct qel_section_flag_name {
  unsigned kind;  // 0 required, 1 forbidden, other values neither
  const char *name;
  bool recognised;
  qel_section_flag_name *next;
};
struct qel_section_flag_filter {
  uint32_t required;
  uint32_t forbidden;
  qel_section_flag_name *names;
  bool prepared;
};
// Whether the section's ELF flags pass the filter; an unknown flag name
// is reported and fails every section until the filter can be prepared.
bool qel_elf_match_section_flag_names(qel_link_info *link, void *filter,
                                      asection *section);

// Entry constructor of the first-definition table (file NULL).
qel_hash_entry *elf_new_first_hash_entry(qel_hash_entry *entry,
                                         qel_hash_table *table,
                                         const char *name);
// A heap buffer of `size` bytes holding `count` bytes read at the input's
// current position; NULL (QEL_E_TRUNCATED when the file is known to be
// shorter) on failure.
qel_byte *elf_read_exact(qel *input, qel_size_type size, qel_size_type count);
