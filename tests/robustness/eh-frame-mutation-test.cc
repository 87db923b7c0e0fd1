// Damaged .eh_frame sections through the parser: lengths past the section,
// bad CIE pointers, versions and augmentation strings are refused with an
// error, and every truncation or byte flip of a good section either
// parses or fails cleanly.
#include <gtest/gtest.h>

#include <random>

#include "objfile/elf-link/elf-eh-frame-parse.h"

namespace {

// CIE "zR" (PC-relative sdata4), an FDE with a relocation on its initial
// location and a range of 0x40, then a terminator.
std::vector<uint8_t> good_section() {
  return {
      16, 0, 0, 0, 0, 0, 0, 0,  // CIE length, id
      1, 'z', 'R', 0,           // version, augmentation
      4, 0x78, 30, 1, 0x1b,     // code align, data align, RA column, aug size, FDE enc
      0x0c, 31, 0,              // DW_CFA_def_cfa sp, 0
      16, 0, 0, 0, 24, 0, 0, 0,  // FDE length, CIE pointer
      0, 0, 0, 0, 0x40, 0, 0, 0,  // initial location, address range
      0, 0x0e, 16, 0,            // aug size, DW_CFA_def_cfa_offset 16, nop
      0, 0, 0, 0};               // terminator
}
const std::vector<eh_frame_reloc> good_relocs = {{28, 1}};

bool parse(const std::vector<uint8_t> &data, std::string &error,
           const std::vector<eh_frame_reloc> &relocs = good_relocs) {
  eh_frame_parsed out;
  return eh_frame_parse(data, relocs, {}, out, error);
}

TEST(EhFrameDamage, GoodSectionParses) {
  eh_frame_parsed out;
  std::string error;
  ASSERT_TRUE(eh_frame_parse(good_section(), good_relocs, {}, out, error)) << error;
  ASSERT_EQ(out.records.size(), 3u);
  EXPECT_EQ(out.cie_count, 1u);
  EXPECT_EQ(out.records[1].cie, 0);
  EXPECT_EQ(out.records[1].size, 19u);  // the trailing nop is cut
  EXPECT_TRUE(out.records[2].terminator);
}

TEST(EhFrameDamage, RefusedSections) {
  struct damage {
    const char *name;
    size_t at;
    std::vector<uint8_t> put;
  };
  const damage cases[] = {
      {"cie-length-past-end", 0, {0xf0, 0, 0, 0}},
      {"fde-length-past-end", 20, {0x40, 0, 0, 0}},
      {"64-bit-dwarf", 0, {0xff, 0xff, 0xff, 0xff}},
      {"length-below-4", 20, {2, 0, 0, 0}},
      {"cie-pointer-before-section", 24, {0x40, 0, 0, 0}},
      {"cie-pointer-to-fde", 24, {4, 0, 0, 0}},
      {"version-2", 8, {2}},
      {"unknown-letter", 10, {'Q'}},
      {"zero-width-fde-encoding", 16, {0x05}},
      {"unknown-cfa-opcode", 17, {0x3f}},
      {"cfa-operand-past-entry", 37, {0x0f, 0x20}},
      {"data-after-terminator", 40, {0, 0, 0, 0, 1, 0, 0, 0}},
  };
  for (const damage &d : cases) {
    SCOPED_TRACE(d.name);
    std::vector<uint8_t> data = good_section();
    if (d.at + d.put.size() > data.size()) data.resize(d.at + d.put.size());
    std::copy(d.put.begin(), d.put.end(), data.begin() + d.at);
    std::string error;
    EXPECT_FALSE(parse(data, error));
    EXPECT_FALSE(error.empty());
  }
  std::string error;
  EXPECT_FALSE(parse(good_section(), error, {})) << "FDE without its relocation";
  EXPECT_FALSE(parse(good_section(), error, {{4, 1}, {28, 1}})) << "relocation in a CIE";
  EXPECT_TRUE(parse(good_section(), error, {{4, 0}, {28, 1}})) << "a placeholder is allowed";
}

// An augmentation string of 20 characters has no NUL in its first 20 bytes.
TEST(EhFrameDamage, LongAugmentationString) {
  std::vector<uint8_t> cie = {0, 0, 0, 0, 0, 0, 0, 0, 1};
  for (int i = 0; i < 20; ++i) cie.push_back('S');
  cie.insert(cie.end(), {0, 4, 0x78, 30});
  cie[0] = uint8_t(cie.size() - 4);
  std::string error;
  EXPECT_FALSE(parse(cie, error, {}));
  cie.erase(cie.begin() + 9);  // 19 characters: accepted
  cie[0] = uint8_t(cie.size() - 4);
  EXPECT_TRUE(parse(cie, error, {})) << error;
}

TEST(EhFrameDamage, TruncationsAndFlips) {
  const std::vector<uint8_t> good = good_section();
  std::string error;
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + n);
    parse(cut, error);
  }
  std::mt19937 rng(120);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> data = good;
    for (int k = 0; k < 3; ++k) data[rng() % data.size()] = uint8_t(rng());
    eh_frame_parsed out;
    if (eh_frame_parse(data, good_relocs, {}, out, error)) {
      for (const eh_frame_record &r : out.records)
        ASSERT_LE(uint64_t(r.input_offset) + r.size, data.size());
    }
  }
}

}  // namespace
