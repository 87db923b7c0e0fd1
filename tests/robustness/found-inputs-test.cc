// Damaged inputs that fuzzing found to trip the library, each kept as the
// smallest file that shows the fault, built here byte by byte: a COFF
// symbol named by a string-table offset inside the table's size field, an
// archive member whose BSD 4.4 name has length 0, and s390x SFrame rows
// whose scaled CFA offset does not fit.  Each is refused or read with a
// clear answer, with no assertion; under the sanitizers, with no undefined
// behaviour either.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "objfile/qel-archive.h"
#include "objfile/qel.h"
#include "samples.h"
#include "sframe/sframe-api.h"
#include "tests/sframe/sframe-builder.h"

using namespace robustness;

namespace {

int assertions_seen = 0;
void count_assertion(const char *, const char *, const char *, int) { assertions_seen++; }
void drop_report(const char *, va_list) {}

// While it lives, reports go nowhere and assertions are counted.
struct watched_library {
  qel_report_handler report = qel_set_report_handler(drop_report);
  qel_assertion_handler assertion = qel_set_assertion_handler(count_assertion);
  watched_library() { assertions_seen = 0; }
  ~watched_library() {
    qel_set_report_handler(report);
    qel_set_assertion_handler(assertion);
  }
};

void put32(bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

std::string saved(const std::string &name, const bytes &data) {
  const std::string path = scratch_dir() + "/" + name;
  write_file(path, data);
  return path;
}

// AArch64 objects with one symbol named by offset 2 of a string table
// that the file cuts off: with no sections and an aux entry promised but
// missing (the reader names the symbol in its complaint), and with one
// COMDAT section (identification names every symbol looking for the
// section's own).
bytes coff_name_in_the_size_field(bool comdat) {
  const size_t symbols = comdat ? 60 : 20;
  bytes b(symbols + 18, 0);
  b[0] = 0x64, b[1] = 0xaa;
  put32(b, 8, uint32_t(symbols));
  put32(b, 12, 1);
  if (comdat) {
    b[2] = 1;
    memcpy(&b[20], ".text$x", 7);
    put32(b, 20 + 36, 0x60001020);
    b[symbols + 12] = 1;  // in that section
  } else {
    b[symbols + 17] = 1;  // one aux entry, not there
  }
  put32(b, symbols + 4, 2);
  b[symbols + 16] = 2;  // external
  return b;
}

TEST(FoundInputs, CoffNameOffsetInsideTheStringTableSize) {
  watched_library watch;
  for (bool comdat : {false, true}) {
    const std::string path = saved("name-in-size.obj", coff_name_in_the_size_field(comdat));
    for (const char *target : {static_cast<const char *>(nullptr), "pe-aarch64-little"}) {
      SCOPED_TRACE(std::string(target ? target : "by identification") +
                   (comdat ? ", COMDAT section" : ", missing aux entry"));
      qel *file = qel_open_read(path.c_str(), target);
      ASSERT_NE(file, nullptr);
      ASSERT_TRUE(qel_identify_format(file, FORMAT_OBJECT));
      const long room = file->target->symbol_table_bytes(file);
      if (comdat) {
        ASSERT_GT(room, 0);
        std::vector<asymbol *> symbols(size_t(room) / sizeof(asymbol *) + 1);
        ASSERT_EQ(file->target->read_symbols(file, symbols.data()), 1);
        EXPECT_TRUE(qel_symbol_name_is_corrupt(symbols[0]->name));
      } else {
        EXPECT_EQ(room, -1);
        EXPECT_EQ(qel_last_error(), QEL_E_BAD_VALUE);
      }
      qel_close_file(file);
    }
  }
  EXPECT_EQ(assertions_seen, 0);
}

TEST(FoundInputs, ArchiveMemberWithAnEmptyBsdName) {
  watched_library watch;
  char header[61];
  snprintf(header, sizeof header, "%-16s%-12d%-6d%-6d%-8s%-10d`\n", "#1/0", 0, 0, 0, "644",
           4);
  const std::string text = std::string("!<arch>\n") + header + "abcd";
  const std::string path = saved("empty-bsd-name.a", bytes(text.begin(), text.end()));
  qel *archive = qel_open_read(path.c_str(), "elf64-littleaarch64");
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(qel_identify_format(archive, FORMAT_ARCHIVE));
  qel *member = qel_next_archive_member(archive, nullptr);
  ASSERT_NE(member, nullptr) << qel_error_text(qel_last_error());
  auto *data = static_cast<const qel_member_data *>(member->member_data);
  EXPECT_STREQ(data->name, "");
  EXPECT_EQ(data->parsed_size, 4u);
  char contents[4];
  ASSERT_EQ(qel_seek_to(member, 0, SEEK_SET), 0);
  ASSERT_EQ(qel_read_bytes(contents, 4, member), 4u);
  EXPECT_EQ(std::string(contents, 4), "abcd");
  EXPECT_EQ(qel_next_archive_member(archive, member), nullptr);
  qel_close_file(archive);
  EXPECT_EQ(assertions_seen, 0);
}

TEST(FoundInputs, S390xCfaOffsetsPastThirtyTwoBits) {
  sframe_test::section_spec spec;
  spec.abi = SFRAME_ABI_S390X_ENDIAN_BIG;
  spec.big = true;
  sframe_test::fde_spec f;
  f.start = 0x1000;
  f.size = 0x40;
  for (int32_t stored : {INT32_MAX, 268435436, INT32_MIN, -268435477}) {
    sframe_test::fre_spec row;
    row.start = uint32_t(f.fres.size());
    row.offset_code = 2;
    row.offsets = {stored};
    f.fres.push_back(row);
  }
  spec.fdes = {f};
  const bytes section = sframe_test::build_section(spec);
  int err = 0;
  sframe_decoder_ctx *ctx = sframe_decode(section.data(), section.size(), &err);
  ASSERT_NE(ctx, nullptr) << err;
  for (uint32_t i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    sframe_frame_row_entry fre;
    ASSERT_EQ(sframe_decoder_get_fre(ctx, 0, i, &fre), 0);
    EXPECT_EQ(sframe_fre_cfa(ctx, &fre, SFRAME_LAYOUT_STANDARD, &err), -1);
    EXPECT_EQ(err, SFRAME_ERR_FRE_INVAL);
  }
  sframe_decoder_release(&ctx);
}

}  // namespace
