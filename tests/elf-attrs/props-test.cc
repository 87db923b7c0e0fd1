// Program-property notes read while files are opened: real clang/lld
// output against llvm-readelf-19, then assembled and hand-made notes with
// odd or lying sizes, in both ELF classes and byte orders.
#include <gtest/gtest.h>

#include "attrs-fixtures.h"
#include "objfile/aarch64/aarch64-attrs.h"

using namespace attrs_test;
using elf_test::capture;
using elf_test::opened;

namespace {

constexpr uint32_t number = property_number;
constexpr uint32_t FEATURE = GNU_PROPERTY_AARCH64_FEATURE_1_AND;

// The feature bits llvm-readelf-19 prints for a file's property note.
uint32_t readelf_feature_bits(const std::string &path) {
  // Takes the expected value from an independent reader's text. A line naming BTI and PAC gives 1
  // | 2 = 3. A missing feature line gives 0, which the caller treats as a failed setup.
  std::string out = elf_test::run("llvm-readelf-19 -n '" + path + "'");
  size_t at = out.find("aarch64 feature:");
  if (at == std::string::npos) return 0;
  // Cuts out the one line, so that the same words elsewhere in the output cannot set a bit.
  std::string line = out.substr(at, out.find('\n', at) - at);
  uint32_t bits = 0;
  if (line.find("BTI") != std::string::npos) bits |= 1;
  if (line.find("PAC") != std::string::npos) bits |= 2;
  if (line.find("GCS") != std::string::npos) bits |= 4;
  return bits;
}

// Covers objects, executables and shared files, so notes written by the compiler and notes merged
// by the linker are both read.
TEST(PropertyNotes, ClangAndLldNotesAgreeWithReadelf) {
  struct row {
    const char *name;
    bool big;
    const char *protection;
    const char *link;
    const char *target_name;
  } rows[] = {
      {"std_obj", false, "standard", "", "elf64-littleaarch64"},
      {"std_obj_be", true, "standard", "", "elf64-bigaarch64"},
      {"bti_obj", false, "bti", "", "elf64-littleaarch64"},
      {"pac_exe", false, "pac-ret", "exe", "elf64-littleaarch64"},
      {"std_exe", false, "standard", "exe", "elf64-littleaarch64"},
      {"std_shared", false, "standard", "shared", "elf64-littleaarch64"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string path = elf_test::build(
        r.name, elf_test::sample_c,
        r.big ? "aarch64_be-none-elf" : "aarch64-none-elf", r.link,
        std::string("-fPIC -mbranch-protection=") + r.protection);
    uint32_t expected = readelf_feature_bits(path);
    // Without this check a toolchain that emitted no note would show up as a confusing mismatch
    // further down.
    ASSERT_NE(expected, 0u) << "no property note from the toolchain";
    capture c;
    opened f(path);
    ASSERT_TRUE(f.identified);
    EXPECT_STREQ(f.file->target->name, r.target_name);
    EXPECT_EQ(properties_of(f.file),
              (std::vector<property_view>{{FEATURE, 4, expected, number}}));
    EXPECT_EQ(c.text(), "");
  }
}

// Damage has three outcomes. A bad descriptor size rejects that note but keeps earlier properties.
// A bad entry size discards everything, even properties from an earlier valid note. An unsupported
// type is reported and skipped, and reading goes on. Repeated types are combined by OR, so 1 and 4
// give 5.
TEST(PropertyNotes, OddAndCorruptNotes) {
  // Put in front of a damaged note, this shows whether properties already read survive. Its fourth
  // word pads the 4-byte value to the 8-byte entry alignment of ELF64.
  const std::string valid = property_note({FEATURE, 4, 1, 0});
  struct row {
    const char *name;
    std::string source;
    std::vector<std::string> messages;  // each must appear, in order
    std::vector<property_view> properties;
    uint32_t file_flags = 0;            // bits 14 and 15 of the ELF flags
    bool big = false;
  } rows[] = {
      {"descsz_0", valid + property_note({}),
       {"corrupt GNU_PROPERTY_TYPE (5) size: 0\n"},
       {{FEATURE, 4, 1, number}}},
      {"descsz_12", valid + property_note({0xb0000000, 4, 3, 0}, 12),
       {"corrupt GNU_PROPERTY_TYPE (5) size: 0xc\n"},
       {{FEATURE, 4, 1, number}}},
      {"datasz_past_end",
       valid + property_note({0xb0000000, 4, 3, 0, 1, 0x100}),
       {"corrupt GNU_PROPERTY_TYPE (5) type (0x1) datasz: 0x100\n"},
       {}},
      {"and_sets_accumulate",
       property_note({0xb0000001, 4, 1, 0, 0xb0000001, 4, 2, 0}),
       {},
       {{0xb0000001, 4, 3, number}}},
      {"unknown_generic_type_then_more",
       property_note({0x100, 0, FEATURE, 4, 2, 0}),
       {"unsupported GNU_PROPERTY_TYPE (5) type: 0x100\n"},
       {{FEATURE, 4, 2, number}}},
      {"stack_size", property_note({1, 8, 0x9abcdef0, 0x12345678}),
       {},
       {{1, 8, 0x123456789abcdef0, number}}},
      {"stack_size_be", property_note({1, 8, 0x12345678, 0x9abcdef0}),
       {},
       {{1, 8, 0x123456789abcdef0, number}},
       0,
       true},
      {"stack_size_wrong",
       property_note({0xb0000000, 4, 1, 0, 1, 4, 5, 0}),
       {"corrupt stack size: 0x4\n"},
       {}},
      {"no_copy_size", property_note({2, 4, 0, 0}),
       {"corrupt no copy on protected size: 0x4\n"},
       {}},
      {"memory_seal_size", property_note({3, 4, 0, 0}),
       {"corrupt memory sealing size: 0x4\n"},
       {}},
      {"and_set_size", property_note({0xb0000000, 8, 1, 0}),
       {"error: ", "<corrupt property (0xb0000000) size: 0x8>\n"},
       {}},
      {"feature_size", valid + property_note({FEATURE, 8, 1, 0}),
       {"error: ", "<corrupt AArch64 used size: 0x8>\n"},
       {}},
      {"feature_twice", property_note({FEATURE, 4, 1, 0, FEATURE, 4, 4, 0}),
       {},
       {{FEATURE, 4, 5, number}}},
      {"feature_twice_be",
       property_note({FEATURE, 4, 1, 0, FEATURE, 4, 4, 0}),
       {},
       {{FEATURE, 4, 5, number}},
       0,
       true},
      {"other_processor_and_user_types",
       property_note({0xc0000001, 4, 1, 0, 0xe0000000, 0}),
       {"type: 0xc0000001\n", "type: 0xe0000000\n"},
       {}},
      {"kept_sorted",
       property_note({FEATURE, 4, 1, 0, 3, 0, 0xb0000000, 4, 1, 0}),
       {},
       {{3, 0, 0, number}, {0xb0000000, 4, 1, number}, {FEATURE, 4, 1, number}}},
      {"needed_indirect_access", property_note({0xb0008000, 4, 1, 0}),
       {},
       {{0xb0008000, 4, 1, number}},
       ELF_HAS_INDIRECT_EXTERN_ACCESS | ELF_HAS_NO_COPY_ON_PROTECTED},
      {"no_copy_on_protected", property_note({2, 0}),
       {},
       {{2, 0, 0, number}},
       ELF_HAS_NO_COPY_ON_PROTECTED},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string path = assemble(std::string("note_") + r.name, r.source, r.big);
    capture c;
    opened f(path);
    ASSERT_TRUE(f.identified);
    std::string text = c.text();
    size_t at = 0;
    // As in the attribute tests, searching onwards from the last match enforces the order of the
    // messages.
    for (const std::string &m : r.messages) {
      size_t found = text.find(m, at);
      EXPECT_NE(found, std::string::npos) << m << " not in: " << text;
      if (found != std::string::npos) at = found + m.size();
    }
    // Without this, an unexpected diagnostic in a row that lists none would go unnoticed.
    if (r.messages.empty()) {
      EXPECT_EQ(text, "");
    }
    // The list is compared in order, so this also checks sorting by type: "kept_sorted" supplies
    // the feature entry first and expects it last.
    EXPECT_EQ(properties_of(f.file), r.properties);
    // Masks the flags down to the two that properties can set here. Type 0xb0008000 with value 1
    // sets both, while type 2 sets just the no-copy flag.
    EXPECT_EQ(elf_tdata(f.file)->flags &
                  (ELF_HAS_INDIRECT_EXTERN_ACCESS | ELF_HAS_NO_COPY_ON_PROTECTED),
              r.file_flags);
  }
}

// The 8-byte feature entry is an error for the AArch64 target, but here its type is not
// interpreted, so neither its size nor the type 0xc0000001 causes a message. The generic entry
// 0xb0000000 is still kept.
TEST(PropertyNotes, GenericTargetSkipsProcessorTypesSilently) {
  std::string path = assemble(
      "note_generic",
      property_note({0xb0000000, 4, 6, 0, FEATURE, 8, 1, 0, 0xc0000001, 0}));
  capture c;
  // Naming the target keeps the file from being opened by the AArch64 back end.
  opened f(path, "elf64-little");
  ASSERT_TRUE(f.identified);
  EXPECT_EQ(c.text(), "");
  EXPECT_EQ(properties_of(f.file),
            (std::vector<property_view>{{0xb0000000, 4, 6, number}}));
}

// ELF32 (ILP32) files align property entries to 4 bytes and carry a
// 4-byte stack size.
TEST(PropertyNotes, Ilp32NotesUseFourByteEntries) {
  // In "feature12" a 12-byte descriptor is valid, although ELF64 rejects that size. In
  // "feature_and_or" the second entry starts directly at the fourth word, with no padding after
  // the first value. The stack size must be 4 bytes here, so the 8-byte form that ELF64 requires
  // is reported as corrupt.
  struct row {
    const char *name;
    std::vector<uint32_t> words;
    std::string message;
    std::vector<property_view> properties;
  } rows[] = {
      {"stack4", {1, 4, 0x1234}, "", {{1, 4, 0x1234, number}}},
      {"stack8", {1, 8, 1, 0}, "corrupt stack size: 0x8\n", {}},
      {"feature12", {FEATURE, 4, 3}, "", {{FEATURE, 4, 3, number}}},
      {"feature_and_or",
       {FEATURE, 4, 2, 0xb0008001, 4, 8},
       "",
       {{0xb0008001, 4, 8, number}, {FEATURE, 4, 2, number}}},
  };
  // The same words serve both byte orders because `note_bytes` encodes them as numbers; the
  // expected properties are identical.
  for (bool big : {false, true}) {
    for (const row &r : rows) {
      SCOPED_TRACE(std::string(r.name) + (big ? " big" : " little"));
      // Type 7 is SHT_NOTE, flag 2 is SHF_ALLOC, and the alignment 4 matches the entry alignment
      // under test.
      auto bytes = make_elf32(big, ".note.gnu.property", 7, 2, 4,
                              note_bytes(big, r.words));
      capture c;
      opened f(elf_test::write_file(std::string("ilp32_") + r.name +
                                        (big ? "_be.o" : "_le.o"),
                                    bytes));
      ASSERT_TRUE(f.identified);
      // No target is named on opening, so this confirms that the ELF class and byte order alone
      // selected the right one.
      EXPECT_STREQ(f.file->target->name,
                   big ? "elf32-bigaarch64" : "elf32-littleaarch64");
      if (r.message.empty())
        EXPECT_EQ(c.text(), "");
      else
        EXPECT_NE(c.text().find(r.message), std::string::npos) << c.text();
      EXPECT_EQ(properties_of(f.file), r.properties);
    }
  }
}

}  // namespace
