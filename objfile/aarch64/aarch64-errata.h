// Cortex-A53 errata 835769 and 843419 at link time: the mapping-symbol
// maps that tell code from data in an input section, the memory-operation
// decoder, the two scans that find erratum sites in a section's code
// spans, and the rewrites of a site (a branch to its veneer, or for 843419
// an ADRP turned into ADR).  The scans and rewrites work on a section's
// bytes and addresses only, so the stub planner and the section writer
// call them with what the link gives.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "objfile/aarch64/aarch64-link-options.h"  // erratum_84319_opts
#include "objfile/aarch64/elf-aarch64.h"
#include "objfile/aarch64/aarch64-stubs.h"


// Adds the mapping symbols ($x, $d, and their "$x.name" forms) of an
// AArch64 ELF object's local symbols to its sections' maps.
void elf64_aarch64_build_section_maps(qel *input);
// Releases a section's map (a heap array).
void aarch64_free_section_map(asection *section);

// Map order: address, then 'd' before 'x'.
int elf64_aarch64_compare_map_entries(const void *a, const void *b);

// The code between mapping symbols of a section: [start, end) offsets.
struct aarch64_code_span {
  uint64_t start;
  uint64_t end;
};
// Sorts the map and answers its code spans, none past `section_size`.  A
// section without mapping symbols has no spans.
std::vector<aarch64_code_span> aarch64_code_spans(std::span<elf_aarch64_section_map_entry> map,
                                                  uint64_t section_size);

// Decodes a load or store: false for any other instruction (and for SIMD
// structure forms of unknown opcode, after rt and load were written).
bool elf64_aarch64_decode_mem_op(uint32_t insn, uint32_t *rt, uint32_t *rt2,
                                 bool *pair, bool *load);

// One erratum 843419 site: the ADRP, and the load or store to move.
struct aarch64_843419_site {
  uint64_t adrp_offset;
  uint64_t insn_offset;
  uint32_t insn;
};
// Sites in `contents` (the section's bytes, whose first byte lies at
// `address` in the output) within `spans`.
std::vector<aarch64_843419_site> aarch64_scan_erratum_843419(
    std::span<const qel_byte> contents, std::span<const aarch64_code_span> spans,
    qel_vma address);

// One erratum 835769 site: the multiply-accumulate to move.
struct aarch64_835769_site {
  uint64_t insn_offset;
  uint32_t insn;
};
std::vector<aarch64_835769_site> aarch64_scan_erratum_835769(
    std::span<const qel_byte> contents, std::span<const aarch64_code_span> spans);

// Replaces the instruction at `offset` of `contents` (at `insn_address`
// in the output) by a branch to `veneer_address`.  False when the branch
// does not reach (the word is written all the same).
bool aarch64_branch_to_veneer(qel_byte *contents, uint64_t offset,
                              qel_vma insn_address, qel_vma veneer_address);

// The ADR offset that gives what the ADRP `adrp` at `adrp_address` gives.
int64_t aarch64_adrp_as_adr_offset(uint32_t adrp, qel_vma adrp_address);

// How an erratum 843419 site was fixed.
enum class aarch64_843419_fix {
  adr,        // the ADRP became ADR; the veneer is not used
  veneer,     // the load or store moved into the veneer
  out_of_range,  // the veneer is beyond a branch's reach (still patched)
  failed,     // ADR only was allowed and the offset does not fit
};
// Fixes the site of `contents` (section at `address`): with ERRAT_ADR and
// an offset that fits, the ADRP becomes ADR; otherwise, with ERRAT_ADRP,
// the (relocated) load or store is copied into `veneer` (its first word;
// none when the veneer has no stub section) at `veneer_address` and
// replaced by a branch to it.  `adrp_offset` must hold an ADRP.
aarch64_843419_fix aarch64_fix_843419_site(qel_byte *contents, qel_vma address,
                                           uint64_t adrp_offset, uint64_t insn_offset,
                                           unsigned int options, qel_byte *veneer,
                                           qel_vma veneer_address);

// Arguments of the walkers that link veneers to a section being written.
struct elf_aarch64_erratum_fix_args {
  qel_link_info *link;
  asection *section;
  qel_byte *contents;
  unsigned int options_843419;
};
// Stub-table walkers (true: go on) for the section of `data`
// (elf_aarch64_erratum_fix_args).
bool elf64_aarch64_branch_to_835769_veneer(qel_hash_entry *entry, void *data);
bool _qel_aarch64_erratum_843419_branch_to_stub(qel_hash_entry *entry, void *data);

// Argument of elf64_aarch64_drop_843419_veneer.
struct elf_aarch64_drop_veneer_args {
  uint64_t adrp_offset;
  asection *section;
};
// Cancels the 843419 veneer planned for an ADRP that TLS relaxation
// rewrote; stops the walk at the first match.
bool elf64_aarch64_drop_843419_veneer(qel_hash_entry *entry, void *data);

// The sections the erratum scans look at in `input` (an AArch64 ELF file
// not made by the linker): code with contents of type SHT_PROGBITS, not
// excluded, with an output section, and mapping symbols.  `scan` gets each
// with its contents and code spans; false when contents cannot be read or
// `scan` answers false.
using aarch64_section_scan_fn = std::function<bool(
    asection *, std::span<const qel_byte>, std::span<const aarch64_code_span>)>;
bool aarch64_for_each_scanned_section(qel *input, const aarch64_section_scan_fn &scan);

// The planner's erratum steps for one input file: every site found becomes
// a veneer entry of the stub table.  843419 veneers go in a stub section
// that follows their own section (when `options` allow veneers; else they
// wait for an ADR rewrite); 835769 veneers in their group's stub section,
// named with `*counter`, which counts up.  False when an entry cannot be
// made or contents cannot be read.
struct elf_aarch64_stub_state;
bool aarch64_plan_843419_veneers(elf_aarch64_stub_state *state, qel *input,
                                 unsigned int options);
bool aarch64_plan_835769_veneers(elf_aarch64_stub_state *state, qel *input, int *counter);

// The key of an 843419 veneer, "e843419@%04x_%08x_%lx" (file id, section
// id, offset of the moved instruction), and the name of the n-th 835769
// veneer, "__erratum_835769_veneer_%d": heap strings, none when memory
// runs out.
char *aarch64_erratum_843419_key(const asection *section, uint64_t insn_offset);
char *aarch64_erratum_835769_name(int counter);
