// Object-attribute sections read while files are opened: version 2
// build attributes through the AArch64 targets, version 1 vendor
// sections through the generic targets, damaged sections, and the list
// and lookup operations the writer and the merge rely on.
#include <gtest/gtest.h>

#include <cstring>

#include "attrs-fixtures.h"
#include "objfile/aarch64/elf-aarch64.h"

using namespace attrs_test;
using elf_test::capture;
using elf_test::opened;

namespace {

using bytes = std::vector<uint8_t>;

bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Shifts by 24, 16, 8, 0 for big-endian and the reverse for little-endian; the builders put this
// in front of a body.
bytes length32(size_t n, bool big) {
  bytes b(4);
  for (int i = 0; i < 4; i++) b[size_t(i)] = uint8_t(n >> (8 * (big ? 3 - i : i)));
  return b;
}

// The extra byte is the terminating NUL, so an empty string still contributes one byte.
bytes text(const char *s) { return bytes(s, s + strlen(s) + 1); }

// One version 2 subsection.
bytes subsection(const char *name, uint8_t optional, uint8_t encoding,
                 const bytes &attrs, bool big = false) {
  bytes body = cat({text(name), {optional, encoding}, attrs});
  // The length field counts its own four bytes. For `features` that is 23 for the name with its
  // NUL, 2 for the optional and encoding bytes, 6 for attributes and 4 for the length: 35.
  return cat({length32(body.size() + 4, big), body});
}

constexpr uint32_t PUB = SUBSEC_PUBLIC, PRIV = SUBSEC_PRIVATE;
constexpr uint32_t ULEB = OA_ENC_ULEB128, NTBS = OA_ENC_NTBS;
constexpr uint32_t FEATURE_WORD = 0xc0000000;

// All tags and values here are below 128, so each ULEB128 number is one byte and the list reads as
// the pairs 0=1, 1=1, 2=0.
const bytes features = subsection("aeabi_feature_and_bits", 1, 0, {0, 1, 1, 1, 2, 0});
const subsec_view features_view{
    "aeabi_feature_and_bits", PUB, 1, ULEB, {{0, 1, ""}, {1, 1, ""}, {2, 0, ""}}};

// One section's contents and what reading it must give. Messages must appear in the listed order,
// and an empty list demands complete silence.
struct v2_row {
  const char *name;
  bytes contents;
  uint32_t version;
  std::vector<subsec_view> subsections;
  std::vector<std::string> messages;
  bool big = false;
};

// Runs one row from assembly to the parsed records. A failed ASSERT leaves this helper but not the
// calling test, so the remaining rows still run.
void check_v2(const v2_row &r) {
  SCOPED_TRACE(r.name);
  std::string path = assemble(std::string("attrs_") + r.name,
                              attributes_section(r.contents), r.big);
  // Has to exist before the file is opened, because opening is what emits the diagnostics under
  // test.
  capture c;
  opened f(path);
  ASSERT_TRUE(f.identified);
  EXPECT_EQ(elf_tdata(f.file)->obj_attr_version, r.version);
  EXPECT_EQ(subsections_of(f.file), r.subsections);
  std::string out = c.text();
  size_t at = 0;
  // Each search resumes after the previous match, so messages in the wrong order fail even when
  // all are present. A missing message leaves `at` alone, and later ones are still looked for.
  for (const std::string &m : r.messages) {
    size_t found = out.find(m, at);
    EXPECT_NE(found, std::string::npos) << m << " not in: " << out;
    if (found != std::string::npos) at = found + m.size();
  }
  if (r.messages.empty()) {
    EXPECT_EQ(out, "");
  }
  // The section itself is there like any other.
  EXPECT_NE(qel_section_named(f.file, ".ARM.attributes"), nullptr);
}

// In "length_seven", 7 is the smallest accepted length: four length bytes, an empty name's NUL,
// optional and encoding. In "wide_value_keeps_low_bits", 85 80 80 80 10 encodes 2^32 + 5, of which
// the 32-bit value keeps 5, while tag 80 01 decodes to 128. "scopes" pins the prefix rules:
// "gnu_testing_x" is private although "gnu_x" is public, and "aeabix" lacks the underscore that
// makes "aeabi_" public.
TEST(BuildAttributes, WellFormedSections) {
  const v2_row rows[] = {
      {"empty", {}, OBJ_ATTR_VERSION_NONE, {}, {}},
      {"only_version", {'A'}, OBJ_ATTR_V2, {}, {}},
      {"features_and_pauth",
       cat({{'A'}, features, subsection("aeabi_pauthabi", 0, 0, {1, 0, 2, 1})}),
       OBJ_ATTR_V2,
       {features_view, {"aeabi_pauthabi", PUB, 0, ULEB, {{1, 0, ""}, {2, 1, ""}}}},
       {}},
      {"features_be",
       cat({{'A'}, subsection("aeabi_feature_and_bits", 1, 0, {0, 1, 1, 1, 2, 0}, true)}),
       OBJ_ATTR_V2,
       {features_view},
       {},
       true},
      {"length_seven", {'A', 7, 0, 0, 0, 0, 0, 0}, OBJ_ATTR_V2,
       {{"", PRIV, 0, ULEB, {}}}, {}},
      {"same_name_twice",
       cat({{'A'}, features, subsection("aeabi_feature_and_bits", 1, 0, {0, 0})}),
       OBJ_ATTR_V2,
       {features_view, {"aeabi_feature_and_bits", PUB, 1, ULEB, {{0, 0, ""}}}},
       {}},
      {"ntbs_values",
       cat({{'A'}, subsection("vendor_x", 1, 1, cat({{5}, text("ab"), {6}, text("")}))}),
       OBJ_ATTR_V2,
       {{"vendor_x", PRIV, 1, NTBS, {{5, 0, "ab"}, {6, 0, ""}}}},
       {}},
      {"wide_value_keeps_low_bits",
       cat({{'A'}, subsection("aeabi_x", 0, 0, {3, 0x85, 0x80, 0x80, 0x80, 0x10, 0x80, 1, 4, 0, 0x80, 0x01})}),
       OBJ_ATTR_V2,
       {{"aeabi_x", PUB, 0, ULEB, {{3, 5, ""}, {128, 4, ""}, {0, 128, ""}}}},
       {}},
      {"scopes",
       cat({{'A'}, subsection("gnu_x", 0, 0, {}), subsection("gnu_testing_x", 0, 0, {}),
            subsection("aeabix", 0, 0, {}), subsection("aeabi_", 0, 0, {})}),
       OBJ_ATTR_V2,
       {{"gnu_x", PUB, 0, ULEB, {}}, {"gnu_testing_x", PRIV, 0, ULEB, {}},
        {"aeabix", PRIV, 0, ULEB, {}}, {"aeabi_", PUB, 0, ULEB, {}}},
       {}},
  };
  for (const v2_row &r : rows) check_v2(r);
}

// A subsection is kept whole or dropped whole: in "ntbs_without_nul" the first string, "ok", is
// complete, yet nothing of that subsection is expected. The version remains V2 once 'A' has been
// accepted, whereas an unknown version byte such as 'B' (66) leaves it at NONE.
TEST(BuildAttributes, DamagedSubsectionsStopReadingAndKeepEarlierOnes) {
  // Offsets count from the start of the section, so the version byte adds 1: 1 + 35 = 36.
  const size_t after_first = 1 + features.size();  // offset of the bad one
  auto at = [](size_t offset) {
    char buffer[64];
    // The message prints the offset in hexadecimal, so 36 must be expected as 24.
    snprintf(buffer, sizeof buffer, "could not parse subsection at offset %zx\n", offset);
    return std::string(buffer);
  };
  const v2_row rows[] = {
      {"unknown_version", {'B', 7, 0, 0, 0, 0, 0, 0}, OBJ_ATTR_VERSION_NONE, {},
       {"warning: unknown attributes version 66; its attributes are ignored"}},
      {"encoding_two", cat({{'A'}, features, subsection("aeabi_y", 0, 2, {1, 1})}),
       OBJ_ATTR_V2, {features_view},
       {"warning: attribute type seems corrupted, got 2 but only 0 (ULEB128) or 1 "
        "(NTBS) are valid types",
        at(after_first)}},
      {"optional_two", cat({{'A'}, features, subsection("aeabi_y", 2, 0, {1, 1})}),
       OBJ_ATTR_V2, {features_view},
       {"warning: 'comprehension' seems corrupted, got 2 but only 0 ('required') "
        "or 1 ('optional') are valid values",
        at(after_first)}},
      {"length_past_end", cat({{'A'}, features, {0xff, 0, 0, 0, 'a', 0, 0, 0}}),
       OBJ_ATTR_V2, {features_view},
       {"warning: bad subsection length (255 > max=8)", at(after_first)}},
      {"length_too_small", {'A', 6, 0, 0, 0, 0, 0, 0}, OBJ_ATTR_V2, {},
       {"warning: subsection length of 6 is too small", at(1)}},
      {"ends_prematurely", cat({{'A'}, features, {1, 2, 3}}), OBJ_ATTR_V2,
       {features_view},
       {"warning: attributes subsection ends prematurely", at(after_first)}},
      {"name_without_nul", {'A', 9, 0, 0, 0, 'a', 'b', 'c', 1, 0}, OBJ_ATTR_V2, {},
       {"warning: subsection name seems corrupted (missing '\\0')", at(1)}},
      {"ntbs_without_nul",
       cat({{'A'}, features, subsection("x", 1, 1, {5, 'o', 'k', 0, 6, 'a', 'b'})}),
       OBJ_ATTR_V2, {features_view},
       {"warning: NTBS value seems corrupted (missing '\\0')", at(after_first)}},
  };
  for (const v2_row &r : rows) check_v2(r);
}

TEST(BuildAttributes, SectionLargerThanFileIsRefused) {
  std::string path = assemble("attrs_too_big", attributes_section(cat({{'A'}, features})));
  auto b = elf_test::read_file(path);
  size_t hdr = elf_test::section_header_at(b, elf_test::section_index(b, ".ARM.attributes"));
  // Offset 32 of an ELF64 section header is sh_size. The assembler writes a true size, so one
  // reaching beyond the end of the file has to be patched in afterwards.
  elf_test::put64(b, hdr + 32, b.size() + 100, false);
  capture c;
  opened f(elf_test::write_file("attrs_too_big_patched.o", b));
  ASSERT_TRUE(f.identified);
  EXPECT_NE(c.text().find("warning: attribute section '.ARM.attributes' too big: " +
                          std::to_string(b.size() + 100)),
            std::string::npos)
      << c.text();
  // NONE shows that not even the valid version byte 'A' was taken from the oversized section.
  EXPECT_EQ(elf_tdata(f.file)->obj_attr_version, OBJ_ATTR_VERSION_NONE);
  EXPECT_TRUE(subsections_of(f.file).empty());
}

// ---- version 1, read through the generic ELF targets ----

bytes v1_sub(uint8_t tag, const bytes &body) {
  // This length counts the tag byte as well as its own four bytes, hence 5: tag 1 with the body
  // {4, 1} becomes 1, 7, 0, 0, 0, 4, 1.
  return cat({{tag}, length32(body.size() + 5, false), body});
}
// The vendor length covers itself, the name with its NUL and all subsections, but has no tag byte
// to count, hence 4.
bytes v1_vendor(const char *name, const bytes &subs) {
  bytes body = cat({text(name), subs});
  return cat({length32(body.size() + 4, false), body});
}

// Common shape for attributes held in the fixed slots and in the overflow list, so one expected
// vector can cover both.
struct v1_attr {
  uint64_t tag;
  uint32_t kind;
  uint32_t i;
  std::string s;
  bool operator==(const v1_attr &) const = default;
};
void PrintTo(const v1_attr &a, std::ostream *out) {
  *out << "{" << a.tag << " kind " << a.kind << " " << a.i << " '" << a.s << "'}";
}

// Lists the fixed slots in tag order, then the linked list in its stored order. Expected vectors
// therefore follow tag order for low tags, whatever order the section used: "string_without_nul"
// stores 6 before 5 and expects 5 first.
std::vector<v1_attr> v1_attrs(qel *file, int vendor) {
  std::vector<v1_attr> out;
  elf_file_data *d = elf_tdata(file);
  for (int tag = 0; tag < OBJ_ATTR_V1_SLOTS; tag++) {
    const obj_attr_v1_t &a = d->known_obj_attributes[vendor][tag];
    // A slot counts as set if any of its three fields is nonzero, so an all-zero slot is left out.
    // A null string is reported as "".
    if (a.kind || a.i || a.s) out.push_back({uint64_t(tag), a.kind, a.i, a.s ? a.s : ""});
  }
  for (obj_attr_v1_node_t *n = d->other_obj_attributes[vendor]; n; n = n->next)
    out.push_back({n->tag, n->attr.kind, n->attr.i, n->attr.s ? n->attr.s : ""});
  return out;
}

// Kind 1 marks an integer, 2 a string and 3 both, as tag 32 shows. Tag 100 occurs twice and both
// entries are kept. A subsection with tag 2 is passed over without losing the tag 1 subsection
// behind it, and an unterminated string ends with its data, giving "ab".
TEST(ObjectAttributesV1, VendorSectionsThroughTheGenericTarget) {
  struct row {
    const char *name;
    bytes contents;
    std::vector<v1_attr> gnu;
    std::string message;
  } rows[] = {
      {"gnu_values",
       cat({{'A'}, v1_vendor("gnu", v1_sub(1, cat({{4, 7, 5}, text("hi"), {32, 3},
                                                   text("x"), {100, 9, 100, 10, 101},
                                                   text("s")})))}),
       {{4, 1, 7, ""}, {5, 2, 0, "hi"}, {32, 3, 3, "x"}, {100, 1, 9, ""},
        {100, 1, 10, ""}, {101, 2, 0, "s"}},
       ""},
      {"other_vendor_skipped",
       cat({{'A'}, v1_vendor("foo", v1_sub(1, {4, 1})), v1_vendor("gnu", v1_sub(1, {4, 2}))}),
       {{4, 1, 2, ""}},
       ""},
      {"section_tags_skipped",
       cat({{'A'}, v1_vendor("gnu", cat({v1_sub(2, {4, 5}), v1_sub(1, {6, 8})}))}),
       {{6, 1, 8, ""}},
       ""},
      {"four_bytes_not_read", {'A', 1, 2, 3}, {}, ""},
      {"vendor_length_too_small", {'A', 4, 0, 0, 0, 'g'}, {},
       "warning: attribute section length too small: 4"},
      {"string_without_nul",
       cat({{'A'}, v1_vendor("gnu", v1_sub(1, {6, 1, 5, 'a', 'b'}))}),
       {{5, 2, 0, "ab"}, {6, 1, 1, ""}},
       ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // 0x6ffffff5 is the GNU attributes section type, in place of the AArch64 type that the helper
    // uses by default.
    std::string path = assemble(std::string("attrs_v1_") + r.name,
                                attributes_section(r.contents, "0x6ffffff5"));
    capture c;
    // The target is named explicitly so that the generic ELF reader handles this AArch64 object.
    opened f(path, "elf64-little");
    ASSERT_TRUE(f.identified);
    // V1 is expected for all rows, including those whose contents yield no attributes.
    EXPECT_EQ(elf_tdata(f.file)->obj_attr_version, OBJ_ATTR_V1);
    EXPECT_EQ(v1_attrs(f.file, OBJ_ATTR_GNU), r.gnu);
    EXPECT_TRUE(v1_attrs(f.file, OBJ_ATTR_PROC).empty());
    if (r.message.empty()) {
      EXPECT_EQ(c.text(), "");
    } else {
      EXPECT_NE(c.text().find(r.message), std::string::npos) << c.text();
    }
    // Only this row holds the tags looked up below. Tag 102 is absent and must read as 0.
    if (std::string(r.name) == "gnu_values") {
      // Repeated high tags: the first one read answers.
      EXPECT_EQ(qel_elf_obj_attr_int_value(f.file, OBJ_ATTR_GNU, 100), 9u);
      EXPECT_EQ(qel_elf_obj_attr_int_value(f.file, OBJ_ATTR_GNU, 4), 7u);
      EXPECT_EQ(qel_elf_obj_attr_int_value(f.file, OBJ_ATTR_GNU, 102), 0u);
    }
  }
}

// ---- list operations and lookups ----

struct attr_list {
  // The three fields that the `oav2_list` operations maintain. The list does not own its nodes;
  // the test keeps them in a local array.
  obj_attr_v2_t *first = nullptr, *last = nullptr;
  uint32_t size = 0;
};

// Encodes each node as ten times its tag plus its value, so tag 3 with value 2 gives 32; values
// must stay below 10 to be readable. The walk also checks every back link, the tail pointer and
// the size, so each call validates the whole structure.
std::vector<uint64_t> order(const attr_list &l) {
  std::vector<uint64_t> out;
  const obj_attr_v2_t *prev = nullptr;
  for (obj_attr_v2_t *a = l.first; a; a = a->next) {
    EXPECT_EQ(a->prev, prev);
    prev = a;
    out.push_back(a->tag * 10 + a->val.uint);
  }
  EXPECT_EQ(l.last, prev);
  EXPECT_EQ(l.size, out.size());
  return out;
}

TEST(AttributeLists, LinkSortSwapAndRemoveKeepBothDirectionsConsistent) {
  obj_attr_v2_t n[6];
  // Rebuilds the list from the shared array. Both the header and the nodes used are cleared first,
  // since they may still hold links from the previous scenario.
  auto fresh = [&](attr_list &l, std::initializer_list<int> tags) {
    l = {};
    int i = 0;
    for (int t : tags) {
      n[i] = {};
      n[i].tag = uint64_t(t);
      n[i].val.uint = uint32_t(i);  // tells equal tags apart
      oav2_list::append(&l, &n[i]);
      i++;
    }
  };
  attr_list l;
  fresh(l, {3, 1, 3, 2, 1});
  oav2_list::sort(&l, oav2_attr_compare);
  // The tags 3, 1, 3, 2, 1 carry the values 0 to 4. Equal tags must keep their insertion order, so
  // 11 precedes 14 and 30 precedes 32.
  EXPECT_EQ(order(l), (std::vector<uint64_t>{11, 14, 23, 30, 32}));  // stable

  fresh(l, {1, 2, 3, 4});
  oav2_list::swap_nodes(&l, &n[0], &n[1]);  // neighbours at the head
  EXPECT_EQ(order(l), (std::vector<uint64_t>{21, 10, 32, 43}));
  // The expected orders require relinking of the nodes rather than an exchange of their contents:
  // n[0] still holds tag 1 after the first swap, only in second place.
  oav2_list::swap_nodes(&l, &n[3], &n[0]);  // apart, one at the tail
  EXPECT_EQ(order(l), (std::vector<uint64_t>{21, 43, 32, 10}));
  // n[0] stands after n[2] here, so this covers adjacent nodes passed in the opposite of their
  // list order.
  oav2_list::swap_nodes(&l, &n[0], &n[2]);  // neighbours at the tail, reversed
  EXPECT_EQ(order(l), (std::vector<uint64_t>{21, 43, 10, 32}));

  // `remove` returns the predecessor: null for the head n[1], and n[0] for the tail n[2].
  EXPECT_EQ(oav2_list::remove(&l, &n[1]), nullptr);
  EXPECT_EQ(oav2_list::remove(&l, &n[2]), &n[0]);
  EXPECT_EQ(order(l), (std::vector<uint64_t>{43, 10}));
  n[4] = {};
  n[4].tag = 5;
  n[4].val.uint = 4;
  oav2_list::insert_before(&l, &n[3], &n[4]);
  n[5] = {};
  n[5].tag = 6;
  n[5].val.uint = 5;
  // A null position means insertion at the end, so the tail pointer has to move to n[5].
  oav2_list::insert_before(&l, (obj_attr_v2_t *)nullptr, &n[5]);
  EXPECT_EQ(order(l), (std::vector<uint64_t>{54, 43, 10, 65}));
  EXPECT_EQ(oav2_list::pop_back(&l), &n[5]);
  EXPECT_EQ(oav2_list::pop_front(&l), &n[4]);
  EXPECT_EQ(order(l), (std::vector<uint64_t>{43, 10}));
  attr_list other;
  // Swapping with an empty list must carry over head, tail and size together; `order` checks all
  // three on both sides.
  oav2_list::swap_lists(&l, &other);
  EXPECT_EQ(order(l), (std::vector<uint64_t>{}));
  EXPECT_EQ(order(other), (std::vector<uint64_t>{43, 10}));
  EXPECT_EQ(oav2_list::pop_front(&l), nullptr);
}

TEST(AttributeLists, SubsectionOrderAndKnownTagNames) {
  auto make = [](const char *name, uint8_t optional, obj_attr_encoding_v2_t enc) {
    return _qel_elf_oav2_new_subsec(strdup(name), SUBSEC_PUBLIC, optional, enc);
  };
  oav2_subsec_list list{};
  for (auto *s : {make("b", 1, OA_ENC_ULEB128), make("a", 1, OA_ENC_NTBS),
                  make("b", 0, OA_ENC_NTBS), make("a", 1, OA_ENC_ULEB128)})
    _qel_elf_oav2_append_subsec(&list, s);
  oav2_list::sort(&list, oav2_subsec_compare);
  std::vector<std::string> got;
  for (auto *s = list.first; s; s = s->next)
    got.push_back(std::string(s->name) + char('0' + s->optional) + char('0' + s->encoding));
  // The key is name, then optional, then encoding: "b02" precedes "b11" although its encoding is
  // higher. In memory ULEB128 is 1 and NTBS 2, one more than the bytes 0 and 1 stored in a
  // section.
  EXPECT_EQ(got, (std::vector<std::string>{"a11", "a12", "b02", "b11"}));
  // Two subsections are called "b", and the lookup must give the first of them, the third node.
  // "ab" would sort between "a" and "b" and must not match either.
  EXPECT_EQ(_qel_elf_oav2_find_subsec(list.first, "b", true), list.first->next->next);
  EXPECT_EQ(_qel_elf_oav2_find_subsec(list.first, "ab", true), nullptr);
  // This removal must return a node still to be visited, unlike `oav2_list::remove`: a predecessor
  // would be null at the head and end the loop after one step.
  for (auto *s = list.first; s;) s = _qel_elf_oav2_remove_subsec(&list, s);
  EXPECT_EQ(list.size, 0u);
  EXPECT_EQ(list.last, nullptr);

  const elf_backend_data *bed = &elf64_aarch64_backend_record;
  struct {
    const char *subsec;
    uint64_t tag;
    const char *name;
  } names[] = {
      {"aeabi_feature_and_bits", 0, "Tag_Feature_BTI"},
      {"aeabi_feature_and_bits", 2, "Tag_Feature_GCS"},
      {"aeabi_feature_and_bits", 3, "Tag_unknown_3"},
      {"aeabi_pauthabi", 2, "Tag_PAuth_Schema"},
      {"aeabi_pauthabi", 0, "Tag_unknown_0"},
      {"gnu_testing_anything", 1, "GNUTestTag_1"},
      {"gnu_testing_anything", 2, "Tag_unknown_2"},
      {"aeabi_other", 0, "Tag_unknown_0"},
  };
  // A tag's name depends on the subsection as well as the number: tag 2 is known in both
  // "aeabi_feature_and_bits" and "aeabi_pauthabi", under different names. Anything unlisted falls
  // back to "Tag_unknown_" and the number.
  for (const auto &n : names) {
    char *name = _qel_elf_oav2_tag_name(bed, n.subsec, n.tag);
    EXPECT_STREQ(name, n.name) << n.subsec << " " << n.tag;
    // The returned name is allocated for the caller, even for unknown tags.
    free(name);
  }
  const obj_attr_known_subsec_t *pauth = _qel_elf_oav2_find_known_subsec(bed, "aeabi_pauthabi");
  ASSERT_NE(pauth, nullptr);
  EXPECT_EQ(pauth->optional, 0);
  // Known subsections belong to a back end, so the generic one has no entry for this AArch64 name.
  EXPECT_EQ(_qel_elf_oav2_find_known_subsec(&qel_elf64_generic_backend, "aeabi_pauthabi"),
            nullptr);
  EXPECT_STREQ(_qel_elf_oav2_optional_text(0), "required");
  EXPECT_STREQ(_qel_elf_oav2_encoding_text(OA_ENC_NTBS), "NTBS");
}

}  // namespace

namespace {

// Every byte of an attributes section and of a property note overwritten
// with a few telling values: the file still opens, and what is read stays
// within what the section could hold.
TEST(DamagedSections, EveryByteOverwritten) {
  const bytes attributes = cat(
      {{'A'}, features, subsection("aeabi_pauthabi", 0, 0, {1, 0, 2, 1}),
       subsection("vendor_s", 1, 1, cat({{5}, text("ab")}))});
  // Both sections are placed in one object, so a single assembled file serves as the base for all
  // variants.
  const std::string source =
      attributes_section(attributes) +
      property_note({FEATURE_WORD, 4, 3, 0, 1, 8, 0x1000, 0, 0xb0000000, 4, 1, 0});
  auto original = elf_test::read_file(assemble("damage_base", source));
  for (const char *section : {".ARM.attributes", ".note.gnu.property"}) {
    size_t hdr = elf_test::section_header_at(original, elf_test::section_index(original, section));
    // In an ELF64 section header, sh_offset is at 24 and sh_size at 32; they locate the section's
    // bytes within the file image.
    size_t offset = size_t(elf_test::get64(original, hdr + 24, false));
    size_t size = size_t(elf_test::get64(original, hdr + 32, false));
    for (size_t i = 0; i < size; i++) {
      // 0x7f and 0x80 lie on either side of the ULEB128 continuation bit, and 7 is the smallest
      // subsection length.
      for (uint8_t value : {0x00, 0x01, 0x07, 0x7f, 0x80, 0xff}) {
        // Starts from the undamaged image each time, so exactly one position is overwritten per
        // variant.
        auto b = original;
        b[offset + i] = value;
        SCOPED_TRACE(std::string(section) + " byte " + std::to_string(i) + " = " +
                     std::to_string(value));
        capture c;
        opened f(elf_test::write_file("damaged.o", b));
        ASSERT_TRUE(f.identified);
        size_t attrs = 0;
        for (const subsec_view &s : subsections_of(f.file)) attrs += 1 + s.attrs.size();
        // Each subsection and each attribute takes at least one byte, so more records than section
        // bytes would mean reading outside the section. For properties, the limit is the three the
        // note was built with.
        EXPECT_LE(attrs, attributes.size());
        EXPECT_LE(properties_of(f.file).size(), 3u);
      }
    }
  }
}

}  // namespace
