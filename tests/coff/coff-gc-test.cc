// Garbage collection of a clang-19 object built with -ffunction-sections:
// the kept function and what it calls stay, an unreferenced function's
// section is excluded and its symbol becomes undefined, and the unwind
// tables stay although nothing refers to them.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "coff-fixtures.h"
#include "objfile/coff/coff-gc.h"
#include "objfile/coff/coff-link-hash.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"

namespace coff_test {
namespace {

// Compiles three functions into sections of their own, builds a link by hand around that object
// and runs the collector with one name to keep. The object's global symbols are entered in the
// link hash as defined, because the collector is called directly and no link step has filled the
// table. The section flags and hash entries then show what was kept and what was swept. The output
// file supplies the target and the link table, and is closed without being written.
TEST(CoffGc, UnreferencedFunctionSectionsAreExcluded) {
  std::string src = scratch_file("gc.c"), obj = scratch_file("gc.obj");
  const std::string text =
      "int used(int x) { return x + 1; }\n"
      "int unused(int x) { return x * 3; }\n"
      "int entry(int x) { return used(x) * 5; }\n";
  write_file(src, bytes(text.begin(), text.end()));
  int status = 0;
  // Without -fno-inline the call to used could be folded into entry, and nothing would refer to
  // its section any more.
  std::string out = shell("clang-19 --target=aarch64-windows-msvc -O1 -fno-inline "
                          "-ffunction-sections -c '" + src + "' -o '" + obj + "' 2>&1",
                          &status);
  ASSERT_EQ(status, 0) << out;
  opened input(obj);
  ASSERT_TRUE(input.ok());
  qel *output = qel_open_write(scratch_file("gc.exe").c_str(), "pei-aarch64-little");
  ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));

  qel_link_info link{};
  qel_link_callback_table callbacks{};
  link.callbacks = &callbacks;
  link.output_file = output;
  link.hash = _qel_generic_new_link_table(output);
  ASSERT_TRUE(link.hash);
  link.input_files = input.file();
  std::map<std::string, asection *> sections;
  for (asymbol *sym : input.symbols()) {
    // Passes over the null end slot, local symbols, and symbols whose section belongs to no file,
    // such as undefined ones.
    if (!sym || !(sym->flags & SYMBOL_GLOBAL) || !sym->section || !sym->section->owner) continue;
    qel_link_hash_entry *h = qel_link_symbol_lookup(link.hash, sym->name, true, true, false);
    h->kind = LINK_HASH_DEFINED;
    h->u.def.section = sym->section;
    h->u.def.value = sym->value;
    sections[sym->name] = sym->section;
  }
  ASSERT_EQ(sections.size(), 3u);
  // If both functions shared a section, excluding one would exclude the other.
  ASSERT_NE(sections["used"], sections["unused"]);
  qel_hash_table keep;
  ASSERT_TRUE(qel_hash_init(&keep, qel_hash_new_entry, sizeof(qel_hash_entry)));
  // entry is the sole root; used has to survive through the call that entry makes.
  ASSERT_TRUE(qel_hash_find(&keep, "entry", true, true));
  link.keep_list = &keep;

  EXPECT_TRUE(coff_collect_garbage_sections(output, &link));
  EXPECT_FALSE(sections["entry"]->flags & SECTION_EXCLUDED);
  EXPECT_FALSE(sections["used"]->flags & SECTION_EXCLUDED);
  EXPECT_TRUE(sections["unused"]->flags & SECTION_EXCLUDED);
  bool saw_pdata = false;
  for (asection *s = input.file()->sections_first; s; s = s->next)
    if (strncmp(s->name, ".pdata", 6) == 0 || strncmp(s->name, ".xdata", 6) == 0) {
      saw_pdata = true;
      EXPECT_FALSE(s->flags & SECTION_EXCLUDED) << s->name;
    }
  // Without this check the loop would also pass on an object that has no unwind sections.
  EXPECT_TRUE(saw_pdata);
  // A swept definition stays defined, hidden in the undefined section.
  auto *swept = reinterpret_cast<coff_linker_entry *>(
      qel_link_symbol_lookup(link.hash, "unused", false, false, false));
  EXPECT_EQ(swept->root.kind, LINK_HASH_DEFINED);
  EXPECT_TRUE(qel_is_und_section(swept->root.u.def.section));
  EXPECT_EQ(swept->storage_class, COFF_CLASS_HIDDEN);
  EXPECT_EQ(qel_link_symbol_lookup(link.hash, "used", false, false, false)->kind,
            LINK_HASH_DEFINED);

  qel_hash_release(&keep);
  // The table is freed through output, so output has to be closed after it.
  _qel_generic_link_table_free(output);
  qel_close_without_writing(output);
}

}  // namespace
}  // namespace coff_test
