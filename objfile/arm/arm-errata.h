// ARM and Thumb erratum scans at link time: the code spans of a section
// by its mapping list, the VFP11 instruction decoder and scan, the
// STM32L4XX multiple-load scan, the Cortex-A8 branch scan and the branch
// that sends a Cortex-A8 site to its stub, and the ARM branches of VFP11
// veneers.  Everything works on a section's bytes and addresses only, so
// the stub planner, the late sizing step and the section writer call
// these with what the link gives; no scan reads past the contents given.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "objfile/arm/arm-stubs.h"
#include "objfile/arm/elf32-arm.h"

// Mapping-list order: address, then type letter.
int elf32_arm_compare_mapping_entries(const void *a, const void *b);

// A halfword that begins a 32-bit Thumb instruction (top five bits 0b11101,
// 0b11110 or 0b11111).
inline bool arm_thumb32_first_halfword(uint16_t halfword) {
  return (halfword & 0xe000) == 0xe000 && (halfword & 0x1800) != 0;
}

// A run of one kind of code: [start, end) offsets in the section.
struct arm_code_span {
  uint64_t start;
  uint64_t end;
};
// The spans of `type` ('a', 't' or 'd') in the list as stored: each entry
// runs to the next entry's address or the section's end, cut to
// `section_size`; empty runs are dropped.
std::vector<arm_code_span> arm_mapping_spans(std::span<const arm_mapping_entry> map,
                                             uint64_t section_size, char type);

// ---- VFP11 ----

enum qel_arm_vfp11_pipe { VFP11_FMAC = 0, VFP11_LS = 1, VFP11_DS = 2, VFP11_BAD = 3 };
// Decodes one ARM VFP instruction: its pipeline, the single registers it
// writes (one bit each) and the registers it reads (0-31 single, 32-63
// double).  `inputs` keeps its count when the instruction names none of
// its own.
qel_arm_vfp11_pipe qel_arm_vfp11_insn_decode(uint32_t insn, uint32_t *write_mask,
                                             int inputs[3], int *input_count);
// True when `write_mask` overwrites one of `inputs`.
bool arm_vfp11_antidependent(uint32_t write_mask, const int inputs[3], int input_count);

struct arm_vfp11_site {
  uint64_t offset;  // the instruction moved into a veneer
  uint32_t insn;
};
// Sites in the ARM `spans` of `contents`; the scan starts afresh in each
// span.  Nothing for modes other than scalar and vector.
std::vector<arm_vfp11_site> arm_scan_vfp11_erratum(std::span<const qel_byte> contents,
                                                   std::span<const arm_code_span> spans,
                                                   arm_vfp11_fix mode, bool big_endian);
constexpr unsigned VFP11_VENEER_SIZE = 8;
// The ARM B written over a VFP11 site (condition of the replaced
// instruction) and the one closing its veneer; false when the branch does
// not reach (the words are still made).
bool arm_vfp11_branch_to_veneer(uint32_t replaced_insn, qel_vma branch_address,
                                qel_vma veneer_address, uint32_t *insn);
bool arm_vfp11_branch_back(qel_vma veneer_address, qel_vma return_address, uint32_t *insn);
std::string arm_vfp11_veneer_name(unsigned number, bool return_point);

// ---- STM32L4XX ----

struct arm_stm32l4xx_site {
  uint64_t offset;
  uint32_t insn;          // first halfword in bits 16-31
  unsigned veneer_size;   // 16 for LDM and LDMDB, 24 for VLDM
  // Inside an IT block but not its last instruction: no veneer can be
  // made, the caller reports it.
  bool not_last_in_it_block;
};
std::vector<arm_stm32l4xx_site> arm_scan_stm32l4xx_erratum(
    std::span<const qel_byte> contents, std::span<const arm_code_span> spans,
    arm_stm32l4xx_fix mode, bool big_endian);
std::string arm_stm32l4xx_veneer_name(unsigned number, bool return_point);

// ---- Cortex-A8 ----

// A branch relocation of interest, as the stub planning saw it.
struct arm_a8_candidate {
  qel_vma address = 0;
  qel_vma destination = 0;
  unsigned r_type = 0;
  arm_st_branch_type branch_type = BRANCH_TO_THUMB;
  bool served = false;          // a stub already takes the branch
  bool has_thumb_glue = false;  // Thumb-to-ARM glue exists for its symbol
  bool uses_plt = false;        // the link has a PLT entry for its symbol
};
int elf32_arm_compare_addresses(const void *a, const void *b);

struct arm_a8_fix_site {
  uint64_t offset;         // of the branch in its section
  uint64_t target_offset;  // branch target minus the section's output address
  uint32_t insn;
  elf32_arm_stub_type kind;  // 16-19
  arm_st_branch_type branch_type;
};
// Sites in the Thumb `spans` (list order) of a section whose first byte
// lies at `base`; `candidates` sorted by address.
std::vector<arm_a8_fix_site> arm_scan_cortex_a8(std::span<const qel_byte> contents,
                                                std::span<const arm_code_span> spans,
                                                qel_vma base,
                                                std::span<const arm_a8_candidate> candidates,
                                                bool blx_available, bool big_endian);
// "%x:%x": section id and the branch's offset.
std::string arm_a8_stub_name(unsigned section_id, uint64_t offset);

enum class arm_a8_patch_status { ok, unsafe_location, out_of_range };
// The branch from a Cortex-A8 site at `patched_address` to its stub.
arm_a8_patch_status arm_a8_patch_branch(uint32_t kind, qel_vma patched_address,
                                        qel_vma stub_address, uint32_t *insn);

// ---- STM32L4XX veneer contents ----

enum class arm_stm32l4xx_veneer_status {
  ok,
  // A list the sequences cannot split (SP in it, LR and PC together,
  // writeback of a loaded base) or a load too long for the veneer: the
  // veneer holds only the fill.
  unsplittable,
  out_of_range,  // the veneer lies too far from its site
};
// The B.W written over a site whose return point is `return_address`.
arm_stm32l4xx_veneer_status arm_stm32l4xx_branch_to_veneer(qel_vma return_address,
                                                           qel_vma veneer_address,
                                                           uint32_t *insn);
// Writes the veneer of `insn` (16 or 24 bytes, `out.size()`): the loads
// in pieces of at most eight words, the B.W back to `return_address`
// unless the load sets PC, and UDF fill.
arm_stm32l4xx_veneer_status arm_stm32l4xx_write_veneer(uint32_t insn, qel_vma veneer_address,
                                                       qel_vma return_address,
                                                       std::span<qel_byte> out,
                                                       bool code_big_endian);

// ---- erratum veneers of a link ----

// One node of a section's erratum list (heap, newest first): a branch to
// a veneer (kind 0, in the scanned section; `word` the replaced
// instruction, `address` its return point once placed) or a veneer (kind
// 2 for VFP11, 1 for STM32L4XX, in the veneer section; `word` its number,
// `address` the veneer's).
struct elf32_vfp11_erratum_list {
  elf32_vfp11_erratum_list *next;
  qel_vma address;  // -1 until placed
  elf32_vfp11_erratum_list *partner;
  uint32_t word;
  uint32_t kind;
};
struct elf32_stm32l4xx_erratum_list {
  elf32_stm32l4xx_erratum_list *next;
  qel_vma address;
  elf32_stm32l4xx_erratum_list *partner;
  uint32_t word;
  uint32_t kind;
};
constexpr uint32_t ARM_ERRATUM_BRANCH = 0, STM32L4XX_ERRATUM_VENEER = 1, VFP11_ERRATUM_VENEER = 2;

// The scans of one input (after its mapping lists and the glue scan):
// each site gets a veneer in the glue owner's veneer section, its symbols
// and its list nodes.  False when contents cannot be read.
bool qel_elf32_arm_scan_vfp11_erratum(qel *input, qel_link_info *link);
bool qel_elf32_arm_scan_stm32l4xx_erratum(qel *input, qel_link_info *link);
// After the final layout: the addresses of the nodes of `input`'s
// sections, from their symbols.
void qel_elf32_arm_vfp11_fix_veneer_locations(qel *input, qel_link_info *link);
void qel_elf32_arm_stm32l4xx_fix_veneer_locations(qel *input, qel_link_info *link);
// The section writer's erratum step: the branches and veneers of
// `section`'s lists written into its relocated `contents`.
void elf32_arm_write_erratum_fixes(qel *output, elf32_arm_linker_table *t, asection *section,
                                   qel_byte *contents);
// Frees a section's erratum lists.
void elf32_arm_free_erratum_lists(asection *section);
