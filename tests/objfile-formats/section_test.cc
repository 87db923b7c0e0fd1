// Sections: standard sections, creation rules, lookups, changes, contents
// and the plausibility test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "objfile/qel.h"
#include "tests/objfile-formats/fixtures.h"

namespace {

using fixtures::ScratchDir;

// A record without stream, given the "binary" target so that sections get
// their section symbols through the generic operations.
struct Sections : testing::Test {
  // A fatal failure here keeps the test body from running, so the tests use the record without
  // checking it again.
  void SetUp() override {
    file = _qel_new_file_record();
    ASSERT_NE(file, nullptr);
    file->target = &binary_vec;
  }
  void TearDown() override { qel_close_without_writing(file); }
  qel *file = nullptr;
};

TEST(StandardSections, FourRecordsInIdOrder) {
  const char *names[4] = {"*COM*", "*UND*", "*ABS*", "*IND*"};
  // The array index doubles as the section id: 0 is *COM*, 1 is *UND*, 2 is *ABS* and 3 is *IND*.
  for (int i = 0; i < 4; i++) {
    asection *s = &qel_standard_sections[i];
    EXPECT_STREQ(s->name, names[i]);
    EXPECT_EQ(s->id, unsigned(i));
    EXPECT_EQ(s->owner, nullptr);
    // A standard section belongs to no file and is its own output section.
    EXPECT_EQ(s->output_section, s);
    EXPECT_EQ(s->gc_keep, 1u);
    EXPECT_EQ(s->gc_mark, 1u);  // the same mark under its other name
    ASSERT_NE(s->section_symbol, nullptr);
    EXPECT_STREQ(s->section_symbol->name, names[i]);
    EXPECT_EQ(s->section_symbol->flags, flagword(SYMBOL_FOR_SECTION));
    EXPECT_EQ(s->section_symbol->section, s);
  }
  EXPECT_EQ(QEL_COM_SECTION->flags, flagword(SECTION_COMMON));
  EXPECT_TRUE(qel_is_abs_section(QEL_ABS_SECTION));
}

TEST_F(Sections, SameNameSectionsAreFoundInCreationOrder) {
  // The id counter is shared by all records and earlier tests may have advanced it, so ids are
  // compared with its value at the start. The index counts within one file and does begin at 0.
  uint32_t first_id = section_id_counter;
  asection *a = qel_add_section(file, ".text");
  asection *b = qel_add_section_with_flags(file, ".text", SECTION_CODE);
  asection *c = qel_add_section(file, ".data");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(qel_section_named(file, ".text"), a);
  // The search resumes after the section passed in, so a leads to b, and b, the last of that name,
  // leads to null.
  EXPECT_EQ(qel_next_section_named(file, a), b);
  EXPECT_EQ(qel_next_section_named(file, b), nullptr);
  EXPECT_EQ(b->flags, flagword(SECTION_CODE));
  EXPECT_EQ(a->index, 0u);
  EXPECT_EQ(b->index, 1u);
  EXPECT_EQ(a->id, first_id);
  EXPECT_EQ(c->id, first_id + 2);
  EXPECT_EQ(section_id_counter, first_id + 3);
  EXPECT_EQ(file->section_count, 3u);
  EXPECT_EQ(file->sections_first, a);
  EXPECT_EQ(file->sections_last, c);
  EXPECT_EQ(c->prev, b);
  // Each got its section symbol from the target.
  ASSERT_NE(b->section_symbol, nullptr);
  EXPECT_EQ(b->section_symbol->section, b);
  EXPECT_EQ(b->section_symbol->flags, flagword(SYMBOL_FOR_SECTION));
  EXPECT_EQ(b->section_symbol->owner, file);
}

TEST_F(Sections, NewSectionRefusesExistingAndStandardNamesSilently) {
  ASSERT_NE(qel_new_section(file, ".bss"), nullptr);
  // A marker error is planted first. Had either refusal below set an error of its own, the marker
  // would be gone.
  qel_set_error(QEL_E_TRUNCATED);
  EXPECT_EQ(qel_new_section(file, ".bss"), nullptr);
  EXPECT_EQ(qel_new_section_with_flags(file, "*ABS*", 0), nullptr);
  EXPECT_EQ(qel_last_error(), QEL_E_TRUNCATED);  // untouched
  // The get-or-make call accepts what the plain creation call refuses: a standard name yields the
  // shared standard section and a known name yields the existing one. Only ".new" is created, so
  // the count ends at 2 with ".bss".
  EXPECT_EQ(qel_get_or_make_section(file, "*UND*"), QEL_UND_SECTION);
  EXPECT_EQ(qel_get_or_make_section(file, ".bss"), qel_section_named(file, ".bss"));
  asection *made = qel_get_or_make_section(file, ".new");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(file->section_count, 2u);
  qel_clear_error();
  // A null name, unlike a taken one, does set an error.
  EXPECT_EQ(qel_new_section(file, nullptr), nullptr);
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
}

TEST_F(Sections, CreationIsRefusedOnceOutputHasBegun) {
  asection *s = qel_new_section(file, ".text");
  ASSERT_NE(s, nullptr);
  // The flag is set by hand here; in normal use the first accepted store of contents sets it.
  file->state.output_begun = 1;
  // The unary plus turns each lambda into a plain function pointer, which gives the list a single
  // element type.
  for (auto make : {+[](qel *f) { return qel_new_section(f, ".a"); },
                    +[](qel *f) { return qel_add_section(f, ".b"); },
                    +[](qel *f) { return qel_get_or_make_section(f, ".c"); }}) {
    qel_clear_error();
    EXPECT_EQ(make(file), nullptr);
    EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  }
  qel_clear_error();
  EXPECT_FALSE(qel_section_set_size(s, 10));
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  qel_clear_error();
  EXPECT_FALSE(qel_section_set_size(QEL_ABS_SECTION, 10));  // no owner
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  // With the flag cleared the same call succeeds, which shows that the flag alone caused the
  // refusal.
  file->state.output_begun = 0;
  EXPECT_TRUE(qel_section_set_size(s, 10));
  EXPECT_EQ(s->size, 10u);
}

TEST_F(Sections, UniqueNamesSkipTakenNumbers) {
  ASSERT_NE(qel_new_section(file, ".text.1"), nullptr);
  // The counter is both input and output. The search starts at 1, finds ".text.1" taken, returns
  // ".text.2" and leaves 3 as the next number to try. With a null counter the numbering starts at
  // 1.
  int counter = 1;
  char *name = qel_get_unique_section_name(file, ".text", &counter);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, ".text.2");
  EXPECT_EQ(counter, 3);
  EXPECT_STREQ(qel_get_unique_section_name(file, ".data", nullptr), ".data.1");
}

TEST_F(Sections, LookupsByPredicateAndWalks) {
  asection *a = qel_add_section(file, ".x");
  asection *b = qel_add_section_with_flags(file, ".x", SECTION_LINKER_MADE);
  asection *c = qel_add_section_with_flags(file, ".y", SECTION_CODE);
  // Both a and b are called ".x", and the linker lookup has to pass over a because it lacks the
  // flag. ".y" exists but was not made by the linker, so it is not found.
  EXPECT_EQ(qel_linker_section_named(file, ".x"), b);
  EXPECT_EQ(qel_linker_section_named(file, ".y"), nullptr);
  auto is_code = [](qel *, asection *s, void *) {
    return (s->flags & SECTION_CODE) != 0;
  };
  EXPECT_EQ(qel_section_search(file, is_code, nullptr), c);
  // Name and predicate must hold for the same section: c satisfies is_code, but neither section
  // called ".x" does.
  EXPECT_EQ(qel_section_named_if(file, ".x", is_code, nullptr), nullptr);
  std::string order;
  qel_map_over_sections(
      file,
      [](qel *, asection *s, void *data) {
        *static_cast<std::string *>(data) += s->name;
      },
      &order);
  EXPECT_EQ(order, ".x.x.y");
  (void)a;

  // A rename has to move the section in the name lookup as well, so the old name must stop working
  // and the new one must start.
  qel_section_rename(c, ".z");
  EXPECT_EQ(qel_section_named(file, ".y"), nullptr);
  EXPECT_EQ(qel_section_named(file, ".z"), c);

  qel_clear_sections(file);
  EXPECT_EQ(file->section_count, 0u);
  EXPECT_EQ(file->sections_first, nullptr);
  EXPECT_EQ(qel_section_named(file, ".x"), nullptr);
  // Creation refuses a name that exists, so success here shows that clearing emptied the name
  // lookup along with the list.
  EXPECT_NE(qel_new_section(file, ".x"), nullptr);
}

TEST_F(Sections, FetchZeroFillsCopiesAndChecksTheRange) {
  asection *bss = qel_new_section_with_flags(file, ".bss", SECTION_ALLOCATED);
  bss->size = 16;
  unsigned char buffer[8];
  // The 0xee fill makes both effects visible: four bytes become zero and the fifth must stay as it
  // was.
  memset(buffer, 0xee, sizeof buffer);
  // This section lacks SECTION_HAS_CONTENTS, so its bytes read as zeros and no stream is needed.
  EXPECT_TRUE(qel_section_fetch_contents(file, bss, buffer, 0, 4));
  EXPECT_EQ(0, memcmp(buffer, "\0\0\0\0\xee", 5));

  // The section points at this array, and TearDown closes the file after the test body has
  // returned. Static storage keeps the array alive until then.
  static unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  asection *mem = qel_new_section_with_flags(
      file, ".mem", SECTION_HAS_CONTENTS | SECTION_CONTENTS_IN_MEMORY);
  mem->size = 8;
  mem->contents = bytes;
  // Offset 6 plus count 2 ends exactly at the size, 8, the furthest range that is allowed.
  EXPECT_TRUE(qel_section_fetch_contents(file, mem, buffer, 6, 2));
  EXPECT_EQ(buffer[0], 7);
  EXPECT_EQ(buffer[1], 8);
  // The bad ranges are 6 + 3 = 9, past the size of 8; a start beyond the end; a negative offset;
  // and the largest possible count. In unsigned arithmetic -1 + 1 wraps to 0, so checking the sum
  // alone would let the third one through.
  for (auto [offset, count] : {std::pair<file_ptr, qel_size_type>{6, 3},
                               {9, 0 + 1}, {-1, 1}, {0, ~qel_size_type(0)}}) {
    qel_clear_error();
    EXPECT_FALSE(qel_section_fetch_contents(file, mem, buffer, offset, count));
    EXPECT_EQ(qel_last_error(), QEL_E_BAD_VALUE) << offset << " " << count;
  }
  // A zero count succeeds even at offset 100 of an 8-byte section, so it is not held to the range
  // rule.
  EXPECT_TRUE(qel_section_fetch_contents(file, mem, buffer, 100, 0));  // count 0
  qel_clear_error();
  EXPECT_FALSE(qel_section_fetch_contents(file, mem, nullptr, 0, 1));
  EXPECT_EQ(qel_last_error(), QEL_E_BAD_VALUE);

  // In-memory flag without a buffer: the flags are repaired.
  mem->contents = nullptr;
  qel_clear_error();
  EXPECT_FALSE(qel_section_fetch_contents(file, mem, buffer, 0, 1));
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  EXPECT_EQ(mem->flags & SECTION_CONTENTS_IN_MEMORY, 0u);
}

TEST(SectionFiles, StoreContentsChecksContentsRangeAndDirection) {
  ScratchDir dir;
  qel *out = qel_open_write(dir.file("out.bin").c_str(), "binary");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(qel_start_format(out, FORMAT_OBJECT));
  asection *empty = qel_new_section_with_flags(out, ".bss", SECTION_ALLOCATED);
  asection *data = qel_new_section_with_flags(
      out, ".data", SECTION_ALLOCATED | SECTION_LOADED | SECTION_HAS_CONTENTS);
  ASSERT_TRUE(empty && data);
  // The size is set before any store, since a section can no longer be resized once output has
  // begun.
  data->size = 4;
  qel_clear_error();
  EXPECT_FALSE(qel_section_store_contents(out, empty, "x", 0, 1));
  EXPECT_EQ(qel_last_error(), QEL_E_NO_CONTENTS);
  qel_clear_error();
  EXPECT_FALSE(qel_section_store_contents(out, data, "abcde", 0, 5));
  EXPECT_EQ(qel_last_error(), QEL_E_BAD_VALUE);
  // Refused stores leave the output unstarted, so sections could still be added or resized here.
  // The first accepted store ends that.
  EXPECT_FALSE(out->state.output_begun);
  EXPECT_TRUE(qel_section_store_contents(out, data, "abcd", 0, 4));
  EXPECT_TRUE(out->state.output_begun);
  EXPECT_TRUE(qel_close_file(out));
  // The file is read back only after the close has succeeded. ".bss" adds nothing to it, so the
  // four data bytes are the whole file.
  EXPECT_EQ(fixtures::read_file(dir.file("out.bin")), "abcd");

  fixtures::write_file(dir.file("in.bin"), "wxyz");
  qel *in = fixtures::open_object(dir.file("in.bin"), "binary");
  ASSERT_NE(in, nullptr);
  qel_clear_error();
  // The range would fit the four-byte section, so the refusal comes from the file being open for
  // reading.
  EXPECT_FALSE(qel_section_store_contents(in, in->sections_first, "ab", 0, 2));
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  // The call allocates the buffer and the caller releases it with free. The string is built with
  // an explicit length because no terminating zero is assumed.
  qel_byte *whole = nullptr;
  ASSERT_TRUE(qel_malloc_and_get_section(in, in->sections_first, &whole));
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(whole), 4), "wxyz");
  free(whole);
  qel_close_file(in);
}

TEST(SectionFiles, ImplausibleSizesAgainstTheFileSize) {
  ScratchDir dir;
  fixtures::write_file(dir.file("f.bin"), std::string(50000, 'x'));
  qel *file = fixtures::open_object(dir.file("f.bin"), "binary");
  ASSERT_NE(file, nullptr);
  asection *s = file->sections_first;
  EXPECT_FALSE(_qel_section_size_implausible(file, s));  // the whole file

  // The section starts at 49910 and would end at 50010, while the file has 50000 bytes.
  s->file_position = 50000 - 90;
  s->size = 100;  // would end 10 bytes past the end
  qel_clear_error();
  EXPECT_TRUE(_qel_section_size_implausible(file, s));
  EXPECT_EQ(qel_last_error(), QEL_E_TRUNCATED);

  // For a compressed section the uncompressed size is limited to ten times the file size, here
  // 500000. 1000000 is over the limit and gives a bad-value error, not a truncation error.
  s->file_position = 0;
  s->size = 1000000;
  s->compressed_size = 100;
  s->compress_state = COMPRESS_ZLIB_ON_DISK;
  qel_clear_error();
  EXPECT_TRUE(_qel_section_size_implausible(file, s));
  EXPECT_EQ(qel_last_error(), QEL_E_BAD_VALUE);
  s->size = 400000;  // within ten times: the compressed size counts
  // 400000 is far more than the file holds, but the 100 compressed bytes are what must fit in it.
  EXPECT_FALSE(_qel_section_size_implausible(file, s));

  // The stock reader refuses compressed sections and bad ranges.
  fixtures::ReportCapture reports;
  char buffer[4];
  qel_clear_error();
  // Four bytes at offset 0 are within range, so only the compression state can cause this refusal.
  EXPECT_FALSE(_qel_default_section_contents(file, s, buffer, 0, 4));
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  ASSERT_EQ(reports.messages().size(), 1u);
  EXPECT_NE(reports.messages()[0].find("unable to get decompressed section .data"),
            std::string::npos)
      << reports.messages()[0];
  s->compress_state = COMPRESS_NONE;
  s->size = 50000;
  qel_clear_error();
  // 49999 + 4 = 50003 runs past the size, while 49996 + 4 = 50000 just fits. This reader answers a
  // bad range with an invalid-operation error, where qel_section_fetch_contents gives a bad-value
  // error.
  EXPECT_FALSE(_qel_default_section_contents(file, s, buffer, 49999, 4));
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  EXPECT_TRUE(_qel_default_section_contents(file, s, buffer, 49996, 4));
  EXPECT_EQ(std::string(buffer, 4), "xxxx");
  qel_close_file(file);
}

TEST_F(Sections, RelocationQueriesNeedAnObjectFile) {
  asection *s = qel_new_section(file, ".text");
  qel_clear_error();
  // The format of a fresh record is not yet set to object, and the query fails with -1 because 0
  // would read as a valid size.
  EXPECT_EQ(qel_reloc_table_bytes(file, s), -1);
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  file->state.format = FORMAT_OBJECT;
  // With no relocations the table still needs its closing null: one pointer, 8 bytes on a 64-bit
  // host.
  EXPECT_EQ(qel_reloc_table_bytes(file, s), 8);
  // The slot starts as a non-null dummy that is never followed, so the null written over it can be
  // seen.
  arelent *array[1] = {reinterpret_cast<arelent *>(1)};
  EXPECT_EQ(qel_read_section_relocs(file, s, array, nullptr), 0);
  EXPECT_EQ(array[0], nullptr);
  EXPECT_EQ(qel_group_key_symbol(s, nullptr), nullptr);  // not ELF
}

TEST_F(Sections, NextSectionNamedContinuesInTheFollowingLinkInputs) {
  qel *second = _qel_new_file_record();
  qel *third = _qel_new_file_record();
  ASSERT_TRUE(second && third);
  second->target = third->target = &binary_vec;
  // The chain is file, second, third, and second has no ".init", so the search has to go on past
  // an input without a match.
  file->link_next = second;
  second->link_next = third;
  asection *mine = qel_new_section(file, ".init");
  asection *theirs = qel_new_section(third, ".init");
  ASSERT_TRUE(mine && theirs);
  EXPECT_EQ(qel_next_section_named(file, mine), theirs);
  // With a null file the search stays within the section's own file and does not follow the links.
  EXPECT_EQ(qel_next_section_named(nullptr, mine), nullptr);
  // The links are cut before the records are closed, so no open record points at a closed one.
  file->link_next = nullptr;
  second->link_next = nullptr;
  qel_close_without_writing(second);
  qel_close_without_writing(third);
}

}  // namespace
