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
#include "tests/aarch64-stubs/stub-fixtures.h"

using namespace stub_test;

namespace {

constexpr uint64_t text_address = 0x10000;

// One erratum 843419 candidate: the ADRP's page offset, the instructions
// after it, the site our scan takes (offset from the ADRP, 0 for none) and
// whether ld.lld-19 patches the same site.
struct candidate {
  const char *name;
  unsigned page_offset;
  std::vector<const char *> after;
  unsigned ours;  // 8, 12 or 0
  bool lld;       // ld.lld-19 patches the same site (none when ours is 0)
};

// Where the two differ, ours follows the scan's own rules: any memory
// operation but a load pair (exclusive load pairs included) may stand
// second, whatever it writes, and the instruction between the second and
// the final access may be anything.
const candidate candidates[] = {
    {"load then load", 0xff8, {"ldr x1, [x1]", "ldr x2, [x0, #8]"}, 8, true},
    {"store then load", 0xff8, {"str x1, [x2]", "ldr x2, [x0]"}, 8, true},
    {"at 0xffc", 0xffc, {"ldr x1, [x1]", "ldr x2, [x0, #8]"}, 8, true},
    {"at 0xff4", 0xff4, {"ldr x1, [x1]", "ldr x2, [x0, #8]"}, 0, false},
    {"at 0x000", 0x000, {"ldr x1, [x1]", "ldr x2, [x0, #8]"}, 0, false},
    {"load pair second", 0xff8, {"ldp x1, x2, [x3]", "ldr x4, [x0]"}, 0, false},
    {"non-temporal load pair", 0xff8, {"ldnp x1, x2, [x3]", "ldr x4, [x0]"}, 0, false},
    {"store pair second", 0xff8, {"stp x1, x2, [x3]", "ldr x4, [x0]"}, 8, true},
    {"one between", 0xff8, {"ldr x1, [x1]", "add x5, x5, #1", "str x2, [x0, #16]"}, 12, true},
    {"nop between", 0xff8, {"ldr x1, [x1]", "nop", "ldr x2, [x0]"}, 12, true},
    {"base moved between", 0xff8, {"ldr x1, [x1]", "add x0, x0, #1", "ldr x2, [x0]"}, 12, true},
    {"other base", 0xff8, {"ldr x1, [x1]", "ldr x2, [x3]"}, 0, false},
    {"no access second", 0xff8, {"add x1, x1, #1", "ldr x2, [x0]"}, 0, false},
    {"register offset last", 0xff8, {"ldr x1, [x1]", "ldr x2, [x1, x0]"}, 0, false},
    {"pre-index last", 0xff8, {"ldr x1, [x1]", "str x2, [x0, #8]!"}, 0, false},
    {"unscaled last", 0xff8, {"ldr x1, [x1]", "ldur x2, [x0, #1]"}, 0, false},
    {"post-index second", 0xff8, {"ldr x1, [x2], #8", "ldr x3, [x0]"}, 8, true},
    {"exclusive second", 0xff8, {"ldxr x1, [x2]", "ldr x3, [x0]"}, 8, true},
    {"exclusive store pair", 0xff8, {"stxp w5, x1, x2, [x3]", "ldr x4, [x0]"}, 8, true},
    {"q register second", 0xff8, {"ldr q1, [x2]", "ldr x3, [x0]"}, 8, true},
    {"literal second", 0xff8, {"ldr x1, lit", "ldr x2, [x0]"}, 8, true},
    {"byte access last", 0xff8, {"str x1, [x2]", "ldrb w3, [x0, #1]"}, 8, true},
    {"s register last", 0xff8, {"str x1, [x2]", "ldr s0, [x0]"}, 8, true},
    {"prefetch second", 0xff8, {"prfm pldl1keep, [x1]", "ldr x2, [x0]"}, 8, true},
    {"prefetch last", 0xff8, {"ldr x1, [x1]", "prfm pldl1keep, [x0]"}, 8, true},
    {"lane store second", 0xff8, {"st1 {v0.s}[1], [x1]", "str x2, [x0]"}, 8, true},
    {"first access wins", 0xff8, {"ldr x1, [x1]", "ldr x2, [x0]", "ldr x3, [x0, #8]"}, 8, true},
    {"32-bit accesses", 0xff8, {"ldr w1, [x1]", "ldr w0, [x0, #4]"}, 8, true},
    {"second based on the adrp", 0xff8, {"ldr x1, [x0]", "ldr x2, [x0]"}, 8, true},
    // Taken by our scan only.
    {"structure load second", 0xff8, {"ld1 {v0.16b}, [x1]", "ldr x2, [x0]"}, 8, false},
    {"second writes the base", 0xff8, {"ldr x0, [x1]", "ldr x2, [x0]"}, 8, false},
    {"branch between", 0xffc, {"ldr x1, [x1]", "b 1f", "ldr x2, [x0]", "1:"}, 12, false},
    // Patched by ld.lld-19 only: an exclusive load pair counts as a load pair.
    {"exclusive load pair second", 0xff8, {"ldaxp x1, x2, [x3]", "ldr x4, [x0]"}, 0, false},
};
const char *const lld_only[] = {"exclusive load pair second"};

// Addresses of the candidates' ADRPs: each starts on a new page, at its
// page offset, after a first page that holds _start and the literal.
std::vector<uint64_t> candidate_adrps() {
  std::vector<uint64_t> out;
  uint64_t pos = text_address + 12;
  for (const candidate &c : candidates) {
    pos = (pos + 0xfff) & ~uint64_t(0xfff);
    pos += c.page_offset;
    out.push_back(pos);
    pos += 4;
    for (const char *insn : c.after) pos += insn[std::strlen(insn) - 1] == ':' ? 0 : 4;
  }
  return out;
}

// One page per candidate; a data region holding the words of an erratum
// sequence at a page offset of 0xff8 ends the section.
std::string candidates_source() {
  std::string s = ".text\n.globl _start\n_start:\nret\nlit: .quad 0\n";
  for (const candidate &c : candidates) {
    s += ".p2align 12\n.rept " + std::to_string(c.page_offset / 4) + "\nnop\n.endr\n";
    s += "adrp x0, lit\n";
    for (const char *insn : c.after) s += std::string(insn) + "\n";
  }
  s += ".p2align 12\n.rept 1022\nnop\n.endr\n"
       ".word 0x90000000, 0xf9400021, 0xf9400402, 0\n";
  return s;
}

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

// Addresses of the instructions ld.lld-19 sent to a patch.
std::set<uint64_t> lld_patched_sites(const std::string &linked) {
  const std::string listing = reloc_test::shell("llvm-objdump-19 -d --no-show-raw-insn '" +
                                                linked + "'");
  std::set<uint64_t> sites;
  const std::regex line(R"(^\s*([0-9a-f]+):\s+b\s+0x[0-9a-f]+ <__CortexA53843419_)");
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    std::smatch m;
    const std::string l = listing.substr(start, end - start);
    if (std::regex_search(l, m, line)) sites.insert(std::stoull(m[1], nullptr, 16));
    start = end + 1;
  }
  return sites;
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

  const std::vector<uint64_t> adrps = candidate_adrps();
  unsigned both = 0;
  for (size_t i = 0; i < std::size(candidates); ++i) {
    const candidate &c = candidates[i];
    SCOPED_TRACE(c.name);
    const uint64_t adrp = adrps[i];
    ASSERT_EQ(word(o.contents, (adrp - text_address) / 4) & 0x9f00001f, 0x90000000u);
    const bool ours_8 = ours.count(adrp + 8), ours_12 = ours.count(adrp + 12);
    const bool lld_8 = lld.count(adrp + 8), lld_12 = lld.count(adrp + 12);
    EXPECT_EQ(ours_8, c.ours == 8);
    EXPECT_EQ(ours_12, c.ours == 12);
    const bool lld_only_case =
        std::find_if(std::begin(lld_only), std::end(lld_only),
                     [&](const char *n) { return std::strcmp(n, c.name) == 0; }) !=
        std::end(lld_only);
    if (lld_only_case) {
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
  EXPECT_EQ(ours.size(), std::count_if(std::begin(candidates), std::end(candidates),
                                       [](const candidate &c) { return c.ours != 0; }));
  EXPECT_EQ(lld.size(), both + std::size(lld_only));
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
  struct row {
    const char *access, *mac;
    bool site;
  } rows[] = {
      {"ldr x1, [x2]", "madd x0, x3, x4, x5", true},
      {"ldr x1, [x2]", "mul x0, x3, x4", false},  // Ra = 31
      {"ldr x1, [x2]", "madd x0, x1, x3, x4", false},  // the load feeds Rn
      {"ldr x1, [x2]", "madd x0, x3, x1, x4", false},  // ... Rm
      {"ldr x1, [x2]", "msub x0, x3, x4, x1", false},  // ... Ra
      {"str x1, [x2]", "madd x0, x1, x3, x4", true},   // a store never feeds it
      {"ldr d1, [x2]", "madd x0, x1, x3, x4", true},   // SIMD and FP loads neither
      {"ldp x1, x6, [x2]", "madd x0, x3, x6, x5", false},
      {"ldp x1, x6, [x2]", "madd x0, x3, x4, x5", true},
      {"ldr x1, [x2]", "smaddl x0, w3, w4, x5", true},
      {"ldr x1, [x2]", "umsubl x0, w3, w4, x5", true},
      {"ldr x1, [x2]", "smsubl x0, w1, w4, x5", false},
      {"ldr x1, [x2]", "madd w0, w3, w4, w5", false},  // 32-bit
      {"ldr x1, [x2]", "smulh x0, x3, x4", false},
      {"ldr x1, [x2]", "umulh x0, x3, x4", false},
      {"add x1, x1, #1", "madd x0, x3, x4, x5", false},
      {"ld1 {v0.16b}, [x1]", "madd x0, x1, x3, x4", true},
      {"ldxr x1, [x2]", "madd x0, x3, x4, x5", true},
  };
  std::string source = ".text\n";
  for (const row &r : rows) source += std::string(r.access) + "\n" + r.mac + "\n";
  // The same pair in a data region is never a site.
  source += ".word 0xf9400041, 0x9b041460\n";
  const std::vector<uint8_t> text = assembled_text("e835769", source);
  ASSERT_EQ(text.size(), 8 * std::size(rows) + 8);
  std::vector<elf_aarch64_section_map_entry> map = {{0, 'x'}, {8 * std::size(rows), 'd'}};
  const std::vector<aarch64_code_span> spans = aarch64_code_spans(map, text.size());
  std::set<uint64_t> sites;
  for (const aarch64_835769_site &s : aarch64_scan_erratum_835769(text, spans)) {
    EXPECT_EQ(s.insn, word(text, s.insn_offset / 4));
    sites.insert(s.insn_offset);
  }
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(std::string(rows[i].access) + "; " + rows[i].mac);
    EXPECT_EQ(sites.count(8 * i + 4) == 1, rows[i].site);
  }
  size_t want = 0;
  for (const row &r : rows) want += r.site;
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
