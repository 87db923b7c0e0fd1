// Merged sections on raw binary inputs marked mergeable: shared string
// tails, a missing terminator, constants and their alignment, lookups at
// and past the end, sections that stay unmerged, and the written
// representative.
#include <gtest/gtest.h>

#include <cstdarg>
#include <fstream>
#include <string>
#include <vector>

#include "objfile/elf-link/elf-merge.h"
#include "objfile/qel.h"
#include "tests/link/link-fixture.h"
#include "tests/testlib/scratch.h"

namespace {

// Checks section merging by asking where bytes went. input() writes a byte vector to a file, opens
// it as a binary object, marks its section and chains it to the link; _qel_merge_link_sections()
// then merges what is chained, and lookup() translates an old offset into a section and a new
// offset. Sections must be marked and chained before the merge, and lookups come after it. This
// string collects library messages while capture() is installed.
std::string reported;
// A message longer than 511 characters is cut to fit the buffer; each one ends with a newline.
void capture(const char *format, va_list args) {
  char buffer[512];
  vsnprintf(buffer, sizeof buffer, format, args);
  reported += buffer;
  reported += '\n';
}

struct merge_fixture : generic_link_fixture {
  qel_target_vector merging{};
  asection *out = nullptr;
  std::vector<qel *> inputs;

  merge_fixture() : generic_link_fixture("merge-test-") {}
  void SetUp() override {
    open_output(nullptr, &merging);
    merging.merges_sections = 1;
    out = qel_new_section_with_flags(output, ".data",
                                     SECTION_ALLOCATED | SECTION_LOADED |
                                         SECTION_HAS_CONTENTS);
  }
  void TearDown() override {
    close_output();
    for (qel *f : inputs) qel_close_file(f);
  }
  // An input whose one section holds `bytes`, marked mergeable.
  asection *input(const std::vector<unsigned char> &bytes, unsigned entity,
                  bool strings, unsigned alignment_power = 0) {
    std::string path = dir.file("in" + std::to_string(inputs.size()) + ".bin");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before it is opened for reading.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), long(bytes.size()));
    qel *f = qel_open_read(path.c_str(), "binary");
    EXPECT_TRUE(f && qel_identify_format(f, FORMAT_OBJECT));
    // Inputs are chained in the order of the calls, and the first merged section becomes the one
    // that holds the shared contents.
    if (!inputs.empty()) inputs.back()->link_next = f;
    else link.input_files = f;
    inputs.push_back(f);
    asection *s = f->sections_first;
    s->flags |= SECTION_MERGEABLE | (strings ? SECTION_MERGE_STRINGS : 0);
    s->entity_size = entity;
    s->alignment_power = alignment_power;
    s->output_section = out;
    return s;
  }
  // The library may replace `s` by the section that now holds the bytes, so the pair gives both
  // the new section and the new offset.
  std::pair<asection *, qel_vma> lookup(asection *s, qel_vma offset) {
    qel_vma at = _qel_merged_offset_lookup(output, &s, offset);
    return {s, at};
  }
};

TEST_F(merge_fixture, StringsShareTailsAcrossSections) {
  // "abc" and "x" are stored with their terminators, 4 + 2 = 6 bytes. "bc" is the tail of "abc"
  // and starts at 1, so its 'c' is at 2; "x" moves from 3 to 4.
  asection *first = input({'a', 'b', 'c', 0}, 1, true);
  asection *second = input({'b', 'c', 0, 'x', 0}, 1, true);
  ASSERT_TRUE(_qel_merge_link_sections(output, &link));
  EXPECT_EQ(first->size, 6u);
  EXPECT_TRUE(second->flags & SECTION_EXCLUDED);
  EXPECT_EQ(lookup(first, 0), std::make_pair(first, qel_vma(0)));
  EXPECT_EQ(lookup(second, 0), std::make_pair(first, qel_vma(1)));
  EXPECT_EQ(lookup(second, 1), std::make_pair(first, qel_vma(2)));
  EXPECT_EQ(lookup(second, 3), std::make_pair(first, qel_vma(4)));

  // At the end: the representative's size; past it, a message as well.
  qel_report_handler previous = qel_set_report_handler(capture);
  reported.clear();
  EXPECT_EQ(lookup(second, 5), std::make_pair(first, qel_vma(6)));
  EXPECT_EQ(reported, "");
  EXPECT_EQ(lookup(second, 6), std::make_pair(first, qel_vma(6)));
  EXPECT_NE(reported.find("access beyond end of merged section (6)"), std::string::npos);
  // The handler is global to the library, so later tests need the old one back.
  qel_set_report_handler(previous);

  ASSERT_TRUE(qel_section_set_size(out, first->size));
  EXPECT_TRUE(_qel_write_merged_section(output, first));
  EXPECT_TRUE(_qel_write_merged_section(output, second));  // nothing to write
}

TEST_F(merge_fixture, AStringWithoutTerminatorGetsOne) {
  // Five bytes become six: "ab" gets the zero it lacks, and its offsets do not change.
  asection *s = input({'h', 'i', 0, 'a', 'b'}, 1, true);
  ASSERT_TRUE(_qel_merge_link_sections(output, &link));
  EXPECT_EQ(s->size, 6u);
  EXPECT_EQ(lookup(s, 4), std::make_pair(s, qel_vma(4)));
}

TEST_F(merge_fixture, ConstantsAreStoredOnceInOrderOfFirstAppearance) {
  std::vector<unsigned char> bytes;
  for (char c : std::string("ABAC"))
    for (int i = 0; i < 8; i++) bytes.push_back(static_cast<unsigned char>(c));
  // The input is A B A C in units of 8 bytes, stored as A B C in 24. Offset 16, the second A, goes
  // back to 0; offset 27 is 3 bytes into C, which now starts at 16, giving 19. The second section
  // holds A C, so its offset 8 is C as well.
  asection *s = input(bytes, 8, false, 3);
  asection *again = input(std::vector<unsigned char>(bytes.begin() + 16, bytes.end()), 8,
                          false, 3);
  // Constants narrower than their section's alignment are not merged.
  asection *wide = input(bytes, 8, false, 4);
  ASSERT_TRUE(_qel_merge_link_sections(output, &link));
  EXPECT_EQ(lookup(s, 0), std::make_pair(s, qel_vma(0)));
  EXPECT_EQ(lookup(s, 8).second, 8u);
  EXPECT_EQ(lookup(s, 16).second, 0u);
  EXPECT_EQ(lookup(s, 27).second, 19u);
  EXPECT_EQ(lookup(again, 8), std::make_pair(s, qel_vma(16)));
  EXPECT_EQ(s->size, 24u);
  // Kind 0 marks a section that was not merged; 8-byte units cannot keep an alignment of 2^4 = 16.
  EXPECT_EQ(wide->link_info_kind, 0u);
  EXPECT_EQ(lookup(wide, 24), std::make_pair(wide, qel_vma(24)));
}

TEST_F(merge_fixture, UnfitSectionsStayOrdinary) {
  // One reason each: a section with relocations, 3 bytes that do not divide into units of 2, and a
  // unit size of 0. Lookups then return the section and offset unchanged.
  asection *relocated = input({'a', 0}, 1, true);
  relocated->reloc_count = 1;
  asection *uneven = input({1, 2, 3}, 2, false);
  asection *empty_entity = input({1, 2}, 0, false);
  ASSERT_TRUE(_qel_merge_link_sections(output, &link));
  for (asection *s : {relocated, uneven, empty_entity}) {
    EXPECT_EQ(s->link_info_kind, 0u);
    EXPECT_EQ(lookup(s, 1), std::make_pair(s, qel_vma(1)));
  }
  // The count was made up, with no relocations behind it, so it is taken back before the input is
  // closed.
  relocated->reloc_count = 0;
}

// Merging nothing still counts as success.
TEST_F(merge_fixture, WithoutTheTargetFlagNothingMerges) {
  merging.merges_sections = 0;
  asection *s = input({'a', 0, 'a', 0}, 1, true);
  EXPECT_TRUE(_qel_merge_link_sections(output, &link));
  EXPECT_EQ(s->link_info_kind, 0u);
}

}  // namespace
