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
#include "tests/testlib/build.h"
#include "tests/testlib/scratch.h"

namespace {

constexpr uint64_t kText = 0x1000;  // -Ttext of every program here

const char kCode[] = R"(
  .text
  .globl _start
  .type _start, %function
_start:
  nop
  nop
  nop
  nop
  ret
  .size _start, . - _start
)";

// A DWARF 4 unit "hand.c" in "/src" covering _start, with one subprogram
// whose name is written with @FORM@ and @NAME@, and a line program whose
// opcode base and lengths are @OPCODES@ and whose body is @PROGRAM@.
const char kDwarf4[] = R"(
  .section .debug_abbrev,"",@progbits
  .uleb128 1
  .uleb128 0x11
  .byte 1
  .uleb128 0x03
  .uleb128 0x08
  .uleb128 0x13
  .uleb128 0x0b
  .uleb128 0x10
  .uleb128 0x17
  .uleb128 0x1b
  .uleb128 0x08
  .uleb128 0x11
  .uleb128 0x01
  .uleb128 0x12
  .uleb128 0x06
  .byte 0, 0
  .uleb128 2
  .uleb128 0x2e
  .byte 0
  .uleb128 0x03
  .uleb128 @FORM@
  .uleb128 0x11
  .uleb128 0x01
  .uleb128 0x12
  .uleb128 0x06
  .byte 0, 0
  .byte 0

  .section .debug_info,"",@progbits
  .4byte .Linfo_end - .Linfo_start
.Linfo_start:
  .2byte 4
  .4byte 0
  .byte 8
  .uleb128 1
  .asciz "hand.c"
  .byte 0x0c
  .4byte 0
  .asciz "/src"
  .8byte _start
  .4byte 20
  .uleb128 2
  @NAME@
  .8byte _start
  .4byte 20
  .byte 0
.Linfo_end:

  .section .debug_line,"",@progbits
  .4byte .Lline_end - .Lline_start
.Lline_start:
  .2byte 4
  .4byte .Lheader_end - .Lheader_start
.Lheader_start:
  .byte 4, 1, 1, -5, 14
  @OPCODES@
  .byte 0
  .asciz "hand.c"
  .uleb128 0
  .uleb128 0
  .uleb128 0
  .byte 0
.Lheader_end:
  @PROGRAM@
.Lline_end:
)";

// Rows: _start line 10, _start + 8 line 11, end at _start + 20.
const char kGoodProgram[] = R"(
  .byte 0
  .uleb128 9
  .byte 2
  .8byte _start
  .byte 3
  .sleb128 9
  .byte 1
  .byte 2
  .uleb128 2
  .byte 3
  .sleb128 1
  .byte 1
  .byte 2
  .uleb128 3
  .byte 0
  .uleb128 1
  .byte 1
)";

const char kCorrelationThenGood[] = R"(
  .byte 0
  .uleb128 1
  .byte 0x80
  .byte 0
  .uleb128 9
  .byte 2
  .8byte _start
  .byte 3
  .sleb128 9
  .byte 1
  .byte 2
  .uleb128 2
  .byte 3
  .sleb128 1
  .byte 1
  .byte 2
  .uleb128 3
  .byte 0
  .uleb128 1
  .byte 1
)";

const char kStandardOpcodes[] = ".byte 13\n .byte 0,1,1,1,1,0,0,0,1,0,0,1";

std::string replace(std::string text, const std::string &key,
                    const std::string &value) {
  for (size_t at; (at = text.find(key)) != std::string::npos;)
    text.replace(at, key.size(), value);
  return text;
}

// Assembles `source` into the program `name` in `dir`; its path.
std::string build(const testlib::scratch_dir &dir, const std::string &name,
                  const std::string &source) {
  std::string base = dir.file(name);
  std::string command;
  int status = testlib::assemble_and_link(
      base, source, "-e _start -Ttext=0x1000", &command);
  EXPECT_EQ(status, 0) << command;
  return base;
}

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

class HandmadeDwarf4 : public ::testing::TestWithParam<handmade_case> {};

TEST_P(HandmadeDwarf4, AnswersOrRefusesWithTheMessage) {
  const handmade_case &c = GetParam();
  testlib::scratch_dir dir("debug-hand-");
  std::string source = std::string(kCode) + kDwarf4;
  source = replace(source, "@FORM@", c.form);
  source = replace(source, "@NAME@", c.value);
  source = replace(source, "@OPCODES@", c.opcodes);
  source = replace(source, "@PROGRAM@", c.program);
  std::string program = build(dir, "hand", source);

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
        // A correlation entry of length 1 skips nothing and the program
        // goes on.
        handmade_case{"hp_correlation", "0x08", ".asciz \"handfn\"",
                      kStandardOpcodes, kCorrelationThenGood, "handfn", 10,
                      11, ""}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
