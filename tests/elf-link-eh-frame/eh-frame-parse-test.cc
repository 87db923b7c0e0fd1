// .eh_frame parsing of clang-19 AArch64 objects: the records, their kinds,
// offsets and CIE augmentation strings agree with llvm-dwarfdump-19.
#include <gtest/gtest.h>

#include <sstream>

#include "eh-frame-fixture.h"
#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

// Compares two readings of the same object entry by entry: the parser's records and the text that
// llvm-dwarfdump-19 prints. dump turns that text into a list in file order, and the first test
// reduces the parsed records to the same shape. The second test looks at fields the dump list does
// not carry, namely the personality relocation and the LSDA offset.
struct dumped_entry {
  uint32_t offset;
  bool cie;
  std::string augmentation;  // CIE only
};

// Reads "OFFSET LENGTH ID CIE|FDE" lines and the CIEs' "Augmentation:" lines.
std::vector<dumped_entry> dump(const std::string &object) {
  std::string out;
  int status = 0;
  testlib::shell_capture("llvm-dwarfdump-19 --eh-frame '" + object + "'", out, status);
  std::vector<dumped_entry> r;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string off, len, id, kind;
    // The augmentation line follows the line of its CIE, so it belongs to the entry added last.
    if (line.find("Augmentation:") != std::string::npos && !r.empty()) {
      size_t q = line.find('"');
      // Takes what stands between the first and last quote, so "zPLR" yields zPLR and "" yields an
      // empty string.
      r.back().augmentation = line.substr(q + 1, line.rfind('"') - q - 1);
    } else if (words >> off >> len >> id >> kind && (kind == "CIE" || kind == "FDE") &&
               len != "00000000") {
      // Offsets are printed in hexadecimal. Entries of zero length are terminators and are left
      // out here, as they are from the parser's side.
      r.push_back({uint32_t(std::stoul(off, nullptr, 16)), kind == "CIE", ""});
    }
  }
  return r;
}

const char *const cxx_source = R"(
struct E { int v; };
void g(int);
int f(int x) { try { g(x); } catch (E &e) { return e.v; } return 0; }
int h(int x) { g(x + 1); return x * 2; }
int k(int x) { try { g(x * 3); } catch (...) { throw; } return 1; }
)";
const char *const c_source = R"(
void g(int);
int a(int x) { g(x); return x + 1; }
int b(int x) { g(x * 2); g(x); return 3; }
int c(int x) { return x * 7; }
)";

struct build_case {
  const char *name;
  const char *source;
  bool cxx;
  const char *flags;
};

const build_case cases[] = {
    {"cxx-personality-lsda", cxx_source, true, "-fexceptions"},
    {"c-several-functions", c_source, false, "-funwind-tables"},
    {"c-no-frame-pointer", c_source, false, "-funwind-tables -fomit-frame-pointer"},
};

TEST(EhFrameParse, RecordsAgreeWithDwarfdump) {
  testlib::scratch_dir dir("eh-parse-");
  for (const build_case &c : cases) {
    SCOPED_TRACE(c.name);
    // The case name becomes part of the file name, so names must be unique and free of characters
    // that a quoted shell path cannot hold.
    const std::string object = dir.path() + "/" + c.name + ".o";
    ASSERT_TRUE(eh_fixture::compile(c.source, c.cxx, object, c.flags));
    eh_fixture::eh_section s = eh_fixture::read_eh_frame(object);
    ASSERT_TRUE(s.ok);
    eh_frame_parsed parsed;
    std::string error;
    ASSERT_TRUE(eh_frame_parse(s.bytes, s.relocs, {}, parsed, error)) << error;
    std::vector<dumped_entry> expected = dump(object);
    ASSERT_FALSE(expected.empty());
    std::vector<dumped_entry> got;
    for (const eh_frame_record &r : parsed.records) {
      if (r.terminator) continue;
      got.push_back({r.input_offset, r.is_cie,
                     r.is_cie ? parsed.summaries[r.summary].augmentation : ""});
      if (!r.is_cie) {
        // Must stop the test on failure, because the next line uses the value as an index.
        ASSERT_GE(r.cie, 0);
        EXPECT_TRUE(parsed.records[r.cie].is_cie);
      }
    }
    // Equal sizes are required before the loop below indexes both lists with one counter.
    ASSERT_EQ(got.size(), expected.size());
    unsigned cies = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].offset, expected[i].offset) << i;
      EXPECT_EQ(got[i].cie, expected[i].cie) << i;
      EXPECT_EQ(got[i].augmentation, expected[i].augmentation) << i;
      cies += got[i].cie;
    }
    EXPECT_EQ(parsed.cie_count, cies);
  }
}

// The C++ CIE has a personality with its relocation, and an LSDA encoding
// that its FDEs carry with the field's offset.
TEST(EhFrameParse, PersonalityAndLsda) {
  testlib::scratch_dir dir("eh-parse-");
  const std::string object = dir.path() + "/p.o";
  ASSERT_TRUE(eh_fixture::compile(cxx_source, true, object, "-fexceptions"));
  eh_fixture::eh_section s = eh_fixture::read_eh_frame(object);
  ASSERT_TRUE(s.ok);
  eh_frame_parsed parsed;
  std::string error;
  eh_frame_parse_options pic;
  pic.position_independent = true;
  ASSERT_TRUE(eh_frame_parse(s.bytes, s.relocs, pic, parsed, error)) << error;
  bool saw_lsda_fde = false;
  for (const eh_frame_record &r : parsed.records) {
    if (r.is_cie) {
      const eh_frame_cie_summary &sum = parsed.summaries[r.summary];
      // Functions that need no personality, such as h, can use a CIE with another augmentation,
      // which is passed over here.
      if (sum.augmentation != "zPLR") continue;
      EXPECT_NE(sum.personality_encoding, DW_EH_PE_omit);
      ASSERT_GE(sum.personality_reloc, 0);
      // The personality offset counts from after the length and ID words, which take 8 bytes; the
      // relocation found by index must lie exactly there.
      EXPECT_EQ(s.relocs[sum.personality_reloc].offset, r.input_offset + 8u + r.personality_offset);
      // The mask keeps the bits that say what the pointer is relative to and drops its size and
      // format.
      EXPECT_EQ(sum.fde_encoding & 0x70, DW_EH_PE_pcrel);
      EXPECT_FALSE(r.make_relative);  // already PC-relative
    } else if (r.lsda_encoding != DW_EH_PE_omit) {
      saw_lsda_fde = true;
      // Initial location and range (4 bytes each), then the augmentation size.
      EXPECT_EQ(r.lsda_offset, 9u);
    }
  }
  // Without this the test would pass even if no FDE carried an LSDA.
  EXPECT_TRUE(saw_lsda_fde);
}

}  // namespace
