// Hand-made DWARF 1 and stabs sections through the ELF nearest-line slot
// (DWARF 2-5 absent, so the older readers answer), and strings of an
// alternate debug file read through DW_FORM_GNU_strp_alt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objfile/debug/dwarf2.h"
#include "objfile/qel.h"
#include "tests/debug/debug-fixture.h"
#include "tests/testlib/scratch.h"

namespace {

using debug_test::build_program;
using debug_test::kStartCode;
using debug_test::kText;
using debug_test::replace_all;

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

void PrintTo(const dwarf1_case &c, std::ostream *os) { *os << c.name; }

class Dwarf1Lines : public ::testing::TestWithParam<dwarf1_case> {};

TEST_P(Dwarf1Lines, LineTableAndFunctions) {
  const dwarf1_case &c = GetParam();
  testlib::scratch_dir dir("debug-dwarf1-");
  std::string source =
      replace_all(std::string(kStartCode) + kDwarf1, "@CU_LENGTH@", c.cu_length);
  source = replace_all(source, "@LINE_LENGTH@", c.line_length);
  std::string program = build_program(dir.path(), "one", source);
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
  std::string program = build_program(dir.path(), "st", std::string(kStartCode) + kStabs);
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
  std::string program = build_program(dir.path(), "plain", kStartCode);
  debug_test::answer a = debug_test::lookup(program, kText + 8);
  ASSERT_TRUE(a.found);
  ASSERT_EQ(a.frames.size(), 1u);
  EXPECT_EQ(a.frames[0].function, "_start");
  EXPECT_EQ(a.frames[0].line, 0u);
  EXPECT_EQ(a.messages, "");
}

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
  EXPECT_EQ(line, 10u);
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
  // The subprogram names itself through the alternate file's strings.
  auto program = [&](const char *name, const char *offset) {
    return build_program(dir.path(), name,
                         kStartCode + debug_test::dwarf4_unit(
                                          "0x1f21", std::string(".4byte ") + offset,
                                          debug_test::kStandardOpcodes,
                                          debug_test::kGoodProgram));
  };
  std::string good = program("good", "3");
  alt_answer a = lookup_with_alt(good, alt);
  EXPECT_EQ(a.function, "altname");
  EXPECT_EQ(a.messages, "");

  // Past the alternate file's .debug_str: refused like a .debug_str offset;
  // the symbol table then names the function.
  std::string bad = program("bad", "0x4000");
  a = lookup_with_alt(bad, alt);
  EXPECT_EQ(a.function, "_start");
  EXPECT_NE(a.messages.find("DWARF error: offset (16384) greater than or equal to "
                            ".debug_str size (11)"),
            std::string::npos)
      << a.messages;
}

}  // namespace

namespace {

// The symbol-table answer when no debug data covers the address: the
// fitting function symbol, cut short by a later symbol inside it.
struct finder_case {
  const char *name;
  const char *extra;  // assembler lines after "_start:"
  uint64_t offset;
  const char *function;  // "" = no function
};

void PrintTo(const finder_case &c, std::ostream *os) { *os << c.name; }

class SymbolFinder : public ::testing::TestWithParam<finder_case> {};

TEST_P(SymbolFinder, ChoosesTheFittingFunction) {
  const finder_case &c = GetParam();
  testlib::scratch_dir dir("debug-finder-");
  std::string source = replace_all(kStartCode, "_start:\n", std::string("_start:\n") + c.extra);
  std::string program = build_program(dir.path(), "finder", source);
  debug_test::answer a = debug_test::lookup(program, kText + c.offset);
  if (!*c.function) {
    EXPECT_FALSE(a.found) << a.frames.at(0).function;
    return;
  }
  ASSERT_TRUE(a.found);
  EXPECT_EQ(a.frames.at(0).function, c.function);
  EXPECT_EQ(a.frames.at(0).line, 0u);
}

// "small" shares _start's address and covers 8 bytes; "cut" is an untyped
// label 12 bytes in.
constexpr const char *kSmall =
    "  .globl small\n  .type small, %function\nsmall:\n  .size small, 8\n";


INSTANTIATE_TEST_SUITE_P(
    Cases, SymbolFinder,
    ::testing::Values(
        finder_case{"smaller_of_two", kSmall, 4, "small"},
        finder_case{"larger_past_the_smaller", kSmall, 12, "_start"},
        finder_case{"cut_short_before", "  nop\n  nop\n  nop\n  .globl cut\ncut:\n", 4, "_start"},
        finder_case{"past_the_cut", "  nop\n  nop\n  nop\n  .globl cut\ncut:\n", 16, ""}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
