// AArch64 system names: system registers, PSTATE fields, barrier, prefetch
// and hint options, and the AT, DC, IC and TLBI operations.
#include <cstring>

#include "disasm/aarch64-opc.h"

namespace {

constexpr uint32_t SR(uint32_t op0, uint32_t op1, uint32_t crn, uint32_t crm, uint32_t op2) {
  return (op0 << 14) | (op1 << 11) | (crn << 7) | (crm << 3) | op2;
}
constexpr uint32_t SO(uint32_t op1, uint32_t crn, uint32_t crm, uint32_t op2) {
  return (op1 << 11) | (crn << 7) | (crm << 3) | op2;
}

struct sysreg_row {
  const char* name;
  uint32_t value;
};

// Sorted by name.
const sysreg_row kSystemRegisters[] = {
    {"actlr_el1", SR(3, 0, 1, 0, 1)},     {"actlr_el2", SR(3, 4, 1, 0, 1)},
    {"actlr_el3", SR(3, 6, 1, 0, 1)},     {"afsr0_el1", SR(3, 0, 5, 1, 0)},
    {"afsr1_el1", SR(3, 0, 5, 1, 1)},     {"aidr_el1", SR(3, 1, 0, 0, 7)},
    {"allint", SR(3, 0, 4, 3, 0)},        {"amair_el1", SR(3, 0, 10, 3, 0)},
    {"ccsidr_el1", SR(3, 1, 0, 0, 0)},    {"clidr_el1", SR(3, 1, 0, 0, 1)},
    {"cntfrq_el0", SR(3, 3, 14, 0, 0)},   {"cnthctl_el2", SR(3, 4, 14, 1, 0)},
    {"cntkctl_el1", SR(3, 0, 14, 1, 0)},  {"cntp_ctl_el0", SR(3, 3, 14, 2, 1)},
    {"cntp_cval_el0", SR(3, 3, 14, 2, 2)}, {"cntp_tval_el0", SR(3, 3, 14, 2, 0)},
    {"cntpct_el0", SR(3, 3, 14, 0, 1)},   {"cntpctss_el0", SR(3, 3, 14, 0, 5)},
    {"cntv_ctl_el0", SR(3, 3, 14, 3, 1)}, {"cntv_cval_el0", SR(3, 3, 14, 3, 2)},
    {"cntv_tval_el0", SR(3, 3, 14, 3, 0)}, {"cntvct_el0", SR(3, 3, 14, 0, 2)},
    {"cntvctss_el0", SR(3, 3, 14, 0, 6)}, {"cntvoff_el2", SR(3, 4, 14, 0, 3)},
    {"contextidr_el1", SR(3, 0, 13, 0, 1)}, {"cpacr_el1", SR(3, 0, 1, 0, 2)},
    {"cptr_el2", SR(3, 4, 1, 1, 2)},      {"cptr_el3", SR(3, 6, 1, 1, 2)},
    {"csselr_el1", SR(3, 2, 0, 0, 0)},    {"ctr_el0", SR(3, 3, 0, 0, 1)},
    {"currentel", SR(3, 0, 4, 2, 2)},     {"daif", SR(3, 3, 4, 2, 1)},
    {"dczid_el0", SR(3, 3, 0, 0, 7)},     {"dit", SR(3, 3, 4, 2, 5)},
    {"dlr_el0", SR(3, 3, 4, 5, 1)},       {"dspsr_el0", SR(3, 3, 4, 5, 0)},
    {"elr_el1", SR(3, 0, 4, 0, 1)},       {"elr_el2", SR(3, 4, 4, 0, 1)},
    {"elr_el3", SR(3, 6, 4, 0, 1)},       {"esr_el1", SR(3, 0, 5, 2, 0)},
    {"esr_el2", SR(3, 4, 5, 2, 0)},       {"esr_el3", SR(3, 6, 5, 2, 0)},
    {"far_el1", SR(3, 0, 6, 0, 0)},       {"far_el2", SR(3, 4, 6, 0, 0)},
    {"far_el3", SR(3, 6, 6, 0, 0)},       {"fpcr", SR(3, 3, 4, 4, 0)},
    {"fpexc32_el2", SR(3, 4, 5, 3, 0)},   {"fpsr", SR(3, 3, 4, 4, 1)},
    {"hcr_el2", SR(3, 4, 1, 1, 0)},       {"hpfar_el2", SR(3, 4, 6, 0, 4)},
    {"id_aa64dfr0_el1", SR(3, 0, 0, 5, 0)}, {"id_aa64dfr1_el1", SR(3, 0, 0, 5, 1)},
    {"id_aa64isar0_el1", SR(3, 0, 0, 6, 0)}, {"id_aa64isar1_el1", SR(3, 0, 0, 6, 1)},
    {"id_aa64isar2_el1", SR(3, 0, 0, 6, 2)}, {"id_aa64mmfr0_el1", SR(3, 0, 0, 7, 0)},
    {"id_aa64mmfr1_el1", SR(3, 0, 0, 7, 1)}, {"id_aa64mmfr2_el1", SR(3, 0, 0, 7, 2)},
    {"id_aa64pfr0_el1", SR(3, 0, 0, 4, 0)}, {"id_aa64pfr1_el1", SR(3, 0, 0, 4, 1)},
    {"id_aa64smfr0_el1", SR(3, 0, 0, 4, 5)}, {"id_aa64zfr0_el1", SR(3, 0, 0, 4, 4)},
    {"isr_el1", SR(3, 0, 12, 1, 0)},      {"mair_el1", SR(3, 0, 10, 2, 0)},
    {"mair_el2", SR(3, 4, 10, 2, 0)},     {"mair_el3", SR(3, 6, 10, 2, 0)},
    {"mdccsr_el0", SR(2, 3, 0, 1, 0)},    {"mdscr_el1", SR(2, 0, 0, 2, 2)},
    {"midr_el1", SR(3, 0, 0, 0, 0)},      {"mpidr_el1", SR(3, 0, 0, 0, 5)},
    {"nzcv", SR(3, 3, 4, 2, 0)},          {"osdlr_el1", SR(2, 0, 1, 3, 4)},
    {"oslar_el1", SR(2, 0, 1, 0, 4)},     {"oslsr_el1", SR(2, 0, 1, 1, 4)},
    {"pan", SR(3, 0, 4, 2, 3)},           {"par_el1", SR(3, 0, 7, 4, 0)},
    {"pmccfiltr_el0", SR(3, 3, 14, 15, 7)}, {"pmccntr_el0", SR(3, 3, 9, 13, 0)},
    {"pmcntenclr_el0", SR(3, 3, 9, 12, 2)}, {"pmcntenset_el0", SR(3, 3, 9, 12, 1)},
    {"pmcr_el0", SR(3, 3, 9, 12, 0)},     {"pmuserenr_el0", SR(3, 3, 9, 14, 0)},
    {"revidr_el1", SR(3, 0, 0, 0, 6)},    {"rmr_el3", SR(3, 6, 12, 0, 2)},
    {"rndr", SR(3, 3, 2, 4, 0)},          {"rndrrs", SR(3, 3, 2, 4, 1)},
    {"rvbar_el3", SR(3, 6, 12, 0, 1)},    {"scr_el3", SR(3, 6, 1, 1, 0)},
    {"sctlr_el1", SR(3, 0, 1, 0, 0)},     {"sctlr_el2", SR(3, 4, 1, 0, 0)},
    {"sctlr_el3", SR(3, 6, 1, 0, 0)},     {"sp_el0", SR(3, 0, 4, 1, 0)},
    {"sp_el1", SR(3, 4, 4, 1, 0)},        {"sp_el2", SR(3, 6, 4, 1, 0)},
    {"spsel", SR(3, 0, 4, 2, 0)},         {"spsr_abt", SR(3, 4, 4, 3, 1)},
    {"spsr_el1", SR(3, 0, 4, 0, 0)},      {"spsr_el2", SR(3, 4, 4, 0, 0)},
    {"spsr_el3", SR(3, 6, 4, 0, 0)},      {"spsr_fiq", SR(3, 4, 4, 3, 3)},
    {"spsr_irq", SR(3, 4, 4, 3, 0)},      {"spsr_und", SR(3, 4, 4, 3, 2)},
    {"ssbs", SR(3, 3, 4, 2, 6)},          {"svcr", SR(3, 3, 4, 2, 2)},
    {"tco", SR(3, 3, 4, 2, 7)},           {"tcr_el1", SR(3, 0, 2, 0, 2)},
    {"tcr_el2", SR(3, 4, 2, 0, 2)},       {"tcr_el3", SR(3, 6, 2, 0, 2)},
    {"tpidr2_el0", SR(3, 3, 13, 0, 5)},   {"tpidr_el0", SR(3, 3, 13, 0, 2)},
    {"tpidr_el1", SR(3, 0, 13, 0, 4)},    {"tpidr_el2", SR(3, 4, 13, 0, 2)},
    {"tpidr_el3", SR(3, 6, 13, 0, 2)},    {"tpidrro_el0", SR(3, 3, 13, 0, 3)},
    {"ttbr0_el1", SR(3, 0, 2, 0, 0)},     {"ttbr0_el2", SR(3, 4, 2, 0, 0)},
    {"ttbr0_el3", SR(3, 6, 2, 0, 0)},     {"ttbr1_el1", SR(3, 0, 2, 0, 1)},
    {"ttbr1_el2", SR(3, 4, 2, 0, 1)},     {"uao", SR(3, 0, 4, 2, 4)},
    {"vbar_el1", SR(3, 0, 12, 0, 0)},     {"vbar_el2", SR(3, 4, 12, 0, 0)},
    {"vbar_el3", SR(3, 6, 12, 0, 0)},     {"vmpidr_el2", SR(3, 4, 0, 0, 5)},
    {"vpidr_el2", SR(3, 4, 0, 0, 0)},     {"vtcr_el2", SR(3, 4, 2, 1, 2)},
    {"vttbr_el2", SR(3, 4, 2, 1, 0)},     {"zcr_el1", SR(3, 0, 1, 2, 0)},
};

const aarch64_name_value kAt[] = {
    {"s1e1r", SO(0, 7, 8, 0), SYS_OP_HAS_XT},   {"s1e1w", SO(0, 7, 8, 1), SYS_OP_HAS_XT},
    {"s1e0r", SO(0, 7, 8, 2), SYS_OP_HAS_XT},   {"s1e0w", SO(0, 7, 8, 3), SYS_OP_HAS_XT},
    {"s1e1rp", SO(0, 7, 9, 0), SYS_OP_HAS_XT},  {"s1e1wp", SO(0, 7, 9, 1), SYS_OP_HAS_XT},
    {"s1e2r", SO(4, 7, 8, 0), SYS_OP_HAS_XT},   {"s1e2w", SO(4, 7, 8, 1), SYS_OP_HAS_XT},
    {"s12e1r", SO(4, 7, 8, 4), SYS_OP_HAS_XT},  {"s12e1w", SO(4, 7, 8, 5), SYS_OP_HAS_XT},
    {"s12e0r", SO(4, 7, 8, 6), SYS_OP_HAS_XT},  {"s12e0w", SO(4, 7, 8, 7), SYS_OP_HAS_XT},
    {"s1e3r", SO(6, 7, 8, 0), SYS_OP_HAS_XT},   {"s1e3w", SO(6, 7, 8, 1), SYS_OP_HAS_XT},
    {nullptr, 0, 0},
};
const aarch64_name_value kDc[] = {
    {"zva", SO(3, 7, 4, 1), SYS_OP_HAS_XT},    {"ivac", SO(0, 7, 6, 1), SYS_OP_HAS_XT},
    {"isw", SO(0, 7, 6, 2), SYS_OP_HAS_XT},    {"cvac", SO(3, 7, 10, 1), SYS_OP_HAS_XT},
    {"csw", SO(0, 7, 10, 2), SYS_OP_HAS_XT},   {"cvau", SO(3, 7, 11, 1), SYS_OP_HAS_XT},
    {"civac", SO(3, 7, 14, 1), SYS_OP_HAS_XT}, {"cisw", SO(0, 7, 14, 2), SYS_OP_HAS_XT},
    {"cvap", SO(3, 7, 12, 1), SYS_OP_HAS_XT},  {"cvadp", SO(3, 7, 13, 1), SYS_OP_HAS_XT},
    {"gva", SO(3, 7, 4, 3), SYS_OP_HAS_XT},    {"gzva", SO(3, 7, 4, 4), SYS_OP_HAS_XT},
    {nullptr, 0, 0},
};
const aarch64_name_value kIc[] = {
    {"ialluis", SO(0, 7, 1, 0), 0},
    {"iallu", SO(0, 7, 5, 0), 0},
    {"ivau", SO(3, 7, 5, 1), SYS_OP_HAS_XT},
    {nullptr, 0, 0},
};
const aarch64_name_value kTlbi[] = {
    {"vmalle1is", SO(0, 8, 3, 0), 0},          {"vae1is", SO(0, 8, 3, 1), SYS_OP_HAS_XT},
    {"aside1is", SO(0, 8, 3, 2), SYS_OP_HAS_XT}, {"vaae1is", SO(0, 8, 3, 3), SYS_OP_HAS_XT},
    {"vale1is", SO(0, 8, 3, 5), SYS_OP_HAS_XT}, {"vaale1is", SO(0, 8, 3, 7), SYS_OP_HAS_XT},
    {"vmalle1", SO(0, 8, 7, 0), 0},            {"vae1", SO(0, 8, 7, 1), SYS_OP_HAS_XT},
    {"aside1", SO(0, 8, 7, 2), SYS_OP_HAS_XT}, {"vaae1", SO(0, 8, 7, 3), SYS_OP_HAS_XT},
    {"vale1", SO(0, 8, 7, 5), SYS_OP_HAS_XT},  {"vaale1", SO(0, 8, 7, 7), SYS_OP_HAS_XT},
    {"ipas2e1is", SO(4, 8, 0, 1), SYS_OP_HAS_XT}, {"ipas2le1is", SO(4, 8, 0, 5), SYS_OP_HAS_XT},
    {"ipas2e1", SO(4, 8, 4, 1), SYS_OP_HAS_XT}, {"ipas2le1", SO(4, 8, 4, 5), SYS_OP_HAS_XT},
    {"alle2is", SO(4, 8, 3, 0), 0},            {"vae2is", SO(4, 8, 3, 1), SYS_OP_HAS_XT},
    {"alle1is", SO(4, 8, 3, 4), 0},            {"vale2is", SO(4, 8, 3, 5), SYS_OP_HAS_XT},
    {"vmalls12e1is", SO(4, 8, 3, 6), 0},       {"alle2", SO(4, 8, 7, 0), 0},
    {"vae2", SO(4, 8, 7, 1), SYS_OP_HAS_XT},   {"alle1", SO(4, 8, 7, 4), 0},
    {"vale2", SO(4, 8, 7, 5), SYS_OP_HAS_XT},  {"vmalls12e1", SO(4, 8, 7, 6), 0},
    {"alle3is", SO(6, 8, 3, 0), 0},            {"vae3is", SO(6, 8, 3, 1), SYS_OP_HAS_XT},
    {"vale3is", SO(6, 8, 3, 5), SYS_OP_HAS_XT}, {"alle3", SO(6, 8, 7, 0), 0},
    {"vae3", SO(6, 8, 7, 1), SYS_OP_HAS_XT},   {"vale3", SO(6, 8, 7, 5), SYS_OP_HAS_XT},
    {"vmalle1os", SO(0, 8, 1, 0), 0},          {"vae1os", SO(0, 8, 1, 1), SYS_OP_HAS_XT},
    {"aside1os", SO(0, 8, 1, 2), SYS_OP_HAS_XT}, {"vaae1os", SO(0, 8, 1, 3), SYS_OP_HAS_XT},
    {"vale1os", SO(0, 8, 1, 5), SYS_OP_HAS_XT}, {"vaale1os", SO(0, 8, 1, 7), SYS_OP_HAS_XT},
    {nullptr, 0, 0},
};

}  // namespace

// PSTATE flags: bit 5 told apart by CRm bits 3:1 (held in bits 6-9).
const aarch64_name_value aarch64_pstatefields[] = {
    {"spsel", 0x05, 0},   {"daifset", 0x1e, 0},  {"daifclr", 0x1f, 0},
    {"pan", 0x04, 0},     {"uao", 0x03, 0},      {"ssbs", 0x19, 0},
    {"dit", 0x1a, 0},     {"tco", 0x1c, 0},
    {"svcrsm", 0x1b, 0x20 | (2u << 6)}, {"svcrza", 0x1b, 0x20 | (4u << 6)},
    {"svcrsmza", 0x1b, 0x20 | (6u << 6)}, {"allint", 0x08, 0},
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

const char* aarch64_sysreg_name(uint32_t value) {
  for (const sysreg_row& r : kSystemRegisters)
    if (r.value == value) return r.name;
  return nullptr;
}

const aarch64_name_value* aarch64_sys_op_lookup(int kind, uint32_t value) {
  static const aarch64_name_value* const tables[4] = {kAt, kDc, kIc, kTlbi};
  if (kind < 0 || kind > 3) return nullptr;
  for (const aarch64_name_value* p = tables[kind]; p->name != nullptr; ++p)
    if (p->value == value) return p;
  return nullptr;
}
