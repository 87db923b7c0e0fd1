// Hand-made DWARF 1 and stabs sections through the ELF nearest-line slot
// (DWARF 2-5 absent, so the older readers answer), and strings of an
// alternate debug file read through DW_FORM_GNU_strp_alt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objfile/debug/dwarf2.h"
#include "objfile/qel.h"
#include "tests/debug/debug-fixture.h"
#include "tests/testlib/build.h"
#include "tests/testlib/scratch.h"

namespace {

constexpr uint64_t kText = 0x1000;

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

std::string replace(std::string text, const std::string &key,
                    const std::string &value) {
  for (size_t at; (at = text.find(key)) != std::string::npos;)
    text.replace(at, key.size(), value);
  return text;
}

std::string build(const testlib::scratch_dir &dir, const std::string &name,
                  const std::string &source) {
  std::string base = dir.file(name);
  std::string command;
  EXPECT_EQ(testlib::assemble_and_link(base, source, "-e _start -Ttext=0x1000",
                                       &command),
            0)
      << command;
  return base;
}

// A compile unit "one.c" over _start with the subroutine "fn1" as its only
// child, and a line table of rows at _start + 0 (line 10), + 8 (11) and
// + 16 (12).  @CU_LENGTH@ is the unit DIE's length, @LINE_LENGTH@ the line
// table's.
const char kDwarf1[] = R"(
  .section .debug,"",@progbits
.Ldebug:
.Lcu:
  .4byte @CU_LENGTH@
  .2byte 0x11
  .2byte 0x38
  .asciz "one.c"
  .2byte 0x111
  .4byte _start
  .2byte 0x121
  .4byte _start + 20
  .2byte 0x106
  .4byte 0
  .2byte 0x12
  .4byte .Lafter - .Ldebug
.Lcu_end:
.Lfn:
  .4byte .Lfn_end - .Lfn
  .2byte 6
  .2byte 0x38
  .asciz "fn1"
  .2byte 0x111
  .4byte _start
  .2byte 0x121
  .4byte _start + 20
  .2byte 0x12
  .4byte .Lpad - .Ldebug
.Lfn_end:
.Lpad:
  .4byte 5
  .byte 0
.Lafter:

  .section .line,"",@progbits
.Lline:
  .4byte @LINE_LENGTH@
  .4byte _start
  .4byte 10
  .2byte 0
  .4byte 0
  .4byte 11
  .2byte 0
  .4byte 8
  .4byte 12
  .2byte 0
  .4byte 16
.Lline_end:
)";

struct dwarf1_case {
  const char *name;
  const char *cu_length;
  const char *line_length;
  bool readable;
};

class Dwarf1Lines : public ::testing::TestWithParam<dwarf1_case> {};

TEST_P(Dwarf1Lines, LineTableAndFunctions) {
  const dwarf1_case &c = GetParam();
  testlib::scratch_dir dir("debug-dwarf1-");
  std::string source = replace(std::string(kCode) + kDwarf1, "@CU_LENGTH@", c.cu_length);
  source = replace(source, "@LINE_LENGTH@", c.line_length);
  std::string program = build(dir, "one", source);
  struct probe {
    uint64_t offset;
    const char *file;
    unsigned line;
  };
  // The last row only bounds the one before it.
  for (probe p : {probe{4, "one.c", 10}, probe{12, "one.c", 11}, probe{16, "", 0}}) {
    debug_test::answer a = debug_test::lookup(program, kText + p.offset);
    ASSERT_TRUE(a.found) << p.offset;
    ASSERT_EQ(a.frames.size(), 1u);
    if (c.readable) {
      EXPECT_EQ(a.frames[0].function, "fn1") << p.offset;
      EXPECT_EQ(a.frames[0].file, p.file) << p.offset;
      EXPECT_EQ(a.frames[0].line, p.line) << p.offset;
    } else {
      // The scan refused the unit: the symbol table names the function.
      EXPECT_EQ(a.frames[0].function, "_start");
      EXPECT_EQ(a.frames[0].line, 0u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Dwarf1Lines,
    ::testing::Values(
        dwarf1_case{"plain", ".Lcu_end - .Lcu", ".Lline_end - .Lline", true},
        // A table length far past the section: the count is bounded by the
        // entries the section holds.
        dwarf1_case{"lying_line_length", ".Lcu_end - .Lcu", "0x7fffffff", true},
        dwarf1_case{"die_length_4", "4", ".Lline_end - .Lline", false},
        dwarf1_case{"die_past_section", "0x10000", ".Lline_end - .Lline", false}),
    [](const auto &info) { return std::string(info.param.name); });

// Stabs of one function "sfn" in "st.c": line 7 at its start, line 8 at
// + 8; the file ends at _start + 20.
const char kStabs[] = R"(
  .section .stab,"",@progbits
  .4byte 0
  .byte 0, 0
  .2byte 4
  .4byte .Lstr_end - .Lstr
  .4byte 1
  .byte 0x64, 0
  .2byte 0
  .4byte _start
  .4byte 6
  .byte 0x24, 0
  .2byte 0
  .4byte _start
  .4byte 0
  .byte 0x44, 0
  .2byte 7
  .4byte 0
  .4byte 0
  .byte 0x44, 0
  .2byte 8
  .4byte 8
  .4byte 0
  .byte 0x64, 0
  .2byte 0
  .4byte _start + 20
  .section .stabstr,"",@progbits
.Lstr:
  .byte 0
  .asciz "st.c"
  .asciz "sfn:F1"
.Lstr_end:
)";

TEST(OlderFormats, StabsAnswerWhenThereIsNoDwarf) {
  testlib::scratch_dir dir("debug-stabs-");
  std::string program = build(dir, "st", std::string(kCode) + kStabs);
  debug_test::answer a = debug_test::lookup(program, kText + 4);
  ASSERT_TRUE(a.found);
  ASSERT_EQ(a.frames.size(), 1u);
  EXPECT_EQ(a.frames[0].function, "sfn");
  EXPECT_EQ(a.frames[0].file, "st.c");
  EXPECT_EQ(a.frames[0].line, 7u);
  a = debug_test::lookup(program, kText + 12);
  ASSERT_TRUE(a.found);
  EXPECT_EQ(a.frames[0].line, 8u);
}

TEST(OlderFormats, SymbolTableAnswersLastWithLineZero) {
  testlib::scratch_dir dir("debug-symbols-");
  std::string program = build(dir, "plain", kCode);
  debug_test::answer a = debug_test::lookup(program, kText + 8);
  ASSERT_TRUE(a.found);
  ASSERT_EQ(a.frames.size(), 1u);
  EXPECT_EQ(a.frames[0].function, "_start");
  EXPECT_EQ(a.frames[0].line, 0u);
  EXPECT_EQ(a.messages, "");
}

// A DWARF 4 unit whose subprogram names itself through the alternate
// file's strings at @OFFSET@.
const char kAltUser[] = R"(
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
  .uleb128 0x11
  .uleb128 0x01
  .uleb128 0x12
  .uleb128 0x06
  .byte 0, 0
  .uleb128 2
  .uleb128 0x2e
  .byte 0
  .uleb128 0x03
  .uleb128 0x1f21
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
  .asciz "/src/alt.c"
  .byte 0x0c
  .4byte 0
  .8byte _start
  .4byte 20
  .uleb128 2
  .4byte @OFFSET@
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
  .byte 4, 1, 1, -5, 14, 13
  .byte 0,1,1,1,1,0,0,0,1,0,0,1
  .byte 0
  .asciz "alt.c"
  .uleb128 0
  .uleb128 0
  .uleb128 0
  .byte 0
.Lheader_end:
  .byte 0
  .uleb128 9
  .byte 2
  .8byte _start
  .byte 1
  .byte 2
  .uleb128 5
  .byte 0
  .uleb128 1
  .byte 1
.Lline_end:
)";

const char kAltStrings[] = R"(
  .section .debug_str,"MS",@progbits,1
  .asciz "xx"
  .asciz "altname"
)";

struct alt_answer {
  std::string function;
  std::string messages;
};

alt_answer lookup_with_alt(const std::string &program, const std::string &alt) {
  alt_answer out;
  qel *file = qel_open_read(program.c_str(), nullptr);
  EXPECT_TRUE(file && qel_identify_format(file, FORMAT_OBJECT));
  if (!file) return out;
  std::vector<asymbol *> symbols(size_t(file->target->symbol_table_bytes(file)) /
                                     sizeof(asymbol *) + 1);
  file->target->read_symbols(file, symbols.data());
  asection *text = qel_section_named(file, ".text");
  const char *file_name = nullptr, *function = nullptr;
  unsigned line = 0;
  void *state = nullptr;
  testing::internal::CaptureStderr();
  int result = _qel_dwarf2_lookup_line_with_alt(
      file, alt.c_str(), symbols.data(), nullptr, text, 4, &file_name,
      &function, &line, nullptr, debug_section_name_pairs, &state);
  out.messages = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(line, 1u);
  out.function = function ? function : "";
  _qel_dwarf2_release_debug_state(file, &state);
  qel_close_file(file);
  return out;
}

TEST(AlternateFile, StringsComeFromTheAlternateFileAndOffsetsAreChecked) {
  testlib::scratch_dir dir("debug-alt-");
  std::string alt = dir.file("alt.o");
  debug_test::write_text(dir.file("alt.s"), kAltStrings);
  ASSERT_EQ(debug_test::shell("clang-19 --target=aarch64-none-elf -c '" +
                              dir.file("alt.s") + "' -o '" + alt + "'")
                .status,
            0);
  std::string good = build(dir, "good", replace(std::string(kCode) + kAltUser, "@OFFSET@", "3"));
  alt_answer a = lookup_with_alt(good, alt);
  EXPECT_EQ(a.function, "altname");
  EXPECT_EQ(a.messages, "");

  // Past the alternate file's .debug_str: refused like a .debug_str offset;
  // the symbol table then names the function.
  std::string bad = build(dir, "bad", replace(std::string(kCode) + kAltUser, "@OFFSET@", "0x4000"));
  a = lookup_with_alt(bad, alt);
  EXPECT_EQ(a.function, "_start");
  EXPECT_NE(a.messages.find("DWARF error: offset (16384) greater than or equal to "
                            ".debug_str size (11)"),
            std::string::npos)
      << a.messages;
}

}  // namespace
