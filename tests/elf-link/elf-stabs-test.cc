// Stabs merging over hand-made objects: repeated header files collapse to
// N_EXCL, strings are shared, one header entry survives with the totals,
// stabs of discarded functions go, and input offsets map to output ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <vector>

#include "objfile/elf-link/elf-stabs.h"
#include "objfile/elf/elf-output-offset.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "objfile/qel.h"
#include "tests/elf-link/stabs-fixture.h"
#include "tests/testlib/process.h"

namespace {

using stabs_fixture::entry;

// The body of header "h.h" with a type number whose file part is `file`.
std::vector<entry> header_run(const std::string &file, const std::string &name = "x") {
  return {{"h.h", STAB_N_BINCL},
          {name + ":t(" + file + ",2)=(" + file + ",1)", 0x80},
          {"", STAB_N_EINCL}};
}

uint64_t char_sum(const std::string &text) {
  uint64_t sum = 0;
  for (char c : text) sum += uint64_t(c);
  return sum;
}

struct stabs_link : testing::Test {
  testlib::scratch_dir dir{"elf-stabs"};
  stab_link_info info{};
  std::vector<qel *> inputs;
  qel *output = nullptr;

  qel *add(const std::vector<entry> &entries, unsigned extra = 0) {
    std::string base = "in" + std::to_string(inputs.size());
    qel *file = stabs_fixture::build_object(dir, base, base + ".c", entries, extra);
    EXPECT_TRUE(file);
    if (file) inputs.push_back(file);
    return file;
  }
  static asection *stab(qel *f) { return qel_section_named(f, ".stab"); }
  bool merge(qel *f) {
    return _qel_merge_stab_section(f, &info, stab(f), qel_section_named(f, ".stabstr"),
                                   nullptr);
  }
  // Emits every input into out.o and reads the merged entries back.
  std::vector<entry> emit() {
    output = qel_open_write(dir.file("out.o").c_str(), "elf64-littleaarch64");
    EXPECT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
    asection *out_stab = qel_add_section_with_flags(output, ".stab", SECTION_HAS_CONTENTS);
    asection *out_str = qel_add_section_with_flags(output, ".stabstr", SECTION_HAS_CONTENTS);
    qel_size_type at = 0;
    for (qel *f : inputs) {
      stab(f)->output_section = out_stab;
      stab(f)->output_offset = at;
      at += stab(f)->size;
    }
    EXPECT_TRUE(qel_section_set_size(out_stab, at));
    EXPECT_TRUE(qel_section_set_size(out_str, info.stabstr->size));
    info.stabstr->output_section = out_str;
    for (qel *f : inputs) {
      asection *s = stab(f);
      std::vector<qel_byte> bytes(s->rawsize ? s->rawsize : s->size);
      EXPECT_TRUE(qel_section_fetch_contents(f, s, bytes.data(), 0, bytes.size()));
      EXPECT_TRUE(_qel_emit_stab_section(output, &info, s, bytes.data()));
    }
    EXPECT_TRUE(_qel_emit_stab_strings(output, &info));
    EXPECT_EQ(info.strings, nullptr);
    EXPECT_TRUE(qel_close_file(output));
    output = nullptr;
    qel *back = qel_open_read(dir.file("out.o").c_str(), nullptr);
    EXPECT_TRUE(back && qel_identify_format(back, FORMAT_OBJECT));
    std::vector<entry> out = back ? stabs_fixture::read_entries(back) : std::vector<entry>{};
    if (back) qel_close_file(back);
    return out;
  }
  void TearDown() override {
    _qel_emit_stab_strings(nullptr, &info);  // releases what a failed test left
    for (qel *f : inputs) qel_close_file(f);
  }
};

TEST_F(stabs_link, RepeatedHeaderBecomesOneExclusionAndStringsAreShared) {
  // The file numbers after '(' differ (1 against 3): still the same header.
  std::vector<entry> a = header_run("1"), b = header_run("3");
  a.push_back({"main:F(0,1)", STAB_N_FUN, 0, 0x10});
  b.insert(b.begin(), {"main:F(0,1)", STAB_N_FUN, 0, 0x20});
  ASSERT_TRUE(add(a) && add(b));
  ASSERT_TRUE(merge(inputs[0]) && merge(inputs[1]));
  // The second input loses its header entry and the body of h.h.
  EXPECT_EQ(stab(inputs[0])->size, 5u * 12);
  EXPECT_EQ(stab(inputs[1])->size, 2u * 12);
  EXPECT_TRUE(qel_section_named(inputs[1], ".stabstr")->flags & SECTION_EXCLUDED);

  // Offsets: removed entries have none, later ones move down, offsets past
  // the entries follow the new end.
  asection *s = stab(inputs[1]);
  EXPECT_EQ(_qel_stab_output_offset(s, 0), qel_vma(-1));
  EXPECT_EQ(_qel_stab_output_offset(s, 12 + 4), 4u);
  EXPECT_EQ(_qel_stab_output_offset(s, 24), 12u);
  EXPECT_EQ(_qel_stab_output_offset(s, 36), qel_vma(-1));
  EXPECT_EQ(_qel_stab_output_offset(s, 48 + 8), qel_vma(-1));
  EXPECT_EQ(_qel_stab_output_offset(s, 60), 24u);
  EXPECT_EQ(_qel_stab_output_offset(stab(inputs[0]), 20), 20u);
  // The ELF reader's mapping asks the same lookup.
  EXPECT_EQ(_qel_elf_map_output_offset(inputs[1], nullptr, s, 0), qel_vma(-1));
  EXPECT_EQ(_qel_elf_map_output_offset(inputs[1], nullptr, s, 24), 12u);

  std::vector<entry> got = emit();
  std::string body = "x:t(,2)=(,1)";
  std::vector<entry> want = {
      {"in0.c", 0, 6, 38},
      {"h.h", STAB_N_BINCL, 0, uint32_t(char_sum(body))},
      {"x:t(1,2)=(1,1)", 0x80},
      {"", STAB_N_EINCL},
      {"main:F(0,1)", STAB_N_FUN, 0, 0x10},
      {"main:F(0,1)", STAB_N_FUN, 0, 0x20},
      {"h.h", STAB_N_EXCL, 0, uint32_t(char_sum(body))},
  };
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].text, want[i].text);
    EXPECT_EQ(got[i].type, want[i].type);
    EXPECT_EQ(got[i].value, want[i].value) << (i == 0 ? "header: string size" : "");
    EXPECT_EQ(got[i].desc, want[i].desc);
  }
  // Each distinct string once: "", in0.c, h.h, the body and main.
  std::vector<stabs_fixture::raw_entry> raw;
  qel *back = qel_open_read(dir.file("out.o").c_str(), nullptr);
  ASSERT_TRUE(back && qel_identify_format(back, FORMAT_OBJECT));
  raw = stabs_fixture::read_raw(back);
  qel_size_type strings = qel_section_named(back, ".stabstr")->size;
  qel_close_file(back);
  EXPECT_EQ(strings, 1u + 6 + 4 + 15 + 12);
  EXPECT_EQ(got[0].value, strings);
  EXPECT_EQ(raw[4].index, raw[5].index);
  EXPECT_EQ(raw[1].index, raw[6].index);

  // llvm-readelf-19 finds every entry's string at its index.
  std::string dump;
  int status = 0;
  ASSERT_TRUE(testlib::shell_capture(
      "llvm-readelf-19 --string-dump=.stabstr '" + dir.file("out.o") + "' 2>&1", dump, status));
  ASSERT_EQ(status, 0) << dump;
  std::map<uint32_t, std::string> listed;  // offset -> string
  std::regex line(R"(\[\s*([0-9a-f]+)\] (.*))");
  for (std::sregex_iterator m(dump.begin(), dump.end(), line), end; m != end; ++m)
    listed[uint32_t(std::stoul((*m)[1].str(), nullptr, 16))] = (*m)[2].str();
  for (size_t i = 0; i < raw.size(); ++i)
    if (raw[i].index) EXPECT_EQ(listed[raw[i].index], got[i].text) << i;
}

TEST_F(stabs_link, DifferentBodyOrNameIsKept) {
  ASSERT_TRUE(add(header_run("1")) && add(header_run("1", "y")));
  ASSERT_TRUE(merge(inputs[0]) && merge(inputs[1]));
  EXPECT_EQ(stab(inputs[1])->size, 3u * 12);  // only the header entry went
  std::vector<entry> got = emit();
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[1].type, STAB_N_BINCL);
  EXPECT_EQ(got[4].type, STAB_N_BINCL);
  EXPECT_EQ(got[5].text, "y:t(1,2)=(1,1)");
  EXPECT_EQ(got[0].desc, 6u);
}

TEST_F(stabs_link, NestedHeaderAndExclusionsInsideAnExcludedOneStay) {
  auto run = [](const std::string &nested) {
    return std::vector<entry>{{"h.h", STAB_N_BINCL}, {"a:t(1,1)", 0x80},
                              {"n.h", STAB_N_BINCL}, {nested, 0x80},
                              {"", STAB_N_EINCL},    {"o.h", STAB_N_EXCL, 0, 77},
                              {"b:t(1,2)", 0x80},    {"", STAB_N_EINCL},
                              {"after", 0x80}};
  };
  // The nested header differs, the outer one's own body does not.
  ASSERT_TRUE(add(run("in:t(2,1)")) && add(run("other:t(2,1)")));
  ASSERT_TRUE(merge(inputs[0]) && merge(inputs[1]));
  std::vector<entry> got = emit();
  // First input whole; the second: N_EXCL h.h, the nested run as it was,
  // o.h and "after".
  ASSERT_EQ(got.size(), 10u + 6u);
  std::vector<entry> second(got.begin() + 10, got.end());
  EXPECT_EQ(second[0].type, STAB_N_EXCL);
  EXPECT_EQ(second[0].text, "h.h");
  EXPECT_EQ(second[0].value, char_sum("a:t(,1)b:t(,2)"));
  EXPECT_EQ(second[1], (entry{"n.h", STAB_N_BINCL, 0, uint32_t(char_sum("other:t(,1)"))}));
  EXPECT_EQ(second[2].text, "other:t(2,1)");
  EXPECT_EQ(second[3], (entry{"", STAB_N_EINCL}));
  EXPECT_EQ(second[4], (entry{"o.h", STAB_N_EXCL, 0, 77}));
  EXPECT_EQ(second[5].text, "after");
}

TEST_F(stabs_link, RepeatedNestedHeaderIsExcludedOnItsOwn) {
  std::vector<entry> run = {{"h.h", STAB_N_BINCL}, {"n.h", STAB_N_BINCL},
                            {"in:t(2,1)", 0x80},   {"", STAB_N_EINCL},
                            {"", STAB_N_EINCL}};
  ASSERT_TRUE(add(run) && add(run));
  ASSERT_TRUE(merge(inputs[0]) && merge(inputs[1]));
  std::vector<entry> got = emit();
  ASSERT_EQ(got.size(), 6u + 2u);
  EXPECT_EQ(got[6].type, STAB_N_EXCL);
  EXPECT_EQ(got[7], (entry{"n.h", STAB_N_EXCL, 0, uint32_t(char_sum("in:t(,1)"))}));
}

TEST_F(stabs_link, DiscardedFunctionsAndVariablesGo) {
  std::vector<entry> e = {{"gone:F1", STAB_N_FUN, 0, 0},  {"local:1", 0x80},
                          {"", STAB_N_FUN},                {"kept:F1", STAB_N_FUN, 0, 0},
                          {"", STAB_N_FUN},                {"v:S1", STAB_N_STSYM},
                          {"w:S1", STAB_N_LCSYM}};
  ASSERT_TRUE(add(e));
  // A running string offset (sections sharing one .stabstr) moves past
  // this section's part.
  qel_size_type running = 0;
  asection *strs = qel_section_named(inputs[0], ".stabstr");
  ASSERT_TRUE(_qel_merge_stab_section(inputs[0], &info, stab(inputs[0]), strs, &running));
  EXPECT_EQ(running, strs->size);
  // Value fields of gone (entry 1) and v (entry 6) point into discarded
  // sections.
  std::set<qel_vma> dead = {12 + 8, 6 * 12 + 8};
  auto deleted = [](qel_vma offset, void *cursor) {
    return static_cast<std::set<qel_vma> *>(cursor)->count(offset) != 0;
  };
  EXPECT_TRUE(_qel_discard_section_stabs(inputs[0], stab(inputs[0]), deleted, &dead));
  EXPECT_EQ(stab(inputs[0])->size, 4u * 12);
  EXPECT_EQ(_qel_stab_output_offset(stab(inputs[0]), 24), qel_vma(-1));
  EXPECT_EQ(_qel_stab_output_offset(stab(inputs[0]), 48), 12u);
  // A second pass finds nothing more.
  EXPECT_FALSE(_qel_discard_section_stabs(inputs[0], stab(inputs[0]), deleted, &dead));
  std::vector<entry> got = emit();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].desc, 3u);
  EXPECT_EQ(got[1].text, "kept:F1");
  EXPECT_EQ(got[2], (entry{"", STAB_N_FUN})) << "a kept function keeps its end";
  EXPECT_EQ(got[3].text, "w:S1");
}

TEST_F(stabs_link, MalformedSectionsAreLeftAloneAndBadIndicesFail) {
  // 13 bytes: passed through without state.
  qel *odd = add({}, 1);
  ASSERT_TRUE(odd);
  EXPECT_EQ(stab(odd)->size, 13u);
  EXPECT_TRUE(merge(odd));
  EXPECT_EQ(stab(odd)->link_info_kind, LINK_INFO_NONE);
  EXPECT_EQ(_qel_stab_output_offset(stab(odd), 5), 5u);

  // A string index past .stabstr fails the merge.
  qel *bad = add({{"ok", 0x80}});
  ASSERT_TRUE(bad);
  asection *s = stab(bad);
  auto *bytes = static_cast<qel_byte *>(malloc(s->size));
  ASSERT_TRUE(qel_section_fetch_contents(bad, s, bytes, 0, s->size));
  bytes[12] = 0xff;
  s->contents = bytes;
  s->flags |= SECTION_CONTENTS_IN_MEMORY;
  qel_set_error(QEL_E_OK);
  EXPECT_FALSE(merge(bad));
  EXPECT_EQ(qel_get_error(), QEL_E_BAD_VALUE);
}

TEST_F(stabs_link, StringsThatDoNotFitTheOutputSectionAreNotWritten) {
  ASSERT_TRUE(add({{"some:t1", 0x80}}));
  ASSERT_TRUE(merge(inputs[0]));
  output = qel_open_write(dir.file("small.o").c_str(), "elf64-littleaarch64");
  ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
  asection *out_str = qel_add_section_with_flags(output, ".stabstr", SECTION_HAS_CONTENTS);
  ASSERT_TRUE(qel_section_set_size(out_str, info.stabstr->size - 1));
  info.stabstr->output_section = out_str;
  qel_set_error(QEL_E_OK);
  EXPECT_FALSE(_qel_emit_stab_strings(output, &info));
  EXPECT_EQ(qel_get_error(), QEL_E_BAD_VALUE);
  EXPECT_EQ(info.strings, nullptr);
  qel_close_without_writing(output);
}

// Sections without link information keep their offsets, reversed copies
// count from the other end, one address entry (8 bytes in ELF64) short.
TEST(ElfOutputOffset, PlainAndReversedSections) {
  testlib::scratch_dir dir{"elf-output-offset"};
  qel *out = qel_open_write(dir.file("o.o").c_str(), "elf64-littleaarch64");
  ASSERT_TRUE(out && qel_start_format(out, FORMAT_OBJECT));
  asection *s = qel_add_section_with_flags(out, ".init_array", SECTION_HAS_CONTENTS);
  ASSERT_TRUE(s && qel_section_set_size(s, 32));
  EXPECT_EQ(_qel_elf_map_output_offset(out, nullptr, s, 16), 16u);
  s->flags |= SECTION_REVERSE_COPY;
  for (auto [in, want] : {std::pair{0u, 24u}, {8u, 16u}, {24u, 0u}})
    EXPECT_EQ(_qel_elf_map_output_offset(out, nullptr, s, in), want) << in;
  qel_close_without_writing(out);
}

}  // namespace
