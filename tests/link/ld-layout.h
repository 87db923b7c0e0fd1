// The default layout of qel-ld: input sections grouped into output
// sections by name, output sections ordered by kind and placed from the
// text address on, a new page for each change of segment permissions, and
// the symbols a C runtime expects of a linker.
#pragma once

#include <vector>

#include "objfile/qel-link.h"
#include "tests/link/ld-config.h"

// The output section an input section goes to ("" drops it), as the
// reference linker names them: ".text.foo" -> ".text", ".init_array.5" ->
// ".init_array", and so on; a relocatable link keeps every name.
std::string ld_output_section_name(const char *input_name, bool relocatable);

// Groups the sections of `objects` (in link order) into output sections
// of `output`, gives them addresses and link orders, and places the common
// symbols in ".bss".  False after a "qel-ld: ..." report.
bool ld_lay_out(qel *output, qel_link_info *link, const ld_config &config,
                const std::vector<qel *> &objects);

// A section the link makes (a stub section) joins the output section of
// `after`, right behind it; false when `after` is not laid out.
bool ld_insert_input_after(asection *after, asection *section);
// Lays the output sections out again after sections joined or changed
// size.
bool ld_relay_out(qel *output, const ld_config &config);

// Takes out of the output the dynamic sections that sizing left empty
// (.relr.dyn only once `relr_sized`, the symbol, string, hash and version
// tables only once `symbols_sized`); true when it took any.
bool ld_drop_empty_dynamic_sections(qel *output, bool relr_sized, bool symbols_sized = false);
// The RELRO range of the link: TLS data, RELRO data, .dynamic and the
// GOT, with the PLT's GOT under -z now; no RELRO segment without them.
void ld_set_relro(qel_link_info *link, bool bind_now);

// Defines the linker-provided symbols that the inputs refer to (and only
// those): __bss_start, _edata, _end/end, etext, __executable_start,
// __ehdr_start, the init/fini/preinit array bounds and __start_/__stop_
// of output sections named like C identifiers.
void ld_define_linker_symbols(qel *output, qel_link_info *link,
                              const ld_config &config);

// Whether a section name is spelled like a C identifier (and so has
// __start_/__stop_ bounds).
bool ld_is_c_identifier(const char *name);

// The address of a defined symbol of the link table, if it is one.
bool ld_symbol_address(qel_link_info *link, const char *name, qel_vma *out);
