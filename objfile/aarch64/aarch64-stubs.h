// AArch64 branch stubs and erratum veneers: the stub entry of the link
// table's stub table, the stub kinds with their instruction templates and
// sizes, the reach tests that decide whether a branch needs a stub and
// which kind serves it, the names of stubs, of their symbols and of stub
// sections, and the filling of one stub's words.  Shared by the ELF64
// and ILP32 instances; the ILP32 rows differ only in the long-branch
// literal.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/elf/elf-internal.h"
#include "objfile/qel-hash.h"

enum elf_aarch64_stub_kind : uint32_t {
  AARCH64_STUB_NONE = 0,  // a cancelled 843419 veneer: keeps its bytes
  AARCH64_STUB_ADRP_BRANCH = 1,
  AARCH64_STUB_LONG_BRANCH = 2,
  AARCH64_STUB_BTI_BRANCH = 3,
  AARCH64_STUB_ERRATUM_835769 = 4,
  AARCH64_STUB_ERRATUM_843419 = 5,
};

// One entry of the stub table, keyed by the stub name.
struct elf_aarch64_stub_entry {
  qel_hash_entry root;
  asection *stub_section;  // none for an 843419 veneer served by ADR only
  uint64_t stub_offset;
  // Destination offset in the target section; for erratum veneers the
  // offset of the instruction the veneer replaces.
  uint64_t target_value;
  asection *target_section;
  uint32_t kind;  // elf_aarch64_stub_kind
  // The branch that first asked for the stub, for the reports about it:
  // its section's id + 1 (0 for erratum veneers, whose instruction is the
  // target) and its offset (saturated); kept in what would be padding.
  uint32_t origin_section_id;
  elf_link_hash_entry *h;
  uint8_t symbol_type;  // st_type of the destination
  uint8_t double_stub;  // this long branch ends in another group's BTI veneer
  asection *group_section;
  char *output_name;  // the stub's own symbol, in the stub file's arena
  uint32_t veneered_insn;
  uint32_t origin_offset;
  uint64_t adrp_offset;  // 843419 veneers
};

// Stub-table constructor: allocates when `entry` is none and zero-fills
// every field after the hash entry.
qel_hash_entry *elf64_aarch64_new_stub_entry(qel_hash_entry *entry,
                                             qel_hash_table *table,
                                             const char *key);

// Where `section`'s first byte lies in the output (its output offset
// while it has no output section).
inline qel_vma aarch64_output_address(const asection *section) {
  return section->output_section ? section->output_section->vma + section->output_offset
                                 : section->output_offset;
}

// The reach of B and BL, and the page reach of ADRP.
constexpr int64_t AARCH64_BRANCH_MIN = -0x8000000;
constexpr int64_t AARCH64_BRANCH_MAX = 0x7fffffc;
constexpr bool aarch64_branch_reaches(qel_vma place, qel_vma destination) {
  const int64_t d = int64_t(destination - place);
  return d >= AARCH64_BRANCH_MIN && d <= AARCH64_BRANCH_MAX;
}
// A branch needs a stub when it does not reach its destination, except a
// branch to a symbol that is no function in the branch's own section.
constexpr bool aarch64_branch_needs_stub(qel_vma place, qel_vma destination,
                                         bool own_section, unsigned symbol_type) {
  if (own_section && symbol_type != 2 /* STT_FUNC */) return false;
  return !aarch64_branch_reaches(place, destination);
}
// True when an ADRP at `stub_address` reaches the page of `destination`,
// so that a long branch can be written as ADRP, ADD, BR.
constexpr bool aarch64_adrp_reaches(qel_vma stub_address, qel_vma destination) {
  const int64_t pages = int64_t(destination - (stub_address & ~qel_vma(0xfff))) >> 12;
  return pages >= -0x100000 && pages <= 0xfffff;
}

// The instructions a BTI-guarded indirect branch may land on.
constexpr bool aarch64_is_bti_landing(uint32_t word) {
  return (word & 0xd5032f7f) == 0xd503245f  // BTI C, BTI JC
         || word == 0xd503249f              // BTI J
         || word == 0xd503233f              // PACIASP
         || word == 0xd503237f;             // PACIBSP
}

// How a branch that does not reach its destination is served.
enum class aarch64_far_branch_plan {
  long_branch,  // a long-branch stub (written as ADRP when that reaches)
  bti_branch,   // BTI C and B in the branch's own group
  double_stub,  // a long branch to a BTI veneer in the destination's group
};
// `first_word` is the destination's first instruction, none when it could
// not be read; `same_group` when the destination's section is in the
// branch's stub group.
aarch64_far_branch_plan aarch64_plan_far_branch(bool bti_requested,
                                                std::optional<uint32_t> first_word,
                                                bool same_group);

// The template words of a kind (none for AARCH64_STUB_NONE and unknown
// kinds).  Words are little-endian in every output; the long-branch
// literal (words 4 and 5) is filled in the output's data byte order.
std::span<const uint32_t> aarch64_stub_template(uint32_t kind, bool ilp32);
// Bytes a stub of `kind` takes when stub sections are sized; an 843419
// veneer without a stub section takes none.  An unknown kind is an
// internal error.
uint32_t aarch64_stub_sized_bytes(uint32_t kind, bool has_stub_section);
// Bytes a stub takes when written: the template rounded up to 8, and 24
// for a long branch turned into an ADRP branch while double stubs exist,
// so that offsets stay those of sizing.
uint32_t aarch64_stub_written_bytes(uint32_t kind, bool was_long_branch,
                                    bool double_stubs);
// Size of the stub's own symbol.  An unknown kind is an internal error.
uint32_t aarch64_stub_symbol_bytes(uint32_t kind);
// The kind a stub is written as: a long branch whose destination page the
// stub's ADRP reaches becomes an ADRP branch.
uint32_t aarch64_written_stub_kind(uint32_t kind, qel_vma stub_address,
                                   qel_vma destination);

// Fills the words of a stub of `kind` (already the written kind) at
// `out`, which holds at least aarch64_stub_written_bytes: template words
// (padded with zero to 8 bytes) and the fields that reach `destination` from `stub_address`.  For an
// erratum 835769 veneer `destination` is the address of the veneered
// instruction and `veneered_insn` that instruction; for an 843419 veneer
// the address of the moved load or store (word 0 is filled when its
// section is written).  `output` gives the instance and the data byte
// order.  False when a field does not reach (the caller reports it).
bool aarch64_fill_stub(qel *output, uint32_t kind, qel_vma stub_address,
                       qel_vma destination, uint32_t veneered_insn,
                       qel_byte *out);

// Hash keys of branch stubs, heap strings the caller frees; none when
// memory runs out.  Global destination: "%08x_%s+%lx" (group section id,
// symbol name, addend); local: "%08x_%x:%x+%lx" (group section id, symbol
// section id, symbol index, addend).
char *elf64_aarch64_stub_entry_name(const asection *group_section,
                                    const asection *symbol_section,
                                    const elf_link_hash_entry *h,
                                    const Elf_Internal_Rela *rel);
char *elf32_aarch64_stub_entry_name(const asection *group_section,
                                    const asection *symbol_section,
                                    const elf_link_hash_entry *h,
                                    const Elf_Internal_Rela *rel);

// The name a stub's symbol is made from: the destination symbol's name, or
// for a local symbol without one its section's name, or at last the name
// of the section that holds the branch.
const char *aarch64_stub_destination_name(const char *symbol_name,
                                          const asection *symbol_section,
                                          const asection *branch_section);
// "__%s_veneer", or "__%s_bti_veneer" for the BTI half of a double stub,
// in `stub_file`'s arena; none when memory runs out.
char *aarch64_stub_output_name(qel *stub_file, const char *destination_name,
                               bool bti_veneer);
// The stub section that follows `group_name`: its name + ".stub", in
// `stub_file`'s arena.
char *aarch64_stub_section_name(qel *stub_file, const char *group_name);
