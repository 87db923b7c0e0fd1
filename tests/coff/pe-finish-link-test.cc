// The last step of a PE final link on an image being written: data
// directories filled from link symbols, with a message for each symbol
// that is missing, ill-defined or misaligned, and the exception table
// sorted by the first word of its entries.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>

#include "coff-fixtures.h"
#include "objfile/coff/pe-finish-link.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-section.h"

namespace coff_test {
namespace {

constexpr qel_vma IMAGE_BASE = 0x140000000;

// One captured message. For a format that does not mention a data directory, `index` stays -1 and
// `name` stays empty.
struct report {
  std::string format;
  int index = -1;
  std::string name;
};
std::vector<report> reports;

// Stands in for the library's report handler and picks values out of `args` by looking at the
// format text. A va_list can only be read in order, so the leading pointer is fetched and dropped
// to reach the index, and the name is read only when the format has a `%s`, since reading an
// argument that was not passed is undefined.
void record(const char *format, va_list args) {
  report r;
  r.format = format;
  if (strstr(format, "DataDirectory[%d]")) {
    va_arg(args, void *);
    r.index = va_arg(args, int);
    if (strstr(format, "%s")) r.name = va_arg(args, const char *);
  }
  reports.push_back(r);
}

// Sets up an output image with no input files: each test plants symbols or section bytes, calls
// _qel_pe_finish_final_link directly, then checks the directories, the contents and `reports`.
struct finish_link : ::testing::Test {
  qel *output = nullptr;
  qel_link_info link{};
  asection *data = nullptr;
  qel_report_handler saved = nullptr;

  void SetUp() override {
    reports.clear();
    saved = qel_set_report_handler(record);
    output = qel_open_write(scratch_file("finish.exe").c_str(), "pei-aarch64-little");
    ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
    ASSERT_TRUE(output->target->set_machine(output, ARCH_AARCH64, 0));
    pe_data(output)->extras.image_base = IMAGE_BASE;
    data = section(".data", IMAGE_BASE + 0x2000, 0x200);
    link.output_file = output;
    link.hash = _qel_generic_new_link_table(output);
    ASSERT_TRUE(link.hash);
  }
  // The null checks matter because a failed ASSERT in SetUp still leads here. The link table is
  // freed through `output`, so that must come before the close.
  void TearDown() override {
    if (link.hash) _qel_generic_link_table_free(output);
    if (output) qel_close_without_writing(output);
    qel_set_report_handler(saved);
  }

  // The section is made its own output section, because symbols here are defined straight in the
  // output and not in an input section mapped onto it.
  asection *section(const char *name, qel_vma vma, qel_size_type size) {
    asection *s = qel_add_section_with_flags(
        output, name, SECTION_ALLOCATED | SECTION_LOADED | SECTION_HAS_CONTENTS);
    s->vma = s->lma = vma;
    s->user_set_vma = 1;
    s->size = size;
    s->output_section = s;
    return s;
  }
  // Creates the entry when the table lacks it, so merely calling this makes a symbol known to the
  // link.
  qel_link_hash_entry *entry(const char *name) {
    return qel_link_symbol_lookup(link.hash, name, true, true, false);
  }
  // `offset` counts from the start of .data: 0x10 gives the absolute address 0x140002010, which is
  // 0x2010 relative to the image base.
  void define(const char *name, qel_vma offset, uint8_t kind = LINK_HASH_DEFINED) {
    qel_link_hash_entry *h = entry(name);
    h->kind = kind;
    h->u.def.section = data;
    h->u.def.value = offset;
  }
  pe_data_directory &directory(unsigned i) { return pe_data(output)->extras.directories[i]; }
};

TEST_F(finish_link, ImportsWithAMissingEndStillFillTheAddressTable) {
  define(".idata$2", 0x10);
  define(".idata$5", 0x40);
  define(".idata$6", 0x60);
  EXPECT_FALSE(_qel_pe_finish_final_link(output, &link));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].format.find("is missing"), std::string::npos);
  EXPECT_EQ(reports[0].index, 1);
  EXPECT_EQ(reports[0].name, ".idata$4");
  // Image-relative, as the header holds them: with a base above 4 GiB
  // the low 32 bits of the absolute address would be wrong.
  EXPECT_EQ(directory(1).address, 0x2010u);
  EXPECT_EQ(directory(12).address, 0x2040u);
  // The table runs from .idata$5 to .idata$6: 0x60 - 0x40 = 0x20.
  EXPECT_EQ(directory(12).size, 0x20u);
}

TEST_F(finish_link, AddressTableBoundsAndDelayImports) {
  define("__IAT_start__", 0x80);
  define("__IAT_end__", 0xa0);
  define("__DELAY_IMPORT_DIRECTORY_start__", 0x100);
  // The entry exists but has no definition, which gives a different message from a symbol the
  // table does not hold at all.
  entry("__DELAY_IMPORT_DIRECTORY_end__")->kind = LINK_HASH_UNDEFINED;
  EXPECT_FALSE(_qel_pe_finish_final_link(output, &link));
  EXPECT_EQ(directory(12).address, 0x2080u);
  EXPECT_EQ(directory(12).size, 0x20u);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].format.find("not defined correctly"), std::string::npos);
  EXPECT_EQ(reports[0].index, 13);
  EXPECT_EQ(reports[0].name, "__DELAY_IMPORT_DIRECTORY_end__");
}

TEST_F(finish_link, NoImportSymbolsLeaveTheDirectoriesAlone) {
  // Values set beforehand show that absent symbols leave the directory untouched rather than
  // clearing it.
  directory(12) = {0x1234, 0x56};
  EXPECT_TRUE(_qel_pe_finish_final_link(output, &link));
  EXPECT_EQ(directory(12).address, 0x1234u);
  EXPECT_EQ(directory(12).size, 0x56u);
  EXPECT_TRUE(reports.empty());
}

TEST_F(finish_link, ThreadStorageAsACommonSymbolStillGetsItsSize) {
  qel_link_hash_entry *h = entry("_tls_used");
  // A common symbol has no section to take an address from, so the link reports it, yet the fixed
  // 40-byte (0x28) size is still stored.
  h->kind = LINK_HASH_COMMON;
  EXPECT_FALSE(_qel_pe_finish_final_link(output, &link));
  EXPECT_EQ(directory(9).size, 0x28u);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].index, 9);
  EXPECT_EQ(reports[0].name, "_tls_used");
}

// .data is 0x200 bytes. Offset 0x104 is not a multiple of 8, while 0x1f8 is, but 0x1f8 + 0x40 =
// 0x238 runs past the end. Address and size are filled in even in the failing cases.
TEST_F(finish_link, LoadConfigurationSizeAlignmentAndBounds) {
  struct {
    qel_vma offset;
    uint32_t size;
    std::vector<std::string> messages;
  } cases[] = {
      {0x100, 0x40, {}},
      {0x104, 0x40, {"not properly aligned"}},
      {0x1f8, 0x40, {"size too large"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.offset);
    reports.clear();
    // The structure's first word holds its own size, little-endian, and the link reads it back
    // from the section. Only the low two bytes are encoded, so sizes in the table must stay below
    // 0x10000.
    qel_byte word[4] = {qel_byte(c.size), qel_byte(c.size >> 8), 0, 0};
    ASSERT_TRUE(qel_section_store_contents(output, data, word, c.offset, 4));
    define("_load_config_used", c.offset);
    EXPECT_EQ(_qel_pe_finish_final_link(output, &link), c.messages.empty());
    EXPECT_EQ(directory(10).address, 0x2000 + c.offset);
    EXPECT_EQ(directory(10).size, c.size);
    ASSERT_EQ(reports.size(), c.messages.size());
    for (size_t i = 0; i < reports.size(); i++) {
      EXPECT_NE(reports[i].format.find(c.messages[i]), std::string::npos) << reports[i].format;
      EXPECT_EQ(reports[i].index, 10);
    }
  }
}

TEST_F(finish_link, ExceptionTableIsSortedByStartAddress) {
  asection *pdata = section(".pdata", IMAGE_BASE + 0x3000, 24);
  // Three entries of two words each; the second word tags its entry, so the check also shows that
  // pairs move together. 0x80002000 must come last, which holds only if start addresses compare as
  // unsigned.
  const uint32_t words[6] = {0x3000, 0xa3, 0x1000, 0xa1, 0x80002000, 0xa2};
  qel_byte raw[24];
  for (int i = 0; i < 24; i++) raw[i] = qel_byte(words[i / 4] >> (8 * (i % 4)));
  ASSERT_TRUE(qel_section_store_contents(output, pdata, raw, 0, 24));
  EXPECT_TRUE(_qel_pe_finish_final_link(output, &link));
  qel_byte sorted[24];
  ASSERT_TRUE(qel_section_fetch_contents(output, pdata, sorted, 0, 24));
  const uint32_t expected[6] = {0x1000, 0xa1, 0x3000, 0xa3, 0x80002000, 0xa2};
  for (int i = 0; i < 6; i++) {
    // The top byte is widened before the shift because 0x80 << 24 does not fit in a signed int.
    uint32_t w = sorted[4 * i] | sorted[4 * i + 1] << 8 | sorted[4 * i + 2] << 16 |
                 uint32_t(sorted[4 * i + 3]) << 24;
    EXPECT_EQ(w, expected[i]) << i;
  }
}

}  // namespace
}  // namespace coff_test
