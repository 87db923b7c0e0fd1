// The "binary" target: reading any file by name, its symbols, and writing
// memory images.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "objfile/qel.h"
#include "tests/objfile-formats/fixtures.h"

namespace {

using fixtures::ScratchDir;

// Checks the binary target in both directions. Reading tests open a file and compare its single
// .data section with the raw bytes, and read_symbols fills a Symbols with the three symbols
// derived from the file's name and size. Writing tests go through write_image, which makes and
// sizes the sections, stores their contents, closes the file and hands back its bytes, so that
// offsets can be compared with load addresses.
struct Symbols {
  long count;
  asymbol *list[8];
};

Symbols read_symbols(qel *file) {
  Symbols s{};
  long bytes = file->target->symbol_table_bytes(file);
  // Three symbols plus a closing NULL make four pointers, 4 * 8 = 32 bytes on a 64-bit host. The
  // eight slots of list leave room to spare.
  EXPECT_EQ(bytes, 32);
  s.count = file->target->read_symbols(file, s.list);
  return s;
}

TEST(Binary, NamedTargetGivesOneDataSectionAndThreeSymbols) {
  ScratchDir dir;
  ASSERT_EQ(mkdir(dir.file("in").c_str(), 0700), 0);
  fixtures::write_file(dir.file("in/img.bin"), "\x01\x02\x03\x04\x05");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The symbol names come from the name given to open, with `/` and `.` turned into `_`. Opening
  // by a relative name keeps the scratch directory's path out of them.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  qel *file = fixtures::open_object("in/img.bin", "binary");
  // Goes back before the file is checked, so a failed open does not leave the later tests in a
  // directory about to be removed.
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_NE(file, nullptr);

  EXPECT_STREQ(file->target->name, "binary");
  ASSERT_EQ(file->section_count, 1u);
  asection *data = file->sections_first;
  EXPECT_STREQ(data->name, ".data");
  EXPECT_EQ(data->flags, flagword(SECTION_ALLOCATED | SECTION_LOADED |
                                  SECTION_DATA | SECTION_HAS_CONTENTS));
  EXPECT_EQ(data->vma, 0u);
  EXPECT_EQ(data->size, 5u);
  EXPECT_EQ(data->file_position, 0);
  EXPECT_EQ(fixtures::contents_of(file, data), "\x01\x02\x03\x04\x05");

  Symbols s = read_symbols(file);
  ASSERT_EQ(s.count, 3);
  EXPECT_EQ(s.list[3], nullptr);
  const struct {
    const char *name;
    // Start and end are offsets within .data, 0 and 5 for the five-byte file. The size is a plain
    // number, so it belongs to the absolute section.
    qel_vma value;
    asection *section;
  } expected[] = {{"_binary_in_img_bin_start", 0, data},
                  {"_binary_in_img_bin_end", 5, data},
                  {"_binary_in_img_bin_size", 5, QEL_ABS_SECTION}};
  for (int i = 0; i < 3; i++) {
    EXPECT_STREQ(s.list[i]->name, expected[i].name);
    EXPECT_EQ(s.list[i]->value, expected[i].value);
    EXPECT_EQ(s.list[i]->section, expected[i].section);
    EXPECT_EQ(s.list[i]->flags, flagword(SYMBOL_GLOBAL));
    EXPECT_EQ(s.list[i]->owner, file);
  }
  qel_symbol_info info{};
  file->target->describe_symbol(file, s.list[2], &info);
  EXPECT_EQ(info.class_letter, 'A');
  EXPECT_EQ(info.value, 5u);
  qel_close_file(file);
}

TEST(Binary, EmptyFileGivesEmptySectionAndZeroSymbols) {
  ScratchDir dir;
  fixtures::write_file(dir.file("empty"), "");
  qel *file = fixtures::open_object(dir.file("empty"), "binary");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->sections_first->size, 0u);
  Symbols s = read_symbols(file);
  ASSERT_EQ(s.count, 3);
  // An end and a size of 0 equal the start, yet the three symbols are still there.
  EXPECT_EQ(s.list[1]->value, 0u);
  EXPECT_EQ(s.list[2]->value, 0u);
  qel_close_file(file);
}

TEST(Binary, NeverChosenByIdentificationWithTheDefaultTarget) {
  ScratchDir dir;
  // The explicit length keeps the leading NUL: 2 + 8 + 1 = 11 bytes.
  fixtures::write_file(dir.file("raw"), std::string("\x00\x01raw data\xff", 11));
  qel *file = qel_open_read(dir.file("raw").c_str(), nullptr);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(qel_identify_format(file, FORMAT_OBJECT));
  EXPECT_EQ(qel_last_error(), QEL_E_UNRECOGNISED);
  // The probe itself refuses a defaulted target.
  qel_clear_error();
  file->target = &binary_vec;
  EXPECT_EQ(binary_vec.probe_object(file), nullptr);
  EXPECT_EQ(qel_last_error(), QEL_E_WRONG_FORMAT);
  qel_close_file(file);
}

// Writes sections of (name, flags, load address, contents) through the
// library and answers the bytes of the written file.
struct OutSection {
  const char *name;
  flagword flags;
  qel_vma lma;
  std::string bytes;
};

constexpr flagword LOADABLE =
    SECTION_ALLOCATED | SECTION_LOADED | SECTION_HAS_CONTENTS;

std::string write_image(const ScratchDir &dir, const std::vector<OutSection> &list,
                        bool *ok) {
  std::string path = dir.file("image.bin");
  qel *out = qel_open_write(path.c_str(), "binary");
  EXPECT_NE(out, nullptr);
  if (!out) return "";
  EXPECT_TRUE(qel_start_format(out, FORMAT_OBJECT));
  std::vector<asection *> made;
  for (const auto &s : list) {
    asection *section = qel_new_section_with_flags(out, s.name, s.flags);
    EXPECT_NE(section, nullptr);
    // Sizes and addresses are set for the whole list before the first store, because offsets are
    // counted from the lowest loaded address.
    section->vma = section->lma = s.lma;
    section->size = s.bytes.size();
    made.push_back(section);
  }
  *ok = true;
  for (size_t i = 0; i < list.size(); i++)
    if (list[i].flags & SECTION_HAS_CONTENTS)
      *ok &= qel_section_store_contents(out, made[i], list[i].bytes.data(), 0,
                                        list[i].bytes.size());
  // Closing comes before reading back, so that the output is complete on disk.
  EXPECT_TRUE(qel_close_file(out));
  return fixtures::read_file(path);
}

TEST(BinaryWrite, SectionsLandAtTheirLoadAddressesRelativeToTheLowest) {
  ScratchDir dir;
  bool ok;
  std::string image = write_image(
      dir,
      {{".text", LOADABLE | SECTION_CODE, 0x1000, "TEXT"},
       {".data", LOADABLE | SECTION_DATA, 0x1800, "DATA"},
       {".comment", SECTION_HAS_CONTENTS, 0x1004, "no!"}},
      &ok);
  EXPECT_TRUE(ok);
  // 0x1800 - 0x1000 + 4 = 0x804. Had .comment been written, its bytes would show at offset 4.
  ASSERT_EQ(image.size(), 0x804u);
  EXPECT_EQ(image.substr(0, 4), "TEXT");
  EXPECT_EQ(image.substr(4, 0x7fc), std::string(0x7fc, '\0'));  // not written
  EXPECT_EQ(image.substr(0x800), "DATA");
}

TEST(BinaryWrite, SectionBelowTheLowestLoadableOneWarnsOfANegativeOffset) {
  ScratchDir dir;
  fixtures::ReportCapture reports;
  bool ok;
  // .low lacks SECTION_LOADED, so it does not lower the base of 0x1000, and its offset becomes
  // 0x800 - 0x1000 = -0x800.
  write_image(dir,
              {{".text", LOADABLE, 0x1000, "TEXT"},
               {".low", SECTION_ALLOCATED | SECTION_HAS_CONTENTS, 0x800, "LOW"}},
              &ok);
  EXPECT_FALSE(ok);  // the write at the negative offset cannot be done
  ASSERT_FALSE(reports.messages().empty());
  EXPECT_EQ(reports.messages()[0],
            "warning: writing section `.low' at huge (ie negative) file offset");
}

}  // namespace
