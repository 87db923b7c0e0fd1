// Objects built by clang-19 for the .eh_frame tests: the bytes of their
// .eh_frame section and the offsets of its relocations.
#pragma once

#include <string>
#include <vector>

#include "objfile/elf-link/elf-eh-frame-parse.h"

namespace eh_fixture {

struct eh_section {
  bool ok = false;
  std::vector<uint8_t> bytes;
  std::vector<eh_frame_reloc> relocs;  // sorted by offset
};

// Compiles `source` (C++ when `cxx`) for AArch64 into `object` and reads it.
bool compile(const std::string &source, bool cxx, const std::string &object,
             const std::string &flags = "");
eh_section read_eh_frame(const std::string &object);

}  // namespace eh_fixture
