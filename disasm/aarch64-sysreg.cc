// AArch64 system names: PSTATE fields, barrier, prefetch and hint options,
// the lookup of system operations and the feature queries on system names.
// The register and operation tables are generated (aarch64-sysreg-tbl.cc).
#include <cstring>

#include "disasm/aarch64-opc.h"

// PSTATE flags: bit 5 told apart by CRm bits 3:1 (held as CRm AND 14 in
// bits 6-9); bit 10 the immediate is CRm masked by bits 11-14; bits 15-18
// the largest immediate.
namespace {
constexpr uint32_t PSTATE_MAX(uint32_t n) { return n << 15; }
constexpr uint32_t PSTATE_IN_CRM(uint32_t crm_and_14) {
  return PSTATE_CRM_ENCODED | (crm_and_14 << 6) | PSTATE_IMM_IN_CRM | (1u << 11) | PSTATE_MAX(1);
}
}  // namespace

const aarch64_name_value aarch64_pstatefields[] = {
    {"spsel", 0x05, PSTATE_MAX(1)},    {"daifset", 0x1e, PSTATE_MAX(15)},
    {"daifclr", 0x1f, PSTATE_MAX(15)}, {"pan", 0x04, PSTATE_MAX(1)},
    {"uao", 0x03, PSTATE_MAX(1)},      {"ssbs", 0x19, PSTATE_MAX(1)},
    {"dit", 0x1a, PSTATE_MAX(1)},      {"tco", 0x1c, PSTATE_MAX(1)},
    {"svcrsm", 0x1b, PSTATE_IN_CRM(2)}, {"svcrza", 0x1b, PSTATE_IN_CRM(4)},
    {"svcrsmza", 0x1b, PSTATE_IN_CRM(6)},
    // ALLINT and PM share op1:op2 and are told apart by CRm<3:1>.
    {"allint", 0x08, PSTATE_IN_CRM(0)}, {"pm", 0x08, PSTATE_IN_CRM(2)},
    {nullptr, 0, 0},
};

const aarch64_name_value aarch64_barrier_options[16] = {
    {"#0x00", 0, 0}, {"oshld", 1, 0}, {"oshst", 2, 0}, {"osh", 3, 0},
    {"#0x04", 4, 0}, {"nshld", 5, 0}, {"nshst", 6, 0}, {"nsh", 7, 0},
    {"#0x08", 8, 0}, {"ishld", 9, 0}, {"ishst", 10, 0}, {"ish", 11, 0},
    {"#0x0c", 12, 0}, {"ld", 13, 0},  {"st", 14, 0},    {"sy", 15, 0},
};

const aarch64_name_value aarch64_barrier_dsb_nxs_options[4] = {
    {"oshnxs", 0x10, 0}, {"nshnxs", 0x14, 0}, {"ishnxs", 0x18, 0}, {"synxs", 0x1c, 0},
};

const char* const aarch64_prfops[32] = {
    "pldl1keep", "pldl1strm", "pldl2keep", "pldl2strm", "pldl3keep", "pldl3strm",
    "pldslckeep", "pldslcstrm", "plil1keep", "plil1strm", "plil2keep", "plil2strm",
    "plil3keep", "plil3strm", "plislckeep", "plislcstrm", "pstl1keep", "pstl1strm",
    "pstl2keep", "pstl2strm", "pstl3keep", "pstl3strm", "pstslckeep", "pstslcstrm",
    "ir", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

const aarch64_name_value aarch64_hint_options[] = {
    {"", 0x20, 0}, {"c", 0x22, 0}, {"j", 0x24, 0}, {"jc", 0x26, 0}, {nullptr, 0, 0},
};

namespace {

// An operation table's rows with the value, the first one that matches.
const aarch64_sys_ins_reg* first_with_value(const aarch64_sys_ins_reg* row, uint32_t value) {
  for (; row->name != nullptr; ++row)
    if (row->value == value) return row;
  return nullptr;
}

}  // namespace

const aarch64_sys_ins_reg* aarch64_sys_op_lookup(aarch64_sys_op_kind kind, uint32_t value) {
  switch (kind) {
    case SYS_OP_AT: return first_with_value(aarch64_sys_regs_at, value);
    case SYS_OP_DC: return first_with_value(aarch64_sys_regs_dc, value);
    case SYS_OP_IC: return first_with_value(aarch64_sys_regs_ic, value);
    case SYS_OP_TLBI: return first_with_value(aarch64_sys_regs_tlbi, value);
    // op2 picks the instruction (cfp, dvp, cosp, cpp), not the operation.
    case SYS_OP_SR: return first_with_value(aarch64_sys_regs_sr, value & ~7u);
  }
  return nullptr;
}

bool aarch64_feature_set_includes(const aarch64_feature_set& set,
                                  const aarch64_feature_set& required) {
  for (int i = 0; i < 3; ++i)
    if (required.words[i] & ~set.words[i]) return false;
  return true;
}

bool aarch64_sysreg_supported(const aarch64_feature_set& features, const char* name,
                              const aarch64_feature_set& required) {
  // The Armv8-R profile has no EL3.
  const size_t n = std::strlen(name);
  if ((features.words[0] & AARCH64_FEATURE_V8R) && n >= 4 &&
      std::strcmp(name + n - 4, "_el3") == 0)
    return false;
  return aarch64_feature_set_includes(features, required);
}
