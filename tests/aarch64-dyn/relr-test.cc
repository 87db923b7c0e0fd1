// Packed relative relocations: the encodings of tables of places for both
// instances (address words, bitmaps, windows that end a group, places a
// bitmap cannot express), and the sizing passes that stop shrinking the
// section after six changes and pad what is left with empty bitmaps.
#include <gtest/gtest.h>

#include <vector>

#include "objfile/aarch64/aarch64-dyn.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/qel-section.h"
#include "objfile/qel.h"
#include "tests/testlib/scratch.h"

namespace {

std::vector<uint64_t> encode(const elf_aarch64_link_params &lp, std::vector<uint64_t> places) {
  std::vector<uint64_t> words;
  const uint64_t bytes = aarch64_relr_encode(
      lp, places.data(), places.size(),
      [](void *d, uint64_t w) { static_cast<std::vector<uint64_t> *>(d)->push_back(w); },
      &words);
  EXPECT_EQ(bytes, words.size() * lp.relr_word_bytes);
  return words;
}

struct relr_case {
  const char *what;
  bool ilp32;
  std::vector<uint64_t> places;
  std::vector<uint64_t> words;
};

TEST(relr, Encodings) {
  const uint64_t b = 0x1000;
  const relr_case cases[] = {
      {"three in a row", false, {b, b + 8, b + 16}, {b, 0x7}},
      {"last word of the first window", false, {b, b + 8 * 63}, {b, (uint64_t(1) << 63) | 1}},
      {"second window after a used first", false, {b, b + 8, b + 8 * 64}, {b, 0x3, 0x3}},
      {"second window after an empty first", false, {b, b + 8 * 64}, {b, b + 8 * 64}},
      {"four bytes apart", false, {b, b + 4}, {b, b + 4}},
      {"one place", false, {b}, {b}},
      {"nothing", false, {}, {}},
      {"ILP32 three in a row", true, {b, b + 4, b + 8}, {b, 0x7}},
      {"ILP32 last word of the window", true, {b, b + 4 * 31}, {b, (uint64_t(1) << 31) | 1}},
      {"ILP32 past the window", true, {b, b + 4 * 32}, {b, b + 4 * 32}},
      {"ILP32 two bytes apart", true, {b, b + 2}, {b, b + 2}},
  };
  for (const relr_case &c : cases)
    EXPECT_EQ(encode(c.ilp32 ? elf32_aarch64_link_params : elf64_aarch64_link_params, c.places),
              c.words)
        << c.what;
}

// The sizing passes over places in one section whose layout changes.
struct relr_passes : testing::Test {
  testlib::scratch_dir dir{"aarch64-relr"};
  qel *output = nullptr;
  qel_link_info link{};
  elf_aarch64_link_table *table = nullptr;
  asection *data = nullptr, *relr = nullptr, *rela = nullptr;
  void SetUp() override {
    output = qel_open_write(dir.file("out").c_str(), "elf64-littleaarch64");
    ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
    link.output_file = output;
    link.flags = LINK_OUTPUT_SHARED | LINK_RELR;
    link.hash = output->target->new_link_table(output);
    table = aarch64_link_table_of(&link);
    ASSERT_TRUE(table);
    data = qel_new_section_with_flags(output, ".data", SECTION_ALLOCATED | SECTION_HAS_CONTENTS);
    relr = qel_new_section_with_flags(output, ".relr.dyn", SECTION_ALLOCATED | SECTION_HAS_CONTENTS);
    rela = qel_new_section_with_flags(output, ".rela.data", SECTION_ALLOCATED);
    ASSERT_TRUE(data && relr && rela);
    for (asection *s : {data, relr, rela}) s->output_section = s;
    data->alignment_power = 3;
    data->vma = 0x10000;
    table->root.srelrdyn = relr;
    table->root.dynamic_object = output;
  }
  void TearDown() override {
    if (link.hash) link.hash->free_table(output);
    if (output) qel_close_without_writing(output);
  }
  bool pass() {
    bool again = false;
    EXPECT_TRUE(get_elf_backend_data(output)->size_relr(output, &link, &again));
    return again;
  }
};

TEST_F(relr_passes, ShrinkingStopsAfterSixChanges) {
  // Three places: one bitmap covers them (16 bytes) while the third is a
  // multiple of 8 from the first, a new group starts (24 bytes) when a
  // layout moves it four bytes off.
  rela->size = 3 * 24;
  for (uint64_t offset : {0, 8, 16}) ASSERT_TRUE(elf64_aarch64_record_relr(table, data, offset, rela));
  EXPECT_EQ(rela->size, 0u);  // no RELATIVE entries for recorded places
  EXPECT_TRUE(pass());
  EXPECT_EQ(relr->size, 16u);
  EXPECT_FALSE(pass());  // nothing moved
  data->vma += 0x100;
  EXPECT_FALSE(pass());  // the whole section moved: the same size
  for (int round = 0; round < 2; round++) {
    table->relr.places[2].offset = 20;
    EXPECT_TRUE(pass());
    EXPECT_EQ(relr->size, 24u);
    table->relr.places[2].offset = 16;
    EXPECT_TRUE(pass());
    EXPECT_EQ(relr->size, 16u);
  }
  table->relr.places[2].offset = 20;
  EXPECT_TRUE(pass());  // the sixth change, growing
  EXPECT_EQ(relr->size, 24u);
  EXPECT_EQ(table->relr.passes, 6u);
  table->relr.places[2].offset = 16;
  EXPECT_FALSE(pass());  // the seventh would shrink: refused
  EXPECT_EQ(relr->size, 24u);
  ASSERT_TRUE(get_elf_backend_data(output)->finish_relr(&link));
  ASSERT_TRUE(relr->contents);
  std::vector<uint64_t> words;
  for (uint64_t at = 0; at < relr->size; at += 8)
    words.push_back(output->target->data_get64(relr->contents + at));
  EXPECT_EQ(words, (std::vector<uint64_t>{0x10100, 0x7, 1}));
}

}  // namespace
