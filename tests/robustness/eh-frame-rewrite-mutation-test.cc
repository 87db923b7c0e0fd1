// Damaged .eh_frame and .sframe inputs through the link's later steps:
// whatever the parsers accept goes through discarding, rewriting and
// merging without reading or writing outside the section, and the
// rewritten section has the size the discarding pass gave it.
#include <gtest/gtest.h>

#include <random>

#include "objfile/elf-link/elf-eh-frame-discard.h"
#include "objfile/elf-link/elf-eh-frame-layout.h"
#include "objfile/elf-link/elf-eh-frame-write.h"
#include "objfile/elf-link/elf-sframe.h"

namespace {

// CIE "zPLR" with an absolute personality, an FDE with an LSDA, a CIE
// without augmentation and its FDE (absolute 8-byte pointers), a
// terminator.
std::vector<uint8_t> good_section() {
  // A length leaves out its own four bytes, so CIE 0 spans 4 + 28 = 32 bytes. A CIE pointer counts
  // back from its own field: the one at 36 holds 36 and reaches 0, the one at 88 holds 20 and
  // reaches 68. Inserting a byte means redoing these values and the offsets in good_relocs.
  return {
      28, 0, 0, 0, 0, 0, 0, 0, 1, 'z', 'P', 'L', 'R', 0, 4, 0x78, 30,  // CIE 0
      11, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00,                      // aug data
      0x0c, 31, 0,                                                       // def_cfa
      32, 0, 0, 0, 36, 0, 0, 0,                                          // FDE at 32
      0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0,
      8, 0, 0, 0, 0, 0, 0, 0, 0,                                         // aug size, LSDA
      0x0e, 16, 0,
      12, 0, 0, 0, 0, 0, 0, 0, 1, 0, 4, 0x78, 30, 0x0c, 31, 0,            // CIE at 68
      24, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                  // FDE at 84
      0x20, 0, 0, 0, 0, 0, 0, 0, 0x0e, 16, 0, 0,
      0, 0, 0, 0};
}
// In order: CIE 0's personality pointer, the first FDE's initial location, its LSDA pointer, and
// the second FDE's initial location.
const std::vector<eh_frame_reloc> good_relocs = {{19, 1}, {40, 1}, {57, 1}, {92, 1}};

TEST(EhFrameRewriteDamage, GoodSectionGrowsInPositionIndependentOutput) {
  eh_frame_parse_options pic;
  pic.position_independent = true;
  const std::vector<uint8_t> good = good_section();
  eh_frame_parsed p;
  std::string error;
  ASSERT_TRUE(eh_frame_parse(good, good_relocs, pic, p, error)) << error;
  eh_discard_state st;
  st.position_independent = true;
  eh_discard_input in{&p, good, 0, good_relocs, true, false, 0x1000, {}, {}};
  in.personality = [](const eh_frame_cie_summary &) { return eh_personality{true, 7, false, true}; };
  // The discarding pass records its decisions in p, and the rewrite below works from them, so the
  // order parse, discard, rewrite is fixed.
  EXPECT_EQ(eh_frame_discard(st, in), 2);
  EXPECT_TRUE(p.records[0].make_personality_relative);
  EXPECT_TRUE(p.records[0].make_relative);
  // Record 2 is the CIE at 68. With no augmentation it cannot state a pointer encoding, so it has
  // to gain one before its FDE can become PC-relative; the "zR" check below sees the result.
  EXPECT_TRUE(p.records[2].add_fde_encoding);
  std::vector<uint8_t> bytes = good;
  std::vector<std::string> messages;
  eh_frame_write_options w;
  w.section_address = 0x1000;
  ASSERT_TRUE(eh_frame_rewrite(p, bytes, w, nullptr, messages, error));
  EXPECT_EQ(bytes.size(), p.new_size);
  // The rewritten section parses again, with PC-relative encodings.
  eh_frame_parsed again;
  eh_frame_parse_options plain;
  plain.linker_made = true;
  std::vector<eh_frame_reloc> out_relocs;
  for (const eh_frame_reloc &r : good_relocs) {
    // Carries each input relocation to its place in the rewritten bytes. A field that was removed
    // or became PC-relative yields none.
    const uint64_t o = eh_frame_output_offset(p, 8, p.old_size, p.new_size, r.offset);
    if (o != EH_OFFSET_REMOVED && o != EH_OFFSET_NOW_PCREL) out_relocs.push_back({o, 1});
  }
  // The personality field became PC-relative: it needs no relocation,
  // but the parser insists on one there.
  out_relocs.insert(out_relocs.begin(), {19, 1});
  ASSERT_TRUE(eh_frame_parse(bytes, out_relocs, plain, again, error)) << error;
  // 0x1c is DW_EH_PE_pcrel (0x10) with sdata8 (0x0c), as wide as the absolute 8-byte pointers it
  // replaces.
  EXPECT_EQ(again.summaries[0].personality_encoding, 0x1c);
  EXPECT_EQ(again.summaries[0].fde_encoding, 0x1c);
  EXPECT_EQ(again.summaries[0].lsda_encoding, 0x1c);
  EXPECT_EQ(again.summaries[1].augmentation, "zR");
  EXPECT_EQ(again.summaries[1].fde_encoding, 0x1c);
}

TEST(EhFrameRewriteDamage, MutatedSectionsRewriteInBounds) {
  const std::vector<uint8_t> good = good_section();
  std::mt19937 rng(123);
  unsigned rewritten = 0;
  for (int round = 0; round < 4000; ++round) {
    std::vector<uint8_t> data = good;
    // Both picks may hit the same byte or write back its old value, so some rounds carry less
    // damage than two bytes.
    for (int k = 0; k < 2; ++k) data[rng() % data.size()] = uint8_t(rng());
    eh_frame_parse_options opt;
    opt.position_independent = round & 1;
    eh_frame_parsed p;
    std::string error;
    if (!eh_frame_parse(data, good_relocs, opt, p, error)) continue;
    eh_discard_state st;
    st.position_independent = opt.position_independent;
    // The seed is fixed, so a failing round repeats; adding or reordering draws changes every
    // later round.
    const unsigned drop = rng() % 3;
    eh_discard_input in{&p, data, 0, good_relocs, bool(rng() & 1), false, 0, {}, {}};
    // In the undamaged layout the FDEs at 32 and 84 leave 2 and 0, so drop 2 picks the first, 0
    // the second and 1 neither.
    in.code_discarded = [&](const eh_frame_record &r) { return r.input_offset % 3 == drop; };
    in.personality = [](const eh_frame_cie_summary &) { return eh_personality{true, 1, false, true}; };
    eh_frame_discard(st, in);
    std::vector<uint8_t> bytes = data;
    std::vector<eh_frame_hdr_entry> table;
    std::vector<std::string> messages;
    // The result is ignored on purpose: the size must equal new_size even if the rewrite reports
    // an error.
    eh_frame_rewrite(p, bytes, {}, &table, messages, error);
    ASSERT_EQ(bytes.size(), p.new_size);
    EXPECT_LE(table.size(), st.kept_fdes);
    ++rewritten;
  }
  // Keeps the test from passing emptily should the parser start refusing nearly everything.
  EXPECT_GT(rewritten, 100u);
}

TEST(SframeMergeDamage, MutatedInputsMergeOrFailCleanly) {
  int err = 0;
  sframe_encoder_ctx *e = sframe_encoder_create(3, SFRAME_F_FDE_FUNC_START_PCREL, 2, 0, 0, &err);
  std::vector<Elf_Internal_Rela> relocs;
  for (uint32_t i = 0; i < 3; ++i) {
    sframe_encoder_append_fde(e, 0, 0x40);
    for (uint32_t j = 0; j < 2; ++j) {
      sframe_frame_row_entry fre{};
      fre.fre_start_addr = 8 * j;
      // Bit 0 selects SP as the CFA base, and the count from bit 1 is 1, matching the single
      // offset set below.
      fre.fre_info = 1 | 1 << 1;
      fre.fre_offsets[0] = uint8_t(16 * j);
      sframe_encoder_add_fre(e, i, &fre);
    }
    // The FDE entries follow the 28-byte header at 16 bytes each, giving offsets 28, 44 and 60.
    // The info word is symbol 1 with type 260, R_AARCH64_PREL64.
    relocs.push_back({28 + 16 * uint64_t(i), 1ull << 32 | 260, 0});
  }
  size_t size = 0;
  const uint8_t *data = sframe_encoder_serialize(e, &size, false, &err);
  ASSERT_NE(data, nullptr);
  const std::vector<uint8_t> good(data, data + size);
  sframe_encoder_release(&e);
  std::mt19937 rng(119);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes = good;
    for (int k = 0; k < 2; ++k) bytes[rng() % bytes.size()] = uint8_t(rng());
    // The new length is always shorter and may be zero, while relocs stays whole and can point
    // past the end.
    if (round % 7 == 0) bytes.resize(rng() % bytes.size());
    sframe_section_state st;
    unsigned bad = 0;
    if (!sframe_state_parse(st, bytes, relocs, false, bad)) continue;
    sframe_encoder_ctx *enc = nullptr;
    sframe_state_output_offset(st, enc, 44, 0);
    if (sframe_state_merge(enc, st, bytes, 0, false, false, false) == sframe_merge_status::merged) {
      std::vector<uint8_t> out;
      sframe_serialize_output(enc, false, out, err);
    }
    // Outside the if, so that a merge that fails part way does not leak its encoder.
    sframe_encoder_release(&enc);
  }
}

}  // namespace
