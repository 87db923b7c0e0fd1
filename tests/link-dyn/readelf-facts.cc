// The facts of an `llvm-readelf-19 --dyn-syms -V -d -r` listing, as the
// dynamic link tests compare qel-ld's output with ld.lld-19's.  Rules:
//  1. Addresses, values, sizes, offsets, addends and entry counts are
//     dropped: the two layouts differ by design.
//  2. .dynamic: the set of tag names; DT_NULL is dropped (the number of
//     spare entries differs); NEEDED, SONAME, RUNPATH and RPATH keep their
//     strings.
//  3. .dynsym: one line per symbol: name with its version, binding, type,
//     visibility, and defined or undefined.  The null symbol and section
//     symbols are dropped (qel-ld gives the output's text and data index
//     sections a dynamic symbol each, ld.lld-19 none).
//  4. Relocations: each distinct (section, type, symbol) once; relative
//     relocations have no symbol.  REL listings (32-bit ARM) read alike,
//     without the addend column.
//  5. Versions: each version definition's name with its index and flags,
//     each version need's file and name.  Version definitions' parents
//     are dropped: ld.lld-19 writes none for a script's dependencies.
//  6. The absolute symbols qel-ld defines for each version of a script
//     (V1@@V1, ld.lld-19 has none) are dropped.
//  7. DT_SYMBOLIC is dropped: qel-ld writes it beside DF_SYMBOLIC for
//     -Bsymbolic, ld.lld-19 writes the flag alone.
#include "tests/link-dyn/readelf-facts.h"

#include <set>
#include <sstream>
#include <vector>

namespace linkdyn {
namespace {

std::vector<std::string> words(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

bool starts(const std::string &s, const std::string &prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// The text after `key` up to the next blank ("Name: V1" -> "V1").
std::string field(const std::string &line, const std::string &key) {
  const size_t at = line.find(key);
  if (at == std::string::npos) return "";
  std::istringstream in(line.substr(at + key.size()));
  std::string value;
  in >> value;
  return value;
}

}  // namespace

std::string readelf_facts(const std::string &listing) {
  enum { NONE, DYNAMIC, RELOCS, SYMBOLS, VERDEF, VERNEED } part = NONE;
  std::string section;
  std::set<std::string> facts;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> w = words(line);
    if (starts(line, "Dynamic section")) {
      part = DYNAMIC;
      continue;
    }
    if (starts(line, "Relocation section '")) {
      part = RELOCS;
      section = line.substr(20, line.find('\'', 20) - 20);
      continue;
    }
    if (starts(line, "Symbol table '")) {
      part = SYMBOLS;
      continue;
    }
    if (starts(line, "Version definition section")) {
      part = VERDEF;
      continue;
    }
    if (starts(line, "Version needs section")) {
      part = VERNEED;
      continue;
    }
    if (starts(line, "Version symbols section")) {
      part = NONE;
      continue;
    }
    if (w.empty()) continue;
    switch (part) {
      case NONE:
        break;
      case DYNAMIC: {
        if (w.size() < 2 || !starts(w[0], "0x")) break;
        const std::string tag = w[1].substr(1, w[1].size() - 2);
        if (tag == "NULL" || tag == "SYMBOLIC") break;
        std::string fact = "tag " + tag;
        const size_t open = line.find('['), close = line.rfind(']');
        if ((tag == "NEEDED" || tag == "SONAME" || tag == "RUNPATH" || tag == "RPATH") &&
            open != std::string::npos && close != std::string::npos)
          fact += " " + line.substr(open + 1, close - open - 1);
        facts.insert(fact);
        break;
      }
      case RELOCS: {
        if (w.size() < 3 || !starts(w[2], "R_")) break;
        std::string fact = "rel " + section + " " + w[2];
        if (w.size() >= 5 && w[4] != "+") fact += " " + w[4];
        facts.insert(fact);
        break;
      }
      case SYMBOLS: {
        if (w.size() < 7 || w[0].back() != ':' || w[0] == "Num:") break;
        if (w[3] == "SECTION" || (w[0] == "0:" && w.size() == 7)) break;
        const std::string name = w.size() > 7 ? w[7] : "";
        const size_t at = name.find("@@");
        if (w[6] == "ABS" && at != std::string::npos && name.substr(0, at) == name.substr(at + 2))
          break;
        facts.insert("sym " + name + " " + w[4] + " " + w[3] + " " + w[5] + " " +
                     (w[6] == "UND" ? "UND" : "DEF"));
        break;
      }
      case VERDEF: {
        if (line.find("Name:") != std::string::npos)
          facts.insert("verdef " + field(line, "Index:") + " " + field(line, "Name:") +
                       " flags " + field(line, "Flags:"));
        break;
      }
      case VERNEED: {
        if (line.find("File:") != std::string::npos)
          section = field(line, "File:");
        else if (line.find("Name:") != std::string::npos)
          facts.insert("verneed " + section + " " + field(line, "Name:"));
        break;
      }
    }
  }
  std::string out;
  for (const std::string &f : facts) out += f + "\n";
  return out;
}

}  // namespace linkdyn
