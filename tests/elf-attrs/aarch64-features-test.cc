// The AArch64 feature hooks: translating between the feature property and
// the "aeabi_feature_and_bits" build attributes, merging the property and
// one feature attribute, dropping removed properties, and the reports of
// inputs that lack a marking.
#include <gtest/gtest.h>

#include <cstring>

#include "attrs-fixtures.h"
#include "objfile/aarch64/aarch64-attrs.h"
#include "objfile/aarch64/elf-aarch64.h"
#include "objfile/qel-link.h"

using namespace attrs_test;
using elf_test::opened;

namespace {

constexpr uint32_t FEATURE = GNU_PROPERTY_AARCH64_FEATURE_1_AND;
// Copies of the enumerators as plain integers, so that the tables below can hold them next to the
// other uint32_t fields.
constexpr uint32_t number = property_number;
constexpr uint32_t removed = property_remove;

// The object is assembled on the first call and its path is shared by later ones. The tests open
// it anew each time, so changes to an opened file do not carry over.
const std::string &plain_object() {
  static std::string path = assemble("feat_plain", ".text\nret\n");
  return path;
}

// Builds the raw bytes of an attributes section with one feature subsection and assembles them
// into an object. The attrs bytes alternate between tag and value. They are copied as they are, so
// a number must be below 128 to fit its single ULEB128 byte.
std::string with_features(const char *name, std::vector<uint8_t> attrs) {
  // The length is given because the four zero bytes would end a plain C string: 1 byte of version,
  // 4 of length and 22 of name make 27.
  const std::string head = std::string("A\0\0\0\0aeabi_feature_and_bits", 27);
  std::vector<uint8_t> bytes(head.begin(), head.end());
  for (uint8_t b : {0, 1, 0}) bytes.push_back(b);  // NUL, optional, ULEB128
  for (uint8_t b : attrs) bytes.push_back(b);
  // Fills in the subsection length, which counts everything after the leading 'A'. For attrs {0,
  // 0} that is 27 + 3 + 2 - 1 = 31. Just the lowest byte of the four is written, so the subsection
  // must stay below 256 bytes.
  bytes[1] = uint8_t(bytes.size() - 1);
  return assemble(name, attributes_section(bytes));
}

elf_property_list feature_node(uint64_t value) {
  elf_property_list node{};
  node.property = {FEATURE, 4, value, property_number};
  return node;
}

TEST(AArch64Features, PropertyToAttributes) {
  struct row {
    const char *name;
    std::string path;
    uint64_t value;
    std::vector<attr_view> attrs;
  } rows[] = {
      // A differing earlier value stays; the OR follows it.
      {"differs", with_features("feat_bti0", {0, 0}), 1,
       {{0, 0, ""}, {0, 1, ""}, {1, 0, ""}, {2, 0, ""}}},
      {"equal", with_features("feat_all", {0, 1, 1, 1, 2, 1}), 7,
       {{0, 1, ""}, {1, 1, ""}, {2, 1, ""}}},
      {"created", plain_object(), 5, {{0, 1, ""}, {1, 0, ""}, {2, 1, ""}}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    opened f(r.path);
    ASSERT_TRUE(f.identified);
    elf_property_list node = feature_node(r.value);
    // Bit n of the property becomes tag n: 5 is binary 101, so tags 0 and 2 get 1 and tag 1 gets
    // 0. In the "differs" row the file already has tag 0 with 0, so a second tag 0 with 1 is
    // appended after it. In the "equal" row nothing is added.
    _qel_aarch64_feature_property_to_attributes(f.file, &node);
    EXPECT_EQ(subsections_of(f.file),
              (std::vector<subsec_view>{
                  {"aeabi_feature_and_bits", SUBSEC_PUBLIC, 1, OA_ENC_ULEB128, r.attrs}}));
  }
  // Other property types are left alone.
  opened f(plain_object());
  elf_property_list other{};
  // Same size and value as a feature property but another type, so no subsection may appear.
  other.property = {0xb0000000, 4, 7, property_number};
  _qel_aarch64_feature_property_to_attributes(f.file, &other);
  EXPECT_TRUE(subsections_of(f.file).empty());
}

TEST(AArch64Features, AttributesToProperty) {
  struct row {
    const char *name;
    std::vector<uint8_t> attrs;
    uint64_t value;
  } rows[] = {
      {"all_zero", {0, 0, 1, 0, 2, 0}, 0},
      // Only a value of exactly 1 of tags 0-2 counts.
      {"mixed", {0, 2, 1, 1, 2, 1, 5, 1}, 6},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    opened f(with_features((std::string("feat_to_") + r.name).c_str(), r.attrs));
    ASSERT_TRUE(f.identified);
    // The hook takes one subsection at a time, so the test walks the list. In the "mixed" row tag
    // 0 has the value 2 and is ignored, tags 1 and 2 give 2 + 4 = 6, and tag 5 is out of range.
    // The "all_zero" row still creates a property, with value 0.
    for (auto *s = elf_tdata(f.file)->obj_attr_subsections.first; s; s = s->next)
      _qel_aarch64_attributes_to_feature_property(f.file, s);
    EXPECT_EQ(properties_of(f.file),
              (std::vector<property_view>{{FEATURE, 4, r.value, number}}));
  }
  opened f(plain_object());
  obj_attr_subsec_v2_t *other =
      _qel_elf_oav2_new_subsec(strdup("aeabi_pauthabi"), SUBSEC_PUBLIC, 0, OA_ENC_ULEB128);
  _qel_elf_oav2_append_attr(other, _qel_elf_oav2_new_int_attr(1, 1));
  _qel_aarch64_attributes_to_feature_property(f.file, other);
  EXPECT_TRUE(properties_of(f.file).empty());
  // This subsection was handed to the hook directly and not linked into the file's list, so the
  // test releases it.
  _qel_elf_oav2_free_subsec(other);
}

// ---- link-time pieces, on a hand-made link record whose output is an
// AArch64 file ----

struct report {
  std::string format;
  qel *file;
};
// A global, because the callback is a plain function and keeps its records here. The link_fixture
// constructor empties it, so a new fixture starts with no reports.
std::vector<report> reports;

void record_error(qel_link_info *, const char *format, ...) {
  va_list args;
  va_start(args, format);
  // Stores the format unexpanded and reads just the first variadic argument as a file. That suits
  // messages that begin with %pB; one whose first argument had another type must not be sent here.
  reports.push_back({format, va_arg(args, qel *)});
  va_end(args);
}

// The files are opened by the member initializers, before the constructor body stores the output
// in the link record. The record points at the callbacks member of the same object, so a fixture
// must not be copied or moved.
struct link_fixture {
  opened output{plain_object()};
  opened input{plain_object()};
  qel_link_callback_table callbacks{};
  qel_link_info link{};
  link_fixture() {
    callbacks.error_message = record_error;
    link.callbacks = &callbacks;
    link.output_file = output.file;
    reports.clear();
  }
  elf_aarch64_file_data *out() { return elf_aarch64_tdata(output.file); }
};

// The merged value is the AND of both sides with the forced bits added, an absent side counting as
// 0: 2 & 2 | 1 = 3, and 3 with no partner and 1 forced gives 1. When nothing is left, the property
// is marked removed, as for 2 & 1. An unpartnered a with nothing forced keeps its value 5 but is
// marked removed, while an unpartnered b is left as it is and reports no change.
TEST(AArch64Features, MergeFeatureProperties) {
  struct row {
    const char *name;
    int a;  // -1: absent
    int b;
    uint32_t forced;
    uint32_t gcs_mode;
    bool changed;
    uint64_t value;  // of a, or of b when a is absent
    uint32_t state;
  } rows[] = {
      {"gcs_cleared_then_and", 7, 1, 0, 0, true, 1, number},
      {"and_to_zero_removes", 2, 1, 0, 1, true, 0, removed},
      {"unchanged", 5, 7, 0, 1, false, 5, number},
      {"gcs_kept_when_allowed", 4, 4, 0, 2, false, 4, number},
      {"forced_bits_added", 2, 2, 1, 1, true, 3, number},
      {"only_a_forced", 3, -1, 1, 1, true, 1, number},
      {"only_b_forced", -1, 0, 1, 1, true, 1, number},
      {"only_a_not_forced", 5, -1, 0, 1, true, 5, removed},
      {"only_b_not_forced", -1, 3, 0, 1, false, 3, number},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    link_fixture l;
    l.out()->gcs_mode = r.gcs_mode;
    // For an absent side the -1 turns into a huge number here, which does no harm because a null
    // pointer is passed in its place.
    elf_property a{FEATURE, 4, uint64_t(r.a), property_number};
    elf_property b{FEATURE, 4, uint64_t(r.b), property_number};
    bool changed = _qel_aarch64_elf_merge_gnu_properties(
        &l.link, l.input.file, r.a < 0 ? nullptr : &a, r.b < 0 ? nullptr : &b,
        r.forced);
    EXPECT_EQ(changed, r.changed);
    // The result is written into a, or into b when there is no a.
    const elf_property &result = r.a < 0 ? b : a;
    EXPECT_EQ(result.value, r.value);
    EXPECT_EQ(uint32_t(result.pr_kind), r.state);
  }
}

TEST(AArch64Features, DropRemovedPropertiesOnlyInTheFeatureType) {
  elf_property_list nodes[4]{};
  const std::pair<uint32_t, elf_property_state> entries[] = {
      {0xb0000000, property_remove},
      {FEATURE, property_remove},
      {0xe0000000, property_remove},
      {0xe0000001, property_number},
  };
  for (int i = 0; i < 4; i++) {
    // Four nodes of which three are marked removed, but just one of those has the feature type. It
    // sits in the middle, so dropping it must join its neighbours. The nodes are locals: the hook
    // may unlink them but must not free them.
    nodes[i].property = {entries[i].first, 4, 0, entries[i].second};
    nodes[i].next = i < 3 ? &nodes[i + 1] : nullptr;
  }
  elf_property_list *head = &nodes[0];
  _qel_aarch64_elf_drop_removed_properties(nullptr, &head);
  std::vector<uint32_t> left;
  for (auto *p = head; p; p = p->next) left.push_back(p->property.pr_type);
  EXPECT_EQ(left, (std::vector<uint32_t>{0xb0000000, 0xe0000000, 0xe0000001}));

  elf_property_list only = feature_node(0);
  only.property.pr_kind = property_remove;
  head = &only;
  // The head is passed by address because the node to drop can be the first one. Here it is also
  // the last, so the list ends up empty.
  _qel_aarch64_elf_drop_removed_properties(nullptr, &head);
  EXPECT_EQ(head, nullptr);
}

obj_attr_v2_t attr(uint64_t tag, uint32_t value) {
  obj_attr_v2_t a{};
  a.tag = tag;
  a.val.uint = value;
  a.status = ATTR_VALID;
  return a;
}

TEST(AArch64Features, MergeOneFeatureAttribute) {
  obj_attr_subsec_v2_t features{};
  features.name = const_cast<char *>("aeabi_feature_and_bits");
  features.optional = 1;
  features.encoding = OA_ENC_ULEB128;
  obj_attr_subsec_v2_t pauth = features;
  // A copy that differs in name and in being required, used to show that the hook leaves
  // subsections other than the feature one alone.
  pauth.name = const_cast<char *>("aeabi_pauthabi");
  pauth.optional = 0;

  struct row {
    const char *name;
    obj_attr_subsec_v2_t *subsec;
    obj_attr_v2_t a, b;
    int request;  // -1: none
    bool changed;
    uint32_t value;
    uint32_t status;
    size_t reports;
  } rows[] = {
      {"other_subsection", &pauth, attr(1, 1), attr(1, 0), -1, false, 0, 2, 0},
      {"both_set", &features, attr(0, 1), attr(0, 1), -1, false, 1, 1, 0},
      {"and_clears", &features, attr(1, 1), attr(1, 0), -1, true, 0, 0, 0},
      {"request_ored_in", &features, attr(1, 1), attr(1, 0), 1, true, 1, 0, 0},
      {"unknown_tag", &features, attr(5, 1), attr(5, 3), -1, false, 0, 2, 1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    link_fixture l;
    // The request has the same tag as the pair it belongs to. It is passed on just for rows with a
    // request, so the converted -1 is not seen by the hook.
    obj_attr_v2_t q = attr(r.a.tag, uint32_t(r.request));
    oav2_merge_result m = _qel_aarch64_merge_feature_attribute(
        &l.link, l.input.file, r.subsec, &r.a, &r.b, r.request < 0 ? nullptr : &q);
    // In the "request_ored_in" row 1 & 0 | 1 gives 1, the value a began with, yet the merge counts
    // as changed. The other subsection and the unknown tag both give value 0 and the same status,
    // but just the unknown tag, which is in the feature subsection, draws a warning.
    EXPECT_EQ(m.changed, r.changed);
    EXPECT_EQ(m.value.uint, r.value);
    EXPECT_EQ(m.status, r.status);
    // Stops the test on a wrong count, so reports[0] below exists when it is read.
    ASSERT_EQ(reports.size(), r.reports);
    if (r.reports) {
      EXPECT_EQ(reports[0].format,
                "%pB: warning: cannot merge unknown tag 'Tag_unknown_%lu' (=0x%x) in "
                "subsection '%s'\n");
    }
  }
}

TEST(AArch64Features, MissingMarkingsAreCountedAndReportedTwentyTimesAtMost) {
  obj_attr_subsec_v2_t features{};
  features.name = const_cast<char *>("aeabi_feature_and_bits");
  features.optional = 1;
  features.encoding = OA_ENC_ULEB128;
  const obj_attr_v2_t bti_on = attr(0, 1), bti_off = attr(0, 0);
  const obj_attr_v2_t gcs_on = attr(2, 1), gcs_off = attr(2, 0);

  {  // BTI under -z force-bti at warning level: 25 inputs, 20 messages.
    link_fixture l;
    l.out()->bti_report = 1;
    l.out()->plt_type = 1;
    // The accumulated side has BTI and the input does not. The same input is passed 25 times and
    // counted 25 times, so the counter goes by calls, not by distinct files.
    for (int i = 0; i < 25; i++)
      _qel_aarch64_merge_feature_attribute(&l.link, l.input.file, &features, &bti_on,
                                           &bti_off, nullptr);
    // The counter runs on past the message limit, so the total stays known after the messages stop
    // at 20.
    EXPECT_EQ(l.out()->bti_report_count, 25u);
    ASSERT_EQ(reports.size(), 20u);
    EXPECT_EQ(reports[0].file, l.input.file);
    // rfind from position 0 can match just at the start, so this checks the beginning of the
    // message.
    EXPECT_EQ(reports[0].format.rfind("%pB: warning: BTI is required by -z force-bti", 0), 0u);
  }
  {  // Error level; no report without BTI PLTs or once attributes decided.
    link_fixture l;
    l.out()->bti_report = 2;
    l.out()->plt_type = 1;
    _qel_aarch64_merge_feature_attribute(&l.link, l.input.file, &features, &bti_on,
                                         &bti_off, nullptr);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].format.rfind("%X%pB: error: BTI is required", 0), 0u);
    // The two conditions are tried one after the other: first no BTI PLT, then the PLT type is put
    // back and attributes_decided is set. The direct call below must stay silent as well, so the
    // count remains 1.
    l.out()->plt_type = 0;
    _qel_aarch64_merge_feature_attribute(&l.link, l.input.file, &features, &bti_on,
                                         &bti_off, nullptr);
    l.out()->plt_type = 1;
    l.out()->attributes_decided = 1;
    _qel_aarch64_merge_feature_attribute(&l.link, l.input.file, &features, &bti_on,
                                         &bti_off, nullptr);
    _qel_aarch64_report_missing_bti(&l.link, l.input.file);
    EXPECT_EQ(reports.size(), 1u);
  }
  {  // GCS always: object files and shared libraries are told apart.
    link_fixture l;
    l.out()->gcs_mode = 2;
    l.out()->gcs_report = 1;
    _qel_aarch64_merge_feature_attribute(&l.link, l.input.file, &features, &gcs_on,
                                         &gcs_off, nullptr);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].format.find("this input object file lacks"), std::string::npos);
    // The same file now passes for a shared library, which has a report level of its own. That
    // level is still 0, so the next merge says nothing although gcs_report is 1.
    l.input.file->flags |= FILE_DYNAMIC_OBJECT;
    _qel_aarch64_merge_feature_attribute(&l.link, l.input.file, &features, &gcs_on,
                                         &gcs_off, nullptr);
    EXPECT_EQ(reports.size(), 1u);  // no dynamic report level
    l.out()->gcs_report_dynamic = 2;
    _qel_aarch64_merge_feature_attribute(&l.link, l.input.file, &features, &gcs_on,
                                         &gcs_off, nullptr);
    // Calling the reporter directly has the same effect as going through the merge, so the two
    // calls bring the total from 1 to 3.
    _qel_aarch64_report_missing_gcs(&l.link, l.input.file);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[1].format.rfind("%X%pB: error: GCS is required by -z gcs, but this "
                                      "shared library lacks",
                                      0),
              0u);
    // Two and not three: the merge done while the level was 0 was not counted.
    EXPECT_EQ(l.out()->gcs_report_dynamic_count, 2u);
    // The flag was set just for this test and is taken back before the fixture closes the file,
    // which was opened as an object file.
    l.input.file->flags &= ~flagword(FILE_DYNAMIC_OBJECT);
  }
}

}  // namespace
