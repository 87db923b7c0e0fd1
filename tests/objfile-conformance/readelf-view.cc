// Parsing of llvm-readelf-19 --wide output for the conformance tests.
#include "readelf-view.h"

#include <regex>
#include <sstream>

#include "elf-fixtures.h"

namespace conformance {

std::vector<rsection> readelf_sections(const std::string &path) {
  std::vector<rsection> out;
  std::istringstream in(elf_test::run("llvm-readelf-19 -S --wide '" + path + "'"));
  // The name and the flags may match nothing, which keeps the row of the unnamed section 0.
  // Headings and the legend do not fit the pattern and are skipped, as would be a row whose name
  // contains a space.
  static const std::regex row(
      R"(^\s*\[\s*(\d+)\]\s+(\S*)\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([A-Za-z]*)\s+(\d+)\s+(\d+)\s+(\d+)\s*$)");
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    rsection s;
    s.index = unsigned(std::stoul(m[1]));
    s.name = m[2];
    s.type = m[3];
    // Address, offset, size and entry size are printed in hex without a prefix, so the base must
    // be given: a size of 40 means 64 bytes. Link, info and alignment are decimal.
    s.addr = std::stoull(m[4], nullptr, 16);
    s.offset = std::stoull(m[5], nullptr, 16);
    s.size = std::stoull(m[6], nullptr, 16);
    s.entsize = std::stoull(m[7], nullptr, 16);
    s.flags = m[8];
    s.link = unsigned(std::stoul(m[9]));
    s.info = unsigned(std::stoul(m[10]));
    s.align = std::stoull(m[11]);
    out.push_back(s);
  }
  return out;
}

std::vector<rsymbol> readelf_symbols(const std::string &path,
                                     const std::string &table) {
  std::vector<rsymbol> out;
  // One run prints both symbol tables, and the headings met in the loop decide which rows are
  // kept.
  std::istringstream in(elf_test::run("llvm-readelf-19 -s --dyn-syms --wide '" +
                                      path + "'"));
  // The name is whatever follows the section column, so it may be empty or contain spaces.
  static const std::regex row(
      R"(^\s*(\d+):\s+([0-9a-f]+)\s+(\d+|0x[0-9a-f]+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s?(.*)$)");
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.find("Symbol table '") != std::string::npos) {
      // The quotes are part of the comparison, so only the exact table name switches the rows on.
      // The heading of another table switches them off again.
      inside = line.find("'" + table + "'") != std::string::npos;
      continue;
    }
    std::smatch m;
    if (!inside || !std::regex_search(line, m, row)) continue;
    rsymbol s;
    s.index = unsigned(std::stoul(m[1]));
    if (s.index == 0) continue;
    s.value = std::stoull(m[2], nullptr, 16);
    // Base 0 lets the prefix decide, because sizes come in both forms: 24 is read as decimal and
    // 0x186a0 as 100000.
    s.size = std::stoull(m[3], nullptr, 0);
    s.type = m[4];
    s.bind = m[5];
    s.visibility = m[6];
    s.ndx = m[7];
    s.name = m[8];
    size_t at = s.name.find('@');
    // exported@@V1 becomes exported. A name that begins with @ is left whole, since cutting it
    // would leave nothing.
    if (at != std::string::npos && at > 0) s.name.resize(at);
    out.push_back(s);
  }
  return out;
}

std::vector<rsegment> readelf_segments(const std::string &path) {
  std::vector<rsegment> out;
  std::istringstream in(elf_test::run("llvm-readelf-19 -l --wide '" + path + "'"));
  // Requiring five 0x columns after a capitalised type leaves out the headings, the interpreter
  // line and the section-to-segment mapping. Flags and alignment are not kept.
  static const std::regex row(
      R"(^\s+([A-Z][A-Za-z_0-9+]*)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s)");
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    out.push_back({m[1], std::stoull(m[2], nullptr, 16),
                   std::stoull(m[3], nullptr, 16), std::stoull(m[4], nullptr, 16),
                   std::stoull(m[5], nullptr, 16), std::stoull(m[6], nullptr, 16)});
  }
  return out;
}

std::vector<nm_symbol> nm_symbols(const std::string &path, bool dynamic) {
  std::vector<nm_symbol> out;
  // The -a option keeps debugging symbols and --no-sort keeps table order. Anything nm writes to
  // its error output is dropped.
  std::istringstream in(elf_test::run(std::string("llvm-nm-19 -a --no-sort ") +
                                      (dynamic ? "-D " : "") + "'" + path +
                                      "' 2>/dev/null"));
  static const std::regex row(R"(^([0-9a-f]+| +) (\S) (.*)$)");
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    std::string value = m[1];
    std::string name = m[3];
    size_t at = name.find('@');
    if (at != std::string::npos && at > 0) name.resize(at);
    // Undefined symbols have blanks in place of a value. They get 0 here, because std::stoull
    // throws on a string of blanks.
    out.push_back({value[0] == ' ' ? 0 : std::stoull(value, nullptr, 16),
                   std::string(m[2])[0], name});
  }
  return out;
}

std::vector<rgroup> readelf_groups(const std::string &path) {
  std::vector<rgroup> out;
  std::istringstream in(elf_test::run("llvm-readelf-19 -g --wide '" + path + "'"));
  // For a heading such as COMDAT group section [ 3] `.group' [inl] contains 1 sections: this
  // captures COMDAT, 3 and inl.
  static const std::regex head(
      R"(^(\S+) group section \[\s*(\d+)\] `[^']*' \[([^\]]*)\] contains)");
  static const std::regex member(R"(^\s+\[\s*(\d+)\]\s+\S)");
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, head)) {
      // The group starts with no members, and the rows that follow are added to it until the next
      // heading.
      out.push_back({unsigned(std::stoul(m[2])), m[1] == "COMDAT", m[3], {}});
    } else if (!out.empty() && std::regex_search(line, m, member)) {
      // Member rows carry no group number, so they belong to the latest heading. The emptiness
      // test matters because back() on an empty vector is undefined.
      out.back().members.push_back(unsigned(std::stoul(m[1])));
    }
  }
  return out;
}

}  // namespace conformance
