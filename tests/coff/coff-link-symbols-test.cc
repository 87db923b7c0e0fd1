// The local symbols and line numbers a COFF link writes for the inputs
// clang-19 never makes: struct tags and COFF line numbers.  The inputs
// are written byte by byte, joined by qel-ld-pe /relocatable /debug:dwarf
// (which keeps debugging symbols), and the output is read back with
// llvm-readobj-19 (section line tables, function aux entries) and raw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "coff-fixtures.h"
#include "tests/testlib/scratch.h"

namespace {

using coff_test::bytes;
using coff_test::shell;

// One symbol with its aux entries, in the raw 18-byte form.
struct raw_symbol {
  std::string name;
  uint32_t value;
  int16_t section;
  uint16_t type;
  uint8_t storage_class;
  std::vector<bytes> aux;
};

void put(bytes &b, uint64_t v, int n) {
  for (int i = 0; i < n; i++) b.push_back(uint8_t(v >> (8 * i)));
}

// Aux entry: tag index at 0, the u16 pair (or u32) at 4, line pointer
// at 8, end index at 12.
bytes aux_entry(uint32_t tag, uint32_t size, uint32_t lines, uint32_t end) {
  bytes b;
  put(b, tag, 4), put(b, size, 4), put(b, lines, 4), put(b, end, 4), put(b, 0, 2);
  return b;
}
bytes file_aux(const char *name) {
  bytes b(18, 0);
  memcpy(b.data(), name, strlen(name));
  return b;
}

// An object of one .text section (three RET instructions) with line
// numbers and the given symbols.  Line entries are (symbol index or
// address, line).
bytes coff_object(const std::vector<raw_symbol> &symbols,
                  const std::vector<std::pair<uint32_t, uint16_t>> &lines) {
  const uint32_t code = 20 + 40, line_table = code + 12;
  const uint32_t symbol_table = line_table + uint32_t(lines.size()) * 6;
  uint32_t count = 0;
  for (const raw_symbol &s : symbols) count += 1 + uint32_t(s.aux.size());
  bytes b;
  put(b, 0xAA64, 2), put(b, 1, 2), put(b, 0, 4), put(b, symbol_table, 4), put(b, count, 4),
      put(b, 0, 2), put(b, 0, 2);
  const char text[8] = ".text";
  b.insert(b.end(), text, text + 8);
  put(b, 0, 4), put(b, 0, 4), put(b, 12, 4), put(b, code, 4), put(b, 0, 4), put(b, line_table, 4),
      put(b, 0, 2), put(b, lines.size(), 2), put(b, 0x60500020, 4);
  for (int i = 0; i < 3; i++) put(b, 0xd65f03c0, 4);
  for (auto [where, line] : lines) put(b, where, 4), put(b, line, 2);
  for (const raw_symbol &s : symbols) {
    char name[8] = {};
    memcpy(name, s.name.c_str(), std::min<size_t>(s.name.size(), 8));
    b.insert(b.end(), name, name + 8);
    put(b, s.value, 4), put(b, uint16_t(s.section), 2), put(b, s.type, 2);
    b.push_back(s.storage_class), b.push_back(uint8_t(s.aux.size()));
    for (const bytes &a : s.aux) b.insert(b.end(), a.begin(), a.end());
  }
  put(b, 4, 4);
  return b;
}

// An input defining struct `point` (members x and y of the given types)
// at index 4, a static variable `pt` of that struct type, and function
// FUNCTION (index 12) with three line entries.
bytes struct_input(const char *function, const char *variable, uint16_t y_type) {
  return coff_object(
      {{".file", 0, -2, 0, 103, {file_aux("a.c")}},
       {".text", 0, 1, 0, 3, {aux_entry(12, 0x30000, 0, 0)}},
       {"point", 0, -2, 8, 10, {aux_entry(0, 8 << 16, 0, 10)}},
       {"x", 0, -2, 4, 8, {}},
       {"y", 4, -2, y_type, 8, {}},
       {".eos", 8, -2, 0, 102, {aux_entry(4, 8 << 16, 0, 0)}},
       {variable, 0, -1, 8, 3, {aux_entry(4, 8 << 16, 0, 0)}},
       {function, 0, 1, 0x20, 2, {aux_entry(0, 12, 0, 0)}}},
      {{12, 0}, {4, 2}, {8, 3}});
}

struct symbol_entry {
  std::string name;
  uint8_t storage_class, aux_count;
  uint32_t aux_tag, aux_lines;
};

uint32_t u32(const bytes &b, size_t at) {
  return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
}

// The output's symbol table by index (aux slots left empty).
std::vector<symbol_entry> symbol_table(const bytes &out) {
  const uint32_t table = u32(out, 8), count = u32(out, 12);
  std::vector<symbol_entry> symbols(count);
  if (table + 18ull * count > out.size()) return {};
  for (uint32_t i = 0; i < count; i += 1 + out[table + 18 * i + 17]) {
    const size_t at = table + 18 * i;
    std::string name(reinterpret_cast<const char *>(&out[at]), 8);
    name = name.substr(0, name.find('\0'));
    const uint8_t aux = out[at + 17];
    symbols[i] = {name, out[at + 16], aux, aux ? u32(out, at + 18) : 0,
                  aux ? u32(out, at + 18 + 8) : 0};
  }
  return symbols;
}

std::vector<uint32_t> indices_of(const std::vector<symbol_entry> &symbols, const std::string &name) {
  std::vector<uint32_t> found;
  for (uint32_t i = 0; i < symbols.size(); i++)
    if (symbols[i].name == name) found.push_back(i);
  return found;
}

}  // namespace

// Two inputs defining struct point alike write it once: the second
// input's variable refers to the first definition.  A third input whose
// point differs in one member's type writes its own.  The line numbers
// of the three functions follow one another in the output .text, each
// function's entry naming its output symbol, whose aux entry points at
// it, and the others moved by the input's place in the section.
TEST(CoffLinkSymbols, StructTagsMergedAndLineNumbersRelocated) {
  testlib::scratch_dir dir("coff-link-symbols");
  coff_test::write_file(dir.file("s1.obj"), struct_input("fa", "pt", 4));
  coff_test::write_file(dir.file("s2.obj"), struct_input("fb", "pt2", 4));
  coff_test::write_file(dir.file("s3.obj"), struct_input("fc", "pt3", 5));
  int status = 0;
  const std::string log = shell(std::string(QEL_LD_PE) + " /relocatable /debug:dwarf /out:" +
                                    dir.file("s.obj") + " " + dir.file("s1.obj") + " " +
                                    dir.file("s2.obj") + " " + dir.file("s3.obj") + " 2>&1",
                                &status);
  ASSERT_EQ(status, 0) << log;
  const bytes out = coff_test::read_file(dir.file("s.obj"));
  ASSERT_GE(out.size(), 20u);
  const std::vector<symbol_entry> symbols = symbol_table(out);
  ASSERT_FALSE(symbols.empty());

  const std::vector<uint32_t> points = indices_of(symbols, "point");
  ASSERT_EQ(points.size(), 2u) << shell("llvm-objdump-19 -t " + dir.file("s.obj"));
  EXPECT_EQ(indices_of(symbols, "x").size(), 2u);
  EXPECT_EQ(indices_of(symbols, ".eos").size(), 2u);
  for (const auto &[variable, tag] : {std::pair<const char *, uint32_t>{"pt", points[0]},
                                      {"pt2", points[0]},
                                      {"pt3", points[1]}}) {
    const std::vector<uint32_t> at = indices_of(symbols, variable);
    ASSERT_EQ(at.size(), 1u) << variable;
    EXPECT_EQ(symbols[at[0]].aux_tag, tag) << variable;
  }
  for (uint32_t p : points) {
    const uint32_t eos = u32(out, u32(out, 8) + 18 * p + 18 + 12);
    EXPECT_EQ(symbols[eos - 2].name, ".eos") << "end index of the tag at " << p;
  }

  // The output .text: its line table as llvm-readobj-19 shows it, and
  // the entries themselves.
  const std::string sections = shell("llvm-readobj-19 --sections " + dir.file("s.obj"));
  EXPECT_NE(sections.find("LineNumberCount: 9"), std::string::npos) << sections;
  const uint32_t header = 20, line_table = u32(out, header + 28);
  ASSERT_LE(line_table + 9 * 6u, out.size());
  const char *functions[] = {"fa", "fb", "fc"};
  for (int f = 0; f < 3; f++) {
    const size_t entry = line_table + 18 * f;
    const std::vector<uint32_t> at = indices_of(symbols, functions[f]);
    ASSERT_EQ(at.size(), 1u) << functions[f];
    EXPECT_EQ(u32(out, entry), at[0]) << functions[f];
    EXPECT_EQ(out[entry + 4] | out[entry + 5] << 8, 0);
    EXPECT_EQ(symbols[at[0]].aux_lines, entry) << functions[f];
    // Each input's code starts on the 16-byte boundary after the last.
    EXPECT_EQ(u32(out, entry + 6), 16u * f + 4) << functions[f];
    EXPECT_EQ(u32(out, entry + 12), 16u * f + 8) << functions[f];
  }
  // llvm-readobj-19 reads the function aux entries the same way.
  const std::string readobj = shell("llvm-readobj-19 --symbols " + dir.file("s.obj"));
  EXPECT_NE(readobj.find("PointerToLineNumber: 0x" + [&] {
              char hex[16];
              snprintf(hex, sizeof hex, "%X", line_table + 18);
              return std::string(hex);
            }()),
            std::string::npos)
      << readobj;
}

// A line-number block whose function this input does not write (here a
// data symbol, which the output writes once from its link entry) is
// dropped with its entries; the symbol table stays where the header
// says, after the room the link laid out.
TEST(CoffLinkSymbols, LinesOfUnwrittenSymbolsDropped) {
  testlib::scratch_dir dir("coff-link-lines");
  coff_test::write_file(
      dir.file("l.obj"),
      coff_object({{"fn", 0, 1, 0x20, 2, {aux_entry(0, 12, 0, 0)}},
                   {"datum", 8, 1, 0, 2, {}}},
                  {{0, 0}, {4, 7}, {2, 0}, {8, 9}, {0xffffffff, 0}}));
  int status = 0;
  const std::string log = shell(std::string(QEL_LD_PE) + " /relocatable /debug:dwarf /out:" +
                                    dir.file("lo.obj") + " " + dir.file("l.obj") + " 2>&1",
                                &status);
  ASSERT_EQ(status, 0) << log;
  const std::string sections = shell("llvm-readobj-19 --sections " + dir.file("lo.obj"));
  EXPECT_NE(sections.find("LineNumberCount: 2"), std::string::npos) << sections;
  const std::string nm = shell("llvm-nm-19 " + dir.file("lo.obj"));
  EXPECT_NE(nm.find("T fn"), std::string::npos) << nm;
  EXPECT_NE(nm.find("T datum"), std::string::npos) << nm;
}
