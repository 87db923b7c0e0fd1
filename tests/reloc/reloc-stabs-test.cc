// Stabs line lookup on an ELF object: the .stab entries hold addresses
// that only relocations supply, so the lookup works once the library reads
// ELF relocations.  The stab entries are written by hand in assembly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objfile/qel.h"
#include "tests/reloc/reloc-fixtures.h"

using namespace reloc_test;

namespace {

// N_UNDF header (string size), N_SO "prog.c", N_FUN "main:F1", two N_SLINE
// lines relative to the function, then a second function "other:F1".
const char *const source = R"(
  .text
  .globl main, other
  .p2align 2
  .space 16
main:
  nop
  nop
  nop
  ret
other:
  nop
  ret
  .section .stab,"",@progbits
  .long 0
  .byte 0, 0
  .short 6
  .long .Lend - .Lstrings
  .long .Lso - .Lstrings
  .byte 0x64, 0
  .short 0
  .long main
  .long .Lmain - .Lstrings
  .byte 0x24, 0
  .short 0
  .long main
  .long 0
  .byte 0x44, 0
  .short 10
  .long 0
  .long 0
  .byte 0x44, 0
  .short 12
  .long 8
  .long .Lother - .Lstrings
  .byte 0x24, 0
  .short 0
  .long other
  .long 0
  .byte 0x44, 0
  .short 20
  .long 0
  .section .stabstr,"",@progbits
.Lstrings:
  .byte 0
.Lso:
  .asciz "prog.c"
.Lmain:
  .asciz "main:F1"
.Lother:
  .asciz "other:F1"
.Lend:
)";

TEST(Stabs, NearestLineThroughTheElfSlot) {
  for (const char *target : {"aarch64-none-elf", "aarch64_be-none-elf"}) {
    SCOPED_TRACE(target);
    std::string log;
    std::string obj = compile(std::string("stabs_") + target + ".s", source, target, "",
                              &log);
    ASSERT_FALSE(obj.empty()) << log;
    qel *file = qel_open_read(obj.c_str(), nullptr);
    ASSERT_TRUE(file && qel_identify_format(file, FORMAT_OBJECT));
    long bytes = file->target->symbol_table_bytes(file);
    std::vector<asymbol *> symbols(bytes / sizeof(asymbol *) + 1);
    ASSERT_GE(file->target->read_symbols(file, symbols.data()), 0);
    asection *text = qel_section_named(file, ".text");
    ASSERT_TRUE(text);
    struct row {
      qel_vma offset;
      const char *function;
      unsigned line;
    } rows[] = {{16, "main", 10}, {20, "main", 10}, {24, "main", 12},
                {28, "main", 12}, {32, "other", 20}, {36, "other", 20}};
    for (const row &r : rows) {
      const char *file_name = nullptr, *function = nullptr;
      unsigned line = 0, discriminator = 0;
      ASSERT_TRUE(file->target->nearest_line(file, symbols.data(), text, r.offset,
                                             &file_name, &function, &line,
                                             &discriminator))
          << r.offset;
      EXPECT_STREQ(file_name, "prog.c") << r.offset;
      EXPECT_STREQ(function, r.function) << r.offset;
      EXPECT_EQ(line, r.line) << r.offset;
    }
    qel_close_file(file);
  }
}

}  // namespace
