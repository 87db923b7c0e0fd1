// Edited copies of a clang-19 object: section names in the string-table
// forms, damaged relocation entries, and headers that claim more than the
// file holds; hand-made objects whose names point inside the string
// table's size field.  Each is read the way the format says or refused
// with a clear error.
#include <gtest/gtest.h>

#include <cstring>

#include "coff-fixtures.h"

using namespace coff_test;

namespace {

// Takes the bytes of a built object or image, or an object laid out by hand, changes a few fields
// at computed offsets, saves the result and opens it through the library. object_with looks up the
// offsets once and hands them back in a located; tests edit copies of its bytes, so one case's
// damage does not reach the next. Some damage is refused on opening and some surfaces when symbols
// or relocations are read, so a test checks the stage where it expects the error.
struct located {
  bytes data;
  size_t header;  // offset of the section header
  uint32_t reloc_position;
  uint32_t symbol_table;
  uint32_t symbol_count;
};

// The top byte is widened to unsigned before the shift, since shifting a promoted int by 24 could
// run into its sign bit. o + 3 must lie inside b.
uint32_t le32(const bytes &b, size_t o) {
  return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (uint32_t(b[o + 3]) << 24);
}
// Overwrites four bytes in place, lowest first, and does not grow b.
void put32(bytes &b, size_t o, uint32_t v) {
  for (int i = 0; i < 4; i++) b[o + i] = uint8_t(v >> (8 * i));
}

// The object fixture with the header of its section `name` located.
located object_with(const char *name) {
  // The offsets stay 0 when no section has this name, which is what the callers' ASSERT_NE checks
  // catch.
  located l{read_file(fixture("obj")), 0, 0, 0, 0};
  opened f(fixture("obj"));
  EXPECT_TRUE(f.ok());
  for (asection *s = f.file()->sections_first; s; s = s->next)
    if (strcmp(s->name, name) == 0) {
      // target_index counts from 1 and header offsets from 0: in an object without an optional
      // header, section 3 has its header at 20 + 40 * 2 = 100.
      l.header = section_header_offset(l.data, s->target_index - 1);
      l.reloc_position = uint32_t(s->reloc_file_position);
      break;
    }
  // Offsets 8 and 12 of the file header hold the symbol table's position and its record count, in
  // which auxiliary records are included.
  l.symbol_table = le32(l.data, 8);
  l.symbol_count = le32(l.data, 12);
  return l;
}

// Cases reuse a name and so overwrite the previous copy.
std::string save(const std::string &name, const bytes &data) {
  std::string path = scratch_file(name);
  write_file(path, data);
  return path;
}

TEST(CoffDamage, SectionNamesInTheStringTableForms) {
  located l = object_with(".text$a_rather_long_name");
  ASSERT_NE(l.header, 0u);
  // The string table follows directly after the 18-byte symbol records.
  const size_t strings = l.symbol_table + size_t(l.symbol_count) * 18;
  // The table starts with its own 4-byte size, so offset 4 is the first string.
  const std::string at4 = reinterpret_cast<const char *>(l.data.data() + strings + 4);
  // "//" introduces base-64 digits, where A is 0 and E is 4, so AAAAAE means offset 4, the same as
  // the decimal "/4". "/4x" is not a whole number and stays a literal name. '!' is no base-64
  // digit, and 999999 points past the table, so those two files are refused.
  struct row {
    const char *field;
    bool recognised;
    std::string name;
  } rows[] = {
      {"//AAAAAE", true, at4},
      {"/4\0\0\0\0\0\0", true, at4},
      {"/4x\0\0\0\0\0", true, "/4x"},
      {"//AAAA!A", false, ""},
      {"/999999\0", false, ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.field);
    bytes copy = l.data;
    // The literals are padded to the full 8-byte name field, so no byte of the old name survives.
    memcpy(copy.data() + l.header, r.field, 8);
    opened f(save("names.obj", copy), "pe-aarch64-little");
    ASSERT_EQ(f.ok(), r.recognised) << qel_error_text(f.error());
    if (!r.recognised) continue;
    asection *s = f.file()->sections_first;
    // Turns the header offset back into a section number: with the first header at 20, offset 100
    // gives 80 / 40 + 1 = 3. The name cannot serve for the search because it is what the test
    // checks.
    while (s && s->target_index != (l.header - section_header_offset(copy, 0)) / 40 + 1)
      s = s->next;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->name, r.name);
  }
}

// Reads the relocations of .text; answers the count or -1.
long read_text_relocs(qel *file, std::vector<arelent *> &relocs,
                      std::vector<asymbol *> &symbols) {
  // A negative size is not handled here, so a caller that may meet one has to test for it first,
  // as TablesPastTheEndOfTheFile does.
  long bytes = file->target->symbol_table_bytes(file);
  symbols.resize(size_t(bytes) / sizeof(asymbol *) + 1);
  // Symbols come before relocations because the relocation reader is given this table to resolve
  // symbol indexes.
  file->target->read_symbols(file, symbols.data());
  asection *text = qel_section_named(file, ".text");
  relocs.resize(text->reloc_count + 1);
  return qel_read_section_relocs(file, text, relocs.data(), symbols.data());
}

TEST(CoffDamage, RelocationTypeAndSymbolIndex) {
  located l = object_with(".text");
  // A relocation entry is 10 bytes: address at 0, symbol index at 4, type at 8.
  ASSERT_NE(l.reloc_position, 0u);
  {
    bytes copy = l.data;
    copy[l.reloc_position + 8] = 10;  // IMAGE_REL_ARM64_SECREL_LOW12A
    copy[l.reloc_position + 9] = 0;
    opened f(save("type10.obj", copy));
    // Opening still succeeds; the bad type is noticed when the relocations are read, and one such
    // entry fails the whole read.
    ASSERT_TRUE(f.ok());
    std::vector<arelent *> relocs;
    std::vector<asymbol *> symbols;
    EXPECT_EQ(read_text_relocs(f.file(), relocs, symbols), -1);
    EXPECT_EQ(qel_last_error(), QEL_E_BAD_VALUE);
  }
  // The first index is -1 when taken as signed, the second stays positive, so both a sign mistake
  // and a missing upper bound would show.
  for (uint32_t index : {0xFFFFFFFFu, 0x7FFFFFF0u}) {
    bytes copy = l.data;
    put32(copy, l.reloc_position + 4, index);
    opened f(save("index.obj", copy));
    ASSERT_TRUE(f.ok());
    std::vector<arelent *> relocs;
    std::vector<asymbol *> symbols;
    ASSERT_GT(read_text_relocs(f.file(), relocs, symbols), 0);
    // Unlike a bad type, a bad index does not fail the read: the relocation falls back to the
    // absolute section's symbol.
    EXPECT_EQ(relocs[0]->symbol, &QEL_ABS_SECTION->section_symbol) << index;
  }
}

TEST(CoffDamage, TablesPastTheEndOfTheFile) {
  located l = object_with(".text");
  // The count bytes ff fe read as 0xFEFF, or 65279 section headers of 40 bytes. The last row gives
  // the first symbol 255 auxiliary records.
  struct row {
    const char *what;
    void (*edit)(located &);
  } rows[] = {
      {"section count", [](located &x) { x.data[2] = 0xff; x.data[3] = 0xfe; }},
      {"relocation pointer",
       [](located &x) { put32(x.data, x.header + 24, 0xFFFFFF00u); }},
      {"symbol count", [](located &x) { put32(x.data, 12, 0x7FFFFFFFu); }},
      {"string table size",
       [](located &x) {
         put32(x.data, x.symbol_table + x.symbol_count * 18, 0x7FFFFFFFu);
       }},
      {"aux count", [](located &x) { x.data[x.symbol_table + 17] = 0xff; }},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    // The offsets are copied along with the bytes because the edits need both.
    located copy = l;
    r.edit(copy);
    opened f(save("damaged.obj", copy.data), "pe-aarch64-little");
    // The damage may be caught on opening, on sizing the symbol table or on reading relocations.
    // Whichever stage fails must also leave an error code.
    if (!f.ok()) {
      EXPECT_NE(f.error(), QEL_E_OK);
      continue;
    }
    std::vector<arelent *> relocs;
    std::vector<asymbol *> symbols;
    long bytes = f.file()->target->symbol_table_bytes(f.file());
    if (bytes < 0) {
      EXPECT_NE(qel_last_error(), QEL_E_OK);
      continue;
    }
    EXPECT_EQ(read_text_relocs(f.file(), relocs, symbols), -1);
    EXPECT_NE(qel_last_error(), QEL_E_OK);
  }
}

TEST(CoffDamage, IgnoredCharacteristicsRefuseTheFile) {
  located l = object_with(".data");
  for (uint32_t bit : {0x1u, 0x4u, 0x10u, 0x100u, 0x400u, 0x04000000u}) {
    bytes copy = l.data;
    // The characteristics are the last four bytes of the 40-byte section header; OR keeps the
    // flags already there.
    put32(copy, l.header + 36, le32(copy, l.header + 36) | bit);
    opened f(save("flag.obj", copy), "pe-aarch64-little");
    EXPECT_FALSE(f.ok()) << std::hex << bit;
  }
}

TEST(CoffDamage, RelocationCountOverflowReadsTheFirstEntry) {
  located l = object_with(".text");
  bytes copy = l.data;
  // This flag says that the 16-bit relocation count is too small and that the first entry's
  // address field holds the count instead.
  put32(copy, l.header + 36, le32(copy, l.header + 36) | 0x01000000);
  put32(copy, l.reloc_position, 0x10000);  // the real count, itself included
  opened f(save("overflow.obj", copy));
  ASSERT_TRUE(f.ok()) << qel_error_text(f.error());
  asection *text = qel_section_named(f.file(), ".text");
  // 0x10000 less the counting entry itself leaves 0xFFFF, and the position moves past that 10-byte
  // entry. The relocations are not read, since the copy did not gain that many.
  EXPECT_EQ(text->reloc_count, 0xFFFFu);
  EXPECT_EQ(uint32_t(text->reloc_file_position), l.reloc_position + 10);
}

TEST(CoffDamage, InvalidImageAlignmentsAreAdjusted) {
  bytes exe = read_file(fixture("exe"));
  // Offset 60 holds the position of the PE signature; 4 signature bytes and the 20-byte file
  // header come before the optional header.
  const size_t optional = le32(exe, 60) + 24;
  // A value that is no power of two drops to its lowest set bit: 0x3000 becomes 0x1000 and 0x300
  // becomes 0x100. 0x80000000 is brought down to 0x40000000, and a file alignment above the
  // section alignment is lowered to it.
  struct row {
    uint32_t section, file, want_section, want_file;
  } rows[] = {
      {0x80000000, 0x200, 0x40000000, 0x200},
      {0x3000, 0x200, 0x1000, 0x200},
      {0x1000, 0x300, 0x1000, 0x100},
      {0x1000, 0x2000, 0x1000, 0x1000},
  };
  for (const row &r : rows) {
    bytes copy = exe;
    put32(copy, optional + 32, r.section);
    put32(copy, optional + 36, r.file);
    opened f(save("align.exe", copy));
    ASSERT_TRUE(f.ok()) << qel_error_text(f.error());
    EXPECT_EQ(pe_data(f.file())->extras.section_alignment, r.want_section) << r.section;
    EXPECT_EQ(pe_data(f.file())->extras.file_alignment, r.want_file) << r.file;
  }
}

TEST(CoffDamage, UnrecognisedStorageClassFailsTheFirstRead) {
  located l = object_with(".text");
  bytes copy = l.data;
  size_t changed = 0;
  // Steps over auxiliary records, whose byte 16 is not a storage class.
  for (uint32_t i = 0; i < l.symbol_count; i += 1 + copy[l.symbol_table + i * 18 + 17]) {
    const size_t entry = l.symbol_table + size_t(i) * 18;
    if (copy[entry + 16] == C_EXT) {
      copy[entry + 16] = 99;
      changed = entry;
      break;
    }
  }
  ASSERT_NE(changed, 0u);
  opened f(save("class.obj", copy));
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f.file()->target->symbol_table_bytes(f.file()), -1);
  // The records stay: the next read answers them, the odd one as debug.
  std::vector<asymbol *> symbols = f.symbols();
  ASSERT_FALSE(symbols.empty());
  int debug = 0;
  for (asymbol *sym : symbols)
    if (sym && coff_symbol_of(sym)->native->u.syment.storage_class == 99) {
      EXPECT_EQ(sym->flags, flagword(SYMBOL_DEBUG));
      debug++;
    }
  EXPECT_EQ(debug, 1);
}

// Line numbers are not written by the LLVM tools: a table is appended to
// the object by hand, its function blocks out of address order.
TEST(CoffDamage, LineNumbersHangOnTheirFunctionsInAddressOrder) {
  located l = object_with(".text");
  uint32_t main_index = 0, add_index = 0;
  qel_vma main_value = 0;
  {
    opened f(fixture("obj"));
    for (asymbol *sym : f.symbols()) {
      // symbols() may end in a null slot, so null is tested before the section is looked at.
      if (!sym || strcmp(sym->section->name, ".text") != 0) continue;
      const uint32_t index = uint32_t(coff_symbol_of(sym)->native -
                                      coff_data(f.file())->raw_symbols);
      if (strcmp(sym->name, "main") == 0) {
        main_index = index;
        main_value = sym->value;
      }
      // add has C++ linkage and a mangled name, so a substring is matched.
      if (strstr(sym->name, "add")) add_index = index;
    }
  }
  ASSERT_NE(main_index, 0u);
  ASSERT_NE(add_index, 0u);
  // main must lie after add, or the blocks written below would already be in address order.
  ASSERT_GT(main_value, 0u);
  bytes copy = l.data;
  const uint32_t table = uint32_t(copy.size());
  // A line number of 0 opens a function's block and its first value is a symbol index; in the
  // other entries the first value is an address. main's block goes first although add has the
  // lower address.
  const uint32_t lines[][2] = {{main_index, 0}, {uint32_t(main_value) + 4, 20},
                               {uint32_t(main_value) + 8, 21}, {add_index, 0},
                               {4, 10}};
  // An entry takes 6 bytes, four for the index or address and two for the line, so five entries
  // add 30 bytes.
  for (const auto &entry : lines) {
    for (int i = 0; i < 4; i++) copy.push_back(uint8_t(entry[0] >> (8 * i)));
    copy.push_back(uint8_t(entry[1]));
    copy.push_back(uint8_t(entry[1] >> 8));
  }
  // Header offset 28 holds the table's file position and offset 34 its 16-bit entry count.
  put32(copy, l.header + 28, table);
  copy[l.header + 34] = 5;
  copy[l.header + 35] = 0;
  opened f(save("lines.obj", copy));
  ASSERT_TRUE(f.ok()) << qel_error_text(f.error());
  std::vector<asymbol *> symbols = f.symbols();
  ASSERT_FALSE(symbols.empty());
  asection *text = qel_section_named(f.file(), ".text");
  ASSERT_EQ(text->line_number_count, 5u);
  auto *list = static_cast<coff_line_entry *>(text->line_numbers);
  ASSERT_NE(list, nullptr);
  // add's block (value 0) now comes first, main's after it.
  EXPECT_EQ(list[0].line_number, 0u);
  EXPECT_STRNE(list[0].u.function->symbol.name, "main");
  EXPECT_EQ(list[1].line_number, 10u);
  EXPECT_EQ(list[1].u.offset, 4u);
  EXPECT_EQ(list[2].line_number, 0u);
  EXPECT_STREQ(list[2].u.function->symbol.name, "main");
  // The function's own pointer must follow its block to the new place in the sorted list.
  EXPECT_EQ(list[2].u.function->lineno, &list[2]);
  EXPECT_EQ(list[4].line_number, 21u);
  EXPECT_EQ(list[5].line_number, 0u);
  EXPECT_EQ(list[5].u.function, nullptr);
}

TEST(CoffDamage, ShortFilesAreNotCoff) {
  bytes whole = read_file(fixture("exe"));
  for (size_t size : {size_t(0), size_t(5), size_t(20), size_t(100), size_t(200)}) {
    bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(size));
    opened image(save("short.exe", cut), "pei-aarch64-little");
    EXPECT_FALSE(image.ok()) << size;
    opened object(save("short.exe", cut), "pe-aarch64-little");
    EXPECT_FALSE(object.ok()) << size;
  }
}

// A hand-made object: one section (a COMDAT one when asked) and one
// external symbol whose name is the string-table offset given.
bytes object_with_name_offset(uint32_t offset, bool comdat) {
  // File header at 0, section header at 20, symbol at 60 and string table at 78, 86 bytes in all.
  bytes b(20 + 40 + 18 + 8, 0);
  b[0] = 0x64, b[1] = 0xaa;  // AArch64
  b[2] = 1;                  // one section
  put32(b, 8, 60);           // the symbol table after the section header
  put32(b, 12, 1);
  memcpy(&b[20], ".text$x", 7);
  put32(b, 20 + 36, 0x60000020 | (comdat ? 0x1000 : 0));
  put32(b, 60 + 4, offset);  // zero word, then the offset
  b[60 + 12] = 1;            // section 1
  b[60 + 16] = 2;            // external
  // The size of 8 counts its own four bytes, so "abc" with its terminator sits at offset 4 and the
  // table ends at 8.
  put32(b, 78, 8);           // a string table holding "abc"
  memcpy(&b[82], "abc", 4);
  return b;
}

// A global, because the handler is a plain function with no argument that could carry the counter.
int assertions_seen = 0;
void count_assertion(const char *, const char *, const char *, int) { assertions_seen++; }

TEST(CoffDamage, NameOffsetsInsideTheSizeFieldAreNoNames) {
  qel_assertion_handler previous = qel_set_assertion_handler(count_assertion);
  for (bool comdat : {false, true})
    for (uint32_t offset : {1u, 2u, 3u, 4u, 40u}) {
      SCOPED_TRACE("offset " + std::to_string(offset) + (comdat ? ", COMDAT" : ""));
      assertions_seen = 0;
      opened f(save("name-offset.obj", object_with_name_offset(offset, comdat)),
               "pe-aarch64-little");
      ASSERT_TRUE(f.ok()) << qel_error_text(f.error());
      std::vector<asymbol *> symbols = f.symbols();
      ASSERT_GE(symbols.size(), 1u);
      // Offsets inside the size field are refused as one past the table
      // is: the library's corrupt-name marker stands in.
      if (offset == 4) {
        EXPECT_STREQ(symbols[0]->name, "abc");
      } else {
        EXPECT_TRUE(qel_symbol_name_is_corrupt(symbols[0]->name)) << symbols[0]->name;
      }
      // A bad offset is a fault of the input, so it must not trip the library's own assertions.
      EXPECT_EQ(assertions_seen, 0);
    }
  qel_set_assertion_handler(previous);
}

}  // namespace
