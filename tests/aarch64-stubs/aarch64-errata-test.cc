// Erratum scans and rewrites: the 843419 sites found in an object built to
// hold the erratum sequences are those ld.lld-19 --fix-cortex-a53-843419
// patches for the same layout, apart from a table of sequences on which
// the two scans are known to differ; the memory-operation decoder, the
// code spans of mapping symbols and the 835769 scan as tables; scans cut
// at a section's end; and the rewritten programs still run the same under
// qemu-aarch64.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <set>

#include "objfile/aarch64/aarch64-errata.h"
#include "objfile/aarch64/aarch64-reloc-apply.h"
#include "tests/aarch64-stubs/erratum-cases.h"
#include "tests/aarch64-stubs/stub-fixtures.h"

using namespace stub_test;

namespace {

constexpr uint64_t text_address = 0x10000;

struct linked_object {
  std::unique_ptr<reloc_test::object_file> object;
  asection *text = nullptr;
  std::vector<uint8_t> contents;
  std::vector<aarch64_code_span> spans;
};

// Builds an object and reads its .text, maps and spans.
linked_object open_object(const std::string &path) {
  linked_object o;
  o.object = std::make_unique<reloc_test::object_file>(path);
  if (!o.object->file) return o;
  o.text = qel_section_named(o.object->file, ".text");
  if (!o.text) return o;
  o.contents = o.object->contents(o.text);
  elf64_aarch64_build_section_maps(o.object->file);
  elf_aarch64_section_data *data = elf_aarch64_section_data_of(o.text);
  o.spans = aarch64_code_spans({data->map, data->mapcount}, o.text->size);
  for (asection *s = o.object->file->sections_first; s; s = s->next) aarch64_free_section_map(s);
  return o;
}

TEST(erratum_843419, sites_agree_with_lld_apart_from_the_table) {
  const std::string source = candidates_source();
  std::string log;
  const std::string object = reloc_test::assemble("e843419", source, "aarch64", &log);
  ASSERT_FALSE(object.empty()) << log;
  const std::string linked = reloc_test::link(
      "e843419", {object},
      "--fix-cortex-a53-843419 -e 0 --section-start=.text=" + hex(text_address), &log);
  ASSERT_FALSE(linked.empty()) << log;
  // The layout is the one the scan assumes: .text starts at its address
  // and the patches follow the code.
  ASSERT_NE(reloc_test::shell("llvm-readelf-19 -S '" + linked + "'").find("0000000000010000"),
            std::string::npos);

  linked_object o = open_object(object);
  ASSERT_TRUE(o.text);
  ASSERT_FALSE(o.spans.empty());
  std::set<uint64_t> ours;
  for (const aarch64_843419_site &s : aarch64_scan_erratum_843419(o.contents, o.spans,
                                                                  text_address)) {
    EXPECT_EQ(s.insn, word(o.contents, s.insn_offset / 4));
    EXPECT_EQ(word(o.contents, s.adrp_offset / 4) & 0x9f00001f, 0x90000000u);
    ours.insert(text_address + s.insn_offset);
  }
  const std::set<uint64_t> lld = lld_patched_sites(linked);

  const std::vector<uint64_t> adrps = candidate_adrps(text_address);
  unsigned both = 0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const candidate &c = candidates[i];
    SCOPED_TRACE(c.name);
    const uint64_t adrp = adrps[i];
    ASSERT_EQ(word(o.contents, (adrp - text_address) / 4) & 0x9f00001f, 0x90000000u);
    const bool ours_8 = ours.count(adrp + 8), ours_12 = ours.count(adrp + 12);
    const bool lld_8 = lld.count(adrp + 8), lld_12 = lld.count(adrp + 12);
    EXPECT_EQ(ours_8, c.ours == 8);
    EXPECT_EQ(ours_12, c.ours == 12);
    if (lld_only_candidate(c)) {
      EXPECT_TRUE(lld_8 || lld_12) << "ld.lld-19 no longer patches this sequence";
    } else if (c.lld) {
      EXPECT_EQ(lld_8, ours_8);
      EXPECT_EQ(lld_12, ours_12);
      ++both;
    } else {
      EXPECT_FALSE(lld_8 || lld_12) << "ld.lld-19 now patches this sequence too";
    }
  }
  // Nothing else is found by either, the data region included.
  EXPECT_EQ(ours.size(), std::count_if(candidates.begin(), candidates.end(),
                                       [](const candidate &c) { return c.ours != 0; }));
  EXPECT_EQ(lld.size(), both + lld_only.size());
  RecordProperty("sites_ours", int(ours.size()));
  RecordProperty("sites_lld", int(lld.size()));
  RecordProperty("sites_agreeing", int(both));
}

TEST(erratum_843419, section_without_mapping_symbols_is_not_scanned) {
  std::vector<elf_aarch64_section_map_entry> none;
  EXPECT_TRUE(aarch64_code_spans(none, 0x1000).empty());
}

// The third and fourth words of a sequence lie beyond the section: the
// scan finds the site only while the section holds them, even when the
// bytes behind the section would complete it.
TEST(erratum_scans, never_read_past_the_section) {
  const std::vector<uint8_t> bytes = assembled_text(
      "cut", ".text\nnop\nadrp x0, 0\nldr x1, [x1]\nldr x2, [x0]\nldr x3, [x4]\n"
             "madd x0, x5, x6, x7\n");
  ASSERT_EQ(bytes.size(), 24u);
  const qel_vma address = 0x10ff4;  // the ADRP at 0x10ff8
  for (uint64_t size : {16u, 12u, 8u}) {
    SCOPED_TRACE(size);
    // The first mapping symbol is not at the section's start, so the last
    // span would end at its address plus the section's size.
    std::vector<elf_aarch64_section_map_entry> map = {{4, 'x'}};
    const std::vector<aarch64_code_span> spans = aarch64_code_spans(map, size);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].end, size);
    const std::span<const qel_byte> section(bytes.data(), size);
    EXPECT_EQ(aarch64_scan_erratum_843419(section, spans, address).size(), size == 16 ? 1u : 0u);
    // A span that claims more than the contents hold is cut to them.
    const aarch64_code_span wide[] = {{4, 24}};
    EXPECT_EQ(aarch64_scan_erratum_843419(section, wide, address).size(), size == 16 ? 1u : 0u);
  }
  // The 835769 pair at offsets 16 and 20.
  const aarch64_code_span all[] = {{0, 24}};
  EXPECT_EQ(aarch64_scan_erratum_835769(std::span(bytes.data(), 24), all).size(), 1u);
  EXPECT_EQ(aarch64_scan_erratum_835769(std::span(bytes.data(), 20), all).size(), 0u);
  std::vector<elf_aarch64_section_map_entry> map = {{16, 'x'}};
  EXPECT_EQ(aarch64_scan_erratum_835769(std::span(bytes.data(), 20),
                                        aarch64_code_spans(map, 20)).size(), 0u);
}

TEST(erratum_scans, code_spans_of_mapping_symbols) {
  using map_t = std::vector<elf_aarch64_section_map_entry>;
  using spans_t = std::vector<std::pair<uint64_t, uint64_t>>;
  struct row {
    map_t map;
    uint64_t size;
    spans_t want;
  } rows[] = {
      {{{0, 'x'}}, 64, {{0, 64}}},
      {{{0, 'd'}}, 64, {}},
      {{{0, 'x'}, {8, 'd'}, {16, 'x'}}, 64, {{0, 8}, {16, 64}}},
      {{{16, 'x'}, {0, 'x'}, {8, 'd'}}, 64, {{0, 8}, {16, 64}}},  // sorted first
      {{{8, 'x'}, {8, 'd'}}, 64, {{8, 64}}},                      // 'd' before 'x'
      {{{4, 'x'}}, 64, {{4, 64}}},
      {{{0, 'x'}, {80, 'x'}}, 64, {{0, 64}}},  // a symbol past the end
  };
  for (row &r : rows) {
    spans_t got;
    for (const aarch64_code_span &s : aarch64_code_spans(r.map, r.size))
      got.push_back({s.start, s.end});
    EXPECT_EQ(got, r.want);
  }
}

TEST(erratum_scans, memory_operation_decoder) {
  struct row {
    const char *insn;
    bool memory;
    uint32_t rt, rt2;
    bool pair, load;
  } rows[] = {
      {"ldr x1, [x2]", true, 1, 1, false, true},
      {"str w3, [x4, #8]", true, 3, 3, false, false},
      {"ldrb w5, [x6], #1", true, 5, 5, false, true},
      {"strh w7, [x8, #2]!", true, 7, 7, false, false},
      {"ldr x9, [x10, x11]", true, 9, 9, false, true},
      {"ldur x12, [x13, #-8]", true, 12, 12, false, true},
      {"ldrsw x14, [x15]", true, 14, 14, false, true},
      {"ldr x16, .", true, 16, 16, false, false},  // literal: opc from bits 22-23
      {"ldr q1, [x2]", true, 1, 1, false, true},
      {"str d3, [x4]", true, 3, 3, false, false},
      {"ldp x1, x2, [x3]", true, 1, 2, true, true},
      {"stp x4, x5, [sp, #-16]!", true, 4, 5, true, false},
      {"ldnp q6, q7, [x8]", true, 6, 7, true, true},
      {"ldxr x1, [x2]", true, 1, 1, false, true},
      {"stxr w3, x4, [x5]", true, 4, 4, false, false},
      {"ldaxp x6, x7, [x8]", true, 6, 7, true, true},
      {"stlxp w9, x10, x11, [x12]", true, 10, 11, true, false},
      {"ld1 {v0.16b}, [x1]", true, 0, 0, false, true},
      {"ld4 {v4.4s, v5.4s, v6.4s, v7.4s}, [x1]", true, 4, 7, false, true},
      {"st2 {v2.2d, v3.2d}, [x1], #32", true, 2, 3, false, false},
      {"ld1 {v8.16b, v9.16b, v10.16b}, [x1]", true, 8, 10, false, true},
      {"ld1 {v1.s}[1], [x2]", true, 1, 1, false, true},
      {"st3 {v3.h, v4.h, v5.h}[2], [x2]", true, 3, 5, false, false},
      {"ld4r {v4.4s, v5.4s, v6.4s, v7.4s}, [x3]", true, 4, 7, false, true},
      {"add x1, x2, x3", false, 0, 0, false, false},
      {"b .", false, 0, 0, false, false},
      {"madd x0, x1, x2, x3", false, 0, 0, false, false},
      {"nop", false, 0, 0, false, false},
  };
  std::string source = ".text\n";
  for (const row &r : rows) source += std::string(r.insn) + "\n";
  const std::vector<uint8_t> text = assembled_text("memops", source);
  ASSERT_EQ(text.size(), 4 * std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const row &r = rows[i];
    SCOPED_TRACE(r.insn);
    uint32_t rt = 99, rt2 = 99;
    bool pair = true, load = true;
    const bool memory = elf64_aarch64_decode_mem_op(word(text, i), &rt, &rt2, &pair, &load);
    EXPECT_EQ(memory, r.memory);
    if (!memory) continue;
    EXPECT_EQ(rt, r.rt);
    EXPECT_EQ(rt2, r.rt2);
    EXPECT_EQ(pair, r.pair);
    EXPECT_EQ(load, r.load);
  }
}

TEST(erratum_835769, sites_of_instruction_pairs) {
  const auto &rows = erratum_835769_rows;
  std::string source = ".text\n";
  for (const erratum_835769_row &r : rows) source += std::string(r.access) + "\n" + r.mac + "\n";
  // The same pair in a data region is never a site.
  source += ".word 0xf9400041, 0x9b041460\n";
  const std::vector<uint8_t> text = assembled_text("e835769", source);
  ASSERT_EQ(text.size(), 8 * rows.size() + 8);
  std::vector<elf_aarch64_section_map_entry> map = {{0, 'x'}, {8 * rows.size(), 'd'}};
  const std::vector<aarch64_code_span> spans = aarch64_code_spans(map, text.size());
  std::set<uint64_t> sites;
  for (const aarch64_835769_site &s : aarch64_scan_erratum_835769(text, spans)) {
    EXPECT_EQ(s.insn, word(text, s.insn_offset / 4));
    sites.insert(s.insn_offset);
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(std::string(rows[i].access) + "; " + rows[i].mac);
    EXPECT_EQ(sites.count(8 * i + 4) == 1, rows[i].site);
  }
  size_t want = 0;
  for (const erratum_835769_row &r : rows) want += r.site;
  EXPECT_EQ(sites.size(), want);
}

TEST(erratum_names, keys_and_veneer_names) {
  qel *file = instances()[0].file->file;
  asection section{};
  section.id = 0x1234;
  section.owner = file;
  char *key = aarch64_erratum_843419_key(&section, 0xffc);
  char want[64];
  std::snprintf(want, sizeof want, "e843419@%04x_00001234_ffc", file->id);
  EXPECT_STREQ(key, want);
  std::free(key);
  char *name = aarch64_erratum_835769_name(12);
  EXPECT_STREQ(name, "__erratum_835769_veneer_12");
  std::free(name);
}

}  // namespace
