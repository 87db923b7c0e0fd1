// The dynamic part of the AArch64 back end (both instances): the
// dynamic-symbol decision, the sizing of the PLT, the GOTs and the dynamic
// relocation sections, their finishing, the dynamic relocations the
// relocation pass makes, and packed relative relocations (RELR).
#pragma once

#include <cstdint>

#include "objfile/aarch64/aarch64-ilp32.h"
#include "objfile/aarch64/aarch64-link.h"
#include "objfile/aarch64/aarch64-reloc-apply.h"

// Dynamic relocation types, as offsets from the instance's COPY type.
enum aarch64_dyn_reloc : unsigned {
  AARCH64_DYN_COPY = 0,
  AARCH64_DYN_GLOB_DAT = 1,
  AARCH64_DYN_JUMP_SLOT = 2,
  AARCH64_DYN_RELATIVE = 3,
  AARCH64_DYN_TLS_DTPMOD = 4,
  AARCH64_DYN_TLS_DTPREL = 5,
  AARCH64_DYN_TLS_TPREL = 6,
  AARCH64_DYN_TLSDESC = 7,
  AARCH64_DYN_IRELATIVE = 8,
};

// Dynamic tags of the AArch64 ABI and the ones the back end fills.
constexpr uint64_t DT_AARCH64_BTI_PLT = 0x70000001;
constexpr uint64_t DT_AARCH64_PAC_PLT = 0x70000003;
constexpr uint64_t DT_AARCH64_VARIANT_PCS = 0x70000005;
constexpr uint64_t DT_AARCH64_MEMTAG_MODE = 0x70000009;
constexpr uint64_t DT_AARCH64_MEMTAG_STACK = 0x7000000c;
constexpr uint64_t DT_TLSDESC_PLT = 0x6ffffef6;
constexpr uint64_t DT_TLSDESC_GOT = 0x6ffffef7;

inline elf_aarch64_link_entry *aarch64_link_entry(elf_link_hash_entry *h) {
  return reinterpret_cast<elf_aarch64_link_entry *>(h);
}

// The instance values of a link's output file.
inline const elf_aarch64_params &aarch64_params_of(const qel *output) {
  return get_elf_backend_data(output)->class_info->address_bits == 32
             ? elf32_aarch64_params
             : elf64_aarch64_params;
}

// r_info of a dynamic relocation of kind `kind` against dynamic symbol
// `index`.
inline uint64_t aarch64_dyn_info(const elf_aarch64_params &p, uint64_t index,
                                 aarch64_dyn_reloc kind) {
  return (index << p.r_sym_shift) | (p.dyn_reloc_base + kind);
}

inline bool aarch64_undefweak_stays_static(const qel_link_info *link,
                                           const elf_link_hash_entry *h) {
  return h && h->root.kind == LINK_HASH_UNDEFWEAK &&
         (h->visibility() != STV_DEFAULT || link->undefined_weak_rule == 0);
}

// Whether a TLS symbol's GOT words get relocations naming the symbol
// itself (rather than index 0): the loader may bind it elsewhere.
bool aarch64_tls_preemptible(qel_link_info *link, elf_link_hash_entry *h);

// The code a TLS relocation against `h` (or a local symbol with GOT kinds
// `local_kinds`) becomes for this link.
qel_reloc_code_real_type aarch64_tls_transition(qel_link_info *link,
                                                qel_reloc_code_real_type code,
                                                elf_link_hash_entry *h,
                                                const elf_aarch64_local_got *local,
                                                bool ilp32);

// Appends one relocation to a dynamic relocation section; running past
// the size sizing gave it is an internal error.
void aarch64_append_dynamic_reloc(qel *output, asection *section,
                                  const Elf_Internal_Rela &rela);
// Writes one GOT word in the output's byte order.
void aarch64_put_got_word(qel *output, qel_byte *at, uint64_t value);

// Walks the link symbols with `fn` (given the link); false when one
// answer was false (the walk stops there).
bool aarch64_walk_link_symbols(qel_link_info *link,
                               bool (*fn)(qel_link_hash_entry *entry, void *link));

bool elf64_aarch64_place_dynamic_symbol(qel_link_info *link, elf_link_hash_entry *h);
bool elf64_aarch64_define_tls_module_base(qel *output, qel_link_info *link);
bool elf64_aarch64_allocate_dynrelocs(qel_link_hash_entry *entry, void *link);
bool elf64_aarch64_late_size_sections(qel *output, qel_link_info *link);
bool elf64_aarch64_finish_dynamic_symbol(qel *output, qel_link_info *link,
                                         elf_link_hash_entry *h, Elf_Internal_Sym *sym);
bool elf64_aarch64_finish_dynamic_sections(qel *output, qel_link_info *link,
                                           qel_byte *buffer);
int elf64_aarch64_classify_dynamic_reloc(const qel_link_info *link,
                                         const asection *section,
                                         const Elf_Internal_Rela *rela);
bool elf64_aarch64_wants_hash_entry(elf_link_hash_entry *h);

// Packed relative relocations.
bool elf64_aarch64_record_relr(elf_aarch64_link_table *htab, asection *section,
                               uint64_t offset, asection *sreloc);
bool elf64_aarch64_record_got_relr(qel_link_hash_entry *entry, void *link);
bool elf64_aarch64_layout_relr(qel *output, qel_link_info *link, bool *again);
bool elf64_aarch64_emit_relr(qel_link_info *link);
int elf64_aarch64_compare_relr(const void *a, const void *b);
// The late-sizing step that records the places of input relocations.
bool aarch64_record_input_relr(qel *output, qel_link_info *link);
// Bytes the packed form of `addresses` (sorted) takes; `emit`, when not
// NULL, receives the words.
uint64_t aarch64_relr_encode(const elf_aarch64_link_params &lp,
                             const uint64_t *addresses, uint64_t count,
                             void (*emit)(void *data, uint64_t word), void *data);

// Copies a PLT template of `bytes` bytes into `to`, with the instance's
// pointer-width loads and adds.
void aarch64_copy_plt_template(const elf_aarch64_params &p, qel_byte *to,
                               const uint32_t *words, uint64_t bytes);

// The dynamic slots of an AArch64 back-end record (after
// aarch64_fill_link_hooks).
constexpr void aarch64_fill_dynamic_hooks(elf_backend_data &b) {
  b.settle_dynamic_symbol = elf64_aarch64_place_dynamic_symbol;
  b.presize_sections = elf64_aarch64_define_tls_module_base;
  b.late_size_sections = elf64_aarch64_late_size_sections;
  b.finish_dynamic_symbol = elf64_aarch64_finish_dynamic_symbol;
  b.finish_dynamic_sections = elf64_aarch64_finish_dynamic_sections;
  b.reloc_class = elf64_aarch64_classify_dynamic_reloc;
  b.wants_hash_entry = elf64_aarch64_wants_hash_entry;
  b.size_relr = elf64_aarch64_layout_relr;
  b.finish_relr = elf64_aarch64_emit_relr;
}
