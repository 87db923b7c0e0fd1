// The AArch64 link table and its entries, and the machine link hooks of
// both instances (ELF64 and ILP32): the table constructor, the symbol
// merging hooks, the relocation scan and the relocation of one input
// section in the final link.
#pragma once

#include <cstdint>
#include <optional>

#include "objfile/elf-link/elf-link-defaults.h"
#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/elf-link/elf-link-relocs.h"
#include "objfile/aarch64/aarch64-stub-sections.h"
#include "objfile/aarch64/elf-aarch64.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/reloc-names.h"

struct elf_aarch64_link_entry {
  elf_link_hash_entry root;
  uint32_t got_kinds;  // aarch64_got_kind bits
  bool protected_def;
  void *stub_cache;
  uint64_t tlsdesc_got_offset;  // -1 for none; low bit = written
  // Position-independent code takes this indirect function's address
  // PC-relatively: that gives its PLT entry, so pointers in data must too.
  bool ifunc_address_in_code;
};

struct elf_aarch64_link_table {
  elf_linker_hash_table root;
  int third_option;
  int fix_erratum_835769;
  int fix_erratum_843419;
  int no_apply_dynamic_relocs;
  uint32_t memtag_mode;
  uint32_t memtag_stack;
  uint64_t plt_header_size;
  const uint32_t *plt_header;
  uint64_t plt_entry_size;
  const uint32_t *plt_entry;
  uint32_t plt_entry_delta;
  qel *output;
  uint64_t got_plt_jump_table_size;
  uint64_t tlsdesc_plt_entry_size;
  elf_aarch64_stub_state stubs;  // branch stubs and erratum veneers
  uint32_t variant_pcs;          // a PLT entry serves a variant-PCS symbol
  uint64_t tlsdesc_got;          // .got offset of the trampoline's word; -1 none
  struct aarch64_local_ifuncs *local_ifuncs;  // entries of local IFUNC symbols; heap
  struct {
    uint64_t capacity;
    uint64_t count;
    struct place {
      asection *section;
      uint64_t offset;
    } *places;            // heap
    uint64_t *addresses;  // heap, sorted, between sizing and writing
    uint64_t passes;      // size changes seen
  } relr;
};

// GOT information of one local symbol of an input.
struct elf_aarch64_local_got {
  uint32_t got_kinds;
  int64_t refcount;
  uint64_t got_offset;  // low bit: written
  uint64_t tlsdesc_got_offset;
};

inline elf_aarch64_link_table *aarch64_link_table_of(qel_link_info *link) {
  elf_linker_hash_table *t = elf_link_table_of(link);
  return t && t->target_id == AARCH64_ELF_BACKEND_ID
             ? reinterpret_cast<elf_aarch64_link_table *>(t)
             : nullptr;
}

// The codes that address a symbol's GOT word.
inline bool is_got_code(qel_reloc_code_real_type code) {
  return code >= QEL_RELOC_AARCH64_GOT_LD_PREL19 &&
         code <= QEL_RELOC_AARCH64_LD64_GOTPAGE_LO15;
}

qel_link_symbol_table *elf64_aarch64_new_linker_table(qel *output);
void elf64_aarch64_merge_indirect_symbol(qel_link_info *link,
                                         elf_link_hash_entry *direct,
                                         elf_link_hash_entry *indirect);
void elf64_aarch64_merge_st_other(qel *input, elf_link_hash_entry *entry,
                                  unsigned int st_other, bool definition,
                                  bool dynamic);
bool elf64_aarch64_make_got_sections(qel *dynamic_object, qel_link_info *link);
// The GOT of a link without dynamic sections: one word per symbol that a
// GOT-relative relocation still needs after TLS relaxation.
bool elf64_aarch64_size_static_got(qel *output, qel_link_info *link);
// The address of a symbol's GOT word, written with `value` the first time;
// none when the link gave the symbol no GOT word.
std::optional<qel_vma> aarch64_static_got_word(qel *output, qel_link_info *link,
                                elf_link_hash_entry *entry,
                                elf_aarch64_local_got *local, qel_vma value);
bool elf64_aarch64_scan_input_relocs(qel *input, qel_link_info *link,
                                     asection *section,
                                     const Elf_Internal_Rela *relocs);
int elf64_aarch64_relocate_section(qel *output, qel_link_info *link,
                                   qel *input, asection *section,
                                   qel_byte *contents,
                                   Elf_Internal_Rela *relocs,
                                   Elf_Internal_Sym *local_symbols,
                                   asection **local_sections);
// The stub hooks of the final link: the erratum fix-ups of a section
// being written, and the symbols of the stub sections.
bool elf64_aarch64_write_section(qel *output, qel_link_info *link, asection *section,
                                 qel_byte *contents);
bool elf64_aarch64_emit_stub_symbols(qel *output, qel_link_info *link, void *cookie,
                                     elf_output_symbol_fn output_symbol);

// The dynamic sections of the dynamic object: the GOT sections, then the
// PLT and copy-relocation sections.
bool elf64_aarch64_add_dynamic_sections(qel *dynamic_object, qel_link_info *link);

// The link slots of an AArch64 back-end record; the dynamic passes are
// aarch64_fill_dynamic_hooks (aarch64-dyn.h).
constexpr void aarch64_fill_link_hooks(elf_backend_data &b) {
  b.merge_indirect_symbol = elf64_aarch64_merge_indirect_symbol;
  b.make_symbol_local = _qel_elf_make_symbol_local;
  b.archive_symbol_member = _qel_elf_find_archive_symbol;
  b.merge_symbol_visibility = elf64_aarch64_merge_st_other;
  b.check_relocs = elf64_aarch64_scan_input_relocs;
  b.relocate_section = elf64_aarch64_relocate_section;
  b.output_relocs = _qel_elf_append_output_relocs;
  b.discarded_target_action = _qel_elf_discarded_reloc_action;
  b.is_common_symbol = _qel_elf_is_common_symbol;
  b.common_section_index_value = _qel_elf_common_shndx;
  b.common_section_for_symbol = _qel_elf_common_section_record;
  b.got_entry_bytes = _qel_elf_got_entry_bytes;
  b.late_size_sections = elf64_aarch64_size_static_got;
  b.write_section = elf64_aarch64_write_section;
  b.emit_machine_local_symbols = elf64_aarch64_emit_stub_symbols;
  b.make_dynamic_sections = elf64_aarch64_add_dynamic_sections;
}
