// The relocation pass's side of a link with dynamic sections: dynamic
// relocations of absolute words, GOT words the loader or the link fills,
// and the GOT words of the TLS models.
#pragma once

#include <optional>

#include "objfile/aarch64/aarch64-dyn.h"

// Whether the absolute word at `offset` of `section` goes to .relr.dyn
// (`h` NULL for a local symbol of type `local_type`).  The late sizing
// records exactly these places, the relocation pass writes no RELATIVE
// entry for them.
bool aarch64_relr_place(qel_link_info *link, const asection *section, uint64_t offset,
                        elf_link_hash_entry *h, unsigned local_type);

// The dynamic relocation of a pointer-sized absolute relocation in a
// position-independent output; `install` tells whether the static value
// is also written in place.
qel_reloc_status_type aarch64_dynamic_abs(qel *output, qel_link_info *link,
                                          asection *section, const Elf_Internal_Rela *rel,
                                          elf_link_hash_entry *h, unsigned local_type,
                                          qel_vma value, qel_vma addend, bool *install);

// The address of the GOT word of `h` (or of the local symbol `local`),
// written with `value` and given a RELATIVE relocation when the link, not
// the loader, fills it.  None when the link gave the symbol no GOT word.
std::optional<qel_vma> aarch64_dynamic_got_word(qel *output, qel_link_info *link, elf_link_hash_entry *h,
                                 elf_aarch64_local_got *local, qel_vma value);

// The GOT words (and their dynamic relocations) of the TLS model that
// relocation `code` uses, written once per symbol; `value` is the
// symbol's address.
void aarch64_write_tls_got(qel *output, qel_link_info *link, qel_reloc_code_real_type code,
                           elf_link_hash_entry *h, elf_aarch64_local_got *local,
                           qel_vma value);
