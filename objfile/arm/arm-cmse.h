// ARMv8-M secure-gateway veneers: the entry-function checks of the CMSE
// scan on what the link knows of a special "__acle_se_" symbol and its
// standard symbol, the checks of an input import library's entries, and
// the placing of veneers in ".gnu.sgstubs" (the veneer words are those of
// the STUB_CMSE_GATEWAY stub).  The stub planner calls these with the
// facts it looked up and prints the messages they answer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "objfile/qel-types.h"

constexpr const char *CMSE_PREFIX = "__acle_se_";
constexpr uint32_t CMSE_SG_INSN = 0xe97fe97f;
constexpr unsigned CMSE_VENEER_SIZE = 8;
constexpr unsigned CMSE_SG_SECTION_ALIGN = 32;

// The standard name inside a special symbol's name, or null when `name`
// does not begin with the prefix.
const char *arm_cmse_standard_name(const char *name);

// The output is ARMv8-M with the Security Extension's architecture.
inline bool arm_cmse_output_is_v8m(int cpu_arch, int cpu_arch_profile) {
  return cpu_arch >= 16 && cpu_arch_profile == 'M';
}

// What the link knows of one special symbol and its standard symbol.
struct arm_cmse_entry_facts {
  const char *special_name = "";
  bool special_local = false;
  bool special_defined = false;  // defined or weak-defined
  bool special_function = false; // STT_FUNC
  bool standard_linked = false;  // a link symbol of the standard name exists
  bool standard_local = false;   // ... or a local symbol of the same file
  bool standard_defined = false;
  bool standard_function = false;
  bool same_section = false;
  bool same_value = false;
  bool standard_output = false;  // its section reaches the output
  uint64_t standard_size = 0;
};
enum class arm_cmse_entry_status {
  make_veneer,  // all checks pass
  skip,         // nothing to do and no error (another address, or not output)
  error,
};
struct arm_cmse_entry_result {
  arm_cmse_entry_status status = arm_cmse_entry_status::error;
  // The message after "%pB: ", with the names filled in; empty when none.
  std::string message;
};
arm_cmse_entry_result arm_cmse_check_entry(const arm_cmse_entry_facts &facts);

// One symbol of an input import library.
struct arm_cmse_import_symbol {
  std::string name;
  bool absolute = false;
  bool global = false;  // SYMBOL_GLOBAL (otherwise weak, or neither)
  bool weak = false;
  bool function = false;
  bool thumb = false;  // branch type to Thumb
  qel_vma value = 0;   // the veneer's address
  uint64_t size = 0;
};
enum class arm_cmse_import_status { ok, not_entry, bad_size, below_base, misaligned };
// Checks one entry against the base address of ".gnu.sgstubs"; `offset`
// gets the veneer's offset in it (0 below the base).
arm_cmse_import_status arm_cmse_check_import_symbol(const arm_cmse_import_symbol &symbol,
                                                    qel_vma base, uint64_t *offset);
// The message for a failed entry, after "%pB: " where the text has one.
std::string arm_cmse_import_message(arm_cmse_import_status status, const std::string &name);

// The result of checking a whole import library.
struct arm_cmse_import_layout {
  uint64_t min_size = 0;  // where veneers without a fixed offset begin
  qel_vma lowest = ~qel_vma(0);
  bool failed = false;
  bool start_moved = false;  // the lowest veneer is not at the base
};
// Runs the entry checks in order; `min_size` and `lowest` follow only the
// entries checked while nothing has failed.
arm_cmse_import_layout arm_cmse_check_import_library(
    std::span<const arm_cmse_import_symbol> symbols, qel_vma base);

// Places veneers: those with a fixed offset keep it, the others
// (offset -1) follow from `min_size` on in order; the size of the section
// is rounded up to 32.
struct arm_cmse_placement {
  std::vector<uint64_t> offsets;
  uint64_t section_size = 0;
};
arm_cmse_placement arm_cmse_place_veneers(std::span<const uint64_t> fixed_offsets,
                                          uint64_t min_size);

// True when the 32-bit word at `offset` of `contents`, read in the file's
// byte order, is an SG; false when the word lies past the contents.
bool arm_cmse_is_sg_at(std::span<const qel_byte> contents, uint64_t offset, bool big_endian);
