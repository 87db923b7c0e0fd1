// Nearest-line lookup and symbol printing of the PE/COFF targets: DWARF
// line information in a clang-19 object answered like llvm-symbolizer-19,
// a hand-made COFF line-number table walked (with its per-section cache)
// when there is no DWARF, and the dump-tool symbol lines checked against
// the fields llvm-readobj-19 prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include "coff-fixtures.h"

using namespace coff_test;

namespace {

// The order of the functions matters: the hand-made line table below takes helper_function to
// start at offset 0 of .text, with main after it.
const char *const source =
    "int helper_function(int x) { return x * 3 + 1; }\n"
    "int main(void) {\n"
    "  int s = 0;\n"
    "  for (int i = 0; i < 4; i++)\n"
    "    s += helper_function(i);\n"
    "  return s;\n"
    "}\n";

// The source compiled once, with DWARF ("dwarf") or without ("plain"),
// and the DWARF object linked ("exe").
const std::string &object(const std::string &kind) {
  // Filled on the first call and shared by the tests of this process, so the compiler and linker
  // run once. An unknown kind makes at() throw instead of giving an empty path.
  static std::map<std::string, std::string> paths;
  if (paths.empty()) {
    const std::string c = scratch_file("lines.c");
    std::ofstream(c) << source;
    for (const char *k : {"dwarf", "plain"}) {
      const std::string out = scratch_file(std::string("lines-") + k + ".obj");
      int status = 0;
      shell(std::string("clang-19 --target=aarch64-windows-msvc -O1 ") +
                (strcmp(k, "dwarf") == 0 ? "-gdwarf " : "") + "-c " + c + " -o " + out,
            &status);
      EXPECT_EQ(status, 0);
      paths[k] = out;
    }
    // The DWARF sections of an image hold final addresses.
    const std::string exe = scratch_file("lines-dwarf.exe");
    int status = 0;
    // With main as the entry point and no default libraries, the link needs no C runtime or
    // Windows SDK.
    shell("lld-link-19 /nologo /out:" + exe + " /entry:main /subsystem:console "
          "/nodefaultlib /debug:dwarf " + paths["dwarf"],
          &status);
    EXPECT_EQ(status, 0);
    paths["exe"] = exe;
  }
  return paths.at(kind);
}

// The strings are copies, so an answer stays valid after its file is closed. The cache test relies
// on that, and on == comparing all four fields.
struct answer {
  bool found;
  std::string file, function;
  unsigned line;
  bool operator==(const answer &) const = default;
};

// GoogleTest finds this function by its name and uses it to show both answers when a comparison
// fails.
void PrintTo(const answer &a, std::ostream *out) {
  *out << (a.found ? "found " : "not found ") << a.file << " " << a.function << ":" << a.line;
}

answer lookup(qel *file, std::vector<asymbol *> &symbols, asection *section, qel_vma offset) {
  const char *f = nullptr, *fn = nullptr;
  // The discriminator starts at 7 so that the check for 0 below proves that the call wrote it.
  unsigned line = 0, discriminator = 7;
  answer a;
  a.found = file->target->nearest_line(file, symbols.data(), section, offset, &f, &fn, &line,
                                       &discriminator);
  EXPECT_EQ(discriminator, 0u);
  // A null name becomes an empty string, so "no function" can be compared like any other answer.
  a.file = f ? f : "";
  a.function = fn ? fn : "";
  a.line = line;
  return a;
}

TEST(CoffLines, DwarfLinesAnswerLikeTheSymbolizer) {
  const std::string path = object("exe");
  opened f(path, "pei-aarch64-little");
  ASSERT_TRUE(f.ok());
  std::vector<asymbol *> symbols = f.symbols();
  asection *text = qel_section_named(f.file(), ".text");
  ASSERT_TRUE(text);
  int compared = 0;
  // AArch64 instructions are 4 bytes long, so this visits each instruction of the section once.
  for (qel_vma offset = 0; offset < text->size; offset += 4) {
    char address[32];
    // The symbolizer wants an address in the image, while nearest_line takes an offset into the
    // section, hence the added vma here and the bare offset below.
    snprintf(address, sizeof address, "0x%llx",
             static_cast<unsigned long long>(text->vma + offset));
    std::istringstream theirs(shell("llvm-symbolizer-19 --no-inlines --obj=" + path + " " +
                                    address));
    std::string function, place;
    std::getline(theirs, function);
    std::getline(theirs, place);
    // Addresses the symbolizer cannot name, such as padding, give nothing to compare with.
    if (function == "??") continue;
    // "path:line:column"
    const size_t column = place.rfind(':');
    // Both colons are searched for from the right, so colons in the path do no harm. In
    // "lines.c:5:10" they are at 9 and 7, and the text between them is "5".
    const size_t line = place.rfind(':', column - 1);
    answer ours = lookup(f.file(), symbols, text, offset);
    EXPECT_TRUE(ours.found) << offset;
    EXPECT_EQ(ours.function, function) << offset;
    EXPECT_EQ(ours.line, std::stoul(place.substr(line + 1, column - line - 1))) << offset;
    EXPECT_NE(ours.file.find("lines.c"), std::string::npos) << ours.file;
    compared++;
  }
  // Keeps the test from passing when the symbolizer named next to nothing and the loop skipped
  // nearly all offsets.
  EXPECT_GE(compared, 3);
}

uint32_t le32(const bytes &b, size_t o) {
  // The top byte is widened to unsigned before the shift, because a value of 0x80 or more shifted
  // by 24 does not fit a signed int.
  return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (uint32_t(b[o + 3]) << 24);
}
void put32(bytes &b, size_t o, uint32_t v) {
  for (int i = 0; i < 4; i++) b[o + i] = uint8_t(v >> (8 * i));
}

// The plain object with a line-number table appended for .text: helper's
// block (lines 10 and 11), then main's (lines 20 to 22).
struct lined_object {
  // main_value is the offset of main in .text, which the tests need to work out the addresses in
  // the table.
  std::string path;
  qel_vma main_value = 0;
};

lined_object with_line_table() {
  lined_object out;
  const std::string plain = object("plain");
  uint32_t main_index = 0, helper_index = 0;
  {
    opened f(plain);
    EXPECT_TRUE(f.ok());
    for (asymbol *sym : f.symbols()) {
      if (!sym) continue;
      // The distance from the start of the raw table gives the raw index, which counts auxiliary
      // entries too. A position in the symbols() list would not do, since the line table refers to
      // functions by raw index.
      const uint32_t index =
          uint32_t(coff_symbol_of(sym)->native - coff_data(f.file())->raw_symbols);
      if (strcmp(sym->name, "main") == 0) {
        main_index = index;
        out.main_value = sym->value;
      }
      if (strcmp(sym->name, "helper_function") == 0) helper_index = index;
    }
  }
  // The helper's entries sit at offsets 0 and 4, so main has to start beyond them for the table to
  // stay in address order.
  EXPECT_GT(out.main_value, 8u);
  bytes copy = read_file(plain);
  const size_t header = section_header_offset(copy, 0);  // .text
  // The table goes at the old end of the file, so no existing offset has to change.
  const uint32_t table = uint32_t(copy.size());
  const uint32_t m = uint32_t(out.main_value);
  // An entry with line number 0 opens a function and holds its symbol index. The entries after it
  // hold an address and a line number, up to the next 0.
  const uint32_t lines[][2] = {{helper_index, 0}, {0, 10},     {4, 11},
                               {main_index, 0},   {m, 20},     {m + 4, 21},
                               {m + 8, 22}};
  for (const auto &entry : lines) {
    // An entry takes 6 bytes on disk, a 4-byte symbol index or address and a 2-byte line number,
    // so the seven add 42 bytes.
    for (int i = 0; i < 4; i++) copy.push_back(uint8_t(entry[0] >> (8 * i)));
    copy.push_back(uint8_t(entry[1]));
    copy.push_back(uint8_t(entry[1] >> 8));
  }
  // In a section header, offset 28 holds the file position of the line numbers and offset 34 their
  // 16-bit count. Without both, the reader would not find the appended entries.
  put32(copy, header + 28, table);
  copy[header + 34] = uint8_t(std::size(lines));
  copy[header + 35] = 0;
  out.path = scratch_file("lined.obj");
  write_file(out.path, copy);
  return out;
}

TEST(CoffLines, LineTableWalkWithoutDwarf) {
  lined_object lined = with_line_table();
  opened f(lined.path);
  ASSERT_TRUE(f.ok()) << qel_error_text(f.error());
  std::vector<asymbol *> symbols = f.symbols();
  asection *text = qel_section_named(f.file(), ".text");
  // The count includes the two entries that open functions, not just the five real lines.
  ASSERT_EQ(text->line_number_count, 7u);
  const qel_vma m = lined.main_value;
  // Without a ".bf" entry the line base stays 0: line = number - 1.
  struct row {
    qel_vma offset;
    const char *function;
    unsigned line;
  } rows[] = {
      {0, "helper_function", 9},  {4, "helper_function", 10}, {m + 4, "main", 20},
      {m + 8, "main", 21},        {m + 200, "main", 21},
      // More than 256 bytes past the last function start: no function.
      {m + 300, "", 0},
  };
  // For m + 4 the walk stops at the entry numbered 21 and answers 20. For m + 200 it runs off the
  // end of the table and keeps main's last line, 22 - 1 = 21.
  for (const row &r : rows) {
    answer a = lookup(f.file(), symbols, text, r.offset);
    EXPECT_TRUE(a.found) << r.offset;
    EXPECT_EQ(a.function, r.function) << r.offset;
    EXPECT_EQ(a.line, r.line) << r.offset;
    // The file name is given for all rows, even the one too far from a function to have a name or
    // line.
    EXPECT_EQ(a.file, "lines.c") << r.offset;
  }
  // A section without line numbers: found, no function, line 0.
  asection *data = qel_section_named(f.file(), ".data");
  ASSERT_TRUE(data);
  answer none = lookup(f.file(), symbols, data, 0);
  EXPECT_TRUE(none.found);
  EXPECT_EQ(none.function, "");
  EXPECT_EQ(none.line, 0u);

  // The cache gives the same answers in any order as a fresh walk does.
  std::vector<qel_vma> offsets;
  // Running to m + 320 takes in the helper, main and the stretch past the 256-byte limit where the
  // function is lost.
  for (qel_vma o = 0; o < m + 320; o += 4) offsets.push_back(o);
  std::vector<answer> fresh;
  for (qel_vma o : offsets) {
    // Opening the file anew for each offset means that no cached position from an earlier lookup
    // can influence the answer.
    opened g(lined.path);
    std::vector<asymbol *> s = g.symbols();
    fresh.push_back(lookup(g.file(), s, qel_section_named(g.file(), ".text"), o));
  }
  // A fixed seed repeats the same sequence of lookups under a given library, so a failure can be
  // reproduced.
  std::mt19937 random(11);
  std::vector<size_t> order(offsets.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  std::shuffle(order.begin(), order.end(), random);
  // The shuffled order jumps backwards as well as forwards, which catches a cache that resumes its
  // walk beyond the wanted offset. The ascending pass after it starts from whatever position the
  // shuffle left.
  for (size_t i : order) EXPECT_EQ(lookup(f.file(), symbols, text, offsets[i]), fresh[i]) << i;
  for (size_t i = 0; i < offsets.size(); i++)
    EXPECT_EQ(lookup(f.file(), symbols, text, offsets[i]), fresh[i]) << i;
}

// As the tests below use it, how 0 prints the name, 1 a short form and 2 the full line with
// auxiliary entries and line numbers.
std::string shown(qel *file, asymbol *symbol, int how) {
  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  file->target->show_symbol(file, stream, symbol, how);
  // The memory stream settles text and size when it is closed, so the buffer is read after this.
  // It was allocated by the stream and has to be freed here.
  fclose(stream);
  std::string out = text;
  free(text);
  return out;
}

TEST(CoffLines, SymbolLinesForDumpTools) {
  lined_object lined = with_line_table();
  opened f(lined.path);
  ASSERT_TRUE(f.ok());
  std::vector<asymbol *> symbols = f.symbols();
  auto named = [&](const char *name) -> asymbol * {
    for (asymbol *s : symbols)
      if (s && strcmp(s->name, name) == 0) return s;
    return nullptr;
  };
  asymbol *text = named(".text");
  asymbol *main_symbol = named("main");
  ASSERT_TRUE(text && main_symbol);
  EXPECT_EQ(shown(f.file(), main_symbol, 0), "main");
  // The final l appears because main has entries in the line table. The .text symbol has none and
  // shows a blank in that place.
  EXPECT_EQ(shown(f.file(), main_symbol, 1), "coff n l");
  EXPECT_EQ(shown(f.file(), text, 1), "coff n  ");

  // The section symbol: its aux entry as llvm-readobj-19 reads it (the
  // first section definition after the name).
  std::map<std::string, std::string> readobj;
  {
    std::istringstream in(shell("llvm-readobj-19 --symbols " + lined.path));
    std::string line;
    bool in_text = false;
    while (std::getline(in, line)) {
      const size_t start = line.find_first_not_of(' ');
      if (start == std::string::npos) continue;
      const std::string field = line.substr(start);
      if (field.rfind("Name: ", 0) == 0) {
        // Later symbols may carry the same name, as section definitions do. Stopping at the next
        // name once the first .text has been collected keeps its values from being overwritten.
        if (in_text && !readobj.empty()) break;
        in_text = field == "Name: .text";
      }
      const size_t colon = field.find(": ");
      // Fields of the nested auxiliary block land in the same flat map, since indentation was
      // stripped. Lines without ": ", such as lone braces, are skipped.
      if (in_text && colon != std::string::npos)
        readobj[field.substr(0, colon)] = field.substr(colon + 2);
    }
  }
  const long index = long(coff_symbol_of(text)->native - coff_data(f.file())->raw_symbols);
  char expected[256];
  // The line count comes from the auxiliary entry. with_line_table changed the section header
  // alone, so the 7 entries it added do not have to appear here.
  snprintf(expected, sizeof expected,
           "[%3ld](sec  1)(fl 0x00)(ty    0)(scl   3) (nx 1) 0x0000000000000000 .text\n"
           "AUX scnlen 0x%lx nreloc %lu nlnno %lu",
           index, std::stoul(readobj["Length"]), std::stoul(readobj["RelocationCount"]),
           std::stoul(readobj["LineNumberCount"]));
  std::string all = shown(f.file(), text, 2);
  // Just the common start is compared at this point, because what follows depends on the values
  // the compiler stored.
  EXPECT_EQ(all.substr(0, strlen(expected)), expected);
  const unsigned long checksum = std::stoul(readobj["Checksum"], nullptr, 16);
  const unsigned long associated = std::stoul(readobj["Number"]);
  const unsigned long selection = std::stoul(readobj["Selection"], nullptr, 16);
  // The tail is printed when at least one of the three values is nonzero. Which case holds is up
  // to the compiler, so both are accepted here, and PlainSectionDefinitionPrintsOneLine forces the
  // other by clearing them.
  if (checksum || associated || selection) {
    char tail[80];
    snprintf(tail, sizeof tail, " checksum 0x%lx assoc %lu comdat %lu", checksum, associated,
             selection);
    EXPECT_EQ(all.substr(strlen(expected)), tail);
  } else {
    EXPECT_EQ(all, expected);
  }

  // A function symbol with its line list.
  const long main_index =
      long(coff_symbol_of(main_symbol)->native - coff_data(f.file())->raw_symbols);
  char head[128];
  // Type 20 is hexadecimal: the derived type "function", 2, shifted left by 4. Storage class 2 is
  // external, and there is no auxiliary entry.
  snprintf(head, sizeof head, "[%3ld](sec  1)(fl 0x00)(ty   20)(scl   2) (nx 0) 0x%016llx main",
           main_index, static_cast<unsigned long long>(lined.main_value));
  std::string lines;
  // The dump shows the numbers as stored, 20 to 22, without the subtraction of 1 that the
  // nearest-line lookup makes. Their addresses rise by 4 from main's value.
  for (unsigned n = 20; n <= 22; n++) {
    char line[64];
    snprintf(line, sizeof line, "\n%4u : %016llx", n,
             static_cast<unsigned long long>(lined.main_value + 4 * (n - 20)));
    lines += line;
  }
  EXPECT_EQ(shown(f.file(), main_symbol, 2), std::string(head) + "\nmain :" + lines);

  // A symbol made without a native entry: the library's value and flags.
  asymbol *made = f.file()->target->new_symbol(f.file());
  made->name = "made";
  made->section = qel_section_named(f.file(), ".text");
  made->flags = SYMBOL_GLOBAL;
  std::string plain = shown(f.file(), made, 2);
  // Only the end of the line is looked for, so the check does not depend on how the value before
  // it is printed.
  EXPECT_NE(plain.find(" .text g   made"), std::string::npos) << plain;
}

// The raw symbol-table index of the symbol `name` of the object at
// `path`; -1 when there is none.
long raw_index(const std::string &path, const char *name) {
  // Opens the object just to find the index, which stays valid for a byte copy of the same file.
  opened f(path);
  for (asymbol *s : f.symbols())
    if (s && strcmp(s->name, name) == 0)
      return long(coff_symbol_of(s)->native - coff_data(f.file())->raw_symbols);
  return -1;
}

TEST(CoffLines, CorruptNamesPrintAsSuch) {
  const std::string plain = object("plain");
  bytes copy = read_file(plain);
  // Offset 8 of the COFF file header holds the position of the symbol table.
  const uint32_t table = le32(copy, 8);
  const long index = raw_index(plain, "helper_function");
  ASSERT_GE(index, 0);
  // The name's string-table offset points far past the table.
  put32(copy, table + 18 * size_t(index) + 4, 0x7ffffff0);
  const std::string path = scratch_file("corrupt-name.obj");
  write_file(path, copy);
  opened f(path);
  // The bad name must not stop the file from opening. It affects the printing of that one symbol.
  ASSERT_TRUE(f.ok());
  std::vector<asymbol *> symbols = f.symbols();
  bool seen = false;
  for (asymbol *s : symbols)
    if (s && qel_symbol_name_is_corrupt(s->name)) {
      seen = true;
      EXPECT_EQ(shown(f.file(), s, 0), "<corrupt>");
      const std::string all = shown(f.file(), s, 2);
      // " <corrupt>" is 10 characters with its leading space, so this checks that the full form
      // also ends in the placeholder.
      EXPECT_EQ(all.substr(all.size() - 10), " <corrupt>");
    }
  // Had no symbol been recognised as corrupt, the loop would have checked nothing.
  EXPECT_TRUE(seen);
}

TEST(CoffLines, PlainSectionDefinitionPrintsOneLine) {
  const std::string plain = object("plain");
  bytes copy = read_file(plain);
  const uint32_t table = le32(copy, 8);
  const long index = raw_index(plain, ".data");
  ASSERT_GE(index, 0);
  // Checksum, associated section and selection of the aux entry cleared.
  const size_t aux = table + 18 * size_t(index + 1);
  // In a section definition, bytes 8 to 11 are the checksum, 12 and 13 the associated section and
  // 14 the selection. The length and counts before them are left alone.
  for (size_t i = 8; i < 15; i++) copy[aux + i] = 0;
  const std::string path = scratch_file("plain-section.obj");
  write_file(path, copy);
  opened f(path);
  ASSERT_TRUE(f.ok());
  for (asymbol *s : f.symbols())
    if (s && strcmp(s->name, ".data") == 0) {
      const std::string all = shown(f.file(), s, 2);
      const size_t newline = all.find('\n');
      ASSERT_NE(newline, std::string::npos);
      // Comparing everything from the first newline to the end shows that no checksum tail follows
      // when all three values are zero.
      EXPECT_EQ(all.substr(newline), "\nAUX scnlen 0x0 nreloc 0 nlnno 0") << all;
    }
}

}  // namespace
