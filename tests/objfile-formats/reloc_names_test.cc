// Names of the generic relocation codes.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "objfile/qel.h"

namespace {

// The list is pinned at both ends and at several points between them, so an entry added or dropped
// in the middle shifts the codes after it and fails at the next case.
TEST(RelocNames, FixedPointsOfTheList) {
  EXPECT_EQ(QEL_RELOC_CODE_COUNT, 2371u);
  const struct {
    unsigned code;
    const char *name;
  } cases[] = {
      {QEL_RELOC_UNINITIALIZED, "@@uninitialized@@"},
      {1, "QEL_RELOC_64"},
      {45, "QEL_RELOC_SIZE64"},
      {575, "QEL_RELOC_CTOR"},
      {576, "QEL_RELOC_ARM_PCREL_BRANCH"},
      {690, "QEL_RELOC_ARM_THUMB_SHIFT"},
      {1851, "QEL_RELOC_AARCH64_RELOC_START"},
      {1966, "QEL_RELOC_AARCH64_RELOC_END"},
      {1976, "QEL_RELOC_AARCH64_BRANCH9"},
      {2369, "QEL_RELOC_LARCH_TLS_DESC_PCADD_LO12"},
      {QEL_RELOC_UNUSED, "@@overflow: QEL_RELOC_UNUSED@@"},
  };
  for (const auto &c : cases)
    EXPECT_STREQ(qel_name_of_reloc_code(qel_reloc_code_real_type(c.code)), c.name)
        << c.code;
  EXPECT_EQ(QEL_RELOC_UNUSED, 2370u);
  // 2371 equals QEL_RELOC_CODE_COUNT, one past the last code, and gives null instead of a
  // placeholder string.
  EXPECT_EQ(qel_name_of_reloc_code(qel_reloc_code_real_type(2371)), nullptr);
}

// Here the codes come from the enumerators, not from numbers, so an enum and a name table that
// drift apart are caught even if each looks right alone.
TEST(RelocNames, EnumeratorsMatchTheirNames) {
  // The enumerators carry the names they print as.
  const struct {
    qel_reloc_code_real_type code;
    const char *name;
  } cases[] = {
      {QEL_RELOC_32_PCREL, "QEL_RELOC_32_PCREL"},
      {QEL_RELOC_CTOR, "QEL_RELOC_CTOR"},
      {QEL_RELOC_AARCH64_CALL26, "QEL_RELOC_AARCH64_CALL26"},
      {QEL_RELOC_AARCH64_ADR_HI21_PCREL, "QEL_RELOC_AARCH64_ADR_HI21_PCREL"},
      {QEL_RELOC_AARCH64_TLSDESC, "QEL_RELOC_AARCH64_TLSDESC"},
      {QEL_RELOC_ARM_MOVW, "QEL_RELOC_ARM_MOVW"},
      {QEL_RELOC_THUMB_PCREL_BRANCH25, "QEL_RELOC_THUMB_PCREL_BRANCH25"},
      {QEL_ARELOC_BFIN_ADDR, "QEL_ARELOC_BFIN_ADDR"},
      {QEL_RELOC_390_GOTPLT20, "QEL_RELOC_390_GOTPLT20"},
  };
  for (const auto &c : cases) EXPECT_STREQ(qel_name_of_reloc_code(c.code), c.name);
  // The two markers are 1851 and 1966, and 1966 - 1851 = 115.
  EXPECT_EQ(QEL_RELOC_AARCH64_RELOC_END - QEL_RELOC_AARCH64_RELOC_START, 115u);
}

TEST(RelocNames, EveryNameIsDistinct) {
  std::set<std::string> names;
  // The set drops duplicates, so its size equals the code count only if no two codes share a name.
  // The null check must be fatal because building a std::string from null is undefined.
  for (unsigned code = 0; code < QEL_RELOC_CODE_COUNT; code++) {
    const char *name = qel_name_of_reloc_code(qel_reloc_code_real_type(code));
    ASSERT_NE(name, nullptr) << code;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), size_t(QEL_RELOC_CODE_COUNT));
}

}  // namespace

#include "tests/objfile-formats/fixtures.h"

namespace {

TEST(RelocReport, UnknownTypeNamesFileTypeAndSection) {
  qel *file = _qel_new_file_record();
  ASSERT_NE(file, nullptr);
  file->target = &binary_vec;
  qel_assign_filename(file, "m.o");
  asection *text = qel_new_section(file, ".text");
  fixtures::ReportCapture reports;
  qel_clear_error();
  EXPECT_FALSE(_qel_report_unknown_reloc_type(file, text, 0x123));
  EXPECT_EQ(qel_last_error(), QEL_E_BAD_VALUE);
  EXPECT_FALSE(_qel_report_unknown_reloc_type(file, 7));
  // Each of the two calls reports two messages: the type line, then the hint about the linker
  // version. Only the start of the hint is compared.
  ASSERT_EQ(reports.messages().size(), 4u);
  EXPECT_EQ(reports.messages()[0],
            "m.o: unrecognized relocation type 0x123 in section `.text'");
  EXPECT_EQ(reports.messages()[1].rfind("is this version of the linker - ", 0), 0u);
  // Without a section argument the " in section" part is left out.
  EXPECT_EQ(reports.messages()[2], "m.o: unrecognized relocation type 0x7");
  qel_close_without_writing(file);
}

}  // namespace
