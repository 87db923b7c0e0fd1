// Member names in the BSD 4.4 form ("#1/LENGTH", the name stored after the
// header and counted in the member's size), the empty one included: the
// name each gives, the size left for the member and its contents.
#include <gtest/gtest.h>

#include <string>

#include "objfile/qel-archive.h"
#include "objfile/qel.h"
#include "tests/objfile-formats/fixtures.h"

namespace {

using fixtures::ScratchDir;

std::string member(const std::string &name_field, const std::string &body) {
  char header[61];
  snprintf(header, sizeof header, "%-16s%-12d%-6d%-6d%-8s%-10zu`\n", name_field.c_str(), 0,
           0, 0, "644", body.size());
  return std::string(header, 60) + body + (body.size() % 2 ? "\n" : "");
}

TEST(ArchiveBsdNames, NameLengthsFromZeroUp) {
  const struct {
    const char *field;
    std::string body;  // the name, then the contents
    const char *name;
    const char *contents;
  } cases[] = {
      {"#1/0", "abcd", "", "abcd"},
      {"#1/3", "xyzabcd", "xyz", "abcd"},
      {"#1/7", "xyzabcd", "xyzabcd", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.field);
    ScratchDir dir;
    fixtures::write_file(dir.file("bsd.a"), "!<arch>\n" + member(c.field, c.body) +
                                                member("next/", "tail"));
    qel *archive = qel_open_read(dir.file("bsd.a").c_str(), "elf64-littleaarch64");
    ASSERT_NE(archive, nullptr);
    ASSERT_TRUE(qel_identify_format(archive, FORMAT_ARCHIVE));
    qel *first = qel_next_archive_member(archive, nullptr);
    ASSERT_NE(first, nullptr) << qel_error_text(qel_last_error());
    auto *data = static_cast<const qel_member_data *>(first->member_data);
    EXPECT_STREQ(data->name, c.name);
    const std::string contents = c.contents;
    EXPECT_EQ(data->parsed_size, contents.size());
    std::string read(contents.size(), '\0');
    if (!contents.empty()) {
      ASSERT_EQ(qel_seek_to(first, 0, SEEK_SET), 0);
      ASSERT_EQ(qel_read_bytes(read.data(), read.size(), first), read.size());
    }
    EXPECT_EQ(read, contents);
    // The next header lies where the name and contents end.
    qel *second = qel_next_archive_member(archive, first);
    ASSERT_NE(second, nullptr) << qel_error_text(qel_last_error());
    EXPECT_STREQ(static_cast<const qel_member_data *>(second->member_data)->name, "next");
    qel_close_file(archive);
  }
}

}  // namespace
