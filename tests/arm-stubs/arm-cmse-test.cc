// Secure-gateway veneers: the entry-function checks, the import-library
// checks with their layout, veneer placement in ".gnu.sgstubs", and the
// veneer words against llvm-mc-19's SG and B.W.
#include <gtest/gtest.h>

#include <vector>

#include "objfile/arm/arm-cmse.h"
#include "objfile/arm/arm-stubs.h"
#include "tests/arm-stubs/arm-asm.h"

namespace {

// Checks the secure-gateway code from the facts about one entry symbol down to the bytes of its
// veneer. good_entry describes a symbol pair that passes the checks, and the entry test spoils it
// in one way per row to pin down status and message. The import-library tests turn symbol
// addresses into section offsets, and the minimum size they yield is where the placement step
// starts putting veneers that have no fixed offset. The last test compares a filled veneer with
// assembled code in both byte orders.
arm_cmse_entry_facts good_entry() {
  arm_cmse_entry_facts f;
  f.special_name = "__acle_se_foo";
  f.special_defined = f.special_function = true;
  f.standard_linked = f.standard_defined = f.standard_function = true;
  f.same_section = f.same_value = f.standard_output = true;
  f.standard_size = 4;
  return f;
}

TEST(CmseEntry, ChecksInOrderWithTheirMessages) {
  using S = arm_cmse_entry_status;
  EXPECT_STREQ(arm_cmse_standard_name("__acle_se_foo"), "foo");
  // The prefix includes the underscore after "se", so a name without it has no standard name.
  EXPECT_EQ(arm_cmse_standard_name("__acle_sefoo"), nullptr);
  EXPECT_TRUE(arm_cmse_output_is_v8m(16, 'M'));
  EXPECT_FALSE(arm_cmse_output_is_v8m(13, 'M'));  // v7E-M
  EXPECT_FALSE(arm_cmse_output_is_v8m(17, 'A'));

  EXPECT_EQ(arm_cmse_check_entry(good_entry()).status, S::make_veneer);
  struct row {
    void (*change)(arm_cmse_entry_facts &);
    S status;
    const char *message;
  };
  // The third and fourth rows differ only in standard_local: an unlinked standard symbol is
  // reported as invalid when a local one exists and as absent otherwise. A skip may be silent, as
  // for differing values, or carry a message, as for a function that is not output.
  const row rows[] = {
      {[](arm_cmse_entry_facts &f) { f.special_local = true; }, S::error,
       "invalid special symbol `__acle_se_foo'; it must be a global or weak function symbol"},
      {[](arm_cmse_entry_facts &f) { f.special_function = false; }, S::error,
       "invalid special symbol `__acle_se_foo'; it must be a global or weak function symbol"},
      {[](arm_cmse_entry_facts &f) { f.standard_linked = false; f.standard_local = true; },
       S::error, "invalid standard symbol `foo'; it must be a global or weak function symbol"},
      {[](arm_cmse_entry_facts &f) { f.standard_linked = false; }, S::error,
       "absent standard symbol `foo'"},
      {[](arm_cmse_entry_facts &f) { f.standard_function = false; }, S::error,
       "invalid standard symbol `foo'; it must be a global or weak function symbol"},
      {[](arm_cmse_entry_facts &f) { f.same_section = false; }, S::error,
       "`foo' and its special symbol are in different sections"},
      {[](arm_cmse_entry_facts &f) { f.same_value = false; }, S::skip, ""},
      {[](arm_cmse_entry_facts &f) { f.standard_output = false; }, S::skip,
       "entry function `foo' not output"},
      {[](arm_cmse_entry_facts &f) { f.standard_size = 0; }, S::error,
       "entry function `foo' is empty"},
      {[](arm_cmse_entry_facts &f) { f.special_name = "foo"; }, S::skip, ""},
  };
  for (const row &r : rows) {
    // A fresh copy for each row keeps one row's change from leaking into the next.
    arm_cmse_entry_facts f = good_entry();
    r.change(f);
    const arm_cmse_entry_result got = arm_cmse_check_entry(f);
    EXPECT_EQ(got.status, r.status) << r.message;
    EXPECT_EQ(got.message, r.message);
  }
}

// Makes an import symbol that passes the checks when value is a multiple of 8 at or above the
// base; the failure tests then spoil a single property.
arm_cmse_import_symbol entry(const char *name, qel_vma value) {
  arm_cmse_import_symbol s;
  s.name = name;
  s.absolute = s.global = s.function = s.thumb = true;
  s.value = value;
  s.size = 8;
  return s;
}

constexpr qel_vma kBase = 0x10000;

TEST(CmseImportLibrary, LayoutOfFixedVeneers) {
  // The library leaves a hole at 16. The hole is not reused: the minimum size is the end of the
  // highest veneer, 24 + 8 = 32.
  const std::vector<arm_cmse_import_symbol> lib = {entry("a", kBase), entry("b", kBase + 8),
                                                   entry("c", kBase + 24)};
  const arm_cmse_import_layout layout = arm_cmse_check_import_library(lib, kBase);
  EXPECT_FALSE(layout.failed);
  EXPECT_EQ(layout.min_size, 32u);
  // A veneer the scan made but the library does not list comes at 32.
  const std::vector<uint64_t> fixed = {0, 8, 24, ~uint64_t(0)};
  // An offset of all ones marks a veneer without a fixed place. It goes to 32 and ends at 40,
  // which rounds up to a section size of 64.
  const arm_cmse_placement placed = arm_cmse_place_veneers(fixed, layout.min_size);
  EXPECT_EQ(placed.offsets, (std::vector<uint64_t>{0, 8, 24, 32}));
  EXPECT_EQ(placed.section_size, 64u);
}

TEST(CmseImportLibrary, FailedEntries) {
  // Shared by the failing calls below, and still zero at the end because a rejected symbol does
  // not store an offset.
  uint64_t offset = 0;
  EXPECT_EQ(arm_cmse_check_import_symbol(entry("m", kBase + 4), kBase, &offset),
            arm_cmse_import_status::misaligned);
  EXPECT_EQ(arm_cmse_import_message(arm_cmse_import_status::misaligned, "m"),
            "offset of veneer for entry function `m' not a multiple of its size");
  arm_cmse_import_symbol sized = entry("s", kBase);
  sized.size = 4;
  EXPECT_EQ(arm_cmse_check_import_symbol(sized, kBase, &offset), arm_cmse_import_status::bad_size);
  arm_cmse_import_symbol arm = entry("x", kBase);
  arm.thumb = false;
  EXPECT_EQ(arm_cmse_check_import_symbol(arm, kBase, &offset), arm_cmse_import_status::not_entry);
  EXPECT_EQ(arm_cmse_import_message(arm_cmse_import_status::not_entry, "x"),
            "invalid import library entry: `x'; symbol should be absolute, global and refer to "
            "Thumb functions");
  // The distance from the base is a multiple of 8 here, so only the position below the base can be
  // the reason for the failure.
  EXPECT_EQ(arm_cmse_check_import_symbol(entry("low", kBase - 8), kBase, &offset),
            arm_cmse_import_status::below_base);
  EXPECT_EQ(offset, 0u);
  // A library whose first veneer is not at the section's start.
  const std::vector<arm_cmse_import_symbol> moved = {entry("a", kBase + 8)};
  arm_cmse_import_layout layout = arm_cmse_check_import_library(moved, kBase);
  EXPECT_TRUE(layout.failed);
  EXPECT_TRUE(layout.start_moved);
  // An empty one fails the same way.
  layout = arm_cmse_check_import_library({}, kBase);
  EXPECT_TRUE(layout.start_moved);
  // After a failure later entries no longer move the layout.
  const std::vector<arm_cmse_import_symbol> mixed = {entry("a", kBase), entry("m", kBase + 4),
                                                     entry("z", kBase + 64)};
  layout = arm_cmse_check_import_library(mixed, kBase);
  EXPECT_TRUE(layout.failed);
  // Only "a" counts, giving 0 + 8. Had "z" at offset 64 still been taken in, the size would be 72.
  EXPECT_EQ(layout.min_size, 8u);
}

TEST(CmseVeneers, PlacementRoundsToThirtyTwo) {
  // Five veneers of 8 bytes take 40 bytes, so the section grows to 64, while no veneers at all
  // leave it at 0 with no minimum of 32.
  const std::vector<uint64_t> fresh(5, ~uint64_t(0));
  const arm_cmse_placement placed = arm_cmse_place_veneers(fresh, 0);
  EXPECT_EQ(placed.offsets, (std::vector<uint64_t>{0, 8, 16, 24, 32}));
  EXPECT_EQ(placed.section_size, 64u);
  EXPECT_EQ(arm_cmse_place_veneers({}, 0).section_size, 0u);
}

TEST(CmseVeneers, VeneerWordsAndTheSgTest) {
  for (const bool be : {false, true}) {
    std::string log;
    const auto code = armtest::assemble_text(
        be ? "thumbebv8m.main-none-eabi" : "thumbv8m.main-none-eabi",
        ".syntax unified\n.thumb\nveneer: sg\n b.w entry\n.org 0x40\nentry: bx lr\n", &log,
        "+8msecext");
    ASSERT_TRUE(code) << log;
    std::vector<qel_byte> out(CMSE_VENEER_SIZE);
    arm_stub_fill_request q;
    q.kind = STUB_CMSE_GATEWAY;
    // The entry label is at 0x40, and bit 0 is set because the symbol is a Thumb function.
    q.symbol_value = 0x41;
    // The assembler's big-endian object has big-endian instructions, so the veneer must be written
    // in the BE32 order to compare equal.
    q.order = be ? arm_byte_order::be32() : arm_byte_order::little();
    ASSERT_EQ(arm_stub_fill(q, out), arm_stub_fill_status::ok);
    EXPECT_EQ(out, std::vector<qel_byte>(code->begin(), code->begin() + 8));
    EXPECT_TRUE(arm_cmse_is_sg_at(*code, 0, be));
    EXPECT_FALSE(arm_cmse_is_sg_at(*code, 4, be));
    // The code is 0x42 bytes long, so this offset is 0x40 and leaves 2 bytes where SG needs 4. The
    // test must answer false without reading further.
    EXPECT_FALSE(arm_cmse_is_sg_at(*code, code->size() - 2, be));  // past the end
  }
}

}  // namespace
