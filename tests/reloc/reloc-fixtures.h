// Helpers of the relocation tests: files built with clang-19, llvm-mc-19
// and ld.lld-19 in a scratch directory, the inspection command's and
// llvm-readelf-19's relocation listings parsed into one form, and a
// library file opened with its messages captured.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "objfile/qel.h"
#include "tests/elf/elf-fixtures.h"

namespace reloc_test {

const std::string &scratch();

// Runs a shell command; its standard output, *status its exit status.
std::string shell(const std::string &command, int *status = nullptr);

// Compiles C (or assembles, for a name ending in ".s") with clang-19 for
// `target` into NAME.o; an empty result means failure (the log is in
// *log).
std::string compile(const std::string &name, const std::string &source,
                    const std::string &target,
                    const std::string &flags = "", std::string *log = nullptr);
// Assembles with llvm-mc-19 for `triple` into NAME.o.
std::string assemble(const std::string &name, const std::string &source,
                     const std::string &triple, std::string *log = nullptr);
// Links objects with ld.lld-19 and `flags` into NAME.
std::string link(const std::string &name, const std::vector<std::string> &objects,
                 const std::string &flags, std::string *log = nullptr);

using elf_test::capture;  // library messages reported while it lives
using elf_test::read_file;
using elf_test::write_file;

// An identified object file with its symbols read; closed on destruction.
struct object_file {
  qel *file = nullptr;
  std::vector<asymbol *> symbols;
  explicit object_file(const std::string &path, const char *target = nullptr);
  ~object_file();
  object_file(const object_file &) = delete;
  object_file &operator=(const object_file &) = delete;
  std::vector<qel_byte> contents(asection *section);
  // The relocations of a section through the target vector: the count,
  // -1 when they cannot be read, -2 without such a section.
  long relocs(const char *section, std::vector<arelent *> &out);
};

// One relocation as both listings show it.  `group` is the target section
// of static relocations ("dyn" for the dynamic ones); `symbol` is "-"
// without a symbol.
struct listed_reloc {
  std::string group;
  uint64_t offset;
  std::string type;
  std::string symbol;
  int64_t addend;
  bool operator==(const listed_reloc &) const = default;
};
std::string to_string(const listed_reloc &r);

// The inspection command's --relocs listing; static offsets are made
// absolute by the section address when `absolute_static` is set.
std::vector<listed_reloc> inspect_relocs(const std::string &path,
                                         bool absolute_static,
                                         std::string *raw = nullptr);
// llvm-readelf-19 -r, with relocation sections of allocated dynamic
// relocations (".rela.dyn", ".rela.plt", ".rel.dyn", ".rel.plt") grouped
// as "dyn" and the others named after their target.
std::vector<listed_reloc> readelf_relocs(const std::string &path);

}  // namespace reloc_test

namespace reloc_test {

// The section headers of an ELF64 or ELF32 image of either byte order,
// read and patched in place.
struct elf_image {
  std::vector<unsigned char> bytes;
  bool elf64 = true, big = false;
  explicit elf_image(std::vector<unsigned char> b);
  unsigned count() const;
  uint64_t get(unsigned index, const char *field) const;
  void set(unsigned index, const char *field, uint64_t value);
  // The index of the first header of `type` after `after`, or 0.
  unsigned find(uint32_t type, unsigned after = 0) const;
  uint64_t load(uint64_t offset, unsigned size) const;
  void store(uint64_t offset, unsigned size, uint64_t value);
};

}  // namespace reloc_test
