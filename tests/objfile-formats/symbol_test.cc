// Symbols: class letters, symbol info, printing, local labels, output
// symbol tables, compact arrays and the stabs nearest-line lookup.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "objfile/qel.h"
#include "tests/objfile-formats/fixtures.h"

namespace {

// Checks how symbols are classified, printed, installed and read back, mostly with sections and
// symbols built on the stack that fill in only the fields under test. Tables of section, flags and
// expected answer drive the letter, printing and local-label tests, while the install test works
// on real files in a scratch directory. A symbol's value is relative to its section, so the
// section's vma takes part in the expected addresses. The library's error code outlives a call, so
// it is cleared, or seen to be clear, before an operation whose code is checked.
asection make_section(const char *name, flagword flags, qel_vma vma = 0) {
  asection s{};
  s.name = name;
  s.flags = flags;
  s.vma = vma;
  return s;
}

// The table fixes which rule wins when several fit. Undefined, common and indirect sections decide
// before the flags do. An indirect function in .text gives 'i' rather than 'T', and a weak object
// in .data gives 'V' rather than 'D'. After that the section picks the letter, and the symbol's
// global or local flag often picks its case.
TEST(SymbolClass, LettersByRule) {
  asection data = make_section(".data", SECTION_DATA | SECTION_HAS_CONTENTS);
  // Carries the data flag too, so the expected 'r' shows that read-only is tested before plain
  // data.
  asection rodata = make_section(".rodata", SECTION_DATA | SECTION_READ_ONLY |
                                                SECTION_HAS_CONTENTS);
  // The small-data flag outranks the data flag: a global symbol here is 'G', not 'D'.
  asection sdata = make_section(".sdata", SECTION_DATA | SECTION_SMALL_DATA);
  asection text = make_section(".text", SECTION_CODE | SECTION_HAS_CONTENTS);
  asection bss = make_section(".bss", SECTION_ALLOCATED);
  asection sbss = make_section(".sbss", SECTION_ALLOCATED | SECTION_SMALL_DATA);
  asection debug = make_section(".debug_info", SECTION_HAS_CONTENTS |
                                                    SECTION_DEBUG_INFO);
  // Differs from .other below only by the read-only flag, and that alone turns '?' into 'n'.
  asection note = make_section(".note", SECTION_HAS_CONTENTS | SECTION_READ_ONLY);
  asection other = make_section(".other", SECTION_HAS_CONTENTS);
  // A special section name counts only when what follows it is acceptable. ".idata$5" gives 'I',
  // but the 'x' in ".idatax" spoils the match and the flags decide, giving 'D'. ".pdata.x" and
  // ".drectve7" show that a dot and a digit are accepted as well.
  asection idata5 = make_section(".idata$5", SECTION_DATA | SECTION_HAS_CONTENTS);
  asection idatax = make_section(".idatax", SECTION_DATA | SECTION_HAS_CONTENTS);
  asection edata = make_section(".edata", SECTION_DATA | SECTION_HAS_CONTENTS);
  asection pdata = make_section(".pdata.x", SECTION_DATA | SECTION_HAS_CONTENTS);
  // Has the same flags as .other, which yields '?', so the 'i' can come only from the name.
  asection drectve = make_section(".drectve7", SECTION_HAS_CONTENTS);
  // For common symbols the lower case means small data, not local: the symbol in this section is
  // global and still gets 'c'.
  asection scommon = make_section(".scommon", SECTION_COMMON | SECTION_SMALL_DATA);

  const struct {
    asection *section;
    flagword flags;
    char letter;
  } cases[] = {
      {QEL_UND_SECTION, SYMBOL_WEAK | SYMBOL_DATA_OBJECT, 'v'},
      {QEL_UND_SECTION, SYMBOL_WEAK | SYMBOL_FUNCTION, 'w'},
      {QEL_UND_SECTION, SYMBOL_GLOBAL, 'U'},
      {QEL_COM_SECTION, SYMBOL_GLOBAL, 'C'},
      {&scommon, SYMBOL_GLOBAL, 'c'},
      {QEL_IND_SECTION, SYMBOL_GLOBAL, 'I'},
      {&text, SYMBOL_GLOBAL | SYMBOL_IFUNC, 'i'},
      {&data, SYMBOL_WEAK | SYMBOL_DATA_OBJECT, 'V'},
      {&text, SYMBOL_WEAK, 'W'},
      {&data, SYMBOL_UNIQUE_GLOBAL, 'u'},
      {&data, 0, '?'},
      {QEL_ABS_SECTION, SYMBOL_GLOBAL, 'A'},
      {QEL_ABS_SECTION, SYMBOL_LOCAL, 'a'},
      {&data, SYMBOL_GLOBAL | SYMBOL_DATA_OBJECT, 'D'},
      {&data, SYMBOL_LOCAL, 'd'},
      {&rodata, SYMBOL_LOCAL, 'r'},
      {&sdata, SYMBOL_GLOBAL, 'G'},
      {&text, SYMBOL_GLOBAL | SYMBOL_FUNCTION, 'T'},
      {&text, SYMBOL_LOCAL, 't'},
      {&bss, SYMBOL_GLOBAL, 'B'},
      {&sbss, SYMBOL_LOCAL, 's'},
      {&debug, SYMBOL_LOCAL, 'N'},
      {&note, SYMBOL_LOCAL, 'n'},
      {&other, SYMBOL_LOCAL, '?'},
      {&idata5, SYMBOL_GLOBAL, 'I'},
      {&idatax, SYMBOL_GLOBAL, 'D'},
      {&edata, SYMBOL_LOCAL, 'e'},
      {&pdata, SYMBOL_GLOBAL, 'P'},
      {&drectve, SYMBOL_LOCAL, 'i'},
  };
  for (const auto &c : cases) {
    asymbol symbol{};
    symbol.name = "s";
    symbol.section = c.section;
    symbol.flags = c.flags;
    EXPECT_EQ(qel_symbol_class_letter(&symbol), c.letter)
        << c.section->name << " flags " << std::hex << c.flags;
  }
  // A symbol without a section and a null symbol both get '?' instead of being dereferenced.
  asymbol lost{};
  EXPECT_EQ(qel_symbol_class_letter(&lost), '?');
  EXPECT_EQ(qel_symbol_class_letter(nullptr), '?');
  for (char letter : std::string("Uvw")) EXPECT_TRUE(qel_is_undefined_class_letter(letter));
  // 'V' and 'W' are weak but defined, so only the lower-case weak letters count as undefined.
  for (char letter : std::string("VWuCT")) EXPECT_FALSE(qel_is_undefined_class_letter(letter));
}

TEST(SymbolInfo, ValueNameAndLetter) {
  asection data = make_section(".data", SECTION_DATA | SECTION_HAS_CONTENTS, 0x1000);
  asymbol defined{nullptr, "counter", 0x20, SYMBOL_GLOBAL, &data, {}};
  qel_symbol_info info{};
  EXPECT_EQ(qel_fill_symbol_info(&defined, &info), 'D');
  // The section address is added: 0x1000 + 0x20 = 0x1020.
  EXPECT_EQ(info.value, 0x1020u);
  EXPECT_STREQ(info.name, "counter");

  // The value 0x20 must not show up in the result, because an undefined symbol reports 0. The
  // flags are 0 as well, so the section alone yields 'U'.
  asymbol undefined{nullptr, qel_corrupt_symbol_name, 0x20, 0, QEL_UND_SECTION, {}};
  EXPECT_EQ(qel_fill_symbol_info(&undefined, &info), 'U');
  EXPECT_EQ(info.value, 0u);
  EXPECT_STREQ(info.name, "<corrupt>");
  // Only the marker's identity counts: another empty name stays empty.
  asymbol empty{nullptr, "", 0, SYMBOL_LOCAL, &data, {}};
  qel_fill_symbol_info(&empty, &info);
  EXPECT_STREQ(info.name, "");
}

// Gives each test a bare file record with the raw binary target. No path is ever opened, so the
// record is closed without writing.
struct FileTest : testing::Test {
  void SetUp() override {
    file = _qel_new_file_record();
    ASSERT_NE(file, nullptr);
    file->target = &binary_vec;
  }
  void TearDown() override { qel_close_without_writing(file); }
  qel *file = nullptr;
};

std::string printed(qel *file, const asymbol *symbol) {
  char *text = nullptr;
  size_t size = 0;
  // The stream sets text and size reliably only once it is flushed or closed, so fclose must come
  // before the string is built. The buffer then belongs to this function and is released with
  // free.
  FILE *stream = open_memstream(&text, &size);
  qel_print_value_and_flags(file, stream, symbol);
  fclose(stream);
  std::string s(text, size);
  free(text);
  return s;
}

// The flags end the line as eight fixed columns: a blank, scope, weak, constructor, warning,
// indirection, debug or dynamic, and kind. Flags that share a column compete: local with global
// prints '!', 'I' beats 'i', and 'd' beats 'D'.
TEST_F(FileTest, PrintedFlagLetters) {
  asection text = make_section(".text", SECTION_CODE, 0x400000);
  const struct {
    flagword flags;
    const char *letters;
  } cases[] = {
      {SYMBOL_LOCAL | SYMBOL_GLOBAL, " !      "},
      {SYMBOL_LOCAL | SYMBOL_FUNCTION, " l     F"},
      {SYMBOL_GLOBAL | SYMBOL_WEAK | SYMBOL_DATA_OBJECT, " gw    O"},
      {SYMBOL_UNIQUE_GLOBAL | SYMBOL_CTOR | SYMBOL_WARNING, " u CW   "},
      {SYMBOL_INDIRECT | SYMBOL_IFUNC | SYMBOL_DEBUG | SYMBOL_DYNAMIC, "     Id "},
      {SYMBOL_IFUNC | SYMBOL_DYNAMIC | SYMBOL_SOURCE_FILE, "     iDf"},
  };
  for (const auto &c : cases) {
    asymbol s{file, "x", 0x10, c.flags, &text, {}};
    std::string line = printed(file, &s);
    // With a shorter line, size() - 8 would wrap around and substr would throw, so the test has to
    // stop here.
    ASSERT_GE(line.size(), 8u);
    EXPECT_EQ(line.substr(line.size() - 8), c.letters) << line;
    // The address is the value plus the section's address.
    EXPECT_NE(line.find("400010"), std::string::npos) << line;
  }
}

// Only a plain local symbol has its name judged. The rows that repeat ".L1" with another flag show
// that the flag alone rules it out, and a null or corrupt name is refused whatever the flags.
TEST_F(FileTest, LocalLabelsAskTheTargetUnlessScopedOrCorrupt) {
  asection text = make_section(".text", SECTION_CODE);
  const struct {
    const char *name;
    flagword flags;
    bool local;
  } cases[] = {
      {".L1", SYMBOL_LOCAL, true},  // '.' for a target without prefix
      {"L1", SYMBOL_LOCAL, false},
      {".L1", SYMBOL_GLOBAL, false},
      {".L1", SYMBOL_WEAK, false},
      {".L1", SYMBOL_FOR_SECTION, false},
      {".L1", SYMBOL_SOURCE_FILE, false},
      {nullptr, SYMBOL_LOCAL, false},
      {qel_corrupt_symbol_name, SYMBOL_LOCAL, false},
  };
  for (const auto &c : cases) {
    asymbol s{file, c.name, 0, c.flags, &text, {}};
    EXPECT_EQ(qel_symbol_is_local_label(file, &s), c.local)
        << (c.name ? c.name : "(null)") << " " << c.flags;
  }
}

TEST(SymbolTable, InstallOnlyOnObjectFilesBeingWritten) {
  fixtures::ScratchDir dir;
  // The file keeps this very pointer, as the output_symbols check shows, so the array has to
  // outlive the file's close.
  asymbol *none[1] = {nullptr};
  qel *out = qel_open_write(dir.file("o.bin").c_str(), "binary");
  ASSERT_NE(out, nullptr);
  qel_clear_error();
  EXPECT_FALSE(qel_install_symbol_table(out, none, 0));  // format not set
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  // The same call that was just refused succeeds once the format is set. The input file below is
  // refused although it has a format, because it is open for reading.
  ASSERT_TRUE(qel_start_format(out, FORMAT_OBJECT));
  EXPECT_TRUE(qel_install_symbol_table(out, none, 0));
  EXPECT_EQ(out->output_symbols, none);
  qel_close_file(out);

  fixtures::write_file(dir.file("i.bin"), "abc");
  qel *in = fixtures::open_object(dir.file("i.bin"), "binary");
  ASSERT_NE(in, nullptr);
  qel_clear_error();
  EXPECT_FALSE(qel_install_symbol_table(in, none, 0));
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);

  void *array = nullptr;
  unsigned int element_size = 0;
  long count = in->target->read_compact_symbols(in, false, &array, &element_size);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(element_size, sizeof(asymbol *));
  // A compact symbol of this target is simply an asymbol pointer, so converting element 1 hands
  // back the same pointer.
  asymbol **symbols = static_cast<asymbol **>(array);
  EXPECT_EQ(in->target->compact_to_symbol(in, false, symbols[1], nullptr),
            symbols[1]);
  free(array);
  // The dynamic symbol size slot fails for this format.
  EXPECT_EQ(in->target->read_compact_symbols(in, true, &array, &element_size), -1);
  // The variable still held the block freed above, so null here proves that the failing call
  // cleared it and a caller may free it again.
  EXPECT_EQ(array, nullptr);
  qel_close_file(in);
}

// The null arguments work because these slots answer without looking at the file. They come in two
// kinds: some report an empty result as success, others refuse with an error code.
TEST(SymbolStock, SymbolLessOperations) {
  qel_clear_error();
  EXPECT_EQ(ihex_vec.read_symbols(nullptr, nullptr), 0);
  EXPECT_EQ(ihex_vec.symbol_table_bytes(nullptr), 0);
  EXPECT_FALSE(ihex_vec.local_label_test(nullptr, ".L1"));
  // One check covers the three calls above: having no symbols is not an error.
  EXPECT_EQ(qel_last_error(), QEL_E_OK);
  EXPECT_EQ(ihex_vec.read_compact_symbols(nullptr, false, nullptr, nullptr), -1);
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  // Without this the code left by the previous refusal would satisfy the next check.
  qel_clear_error();
  EXPECT_FALSE(ihex_vec.nearest_line(nullptr, nullptr, nullptr, 0, nullptr,
                                     nullptr, nullptr, nullptr));
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  qel_clear_error();
  EXPECT_EQ(binary_vec.new_debug_symbol(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  qel_clear_error();
  EXPECT_EQ(binary_vec.make_synthetic_symbols(nullptr, 0, nullptr, 0, nullptr,
                                              nullptr),
            -1);
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
}

}  // namespace
