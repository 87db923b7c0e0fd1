// The PE32+ conversions on their own: symbol entries with the special
// section numbers, optional headers with short and long directory tables,
// the written linker version, section headers of well-known names, the
// CodeView record's GUID order and the large-object header check.
#include <gtest/gtest.h>

#include <cstring>

#include "coff-fixtures.h"

using namespace coff_test;

namespace {

// Conversions need a PE/COFF file for their byte order and sections.
class CoffHeaders : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so a section added to the file by one
  // test is not seen by the next.
  CoffHeaders() : object_(fixture("obj")) {}
  qel *file() { return object_.file(); }
  opened object_;
};

TEST_F(CoffHeaders, SymbolSectionNumbers) {
  // 0xFFFE and 0xFFFF are the special numbers -2 and -1; 0xFFFD is an ordinary section number and
  // must not turn negative.
  struct row {
    uint16_t on_disk;
    int32_t read;
  } rows[] = {{0xFFFE, -2}, {0xFFFF, -1}, {0xFFFD, 65533}, {0, 0}, {3, 3}};
  for (const row &r : rows) {
    qel_byte raw[18] = {'n', 'a', 'm', 'e'};
    raw[12] = uint8_t(r.on_disk);
    raw[13] = uint8_t(r.on_disk >> 8);
    raw[16] = C_EXT;
    internal_syment s;
    _qel_pe_swap_symbol_in(file(), raw, &s);
    EXPECT_EQ(s.section_number, r.read) << r.on_disk;
    // Writing the entry back must give the same 18 bytes, which also shows that -2 and -1 fit the
    // 16-bit field again.
    qel_byte back[18];
    EXPECT_EQ(_qel_pe_swap_symbol_out(file(), &s, back), 18u);
    EXPECT_EQ(memcmp(raw, back, 18), 0) << r.on_disk;
  }
}

TEST_F(CoffHeaders, SectionSymbolOfAnUnknownSectionMakesOne) {
  qel_byte raw[18] = {'.', 'n', 'e', 'w', 's', 'e', 'c'};
  raw[16] = C_SECT;
  internal_syment s;
  uint32_t highest = 0;
  // Taken before the conversion, which adds a section and would raise the maximum.
  for (asection *sec = file()->sections_first; sec; sec = sec->next)
    highest = std::max(highest, sec->target_index);
  _qel_pe_swap_symbol_in(file(), raw, &s);
  EXPECT_EQ(s.storage_class, C_STAT);
  EXPECT_EQ(s.section_number, int32_t(highest + 1));
  asection *made = qel_section_named(file(), ".newsec");
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->flags & SECTION_LINKER_MADE);
}

TEST_F(CoffHeaders, OptionalHeaderDirectories) {
  // Fewer directories than the 16 slots, exactly 16, and more than there is room for. The raw
  // header is 112 bytes plus 16 entries of 8, which makes 240.
  for (uint32_t count : {3u, 16u, 20u}) {
    qel_byte raw[240] = {};
    raw[0] = 0x0B;
    raw[1] = 0x02;
    raw[108] = uint8_t(count);
    for (int i = 0; i < 16; i++) {
      raw[112 + 8 * i] = uint8_t(0x10 + i);          // address
      raw[112 + 8 * i + 4] = i == 5 ? 0 : uint8_t(8); // size (0 for 5)
    }
    internal_optional_header h{};
    _qel_pe_swap_optional_header_in(file(), raw, &h);
    for (unsigned i = 0; i < 16; i++) {
      const pe_data_directory &d = h.pe.directories[i];
      // Slot 5 has an address but size 0 and must read as wholly empty. With a count of 3, slots 3
      // to 15 are ignored although their bytes are filled.
      const bool present = i < count && i != 5;
      EXPECT_EQ(d.size, present ? 8u : 0u) << count << " " << i;
      EXPECT_EQ(d.address, present ? 0x10u + i : 0u) << count << " " << i;
    }
  }
}

TEST_F(CoffHeaders, OptionalHeaderWritesDefaultLinkerVersion) {
  // The linker version is left at zero, so the writer puts in its default of 2 and 0x2F (47). The
  // directory count is written as 16 too.
  internal_optional_header h{};
  h.magic = PE32PLUS_MAGIC;
  qel_byte raw[240];
  EXPECT_EQ(_qel_pe_swap_optional_header_out(file(), &h, raw), 240u);
  EXPECT_EQ(raw[2], 0x02);
  EXPECT_EQ(raw[3], 0x2F);
  EXPECT_EQ(raw[108], 16);
}

TEST_F(CoffHeaders, KnownSectionNamesGetTheirCharacteristics) {
  internal_section_header h{};
  memcpy(h.name, ".bss", 4);
  h.characteristics = 0x80;
  h.size = 0x40;
  qel_byte raw[40];
  EXPECT_EQ(_qel_pe_swap_section_header_out(file(), &h, raw, nullptr), 40u);
  // .bss gains the read and write flags, 0x40000000 and 0x80000000, and the caller's header is
  // updated as well as the raw bytes.
  EXPECT_EQ(h.characteristics, 0xC0000080u);
  // An object writes the size as raw size, never as virtual size.
  EXPECT_EQ(raw[16], 0x40);
  EXPECT_EQ(raw[8], 0);
  internal_section_header big{};
  memcpy(big.name, ".text", 5);
  // The line count field has 16 bits and holds at most 65535, so the write returns 0 with an
  // error.
  big.line_count = 70000;
  EXPECT_EQ(_qel_pe_swap_section_header_out(file(), &big, raw, nullptr), 0u);
  EXPECT_EQ(qel_last_error(), QEL_E_TRUNCATED);
}

TEST_F(CoffHeaders, CodeViewGuidIsHeldInCanonicalOrder) {
  // The first three GUID fields are little-endian on disk, so 33 22 11 00 becomes 00 11 22 33; the
  // last eight bytes keep their order.
  const qel_byte on_disk[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  bytes record = {'R', 'S', 'D', 'S'};
  record.insert(record.end(), on_disk, on_disk + 16);
  record.insert(record.end(), {1, 0, 0, 0});
  for (int i = 0; i < 280; i++) record.push_back('p');  // a name past 256 bytes
  std::string path = scratch_file("codeview.bin");
  write_file(path, record);
  qel *raw = qel_open_read(path.c_str(), "pe-aarch64-little");
  ASSERT_NE(raw, nullptr);
  pe_codeview_record cv;
  char *name = nullptr;
  ASSERT_NE(_qel_pe_read_codeview_record(raw, 0, record.size(), &cv, &name), nullptr);
  const qel_byte canonical[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                  0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(cv.signature_length, 16u);
  EXPECT_EQ(memcmp(cv.signature, canonical, 16), 0);
  EXPECT_EQ(cv.age, 1u);
  // The record is 24 + 280 = 304 bytes, but reading stops at 256, which leaves 232 for the name.
  EXPECT_EQ(strlen(name), 256u - 24u);
  // The name is allocated for the caller, who frees it.
  free(name);
  // 17 to 24 bytes are too short for an RSDS record.
  EXPECT_EQ(_qel_pe_read_codeview_record(raw, 0, 20, &cv, nullptr), nullptr);
  qel_close_file(raw);
}

TEST_F(CoffHeaders, LargeObjectHeaderNeedsItsClassId) {
  bytes header = read_file(fixture("bigobj"));
  // The large-object header is 56 bytes long, with the class id in bytes 12 to 27.
  header.resize(56);
  internal_file_header h{};
  pe_bigobj_swap_file_header_in(file(), header.data(), &h);
  EXPECT_EQ(h.machine, PE_MACHINE_AARCH64);
  EXPECT_EQ(h.optional_header_size, 0);
  // Flips one bit inside the class id; the mismatch then shows as an optional header size of
  // 0xFFFF.
  header[20] ^= 1;
  pe_bigobj_swap_file_header_in(file(), header.data(), &h);
  EXPECT_EQ(h.optional_header_size, 0xFFFF);
}

}  // namespace
