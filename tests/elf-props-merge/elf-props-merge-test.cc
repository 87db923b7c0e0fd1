// The link-time property merge: for clang-19 objects with and without
// -mbranch-protection, the merged note against what ld.lld-19 writes for
// the same inputs (llvm-readelf-19 -n), the -z force-bti report, and a
// table of the generic property classes on hand-set property lists.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "link-test-util.h"
#include "merge-fixture.h"
#include "objfile/aarch64/aarch64-attrs.h"
#include "objfile/aarch64/elf-aarch64.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-props-merge.h"
#include "objfile/qel-section.h"
#include "tests/testlib/scratch.h"

namespace {

struct merge_fixture : mergetest::merge_link {
  void SetUp() override {
    merge_link::SetUp();
    // ld.lld-19's default: GCS markings kept when every input has them.
    elf_aarch64_tdata(output)->gcs_mode = 1;
  }
  qel *add(const std::string &flags) {
    return add_object(compile(flags));
  }
};

// The "Properties:" text llvm-readelf-19 -n shows for a note, "" without.
std::string readelf_properties(const std::string &path) {
  std::istringstream in(linktest::shell("llvm-readelf-19 -n '" + path + "'"));
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("Properties:");
    if (at == std::string::npos) continue;
    std::string text = line.substr(at + 11);
    text.erase(0, text.find_first_not_of(' '));
    return text;
  }
  return "";
}

// The same text for our note's bytes (feature properties only, which is
// all these inputs carry).
std::string our_properties(qel *owner) {
  if (!owner) return "";
  asection *note = qel_section_named(owner, ".note.gnu.property");
  if (!note || !note->contents || note->size < 16) return "<bad note>";
  const qel_byte *b = note->contents;
  auto u32 = [&](uint64_t at) { return uint32_t(owner->target->data_get32(b + at)); };
  if (u32(0) != 4 || u32(4) != note->size - 16 || u32(8) != 5 ||
      memcmp(b + 12, "GNU", 4) != 0)
    return "<bad header>";
  std::string out;
  for (uint64_t at = 16; at + 8 <= note->size;) {
    const uint32_t type = u32(at), size = u32(at + 4);
    if (type != GNU_PROPERTY_AARCH64_FEATURE_1_AND || size != 4)
      return "<other property>";
    const uint32_t bits = u32(at + 8);
    out = "aarch64 feature:";
    const char *names[] = {"BTI", "PAC", "GCS"};
    bool first = true;
    for (int i = 0; i < 3; ++i)
      if (bits & (1u << i)) {
        out += std::string(first ? " " : ", ") + names[i];
        first = false;
      }
    at += (8 + size + 7) / 8 * 8;
  }
  return out;
}

struct bti_case {
  const char *title;
  std::vector<const char *> flags;  // one input each
  bool force_bti;
  int reports;  // BTI reports expected
};

TEST_F(merge_fixture, FeatureNoteEqualsLlds) {
  const bti_case cases[] = {
      {"both standard", {"-mbranch-protection=standard",
                         "-mbranch-protection=standard"}, false, 0},
      {"standard and bti", {"-mbranch-protection=standard",
                            "-mbranch-protection=bti"}, false, 0},
      {"standard and pac-ret", {"-mbranch-protection=standard",
                                "-mbranch-protection=pac-ret"}, false, 0},
      {"standard and none", {"-mbranch-protection=standard", ""}, false, 0},
      {"none and standard", {"", "-mbranch-protection=standard"}, false, 0},
      {"none and none", {"", ""}, false, 0},
      {"force-bti over a plain input",
       {"-mbranch-protection=standard", ""}, true, 1},
      {"force-bti, all marked",
       {"-mbranch-protection=standard", "-mbranch-protection=bti"}, true, 0},
  };
  for (const bti_case &c : cases) {
    SCOPED_TRACE(c.title);
    reset();
    std::string objects;
    for (const char *flags : c.flags) {
      qel *in = add(flags);
      ASSERT_TRUE(in);
      objects += std::string(" '") + in->filename + "'";
    }
    elf_aarch64_file_data *out = elf_aarch64_tdata(output);
    if (c.force_bti) {
      out->requested_feature_bits = GNU_PROPERTY_AARCH64_FEATURE_1_BTI;
      out->bti_report = 1;
    }
    qel *owner = _qel_elf_link_merge_properties(&link);
    const std::string lld_out = dir.file("lld-" + std::to_string(count));
    bool ok = false;
    std::string log = linktest::shell(
        "ld.lld-19 --unresolved-symbols=ignore-all -e 0 " +
            std::string(c.force_bti ? "-z force-bti " : "") + objects +
            " -o '" + lld_out + "' 2>&1",
        &ok);
    ASSERT_TRUE(ok) << log;
    EXPECT_EQ(our_properties(owner), readelf_properties(lld_out));
    int reports = 0;
    for (const std::string &m : mergetest::messages)
      if (m.find("BTI is required by -z force-bti, but this input object "
                 "file lacks the necessary property note.") !=
          std::string::npos) {
        ++reports;
        EXPECT_EQ(m.rfind("%pB: warning:", 0), 0u) << m;
      }
    EXPECT_EQ(reports, c.reports);
    // The inputs other than the owner give up their notes.
    for (qel *f : inputs) {
      if (f != owner && elf_tdata(f)->properties) {
        EXPECT_EQ(qel_section_named(f, ".note.gnu.property")->output_section,
                  QEL_ABS_SECTION);
      }
    }
  }
}

// Hand-set properties of two inputs that both carry a note section.
struct generic_case {
  const char *title;
  std::vector<std::pair<uint32_t, uint64_t>> owner, input;
  int64_t stack_size;  // the link's setting
  std::vector<std::pair<uint32_t, uint64_t>> merged;  // empty: no note
  const char *map_line;  // a map line expected, or nullptr
};

TEST_F(merge_fixture, GenericPropertyClasses) {
  const generic_case cases[] = {
      {"stack sizes take the larger", {{1, 0x1000}}, {{1, 0x4000}}, 0,
       {{1, 0x4000}}, "Updated property %W (0x%v) to merge"},
      {"the link's stack size raises it", {{1, 0x1000}}, {{1, 0x4000}},
       0x8000, {{1, 0x8000}}, nullptr},
      {"an AND set absent from an input goes", {{0xb0000000, 3}}, {}, 0, {},
       "Removed property %W to merge %pB (0x%v) and %pB (not found)"},
      {"AND sets intersect", {{0xb0000000, 3}}, {{0xb0000000, 6}}, 0,
       {{0xb0000000, 2}}, nullptr},
      {"OR sets unite", {{0xb0008001, 1}}, {{0xb0008001, 4}}, 0,
       {{0xb0008001, 5}}, nullptr},
      {"an OR set of 0 is not adopted", {{1, 0x10}}, {{0xb0008001, 0}}, 0,
       {{1, 0x10}},
       "Removed property %W to merge %pB (not found) and %pB (0x%v)"},
      {"an OR set the owner lacks is adopted", {{1, 0x10}},
       {{0xb0008002, 8}}, 0, {{1, 0x10}, {0xb0008002, 8}}, nullptr},
      {"an AND set the owner lacks is not", {{1, 0x10}}, {{0xb0000001, 8}}, 0,
       {{1, 0x10}}, nullptr},
  };
  for (const generic_case &c : cases) {
    SCOPED_TRACE(c.title);
    reset();
    link.map_file = true;
    link.stack_size = c.stack_size;
    qel *owner = add("-mbranch-protection=bti");
    qel *input = add("-mbranch-protection=bti");
    ASSERT_TRUE(owner && input);
    for (auto [file, props] : {std::pair{owner, &c.owner},
                               std::pair{input, &c.input}}) {
      elf_tdata(file)->properties = nullptr;
      for (auto [type, value] : *props) {
        elf_property *p = _qel_elf_get_property(file, type, type == 1 ? 8 : 4);
        p->value = value;
        p->pr_kind = property_number;
      }
    }
    // An input with an empty list counts as one without properties.
    if (c.input.empty()) elf_tdata(input)->properties = nullptr;
    qel *got = _qel_elf_link_merge_properties(&link);
    std::vector<std::pair<uint32_t, uint64_t>> merged;
    if (got) {
      EXPECT_EQ(got, owner);
      for (elf_property_list *l = elf_tdata(owner)->properties; l; l = l->next)
        merged.push_back({l->property.pr_type, l->property.value});
      asection *note = qel_section_named(owner, ".note.gnu.property");
      uint64_t size = 16;
      for (auto [type, value] : merged) size += type == 1 ? 16 : 16;
      EXPECT_EQ(note->size, size);
    }
    EXPECT_EQ(merged, c.merged);
    if (c.map_line) {
      bool seen = false;
      for (const std::string &m : mergetest::messages) seen |= m.find(c.map_line) == 0;
      EXPECT_TRUE(seen) << c.map_line;
    }
  }
}

}  // namespace
