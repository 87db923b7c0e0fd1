// The link-time merge of build attributes.  No LLVM 19 tool writes them
// for AArch64, so most cases set subsections by hand on clang-19 objects;
// the feature bits that -mbranch-protection notes become are checked
// against the note ld.lld-19 writes for the same objects.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "link-test-util.h"
#include "merge-fixture.h"
#include "objfile/elf/elf-attrs-merge.h"
#include "objfile/elf/elf-common.h"
#include "objfile/qel-section.h"
#include "support/alloc.h"
#include "tests/elf/elf-fixtures.h"
#include "tests/testlib/scratch.h"

namespace {

using mergetest::said;

constexpr const char FEATURES[] = "aeabi_feature_and_bits";
constexpr const char PAUTH[] = "aeabi_pauthabi";

// Adds nothing of its own: add(), reset(), link, output and dir, which the tests use, come from
// merge_link.
struct attrs_fixture : mergetest::merge_link {};

// Builds a public integer subsection and links it at the end of the file's list. An optional of 0
// makes the subsection required. Tags go in as given, with no check for repeats, and the tests of
// repeated names and repeated tags depend on that. It also serves to put a request on the output
// file. The name is copied to the heap, so the subsection does not point at the caller's literal.
obj_attr_subsec_v2_t *subsec(qel *file, const char *name, uint8_t optional,
                             std::vector<std::pair<uint64_t, uint32_t>> tags) {
  auto *s = _qel_elf_oav2_new_subsec(strdup_or_exit(name), SUBSEC_PUBLIC,
                                     optional, OA_ENC_ULEB128);
  for (auto [tag, value] : tags)
    _qel_elf_oav2_append_attr(s, _qel_elf_oav2_new_int_attr(tag, value));
  // A second call with the same name adds a second subsection instead of extending the first,
  // which is how one input comes to hold the same name twice.
  _qel_elf_oav2_append_subsec(&elf_tdata(file)->obj_attr_subsections, s);
  return s;
}

// The string counterpart of subsec(): private, optional and with a single tag.
obj_attr_subsec_v2_t *string_subsec(qel *file, const char *name,
                                    uint64_t tag, const char *text) {
  auto *s = _qel_elf_oav2_new_subsec(strdup_or_exit(name), SUBSEC_PRIVATE, 1,
                                     OA_ENC_NTBS);
  // The attribute is created through the integer constructor with a dummy 0, and its value is then
  // set to a heap copy of the text.
  auto *a = _qel_elf_oav2_new_int_attr(tag, 0);
  a->val.string = strdup_or_exit(text);
  _qel_elf_oav2_append_attr(s, a);
  _qel_elf_oav2_append_subsec(&elf_tdata(file)->obj_attr_subsections, s);
  return s;
}

// name -> {tag -> value} of the output's merged list.
std::map<std::string, std::map<uint64_t, uint32_t>> merged(qel *output) {
  std::map<std::string, std::map<uint64_t, uint32_t>> out;
  for (obj_attr_subsec_v2_t *s = elf_tdata(output)->obj_attr_subsections.first;
       s; s = s->next) {
    // Indexing creates the entry even if no tag follows, so a string subsection shows up with an
    // empty map and count() tells whether a name is present at all. Its values are skipped below
    // because they are pointers to text, not integers. A repeated tag keeps just its last value
    // here.
    auto &tags = out[s->name];
    for (obj_attr_v2_t *a = s->first; a; a = a->next)
      if (s->encoding == OA_ENC_ULEB128) tags[a->tag] = a->val.uint;
  }
  return out;
}

TEST_F(attrs_fixture, NothingToMergeMakesNoSection) {
  qel *a = add(), *b = add();
  ASSERT_TRUE(a && b);
  // With no subsections in the inputs there is no file to accumulate into, so the result is null.
  // The checks below make sure that the attempt left no section behind and no version set.
  EXPECT_EQ(_qel_elf_link_merge_obj_attrs(&link), nullptr);
  EXPECT_FALSE(qel_section_named(a, ".ARM.attributes"));
  EXPECT_FALSE(qel_section_named(b, ".ARM.attributes"));
  EXPECT_EQ(elf_tdata(output)->obj_attr_version, 0u);
}

// The feature bits the inputs' property notes turn into, against the
// features of ld.lld-19's note for the same objects.
TEST_F(attrs_fixture, FeatureBitsFromNotesAgreeWithLld) {
  struct row {
    const char *a, *b;
  } rows[] = {
      {"-mbranch-protection=standard", "-mbranch-protection=standard"},
      {"-mbranch-protection=standard", "-mbranch-protection=bti"},
      {"-mbranch-protection=pac-ret", "-mbranch-protection=standard"},
      {"-mbranch-protection=standard", ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.a) + " + " + r.b);
    // The fixture lives through all rows, so the inputs and merged list of the row before have to
    // go first.
    reset();
    qel *a = add(r.a), *b = add(r.b);
    ASSERT_TRUE(a && b);
    const std::string objects = std::string(" '") + a->filename + "' '" +
                                b->filename + "'";
    // Neither has an attributes section: the latest input accumulates,
    // and when it has no note there is nothing to merge at all.
    qel *acc = _qel_elf_link_merge_obj_attrs(&link);
    // The test is on the flags string: just the last row has an empty one, so there null is
    // expected, and b in the others.
    ASSERT_EQ(acc, *r.b ? b : nullptr);
    auto got = merged(output);
    std::string ours;
    // The position in this array is the tag number. Names are joined with ", " to match the text
    // llvm-readelf prints, so tags 0 and 1 set to 1 give "BTI, PAC". Reading a missing tag through
    // got yields 0 and adds no name.
    const char *names[] = {"BTI", "PAC", "GCS"};
    for (int tag = 0; tag < 3; ++tag)
      if (got[FEATURES][tag] == 1)
        ours += std::string(ours.empty() ? "" : ", ") + names[tag];
    const std::string out = dir.file("lld");
    bool ok = false;
    // The inputs are bare objects, not a program: the entry address is given as 0 and unresolved
    // symbols are ignored so that the link goes through.
    linktest::shell("ld.lld-19 -e 0 --unresolved-symbols=ignore-all" + objects +
                        " -o '" + out + "'",
                    &ok);
    ASSERT_TRUE(ok);
    // Stays empty when readelf prints no feature line. That is the expected result when the inputs
    // share no feature, and it then equals an empty list on our side.
    std::string theirs;
    std::istringstream notes(linktest::shell("llvm-readelf-19 -n '" + out + "'"));
    for (std::string line; std::getline(notes, line);) {
      const size_t at = line.find("aarch64 feature: ");
      // The text searched for is 17 characters long, so what is left of the line is the list of
      // names.
      if (at != std::string::npos) theirs = line.substr(at + 17);
    }
    EXPECT_EQ(ours, theirs);
  }
}

TEST_F(attrs_fixture, RepeatedNamesInOneInputJoinOrConflict) {
  {
    qel *a = add();
    subsec(a, FEATURES, 1, {{0, 1}});
    // Both copies give tag 0 the value 1 and the second adds tag 1. Nothing conflicts, so the two
    // join into one subsection holding both tags.
    subsec(a, FEATURES, 1, {{0, 1}, {1, 1}});
    ASSERT_TRUE(_qel_elf_link_merge_obj_attrs(&link));
    EXPECT_EQ(merged(output)[FEATURES], (std::map<uint64_t, uint32_t>{{0, 1}, {1, 1}}));
  }
  reset();
  elf_test::capture reports;
  qel *a = add();
  subsec(a, FEATURES, 1, {{0, 1}});
  // The same tag now has 1 in one copy and 0 in the other. That is an error within a single input,
  // so the merge returns null. The zero in the expected message has no 0x, as printf's "%#x" adds
  // none to a zero.
  subsec(a, FEATURES, 1, {{0, 0}});
  EXPECT_EQ(_qel_elf_link_merge_obj_attrs(&link), nullptr);
  EXPECT_NE(reports.text().find("found 2 subsections with the same name "
                                "'aeabi_feature_and_bits' and found "
                                "conflicting values (0x1 vs 0)"),
            std::string::npos)
      << reports.text();
}

TEST_F(attrs_fixture, RequiredSubsectionsMustBeEverywhere) {
  {
    qel *a = add(), *b = add();
    // The required subsection is in the first input, and the error has to name b, the file that
    // lacks it. The FEATURES subsection missing from a is optional and draws no such complaint.
    subsec(a, PAUTH, 0, {{1, 2}, {2, 3}});
    subsec(b, FEATURES, 1, {{0, 1}});
    EXPECT_EQ(_qel_elf_link_merge_obj_attrs(&link), nullptr);
    EXPECT_TRUE(said("%X%pB: error: missing required object attributes "
                     "subsection %s\n <" +
                     std::string(strrchr(b->filename, '/')) + ">"));
  }
  reset();
  qel *a = add(), *b = add();
  subsec(a, FEATURES, 1, {{0, 1}});
  // The mirrored case: the required subsection first turns up in the second input, so the earlier
  // file a is the one to be named.
  subsec(b, PAUTH, 0, {{1, 2}});
  EXPECT_EQ(_qel_elf_link_merge_obj_attrs(&link), nullptr);
  EXPECT_TRUE(said("%X%pB: error: missing required object attributes "
                   "subsection %s\n <" +
                   std::string(strrchr(a->filename, '/')) + ">"));
  // Equal required subsections merge; a different value is reported.
  reset();
  a = add();
  b = add();
  subsec(a, PAUTH, 0, {{1, 2}});
  subsec(b, PAUTH, 0, {{1, 3}});
  EXPECT_EQ(_qel_elf_link_merge_obj_attrs(&link), nullptr);
  // A mismatch gives two messages, the error itself and an info line for the conflicting value;
  // both are checked.
  EXPECT_TRUE(said("%X%pB: error: mismatching value for required object "
                   "attribute '%s' in subsection '%s': %#x\n"));
  EXPECT_TRUE(said("%pB: info: conflicting value '%#x' lives here\n"));
}

TEST_F(attrs_fixture, OptionalMergesAgainstDefaultsRequestsAndUnknowns) {
  qel *a = add(), *b = add();
  subsec(a, FEATURES, 1, {{0, 1}, {1, 1}});
  subsec(b, "vendor_private", 1, {{0, 1}});  // unknown: removed
  subsec(b, FEATURES, 1, {{0, 1}});  // no PAC tag: its default 0
  // A request that sorts after everything the inputs have.
  subsec(output, "gnu_testing_zz_MERGE_OR", 1, {{1, 4}});
  subsec(a, "gnu_testing_zz_MERGE_OR", 1, {{1, 1}});
  subsec(b, "gnu_testing_zz_MERGE_OR", 1, {{1, 2}});
  qel *acc = _qel_elf_link_merge_obj_attrs(&link);
  // Neither input has an attributes section of its own, so the last one accumulates.
  ASSERT_EQ(acc, b);
  auto got = merged(output);
  // PAC is 1 in a and counts as 0 in b, so the AND gives 0. The tag stays in the list with that
  // value instead of vanishing.
  EXPECT_EQ(got[FEATURES], (std::map<uint64_t, uint32_t>{{0, 1}, {1, 0}}));
  // The request on the output takes part in the OR: 4 | 1 | 2 = 7.
  EXPECT_EQ(got["gnu_testing_zz_MERGE_OR"],
            (std::map<uint64_t, uint32_t>{{1, 7}}));
  EXPECT_FALSE(got.count("vendor_private"));
  EXPECT_TRUE(said("Removed subsection '%s'\n <vendor_private>"));
  EXPECT_STREQ(elf_tdata(output)->obj_attr_subsections.last->name,
               "gnu_testing_zz_MERGE_OR");
  EXPECT_EQ(elf_tdata(output)->obj_attr_version, 3u);
  // No input came with this section, so the merge itself must have made it in the accumulating
  // file.
  asection *section = qel_section_named(acc, ".ARM.attributes");
  ASSERT_TRUE(section);
  EXPECT_EQ(section->size, 1u);
}

TEST_F(attrs_fixture, StringsAddAndRepeatedTagsPassUnchecked) {
  qel *a = add(), *b = add();
  // The first input has an attributes section of its own: it accumulates.
  asection *own = qel_add_section_with_flags(a, ".ARM.attributes", 0);
  ASSERT_TRUE(own);
  // The section was created by hand with no flags, so its ELF type is set here to mark it as an
  // attributes section. This makes the first input accumulate where otherwise the last one would.
  elf_section_data(own)->this_hdr.sh_type = SHT_AARCH64_ATTRIBUTES;
  string_subsec(a, "gnu_testing_s_MERGE_ADD", 0, "a");
  string_subsec(b, "gnu_testing_s_MERGE_ADD", 0, "b");
  // Repeated tags in a subsection named once in its file stay as they are.
  subsec(a, FEATURES, 1, {{0, 1}, {0, 1}});
  subsec(b, FEATURES, 1, {{0, 1}});
  ASSERT_EQ(_qel_elf_link_merge_obj_attrs(&link), a);
  obj_attr_subsec_v2_t *s = _qel_elf_oav2_find_subsec(
      elf_tdata(output)->obj_attr_subsections.first, "gnu_testing_s_MERGE_ADD",
      false);
  ASSERT_TRUE(s && s->first);
  EXPECT_STREQ(s->first->val.string, "a+b");
  obj_attr_subsec_v2_t *f = _qel_elf_oav2_find_subsec(
      elf_tdata(output)->obj_attr_subsections.first, FEATURES, false);
  ASSERT_TRUE(f);
  // Counts the list itself, because merged() would fold the two entries for tag 0 into one.
  EXPECT_EQ(f->size, 2u);
}

TEST_F(attrs_fixture, PropertiesOfAGnuTestingSubsectionMustAgree) {
  qel *a = add(), *b = add();
  subsec(a, "gnu_testing_p_MERGE_AND", 1, {{0, 1}});
  // Name, encoding, tag and value match the first input; just the optional flag differs, so the
  // failure can come from the properties alone.
  subsec(b, "gnu_testing_p_MERGE_AND", 0, {{0, 1}});
  EXPECT_EQ(_qel_elf_link_merge_obj_attrs(&link), nullptr);
  EXPECT_TRUE(said("%X%pB: error: mismatching properties of subsection '%s'\n"));
  EXPECT_TRUE(said("info: (%s, %s) VS (%s, %s)\n"));
}

TEST_F(attrs_fixture, Version1Checks) {
  qel *in = add();
  qel *out = output;
  // High tags: output [5, 7] against input [5, 9], equal at 5.
  obj_attr_v1_node_t o7{nullptr, 7, {1, 7, nullptr}};
  // The nodes are locals and are declared from the tail up, since each head needs the address of
  // its successor.
  obj_attr_v1_node_t o5{&o7, 5, {1, 5, nullptr}};
  obj_attr_v1_node_t i9{nullptr, 9, {1, 9, nullptr}};
  obj_attr_v1_node_t i5{&i9, 5, {1, 5, nullptr}};
  elf_tdata(out)->other_obj_attributes[OBJ_ATTR_PROC] = &o5;
  elf_tdata(in)->other_obj_attributes[OBJ_ATTR_PROC] = &i5;
  EXPECT_TRUE(_qel_elf_oav1_reconcile_unknown_high(in, out));
  ASSERT_EQ(elf_tdata(out)->other_obj_attributes[OBJ_ATTR_PROC], &o5);
  // Just the tag that both lists share with an equal value survives: 7, which the input lacks, is
  // dropped, and 9, which the output lacks, is not taken over.
  EXPECT_EQ(o5.next, nullptr);
  // Unhooks the local nodes, so that neither file is left pointing into this function's stack
  // frame.
  elf_tdata(out)->other_obj_attributes[OBJ_ATTR_PROC] = nullptr;
  elf_tdata(in)->other_obj_attributes[OBJ_ATTR_PROC] = nullptr;

  // A low tag that differs is cleared in the output.
  _qel_elf_oav1_add_int(in, OBJ_ATTR_PROC, 40, 3);
  _qel_elf_oav1_add_int(out, OBJ_ATTR_PROC, 40, 4);
  // The differing values 3 and 4 are no error: the call still returns true, and the output's value
  // becomes 0.
  EXPECT_TRUE(_qel_elf_oav1_reconcile_unknown_low(in, out, 40));
  EXPECT_EQ(_qel_elf_oav1_slot(out, OBJ_ATTR_PROC, 40)->i, 0u);

  elf_test::capture reports;
  EXPECT_TRUE(_qel_elf_oav1_check_compatibility(in, &link));
  // The output has no such tag, so it is shown in the message as 0 with an empty name.
  _qel_elf_oav1_add_int_string(in, OBJ_ATTR_GNU, 32, 1, "gnu");
  EXPECT_FALSE(_qel_elf_oav1_check_compatibility(in, &link));
  EXPECT_NE(reports.text().find("object tag '1, gnu' is incompatible with tag "
                                "'0, '"),
            std::string::npos)
      << reports.text();
  _qel_elf_oav1_add_int_string(in, OBJ_ATTR_PROC, 32, 1, "acme");
  EXPECT_FALSE(_qel_elf_oav1_check_compatibility(in, &link));
  // The GNU tag from the step before still makes the check fail, so a false result alone would
  // prove nothing about this one; the message text does.
  EXPECT_NE(reports.text().find("must be processed by the 'acme' toolchain"),
            std::string::npos);
}

}  // namespace
