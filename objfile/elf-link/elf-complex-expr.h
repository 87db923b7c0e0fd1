// Evaluation of the prefix expressions that STT_RELC and STT_SRELC
// symbols carry as their names ("+:#10:s3:foo", "-:.:S5:.text"): the
// final link turns such a symbol into an absolute one with the value
// computed here before the relocation referring to it is applied.
#pragma once

#include <cstdint>

#include "objfile/elf/elf-internal.h"
#include "objfile/qel-link.h"

// Evaluates the expression at *text; *text moves past what was consumed.
// `dot` is the output address of the relocation; `locals` (count
// `local_count`) the input's symbols, of which only STB_LOCAL ones are
// searched.  `is_signed` selects signed division, remainder, right shift
// and comparisons.  False with the error code set on any failure.
bool elf_link_eval_complex_symbol(qel_vma *result, const char **text,
                                  qel *input, qel_link_info *link,
                                  qel_vma dot, const Elf_Internal_Sym *locals,
                                  uint64_t local_count, bool is_signed);

// The address of the output section `name` (from `first` on), or the
// end of the section whose name followed by ".end" is `name`.
bool elf_link_complex_section_value(const char *name, asection *first,
                                    qel_vma *result, qel *output);

// The final address of a local symbol of `input`, else of a defined link
// symbol, named `name`.
bool elf_link_complex_symbol_value(const char *name, qel *input,
                                   qel_link_info *link, qel_vma *result,
                                   const Elf_Internal_Sym *locals,
                                   uint64_t local_count);

bool elf_name_starts_with(const char *text, const char *prefix);

struct elf_final_link_info;
// The final link's evaluation of the complex-relocation symbol `index` of
// `input` (its name is the expression), with the input's locals as read
// for the pass; the final link's complex-symbol hook.
bool elf_link_eval_complex_relocation_symbol(qel *input,
                                             elf_final_link_info *info,
                                             uint64_t index, qel_vma dot,
                                             bool is_signed, qel_vma *value);
