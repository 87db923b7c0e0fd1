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

// One allocated section of an image written by write_image.
struct image_section {
  std::string name;
  uint64_t address;
  std::vector<uint8_t> bytes;
};

// Writes a little-endian AArch64 executable holding `sections`, one
// PT_LOAD over all of them and a PT_GNU_EH_FRAME over the section named
// .eh_frame_hdr when there is one, for the LLVM tools to read.
bool write_image(const std::string &path, const std::vector<image_section> &sections);

// llvm-dwarfdump-19 --eh-frame of `path`: for each FDE line its CIE
// pointer and "pc=" range, as "FDE cie=... pc=A...B".
std::vector<std::string> dumped_fdes(const std::string &path, std::string *all = nullptr);

}  // namespace eh_fixture
