// What the computation of one ARM relocation shares between its files:
// the state of one call (the place, the addend, the symbol's value and
// its PLT entry, the value a dynamic relocation would carry), and the
// steps that the static, dynamic, GOT/TLS and FDPIC files call of each
// other.  Private to the back end's relocation code.
#pragma once

#include <cstdint>

#include "objfile/arm/arm-relocate.h"
#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/qel-link.h"
#include "objfile/qel-reloc.h"

namespace arm_reloc {

using status = qel_reloc_status_type;
constexpr status OK = RELOC_STATUS_OK;
constexpr status OVERFLOW = RELOC_STATUS_OVERFLOW;
constexpr status UNSUPPORTED = RELOC_STATUS_NOT_SUPPORTED;
constexpr status DANGEROUS = RELOC_STATUS_DANGEROUS;

inline bool weak_undefined(const elf_link_hash_entry *h) {
  return h && h->root.kind == LINK_HASH_UNDEFWEAK;
}

inline bool shared_output(const qel_link_info *link) {
  return qel_link_output_kind_of(link) == LINK_OUTPUT_SHARED;
}

// What every step of one computation reads.
struct reloc_context {
  elf32_arm_linker_table *t;
  const reloc_howto_type *howto;
  qel *input;
  qel *output;
  asection *section;
  qel_byte *contents;
  const Elf_Internal_Rela *rel;
  qel_link_info *link;
  asection *sym_sec;
  const char *name;
  elf_link_hash_entry *h;
  bool *unresolved;
  const char **error_text;
  unsigned r_type;
  uint64_t r_symndx;
  bool big;  // the input's byte order
  qel_vma S;
  qel_vma P;
  uint64_t A;
  int64_t signed_A;
  uint32_t T;
  arm_st_branch_type branch_type;
  unsigned symbol_type;
  // The value a dynamic relocation carries (S with the Thumb bit) and the
  // symbol type it is made for.
  qel_vma dyn_value = 0;
  unsigned dyn_type = 0;
  // A weak undefined entry that no dynamic relocation will resolve.
  bool resolved_to_zero = false;
  // The symbol's PLT entry, when it has one.
  bool has_plt = false;
  qel_vma plt_address = 0;
  qel_vma plt_offset = qel_vma(-1);
  arm_plt_info *plt_info = nullptr;
  arm_output_arch arch;

  qel_byte *at() const { return contents + rel->r_offset; }
  uint32_t word() const { return arm_get32(at(), big); }
  void put_word(uint32_t v) const { arm_put32(at(), v, big); }
  uint16_t upper() const { return arm_get16(at(), big); }
  uint16_t lower() const { return arm_get16(at() + 2, big); }
  void put_pair(uint32_t u, uint32_t l) const {
    arm_put16(at(), uint16_t(u), big);
    arm_put16(at() + 2, uint16_t(l), big);
  }
  status generic(qel_vma value) const {
    return _qel_link_apply_relocation(howto, input, section, contents, rel->r_offset, value,
                                      qel_vma(rel->r_addend));
  }
  // Generic apply without the relocation's own r_addend.
  status generic_no_addend(qel_vma value) const {
    return _qel_link_apply_relocation(howto, input, section, contents, rel->r_offset, value, 0);
  }
  bool pic() const { return qel_link_pic(link); }
  bool shared() const { return shared_output(link); }
};

// The offset of `address` from the thread pointer (the TLS block follows
// the 8-byte thread control block); 0 without TLS.
qel_vma tp_offset(const elf_linker_hash_table *htab, qel_vma address);
// `address` relative to the TLS block's start.
qel_vma dtp_offset(const elf_linker_hash_table *htab, qel_vma address);

// Whether the stub kind's first instruction runs in Thumb state.
bool stub_starts_in_thumb(uint32_t kind);

// ---- the dynamic steps (arm-reloc-dynamic.cc) ----
// Finds the symbol's PLT entry (writing an IFUNC entry the first time it
// is needed) and moves S to it for IFUNCs; not supported when an IFUNC
// entry cannot be written.
status resolve_plt(reloc_context &c);
// Whether the word relocation is carried to run time by a dynamic
// relocation.
bool needs_dynamic_reloc(const reloc_context &c);
// Emits the dynamic relocation of a word relocation and, where the field
// keeps a link-time value, computes it.
status dynamic_word(reloc_context &c);

// ---- GOT and TLS (arm-reloc-got.cc) ----
status got_entry(reloc_context &c);
status tls_got_entry(reloc_context &c);
status tls_ldm(reloc_context &c);

// ---- FDPIC function descriptors (arm-reloc-fdpic.cc) ----
status fdpic_funcdesc(reloc_context &c);

}  // namespace arm_reloc
