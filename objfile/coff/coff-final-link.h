// The COFF final link: the state of one link (`coff_final_link_info`),
// the link of the whole output, of one input file, and the relocation
// passes that put each input section's contents in place.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "objfile/coff/coff-internal.h"
#include "objfile/qel-hash.h"
#include "objfile/qel-link.h"

struct coff_link_hash_entry_fwd;
struct coff_linker_entry;

// The relocations a relocatable link keeps for one output section, and
// the link entry each waits for (NULL when its index is known).
struct coff_output_relocs {
  std::vector<internal_reloc> relocs;
  std::vector<coff_linker_entry *> waiting;
};

// A struct, union or enum definition written once for every input that
// repeats it: its storage class, the output index of the written tag
// symbol, the input that wrote it, and its members (name, type and the
// output index of the member's own tag, or 0).
struct coff_merged_type_element {
  std::string name;
  uint16_t type;
  int64_t tag;
  bool operator==(const coff_merged_type_element &) const = default;
};
struct coff_merged_type {
  uint8_t storage_class;
  int64_t output_index;
  const qel *input;
  std::vector<coff_merged_type_element> elements;
};

struct coff_final_link_info {
  qel_link_info *link = nullptr;
  qel *output = nullptr;
  bool walk_failed = false;
  bool globals_as_static = false;
  qel_strtab_hash *long_names = nullptr;
  // Relocatable links: one record per output section number.
  std::vector<coff_output_relocs> output_reloc_tables;
  int64_t open_file_symbol_index = -1;
  internal_syment open_file_symbol{};
  int64_t open_bf_index = -1;
  internal_aux_entry open_bf_aux{};
  // Tag name (empty for an unnamed tag) -> its definitions, newest last.
  std::unordered_map<std::string, std::vector<coff_merged_type>> type_merge_table;
  // Line-number entries laid out for each output section: no input may
  // write past them.
  std::unordered_map<const asection *, uint64_t> line_room;
  // Per-input buffers, grown to the largest input.
  std::vector<internal_syment> symbols;
  std::vector<asection *> sections;
  std::vector<int64_t> indices;
  std::vector<qel_byte> output_symbols;
};

// The `finish_link` slot of the PE/COFF targets.
bool _qel_coff_finish_link(qel *output, qel_link_info *link);
// Links every section of one COFF input the first time one is reached.
bool _qel_coff_link_input_qel(coff_final_link_info *info, qel *input);
// Performs a symbol relocation link order of a relocatable link.
bool _qel_coff_reloc_link_order(qel *output, coff_final_link_info *info,
                                asection *output_section,
                                qel_link_order *order);
// Hash-walk callback writing one global symbol.
bool _qel_coff_write_global_sym(qel_hash_entry *entry, void *info);
bool _qel_coff_write_task_global(qel_link_hash_entry *entry, void *info);

// The relocation pass of every COFF target, after the machine's own.
bool _qel_coff_generic_relocate_section(qel *output, qel_link_info *link,
                                        qel *input, asection *section,
                                        qel_byte *contents,
                                        internal_reloc *relocs,
                                        internal_syment *symbols,
                                        asection **sections);
// The AArch64 pass of the final link (the `relocate_section` slot).
bool pei_relocate_section(qel *output, qel_link_info *link, qel *input,
                          asection *section, qel_byte *contents,
                          internal_reloc *relocs, internal_syment *symbols,
                          asection **sections);
// The linker directives of one ".drectve" text applied to the output's
// optional header and the input's sections.
void _qel_pe_apply_directives(qel *output, qel *input, const char *text,
                              qel_size_type size);
// The image's base-relocation test: whether a relocation of this
// description puts an absolute address into the image.
bool pei_reloc_needs_base_relocation(const reloc_howto_type *howto);
