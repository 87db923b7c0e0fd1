// The ELF final link: the state of one final link (`elf_final_link_info`),
// the output symbol queue shared with the back ends' machine-symbol
// operations, and the steps the final link is made of: processing one
// input file, writing the global symbols, and the output relocations.
#pragma once

#include <cstdint>

#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-internal.h"
#include "objfile/qel-hash.h"

struct elf_string_pool;

struct elf_final_link_info {
  qel_link_info *link;
  qel *output;
  elf_string_pool *symbol_strings;
  asection *hash_section;
  asection *version_section;
  qel_byte *contents;
  qel_byte *external_relocs;
  Elf_Internal_Rela *internal_relocs;
  qel_byte *external_symbols;
  uint32_t *local_shndx;
  Elf_Internal_Sym *internal_symbols;
  int64_t *symbol_indices;
  asection **symbol_sections;
  uint32_t *output_shndx;
  uint64_t file_symbol_count;
  qel_hash_table local_names;
  bool local_names_made;
};

// The marker of `output_shndx`: needed but not yet made.
inline uint32_t *const ELF_SHNDX_WANTED =
    reinterpret_cast<uint32_t *>(~uintptr_t(0));

// One symbol waiting for `.symtab`.
struct elf_queued_symbol {
  Elf_Internal_Sym symbol;  // st_name: string-pool index, or all ones
  uint32_t output_index;
};

// Answers of elf_link_queue_output_symbol.
enum : int {
  ELF_QUEUE_FAILED = 0,
  ELF_QUEUE_DONE = 1,
  ELF_QUEUE_DROPPED = 2,
};

bool _qel_elf_final_link(qel *output, qel_link_info *link);
int elf_link_queue_output_symbol(elf_final_link_info *info, const char *name,
                                 Elf_Internal_Sym *symbol, asection *section,
                                 elf_link_hash_entry *entry);
bool elf_link_check_dynsym_section_index(qel *output,
                                         const Elf_Internal_Sym *symbol);
void elf_final_link_release(qel *output, elf_final_link_info *info);

// Input files (elf-link-input.cc).
bool elf_link_input_qel(elf_final_link_info *info, qel *input);

// Global symbols (elf-output-syms.cc).
struct elf_output_walk_state {
  bool failed;
  bool local_mode;
  bool file_symbol_done;
  bool empty_version_pass;
  elf_final_link_info *info;
};
bool elf_link_output_extsym(qel_link_hash_entry *entry, void *state);
unsigned elf_link_convert_common_type(qel_link_info *link, unsigned type);

// Output relocations (elf-output-relocs.cc).
bool elf_reloc_link_order(qel *output, qel_link_info *link,
                          asection *output_section, qel_link_order *order);
bool elf_link_adjust_relocs(qel *output, asection *output_section,
                            qel_elf_section_reloc_data *data, bool sort,
                            qel_link_info *link);
// Sorts `.rela.dyn` (or `.rel.dyn`): relative relocations first, then
// the others by class and in groups by symbol, `.rela.plt` kept last when
// it lies inside.  Answers the number of relative relocations and the
// section sorted (NULL and 0 when nothing was sorted).
uint64_t elf_link_sort_dynamic_relocs(qel *output, qel_link_info *link,
                                      asection **sorted);

// Dynamic steps (elf-final-dynamic.cc): the section and local symbols of
// `.dynsym`; the entry size of `.relr.dyn` (0 without packed
// relocations); the `.dynamic` fix-up, which keeps one DT_NULL at the
// end; the back end's finishing and the writing of the dynamic object's
// sections.
bool elf_link_output_section_dynsyms(elf_final_link_info *info);
uint64_t elf_link_relr_entry_size(elf_final_link_info *info);
bool elf_link_fixup_dynamic_section(elf_final_link_info *info,
                                    uint64_t relative_count, asection *sorted,
                                    uint64_t relr_entry_size);
bool elf_link_finish_dynamic_contents(elf_final_link_info *info);

// Whether the section was discarded from the link: its output section is
// *ABS* while it is not *ABS* itself, and it holds no merged entities or
// symbols only.
bool elf_discarded_section(const asection *section);

// When `h` is an object's definition in a section the link placed nowhere
// (a damaged section type the layout skips), reports so, naming the
// defining input, and answers true: a relocation against it is no fault
// of the referring input.
bool elf_link_report_unplaced_definition(elf_link_hash_entry *h);

// Complex-relocation symbols (STT_RELC, STT_SRELC) are evaluated through
// this hook (the expression evaluator); without one such a symbol fails
// the link with a message.
typedef bool (*elf_complex_symbol_fn)(qel *input, elf_final_link_info *info,
                                      uint64_t symbol_index, qel_vma dot,
                                      bool is_signed, qel_vma *value);
extern elf_complex_symbol_fn qel_elf_eval_complex_symbol_hook;
