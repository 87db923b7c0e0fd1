// Character tables checked against the C library's classification in the
// "C" locale for the ASCII range, and the bytes outside it.
#include "support/char-tables.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

TEST(CharTables, AsciiAgreesWithTheCLocale) {
  for (int c = 0; c < 128; ++c) {
    uint16_t e = char_class_table[c];
    SCOPED_TRACE(c);
    // Both sides are reduced to bool because the C functions may return any nonzero value and the
    // masked entry keeps the position of its flag bit.
    EXPECT_EQ(bool(e & CHAR_BLANK), bool(isblank(c)));
    EXPECT_EQ(bool(e & CHAR_CONTROL), bool(iscntrl(c)));
    EXPECT_EQ(bool(e & CHAR_DIGIT), bool(isdigit(c)));
    EXPECT_EQ(bool(e & CHAR_LOWER), bool(islower(c)));
    EXPECT_EQ(bool(e & CHAR_PRINT), bool(isprint(c)));
    EXPECT_EQ(bool(e & CHAR_PUNCT), bool(ispunct(c)));
    EXPECT_EQ(bool(e & CHAR_SPACE), bool(isspace(c)));
    EXPECT_EQ(bool(e & CHAR_UPPER), bool(isupper(c)));
    EXPECT_EQ(bool(e & CHAR_XDIGIT), bool(isxdigit(c)));
    EXPECT_EQ(bool(e & CHAR_IDSTART), isalpha(c) || c == '_');
    EXPECT_EQ(bool(e & CHAR_ALNUM), bool(isalnum(c)));
    EXPECT_EQ(char_to_lower_table[c], tolower(c));
    EXPECT_EQ(char_to_upper_table[c], toupper(c));
    // Works out the expected value without the table: 'b' gives 98 - 97 + 10 = 11, and a character
    // that is no hex digit gives 99, the value the table must hold for it.
    int hex = isdigit(c) ? c - '0' : isxdigit(c) ? tolower(c) - 'a' + 10 : 99;
    EXPECT_EQ(hex_digit_values[c], hex);
  }
}

TEST(CharTables, SpecialBytes) {
  EXPECT_EQ(char_class_table[0], 0x802);
  EXPECT_TRUE(char_class_table[0] & CHAR_OTHER_SPACE);
  // Byte 0 counts as other space but not as space, while the vertical tab below belongs to both.
  EXPECT_FALSE(char_class_table[0] & CHAR_SPACE);
  EXPECT_TRUE(char_class_table['\v'] & CHAR_OTHER_SPACE);
  EXPECT_TRUE(char_class_table['\v'] & CHAR_SPACE);
  // Masking with both flags shows that a newline is a line end and is not also counted as other
  // space.
  EXPECT_EQ(char_class_table['\n'] & (CHAR_LINE_END | CHAR_OTHER_SPACE),
            CHAR_LINE_END);
  EXPECT_TRUE(char_has_class('G', CHAR_ALPHA));
  EXPECT_FALSE(char_has_class('G', CHAR_XDIGIT));
  EXPECT_EQ(hex_digit_values['G'], HEX_DIGIT_BAD);
  EXPECT_EQ(hex_digit_values[0], HEX_DIGIT_BAD);
  // The table already gave right answers before this call, and must still do so after it.
  hex_digit_values_init();
  EXPECT_EQ(hex_digit_values['f'], 15);
  for (int c = 0x80; c < 0x100; ++c) {
    EXPECT_EQ(char_class_table[c], 0) << c;
    EXPECT_EQ(char_to_lower_table[c], c);
    EXPECT_EQ(char_to_upper_table[c], c);
    EXPECT_EQ(hex_digit_values[c], HEX_DIGIT_BAD);
  }
  // Where char is signed this value is negative, so the lookup must convert it to an unsigned
  // index. The mask 0xffff asks for any class at all.
  EXPECT_FALSE(char_has_class(static_cast<char>(0xe9), 0xffff));
}

}  // namespace
