// The merge of ARM EABI attributes and e_flags, input by input into an
// elf32-littlearm output: clang-19 objects of several cores and float
// ABIs, some with attribute values set by hand for the table rows no
// compiler option reaches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link-test-util.h"
#include "objfile/arm/elf32-arm.h"
#include "objfile/elf/elf-attrs.h"
#include "objfile/qel-core.h"
#include "objfile/qel-link.h"
#include "tests/elf/elf-fixtures.h"
#include "tests/testlib/scratch.h"

namespace {

struct ArmMerge : testing::Test {
  testlib::scratch_dir dir{"arm-merge"};
  qel *output = nullptr;
  qel_link_info link{};
  std::vector<qel *> inputs;
  int count = 0;

  void SetUp() override { fresh(); }
  void TearDown() override { close(); }
  void close() {
    if (output) qel_close_without_writing(output);
    output = nullptr;
    for (qel *f : inputs) qel_close_file(f);
    inputs.clear();
  }
  void fresh() {
    close();
    link = {};
    output = qel_open_write(dir.file("out").c_str(), "elf32-littlearm");
    ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
    link.output_file = output;
  }
  std::string compile(const std::string &flags) {
    const std::string name = "f" + std::to_string(count++);
    linktest::write_file(dir.file(name + ".c"),
                         "int " + name + "(int a) { return a * 3; }\n"
                         "double d" + name + "(double x) { return x * 2; }\n");
    const std::string object = dir.file(name + ".o");
    bool ok = false;
    std::string log = linktest::shell("clang-19 -O1 " + flags + " -c '" +
                                          dir.file(name + ".c") + "' -o '" +
                                          object + "' 2>&1",
                                      &ok);
    EXPECT_TRUE(ok) << log;
    return object;
  }
  qel *add(const std::string &flags) {
    qel *f = linktest::open_object(compile(flags));
    if (f) inputs.push_back(f);
    return f;
  }
};

obj_attr_v1_t &attr(qel *file, int tag) {
  return elf_tdata(file)->known_obj_attributes[OBJ_ATTR_PROC][tag];
}

constexpr const char *V7A = "--target=armv7a-none-eabi";
constexpr const char *V7EM = "--target=thumbv7em-none-eabi";

// Two objects merged in order: the result, the merged values and the
// messages.
TEST_F(ArmMerge, PairsOfCompiledObjects) {
  struct row {
    const char *first, *second;
    bool ok;
    std::vector<std::pair<int, uint32_t>> merged;
    const char *message;  // a substring of the reports, or "" for none
  } rows[] = {
      {V7A, V7A, true, {{6, 10}, {7, 'A'}, {18, 4}, {26, 2}}, ""},
      {"--target=armv6-none-eabi", V7A, true, {{6, 10}, {7, 'A'}}, ""},
      {V7A, "--target=armv8a-none-eabi", true, {{6, 14}}, ""},
      {V7A, "--target=armv7a-none-eabi -mfloat-abi=hard", false, {},
       "uses VFP register arguments, "},
      {"--target=armv7a-none-eabi -mfloat-abi=hard", V7A, false, {},
       "uses VFP register arguments, "},
      {"--target=armv7a-none-eabi -mfloat-abi=hard -mfpu=vfpv3-d16",
       "--target=armv7a-none-eabi -mfloat-abi=hard -mfpu=neon", true,
       {{10, 3}, {28, 1}}, ""},
      {V7A, V7EM, false, {}, "conflicting architecture profiles M/A"},
      {V7EM, "--target=thumbv7m-none-eabi", true, {{6, 13}, {7, 'M'}}, ""},
      {"--target=thumbv8m.base-none-eabi", "--target=armv8a-none-eabi", false,
       {}, "conflicting CPU architectures ARM v8-M.baseline vs ARM v8 in"},
      {V7A, "--target=armv7a-none-eabi -fshort-wchar", true, {{18, 4}},
       "uses 2-byte wchar_t yet the output is to use 4-byte wchar_t"},
      {V7A, "--target=armv7a-none-eabi -fshort-enums", true, {{26, 2}},
       "uses variable-size enums yet the output is to use 32-bit enums"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.first) + " + " + r.second);
    fresh();
    qel *a = add(r.first), *b = add(r.second);
    ASSERT_TRUE(a && b);
    elf_test::capture said;
    EXPECT_TRUE(elf32_arm_merge_file_flags(a, &link));
    EXPECT_EQ(elf32_arm_merge_file_flags(b, &link), r.ok) << said.text();
    for (auto [tag, value] : r.merged) EXPECT_EQ(attr(output, tag).i, value) << tag;
    if (*r.message)
      EXPECT_NE(said.text().find(r.message), std::string::npos) << said.text();
    else
      EXPECT_EQ(said.text(), "");
    EXPECT_EQ(elf_elfheader(output)->e_flags, 0x5000000u);
  }
}

// Architecture and FP-architecture values no compiler option pairs up,
// set on a compiled object.
TEST_F(ArmMerge, ArchitectureTables) {
  struct row {
    int tag;
    uint32_t out, in;
    const char *out_compat, *in_compat;  // Tag_also_compatible_with or null
    int merged;                          // -1: the merge fails
    const char *compat;                  // the output's afterwards, or null
  } rows[] = {
      {6, 11, 10, nullptr, nullptr, 10, nullptr},
      // v4T and v6-M alone merge as rows say; each also compatible with
      // the other keeps v4T with the secondary v6-M.
      {6, 2, 11, nullptr, nullptr, 9, nullptr},
      {6, 2, 11, "\x06\x0b", "\x06\x02", 2, "\x06\x0b"},
      {6, 10, 11, nullptr, "\x06\x02", 10, nullptr},
      {6, 16, 14, nullptr, nullptr, -1, nullptr},
      // Equal v8.x-A values link; mixing them with v8 does not.
      {6, 18, 18, nullptr, nullptr, 18, nullptr},
      {6, 19, 19, nullptr, nullptr, 19, nullptr},
      {6, 20, 20, nullptr, nullptr, 20, nullptr},
      {6, 18, 14, nullptr, nullptr, -1, nullptr},
      {6, 22, 19, nullptr, nullptr, 22, nullptr},
      {6, 21, 18, nullptr, nullptr, -1, nullptr},
      {6, 10, 23, nullptr, nullptr, -1, nullptr},
      {10, 3, 4, nullptr, nullptr, 3, nullptr},
      {10, 6, 3, nullptr, nullptr, 5, nullptr},
      {10, 7, 2, nullptr, nullptr, 7, nullptr},
      {7, 'S', 'A', nullptr, nullptr, 'A', nullptr},
      {7, 'A', 'S', nullptr, nullptr, 'A', nullptr},
      {7, 'R', 'M', nullptr, nullptr, -1, nullptr},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.tag << ": " << r.out << " + " << r.in);
    fresh();
    qel *a = add(V7A), *b = add(V7A);
    ASSERT_TRUE(a && b);
    attr(a, r.tag).i = r.out;
    attr(b, r.tag).i = r.in;
    if (r.out_compat) attr(a, 65).s = const_cast<char *>(r.out_compat);
    if (r.in_compat) attr(b, 65).s = const_cast<char *>(r.in_compat);
    if (r.tag == 7) attr(a, 6).i = attr(b, 6).i = 10;
    elf_test::capture said;
    ASSERT_TRUE(elf32_arm_merge_file_flags(a, &link));
    EXPECT_EQ(elf32_arm_merge_file_flags(b, &link), r.merged >= 0) << said.text();
    if (r.merged >= 0) {
      EXPECT_EQ(attr(output, r.tag).i, uint32_t(r.merged));
    }
    const char *compat = attr(output, 65).s;
    if (r.compat) {
      EXPECT_STREQ(compat ? compat : "", r.compat);
    } else if (r.merged >= 0 && r.tag == 6) {
      EXPECT_EQ(compat, nullptr);
    }
  }
}

// Tag_ABI_VFP_args of a second input against the output's, with both
// files' Tag_ABI_FP_number_model: an output that uses no floating point,
// or whose arguments suit either convention (3), takes the input's; an
// input without floating point, or suiting either, changes nothing; any
// other difference fails, naming the file that passes arguments in VFP
// registers first.  The other tags are merged all the same.
TEST_F(ArmMerge, VfpArgumentsMergeByNumberModel) {
  struct row {
    uint32_t out_vfp, out_model, in_vfp, in_model;
    int merged;             // the output's value, -1 when the merge fails
    bool input_named_first;  // in the failure's message
  } rows[] = {
      {0, 0, 1, 3, 1, false},  {1, 3, 0, 0, 1, false}, {3, 3, 1, 3, 1, false},
      {1, 3, 3, 3, 1, false},  {0, 3, 1, 3, -1, true}, {1, 3, 0, 3, -1, false},
      {1, 1, 1, 3, 1, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << "out " << r.out_vfp << "/" << r.out_model << ", in "
                                    << r.in_vfp << "/" << r.in_model);
    fresh();
    qel *a = add(V7A), *b = add(V7A);
    ASSERT_TRUE(a && b);
    attr(a, 28).i = r.out_vfp;
    attr(a, 23).i = r.out_model;
    attr(b, 28).i = r.in_vfp;
    attr(b, 23).i = r.in_model;
    attr(b, 6).i = 14;  // v8: merged whatever the arguments say
    elf_test::capture said;
    ASSERT_TRUE(elf32_arm_merge_file_flags(a, &link));
    EXPECT_EQ(elf32_arm_merge_file_flags(b, &link), r.merged >= 0) << said.text();
    EXPECT_EQ(attr(output, 6).i, 14u);
    if (r.merged >= 0) {
      EXPECT_EQ(attr(output, 28).i, uint32_t(r.merged));
      EXPECT_EQ(said.text().find("VFP register arguments"), std::string::npos) << said.text();
    } else {
      // The output's value is named by the input it came from.
      const std::string first = r.input_named_first ? b->filename : a->filename;
      const std::string second = r.input_named_first ? a->filename : b->filename;
      EXPECT_NE(said.text().find("error: " + first + " uses VFP register arguments, " + second +
                                 " does not"),
                std::string::npos)
          << said.text();
    }
  }
}

// e_flags of the second input against the first's, with the reports.
TEST_F(ArmMerge, PrivateFlags) {
  struct row {
    uint32_t out, in;
    bool ok;
    const char *message;
  } rows[] = {
      {0x5000000, 0x4000000, true, ""},
      {0x4000000, 0x5000000, true, ""},
      {0x5000000, 0x2000000, false,
       "has EABI version 2, but target"},
      {0x5000000, 0x5800000, false, "is already in final BE8 format"},
      {0x4, 0xc, false, "is compiled for APCS-26, whereas target"},
      {0x10, 0x0, false, "passes floats in integer registers, whereas"},
      {0x400, 0x0, false, "uses FPA instructions, whereas"},
      {0x4, 0x0, true, "does not support interworking, whereas"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.out << " + " << r.in);
    fresh();
    qel *a = add(V7A), *b = add(V7A);
    ASSERT_TRUE(a && b);
    elf_elfheader(a)->e_flags = r.out;
    elf_elfheader(b)->e_flags = r.in;
    elf_test::capture said;
    ASSERT_TRUE(elf32_arm_merge_file_flags(a, &link));
    EXPECT_EQ(elf32_arm_merge_file_flags(b, &link), r.ok) << said.text();
    EXPECT_EQ(elf_elfheader(output)->e_flags, r.out);
    if (*r.message)
      EXPECT_NE(said.text().find(r.message), std::string::npos) << said.text();
    else
      EXPECT_EQ(said.text(), "");
  }
}

// An input whose first section is data still has its flags checked
// against the output when it carries code further on.
TEST_F(ArmMerge, FlagsOfAnInputWithDataFirstAreChecked) {
  linktest::write_file(dir.file("d.c"),
                       "int table[4] = {1, 2, 3, 4};\n"
                       "__attribute__((section(\".text.late\"))) int f(void) { return 1; }\n");
  bool ok = false;
  linktest::shell("clang-19 --target=armv7a-none-eabi -fdata-sections -O1 -c '" +
                      dir.file("d.c") + "' -o '" + dir.file("d.o") + "' 2>&1",
                  &ok);
  ASSERT_TRUE(ok);
  qel *a = add(V7A);
  qel *b = linktest::open_object(dir.file("d.o"));
  ASSERT_TRUE(a && b);
  inputs.push_back(b);
  elf_elfheader(b)->e_flags = 0x2000000;
  elf_test::capture said;
  ASSERT_TRUE(elf32_arm_merge_file_flags(a, &link));
  EXPECT_FALSE(elf32_arm_merge_file_flags(b, &link));
  EXPECT_NE(said.text().find("EABI version 2"), std::string::npos);
}

}  // namespace

namespace {

// The output's no-warning flags silence the wchar_t and enum warnings;
// a first input with both the current and the legacy MP-extension tags
// fails, and a legacy value alone moves to the current tag.
TEST_F(ArmMerge, SilencedWarningsAndTheLegacyMpTag) {
  qel *a = add(V7A), *b = add("--target=armv7a-none-eabi -fshort-wchar -fshort-enums");
  ASSERT_TRUE(a && b);
  elf32_arm_tdata(output)->no_wchar_size_warning = 1;
  elf32_arm_tdata(output)->no_enum_size_warning = 1;
  {
    elf_test::capture said;
    ASSERT_TRUE(elf32_arm_merge_file_flags(a, &link));
    EXPECT_TRUE(elf32_arm_merge_file_flags(b, &link));
    EXPECT_EQ(said.text(), "");
  }
  for (uint32_t current : {0u, 1u}) {
    SCOPED_TRACE(current);
    fresh();
    qel *c = add(V7A);
    ASSERT_TRUE(c);
    attr(c, 70).i = 2;
    attr(c, 42).i = current;
    elf_test::capture said;
    EXPECT_EQ(elf32_arm_merge_file_flags(c, &link), current == 0);
    EXPECT_EQ(attr(output, 42).i, 2u);
    EXPECT_EQ(attr(output, 70).i, 0u);
    EXPECT_EQ(said.text().find("has both the current and legacy") != std::string::npos,
              current != 0);
  }
}

}  // namespace
