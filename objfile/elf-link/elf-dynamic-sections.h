// The linker-made sections of a dynamic link (.interp, the version
// sections, .dynsym, .dynstr, .dynamic, the hash sections, .relr.dyn, the
// GOT, PLT and copy-relocation sections), made once in the input chosen as
// the dynamic object, and the linker symbols that mark them.
#pragma once

#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/elf/elf-backend.h"

// The input the dynamic sections go into for a link that meets `input`.
qel *_qel_elf_choose_dynamic_object(qel *input, qel_link_info *link);

bool qel_elf_create_dynamic_sections(qel *input, qel_link_info *link);
bool _qel_elf_make_got_sections(qel *file, qel_link_info *link);
bool _qel_elf_make_plt_and_copy_sections(qel *file, qel_link_info *link);
// Section flags of a PLT (.plt, .iplt) by the back end's PLT settings.
flagword _qel_elf_plt_section_flags(const elf_backend_data *bed);

// Defines `name` as a hidden global at the start of `section` and makes it
// local; NULL on failure.
elf_link_hash_entry *_qel_elf_add_linker_symbol(qel *file, qel_link_info *link,
                                                asection *section, const char *name);
