// The "tekhex" target (records read into chunks, sections and symbols,
// written back and read again, every scan error) and the write-only
// "verilog" target (address and data lines by width and byte order).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "objfile/format-text.h"
#include "objfile/qel.h"
#include "tests/objfile-containers/containers.h"

namespace {

using namespace containers;

// The checksum value of a character.
unsigned sum_value(char c) {
  // Digits and capitals count 0 to 35, so a hex digit counts as its own value, and lower case runs
  // from 40 to 65. Other characters, such as the "*" in "*ABS*", add nothing.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c == '$') return 36;
  if (c == '%') return 37;
  if (c == '.') return 38;
  if (c == '_') return 39;
  if (c >= 'a' && c <= 'z') return c - 'a' + 40;
  return 0;
}

// A record of `type` with `body`, its length and checksum filled in.
std::string tek(char type, const std::string &body) {
  // The length counts everything after "%" except the newline: two length digits, the type, two
  // checksum digits and the body. The body may have at most 250 characters, or the length would no
  // longer fit two digits.
  char length[3];
  snprintf(length, sizeof length, "%02X", unsigned(body.size() + 5));
  // The checksum leaves out "%" and its own two digits. For type 8 with body "10" the length is 07
  // and the sum 0+7+8+1+0 = 16, so the record is %0781010.
  unsigned sum = sum_value(length[0]) + sum_value(length[1]) + sum_value(type);
  for (char c : body) sum += sum_value(c);
  char check[3];
  snprintf(check, sizeof check, "%02X", sum & 0xff);
  return std::string("%") + length + type + check + body + "\n";
}

// Whether every record of `text` passes the checksum rule.
bool checksums_hold(const std::string &text) {
  size_t at = 0;
  while ((at = text.find('%', at)) != std::string::npos) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    // Rebuilds the record from its type at index 3 and its body from index 6, then compares the
    // whole line, so a wrong length is caught as well. A line needs at least six characters for
    // this.
    if (tek(line[3], line.substr(6)) != line + "\n") return false;
    // Going on from the line's end matters because "%" is also a valid body character and must not
    // be taken for the start of a record.
    at = end;
  }
  return true;
}

struct Opened {
  qel *file = nullptr;
  ~Opened() {
    if (file) qel_close_file(file);
  }
};

// The returned pointer is the one o holds and will close; callers only test it against null.
qel *open_tek(const ScratchDir &dir, const std::string &text, Opened *o,
              const char *target = "tekhex") {
  write_file(dir.file("in.tek"), text);
  o->file = fixtures::open_object(dir.file("in.tek"), target);
  return o->file;
}

std::vector<asymbol *> symbols_of(qel *file) {
  std::vector<asymbol *> table(file->target->symbol_table_bytes(file) / sizeof(asymbol *));
  long n = file->target->read_symbols(file, table.data());
  // The table is first sized from the byte count the target asks for, then cut to the symbols
  // really read. A negative result, meaning failure, gives an empty table.
  table.resize(n < 0 ? 0 : size_t(n));
  return table;
}

const char terminator[] = "%0781010\n";

TEST(TekhexRead, TerminatorAloneAndItsChecksum) {
  // Checks the tek helper against a record written out by hand, since the other tests build their
  // input with it.
  EXPECT_EQ(tek('8', "10"), terminator);
  ScratchDir dir;
  Opened o;
  ASSERT_NE(open_tek(dir, terminator, &o, nullptr), nullptr);  // by identification
  EXPECT_STREQ(o.file->target->name, "tekhex");
  EXPECT_EQ(o.file->section_count, 0u);
}

TEST(TekhexRead, DataSectionsAndRanges) {
  ScratchDir dir;
  Opened o;
  ASSERT_NE(open_tek(dir,
                     tek('6', "41000AA00BB") + tek('3', "2.d1410004100A") +
                         tek('3', "2.e14100041000") + tek('3', "2.r1410003100") +
                         terminator,
                     &o),
            nullptr);
  // In "2.d1410004100A" the 2 is the length of the name ".d", the 1 announces a range, and each
  // address follows its own digit count: 4 digits 1000, 4 digits 100A. The high address is
  // exclusive, so the size is 0xA.
  asection *d = qel_section_named(o.file, ".d");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->vma, 0x1000u);
  EXPECT_EQ(d->size, 0xau);
  EXPECT_EQ(d->flags, flagword(SECTION_ALLOCATED | SECTION_LOADED | SECTION_HAS_CONTENTS));
  // Only three bytes were given, AA 00 BB; the other seven of the section read as zero. The
  // explicit length is needed because the literal contains zero bytes.
  EXPECT_EQ(fixtures::contents_of(o.file, d), std::string("\xaa\0\xbb\0\0\0\0\0\0\0", 10));
  // A read at an offset starts there, not at the section's start.
  char part[2];
  ASSERT_TRUE(qel_section_fetch_contents(o.file, d, part, 2, 2));
  EXPECT_EQ(std::string(part, 2), std::string("\xbb\0", 2));
  EXPECT_EQ(qel_section_named(o.file, ".e")->size, 0u);  // high == low
  EXPECT_EQ(qel_section_named(o.file, ".r")->size, 0u);  // high below low
}

TEST(TekhexRead, SymbolsTheirKindsAndTheSecondSection) {
  ScratchDir dir;
  Opened o;
  // ".t" gets data first; a code symbol in it then goes to a second ".t".
  ASSERT_NE(open_tek(dir,
                     tek('3', "2.t14100041200") + tek('3', "2.t43var4101034code41010") +
                         tek('3', "4.abs64abs_11") + tek('3', "2.t73loc41004") + terminator,
                     &o),
            nullptr);
  // In "43var41010" the 4 is the symbol's type, 3 its name length and 41010 its address. Types 3
  // and 4 are global code and data, 7 is local code, 6 local absolute. Values are kept relative to
  // the section: 0x1010 - 0x1000 = 0x10. An absolute symbol keeps its value, here "11", one digit
  // 1.
  auto symbols = symbols_of(o.file);
  ASSERT_EQ(symbols.size(), 4u);
  static const struct {
    const char *name;
    flagword flags;
    qel_vma value;
  } expected[] = {{"var", SYMBOL_GLOBAL, 0x10},
                  {"code", SYMBOL_GLOBAL, 0x10},
                  {"abs_", SYMBOL_LOCAL, 0x1},
                  {"loc", SYMBOL_LOCAL, 0x4},
                  {nullptr, 0, 0}};
  // The row with the null name ends the loop.
  for (int i = 0; expected[i].name; i++) {
    EXPECT_STREQ(symbols[i]->name, expected[i].name);
    EXPECT_EQ(symbols[i]->flags, expected[i].flags) << expected[i].name;
    EXPECT_EQ(symbols[i]->value, expected[i].value) << expected[i].name;
  }
  asection *first = qel_section_named(o.file, ".t");
  asection *second = qel_next_section_named(o.file, first);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(first->flags & SECTION_DATA);
  EXPECT_TRUE(second->flags & SECTION_CODE);
  EXPECT_EQ(symbols[0]->section, first);
  EXPECT_EQ(symbols[1]->section, second);
  EXPECT_TRUE(qel_is_abs_section(symbols[2]->section));
  EXPECT_EQ(symbols[3]->section, second);
}

TEST(TekhexRead, EveryScanErrorRefusesTheFile) {
  // Records made by tek have a correct length and checksum, so the fault lies in the body itself.
  // "8100" promises eight address digits and has three; "9.d" promises nine name characters and
  // has two. The range from 0 to 0x88000000 gives a size with bit 31 set. The cut record keeps
  // four of its nine body characters, so reading it runs into the terminator.
  static const struct {
    const char *what;
    std::string text;
  } cases[] = {
      {"bad address digit", tek('6', "4100G11")},
      {"address longer than the body", tek('6', "8100")},
      {"bad data digit", tek('6', "410001Z")},
      {"name longer than the body", tek('3', "9.d")},
      {"bad range digit", tek('3', "2.d14100041X00")},
      {"missing high address", tek('3', "2.d141000")},
      {"unknown symbol type", tek('3', "2.d53abc41000")},
      {"symbol without value", tek('3', "2.d33abc")},
      {"section size with bit 31", tek('3', "2.d1108880000000")},
      {"length below five", "%0361010\n"},
      {"truncated body", tek('6', "41000AABB").substr(0, 10)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    Opened o;
    EXPECT_EQ(open_tek(dir, c.text + terminator, &o), nullptr);
  }
}

// ---- writing ----

std::vector<piece> tek_pieces() {
  std::string forty;
  // Forty bytes from 0x40 to 0x67, none of them zero: more than one 32-byte span holds, so .text
  // takes two.
  for (int i = 0; i < 40; i++) forty += char(0x40 + i);
  return {{0x1000, std::string("\xaa\0\xbb", 3), LOADABLE | SECTION_DATA, ".data"},
          {0x2000, forty, LOADABLE | SECTION_CODE, ".text"}};
}

TEST(TekhexWrite, SpansSectionsSymbolsAndTerminator) {
  ScratchDir dir;
  asymbol start = {}, local = {}, absolute = {};
  start.name = "start";
  start.flags = SYMBOL_GLOBAL;
  start.value = 4;
  local.name = "a_rather_long_local_name";
  local.flags = SYMBOL_LOCAL;
  absolute.name = "limit";
  absolute.flags = SYMBOL_GLOBAL;
  absolute.value = 0x1234;
  absolute.section = QEL_ABS_SECTION;
  // Sections of the output file come from the writer, so the symbols are
  // bound to them after the file is made: write through a file whose
  // sections the test names.
  qel *out = qel_open_write(dir.file("out.tek").c_str(), "tekhex");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(qel_start_format(out, FORMAT_OBJECT));
  std::vector<asection *> made;
  for (const piece &p : tek_pieces()) {
    asection *s = qel_new_section_with_flags(out, p.name, p.flags);
    // Address and size have to be set before contents are stored, as the store below takes its
    // length from the section's size.
    s->vma = s->lma = p.lma;
    s->size = p.bytes.size();
    made.push_back(s);
  }
  start.section = made[1];
  local.section = made[0];
  asymbol *symbols[] = {&start, &local, &absolute, nullptr};
  // The count leaves out the closing null pointer. Each symbol's section has to be set by now;
  // start and local use the sections just made.
  ASSERT_TRUE(qel_install_symbol_table(out, symbols, 3));
  for (size_t i = 0; i < made.size(); i++)
    ASSERT_TRUE(qel_section_store_contents(out, made[i], tek_pieces()[i].bytes.data(), 0,
                                           made[i]->size));
  ASSERT_TRUE(qel_close_file(out));

  std::string text = read_file(dir.file("out.tek"));
  EXPECT_TRUE(checksums_hold(text));
  EXPECT_EQ(text.substr(text.size() - 9), terminator);
  // One span at 0x1000 (AA, a zero not stored, BB, the rest padding) and
  // two at 0x2000 and 0x2020.
  std::string span1000 = "41000AA00BB" + std::string(58, '0');
  EXPECT_NE(text.find(tek('6', span1000)), std::string::npos);
  size_t spans = 0;
  for (size_t at = 0; (at = text.find("%4A6", at)) != std::string::npos; at++) spans++;
  EXPECT_EQ(spans, 3u);
  EXPECT_NE(text.find(tek('3', "5.data14100041003")), std::string::npos);
  EXPECT_NE(text.find(tek('3', "5.text14200042028")), std::string::npos);
  // Symbols are written with full addresses: 0x2000 + 4 = 2004.
  EXPECT_NE(text.find(tek('3', "5.text35start42004")), std::string::npos);
  // A name length digit of 0 stands for 16, the longest name a record can hold, so the
  // 24-character name is cut to its first 16. It comes back from the reader in that short form.
  EXPECT_NE(text.find(tek('3', "5.data80a_rather_long_lo41000")), std::string::npos);
  EXPECT_NE(text.find(tek('3', "5*ABS*25limit41234")), std::string::npos);

  // The library's own reader takes it back.
  Opened o;
  ASSERT_NE(open_tek(dir, text, &o), nullptr);
  // The padding in the spans does not come back: the section record's range 1000 to 1003 limits
  // .data to its three bytes.
  EXPECT_EQ(fixtures::contents_of(o.file, qel_section_named(o.file, ".data")),
            tek_pieces()[0].bytes);
  EXPECT_EQ(fixtures::contents_of(o.file, qel_section_named(o.file, ".text")),
            tek_pieces()[1].bytes);
  auto back = symbols_of(o.file);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_STREQ(back[0]->name, "start");
  EXPECT_EQ(back[0]->value, 4u);
  EXPECT_STREQ(back[1]->name, "a_rather_long_lo");
  EXPECT_STREQ(back[2]->name, "limit");
  EXPECT_EQ(back[2]->value, 0x1234u);
}

TEST(TekhexWrite, UndefinedAndCommonSymbolsFail) {
  for (asection *section : {QEL_UND_SECTION, QEL_COM_SECTION}) {
    ScratchDir dir;
    asymbol symbol = {};
    symbol.name = "ext";
    symbol.flags = SYMBOL_GLOBAL;
    symbol.section = section;
    asymbol *symbols[] = {&symbol, nullptr};
    // The one-byte piece is valid by itself, so the failure can only come from the symbol, for
    // which the format has no type.
    EXPECT_FALSE(write_pieces(dir.file("out.tek"), "tekhex", {{0, "x"}}, 0, symbols, 1));
    EXPECT_EQ(qel_last_error(), QEL_E_WRONG_FORMAT);
  }
}

TEST(TekhexWrite, AShortWriteFailsWithoutEndingTheProcess) {
  // /dev/full takes nothing: the written file fails at close, reported.
  EXPECT_FALSE(write_pieces("/dev/full", "tekhex", {{0x10, std::string(5000, 'q')}}));
}

// ---- verilog ----

struct VerilogCase {
  const char *what;
  // In the cases below, endianness 0 writes a word's bytes in memory order and 1 reverses them; 2
  // is the value put back after the tests, and with width 2 it also keeps memory order.
  unsigned width, endianness;
  qel_vma address;
  std::string bytes;
  const char *expected;
};

std::string counting(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += char(i);
  return s;
}

TEST(Verilog, LinesByWidthAndByteOrder) {
  // A line holds 16 bytes. A short last word is reversed by itself, so bytes 4 and 5 become 0504.
  // A complete word wider than a byte is followed by a blank even at the end of the line.
  // Addresses count words, so byte address 0x200 at width 2 is written as 100, and one above 32
  // bits takes sixteen digits.
  const VerilogCase cases[] = {
      {"bytes", 1, 2, 0x100, counting(20),
       "@00000100\r\n00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\r\n10 11 12 13\r\n"},
      {"little-endian words", 4, 1, 0, counting(6), "@00000000\r\n03020100 0504\r\n"},
      {"big-endian words", 4, 0, 0, counting(6), "@00000000\r\n00010203 0405\r\n"},
      {"big-endian full words", 4, 0, 0, counting(8), "@00000000\r\n00010203 04050607 \r\n"},
      {"word address", 2, 2, 0x200, counting(2), "@00000100\r\n0001 \r\n"},
      {"64-bit address", 1, 2, 0x100000000ull, "\xff", "@0000000100000000\r\nFF\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    verilog_data_width = c.width;
    verilog_data_endianness = c.endianness;
    // An EXPECT rather than an ASSERT, so that a failing case still reaches the lines that restore
    // the two shared settings.
    EXPECT_TRUE(write_pieces(dir.file("out.v"), "verilog", {{c.address, c.bytes}}));
    EXPECT_EQ(read_file(dir.file("out.v")), c.expected);
  }
  verilog_data_width = 1;
  verilog_data_endianness = 2;
}

TEST(Verilog, MisalignedBlocksFailAndNothingIsRead) {
  ScratchDir dir;
  verilog_data_width = 2;
  // Address 3 is not a multiple of the width 2, so it has no word address to write.
  EXPECT_FALSE(write_pieces(dir.file("out.v"), "verilog", {{3, "ab"}}));
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  verilog_data_width = 1;
  write_file(dir.file("in.v"), "@00000000\r\n00 01\r\n");
  // Opening succeeds because the contents are not judged until identification, which is the step
  // that refuses them. No Opened guards this file, so it is closed by hand.
  qel *file = qel_open_read(dir.file("in.v").c_str(), "verilog");
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(qel_identify_format(file, FORMAT_OBJECT));
  qel_close_file(file);
}

}  // namespace
