// Dynamic symbols of a link table: who is entered and under which .dynstr
// name, the final numbering of section, local and global dynamic symbols,
// and .dynamic tags appended and removed (the freed tail ends in DT_NULL).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objfile/elf-link/elf-dyn-hash.h"
#include "objfile/elf-link/elf-dynamic-symbols.h"
#include "objfile/elf/elf-versions.h"
#include "tests/elf-dyn-link/dyn-tables.h"
#include "tests/elf-dyn-link/link-table-fixture.h"
#include "objfile/elf/elf-class.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-strtab-builder.h"
#include "objfile/qel-section.h"
#include "objfile/qel-util.h"
#include "objfile/qel.h"
#include "tests/testlib/scratch.h"

namespace {

using dyntest::table_fixture;

// Follows symbols from their entry into the dynamic symbol table to their final indices, and
// .dynamic tags from appending to their final values. Entering hands out a provisional index and
// takes a reference on a .dynstr string; renumbering later replaces the index, with section
// symbols first, then locals, then globals. The last test runs the whole sizing step on such
// symbols and searches the resulting hash tables with the separate readers of dyn-tables.h. Link
// flags and sections must be in place before the step under test, because the numbering depends on
// them.
TEST_F(table_fixture, EnteringDynamicSymbols) {
  const uint64_t first = table->dynamic_symbol_count;
  auto *plain = entry("plain", LINK_HASH_DEFINED);
  auto *hidden_def = entry("hidden_def", LINK_HASH_DEFINED, STV_HIDDEN);
  auto *internal_def = entry("internal_def", LINK_HASH_DEFINED, STV_INTERNAL);
  auto *hidden_ref = entry("hidden_ref", LINK_HASH_UNDEFINED, STV_HIDDEN);
  auto *versioned = entry("vfn@@V2", LINK_HASH_DEFINED);
  for (auto *h : {plain, hidden_def, internal_def, hidden_ref, versioned})
    ASSERT_TRUE(qel_elf_enter_dynamic_symbol(&link, h)) << h->root.root.string;
  EXPECT_EQ(plain->dynamic_index, int64_t(first));
  EXPECT_EQ(hidden_def->dynamic_index, -1);
  EXPECT_TRUE(hidden_def->has(ELF_LINK_FORCED_LOCAL));
  EXPECT_EQ(internal_def->dynamic_index, -1);
  // Hidden visibility keeps out definitions only. The undefined reference takes first + 1,
  // directly after plain, because the two refused definitions used up no index.
  EXPECT_EQ(hidden_ref->dynamic_index, int64_t(first + 1));
  EXPECT_EQ(versioned->dynamic_index, int64_t(first + 2));
  EXPECT_EQ(table->dynamic_symbol_count, first + 3);
  // Entering again changes nothing.
  ASSERT_TRUE(qel_elf_enter_dynamic_symbol(&link, plain));
  EXPECT_EQ(table->dynamic_symbol_count, first + 3);

  // .dynstr holds the versioned name without its version.
  ASSERT_TRUE(table->dynstr);
  // Adding a string that the pool already holds returns its existing index, so equality shows that
  // the entry was stored as "vfn". The extra reference is released again below.
  size_t bare = _qel_elf_strpool_add(table->dynstr, "vfn", 1);
  EXPECT_EQ(bare, versioned->dynstr_index);
  _qel_elf_strpool_release(table->dynstr, bare);
}

// Two section symbols, one forced-local and three global dynamic symbols
// take 1-2, 3 and 4-6; the count with the null symbol is 7.
TEST_F(table_fixture, RenumberingOrder) {
  link.flags = LINK_OUTPUT_SHARED | 1;
  asection *data = qel_new_section_with_flags(output, ".data", SECTION_ALLOCATED);
  // Neither this unallocated section nor the excluded one below may get a section symbol; their
  // dynindx stays 0, and .text and .data alone make up the count of 2.
  asection *debug = qel_new_section_with_flags(output, ".debug_info", 0);
  asection *gone = qel_new_section_with_flags(output, ".gone",
                                              SECTION_ALLOCATED | SECTION_EXCLUDED);
  ASSERT_TRUE(data && debug && gone);
  std::vector<elf_link_hash_entry *> globals;
  for (const char *n : {"g1", "g2", "g3"}) {
    globals.push_back(entry(n, LINK_HASH_DEFINED));
    ASSERT_TRUE(qel_elf_enter_dynamic_symbol(&link, globals.back()));
  }
  auto *local = entry("loc", LINK_HASH_DEFINED);
  ASSERT_TRUE(qel_elf_enter_dynamic_symbol(&link, local));
  // Entered after the three globals, so its provisional index lies behind theirs; the flag must
  // bring it in front of them.
  local->flags |= ELF_LINK_FORCED_LOCAL;
  table->has_local_dynamic_symbols = true;
  auto *none = entry("not_dynamic", LINK_HASH_DEFINED);

  uint64_t sections = 0;
  EXPECT_EQ(_qel_elf_renumber_dynamic_symbols(output, &link, &sections), 7u);
  EXPECT_EQ(sections, 2u);
  EXPECT_EQ(elf_section_data(text)->dynindx, 1);
  EXPECT_EQ(elf_section_data(data)->dynindx, 2);
  EXPECT_EQ(elf_section_data(debug)->dynindx, 0);
  EXPECT_EQ(elf_section_data(gone)->dynindx, 0);
  EXPECT_EQ(local->dynamic_index, 3);
  EXPECT_EQ(table->local_dynamic_symbol_count, 3u);
  // The order among the globals is left open, so the test only requires that 4, 5 and 6 are each
  // used once. The range asserts come first because they guard the index into seen.
  std::vector<bool> seen(7);
  for (auto *g : globals) {
    ASSERT_GE(g->dynamic_index, 4);
    ASSERT_LE(g->dynamic_index, 6);
    EXPECT_FALSE(seen[g->dynamic_index]);
    seen[g->dynamic_index] = true;
  }
  EXPECT_EQ(none->dynamic_index, -1);

  // An executable has no section symbols.
  link.flags = LINK_OUTPUT_EXECUTABLE;
  // Renumbering starts afresh on each call: without section symbols the null symbol, one local and
  // three globals make 5, and the local moves from 3 to 1.
  EXPECT_EQ(_qel_elf_renumber_dynamic_symbols(output, &link, &sections), 5u);
  EXPECT_EQ(sections, 0u);
  EXPECT_EQ(local->dynamic_index, 1);
}

// Removing the PLT tags keeps .dynamic's size and the order of the others;
// the freed entries read as DT_NULL, never as repeats of the last ones.
TEST_F(table_fixture, DynamicTagsAppendedAndRemoved) {
  asection *dyn = qel_new_section_with_flags(output, ".dynamic", SECTION_ALLOCATED);
  ASSERT_TRUE(dyn);
  table->dynamic = dyn;
  const uint64_t tags[][2] = {{1, 11}, {2, 48}, {20, 7}, {23, 0x400}, {7, 0x500},
                              {0x6ffffffb, 0x8000000}};
  for (const auto &t : tags) ASSERT_TRUE(_qel_elf_append_dynamic_tag(&link, t[0], t[1]));
  EXPECT_TRUE(table->dynamic_relocs_tagged);  // DT_RELA seen
  const elf_class_info *c = elf_class_of(output);
  ASSERT_EQ(dyn->size, 6u * c->dyn_bytes);
  // Returns how many entries were removed. The entries for 1, 7 and 0x6ffffffb move up into slots
  // 0 to 2, and slots 3 to 5 are cleared.
  EXPECT_EQ(_qel_elf_remove_dynamic_tags(output, dyn->contents, dyn->size, {2, 20, 23}), 3u);
  ASSERT_EQ(dyn->size, 6u * c->dyn_bytes);
  // Tag and value are compared together, so a tag that moved without its value would fail.
  std::vector<std::pair<uint64_t, uint64_t>> got;
  for (uint64_t i = 0; i < 6; i++) {
    Elf_Internal_DynEntry e{};
    c->decode_dyn(output, dyn->contents + i * c->dyn_bytes, &e);
    got.push_back({e.d_tag, e.d_val});
  }
  std::vector<std::pair<uint64_t, uint64_t>> want = {
      {1, 11}, {7, 0x500}, {0x6ffffffb, 0x8000000}, {0, 0}, {0, 0}, {0, 0}};
  EXPECT_EQ(got, want);
  // The appends allocated this buffer, so the test frees it and clears the pointer and size,
  // leaving nothing that refers to freed memory.
  free(dyn->contents);
  dyn->contents = nullptr;
  dyn->size = 0;
  table->dynamic = nullptr;
  EXPECT_FALSE(_qel_elf_append_dynamic_tag(&link, 1, 1));  // no .dynamic: refused
}

// The whole sizing over a small shared output: final indices, both hash
// tables found by loader look-ups under the .dynstr names, string tags and
// entries turned into offsets, DT_STRSZ the laid-out size, and the DT_NULL
// entries at the end.
TEST_F(table_fixture, SizingDynsymHashesAndDynstr) {
  link.flags = LINK_OUTPUT_SHARED | 1 | LINK_EMIT_SYSV_HASH | LINK_EMIT_GNU_HASH;
  // Two spare entries and the terminator give the three DT_NULL entries expected at the end.
  link.spare_dynamic_tags = 2;
  table->dynamic_object = output;
  // The sections are made by hand below, so the table is told that this step is done.
  table->dynamic_sections_made = true;
  for (const char *n : {".gnu.version", ".dynsym", ".hash", ".gnu.hash", ".dynstr",
                        ".dynamic"})
    ASSERT_TRUE(qel_new_section_with_flags(output, n, 0));
  table->dynsym = qel_section_named(output, ".dynsym");
  table->dynamic = qel_section_named(output, ".dynamic");
  table->dynstr = _qel_elf_strpool_create();
  ASSERT_TRUE(table->dynstr);
  size_t soname = _qel_elf_strpool_add(table->dynstr, "libs.so", 0);
  // The value is a string pool index for now; sizing replaces it with the offset in .dynstr once
  // the strings are laid out.
  ASSERT_TRUE(_qel_elf_append_dynamic_tag(&link, 14, soname));
  // The 0 is a placeholder that sizing overwrites with the final size of .dynstr.
  ASSERT_TRUE(_qel_elf_append_dynamic_tag(&link, 10, 0));

  std::vector<std::string> names;
  for (int i = 0; i < 40; i++) names.push_back("sym" + std::to_string(i * 13));
  std::vector<elf_link_hash_entry *> entries;
  for (const std::string &n : names) {
    entries.push_back(entry(n.c_str(), LINK_HASH_DEFINED));
    ASSERT_TRUE(qel_elf_enter_dynamic_symbol(&link, entries.back()));
  }
  auto *ref = entry("imported", LINK_HASH_UNDEFINED);
  ASSERT_TRUE(qel_elf_enter_dynamic_symbol(&link, ref));
  auto *versioned = entry("vfn@@V2", LINK_HASH_DEFINED);
  versioned->set_version_kind(ELF_VERSION_DEFAULT);
  ASSERT_TRUE(qel_elf_enter_dynamic_symbol(&link, versioned));
  // The bare name goes in, because .dynstr and both hash look-ups know the symbol without its
  // version.
  names.push_back("vfn");
  entries.push_back(versioned);
  // One more reference of each name keeps it readable afterwards.
  for (const char *n : {"libs.so", "imported", "vfn"}) _qel_elf_strpool_add(table->dynstr, n, 0);
  for (const std::string &n : names) _qel_elf_strpool_add(table->dynstr, n.c_str(), 1);

  ASSERT_TRUE(qel_elf_size_dynsym_hash_dynstr(output, &link));
  const uint64_t count = table->dynamic_symbol_count;
  EXPECT_EQ(count, 1u + 1u + 42u);  // null, .text, 42 symbols
  // An ELF64 symbol takes 24 bytes and a version entry 2, so the 44 symbols need 1056 and 88
  // bytes.
  EXPECT_EQ(table->dynsym->size, count * 24);
  EXPECT_EQ(qel_section_named(output, ".gnu.version")->size, 2 * count);

  // Finds the string that covers a final .dynstr offset by scanning the pool. An offset inside a
  // string yields its tail, as strings may share endings: with "vfn" at 10, offset 11 gives "fn".
  // An offset that no string covers gives "?".
  auto text_at = [&](uint64_t offset) -> std::string {
    for (uint64_t i = 1; i < _qel_elf_strpool_count(table->dynstr); i++) {
      uint64_t off = 0;
      const char *t = _qel_elf_strpool_text(table->dynstr, i, &off);
      if (t && offset >= off && offset < off + strlen(t)) return t + (offset - off);
    }
    return "?";
  };
  std::vector<std::string> by_index(count);
  for (auto *h : entries) {
    ASSERT_LT(uint64_t(h->dynamic_index), count);
    by_index[h->dynamic_index] = text_at(h->dynstr_index);
  }
  by_index[ref->dynamic_index] = text_at(ref->dynstr_index);
  EXPECT_EQ(by_index[versioned->dynamic_index], "vfn");
  // .gnu.hash covers one unbroken range up to the end of .dynsym, so the undefined import has to
  // be numbered before every hashed symbol.
  EXPECT_LT(ref->dynamic_index, versioned->dynamic_index);

  asection *gnu = qel_section_named(output, ".gnu.hash");
  std::vector<uint8_t> gnu_bytes(gnu->contents, gnu->contents + gnu->size);
  dyntest::gnu_table t;
  ASSERT_TRUE(dyntest::read_gnu_table(gnu_bytes, 64, false, t));
  EXPECT_EQ(t.symindx, 3u);  // null, .text, the import
  // The final link enters each symbol into .hash and .gnu.version as it
  // writes it.
  asection *hash = qel_section_named(output, ".hash");
  const uint64_t nbucket = qel_load_le32(hash->contents);
  EXPECT_EQ(nbucket, table->bucket_count);
  EXPECT_EQ(qel_load_le32(hash->contents + 4), count);
  // The section is made of 4-byte words: the two counts, one word for each bucket and one chain
  // word for each dynamic symbol.
  EXPECT_EQ(hash->size, 4 * (2 + nbucket + count));
  asection *versym = qel_section_named(output, ".gnu.version");
  for (auto *h : entries) {
    // Marks the symbol as defined in a regular object before it is written; its version entry is
    // then expected to be 1.
    h->flags |= ELF_LINK_DEF_IN_OBJECT;
    _qel_elf_output_dynamic_hash_and_version(output, &link, h, hash, versym);
  }
  // Version entries are two bytes, little-endian, so the byte at twice the index is the low one.
  // The import was not written by the loop above, so its entry is still 0.
  for (auto *h : entries)
    EXPECT_EQ(versym->contents[2 * h->dynamic_index], 1u) << h->root.root.string;
  EXPECT_EQ(versym->contents[2 * ref->dynamic_index], 0u);
  std::vector<uint8_t> hash_bytes(hash->contents, hash->contents + hash->size);
  for (const std::string &n : names) {
    // 0 means not found. The name check then catches a wrong hit, and the .hash look-up has to
    // arrive at the same index.
    uint64_t at = dyntest::gnu_lookup(t, by_index, n);
    EXPECT_NE(at, 0u) << n;
    EXPECT_EQ(by_index[at], n);
    EXPECT_EQ(dyntest::sysv_lookup(hash_bytes, 4, by_index, n), at) << n;
  }
  // The import's index lies below symindx, outside the range the table covers, so the look-up must
  // miss.
  EXPECT_EQ(dyntest::gnu_lookup(t, by_index, "imported"), 0u);
  EXPECT_EQ(dyntest::check_gnu_chains(t, by_index), "");

  const elf_class_info *c = elf_class_of(output);
  std::vector<std::pair<uint64_t, uint64_t>> tags;
  for (uint64_t at = 0; at < table->dynamic->size; at += c->dyn_bytes) {
    Elf_Internal_DynEntry e{};
    c->decode_dyn(output, table->dynamic->contents + at, &e);
    tags.push_back({e.d_tag, e.d_val});
  }
  ASSERT_EQ(tags.size(), 2u + 1u + 3u);  // SONAME, STRSZ, VERSYM, three DT_NULL
  // The tag's value now works as an offset into .dynstr; had it stayed a pool index, the text
  // would not match.
  EXPECT_EQ(text_at(tags[0].second), "libs.so");
  EXPECT_EQ(tags[1].second, _qel_elf_strpool_size(table->dynstr));
  EXPECT_EQ(qel_section_named(output, ".dynstr")->size, _qel_elf_strpool_size(table->dynstr));
  EXPECT_EQ(tags[2].first, 0x6ffffff0u);
  for (size_t i = 3; i < tags.size(); i++) EXPECT_EQ(tags[i], std::make_pair(0ul, 0ul));
  // As in the tag test, the buffer is freed here and its pointer and size are cleared.
  free(table->dynamic->contents);
  table->dynamic->contents = nullptr;
  table->dynamic->size = 0;
}

}  // namespace
