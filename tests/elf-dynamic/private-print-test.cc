// The printout of ELF private data: real files against llvm-readelf-19
// -l -d -V, and exact lines for hand-made changes (unknown segment types,
// alignments, flag words, unknown tags, short and corrupt tables).
//
// Normaliser rules for the comparison with llvm-readelf:
//  - segment types: our EH_FRAME, STACK, RELRO are GNU_EH_FRAME,
//    GNU_STACK, GNU_RELRO, and the property segment, which our printout
//    names by number, is GNU_PROPERTY; flags "r-x" are "R E"; "2**n" is
//    1 << n;
//  - dynamic tags: our name is llvm's name in parentheses (processor tags,
//    which the generic printout names by number, are left out); string
//    tags compare their text, address tags their value;
//  - versions: each definition's index and name, each need's file and
//    each of its names with its version index.
#include <gtest/gtest.h>

#include <sstream>

#include "dynamic-fixtures.h"
#include "tests/elf/elf-fixtures.h"

namespace {

using dynamic_test::files_for;
using dynamic_test::run;

// The path goes into the command in single quotes, so it may hold spaces but no quote mark.
// Without a target name no -t option is passed, and status may stay null.
std::string ours(const std::string &path, const char *target = nullptr,
                 int *status = nullptr) {
  return elf_test::run(std::string(QEL_INSPECT) + " --private " +
                           (target ? std::string("-t ") + target + " " : "") + "'" +
                           path + "'",
                       status);
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Base 0 lets the prefix decide, so "0x40" and "64" both give 64. Text without a number throws and
// fails the test instead of comparing as zero.
uint64_t number(const std::string &text) { return std::stoull(text, nullptr, 0); }

// "TYPE off    0xO vaddr 0xV paddr 0xP align 2**A" / "filesz 0xF memsz 0xM flags rwx".
struct segment {
  std::string type, flags;
  uint64_t offset, vaddr, paddr, filesz, memsz, align;
  bool operator==(const segment &o) const {
    return type == o.type && flags == o.flags && offset == o.offset && vaddr == o.vaddr &&
           paddr == o.paddr && filesz == o.filesz && memsz == o.memsz && align == o.align;
  }
};
// Shows the type, offset, file size, flags and alignment when a comparison fails. The addresses
// and the memory size also take part in operator==, but not in this text.
std::ostream &operator<<(std::ostream &out, const segment &s) {
  return out << s.type << " " << s.offset << " " << s.filesz << " " << s.flags << " " << s.align;
}

std::vector<segment> our_segments(const std::string &text) {
  std::vector<segment> out;
  auto l = lines(text);
  // A segment takes two lines, so the loop looks at pairs and stops one line short of the end. A
  // pair counts when its first line has nine words with "off" as the second; headings and two-word
  // dynamic entries fail that and are passed over one line at a time.
  for (size_t i = 0; i + 1 < l.size(); i++) {
    std::istringstream a(l[i]), b(l[i + 1]);
    segment s;
    std::string off, o, vaddr, v, paddr, p, align, power, filesz, f, memsz, m, flags, fl;
    if (!(a >> s.type >> off >> o >> vaddr >> v >> paddr >> p >> align >> power) || off != "off")
      continue;
    b >> filesz >> f >> memsz >> m >> flags >> fl;
    static const std::pair<const char *, const char *> renamed[] = {
        {"EH_FRAME", "GNU_EH_FRAME"}, {"STACK", "GNU_STACK"}, {"RELRO", "GNU_RELRO"},
        {"0x6474e553", "GNU_PROPERTY"}};
    for (const auto &[from, to] : renamed)
      if (s.type == from) s.type = to;
    s.offset = number(o), s.vaddr = number(v), s.paddr = number(p);
    // The power follows the three characters "2**", so "2**16" gives 16 and an alignment of
    // 0x10000.
    s.align = uint64_t(1) << std::stoul(power.substr(3));
    s.filesz = number(f), s.memsz = number(m);
    // "r-x" becomes "RX" and "rw-" becomes "RW". One word is read after "flags", so extra flag
    // bits printed behind it take no part in the comparison.
    for (char c : fl) s.flags += c == '-' ? "" : std::string(1, char(toupper(c)));
    out.push_back(s);
    i++;
  }
  return out;
}

std::vector<segment> llvm_segments(const std::string &path) {
  std::vector<segment> out;
  for (const std::string &line : lines(run("llvm-readelf-19 -l -W '" + path + "'"))) {
    std::istringstream in(line);
    segment s;
    std::string o, v, p, f, m;
    // A segment row has a hexadecimal second word; this drops the column titles and the
    // section-to-segment mapping below the table.
    if (!(in >> s.type >> o >> v >> p >> f >> m) || o.rfind("0x", 0) != 0) continue;
    // Spaces can split the flags, as in "R E 0x10000", so the remaining words are gathered first.
    // The last one is the alignment; the others join to "RE", which then becomes "RX".
    std::vector<std::string> rest;
    for (std::string w; in >> w;) rest.push_back(w);
    s.align = number(rest.back());
    rest.pop_back();
    for (const std::string &w : rest) s.flags += w;
    for (char &c : s.flags)
      if (c == 'E') c = 'X';
    s.offset = number(o), s.vaddr = number(v), s.paddr = number(p);
    s.filesz = number(f), s.memsz = number(m);
    // ELF treats alignments 0 and 1 alike, as no alignment. Our printout gives a power of two,
    // whose lowest value is 2**0 = 1, so llvm's 0 is raised to match.
    if (s.align == 0) s.align = 1;
    out.push_back(s);
  }
  return out;
}

class PrivateAgainstLlvm : public ::testing::TestWithParam<int> {};

TEST_P(PrivateAgainstLlvm, SameSegmentsDynamicEntriesAndVersions) {
  const auto &files = files_for("bti");
  const std::string path = GetParam() == 0 ? files.library : files.executable;
  int status = 0;
  const std::string printed = ours(path, nullptr, &status);
  ASSERT_EQ(status, 0) << printed;

  auto theirs = llvm_segments(path);
  // Without this, two parsers that both found nothing would compare as equal empty lists.
  ASSERT_GT(theirs.size(), 3u);
  EXPECT_EQ(our_segments(printed), theirs);

  // Dynamic entries in order.
  std::vector<std::pair<std::string, std::string>> our_tags, their_tags;
  bool in_dynamic = false;
  for (const std::string &line : lines(printed)) {
    if (line == "Dynamic Section:") {
      in_dynamic = true;
      continue;
    }
    // The blank line after the section ends the scan; reading on would take the version tables for
    // tags.
    if (in_dynamic && line.empty()) break;
    if (!in_dynamic) continue;
    std::istringstream in(line);
    std::string name, value;
    in >> name >> value;
    if (name.rfind("0x", 0) == 0) continue;  // processor tags
    our_tags.push_back({name, value});
  }
  for (const std::string &line : lines(run("llvm-readelf-19 -d '" + path + "'"))) {
    size_t open = line.find('('), close = line.find(')');
    if (line.rfind("  0x", 0) != 0 || open == std::string::npos) continue;
    std::string name = line.substr(open + 1, close - open - 1);
    // The AARCH64_ tags drop out because our side skipped its numbered names above. Both lists
    // must lose the same entries, since they are compared by position.
    if (name == "NULL" || name.rfind("AARCH64_", 0) == 0) continue;
    std::string value = line.substr(close + 1);
    // Text in brackets is the string itself, so "Library soname: [libv.so]" gives "libv.so". Other
    // values lose only their leading spaces.
    size_t bracket = value.find('[');
    if (bracket != std::string::npos)
      value = value.substr(bracket + 1, value.find(']') - bracket - 1);
    else
      value = value.substr(value.find_first_not_of(' '));
    their_tags.push_back({name, value});
  }
  ASSERT_EQ(our_tags.size(), their_tags.size());
  for (size_t i = 0; i < our_tags.size(); i++) {
    EXPECT_EQ(our_tags[i].first, their_tags[i].first) << i;
    const std::string &v = their_tags[i].second;
    // Hexadecimal values are compared as numbers, so zero padding does not matter, and strings as
    // text. Where llvm prints another form, such as a decimal size, and ours is hexadecimal, the
    // tag name alone is compared.
    if (v.rfind("0x", 0) == 0)
      EXPECT_EQ(number(our_tags[i].second), number(v)) << our_tags[i].first;
    else if (our_tags[i].second.rfind("0x", 0) != 0)
      EXPECT_EQ(our_tags[i].second, v) << our_tags[i].first;
  }

  // Versions.
  const std::string versions = run("llvm-readelf-19 -V '" + path + "'");
  for (const std::string &line : lines(versions)) {
    size_t index = line.find("Index: "), name = line.find("Name: ");
    if (index != std::string::npos && name != std::string::npos) {
      std::string n = line.substr(name + 6);
      std::string i = line.substr(index + 7, line.find(' ', index + 7) - index - 7);
      // The index must start a line of ours with a hexadecimal word after it. The name must end a
      // line, though the two searches do not tie it to the same one.
      EXPECT_NE(printed.find("\n" + i + " 0x"), std::string::npos) << line;
      EXPECT_NE(printed.find(" " + n + "\n"), std::string::npos) << line;
    }
    size_t file = line.find("File: ");
    if (file != std::string::npos) {
      std::string f = line.substr(file + 6, line.find(' ', file + 6) - file - 6);
      EXPECT_NE(printed.find("  required from " + f + ":\n"), std::string::npos) << line;
    }
    size_t version = line.find("Version: ");
    // "Version: " also stands in the line of a needed file, so lines with "File: " or "Index: "
    // are kept out here.
    if (name != std::string::npos && version != std::string::npos && file == std::string::npos &&
        index == std::string::npos) {
      std::string n = line.substr(name + 6, line.find(' ', name + 6) - name - 6);
      unsigned v = unsigned(std::stoul(line.substr(version + 9)));
      char expected[64];
      // Needed versions are printed with at least two digits, so index 3 is looked for as " 03 ".
      snprintf(expected, sizeof expected, " %2.2u %s\n", v, n.c_str());
      EXPECT_NE(printed.find(expected), std::string::npos) << line;
    }
  }
  EXPECT_EQ(printed.find("\nVersion definitions:\n") != std::string::npos, GetParam() == 0);
  EXPECT_NE(printed.find("\nVersion References:\n"), std::string::npos);
  EXPECT_NE(printed.find("\nprivate flags = 0x0:\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Files, PrivateAgainstLlvm, ::testing::Values(0, 1),
                         [](const auto &info) {
                           return std::string(info.param ? "executable" : "library");
                         });

// File position of a section's header. In the 64-bit layout sh_offset lies 24 bytes into it and
// sh_size 32 bytes, which the tests add to this position.
struct header_of {
  size_t at;
  header_of(const std::vector<unsigned char> &b, const char *name)
      : at(elf_test::section_header_at(b, elf_test::section_index(b, name))) {}
};

// One change to the library and a line the printout must then hold.
TEST(PrivatePrintout, ExactLinesForHandMadeChanges) {
  const std::vector<unsigned char> original = elf_test::read_file(files_for("plain").library);
  // e_phoff lies at byte 32 of the 64-bit ELF header. In the program header it leads to, p_type is
  // at 0, p_flags at 4 and p_align at 48.
  const size_t phoff = size_t(elf_test::get64(original, 32, false));
  const size_t dynamic = size_t(elf_test::get64(original, header_of(original, ".dynamic").at + 24, false));
  const size_t verdef = size_t(elf_test::get64(original, header_of(original, ".gnu.version_d").at + 24, false));
  // Each case writes value over width bytes at one place. The flag word 0x100005 splits into 4 and
  // 1, shown as "r-x", and a rest shown as 100000. The unknown tag goes into the third 16-byte
  // dynamic entry.
  struct {
    const char *label;
    size_t at;
    int width;
    uint64_t value;
    const char *line;
  } cases[] = {
      {"unknown segment type", phoff, 4, 0x70000002, "\n0x70000002 off    0x0000000000000040 vaddr"},
      {"flag word", phoff + 4, 4, 0x100005, " flags r-x 100000\n"},
      {"power-of-two alignment", phoff + 48, 8, 0x10000, "0x0000000000000040 align 2**16\n"},
      {"unknown tag", dynamic + 16 * 2, 8, 0x6ffffef6, "\n  0x6ffffef6           0x"},
      {"definition without auxiliaries", verdef + 6, 2, 0,
       "\nVersion definitions:\n1 0x01 0x02f995ef <corrupt>\n"},
  };
  for (const auto &c : cases) {
    std::vector<unsigned char> b = original;
    if (c.width == 2) elf_test::put16(b, c.at, c.value, false);
    if (c.width == 4) elf_test::put32(b, c.at, c.value, false);
    if (c.width == 8) elf_test::put64(b, c.at, c.value, false);
    std::string printed = ours(elf_test::write_file("private.so", b), "elf64-little");
    EXPECT_NE(printed.find(c.line), std::string::npos) << c.label << "\n" << printed;
  }
}

TEST(PrivatePrintout, ShortDynamicSectionCorruptVersionsAndEmptyFiles) {
  const std::vector<unsigned char> original = elf_test::read_file(files_for("plain").library);
  {
    std::vector<unsigned char> b = original;
    // Eight bytes cannot hold one 16-byte entry, so the heading stands with nothing under it and
    // the version definitions follow.
    elf_test::put64(b, header_of(b, ".dynamic").at + 32, 8, false);
    std::string printed = ours(elf_test::write_file("short-dynamic.so", b));
    EXPECT_NE(printed.find("\nDynamic Section:\n\nVersion definitions:\n"), std::string::npos)
        << printed;
  }
  {
    std::vector<unsigned char> b = original;
    const size_t verdef =
        size_t(elf_test::get64(b, header_of(b, ".gnu.version_d").at + 24, false));
    elf_test::put32(b, verdef + 16, 0x100000, false);
    int status = 0;
    std::string printed = ours(elf_test::write_file("bad-verdef.so", b), nullptr, &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(printed.find("printout failed: bad value"), std::string::npos) << printed;
  }
  {
    // A relocatable object: nothing to print, and success.
    std::string object = elf_test::build("plain-object", "int f(void) { return 1; }\n",
                                         "aarch64-none-elf", "");
    // Starts as a failure, so that the 0 expected below has to come from the run.
    int status = 1;
    EXPECT_EQ(ours(object, "elf64-little", &status), "");
    EXPECT_EQ(status, 0);
  }
}

}  // namespace
