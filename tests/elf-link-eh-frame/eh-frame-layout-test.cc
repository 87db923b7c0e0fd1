// Output layout of a parsed clang-19 .eh_frame: removing an FDE moves the
// later entries down, its own offsets map to "removed", and in position-
// independent output an absolute FDE encoding frees the initial location's
// relocation.
#include <gtest/gtest.h>

#include "eh-frame-fixture.h"
#include "objfile/elf-link/elf-eh-frame-layout.h"
#include "tests/testlib/scratch.h"

namespace {

TEST(EhFrameLayout, RemovedFdeShiftsTheRest) {
  testlib::scratch_dir dir("eh-layout-");
  const std::string o = dir.path() + "/a.o";
  ASSERT_TRUE(eh_fixture::compile(
      "void g(int); int a(int x) { g(x); return 1; } int b(int x) { g(x); g(2); return 2; }"
      " int c(int x) { g(x * 3); return 3; }",
      false, o, "-funwind-tables"));
  eh_fixture::eh_section s = eh_fixture::read_eh_frame(o);
  eh_frame_parsed p;
  std::string error;
  ASSERT_TRUE(s.ok && eh_frame_parse(s.bytes, s.relocs, {}, p, error)) << error;
  ASSERT_GE(p.records.size(), 4u);  // CIE and three FDEs
  for (eh_frame_record &r : p.records) r.removed = false;
  const uint32_t full = eh_frame_assign_offsets(p, 8);
  EXPECT_LE(full, s.bytes.size());
  for (const eh_frame_record &r : p.records) EXPECT_LE(r.output_offset, r.input_offset);

  eh_frame_record &second = p.records[2];
  const uint32_t removed_size = second.size, third_in = p.records[3].input_offset;
  second.removed = true;
  const uint32_t smaller = eh_frame_assign_offsets(p, 8);
  EXPECT_LT(smaller, full);
  const uint32_t old_size = uint32_t(s.bytes.size());
  EXPECT_EQ(eh_frame_output_offset(p, 8, old_size, smaller, second.input_offset + 8),
            EH_OFFSET_REMOVED);
  EXPECT_LE(eh_frame_output_offset(p, 8, old_size, smaller, third_in + 8),
            third_in + 8 - removed_size);
  EXPECT_EQ(eh_frame_output_offset(p, 8, old_size, smaller, old_size + 4), smaller + 4u);
}

// A "zR" CIE with an absolute 8-byte FDE encoding, one FDE, a terminator.
TEST(EhFrameLayout, AbsoluteEncodingBecomesPcRelative) {
  const std::vector<uint8_t> data = {
      16, 0, 0, 0, 0, 0, 0, 0, 1, 'z', 'R', 0, 4, 0x78, 30, 1, 0x00, 0x0c, 31, 0,
      28, 0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0,
      0, 0x0e, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<eh_frame_reloc> relocs = {{28, 1}};
  eh_frame_parse_options pic;
  pic.position_independent = true;
  eh_frame_parsed p;
  std::string error;
  ASSERT_TRUE(eh_frame_parse(data, relocs, pic, p, error)) << error;
  ASSERT_EQ(p.records.size(), 3u);
  EXPECT_TRUE(p.records[0].make_relative);
  EXPECT_TRUE(p.records[1].make_relative);
  for (eh_frame_record &r : p.records) r.removed = false;
  const uint32_t size = eh_frame_assign_offsets(p, 8);
  EXPECT_EQ(p.records[1].output_offset, 24u);  // aligned to the 8-byte encoding
  EXPECT_EQ(eh_frame_output_offset(p, 8, uint32_t(data.size()), size, 28), EH_OFFSET_NOW_PCREL);
}

}  // namespace
