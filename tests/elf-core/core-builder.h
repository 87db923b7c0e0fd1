// Hand-made core files of either class and byte order for the tests: a
// header, one PT_NOTE segment holding the given notes, any further program
// headers, and the AArch64 status and process-information descriptors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace core_test {

using bytes = std::vector<unsigned char>;

struct note {
  std::string owner;  // written with its NUL
  uint32_t type;
  bytes desc;
};

struct segment {
  uint32_t type;
  uint32_t flags;
  uint64_t offset, vaddr, filesz, memsz, align;
};

struct core_options {
  uint16_t machine = 183;      // EM_AARCH64
  uint8_t ei_version = 1;
  bool extended_phnum = false;  // e_phnum 0xffff, the count in section 0
  uint64_t min_size = 0;        // the file is zero-padded to this size
  bool big = false;             // big-endian header and notes
  bool elf32 = false;           // the ELF32 class
};

// The note segment comes first; `segments` follow in order.
bytes make_core(const std::vector<note> &notes,
                const std::vector<segment> &segments = {},
                const core_options &options = {});

// AArch64 Linux descriptors.
bytes prstatus(int signal, uint32_t thread, unsigned char register_fill = 0x11,
               size_t size = 392, bool big = false);
bytes prpsinfo(uint32_t pid, const std::string &program,
               const std::string &arguments, bool big = false);

void put(bytes &b, size_t at, uint64_t value, int width, bool big = false);

}  // namespace core_test
