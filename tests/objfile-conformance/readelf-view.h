// What llvm-readelf-19 reports about a file: section headers, symbol
// tables and section groups, parsed from its --wide text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace conformance {

struct rsection {
  unsigned index;
  std::string name, type, flags;  // flags: readelf's letters (W, A, X, ...)
  uint64_t addr, offset, size, entsize;
  unsigned link, info;
  uint64_t align;
  bool has(char letter) const { return flags.find(letter) != std::string::npos; }
};

struct rsymbol {
  unsigned index;
  uint64_t value, size;
  std::string type, bind, visibility, ndx, name;
};

struct rgroup {
  unsigned index;  // header index of the group section
  bool comdat;
  std::string signature;
  std::vector<unsigned> members;
};

struct rsegment {
  std::string type;
  uint64_t offset, vaddr, paddr, filesz, memsz;
};

struct nm_symbol {
  uint64_t value;
  char letter;
  std::string name;
};

std::vector<rsection> readelf_sections(const std::string &path);
std::vector<rsegment> readelf_segments(const std::string &path);
// llvm-nm-19 -a, in symbol-table order.
std::vector<nm_symbol> nm_symbols(const std::string &path, bool dynamic);
// table: ".symtab" or ".dynsym"; the null symbol is left out and version
// suffixes are cut from names.
std::vector<rsymbol> readelf_symbols(const std::string &path,
                                     const std::string &table);
std::vector<rgroup> readelf_groups(const std::string &path);

}  // namespace conformance
