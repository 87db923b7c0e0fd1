// ARM and Thumb branch stubs: the stub kinds with their instruction
// templates, sizes and alignments, the architecture tests on the output's
// attributes, the choice of a kind for one branch relocation, the names of
// stubs and of their symbols, and the writing of one stub's words in the
// output's code and data byte orders with its relocation slots resolved.
// The stub planner and writer of a link call these with what the link
// gives; nothing here reads files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "objfile/arm/elf32-arm.h"
#include "objfile/qel-types.h"

enum elf32_arm_stub_type : uint32_t {
  STUB_NONE = 0,
  STUB_ABS_ANY = 1,
  STUB_ABS_V4T_ARM_TO_THUMB = 2,
  STUB_ABS_THUMB_ONLY = 3,
  STUB_ABS_V4T_THUMB_TO_THUMB = 4,
  STUB_ABS_V4T_THUMB_TO_ARM = 5,
  STUB_SHORT_V4T_THUMB_TO_ARM = 6,
  STUB_PIC_ANY_TO_ARM = 7,
  STUB_PIC_ANY_TO_THUMB = 8,
  STUB_PIC_V4T_THUMB_TO_THUMB = 9,
  STUB_PIC_V4T_ARM_TO_THUMB = 10,
  STUB_PIC_V4T_THUMB_TO_ARM = 11,
  STUB_PIC_THUMB_ONLY = 12,
  STUB_TLS_PIC_ANY = 13,
  STUB_TLS_PIC_V4T_THUMB = 14,
  STUB_CMSE_GATEWAY = 15,
  STUB_A8_COND_BRANCH = 16,
  STUB_A8_BRANCH = 17,
  STUB_A8_CALL = 18,
  STUB_A8_CALL_EXCHANGE = 19,
  STUB_ABS_THUMB2_ONLY = 20,
  STUB_ABS_THUMB2_PURE = 21,
};
constexpr uint32_t ARM_STUB_KIND_COUNT = 22;  // with STUB_NONE

enum arm_stub_insn_type : uint8_t {
  INSN_THUMB16 = 1,
  INSN_THUMB32 = 2,
  INSN_ARM = 3,
  INSN_DATA = 4,
};

// One template instruction.  A Thumb-32 word holds its first halfword in
// bits 16-31.  `r_type` 0 means no relocation.
struct arm_stub_insn {
  uint64_t data;
  arm_stub_insn_type type;
  unsigned r_type;
  int32_t addend;
};

// Relocation numbers the templates use.
constexpr unsigned ARM_R_ABS32 = 2;
constexpr unsigned ARM_R_REL32 = 3;
constexpr unsigned ARM_R_THM_CALL = 10;
constexpr unsigned ARM_R_THM_XPC22 = 16;
constexpr unsigned ARM_R_PLT32 = 27;
constexpr unsigned ARM_R_CALL = 28;
constexpr unsigned ARM_R_JUMP24 = 29;
constexpr unsigned ARM_R_THM_JUMP24 = 30;
constexpr unsigned ARM_R_THM_MOVW_ABS_NC = 47;
constexpr unsigned ARM_R_THM_MOVT_ABS = 48;
constexpr unsigned ARM_R_THM_JUMP19 = 51;
constexpr unsigned ARM_R_TLS_CALL = 91;
constexpr unsigned ARM_R_THM_TLS_CALL = 93;

// The template of `kind`; empty for STUB_NONE and kinds out of range.
std::span<const arm_stub_insn> arm_stub_template(uint32_t kind);
// Bytes of a template: Thumb-16 2, the others 4.
unsigned arm_stub_template_size(std::span<const arm_stub_insn> insns);
inline unsigned arm_stub_size(uint32_t kind) {
  return arm_stub_template_size(arm_stub_template(kind));
}
// "STUB_ABS_ANY" and so on; "" out of range.
const char *arm_stub_kind_name(uint32_t kind);
// 2 for the Cortex-A8 Thumb stubs (16-18), 4 for the others, 0 for a kind
// that does not exist (the caller's internal error).
unsigned arm_stub_required_alignment(uint32_t kind);
// Only secure-gateway veneers live in their own output section.
inline bool arm_dedicated_stub_output_section_required(uint32_t kind) {
  return kind == STUB_CMSE_GATEWAY;
}
// A secure-gateway veneer takes over its entry function's symbol.
inline bool arm_stub_sym_claimed(uint32_t kind) { return kind == STUB_CMSE_GATEWAY; }

// The processor attributes of the output that the stub choice reads.
struct arm_output_arch {
  int cpu_arch = 0;          // Tag_CPU_arch
  int cpu_arch_profile = 0;  // Tag_CPU_arch_profile ('A', 'R', 'M', 'S' or 0)
  int thumb_isa_use = 0;     // Tag_THUMB_ISA_use
};
// Architecture values past the known ones answer false with an assertion
// report.
bool elf32_arm_output_is_thumb_only(const arm_output_arch &arch);
bool elf32_arm_output_has_thumb2(const arm_output_arch &arch);
bool elf32_arm_output_has_thumb2_bl(const arm_output_arch &arch);
bool elf32_arm_output_has_movw(const arm_output_arch &arch);

// What the choice of a stub kind knows of one branch relocation.
struct arm_stub_request {
  unsigned r_type = 0;
  arm_st_branch_type branch_type = BRANCH_TO_ARM;
  qel_vma location = 0;     // output address of the branch
  qel_vma destination = 0;  // symbol + addend, in the output
  bool symbol_absolute = false;  // the symbol's section is the absolute one
  // The symbol has a PLT entry that the branch may use, at this address.
  bool has_plt_entry = false;
  qel_vma plt_entry_address = 0;
  bool pic = false;  // position-independent output or --pic-veneer
  bool blx_available = false;
  bool pure_code_section = false;  // SHF_ARM_PURECODE
  // The file defining the symbol is known and was not built for
  // interworking.
  bool target_lacks_interworking = false;
  arm_output_arch arch;
};
struct arm_stub_choice {
  elf32_arm_stub_type kind = STUB_NONE;
  arm_st_branch_type branch_type = BRANCH_TO_ARM;
  qel_vma destination = 0;  // after moving to a PLT entry
  bool pure_code_warning = false;
  // Set with the two modes for the interworking warning ("Thumb", "ARM").
  const char *caller_mode = nullptr;
  const char *callee_mode = nullptr;
};
arm_stub_choice elf32_arm_choose_stub_kind(const arm_stub_request &request);

// True for the branch relocations that stubs serve.
bool arm_stub_branch_reloc(unsigned r_type);

// Stub key: "%08x_%s+%x_%d" with a symbol name, else
// "%08x_%x:%x+%x_%d" of the symbol's section and index (index 0 for TLS
// calls).
std::string elf32_arm_make_stub_name(unsigned link_section_id, const char *symbol_name,
                                     unsigned symbol_section_id, unsigned symbol_index,
                                     uint32_t addend, uint32_t kind, unsigned r_type);
// The local symbol written for a stub ("__%s_from_thumb", "__%s_from_arm",
// "__%s_veneer", or the entry function's own name for a secure gateway).
std::string elf32_arm_stub_output_name(const char *symbol_name, unsigned r_type,
                                       arm_st_branch_type branch_type, uint32_t kind);

// Byte orders of one output: code is little-endian in little-endian and
// BE8 outputs, data big-endian in every big-endian output.
struct arm_byte_order {
  bool code_big_endian = false;
  bool data_big_endian = false;
  static arm_byte_order little() { return {false, false}; }
  static arm_byte_order be32() { return {true, true}; }
  static arm_byte_order be8() { return {false, true}; }
};

void arm_put16(qel_byte *p, uint16_t value, bool big_endian);
void arm_put32(qel_byte *p, uint32_t value, bool big_endian);
uint16_t arm_get16(const qel_byte *p, bool big_endian);
uint32_t arm_get32(const qel_byte *p, bool big_endian);
// A Thumb-32 instruction (first halfword in bits 16-31) as two halfwords.
void arm_put_thumb32(qel_byte *p, uint32_t insn, bool big_endian);

// Branch encodings.  `offset` is destination - (place + 8) for ARM and
// destination - (place + 4) for Thumb; the callers check the reach.
uint32_t arm_encode_b(uint32_t insn, int64_t offset);
uint32_t arm_encode_thumb_branch24(uint32_t insn, int64_t offset);  // B.W, BL, BLX
uint32_t arm_encode_thumb_movw(uint32_t insn, uint16_t value);     // MOVW and MOVT
bool arm_branch24_reaches(int64_t offset);         // ARM B/BL: ±32 MiB
bool arm_thumb_branch24_reaches(int64_t offset);   // Thumb-2 B.W/BL: ±16 MiB

// A template word's relocation slot, at `offset` in the stub.
struct arm_stub_slot {
  unsigned offset;
  unsigned r_type;
  int32_t addend;
};
// Writes the template words of `kind` into `out` (at least its size) and
// answers the relocation slots in template order; `replaced_insn` supplies
// the condition of a Cortex-A8 conditional stub.  Empty optional when the
// kind has no template or `out` is too small.
std::optional<std::vector<arm_stub_slot>> arm_stub_write_template(
    uint32_t kind, std::span<qel_byte> out, arm_byte_order order, uint32_t replaced_insn = 0);

// Everything needed to fill one stub without the link's relocation code.
struct arm_stub_fill_request {
  uint32_t kind = STUB_NONE;
  qel_vma stub_address = 0;
  // Target address, with bit 0 set for a branch to Thumb.
  qel_vma symbol_value = 0;
  // Cortex-A8 stubs: the address of the replaced branch and the branch.
  qel_vma source_address = 0;
  uint32_t replaced_insn = 0;
  arm_byte_order order;
};
enum class arm_stub_fill_status { ok, no_template, short_buffer, out_of_range };
// Writes the words and resolves their slots as the link's relocation of
// the slot types would.  An out-of-range branch is still written (with
// the truncated offset) and reported.
arm_stub_fill_status arm_stub_fill(const arm_stub_fill_request &request,
                                   std::span<qel_byte> out);

// Symbols of a written stub: the function's value (bit 0 for a Thumb
// first instruction) and the mapping symbols, each a type letter and an
// offset in the stub.
struct arm_stub_mapping {
  char type;  // 'a', 't' or 'd'
  unsigned offset;
};
std::vector<arm_stub_mapping> arm_stub_mapping_symbols(uint32_t kind);
bool arm_stub_starts_in_thumb(uint32_t kind);
