// ARMv8-M secure-gateway veneers: entry checks, import-library checks and
// veneer placement.
#include "objfile/arm/arm-cmse.h"

#include <cstring>

// Decides on plain facts and numbers, without touching the link's tables, whether an entry
// function gets a veneer, whether an old veneer's address is still usable and where veneers go.
// Each check answers with a status, and the caller prints the message and keeps count. The prefix
// test here is the gate for the entry check: a null name or one without the prefix gives null,
// which means there is nothing to check. The result points into `name` and lives only as long as
// it.
const char *arm_cmse_standard_name(const char *name) {
  const size_t n = std::strlen(CMSE_PREFIX);
  return name && std::strncmp(name, CMSE_PREFIX, n) == 0 ? name + n : nullptr;
}

// The first failing test decides the answer, so the order matters: the symbols are validated
// before their sections and addresses are compared, as those facts are filled in only for defined
// symbols.
arm_cmse_entry_result arm_cmse_check_entry(const arm_cmse_entry_facts &f) {
  using S = arm_cmse_entry_status;
  const char *standard = arm_cmse_standard_name(f.special_name);
  if (!standard) return {S::skip, ""};
  const std::string special = f.special_name;
  if (f.special_local || !f.special_defined || !f.special_function)
    return {S::error, "invalid special symbol `" + special +
                          "'; it must be a global or weak function symbol"};
  if (!f.standard_linked || !f.standard_defined || !f.standard_function) {
    if (f.standard_linked || f.standard_local)
      return {S::error, "invalid standard symbol `" + std::string(standard) +
                            "'; it must be a global or weak function symbol"};
    return {S::error, "absent standard symbol `" + std::string(standard) + "'"};
  }
  if (!f.same_section)
    return {S::error, "`" + std::string(standard) + "' and its special symbol are in different sections"};
  // Two different addresses mean that the standard symbol does not need a generated veneer, so
  // this is neither an error nor worth a message.
  if (!f.same_value) return {S::skip, ""};
  // A skip that has a message: the caller prints it, but the scan does not fail.
  if (!f.standard_output)
    return {S::skip, "entry function `" + std::string(standard) + "' not output"};
  if (f.standard_size == 0)
    return {S::error, "entry function `" + std::string(standard) + "' is empty"};
  return {S::make_veneer, ""};
}

arm_cmse_import_status arm_cmse_check_import_symbol(const arm_cmse_import_symbol &s, qel_vma base,
                                                    uint64_t *offset) {
  *offset = 0;
  // Tested first, so a symbol of the wrong sort is refused before its size or address is looked
  // at, and its offset stays 0.
  if (!s.absolute || !(s.global || s.weak) || !s.function || !s.thumb)
    return arm_cmse_import_status::not_entry;
  if (s.size != CMSE_VENEER_SIZE) {
    *offset = s.value - base;
    return arm_cmse_import_status::bad_size;
  }
  // Must come before the subtraction, which is unsigned and would wrap to a huge offset.
  if (s.value < base) return arm_cmse_import_status::below_base;
  *offset = s.value - base;
  // With base 0x10000, address 0x10018 gives offset 24 and passes; 0x10014 gives 20, which leaves
  // 4 and is misaligned.
  if (*offset % CMSE_VENEER_SIZE != 0) return arm_cmse_import_status::misaligned;
  return arm_cmse_import_status::ok;
}

std::string arm_cmse_import_message(arm_cmse_import_status status, const std::string &name) {
  switch (status) {
    case arm_cmse_import_status::not_entry:
      return "invalid import library entry: `" + name +
             "'; symbol should be absolute, global and refer to Thumb functions";
    case arm_cmse_import_status::bad_size:
      return "incorrect size for symbol `" + name + "'";
    case arm_cmse_import_status::misaligned:
      return "offset of veneer for entry function `" + name + "' not a multiple of its size";
    case arm_cmse_import_status::below_base:  // fails without a message of its own
    case arm_cmse_import_status::ok:
      break;
  }
  return "";
}

arm_cmse_import_layout arm_cmse_check_import_library(
    std::span<const arm_cmse_import_symbol> symbols, qel_vma base) {
  arm_cmse_import_layout layout;
  for (const arm_cmse_import_symbol &s : symbols) {
    uint64_t offset = 0;
    if (arm_cmse_check_import_symbol(s, base, &offset) != arm_cmse_import_status::ok) {
      layout.failed = true;
      continue;
    }
    // Later entries are still checked after a failure, but they no longer change the layout.
    if (layout.failed) continue;
    if (s.value < layout.lowest) layout.lowest = s.value;
    if (layout.min_size < offset + CMSE_VENEER_SIZE) layout.min_size = offset + CMSE_VENEER_SIZE;
  }
  // An empty library, or one whose entries all failed, moves the start too.
  if (layout.lowest != base) {
    layout.start_moved = true;
    layout.failed = true;
  }
  return layout;
}

arm_cmse_placement arm_cmse_place_veneers(std::span<const uint64_t> fixed_offsets,
                                          uint64_t min_size) {
  arm_cmse_placement placement;
  uint64_t end = min_size;
  for (const uint64_t fixed : fixed_offsets) {
    // A pinned veneer does not move `end`; only min_size keeps new ones clear of it. Offsets {0,
    // -1, 16, -1} with min_size 24 become {0, 24, 16, 32}, and end is 40.
    if (fixed == ~uint64_t(0)) {
      placement.offsets.push_back(end);
      end += CMSE_VENEER_SIZE;
    } else {
      placement.offsets.push_back(fixed);
    }
  }
  // Rounds up to the section alignment: an end of 40 becomes 64, and 64 stays 64.
  placement.section_size = (end + CMSE_SG_SECTION_ALIGN - 1) / CMSE_SG_SECTION_ALIGN *
                           CMSE_SG_SECTION_ALIGN;
  return placement;
}

bool arm_cmse_is_sg_at(std::span<const qel_byte> contents, uint64_t offset, bool big_endian) {
  // Subtracting from the size avoids the overflow that offset + 4 could have. With 10 bytes and
  // offset 7 only 3 are left, so the answer is false.
  if (offset > contents.size() || contents.size() - offset < 4) return false;
  const qel_byte *p = &contents[offset];
  // Thumb code is stored as halfwords, but both halves of SG are 0xe97f, so reading one whole word
  // gives the same value: little-endian bytes 7f e9 7f e9 become 0xe97fe97f.
  const uint32_t word = big_endian ? uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]
                                   : uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0];
  return word == CMSE_SG_INSN;
}
