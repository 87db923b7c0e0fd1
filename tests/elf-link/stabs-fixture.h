// Hand-made .stab/.stabstr objects for the stabs merge tests: a list of
// entries becomes an AArch64 object assembled by llvm-mc-19, and merged
// output is written to an ELF object and read back entry by entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "objfile/elf-link/elf-stabs.h"
#include "objfile/qel.h"
#include "tests/testlib/scratch.h"

namespace stabs_fixture {

struct entry {
  std::string text;  // "" takes string index 0
  uint8_t type;
  uint16_t desc = 0;
  uint32_t value = 0;
  bool operator==(const entry &) const = default;
};

// An entry as stored: the raw string index instead of the text.
struct raw_entry {
  uint32_t index;
  uint8_t type;
  uint16_t desc;
  uint32_t value;
};

// Assembles `entries` (a type-0 header is put first, naming `source`) into
// `dir`/`base`.o and opens it; NULL on failure.  `stab_extra` bytes are
// appended to .stab as they are.
qel *build_object(const testlib::scratch_dir &dir, const std::string &base,
                  const std::string &source, const std::vector<entry> &entries,
                  unsigned stab_extra = 0);

// Reads an opened object's .stab entries, their texts from .stabstr.
std::vector<entry> read_entries(qel *file);
std::vector<raw_entry> read_raw(qel *file);

}  // namespace stabs_fixture
