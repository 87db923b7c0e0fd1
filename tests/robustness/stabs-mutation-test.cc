// Damaged .stab/.stabstr sections through the stabs merge: overwritten
// entries, sizes that are not a multiple of 12 and string tables cut
// short.  A merge either fails with a clear error or leaves a state whose
// discard, emission and offset lookups stay inside the section.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "objfile/elf-link/elf-stabs.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "samples.h"
#include "tests/elf-link/stabs-fixture.h"

using namespace robustness;
using stabs_fixture::entry;

namespace {

// The order matters: n.h opens and closes inside h.h, the STAB_N_EXCL entry for o.h falls between
// the two closing entries, and the empty STAB_N_FUN ends the function opened by f:F1.
const std::vector<entry> sample_entries = {
    {"h.h", STAB_N_BINCL},     {"x:t(1,1)", 0x80},     {"n.h", STAB_N_BINCL},
    {"y:t(2,1)", 0x80},        {"", STAB_N_EINCL},     {"o.h", STAB_N_EXCL, 0, 5},
    {"", STAB_N_EINCL},        {"f:F1", STAB_N_FUN},   {"l:1", 0x80},
    {"", STAB_N_FUN},          {"v:S1", STAB_N_STSYM}, {"w:S1", STAB_N_LCSYM}};

// One byte per element, so sizeof gives the element count used to pick from it.
const uint8_t interesting_types[] = {0,           STAB_N_FUN,   STAB_N_STSYM, STAB_N_LCSYM,
                                     STAB_N_BINCL, STAB_N_EINCL, STAB_N_EXCL,  0x80};

// Replaces a section's contents by `data`, which becomes its size.
void put_contents(asection *s, const bytes &data) {
  // The extra byte keeps the allocation non-zero when the damage has cut the data to nothing.
  auto *copy = static_cast<qel_byte *>(malloc(data.size() + 1));
  memcpy(copy, data.data(), data.size());
  // Only a buffer flagged as held in memory is freed; otherwise free gets a null pointer, which
  // does nothing.
  free(s->flags & SECTION_CONTENTS_IN_MEMORY ? s->contents : nullptr);
  s->contents = copy;
  s->flags |= SECTION_CONTENTS_IN_MEMORY;
  s->size = data.size();
  // With rawsize zero, size alone tells how much was read, as the as_read computation in the test
  // expects.
  s->rawsize = 0;
}

bytes contents_of(qel *file, asection *s) {
  bytes b(s->size);
  EXPECT_TRUE(qel_section_fetch_contents(file, s, b.data(), 0, b.size()));
  return b;
}

// Depends only on the offset and the salt, so repeated questions about one entry agree. The
// multiplier is 1 modulo 8, so bit 2 of the offset decides: with salt 0, offset 8 is kept and
// offset 12 deleted, and a salt with bit 2 set swaps the two.
bool random_deleted(qel_vma offset, void *cursor) {
  return (offset * 2654435761u ^ *static_cast<uint32_t *>(cursor)) & 4;
}

TEST(StabsMutation, DamagedStabsNeverReachOutside) {
  testlib::scratch_dir dir("stabs-mutation");
  qel *clean = stabs_fixture::build_object(dir, "a", "a.c", sample_entries);
  ASSERT_TRUE(clean);
  const std::string damaged_path = dir.file("b.o");
  qel *probe = stabs_fixture::build_object(dir, "b", "b.c", sample_entries);
  ASSERT_TRUE(probe);
  // The probe only supplies the undamaged bytes. Each variant reopens b.o and swaps damaged copies
  // into memory, so the file on disk stays good.
  const bytes stab0 = contents_of(probe, qel_section_named(probe, ".stab"));
  const bytes str0 = contents_of(probe, qel_section_named(probe, ".stabstr"));
  qel_close_file(probe);

  quiet_library quiet;
  std::mt19937 random(seed_for("stabs"));
  const int variants = rounds(300, 3000);
  int merged = 0, refused = 0;
  for (int v = 0; v < variants; v++) {
    bytes stab = stab0, str = str0;
    for (int k = 0, n = 1 + random() % 6; k < n; k++) {
      size_t at = random() % stab.size();
      switch (random() % 3) {
        case 0:  // an entry's type
          // Rounds down to the start of a 12-byte entry, then takes its byte 4: at = 31 gives 31 -
          // 7 + 4 = 28, inside the third entry.
          stab[at - at % 12 + 4] = interesting_types[random() % sizeof interesting_types];
          break;
        case 1:  // a string index or a header's part size
          stab[at - at % 12 + (random() % 2 ? 0 : 8)] = uint8_t(random());
          break;
        default:
          stab[at] = uint8_t(random());
      }
    }
    // Cutting comes after the overwrites, which take a remainder by the size and so need it
    // non-zero. The + 1 allows both an empty section and an uncut one.
    if (random() % 4 == 0) stab.resize(random() % (stab.size() + 1));
    if (random() % 4 == 0) str.resize(random() % (str.size() + 1));

    qel *file = qel_open_read(damaged_path.c_str(), nullptr);
    ASSERT_TRUE(file && qel_identify_format(file, FORMAT_OBJECT));
    asection *s = qel_section_named(file, ".stab");
    asection *ss = qel_section_named(file, ".stabstr");
    put_contents(s, stab);
    put_contents(ss, str);
    asection *clean_stab = qel_section_named(clean, ".stab");

    stab_link_info info{};
    stab_link_info *link = &info;
    // The damaged input first or second in the link.
    bool damaged_first = v % 2;
    if (!damaged_first) {
      // The clean object serves all variants, so the marks of an earlier merge are undone first: a
      // rawsize of 156 beside a size of 120 puts size back to 156.
      clean_stab->link_info_kind = LINK_INFO_NONE;
      clean_stab->size = clean_stab->rawsize ? clean_stab->rawsize : clean_stab->size;
      clean_stab->flags &= ~SECTION_EXCLUDED;
      ASSERT_TRUE(_qel_merge_stab_section(clean, link, clean_stab,
                                          qel_section_named(clean, ".stabstr"), nullptr));
    }
    // Cleared so that the check below sees an error set by this merge and not one left by an
    // earlier refusal.
    qel_set_error(QEL_E_OK);
    if (!_qel_merge_stab_section(file, link, s, ss, nullptr)) {
      EXPECT_NE(qel_get_error(), QEL_E_OK);
      ++refused;
    } else {
      ++merged;
      uint32_t salt = uint32_t(random());
      _qel_discard_section_stabs(file, s, random_deleted, &salt);
      qel_size_type as_read = s->rawsize ? s->rawsize : s->size;
      // Runs two entries past the end as well; those lookups must merely return, while the bound
      // is checked for offsets inside the section.
      for (qel_vma offset = 0; offset < as_read + 24; ++offset) {
        qel_vma out = _qel_stab_output_offset(s, offset);
        if (out != qel_vma(-1) && offset < as_read) EXPECT_LT(out, s->size + 12);
      }
    }
    // Runs after refused merges too, since info is dropped at the end of each variant.
    _qel_emit_stab_strings(nullptr, link);  // no output section: releases
    EXPECT_EQ(info.strings, nullptr);
    qel_close_file(file);
  }
  qel_close_file(clean);
  // Both outcomes must occur, or the damage was too weak or too heavy to test anything.
  EXPECT_GT(merged, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
