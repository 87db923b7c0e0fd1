// ARM interworking glue and the ARM link options: the options record a
// linker hands to the link table, the glue sections of the glue owner
// (".glue_7", ".glue_7t", ".vfp11_veneer", ".v4_bx",
// ".text.stm32l4xx_veneer"), the per-section mapping lists, the glue scan
// that reserves ARM-to-Thumb glue and BX veneers, the allocation of glue
// contents, and the writing of glue entries when relocations need them.
#pragma once

#include <cstdint>

#include "objfile/arm/elf32-arm.h"

// R_ARM numbers the glue and the TARGET2 choice use.
constexpr unsigned ARM_R_PC24 = 1;
constexpr unsigned ARM_R_GOT_BREL = 26;
constexpr unsigned ARM_R_V4BX = 40;
constexpr unsigned ARM_R_PREL31 = 42;
constexpr unsigned ARM_R_GOT_PREL = 96;

struct elf32_arm_link_options {
  const char *thumb_entry_symbol = nullptr;  // not used by the library
  int32_t byteswap_code = 0;  // see qel_elf32_arm_set_code_byteswap
  int32_t target1_is_rel = 0;
  const char *target2_type = "rel";  // "rel", "abs" or "got-rel"
  int32_t fix_v4bx = 0;  // 1: BX becomes MOV PC; 2: BX veneers
  int32_t use_blx = 0;
  arm_vfp11_fix vfp11_denorm_fix = VFP11_FIX_DEFAULT;
  arm_stm32l4xx_fix stm32l4xx_fix = STM32L4XX_FIX_NONE;
  int32_t no_enum_size_warning = 0;
  int32_t no_wchar_size_warning = 0;
  int32_t pic_veneer = 0;
  int32_t fix_cortex_a8 = -1;  // -1: by the output's architecture
  int32_t fix_arm1176 = 1;
  int32_t merge_exidx_entries = 1;  // an argument of the exception-index edit
  int32_t cmse_implib = 0;
  qel *in_implib = nullptr;
};

constexpr unsigned ARM2THUMB_GLUE_SIZE_STATIC = 12;
constexpr unsigned ARM2THUMB_GLUE_SIZE_V5 = 8;
constexpr unsigned ARM2THUMB_GLUE_SIZE_PIC = 16;
constexpr unsigned THUMB2ARM_GLUE_SIZE = 8;
constexpr unsigned ARM_BX_VENEER_SIZE = 12;

// ---- link options ----
void qel_elf32_arm_set_link_options(qel_link_info *link, const elf32_arm_link_options &options,
                                    qel *stub_file);
void qel_elf32_arm_set_code_byteswap(qel_link_info *link, int value);
void qel_elf32_arm_enable_long_plt();
void qel_elf32_arm_choose_cortex_a8_fix(qel *output, qel_link_info *link);
void qel_elf32_arm_choose_vfp11_fix(qel *output, qel_link_info *link);
void qel_elf32_arm_check_stm32l4xx_fix(qel *output, qel_link_info *link);

// ---- mapping lists ----
// Appends {address, type} to the section's mapping list; an entry that
// cannot be stored is not counted.
void elf32_arm_add_mapping_entry(asection *section, char type, qel_vma address);
void qel_elf32_arm_collect_mapping_symbols(qel *input);
void elf32_arm_free_mapping_list(asection *section);

// ---- glue scan and sizing ----
// BLX availability of the output (only ever turned on).
void elf32_arm_note_blx_availability(elf32_arm_linker_table *table);
bool qel_elf32_arm_process_before_allocation(qel *input, qel_link_info *link);
elf_link_hash_entry *elf32_arm_add_arm_to_thumb_glue(qel_link_info *link,
                                                     elf_link_hash_entry *target);
bool elf32_arm_allocate_glue_contents(qel_link_info *link);
bool elf32_arm_prepare_export_glue(qel *output, qel_link_info *link);
elf_link_hash_entry *elf32_arm_find_thumb_glue_symbol(qel_link_info *link, const char *name,
                                                      const char **error_text);
// The glue owner's linker-made section `name`, none when absent.
asection *elf32_arm_glue_section(const elf32_arm_linker_table *table, const char *name);
// The late sizing step of a link without dynamic sections: mapping lists,
// the glue scan and the erratum scans of every ARM input, then the glue
// contents.
bool elf32_arm_size_glue_sections(qel *output, qel_link_info *link);

// The mapping-list entries of the glue entries reserved so far (ARM code
// and literal words), so that BE8 output swaps their code.
void elf32_arm_map_glue_sections(elf32_arm_linker_table *t, const qel_link_info *link);
// The `emit_machine_local_symbols` slot: "$d" for ARM input sections
// without mapping symbols, the glue's mapping symbols, and the stubs'
// symbols.
bool elf32_arm_emit_mapping_symbols(qel *output, qel_link_info *link, void *cookie,
                                    elf_output_symbol_fn output_fn);

// ---- glue at relocation time ----
// A code word of the glue, in the byte order of the section contents
// before the section writer swaps BE8 code by the mapping list.
void elf32_arm_put_arm_code(const elf32_arm_linker_table *table, qel *output, uint32_t word,
                            qel_byte *address);
// The ARM-to-Thumb glue of `name`, written the first time it is asked
// for; none (with `*error_text`) when the glue symbol does not exist.
elf_link_hash_entry *elf32_arm_write_arm_to_thumb_glue(qel_link_info *link, const char *name,
                                                       qel *input, qel *output,
                                                       asection *symbol_section,
                                                       qel_vma value, asection *glue_section,
                                                       const char **error_text);
// Sends the R_ARM_PC24 branch at `r_offset` of `input_section` (whose
// contents are `contents`) to the glue of `name`.
bool elf32_arm_branch_via_arm_glue(qel_link_info *link, const char *name, qel *input,
                                   qel *output, asection *input_section, qel_byte *contents,
                                   asection *symbol_section, qel_vma r_offset, int64_t addend,
                                   qel_vma value, const char **error_text);
// The output address of the BX veneer of `reg`, written the first time.
qel_vma elf32_arm_bx_glue_address(qel_link_info *link, unsigned reg);
