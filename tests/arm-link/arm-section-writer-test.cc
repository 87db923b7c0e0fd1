// The ARM section editor on a big-endian object assembled by llvm-mc-19:
// with BE8 code swapping, ARM spans are reversed word by word, Thumb spans
// halfword by halfword and data stays; the mapping list is used once, so
// that a second visit leaves the contents alone; a section without
// mapping symbols is not touched; the B.W encoder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link-test-util.h"
#include "objfile/arm/arm-glue.h"
#include "objfile/arm/arm-relocate.h"
#include "objfile/qel-core.h"
#include "objfile/qel-link.h"
#include "objfile/qel-section.h"
#include "tests/testlib/scratch.h"

namespace {

// "$a" at 0, "$d" at 8 and "$t" at 12 of a 16-byte section.
const char *const MIXED =
    ".syntax unified\n.section .text.mixed,\"ax\",%progbits\n"
    ".arm\nmov r0, r1\nmov r2, r3\n"
    ".word 0x11223344\n"
    ".thumb\nmov r0, r1\nmov r2, r3\n"
    ".section .text.plain,\"ax\",%progbits\n";

struct ArmSectionWriter : testing::Test {
  testlib::scratch_dir dir{"arm-writer"};
  qel *input = nullptr, *output = nullptr;
  qel_link_info link{};

  void TearDown() override {
    if (link.hash && link.hash->free_table) link.hash->free_table(output);
    if (input) qel_close_file(input);
    if (output) qel_close_without_writing(output);
  }

  void open(const std::string &source) {
    const std::string s = dir.file("x.s"), o = dir.file("x.o");
    linktest::write_file(s, source);
    bool ok = false;
    const std::string log = linktest::shell(
        "llvm-mc-19 -filetype=obj -triple=armebv7a-none-eabi '" + s + "' -o '" + o + "' 2>&1",
        &ok);
    ASSERT_TRUE(ok) << log;
    input = linktest::open_object(o);
    ASSERT_TRUE(input);
    output = qel_open_write(dir.file("out").c_str(), "elf32-bigarm");
    ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
    link.output_file = output;
    link.hash = output->target->new_link_table(output);
    ASSERT_TRUE(link.hash);
    qel_elf32_arm_set_code_byteswap(&link, 1);
    qel_elf32_arm_collect_mapping_symbols(input);
  }

  std::vector<qel_byte> contents_of(asection *s) {
    std::vector<qel_byte> bytes(s->size);
    EXPECT_TRUE(qel_section_fetch_contents(input, s, bytes.data(), 0, s->size));
    return bytes;
  }
};

TEST_F(ArmSectionWriter, Be8SwapsCodeSpansOnceAndKeepsData) {
  open(MIXED);
  asection *s = qel_section_named(input, ".text.mixed");
  ASSERT_TRUE(s);
  ASSERT_EQ(s->size, 16u);
  const std::vector<qel_byte> before = contents_of(s);
  std::vector<qel_byte> bytes = before;
  EXPECT_FALSE(elf32_arm_write_section(output, &link, s, bytes.data()));
  for (int i = 0; i < 8; i++) EXPECT_EQ(bytes[i], before[(i & ~3) + 3 - (i & 3)]) << i;
  for (int i = 8; i < 12; i++) EXPECT_EQ(bytes[i], before[i]) << i;
  for (int i = 12; i < 16; i++) EXPECT_EQ(bytes[i], before[i ^ 1]) << i;
  // The list went with the first visit: nothing is swapped back.
  const std::vector<qel_byte> once = bytes;
  EXPECT_FALSE(elf32_arm_write_section(output, &link, s, bytes.data()));
  EXPECT_EQ(bytes, once);
  EXPECT_EQ(elf32_arm_section_data(s)->mapping_count, 0u);
}

TEST_F(ArmSectionWriter, SectionWithoutMappingSymbolsStaysAsItIs) {
  open(std::string(MIXED) + ".arm\nmov r0, r1\n");
  asection *s = qel_section_named(input, ".text.plain");
  ASSERT_TRUE(s);
  // The assembler marks its code with "$a": drop the list to stand for an
  // input without mapping symbols.
  elf32_arm_free_mapping_list(s);
  std::vector<qel_byte> bytes = contents_of(s);
  const std::vector<qel_byte> before = bytes;
  EXPECT_FALSE(elf32_arm_write_section(output, &link, s, bytes.data()));
  EXPECT_EQ(bytes, before);
}

TEST(ArmThumbBranch, EncodesBW) {
  struct row {
    int64_t offset;
    uint32_t insn;
  };
  // B.W to itself + 4, one step back, and the two ends of the reach.
  for (const row &r : {row{0, 0xf000b800u}, row{-2, 0xf7ffbfffu},
                       row{16777214, 0xf3ff97ffu}, row{-16777216, 0xf4009000u}}) {
    SCOPED_TRACE(r.offset);
    EXPECT_EQ(elf32_arm_encode_thumb_b_w(r.offset), r.insn);
  }
}

}  // namespace
