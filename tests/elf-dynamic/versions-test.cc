// Symbol versions of files linked by ld.lld-19 with version scripts,
// compared with llvm-readelf-19 --dyn-syms -V; the two symbol hashes; and
// damaged version tables (chains stepping outside, names past the string
// table, zero indices), which the reader refuses with its report.
//
// Normaliser rules for the comparison with llvm-readelf:
//  - "name@@VER" is our visible VER, "name@VER" our hidden VER;
//  - a name without '@' is a symbol whose version text is empty, "Base"
//    or absent (our "", Base or -).
#include <gtest/gtest.h>

#include <sstream>

#include "dynamic-fixtures.h"
#include "objfile/elf/elf-versions.h"
#include "tests/elf/elf-fixtures.h"

namespace {

using dynamic_test::files_for;
using dynamic_test::run;

struct versioned {
  std::string name, version;
  bool hidden;
  bool operator==(const versioned &o) const {
    return name == o.name && version == o.version && hidden == o.hidden;
  }
};
std::ostream &operator<<(std::ostream &out, const versioned &v) {
  return out << v.name << "/" << v.version << (v.hidden ? "/hidden" : "");
}

// Nothing counts before the row of column titles with "Num:", and a blank line or a version
// heading ends the table. The null symbol is skipped and the others keep their order, because the
// two lists are compared by position.
std::vector<versioned> llvm_versions(const std::string &path) {
  std::vector<versioned> out;
  std::istringstream in(run("llvm-readelf-19 --dyn-syms -V '" + path + "'"));
  bool table = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find("Num:") != std::string::npos) {
      table = true;
      continue;
    }
    if (!table) continue;
    if (line.empty() || line.rfind("Version", 0) == 0) break;
    std::istringstream fields(line);
    std::string num, value, size, type, bind, vis, ndx, name;
    if (!(fields >> num >> value >> size >> type >> bind >> vis >> ndx)) break;
    if (num == "0:") continue;
    fields >> name;
    size_t at = name.find('@');
    // "foo@@V2" gives foo with V2, visible; "compat@V1" gives compat with V1, hidden. The "@@"
    // test has to come before the single "@" case, which would take "@V2" as the version.
    if (at == std::string::npos) {
      out.push_back({name, "", false});
    } else if (name.compare(at, 2, "@@") == 0) {
      out.push_back({name.substr(0, at), name.substr(at + 2), false});
    } else {
      out.push_back({name.substr(0, at), name.substr(at + 1), true});
    }
  }
  return out;
}

std::vector<versioned> our_versions(const std::string &path) {
  std::vector<versioned> out;
  std::istringstream in(run(std::string(QEL_INSPECT) + " --versions '" + path + "'"));
  std::string line;
  std::getline(in, line);
  for (; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string name, version, hidden;
    fields >> name >> version >> hidden;
    // These three spellings stand for a name that llvm prints without a version, so they all
    // become the empty string before the comparison.
    if (version == "-" || version == "\"\"" || version == "Base") version.clear();
    out.push_back({name, version, hidden == "hidden"});
  }
  return out;
}

class VersionsAgainstLlvm : public ::testing::TestWithParam<int> {};

TEST_P(VersionsAgainstLlvm, SameVersionsAndHiddenFlags) {
  const auto &files = files_for("plain");
  const std::string path = GetParam() == 0   ? files.needed_library
                           : GetParam() == 1 ? files.library
                                             : files.executable;
  auto theirs = llvm_versions(path);
  // Asks for more than one symbol, so that tables left unread on both sides cannot pass as equal
  // lists.
  ASSERT_GT(theirs.size(), 1u);
  EXPECT_EQ(our_versions(path), theirs);
}

// The order must match the file choice in the test above: 0, 1, 2. gtest accepts only letters,
// digits and underscores in these names, and they must differ from each other.
std::string file_label(const ::testing::TestParamInfo<int> &info) {
  static const char *const names[] = {"needed_library", "library", "executable"};
  return names[info.param];
}
INSTANTIATE_TEST_SUITE_P(Files, VersionsAgainstLlvm, ::testing::Values(0, 1, 2), file_label);

TEST(SymbolHashes, KnownValues) {
  // The empty name shows the start values, since no character is mixed in: 0 for the SysV hash and
  // 5381 for the times-33 hash.
  struct {
    const char *name;
    uint32_t sysv, times33;
  } table[] = {{"printf", 0x077905a6, 0x156b2bb8}, {"", 0, 5381}};
  for (const auto &t : table) {
    EXPECT_EQ(qel_elf_sysv_hash(t.name), t.sysv) << t.name;
    EXPECT_EQ(qel_elf_hash_times33(t.name), t.times33) << t.name;
  }
  // Bytes above 0x7f count as unsigned, and long names fold the top bits.
  EXPECT_EQ(qel_elf_sysv_hash("\xff"), 0xffu);
  // Each letter shifts the SysV value left by four bits, so sixteen letters push bits well past
  // bit 27. The mask checks that the top four bits end up clear.
  EXPECT_EQ(qel_elf_sysv_hash("abcdefghijklmnop") & 0xf0000000u, 0u);
}

// A file opened and its dynamic symbols read.
struct dynamic_read {
  elf_test::opened file;
  std::vector<asymbol *> symbols;
  // Stays -1 when the file is not identified, which is also what a refused read gives; tests that
  // expect a refusal therefore check file.identified first.
  long count = -1;
  qel_error_type error = QEL_E_OK;
  explicit dynamic_read(const std::string &path) : file(path) {
    if (!file.identified) return;
    long bytes = file.file->target->dynamic_symbol_table_bytes(file.file);
    // Leaves one slot beyond the reported size, so 40 bytes of 8-byte pointers give 6 slots. A
    // zero or negative answer still gives one slot, and the read below always gets a real array.
    symbols.resize(bytes > 0 ? size_t(bytes) / sizeof(asymbol *) + 1 : 1);
    // Cleared after the size call and just before the read, so that the saved code belongs to the
    // read alone.
    qel_set_error(QEL_E_OK);
    count = file.file->target->read_dynamic_symbols(file.file, symbols.data());
    error = qel_last_error();
  }
  // Gives null when the read failed, as a count of -1 skips the loop, or when no symbol has the
  // name. Callers pass the result straight on, so they use names the library holds.
  asymbol *named(const char *name) const {
    for (long i = 0; i < count; i++)
      if (strcmp(symbols[size_t(i)]->name, name) == 0) return symbols[size_t(i)];
    return nullptr;
  }
  // A null answer becomes "(null)", which keeps it apart from the empty string the tests expect
  // for a version that is not shown.
  std::string version_of(const char *name, bool base, bool *hidden) const {
    const char *v =
        file.file->target->symbol_version_text(file.file, named(name), base, hidden);
    return v ? v : "(null)";
  }
};

// Offsets into the library's version sections.
struct version_layout {
  std::vector<unsigned char> bytes;
  size_t verdef, verneed, versym;
  size_t verdef_header, verneed_header;
  explicit version_layout(const std::string &path) : bytes(elf_test::read_file(path)) {
    // Returns the section's sh_offset, 24 bytes into its 64-bit header, and also hands back the
    // position of that header, which the sh_info case below needs.
    auto offset_of = [&](const char *name, size_t *header) {
      int index = elf_test::section_index(bytes, name);
      *header = elf_test::section_header_at(bytes, index);
      return size_t(elf_test::get64(bytes, *header + 24, false));
    };
    size_t ignored;
    verdef = offset_of(".gnu.version_d", &verdef_header);
    verneed = offset_of(".gnu.version_r", &verneed_header);
    versym = offset_of(".gnu.version", &ignored);
  }
  // vd_aux counts from the start of its own definition, not from the start of the section; vn_aux
  // below does the same for its need.
  size_t verdaux(size_t def) const { return def + elf_test::get32(bytes, def + 12, false); }
  size_t vernaux(size_t need) const { return need + elf_test::get32(bytes, need + 8, false); }
};

TEST(VersionTables, DamagedEntriesAreRefusedWithTheirReport) {
  const std::string library = files_for("plain").library;
  const version_layout l(library);
  // Each case changes one field. 0xfffffff0 is -16 in 32 bits, so a sum that wraps would step
  // backwards instead of far ahead. 0x8000 is the hidden bit alone, which leaves index 0. The last
  // case writes 1000 into sh_info, and that many 16-byte needs would take 16000 bytes.
  struct {
    const char *label;
    size_t at;
    int width;
    uint64_t value;
    const char *report;
  } cases[] = {
      {"vd_next outside", l.verdef + 16, 4, 0x10000, ".gnu.version_d invalid entry"},
      {"vd_next wrapping", l.verdef + 16, 4, 0xfffffff0, ".gnu.version_d invalid entry"},
      {"vd_aux outside", l.verdef + 12, 4, 0x10000, ".gnu.version_d invalid entry"},
      {"vd_ndx zero", l.verdef + 4, 2, 0x8000, ".gnu.version_d invalid entry"},
      {"vda_name past strings", l.verdaux(l.verdef), 4, 0xffff, ".gnu.version_d invalid entry"},
      {"vn_next outside", l.verneed + 12, 4, 0x10000, ".gnu.version_r invalid entry"},
      {"vn_file past strings", l.verneed + 4, 4, 0xffff, ".gnu.version_r invalid entry"},
      {"vn_aux outside", l.verneed + 8, 4, 0x7fffffff, ".gnu.version_r invalid entry"},
      {"vna_next outside", l.vernaux(l.verneed) + 12, 4, 0x10000, ".gnu.version_r invalid entry"},
      {"need count above size", l.verneed_header + 44, 4, 1000, ".gnu.version_r invalid entry"},
  };
  for (const auto &c : cases) {
    std::vector<unsigned char> b = l.bytes;
    if (c.width == 2)
      elf_test::put16(b, c.at, c.value, false);
    else
      elf_test::put32(b, c.at, c.value, false);
    elf_test::capture messages;
    dynamic_read r(elf_test::write_file("damaged-versions.so", b));
    // Damaged version tables do not stop the file from being identified; the refusal comes when
    // the dynamic symbols are read.
    ASSERT_TRUE(r.file.identified) << c.label;
    EXPECT_EQ(r.count, -1) << c.label;
    EXPECT_EQ(r.error, QEL_E_BAD_VALUE) << c.label;
    EXPECT_NE(messages.text().find(c.report), std::string::npos)
        << c.label << ": " << messages.text();
  }
}

TEST(VersionTables, IndicesAndChainsThatStayInside) {
  const std::string library = files_for("plain").library;
  const version_layout l(library);
  // The symbols read leave out the null symbol, so entry i has version slot i + 1, two bytes wide:
  // the third symbol, i = 2, has its slot 6 bytes in. A result of 0 means not found, which no slot
  // can have because the ELF header lies there.
  auto versym_of = [&](const char *name) {
    dynamic_read plain(library);
    for (long i = 0; i < plain.count; i++)
      if (strcmp(plain.symbols[size_t(i)]->name, name) == 0) return l.versym + 2 * size_t(i + 1);
    return size_t(0);
  };
  const size_t foo = versym_of("foo"), bar = versym_of("bar");
  ASSERT_NE(foo, 0u);
  ASSERT_NE(bar, 0u);

  std::vector<unsigned char> b = l.bytes;
  elf_test::put16(b, foo, 0x7f, false);    // above every definition and need
  elf_test::put16(b, bar, 0x8003, false);  // V2, hidden
  // The base definition claims two auxiliaries but its chain ends at one.
  elf_test::put16(b, l.verdef + 6, 2, false);
  dynamic_read r(elf_test::write_file("indices.so", b));
  ASSERT_GT(r.count, 0) << qel_error_text(r.error);
  bool hidden = false;
  // An index that no table defines does not fail the read; it shows up in the version text of this
  // symbol alone.
  EXPECT_EQ(r.version_of("foo", true, &hidden), "<corrupt>");
  EXPECT_EQ(r.version_of("bar", true, &hidden), "V2");
  EXPECT_TRUE(hidden);
  const elf_file_data *data = elf_tdata(r.file.file);
  ASSERT_GE(data->cverdefs, 3u);
  // The count in memory follows the chain, which has 1 entry, and not the 2 written into the file.
  EXPECT_EQ(data->verdef[0].vd_cnt, 1u);
  EXPECT_STREQ(data->verdef[0].vd_nodename, "libv.so");

  // Index 1 names the base version only when it is wanted.
  elf_symbol_of(r.named("data_sym"))->version = 1;
  EXPECT_EQ(r.version_of("data_sym", true, &hidden), "Base");
  EXPECT_EQ(r.version_of("data_sym", false, &hidden), "");
  // A definition's own name is left out unless the base is wanted.
  elf_symbol_of(r.named("data_sym"))->version = 2;
  EXPECT_EQ(r.version_of("data_sym", false, &hidden), "V1");
}

TEST(VersionTables, HiddenIndexBitInADefinitionKeepsItsSlot) {
  const version_layout l(files_for("plain").library);
  std::vector<unsigned char> b = l.bytes;
  // The second definition (V1, index 2) marked hidden in its index field.
  size_t second = l.verdef + elf_test::get32(b, l.verdef + 16, false);
  elf_test::put16(b, second + 4, 0x8002, false);
  dynamic_read r(elf_test::write_file("hidden-index.so", b));
  ASSERT_GT(r.count, 0);
  // 0x8002 without its top bit is 2, and index 2 belongs in slot 1. Used with the bit it would ask
  // for slot 0x8001.
  EXPECT_STREQ(elf_tdata(r.file.file)->verdef[1].vd_nodename, "V1");
}

TEST(VersionTables, FullSymbolPrintoutShowsVersionsWithoutAnError) {
  dynamic_read r(files_for("plain").library);
  ASSERT_GT(r.count, 0);
  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  qel_set_error(QEL_E_OK);
  r.file.file->target->show_symbol(r.file.file, out, r.named("foo"), 2);
  r.file.file->target->show_symbol(r.file.file, out, r.named("compat"), 2);
  // open_memstream brings text and size up to date on a flush or close, so this comes before the
  // string is built. The buffer is the caller's to free once copied.
  fclose(out);
  std::string printed(text, size);
  free(text);
  EXPECT_EQ(qel_last_error(), QEL_E_OK);
  EXPECT_NE(printed.find("  V2          foo"), std::string::npos) << printed;
  EXPECT_NE(printed.find(" (V1)         compat"), std::string::npos) << printed;
}

}  // namespace

namespace {

// Without section headers the tables come from the dynamic segment; their
// walks are bounded by the bytes the segment holds.
TEST(VersionTables, FromTheDynamicSegmentOfAFileWithoutSectionHeaders) {
  const std::string library = files_for("plain").library;
  const version_layout l(library);
  std::vector<unsigned char> b = l.bytes;
  elf_test::put64(b, 40, 0, false);  // e_shoff
  elf_test::put16(b, 60, 0, false);  // e_shnum
  elf_test::put16(b, 62, 0, false);  // e_shstrndx
  // Only header fields were cleared, so the tables keep their places. Ours reads the changed copy,
  // while llvm reads the untouched library.
  EXPECT_EQ(our_versions(elf_test::write_file("no-sections.so", b)), llvm_versions(library));

  // The copy still has no section headers, so the offset taken from the intact file applies. The
  // report must carry the usual section name even though no section describes the table.
  elf_test::put32(b, l.verneed + 12, 0x100000, false);  // vn_next far outside
  elf_test::capture messages;
  dynamic_read r(elf_test::write_file("no-sections-bad.so", b));
  ASSERT_TRUE(r.file.identified);
  EXPECT_EQ(r.count, -1);
  EXPECT_NE(messages.text().find(".gnu.version_r invalid entry"), std::string::npos)
      << messages.text();
}

}  // namespace
