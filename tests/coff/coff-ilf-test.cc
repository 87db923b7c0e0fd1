// Import Library Format members: hand-made import descriptions read as
// in-memory COFF objects (sections, contents, symbols, relocations), the
// refusals of damaged or foreign descriptions, and the members of import
// libraries that lld-link-19 and llvm-dlltool-19 write, compared with what
// llvm-nm-19 lists for the same members.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "coff-fixtures.h"
#include "objfile/qel-archive.h"

using namespace coff_test;

namespace {

// An import description: header fields and the NUL-separated strings.
bytes ilf_member(uint16_t machine, uint16_t ordinal, unsigned import_type,
                 unsigned name_type, const std::string &strings) {
  // The header is 20 bytes with little-endian fields. Whatever is not set below stays zero,
  // including the first signature word at offset 0, which together with the 0xFFFF at offset 2
  // marks an import description.
  bytes b(20, 0);
  auto put16 = [&](size_t at, uint32_t v) {
    b[at] = v & 0xff;
    b[at + 1] = (v >> 8) & 0xff;
  };
  put16(2, 0xFFFF);
  put16(6, machine);
  // The data size counts the strings with their NULs, so callers build them with an explicit
  // length. A std::string made from the bare literal would end at the first NUL and lose the DLL
  // name.
  const uint32_t size = uint32_t(strings.size());
  put16(12, size & 0xffff);
  put16(14, size >> 16);
  put16(16, ordinal);
  // The import type takes the low two bits and the name type the bits above them: data (1) with
  // name type 3 gives 1 | 12 = 13.
  put16(18, import_type | (name_type << 2));
  b.insert(b.end(), strings.begin(), strings.end());
  return b;
}

// Keeps the file open beside its symbol table, so that the symbols can be used for as long as the
// test holds this. When the file did not open as an object, symbols stays empty.
struct built {
  std::unique_ptr<opened> file;
  std::vector<asymbol *> symbols;
};

built open_member(const bytes &member, const std::string &name) {
  const std::string path = scratch_file(name);
  write_file(path, member);
  built b;
  b.file = std::make_unique<opened>(path, "pei-aarch64-little");
  if (b.file->ok()) b.symbols = b.file->symbols();
  return b;
}

// Follows the file's own section list, so comparing the result checks the order of the sections as
// well as their names.
std::vector<std::string> section_names(qel *file) {
  std::vector<std::string> names;
  for (asection *s = file->sections_first; s; s = s->next) names.push_back(s->name);
  return names;
}

// Reads s->contents directly instead of asking the target for them, so it suits sections whose
// bytes are already in memory, as those of an import member are.
std::string contents_hex(const asection *s) {
  std::string text;
  char buffer[4];
  for (qel_size_type i = 0; i < s->size; i++) {
    snprintf(buffer, sizeof buffer, "%02x", s->contents[i]);
    text += buffer;
  }
  return text;
}

// Renders relocations as "address howto symbol". The symbols must be the table read from the same
// file, because the relocations are resolved against the array passed in.
std::vector<std::string> relocs_of(qel *file, asection *section,
                                   std::vector<asymbol *> &symbols) {
  // The target answers in bytes, hence the division. The extra slot keeps the array from being
  // empty when a section has no relocations.
  std::vector<arelent *> array(size_t(file->target->reloc_table_bytes(file, section)) /
                                   sizeof(arelent *) + 1);
  // A negative count, the sign of a failed read, skips the loop and gives an empty list, which
  // fails a comparison that expects relocations.
  long count = file->target->read_relocs(file, section, array.data(), symbols.data());
  std::vector<std::string> out;
  for (long i = 0; i < count; i++)
    out.push_back(std::to_string(array[i]->address) + " " + array[i]->howto->name + " " +
                  (*array[i]->symbol)->name);
  return out;
}

TEST(CoffImportMember, CodeImportByNameBuildsTheStubObject) {
  built b = open_member(ilf_member(0xAA64, 0x1234, 0, 1, std::string("foo\0bar.dll\0", 12)),
                        "code.ilf");
  ASSERT_TRUE(b.file->ok()) << qel_error_text(b.file->error());
  qel *file = b.file->file();
  EXPECT_EQ(section_names(file),
            (std::vector<std::string>{".idata$4", ".idata$5", ".idata$6", ".text"}));
  asection *idata6 = qel_section_named(file, ".idata$6");
  ASSERT_TRUE(idata6);
  // Two bytes of hint, three of "foo" and two zero bytes make 7. The hint 0x1234 comes from the
  // header's ordinal field and is stored low byte first, as 34 12.
  EXPECT_EQ(idata6->size, 7u);
  EXPECT_EQ(contents_hex(idata6), "3412666f6f0000");
  asection *text = qel_section_named(file, ".text");
  EXPECT_TRUE(text->flags & SECTION_CODE);
  // adrp x16; ldr x16, [x16]; br x16
  EXPECT_EQ(contents_hex(text), "10000090100240f900021fd6");

  std::vector<std::string> names;
  // The table ends in a null entry, which must be skipped before a name is read.
  for (asymbol *s : b.symbols)
    if (s) names.push_back(s->name);
  // The descriptor's name takes the DLL name without its extension, so bar.dll gives bar. The
  // order matters too, since the checks below pick symbols by index.
  EXPECT_EQ(names, (std::vector<std::string>{".idata$4", ".idata$5", ".idata$6", "__imp_foo",
                                             ".text", "foo", "__IMPORT_DESCRIPTOR_bar"}));
  asymbol *function = b.symbols[5];
  EXPECT_EQ(function->section, text);
  EXPECT_TRUE(function->flags & SYMBOL_FUNCTION);
  EXPECT_TRUE(function->flags & SYMBOL_GLOBAL);
  // The descriptor is undefined here, so a link that takes this member must find it in another
  // member of the library.
  EXPECT_TRUE(qel_is_und_section(b.symbols[6]->section));
  EXPECT_TRUE(b.symbols[0]->flags & SYMBOL_LOCAL);

  // Both import tables refer to the hint and name through the .idata$6 section symbol, and before
  // loading they must hold the same thing, so this relocation and the next are equal.
  EXPECT_EQ(relocs_of(file, qel_section_named(file, ".idata$4"), b.symbols),
            (std::vector<std::string>{"0 IMAGE_REL_ARM64_ADDR32NB .idata$6"}));
  EXPECT_EQ(relocs_of(file, qel_section_named(file, ".idata$5"), b.symbols),
            (std::vector<std::string>{"0 IMAGE_REL_ARM64_ADDR32NB .idata$6"}));
  // The adrp at 0 gets the page of the __imp_foo slot and the ldr at 4 the offset within that
  // page. The br at 8 works on a register and needs no relocation.
  EXPECT_EQ(relocs_of(file, text, b.symbols),
            (std::vector<std::string>{"0 IMAGE_REL_ARM64_PAGEBASE_REL21 __imp_foo",
                                      "4 IMAGE_REL_ARM64_PAGEOFFSET_12L __imp_foo"}));
  EXPECT_EQ(file->arch_info->arch, ARCH_AARCH64);
}

TEST(CoffImportMember, OrdinalDataAndConstantImports) {
  // By ordinal: the 64-bit ordinal flag, no .idata$6, no relocation.
  built ordinal = open_member(ilf_member(0xAA64, 5, 1, 0, std::string("var\0k.dll\0", 10)),
                              "ordinal.ilf");
  // Import type 1 is data and name type 0 is by ordinal, so one member shows both effects: no
  // .text because nothing is called, and no .idata$6 because there is no name to look up.
  ASSERT_TRUE(ordinal.file->ok());
  qel *file = ordinal.file->file();
  EXPECT_EQ(section_names(file), (std::vector<std::string>{".idata$4", ".idata$5"}));
  for (const char *name : {".idata$4", ".idata$5"}) {
    asection *s = qel_section_named(file, name);
    // Read as a little-endian 64-bit value this is 0x8000000000000005: ordinal 5 with the top bit
    // set. The flag therefore lies in byte 7, where our_imports looks for it.
    EXPECT_EQ(contents_hex(s), "0500000000000080") << name;
    EXPECT_EQ(s->reloc_count, 0u) << name;
  }
  std::vector<std::string> names;
  for (asymbol *s : ordinal.symbols)
    if (s) names.push_back(s->name);
  // A data import defines just the __imp_ name. There is no plain "var", unlike the code import,
  // whose "foo" labels the stub.
  EXPECT_EQ(names, (std::vector<std::string>{".idata$4", ".idata$5", "__imp_var",
                                             "__IMPORT_DESCRIPTOR_k"}));

  // A constant import also defines the plain name in .idata$5.
  built constant = open_member(ilf_member(0xAA64, 0, 2, 1, std::string("c\0k\0", 4)),
                               "constant.ilf");
  ASSERT_TRUE(constant.file->ok());
  // This has to be an assertion, since the fixed indexes below would run past a shorter table. The
  // six are three section symbols, __imp_c, c and the descriptor.
  ASSERT_EQ(constant.symbols.size(), 7u);  // 6 and the terminator
  EXPECT_STREQ(constant.symbols[4]->name, "c");
  EXPECT_STREQ(constant.symbols[4]->section->name, ".idata$5");
  EXPECT_STREQ(constant.symbols[5]->name, "__IMPORT_DESCRIPTOR_k");
}

TEST(CoffImportMember, ImportNamesByNameType) {
  // Name type 1 keeps the symbol whole, 2 drops a leading ? or @, 3 also cuts at the next @, and 4
  // takes the third string. Thus "@g@8" under type 3 loses its first @ and then "@8", leaving "g".
  // The underscore of "_h" stays, as AArch64 symbols have no underscore prefix to remove.
  struct row {
    unsigned name_type;
    std::string strings;
    std::string imported;
  } rows[] = {
      {1, std::string("?f@@YAXXZ\0a.dll\0", 16), "?f@@YAXXZ"},
      {2, std::string("?f@@YAXXZ\0a.dll\0", 16), "f@@YAXXZ"},
      {3, std::string("?f@@YAXXZ\0a.dll\0", 16), "f"},
      {3, std::string("@g@8\0a.dll\0", 11), "g"},
      {2, std::string("_h\0a.dll\0", 9), "_h"},
      {4, std::string("sym\0a.dll\0exported\0", 19), "exported"},
  };
  int n = 0;
  for (const row &r : rows) {
    built b = open_member(ilf_member(0xAA64, 0, 1, r.name_type, r.strings),
                          "names" + std::to_string(n++) + ".ilf");
    ASSERT_TRUE(b.file->ok()) << r.imported;
    asection *idata6 = qel_section_named(b.file->file(), ".idata$6");
    ASSERT_TRUE(idata6);
    // The name follows the two hint bytes and ends in a NUL, so it can be compared as a C string.
    EXPECT_STREQ(reinterpret_cast<const char *>(idata6->contents + 2), r.imported.c_str());
  }
}

TEST(CoffImportMember, DamagedOrForeignDescriptionsAreRefused) {
  // The rows separate two kinds of refusal. Bad strings or an unknown machine leave an error code,
  // while well-formed strings with an unsupported type, a missing export name or ordinal 0 leave
  // none.
  struct row {
    const char *what;
    bytes member;
    qel_error_type error;  // QEL_E_OK: refused without a code of its own
  } rows[] = {
      {"x86-64 member", ilf_member(0x8664, 0, 0, 1, std::string("f\0a\0", 4)),
       QEL_E_WRONG_FORMAT},
      {"unknown machine", ilf_member(0x1234, 0, 0, 1, std::string("f\0a\0", 4)),
       QEL_E_BAD_ARCHIVE},
      {"no data", ilf_member(0xAA64, 0, 0, 1, ""), QEL_E_BAD_ARCHIVE},
      {"unterminated", ilf_member(0xAA64, 0, 0, 1, std::string("f\0abc", 5)),
       QEL_E_BAD_ARCHIVE},
      {"one string", ilf_member(0xAA64, 0, 0, 1, std::string("f\0", 2)), QEL_E_BAD_ARCHIVE},
      {"import type 3", ilf_member(0xAA64, 0, 3, 1, std::string("f\0a\0", 4)), QEL_E_OK},
      {"name type 5", ilf_member(0xAA64, 0, 0, 5, std::string("f\0a\0", 4)), QEL_E_OK},
      {"EXPORTAS without a name", ilf_member(0xAA64, 0, 0, 4, std::string("f\0a\0", 4)),
       QEL_E_OK},
      {"ordinal 0", ilf_member(0xAA64, 0, 0, 0, std::string("f\0a\0", 4)), QEL_E_OK},
  };
  // The probe itself, so that the code it leaves is seen before format
  // identification weighs it.
  auto probe = [](const bytes &member, qel_error_type *error) {
    const std::string path = scratch_file("refused.ilf");
    write_file(path, member);
    qel *file = qel_open_read(path.c_str(), "pei-aarch64-little");
    EXPECT_TRUE(file);
    // Clearing first makes QEL_E_OK meaningful, as a code left by an earlier row would otherwise
    // show through. The code is then read straight after the probe, before cleanup or closing can
    // set another.
    qel_clear_error();
    probe_cleanup cleanup = pei_probe_file(file);
    *error = qel_last_error();
    if (cleanup) cleanup(file);
    qel_close_file(file);
    // A probe that accepts the file hands back a cleanup function, and null means refusal. The
    // pointer is thus the answer, and it must be called before the file is closed.
    return cleanup != nullptr;
  };
  for (row &r : rows) {
    qel_error_type error;
    EXPECT_FALSE(probe(r.member, &error)) << r.what;
    EXPECT_EQ(error, r.error) << r.what;
  }
  bytes truncated = ilf_member(0xAA64, 0, 0, 1, std::string("foo\0bar.dll\0", 12));
  // The header still announces 12 bytes of strings but 9 remain. The file itself ends early, which
  // is told apart from complete data with bad strings by its own error code.
  truncated.resize(truncated.size() - 3);
  qel_error_type error;
  EXPECT_FALSE(probe(truncated, &error));
  EXPECT_EQ(error, QEL_E_TRUNCATED);
  // The whole member still opens as an object through identification.
  truncated = ilf_member(0xAA64, 0, 0, 1, std::string("foo\0bar.dll\0", 12));
  // The same description with nothing cut is accepted, so the refusal above is due to the three
  // missing bytes.
  EXPECT_TRUE(probe(truncated, &error));
}

// Names that llvm-nm-19 lists per member of an import library, in member
// order (the members all carry the DLL's name).
std::vector<std::set<std::string>> nm_members(const std::string &lib) {
  std::vector<std::set<std::string>> members;
  std::istringstream text(shell("llvm-nm-19 --format=just-symbols " + lib));
  std::string line;
  while (std::getline(text, line)) {
    if (line.empty()) continue;
    // A line ending in a colon is a member heading and opens a new set, even when no names follow.
    // Names ahead of the first heading belong to no member and are dropped.
    if (line.back() == ':') {
      members.emplace_back();
      continue;
    }
    if (!members.empty()) members.back().insert(line);
  }
  return members;
}

// Opens `lib` as an archive and answers, for every import member, the
// global names of its in-memory object without the descriptor.
std::vector<std::set<std::string>> import_member_names(const std::string &lib) {
  std::vector<std::set<std::string>> out;
  qel *archive = qel_open_read(lib.c_str(), "pei-aarch64-little");
  EXPECT_TRUE(archive);
  if (!archive) return out;
  EXPECT_TRUE(qel_identify_format(archive, FORMAT_ARCHIVE)) << qel_error_text(qel_last_error());
  for (qel *m = qel_next_archive_member(archive, nullptr); m;
       m = qel_next_archive_member(archive, m)) {
    // Members that are not objects are passed over without failing, so a wrongly refused import
    // shows up later as a set missing from the comparison with llvm-nm-19.
    if (!qel_identify_format(m, FORMAT_OBJECT)) continue;
    if (!coff_data(m)->ilf_block) continue;  // a real object member
    std::vector<asymbol *> table(size_t(m->target->symbol_table_bytes(m)) / sizeof(asymbol *));
    long count = m->target->read_symbols(m, table.data());
    std::set<std::string> names;
    for (long i = 0; i < count; i++) {
      std::string name = table[i]->name;
      // The in-memory object has section symbols and a descriptor reference that llvm-nm-19 does
      // not list for a short import. Both are left out so that the two sets can be equal.
      if ((table[i]->flags & SYMBOL_LOCAL) || name.rfind("__IMPORT_DESCRIPTOR_", 0) == 0)
        continue;
      names.insert(name);
    }
    out.push_back(names);
  }
  // Closing here is fine for the result, because the names were copied into strings of their own.
  qel_close_file(archive);
  return out;
}

// llvm-nm-19's short-import members: those that list no descriptor or
// thunk symbols of the library's own objects.
std::vector<std::set<std::string>> nm_import_members(const std::string &lib) {
  std::vector<std::set<std::string>> out;
  for (const auto &names : nm_members(lib)) {
    // The llvm-nm-19 listing does not say what kind a member is, so its names decide. The thunk
    // text is searched for anywhere in the name, because the DLL's name stands before it.
    bool object_member = false;
    for (const std::string &n : names)
      if (n.rfind("__IMPORT_DESCRIPTOR_", 0) == 0 || n.rfind("__NULL_IMPORT", 0) == 0 ||
          n.find("_NULL_THUNK_DATA") != std::string::npos)
        object_member = true;
    if (!object_member && !names.empty()) out.push_back(names);
  }
  return out;
}

// An import library for `exports` (module-definition lines), written by
// llvm-dlltool-19; empty when the tool fails.
std::string dlltool_library(const std::string &name, const std::string &exports) {
  const std::string def = scratch_file(name + ".def");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the tool reads the file.
  std::ofstream(def) << "LIBRARY " << name << ".dll\nEXPORTS\n" << exports;
  const std::string lib = scratch_file(name + ".lib");
  int status = 0;
  shell("llvm-dlltool-19 -m arm64 -d " + def + " -l " + lib, &status);
  return status == 0 ? lib : "";
}

TEST(CoffImportMember, LinkerImportLibraryMembersMatchNm) {
  const std::string dll = fixture("dll");
  // The linker writes the import library beside the DLL under the same stem, so the four
  // characters ".dll" are replaced.
  const std::string lib = dll.substr(0, dll.size() - 4) + ".lib";
  auto ours = import_member_names(lib);
  auto theirs = nm_import_members(lib);
  // Without this, two empty lists would compare equal and the test would pass having checked
  // nothing.
  ASSERT_FALSE(theirs.empty());
  // Sorting takes member order out of the comparison while still counting members that have equal
  // name sets.
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(ours, theirs);
}

TEST(CoffImportMember, DlltoolImportLibraryMembersMatchNm) {
  const std::string lib =
      dlltool_library("kinds", "  plain\n  shared DATA\n  byord @7 NONAME\n  ?member@@YAXXZ\n");
  ASSERT_FALSE(lib.empty());
  auto ours = import_member_names(lib);
  auto theirs = nm_import_members(lib);
  // One short import per export line. The count also shows that the filter removed the library's
  // own objects and nothing else.
  ASSERT_EQ(theirs.size(), 4u);
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(ours, theirs);
}

// What llvm-readobj-19 says of each short import member ("type name-type
// export-name"), and the same read off our in-memory objects.
std::vector<std::string> readobj_imports(const std::string &lib) {
  std::vector<std::string> out;
  std::istringstream text(shell("llvm-readobj-19 " + lib));
  std::string line, type, name_type, export_name;
  bool import = false;
  // A member is complete once the next one begins, so it is emitted then. Clearing the fields
  // keeps a value such as the export name, which an import by ordinal lacks, from carrying over to
  // the next member.
  auto flush = [&]() {
    if (import) out.push_back(type + " " + name_type + " " + export_name);
    import = false;
    type = name_type = export_name = "";
  };
  while (std::getline(text, line)) {
    // The prefix must stand at the very start of the line, so indented fields in the dumps of
    // ordinary objects do not match.
    if (line.rfind("File: ", 0) == 0) flush();
    if (line.rfind("Format: COFF-import-file", 0) == 0) import = true;
    if (line.rfind("Type: ", 0) == 0) type = line.substr(6);
    if (line.rfind("Name type: ", 0) == 0) name_type = line.substr(11);
    if (line.rfind("Export name: ", 0) == 0) export_name = line.substr(13);
  }
  // No "File: " line follows the last member, so it has to be emitted here.
  flush();
  return out;
}

std::vector<std::string> our_imports(const std::string &lib) {
  std::vector<std::string> out;
  qel *archive = qel_open_read(lib.c_str(), "pei-aarch64-little");
  if (!archive || !qel_identify_format(archive, FORMAT_ARCHIVE)) return out;
  for (qel *m = qel_next_archive_member(archive, nullptr); m;
       m = qel_next_archive_member(archive, m)) {
    if (!qel_identify_format(m, FORMAT_OBJECT) || !coff_data(m)->ilf_block) continue;
    asection *idata5 = qel_section_named(m, ".idata$5");
    asection *idata6 = qel_section_named(m, ".idata$6");
    // Byte 7 is the top byte of the little-endian 64-bit table entry, and 0x80 there is the
    // ordinal flag.
    const bool ordinal = idata5 && idata5->contents[7] == 0x80;
    std::string type = qel_section_named(m, ".text") ? "code" : "data";
    // An import by ordinal has no .idata$6 and ends in an empty name, giving "code ordinal " with
    // its trailing space, the same text readobj_imports builds when there is no export name.
    out.push_back(type + (ordinal ? " ordinal " : " name ") +
                  (idata6 ? reinterpret_cast<const char *>(idata6->contents + 2) : ""));
  }
  qel_close_file(archive);
  return out;
}

TEST(CoffImportMember, ImportKindsAndNamesMatchReadobj) {
  const std::string lib = dlltool_library(
      "r", "  plain\n  shared DATA\n  byord @7 NONAME\n  ?member@@YAXXZ\n  other @3\n");
  ASSERT_FALSE(lib.empty());
  const std::vector<std::string> theirs = readobj_imports(lib);
  ASSERT_EQ(theirs.size(), 5u);
  // Nothing is sorted here, so the members must also come in the same order. "other @3" has an
  // ordinal but no NONAME, which sets it apart from "byord".
  EXPECT_EQ(our_imports(lib), theirs);
}

}  // namespace
