// Messages of the section loader, the group set-up and the symbol readers
// on real files with one header field changed: each case names the file
// kind, the change, the words the library must report and whether the
// file is still accepted.
#include <gtest/gtest.h>

#include <functional>

#include "elf-fixtures.h"
#include "objfile/elf/elf-internal.h"

using namespace elf_test;

namespace {

using bytes = std::vector<unsigned char>;

const char *const object_s = R"(
  .text
  .globl _start
_start:
  bl elsewhere
  ret
helper:
  ret
  .section .text.inl,"axG",%progbits,inl,comdat
  .globl inl
inl:
  ret
)";

const char *const shared_c = R"(
int exported = 3;
int get(void) { return exported; }
)";

// Gives the file offset of the 64-byte section header, to which callers add a field offset: 4 for
// sh_type, 24 for sh_offset, 32 for sh_size, 40 for sh_link, 56 for sh_entsize. It throws on an
// absent section, so that no case patches bytes at a meaningless place.
size_t header(const bytes &b, const char *name) {
  int index = section_index(b, name);
  if (index < 0) throw std::runtime_error(std::string("no section ") + name);
  return section_header_at(b, index);
}

bytes object_file() {
  // Built once per process and returned by value, so a case can damage its own copy without
  // spoiling the next one.
  static const bytes b =
      read_file(build("msg-obj", object_s, "aarch64-none-elf", "", "", "assembler"));
  return b;
}

bytes shared_file() {
  static const bytes b = [] {
    std::string map = scratch_dir() + "/msg.map";
    // The map must exist before the link that reads it. Its version node V1 gives the library the
    // .gnu.version section that one of the cases shortens.
    run("printf 'V1 { global: *; };\\n' > '" + map + "'");
    return read_file(build("msg-so", shared_c, "aarch64-none-elf", "shared",
                           "-fPIC", "c", "--version-script='" + map + "'"));
  }();
  return b;
}

// Reads the static and the dynamic symbols (messages of the readers).
void read_all_symbols(qel *file) {
  symbols_of(file);
  long bytes_needed = file->target->dynamic_symbol_table_bytes(file);
  if (bytes_needed > 0) {
    // The division rounds down, so the extra slot keeps the table at least as large as the byte
    // count asked for.
    std::vector<asymbol *> table(size_t(bytes_needed) / sizeof(asymbol *) + 1);
    file->target->read_dynamic_symbols(file, table.data());
  }
}

struct damage_case {
  const char *name;
  std::function<bytes()> file;
  std::function<void(bytes &)> change;
  std::string message;
  bool accepted;
};

}  // namespace

TEST(ConformanceMessages, DamagedHeadersAreReported) {
  // The expected texts take their section numbers from the undamaged files. They stay right
  // because the changes overwrite fields in place and never add or move a section.
  const damage_case cases[] = {
      {"symbol names from a code section", shared_file,
       [](bytes &b) {
         // sh_link of a symbol table is the index of its string table, and .text is not of string
         // table type. The shared file is still accepted with this damage, while the object in the
         // next case is refused because its group signature is looked up through the same link.
         put32(b, header(b, ".symtab") + 40, uint64_t(section_index(b, ".text")),
               false);
       },
       "attempt to load strings from a non-string section (number " +
           std::to_string(section_index(shared_file(), ".text")) + ")",
       true},
      {"group signature names from a code section", object_file,
       [](bytes &b) {
         put32(b, header(b, ".symtab") + 40, uint64_t(section_index(b, ".text")),
               false);
       },
       "attempt to load strings from a non-string section", false},
      {"group member that is the symbol table", object_file,
       [](bytes &b) {
         // A group section is an array of 4-byte words: flags first, then member indexes. Offset 4
         // is therefore the first member, and the 0x2 in the message is the section type of
         // .symtab.
         size_t group = size_t(get64(b, header(b, ".group") + 24, false));
         put32(b, group + 4, uint64_t(section_index(b, ".symtab")), false);
       },
       "unexpected type (0x2) section `.symtab' in group [" +
           std::to_string(section_index(object_file(), ".group")) + "]",
       false},
      {"group entry size 8", object_file,
       [](bytes &b) { put64(b, header(b, ".group") + 56, 8, false); },
       "section group entry number " +
           std::to_string(section_index(object_file(), ".group")) +
           " is corrupt",
       false},
      {"group contents past the end of the file", object_file,
       [](bytes &b) { put64(b, header(b, ".group") + 24, b.size() + 64, false); },
       "could not read contents of group [" +
           std::to_string(section_index(object_file(), ".group")) + "]",
       false},
      {"symbol table typed as a second dynamic symbol table", shared_file,
       [](bytes &b) { put32(b, header(b, ".symtab") + 4, 11, false); },
       "multiple dynamic symbol tables detected - ignoring the table in "
       "section " +
           std::to_string(section_index(shared_file(), ".symtab")),
       true},
      {"version table one entry short", shared_file,
       [](bytes &b) {
         size_t h = header(b, ".gnu.version");
         // A version entry takes 2 bytes, so this drops exactly one: a table for 8 symbols shrinks
         // from 16 to 14 bytes and describes 7.
         put64(b, h + 32, get64(b, h + 32, false) - 2, false);
       },
       "does not match symbol count", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    bytes b = c.file();
    c.change(b);
    // Capturing starts before the open, since the group messages arise there, and the text is
    // compared only after the symbols were read, which can add more.
    capture messages;
    opened f(write_file("damaged.elf", b), "elf64-littleaarch64");
    EXPECT_EQ(f.identified, c.accepted) << qel_error_text(f.error);
    // A refused file has no symbols to read, but its message is still checked below.
    if (f.identified) read_all_symbols(f.file);
    EXPECT_NE(messages.text().find(c.message), std::string::npos)
        << messages.text();
  }
}

TEST(ConformanceMessages, DynamicSectionLinkIsRepaired) {
  bytes b = shared_file();
  unsigned dynstr = unsigned(section_index(b, ".dynstr"));
  unsigned dynamic = unsigned(section_index(b, ".dynamic"));
  // Linked to the symbol table instead of its string table.
  put32(b, header(b, ".dynamic") + 40, uint64_t(section_index(b, ".dynsym")),
        false);
  opened f(write_file("dynamic-link.so", b));
  ASSERT_TRUE(f.identified);
  asection *s = qel_elf_section_at_index(f.file, dynamic);
  ASSERT_NE(s, nullptr);
  // This looks at the header the library holds in memory. The file itself still has the .dynsym
  // index in that field.
  EXPECT_EQ(elf_tdata(f.file)->elf_sect_ptr[dynamic]->sh_link, dynstr);
}

TEST(ConformanceMessages, UnterminatedDynamicStringsOfTheSegment) {
  bytes b = shared_file();
  size_t dynstr = header(b, ".dynstr");
  // Offset plus size minus one is the final byte of the table: with offset 0x200 and size 0x50 it
  // is 0x24f. The assertion below makes sure that it is the terminator of the last name before it
  // is overwritten.
  size_t last = size_t(get64(b, dynstr + 24, false) + get64(b, dynstr + 32, false) - 1);
  ASSERT_EQ(b[last], 0);
  b[last] = 'x';
  // No section headers: the dynamic symbols come from the segment.
  put64(b, 40, 0, false);
  // With e_shoff at 40 already cleared, e_shnum at 60 and e_shstrndx at 62 must go too, or the ELF
  // header would still promise section headers.
  put16(b, 60, 0, false);
  put16(b, 62, 0, false);
  capture messages;
  opened f(write_file("segment-strings.so", b));
  ASSERT_TRUE(f.identified) << qel_error_text(f.error);
  EXPECT_NE(messages.text().find("DT_STRTAB table is corrupt"), std::string::npos)
      << messages.text();
  long bytes_needed = f.file->target->dynamic_symbol_table_bytes(f.file);
  ASSERT_GT(bytes_needed, 0);
  std::vector<asymbol *> table(size_t(bytes_needed) / sizeof(asymbol *) + 1);
  long count = f.file->target->read_dynamic_symbols(f.file, table.data());
  // A count of zero would let the loop below pass without looking at a single name.
  ASSERT_GT(count, 0);
  // Every name ends inside the table.
  for (long i = 0; i < count; i++) EXPECT_LT(strlen(table[size_t(i)]->name), 64u);
}

namespace {

// The search resumes one character after each hit, so overlapping matches count as well: "aa"
// occurs twice in "aaa".
size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + 1))
    n++;
  return n;
}

// A big-endian object: the default target refuses it, so the AArch64 and
// the generic big-endian targets both probe it during the scan.
bytes big_endian_object() {
  static const bytes b =
      read_file(build("msg-be", object_s, "aarch64_be-none-elf", "", "", "assembler"));
  return b;
}

// Big-endian counterpart of header(), which walks the section headers itself and reads each field
// in that byte order. It returns a file offset and throws when the name is absent.
size_t be_header(const bytes &b, const char *name) {
  unsigned count = unsigned(get16(b, 60, true));
  unsigned shstrndx = unsigned(get16(b, 62, true));
  uint64_t shoff = get64(b, 40, true);
  // Finds sh_offset of the section name table. With shoff 0x400 and shstrndx 5 the field lies at
  // 0x400 + 320 + 24 = 0x558.
  uint64_t strtab = get64(b, shoff + 64 * shstrndx + 24, true);
  for (unsigned i = 0; i < count; i++) {
    size_t at = size_t(shoff + 64 * i);
    // sh_name is the first word of a header, so it is read at the header's own offset, and it
    // counts bytes from the start of the name table.
    if (strcmp(reinterpret_cast<const char *>(&b[strtab + get32(b, at, true)]),
               name) == 0)
      return at;
  }
  throw std::runtime_error(std::string("no section ") + name);
}

}  // namespace

// Messages held while several targets probe a file: the winner's are
// printed once; when every target fails with the same text, that text is
// printed once.
TEST(ConformanceMessages, HeldMessagesOfTheScanArePrintedOnce) {
  {
    bytes b = big_endian_object();
    // .text holds three 4-byte instructions, so starting it 2 bytes before the end of the file
    // leaves 10 of its 12 bytes outside. The file is still accepted, with a warning.
    put64(b, be_header(b, ".text") + 24, b.size() - 2, true);
    capture messages;
    // No target name is passed here, unlike in the table of cases, so the library has to scan its
    // targets.
    opened f(write_file("be-past-end.o", b));
    ASSERT_TRUE(f.identified) << qel_error_text(f.error);
    EXPECT_STREQ(f.file->target->name, "elf64-bigaarch64");
    EXPECT_EQ(count_of(messages.text(), "has a section extending past end of file"),
              1u)
        << messages.text();
  }
  {
    bytes b = big_endian_object();
    // Group entries are 4 bytes wide, so an entry size of 8 makes every probing target refuse the
    // file.
    put64(b, be_header(b, ".group") + 56, 8, true);
    capture messages;
    opened f(write_file("be-bad-group.o", b));
    EXPECT_FALSE(f.identified);
    EXPECT_EQ(f.error, QEL_E_UNRECOGNISED);
    EXPECT_EQ(count_of(messages.text(), "is corrupt"), 1u) << messages.text();
  }
}
