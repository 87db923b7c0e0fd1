// ARM disassembler: the A32 instruction table, one encoding a row, from
// specific to general (the first matching row wins).  Templates use the
// A32 escape dialect of arm-a32.cc.
#include "disasm/arm-tables.h"

namespace {

// Maps a 32-bit A32 instruction word to the text template that prints it. A row holds the feature
// set of its instruction, a value and a mask, then the template, and describes the words whose
// masked bits equal the value. The constants name feature sets of one bit each, and the macros
// expand to rows for families that differ in a few bits. A mask starting with 0x0 leaves the
// condition, bits 28 to 31, out of the comparison, while rows for unconditional encodings test
// those bits too. The table ends with a row whose template is null.
constexpr arm_isa_features V1 = arm_core1(0x1), V2 = arm_core1(0x2), V2A = arm_core1(0x4),
                           V3 = arm_core1(0x8), V3M = arm_core1(0x10), V4 = arm_core1(0x20),
                           V5 = arm_core1(0x80), V5E = arm_core1(0x200),
                           V5DUAL = arm_core1(0x400), V5J = arm_core1(0x800),
                           V6 = arm_core1(0x1000), V6K = arm_core1(0x2000),
                           V8 = arm_core1(0x4000), V6T2 = arm_core1(0x8000),
                           V7 = arm_core1(0x80000), MP = arm_core1(0x8000000),
                           SEC = arm_core1(0x10000000), DIV = arm_core1(0x40000000),
                           VIRT = arm_core1(0x80000000), PAN = arm_core2(0x1),
                           RAS = arm_core2(0x80), SB = arm_core2(0x2000),
                           CRC = arm_core2(0x80000);

}  // namespace

// Rd, Rn, Rm forms of the parallel add and subtract family for one prefix.
#define PARALLEL(prefix, op1)                                                              \
  {V6, 0x06000010 | (op1) << 20, 0x0ff000f0, prefix "add16%c\t%12-15R, %16-19R, %0-3R"},  \
      {V6, 0x06000030 | (op1) << 20, 0x0ff000f0, prefix "asx%c\t%12-15R, %16-19R, %0-3R"}, \
      {V6, 0x06000050 | (op1) << 20, 0x0ff000f0, prefix "sax%c\t%12-15R, %16-19R, %0-3R"}, \
      {V6, 0x06000070 | (op1) << 20, 0x0ff000f0, prefix "sub16%c\t%12-15R, %16-19R, %0-3R"}, \
      {V6, 0x06000090 | (op1) << 20, 0x0ff000f0, prefix "add8%c\t%12-15R, %16-19R, %0-3R"},  \
      {V6, 0x060000f0 | (op1) << 20, 0x0ff000f0, prefix "sub8%c\t%12-15R, %16-19R, %0-3R"}

// An extend with its rotation: the form without rotation first.
#define EXTEND(name, value, mask, operands)                                 \
  {V6, (value), (mask), name "%c\t" operands},                              \
      {V6, (value) | 0x400, (mask), name "%c\t" operands ", ror #8"},       \
      {V6, (value) | 0x800, (mask), name "%c\t" operands ", ror #16"},      \
      {V6, (value) | 0xc00, (mask), name "%c\t" operands ", ror #24"}
// The form without an addend is encoded with 15 in the Rn field, so both value and mask take in
// bits 16 to 19. For sxtb the value 0x06a00070 becomes 0x06af0070; the word 0xe6af0071 masked with
// 0x0fff0cf0 gives just that and prints as sxtb r0, r1. With bits 10 and 11 holding 1, as in
// 0xe6af0471, the second row of EXTEND matches and adds ror #8. The four rows differ in those two
// tested bits, so no word fits two of them.
#define EXTEND2(name, value) EXTEND(name, (value) | 0x000f0000, 0x0fff0cf0, "%12-15R, %0-3R")
// The mask leaves bits 16 to 19 free because Rn is a real operand here. It therefore also fits
// words with 15 in that field, which belong to EXTEND2, so in the table the EXTEND2 line with the
// same value has to come first. The word 0xe6a20071 fails the sxtb rows, since its Rn is 2, and
// then gives 0x06a00070 under this mask: sxtab r0, r2, r1. In the opposite order 0xe6af0071 would
// be printed as an sxtab as well.
#define EXTEND3(name, value) EXTEND(name, value, 0x0ff00cf0, "%12-15R, %16-19r, %0-3R")

// Data processing with operand 2 (bit 25 selects the immediate form).
#define DATA3(name, opcode) \
  {V1, (opcode) << 21, 0x0de00000, name "%20's%c\t%12-15r, %16-19r, %o"}
// Comparisons write no destination, so only Rn and operand 2 are printed. Unlike DATA3, the mask
// includes bit 20 and the value sets it: with that bit clear, these four opcodes are the space of
// other instructions such as mrs, msr and bx. Bit 25 stays untested, so one row covers register
// and immediate operands. For cmp, 10 << 21 is 0x01400000 and bit 20 makes it 0x01500000; the word
// 0xe3510001 masked with 0x0df00000 gives the same value and prints as a comparison of r1 with 1.
#define COMPARE(name, opcode) \
  {V1, (opcode) << 21 | 0x00100000, 0x0df00000, name "%p%c\t%16-19r, %o%O"}

// Several rows overlap on purpose, so a new row must go above every broader one that also fits its
// words. The multiply 0xe0010392 would pass the "and" row, as its bits under 0x0de00000 are all
// zero; the mul row above catches it through 0x90 in bits 4 to 7. Likewise 0xfa000000 is blx, but
// the later branch row ignores the condition bits and would take it. The stmfd row for 0x092d0010
// must precede push, which accepts any register list. The row with mask 0 fits every word and has
// to stay last before the terminator.
const arm_opcode_row a32_opcode_table[] = {
    {V1, 0xe1a00000, 0xffffffff, "nop\t\t\t@ (mov r0, r0)"},
    {V1, 0xe7f000f0, 0xfff000f0, "udf\t#%e"},

    // Armv8 acquire/release and barriers.
    {V8, 0x0320f005, 0x0fffffff, "sevl%c"},
    {V8, 0x01900c9f, 0x0ff00fff, "lda%c\t%12-15r, [%16-19R]"},
    {V8, 0x01d00c9f, 0x0ff00fff, "ldab%c\t%12-15r, [%16-19R]"},
    {V8, 0x01f00c9f, 0x0ff00fff, "ldah%c\t%12-15r, [%16-19R]"},
    {V8, 0x0180fc90, 0x0ff0fff0, "stl%c\t%0-3r, [%16-19R]"},
    {V8, 0x01c0fc90, 0x0ff0fff0, "stlb%c\t%0-3r, [%16-19R]"},
    {V8, 0x01e0fc90, 0x0ff0fff0, "stlh%c\t%0-3r, [%16-19R]"},
    {V8, 0x01900e9f, 0x0ff00fff, "ldaex%c\t%12-15r, [%16-19R]"},
    {V8, 0x01b00e9f, 0x0ff00fff, "ldaexd%c\t%12-15r, %12-15T, [%16-19R]"},
    {V8, 0x01d00e9f, 0x0ff00fff, "ldaexb%c\t%12-15r, [%16-19R]"},
    {V8, 0x01f00e9f, 0x0ff00fff, "ldaexh%c\t%12-15r, [%16-19R]"},
    {V8, 0x01800e90, 0x0ff00ff0, "stlex%c\t%12-15r, %0-3r, [%16-19R]"},
    {V8, 0x01a00e90, 0x0ff00ff0, "stlexd%c\t%12-15r, %0-3r, %0-3T, [%16-19R]"},
    {V8, 0x01c00e90, 0x0ff00ff0, "stlexb%c\t%12-15r, %0-3r, [%16-19R]"},
    {V8, 0x01e00e90, 0x0ff00ff0, "stlexh%c\t%12-15r, %0-3r, [%16-19R]"},
    {V8, 0xf57ff040, 0xffffffff, "ssbb"},
    {V8, 0xf57ff044, 0xffffffff, "pssbb"},
    {SB, 0xf57ff070, 0xffffffff, "sb"},
    {CRC, 0xe1000040, 0xfff002f0, "crc32b\t%12-15R, %16-19R, %0-3R"},
    {CRC, 0xe1200040, 0xfff002f0, "crc32h\t%12-15R, %16-19R, %0-3R"},
    {CRC, 0xe1400040, 0xfff002f0, "crc32w\t%12-15R, %16-19R, %0-3R"},
    {CRC, 0xe1000240, 0xfff002f0, "crc32cb\t%12-15R, %16-19R, %0-3R"},
    {CRC, 0xe1200240, 0xfff002f0, "crc32ch\t%12-15R, %16-19R, %0-3R"},
    {CRC, 0xe1400240, 0xfff002f0, "crc32cw\t%12-15R, %16-19R, %0-3R"},
    {RAS, 0x0320f010, 0x0fffffff, "esb%c"},
    {PAN, 0xf1100000, 0xfffffdff, "setpan\t#%9-9d"},

    // Virtualization and security extensions.
    {VIRT, 0x0160006e, 0x0fffffff, "eret%c"},
    {VIRT, 0x01400070, 0x0ff000f0, "hvc%c\t%e"},
    {VIRT, 0x0120f200, 0x0fb0f2f0, "msr%c\t%C, %0-3r"},
    {VIRT, 0x01000200, 0x0fb00eff, "mrs%c\t%12-15R, %R"},
    {SEC, 0x01600070, 0x0ff000f0, "smc%c\t%e"},

    // Multiprocessing and Armv7 hints and barriers.
    {MP, 0xf510f000, 0xfd70f000, "pldw\t%a"},
    {V7, 0xf450f000, 0xfd70f000, "pli\t%P"},
    {V7, 0x0320f0f0, 0x0ffffff0, "dbg%c\t#%0-3d"},
    {V7, 0xf57ff050, 0xfffffff0, "dmb\t%U"},
    {V7, 0xf57ff040, 0xfffffff0, "dsb\t%U"},
    {V7, 0xf57ff060, 0xfffffff0, "isb\t%U"},
    {DIV, 0x0710f010, 0x0ff0f0f0, "sdiv%c\t%16-19r, %0-3r, %8-11r"},
    {DIV, 0x0730f010, 0x0ff0f0f0, "udiv%c\t%16-19r, %0-3r, %8-11r"},

    // Armv6T2.
    {V6T2, 0x07c0001f, 0x0fe0007f, "bfc%c\t%12-15R, %E"},
    {V6T2, 0x07c00010, 0x0fe00070, "bfi%c\t%12-15R, %0-3r, %E"},
    {V6T2, 0x00600090, 0x0ff000f0, "mls%c\t%16-19R, %0-3R, %8-11R, %12-15R"},
    {V6T2, 0x002000b0, 0x0f3000f0, "strht%c\t%12-15R, %S"},
    {V6T2, 0x003000b0, 0x0f3000f0, "ldrht%c\t%12-15R, %S"},
    {V6T2, 0x003000d0, 0x0f3000f0, "ldrsbt%c\t%12-15R, %S"},
    {V6T2, 0x003000f0, 0x0f3000f0, "ldrsht%c\t%12-15R, %S"},
    {V6T2, 0x03000000, 0x0ff00000, "movw%c\t%12-15R, %V"},
    {V6T2, 0x03400000, 0x0ff00000, "movt%c\t%12-15R, %V"},
    {V6T2, 0x06ff0f30, 0x0fff0ff0, "rbit%c\t%12-15R, %0-3R"},
    {V6T2, 0x07a00050, 0x0fa00070, "%22?usbfx%c\t%12-15r, %0-3r, #%7-11d, #%16-20W"},

    // Armv6K.
    {V6K, 0xf57ff01f, 0xffffffff, "clrex"},
    {V6K, 0x01d00f9f, 0x0ff00fff, "ldrexb%c\t%12-15R, [%16-19R]"},
    {V6K, 0x01b00f9f, 0x0ff00fff, "ldrexd%c\t%12-15r, %12-15T, [%16-19R]"},
    {V6K, 0x01f00f9f, 0x0ff00fff, "ldrexh%c\t%12-15R, [%16-19R]"},
    {V6K, 0x01c00f90, 0x0ff00ff0, "strexb%c\t%12-15R, %0-3R, [%16-19R]"},
    {V6K, 0x01a00f90, 0x0ff00ff0, "strexd%c\t%12-15R, %0-3r, %0-3T, [%16-19R]"},
    {V6K, 0x01e00f90, 0x0ff00ff0, "strexh%c\t%12-15R, %0-3R, [%16-19R]"},
    {V6K, 0x0320f000, 0x0fffffff, "nop%c"},
    {V6K, 0x0320f001, 0x0fffffff, "yield%c"},
    {V6K, 0x0320f002, 0x0fffffff, "wfe%c"},
    {V6K, 0x0320f003, 0x0fffffff, "wfi%c"},
    {V6K, 0x0320f004, 0x0fffffff, "sev%c"},
    {V6K, 0x0320f014, 0x0fffffff, "csdb%c"},
    {V6K, 0x0320f000, 0x0fffff00, "hint%c\t#%0-7d"},

    // Armv6.
    {V6, 0xf1080000, 0xfffffe3f, "cpsie\t%8'a%7'i%6'f"},
    {V6, 0xf10a0000, 0xfffffe20, "cpsie\t%8'a%7'i%6'f, #%0-4d"},
    {V6, 0xf10c0000, 0xfffffe3f, "cpsid\t%8'a%7'i%6'f"},
    {V6, 0xf10e0000, 0xfffffe20, "cpsid\t%8'a%7'i%6'f, #%0-4d"},
    {V6, 0xf1000000, 0xfff1fe20, "cps\t#%0-4d"},
    {V6, 0xf1010000, 0xfffffdff, "setend\t%9?ble"},
    {V6, 0xf8100000, 0xfe500000, "rfe%23?id%24?ba\t%16-19r%21'!"},
    {V6, 0xf84d0000, 0xfe5f0000, "srs%23?id%24?ba\t%16-19r%21'!, #%0-4d"},
    {V6, 0x06bf0f30, 0x0fff0ff0, "rev%c\t%12-15R, %0-3R"},
    {V6, 0x06bf0fb0, 0x0fff0ff0, "rev16%c\t%12-15R, %0-3R"},
    {V6, 0x06ff0fb0, 0x0fff0ff0, "revsh%c\t%12-15R, %0-3R"},
    {V6, 0x06800010, 0x0ff00ff0, "pkhbt%c\t%12-15R, %16-19R, %0-3R"},
    {V6, 0x06800010, 0x0ff00070, "pkhbt%c\t%12-15R, %16-19R, %0-3R, lsl #%7-11d"},
    {V6, 0x06800050, 0x0ff00ff0, "pkhtb%c\t%12-15R, %16-19R, %0-3R, asr #32"},
    {V6, 0x06800050, 0x0ff00070, "pkhtb%c\t%12-15R, %16-19R, %0-3R, asr #%7-11d"},
    PARALLEL("s", 1),
    PARALLEL("q", 2),
    PARALLEL("sh", 3),
    PARALLEL("u", 5),
    PARALLEL("uq", 6),
    PARALLEL("uh", 7),
    EXTEND2("sxtb16", 0x06800070),
    EXTEND3("sxtab16", 0x06800070),
    EXTEND2("sxtb", 0x06a00070),
    EXTEND3("sxtab", 0x06a00070),
    EXTEND2("sxth", 0x06b00070),
    EXTEND3("sxtah", 0x06b00070),
    EXTEND2("uxtb16", 0x06c00070),
    EXTEND3("uxtab16", 0x06c00070),
    EXTEND2("uxtb", 0x06e00070),
    EXTEND3("uxtab", 0x06e00070),
    EXTEND2("uxth", 0x06f00070),
    EXTEND3("uxtah", 0x06f00070),
    {V6, 0x068000b0, 0x0ff000f0, "sel%c\t%12-15R, %16-19R, %0-3R"},
    {V6, 0x0700f010, 0x0ff0f0d0, "smuad%5'x%c\t%16-19R, %0-3R, %8-11R"},
    {V6, 0x0700f050, 0x0ff0f0d0, "smusd%5'x%c\t%16-19R, %0-3R, %8-11R"},
    {V6, 0x07000010, 0x0ff000d0, "smlad%5'x%c\t%16-19R, %0-3R, %8-11R, %12-15R"},
    {V6, 0x07000050, 0x0ff000d0, "smlsd%5'x%c\t%16-19R, %0-3R, %8-11R, %12-15R"},
    {V6, 0x07400010, 0x0ff000d0, "smlald%5'x%c\t%12-15Ru, %16-19Ru, %0-3R, %8-11R"},
    {V6, 0x07400050, 0x0ff000d0, "smlsld%5'x%c\t%12-15Ru, %16-19Ru, %0-3R, %8-11R"},
    {V6, 0x0750f010, 0x0ff0f0d0, "smmul%5'r%c\t%16-19R, %0-3R, %8-11R"},
    {V6, 0x07500010, 0x0ff000d0, "smmla%5'r%c\t%16-19R, %0-3R, %8-11R, %12-15R"},
    {V6, 0x075000d0, 0x0ff000d0, "smmls%5'r%c\t%16-19R, %0-3R, %8-11R, %12-15R"},
    {V6, 0x0780f010, 0x0ff0f0f0, "usad8%c\t%16-19R, %0-3R, %8-11R"},
    {V6, 0x07800010, 0x0ff000f0, "usada8%c\t%16-19R, %0-3R, %8-11R, %12-15R"},
    {V6, 0x06a00f30, 0x0ff00ff0, "ssat16%c\t%12-15R, #%16-19W, %0-3R"},
    {V6, 0x06e00f30, 0x0ff00ff0, "usat16%c\t%12-15R, #%16-19d, %0-3R"},
    {V6, 0x06a00010, 0x0fe00ff0, "ssat%c\t%12-15R, #%16-20W, %0-3R"},
    {V6, 0x06a00010, 0x0fe00070, "ssat%c\t%12-15R, #%16-20W, %0-3R, lsl #%7-11d"},
    {V6, 0x06a00050, 0x0fe00070, "ssat%c\t%12-15R, #%16-20W, %0-3R, asr #%7-11d"},
    {V6, 0x06e00010, 0x0fe00ff0, "usat%c\t%12-15R, #%16-20d, %0-3R"},
    {V6, 0x06e00010, 0x0fe00070, "usat%c\t%12-15R, #%16-20d, %0-3R, lsl #%7-11d"},
    {V6, 0x06e00050, 0x0fe00070, "usat%c\t%12-15R, #%16-20d, %0-3R, asr #%7-11d"},
    {V6, 0x01900f9f, 0x0ff00fff, "ldrex%c\t%12-15R, [%16-19R]"},
    {V6, 0x01800f90, 0x0ff00ff0, "strex%c\t%12-15R, %0-3R, [%16-19R]"},
    {V6, 0x00400090, 0x0ff000f0, "umaal%c\t%12-15R, %16-19R, %0-3R, %8-11R"},

    // Armv5TEJ, Armv5TE and Armv5.
    {V5J, 0x012fff20, 0x0ffffff0, "bxj%c\t%0-3R"},
    {V5DUAL, 0xf550f000, 0xfd70f000, "pld\t%a"},
    {V5DUAL, 0x000000d0, 0x0e1000f0, "ldrd%c\t%12-15r, %12-15T, %s"},
    {V5DUAL, 0x000000f0, 0x0e1000f0, "strd%c\t%12-15r, %12-15T, %s"},
    {V5E, 0x01000080, 0x0ff00090, "smla%5?tb%6?tb%c\t%16-19R, %0-3R, %8-11R, %12-15R"},
    {V5E, 0x01200080, 0x0ff000b0, "smlaw%6?tb%c\t%16-19R, %0-3R, %8-11R, %12-15R"},
    {V5E, 0x012000a0, 0x0ff000b0, "smulw%6?tb%c\t%16-19R, %0-3R, %8-11R"},
    {V5E, 0x01400080, 0x0ff00090, "smlal%5?tb%6?tb%c\t%12-15Ru, %16-19Ru, %0-3R, %8-11R"},
    {V5E, 0x01600080, 0x0ff00090, "smul%5?tb%6?tb%c\t%16-19R, %0-3R, %8-11R"},
    {V5E, 0x01000050, 0x0ff000f0, "qadd%c\t%12-15R, %0-3R, %16-19R"},
    {V5E, 0x01400050, 0x0ff000f0, "qdadd%c\t%12-15R, %0-3R, %16-19R"},
    {V5E, 0x01200050, 0x0ff000f0, "qsub%c\t%12-15R, %0-3R, %16-19R"},
    {V5E, 0x01600050, 0x0ff000f0, "qdsub%c\t%12-15R, %0-3R, %16-19R"},
    {V5, 0x016f0f10, 0x0fff0ff0, "clz%c\t%12-15R, %0-3R"},
    {V5, 0x012fff30, 0x0ffffff0, "blx%c\t%0-3R"},
    {V5, 0xfa000000, 0xfe000000, "blx\t%B"},
    {V5, 0xe1200070, 0xfff000f0, "bkpt\t#%e"},
    {V8, 0xe1000070, 0xfff000f0, "hlt\t#%e"},

    // Armv4, Armv3M, Armv3, Armv2a, Armv2.
    {V4, 0x012fff10, 0x0ffffff0, "bx%c\t%0-3r%T"},
    {V4, 0x000000b0, 0x0e1000f0, "strh%c\t%12-15R, %s"},
    {V4, 0x001000b0, 0x0e1000f0, "ldrh%c\t%12-15R, %s"},
    {V4, 0x001000d0, 0x0e1000f0, "ldrsb%c\t%12-15R, %s"},
    {V4, 0x001000f0, 0x0e1000f0, "ldrsh%c\t%12-15R, %s"},
    {V3M, 0x00800090, 0x0fa000f0, "%22?sumull%20's%c\t%12-15Ru, %16-19Ru, %0-3R, %8-11R"},
    {V3M, 0x00a00090, 0x0fa000f0, "%22?sumlal%20's%c\t%12-15Ru, %16-19Ru, %0-3R, %8-11R"},
    {V3, 0x010f0000, 0x0fbf0fff, "mrs%c\t%12-15R, %22?SCPSR"},
    {V3, 0x0320f000, 0x0fb0f000, "msr%c\t%C, %o"},
    {V3, 0x0120f000, 0x0fb0fff0, "msr%c\t%C, %0-3r"},
    {V2A, 0x01000090, 0x0fb000f0, "swp%22'b%c\t%12-15RU, %0-3Ru, [%16-19RuU]"},
    {V2, 0x00000090, 0x0fe000f0, "mul%20's%c\t%16-19R, %0-3R, %8-11R"},
    {V2, 0x00200090, 0x0fe000f0, "mla%20's%c\t%16-19R, %0-3R, %8-11R, %12-15R"},

    // Armv1: data processing.  The move forms of each shift come first.
    DATA3("and", 0),
    DATA3("eor", 1),
    DATA3("sub", 2),
    DATA3("rsb", 3),
    DATA3("add", 4),
    DATA3("adc", 5),
    DATA3("sbc", 6),
    DATA3("rsc", 7),
    COMPARE("tst", 8),
    COMPARE("teq", 9),
    COMPARE("cmp", 10),
    COMPARE("cmn", 11),
    DATA3("orr", 12),
    {V1, 0x01a00000, 0x0fef0ff0, "mov%20's%c\t%12-15r, %0-3r"},
    {V1, 0x01a00000, 0x0fef0060, "lsl%20's%c\t%12-15R, %q"},
    {V1, 0x01a00010, 0x0fef00f0, "lsl%20's%c\t%12-15R, %q"},
    {V1, 0x01a00020, 0x0fef0060, "lsr%20's%c\t%12-15R, %q"},
    {V1, 0x01a00030, 0x0fef00f0, "lsr%20's%c\t%12-15R, %q"},
    {V1, 0x01a00040, 0x0fef0060, "asr%20's%c\t%12-15R, %q"},
    {V1, 0x01a00050, 0x0fef00f0, "asr%20's%c\t%12-15R, %q"},
    {V1, 0x01a00060, 0x0fef0ff0, "rrx%20's%c\t%12-15r, %0-3r"},
    {V1, 0x01a00060, 0x0fef0060, "ror%20's%c\t%12-15R, %q"},
    {V1, 0x01a00070, 0x0fef00f0, "ror%20's%c\t%12-15R, %q"},
    {V1, 0x01a00000, 0x0def0000, "mov%20's%c\t%12-15r, %o"},
    {V1, 0x01c00000, 0x0de00000, "bic%20's%c\t%12-15r, %16-19r, %o"},
    {V1, 0x01e00000, 0x0de00000, "mvn%20's%c\t%12-15r, %o"},

    // Loads and stores; a register offset with bit 4 set is a media encoding.
    {V1, 0x06000010, 0x0e000010, "\t\t@ <UNDEFINED> instruction: %0-31x"},
    {V1, 0x04000000, 0x0c100000, "str%22'b%t%c\t%12-15r, %a"},
    {V1, 0x04100000, 0x0c100000, "ldr%22'b%t%c\t%12-15r, %a"},

    // Block transfers: single-register pushes and pops stay stm/ldm forms.
    {V1, 0x092d0001, 0x0fffffff, "stmfd%c\t%16-19R!, %m"},
    {V1, 0x092d0002, 0x0fffffff, "stmfd%c\t%16-19R!, %m"},
    {V1, 0x092d0004, 0x0fffffff, "stmfd%c\t%16-19R!, %m"},
    {V1, 0x092d0008, 0x0fffffff, "stmfd%c\t%16-19R!, %m"},
    {V1, 0x092d0010, 0x0fffffff, "stmfd%c\t%16-19R!, %m"},
    {V1, 0x092d0020, 0x0fffffff, "stmfd%c\t%16-19R!, %m"},
    {V1, 0x092d0040, 0x0fffffff, "stmfd%c\t%16-19R!, %m"},
    {V1, 0x092d0080, 0x0fffffff, "stmfd%c\t%16-19R!, %m"},
    {V1, 0x092d0100, 0x0fffffff, "stmfd%c\t%16-19R!, %m"},
    {V1, 0x092d0200, 0x0fffffff, "stmfd%c\t%16-19R!, %m"},
    {V1, 0x092d0400, 0x0fffffff, "stmfd%c\t%16-19R!, %m"},
    {V1, 0x092d0800, 0x0fffffff, "stmfd%c\t%16-19R!, %m"},
    {V1, 0x092d1000, 0x0fffffff, "stmfd%c\t%16-19R!, %m"},
    {V1, 0x092d2000, 0x0fffffff, "stmfd%c\t%16-19R!, %m"},
    {V1, 0x092d4000, 0x0fffffff, "stmfd%c\t%16-19R!, %m"},
    {V1, 0x092d8000, 0x0fffffff, "stmfd%c\t%16-19R!, %m"},
    {V1, 0x092d0000, 0x0fff0000, "push%c\t%m"},
    {V1, 0x08bd0001, 0x0fffffff, "ldmfd%c\t%16-19R!, %m"},
    {V1, 0x08bd0002, 0x0fffffff, "ldmfd%c\t%16-19R!, %m"},
    {V1, 0x08bd0004, 0x0fffffff, "ldmfd%c\t%16-19R!, %m"},
    {V1, 0x08bd0008, 0x0fffffff, "ldmfd%c\t%16-19R!, %m"},
    {V1, 0x08bd0010, 0x0fffffff, "ldmfd%c\t%16-19R!, %m"},
    {V1, 0x08bd0020, 0x0fffffff, "ldmfd%c\t%16-19R!, %m"},
    {V1, 0x08bd0040, 0x0fffffff, "ldmfd%c\t%16-19R!, %m"},
    {V1, 0x08bd0080, 0x0fffffff, "ldmfd%c\t%16-19R!, %m"},
    {V1, 0x08bd0100, 0x0fffffff, "ldmfd%c\t%16-19R!, %m"},
    {V1, 0x08bd0200, 0x0fffffff, "ldmfd%c\t%16-19R!, %m"},
    {V1, 0x08bd0400, 0x0fffffff, "ldmfd%c\t%16-19R!, %m"},
    {V1, 0x08bd0800, 0x0fffffff, "ldmfd%c\t%16-19R!, %m"},
    {V1, 0x08bd1000, 0x0fffffff, "ldmfd%c\t%16-19R!, %m"},
    {V1, 0x08bd2000, 0x0fffffff, "ldmfd%c\t%16-19R!, %m"},
    {V1, 0x08bd4000, 0x0fffffff, "ldmfd%c\t%16-19R!, %m"},
    {V1, 0x08bd8000, 0x0fffffff, "ldmfd%c\t%16-19R!, %m"},
    {V1, 0x08bd0000, 0x0fff0000, "pop%c\t%m"},
    {V1, 0x08800000, 0x0f900000, "stm%c\t%16-19R%21'!, %m%22'^"},
    {V1, 0x08900000, 0x0f900000, "ldm%c\t%16-19R%21'!, %m%22'^"},
    {V1, 0x08000000, 0x0e100000, "stm%23?id%24?ba%c\t%16-19R%21'!, %m%22'^"},
    {V1, 0x08100000, 0x0e100000, "ldm%23?id%24?ba%c\t%16-19R%21'!, %m%22'^"},

    // Branches and supervisor calls.
    {V1, 0x0a000000, 0x0e000000, "b%24'l%c\t%b"},
    {V1, 0x0f000000, 0x0f000000, "svc%c\t%0-23x"},
    {V1, 0x00000000, 0x00000000, "\t\t@ <UNDEFINED> instruction: %0-31x"},
    {{0, 0, 0, 0}, 0, 0, nullptr},
};
