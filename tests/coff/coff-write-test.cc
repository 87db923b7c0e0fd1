// Writing PE/COFF files: objects and images copied through the library's
// writer (the test-only copy program) and compared with their originals
// through llvm-readobj-19; copied objects linked by lld-link-19; the image
// checksum recomputed; damaged symbol tables copied without a crash.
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
#include <random>
#include <set>
#include <sstream>

#include "coff-fixtures.h"
#include "objfile/qel-section.h"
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
  // Both links write "prog.exe" (the name lands in the export table) one
  // after the other; the stamps are hashes of the inputs, so the images
  // are compared by code, sections and exports.
  std::string out = scratch_file("prog.exe");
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
  }
}

}  // namespace
}  // namespace coff_test
