// Import Library Format members: the probe step that checks an import
// description and the builder of the in-memory COFF object it stands for.
#pragma once

#include <cstdint>

#include "objfile/qel-core.h"
#include "objfile/qel-section.h"
#include "objfile/reloc-names.h"

struct pe_ILF_vars;

// After the first six bytes showed the ILF signature: checks the rest of
// the description and builds the object; NULL when it is refused.
probe_cleanup pe_ILF_probe(qel *file);

bool pe_ILF_build_a_qel(qel *file, uint16_t machine, const char *symbol_name,
                        const char *dll_name, uint16_t ordinal, uint16_t types,
                        const char *import_name);
asection *pe_ILF_make_a_section(pe_ILF_vars *vars, const char *name,
                                uint32_t size, flagword extra_flags);
void pe_ILF_make_a_symbol(pe_ILF_vars *vars, const char *prefix,
                          const char *name, asection *section,
                          flagword extra_flags);
void pe_ILF_make_a_symbol_reloc(pe_ILF_vars *vars, qel_vma address,
                                qel_reloc_code_real_type code,
                                asymbol **symbol_slot, unsigned symbol_index);
void pe_ILF_save_relocs(pe_ILF_vars *vars, asection *section);
void pe_ILF_cleanup(qel *file);
// Frees the block of a built member (nothing for other files).
void pe_ILF_release(qel *file);
