// The linker directives the library applies when a PE output is linked:
// section attributes, heap and stack sizes, and -aligncomm:, on a COFF
// object from clang-19 and a fresh image output.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "coff-fixtures.h"
#include "objfile/coff/coff-final-link.h"
#include "objfile/qel-section.h"

namespace {

using coff_test::opened;
using coff_test::scratch_file;
using coff_test::shell;

const std::string &object_with_mydata() {
  static std::string path;
  if (path.empty()) {
    const std::string c = scratch_file("directives.c");
    std::ofstream(c) << "__attribute__((section(\".mydata\"))) int mine = 1;\n"
                        "int other_data = 2;\n";
    path = scratch_file("directives.obj");
    int status = 0;
    shell("clang-19 --target=aarch64-windows-msvc -c " + c + " -o " + path, &status);
    EXPECT_EQ(status, 0);
  }
  return path;
}

struct directives : testing::Test {
  opened input{object_with_mydata(), "pe-aarch64-little"};
  qel *output = nullptr;
  void SetUp() override {
    ASSERT_TRUE(input.ok());
    output = qel_open_write(scratch_file("directives.exe").c_str(), "pei-aarch64-little");
    ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
  }
  void TearDown() override {
    if (output) qel_close_file(output);
  }
  void apply(const std::string &text) {
    _qel_pe_apply_directives(output, input.file(), text.data(), text.size());
  }
  pe_optional_extras &pe() { return pe_data(output)->extras; }
  asection *mydata() { return qel_section_named(input.file(), ".mydata"); }
};

TEST_F(directives, StackSizesAndReadOnlyAttribute) {
  ASSERT_TRUE(mydata());
  ASSERT_FALSE(mydata()->flags & SECTION_READ_ONLY);
  apply(" -stack 0x100000,0x1000 -attr .mydata R");
  EXPECT_EQ(pe().stack_reserve, 0x100000u);
  EXPECT_EQ(pe().stack_commit, 0x1000u);
  EXPECT_TRUE(mydata()->flags & SECTION_READ_ONLY);
  EXPECT_FALSE(mydata()->flags & SECTION_CODE);
}

// Sizes are unsigned: a 2 GiB reserve stays 2 GiB instead of turning
// into 0xFFFFFFFF80000000, and 64-bit sizes are kept whole.
TEST_F(directives, SizesAreNotSignExtended) {
  struct size_case {
    const char *text;
    uint64_t heap_reserve, heap_commit;
  } cases[] = {
      {"-heap 0x80000000", 0x80000000u, 0},
      {"-heap 0xffffffff,0x90000000", 0xffffffffu, 0x90000000u},
      {"-heap 0x200000000,4096", 0x200000000u, 4096},
      {"-heap:0x300000", 0x300000u, 0},
  };
  for (const size_case &c : cases) {
    pe().heap_reserve = pe().heap_commit = 0;
    apply(c.text);
    EXPECT_EQ(pe().heap_reserve, c.heap_reserve) << c.text;
    EXPECT_EQ(pe().heap_commit, c.heap_commit) << c.text;
  }
}

// W makes a section writable again, X makes it code; letters after an
// unknown one are not read; -aligncomm: and other directives change
// nothing the library owns.
TEST_F(directives, AttributeLetters) {
  struct attr_case {
    const char *text;
    bool read_only, code;
  } cases[] = {
      {"-attr .mydata R", true, false},
      {"-attr .mydata RW", false, false},
      {"-attr .mydata RX", true, true},
      {"-attr .mydata WX", false, true},
      {"-attr .mydata RQW", true, false},
  };
  for (const attr_case &c : cases) {
    mydata()->flags &= ~(SECTION_READ_ONLY | SECTION_CODE);
    apply(c.text);
    EXPECT_EQ(bool(mydata()->flags & SECTION_READ_ONLY), c.read_only) << c.text;
    EXPECT_EQ(bool(mydata()->flags & SECTION_CODE), c.code) << c.text;
  }
  const uint64_t stack = pe().stack_reserve;
  apply("-aligncomm:mine,4 /EXPORT:mine -attr .absent W");
  EXPECT_EQ(pe().stack_reserve, stack);
}

}  // namespace
