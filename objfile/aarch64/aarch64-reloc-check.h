// The relocations an AArch64 link refuses before any of its passes uses
// them: types the instance's table does not know, dynamic relocation types
// in input sections, GOT and TLS accesses where no pass gives them their
// words, and TLS relocations against other symbols (and the reverse).  The
// relocation scan checks the allocated sections of a link, the relocation
// pass every section (the non-allocated ones reach nothing else), both with
// the same one-line messages naming file, section, offset and type.
#pragma once

#include "objfile/elf/elf-internal.h"
#include "objfile/qel-reloc.h"

// The description of relocation type `type` of `input`'s instance; none
// for a type the instance does not know (empty rows included).
const reloc_howto_type *aarch64_howto_of_type(qel *input, uint64_t type);

// The codes whose value is the address or offset of a symbol's TLS GOT
// words or descriptor.
bool aarch64_tls_got_code(qel_reloc_code_real_type code);

// What a relocation's symbol is, as far as the checks care.
enum class aarch64_symbol_kind {
  none,       // no symbol, or one not defined (yet): nothing to compare
  tls,        // a defined STT_TLS symbol
  other,      // any other defined symbol
};

// Reports the first reason relocation `rel` (of type `type`, description
// `howto` or none) of `section` cannot take part in this link and answers
// false after setting QEL_E_BAD_VALUE; true when it can.  A relocatable
// link refuses unknown types only.
bool aarch64_check_reloc(qel *input, qel_link_info *link, asection *section,
                         const Elf_Internal_Rela &rel, uint64_t type,
                         const reloc_howto_type *howto, aarch64_symbol_kind symbol,
                         const char *symbol_name);
