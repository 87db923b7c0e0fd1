// Bit-field operations of every width and of the target word, including
// full-width fields and the checks that end the program.
#include <gtest/gtest.h>

#include <cstdint>

#include "common/sim-bits.h"

namespace {

// LS names count bits up from the least significant end and MS names down from the most
// significant, with the start position given before the stop. Bits 15 to 8 in LS order and 16 to
// 23 in MS order are therefore the same byte of 0xabcd1234, 0x12.
TEST(Bits, FieldsOfEveryWidth) {
  EXPECT_EQ(bits_extract_ls32(0xabcd1234, 15, 8), 0x12u);
  EXPECT_EQ(bits_extract_ms32(0xabcd1234, 16, 23), 0x12u);
  // Insertion cuts the value to the field's width before moving it: four bits of 0xff placed at 5
  // to 2 give 0x3c.
  EXPECT_EQ(bits_insert_ls8(0xff, 5, 2), 0x3cu);
  EXPECT_EQ(bits_insert_ms8(0x3, 0, 1), 0xc0u);
  EXPECT_EQ(bits_mask_ls16(0xffff, 11, 4), 0x0ff0u);
  EXPECT_EQ(bits_mask_ms16(0xffff, 4, 11), 0x0ff0u);
  EXPECT_EQ(bits_extract_ms64(0x8000000000000001ull, 0, 0), 1u);
  EXPECT_EQ(bits_extract_ms64(0x8000000000000001ull, 63, 63), 1u);
  EXPECT_EQ(bits_insert_ms64(1, 63, 63), 1u);
  EXPECT_EQ(bits_insert_ms64(1, 0, 0), 0x8000000000000000ull);
  // Full-width fields: no shift by the width of the type.
  EXPECT_EQ(bits_mask_ls64(0x0123456789abcdefull, 63, 0), 0x0123456789abcdefull);
  EXPECT_EQ(bits_mask_ms64(0x0123456789abcdefull, 0, 63), 0x0123456789abcdefull);
  EXPECT_EQ(bits_extract_ls64(~0ull, 63, 0), ~0ull);
  EXPECT_EQ(bits_insert_ls64(~0ull, 63, 0), ~0ull);
  EXPECT_EQ(bits_mask_ls32(0xffffffff, 31, 0), 0xffffffffu);
  EXPECT_EQ(bits_extract_ls8(0x1ff, 7, 0), 0xffu);
  EXPECT_EQ(bits_insert_ls16(0x12345, 15, 0), 0x2345u);
}

// A positive count rotates right and a negative one left, so 0x81 becomes 0xc0 or 0x03. A count
// equal to the full width is accepted and gives the operand back.
TEST(Bits, RotationsAndSignExtension) {
  EXPECT_EQ(bits_rotate8(0x81, 1), 0xc0u);
  EXPECT_EQ(bits_rotate8(0x81, -1), 0x03u);
  EXPECT_EQ(bits_rotate8(0x81, 8), 0x81u);
  EXPECT_EQ(bits_rotate8(0x81, -8), 0x81u);
  EXPECT_EQ(bits_rotate_left64(0x8000000000000001ull, 4), 0x18ull);
  EXPECT_EQ(bits_rotate_right64(0x18ull, 4), 0x8000000000000001ull);
  EXPECT_EQ(bits_rotate_right64(5, 64), 5u);
  EXPECT_EQ(bits_rotate_left32(0x80000000u, 32), 0x80000000u);
  EXPECT_EQ(bits_rotate16(0x1234, 4), 0x4123u);
  EXPECT_EQ(bits_sign_extend_ls16(0x0080, 7), 0xff80u);
  EXPECT_EQ(bits_sign_extend_ms16(0x0080, 8), 0xff80u);
  // A clear sign bit clears everything above it, so 0x0f7f loses its 0xf00.
  EXPECT_EQ(bits_sign_extend_ls16(0x0f7f, 7), 0x007fu);
  EXPECT_EQ(bits_sign_extend_ls64(0x80000000ull, 31), 0xffffffff80000000ull);
  EXPECT_EQ(bits_sign_extend_ls64(0x8000000000000000ull, 63), 0x8000000000000000ull);
  EXPECT_EQ(bits_sign_extend_ms8(0x80, 0), 0x80u);
}

// Positions run over 64 bits while the word here has 32. Field bits outside the word read as zero
// and are dropped on insertion.
TEST(Bits, TargetWordInASixtyFourBitSpace) {
  // LS: bits 32..63 lie above the word.
  EXPECT_EQ(bits_extract_ls(0xf0000000u, 40, 28), 0xfu);
  EXPECT_EQ(bits_extract_ls(0xffffffffu, 40, 33), 0u);
  EXPECT_EQ(bits_insert_ls(0xff, 40, 28), 0xf0000000u);
  EXPECT_EQ(bits_insert_ls(0xff, 40, 33), 0u);
  // MS: bits 32..63 are the word, MS bit 63 its least significant bit.
  EXPECT_EQ(bits_extract_ms(0xabcd1234u, 48, 55), 0x12u);
  EXPECT_EQ(bits_extract_ms(0x80000000u, 20, 32), 1u);
  EXPECT_EQ(bits_extract_ms(0xffffffffu, 0, 31), 0u);
  EXPECT_EQ(bits_insert_ms(1, 63, 63), 1u);
  EXPECT_EQ(bits_insert_ms(0xf, 10, 31), 0u);
  // Wrapped masks keep both ends of the word.
  EXPECT_EQ(bits_mask_ls(0xffffffffu, 3, 28), 0xf000000fu);
  // MS positions 60 to 63 are the low four bits and 32 to 35 the high four. Masks accept such
  // reversed bounds, which extraction and insertion reject below.
  EXPECT_EQ(bits_mask_ms(0xffffffffu, 60, 35), 0xf000000fu);
  EXPECT_EQ(bits_mask_ls(0xffffffffu, 40, 28), 0xf0000000u);
  // Sign bits above the word leave it unchanged.
  EXPECT_EQ(bits_sign_extend_ls(0x80u, 7), 0xffffff80u);
  EXPECT_EQ(bits_sign_extend_ls(0x80u, 40), 0x80u);
  EXPECT_EQ(bits_sign_extend_ms(0x80u, 56), 0xffffff80u);
  EXPECT_EQ(bits_sign_extend_ms(0x80u, 20), 0x80u);
}

// Each value lies just past its limit. EXPECT_DEATH runs the statement in a child process, so the
// checks after it still run.
TEST(BitsDeathTest, ChecksEndTheProgram) {
  EXPECT_DEATH(bits_rotate8(0x81, 9), "assertion failed - shift <= 8");
  EXPECT_DEATH(bits_rotate_left16(1, 17), "assertion failed - shift <= 16");
  EXPECT_DEATH(bits_sign_extend_ls32(1, 32), "assertion failed - sign_bit < 32");
  EXPECT_DEATH(bits_sign_extend_ms(1, 64), "assertion failed - sign_bit < 64");
  EXPECT_DEATH(bits_extract_ls(1, 3, 4), "assertion failed - start >= stop");
  EXPECT_DEATH(bits_insert_ms(1, 4, 3), "assertion failed - start <= stop");
}

}  // namespace
