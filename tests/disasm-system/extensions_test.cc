// Later base-set and Advanced SIMD extensions of the AArch64 table:
// checked pointer arithmetic, 128-bit and read-check-write atomics,
// BFloat16 arithmetic, RCpc loads, 64-byte transfers, half-precision
// pairwise reductions, pointer authentication with the PC and FP8.
#include <gtest/gtest.h>

#include "disasm/aarch64-opc.h"
#include "printer-fixture.h"

namespace {


// Checks the printer's text for later AArch64 extensions against fixed encodings. Each test holds
// a table of instruction words with their expected text, mnemonic and operands parted by a tab,
// and passes it to expect_texts. Encodings that must be refused sit beside valid ones and expect
// an ".inst" line marked undefined. The fixture class adds nothing to its base; it gives these
// tests their own suite name.
class ExtensionPrinterTest : public disasm_test::printer_state_test {};

// The shift of addpt sits in bits 10 to 12: 0x9a0b34fe holds 5 there, while 0x9a0223e0 holds 0 and
// prints no shift. The rcwcasp row encodes only the first register of each pair (0 and 2), whereas
// rcwclrp names two independent ones. The last row is undefined with register number 31 in its low
// five bits.
TEST_F(ExtensionPrinterTest, PointerArithmeticAndWideAtomics) {
  const disasm_test::word_text cases[] = {
      {0x9a0b34feu, "addpt\tx30, x7, x11, lsl #5"},
      {0x9a0223e0u, "addpt\tx0, sp, x2"},
      {0xda023c20u, "subpt\tx0, x1, x2, lsl #7"},
      {0x9b628c20u, "msubpt\tx0, x1, x2, x3"},
      {0x19211040u, "ldclrp\tx0, x1, [x2]"},
      {0x19e133e0u, "ldsetpal\tx0, x1, [sp]"},
      {0x19618040u, "swppl\tx0, x1, [x2]"},
      // No zero register in a 128-bit pair.
      {0x19bf80beu, ".inst\t0x19bf80be ; undefined"},
      {0x1926082cu, "rcwcas\tx6, x12, [x1]"},
      {0x19200f22u, "rcwcasp\tx0, x1, x2, x3, [x25]"},
      {0x382c92f1u, "rcwclr\tx12, x17, [x23]"},
      {0x7867a1dcu, "rcwsswpl\tx7, x28, [x14]"},
      {0x192f9262u, "rcwclrp\tx2, x15, [x19]"},
      {0x597a91bfu, ".inst\t0x597a91bf ; undefined"},
  };
  disasm_test::expect_texts(cases);
}

// Bit 20 changes its role between the indexed forms. In bfdot it belongs to the register number,
// so 0x4f5ff020 names v31 with index 0; in bfmlalb it is the lowest index bit, so 0x0ff2f820 names
// v2 with index 7.
TEST_F(ExtensionPrinterTest, BFloat16) {
  const disasm_test::word_text cases[] = {
      {0x2e42fc20u, "bfdot\tv0.2s, v1.4h, v2.4h"},
      {0x0f62f820u, "bfdot\tv0.2s, v1.4h, v2.2h[3]"},
      {0x4f5ff020u, "bfdot\tv0.4s, v1.8h, v31.2h[0]"},
      {0x6ec2fc20u, "bfmlalt\tv0.4s, v1.8h, v2.8h"},
      {0x0ff2f820u, "bfmlalb\tv0.4s, v1.8h, v2.h[7]"},
      {0x6e42ec20u, "bfmmla\tv0.4s, v1.8h, v2.8h"},
      {0x4ea16820u, "bfcvtn2\tv0.8h, v1.4s"},
      {0x1e634020u, "bfcvt\th0, s1"},
  };
  disasm_test::expect_texts(cases);
}

// The pair offsets follow the register width: 8 for two w registers, 16 for two x registers. For
// ld64b, x22 is the last valid start, as it covers x22 to x29; x24 would run into number 31. The
// fcmpe row has 24 in its Rm field and still prints #0.0.
TEST_F(ExtensionPrinterTest, AcquireLoadsAndSixtyFourByteTransfers) {
  const disasm_test::word_text cases[] = {
      {0x38bfc020u, "ldaprb\tw0, [x1]"},
      // RCpc 3: implied offsets of one register or a pair.
      {0xd94e1a66u, "ldiapp\tx6, x14, [x19]"},
      {0x99420861u, "ldiapp\tw1, w2, [x3], #8"},
      {0xd9420861u, "ldiapp\tx1, x2, [x3], #16"},
      {0x991a081eu, "stilp\tw30, w26, [x0, #-8]!"},
      {0xd9021861u, "stilp\tx1, x2, [x3]"},
      {0x99800b5cu, "stlr\tw28, [x26, #-4]!"},
      {0xd9c00841u, "ldapr\tx1, [x2], #8"},
      {0x78bfc2d5u, "ldaprh\tw21, [x22]"},
      {0xf8bfc3e0u, "ldapr\tx0, [sp]"},
      {0xf83fd020u, "ld64b\tx0, [x1]"},
      {0xf83fd036u, "ld64b\tx22, [x1]"},
      // Eight registers from an even one, below x24.
      {0xf83fd021u, ".inst\t0xf83fd021 ; undefined"},
      {0xf83fd038u, ".inst\t0xf83fd038 ; undefined"},
      {0xf824b0e6u, "st64bv\tx4, x6, [x7]"},
      {0xf824a0e6u, "st64bv0\tx4, x6, [x7]"},
      {0x5e30d820u, "faddp\th0, v1.2h"},
      {0x5eb0f820u, "fminp\th0, v1.2h"},
      // The zero compares ignore the unused Rm field.
      {0x1e7823b8u, "fcmpe\td29, #0.0"},
  };
  disasm_test::expect_texts(cases);
}

// In 0x5500005f the imm16 field, bits 5 to 20, holds 2, so the label is 0x1000 - 2 * 4 = 0xff8.
TEST_F(ExtensionPrinterTest, PointerAuthenticationWithThePc) {
  const disasm_test::word_text cases[] = {
      // The label lies imm16 words before the instruction (at 0x1000 here).
      {0x5500005fu, "retaasppc\t0x00000ff8"},
      {0xf3a0005fu, "autibsppc\t0x00000ff8"},
      {0xd65f0be1u, "retaasppcr\tx1"},
      // With xzr the encoding is retaa.
      {0xd65f0bffu, "retaa"},
      {0xdac1943eu, "autibsppcr\tx1"},
      {0xdac18bfeu, "pacia171615"},
      {0xdac1a7feu, "pacibsppc"},
      {0xdac183feu, "pacnbiasppc"},
  };
  disasm_test::expect_texts(cases);
}

// The finer the indexed element, the more bits go to the index. The 2b form uses bits 11, 21 and
// 20, which gives 7 in 0x0f720820. The single-byte form adds bit 19, giving 15 in 0x0ffa0820 and
// leaving three bits for the register, v0 to v7. The last luti4 row checks that a register list
// wraps from v31 to v0.
TEST_F(ExtensionPrinterTest, EightBitFloatingPoint) {
  const disasm_test::word_text cases[] = {
      {0x0e42fc20u, "fdot\tv0.4h, v1.8b, v2.8b"},
      {0x4e02fc20u, "fdot\tv0.4s, v1.16b, v2.16b"},
      {0x0f720820u, "fdot\tv0.4h, v1.8b, v2.2b[7]"},
      {0x4f1f0020u, "fdot\tv0.4s, v1.16b, v31.4b[0]"},
      {0x0ffa0820u, "fmlalb\tv0.8h, v1.16b, v2.b[15]"},
      {0x4ec2fc20u, "fmlalt\tv0.8h, v1.16b, v2.16b"},
      {0x0e42c420u, "fmlallbt\tv0.4s, v1.16b, v2.16b"},
      {0x2f3a8820u, "fmlallbb\tv0.4s, v1.16b, v2.b[15]"},
      {0x6f528020u, "fmlalltt\tv0.4s, v1.16b, v2.b[2]"},
      {0x0ec21c20u, "famax\tv0.4h, v1.4h, v2.4h"},
      {0x6ee2dc20u, "famin\tv0.2d, v1.2d, v2.2d"},
      {0x2ea2fc20u, "fscale\tv0.2s, v1.2s, v2.2s"},
      {0x4e42f420u, "fcvtn\tv0.16b, v1.8h, v2.8h"},
      {0x4e02f420u, "fcvtn2\tv0.16b, v1.4s, v2.4s"},
      {0x2ea17820u, "bf1cvtl\tv0.8h, v1.8b"},
      {0x6e617820u, "f2cvtl2\tv0.8h, v1.16b"},
      // Table lookups by 2-bit and 4-bit indexes.
      {0x4e825020u, "luti2\tv0.16b, {v1.16b}, v2[2]"},
      {0x4ec24020u, "luti2\tv0.8h, {v1.8h}, v2[4]"},
      {0x4e422020u, "luti4\tv0.16b, {v1.16b}, v2[0]"},
      {0x4e4353e0u, "luti4\tv0.8h, {v31.8h-v0.8h}, v3[2]"},
  };
  disasm_test::expect_texts(cases);
}

// Register number 31 as a base address must print as sp, which the gcssttr and stl1 rows check.
// For ldap1 and stl1 the lane number is bit 30, set in both rows.
TEST_F(ExtensionPrinterTest, TagBlocksReductionsAndRounding) {
  const disasm_test::word_text cases[] = {
      // The zero-modifier forms take any destination register.
      {0xdac123e3u, "paciza\tx3"},
      {0xdac13be3u, "autdza\tx3"},
      {0xdac147e3u, "xpacd\tx3"},
      {0xd9200152u, "stzgm\tx18, [x10]"},
      {0xd9e00041u, "ldgm\tx1, [x2]"},
      {0x0e30c820u, "fmaxnmv\th0, v1.4h"},
      {0x0eb0f820u, "fminv\th0, v1.4h"},
      {0x2e21e820u, "frint32x\tv0.2s, v1.2s"},
      {0x6e61f820u, "frint64x\tv0.2d, v1.2d"},
      {0x5ef9f820u, "frecpx\th0, h1"},
      {0xd91f0c20u, "gcsstr\tx0, [x1]"},
      {0xd91f1fe0u, "gcssttr\tx0, [sp]"},
      {0x4d418498u, "ldap1\t{v24.d}[1], [x4]"},
      {0x4d0187e0u, "stl1\t{v0.d}[1], [sp]"},
  };
  disasm_test::expect_texts(cases);
}

}  // namespace
