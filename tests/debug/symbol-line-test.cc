// Symbol-line answers (the declaration's file and line of a function or a
// static variable), before and after the reader switches to its name
// indexes, the declaration answer for a data address that a symbol names,
// and lookups in a relocatable object, whose sections get distinct lookup
// addresses only for the duration of a lookup.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "objfile/qel.h"
#include "tests/debug/debug-fixture.h"
#include "tests/testlib/scratch.h"

namespace {

// Compiles one small source with clang-19, as a linked executable and as a plain object, and asks
// the library where its symbols and instructions come from. Each test writes the source to a
// scratch directory, builds it, loads file and symbols through `opened`, then calls the file's
// target functions with that symbol table. The expected answers are line numbers of the source
// text, so its layout is part of the tests. Lookups on one open file share its state, which the
// repeated rounds and the address comparison rely on.
const char kSource[] =
    "int counter = 3;\n"                                      // 1
    "static int hidden = 4;\n"                                // 2
    "int add(int a) {\n"                                      // 3
    "  return a + counter + hidden;\n"                        // 4
    "}\n"                                                     // 5
    "int sub(int a) { return a - hidden; }\n"                 // 6
    "void _start(void) { counter = add(2) + sub(1); for (;;) {} }\n";  // 7

// Owns the open file and closes it on destruction; the symbol pointers are for use only while this
// object lives. The constructor cannot report failure: `file` stays null when opening fails, while
// an unrecognised format leaves it set with `symbols` and `by_name` empty.
struct opened {
  qel *file = nullptr;
  std::vector<asymbol *> symbols;
  std::map<std::string, asymbol *> by_name;
  explicit opened(const std::string &path) {
    file = qel_open_read(path.c_str(), nullptr);
    if (!file || !qel_identify_format(file, FORMAT_OBJECT)) return;
    long bytes = file->target->symbol_table_bytes(file);
    // The target reports bytes, not entries, so 48 bytes with 8-byte pointers give 6 + 1 = 7 null
    // slots. Zero or a negative result still leaves one null slot.
    symbols.assign(bytes > 0 ? size_t(bytes) / sizeof(asymbol *) + 1 : 1, nullptr);
    if (bytes > 0) file->target->read_symbols(file, symbols.data());
    // Unfilled slots are skipped, and when two symbols share a name the later one wins.
    for (asymbol *s : symbols)
      if (s) by_name[s->name] = s;
  }
  ~opened() {
    if (file) qel_close_file(file);
  }
};

class SymbolLine : public ::testing::TestWithParam<const char *> {};

TEST_P(SymbolLine, DeclarationsBeforeAndAfterTheNameIndexes) {
  testlib::scratch_dir dir("debug-symline-");
  debug_test::write_text(dir.file("sym.c"), kSource);
  ASSERT_EQ(debug_test::shell("cd '" + dir.path() +
                              "' && clang-19 --target=aarch64-none-elf -O0 " +
                              GetParam() + " -c sym.c -o sym.o && ld.lld-19 -e _start "
                              "sym.o -o sym")
                .status,
            0);
  opened o(dir.file("sym"));
  ASSERT_NE(o.file, nullptr);
  const std::string source = dir.file("sym.c");
  // Lines are counted in `kSource`: `add` takes up 3 to 5, which puts `sub` on 6. A line inserted
  // there shifts these numbers.
  const std::map<std::string, unsigned> expected = {
      {"counter", 1}, {"hidden", 2}, {"add", 3}, {"sub", 6}};
  // 150 rounds: the name indexes take over after the first 100 lookups.
  for (int round = 0; round < 150; round++)
    for (const auto &[name, line] : expected) {
      // Checked first because `operator[]` on a missing name would insert a null symbol and pass
      // it to the lookup.
      ASSERT_TRUE(o.by_name.count(name)) << name;
      const char *file_name = nullptr;
      unsigned found_line = 0;
      ASSERT_TRUE(o.file->target->symbol_line(o.file, o.symbols.data(), o.by_name[name],
                                              &file_name, &found_line))
          << name << " round " << round;
      // The compiler was given the relative name `sym.c`, so the full path matches only when the
      // compilation directory is joined to it.
      EXPECT_EQ(std::string(file_name ? file_name : ""), source) << name;
      EXPECT_EQ(found_line, line) << name << " round " << round;
    }

  // A data address named by a symbol answers the symbol's declaration.
  asymbol *counter = o.by_name["counter"];
  const char *file_name = nullptr, *function = nullptr;
  unsigned line = 0, discriminator = 0;
  ASSERT_TRUE(o.file->target->nearest_line(o.file, o.symbols.data(), counter->section,
                                           counter->value, &file_name, &function,
                                           &line, &discriminator));
  EXPECT_EQ(std::string(file_name ? file_name : ""), source);
  EXPECT_EQ(line, 1u);
}

INSTANTIATE_TEST_SUITE_P(Dwarf, SymbolLine, ::testing::Values("-gdwarf-4", "-gdwarf-5"),
                         [](const auto &info) {
                           // Test names may not contain dashes: "-gdwarf-4" gives "dwarf" from
                           // offset 2 and "4" from offset 8, hence "dwarf4".
                           return std::string(info.param).substr(2, 5) +
                                  std::string(info.param).substr(8);
                         });

TEST(RelocatableObject, LookupsLeaveTheSectionAddressesAsTheyWere) {
  testlib::scratch_dir dir("debug-object-");
  debug_test::write_text(dir.file("sym.c"), kSource);
  ASSERT_EQ(debug_test::shell("cd '" + dir.path() +
                              "' && clang-19 --target=aarch64-none-elf -O1 -g "
                              "-ffunction-sections -c sym.c -o sym.o")
                .status,
            0);
  opened o(dir.file("sym.o"));
  ASSERT_NE(o.file, nullptr);
  std::vector<qel_vma> before;
  for (asection *s = o.file->sections_first; s; s = s->next) before.push_back(s->vma);
  for (asection *s = o.file->sections_first; s; s = s->next) {
    if (!(s->flags & SECTION_CODE)) continue;
    // AArch64 instructions are 4 bytes long, so this visits each one in the section.
    for (qel_vma offset = 0; offset < s->size; offset += 4) {
      const char *file_name = nullptr, *function = nullptr;
      unsigned line = 0, discriminator = 0;
      // The answers are ignored here; only what the lookups do to the section addresses matters.
      o.file->target->nearest_line(o.file, o.symbols.data(), s, offset, &file_name,
                                   &function, &line, &discriminator);
      // Continues from the lookup just made and runs until no caller is left, so the inline path
      // is exercised too.
      while (o.file->target->inline_caller(o.file, &file_name, &function, &line)) {
      }
    }
  }
  // The same list is walked in the same order as when `before` was filled, which is what pairs
  // `before[i]` with its section, non-code sections included.
  size_t i = 0;
  for (asection *s = o.file->sections_first; s; s = s->next, i++)
    EXPECT_EQ(s->vma, before[i]) << s->name;
}

}  // namespace
