// Test helpers: building small AArch64 files with clang-19 and ld.lld-19
// in a scratch directory, running llvm-readelf-19, patching bytes, and
// opening files through the library with its messages captured.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "objfile/qel.h"

namespace elf_test {

// A scratch directory removed at exit.
const std::string &scratch_dir();

// Runs a shell command; returns its standard output, sets *status.
std::string run(const std::string &command, int *status = nullptr);

// Compiles `source` (C, or assembly when `lang` is "assembler") with
// clang-19 for `target` and links it with ld.lld-19 as asked.
// link: "" for an object (-c), "exe" static executable, "shared".
std::string build(const std::string &name, const std::string &source,
                  const std::string &target = "aarch64-none-elf",
                  const std::string &link = "exe",
                  const std::string &cflags = "",
                  const std::string &lang = "c",
                  const std::string &ldflags = "");

std::vector<unsigned char> read_file(const std::string &path);
std::string write_file(const std::string &name,
                       const std::vector<unsigned char> &bytes);

// Library messages reported while `capture` lives.
struct capture {
  capture();
  ~capture();
  std::string text() const;
};

// An opened and identified object file; closes on destruction.
struct opened {
  qel *file = nullptr;
  bool identified = false;
  qel_error_type error = QEL_E_OK;
  explicit opened(const std::string &path, const char *target = nullptr);
  ~opened();
  opened(const opened &) = delete;
  opened &operator=(const opened &) = delete;
};

struct symbol_view {
  std::string name;
  uint64_t value;  // absolute (section-relative value plus section VMA)
  flagword flags;
  std::string section;
};
std::vector<symbol_view> symbols_of(qel *file);

// Byte-order helpers for patching little- and big-endian files.
void put16(std::vector<unsigned char> &b, size_t at, uint64_t v, bool big);
void put32(std::vector<unsigned char> &b, size_t at, uint64_t v, bool big);
void put64(std::vector<unsigned char> &b, size_t at, uint64_t v, bool big);
uint64_t get16(const std::vector<unsigned char> &b, size_t at, bool big);
uint64_t get32(const std::vector<unsigned char> &b, size_t at, bool big);
uint64_t get64(const std::vector<unsigned char> &b, size_t at, bool big);

// Index of the ELF64 little-endian section header named `name`.
int section_index(const std::vector<unsigned char> &b, const char *name);
// File offset of that ELF64 section header.
size_t section_header_at(const std::vector<unsigned char> &b, int index);

// A minimal ELF32 AArch64 (ILP32) executable in either byte order: .text
// at 0x10000 loaded from 0x90000, two symbols ("_start" and an absolute
// "far" at 0x80000000), their tables and one PT_LOAD.
std::vector<unsigned char> make_elf32(bool big);

// The sample program used by several tests.
extern const char *const sample_c;

}  // namespace elf_test
