// Operand constraints of the SME2 ZA array vector groups: a decoded word
// meets them; the same operands with one value out of bounds give the
// error kind, message and data the checker defines.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "disasm/aarch64-opc.h"

namespace {

// Checks that the operand checker refuses bad operands with the right report. Each case names a
// valid instruction word, a function that spoils one field of the decoded operands, and the error
// expected from it. The test decodes the word, confirms that the untouched operands pass, applies
// the damage and checks again. The damage acts on the decoded form, so it can set values such as
// an offset of 8 without needing a word that encodes them.
struct constraint_case {
  uint32_t word;
  const char* what;
  // Changes one field only, so the error can be traced to that field.
  std::function<void(aarch64_inst&)> damage;
  aarch64_operand_error_kind kind;
  const char* message;  // nullptr: none
  // Compared only for the group-size and list-length kinds; in the other rows the 0 is a filler.
  int data0;
};

TEST(Sme2ZaConstraints, DamagedOperandsAreRefused) {
  // c1221800 fmla za.s[w8, 0, vgx2], {z0.s-z1.s}, z2.s
  // c10e77c1 smlall za.s[w11, 4:7], z30.b, z14.b[5]
  // c1a01800 fmla za.s[w8, 0, vgx2], {z0.s-z1.s}, {z0.s-z1.s}
  // c046a0a4 mov {z4.h-z5.h}, za1v.h[w13, 2:3]
  // c1500800 fmla za.s[w8, 0, vgx2], {z0.s-z1.s}, z0.s[2]
  const constraint_case cases[] = {
      {0xc1221800, "selection register w12",
       [](aarch64_inst& i) { i.operands[0].za_slice.index_regno = 12; },
       AARCH64_OPERR_OTHER, "expected a selection register in the range w8-w11", 0},
      {0xc1221800, "offset 8",
       [](aarch64_inst& i) { i.operands[0].za_slice.index = 8; },
       AARCH64_OPERR_OUT_OF_RANGE, "immediate offset", 0},
      {0xc1221800, "a range of two",
       [](aarch64_inst& i) { i.operands[0].za_slice.count_minus_one = 1; },
       AARCH64_OPERR_OTHER, "expected a single offset rather than a range", 0},
      {0xc1221800, "group of four",
       [](aarch64_inst& i) { i.operands[0].za_slice.group_size = 4; },
       AARCH64_OPERR_GROUP_SIZE, nullptr, 2},
      {0xc1221800, "list of four",
       [](aarch64_inst& i) { i.operands[1].reglist.num_regs = 4; },
       AARCH64_OPERR_LIST_LENGTH, nullptr, 1 << 2},
      {0xc1221800, "z16 single vector",
       [](aarch64_inst& i) { i.operands[2].reg.regno = 16; },
       AARCH64_OPERR_REGISTER_NUMBER, nullptr, 0},
      {0xc10e77c1, "offset 6 of four-row ranges",
       [](aarch64_inst& i) { i.operands[0].za_slice.index = 6; },
       AARCH64_OPERR_OTHER, "starting offset is not a multiple of 4", 0},
      {0xc10e77c1, "single row",
       [](aarch64_inst& i) { i.operands[0].za_slice.count_minus_one = 0; },
       AARCH64_OPERR_OTHER, "expected a range of four offsets", 0},
      {0xc10e77c1, "index 16",
       [](aarch64_inst& i) { i.operands[2].reglane.index = 16; },
       AARCH64_OPERR_OUT_OF_RANGE, "register element index", 0},
      {0xc1a01800, "odd start of an aligned pair",
       [](aarch64_inst& i) { i.operands[2].reglist.first_regno = 3; },
       AARCH64_OPERR_OTHER, "start register out of range", 0},
      {0xc046a0a4, "tile slices from w8",
       [](aarch64_inst& i) { i.operands[1].za_slice.index_regno = 8; },
       AARCH64_OPERR_OTHER, "expected a selection register in the range w12-w15", 0},
      {0xc046a0a4, "tile slices past the tile",
       [](aarch64_inst& i) { i.operands[1].za_slice.index = 8; },
       AARCH64_OPERR_OUT_OF_RANGE, "immediate offset", 0},
      {0xc046a0a4, "tile slices in a group",
       [](aarch64_inst& i) { i.operands[1].za_slice.group_size = 2; },
       AARCH64_OPERR_GROUP_SIZE, nullptr, 0},
      {0xc1500800, "indexed z16",
       [](aarch64_inst& i) { i.operands[2].reglane.regno = 16; },
       AARCH64_OPERR_REGISTER_NUMBER, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Decoded afresh for each case, so damage from one row cannot reach the next, even where rows
    // share a word.
    aarch64_inst inst;
    ASSERT_EQ(aarch64_decode_word(c.word, &inst, true, nullptr), 0);
    aarch64_operand_error none{};
    // The operands must pass before the damage, or the later refusal would prove nothing. As an
    // ASSERT, a failure here ends the whole test, not just this case.
    ASSERT_TRUE(aarch64_match_operands_constraint(&inst, &none));
    c.damage(inst);
    aarch64_operand_error err{};
    EXPECT_FALSE(aarch64_match_operands_constraint(&inst, &err));
    EXPECT_EQ(err.kind, c.kind);
    // Kinds without a fixed message must leave the pointer null, and their details are checked
    // through data below.
    if (c.message == nullptr)
      EXPECT_EQ(err.error, nullptr);
    else
      EXPECT_STREQ(err.error, c.message);
    // Both register cases set number 16, one past the 15 expected here as the upper bound, with
    // "z" as the register prefix.
    if (c.kind == AARCH64_OPERR_REGISTER_NUMBER) {
      EXPECT_STREQ(err.data[0].s, "z");
      EXPECT_EQ(err.data[2].i, 15);
    } else if (c.kind == AARCH64_OPERR_GROUP_SIZE || c.kind == AARCH64_OPERR_LIST_LENGTH) {
      // For c1221800 the group size expected is 2. Its list of two registers expects 1 << 2, which
      // is 4, so the length is given as a bit position and not as a plain count.
      EXPECT_EQ(err.data[0].i, c.data0);
    }
  }
}

}  // namespace
