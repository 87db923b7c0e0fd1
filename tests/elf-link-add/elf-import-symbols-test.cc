// Choosing an import library's symbols: a table of output symbols against
// a link table that defines some of their names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objfile/elf-link/elf-import-symbols.h"
#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"
#include "objfile/qel.h"
#include "tests/testlib/scratch.h"

namespace {

// Links a small table of names of differing kinds and flags, then passes an array of output
// symbols through the back end's import filter and compares what survives. The link table and the
// symbol array meet only by name, so each row's fate depends on both its own flags and the entry
// its name finds. Four of the ten rows should survive: "def", "weakdef", "unique" and "und_ref".
// The table has to be filled before the filter runs.
TEST(ImportSymbols, KeepsGlobalsTheLinkDefinesInOrder) {
  testlib::scratch_dir dir{"elf-import"};
  qel *output = qel_open_write(dir.file("out").c_str(), "elf64-littleaarch64");
  ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
  elf_linker_hash_table *table = _qel_elf_new_linker_table(output);
  ASSERT_TRUE(table);
  qel_link_info link{};
  link.output_file = output;
  link.hash = &table->root;
  asection *text = qel_new_section_with_flags(output, ".text", SECTION_ALLOCATED);
  ASSERT_TRUE(text);

  // How the link table knows each name.
  struct entry_row {
    const char *name;
    uint8_t kind;
    uint8_t flags;
  } const entries[] = {
      {"def", LINK_HASH_DEFINED, 0},
      {"weakdef", LINK_HASH_DEFWEAK, 0},
      {"undef", LINK_HASH_UNDEFINED, 0},
      {"common", LINK_HASH_COMMON, 0},
      {"marked", LINK_HASH_DEFINED, LINK_HASH_DRIVER_MARK},
      {"counted", LINK_HASH_DEFINED, LINK_HASH_COUNTS_UNDEFINED},
      {"local", LINK_HASH_DEFINED, 0},
      {"unique", LINK_HASH_DEFINED, 0},
      {"und_ref", LINK_HASH_DEFINED, 0},
  };
  for (const entry_row &e : entries) {
    qel_link_hash_entry *h =
        qel_link_symbol_lookup(link.hash, e.name, true, false, false);
    ASSERT_TRUE(h);
    h->kind = e.kind;
    h->flags = e.flags;
    // Only the two defined kinds get a section and value; "undef" and "common" keep whatever the
    // lookup left there.
    if (e.kind == LINK_HASH_DEFINED || e.kind == LINK_HASH_DEFWEAK) {
      h->u.def.section = text;
      h->u.def.value = 0;
    }
  }
  // The output's symbols: name, flags, section; "absent" has no entry.
  struct symbol_row {
    const char *name;
    flagword flags;
    asection *section;
    bool kept;
  } const symbols[] = {
      {"def", SYMBOL_GLOBAL, text, true},
      {"local", SYMBOL_LOCAL, text, false},
      {"weakdef", SYMBOL_WEAK, text, true},
      {"undef", SYMBOL_GLOBAL, text, false},
      {"absent", SYMBOL_GLOBAL, text, false},
      {"common", SYMBOL_GLOBAL, text, false},
      {"marked", SYMBOL_GLOBAL, text, false},
      {"counted", SYMBOL_GLOBAL, text, false},
      {"unique", SYMBOL_UNIQUE_GLOBAL, text, true},
      {"und_ref", 0, QEL_UND_SECTION, true},
  };
  std::vector<asymbol> records;
  for (const symbol_row &r : symbols) {
    asymbol s{};
    s.owner = output;
    s.name = r.name;
    s.flags = r.flags;
    s.section = r.section;
    records.push_back(s);
  }
  // Pointers are taken in a second loop because push_back on records may reallocate and would
  // leave earlier ones dangling.
  std::vector<asymbol *> array;
  for (asymbol &s : records) array.push_back(&s);
  // The null entry ends the array but is not part of the count passed below, which is
  // records.size().
  array.push_back(nullptr);
  // Through the back end's slot, as the import-library writer reaches it.
  const unsigned kept = get_elf_backend_data(output)->select_import_symbols(
      &link, array.data(), unsigned(records.size()));
  std::vector<std::string> names, expected;
  // The filter compacts in place, so the survivors are read from the front of the same array.
  for (unsigned i = 0; i < kept; i++) names.push_back(array[i]->name);
  for (const symbol_row &r : symbols)
    if (r.kept) expected.push_back(r.name);
  EXPECT_EQ(names, expected);
  // The list must be ended again right after the last survivor, here at index 4.
  EXPECT_EQ(array[kept], nullptr);

  // The table is freed with the output as its argument, so this comes before the output is closed.
  table->root.free_table(output);
  qel_close_without_writing(output);
}

}  // namespace
