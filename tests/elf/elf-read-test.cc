// Real files built by clang-19 and ld.lld-19 read through the library and
// compared with llvm-readelf-19: target and architecture, sections with
// their addresses, load addresses from the segments, symbols, and the
// mapping-symbol marks.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <cstring>
#include <sstream>

#include "elf-fixtures.h"
#include "objfile/aarch64/elf-aarch64.h"
#include "objfile/elf/elf-internal.h"

using namespace elf_test;

namespace {

// One row of the section listing. `flags` holds the letters as printed, for example "AX" for
// allocated code.
struct readelf_section {
  int index;
  std::string name, type;
  uint64_t addr, offset, size;
  std::string flags;
};

// Lines that do not fit the pattern, such as headings and the key to the flags, are skipped. Index
// is decimal, while address, offset and size are hexadecimal. The entry-size column is matched but
// not kept, and the flags group may match nothing, since sections without flags leave that column
// blank.
std::vector<readelf_section> readelf_sections(const std::string &path) {
  std::vector<readelf_section> out;
  std::istringstream in(run("llvm-readelf-19 -S --wide '" + path + "'"));
  std::regex row(
      R"(^\s*\[\s*(\d+)\]\s+(\S*)\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+([A-Za-z]*)\s)");
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    out.push_back({std::stoi(m[1]), m[2], m[3], std::stoull(m[4], nullptr, 16),
                   std::stoull(m[5], nullptr, 16),
                   std::stoull(m[6], nullptr, 16), m[7]});
  }
  return out;
}

// `ndx` stays text because it is either a section number or one of the words UND, ABS and COM.
struct readelf_symbol {
  uint64_t value;
  std::string type, bind, ndx, name;
};

std::vector<readelf_symbol> readelf_symbols(const std::string &path) {
  std::vector<readelf_symbol> out;
  std::istringstream in(run("llvm-readelf-19 -s --wide '" + path + "'"));
  std::regex row(
      R"(^\s*(\d+):\s+([0-9a-f]+)\s+\d+\s+(\S+)\s+(\S+)\s+\S+\s+(\S+)\s?(.*)$)");
  std::string line;
  // A file with dynamic symbols prints more than one table. Rows count only between the .symtab
  // heading and the next table's heading, so the dynamic ones are not mixed in.
  bool in_static = false;
  while (std::getline(in, line)) {
    if (line.find("Symbol table '.symtab'") != std::string::npos) {
      in_static = true;
      continue;
    }
    if (line.find("Symbol table") != std::string::npos) in_static = false;
    std::smatch m;
    if (!in_static || !std::regex_search(line, m, row)) continue;
    // Entry 0 is the null symbol, which the library does not return. Keeping it would shift the
    // comparison by position in expect_matches_readelf.
    if (std::stoi(m[1]) == 0) continue;
    out.push_back({std::stoull(m[2], nullptr, 16), m[3], m[4], m[5], m[6]});
  }
  return out;
}

// A PT_LOAD entry as printed. The tests use these numbers to work out load addresses independently
// of the library.
struct segment {
  uint64_t offset, vaddr, paddr, filesz, memsz;
};

std::vector<segment> readelf_loads(const std::string &path) {
  std::vector<segment> out;
  std::istringstream in(run("llvm-readelf-19 -l --wide '" + path + "'"));
  // Matches LOAD rows alone, whose five hexadecimal columns come in the order of the fields of
  // `segment`.
  std::regex row(
      R"(^\s*LOAD\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+))");
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, row))
      out.push_back({std::stoull(m[1], nullptr, 16), std::stoull(m[2], nullptr, 16),
                     std::stoull(m[3], nullptr, 16), std::stoull(m[4], nullptr, 16),
                     std::stoull(m[5], nullptr, 16)});
  }
  return out;
}

uint64_t readelf_entry(const std::string &path) {
  std::string text = run("llvm-readelf-19 -h '" + path + "'");
  std::smatch m;
  std::regex entry(R"(Entry point address:\s+0x([0-9a-f]+))");
  // Without an entry line the result is all ones, so a comparison with the library's start address
  // fails instead of the parse throwing.
  if (!std::regex_search(text, m, entry)) return ~uint64_t(0);
  return std::stoull(m[1], nullptr, 16);
}

// Walks the file's section list and returns the first match, or null. Comparing by name therefore
// needs files whose section names are not repeated.
asection *section_named(qel *file, const std::string &name) {
  for (asection *s = file->sections_first; s; s = s->next)
    if (name == s->name) return s;
  return nullptr;
}

// Sections the library keeps as sections of their own (tables that the
// reader absorbs are left out).
bool becomes_section(const readelf_section &s, bool relocatable) {
  // Index 0 is the null section header, which describes no section.
  if (s.index == 0) return false;
  if (s.name == ".symtab" || s.name == ".strtab" || s.name == ".shstrtab")
    return false;
  // In a relocatable file the entries show up as the target section's reloc_count instead. In a
  // linked file a section such as .rela.dyn is expected to appear like the others.
  if (relocatable && (s.type == "RELA" || s.type == "REL")) return false;
  return true;
}

// Every section, and every symbol, that llvm-readelf reports must be in
// the library's view with the same facts.
void expect_matches_readelf(const std::string &path, bool relocatable) {
  // An ASSERT that fails in here returns from this helper alone, and the calling test carries on.
  // The calling tests open the file again and check it for themselves where they go on to use it.
  opened f(path);
  ASSERT_TRUE(f.identified) << qel_error_text(f.error);
  auto sections = readelf_sections(path);
  // An empty listing would let the loops below pass without checking anything.
  ASSERT_FALSE(sections.empty());
  std::map<int, std::string> name_of;
  for (const auto &rs : sections) {
    // Recorded before the skip below, because symbols are matched to sections through this map
    // whichever sections the library keeps.
    name_of[rs.index] = rs.name;
    if (!becomes_section(rs, relocatable)) continue;
    asection *s = section_named(f.file, rs.name);
    ASSERT_NE(s, nullptr) << rs.name;
    EXPECT_EQ(s->vma, rs.addr) << rs.name;
    EXPECT_EQ(s->size, rs.size) << rs.name;
    EXPECT_EQ(uint64_t(s->file_position), rs.offset) << rs.name;
    // The flag letters are translated one by one. A .bss with "WA" and type NOBITS is allocated
    // but not loaded, as it has no bytes in the file, and is neither code nor read-only. Lack of W
    // means read-only even for sections that are not allocated.
    bool alloc = rs.flags.find('A') != std::string::npos;
    EXPECT_EQ((s->flags & SECTION_ALLOCATED) != 0, alloc) << rs.name;
    EXPECT_EQ((s->flags & SECTION_LOADED) != 0, alloc && rs.type != "NOBITS")
        << rs.name;
    EXPECT_EQ((s->flags & SECTION_CODE) != 0,
              rs.flags.find('X') != std::string::npos)
        << rs.name;
    EXPECT_EQ((s->flags & SECTION_READ_ONLY) != 0,
              rs.flags.find('W') == std::string::npos)
        << rs.name;
  }
  if (relocatable) {
    for (const auto &rs : sections)
      if (rs.type == "RELA" && rs.name.rfind(".rela", 0) == 0) {
        // Dropping the five characters of ".rela" leaves the name of the section being relocated:
        // ".rela.text" gives ".text".
        asection *target = section_named(f.file, rs.name.substr(5));
        ASSERT_NE(target, nullptr) << rs.name;
        EXPECT_TRUE(target->flags & SECTION_HAS_RELOCS) << rs.name;
        // An ELF64 RELA entry takes 24 bytes, so a 48-byte section means two relocations. This
        // holds for 64-bit files only.
        EXPECT_EQ(target->reloc_count, rs.size / 24) << rs.name;
      }
  }

  auto expected = readelf_symbols(path);
  auto actual = symbols_of(f.file);
  // Both lists are in symbol table order, so they are compared index by index. Unequal lengths
  // stop here, before the loop could run past the shorter one.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); i++) {
    const auto &e = expected[i];
    const auto &a = actual[i];
    std::string name = e.name;
    // The library names a section symbol after its section, so the expected name is looked up
    // through the section index and not taken from the symbol row.
    if (e.type == "SECTION") name = name_of[std::stoi(e.ndx)];
    EXPECT_EQ(a.name, name) << i;
    if (e.ndx == "UND") {
      EXPECT_EQ(a.section, "*UND*") << e.name;
    } else if (e.ndx == "ABS") {
      EXPECT_EQ(a.section, "*ABS*") << e.name;
    } else if (e.ndx == "COM") {
      EXPECT_EQ(a.section, "*COM*") << e.name;
    } else {
      EXPECT_EQ(a.section, name_of[std::stoi(e.ndx)]) << e.name;
      // Values are compared just for symbols in real sections. For a common symbol the two views
      // differ by design: the ELF field holds the alignment, while the library gives the size.
      EXPECT_EQ(a.value, e.value) << e.name;
    }
    EXPECT_EQ((a.flags & SYMBOL_FUNCTION) != 0, e.type == "FUNC") << e.name;
    EXPECT_EQ((a.flags & SYMBOL_DATA_OBJECT) != 0, e.type == "OBJECT") << e.name;
    EXPECT_EQ((a.flags & SYMBOL_LOCAL) != 0, e.bind == "LOCAL") << e.name;
    EXPECT_EQ((a.flags & SYMBOL_WEAK) != 0, e.bind == "WEAK") << e.name;
    // Undefined and common symbols have GLOBAL binding in the file, yet the library does not set
    // SYMBOL_GLOBAL on them.
    EXPECT_EQ((a.flags & SYMBOL_GLOBAL) != 0,
              e.bind == "GLOBAL" && e.ndx != "UND" && e.ndx != "COM")
        << e.name;
  }
}

}  // namespace

TEST(ElfRead, StaticExecutableMatchesReadelf) {
  std::string path = build("exe", sample_c);
  expect_matches_readelf(path, false);
  opened f(path);
  ASSERT_TRUE(f.identified);
  EXPECT_STREQ(f.file->target->name, "elf64-littleaarch64");
  EXPECT_STREQ(qel_printable_name(f.file), "aarch64");
  EXPECT_EQ(qel_machine_of(f.file), 0u);
  EXPECT_TRUE(f.file->flags & FILE_EXECUTABLE);
  // The entry address is checked against what llvm-readelf prints, so the test does not depend on
  // where the linker places the code.
  EXPECT_EQ(f.file->start_address, readelf_entry(path));
}

TEST(ElfRead, RelocatableAndSharedObjectsMatchReadelf) {
  expect_matches_readelf(build("obj", sample_c, "aarch64-none-elf", ""), true);
  // The shared object is compiled with -fPIC, because position-dependent code may need relocations
  // that the linker refuses in a shared object.
  expect_matches_readelf(build("lib", sample_c, "aarch64-none-elf", "shared",
                               "-fPIC"),
                         false);
}

TEST(ElfRead, EachKindGetsItsTargetAndArchitecture) {
  // One row for each kind of file, with the target vector that should be chosen without being
  // asked for. A `flags` of 0 means neither executable nor dynamic object.
  struct row {
    const char *name, *target, *link, *cflags, *vector;
    flagword flags;
  } rows[] = {
      {"k_obj", "aarch64-none-elf", "", "", "elf64-littleaarch64", 0},
      {"k_exe", "aarch64-none-elf", "exe", "", "elf64-littleaarch64",
       FILE_EXECUTABLE},
      {"k_so", "aarch64-none-elf", "shared", "-fPIC", "elf64-littleaarch64",
       FILE_DYNAMIC_OBJECT},
      {"k_beobj", "aarch64_be-none-elf", "", "", "elf64-bigaarch64", 0},
      {"k_beexe", "aarch64_be-none-elf", "exe", "", "elf64-bigaarch64",
       FILE_EXECUTABLE},
  };
  for (const row &r : rows) {
    std::string path = build(r.name, sample_c, r.target, r.link, r.cflags);
    opened f(path);
    ASSERT_TRUE(f.identified) << r.name << ": " << qel_error_text(f.error);
    EXPECT_STREQ(f.file->target->name, r.vector) << r.name;
    EXPECT_STREQ(qel_printable_name(f.file), "aarch64") << r.name;
    // Masks out the other file flags, so the row states just these two bits and a plain object
    // must have neither.
    EXPECT_EQ(f.file->flags & (FILE_EXECUTABLE | FILE_DYNAMIC_OBJECT), r.flags)
        << r.name;
  }
}

TEST(ElfRead, BigEndianAndIlp32ExecutablesMatchReadelf) {
  expect_matches_readelf(build("be_exe", sample_c, "aarch64_be-none-elf"),
                         false);
  // The ILP32 files are made byte by byte, so this also checks the fixture itself: llvm-readelf
  // has to read the same sections and symbols from it as the library does.
  expect_matches_readelf(write_file("ilp32_le.elf", make_elf32(false)), false);
  expect_matches_readelf(write_file("ilp32_be.elf", make_elf32(true)), false);
}

TEST(ElfRead, LoadAddressesComeFromTheSegments) {
  // .data is placed at a load address apart from its run address, as a
  // ROM image would be.
  const char *script = R"(
SECTIONS {
  . = 0x100000;
  .text : { *(.text*) }
  .rodata : { *(.rodata*) }
  .data 0x200000 : AT(0x180000) { *(.data*) }
  .bss : { *(.bss*) }
}
)";
  // The length comes from strlen, so the script is written without its terminating NUL.
  std::string lds = write_file("rom.lds", std::vector<unsigned char>(
                                              script, script + strlen(script)));
  std::string path =
      build("rom", sample_c, "aarch64-none-elf", "exe", "", "c", "-T " + lds);
  opened f(path);
  ASSERT_TRUE(f.identified);
  auto loads = readelf_loads(path);
  ASSERT_GE(loads.size(), 2u);
  int checked = 0;
  for (const auto &rs : readelf_sections(path)) {
    if (rs.flags.find('A') == std::string::npos) continue;
    asection *s = section_named(f.file, rs.name);
    ASSERT_NE(s, nullptr) << rs.name;
    for (const segment &p : loads) {
      // A section belongs to the first segment whose memory range holds it entirely. memsz is used
      // and not filesz, so that .bss, which lies past the file bytes, still falls inside.
      if (rs.addr < p.vaddr || rs.addr + rs.size > p.vaddr + p.memsz) continue;
      // Sections with file bytes are placed by file offset, and NOBITS ones by address, as their
      // offset stands for no data. With a segment at 0x200000 loaded at 0x180000, a NOBITS section
      // at 0x200010 is expected at 0x180010.
      uint64_t lma = rs.type == "NOBITS" ? p.paddr + rs.addr - p.vaddr
                                         : p.paddr + rs.offset - p.offset;
      EXPECT_EQ(s->lma, lma) << rs.name;
      checked++;
      break;
    }
  }
  // Guards against a loop that matched no section to a segment and so compared nothing.
  EXPECT_GE(checked, 3);
  asection *data = section_named(f.file, ".data");
  ASSERT_NE(data, nullptr);
  // These two numbers come straight from the linker script, which makes the check independent of
  // the llvm-readelf arithmetic above.
  EXPECT_EQ(data->vma, 0x200000u);
  EXPECT_EQ(data->lma, 0x180000u);
}

TEST(ElfRead, MappingSymbolsAreKeptOnlyInRelocatableFiles) {
  // A mapping symbol is $x or $d, alone or followed by a dot and more text. $xx breaks that form,
  // and $x.abs has it but is absolute and marks no place in a section. Plain $x and $d are not
  // defined here; the assembler adds them.
  const char *source = R"(
    .text
    .globl _start
_start:
    nop
$x.foo:
    nop
$xx:
    nop
    .data
$d.1:
    .word 1
    .set $x.abs, 5
)";
  // Maps each symbol name to whether it carries SYMBOL_KEEP. If a name occurs more than once, the
  // last occurrence decides.
  auto keep_marks = [](const std::string &path) {
    opened f(path);
    EXPECT_TRUE(f.identified);
    std::map<std::string, bool> marks;
    for (const auto &s : symbols_of(f.file))
      marks[s.name] = (s.flags & SYMBOL_KEEP) != 0;
    return marks;
  };
  auto obj = keep_marks(build("maps", source, "aarch64-none-elf", "", "",
                              "assembler"));
  // operator[] gives false for a name that is not in the map, so these checks prove the symbols
  // present as well as kept.
  EXPECT_TRUE(obj["$x"]);
  EXPECT_TRUE(obj["$d"]);
  EXPECT_TRUE(obj["$x.foo"]);
  EXPECT_TRUE(obj["$d.1"]);
  EXPECT_FALSE(obj["$xx"]);
  EXPECT_FALSE(obj["$x.abs"]);
  EXPECT_FALSE(obj["_start"]);
  auto exe = keep_marks(build("maps_exe", source, "aarch64-none-elf", "exe",
                              "", "assembler"));
  // The same source once linked: no symbol may be marked, not even those that were kept in the
  // object file.
  for (const auto &[name, kept] : exe) EXPECT_FALSE(kept) << name;
}

TEST(ElfRead, GenericTargetReadsAnyMachineButRefusesToLinkRelocations) {
  std::string path = build("generic", sample_c, "aarch64-none-elf", "");
  // Names the generic target explicitly; the earlier tests show that left to itself the library
  // picks the AArch64 vector for such a file.
  opened f(path, "elf64-little");
  ASSERT_TRUE(f.identified) << qel_error_text(f.error);
  EXPECT_STREQ(f.file->target->name, "elf64-little");
  // Counts the sections with relocations, since one message is expected for each. The ASSERT keeps
  // the final comparison from being a mere zero against zero.
  int relocated = 0;
  for (asection *s = f.file->sections_first; s; s = s->next)
    if (s->flags & SECTION_HAS_RELOCS) relocated++;
  ASSERT_GT(relocated, 0);
  // Installed after the file is opened, so messages from opening it are not counted.
  capture c;
  EXPECT_FALSE(f.file->target->add_link_symbols(f.file, nullptr));
  EXPECT_EQ(qel_last_error(), QEL_E_WRONG_FORMAT);
  std::string text = c.text();
  int messages = 0;
  // Counts occurrences by searching again from one past the last hit. 183 is EM_AARCH64, the
  // machine number in the file's header.
  for (size_t at = 0; (at = text.find("Relocations in generic ELF (EM: 183)", at)) !=
                      std::string::npos;
       at++)
    messages++;
  EXPECT_EQ(messages, relocated);
}

TEST(ElfRead, SymbolTableSizes) {
  // Only the null symbol: room for the terminating NULL alone.
  std::string path = build("nosyms", ".text\nnop\n", "aarch64-none-elf", "",
                           "", "assembler");
  opened f(path);
  ASSERT_TRUE(f.identified);
  long bytes = f.file->target->symbol_table_bytes(f.file);
  EXPECT_GE(bytes, long(sizeof(asymbol *)));
  // The slots are filled with a non-null dummy pointer, so the NULL found at table[count] below
  // must have been written by read_symbols itself. The dummies are never dereferenced.
  std::vector<asymbol *> table(size_t(bytes) / sizeof(asymbol *) + 1,
                               reinterpret_cast<asymbol *>(1));
  long count = f.file->target->read_symbols(f.file, table.data());
  ASSERT_GE(count, 0);
  EXPECT_EQ(table[size_t(count)], nullptr);
  // symbols_of sizes and reads its own table, so this also checks that a second read gives the
  // same number of symbols.
  EXPECT_EQ(long(symbols_of(f.file).size()), count);
}

TEST(ElfRead, BuildIdNoteIsRead) {
  std::string path = build("buildid", sample_c, "aarch64-none-elf", "exe", "",
                           "c", "--build-id=0x0123456789abcdef");
  opened f(path);
  ASSERT_TRUE(f.identified);
  ASSERT_NE(f.file->build_id, nullptr);
  ASSERT_EQ(f.file->build_id->size, 8u);
  // The id is a string of bytes in the order given on the command line: eight bytes, 0x01 first
  // and 0xef last, with no swap for the file's byte order.
  EXPECT_EQ(f.file->build_id->data[0], 0x01);
  EXPECT_EQ(f.file->build_id->data[7], 0xef);
}

namespace {

// Names from the dynamic symbol table in table order, without the null entry 0, which the library
// does not return either.
std::vector<std::string> readelf_dynamic_names(const std::string &path) {
  std::vector<std::string> out;
  std::istringstream in(run("llvm-readelf-19 --dyn-syms --wide '" + path + "'"));
  std::regex row(R"(^\s*(\d+):\s+[0-9a-f]+\s+\d+\s+\S+\s+\S+\s+\S+\s+\S+\s?(.*)$)");
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, row) && std::stoi(m[1]) != 0)
      out.push_back(m[2]);
  }
  return out;
}

}  // namespace

TEST(ElfRead, DynamicSymbolsOfFilesWithoutSectionHeaders) {
  const char *library = R"(
int shared_counter = 3;
int shared_function(int x) { return x + shared_counter; }
int another_function(void) { return 7; }
)";
  // The dynamic section has no entry that states the number of symbols. A reader without section
  // headers has to work it out from the hash table, and the two styles have different layouts, so
  // both are tried.
  for (const char *style : {"sysv", "gnu"}) {
    std::string path = build(std::string("dyn_") + style, library,
                             "aarch64-none-elf", "shared", "-fPIC", "c",
                             std::string("--hash-style=") + style);
    auto expected = readelf_dynamic_names(path);
    ASSERT_FALSE(expected.empty());
    {
      // With section headers: the .dynsym section.
      opened f(path);
      ASSERT_TRUE(f.identified);
      long bytes = f.file->target->dynamic_symbol_table_bytes(f.file);
      // One pointer for each symbol and one for the terminating NULL: three symbols need four
      // pointers.
      EXPECT_EQ(bytes, long((expected.size() + 1) * sizeof(asymbol *)));
    }
    auto b = read_file(path);
    // Clearing these three fields makes the file claim no section headers. The bytes of the
    // sections stay in place, still reachable through the program headers.
    put64(b, 40, 0, false);  // e_shoff
    put16(b, 60, 0, false);  // e_shnum
    put16(b, 62, 0, false);  // e_shstrndx
    opened f(write_file(std::string("dyn_stripped_") + style + ".so", b));
    ASSERT_TRUE(f.identified) << style << ": " << qel_error_text(f.error);
    EXPECT_EQ(f.file->sections_first, nullptr);
    long bytes = f.file->target->dynamic_symbol_table_bytes(f.file);
    // The size has to equal the one found with section headers, and it is an ASSERT because the
    // table below is allocated from it.
    ASSERT_EQ(bytes, long((expected.size() + 1) * sizeof(asymbol *))) << style;
    std::vector<asymbol *> table(size_t(bytes) / sizeof(asymbol *) + 1);
    long count = f.file->target->read_dynamic_symbols(f.file, table.data());
    ASSERT_EQ(count, long(expected.size())) << style;
    for (long i = 0; i < count; i++) {
      asymbol *s = table[size_t(i)];
      // Relies on both sides keeping the order of the table in the file.
      EXPECT_EQ(expected[size_t(i)], s->name) << style;
      EXPECT_TRUE(s->flags & SYMBOL_DYNAMIC);
      if (std::string(s->name) == "shared_function") {
        // The file has no section list any more, yet a symbol still needs a section: the function
        // is expected in one named .text and the initialised counter in one named .data.
        EXPECT_STREQ(s->section->name, ".text");
      }
      if (std::string(s->name) == "shared_counter") {
        EXPECT_STREQ(s->section->name, ".data");
      }
    }
    // A symbol entry size that is not the class's makes the file unreadable.
    auto c = b;
    // Finds the dynamic table through the program headers: e_phoff at byte 32, e_phnum at 56,
    // entries of 56 bytes with the file offset at +8. The copy has no section headers, so
    // section_index could not help here.
    uint64_t phoff = get64(c, 32, false);
    unsigned phnum = unsigned(get16(c, 56, false));
    for (unsigned i = 0; i < phnum; i++) {
      size_t ph = phoff + i * 56;
      if (get32(c, ph, false) != PT_DYNAMIC) continue;
      size_t dyn = size_t(get64(c, ph + 8, false));
      // Dynamic entries are 16 bytes, a tag and then a value, and tag 0 ends the table. The symbol
      // entry size is changed to 16, the size used by ELF32, while an ELF64 symbol takes 24 bytes.
      for (size_t at = dyn; get64(c, at, false) != 0; at += 16)
        if (get64(c, at, false) == 11) put64(c, at + 8, 16, false);  // DT_SYMENT
    }
    opened g(write_file(std::string("dyn_syment_") + style + ".so", c), "elf64-littleaarch64");
    EXPECT_FALSE(g.identified) << style;
  }
}

TEST(ElfRead, CommonAndUndefinedSymbols) {
  const char *source = R"(
__attribute__((common)) int shared_table[10];
extern int elsewhere;
int use(void) { return elsewhere + shared_table[1]; }
)";
  // -fcommon and the attribute keep shared_table a common symbol; otherwise clang would give it
  // space in .bss and *COM* would not appear.
  opened f(build("common", source, "aarch64-none-elf", "", "-fcommon"));
  ASSERT_TRUE(f.identified);
  // Set when the loop meets each symbol. Without them the test would pass if neither name were in
  // the table.
  bool common = false, undefined = false;
  for (const auto &s : symbols_of(f.file)) {
    if (s.name == "shared_table") {
      common = true;
      EXPECT_EQ(s.section, "*COM*");
      // Ten ints of four bytes. The ELF value field of a common symbol holds its alignment, so the
      // library must have put the size in its place.
      EXPECT_EQ(s.value, 40u);  // the size
      EXPECT_FALSE(s.flags & SYMBOL_GLOBAL);
    }
    if (s.name == "elsewhere") {
      undefined = true;
      EXPECT_EQ(s.section, "*UND*");
      EXPECT_FALSE(s.flags & SYMBOL_GLOBAL);
    }
  }
  EXPECT_TRUE(common);
  EXPECT_TRUE(undefined);
}

TEST(ElfRead, FullSymbolPrintout) {
  const char *source = R"(
    .text
    .globl shown
    .hidden shown
    .type shown, %function
shown:
    nop
    nop
    .size shown, 8
    .protected guarded
    .globl guarded
guarded:
    ret
)";
  opened f(build("printout", source, "aarch64-none-elf", "", "", "assembler"));
  ASSERT_TRUE(f.identified);
  long bytes = f.file->target->symbol_table_bytes(f.file);
  std::vector<asymbol *> table(size_t(bytes) / sizeof(asymbol *) + 1);
  long count = f.file->target->read_symbols(f.file, table.data());
  // The printed text by symbol name, so that the checks below do not depend on the order of the
  // table.
  std::map<std::string, std::string> printed;
  for (long i = 0; i < count; i++) {
    char *text = nullptr;
    size_t size = 0;
    // `text` and `size` are valid only once the stream is flushed or closed, hence the fclose
    // before `text` is read. The buffer comes from malloc, so it is freed in each round.
    FILE *stream = open_memstream(&text, &size);
    f.file->target->show_symbol(f.file, stream, table[size_t(i)], 2);
    fclose(stream);
    printed[table[size_t(i)]->name] = text;
    free(text);
  }
  // Two four-byte nops make the size 8, printed as sixteen hexadecimal digits after the section
  // name and a tab. The visibility comes next, just before the symbol's name.
  EXPECT_NE(printed["shown"].find(" .text\t0000000000000008 .hidden shown"),
            std::string::npos)
      << printed["shown"];
  EXPECT_NE(printed["guarded"].find(" .protected guarded"), std::string::npos)
      << printed["guarded"];
}
