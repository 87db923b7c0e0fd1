// Character class, case mapping and hex-digit tables, built at compile
// time so that they never depend on the C library's locale.
#include "support/char-tables.h"

#include <array>

namespace {

// Computes the class bits of one character code from plain ASCII ranges, so codes from 0x80 up get
// none. Classes overlap: '_' is printable, punctuation and an identifier start at once.
constexpr uint16_t classify(unsigned c) {
  uint16_t bits = 0;
  bool lower = c >= 'a' && c <= 'z';
  bool upper = c >= 'A' && c <= 'Z';
  bool digit = c >= '0' && c <= '9';
  if (c == '\t' || c == ' ') bits |= CHAR_BLANK;
  if (c < 0x20 || c == 0x7f) bits |= CHAR_CONTROL;
  if (digit) bits |= CHAR_DIGIT;
  if (lower) bits |= CHAR_LOWER;
  if (c >= 0x20 && c <= 0x7e) bits |= CHAR_PRINT;
  // Starts at 0x21, so the space is printable but not punctuation.
  if (c >= 0x21 && c <= 0x7e && !lower && !upper && !digit) bits |= CHAR_PUNCT;
  if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ')
    bits |= CHAR_SPACE;
  if (upper) bits |= CHAR_UPPER;
  if (digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
    bits |= CHAR_XDIGIT;
  if (lower || upper || c == '_') bits |= CHAR_IDSTART;
  if (c == '\n' || c == '\r') bits |= CHAR_LINE_END;
  // Together with CHAR_LINE_END this splits CHAR_SPACE into two disjoint parts, and adds NUL,
  // which CHAR_SPACE itself leaves out.
  if (c == 0 || c == '\t' || c == '\v' || c == '\f' || c == ' ')
    bits |= CHAR_OTHER_SPACE;
  return bits;
}

// Calls F for each code from 0 to 255; F must be usable at compile time, as the tables are
// constexpr.
template <typename T, typename F>
constexpr std::array<T, 256> build(F f) {
  std::array<T, 256> table{};
  for (unsigned c = 0; c < 256; ++c) table[c] = f(c);
  return table;
}

}  // namespace

constexpr std::array<uint16_t, 256> char_class_table = build<uint16_t>(classify);
// 'A' is 65 and maps to 97; codes outside the range map to themselves.
constexpr std::array<unsigned char, 256> char_to_lower_table =
    build<unsigned char>([](unsigned c) {
      return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    });
constexpr std::array<unsigned char, 256> char_to_upper_table =
    build<unsigned char>([](unsigned c) {
      return static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    });
constexpr std::array<unsigned char, 256> hex_digit_values =
    build<unsigned char>([](unsigned c) {
      // '0' gives 0, so non-digits need the separate HEX_DIGIT_BAD. 'b' gives 1 + 10 = 11.
      if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
      if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
      if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
      return HEX_DIGIT_BAD;
    });

// Pins the combined bits at compile time: 'A' and 'G' differ by 0x100, the hex-digit bit, so a
// changed CHAR_ value or range in these samples stops the build.
static_assert(char_class_table[0] == 0x802 && char_class_table['\t'] == 0x843 &&
              char_class_table['\n'] == 0x442 && char_class_table['\v'] == 0x842 &&
              char_class_table[' '] == 0x851 && char_class_table['!'] == 0x030 &&
              char_class_table['_'] == 0x230 && char_class_table['7'] == 0x114 &&
              char_class_table['A'] == 0x390 && char_class_table['G'] == 0x290 &&
              char_class_table['a'] == 0x318 && char_class_table['z'] == 0x218 &&
              char_class_table[0x80] == 0);

// The table is a constant, so there is nothing to fill and a call has no effect.
void hex_digit_values_init() {}
