// Every section and symbol of real files built by clang-19, llvm-mc-19 and
// ld.lld-19 (objects with many section kinds, COMDAT groups, TLS, common,
// absolute, weak, hidden and protected symbols, shared objects with
// dynamic symbols, executables with separate code, build ids, static PIE,
// big-endian files) is compared with llvm-readelf-19: the library's
// section flags, addresses, sizes, alignment and entry size, and its
// symbol flags, sections and values, each worked out from the ELF header
// fields that readelf prints.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>

#include "elf-fixtures.h"
#include "objfile/elf/elf-internal.h"
#include "readelf-view.h"

using namespace elf_test;
using namespace conformance;

namespace {

// Scrapes the decimal index from the header listing. It gives 0 when no row matches, and 0 can't
// be mistaken for a string table because ELF reserves section 0 for the null header.
unsigned readelf_shstrndx(const std::string &path) {
  std::string text = run("llvm-readelf-19 -h '" + path + "'");
  std::smatch m;
  static const std::regex row(R"(Section header string table index:\s+(\d+))");
  return std::regex_search(text, m, row) ? unsigned(std::stoul(m[1])) : 0;
}

// Giving rfind the position 0 lets it match at the very start and nowhere later, so this is a
// prefix test that never scans the rest of the name.
bool starts(const std::string &s, const char *prefix) {
  return s.rfind(prefix, 0) == 0;
}

// The expected side of the comparison. The constructor gathers what readelf prints, and the
// methods work out from it which headers become sections and which flags and addresses they get.
// It asks nothing of the library under test, so a mistake there can't leak into the expectation.
struct file_view {
  std::string path;
  bool relocatable = false, linked = false;
  std::vector<rsection> sections;
  // These pointers lead into the sections vector, so that vector must not grow or be reordered
  // once the constructor has filled the map.
  std::map<unsigned, const rsection *> by_index;
  std::vector<rgroup> groups;
  std::vector<rsegment> segments;
  // An index of 0 here means the file has no such table, which works because section 0 is never a
  // real one.
  unsigned shstrndx = 0, symtab = 0, dynsym = 0;
  bool executable = false, shared = false;
  uint64_t entry = 0;

  // The section list has to be complete before the loop below takes the addresses of its elements,
  // since a growing vector would move them.
  explicit file_view(const std::string &p) : path(p) {
    sections = readelf_sections(p);
    groups = readelf_groups(p);
    shstrndx = readelf_shstrndx(p);
    for (const auto &s : sections) {
      by_index[s.index] = &s;
      // The first table of a kind wins. A second SYMTAB leaves this index alone and is treated by
      // becomes_section as an ordinary section.
      if (s.type == "SYMTAB" && !symtab) symtab = s.index;
      if (s.type == "DYNSYM" && !dynsym) dynsym = s.index;
    }
    segments = readelf_segments(p);
    std::string header = run("llvm-readelf-19 -h '" + p + "'");
    relocatable = header.find("REL (Relocatable file)") != std::string::npos;
    executable = header.find("EXEC (Executable file)") != std::string::npos;
    // The ELF type DYN covers position-independent executables as well as shared libraries, so a
    // static PIE sets this flag too and is expected to carry FILE_DYNAMIC_OBJECT.
    shared = header.find("DYN (Shared object file)") != std::string::npos;
    linked = !relocatable;
    std::smatch m;
    static const std::regex entry_row(R"(Entry point address:\s+0x([0-9a-fA-F]+))");
    // Objects have no entry point and print 0x0; the field also stays 0 when the row is not found.
    if (std::regex_search(header, m, entry_row))
      entry = std::stoull(m[1], nullptr, 16);
  }
  // An index readelf did not list gives null, so callers that take an index from a file field test
  // the result before using it.
  const rsection *at(unsigned i) const {
    auto it = by_index.find(i);
    return it == by_index.end() ? nullptr : it->second;
  }
  bool is_reloc(const rsection &s) const {
    return s.type == "REL" || s.type == "RELA";
  }
  // Relocation headers that are attached to the section they relocate.
  bool attached(const rsection &s) const {
    // With --emit-relocs, a .rela.text that lacks the A flag, links to the symbol table and names
    // .text in its info field passes all these tests and is attached. An allocated .rela.dyn in
    // the same linked file is stopped by the next line and stays a section of its own.
    if (!is_reloc(s)) return false;
    if (linked && s.has('A')) return false;
    if (s.has('C')) return false;
    // The test for 0 is needed as well as the comparison: in a file without a symbol table symtab
    // is 0 too, and a header with link 0 would otherwise count as linked to it.
    if (s.link == 0 || s.link != symtab) return false;
    const rsection *target = at(s.info);
    // Info 0 is ruled out by itself because the null header may be in the index map and would then
    // pass as a target. Relocations that apply to another relocation section are not attached
    // either.
    if (s.info == 0 || !target || is_reloc(*target)) return false;
    return true;
  }
  // Tells whether the library is expected to make a section for a header. expect_matches uses the
  // answer both ways: a header that fails here must have no section, and one that passes must have
  // one.
  bool becomes_section(const rsection &s) const {
    if (s.type == "NULL") return false;
    // The main symbol table is consumed as symbols and makes no section, except when it is
    // allocated in a linked file that also has a dynamic symbol table.
    if (s.type == "SYMTAB") return s.index != symtab || (s.has('A') && linked &&
                                                         !relocatable && dynamic());
    // Two string tables vanish: the one holding section names and the one the main symbol table
    // links to. Others, such as .dynstr, remain sections.
    if (s.type == "STRTAB") {
      if (s.index == shstrndx) return false;
      if (symtab && at(symtab)->link == s.index) return false;
      return true;
    }
    if (is_reloc(s)) return !attached(s);
    return true;
  }
  bool dynamic() const { return dynsym != 0; }

  // Load address: from the first segment of the right kind holding the
  // section, unless every physical address is 0 with several loads.
  uint64_t expected_lma(const rsection &s) const {
    if (!s.has('A') || segments.empty()) return s.addr;
    // Physical addresses count as unset when every segment has 0, whatever its type, while the
    // count below takes just the LOAD segments that occupy memory.
    bool all_zero = true;
    unsigned loads = 0;
    for (const auto &p : segments) {
      if (p.paddr != 0) all_zero = false;
      if (p.type == "LOAD" && p.memsz != 0) loads++;
    }
    // With two or more loads all placed at physical 0, the formula below would put their sections
    // on top of each other, so the virtual address is used. A single load at 0 still goes through
    // the formula.
    if (all_zero && loads > 1) return s.addr;
    bool nobits = s.type == "NOBITS", tls = s.has('T');
    // This value stands when no segment holds the section.
    uint64_t lma = s.addr;
    for (const auto &p : segments) {
      if (!((p.type == "LOAD" && !tls) || (p.type == "TLS" && tls))) continue;
      // The offset is compared before the subtraction because the values are unsigned: a section
      // lying before the segment would wrap to a huge number. NOBITS sections skip this test as
      // they have no bytes in the file.
      if (!nobits && !(s.offset >= p.offset &&
                       s.offset - p.offset + s.size <= p.filesz))
        continue;
      uint64_t size = nobits && tls && p.type != "TLS" ? 0 : s.size;
      if (!(s.addr >= p.vaddr && s.addr - p.vaddr + size <= p.memsz)) continue;
      // For a segment with offset 0x1000 and physical address 0x80000, a section at offset 0x1100
      // gets 0x80000 + 0x1100 - 0x1000 = 0x80100. A NOBITS section has no meaningful file offset,
      // so its distance into the segment is measured by virtual address instead.
      lma = nobits ? p.paddr + s.addr - p.vaddr : p.paddr + s.offset - p.offset;
      if (s.addr >= p.vaddr && s.addr + s.size <= p.vaddr + p.memsz) break;
    }
    return lma;
  }

  // The demand-paged flag is set for a file with segments and then withdrawn if one loaded section
  // breaks the paging rule: address and file offset must agree modulo page_min. Address 0x210120
  // at offset 0x120 differs by 0x210000, a multiple of 0x1000, and passes. With page_min 1 the
  // remainder is 0 for any section, so the flag stays.
  flagword expected_file_flags(uint64_t page_min) const {
    flagword f = 0;
    if (executable) f |= FILE_EXECUTABLE;
    if (shared) f |= FILE_DYNAMIC_OBJECT;
    if (!segments.empty()) {
      f |= FILE_DEMAND_PAGED;
      for (const auto &s : sections)
        if (s.has('A') && s.size != 0 && s.type != "NOBITS" &&
            (s.addr - s.offset) % page_min != 0)
          f &= ~flagword(FILE_DEMAND_PAGED);
    }
    return f;
  }

  // Builds the flags in dependency order: SECTION_DATA further down looks at SECTION_LOADED, so
  // the allocation flags must be settled first. An excluded .debug_str with flags MS, for example,
  // ends with contents, read-only, mergeable, strings, debug and octet-addressed, and without the
  // data flag since it is not loaded.
  flagword expected_flags(const rsection &s) const {
    flagword f = 0;
    bool nobits = s.type == "NOBITS";
    if (!nobits) f |= SECTION_HAS_CONTENTS;
    if (s.type == "GROUP") f |= SECTION_IS_GROUP | SECTION_HAS_CONTENTS;
    if (s.has('A')) {
      f |= SECTION_ALLOCATED;
      if (!nobits) f |= SECTION_LOADED;
    }
    // Read-only follows from the missing W alone, so sections that are never loaded, such as debug
    // strings, carry it too.
    if (!s.has('W')) f |= SECTION_READ_ONLY;
    if (s.has('X'))
      f |= SECTION_CODE;
    else if (f & SECTION_LOADED)
      f |= SECTION_DATA;
    if (s.has('M')) f |= SECTION_MERGEABLE;
    if (s.has('S')) f |= SECTION_MERGE_STRINGS;
    if (s.has('T')) f |= SECTION_TLS;
    if (s.has('E')) f |= SECTION_EXCLUDED;
    // Names decide only where the header flags say little: for unallocated sections outside the
    // group type. The branches are tried in order and the first match wins, so a name gets the
    // flags of one branch.
    if (!s.has('A') && s.type != "GROUP" && starts(s.name, ".")) {
      if (starts(s.name, ".debug") || starts(s.name, ".gnu.debuglto_.debug_") ||
          starts(s.name, ".gnu.linkonce.wi.") || starts(s.name, ".zdebug"))
        f |= SECTION_DEBUG_INFO | SECTION_OCTET_ADDRESSED;
      else if (starts(s.name, ".gnu.build.attributes") ||
               starts(s.name, ".note.gnu"))
        f |= SECTION_OCTET_ADDRESSED;
      else if (starts(s.name, ".line") || starts(s.name, ".stab") ||
               s.name == ".ryt_index")
        f |= SECTION_DEBUG_INFO;
    }
    // Groups are set up after every section is made, so membership does
    // not matter here.
    if (starts(s.name, ".gnu.linkonce")) f |= SECTION_COMDAT;
    // The flag goes to the group section itself, found by its own index. Members are not marked
    // here, though a member whose name starts with .gnu.linkonce got the flag above.
    for (const auto &g : groups)
      if (g.index == s.index && g.comdat) f |= SECTION_COMDAT;
    // Relocation headers that are sections of their own do not count, so a section that just
    // dynamic relocations apply to is not expected to have this flag.
    for (const auto &r : sections)
      if (attached(r) && r.info == s.index) f |= SECTION_HAS_RELOCS;
    return f;
  }
};

unsigned alignment_power(uint64_t align) {
  // Two's complement negation leaves the lowest set bit: 24 is binary 11000, which gives 8 and so
  // power 3. Alignments 0 and 1 both give power 0, since the loop condition fails at once.
  uint64_t low = align & (~align + 1);
  unsigned p = 0;
  while ((uint64_t(1) << p) < low) p++;
  return p;
}

// keep_markers: the AArch64 back end marks mapping symbols of objects.
flagword expected_symbol_flags(const rsymbol &e, bool dynamic,
                               bool keep_markers) {
  flagword f = 0;
  if (e.bind == "LOCAL") f |= SYMBOL_LOCAL;
  // An undefined or common global gets no binding flag at all; its section tells what it is. Weak
  // symbols keep their flag even when undefined.
  if (e.bind == "GLOBAL" && e.ndx != "UND" && e.ndx != "COM") f |= SYMBOL_GLOBAL;
  if (e.bind == "WEAK") f |= SYMBOL_WEAK;
  if (e.bind == "UNIQUE") f |= SYMBOL_UNIQUE_GLOBAL;
  if (e.type == "OBJECT") f |= SYMBOL_DATA_OBJECT;
  if (e.type == "FUNC") f |= SYMBOL_FUNCTION;
  if (e.type == "SECTION")
    f |= SYMBOL_FOR_SECTION | SYMBOL_DEBUG | SYMBOL_SECTION_USED;
  if (e.type == "FILE") f |= SYMBOL_SOURCE_FILE | SYMBOL_DEBUG;
  if (e.type == "COMMON") f |= SYMBOL_DATA_OBJECT | SYMBOL_ELF_COMMON;
  if (e.type == "TLS") f |= SYMBOL_TLS;
  if (e.type == "IFUNC") f |= SYMBOL_IFUNC;
  if (dynamic) f |= SYMBOL_DYNAMIC;
  // Accepts $x, $d and forms with a dot suffix such as $x.1, but not $xyz. The size tests come
  // first so that name[1] and name[2] are read only when they exist.
  if (keep_markers && e.ndx != "ABS" && e.name.size() >= 2 && e.name[0] == '$' &&
      (e.name[1] == 'x' || e.name[1] == 'd') &&
      (e.name.size() == 2 || e.name[2] == '.'))
    f |= SYMBOL_KEEP;
  return f;
}

std::vector<symbol_view> dynamic_symbols_of(qel *file) {
  std::vector<symbol_view> out;
  long bytes = file->target->dynamic_symbol_table_bytes(file);
  if (bytes < 0) return out;
  // The extra slot gives the reader room beyond the reported bytes and keeps data() usable when
  // the report is 0 bytes.
  std::vector<asymbol *> table(size_t(bytes) / sizeof(asymbol *) + 1);
  long count = file->target->read_dynamic_symbols(file, table.data());
  // A negative count, the sign of a failed read, skips the loop. The caller then sees an empty
  // list and fails on its size check rather than here.
  for (long i = 0; i < count; i++) {
    asymbol *s = table[size_t(i)];
    // Symbol values are relative to their section, while readelf prints absolute ones for linked
    // files, so the section address is added back before the two are compared.
    out.push_back({s->name ? s->name : "",
                   s->value + (s->section ? s->section->vma : 0), s->flags,
                   s->section ? s->section->name : ""});
  }
  return out;
}

// The library's class letters against llvm-nm's, by name, for names that
// occur once in each listing.
void expect_nm_letters(const std::string &path, const std::vector<asymbol *> &symbols,
                       bool dynamic) {
  std::map<std::string, int> seen;
  std::map<std::string, char> ours;
  for (const asymbol *s : symbols) {
    // Section and file symbols are left out, as are nameless ones, because letters are matched by
    // name alone.
    if (!s->name || !*s->name || (s->flags & (SYMBOL_FOR_SECTION | SYMBOL_SOURCE_FILE)))
      continue;
    seen[s->name]++;
    // A repeated name overwrites the earlier letter. That does no harm, since the loop below
    // passes over names seen more than once.
    ours[s->name] = qel_symbol_class_letter(s);
  }
  std::map<std::string, int> nm_seen;
  auto listed = nm_symbols(path, dynamic);
  for (const auto &n : listed) nm_seen[n.name]++;
  unsigned compared = 0;
  for (const auto &n : listed) {
    // Looking up a name the library never gave creates a count of 0, which also fails the test, so
    // a name missing on our side is skipped here and left to the symbol count checks.
    if (nm_seen[n.name] != 1 || seen[n.name] != 1) continue;
    EXPECT_EQ(ours[n.name], n.letter) << path << " " << n.name;
    compared++;
  }
  // Guards against a comparison that passes because nothing was compared. Dynamic tables are
  // exempt, as all their names may have been skipped.
  if (!dynamic) EXPECT_GT(compared, 0u) << path;
}

std::vector<asymbol *> read_table(qel *file, bool dynamic) {
  long bytes = dynamic ? file->target->dynamic_symbol_table_bytes(file)
                       : file->target->symbol_table_bytes(file);
  if (bytes < 0) return {};
  std::vector<asymbol *> table(size_t(bytes) / sizeof(asymbol *) + 1);
  long count = dynamic ? file->target->read_dynamic_symbols(file, table.data())
                       : file->target->read_symbols(file, table.data());
  // Cuts off the spare slots so that the size is the symbol count, or 0 after a failed read.
  table.resize(count < 0 ? 0 : size_t(count));
  return table;
}

// Pairs the two tables by position, so equal sizes are asserted before an entry is indexed. The
// dynamic table goes through the same checks apart from the full printout.
void expect_symbols(const file_view &v, qel *file, const std::string &table,
                    bool aarch64) {
  bool dynamic = table == ".dynsym";
  auto expected = readelf_symbols(v.path, table);
  auto actual = dynamic ? dynamic_symbols_of(file) : symbols_of(file);
  auto records = read_table(file, dynamic);
  expect_nm_letters(v.path, records, dynamic);
  // The full printout ends with the section, the size (the alignment of a
  // common symbol), the visibility and the name, as readelf has them.
  if (!dynamic) {
    // The loop indexes records by the position in the readelf list, so a shorter table has to stop
    // the function here.
    ASSERT_EQ(records.size(), expected.size());
    bool wide = qel_file_class_bits(file) == 64;
    for (size_t i = 0; i < expected.size(); i++) {
      const rsymbol &e = expected[i];
      char *text = nullptr;
      size_t size = 0;
      FILE *stream = open_memstream(&text, &size);
      file->target->show_symbol(file, stream, records[i], 2);
      // The buffer of open_memstream is valid after a flush or close, so the stream is closed
      // before text is read; the buffer then belongs to the caller and is freed below.
      fclose(stream);
      std::string printed = text ? text : "";
      free(text);
      char number[24];
      // ELF keeps the alignment of a common symbol in its value field. For shared_common, declared
      // with size 16 and alignment 8, the number printed is 0000000000000008 in a 64-bit file, or
      // eight digits in a 32-bit one.
      snprintf(number, sizeof number, wide ? "%016llx" : "%08llx",
               (unsigned long long)(e.ndx == "COM" ? e.value : e.size));
      std::string visibility = e.visibility == "HIDDEN"      ? " .hidden"
                               : e.visibility == "PROTECTED" ? " .protected"
                               : e.visibility == "INTERNAL"  ? " .internal"
                                                             : "";
      // For data_var of kinds_c this makes a space, .data, a tab, 0000000000000004, a space and
      // data_var. A hidden symbol has .hidden between the number and the name.
      std::string tail = std::string(" ") + records[i]->section->name + "\t" +
                         number + visibility + " " + records[i]->name;
      // The length is tested first because a shorter printout would make the start position wrap,
      // and compare throws when the position is past the end.
      EXPECT_TRUE(printed.size() >= tail.size() &&
                  printed.compare(printed.size() - tail.size(), tail.size(),
                                  tail) == 0)
          << "'" << printed << "' does not end with '" << tail << "'";
    }
  }
  ASSERT_EQ(actual.size(), expected.size()) << v.path << " " << table;
  for (size_t i = 0; i < expected.size(); i++) {
    const rsymbol &e = expected[i];
    const symbol_view &a = actual[i];
    std::string where = v.path + " " + table + " symbol " + std::to_string(e.index) +
                        " " + e.name;
    std::string name = e.name;
    // Section symbols usually have no name of their own in ELF, and the library is expected to
    // give them the name of the section they stand for.
    if (e.type == "SECTION" && name.empty() && e.ndx != "ABS" && e.ndx != "UND")
      name = v.at(unsigned(std::stoul(e.ndx)))->name;
    EXPECT_EQ(a.name, name) << where;
    EXPECT_EQ(a.flags,
              expected_symbol_flags(e, dynamic, aarch64 && v.relocatable))
        << where << " " << e.type << " " << e.bind;
    if (e.ndx == "UND") {
      EXPECT_EQ(a.section, "*UND*") << where;
    } else if (e.ndx == "ABS") {
      EXPECT_EQ(a.section, "*ABS*") << where;
      EXPECT_EQ(a.value, e.value) << where;
    } else if (e.ndx == "COM") {
      EXPECT_EQ(a.section, "*COM*") << where;
      // Common symbols swap roles: the library's value is the size, 16 for shared_common, while
      // readelf's value column holds the alignment.
      EXPECT_EQ(a.value, e.size) << where;
    } else {
      unsigned ndx = unsigned(std::stoul(e.ndx));
      const rsection *s = v.at(ndx);
      ASSERT_NE(s, nullptr) << where;
      if (v.becomes_section(*s)) {
        EXPECT_EQ(a.section, s->name) << where;
        EXPECT_EQ(a.value, e.value) << where;
      } else {
        // A symbol defined in a header that made no section has nowhere to belong and is expected
        // among the absolute ones. Its value is not compared.
        EXPECT_EQ(a.section, "*ABS*") << where;
      }
    }
  }
}

// The whole comparison for one file.
void expect_matches(const std::string &path, const char *target_name) {
  // The target name chooses two rules: the page size used for the demand-paged flag, and whether
  // mapping symbols are marked in objects.
  bool aarch64 = strstr(target_name, "aarch64") != nullptr;
  SCOPED_TRACE(path);
  file_view v(path);
  // Without this, a failed readelf run would give empty lists and the loops below would have
  // little to compare.
  ASSERT_FALSE(v.sections.empty());
  opened f(path);
  ASSERT_TRUE(f.identified) << qel_error_text(f.error);
  EXPECT_STREQ(f.file->target->name, target_name);
  // Limits the comparison to the flags file_view can predict; other file flags are ignored.
  const flagword kinds = FILE_EXECUTABLE | FILE_DYNAMIC_OBJECT | FILE_DEMAND_PAGED;
  EXPECT_EQ(f.file->flags & kinds, v.expected_file_flags(aarch64 ? 0x1000 : 1));
  EXPECT_EQ(f.file->start_address, v.entry);
  // The build identifier of the note, as readelf prints it.
  {
    std::string notes = run("llvm-readelf-19 -n '" + path + "'");
    std::smatch m;
    static const std::regex id_row(R"(Build ID:\s+([0-9a-f]+))");
    // Both directions are checked: a printed identifier must match byte for byte, and a file
    // without one must leave the pointer null.
    if (std::regex_search(notes, m, id_row)) {
      ASSERT_NE(f.file->build_id, nullptr);
      std::string hex;
      for (uint64_t i = 0; i < f.file->build_id->size; i++) {
        char two[3];
        snprintf(two, sizeof two, "%02x", f.file->build_id->data[i]);
        hex += two;
      }
      EXPECT_EQ(hex, m[1].str());
    } else {
      EXPECT_EQ(f.file->build_id, nullptr);
    }
  }

  const std::vector<unsigned char> raw = read_file(path);
  unsigned made = 0;
  for (const auto &rs : v.sections) {
    // Sections are looked up by their ELF header index, so the check does not depend on the order
    // in which the library lists them.
    asection *s = qel_elf_section_at_index(f.file, rs.index);
    std::string where = "[" + std::to_string(rs.index) + "] " + rs.name;
    if (!v.becomes_section(rs)) {
      EXPECT_EQ(s, nullptr) << where;
      continue;
    }
    ASSERT_NE(s, nullptr) << where;
    made++;
    EXPECT_EQ(s->name, rs.name) << where;
    EXPECT_EQ(s->flags, v.expected_flags(rs))
        << where << " " << rs.type << " '" << rs.flags << "'";
    EXPECT_EQ(s->vma, rs.addr) << where;
    EXPECT_EQ(s->lma, v.expected_lma(rs)) << where;
    EXPECT_EQ(s->size, rs.size) << where;
    EXPECT_EQ(uint64_t(s->file_position), rs.offset) << where;
    EXPECT_EQ(s->entity_size, rs.entsize) << where;
    EXPECT_EQ(s->alignment_power, alignment_power(rs.align)) << where;
    // Contents: the file's bytes, or zeros for a section without any.
    if (rs.size != 0 && rs.size < (1u << 20)) {
      std::vector<unsigned char> got(rs.size, 0xee), want(rs.size, 0);
      if (rs.type != "NOBITS")
        want.assign(raw.begin() + long(rs.offset),
                    raw.begin() + long(rs.offset + rs.size));
      EXPECT_TRUE(qel_section_fetch_contents(f.file, s, got.data(), 0, rs.size))
          << where;
      EXPECT_TRUE(got == want) << where;
    }
    // A group section's own next-in-group names its first member.
    EXPECT_EQ(_qel_elf_section_in_group(f.file, s),
              rs.has('G') || rs.type == "GROUP")
        << where;
  }
  // Catches surplus sections. The loop proves that each expected one exists, and the equal count
  // then proves that the library made no others.
  EXPECT_EQ(f.file->section_count, made);

  for (const auto &g : v.groups) {
    asection *group = qel_elf_section_at_index(f.file, g.index);
    ASSERT_NE(group, nullptr);
    for (unsigned m : g.members) {
      asection *member = qel_elf_section_at_index(f.file, m);
      if (!member) continue;  // relocation members are attached, not made
      const char *sig = _qel_elf_group_signature(f.file, member);
      ASSERT_NE(sig, nullptr) << member->name;
      EXPECT_EQ(std::string(sig), g.signature) << member->name;
      // Messages name a member with its group, the group section alone.
      capture printed;
      // The capture is created first so that it is in place when the message is written. For the
      // member .text.inl of group inl the text is .text.inl[inl]|.group and a newline.
      _qel_report_error("%pA|%pA", member, group);
      EXPECT_EQ(printed.text(), std::string(member->name) + "[" + g.signature +
                                    "]|" + group->name + "\n");
    }
  }

  expect_symbols(v, f.file, ".symtab", aarch64);
  if (v.dynsym) expect_symbols(v, f.file, ".dynsym", aarch64);
}

// Objects with most section kinds a compiler makes.
const char *const kinds_c = R"(
int common_var;
int data_var = 5;
static int bss_var;
const int ro_var = 7;
__thread int tls_data = 3;
__thread int tls_bss;
__attribute__((weak)) int weak_var = 1;
__attribute__((visibility("hidden"))) int hidden_var = 2;
__attribute__((visibility("protected"))) int protected_fn(void) { return 3; }
extern int undefined_var;
extern int weak_undefined(void) __attribute__((weak));
static const char *const greetings[] = {"hello", "world", "hello"};
static void init_hook(void) { bss_var = 1; }
__attribute__((section(".init_array"), used)) static void (*init_entry)(void) = init_hook;
__attribute__((section(".note.custom"), used, aligned(4)))
static const unsigned int note[] = {4, 0, 1, 0x00434241};
int use(int i) {
  return common_var + data_var + bss_var + ro_var + tls_data + tls_bss +
         weak_var + hidden_var + undefined_var + greetings[i][0] +
         (weak_undefined ? weak_undefined() : 0);
}
void _start(void) { use(0); }
)";

// Kinds only assembly reaches: groups written out by hand, link-once
// sections, indirect functions, unique globals, absolute symbols, TLS
// symbols, excluded and retained sections, debug strings.
const char *const kinds_s = R"(
  .text
  .globl _start
  .type _start, %function
_start:
  ret
  .size _start, 4

  .section .text.inl,"axG",%progbits,inl,comdat
  .weak inl
  .type inl, %function
inl:
  ret

  .section .data.grp,"awG",%progbits,inl,comdat
  .word inl

  .section .gnu.linkonce.t.once,"ax",%progbits
once:
  ret

  .text
  .globl resolver_target
  .type resolver_target, %gnu_indirect_function
resolver_target:
  ret

  .data
  .globl unique_obj
  .type unique_obj, %gnu_unique_object
unique_obj:
  .quad 1
  .size unique_obj, 8

  .globl abs_sym
  .set abs_sym, 0x1234

  .section .tdata,"awT",%progbits
  .globl tls_sym
  .type tls_sym, %tls_object
tls_sym:
  .word 1
  .size tls_sym, 4

  .section .tbss,"awT",%nobits
tls_zero:
  .zero 8

  .section .excluded,"e",%progbits
  .byte 1

  .section .kept,"aR",%progbits
  .byte 2

  .section .debug_str,"MS",%progbits,1
  .asciz "name"

  .section .rodata.cst8,"aM",%progbits,8
  .quad 3

  .section .note.gnu.custom,"a",%note
  .balign 4
  .word 4, 4, 1
  .asciz "GNU"
  .word 0

  .comm shared_common, 16, 8
  .local local_common
  .comm local_common, 4, 4
)";

// The inline function and the template's static member may be emitted by several objects, so the
// compiler puts them in COMDAT groups. They are used by use(), which gives it a reason to emit
// them.
const char *const comdat_cc = R"(
inline int twice(int x) { return 2 * x; }
template <typename T> struct holder { static T value; };
template <typename T> T holder<T>::value = T(4);
int use(int i) { return twice(i) + holder<int>::value; }
extern "C" void _start() { use(1); }
)";

// Covers the visibility cases of a dynamic table: default, protected and weak definitions are
// exported, the hidden one stays out, and imported remains undefined.
const char *const shared_c = R"(
int exported = 3;
__attribute__((visibility("protected"))) int prot(void) { return exported; }
__attribute__((visibility("hidden"))) int hid(void) { return 1; }
__attribute__((weak)) int weak_def(void) { return 2; }
extern int imported(void);
int call(void) { return prot() + hid() + weak_def() + imported(); }
)";

}  // namespace

TEST(Conformance, ObjectsOfManySectionKinds) {
  // Clang places uninitialised globals in .bss by default; -fcommon turns common_var into a real
  // common symbol so that the COM paths are reached.
  expect_matches(build("kinds", kinds_c, "aarch64-none-elf", "",
                       "-fcommon -fmerge-all-constants"),
                 "elf64-littleaarch64");
  expect_matches(build("kinds-sec", kinds_c, "aarch64-none-elf", "",
                       "-fcommon -ffunction-sections -fdata-sections -g"),
                 "elf64-littleaarch64");
}

TEST(Conformance, AssemblyOnlyKinds) {
  expect_matches(build("kinds-s", kinds_s, "aarch64-none-elf", "", "",
                       "assembler"),
                 "elf64-littleaarch64");
}

// ILP32 objects: ELF32 files of the AArch64 machine.
TEST(Conformance, Ilp32ObjectsOfBothByteOrders) {
  // The same assembly source as the 64-bit test, so the narrower class changes the field widths,
  // such as the eight-digit sizes in the symbol printout.
  expect_matches(build("ilp32-le", kinds_s, "aarch64-linux-gnu_ilp32", "", "",
                       "assembler"),
                 "elf32-littleaarch64");
  expect_matches(build("ilp32-be", kinds_s, "aarch64_be-linux-gnu_ilp32", "",
                       "", "assembler"),
                 "elf32-bigaarch64");
}

TEST(Conformance, CxxInlineFunctionsInComdatGroups) {
  std::string path = build("comdat", comdat_cc, "aarch64-none-elf", "",
                           "-fno-exceptions", "c++");
  // Makes sure the input really has groups; without any, the group loop in expect_matches would
  // pass without checking anything.
  ASSERT_FALSE(readelf_groups(path).empty());
  expect_matches(path, "elf64-littleaarch64");
  // Debug type units in groups of their own; split debug sections kept in
  // the object with the exclude flag.
  for (const char *cflags : {"-fno-exceptions -g -gdwarf-4 -fdebug-types-section",
                             "-fno-exceptions -g -gsplit-dwarf=single"}) {
    SCOPED_TRACE(cflags);
    expect_matches(build("comdat-debug", comdat_cc, "aarch64-none-elf", "", cflags,
                         "c++"),
                   "elf64-littleaarch64");
  }
}

TEST(Conformance, SharedObjectWithDynamicSymbols) {
  std::string path = build("shared", shared_c, "aarch64-none-elf", "shared",
                           "-fPIC", "c", "--build-id");
  // The build identifier requested here sends expect_matches down the branch that compares its
  // bytes; the option sets below leave it out.
  expect_matches(path, "elf64-littleaarch64");
  for (const char *ldflags : {"-z pack-relative-relocs -z now", "--hash-style=gnu",
                              "--hash-style=sysv --gc-sections"}) {
    SCOPED_TRACE(ldflags);
    expect_matches(build("shared-opts", shared_c, "aarch64-none-elf", "shared",
                         "-fPIC -g", "c", ldflags),
                   "elf64-littleaarch64");
  }
}

// The one undefined reference of kinds_c, made an absolute symbol.
const char *const defsym = "--defsym=undefined_var=0x40";

TEST(Conformance, ExecutablesOfSeveralLinkModes) {
  // Several rows aim at a rule of file_view: --emit-relocs leaves attached relocations in a linked
  // file, compression adds the C flag to debug sections, and the PIE rows give executables of ELF
  // type DYN.
  struct {
    const char *name, *ldflags, *cflags;
  } cases[] = {
      {"plain", "", ""},
      {"separate", "-z separate-code", ""},
      {"buildid", "--build-id", ""},
      {"staticpie", "-pie --no-dynamic-linker", "-fPIE"},
      {"relocs", "--emit-relocs", ""},
      {"debug", "", "-g"},
      {"zdebug", "--compress-debug-sections=zlib", "-g"},
      {"pie-relr", "-pie --no-dynamic-linker -z pack-relative-relocs", "-fPIE"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // All rows link the same source and need the symbol definition, as kinds_c refers to
    // undefined_var. The weak undefined function needs none.
    expect_matches(build(std::string("exe-") + c.name, kinds_c,
                         "aarch64-none-elf", "exe", std::string("-fcommon ") + c.cflags,
                         "c", std::string(c.ldflags) + " " + defsym),
                   "elf64-littleaarch64");
  }
}

TEST(Conformance, BigEndianFiles) {
  expect_matches(build("be-obj", kinds_c, "aarch64_be-none-elf", "", "-fcommon"),
                 "elf64-bigaarch64");
  // Only the linked file needs the symbol definition; the object above may keep its undefined
  // reference.
  expect_matches(build("be-exe", kinds_c, "aarch64_be-none-elf", "exe",
                       "-fcommon", "c", std::string("--build-id ") + defsym),
                 "elf64-bigaarch64");
  expect_matches(build("be-s", kinds_s, "aarch64_be-none-elf", "", "",
                       "assembler"),
                 "elf64-bigaarch64");
}

// Other machines fall to the generic ELF targets of their class and byte
// order, objects and linked files alike.
TEST(Conformance, OtherMachinesUseTheGenericTargets) {
  // Unlike kinds_c, this source leaves nothing undefined, so it links for each machine without
  // extra linker options.
  const char *source = R"(
int counter = 1;
static int hidden_count;
__thread int per_thread = 2;
__attribute__((weak)) int tunable = 3;
int bump(void) { return counter + hidden_count++ + per_thread + tunable; }
void _start(void) { bump(); }
)";
  struct {
    const char *triple, *target;
  } cases[] = {
      {"x86_64-unknown-linux-gnu", "elf64-little"},
      {"i386-unknown-linux-gnu", "elf32-little"},
      {"powerpc-unknown-linux-gnu", "elf32-big"},
      {"powerpc64-unknown-linux-gnu", "elf64-big"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.triple);
    std::string name = std::string("other-") + c.triple;
    expect_matches(build(name, source, c.triple, "", "-fcommon"), c.target);
    expect_matches(build(name + "-exe", source, c.triple, "exe"), c.target);
  }
}

// A target named by the caller is the only one tried: a file it does not
// fit is refused with "file format not recognized", never scanned.
TEST(Conformance, NamedTargetsOnRealFiles) {
  const std::string le = build("named-le", kinds_c, "aarch64-none-elf", "",
                               "-fcommon");
  const std::string be = build("named-be", kinds_c, "aarch64_be-none-elf", "",
                               "-fcommon");
  const std::string x86 = build("named-x86", kinds_c, "x86_64-unknown-linux-gnu",
                                "", "-fcommon");
  // Shows that naming a target replaces the choice by machine: an AArch64 file is accepted as
  // elf64-little when the caller asks for it. Byte order and class must still fit, and a
  // configuration triple is accepted in place of a target name.
  struct {
    const std::string *path;
    const char *name;    // as the caller gives it
    const char *target;  // chosen, or nullptr when refused
  } cases[] = {
      {&le, "elf64-littleaarch64", "elf64-littleaarch64"},
      {&le, "aarch64-unknown-linux-gnu", "elf64-littleaarch64"},
      {&le, "elf64-little", "elf64-little"},
      {&le, "elf64-bigaarch64", nullptr},
      {&le, "elf32-littleaarch64", nullptr},
      {&le, "elf64-big", nullptr},
      {&le, "srec", nullptr},
      {&be, "aarch64_be-none-elf", "elf64-bigaarch64"},
      {&be, "elf64-big", "elf64-big"},
      {&be, "elf64-littleaarch64", nullptr},
      {&x86, "elf64-littleaarch64", nullptr},
      {&x86, "elf64-little", "elf64-little"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " on " + *c.path);
    opened f(*c.path, c.name);
    // A refused file is still opened; the refusal comes from identification, so the handle must
    // exist in both cases.
    ASSERT_NE(f.file, nullptr);
    if (c.target) {
      ASSERT_TRUE(f.identified) << qel_error_text(f.error);
      EXPECT_STREQ(f.file->target->name, c.target);
    } else {
      EXPECT_FALSE(f.identified);
      EXPECT_EQ(f.error, QEL_E_UNRECOGNISED);
      EXPECT_STREQ(qel_error_text(f.error), "file format not recognized");
    }
  }
}

// Identification classifies objects by their LTO contents; linked files
// are left unclassified.  A fat LTO object (IR beside the code) is also
// compared section by section, its ".llvm.lto" section among them.
TEST(Conformance, LtoClassOfRealFiles) {
  // Built once and used twice, for the full comparison and as a row of the table below.
  const std::string fat = build("fat-lto", kinds_c, "aarch64-none-elf", "",
                                "-fcommon -flto -ffat-lto-objects");
  expect_matches(fat, "elf64-littleaarch64");
  struct {
    std::string path;
    unsigned kind;
  } cases[] = {
      {build("lto-plain", kinds_c, "aarch64-none-elf", "", "-fcommon"), 1},
      {fat, 3},
      {build("lto-exe", kinds_c, "aarch64-none-elf", "exe", "-fcommon", "c",
             defsym),
       0},
      {build("lto-so", shared_c, "aarch64-none-elf", "shared", "-fPIC"), 0},
  };
  for (const auto &c : cases) {
    opened f(c.path);
    ASSERT_TRUE(f.identified) << c.path;
    EXPECT_EQ(f.file->state.lto_kind, c.kind) << c.path;
  }
}

// Section types the ELF layer does not know.  The AArch64 targets take
// their attributes type and the user and OS ranges as the rules allow and
// refuse the rest with a message; the generic targets make a section of
// any type, so an AArch64 file the AArch64 target refuses falls to them.
TEST(Conformance, SectionTypesOutsideTheKnownOnes) {
  struct {
    const char *type, *flags;
    bool aarch64;  // accepted by the AArch64 target
  } cases[] = {
      {"0x70000003", "", true},    // AArch64 attributes
      {"0x70000001", "a", false},  // other processor-specific types
      {"0x70000002", "", false},
      {"0x80000001", "", true},    // user range, not allocated
      {"0x80000002", "a", false},  // user range, allocated
      {"0x6fff0001", "a", true},   // OS range
  };
  // Numbers the output files, because two rows may share everything else in the name.
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    std::string source = std::string("  .section .odd,\"") + c.flags + "\",@" +
                         c.type + "\n  .byte 1\n  .text\n  ret\n";
    std::string path = build("type" + std::to_string(n++), source,
                             "aarch64-none-elf", "", "", "assembler");
    {
      // Must be constructed before the file is opened, since the refusal message is written during
      // identification. The inner block ends the capture before the generic target is tried.
      capture messages;
      opened named(path, "elf64-littleaarch64");
      EXPECT_EQ(named.identified, c.aarch64);
      if (c.aarch64) {
        expect_matches(path, "elf64-littleaarch64");
      } else {
        char expected[80];
        // The type is inserted as text from the table, so its spelling there has to match what the
        // library prints, lower-case hex with 0x.
        snprintf(expected, sizeof expected, "unknown type [%s] section `.odd'",
                 c.type);
        EXPECT_NE(messages.text().find(expected), std::string::npos)
            << messages.text();
      }
    }
    // No target is named this time, so identification has to pass over the AArch64 one and settle
    // on the generic target.
    if (!c.aarch64) expect_matches(path, "elf64-little");
  }
}

// Shared objects with their section headers taken away: the dynamic
// symbols come from the dynamic segment through either hash table, in
// both classes and byte orders, and agree with the .dynsym readelf shows
// for the original file.
TEST(Conformance, DynamicSymbolsFromTheSegment) {
  const char *library = R"(
int shared_counter = 3;
__thread int shared_tls = 1;
int shared_function(int x) { return x + shared_counter + shared_tls; }
__attribute__((weak)) int weak_function(void) { return 7; }
extern int imported(void);
int caller(void) { return imported(); }
)";
  struct {
    const char *triple, *target;
  } machines[] = {
      {"aarch64-none-elf", "elf64-littleaarch64"},
      {"aarch64_be-none-elf", "elf64-bigaarch64"},
      {"i386-unknown-linux-gnu", "elf32-little"},
      {"powerpc-unknown-linux-gnu", "elf32-big"},
  };
  int n = 0;
  for (const auto &m : machines)
    for (const char *style : {"sysv", "gnu"}) {
      SCOPED_TRACE(std::string(m.triple) + " " + style);
      std::string path = build("segsyms" + std::to_string(n++), library, m.triple,
                               "shared", "-fPIC", "c",
                               std::string("--hash-style=") + style);
      // Read from the original file before its headers are cleared, because readelf needs the
      // section table to find .dynsym.
      auto expected = readelf_symbols(path, ".dynsym");
      ASSERT_FALSE(expected.empty());
      auto b = read_file(path);
      // Bytes 4 and 5 of an ELF header are the class and the data encoding; the value 2 means
      // 64-bit and big-endian.
      bool big = b[5] == 2, elf64 = b[4] == 2;
      if (elf64) {
        // Clearing these three fields hides the section table without moving any bytes, so the
        // offsets in the program headers stay right. The 32-bit branch clears the same fields at
        // their ELF32 positions.
        put64(b, 40, 0, big);  // e_shoff
        put16(b, 60, 0, big);  // e_shnum
        put16(b, 62, 0, big);  // e_shstrndx
      } else {
        put32(b, 32, 0, big);
        put16(b, 48, 0, big);
        put16(b, 50, 0, big);
      }
      // Written under another name, so the file readelf described is left as it was. The same name
      // is reused on each round.
      opened f(write_file("segsyms.so", b));
      ASSERT_TRUE(f.identified) << qel_error_text(f.error);
      EXPECT_STREQ(f.file->target->name, m.target);
      auto actual = dynamic_symbols_of(f.file);
      ASSERT_EQ(actual.size(), expected.size());
      for (size_t i = 0; i < expected.size(); i++) {
        const rsymbol &e = expected[i];
        const symbol_view &a = actual[i];
        EXPECT_EQ(a.name, e.name);
        EXPECT_EQ(a.flags, expected_symbol_flags(e, true, false)) << e.name;
        // The section table is gone, so the symbol's index no longer leads to a name. The expected
        // section follows from the symbol type instead, and a defined symbol of any other type is
        // expected to be absolute.
        std::string section = e.ndx == "UND"   ? "*UND*"
                              : e.ndx == "ABS" ? "*ABS*"
                              : e.type == "OBJECT" ? ".data"
                              : e.type == "FUNC" || e.type == "IFUNC" ? ".text"
                              : e.type == "TLS" ? ".tdata"
                                                : "*ABS*";
        EXPECT_EQ(a.section, section) << e.name;
        if (e.ndx != "UND") EXPECT_EQ(a.value, e.value) << e.name;
      }
    }
}

// A retained section marks the file only when its OS ABI is GNU or
// FreeBSD.
TEST(Conformance, RetainedSectionsMarkGnuAndFreeBsdFiles) {
  std::string path = build("retain", "__attribute__((retain, used)) int kept = 1;\n",
                           "aarch64-linux-gnu", "");
  std::string flags;
  for (const auto &s : readelf_sections(path))
    if (s.name == ".data.kept") flags = s.flags;
  // The remaining checks mean something only if the compiler emitted the retain flag, so its
  // presence is asserted first.
  ASSERT_NE(flags.find('R'), std::string::npos);
  expect_matches(path, "elf64-littleaarch64");
  struct {
    // ELF assigns 3 to GNU and 9 to FreeBSD; 0 is the unspecified System V ABI and 6 is Solaris.
    unsigned char osabi;
    bool marked;
  } cases[] = {{3, true}, {9, true}, {0, false}, {6, false}};
  auto original = read_file(path);
  for (const auto &c : cases) {
    // Each case starts from a fresh copy, so the files differ in this single byte and the section
    // flags stay the same. A difference in the mark can then come only from the OS ABI.
    auto b = original;
    b[7] = c.osabi;  // EI_OSABI
    opened f(write_file("retain.o", b));
    ASSERT_TRUE(f.identified);
    EXPECT_EQ((elf_tdata(f.file)->flags & ELF_HAS_GNU_RETAIN) != 0, c.marked)
        << unsigned(c.osabi);
  }
}
