// Damaged files made by patching bytes of real ones: each must give its
// warning or error and never read out of bounds or crash.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "elf-fixtures.h"
#include "objfile/elf/elf-internal.h"

using namespace elf_test;

namespace {

// The search resumes one character after the start of each match, so overlapping matches count
// too: "aa" occurs twice in "aaa". Tests use it to show that a warning came exactly once.
size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at++) n++;
  return n;
}

// The executable is built on the first call and its bytes are shared by later tests. A test that
// patches bytes must take its own copy, as "auto b = sample_exe()" does.
const std::vector<unsigned char> &sample_exe() {
  static std::vector<unsigned char> bytes = read_file(build("c_exe", sample_c));
  return bytes;
}

// Both sections name the comdat group foo, so the assembler emits a .group section whose contents
// are a flag word followed by two member indices.
const char *const group_source = R"(
    .section .text.foo,"axG",@progbits,foo,comdat
    .globl foo
foo:
    ret
    .section .data.foo,"awG",@progbits,foo,comdat
    .word 7
    .text
    .globl _start
_start:
    bl foo
)";

const std::vector<unsigned char> &group_object() {
  static std::vector<unsigned char> bytes = read_file(
      build("c_group", group_source, "aarch64-none-elf", "", "", "assembler"));
  return bytes;
}

// Offset of symbol `i` of .symtab in an ELF64 little-endian file.
size_t symbol_at(const std::vector<unsigned char> &b, int i) {
  size_t hdr = section_header_at(b, section_index(b, ".symtab"));
  // sh_offset is at byte 24 of a section header, and an ELF64 symbol takes 24 bytes.
  return size_t(get64(b, hdr + 24, false)) + size_t(i) * 24;
}

int symbol_named(const std::vector<unsigned char> &b, const char *name) {
  size_t hdr = section_header_at(b, section_index(b, ".symtab"));
  // sh_link, at byte 40 of the .symtab header, gives the index of the string table that holds the
  // symbol names.
  size_t strtab = size_t(get64(
      b, section_header_at(b, int(get32(b, hdr + 40, false))) + 24, false));
  int count = int(get64(b, hdr + 32, false) / 24);
  // Symbol 0 is the reserved null entry, so the search starts at 1. The name offset is the first
  // field of a symbol; a name that is not found gives -1.
  for (int i = 1; i < count; i++)
    if (strcmp(reinterpret_cast<const char *>(
                   &b[strtab + get32(b, symbol_at(b, i), false)]),
               name) == 0)
      return i;
  return -1;
}

}  // namespace

TEST(ElfCorrupt, SectionPastEndOfFileWarnsOnce) {
  auto b = sample_exe();
  // Two sections are damaged on purpose: a count of one then shows that the warning comes once for
  // the file and not once for each section.
  for (const char *name : {".comment", ".symtab"}) {
    size_t hdr = section_header_at(b, section_index(b, name));
    put64(b, hdr + 24, b.size() + 0x1000, false);
  }
  capture c;
  opened f(write_file("past_end.elf", b));
  EXPECT_TRUE(f.identified);
  EXPECT_EQ(count_of(c.text(), "has a section extending past end of file"), 1u)
      << c.text();
  // The symbol table past the end cannot be read, and says so.
  if (f.identified) {
    EXPECT_LT(f.file->target->read_symbols(f.file, nullptr), 0);
  }
}

TEST(ElfCorrupt, BadStringTableIndexWarnsAndLoadsNoSections) {
  auto b = sample_exe();
  // Byte 62 of the file header is e_shstrndx. The index of .text lies within the header table but
  // leads to a section that is no string table, so the file still opens, only without sections.
  put16(b, 62, uint64_t(section_index(b, ".text")), false);
  capture c;
  opened f(write_file("bad_shstrndx.elf", b));
  ASSERT_TRUE(f.identified);
  EXPECT_NE(c.text().find("has a corrupt string table index"), std::string::npos);
  EXPECT_EQ(f.file->sections_first, nullptr);
}

TEST(ElfCorrupt, TruncatedFilesAreRefusedWithoutCrashing) {
  const auto &full = sample_exe();
  uint64_t shoff = get64(full, 40, false);
  // The cuts fall inside the identification bytes, one byte short of the 64-byte file header, 6
  // bytes into the second section header, right after the third header, and one byte before the
  // end of the file.
  for (uint64_t cut : {uint64_t(10), uint64_t(63), shoff + 70, shoff + 64 * 3,
                       uint64_t(full.size() - 1)}) {
    std::vector<unsigned char> b(full.begin(), full.begin() + long(cut));
    opened f(write_file("cut.elf", b));
    EXPECT_FALSE(f.identified) << cut;
  }
}

TEST(ElfCorrupt, HeaderFieldsThatLieAreRefused) {
  // Here at is an absolute file offset, and width picks the 2, 4 or 8 byte store in the loop
  // below.
  struct patch {
    const char *what;
    size_t at;
    unsigned width;
    uint64_t value;
  };
  const auto &full = sample_exe();
  size_t text = section_header_at(full, section_index(full, ".text"));
  size_t symtab = section_header_at(full, section_index(full, ".symtab"));
  // Small offsets are file header fields: 40 e_shoff, 56 e_phnum, 58 e_shentsize, 60 e_shnum. The
  // others count from a section header: 0 sh_name, 40 sh_link, 44 sh_info, 56 sh_entsize. The
  // entry sizes should be 64 and 24, not 40 and 16. A zero e_shnum sends the reader to sh_size of
  // section 0 for the real count, which is zero here as well.
  const patch patches[] = {
      {"section header entry size", 58, 2, 40},
      {"section headers inside the file header", 40, 8, 8},
      {"sh_link past the header count", text + 40, 4, 500},
      {"program header count beyond the file", 56, 2, 0xfff0},
      {"symbol table entry size", symtab + 56, 8, 16},
      {"symbol table sh_info beyond its size", symtab + 44, 4, 100000},
      {"section name past the string table", text, 4, 0x7ffffff},
      {"extended count of zero", 60, 2, 0},
  };
  for (const patch &p : patches) {
    // Each pass starts from a fresh copy, so a refusal is due to that one field.
    auto b = full;
    if (p.width == 2) put16(b, p.at, p.value, false);
    if (p.width == 4) put32(b, p.at, p.value, false);
    if (p.width == 8) put64(b, p.at, p.value, false);
    capture c;
    opened f(write_file("lie.elf", b));
    EXPECT_FALSE(f.identified) << p.what;
  }
}

TEST(ElfCorrupt, SectionNamePastStringTableIsReported) {
  auto b = sample_exe();
  size_t text = section_header_at(b, section_index(b, ".text"));
  size_t shstr = section_header_at(b, int(get16(b, 62, false)));
  uint64_t size = get64(b, shstr + 32, false);
  // An offset equal to the table size is the smallest invalid one, so this tests the exact
  // boundary, and the message shows the same number on both sides of ">=".
  put32(b, text, size, false);
  capture c;
  opened f(write_file("bad_name.elf", b));
  EXPECT_FALSE(f.identified);
  EXPECT_NE(c.text().find("invalid string offset " + std::to_string(size) +
                          " >= " + std::to_string(size) +
                          " for section `.shstrtab'"),
            std::string::npos)
      << c.text();
}

TEST(ElfCorrupt, BadSymbolsAreReportedAndFailTheRead) {
  struct patch {
    const char *what;
    unsigned offset, width;
    uint64_t value;
    const char *message;
  };
  // Offsets count from the start of the symbol: 0 is st_name, 4 st_info, 6 st_shndx. st_info keeps
  // the binding in its high four bits and the type in the low four, so 0x52 is binding 5 with type
  // 2, and 0x17 is binding 1 with type 7. The section index 0xffff says that the real index is in
  // a separate table.
  const patch patches[] = {
      {"name past the string table", 0, 4, 0x7fffff,
       "invalid string offset 8388607 >="},
      {"extended index without a table", 6, 2, 0xffff,
       "references nonexistent SHT_SYMTAB_SHNDX section"},
      {"unsupported binding", 4, 1, 0x52, "uses unsupported binding of 5"},
      {"unsupported type", 4, 1, 0x17, "uses unsupported type of 7"},
  };
  for (const patch &p : patches) {
    auto b = sample_exe();
    size_t at = symbol_at(b, symbol_named(b, "helper")) + p.offset;
    if (p.width == 1) b[at] = uint8_t(p.value);
    if (p.width == 2) put16(b, at, p.value, false);
    if (p.width == 4) put32(b, at, p.value, false);
    opened f(write_file("badsym.elf", b));
    ASSERT_TRUE(f.identified) << p.what;
    // Opening the file does not reject the bad symbol, so the capture starts here and collects
    // only what the symbol read reports.
    capture c;
    auto symbols = symbols_of(f.file);
    EXPECT_NE(c.text().find(p.message), std::string::npos)
        << p.what << ": " << c.text();
    if (p.offset == 0) {
      // A bad name does not stop the read: the symbol gets no name.
      bool found = false;
      // The patch left the type of helper alone, so it can still be recognised as a nameless
      // function symbol.
      for (const auto &s : symbols) found |= s.name.empty() && (s.flags & SYMBOL_FUNCTION);
      EXPECT_TRUE(found);
    } else {
      // For the other patches one bad symbol costs the whole table, not just its own entry.
      EXPECT_TRUE(symbols.empty()) << p.what;
    }
  }
}

TEST(ElfCorrupt, ProgramHeaderAlignmentIsRepairedWithOneWarning) {
  auto b = sample_exe();
  uint64_t phoff = get64(b, 32, false);
  unsigned phnum = unsigned(get16(b, 56, false));
  ASSERT_GE(phnum, 2u);
  // p_align is at byte 48 of a 56-byte program header, so the next store reaches the same field of
  // the second header.
  put64(b, phoff + 48, 3, false);
  put64(b, phoff + 56 + 48, 0x3000, false);
  capture c;
  opened f(write_file("align.elf", b));
  ASSERT_TRUE(f.identified);
  EXPECT_EQ(count_of(c.text(), "has a program header with invalid alignment"), 1u);
  const Elf_Internal_ProgramHeader *p =
      static_cast<elf_file_data *>(f.file->format_data)->phdr;
  // An alignment that is no power of two is cut down to its lowest set bit: 3 becomes 1 and 0x3000
  // becomes 0x1000. Both headers are repaired although the warning came once.
  EXPECT_EQ(p[0].p_align, 1u);
  EXPECT_EQ(p[1].p_align, 0x1000u);
}

TEST(ElfCorrupt, GroupSignatureIndexOutsideTheSymbolTableIsRefused) {
  auto b = group_object();
  int group = section_index(b, ".group");
  ASSERT_GT(group, 0);
  size_t hdr = section_header_at(b, group);
  for (uint64_t bad : {uint64_t(1000), uint64_t(0xffffffff)}) {
    // sh_info of a group section, at byte 44, is the index of its signature symbol. The second
    // value is the largest that 32 bits can hold, and the message must print it unsigned, as
    // 4294967295.
    put32(b, hdr + 44, bad, false);
    capture c;
    opened f(write_file("group_info.o", b));
    EXPECT_FALSE(f.identified) << bad;
    EXPECT_NE(c.text().find("is corrupt: signature symbol index " +
                            std::to_string(bad)),
              std::string::npos)
        << c.text();
  }
}

TEST(ElfCorrupt, BadGroupMembersAreReported) {
  auto b = group_object();
  int group = section_index(b, ".group");
  size_t hdr = section_header_at(b, group);
  size_t contents = size_t(get64(b, hdr + 24, false));
  // The first word of the contents holds the group flags, so the member indices start 4 bytes in
  // and this replaces the first of them.
  put32(b, contents + 4, 0x999, false);
  capture c;
  opened f(write_file("group_member.o", b));
  // One good member remains; the bad entry is only reported.
  EXPECT_TRUE(f.identified);
  EXPECT_NE(c.text().find("invalid entry (0x999) in group"), std::string::npos)
      << c.text();
  // A group whose entry size lies is corrupt.
  b = group_object();
  // Group entries are 4-byte words, so an entry size of 8 contradicts the contents. The fresh copy
  // above has removed the bad member, leaving this as the only damage.
  put64(b, hdr + 56, 8, false);
  capture c2;
  opened g(write_file("group_size.o", b));
  EXPECT_FALSE(g.identified);
  EXPECT_NE(c2.text().find("section group entry number"), std::string::npos);
}

TEST(ElfCorrupt, NotAnObjectFile) {
  // The text is longer than the 64 bytes of an ELF64 header, so the refusal comes from its content
  // and not from a short read.
  std::string text = "just some text that is long enough to be read as a header"
                     " of sixty-four bytes or more\n";
  opened f(write_file("text.txt", std::vector<unsigned char>(text.begin(), text.end())));
  EXPECT_FALSE(f.identified);
}

namespace {

// An object with more sections than 16 bits can number: extended section
// count and string index, and symbols whose section indices live in an
// SHT_SYMTAB_SHNDX table.
const std::string &many_sections_object() {
  // Assembling 66000 sections is costly, so the path is kept for both tests that use it. The
  // .altmacro mode is needed for %i to pass the current value of the counter, which gives .s0 with
  // sym0, .s1 with sym1 and so on.
  static std::string path = build("many", R"(
.altmacro
.macro sec n
.section .s\n,"a"
sym\n: .byte 1
.endm
.set i,0
.rept 66000
sec %i
.set i,i+1
.endr
)", "aarch64-none-elf", "", "", "assembler");
  return path;
}

}  // namespace

TEST(ElfExtended, SectionIndicesBeyondSixteenBitsComeFromTheIndexTable) {
  const std::string &path = many_sections_object();
  opened f(path);
  ASSERT_TRUE(f.identified) << qel_error_text(f.error);
  EXPECT_EQ(f.file->section_count, 66001u);  // the 66000 and .text
  std::map<std::string, std::string> section_of;
  for (const auto &s : symbols_of(f.file)) section_of[s.name] = s.section;
  EXPECT_EQ(section_of["sym0"], ".s0");
  // Counting back from index 66002 of the last section, .s65278 has index 65281, or 0xff01. That
  // is in the reserved range from 0xff00 up, so the 16-bit field of the symbol cannot hold it.
  EXPECT_EQ(section_of["sym65278"], ".s65278");  // index 0xff00 and up
  EXPECT_EQ(section_of["sym65999"], ".s65999");
  // llvm-readelf agrees on the index of the last one.
  std::string line = run("llvm-readelf-19 -s '" + path + "' | grep ' sym65999$'");
  // The space before the number keeps a longer number with the same ending from matching.
  EXPECT_NE(line.find(" 66002 sym65999"), std::string::npos) << line;
}

TEST(ElfExtended, ExtendedIndexTableShorterThanTheSymbolTableIsCorrupt) {
  auto b = read_file(many_sections_object());
  // The extended-index table is the last section header.
  uint64_t count = get64(b, section_header_at(b, 0) + 32, false);
  // With this many sections the 16-bit header field cannot hold the count, so it was taken from
  // sh_size of section 0; the last header is one less.
  size_t hdr = section_header_at(b, int(count - 1));
  ASSERT_EQ(get32(b, hdr + 4, false), 18u);  // SHT_SYMTAB_SHNDX
  // 400 bytes hold 100 four-byte indices, far fewer than the more than 66000 symbols. The file
  // still opens, because the mismatch is only found when the symbols are read.
  put64(b, hdr + 32, 400, false);
  opened f(write_file("short_shndx.o", b));
  ASSERT_TRUE(f.identified);
  capture c;
  EXPECT_LT(f.file->target->read_symbols(f.file, nullptr), 0);
  EXPECT_NE(c.text().find("corrupt extended section index table"),
            std::string::npos)
      << c.text();
}

TEST(ElfCorrupt, SecondSymbolTableIsIgnoredWithAWarning) {
  auto b = sample_exe();
  int symtab = section_index(b, ".symtab");
  int comment = section_index(b, ".comment");
  // The reader keeps the first table it meets, so .comment has to come earlier for the warning to
  // name the index of the real .symtab.
  ASSERT_LT(comment, symtab);
  // .comment becomes a second copy of the symbol table header, seen first.
  size_t from = section_header_at(b, symtab), to = section_header_at(b, comment);
  // The copy skips the first 4 bytes, so the header keeps its own name. The rest, offset and size
  // included, now describes the same symbol data, which is why symbols can still be read at the
  // end.
  std::copy(b.begin() + long(from) + 4, b.begin() + long(from) + 64,
            b.begin() + long(to) + 4);
  capture c;
  opened f(write_file("two_symtabs.elf", b));
  ASSERT_TRUE(f.identified);
  EXPECT_NE(c.text().find("multiple symbol tables detected - ignoring the table"
                          " in section " + std::to_string(symtab)),
            std::string::npos)
      << c.text();
  EXPECT_FALSE(symbols_of(f.file).empty());
}

TEST(ElfCorrupt, SectionsThatDependOnEachOtherEndWithTheLoopWarning) {
  auto b = sample_exe();
  int a = section_index(b, ".rodata"), d = section_index(b, ".comment");
  ASSERT_GT(a, 0);
  ASSERT_GT(d, 0);
  size_t ha = section_header_at(b, a), hd = section_header_at(b, d);
  // Type 3 is a string table. Loading either section first asks for the one in its sh_link, at
  // byte 40, and that one leads straight back.
  put32(b, ha + 4, 3, false);  // both string tables...
  put32(b, hd + 4, 3, false);
  put32(b, ha + 40, uint64_t(d), false);  // ...linked to each other
  put32(b, hd + 40, uint64_t(a), false);
  capture c;
  opened f(write_file("loop.elf", b), "elf64-littleaarch64");
  EXPECT_FALSE(f.identified);
  EXPECT_NE(c.text().find("loop in section dependencies detected"),
            std::string::npos)
      << c.text();
}

TEST(ElfCorrupt, SymbolInASectionWithoutLibrarySectionIsAbsolute) {
  auto b = sample_exe();
  size_t at = symbol_at(b, symbol_named(b, "helper"));
  // The index in st_shndx, at byte 6, is a valid header number, but the symbol table is not turned
  // into a library section, so the symbol falls back to the absolute section.
  put16(b, at + 6, uint64_t(section_index(b, ".symtab")), false);
  opened f(write_file("sym_in_symtab.elf", b));
  ASSERT_TRUE(f.identified);
  // Without this flag the test would pass even if helper were missing and the loop compared
  // nothing.
  bool seen = false;
  for (const auto &s : symbols_of(f.file))
    if (s.name == "helper") {
      seen = true;
      EXPECT_EQ(s.section, "*ABS*");
    }
  EXPECT_TRUE(seen);
}

TEST(ElfCorrupt, UnterminatedStringTableIsRepairedWithOneWarning) {
  auto b = sample_exe();
  int strtab = section_index(b, ".strtab");
  size_t hdr = section_header_at(b, strtab);
  size_t end = size_t(get64(b, hdr + 24, false) + get64(b, hdr + 32, false));
  // The last byte of a string table must be a NUL that ends its final string; this overwrites it.
  b[end - 1] = 'x';
  opened f(write_file("strtab_x.elf", b));
  ASSERT_TRUE(f.identified);
  // The capture starts after the open because the string table is checked when the symbols are
  // read. Many names come from that table, yet only one warning may appear.
  capture c;
  auto symbols = symbols_of(f.file);
  EXPECT_FALSE(symbols.empty());
  EXPECT_EQ(count_of(c.text(), "string table [" + std::to_string(strtab) +
                                   "] is corrupt"),
            1u)
      << c.text();
}

TEST(ElfCorrupt, MachineAndOsAbiDecideTheTarget) {
  auto full = sample_exe();
  {
    // Another machine: only the generic target takes it, with no
    // architecture of its own.
    auto b = full;
    // Byte 18 of the file header is e_machine, and 62 is x86-64.
    put16(b, 18, 62, false);
    opened f(write_file("x86.elf", b));
    ASSERT_TRUE(f.identified);
    EXPECT_STREQ(f.file->target->name, "elf64-little");
    EXPECT_EQ(qel_arch_of(f.file), unsigned(ARCH_UNKNOWN));
    // Asking for the AArch64 target by name leaves no fallback, so the same bytes are refused.
    opened g(write_file("x86.elf", b), "elf64-littleaarch64");
    EXPECT_FALSE(g.identified);
  }
  {
    // The AArch64 targets accept any OS ABI.
    auto b = full;
    // Byte 7 of the identification holds the OS ABI.
    b[7] = 3;
    opened f(write_file("gnu_abi.elf", b));
    ASSERT_TRUE(f.identified);
    EXPECT_STREQ(f.file->target->name, "elf64-littleaarch64");
  }
  {
    // The escape values of sh_link belong to machines this system does not
    // have.
    auto b = full;
    // 0xff00 is where the reserved section indices begin, so it names no real header and the file
    // is refused.
    put32(b, section_header_at(b, section_index(b, ".text")) + 40, 0xff00, false);
    opened f(write_file("link_ff00.elf", b));
    EXPECT_FALSE(f.identified);
  }
}

TEST(ElfCorrupt, DemandPagingNeedsCongruentSections) {
  auto b = sample_exe();
  {
    // The unpatched file is checked first, so that the flag missing below can only come from the
    // moved address.
    opened f(write_file("paged.elf", b));
    ASSERT_TRUE(f.identified);
    EXPECT_TRUE(f.file->flags & FILE_DEMAND_PAGED);
  }
  size_t hdr = section_header_at(b, section_index(b, ".text"));
  // Only sh_addr, at byte 16, moves, while the file offset stays. If both were multiples of the
  // page size before, the address now leaves a remainder of 0x800 and the offset 0, so the page
  // cannot be mapped straight from the file. The file still opens and just loses the flag.
  put64(b, hdr + 16, get64(b, hdr + 16, false) + 0x800, false);
  opened f(write_file("unpaged.elf", b));
  ASSERT_TRUE(f.identified);
  EXPECT_FALSE(f.file->flags & FILE_DEMAND_PAGED);
}
