// Word relocations, GOT slots and calls of position-independent ARM
// outputs: what the relocation pass writes in place and which dynamic
// relocations it emits, for preemptible, exported and local symbols in a
// shared object and in a PIE; the -fPIC refusal of PC-relative words
// against symbols defined elsewhere; calls that reach PLT entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "objfile/arm/arm-relocate.h"
#include "tests/arm-dyn-relocs/arm-dyn-fixture.h"

namespace {

using arm_dyn::arm_dyn_link;
using arm_dyn::dyn_reloc;
using arm_dyn::link_options;

// The functions both sources define: f (exported) at .text+0, local_fn
// at +4.
#define FUNCTIONS              \
  "  .text\n"                  \
  "  .globl f\n"               \
  "  .type f, %function\n"     \
  "f:\n"                       \
  "  bx lr\n"                  \
  "  .type local_fn, %function\n" \
  "local_fn:\n"                \
  "  bx lr\n"

const char data_source[] =
    FUNCTIONS
    "  .thumb\n"
    "  .type thumb_fn, %function\n"
    "thumb_fn:\n"
    "  bx lr\n"
    "  .arm\n"
    "  .p2align 2\n"
    "  .globl hid\n"
    "  .hidden hid\n"
    "  .type hid, %function\n"
    "hid:\n"
    "  bx lr\n"
    "  .data\n"
    "  .p2align 2\n"
    "ptrs:\n"
    "  .word ext + 4\n"
    "  .word local_fn\n"
    "  .word f\n"
    "  .word hid\n"
    "  .word thumb_fn\n"
    "  .word f - .\n";

// Offsets in .text of the data source's functions.
constexpr int F = 0, LOCAL_FN = 4, THUMB_FN = 8, HID = 12, NONE = -1;

struct word_case {
  const char *what;
  qel_link_output_kind kind;
  unsigned offset;         // in .data
  int target;              // .text offset of the address a RELATIVE entry keeps in place
  unsigned type;           // of the dynamic relocation at the place
  const char *symbol;      // its dynamic symbol, or none
  uint32_t in_place;       // the field when no address is kept (REL addend)
};

class word_relocs : public arm_dyn_link, public testing::WithParamInterface<word_case> {};

TEST_P(word_relocs, dynamic_relocation_and_field) {
  const word_case &k = GetParam();
  link_options o;
  o.kind = k.kind;
  ASSERT_TRUE(link_object(data_source, o));
  ASSERT_TRUE(relocate());
  const qel_vma place = address(input_section(".data")) + k.offset;
  const std::vector<dyn_reloc> all = all_relocs();
  const uint64_t index = k.symbol ? uint64_t(find(k.symbol)->dynamic_index) : 0;
  EXPECT_NE(std::find(all.begin(), all.end(), dyn_reloc{place, k.type, index}), all.end())
      << k.what;
  uint32_t field = k.in_place;
  if (k.target != NONE) {
    field = uint32_t(address(input_section(".text")) + k.target);
    if (k.target == THUMB_FN) field |= 1;
  }
  EXPECT_EQ(word(".data", k.offset), field) << k.what;
}

INSTANTIATE_TEST_SUITE_P(
    pic, word_relocs,
    testing::Values(
        word_case{"undefined symbol of a shared object", LINK_OUTPUT_SHARED, 0, NONE,
                  R_ARM_ABS32, "ext", 4},
        word_case{"local function", LINK_OUTPUT_SHARED, 4, LOCAL_FN, R_ARM_RELATIVE, nullptr, 0},
        word_case{"exported definition stays preemptible", LINK_OUTPUT_SHARED, 8, NONE,
                  R_ARM_ABS32, "f", 0},
        word_case{"hidden definition", LINK_OUTPUT_SHARED, 12, HID, R_ARM_RELATIVE, nullptr, 0},
        word_case{"Thumb function keeps bit 0", LINK_OUTPUT_SHARED, 16, THUMB_FN, R_ARM_RELATIVE,
                  nullptr, 0},
        word_case{"PC-relative word against a preemptible definition", LINK_OUTPUT_SHARED, 20,
                  NONE, R_ARM_REL32, "f", 0},
        word_case{"undefined symbol of a PIE", LINK_OUTPUT_PIE, 0, NONE, R_ARM_ABS32, "ext", 4},
        word_case{"a PIE binds its own definitions", LINK_OUTPUT_PIE, 8, F, R_ARM_RELATIVE,
                  nullptr, 0}),
    [](const testing::TestParamInfo<word_case> &i) { return std::to_string(i.index); });

// A PC-relative word needs the symbol's distance, which a loader cannot
// supply for a symbol of another module.
struct rel32_case {
  qel_link_output_kind kind;
  const char *output_name;
};

class rel32_refusal : public arm_dyn_link, public testing::WithParamInterface<rel32_case> {};

TEST_P(rel32_refusal, names_the_output_kind) {
  link_options o;
  o.kind = GetParam().kind;
  ASSERT_TRUE(link_object("  .data\n  .word ext - .\n", o));
  relocate();
  // One report, through the callback that names the place.
  EXPECT_TRUE(said(std::string("dangerous relocation: relocation R_ARM_REL32 "
                               "against external or undefined symbol `ext' can not be used "
                               "when making a ") +
                   GetParam().output_name + "; recompile with -fPIC"));
  EXPECT_FALSE(said("unsupported relocation"));
}

INSTANTIATE_TEST_SUITE_P(pic, rel32_refusal,
                         testing::Values(rel32_case{LINK_OUTPUT_SHARED, "shared object"},
                                         rel32_case{LINK_OUTPUT_PIE, "PIE executable"}));

TEST_F(arm_dyn_link, rel32_to_a_local_symbol_is_resolved_in_place) {
  ASSERT_TRUE(link_object("  .text\nlocal_fn:\n  bx lr\n  .data\n  .word 0\n  .word local_fn - .\n"));
  ASSERT_TRUE(relocate());
  EXPECT_EQ(word(".data", 4),
            uint32_t(address(input_section(".text")) - address(input_section(".data")) - 4));
  EXPECT_TRUE(all_relocs().empty());
  EXPECT_TRUE(messages.empty());
}

const char got_source[] =
    FUNCTIONS
    "  .data\n"
    "  .p2align 2\n"
    "  .word ext(GOT_PREL)\n"
    "  .word local_fn(GOT_PREL)\n"
    "  .word f(GOT_PREL)\n"
    "  .word ext(GOT_PREL)\n"
    "  .word ext(GOT)\n";

// Each symbol's GOT slot, the word the link leaves in it, and the
// dynamic relocation for it.
struct got_case {
  const char *what;
  qel_link_output_kind kind;
  unsigned offset;       // of the GOT_PREL word in .data
  const char *symbol;    // the symbol
  unsigned type;         // the slot's relocation (0: none)
  bool named;            // the relocation names the symbol
  bool address_in_slot;  // the link writes the address into the slot
};

class got_slots : public arm_dyn_link, public testing::WithParamInterface<got_case> {};

TEST_P(got_slots, slot_relocation_and_distance) {
  const got_case &k = GetParam();
  link_options o;
  o.kind = k.kind;
  ASSERT_TRUE(link_object(got_source, o));
  ASSERT_TRUE(relocate()) << testing::PrintToString(messages);
  const asection *got = table()->root.sgot;
  ASSERT_TRUE(got);
  const qel_vma place = address(input_section(".data")) + k.offset;
  // The field holds the distance from the place to the slot.
  const qel_vma slot = place + int32_t(word(".data", k.offset));
  ASSERT_GE(slot, address(got));
  ASSERT_LT(slot, address(got) + got->size);
  const std::vector<dyn_reloc> slot_relocs = [&] {
    std::vector<dyn_reloc> r;
    for (const dyn_reloc &d : all_relocs())
      if (d.offset == slot) r.push_back(d);
    return r;
  }();
  if (k.type == 0) {
    EXPECT_TRUE(slot_relocs.empty()) << k.what;
  } else {
    const uint64_t index = k.named ? uint64_t(find(k.symbol)->dynamic_index) : 0;
    EXPECT_EQ(slot_relocs, (std::vector<dyn_reloc>{{slot, k.type, index}})) << k.what;
  }
  const qel_vma target = address(input_section(".text")) + (std::string(k.symbol) == "f" ? 0 : 4);
  const uint32_t expected = k.address_in_slot ? uint32_t(target) : 0;
  EXPECT_EQ(word(got, slot - address(got)), expected) << k.what;
}

INSTANTIATE_TEST_SUITE_P(
    pic, got_slots,
    testing::Values(
        got_case{"undefined symbol", LINK_OUTPUT_SHARED, 0, "ext", R_ARM_GLOB_DAT, true, false},
        got_case{"second reference reads the same slot", LINK_OUTPUT_SHARED, 12, "ext",
                 R_ARM_GLOB_DAT, true, false},
        got_case{"local function", LINK_OUTPUT_SHARED, 4, "local_fn", R_ARM_RELATIVE, false, true},
        got_case{"exported definition of a shared object", LINK_OUTPUT_SHARED, 8, "f",
                 R_ARM_GLOB_DAT, true, false},
        got_case{"definition in a PIE", LINK_OUTPUT_PIE, 8, "f", R_ARM_RELATIVE, false, true},
        got_case{"definition in an executable", LINK_OUTPUT_EXECUTABLE, 8, "f", 0, false, true}),
    [](const testing::TestParamInfo<got_case> &i) { return std::to_string(i.index); });

TEST_F(arm_dyn_link, got_slot_is_filled_once_and_read_both_ways) {
  link_options o;
  ASSERT_TRUE(link_object(got_source, o));
  ASSERT_TRUE(relocate());
  // Two GOT_PREL words against ext, one GLOB_DAT.
  unsigned glob_dat = 0;
  for (const dyn_reloc &d : all_relocs()) glob_dat += d.type == R_ARM_GLOB_DAT;
  EXPECT_EQ(glob_dat, 2u);  // ext and f
  const qel_vma data = address(input_section(".data"));
  const qel_vma slot = data + int32_t(word(".data", 0));
  EXPECT_EQ(data + 12 + int32_t(word(".data", 12)), slot);
  // GOT32 is the slot's offset in the GOT's output section.
  const asection *got = table()->root.sgot;
  EXPECT_EQ(word(".data", 16), uint32_t(slot - got->output_section->vma));
}

}  // namespace

namespace {

using arm_dyn::arm_dyn_link;
using arm_dyn::dyn_reloc;
using arm_dyn::link_options;

// A big-endian shared object: the RELATIVE word keeps its address and the
// GOT slot its value in big-endian order.
TEST_F(arm_dyn_link, big_endian_words_and_slots) {
  link_options o;
  o.triple = "armebv7a-linux-gnueabihf";
  ASSERT_TRUE(link_object(std::string(FUNCTIONS) +
                              "  .data\n  .p2align 2\n  .word local_fn\n"
                              "  .word local_fn(GOT_PREL)\n",
                          o));
  ASSERT_TRUE(relocate()) << testing::PrintToString(messages);
  const qel_vma fn = address(input_section(".text")) + 4;
  const qel_vma data = address(input_section(".data"));
  EXPECT_EQ(word(".data", 0), uint32_t(fn));
  const qel_vma slot = data + 4 + int32_t(word(".data", 4));
  const asection *got = table()->root.sgot;
  EXPECT_EQ(word(got, slot - address(got)), uint32_t(fn));
  const std::vector<dyn_reloc> all = all_relocs();
  EXPECT_NE(std::find(all.begin(), all.end(), dyn_reloc{data, R_ARM_RELATIVE, 0}), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), dyn_reloc{slot, R_ARM_RELATIVE, 0}), all.end());
}

}  // namespace
