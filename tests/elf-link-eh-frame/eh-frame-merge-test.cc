// CIE merging across inputs: clang-19 objects share their identical CIEs;
// different personalities, output sections or long instructions keep two.
#include <gtest/gtest.h>

#include "eh-frame-fixture.h"
#include "objfile/elf-link/elf-eh-frame-merge.h"
#include "tests/testlib/scratch.h"

namespace {

// Checks which CIEs may be shared, first on two compiled objects and then on hand-built keys.
// parse_object turns an object into parsed records, eh_merge_cies maps the CIEs of several inputs
// to the one that stands for them, and eh_cie_equal with eh_cie_hash_value decides single pairs. A
// parse failure is recorded as a non-fatal test failure, so the tests check the CIE counts before
// using the result.
eh_frame_parsed parse_object(const std::string &object) {
  eh_fixture::eh_section s = eh_fixture::read_eh_frame(object);
  eh_frame_parsed p;
  std::string error;
  EXPECT_TRUE(s.ok && eh_frame_parse(s.bytes, s.relocs, {}, p, error)) << error;
  return p;
}

TEST(EhFrameMerge, IdenticalCiesAcrossInputsBecomeOne) {
  testlib::scratch_dir dir("eh-merge-");
  const std::string a = dir.path() + "/a.o", b = dir.path() + "/b.o";
  ASSERT_TRUE(eh_fixture::compile("void g(int); int f(int x) { g(x); return 1; }", false, a,
                                  "-funwind-tables"));
  ASSERT_TRUE(eh_fixture::compile("void g(int); int h(int x) { g(x + 2); return 2; }", false,
                                  b, "-funwind-tables"));
  eh_frame_parsed pa = parse_object(a), pb = parse_object(b);
  ASSERT_EQ(pa.cie_count, 1u);
  ASSERT_EQ(pb.cie_count, 1u);
  auto merged = eh_merge_cies({&pa, &pb}, {}, 0x1000);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0][0], (eh_cie_ref{0, 0}));
  // A reference names an input and a record in it, so the second input's CIE resolves to record 0
  // of input 0.
  EXPECT_EQ(merged[1][0], (eh_cie_ref{0, 0})) << "second input's CIE kept apart";
}

TEST(EhFrameMerge, KeyDifferencesKeepTwo) {
  eh_frame_cie_summary s;
  s.version = 1;
  s.augmentation = "zR";
  s.code_align = 4;
  s.data_align = -8;
  s.ra_column = 30;
  s.fde_encoding = 0x1b;
  s.initial_instructions = {0x0c, 31, 0};
  s.initial_insn_length = 3;
  s.length = 16;
  eh_frame_cie_summary long_insns = s;
  // 50 bytes are stored while the length says 51, so the stored bytes do not cover all the
  // instructions. Such a key is unequal even to itself; at exactly 50 it compares equal again.
  long_insns.initial_instructions.assign(50, 0x2d);
  long_insns.initial_insn_length = 51;
  eh_frame_cie_summary fifty = long_insns;
  fifty.initial_insn_length = 50;
  eh_frame_cie_summary eh = s;
  eh.augmentation = "eh";
  struct key_case {
    const char *name;
    eh_cie_key a, b;
    bool equal;
  };
  const key_case cases[] = {
      {"same", {&s, 0, 0x10}, {&s, 0, 0x10}, true},
      {"personality", {&s, 1, 0x10}, {&s, 2, 0x10}, false},
      {"output-section", {&s, 0, 0x10}, {&s, 0, 0x20}, false},
      {"51-instruction-bytes", {&long_insns, 0, 0}, {&long_insns, 0, 0}, false},
      {"50-instruction-bytes", {&fifty, 0, 0}, {&fifty, 0, 0}, true},
      {"eh-augmentation", {&eh, 0, 0}, {&eh, 0, 0}, false},
  };
  for (const key_case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(eh_cie_equal(c.a, c.b), c.equal);
    // Equal keys must hash alike; unequal keys may collide, so their hashes are not compared.
    if (c.equal) EXPECT_EQ(eh_cie_hash_value(c.a), eh_cie_hash_value(c.b));
  }
}

}  // namespace
