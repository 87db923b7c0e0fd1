// Writing PE/COFF files: objects and images copied through the library's
// writer (the test-only copy program) and compared with their originals
// through llvm-readobj-19; copied objects linked by lld-link-19; the image
// checksum recomputed; damaged symbol tables copied without a crash; every
// failing write answering with its error code.
//
// Normaliser of the object comparison, by design of the writer:
//  - file positions (PointerTo*) are not compared: contents come before
//    relocations in the copy;
//  - a section's raw size is its original size rounded up to its alignment;
//  - IMAGE_SCN_MEM_READ is not compared: the targets' section flags do not
//    carry "not readable" through a copy;
//  - IMAGE_FILE_LINE_NUMS_STRIPPED and IMAGE_FILE_RELOCS_STRIPPED are set
//    in a copy without line numbers or relocations;
//  - symbols are compared as a set (locals come first in the copy), and
//    relocations by the name of their symbol, not its index;
//  - long section names are compared by text (string-table offsets differ).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <sstream>

#include "coff-fixtures.h"
#include "objfile/qel-section.h"
#include "objfile/coff/coff-write.h"
#include "objfile/qel-io.h"
#include "objfile/qel-target.h"

namespace coff_test {
namespace {

std::string copy_of(const std::string &in, const std::string &name, int *status = nullptr) {
  std::string out = scratch_file(name);
  int s = 0;
  shell(std::string(QEL_COPY) + " '" + in + "' '" + out + "' 2>&1", &s);
  if (status) *status = s;
  else EXPECT_EQ(s, 0) << "copying " << in;
  return out;
}

using block = std::map<std::string, std::string>;

uint64_t number(const std::string &text) { return std::stoull(text, nullptr, 0); }

// "Characteristics" without the bits the normaliser drops.
uint64_t characteristics(const block &b, uint64_t ignored) {
  auto it = b.find("Characteristics");
  return it == b.end() ? 0 : number(it->second) & ~ignored;
}

std::multiset<std::string> symbol_set(const std::string &path) {
  std::multiset<std::string> set;
  for (const block &b : readobj_blocks(path, "--symbols", "Symbol"))
    set.insert(b.at("Name") + "|" + b.at("Value") + "|" + b.at("Section") + "|" +
               b.at("StorageClass") + "|" + b.at("AuxSymbolCount") + "|" +
               b.at("BaseType") + "|" + b.at("ComplexType"));
  return set;
}

// Relocation lines "section: offset type symbol", without symbol indexes.
std::vector<std::string> relocations(const std::string &path) {
  std::istringstream in(shell("llvm-readobj-19 --relocations '" + path + "'"));
  std::vector<std::string> lines;
  std::string line, section;
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    std::string text = line.substr(start);
    if (text.rfind("Section (", 0) == 0) {
      section = text;
      continue;
    }
    if (text.rfind("0x", 0) != 0) continue;
    size_t paren = text.rfind(" (");
    lines.push_back(section + ": " + text.substr(0, paren));
  }
  return lines;
}

void expect_same_object(const std::string &original, const std::string &copy) {
  auto a = readobj_blocks(original, "--sections", "Section");
  auto b = readobj_blocks(copy, "--sections", "Section");
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); i++) {
    SCOPED_TRACE(a[i]["Name"]);
    // The name, without the header bytes (string-table offsets differ).
    EXPECT_EQ(a[i]["Name"].substr(0, a[i]["Name"].find(" (")),
              b[i]["Name"].substr(0, b[i]["Name"].find(" (")));
    EXPECT_EQ(a[i]["VirtualAddress"], b[i]["VirtualAddress"]);
    EXPECT_EQ(a[i]["RelocationCount"], b[i]["RelocationCount"]);
    EXPECT_EQ(characteristics(a[i], 0x40000000), characteristics(b[i], 0x40000000));
    uint64_t align_code = (characteristics(a[i], 0) >> 20) & 0xf;
    uint64_t align = align_code ? uint64_t(1) << (align_code - 1) : 1;
    uint64_t raw = number(a[i]["RawDataSize"]);
    EXPECT_EQ((raw + align - 1) / align * align, number(b[i]["RawDataSize"]));
  }
  auto ha = readobj_blocks(original, "--file-headers", "ImageFileHeader");
  auto hb = readobj_blocks(copy, "--file-headers", "ImageFileHeader");
  ASSERT_EQ(ha.size(), 1u);
  ASSERT_EQ(hb.size(), 1u);
  for (const char *field : {"Machine", "SectionCount", "TimeDateStamp", "SymbolCount"})
    EXPECT_EQ(ha[0][field], hb[0][field]) << field;
  EXPECT_EQ(characteristics(ha[0], 0x5), characteristics(hb[0], 0x5));
  EXPECT_EQ(symbol_set(original), symbol_set(copy));
  EXPECT_EQ(relocations(original), relocations(copy));
}

TEST(CoffWrite, CopiedObjectsMatchTheirOriginals) {
  for (const char *name : {"obj", "other_obj"}) {
    SCOPED_TRACE(name);
    expect_same_object(fixture(name), copy_of(fixture(name), std::string(name) + ".copy.obj"));
  }
}

TEST(CoffWrite, ObjectWithTooManySectionsBecomesALargeObject) {
  std::string path = scratch_file("made-large.obj");
  qel *out = qel_open_write(path.c_str(), "pe-aarch64-little");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(qel_start_format(out, FORMAT_OBJECT));
  ASSERT_TRUE(out->target->set_machine(out, ARCH_AARCH64, 0));
  std::vector<std::string> names;
  names.reserve(0xff00);
  for (int i = 0; i < 0xff00; i++) names.push_back(".text$s" + std::to_string(i));
  for (const std::string &name : names) {
    asection *s = qel_add_section_with_flags(
        out, name.c_str(), SECTION_CODE | SECTION_ALLOCATED | SECTION_LOADED |
                               SECTION_HAS_CONTENTS | SECTION_READ_ONLY);
    ASSERT_NE(s, nullptr);
    s->size = 4;
    s->alignment_power = 2;
  }
  static const qel_byte ret[4] = {0xc0, 0x03, 0x5f, 0xd6};
  for (asection *s = out->sections_first; s; s = s->next)
    ASSERT_TRUE(qel_section_store_contents(out, s, ret, 0, 4));
  ASSERT_TRUE(qel_close_file(out));
  bytes b = read_file(path);
  ASSERT_GT(b.size(), 56u);
  // The large-object header: 0, 0xFFFF, version 2, AArch64.
  EXPECT_EQ(b[2] | (b[3] << 8), 0xFFFF);
  EXPECT_EQ(b[6] | (b[7] << 8), 0xAA64);
  auto h = readobj_blocks(path, "--file-headers", "ImageFileHeader");
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0]["SectionCount"], "65280");
  EXPECT_NE(shell("llvm-objdump-19 -d --section='.text$s65279' '" + path + "'").find("ret"),
            std::string::npos);
}

TEST(CoffWrite, LinkedCopiesGiveTheSameImage) {
  std::string a = copy_of(fixture("obj"), "link-a.obj");
  std::string b = copy_of(fixture("other_obj"), "link-b.obj");
  auto link = [](const std::string &out, const std::string &x, const std::string &y) {
    int status = 0;
    std::string text = shell("lld-link-19 /nologo /brepro /out:'" + out +
                                 "' /entry:main /subsystem:console /nodefaultlib '" + x +
                                 "' '" + y + "' 2>&1",
                             &status);
    EXPECT_EQ(status, 0) << text;
  };
  // Both links write "relinked.exe" (the name lands in the export table) one
  // after the other; the stamps are hashes of the inputs, so the images
  // are compared by code, sections and exports.
  std::string out = scratch_file("relinked.exe");
  auto facts = [&] {
    return shell("llvm-objdump-19 -d '" + out + "' | tail -n +3") +
           shell("llvm-readobj-19 --sections --section-data --coff-exports '" + out +
                 "' | tail -n +6");
  };
  link(out, fixture("obj"), fixture("other_obj"));
  std::string original = facts();
  link(out, a, b);
  EXPECT_EQ(original, facts());
  EXPECT_NE(original.find("add@@"), std::string::npos);  // the export survived
}

// The checksum as the writer computes it: 16-bit words with end-around
// carry over the file with the field zeroed, plus the length.
uint32_t image_checksum(bytes file) {
  size_t header = file[60] | (file[61] << 8);
  for (int i = 0; i < 4; i++) file[header + 88 + i] = 0;
  uint32_t total = 0;
  for (size_t i = 0; i < file.size(); i += 2) {
    uint32_t word = file[i] | (i + 1 < file.size() ? file[i + 1] << 8 : 0);
    total += word;
    total = (total + (total >> 16)) & 0xffff;
  }
  return total + uint32_t(file.size());
}

TEST(CoffWrite, CopiedImagesMatchTheirOriginals) {
  for (const char *name : {"exe", "dll"}) {
    SCOPED_TRACE(name);
    std::string copy = copy_of(fixture(name), std::string(name) + ".copy");
    auto a = readobj_blocks(fixture(name), "--sections", "Section");
    auto b = readobj_blocks(copy, "--sections", "Section");
    EXPECT_EQ(a, b);
    auto oa = readobj_blocks(fixture(name), "--file-headers", "ImageOptionalHeader");
    auto ob = readobj_blocks(copy, "--file-headers", "ImageOptionalHeader");
    ASSERT_EQ(oa.size(), 1u);
    ASSERT_EQ(ob.size(), 1u);
    oa[0].erase("CheckSum");
    std::string checksum = ob[0]["CheckSum"];
    ob[0].erase("CheckSum");
    EXPECT_EQ(oa[0], ob[0]);
    bytes file = read_file(copy);
    EXPECT_EQ(number(checksum), image_checksum(file));
    // The section bytes are the original's.
    EXPECT_EQ(shell("llvm-objdump-19 -s '" + fixture(name) + "' | tail -n +3"),
              shell("llvm-objdump-19 -s '" + copy + "' | tail -n +3"));
  }
}

TEST(CoffWrite, DamagedSymbolTablesCopyWithoutACrash) {
  bytes original = read_file(fixture("obj"));
  size_t table = original[8] | (original[9] << 8) | (original[10] << 16) |
                 (size_t(original[11]) << 24);
  size_t count = original[12] | (original[13] << 8);
  ASSERT_LT(table + 18 * count, original.size());
  std::mt19937 random(11);
  int written = 0;
  for (int round = 0; round < 40; round++) {
    bytes damaged = original;
    for (int k = 0; k < 4; k++)
      damaged[table + random() % (18 * count)] = uint8_t(random());
    std::string in = scratch_file("damaged.obj");
    write_file(in, damaged);
    int status = 0;
    copy_of(in, "damaged.copy.obj", &status);
    // 0 or a clean failure; -1 is a signal.
    EXPECT_TRUE(status == 0 || status == 1) << "round " << round << ": " << status;
    written += status == 0;
  }
  // Most damage leaves a table the reader takes, so the writer runs.
  EXPECT_GT(written, 10);
}

}  // namespace
}  // namespace coff_test

namespace coff_test {
namespace {

// A file made through the library: its sections, then its contents.
struct made_file {
  qel *file;
  explicit made_file(const std::string &path, const char *target) {
    file = qel_open_write(path.c_str(), target);
    EXPECT_NE(file, nullptr);
    EXPECT_TRUE(qel_start_format(file, FORMAT_OBJECT));
    EXPECT_TRUE(file->target->set_machine(file, ARCH_AARCH64, 0));
  }
  asection *add(const char *name, qel_vma vma, qel_size_type size, flagword flags) {
    asection *s = qel_add_section_with_flags(file, name, flags);
    EXPECT_NE(s, nullptr);
    s->vma = s->lma = vma;
    s->size = size;
    return s;
  }
};

constexpr flagword code_flags = SECTION_CODE | SECTION_ALLOCATED | SECTION_LOADED |
                                SECTION_HAS_CONTENTS | SECTION_READ_ONLY;
constexpr flagword data_flags =
    SECTION_DATA | SECTION_ALLOCATED | SECTION_LOADED | SECTION_HAS_CONTENTS;

TEST(CoffWrite, ImageSectionsArePlacedAtTheFileAlignment) {
  std::string path = scratch_file("made.exe");
  made_file m(path, "pei-aarch64-little");
  pe_optional_extras &extras = pe_data(m.file)->extras;
  extras.image_base = 0x140000000;
  extras.file_alignment = 0x200;
  extras.section_alignment = 0x1000;
  extras.subsystem = 3;
  asection *text = m.add(".text", 0x140001000, 0x10, code_flags);
  asection *data = m.add(".data", 0x140003000, 0x8, data_flags);
  m.add(".empty", 0x140002000, 0, data_flags);
  ASSERT_TRUE(qel_set_entry_address(m.file, 0x140001000));
  static const qel_byte code[16] = {0x40, 0x05, 0x80, 0x52, 0xc0, 0x03, 0x5f, 0xd6};
  ASSERT_TRUE(qel_section_store_contents(m.file, text, code, 0, 16));
  ASSERT_TRUE(qel_section_store_contents(m.file, data, code, 0, 8));
  ASSERT_TRUE(qel_close_file(m.file));

  auto sections = readobj_blocks(path, "--sections", "Section");
  ASSERT_EQ(sections.size(), 2u);  // the empty section is left out
  // Headers: 152 + 240 + 3 x 40 = 0x200 bytes.
  EXPECT_EQ(sections[0]["Name"].substr(0, 5), ".text");
  EXPECT_EQ(sections[0]["PointerToRawData"], "0x200");
  EXPECT_EQ(sections[0]["RawDataSize"], "512");
  EXPECT_EQ(sections[0]["VirtualAddress"], "0x1000");
  EXPECT_EQ(sections[0]["VirtualSize"], "0x10");
  EXPECT_EQ(sections[1]["PointerToRawData"], "0x400");
  EXPECT_EQ(sections[1]["VirtualAddress"], "0x3000");
  auto header = readobj_blocks(path, "--file-headers", "ImageFileHeader");
  ASSERT_EQ(header.size(), 1u);
  EXPECT_EQ(header[0]["SectionCount"], "2");
  auto optional = readobj_blocks(path, "--file-headers", "ImageOptionalHeader");
  ASSERT_EQ(optional.size(), 1u);
  EXPECT_EQ(optional[0]["AddressOfEntryPoint"], "0x1000");
  bytes file = read_file(path);
  EXPECT_EQ(file.size(), 0x600u);
  size_t pe = file[60] | (file[61] << 8);
  uint32_t stored = file[pe + 88] | (file[pe + 89] << 8) | (file[pe + 90] << 16) |
                    (uint32_t(file[pe + 91]) << 24);
  EXPECT_EQ(stored, image_checksum(file));
}

TEST(CoffWrite, ChecksumCountsAnOddLastByteAsAWord) {
  // Three words and a lone byte: 0x0201 + 0x0403 + 0xFFFF (folded) + 0x07.
  bytes file(0x80, 0);
  file[60] = 0x10;  // header at 0x10: its field at 0x68
  file[0] = 1, file[1] = 2, file[2] = 3, file[3] = 4, file[4] = 0xff, file[5] = 0xff;
  file.push_back(7);
  uint32_t expected = 0;
  for (size_t i = 0; i < file.size(); i += 2) {
    expected += file[i] | (i + 1 < file.size() ? file[i + 1] << 8 : 0);
    expected = (expected + (expected >> 16)) & 0xffff;
  }
  std::string path = scratch_file("odd.bin");
  file[0x68] = 0x55;  // a stale value the sum must not see
  write_file(path, file);
  qel *f = qel_open_write(path.c_str(), "pei-aarch64-little");
  ASSERT_NE(f, nullptr);
  // Rewrite the bytes through the library's stream, then sum them.
  ASSERT_EQ(qel_write_bytes(file.data(), file.size(), f), file.size());
  ASSERT_TRUE(pei_apply_checksum(f));
  ASSERT_TRUE(qel_close_without_writing(f));
  bytes after = read_file(path);
  ASSERT_EQ(after.size(), file.size());
  uint32_t stored = after[0x68] | (after[0x69] << 8) | (after[0x6a] << 16) |
                    (uint32_t(after[0x6b]) << 24);
  EXPECT_EQ(stored, expected + file.size());
}

TEST(CoffWrite, ObjectSymbolsNamesAndRelocationOverflow) {
  std::string path = scratch_file("made.obj");
  made_file m(path, "pe-aarch64-little");
  ASSERT_TRUE(pei_allow_long_section_names(m.file, 1));
  constexpr uint32_t count = 0x10000;
  asection *data = m.add(".data$long_name", 0, 4 * count, data_flags | SECTION_HAS_RELOCS);
  data->alignment_power = 2;
  auto make = [&](const char *name, asection *section, flagword flags) {
    asymbol *s = m.file->target->new_symbol(m.file);
    s->name = name;
    s->section = section;
    s->flags = flags;
    s->value = 0;
    return s;
  };
  asymbol *undefined = make("ninechars", QEL_UND_SECTION, 0);
  std::vector<asymbol *> symbols = {undefined, make("eightchr", data, SYMBOL_GLOBAL),
                                    make("local", data, SYMBOL_LOCAL), nullptr};
  ASSERT_TRUE(qel_install_symbol_table(m.file, symbols.data(), 3));
  std::vector<arelent> relocs(count);
  std::vector<arelent *> list;
  for (uint32_t i = 0; i < count; i++) {
    relocs[i].address = 4 * i;
    relocs[i].symbol = &symbols[0];
    relocs[i].howto = &coff_aarch64_howto_table[2];  // ADDR32
    list.push_back(&relocs[i]);
  }
  data->output_relocations = list.data();
  data->reloc_count = count;
  std::vector<qel_byte> zeros(4 * count);
  ASSERT_TRUE(qel_section_store_contents(m.file, data, zeros.data(), 0, zeros.size()));
  ASSERT_TRUE(qel_close_file(m.file));

  bytes file = read_file(path);
  // The long section name is the first string: "/4".
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&file[20]), 2), "/4");
  auto sections = readobj_blocks(path, "--sections", "Section");
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0]["Name"].substr(0, 15), ".data$long_name");
  EXPECT_EQ(sections[0]["RelocationCount"], "65535");
  // The first relocation entry holds the real count plus one.
  size_t relocs_at = file[20 + 24] | (file[20 + 25] << 8) | (file[20 + 26] << 16);
  EXPECT_EQ(file[relocs_at] | (file[relocs_at + 1] << 8) | (file[relocs_at + 2] << 16),
            int(count + 1));
  std::string listing = shell("llvm-readobj-19 --relocations '" + path + "' | grep -c ADDR32");
  EXPECT_EQ(std::stoul(listing), count);
  // Locals first, the undefined symbol last; names of 8 bytes inline, of
  // 9 bytes in the string table after the section name.
  auto syms = readobj_blocks(path, "--symbols", "Symbol");
  ASSERT_EQ(syms.size(), 3u);
  EXPECT_EQ(syms[0]["Name"], "local");
  EXPECT_EQ(syms[0]["StorageClass"], "Static (0x3)");
  EXPECT_EQ(syms[1]["Name"], "eightchr");
  EXPECT_EQ(syms[1]["StorageClass"], "External (0x2)");
  EXPECT_EQ(syms[2]["Name"], "ninechars");
  EXPECT_EQ(syms[2]["Section"], "IMAGE_SYM_UNDEFINED (0)");
  size_t table = file[8] | (file[9] << 8) | (file[10] << 16) | (size_t(file[11]) << 24);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&file[table + 18]), 8), "eightchr");
  EXPECT_EQ(file[table + 36 + 4], 4 + 16);  // after ".data$long_name\0"
}

// Every failing write answers with the library's error code: each case
// clears the code just before the operation that fails, so a failure
// reported as "no error" fails the test.
TEST(CoffWrite, EveryFailingWriteSetsTheErrorCode) {
  struct failing_case {
    const char *what;
    qel_error_type expected;
    std::function<bool()> run;
  };
  const failing_case cases[] = {
      {"a machine the targets do not hold", QEL_E_INVALID_OP,
       [] {
         made_file m(scratch_file("arm.obj"), "pe-aarch64-little");
         qel_clear_error();
         bool ok = m.file->target->set_machine(m.file, ARCH_ARM, 0);
         qel_close_without_writing(m.file);
         return ok;
       }},
      {"an object section aligned past 2**13", QEL_E_UNREPRESENTABLE,
       [] {
         made_file m(scratch_file("aligned.obj"), "pe-aarch64-little");
         asection *data = m.add(".data", 0, 4, data_flags);
         data->alignment_power = 14;
         qel_clear_error();
         return qel_close_file(m.file);
       }},
      {"a relocation against a symbol outside the table", QEL_E_BAD_VALUE,
       [] {
         made_file m(scratch_file("reloc.obj"), "pe-aarch64-little");
         asection *data = m.add(".data", 0, 4, data_flags | SECTION_HAS_RELOCS);
         static asymbol *stray;
         stray = m.file->target->new_symbol(m.file);
         stray->name = "stray";
         stray->section = data;
         stray->user_data.i = 1000;
         static arelent reloc;
         reloc = {};
         reloc.symbol = &stray;
         reloc.howto = &coff_aarch64_howto_table[2];  // ADDR32
         static arelent *list[] = {&reloc, nullptr};
         data->output_relocations = list;
         data->reloc_count = 1;
         static const qel_byte zeros[4] = {};
         if (!qel_section_store_contents(m.file, data, zeros, 0, 4)) return true;
         qel_clear_error();
         return qel_close_file(m.file);
       }},
      {"an image with more sections than its header counts", QEL_E_TOO_BIG,
       [] {
         made_file m(scratch_file("crowded.exe"), "pei-aarch64-little");
         asection *first = nullptr;
         for (unsigned i = 0; i < 0x8000; i++) {
           asection *s = m.add(".data", 0x140001000 + i, 1, data_flags);
           if (!first) first = s;
         }
         static const qel_byte byte = 0;
         qel_clear_error();
         bool ok = qel_section_store_contents(m.file, first, &byte, 0, 1);
         qel_close_without_writing(m.file);
         return ok;
       }},
      {"an image on a full device", QEL_E_SYSCALL,
       [] {
         made_file m("/dev/full", "pei-aarch64-little");
         asection *text = m.add(".text", 0x140001000, 0x2000, code_flags);
         std::vector<qel_byte> code(0x2000, 0xd5);
         if (!qel_section_store_contents(m.file, text, code.data(), 0, code.size()))
           return false;
         qel_clear_error();
         return qel_close_file(m.file);
       }},
      {"the checksum of a file too short to hold a header", QEL_E_TRUNCATED,
       [] {
         qel *f = qel_open_write(scratch_file("empty.exe").c_str(), "pei-aarch64-little");
         if (!f) return true;
         qel_clear_error();
         bool ok = pei_apply_checksum(f);
         qel_close_without_writing(f);
         return ok;
       }},
  };
  for (const failing_case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.run());
    const qel_error_type code = qel_last_error();
    EXPECT_NE(code, QEL_E_OK) << "failed with \"" << qel_error_text(code) << "\"";
    EXPECT_EQ(code, c.expected) << qel_error_text(code);
  }
}

}  // namespace
}  // namespace coff_test
