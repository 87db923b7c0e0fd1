// Helpers of the stub and erratum tests: instruction words assembled by
// llvm-mc-19 or linked by ld.lld-19 at a known address, and the AArch64
// files of the four instances (ELF64 and ILP32, both byte orders).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/reloc/reloc-fixtures.h"

namespace stub_test {

// The .text bytes of `source` assembled for `triple` (no link).
std::vector<uint8_t> assembled_text(const std::string &name, const std::string &source,
                                    const std::string &triple = "aarch64");
// The .text bytes of `source` linked by ld.lld-19 with its .text at
// `address` and `flags`; the output's path in *output when given.
std::vector<uint8_t> linked_text(const std::string &name, const std::string &source,
                                 uint64_t address, const std::string &flags = "",
                                 const std::string &triple = "aarch64",
                                 std::string *output = nullptr);

uint32_t word(const std::vector<uint8_t> &bytes, size_t index);  // little-endian
std::vector<uint32_t> words(const std::vector<uint8_t> &bytes);
std::string hex(uint64_t value);

// An opened file of one instance, for the byte order and the pointer width.
struct instance {
  const char *name;  // "elf64 le" ...
  bool ilp32;
  bool big;
  std::unique_ptr<reloc_test::object_file> file;
};
std::vector<instance> &instances();

}  // namespace stub_test
