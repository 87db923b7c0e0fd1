// Locale-independent byte tables: character classes, case mapping and
// hex-digit values, indexed by the unsigned byte.
#pragma once

#include <array>
#include <cstdint>

// Class bits of char_class_table entries.
enum : uint16_t {
  CHAR_BLANK = 0x1,        // tab, space
  CHAR_CONTROL = 0x2,      // 0x00-0x1F, 0x7F
  CHAR_DIGIT = 0x4,
  CHAR_LOWER = 0x8,
  CHAR_PRINT = 0x10,       // space and 0x21-0x7E
  CHAR_PUNCT = 0x20,
  CHAR_SPACE = 0x40,       // tab, newline, vertical tab, form feed, CR, space
  CHAR_UPPER = 0x80,
  CHAR_XDIGIT = 0x100,
  CHAR_IDSTART = 0x200,    // letters and '_'
  CHAR_LINE_END = 0x400,   // newline, CR
  CHAR_OTHER_SPACE = 0x800,// NUL, tab, vertical tab, form feed, space
  CHAR_ALPHA = CHAR_LOWER | CHAR_UPPER,
  CHAR_ALNUM = CHAR_ALPHA | CHAR_DIGIT,
};

extern const std::array<uint16_t, 256> char_class_table;
extern const std::array<unsigned char, 256> char_to_lower_table;
extern const std::array<unsigned char, 256> char_to_upper_table;

// '0'-'9', 'a'-'f', 'A'-'F' give 0-15; every other byte gives this.
constexpr unsigned char HEX_DIGIT_BAD = 99;
extern const std::array<unsigned char, 256> hex_digit_values;
// The table is constant; kept for the readers that prepare it once.
void hex_digit_values_init();

inline bool char_has_class(int c, uint16_t classes) {
  return (char_class_table[static_cast<unsigned char>(c)] & classes) != 0;
}
