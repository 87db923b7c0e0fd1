// Relocating ARM and Thumb code in a final link: the computation of one
// relocation (values, ranges, instruction rewrites for interworking,
// stubs and weak undefined symbols), the per-section relocation loop with
// its TLS sequence relaxation, and the section writer and final link that
// edit relocated contents (erratum branches, BE8 code swapping) and store
// the linker's own stub and glue sections.
#pragma once

#include <cstdint>

#include "objfile/arm/arm-stubs.h"
#include "objfile/arm/elf32-arm.h"

// ARM relocation numbers the link code tests by name.
enum : unsigned {
  R_ARM_NONE = 0,
  R_ARM_PC24 = 1,
  R_ARM_ABS32 = 2,
  R_ARM_REL32 = 3,
  R_ARM_LDR_PC_G0 = 4,
  R_ARM_ABS16 = 5,
  R_ARM_ABS12 = 6,
  R_ARM_THM_ABS5 = 7,
  R_ARM_ABS8 = 8,
  R_ARM_THM_CALL = 10,
  R_ARM_THM_PC8 = 11,
  R_ARM_TLS_DESC = 13,
  R_ARM_XPC25 = 15,
  R_ARM_THM_XPC22 = 16,
  R_ARM_TLS_DTPMOD32 = 17,
  R_ARM_TLS_DTPOFF32 = 18,
  R_ARM_TLS_TPOFF32 = 19,
  R_ARM_COPY = 20,
  R_ARM_GLOB_DAT = 21,
  R_ARM_JUMP_SLOT = 22,
  R_ARM_RELATIVE = 23,
  R_ARM_GOTOFF32 = 24,
  R_ARM_GOTPC = 25,
  R_ARM_GOT32 = 26,
  R_ARM_PLT32 = 27,
  R_ARM_CALL = 28,
  R_ARM_JUMP24 = 29,
  R_ARM_THM_JUMP24 = 30,
  R_ARM_ALU_PCREL_7_0 = 32,
  R_ARM_ALU_PCREL_15_8 = 33,
  R_ARM_ALU_PCREL_23_15 = 34,
  R_ARM_TARGET1 = 38,
  R_ARM_V4BX = 40,
  R_ARM_TARGET2 = 41,
  R_ARM_PREL31 = 42,
  R_ARM_MOVW_ABS_NC = 43,
  R_ARM_MOVT_ABS = 44,
  R_ARM_MOVW_PREL_NC = 45,
  R_ARM_MOVT_PREL = 46,
  R_ARM_THM_MOVW_ABS_NC = 47,
  R_ARM_THM_MOVT_ABS = 48,
  R_ARM_THM_MOVW_PREL_NC = 49,
  R_ARM_THM_MOVT_PREL = 50,
  R_ARM_THM_JUMP19 = 51,
  R_ARM_THM_JUMP6 = 52,
  R_ARM_THM_ALU_PREL_11_0 = 53,
  R_ARM_THM_PC12 = 54,
  R_ARM_ABS32_NOI = 55,
  R_ARM_REL32_NOI = 56,
  R_ARM_ALU_PC_G0_NC = 57,
  R_ARM_LDC_SB_G2 = 83,
  R_ARM_MOVW_BREL_NC = 84,
  R_ARM_MOVT_BREL = 85,
  R_ARM_MOVW_BREL = 86,
  R_ARM_THM_MOVW_BREL_NC = 87,
  R_ARM_THM_MOVT_BREL = 88,
  R_ARM_THM_MOVW_BREL = 89,
  R_ARM_TLS_GOTDESC = 90,
  R_ARM_TLS_CALL = 91,
  R_ARM_TLS_DESCSEQ = 92,
  R_ARM_THM_TLS_CALL = 93,
  R_ARM_GOT_PREL = 96,
  R_ARM_GNU_VTENTRY = 100,
  R_ARM_GNU_VTINHERIT = 101,
  R_ARM_THM_JUMP11 = 102,
  R_ARM_THM_JUMP8 = 103,
  R_ARM_TLS_GD32 = 104,
  R_ARM_TLS_LDM32 = 105,
  R_ARM_TLS_LDO32 = 106,
  R_ARM_TLS_IE32 = 107,
  R_ARM_TLS_LE32 = 108,
  R_ARM_THM_TLS_DESCSEQ = 129,
  R_ARM_THM_ALU_ABS_G0_NC = 132,
  R_ARM_THM_ALU_ABS_G3_NC = 135,
  R_ARM_THM_BF16 = 136,
  R_ARM_THM_BF12 = 137,
  R_ARM_THM_BF18 = 138,
  R_ARM_IRELATIVE = 160,
  R_ARM_GOTFUNCDESC = 161,
  R_ARM_GOTOFFFUNCDESC = 162,
  R_ARM_FUNCDESC = 163,
  R_ARM_FUNCDESC_VALUE = 164,
  R_ARM_TLS_GD32_FDPIC = 165,
  R_ARM_TLS_LDM32_FDPIC = 166,
  R_ARM_TLS_IE32_FDPIC = 167,
};

// The processor attributes of an output that the stub choice and the
// instruction rewrites read.
arm_output_arch elf32_arm_output_arch_of(qel *output);
// ARMv6T2, v6K, v7, v8, v8-R and v9 outputs have the ARM NOP.
bool elf32_arm_output_has_arm_nop(qel *output);

// Splits `value` into ARM modified-immediate groups: the encoding of group
// `group` (0-2), with what the groups up to it leave in *residual.  A
// negative group leaves the whole value.
uint32_t elf32_arm_group_reloc_split(qel_vma value, int group, qel_vma *residual);

// The stub that serves the branch `rel` of `section` of kind `kind`, or
// none.
elf32_arm_stub_entry *elf32_arm_find_stub_entry(asection *section, asection *symbol_section,
                                                elf_link_hash_entry *entry,
                                                const Elf_Internal_Rela *rel,
                                                elf32_arm_linker_table *table, uint32_t kind);

// Computes and installs one relocation of `section` (whose relocated
// contents are `contents`) against a symbol whose final address is
// `value`.  `*unresolved` is cleared when the relocation no longer needs
// the symbol's definition; `*error_text` carries the message of a
// dangerous answer.
qel_reloc_status_type elf32_arm_final_link_relocate(
    const reloc_howto_type *howto, qel *input, qel *output, asection *section,
    qel_byte *contents, const Elf_Internal_Rela *rel, qel_vma value, qel_link_info *link,
    asection *symbol_section, const char *symbol_name, unsigned symbol_type,
    arm_st_branch_type branch_type, elf_link_hash_entry *entry, bool *unresolved,
    const char **error_text);

// The `relocate_section` slot: every relocation of one input section.
int elf32_arm_relocate_input_section(qel *output, qel_link_info *link, qel *input,
                                     asection *section, qel_byte *contents,
                                     Elf_Internal_Rela *relocs, Elf_Internal_Sym *local_symbols,
                                     asection **local_sections);

// Rewrites the TLS descriptor instruction at `rel` where no descriptor
// serves it: `local` symbols (of an output other than a shared object)
// lose the call, the others load their offset from the GOT.  Answers
// ok, or dangerous with `*error_text` naming an unexpected instruction.
qel_reloc_status_type elf32_arm_relax_tls_sequence(qel *input, asection *section,
                                                   qel_byte *contents,
                                                   const Elf_Internal_Rela *rel,
                                                   unsigned r_type, bool local,
                                                   bool thumb2_output,
                                                   const char **error_text);

// ---- section writer and final link ----
// Code byte order: halfwords of Thumb code in the output's code order;
// each answers the position after what it wrote.
qel_byte *elf32_arm_put_thumb16_code(const elf32_arm_linker_table *table, qel *output,
                                     uint16_t insn, qel_byte *at);
qel_byte *elf32_arm_put_thumb32_code(const elf32_arm_linker_table *table, qel *output,
                                     uint32_t insn, qel_byte *at);
qel_byte *elf32_arm_put_arm32_code(const elf32_arm_linker_table *table, qel *output,
                                   uint32_t insn, qel_byte *at);
uint32_t elf32_arm_encode_thumb_b_w(int64_t offset);
bool elf32_arm_write_section(qel *output, qel_link_info *link, asection *section,
                             qel_byte *contents);
bool elf32_arm_write_glue_section(qel_link_info *link, qel *output, qel *glue_owner,
                                  const char *name);
bool elf32_arm_final_link_with_glue(qel *output, qel_link_info *link);
// The `fill_file_header` slot: OSABI, BE8 and the float-ABI flag.
bool elf32_arm_prepare_file_header(qel *output, qel_link_info *link);

// The `discarded_target_action` slot.
unsigned int elf32_arm_discarded_target_action(qel *input, asection *section);
