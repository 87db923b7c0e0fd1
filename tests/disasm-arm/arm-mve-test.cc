// The MVE printer on the Armv8.1-M Mainline machine: VPT and VPST blocks
// and their predicate suffixes, the IT-block note, conflict rules that
// send a word to another row, and the conditional-select aliases.
#include <gtest/gtest.h>

#include "disasm/arm-mve.h"
#include "tests/disasm-arm/arm-fixture.h"

namespace {

// Feeds encoded halfwords to the disassembler and compares the printed lines with exact expected
// strings, tabs and notes included. Most checks go through print_mve, which builds a fresh context
// for machine 27, prints the whole sequence and hands back the lines. VPT state lives in the
// global vpt_block, outside the context, so print_mve clears it around the print. Table-driven
// tests look at the last line alone, while block tests compare the whole list, because predicate
// suffixes depend on the instructions before.
constexpr uint64_t kMveMachine = 27;

std::vector<std::string> print_mve(const std::vector<uint32_t>& halfwords) {
  armtest::context ctx(false, kMveMachine, true);
  // A fresh context does not reset this global. A block left open by an earlier sequence would add
  // t or e suffixes to the first instructions here.
  vpt_block = {};
  ctx.words(halfwords, 2);
  std::vector<std::string> lines = ctx.print_all();
  vpt_block = {};
  return lines;
}

// The mask is bit 22 followed by bits 15-13, here 0100. Its lowest set bit marks the end, so two
// instructions get the t suffix and the third vadd, with identical halfwords, is plain again.
TEST(ArmMve, VpstOfTwoThenInstructions) {
  EXPECT_EQ(print_mve({0xfe31, 0x8f4d, 0xef22, 0x0844, 0xef22, 0x0844, 0xef22, 0x0844}),
            (std::vector<std::string>{"vpstt", "vaddt.i32\tq0, q1, q2", "vaddt.i32\tq0, q1, q2",
                                      "vadd.i32\tq0, q1, q2"}));
}

// Mask 1010 is read from the top: the set bit 3 switches the second instruction to e, the clear
// bit 2 keeps e for the third, and the last set bit ends the block. The fourth vadd is therefore
// unsuffixed.
TEST(ArmMve, VptWithMaskTenCoversThreeInstructions) {
  EXPECT_EQ(print_mve({0xfe61, 0x4f02, 0xef22, 0x0844, 0xef22, 0x0844, 0xef22, 0x0844, 0xef22,
                       0x0844}),
            (std::vector<std::string>{"vptee.i32\teq, q0, q1", "vaddt.i32\tq0, q1, q2",
                                      "vadde.i32\tq0, q1, q2", "vadde.i32\tq0, q1, q2",
                                      "vadd.i32\tq0, q1, q2"}));
}

TEST(ArmMve, ZeroMaskIsACompareNotABlock) {
  EXPECT_EQ(print_mve({0xfe21, 0x0f02, 0xef22, 0x0844}),
            (std::vector<std::string>{"vcmp.i32\teq, q0, q1", "vadd.i32\tq0, q1, q2"}));
}

// 0xbf04 covers two instructions. The vector add takes no condition and gets a note instead, yet
// it still uses up one slot, and the long shift after it takes eq as a normal suffix.
TEST(ArmMve, InsideAnItBlock) {
  EXPECT_EQ(print_mve({0xbf04, 0xef22, 0x0844, 0xea50, 0x01cf}),
            (std::vector<std::string>{
                "itt\teq", "vadd.i32\tq0, q1, q2\t@ <UNPREDICTABLE>: mve instruction in it block",
                "lslleq\tr0, r1, #3"}));
}

// The core register/lane moves share their encodings with the D-register
// lane moves of the coprocessor table; on the MVE machine they print as
// Q-register lanes, elsewhere as D-register lanes.
TEST(ArmMve, LaneMovesPrintQRegistersOnlyOnTheMveMachine) {
  // A Q register spans two D registers, so lanes in its upper half land in the odd one: 16-bit
  // lane q3[7] is d7[3], as 2*3+1 = 7 and 7-4 = 3.
  struct {
    uint32_t first, second;
    const char *mve, *neon;
  } cases[] = {
      {0xee20, 0x1b10, "vmov.32\tq0[1], r1", "vmov.32\td0[1], r1"},
      {0xee11, 0x1b10, "vmov.32\tr1, q0[2]", "vmov.32\tr1, d1[0]"},
      {0xeef0, 0x1b30, "vmov.u8\tr1, q0[5]", "vmov.u8\tr1, d0[5]"},
      {0xee71, 0x1b30, "vmov.s8\tr1, q0[13]", "vmov.s8\tr1, d1[5]"},
      {0xee27, 0x2b70, "vmov.16\tq3[7], r2", "vmov.16\td7[3], r2"},
      {0xee44, 0x5b10, "vmov.8\tq2[0], r5", "vmov.8\td4[0], r5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(print_mve({c.first, c.second}), std::vector<std::string>{c.mve})
        << std::hex << c.first << c.second;
    armtest::context neon(false, 23, true);  // Armv8-A
    neon.options("force-thumb");
    neon.words({c.first, c.second}, 2);
    EXPECT_EQ(neon.print(0), c.neon) << std::hex << c.first << c.second;
  }
}

// An alias depends on operands being equal: vorr with q1 twice prints as vmov. Likewise csinc with
// equal sources becomes cset or cinc and the condition is inverted, so encoded eq prints as ne.
// Right shifts are stored as 64 minus the amount: field 61 gives #3.
TEST(ArmMve, AliasesAndLoads) {
  struct {
    std::vector<uint32_t> halfwords;
    const char* text;
  } cases[] = {
      {{0xef22, 0x0152}, "vmov\tq0, q1"},
      {{0xef22, 0x0154}, "vorr\tq0, q1, q2"},
      {{0xea5f, 0x900f}, "cset\tr0, ne"},
      {{0xea53, 0x90a3}, "cinc\tr0, r3, lt"},
      {{0xea51, 0x9002}, "csinc\tr0, r1, r2, eq"},
      {{0xea5f, 0x8002}, "csel\tr0, zr, r2, eq"},
      {{0xedb1, 0x1f04}, "vldrw.u32\tq0, [r1, #16]!"},
      {{0xec31, 0x1f04}, "vldrw.u32\tq0, [r1], #-16"},
      {{0xefbd, 0x0052}, "vshr.s32\tq0, q1, #3"},
      {{0xef87, 0x0f50}, "vmov.f32\tq0, #1\t@ 0x3f800000"},
      {{0xef80, 0x0850}, "vmov.i16\tq0, #0\t@ 0x0000"},
      {{0xeea0, 0x1b10}, "vdup.32\tq0, r1"},
      {{0xeea0, 0xdb10}, "vdup.32\tq0, sp\t@ <UNPREDICTABLE>: use of r13 (sp)"},
      {{0xee23, 0x4e04},
       "vmullb.s32\tq2, q1, q2\t@ <UNPREDICTABLE>: use of identical q registers and size = 2"},
      {{0xee9d, 0x0fc3}, "vshrnb.i32\tq0, q1, #3"},
      {{0xee83, 0x0fc3}, "vshrnb.i\tq0, q1, #\t\tundefined instruction: size equals zero0"},
  };
  for (const auto& c : cases) EXPECT_EQ(print_mve(c.halfwords).back(), c.text);
}

// Lane indexes, register blocks and the per-form unpredictable and
// undefined notes of lane moves, gathers, interleaving loads, reductions,
// conversions and complex arithmetic.
TEST(ArmMve, PerFormNotes) {
  // Block loads must stay within q0-q7, so a two-register block starting at q7 or a four-register
  // block at q5 is flagged. The vcvt field 24 means 64-24 = 40, past the 32 bits of an element.
  // The vcmul row has Qd equal to Qn, which is flagged there but not for vqdmladh.
  struct {
    std::vector<uint32_t> halfwords;
    const char* text;
  } cases[] = {
      {{0xee20, 0x1b70}, "vmov.16\tq0[3], r1"},
      {{0xee61, 0x1b70}, "vmov.8\tq0[15], r1"},
      {{0xec01, 0x0f01},
       "vmov\tr1, r1, q0[2], q0[0]\t@ <UNPREDICTABLE>: same general-purpose register used for "
       "both operands"},
      {{0xfc90, 0x0f03}, "vldrb.u32\tq0, [r0, q1, uxtw #0]\t@ <UNPREDICTABLE>: use of offset scaled"},
      {{0xfc90, 0x2f42},
       "vldrw.u32\tq1, [r0, q1]\t@ <UNPREDICTABLE>: same vector register used for destination "
       "and other operand"},
      {{0xfc90, 0xfe00}, "vld20.8\t<illegal reg q7>, [r0]\t@ <UNPREDICTABLE>: start register block > r6"},
      {{0xfc90, 0xbe01}, "vld40.8\t<illegal reg q5>, [r0]\t@ <UNPREDICTABLE>: start register block > r4"},
      {{0xef98, 0x0e52}, "vcvt.f32.s32\tq0, q1, #40\t\tundefined instruction: invalid imm6"},
      {{0xfef0, 0x1e02},
       "vmladavx.u16\tr0, q0, q1\t\tundefined instruction: exchange and unsigned together"},
      {{0xffb4, 0x0142}, "vrev16.16\tq0, q1\t\tundefined instruction: size not equal to 0"},
      {{0xfe32, 0x2e05},
       "vcmul.f32\tq1, q1, q2, #90\t@ <UNPREDICTABLE>: use of identical q registers and size = 1"},
      // Across-vector reductions: Rda may be neither sp nor pc.
      {{0xeee2, 0xdf02}, "vmaxv.s8\tsp, q1\t@ <UNPREDICTABLE>: use of r13 (sp)"},
      {{0xeef5, 0xff04}, "vaddv.s16\tpc, q2\t@ <UNPREDICTABLE>: use of r15 (pc)"},
      {{0xeeee, 0xdf02}, "vmaxnmv.f32\tsp, q1\t@ <UNPREDICTABLE>: use of r13 (sp)"},
      {{0xeee2, 0xef02}, "vmaxv.s8\tlr, q1"},
      // Word-sized dual multiplies with Qd equal to Qm; other sizes and
      // Qd equal to Qn are fine.
      {{0xee22, 0x0e00},
       "vqdmladh.s32\tq0, q1, q0\t@ <UNPREDICTABLE>: use of identical q registers and size = 2"},
      {{0xfe22, 0x5e05},
       "vqrdmlsdhx.s32\tq2, q1, q2\t@ <UNPREDICTABLE>: use of identical q registers and size = 2"},
      {{0xee12, 0x0e00}, "vqdmladh.s16\tq0, q1, q0"},
      {{0xee20, 0x0e02}, "vqdmladh.s32\tq0, q0, q1"},
  };
  for (const auto& c : cases) EXPECT_EQ(print_mve(c.halfwords).back(), c.text);
}

// Unlike the vector add in InsideAnItBlock, a lane move accepts the IT condition without a note.
// The condition goes before the size suffix.
TEST(ArmMve, LaneMovesInsideAnItBlockTakeTheCondition) {
  EXPECT_EQ(print_mve({0xbf08, 0xee20, 0x1b70}),
            (std::vector<std::string>{"it\teq", "vmoveq.16\tq0[3], r1"}));
}

// Bit 6 of the second halfword selects Q registers in the Advanced SIMD encoding too, hence q
// operands on a machine without MVE.
TEST(ArmMve, NotSearchedOffTheMveMachine) {
  armtest::context ctx(false, 26, true);  // Armv8-M Mainline: no MVE
  ctx.options("force-thumb");
  ctx.words({0xef22, 0x0844}, 2);
  EXPECT_EQ(ctx.print(0), "vadd.i32\tq0, q1, q2");  // the Advanced SIMD row
}

}  // namespace
