// AArch64 system names: system registers, PSTATE fields, barrier, prefetch
// and hint options, and the AT, DC, IC and TLBI operations.
#include <cstdio>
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
    {"actlr_el1", SR(3, 0, 1, 0, 1)},
    {"actlr_el2", SR(3, 4, 1, 0, 1)},
    {"actlr_el3", SR(3, 6, 1, 0, 1)},
    {"afsr0_el1", SR(3, 0, 5, 1, 0)},
    {"afsr1_el1", SR(3, 0, 5, 1, 1)},
    {"aidr_el1", SR(3, 1, 0, 0, 7)},
    {"allint", SR(3, 0, 4, 3, 0)},
    {"amair_el1", SR(3, 0, 10, 3, 0)},
    {"apdakeyhi_el1", SR(3, 0, 2, 2, 1)},
    {"apdakeylo_el1", SR(3, 0, 2, 2, 0)},
    {"apdbkeyhi_el1", SR(3, 0, 2, 2, 3)},
    {"apdbkeylo_el1", SR(3, 0, 2, 2, 2)},
    {"apgakeyhi_el1", SR(3, 0, 2, 3, 1)},
    {"apgakeylo_el1", SR(3, 0, 2, 3, 0)},
    {"apiakeyhi_el1", SR(3, 0, 2, 1, 1)},
    {"apiakeylo_el1", SR(3, 0, 2, 1, 0)},
    {"apibkeyhi_el1", SR(3, 0, 2, 1, 3)},
    {"apibkeylo_el1", SR(3, 0, 2, 1, 2)},
    {"ccsidr_el1", SR(3, 1, 0, 0, 0)},
    {"clidr_el1", SR(3, 1, 0, 0, 1)},
    {"cntfrq_el0", SR(3, 3, 14, 0, 0)},
    {"cnthctl_el2", SR(3, 4, 14, 1, 0)},
    {"cnthp_ctl_el2", SR(3, 4, 14, 2, 1)},
    {"cnthp_cval_el2", SR(3, 4, 14, 2, 2)},
    {"cnthp_tval_el2", SR(3, 4, 14, 2, 0)},
    {"cntkctl_el1", SR(3, 0, 14, 1, 0)},
    {"cntp_ctl_el0", SR(3, 3, 14, 2, 1)},
    {"cntp_ctl_el02", SR(3, 5, 14, 2, 1)},
    {"cntp_cval_el0", SR(3, 3, 14, 2, 2)},
    {"cntp_tval_el0", SR(3, 3, 14, 2, 0)},
    {"cntpct_el0", SR(3, 3, 14, 0, 1)},
    {"cntpctss_el0", SR(3, 3, 14, 0, 5)},
    {"cntps_ctl_el1", SR(3, 7, 14, 2, 1)},
    {"cntps_cval_el1", SR(3, 7, 14, 2, 2)},
    {"cntps_tval_el1", SR(3, 7, 14, 2, 0)},
    {"cntv_ctl_el0", SR(3, 3, 14, 3, 1)},
    {"cntv_cval_el0", SR(3, 3, 14, 3, 2)},
    {"cntv_tval_el0", SR(3, 3, 14, 3, 0)},
    {"cntvct_el0", SR(3, 3, 14, 0, 2)},
    {"cntvctss_el0", SR(3, 3, 14, 0, 6)},
    {"cntvoff_el2", SR(3, 4, 14, 0, 3)},
    {"contextidr_el1", SR(3, 0, 13, 0, 1)},
    {"cpacr_el1", SR(3, 0, 1, 0, 2)},
    {"cptr_el2", SR(3, 4, 1, 1, 2)},
    {"cptr_el3", SR(3, 6, 1, 1, 2)},
    {"csselr_el1", SR(3, 2, 0, 0, 0)},
    {"ctr_el0", SR(3, 3, 0, 0, 1)},
    {"currentel", SR(3, 0, 4, 2, 2)},
    {"daif", SR(3, 3, 4, 2, 1)},
    {"dbgauthstatus_el1", SR(2, 0, 7, 14, 6)},
    {"dbgbcr0_el1", SR(2, 0, 0, 0, 5)},
    {"dbgbvr0_el1", SR(2, 0, 0, 0, 4)},
    {"dbgclaimclr_el1", SR(2, 0, 7, 9, 6)},
    {"dbgclaimset_el1", SR(2, 0, 7, 8, 6)},
    {"dbgdtr_el0", SR(2, 3, 0, 4, 0)},
    {"dbgdtrrx_el0", SR(2, 3, 0, 5, 0)},
    {"dbgprcr_el1", SR(2, 0, 1, 4, 4)},
    {"dbgwcr0_el1", SR(2, 0, 0, 0, 7)},
    {"dbgwvr0_el1", SR(2, 0, 0, 0, 6)},
    {"dczid_el0", SR(3, 3, 0, 0, 7)},
    {"disr_el1", SR(3, 0, 12, 1, 1)},
    {"dit", SR(3, 3, 4, 2, 5)},
    {"dlr_el0", SR(3, 3, 4, 5, 1)},
    {"dspsr_el0", SR(3, 3, 4, 5, 0)},
    {"elr_el1", SR(3, 0, 4, 0, 1)},
    {"elr_el2", SR(3, 4, 4, 0, 1)},
    {"elr_el3", SR(3, 6, 4, 0, 1)},
    {"erridr_el1", SR(3, 0, 5, 3, 0)},
    {"errselr_el1", SR(3, 0, 5, 3, 1)},
    {"esr_el1", SR(3, 0, 5, 2, 0)},
    {"esr_el2", SR(3, 4, 5, 2, 0)},
    {"esr_el3", SR(3, 6, 5, 2, 0)},
    {"far_el1", SR(3, 0, 6, 0, 0)},
    {"far_el2", SR(3, 4, 6, 0, 0)},
    {"far_el3", SR(3, 6, 6, 0, 0)},
    {"fpcr", SR(3, 3, 4, 4, 0)},
    {"fpexc32_el2", SR(3, 4, 5, 3, 0)},
    {"fpsr", SR(3, 3, 4, 4, 1)},
    {"gcr_el1", SR(3, 0, 1, 0, 6)},
    {"gmid_el1", SR(3, 1, 0, 0, 4)},
    {"hacr_el2", SR(3, 4, 1, 1, 7)},
    {"hcr_el2", SR(3, 4, 1, 1, 0)},
    {"hcrx_el2", SR(3, 4, 1, 2, 2)},
    {"hdfgrtr_el2", SR(3, 4, 3, 1, 4)},
    {"hdfgwtr_el2", SR(3, 4, 3, 1, 5)},
    {"hfgitr_el2", SR(3, 4, 1, 1, 6)},
    {"hfgrtr_el2", SR(3, 4, 1, 1, 4)},
    {"hfgwtr_el2", SR(3, 4, 1, 1, 5)},
    {"hpfar_el2", SR(3, 4, 6, 0, 4)},
    {"hstr_el2", SR(3, 4, 1, 1, 3)},
    {"icc_ap0r0_el1", SR(3, 0, 12, 8, 4)},
    {"icc_ap1r0_el1", SR(3, 0, 12, 9, 0)},
    {"icc_bpr0_el1", SR(3, 0, 12, 8, 3)},
    {"icc_bpr1_el1", SR(3, 0, 12, 12, 3)},
    {"icc_ctlr_el1", SR(3, 0, 12, 12, 4)},
    {"icc_ctlr_el3", SR(3, 6, 12, 12, 4)},
    {"icc_dir_el1", SR(3, 0, 12, 11, 1)},
    {"icc_eoir0_el1", SR(3, 0, 12, 8, 1)},
    {"icc_eoir1_el1", SR(3, 0, 12, 12, 1)},
    {"icc_hppir0_el1", SR(3, 0, 12, 8, 2)},
    {"icc_hppir1_el1", SR(3, 0, 12, 12, 2)},
    {"icc_iar0_el1", SR(3, 0, 12, 8, 0)},
    {"icc_iar1_el1", SR(3, 0, 12, 12, 0)},
    {"icc_igrpen0_el1", SR(3, 0, 12, 12, 6)},
    {"icc_igrpen1_el1", SR(3, 0, 12, 12, 7)},
    {"icc_igrpen1_el3", SR(3, 6, 12, 12, 7)},
    {"icc_pmr_el1", SR(3, 0, 4, 6, 0)},
    {"icc_rpr_el1", SR(3, 0, 12, 11, 3)},
    {"icc_sgi1r_el1", SR(3, 0, 12, 11, 5)},
    {"icc_sre_el1", SR(3, 0, 12, 12, 5)},
    {"icc_sre_el2", SR(3, 4, 12, 9, 5)},
    {"icc_sre_el3", SR(3, 6, 12, 12, 5)},
    {"id_aa64dfr0_el1", SR(3, 0, 0, 5, 0)},
    {"id_aa64dfr1_el1", SR(3, 0, 0, 5, 1)},
    {"id_aa64isar0_el1", SR(3, 0, 0, 6, 0)},
    {"id_aa64isar1_el1", SR(3, 0, 0, 6, 1)},
    {"id_aa64isar2_el1", SR(3, 0, 0, 6, 2)},
    {"id_aa64mmfr0_el1", SR(3, 0, 0, 7, 0)},
    {"id_aa64mmfr1_el1", SR(3, 0, 0, 7, 1)},
    {"id_aa64mmfr2_el1", SR(3, 0, 0, 7, 2)},
    {"id_aa64pfr0_el1", SR(3, 0, 0, 4, 0)},
    {"id_aa64pfr1_el1", SR(3, 0, 0, 4, 1)},
    {"id_aa64smfr0_el1", SR(3, 0, 0, 4, 5)},
    {"id_aa64zfr0_el1", SR(3, 0, 0, 4, 4)},
    {"id_dfr0_el1", SR(3, 0, 0, 1, 2)},
    {"id_isar0_el1", SR(3, 0, 0, 2, 0)},
    {"id_mmfr0_el1", SR(3, 0, 0, 1, 4)},
    {"id_pfr0_el1", SR(3, 0, 0, 1, 0)},
    {"id_pfr1_el1", SR(3, 0, 0, 1, 1)},
    {"isr_el1", SR(3, 0, 12, 1, 0)},
    {"mair_el1", SR(3, 0, 10, 2, 0)},
    {"mair_el2", SR(3, 4, 10, 2, 0)},
    {"mair_el3", SR(3, 6, 10, 2, 0)},
    {"mdccint_el1", SR(2, 0, 0, 2, 0)},
    {"mdccsr_el0", SR(2, 3, 0, 1, 0)},
    {"mdcr_el2", SR(3, 4, 1, 1, 1)},
    {"mdcr_el3", SR(3, 6, 1, 3, 1)},
    {"mdrar_el1", SR(2, 0, 1, 0, 0)},
    {"mdscr_el1", SR(2, 0, 0, 2, 2)},
    {"midr_el1", SR(3, 0, 0, 0, 0)},
    {"mpidr_el1", SR(3, 0, 0, 0, 5)},
    {"mvfr0_el1", SR(3, 0, 0, 3, 0)},
    {"mvfr1_el1", SR(3, 0, 0, 3, 1)},
    {"mvfr2_el1", SR(3, 0, 0, 3, 2)},
    {"nzcv", SR(3, 3, 4, 2, 0)},
    {"osdlr_el1", SR(2, 0, 1, 3, 4)},
    {"osdtrrx_el1", SR(2, 0, 0, 0, 2)},
    {"osdtrtx_el1", SR(2, 0, 0, 3, 2)},
    {"oseccr_el1", SR(2, 0, 0, 6, 2)},
    {"oslar_el1", SR(2, 0, 1, 0, 4)},
    {"oslsr_el1", SR(2, 0, 1, 1, 4)},
    {"pan", SR(3, 0, 4, 2, 3)},
    {"par_el1", SR(3, 0, 7, 4, 0)},
    {"pmccfiltr_el0", SR(3, 3, 14, 15, 7)},
    {"pmccntr_el0", SR(3, 3, 9, 13, 0)},
    {"pmceid0_el0", SR(3, 3, 9, 12, 6)},
    {"pmceid1_el0", SR(3, 3, 9, 12, 7)},
    {"pmcntenclr_el0", SR(3, 3, 9, 12, 2)},
    {"pmcntenset_el0", SR(3, 3, 9, 12, 1)},
    {"pmcr_el0", SR(3, 3, 9, 12, 0)},
    {"pmintenclr_el1", SR(3, 0, 9, 14, 2)},
    {"pmintenset_el1", SR(3, 0, 9, 14, 1)},
    {"pmovsclr_el0", SR(3, 3, 9, 12, 3)},
    {"pmovsset_el0", SR(3, 3, 9, 14, 3)},
    {"pmselr_el0", SR(3, 3, 9, 12, 5)},
    {"pmswinc_el0", SR(3, 3, 9, 12, 4)},
    {"pmuserenr_el0", SR(3, 3, 9, 14, 0)},
    {"pmxevcntr_el0", SR(3, 3, 9, 13, 2)},
    {"pmxevtyper_el0", SR(3, 3, 9, 13, 1)},
    {"revidr_el1", SR(3, 0, 0, 0, 6)},
    {"rgsr_el1", SR(3, 0, 1, 0, 5)},
    {"rmr_el3", SR(3, 6, 12, 0, 2)},
    {"rndr", SR(3, 3, 2, 4, 0)},
    {"rndrrs", SR(3, 3, 2, 4, 1)},
    {"rvbar_el3", SR(3, 6, 12, 0, 1)},
    {"scr_el3", SR(3, 6, 1, 1, 0)},
    {"sctlr_el1", SR(3, 0, 1, 0, 0)},
    {"sctlr_el2", SR(3, 4, 1, 0, 0)},
    {"sctlr_el3", SR(3, 6, 1, 0, 0)},
    {"scxtnum_el0", SR(3, 3, 13, 0, 7)},
    {"scxtnum_el1", SR(3, 0, 13, 0, 7)},
    {"sder32_el3", SR(3, 6, 1, 1, 1)},
    {"smcr_el1", SR(3, 0, 1, 2, 6)},
    {"smpri_el1", SR(3, 0, 1, 2, 4)},
    {"sp_el0", SR(3, 0, 4, 1, 0)},
    {"sp_el1", SR(3, 4, 4, 1, 0)},
    {"sp_el2", SR(3, 6, 4, 1, 0)},
    {"spsel", SR(3, 0, 4, 2, 0)},
    {"spsr_abt", SR(3, 4, 4, 3, 1)},
    {"spsr_el1", SR(3, 0, 4, 0, 0)},
    {"spsr_el2", SR(3, 4, 4, 0, 0)},
    {"spsr_el3", SR(3, 6, 4, 0, 0)},
    {"spsr_fiq", SR(3, 4, 4, 3, 3)},
    {"spsr_irq", SR(3, 4, 4, 3, 0)},
    {"spsr_und", SR(3, 4, 4, 3, 2)},
    {"ssbs", SR(3, 3, 4, 2, 6)},
    {"svcr", SR(3, 3, 4, 2, 2)},
    {"tco", SR(3, 3, 4, 2, 7)},
    {"tcr_el1", SR(3, 0, 2, 0, 2)},
    {"tcr_el2", SR(3, 4, 2, 0, 2)},
    {"tcr_el3", SR(3, 6, 2, 0, 2)},
    {"tfsr_el1", SR(3, 0, 5, 6, 0)},
    {"tfsre0_el1", SR(3, 0, 5, 6, 1)},
    {"tpidr2_el0", SR(3, 3, 13, 0, 5)},
    {"tpidr_el0", SR(3, 3, 13, 0, 2)},
    {"tpidr_el1", SR(3, 0, 13, 0, 4)},
    {"tpidr_el2", SR(3, 4, 13, 0, 2)},
    {"tpidr_el3", SR(3, 6, 13, 0, 2)},
    {"tpidrro_el0", SR(3, 3, 13, 0, 3)},
    {"ttbr0_el1", SR(3, 0, 2, 0, 0)},
    {"ttbr0_el2", SR(3, 4, 2, 0, 0)},
    {"ttbr0_el3", SR(3, 6, 2, 0, 0)},
    {"ttbr1_el1", SR(3, 0, 2, 0, 1)},
    {"ttbr1_el2", SR(3, 4, 2, 0, 1)},
    {"uao", SR(3, 0, 4, 2, 4)},
    {"vbar_el1", SR(3, 0, 12, 0, 0)},
    {"vbar_el2", SR(3, 4, 12, 0, 0)},
    {"vbar_el3", SR(3, 6, 12, 0, 0)},
    {"vmpidr_el2", SR(3, 4, 0, 0, 5)},
    {"vncr_el2", SR(3, 4, 2, 2, 0)},
    {"vpidr_el2", SR(3, 4, 0, 0, 0)},
    {"vsesr_el2", SR(3, 4, 5, 2, 3)},
    {"vtcr_el2", SR(3, 4, 2, 1, 2)},
    {"vttbr_el2", SR(3, 4, 2, 1, 0)},
    {"zcr_el1", SR(3, 0, 1, 2, 0)},
    {"zcr_el2", SR(3, 4, 1, 2, 0)},
    {"zcr_el3", SR(3, 6, 1, 2, 0)},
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

// Numbered register families: the number sits in CRm and op2.
struct sysreg_family {
  const char* format;
  uint32_t op0, op1, crn;
  int count;
  bool crm_holds_number;  // debug registers: CRm = n, fixed op2
  uint32_t base;          // CRm base (counters) or op2 (debug registers)
};
const sysreg_family kFamilies[] = {
    {"pmevcntr%d_el0", 3, 3, 14, 31, false, 8},  {"pmevtyper%d_el0", 3, 3, 14, 31, false, 12},
    {"dbgbvr%d_el1", 2, 0, 0, 16, true, 4},      {"dbgbcr%d_el1", 2, 0, 0, 16, true, 5},
    {"dbgwvr%d_el1", 2, 0, 0, 16, true, 6},      {"dbgwcr%d_el1", 2, 0, 0, 16, true, 7},
};

const char* aarch64_sysreg_name(uint32_t value) {
  for (const sysreg_row& r : kSystemRegisters)
    if (r.value == value) return r.name;
  static char numbered[32];
  for (const sysreg_family& f : kFamilies)
    for (int n = 0; n < f.count; ++n) {
      const uint32_t v = f.crm_holds_number
                             ? SR(f.op0, f.op1, f.crn, uint32_t(n), f.base)
                             : SR(f.op0, f.op1, f.crn, f.base | (uint32_t(n) >> 3), uint32_t(n) & 7);
      if (v == value) {
        std::snprintf(numbered, sizeof numbered, f.format, n);
        return numbered;
      }
    }
  return nullptr;
}

const aarch64_name_value* aarch64_sys_op_lookup(int kind, uint32_t value) {
  static const aarch64_name_value* const tables[4] = {kAt, kDc, kIc, kTlbi};
  if (kind < 0 || kind > 3) return nullptr;
  for (const aarch64_name_value* p = tables[kind]; p->name != nullptr; ++p)
    if (p->value == value) return p;
  return nullptr;
}
