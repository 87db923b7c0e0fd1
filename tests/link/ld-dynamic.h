// The dynamic road of qel-ld: the link settings of PIE, shared and
// dynamically linked outputs, and the sizing of their dynamic sections
// in the order the library wants it.
#pragma once

#include <vector>

#include "objfile/qel-link.h"
#include "tests/link/ld-config.h"
#include "tests/link/ld-version-script.h"

// Output kind, hash styles, binding, RELRO, packed relocations,
// -Bsymbolic, --export-dynamic and the dynamic flags the options ask for.
void ld_fill_dynamic_link_info(const ld_config &config, qel_link_info &link);

// Whether the link has dynamic sections (made for a PIE or shared output,
// or when a shared input was linked).
bool ld_is_dynamic(qel_link_info *link);

// Makes the dynamic sections of a PIE or shared output that no input made.
bool ld_make_dynamic_sections(qel_link_info *link, const ld_config &config,
                              const std::vector<qel *> &objects);

// Settles exports, versions, the back end's GOT, PLT and dynamic
// relocations, and .dynsym, the hash tables and .dynstr, once every input
// has its output section: DT_NEEDED for each shared input kept (in command
// -line order), then the library's sizing, then .interp's contents.
bool ld_size_dynamic(qel *output, qel_link_info *link, const ld_config &config,
                     const std::vector<qel *> &shared_inputs);

// The dynamic symbols and tables once every symbol's value is final.
bool ld_size_dynamic_symbols(qel *output, qel_link_info *link);
