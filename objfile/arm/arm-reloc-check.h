// The relocations an ARM link refuses before any of its passes uses them:
// types the description tables do not know, types the relocation
// computation has no rule for (the dynamic ones among them), FDPIC types
// outside FDPIC links, GOT and TLS accesses where no pass gives them their
// words, and TLS relocations against other symbols (and the reverse).  The
// relocation scan checks the allocated sections of a link, the relocation
// pass every section, both with the same one-line messages naming file,
// section, offset and type.
#pragma once

#include "objfile/elf/elf-internal.h"
#include "objfile/qel-reloc.h"

// What a relocation's symbol is, as far as the checks care.
enum class arm_symbol_kind {
  none,   // no symbol, or one not defined (yet): nothing to compare
  tls,    // a defined thread-local symbol (or a thread-local section's)
  other,  // any other defined symbol
};

// Refuses a section whose relocations have a form the link does not use
// (RELA entries in a link of REL entries, whose addends live in the
// contents): false after the report.
bool elf32_arm_check_reloc_form(qel *input, qel_link_info *link, asection *section);

// Whether the relocation computation has a rule for type `r` (after the
// link's meaning of TARGET1 and TARGET2).
bool elf32_arm_type_has_computation(unsigned r);

// Reports the first reason relocation `rel` of `section` (type byte
// `original`, `r_type` after the link's TARGET1/TARGET2 meaning) cannot
// take part in this link and answers false after setting QEL_E_BAD_VALUE;
// true when it can.  A relocatable link refuses unknown types only.
bool elf32_arm_check_reloc(qel *input, qel_link_info *link, asection *section,
                           const Elf_Internal_Rela &rel, unsigned original, unsigned r_type,
                           arm_symbol_kind symbol, const char *symbol_name);
