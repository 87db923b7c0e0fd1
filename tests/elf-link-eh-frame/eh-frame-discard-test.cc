// Hand-made .eh_frame sections for what clang never writes: data-relative
// and aligned FDE encodings, the warnings about encodings that forbid the
// search table, and how symbols inside the section move.
#include <gtest/gtest.h>

#include "objfile/elf-link/elf-eh-frame-discard.h"
#include "objfile/elf-link/elf-eh-frame-layout.h"
#include "objfile/elf-link/elf-eh-frame-write.h"

namespace {

// A "zR" CIE with FDE encoding `enc` (4-byte pointers), then `fdes` FDEs
// of initial location 0x100 * (i + 1) and range 0x10, then a terminator.
std::vector<uint8_t> section(uint8_t enc, unsigned fdes, std::vector<eh_frame_reloc> &relocs) {
  std::vector<uint8_t> d = {16, 0, 0, 0, 0, 0, 0, 0, 1, 'z', 'R', 0, 4, 0x78, 30, 1, enc,
                            0x0c, 31, 0};
  relocs.clear();
  for (unsigned i = 0; i < fdes; ++i) {
    const uint32_t at = uint32_t(d.size());
    const uint32_t cie_pointer = at + 4;
    const uint32_t loc = 0x100 * (i + 1);
    const uint8_t fde[] = {16, 0, 0, 0, uint8_t(cie_pointer), uint8_t(cie_pointer >> 8), 0, 0,
                           uint8_t(loc), uint8_t(loc >> 8), 0, 0, 0x10, 0, 0, 0,
                           0, 0x0e, 16, 0};
    d.insert(d.end(), fde, fde + sizeof fde);
    relocs.push_back({at + 8, 1});
  }
  d.insert(d.end(), {0, 0, 0, 0});
  return d;
}

TEST(EhFrameDiscard, DataRelativeNeedsTheGotSymbol) {
  std::vector<eh_frame_reloc> relocs;
  std::vector<uint8_t> data = section(0x3b, 1, relocs);
  eh_frame_parse_options opt;
  opt.pointer_size = 4;
  eh_frame_parsed p;
  std::string error;
  ASSERT_TRUE(eh_frame_parse(data, relocs, opt, p, error)) << error;
  eh_discard_state st;
  st.pointer_size = 4;
  eh_discard_input in{&p, data, 0, relocs, true, false, 0, {}, {}};
  eh_frame_discard(st, in);
  for (bool got : {false, true}) {
    SCOPED_TRACE(got ? "with a GOT symbol" : "without one");
    std::vector<uint8_t> bytes = data;
    eh_frame_write_options w;
    w.pointer_size = 4;
    if (got) w.got_address = 0x10000;
    std::vector<eh_frame_hdr_entry> table;
    std::vector<std::string> messages;
    EXPECT_EQ(eh_frame_rewrite(p, bytes, w, &table, messages, error), got);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "DW_EH_PE_datarel unspecified for this architecture");
    if (got) {
      ASSERT_EQ(table.size(), 1u);
      EXPECT_EQ(table[0].initial_location, 0x10100u);
    } else {
      EXPECT_EQ(error, "DW_EH_PE_datarel unspecified for this architecture");
    }
  }
}

// In position-independent output an aligned FDE encoding forbids the
// table; ten warnings name the file, the eleventh says the rest are
// dropped, the twelfth says nothing.
TEST(EhFrameDiscard, EncodingWarningsStopAfterTen) {
  std::vector<eh_frame_reloc> relocs;
  std::vector<uint8_t> data = section(0x50 | 0x03, 12, relocs);
  eh_frame_parse_options opt;
  opt.position_independent = true;
  eh_frame_parsed p;
  std::string error;
  ASSERT_TRUE(eh_frame_parse(data, relocs, opt, p, error)) << error;
  eh_fde_encoding_warnings() = 0;
  eh_discard_state st;
  st.position_independent = true;
  st.hdr_wanted = true;
  eh_discard_input in{&p, data, 0, relocs, true, false, 0, {}, {}};
  eh_frame_discard(st, in);
  EXPECT_FALSE(st.search_table);
  EXPECT_EQ(st.kept_fdes, 12u);
  ASSERT_EQ(st.messages.size(), 11u);
  for (unsigned i = 0; i < 10; ++i)
    EXPECT_EQ(st.messages[i], "FDE encoding in %pB(%pA) prevents .eh_frame_hdr table being created");
  EXPECT_EQ(st.messages[10],
            "further warnings about FDE encoding preventing .eh_frame_hdr generation dropped");
}

// A symbol in a removed FDE moves to the next kept entry; one in a kept
// entry moves with it.
TEST(EhFrameDiscard, SymbolsMoveWithTheirEntries) {
  std::vector<eh_frame_reloc> relocs;
  std::vector<uint8_t> data = section(0x1b, 3, relocs);
  eh_frame_parsed p;
  std::string error;
  ASSERT_TRUE(eh_frame_parse(data, relocs, {}, p, error)) << error;
  eh_discard_state st;
  eh_discard_input in{&p, data, 0, relocs, true, false, 0, {}, {}};
  in.code_discarded = [](const eh_frame_record &r) { return r.input_offset == 40; };
  EXPECT_EQ(eh_frame_discard(st, in), 2);
  // Records: CIE 0, FDEs at 20, 40 (removed), 60, terminator at 80.
  struct move_case {
    uint64_t offset;
    int64_t delta;
  };
  const move_case cases[] = {{0, 0}, {24, 0}, {40, 20 - 40 + 20}, {48, 40 - 40}, {60, -20},
                             {66, -20}, {80, -20}};
  for (const move_case &c : cases)
    EXPECT_EQ(eh_frame_offset_adjust(p, 8, c.offset), c.delta) << c.offset;
}

}  // namespace
