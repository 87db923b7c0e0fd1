// The dynamic part of the ARM back end: which dynamic sections, GOT
// slots, PLT entries, TLS descriptors, FDPIC function descriptors and
// dynamic relocations a link needs (sizing), and the writers that fill
// them in once addresses are final.
#pragma once

#include <cstdint>

#include "objfile/arm/arm-relocate.h"
#include "objfile/arm/elf32-arm.h"

constexpr uint64_t DT_ARM_TLSDESC_PLT = 0x6ffffef6;
constexpr uint64_t DT_ARM_TLSDESC_GOT = 0x6ffffef7;

// Bytes of one dynamic relocation entry: 8 for REL, 12 for RELA.
inline uint64_t elf32_arm_relsize(const elf32_arm_linker_table *table) {
  return table->use_rel ? 8 : 12;
}

// Words of the linker's dynamic code and data, written in place: code in
// the output's code order (BE8 code is little-endian), data in its byte
// order.
inline void elf32_arm_dyn_put_arm(const elf32_arm_linker_table *t, qel_byte *at, uint32_t w) {
  elf32_arm_put_arm32_code(t, t->output_file, w, at);
}
inline void elf32_arm_dyn_put_thumb16(const elf32_arm_linker_table *t, qel_byte *at,
                                      uint16_t h) {
  elf32_arm_put_thumb16_code(t, t->output_file, h, at);
}
// A Thumb word whose low halfword is the first instruction.
inline void elf32_arm_dyn_put_thumb_pair(const elf32_arm_linker_table *t, qel_byte *at,
                                         uint32_t w) {
  elf32_arm_dyn_put_thumb16(t, at, uint16_t(w));
  elf32_arm_dyn_put_thumb16(t, at + 2, uint16_t(w >> 16));
}
inline void elf32_arm_dyn_put_data(const elf32_arm_linker_table *t, qel_byte *at, uint32_t w) {
  arm_put32(at, w, elf32_arm_big_endian(t->output_file));
}

// ---- sizing (back-end slots) ----
bool elf32_arm_add_dynamic_sections(qel *dynamic_object, qel_link_info *link);
bool elf32_arm_check_relocs(qel *input, qel_link_info *link, asection *section,
                            const Elf_Internal_Rela *relocs);
bool elf32_arm_place_dynamic_symbol(qel_link_info *link, elf_link_hash_entry *h);
bool elf32_arm_define_tls_and_stack_symbols(qel *output, qel_link_info *link);
bool elf32_arm_lay_out_dynamic_sections(qel *output, qel_link_info *link);

// Reserves `count` dynamic relocations in `section`.
void elf32_arm_allocate_dynrelocs(qel_link_info *link, asection *section, uint64_t count);
// Reserves `count` IFUNC relocations (in .rel.iplt without dynamic sections).
void elf32_arm_allocate_irelocs(qel_link_info *link, asection *section, uint64_t count);
// Reserves one PLT entry (in .iplt when `is_iplt`) with its GOT-PLT slot
// and relocation; `plt` receives the entry's offset.
void elf32_arm_allocate_plt_entry(qel_link_info *link, bool is_iplt, elf_link_refcount *plt,
                                  arm_plt_info *info);
// Whether a PLT entry needs the 4-byte Thumb stub in front of it.
bool elf32_arm_plt_needs_thumb_stub(qel_link_info *link, const arm_plt_info *plt_info);
// Whether the output runs Thumb code only (M profile, or a Thumb-only
// architecture).
bool elf32_arm_output_is_thumb_only_for_plt(const elf32_arm_linker_table *table);

// ---- writing ----
// Appends `rela` to `section` (IRELATIVE without dynamic sections goes
// to .rel.iplt); running past the sized space is an internal error.
void elf32_arm_add_dynreloc(qel *output, qel_link_info *link, asection *section,
                            const Elf_Internal_Rela &rela);
// Appends one FDPIC fix-up address to .rofixup.
void elf32_arm_add_rofixup(qel *output, asection *rofixup, qel_vma address);
// Fills the function descriptor at GOT offset `offset` once (bit 0 of
// *offset_field marks it filled).
void elf32_arm_fill_funcdesc(qel *output, qel_link_info *link, int32_t *offset_field,
                             int64_t dynamic_index, qel_vma offset, qel_vma address,
                             qel_vma dynamic_value);
// Writes the PLT entry at *plt_offset (bit 0 ignored) with its GOT-PLT
// slot and relocation; dynamic index -1 means an .iplt entry.
bool elf32_arm_fill_plt_entry(qel *output, qel_link_info *link, qel_vma plt_offset,
                              arm_plt_info *plt_info, int64_t dynamic_index,
                              qel_vma symbol_value);
// The `finish_dynamic_symbol` and `finish_dynamic_sections` slots.
bool elf32_arm_write_dynamic_symbol(qel *output, qel_link_info *link, elf_link_hash_entry *h,
                                    Elf_Internal_Sym *symbol);
bool elf32_arm_write_dynamic_sections(qel *output, qel_link_info *link, qel_byte *buffer);
// The `reloc_class` slot (RELATIVE, COPY, IRELATIVE and JUMP_SLOT apart)
// and the `wants_hash_entry` slot (PLT symbols defined elsewhere stay out
// of .gnu.hash).
int elf32_arm_classify_dynamic_reloc(const qel_link_info *link, const asection *section,
                                     const Elf_Internal_Rela *rela);
bool elf32_arm_wants_hash_entry(elf_link_hash_entry *h);
