// The classic .eh_frame_hdr: header fields, the table sorted by initial
// location, and the overflow and overlap checks, as a table of cases.
#include <gtest/gtest.h>

#include <cstring>

#include "objfile/elf-link/elf-eh-frame-hdr.h"

namespace {

// Feeds hand-written entries to eh_frame_hdr_contents and checks the returned bytes, reading
// little-endian words with get32 on a little-endian host. Both tests put the header at 0x1000 and
// .eh_frame at 0x2000, so expected values are differences from those addresses.
uint32_t get32(const std::vector<uint8_t> &b, size_t at) {
  uint32_t v;
  memcpy(&v, &b[at], 4);
  return v;
}

TEST(EhFrameHdr, ThreeFdesSorted) {
  eh_frame_hdr_layout l;
  l.hdr_address = 0x1000;
  l.eh_frame_address = 0x2000;
  std::vector<eh_frame_hdr_entry> e = {
      {0x5000, 0x10, 0x2040}, {0x4000, 0x20, 0x2020}, {0x4800, 0x8, 0x2060}};
  std::vector<uint8_t> out;
  std::string error;
  ASSERT_TRUE(eh_frame_hdr_contents(e, 3, l, out, error)) << error;
  // 12 header bytes plus 8 for each of the 3 entries.
  ASSERT_EQ(out.size(), 36u);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 0x1b);
  EXPECT_EQ(out[2], 0x03);
  EXPECT_EQ(out[3], 0x3b);
  // Relative to the field itself, which sits 4 bytes into the header, hence 0x1004.
  EXPECT_EQ(get32(out, 4), 0x2000u - 0x1004u);
  EXPECT_EQ(get32(out, 8), 3u);
  // Table values are relative to the header start: 0x4000 - 0x1000 = 0x3000, and its FDE 0x2020 -
  // 0x1000 = 0x1020.
  const uint32_t want[][2] = {{0x3000, 0x1020}, {0x3800, 0x1060}, {0x4000, 0x1040}};
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(get32(out, 12 + 8 * i), want[i][0]) << i;
    EXPECT_EQ(get32(out, 16 + 8 * i), want[i][1]) << i;
  }
}

TEST(EhFrameHdr, Failures) {
  struct hdr_case {
    const char *name;
    std::vector<eh_frame_hdr_entry> entries;
    uint64_t kept;
    bool ok;
    size_t size;
    const char *error;
  };
  // Offsets must fit a signed 32-bit value, so +0x80000000 overflows while -0x80000000 just fits.
  // The failing cases still produce output of full size, 12 + 8 per entry.
  const hdr_case cases[] = {
      // Some input could not be parsed: no table, encodings omitted.
      {"no-table", {{0x4000, 0x10, 0x2000}}, 2, true, 8, ""},
      {"overlap", {{0x4000, 0x20, 0x2000}, {0x4010, 0x10, 0x2020}}, 2, false, 28,
       ".eh_frame_hdr refers to overlapping FDEs"},
      {"adjacent", {{0x4000, 0x10, 0x2000}, {0x4010, 0x10, 0x2020}}, 2, true, 28, ""},
      {"overflow", {{0x1000 + 0x80000000ull, 0x10, 0x2000}}, 1, false, 20,
       ".eh_frame_hdr entry overflow"},
      {"below-header", {{0x1000 - 0x80000000ull, 0x10, 0x2000}}, 1, true, 20, ""},
  };
  for (const hdr_case &c : cases) {
    SCOPED_TRACE(c.name);
    eh_frame_hdr_layout l;
    l.hdr_address = 0x1000;
    l.eh_frame_address = 0x2000;
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_EQ(eh_frame_hdr_contents(c.entries, c.kept, l, out, error), c.ok);
    EXPECT_EQ(out.size(), c.size);
    EXPECT_EQ(error, c.error);
    if (c.size == 8) {
      EXPECT_EQ(out[2], 0xff);
      EXPECT_EQ(out[3], 0xff);
    }
  }
}

}  // namespace
