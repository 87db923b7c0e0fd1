// ARM disassembler: the 32-bit Thumb table (first halfword in bits 16-31),
// one encoding a row, exact encodings before their families.  Templates
// use the Thumb-32 dialect of arm-thumb.cc.
#include "disasm/arm-tables.h"

namespace {

// Holds 32-bit Thumb encodings as rows of feature, value, mask and template, matched against a
// word with the first halfword on top. The macros build families that share a layout: the DP_
// pairs shift a four-bit operation number into bits 21-24, and PARALLEL makes six rows for one
// prefix, so PARALLEL("uh", 6) starts with value 0xfa90f060 and the name uhadd16. Bit 7 must be
// clear there, which keeps these apart from rev at 0xfa90f080. Many patterns contain others, so
// the table depends on being read from the top. The last two rows are a catch-all and the
// null-template end mark.
constexpr arm_isa_features V6T2 = arm_core1(0x8000), V7 = arm_core1(0x80000),
                           V8 = arm_core1(0x4000), V6K = arm_core1(0x2000),
                           MP = arm_core1(0x8000000), SEC = arm_core1(0x10000000),
                           VIRT = arm_core1(0x80000000), DIV = arm_core1(0x10000),
                           V5 = arm_core1(0x80), T = arm_core1(0x40), BASE = arm_core2(0x10),
                           V8M = arm_core2(0x4), ACQ = arm_core2(0x8), RAS = arm_core2(0x80),
                           SB = arm_core2(0x2000), V81M = arm_core2(0x8000),
                           CRC = arm_core2(0x80000), PAC = arm_core3(0x1),
                           V1 = arm_core1(0x1);

}  // namespace

// Data processing with a modified immediate; the Rd = 15 compare form and
// the Rn = 15 move form come before the general row of each.
#define DP_IMM(name, op) \
  {V6T2, 0xf0000000 | (op) << 21, 0xfbe08000, name "%20's%c.w\t%8-11r, %16-19r, %M"}
// Compares are the flag-setting form of an arithmetic or logical operation with its result thrown
// away: S (bit 20) set and Rd (bits 8-11) equal to 15. cmp is operation 13, so its value is
// 0xf0100f00 | 13 << 21 = 0xf1b00f00. Under the sub row's mask 0xfbe08000 that same word gives
// 0xf1a00000, the sub value, so cmp has to be listed before sub, as do tst before and, teq before
// eor, and cmn before add. Bit 26 is left out of both masks because it is the top bit of the split
// immediate.
#define DP_IMM_TEST(name, op) \
  {V6T2, 0xf0100f00 | (op) << 21, 0xfbf08f00, name "%c.w\t%16-19r, %M"}
// The same with a shifted register.
#define DP_REG(name, op) \
  {V6T2, 0xea000000 | (op) << 21, 0xffe00000, name "%20's%c.w\t%8-11r, %16-19r, %S"}
// Here the second operand is a register with a shift, so there is no immediate bit 26 to leave
// open and the top twelve bits are tested in full. cmp becomes 0xea100f00 | 13 << 21 = 0xebb00f00.
// The general DP_REG row tests just bits 21-31, which leaves it open to every register, shift and
// S value of its operation. Whatever is a special case of an operation therefore has to come above
// it: the compare rows, the mov and shift rows (operation 2 with Rn = 15) above orr, and mvn
// (operation 3 with Rn = 15) above orn.
#define DP_REG_TEST(name, op) \
  {V6T2, 0xea100f00 | (op) << 21, 0xfff00f00, name "%c.w\t%16-19r, %S"}

// Parallel add and subtract for one prefix: the operation in bits 20-22,
// the prefix (signed, saturating, halving, unsigned ...) in bits 4-6.
#define PARALLEL(prefix, op2)                                                             \
  {V6T2, 0xfa90f000 | (op2) << 4, 0xfff0f0f0, prefix "add16%c\t%8-11r, %16-19r, %0-3r"},  \
      {V6T2, 0xfaa0f000 | (op2) << 4, 0xfff0f0f0, prefix "asx%c\t%8-11r, %16-19r, %0-3r"}, \
      {V6T2, 0xfae0f000 | (op2) << 4, 0xfff0f0f0, prefix "sax%c\t%8-11r, %16-19r, %0-3r"}, \
      {V6T2, 0xfad0f000 | (op2) << 4, 0xfff0f0f0, prefix "sub16%c\t%8-11r, %16-19r, %0-3r"}, \
      {V6T2, 0xfa80f000 | (op2) << 4, 0xfff0f0f0, prefix "add8%c\t%8-11r, %16-19r, %0-3r"},  \
      {V6T2, 0xfac0f000 | (op2) << 4, 0xfff0f0f0, prefix "sub8%c\t%8-11r, %16-19r, %0-3r"}

// Order matters across groups too. nop.w, 0xf3af8000, also fits the conditional branch under
// 0xf800d000, with a condition field of 14, so control rows stay above the branches. Among the
// branches, bits 14 and 12 choose: 00 conditional, 01 b.w, 11 bl, 10 blx. Exclusives, table
// branches and tt lie inside the strd and ldrd masks. mov is lsl by zero and rrx is ror by zero,
// so each goes first. mul, with bits 12-15 at 15, precedes mla, as preloads with Rt = 15 precede
// loads. pop.w and push.w are ldm and stmdb on sp with writeback.
const arm_opcode_row thumb32_opcode_table[] = {
    // Hints.
    {V6T2, 0xf3af8000, 0xffffffff, "nop%c.w"},
    {V6T2, 0xf3af8001, 0xffffffff, "yield%c.w"},
    {V6T2, 0xf3af8002, 0xffffffff, "wfe%c.w"},
    {V6T2, 0xf3af8003, 0xffffffff, "wfi%c.w"},
    {V6T2, 0xf3af8004, 0xffffffff, "sev%c.w"},
    {V8, 0xf3af8005, 0xffffffff, "sevl%c.w"},
    {RAS, 0xf3af8010, 0xffffffff, "esb%c"},
    {V6T2, 0xf3af8014, 0xffffffff, "csdb%c"},
    {V81M, 0xf3af800d, 0xffffffff, "pacbti%c\t%{R:r12%}, %{R:lr%}, %{R:sp%}"},
    {V81M, 0xf3af800f, 0xffffffff, "bti%c"},
    {V81M, 0xf3af801d, 0xffffffff, "pac%c\t%{R:r12%}, %{R:lr%}, %{R:sp%}"},
    {V81M, 0xf3af802d, 0xffffffff, "aut\t%{R:r12%}, %{R:lr%}, %{R:sp%}"},
    {V7, 0xf3af80f0, 0xfffffff0, "dbg%c\t#%0-3d"},
    {V6T2, 0xf3af8000, 0xffffff00, "hint%c.w\t#%0-7d"},
    {V6T2, 0xf3af8400, 0xffffff1f, "cpsie.w\t%7'a%6'i%5'f%X"},
    {V6T2, 0xf3af8600, 0xffffff1f, "cpsid.w\t%7'a%6'i%5'f%X"},
    {V6T2, 0xf3af8100, 0xffffffe0, "cps\t#%0-4d%X"},

    // Barriers.
    {V6K, 0xf3bf8f2f, 0xffffffff, "clrex%c"},
    {V8, 0xf3bf8f40, 0xffffffff, "ssbb"},
    {V8, 0xf3bf8f44, 0xffffffff, "pssbb"},
    {SB, 0xf3bf8f70, 0xffffffff, "sb"},
    {V7, 0xf3bf8f40, 0xfffffff0, "dsb%c\t%U"},
    {V7, 0xf3bf8f50, 0xfffffff0, "dmb%c\t%U"},
    {V7, 0xf3bf8f60, 0xfffffff0, "isb%c\t%U"},

    // Status registers, exception return, calls to higher levels.
    {VIRT, 0xf3de8f00, 0xffffff00, "subs%c\tpc, lr, #%0-7d"},
    {V6T2, 0xf3808000, 0xffe0f000, "msr%c\t%C, %16-19r"},
    {V6T2, 0xf3ef8000, 0xffeff000, "mrs%c\t%8-11r, %D"},
    {V6T2, 0xf3ff8000, 0xffeff000, "mrs%c\t%8-11r, %D"},
    {SEC, 0xf7f08000, 0xfff0f000, "smc%c\t#%16-19d"},
    {VIRT, 0xf7e08000, 0xfff0f000, "hvc%c\t%V"},
    {V6T2, 0xf7f0a000, 0xfff0f000, "udf%c.w\t%H"},
    {V8M, 0xe97fe97f, 0xffffffff, "sg"},

    // Armv8.1-M loops, branch future, conditional selects, clrm.
    {V81M, 0xf00fe001, 0xffffffff, "lctp%c"},
    {V81M, 0xf02fc001, 0xfffff001, "le\t%P"},
    {V81M, 0xf00fc001, 0xfffff001, "le\tlr, %P"},
    {V81M, 0xf01fc001, 0xfffff001, "letp\tlr, %P"},
    {V81M, 0xf040c001, 0xfff0f001, "wls\tlr, %16-19S, %Q"},
    {V81M, 0xf000c001, 0xffc0f001, "wlstp.%20-21s\tlr, %16-19S, %Q"},
    {V81M, 0xf040e001, 0xfff0ffff, "dls\tlr, %16-19S"},
    {V81M, 0xf000e001, 0xffc0ffff, "dlstp.%20-21s\tlr, %16-19S"},
    {V81M, 0xf060e001, 0xf870ffff, "bfx%c\t%G, %16-19r"},
    {V81M, 0xf070e001, 0xf870ffff, "bflx%c\t%G, %16-19r"},
    {V81M, 0xf040e001, 0xf860f001, "bf%c\t%G, %W"},
    {V81M, 0xf000e001, 0xf840f001, "bfcsel%c\t%G, %Z, %18-21c"},
    {V81M, 0xf000c001, 0xf800d001, "bfl%c\t%G, %Y"},
    {V81M, 0xea508000, 0xfff0f000, "csel\t%8-11S, %16-19R, %0-3R, %4-7c"},
    {V81M, 0xea509000, 0xfff0f000, "csinc\t%8-11S, %16-19R, %0-3R, %4-7c"},
    {V81M, 0xea50a000, 0xfff0f000, "csinv\t%8-11S, %16-19R, %0-3R, %4-7c"},
    {V81M, 0xea50b000, 0xfff0f000, "csneg\t%8-11S, %16-19R, %0-3R, %4-7c"},
    {V81M, 0xe89f0000, 0xffff2000, "clrm%c\t%n"},
    {PAC, 0xfb500f00, 0xfff00ff0, "pacg%c\t%8-11R, %16-19R, %0-3R"},

    // Table branches, exclusives, acquire/release.
    {V6T2, 0xe8d0f000, 0xfff0fff0, "tbb%c\t[%16-19r, %0-3r]%x"},
    {V6T2, 0xe8d0f010, 0xfff0fff0, "tbh%c\t[%16-19r, %0-3r, lsl #1]%x"},
    {V8M, 0xe840f000, 0xfff0f03f, "tt%7'a%6't%c\t%8-11r, %16-19r"},
    {ACQ, 0xe8d00faf, 0xfff00fff, "lda%c\t%12-15r, [%16-19R]"},
    {ACQ, 0xe8d00f8f, 0xfff00fff, "ldab%c\t%12-15r, [%16-19R]"},
    {ACQ, 0xe8d00f9f, 0xfff00fff, "ldah%c\t%12-15r, [%16-19R]"},
    {ACQ, 0xe8c00faf, 0xfff00fff, "stl%c\t%12-15r, [%16-19R]"},
    {ACQ, 0xe8c00f8f, 0xfff00fff, "stlb%c\t%12-15r, [%16-19R]"},
    {ACQ, 0xe8c00f9f, 0xfff00fff, "stlh%c\t%12-15r, [%16-19R]"},
    {ACQ, 0xe8d00fef, 0xfff00fff, "ldaex%c\t%12-15r, [%16-19R]"},
    {ACQ, 0xe8d00fcf, 0xfff00fff, "ldaexb%c\t%12-15r, [%16-19R]"},
    {ACQ, 0xe8d00fdf, 0xfff00fff, "ldaexh%c\t%12-15r, [%16-19R]"},
    {ACQ, 0xe8d000ff, 0xfff000ff, "ldaexd%c\t%12-15r, %8-11r, [%16-19R]"},
    {ACQ, 0xe8c00fe0, 0xfff00ff0, "stlex%c\t%0-3r, %12-15r, [%16-19R]"},
    {ACQ, 0xe8c00fc0, 0xfff00ff0, "stlexb%c\t%0-3r, %12-15r, [%16-19R]"},
    {ACQ, 0xe8c00fd0, 0xfff00ff0, "stlexh%c\t%0-3r, %12-15r, [%16-19R]"},
    {ACQ, 0xe8c000f0, 0xfff000f0, "stlexd%c\t%0-3R, %12-15r, %8-11r, [%16-19R]"},
    {BASE, 0xe8500f00, 0xfff00f00, "ldrex%c\t%12-15r, [%16-19r, #%0-7W]"},
    {BASE, 0xe8400000, 0xfff00000, "strex%c\t%8-11r, %12-15r, [%16-19r, #%0-7W]"},
    {BASE, 0xe8d00f4f, 0xfff00fff, "ldrexb%c\t%12-15r, [%16-19r]"},
    {BASE, 0xe8d00f5f, 0xfff00fff, "ldrexh%c\t%12-15r, [%16-19r]"},
    {V6K, 0xe8d0007f, 0xfff000ff, "ldrexd%c\t%12-15r, %8-11r, [%16-19r]"},
    {BASE, 0xe8c00f40, 0xfff00ff0, "strexb%c\t%0-3r, %12-15r, [%16-19r]"},
    {BASE, 0xe8c00f50, 0xfff00ff0, "strexh%c\t%0-3r, %12-15r, [%16-19r]"},
    {V6K, 0xe8c00070, 0xfff000f0, "strexd%c\t%0-3r, %12-15r, %8-11r, [%16-19r]"},

    // Doubleword and multiple transfers.
    {V6T2, 0xe8400000, 0xfe500000, "strd%c\t%12-15r, %8-11r, %A"},
    {V6T2, 0xe8500000, 0xfe500000, "ldrd%c\t%12-15r, %8-11r, %A%L"},
    {V6T2, 0xe8bd0000, 0xffff0000, "pop%c.w\t%m"},
    {V6T2, 0xe92d0000, 0xffff0000, "push%c.w\t%m"},
    {V6T2, 0xe8800000, 0xffd00000, "stm%c.w\t%16-19r%21'!, %m"},
    {V6T2, 0xe8900000, 0xffd00000, "ldm%c.w\t%16-19r%21'!, %m"},
    {V6T2, 0xe9000000, 0xffd00000, "stmdb%c\t%16-19r%21'!, %m"},
    {V6T2, 0xe9100000, 0xffd00000, "ldmdb%c\t%16-19r%21'!, %m"},

    // Data processing, shifted register; moves and shifts first.
    DP_REG_TEST("tst", 0),
    DP_REG("and", 0),
    DP_REG("bic", 1),
    {V6T2, 0xea4f0000, 0xffef70f0, "mov%20's%c.w\t%8-11r, %0-3r"},
    {V6T2, 0xea4f0000, 0xffef0030, "lsl%20's%c.w\t%8-11R, %0-3R, #%6-7,12-14d"},
    {V6T2, 0xea4f0010, 0xffef0030, "lsr%20's%c.w\t%8-11R, %0-3R, #%6-7,12-14d"},
    {V6T2, 0xea4f0020, 0xffef0030, "asr%20's%c.w\t%8-11R, %0-3R, #%6-7,12-14d"},
    {V6T2, 0xea4f0030, 0xffef70f0, "rrx%20's%c\t%8-11r, %0-3r"},
    {V6T2, 0xea4f0030, 0xffef0030, "ror%20's%c\t%8-11R, %0-3R, #%6-7,12-14d"},
    DP_REG("orr", 2),
    {V6T2, 0xea6f0000, 0xffef0000, "mvn%20's%c.w\t%8-11r, %S"},
    DP_REG("orn", 3),
    DP_REG_TEST("teq", 4),
    DP_REG("eor", 4),
    {V6T2, 0xeac00000, 0xfff00030, "pkhbt%c\t%8-11r, %16-19r, %S"},
    {V6T2, 0xeac00020, 0xfff00030, "pkhtb%c\t%8-11r, %16-19r, %S"},
    DP_REG_TEST("cmn", 8),
    DP_REG("add", 8),
    DP_REG("adc", 10),
    DP_REG("sbc", 11),
    DP_REG_TEST("cmp", 13),
    DP_REG("sub", 13),
    DP_REG("rsb", 14),

    // Data processing, modified immediate.
    DP_IMM_TEST("tst", 0),
    DP_IMM("and", 0),
    DP_IMM("bic", 1),
    {V6T2, 0xf04f0000, 0xfbef8000, "mov%20's%c.w\t%8-11r, %M"},
    DP_IMM("orr", 2),
    {V6T2, 0xf06f0000, 0xfbef8000, "mvn%20's%c\t%8-11r, %M"},
    DP_IMM("orn", 3),
    DP_IMM_TEST("teq", 4),
    DP_IMM("eor", 4),
    DP_IMM_TEST("cmn", 8),
    DP_IMM("add", 8),
    DP_IMM("adc", 10),
    DP_IMM("sbc", 11),
    DP_IMM_TEST("cmp", 13),
    DP_IMM("sub", 13),
    DP_IMM("rsb", 14),

    // Plain binary immediates, saturation, bit fields.
    {V6T2, 0xf20f0000, 0xfbff8000, "addw%c\t%8-11r, pc, %p"},
    {V6T2, 0xf2000000, 0xfbf08000, "addw%c\t%8-11r, %16-19r, %I"},
    {V6T2, 0xf2af0000, 0xfbff8000, "subw%c\t%8-11r, pc, %p"},
    {V6T2, 0xf2a00000, 0xfbf08000, "subw%c\t%8-11r, %16-19r, %I"},
    {BASE, 0xf2400000, 0xfbf08000, "movw%c\t%8-11r, %J"},
    {BASE, 0xf2c00000, 0xfbf08000, "movt%c\t%8-11r, %J"},
    {V6T2, 0xf3200000, 0xfff0f0e0, "ssat16%c\t%8-11r, #%0-4D, %16-19r"},
    {V6T2, 0xf3a00000, 0xfff0f0e0, "usat16%c\t%8-11r, #%0-4d, %16-19r"},
    {V6T2, 0xf3000000, 0xffd08020, "ssat%c\t%8-11r, #%0-4D, %16-19r%s"},
    {V6T2, 0xf3800000, 0xffd08020, "usat%c\t%8-11r, #%0-4d, %16-19r%s"},
    {V6T2, 0xf3400000, 0xfbf08000, "sbfx%c\t%8-11r, %16-19r, %F"},
    {V6T2, 0xf3c00000, 0xfbf08000, "ubfx%c\t%8-11r, %16-19r, %F"},
    {V6T2, 0xf36f0000, 0xfbff8000, "bfc%c\t%8-11r, %E"},
    {V6T2, 0xf3600000, 0xfbf08000, "bfi%c\t%8-11r, %16-19r, %E"},

    // Branches (after the control rows sharing their space).
    {V6T2, 0xf0008000, 0xf800d000, "b%22-25c.w\t%b%X"},
    {V6T2, 0xf0009000, 0xf800d000, "b%c.w\t%B%x"},
    {T, 0xf000d000, 0xf800d000, "bl%c\t%B%x"},
    {V5, 0xf000c000, 0xf800d000, "blx%c\t%B%x"},

    // Register shifts, extends, miscellaneous operations.
    {V6T2, 0xfa00f000, 0xffe0f0f0, "lsl%20's%c.w\t%8-11r, %16-19r, %0-3r"},
    {V6T2, 0xfa20f000, 0xffe0f0f0, "lsr%20's%c.w\t%8-11r, %16-19r, %0-3r"},
    {V6T2, 0xfa40f000, 0xffe0f0f0, "asr%20's%c.w\t%8-11r, %16-19r, %0-3r"},
    {V6T2, 0xfa60f000, 0xffe0f0f0, "ror%20's%c.w\t%8-11r, %16-19r, %0-3r"},
    {V6T2, 0xfa0ff080, 0xfffff0c0, "sxth%c.w\t%8-11r, %0-3r%R"},
    {V6T2, 0xfa1ff080, 0xfffff0c0, "uxth%c.w\t%8-11r, %0-3r%R"},
    {V6T2, 0xfa2ff080, 0xfffff0c0, "sxtb16%c\t%8-11r, %0-3r%R"},
    {V6T2, 0xfa3ff080, 0xfffff0c0, "uxtb16%c\t%8-11r, %0-3r%R"},
    {V6T2, 0xfa4ff080, 0xfffff0c0, "sxtb%c.w\t%8-11r, %0-3r%R"},
    {V6T2, 0xfa5ff080, 0xfffff0c0, "uxtb%c.w\t%8-11r, %0-3r%R"},
    {V6T2, 0xfa00f080, 0xfff0f0c0, "sxtah%c\t%8-11r, %16-19r, %0-3r%R"},
    {V6T2, 0xfa10f080, 0xfff0f0c0, "uxtah%c\t%8-11r, %16-19r, %0-3r%R"},
    {V6T2, 0xfa20f080, 0xfff0f0c0, "sxtab16%c\t%8-11r, %16-19r, %0-3r%R"},
    {V6T2, 0xfa30f080, 0xfff0f0c0, "uxtab16%c\t%8-11r, %16-19r, %0-3r%R"},
    {V6T2, 0xfa40f080, 0xfff0f0c0, "sxtab%c\t%8-11r, %16-19r, %0-3r%R"},
    {V6T2, 0xfa50f080, 0xfff0f0c0, "uxtab%c\t%8-11r, %16-19r, %0-3r%R"},
    {V6T2, 0xfa80f080, 0xfff0f0f0, "qadd%c\t%8-11r, %0-3r, %16-19r"},
    {V6T2, 0xfa80f090, 0xfff0f0f0, "qdadd%c\t%8-11r, %0-3r, %16-19r"},
    {V6T2, 0xfa80f0a0, 0xfff0f0f0, "qsub%c\t%8-11r, %0-3r, %16-19r"},
    {V6T2, 0xfa80f0b0, 0xfff0f0f0, "qdsub%c\t%8-11r, %0-3r, %16-19r"},
    {V6T2, 0xfa90f080, 0xfff0f0f0, "rev%c.w\t%8-11r, %16-19r"},
    {V6T2, 0xfa90f090, 0xfff0f0f0, "rev16%c.w\t%8-11r, %16-19r"},
    {V6T2, 0xfa90f0a0, 0xfff0f0f0, "rbit%c\t%8-11r, %16-19r"},
    {V6T2, 0xfa90f0b0, 0xfff0f0f0, "revsh%c.w\t%8-11r, %16-19r"},
    {V6T2, 0xfaa0f080, 0xfff0f0f0, "sel%c\t%8-11r, %16-19r, %0-3r"},
    PARALLEL("s", 0),
    PARALLEL("q", 1),
    PARALLEL("sh", 2),
    PARALLEL("u", 4),
    PARALLEL("uq", 5),
    PARALLEL("uh", 6),
    {V6T2, 0xfab0f080, 0xfff0f0f0, "clz%c\t%8-11r, %16-19r"},
    {CRC, 0xfac0f080, 0xfff0f0f0, "crc32b\t%8-11S, %16-19S, %0-3S"},
    {CRC, 0xfac0f090, 0xfff0f0f0, "crc32h\t%8-11S, %16-19S, %0-3S"},
    {CRC, 0xfac0f0a0, 0xfff0f0f0, "crc32w\t%8-11S, %16-19S, %0-3S"},
    {CRC, 0xfad0f080, 0xfff0f0f0, "crc32cb\t%8-11S, %16-19S, %0-3S"},
    {CRC, 0xfad0f090, 0xfff0f0f0, "crc32ch\t%8-11S, %16-19S, %0-3S"},
    {CRC, 0xfad0f0a0, 0xfff0f0f0, "crc32cw\t%8-11S, %16-19S, %0-3S"},

    // Multiplies and divides.
    {V6T2, 0xfb00f000, 0xfff0f0f0, "mul%c.w\t%8-11r, %16-19r, %0-3r"},
    {V6T2, 0xfb000000, 0xfff000f0, "mla%c\t%8-11r, %16-19r, %0-3r, %12-15r"},
    {V6T2, 0xfb000010, 0xfff000f0, "mls%c\t%8-11r, %16-19r, %0-3r, %12-15r"},
    {V6T2, 0xfb10f000, 0xfff0f0c0, "smul%5?tb%4?tb%c\t%8-11r, %16-19r, %0-3r"},
    {V6T2, 0xfb100000, 0xfff000c0, "smla%5?tb%4?tb%c\t%8-11r, %16-19r, %0-3r, %12-15r"},
    {V6T2, 0xfb20f000, 0xfff0f0e0, "smuad%4'x%c\t%8-11r, %16-19r, %0-3r"},
    {V6T2, 0xfb200000, 0xfff000e0, "smlad%4'x%c\t%8-11r, %16-19r, %0-3r, %12-15r"},
    {V6T2, 0xfb30f000, 0xfff0f0e0, "smulw%4?tb%c\t%8-11r, %16-19r, %0-3r"},
    {V6T2, 0xfb300000, 0xfff000e0, "smlaw%4?tb%c\t%8-11r, %16-19r, %0-3r, %12-15r"},
    {V6T2, 0xfb40f000, 0xfff0f0e0, "smusd%4'x%c\t%8-11r, %16-19r, %0-3r"},
    {V6T2, 0xfb400000, 0xfff000e0, "smlsd%4'x%c\t%8-11r, %16-19r, %0-3r, %12-15r"},
    {V6T2, 0xfb50f000, 0xfff0f0e0, "smmul%4'r%c\t%8-11r, %16-19r, %0-3r"},
    {V6T2, 0xfb500000, 0xfff000e0, "smmla%4'r%c\t%8-11r, %16-19r, %0-3r, %12-15r"},
    {V6T2, 0xfb600000, 0xfff000e0, "smmls%4'r%c\t%8-11r, %16-19r, %0-3r, %12-15r"},
    {V6T2, 0xfb70f000, 0xfff0f0f0, "usad8%c\t%8-11r, %16-19r, %0-3r"},
    {V6T2, 0xfb700000, 0xfff000f0, "usada8%c\t%8-11r, %16-19r, %0-3r, %12-15r"},
    {V6T2, 0xfb800000, 0xfff000f0, "smull%c\t%12-15R, %8-11R, %16-19R, %0-3R"},
    {DIV, 0xfb90f0f0, 0xfff0f0f0, "sdiv%c\t%8-11r, %16-19r, %0-3r"},
    {V6T2, 0xfba00000, 0xfff000f0, "umull%c\t%12-15R, %8-11R, %16-19R, %0-3R"},
    {DIV, 0xfbb0f0f0, 0xfff0f0f0, "udiv%c\t%8-11r, %16-19r, %0-3r"},
    {V6T2, 0xfbc00000, 0xfff000f0, "smlal%c\t%12-15R, %8-11R, %16-19R, %0-3R"},
    {V6T2, 0xfbc00080, 0xfff000c0, "smlal%5?tb%4?tb%c\t%12-15R, %8-11R, %16-19R, %0-3R"},
    {V6T2, 0xfbc000c0, 0xfff000e0, "smlald%4'x%c\t%12-15R, %8-11R, %16-19R, %0-3R"},
    {V6T2, 0xfbd000c0, 0xfff000e0, "smlsld%4'x%c\t%12-15R, %8-11R, %16-19R, %0-3R"},
    {V6T2, 0xfbe00000, 0xfff000f0, "umlal%c\t%12-15R, %8-11R, %16-19R, %0-3R"},
    {V6T2, 0xfbe00060, 0xfff000f0, "umaal%c\t%12-15R, %8-11R, %16-19R, %0-3R"},

    // Single loads and stores; preloads have Rt = 15.
    {V6T2, 0xf810f000, 0xff70f000, "pld%c\t%a"},
    {MP, 0xf830f000, 0xff70f000, "pldw%c\t%a"},
    {V7, 0xf910f000, 0xff70f000, "pli%c\t%a"},
    {V6T2, 0xf8000e00, 0xff900f00, "str%wt%c\t%12-15r, [%16-19r, #%0-7d]"},
    {V6T2, 0xf8100e00, 0xfe900f00, "ldr%wt%c\t%12-15r, [%16-19r, #%0-7d]"},
    {V6T2, 0xf8000000, 0xff100000, "str%w%c.w\t%12-15r, %a"},
    {V6T2, 0xf8100000, 0xfe100000, "ldr%w%c.w\t%12-15r, %a"},

    {V1, 0x00000000, 0x00000000, "\t\t@ <UNDEFINED> instruction: %0-31x"},
    {{0, 0, 0, 0}, 0, 0, nullptr},
};
