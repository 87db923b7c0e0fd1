// The A32, coprocessor and Thumb printers on single units: templates,
// escapes, IT-block conditions and the styles of the pieces printed.
#include <gtest/gtest.h>

#include "disasm/arm-tables.h"
#include "tests/disasm-arm/arm-fixture.h"

namespace {

// Checks printed text, output styles, recorded branch facts, feature tests and name tables of the
// Arm disassembler. Most coverage is rows of this struct: print_last loads the units into a new
// context, prints them in order, and the parameterized test compares the final line with the
// expected text. Earlier units in a row exist to move the address or open an IT block. Later tests
// drive a context directly, and the iWMMXt ones hand their own small opcode tables to the
// coprocessor printer, reusing the state that an ordinary print attached.
struct print_case {
  const char* what;
  bool thumb;
  uint64_t machine;
  std::vector<uint32_t> units;  // A32 words, or Thumb halfwords
  const char* expected;         // text of the last unit
};

// Printing the whole sequence, not just the last unit, is what lets an IT instruction affect the
// unit after it. If no lines come back the result is an empty string, so the comparison fails
// instead of back() being called on an empty vector.
std::string print_last(const print_case& c) {
  armtest::context ctx(false, c.machine, c.machine != 0);
  if (c.thumb) ctx.options("force-thumb");
  ctx.words(c.units, c.thumb ? 2 : 4);
  std::vector<std::string> lines = ctx.print_all();
  return lines.empty() ? "" : lines.back();
}

class PrintCases : public ::testing::TestWithParam<print_case> {};

// Parameterized tests are named by row index, so the row's own description is added to the failure
// message to identify it.
TEST_P(PrintCases, PrintsTheSpecifiedText) {
  const print_case& c = GetParam();
  EXPECT_EQ(print_last(c), c.expected) << c.what;
}

// Units start at address 0 and the A32 pc reads as the instruction's address plus 8. The literal
// load gives 0+8+16 = 0x18; the branch at 4 with offset -8 gives 4+8-8 = 4; blx with H set adds 2,
// giving 0xa. Immediate 0x101 is 1 rotated right by 2, or 0x40000000, whereas 0x104 is 4 rotated
// by 2, equal to 1, which has a shorter encoding, so both parts are printed. The bfc row has lsb 5
// and msb 3, hence the invalid range.
const print_case kA32Cases[] = {
    {"exact nop row before the mov rows", false, 0, {0xe1a00000}, "nop\t\t\t@ (mov r0, r0)"},
    {"non-canonical rotation keeps imm8 and rotation", false, 0, {0xe3a00104}, "mov\tr0, #4, 2"},
    {"canonical rotation prints the value", false, 0, {0xe3a00101},
     "mov\tr0, #1073741824\t@ 0x40000000"},
    {"cond 0xF only matches rows covering bits 28-31", false, 0, {0xf57ff04f}, "dsb\tsy"},
    {"isb sy", false, 0, {0xf57ff06f}, "isb\tsy"},
    {"isb with another option prints the number", false, 0, {0xf57ff06e}, "isb\t#14"},
    {"PC-relative halfword with U clear and offset 0", false, 0, {0xe15f00b0},
     "ldrh\tr0, [pc, #-0]\t@ 0x00000008"},
    {"word load from the literal pool", false, 0, {0xe59f0010},
     "ldr\tr0, [pc, #16]\t@ 0x00000018"},
    {"post-indexed register offset", false, 0, {0xe6910102}, "ldr\tr0, [r1], r2, lsl #2"},
    {"negative immediate, writeback", false, 0, {0xe5310004}, "ldr\tr0, [r1, #-4]!"},
    {"register shift by register", false, 0, {0xe0810312}, "add\tr0, r1, r2, lsl r3"},
    {"rrx", false, 0, {0xe0810062}, "add\tr0, r1, r2, rrx"},
    {"shift amount 0 of lsr means 32", false, 0, {0xe0810022}, "add\tr0, r1, r2, lsr #32"},
    {"move with a shift is the shift mnemonic", false, 0, {0xe1b00142}, "asrs\tr0, r2, #2"},
    {"bx, conditional", false, 0, {0x012fff1e}, "bxeq\tlr"},
    {"bx on armv4 notes Armv4T", false, 5, {0xe12fff1e}, "bx\tlr\t@ from Armv4T onwards"},
    {"single-register push stays stmfd", false, 0, {0xe92d0001}, "stmfd\tsp!, {r0}"},
    {"push of several registers", false, 0, {0xe92d4030}, "push\t{r4, r5, lr}"},
    {"empty register list is unpredictable", false, 0, {0xe8900000},
     "ldm\tr0, {}\t@ <UNPREDICTABLE>"},
    {"swp with Rn equal to Rt is unpredictable", false, 0, {0xe1010092},
     "swp\tr0, r2, [r1]"},
    {"swp with Rn = Rm", false, 0, {0xe1020092}, "swp\tr0, r2, [r2]\t@ <UNPREDICTABLE>"},
    {"umull with equal destination registers", false, 0, {0xe0811293},
     "umull\tr1, r1, r3, r2\t@ <UNPREDICTABLE>"},
    {"branch target", false, 0, {0xe1a00000, 0xeafffffe}, "b\t0x00000004"},
    {"blx immediate with H set", false, 0, {0xfb000000}, "blx\t0x0000000a"},
    {"movw immediate", false, 0, {0xe3012234}, "movw\tr2, #4660\t@ 0x1234"},
    {"bfi", false, 0, {0xe7c70211}, "bfi\tr0, r1, #4, #4"},
    {"bfc with msb below lsb", false, 0, {0xe7c3029f}, "bfc\tr0, (invalid: 5:3)"},
    {"msr field mask", false, 0, {0xe129f000}, "msr\tCPSR_fc, r0"},
    {"mrs of a banked register", false, 0, {0xe1050200}, "mrs\tr0, SP_usr"},
    {"svc", false, 0, {0xef000011}, "svc\t0x00000011"},
    {"bkpt", false, 0, {0xe1200071}, "bkpt\t#1"},
    {"clz", false, 0, {0xe16f0f11}, "clz\tr0, r1"},
    {"no A32 rows on an M-profile machine", false, 20, {0xe1a00000},
     "\t\t@ <UNDEFINED> instruction: e1a00000"},
    {"smulbt", false, 0, {0xe16002c1}, "smulbt\tr0, r1, r2"},
    {"unsigned saturate with shift", false, 0, {0xe6e50151}, "usat\tr0, #5, r1, asr #2"},
    {"extend with rotation", false, 0, {0xe6af0471}, "sxtb\tr0, r1, ror #8"},
    {"extend and add", false, 0, {0xe6a20071}, "sxtab\tr0, r2, r1"},
    {"parallel add", false, 0, {0xe6510f12}, "uadd16\tr0, r1, r2"},
};
// The prefix and the row's position form the test name, so inserting a row in the middle renumbers
// the tests after it. Append rows if names are used in filters.
INSTANTIATE_TEST_SUITE_P(A32, PrintCases, ::testing::ValuesIn(kA32Cases));

// Several words appear under two machines to pin which table wins: 0xed901e01 is ldc on machine 0
// but an MVE load on 27. Offsets are stored in words: 0x89 is 137, times 4 is 548, negative with U
// clear, and the comment shows the same value as 32-bit two's complement. The vldmia count 0x28 is
// 40 words, or 20 doubles, so a list from d16 would end at d35 and the last register is printed as
// an overflow. Register 15 as an mrc destination means the flags.
const print_case kCoprocessorCases[] = {
    {"vldr single", false, 0, {0xed910a01}, "vldr\ts0, [r1, #4]"},
    {"vldr double, PC-relative", false, 0, {0xed9f0b02}, "vldr\td0, [pc, #8]\t@ 0x00000010"},
    {"vadd.f64", false, 0, {0xee310b02}, "vadd.f64\td0, d1, d2"},
    {"conditional vmul.f32", false, 0, {0x0e200a81}, "vmuleq.f32\ts0, s1, s2"},
    {"VFP immediate 0x70 is 1.0", false, 0, {0xeeb70a00},
     "vmov.f32\ts0, #112\t@ 0x3f800000  1.0"},
    {"VFP immediate 0xf8 is -1.5", false, 0, {0xeebf0a08},
     "vmov.f32\ts0, #248\t@ 0xbfc00000 -1.5"},
    {"VFP immediate 0x01", false, 0, {0xeeb00a01},
     "vmov.f32\ts0, #1\t@ 0x40080000  2.125"},
    {"vpush list", false, 0, {0xed2d8b04}, "vpush\t{d8-d9}"},
    {"vldmia of 20 doubles from d16", false, 0, {0xecd00b28},
     "vldmia\tr0, {d16-<overflow reg d35>}"},
    {"vmrs to APSR", false, 0, {0xeef1fa10}, "vmrs\tAPSR_nzcv, fpscr"},
    {"vcvt to signed integer", false, 0, {0xeebd0ac0}, "vcvt.s32.f32\ts0, s0"},
    {"vsel condition", false, 0, {0xfe200a81}, "vselge.f32\ts0, s1, s2"},
    {"mcr on a generic coprocessor", false, 0, {0xee010f10},
     "mcr\tp15, #0, r0, c1, c0, #0"},
    {"mcr2 with cp 10 is unpredictable", false, 0, {0xfe000a10},
     "mcr2\tp10, #0, r0, c0, c0, #0\t@ <UNPREDICTABLE>"},
    {"ldc unindexed form", false, 0, {0xec901e05}, "ldc\tp14, c1, [r0], {5}"},
    {"ldc on a generic coprocessor, pre-indexed", false, 0, {0xed901e01},
     "ldc\tp14, c1, [r0, #4]"},
    {"ldc with cp 14 on the MVE machine is an MVE load", true, 27, {0xed90, 0x1e01},
     "vldrb.u8\tq0, [r0, #1]"},
    {"mrrc marks equal registers", false, 0, {0xec510f10},
     "mrrc\tp15, #1, r0, r1, c0"},
    {"vmsr to an implementation-defined register", false, 0, {0xeee51a10},
     "vmsr\t<impl def 0x5>, r1"},
    {"Armv8.1-M system register move", true, 27, {0xeeef, 0x7a10}, "vmsr\tfpcxts, r7"},
    {"Armv8.1-M system register store, post-indexed", true, 27, {0xec2e, 0x4fd9},
     "vstr\tFPSCR_nzcvqc, [lr], #-356\t@ 0xfffffe9c"},
    {"P and W clear is an MVE scatter, not a system register store", true, 27, {0xec80, 0x0fd3},
     "vstrd.64\tq0, [r0, q1, uxtw #3]"},
    {"mrc to register 15 writes the flags", false, 0, {0xee9bffd1},
     "mrc\tp15, #4, APSR_nzcv, c11, c1, #6"},
    {"mrc2 to register 15 writes the flags", false, 0, {0xfe32f279},
     "mrc2\tp2, #1, APSR_nzcv, c2, c9, #3"},
    {"mrc to APSR_nzcv with cp 10 stays undefined", false, 0, {0xee3efa10},
     "\t\t@ <UNDEFINED> instruction: 0xee3efa10"},
    {"generic coprocessor load on Armv7E-M", true, 22, {0xed11, 0x5d89},
     "ldc\tp13, c5, [r1, #-548]\t@ 0xfffffddc"},
    {"generic coprocessor move on the MVE machine", true, 27, {0xee71, 0xc5de},
     "mrc\tp5, #3, ip, c1, c14, #6"},
    {"no coprocessor instructions on Armv8-M Baseline", true, 25, {0xed11, 0x5d89},
     "\t\t@ <UNDEFINED> instruction: 0xed115d89"},
    {"a \"2\" form in an IT block takes its condition", true, 0, {0xbf08, 0xfe32, 0xf279},
     "mrc2eq\tp2, #1, APSR_nzcv, c2, c9, #3"},
};
INSTANTIATE_TEST_SUITE_P(Coprocessor, PrintCases, ::testing::ValuesIn(kCoprocessorCases));

// The Thumb pc reads as the address plus 4, and literal forms round it down to a multiple of 4. A
// leading 0xbf00 or IT halfword puts the tested unit at 2, where the base is 6 rounded to 4: ldr
// adds 4 for 8, ldrd adds 64 for 0x44. Plain branches do not round, so the beq at 2 goes to 6. In
// the IT mask, bits equal to the low condition bit mean t and others e, up to the last set bit:
// 0xbf15 has condition 1 and mask 0101, giving itete.
const print_case kThumbCases[] = {
    {"it eq", true, 0, {0xbf08}, "it\teq"},
    {"itt eq", true, 0, {0xbf04}, "itt\teq"},
    {"ite eq", true, 0, {0xbf0c}, "ite\teq"},
    {"itete ne", true, 0, {0xbf15}, "itete\tne"},
    {"adds in an IT block prints the condition", true, 0, {0xbf08, 0x1840}, "addeq\tr0, r0, r1"},
    {"adds outside an IT block", true, 0, {0x1840}, "adds\tr0, r0, r1"},
    {"else condition is inverted", true, 0, {0xbf0c, 0x1840, 0x1840}, "addne\tr0, r0, r1"},
    {"conditional branch in an IT block", true, 0, {0xbf08, 0xd000},
     "beq.n\t0x00000006\t@ unpredictable <IT:eq>"},
    {"branch not last in its IT block", true, 0, {0xbf04, 0xe000},
     "beq.n\t0x00000006\t@ unpredictable branch in IT block\n"},
    {"push lists lr last", true, 0, {0xb530}, "push\t{r4, r5, lr}"},
    {"pop lists pc last", true, 0, {0xbd00}, "pop\t{pc}"},
    {"literal load at 2 mod 4 aligns the address", true, 0, {0xbf00, 0x4801},
     "ldr\tr0, [pc, #4]\t@ (0x00000008)"},
    {"cbz target", true, 0, {0xb108}, "cbz\tr0, 0x00000006"},
    {"cbnz target", true, 0, {0xb918}, "cbnz\tr0, 0x0000000a"},
    {"ldm without writeback when the base is listed", true, 0, {0xc803}, "ldm\tr0, {r0, r1}"},
    {"ldm with writeback", true, 0, {0xc806}, "ldm\tr0!, {r1, r2}"},
    {"lsrs shift 0 means 32", true, 0, {0x0808}, "lsrs\tr0, r1, #32"},
    {"16-bit unconditional branch", true, 0, {0xe7fe}, "b.n\t0x00000000"},
    {"bl", true, 0, {0xf000, 0xf802}, "bl\t0x00000008"},
    {"blx to A32 is word aligned", true, 0, {0xbf00, 0xf000, 0xe802}, "blx\t0x00000008"},
    {"b.w conditional", true, 0, {0xf040, 0x8001}, "bne.w\t0x00000006"},
    {"msr MSP_NS", true, 0, {0xf380, 0x8888}, "msr\tMSP_NS, r0"},
    {"msr banked register off the MVE machine", true, 0, {0xf380, 0x8820}, "msr\tR8_fiq, r0"},
    {"msr flags", true, 0, {0xf380, 0x8c00}, "msr\tCPSR_fs, r0"},
    {"ldr.w literal with U clear", true, 0, {0xf85f, 0x0004},
     "ldr.w\tr0, [pc, #-4]\t@ 0x00000000"},
    // addw/subw of pc: one comment, Align(pc, 4) plus or minus imm12.
    {"addw of pc", true, 0, {0xf20f, 0x0e0c}, "addw\tlr, pc, #12\t@ 0x00000010"},
    {"addw of pc at 2 mod 4 aligns the base", true, 0, {0xbf00, 0xf20f, 0x430c},
     "addw\tr3, pc, #1036\t@ 0x00000410"},
    {"addw of pc, largest imm12", true, 0, {0xf60f, 0x70ff}, "addw\tr0, pc, #4095\t@ 0x00001003"},
    {"subw of pc at 2 mod 4", true, 0, {0xbf00, 0xf2af, 0x0304}, "subw\tr3, pc, #4\t@ 0x00000000"},
    {"subw of pc, #0", true, 0, {0xbf00, 0xf2af, 0x0300}, "subw\tr3, pc, #0\t@ 0x00000004"},
    {"adr.w in an IT block takes its condition", true, 0, {0xbf08, 0xf20f, 0x0308},
     "addweq\tr3, pc, #8\t@ 0x0000000c"},
    {"ldrd literal: the address is the one comment", true, 0, {0xbf00, 0xe9df, 0x0110},
     "ldrd\tr0, r1, [pc, #+64]\t@ 0x00000044"},
    {"ldr.w post-indexed", true, 0, {0xf851, 0x0b04}, "ldr.w\tr0, [r1], #4"},
    {"ldrsh.w offset", true, 0, {0xf9b1, 0x0008}, "ldrsh.w\tr0, [r1, #8]"},
    {"ldr.w register offset", true, 0, {0xf851, 0x0022}, "ldr.w\tr0, [r1, r2, lsl #2]"},
    {"modified immediate replicated in all bytes", true, 0, {0xf04f, 0x30ff},
     "mov.w\tr0, #4294967295\t@ 0xffffffff"},
    {"modified immediate rotated", true, 0, {0xf04f, 0x4080}, "mov.w\tr0, #1073741824\t@ 0x40000000"},
    {"strd pre-indexed", true, 0, {0xe9cd, 0x0102}, "strd\tr0, r1, [sp, #+8]"},
    {"ubfx", true, 0, {0xf3c1, 0x1003}, "ubfx\tr0, r1, #4, #4"},
    {"aut keeps its literal registers", true, 0, {0xf3af, 0x802d}, "aut\tr12, lr, sp"},
    {"clrm list with APSR", true, 0, {0xe89f, 0x8003}, "clrm\t{r0, r1, APSR}"},
    {"vldr in Thumb", true, 0, {0xed91, 0x0a01}, "vldr\ts0, [r1, #4]"},
    {"vadd in an IT block takes its condition", true, 0, {0xbf18, 0xee30, 0x0a01},
     "vaddne.f32\ts0, s0, s2"},
    {"undefined Thumb-32 word", true, 0, {0xf7f0, 0xa000}, "udf.w\t#0"},
    // boff (bits 23-26) 12: location 0x18 = 24 after +4; else location
    // +2 (bit 17 clear); offset -3196 (bit 16 the sign, bits 1-10 << 2,
    // bit 11 << 1) from 0 + 4; condition bits 18-21 = 10.
    {"bfcsel: location, target, else location, condition", true, 27, {0xf629, 0xe1c3},
     "bfcsel\t18, 0xfffffffffffff388, 1a, ge"},
    {"bfl keeps bit 13 as offset", true, 27, {0xf629, 0xc1c3}, "bfl\t18, 0x00029388"},
    {"bxns with its should-be-zero bits set", true, 27, {0x470f}, "bxns\tr1"},
    {"blxns with its should-be-zero bits set", true, 27, {0x4797}, "blxns\tr2"},
    {"bx without bit 2 stays bx", true, 27, {0x4708}, "bx\tr1"},
};
INSTANTIATE_TEST_SUITE_P(Thumb, PrintCases, ::testing::ValuesIn(kThumbCases));

// Low register field 15 in a structure load means no writeback, 13 means "!", and other values
// name a post-index register. Q operands are encoded as even D numbers, so an odd 1 prints as
// q0.5. Right shifts are stored as 64 minus the amount: field 40 gives #24. In vmov.i64 each
// immediate bit becomes a whole byte, so 0x81 fills the top and bottom bytes. The table list from
// d31 has four registers and would end at d34.
const print_case kSimdCases[] = {
    {"vld4 to all lanes with size 3 loads words, 128-bit aligned", false, 0, {0xf4e59ff1},
     "vld4.32\t{d25[],d27[],d29[],d31[]}, [r5 :128], r1"},
    {"A32 vadd.i32", false, 0, {0xf2200800}, "vadd.i32\td0, d0, d0"},
    {"Thumb top byte 0xef is the A32 0xf2 space", true, 0, {0xef20, 0x0800},
     "vadd.i32\td0, d0, d0"},
    {"Thumb top byte 0xff is the A32 0xf3 space", true, 0, {0xff20, 0x0800},
     "vsub.i32\td0, d0, d0"},
    {"Q registers", false, 0, {0xf2200840}, "vadd.i32\tq0, q0, q0"},
    {"odd register number of a Q operand", false, 0, {0xf2201840},
     "vadd.i32\t<illegal reg q0.5>, q0, q0"},
    {"one lane, size 1, alignment 16", false, 0, {0xf4a0041f}, "vld1.16\t{d0[0]}, [r0 :16]"},
    {"one lane with a rejected index/alignment", false, 0, {0xf4a0042f},
     "\t\t@ <UNDEFINED> instruction: 0xf4a0042f"},
    {"all lanes, type 0, size 0, bit 4", false, 0, {0xf4a00c1f},
     "vld1.8\t{d0[]}, [r0 :<bad align 8>]"},
    {"all lanes, type 2, bit 4", false, 0, {0xf4a00e1f},
     "vld3.8\t{d0[]-d2[]}, [r0 :<bad align 24>]"},
    {"all lanes, type 3, size 2, bit 4", false, 0, {0xf4a00f9f},
     "vld4.32\t{d0[]-d3[]}, [r0 :64]"},
    {"multiple structures with post-index register", false, 0, {0xf4210a22},
     "vld1.8\t{d0-d1}, [r1 :128], r2"},
    {"writeback post-index", false, 0, {0xf421070d}, "vld1.8\t{d0}, [r1]!"},
    {"vmov.i64 byte mask", false, 0, {0xf3800e31}, "vmov.i64\td0, #0xff000000000000ff"},
    {"vmov.f32 immediate 0x70", false, 0, {0xf2870f10}, "vmov.f32\td0, #1\t@ 0x3f800000"},
    {"vmov.i32 shifted immediate", false, 0, {0xf2800210}, "vmov.i32\td0, #0\t@ 0x00000000"},
    {"vorr.i16 immediate", false, 0, {0xf2810b12}, "vorr.i16\td0, #4608\t@ 0x1200"},
    {"shift right amount", false, 0, {0xf2a80010}, "vshr.s32\td0, d0, #24"},
    {"scalar", false, 0, {0xf2a00842}, "vmul.i32\td0, d0, d2[0]"},
    {"table lookup list", false, 0, {0xf3b10902}, "vtbl.8\td0, {d1-d2}, d2"},
    {"table list past d31", false, 0, {0xf3ff0b80}, "vtbl.8\td16, {d31-<overflow reg d34}, d0"},
    {"lane move to a core register", false, 0, {0xeed00b30}, "vmov.u8\tr0, d0[1]"},
    {"conditional Thumb SIMD takes the IT condition", true, 0, {0xbf08, 0xef20, 0x0800},
     "vaddeq.i32\td0, d0, d0"},
};
INSTANTIATE_TEST_SUITE_P(Simd, PrintCases, ::testing::ValuesIn(kSimdCases));

// Without the option, the word is an ordinary cdp. With coproc0=cde, the same word becomes cx1 and
// destination field 15 prints as the flags.
TEST(ArmCde, RowsOnlyForEnabledCoprocessors) {
  armtest::context off;
  off.options("force-thumb");
  off.words({0xee00, 0xf000}, 2);
  EXPECT_EQ(off.print(0), "cdp\tp0, #0, c15, c0, c0, #0");

  armtest::context on;
  on.options("force-thumb,coproc0=cde");
  // The coprocessor number is in bits 8-11 of the second halfword, so these two instructions
  // differ just in p0 against p1. The option must affect the first alone.
  on.words({0xee00, 0xf000, 0xee00, 0xf100}, 2);
  EXPECT_EQ(on.print(0), "cx1\tp0, APSR_nzcv, #0");
  EXPECT_EQ(on.print(4), "cdp\tp1, #0, c15, c0, c0, #0") << "p1 is not enabled";
}

// Comparing the pieces fixes the boundaries between output calls as well as their styles. The
// mnemonic arrives one letter at a time, so joining the letters would fail here although the
// visible text stayed the same.
TEST(ArmStyles, MnemonicTextRegisterImmediateAndCommentPieces) {
  armtest::context ctx;
  ctx.words({0xe3a00101});
  ctx.print(0);
  std::vector<std::pair<disassembler_style, std::string>> expected = {
      {style_mnemonic, "m"}, {style_mnemonic, "o"}, {style_mnemonic, "v"},
      {style_text, "\t"},    {style_register, "r0"}, {style_text, ","},
      {style_text, " "},     {style_immediate, "#1073741824"},
      {style_comment_start, "\t@ 0x40000000"}};
  EXPECT_EQ(ctx.out.pieces, expected);
}

// Ordinary operands print register 12 as ip, as the mrc row on the MVE machine shows. This
// instruction's registers are literal text in its template, so r12 must survive a change of name
// set.
TEST(ArmStyles, LiteralRegisterTextInRegisterStyleWhateverTheNameSet) {
  armtest::context ctx;
  ctx.options("force-thumb,reg-names-apcs");
  ctx.words({0xf3af, 0x802d}, 2);
  ctx.print(0);
  // Joining just the register-styled pieces leaves out separators and reveals a register printed
  // in another style, which would be absent from the result.
  std::string registers;
  for (const auto& piece : ctx.out.pieces)
    if (piece.first == style_register) registers += piece.second;
  EXPECT_EQ(registers, "r12lrsp");
}

// The offset field of the bl is -3 words, so from address 4 the target is 4+8-12 = 0.
TEST(ArmFacts, BranchesRecordTheirTargets) {
  armtest::context ctx;
  ctx.words({0xe1a00000, 0xebfffffd});
  ctx.print(4);
  EXPECT_TRUE(ctx.info.insn_facts_valid);
  EXPECT_EQ(ctx.info.insn_kind, insn_kind_branch);
  EXPECT_EQ(ctx.info.target, 0x0u);
  // Reuses the context on a non-branch to check that the valid flag is cleared. Otherwise a caller
  // would take the previous branch's target as belonging to this instruction.
  ctx.print(0);
  EXPECT_FALSE(ctx.info.insn_facts_valid);
}

// Three filler words put the branch at 12, so the two possible bases give different results: the
// usual one would print 12+8 = 0x14, and the relocated one prints 0+8 = 8.
TEST(ArmFacts, RelocatedInstructionsBranchRelativeToZero) {
  armtest::context ctx;
  ctx.words({0, 0, 0, 0xea000000});
  // Must be set before printing, because the flag changes how the target is computed.
  ctx.info.flags |= DISASM_INSN_HAS_RELOC;
  EXPECT_EQ(ctx.print(12), "b\t0x00000008");
}

TEST(ArmFeatures, MveRowsNeverApplyToTheUnknownMachine) {
  // All bits are set except 20 and 21 of the second word. A row asking for bit 20 there must be
  // refused even though everything else is present.
  const arm_isa_features any = {0xffffffffffffffff, 0xffffffffffcfffff, 0xffffffffffffffff,
                                0xffffffffffffffff};
  EXPECT_FALSE(arm_features_allow(arm_core2(0x100000), any));
  EXPECT_FALSE(arm_is_mve_machine(any));
  // The second words differ in that 0x30807c contains bits 20 and 21 (0x300000) while 0x5c does
  // not. The other three words are the same in both calls, so the result rests on the second.
  EXPECT_TRUE(arm_is_mve_machine({0x23c9b5c0, 0x30807c, 0, 0xfffffffffffffff2}));
  EXPECT_FALSE(arm_is_mve_machine({0x23c9b5c0, 0x5c, 0, 0xfffffffffffffff2}));
}

// Lookups signal a missing entry in different ways: the barrier and banked-register functions
// return a null pointer, which callers must test before printing, while the special-register
// function returns a printable placeholder. Condition index 16 is an empty string, so it can be
// printed as a suffix with no special case.
TEST(ArmNames, SharedNameTables) {
  EXPECT_STREQ(arm_condition_names[16], "");
  EXPECT_STREQ(arm_condition_names[15], "<und>");
  EXPECT_EQ(arm_barrier_option_name(4), nullptr);
  EXPECT_STREQ(arm_barrier_option_name(6), "unst");
  EXPECT_STREQ(arm_banked_register_name(62), "ELR_hyp");
  EXPECT_EQ(arm_banked_register_name(39), nullptr);
  EXPECT_STREQ(arm_special_register_name(152), "SP_NS");
  EXPECT_STREQ(arm_special_register_name(4), "<unknown>");
  EXPECT_STREQ(arm_special_register_name(167), "PAC_KEY_U_3_NS");
}

}  // namespace

namespace {

// The coprocessor dialect's iWMMXt escapes, through one-row tables (the
// built-in tables carry no iWMMXt rows).
std::string print_with_row(const char* format, uint32_t word) {
  // Mask and value are the same, so the row matches any word with bits 25-27 set, which holds for
  // the test words. The null format ends the table.
  const coproc_opcode_row table[] = {
      {arm_coproc_a32_only, arm_coproc(0x1), 0x0e000000, 0x0e000000, format},
      {0, {0, 0, 0, 0}, 0, 0, nullptr},
  };
  armtest::context ctx;
  ctx.words({word});
  ctx.print(0);  // attaches the state
  // Drops the text from the setup print, which would otherwise come before the text of the row
  // under test.
  ctx.out = {};
  EXPECT_TRUE(arm_print_coprocessor(table, 0, &ctx.info, word, false));
  return ctx.out.text;
}

// Bit 22 and bit 8 together choose the %L size. For %l, bit 8 scales the offset by 4, so 2 becomes
// #8, while 3 with bit 8 clear stays 3. For %r, bit 24 selects pre-indexing and bit 21 writeback;
// with both clear the form is INVALID. %i uses bit 8 as 16, so 0x105 is 16+5 = 21, and zero reads
// as 32. %Z joins bits 20-21 above the low four: 3*16+4 = 52.
TEST(ArmCoprocessorEscapes, IwmmxtOperands) {
  struct {
    const char* format;
    uint32_t word;
    const char* text;
  } cases[] = {
      {"x%L", 0xee000000, "xb"},
      {"x%L", 0xee000100, "xw"},
      {"x%L", 0xee400000, "xh"},
      {"x%L", 0xee400100, "xd"},
      {"%l", 0xef810102, "[r1, #8]"},
      {"%l", 0xefa10102, "[r1, #8]!"},
      {"%l", 0xee210003, "[r1], #-3"},
      {"%l", 0xef810000, "[r1]"},
      {"%r", 0xeea10032, "[r1], +r2, lsl #3"},
      {"%r", 0xefa10002, "[r1, +r2]!"},
      {"%r", 0xef010002, "[r1, -r2]"},
      {"%r", 0xee010002, "INVALID"},
      {"%i", 0xee000000, "32"},
      {"%i", 0xee000105, "21"},
      {"%Z", 0xee300004, "52"},
      {"%12-15g, %16-19G", 0xee033000, "wr3, wcasf"},
      {"%16-19G", 0xee090000, "wcgr1"},
      {"%20-21w %20-23w", 0xee700000, "d hss"},
      {"%0-7d", 0xee0000ff, "255\t@ 0xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(print_with_row(c.format, c.word), c.text) << c.format;
}

}  // namespace

namespace {

TEST(ArmCoprocessorEscapes, IwmmxtSectionOnlyOnItsMachines) {
  // The marker rows bracket a section that the printer must skip on machines without iWMMXt. The
  // tmcr row between them would otherwise match this word on every machine in the list.
  const coproc_opcode_row table[] = {
      {0, {0, 0, 0, 0}, arm_marker_iwmmxt_start, 0, ""},
      {arm_coproc_a32_only, arm_coproc(0x1), 0x0e000000, 0x0e000000, "tmcr%c"},
      {0, {0, 0, 0, 0}, arm_marker_iwmmxt_end, 0, ""},
      {0, {0, 0, 0, 0}, 0, 0, nullptr},
  };
  for (uint64_t machine : {0, 9, 10, 12, 13}) {
    armtest::context ctx(false, machine, true);
    ctx.words({0xee000000});
    ctx.print(0);
    // As in print_with_row, the preceding print is there to attach the state, and its text must
    // not mix with the direct call's.
    ctx.out = {};
    const bool printed = arm_print_coprocessor(table, 0, &ctx.info, 0xee000000, false);
    // The comparison with 10 describes just the machine numbers listed in the loop; a number added
    // there needs its own check against this rule. The text is compared only after a match, and
    // condition field 0xe adds no suffix to tmcr.
    EXPECT_EQ(printed, machine >= 10) << machine;
    if (printed) {
      EXPECT_EQ(ctx.out.text, "tmcr");
    }
  }
}

}  // namespace
