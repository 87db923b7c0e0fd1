// Rewriting .eh_frame sections of clang-19 objects as a link does: two
// inputs (C++ with exceptions, C with unwind tables) share one output
// section, some functions are discarded, identical CIEs merge, and the
// result is read back by our parser, llvm-dwarfdump-19 and llvm-readelf-19,
// with the .eh_frame_hdr table walked entry by entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "eh-frame-fixture.h"
#include "objfile/elf-link/elf-eh-frame-discard.h"
#include "objfile/elf-link/elf-eh-frame-hdr.h"
#include "objfile/elf-link/elf-eh-frame-layout.h"
#include "objfile/elf-link/elf-eh-frame-write.h"
#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

const char *const cxx_source = R"(
struct E { int v; };
void g(int);
struct D { ~D(); };
int f(int x) { try { g(x); } catch (E &e) { return e.v; } return 0; }
int h(int x) { D d; g(x + 1); return x * 2; }
int k(int x) { try { g(x * 3); } catch (...) { throw; } return 1; }
int m(int x) { g(x); g(x - 1); return 5; }
)";
const char *const c_source = R"(
void g(int);
int a(int x) { g(x); return x + 1; }
int b(int x) { g(x * 2); g(x); return 3; }
int c(int x) { g(x - 4); return 4; }
)";

int32_t get32(const uint8_t *p) {
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}
void put32(uint8_t *p, int64_t v) {
  int32_t w = int32_t(v);
  memcpy(p, &w, 4);
}

struct input {
  eh_fixture::eh_section section;
  eh_frame_parsed parsed;
  std::vector<uint64_t> targets;  // per relocation: the address it refers to
};

struct linked {
  std::vector<input> inputs;
  uint64_t address = 0x500000;  // of the output .eh_frame
  std::vector<uint8_t> bytes;   // the output .eh_frame
  std::vector<eh_frame_hdr_entry> table;
  std::map<uint64_t, uint64_t> expected;  // kept function start -> range
  std::vector<eh_frame_reloc> relocs;     // the input relocations, mapped
  unsigned input_fdes = 0;
  eh_discard_state state;
};

// Compiles, parses, discards the second FDE of every input, lays the
// inputs out one after the other, relocates and rewrites them.
void link(const std::string &dir, bool pic, linked &out) {
  const struct {
    const char *source;
    bool cxx;
    const char *flags;
  } objects[] = {{cxx_source, true, "-fexceptions"}, {c_source, false, "-funwind-tables"}};
  eh_frame_parse_options opt;
  opt.position_independent = pic;
  uint64_t next_target = 0x200000;
  for (const auto &o : objects) {
    const std::string path = dir + (o.cxx ? "/cxx.o" : "/c.o");
    ASSERT_TRUE(eh_fixture::compile(o.source, o.cxx, path,
                                    std::string("--target=aarch64-linux-gnu -ffunction-sections ") +
                                        o.flags));
    input in;
    in.section = eh_fixture::read_eh_frame(path);
    ASSERT_TRUE(in.section.ok);
    std::string error;
    ASSERT_TRUE(eh_frame_parse(in.section.bytes, in.section.relocs, opt, in.parsed, error)) << error;
    for (size_t i = 0; i < in.section.relocs.size(); ++i, next_target += 0x1000)
      in.targets.push_back(next_target);
    out.inputs.push_back(std::move(in));
  }
  out.state.position_independent = pic;
  out.state.hdr_wanted = true;
  uint64_t position = 0;
  for (size_t s = 0; s < out.inputs.size(); ++s) {
    input &in = out.inputs[s];
    unsigned fde = 0;
    uint32_t dropped = 0;
    for (const eh_frame_record &r : in.parsed.records)
      if (!r.is_cie && !r.terminator && fde++ == 1) dropped = r.input_offset;
    out.input_fdes += fde;
    eh_discard_input d;
    d.parsed = &in.parsed;
    d.contents = in.section.bytes;
    d.relocs = in.section.relocs;
    d.last_in_output = s + 1 == out.inputs.size();
    d.output_section_address = out.address;
    d.code_discarded = [=](const eh_frame_record &r) { return r.input_offset == dropped; };
    d.personality = [](const eh_frame_cie_summary &) {
      return eh_personality{true, 1, false, true};
    };
    EXPECT_EQ(eh_frame_discard(out.state, d), 2);
    // The discard pass pads every input but the last to the output's
    // alignment; its last entry takes the padding as DW_CFA_nop, so no
    // zero word between inputs reads as a terminator.
    if (!d.last_in_output) in.parsed.new_size = (in.parsed.new_size + 7) & ~7u;
    in.parsed.output_offset = position;
    position += in.parsed.new_size;
  }
  for (input &in : out.inputs) {
    const uint64_t section_address = out.address + in.parsed.output_offset;
    std::vector<uint8_t> bytes = in.section.bytes;
    // PC-relative relocations: 32 bits at FDE initial locations, 64 bits
    // for the personality and LSDA pointers clang writes as sdata8.
    std::set<uint64_t> starts;
    for (const eh_frame_record &r : in.parsed.records)
      if (!r.is_cie && !r.terminator) starts.insert(r.input_offset + 8);
    for (size_t i = 0; i < in.section.relocs.size(); ++i) {
      const uint64_t at = in.section.relocs[i].offset;
      const int64_t v = int64_t(in.targets[i] - (section_address + at));
      if (starts.count(at))
        put32(&bytes[at], v);
      else
        memcpy(&bytes[at], &v, 8);
    }
    for (const eh_frame_reloc &r : in.section.relocs) {
      const uint64_t o = eh_frame_output_offset(in.parsed, 8, in.parsed.old_size,
                                                in.parsed.new_size, r.offset);
      if (o != EH_OFFSET_REMOVED && o != EH_OFFSET_NOW_PCREL)
        out.relocs.push_back({o + in.parsed.output_offset, 1});
    }
    for (const eh_frame_record &r : in.parsed.records)
      if (!r.is_cie && !r.terminator && !r.removed)
        out.expected[in.targets[r.first_reloc]] = uint32_t(get32(&bytes[r.input_offset + 12]));
    eh_frame_write_options w;
    w.section_address = section_address;
    std::vector<std::string> messages;
    std::string error;
    ASSERT_TRUE(eh_frame_rewrite(in.parsed, bytes, w, &out.table, messages, error)) << error;
    ASSERT_EQ(bytes.size(), in.parsed.new_size);
    out.bytes.resize(in.parsed.output_offset, 0);
    out.bytes.insert(out.bytes.end(), bytes.begin(), bytes.end());
  }
}

// The FDEs of the output as "start range" pairs, decoded by our parser.
std::map<uint64_t, uint64_t> parse_back(const linked &l, unsigned &cies, unsigned &fdes) {
  eh_frame_parsed p;
  std::string error;
  EXPECT_TRUE(eh_frame_parse(l.bytes, l.relocs, {}, p, error)) << error;
  std::map<uint64_t, uint64_t> r;
  cies = fdes = 0;
  for (const eh_frame_record &rec : p.records) {
    if (rec.terminator) continue;
    if (rec.is_cie) {
      ++cies;
      continue;
    }
    ++fdes;
    const uint8_t *f = &l.bytes[rec.input_offset + 8];
    EXPECT_EQ(rec.fde_encoding, 0x1b);
    r[l.address + rec.input_offset + 8 + int64_t(get32(f))] = uint32_t(get32(f + 4));
  }
  return r;
}

TEST(EhFrameWrite, DiscardedFdesGoAndCiesMerge) {
  testlib::scratch_dir dir("eh-write-");
  linked l;
  ASSERT_NO_FATAL_FAILURE(link(dir.path(), false, l));
  ASSERT_GE(l.input_fdes, 7u);
  EXPECT_EQ(l.state.kept_fdes, l.input_fdes - 2);  // one of each input dropped
  EXPECT_TRUE(l.state.search_table);
  unsigned cies, fdes;
  EXPECT_EQ(parse_back(l, cies, fdes), l.expected);
  EXPECT_EQ(fdes, l.input_fdes - 2);
  EXPECT_EQ(cies, 2u) << "the C input's CIE equals the C++ input's zR CIE";
  // The C input keeps no CIE of its own.
  for (const eh_frame_record &r : l.inputs[1].parsed.records)
    if (r.is_cie) {
      EXPECT_TRUE(r.removed && r.merged);
    }

  // llvm-dwarfdump-19 reads the same FDEs at the same places.
  const std::string image = dir.path() + "/out.elf";
  ASSERT_TRUE(eh_fixture::write_image(image, {{".eh_frame", l.address, l.bytes}}));
  std::string all;
  std::vector<std::string> dumped = eh_fixture::dumped_fdes(image, &all);
  EXPECT_EQ(all.find("error"), std::string::npos) << all;
  std::set<std::string> want, got(dumped.begin(), dumped.end());
  for (auto [start, range] : l.expected) {
    char pc[64];
    snprintf(pc, sizeof pc, "pc=%08llx...%08llx", (unsigned long long)start,
             (unsigned long long)(start + range));
    want.insert(pc);
  }
  std::set<std::string> got_pcs;
  for (const std::string &d : got) got_pcs.insert(d.substr(d.find("pc=")));
  EXPECT_EQ(got_pcs, want) << all;

  // The search table: one sorted entry per kept FDE, each pointing at an
  // FDE of the output whose initial location is the entry's.
  ASSERT_EQ(l.table.size(), l.state.kept_fdes);
  eh_frame_hdr_layout layout;
  layout.hdr_address = 0x4ff000;
  layout.eh_frame_address = l.address;
  std::vector<uint8_t> hdr;
  std::string error;
  ASSERT_TRUE(eh_frame_hdr_contents(l.table, l.state.kept_fdes, layout, hdr, error)) << error;
  ASSERT_EQ(hdr.size(), 12 + 8 * l.table.size());
  int64_t last = INT64_MIN;
  std::set<uint64_t> starts;
  for (size_t i = 0; i < l.table.size(); ++i) {
    const int64_t loc = int64_t(layout.hdr_address) + get32(&hdr[12 + 8 * i]);
    const uint64_t fde = layout.hdr_address + get32(&hdr[16 + 8 * i]) - l.address;
    EXPECT_GT(loc, last);
    last = loc;
    ASSERT_LT(fde + 16, l.bytes.size());
    EXPECT_EQ(int64_t(l.address + fde + 8) + get32(&l.bytes[fde + 8]), loc) << i;
    starts.insert(uint64_t(loc));
  }
  std::set<uint64_t> want_starts;
  for (auto [start, range] : l.expected) want_starts.insert(start);
  EXPECT_EQ(starts, want_starts);

  // llvm-readelf-19 --unwind finds the table through PT_GNU_EH_FRAME.
  const std::string with_hdr = dir.path() + "/hdr.elf";
  ASSERT_TRUE(eh_fixture::write_image(
      with_hdr, {{".eh_frame_hdr", layout.hdr_address, hdr}, {".eh_frame", l.address, l.bytes}}));
  std::string unwind;
  int status = 0;
  testlib::shell_capture("llvm-readelf-19 --unwind '" + with_hdr + "' 2>&1", unwind, status);
  EXPECT_EQ(status, 0) << unwind;
  EXPECT_EQ(unwind.find("warning"), std::string::npos) << unwind;
  EXPECT_EQ(unwind.find("error"), std::string::npos) << unwind;
  for (uint64_t start : want_starts) {
    char pc[64];
    snprintf(pc, sizeof pc, "initial_location: 0x%llx", (unsigned long long)start);
    EXPECT_NE(unwind.find(pc), std::string::npos) << pc << "\n" << unwind;
  }
}

// A terminator survives only in the last input; an input all of whose
// FDEs went keeps none of its CIEs.
TEST(EhFrameWrite, AllFdesDiscarded) {
  testlib::scratch_dir dir("eh-write-");
  const std::string path = dir.path() + "/c.o";
  ASSERT_TRUE(eh_fixture::compile(c_source, false, path, "-funwind-tables"));
  eh_fixture::eh_section s = eh_fixture::read_eh_frame(path);
  eh_frame_parsed p;
  std::string error;
  ASSERT_TRUE(eh_frame_parse(s.bytes, s.relocs, {}, p, error)) << error;
  for (bool last : {false, true}) {
    SCOPED_TRACE(last ? "last" : "not last");
    eh_frame_parsed q = p;
    eh_discard_state st;
    eh_discard_input d{&q, s.bytes, 0, s.relocs, last, false, 0, {}, {}};
    d.code_discarded = [](const eh_frame_record &) { return true; };
    eh_frame_discard(st, d);
    EXPECT_EQ(st.kept_fdes, 0u);
    for (const eh_frame_record &r : q.records)
      EXPECT_EQ(r.removed, !(r.terminator && last)) << r.input_offset;
    std::vector<uint8_t> bytes = s.bytes;
    std::vector<std::string> messages;
    ASSERT_TRUE(eh_frame_rewrite(q, bytes, {}, nullptr, messages, error));
    const bool has_terminator = q.records.back().terminator;
    EXPECT_EQ(bytes.size(), last && has_terminator ? 4u : 0u);
  }
}

// Position-independent output: the absolute personality of a locally
// binding symbol becomes PC-relative, and the FDEs keep PC-relative
// initial locations that still decode to their functions.
TEST(EhFrameWrite, PositionIndependentStillDecodes) {
  testlib::scratch_dir dir("eh-write-");
  linked l;
  ASSERT_NO_FATAL_FAILURE(link(dir.path(), true, l));
  EXPECT_TRUE(l.state.search_table);
  unsigned cies, fdes;
  EXPECT_EQ(parse_back(l, cies, fdes), l.expected);
}

// Position-independent output of a CIE without augmentation and an FDE
// with an absolute 8-byte initial location: the CIE gains "zR" with a
// PC-relative encoding, the FDE its augmentation size, and its initial
// location becomes PC-relative.
TEST(EhFrameWrite, AugmentationAddedForPositionIndependentOutput) {
  std::vector<uint8_t> data = {
      12, 0, 0, 0, 0, 0, 0, 0, 1, 0, 4, 0x78, 30, 0x0c, 31, 0,     // CIE ""
      24, 0, 0, 0, 20, 0, 0, 0, 0, 1, 0x40, 0, 0, 0, 0, 0,        // FDE, initial location
      0x40, 0, 0, 0, 0, 0, 0, 0, 0x0e, 16, 0, 0,                   // range, def_cfa_offset
      0, 0, 0, 0};
  const std::vector<eh_frame_reloc> relocs = {{24, 1}};
  eh_frame_parse_options pic;
  pic.position_independent = true;
  eh_frame_parsed p;
  std::string error;
  ASSERT_TRUE(eh_frame_parse(data, relocs, pic, p, error)) << error;
  ASSERT_EQ(p.records.size(), 3u);
  EXPECT_TRUE(p.records[0].add_fde_encoding && p.records[0].add_augmentation_size);
  eh_discard_state st;
  st.position_independent = true;
  eh_discard_input d{&p, data, 0, relocs, true, false, 0x10000, {}, {}};
  EXPECT_EQ(eh_frame_discard(st, d), 2);
  EXPECT_TRUE(st.search_table);
  EXPECT_EQ(p.records[0].output_offset, 0u);
  EXPECT_EQ(p.records[1].output_offset, 24u);  // 8-byte aligned after the CIE of 20
  EXPECT_EQ(p.new_size, 56u);
  EXPECT_EQ(eh_frame_output_offset(p, 8, p.old_size, p.new_size, 24), EH_OFFSET_NOW_PCREL);
  eh_frame_write_options w;
  w.section_address = 0x10000;
  std::vector<eh_frame_hdr_entry> table;
  std::vector<std::string> messages;
  ASSERT_TRUE(eh_frame_rewrite(p, data, w, &table, messages, error));
  ASSERT_EQ(data.size(), 56u);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].initial_location, 0x400100u);
  EXPECT_EQ(table[0].range, 0x40u);
  EXPECT_EQ(table[0].fde, 0x10018u);

  testlib::scratch_dir dir("eh-write-");
  const std::string image = dir.path() + "/pic.elf";
  ASSERT_TRUE(eh_fixture::write_image(image, {{".eh_frame", 0x10000, data}}));
  std::string all;
  std::vector<std::string> fdes = eh_fixture::dumped_fdes(image, &all);
  ASSERT_EQ(fdes.size(), 1u) << all;
  EXPECT_NE(fdes[0].find("pc=00400100...00400140"), std::string::npos) << all;
  EXPECT_NE(all.find("Augmentation:          \"zR\""), std::string::npos) << all;
  EXPECT_NE(all.find("Augmentation data:     1C"), std::string::npos) << all;
  EXPECT_NE(all.find("DW_CFA_def_cfa_offset: +16"), std::string::npos) << all;
}

TEST(EhFrameWrite, PcRelativeEncodings) {
  struct enc_case {
    uint8_t in;
    unsigned pointer;
    uint8_t out;
  };
  const enc_case cases[] = {{0x00, 4, 0x1b}, {0x03, 4, 0x13}, {0x00, 8, 0x1c},
                            {0x00, 2, 0x1a}, {0x0b, 8, 0x1b}};
  for (const enc_case &c : cases)
    EXPECT_EQ(eh_make_pc_relative(c.in, c.pointer), c.out) << int(c.in) << " " << c.pointer;
}

}  // namespace
