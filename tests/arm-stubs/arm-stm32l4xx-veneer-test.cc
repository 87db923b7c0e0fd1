// STM32L4XX veneer contents: for each load, the veneer written at 0x1000
// for a site at 0x100 equals the replacing sequence assembled by
// llvm-mc-19 (with its UDF fill), in both code byte orders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objfile/arm/arm-errata.h"
#include "tests/arm-stubs/arm-asm.h"

namespace {

// Checks the STM32L4XX veneer writer against real assembler output. Each table row pairs a
// multiple load with the sequence that replaces it; the parameterised test assembles both in one
// source, reads the load's encoding back from 0x100 and compares the writer's bytes with those at
// 0x1000. A second test covers loads that cannot be split and branches out of reach. The addresses
// in the source text and in the calls must agree, because the branch encodings depend on them.
struct veneer_case {
  const char *load;
  const char *sequence;  // the veneer, with "back" after the site
  unsigned size;
};

// Nine core registers split into six and three, while eight stay in one load. Without writeback, a
// register from the second list serves as the running base, since that load overwrites it anyway
// (r7 in the second row). Rows that load pc need no branch back. The ldmdb rows with pc first
// subtract 36, nine words of 4 bytes, and then load upwards.
const veneer_case kVeneers[] = {
    {"ldmia r0!, {r1-r9}",
     "ldmia.w r0!, {r1-r6}\n ldmia.w r0!, {r7-r9}\n b.w back\n udf.w #0", 16},
    {"ldmia.w r0, {r1-r9}",
     "mov r7, r0\n ldmia.w r7!, {r1-r6}\n ldmia.w r7, {r7-r9}\n b.w back\n udf #0", 16},
    {"ldmia.w r8, {r1-r9}",
     "ldmia.w r8!, {r1-r6}\n ldmia.w r8, {r7-r9}\n b.w back\n udf.w #0", 16},
    {"ldmia.w r0!, {r1-r7, r9, pc}",
     "ldmia.w r0!, {r1-r6}\n ldmia.w r0!, {r7, r9, pc}\n udf.w #0\n udf.w #0", 16},
    {"ldmdb r0!, {r1-r9}",
     "ldmdb r0!, {r7-r9}\n ldmdb r0!, {r1-r6}\n b.w back\n udf.w #0", 16},
    {"ldmdb r0, {r1-r9}",
     "mov r1, r0\n ldmdb r1!, {r7-r9}\n ldmdb r1, {r1-r6}\n b.w back\n udf #0", 16},
    {"ldmdb r0, {r1-r8, pc}",
     "sub.w r7, r0, #36\n ldmia.w r7!, {r1-r6}\n ldmia.w r7, {r7, r8, pc}\n udf.w #0", 16},
    {"ldmdb r0!, {r1-r8, pc}",
     "sub.w r0, r0, #36\n mov r7, r0\n ldmia.w r7!, {r1-r6}\n ldmia.w r7, {r7, r8, pc}\n"
     " udf #0",
     16},
    {"ldmia.w r0!, {r1-r8}", "ldmia.w r0!, {r1-r8}\n b.w back\n udf.w #0\n udf.w #0", 16},
    {"vldmia r0!, {d0-d9}",
     "vldmia r0!, {d0-d3}\n vldmia r0!, {d4-d7}\n vldmia r0!, {d8-d9}\n b.w back\n udf.w #0\n udf.w #0",
     24},
    {"vldmia r0, {s0-s19}",
     "vldmia r0!, {s0-s7}\n vldmia r0!, {s8-s15}\n vldmia r0!, {s16-s19}\n"
     " sub.w r0, r0, #80\n b.w back\n udf.w #0",
     24},
    // Decrementing: the highest registers come from the highest words.
    {"vldmdb r0!, {d0-d9}",
     "vldmdb r0!, {d8-d9}\n vldmdb r0!, {d4-d7}\n vldmdb r0!, {d0-d3}\n b.w back\n udf.w #0\n udf.w #0",
     24},
};

class Stm32Veneer : public ::testing::TestWithParam<veneer_case> {};

TEST_P(Stm32Veneer, EqualsTheAssembledSequence) {
  const veneer_case &c = GetParam();
  for (const bool be : {false, true}) {
    std::string log;
    const auto code = armtest::assemble_text(
        be ? "thumbebv7em-none-eabi" : "thumbv7em-none-eabi",
        std::string(".syntax unified\n.thumb\n.org 0x100\n ") + c.load +
            "\nback: nop\n.org 0x1000\n " + c.sequence + "\n",
        &log, "+vfp4,+fp64");
    ASSERT_TRUE(code) << log;
    ASSERT_GE(code->size(), 0x1000u + c.size);
    // The first halfword goes into the high half, so the value is the same for both byte orders.
    const uint32_t insn = uint32_t(arm_get16(&(*code)[0x100], be)) << 16 |
                          arm_get16(&(*code)[0x102], be);
    // The 0xcc filler makes any byte the writer leaves untouched show up in the comparison.
    std::vector<qel_byte> out(c.size, 0xcc);
    EXPECT_EQ(arm_stm32l4xx_write_veneer(insn, 0x1000, 0x104, out, be),
              arm_stm32l4xx_veneer_status::ok)
        << c.load;
    EXPECT_EQ(out, std::vector<qel_byte>(code->begin() + 0x1000, code->begin() + 0x1000 + c.size))
        << c.load << (be ? " (big-endian)" : "");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Stm32Veneer, ::testing::ValuesIn(kVeneers));

TEST(Stm32Veneer, UnsplittableLoadsAndRanges) {
  std::vector<qel_byte> out(16);
  // LDMIA r0!, {r0-r8}: writeback of a loaded base.
  EXPECT_EQ(arm_stm32l4xx_write_veneer(0xe8b001ff, 0x1000, 0x104, out, false),
            arm_stm32l4xx_veneer_status::unsplittable);
  // The buffer starts as zeros, so this halfword shows that a refused load still gets UDF fill.
  EXPECT_EQ(arm_get16(&out[0], false), 0xf7f0);  // only the fill
  // A VLDM claiming 0xfe words does not fit 24 bytes.
  std::vector<qel_byte> v(24);
  // At eight words a load, 254 words would take 32 loads, or 128 bytes.
  EXPECT_EQ(arm_stm32l4xx_write_veneer(0xecb00afe, 0x1000, 0x104, v, false),
            arm_stm32l4xx_veneer_status::unsplittable);
  EXPECT_EQ(arm_stm32l4xx_write_veneer(0xe8b003fe, 0x1000, 0x2000004, out, false),
            arm_stm32l4xx_veneer_status::out_of_range);
  uint32_t insn = 0;
  EXPECT_EQ(arm_stm32l4xx_branch_to_veneer(0x104, 0x1000, &insn),
            arm_stm32l4xx_veneer_status::ok);
  // The gap is 0x1000000, two bytes past the largest forward B.W offset, 0xfffffe; the first
  // argument thus acts as the branch's PC value.
  EXPECT_EQ(arm_stm32l4xx_branch_to_veneer(0x104, 0x1000104, &insn),
            arm_stm32l4xx_veneer_status::out_of_range);
}

}  // namespace
