// Indirect functions of an AArch64 link: the table of local (static)
// STT_GNU_IFUNC symbols, which get link entries of their own so that the
// PLT, GOT and IRELATIVE machinery of global ones serves them too, and
// the sizing and finishing walkers over indirect-function symbols.
#pragma once

#include <cstdint>

#include "objfile/aarch64/aarch64-link.h"

// The entry of local symbol `index` of `input` (an STT_GNU_IFUNC symbol
// `sym` defined in `section`), made on first use; NULL when `create` is
// false and there is none, or memory ran out.
elf_link_hash_entry *aarch64_local_ifunc_entry(elf_aarch64_link_table *htab, qel *input,
                                               uint64_t index, const Elf_Internal_Sym *sym,
                                               asection *section, bool create);
void aarch64_release_local_ifuncs(elf_aarch64_link_table *htab);

// Space for a global indirect function defined in a regular object.
bool elf64_aarch64_allocate_ifunc_dynrelocs(qel_link_hash_entry *entry, void *link);
// Space for every indirect function defined here, global then local;
// false on the first failure.
bool aarch64_allocate_ifuncs(qel_link_info *link);
// Writes the PLT entries and relocations of every local indirect function.
bool aarch64_finish_local_ifuncs(qel *output, qel_link_info *link);
// The .iplt, .igot.plt and .rela.iplt of a link without dynamic sections.
bool aarch64_size_static_ifuncs(qel_link_info *link);
