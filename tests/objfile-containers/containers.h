// Helpers of the container and text-format tests: building inputs with the
// LLVM tools in a scratch directory, opening files through the library
// with chosen file flags, and small ELF64 header readers for patching.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "objfile/qel.h"
#include "tests/objfile-formats/fixtures.h"

namespace containers {

using fixtures::ReportCapture;
using fixtures::ScratchDir;
using fixtures::read_file;
using fixtures::run;
using fixtures::run_output;
using fixtures::write_file;

// Skips the current test unless every named tool is installed.
#define REQUIRE_TOOLS(...)                                             \
  do {                                                                 \
    for (const char *tool_ : {__VA_ARGS__})                            \
      if (!fixtures::have_tool(tool_)) GTEST_SKIP() << tool_ << " missing"; \
  } while (0)

// Compiles C (or assembly, for a name ending in ".s") for AArch64 into an
// object with clang-19; true on success.
bool compile(const ScratchDir &dir, const std::string &source_name,
             const std::string &source, const std::string &object,
             const std::string &flags = "");

// An opened file that is closed at the end of the scope.
struct opened {
  qel *file = nullptr;
  opened() = default;
  // Opens `path` (default target unless named), ORs `flags` into the file
  // flags before identification, and identifies it as `kind`.
  opened(const std::string &path, flagword flags, const char *target = nullptr,
         qel_format_kind kind = FORMAT_OBJECT);
  ~opened();
  opened(const opened &) = delete;
  opened &operator=(const opened &) = delete;
};

// Section header fields of a little-endian ELF64 file.
struct elf64_section {
  size_t header_at;  // file offset of the section header
  uint64_t flags, offset, size;
};
bool find_elf64_section(const std::string &bytes, const std::string &name,
                        elf64_section *out);

void put_le(std::string &bytes, size_t at, uint64_t value, int width);
uint64_t get_le(const std::string &bytes, size_t at, int width);

}  // namespace containers

namespace containers {

constexpr flagword LOADABLE = SECTION_ALLOCATED | SECTION_LOADED | SECTION_HAS_CONTENTS;

// One section handed to a writer.
struct piece {
  qel_vma lma;
  std::string bytes;
  flagword flags = LOADABLE;
  const char *name = nullptr;  // ".sN" when absent
};

// Writes `pieces` to `path` with the named text target (all sections are
// made before the first store), with `start` as the entry address and
// `symbols` as the output symbols; answers whether every step succeeded.
bool write_pieces(const std::string &path, const char *target,
                  const std::vector<piece> &pieces, qel_vma start = 0,
                  asymbol **symbols = nullptr, unsigned symbol_count = 0);

}  // namespace containers
