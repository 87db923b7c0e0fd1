// Hand-made debug sections assembled into small programs: a DWARF 4 unit
// whose forms and line program are varied case by case (the damaged ones
// must give a message and no DWARF answer, never a crash), DWARF 1 `.debug`
// and `.line` sections, stabs, and strings of an alternate file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objfile/debug/dwarf2.h"
#include "objfile/qel.h"
#include "tests/debug/debug-fixture.h"
#include "tests/testlib/scratch.h"

namespace {

using debug_test::kGoodProgram;
using debug_test::kStandardOpcodes;
using debug_test::kText;

// A correlation entry of length 1 (it skips nothing), then the rows.
const std::string kCorrelationThenGood =
    std::string(".byte 0\n .uleb128 1\n .byte 0x80\n") + kGoodProgram;

struct handmade_case {
  const char *name;
  const char *form;
  const char *value;
  const char *opcodes;
  const char *program;
  // Expected at _start + 4 and _start + 12; function "" = the symbol table
  // answer (_start, line 0) after the DWARF reader refused the data.
  const char *function;
  unsigned line_at_4, line_at_12;
  const char *message;  // a report that must appear, or ""
};

void PrintTo(const handmade_case &c, std::ostream *os) { *os << c.name; }

class HandmadeDwarf4 : public ::testing::TestWithParam<handmade_case> {};

TEST_P(HandmadeDwarf4, AnswersOrRefusesWithTheMessage) {
  const handmade_case &c = GetParam();
  testlib::scratch_dir dir("debug-hand-");
  std::string program = debug_test::build_program(
      dir.path(), "hand",
      debug_test::kStartCode +
          debug_test::dwarf4_unit(c.form, c.value, c.opcodes, c.program));

  debug_test::answer at4 = debug_test::lookup(program, kText + 4);
  debug_test::answer at12 = debug_test::lookup(program, kText + 12);
  ASSERT_TRUE(at4.found);
  ASSERT_TRUE(at12.found);
  ASSERT_EQ(at4.frames.size(), 1u);
  if (*c.function) {
    EXPECT_EQ(at4.frames[0].function, c.function);
    EXPECT_EQ(at4.frames[0].file, "/src/hand.c");
  } else {
    EXPECT_EQ(at4.frames[0].function, "_start");
  }
  EXPECT_EQ(at4.frames[0].line, c.line_at_4);
  EXPECT_EQ(at12.frames[0].line, c.line_at_12);
  if (*c.message)
    EXPECT_NE(at4.messages.find(c.message), std::string::npos) << at4.messages;
  else
    EXPECT_EQ(at4.messages, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandmadeDwarf4,
    ::testing::Values(
        handmade_case{"plain", "0x08", ".asciz \"handfn\"", kStandardOpcodes,
                      kGoodProgram, "handfn", 10, 11, ""},
        handmade_case{"indirect_string", "0x16", ".uleb128 0x08\n .asciz \"handfn\"",
                      kStandardOpcodes, kGoodProgram, "handfn", 10, 11, ""},
        // DW_FORM_indirect naming itself could chain without end.
        handmade_case{"indirect_twice", "0x16",
                      ".uleb128 0x16\n .uleb128 0x08\n .asciz \"handfn\"",
                      kStandardOpcodes, kGoodProgram, "", 0, 0,
                      "DWARF error: invalid or unhandled FORM value: 0x16"},
        handmade_case{"unknown_form", "0x7f", ".asciz \"handfn\"",
                      kStandardOpcodes, kGoodProgram, "", 0, 0,
                      "DWARF error: invalid or unhandled FORM value: 0x7f"},
        // Opcode base 0 leaves no room for the table of standard lengths.
        handmade_case{"opcode_base_0", "0x08", ".asciz \"handfn\"", ".byte 0",
                      kGoodProgram, "", 0, 0,
                      "DWARF error: ran out of room reading opcodes"},
        // Opcode base 1: every non-zero opcode is special: 14 (line + 8),
        // 35 (2 instructions, line + 1), 48 (3 instructions, line + 0).
        handmade_case{"opcode_base_1", "0x08", ".asciz \"handfn\"", ".byte 1",
                      ".byte 0\n .uleb128 9\n .byte 2\n .8byte _start\n"
                      " .byte 14, 35, 48\n .byte 0\n .uleb128 1\n .byte 1",
                      "handfn", 9, 10, ""},
        handmade_case{"extended_length_0", "0x08", ".asciz \"handfn\"",
                      kStandardOpcodes, ".byte 0\n .uleb128 0\n .byte 1",
                      "", 0, 0, "DWARF error: mangled line number section"},
        handmade_case{"extended_past_end", "0x08", ".asciz \"handfn\"",
                      kStandardOpcodes, ".byte 0\n .uleb128 200\n .byte 0x80",
                      "", 0, 0, "DWARF error: mangled line number section"},
        handmade_case{"extended_unknown", "0x08", ".asciz \"handfn\"",
                      kStandardOpcodes, ".byte 0\n .uleb128 1\n .byte 0x42",
                      "", 0, 0, "DWARF error: mangled line number section"},
        handmade_case{"hp_correlation", "0x08", ".asciz \"handfn\"",
                      kStandardOpcodes, kCorrelationThenGood.c_str(), "handfn",
                      10, 11, ""}),
    [](const auto &info) { return std::string(info.param.name); });

struct header_case {
  const char *name;
  debug_test::unit_header header;
  bool readable;
  const char *message;  // "" = none may appear
};

void PrintTo(const header_case &c, std::ostream *os) { *os << c.name; }

class UnitHeaders : public ::testing::TestWithParam<header_case> {};

TEST_P(UnitHeaders, AcceptedOrRefusedWithTheMessage) {
  const header_case &c = GetParam();
  testlib::scratch_dir dir("debug-header-");
  std::string program = debug_test::build_program(
      dir.path(), "header",
      debug_test::kStartCode + debug_test::dwarf4_unit("0x08", ".asciz \"handfn\"",
                                                       kStandardOpcodes, kGoodProgram,
                                                       c.header));
  debug_test::answer a = debug_test::lookup(program, kText + 4);
  ASSERT_TRUE(a.found);
  EXPECT_EQ(a.frames.at(0).function, c.readable ? "handfn" : "_start");
  EXPECT_EQ(a.frames.at(0).line, c.readable ? 10u : 0u);
  if (*c.message)
    EXPECT_NE(a.messages.find(c.message), std::string::npos) << a.messages;
  else
    EXPECT_EQ(a.messages, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnitHeaders,
    ::testing::Values(
        // A unit of version 0 after the last one is padding: no message.
        header_case{"padding_after", {"4", "8", ".4byte 2\n .2byte 0"}, true, ""},
        header_case{"version_7", {"7", "8", ""}, false,
                    "DWARF error: found dwarf version '7', this reader only handles "
                    "version 2, 3, 4 and 5 information"},
        header_case{"address_size_16", {"4", "16", ""}, false,
                    "DWARF error: found address size '16', this reader can not handle "
                    "sizes greater than '8'"},
        header_case{"address_size_1", {"4", "1", ""}, false,
                    "DWARF error: found address size '1', this reader can only handle "
                    "address sizes '2', '4' and '8'"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
