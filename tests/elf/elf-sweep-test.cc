// Corruption sweep: real files with bytes of their headers and tables
// changed at random (fixed seed).  Every variant must be either refused or
// read to the end without the host crashing; run under a sanitizer this
// also shows reads outside the buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "elf-fixtures.h"
#include "objfile/elf/elf-internal.h"

using namespace elf_test;

namespace {

// Regions worth damaging: the file header, the program and section header
// tables, and the contents of the symbol, string and group sections.
std::vector<std::pair<size_t, size_t>> regions_of(
    const std::vector<unsigned char> &b) {
  std::vector<std::pair<size_t, size_t>> out;
  out.push_back({0, 64});
  uint64_t phoff = get64(b, 32, false), phnum = get16(b, 56, false);
  if (phnum) out.push_back({phoff, phnum * 56});
  uint64_t shoff = get64(b, 40, false), shnum = get16(b, 60, false);
  out.push_back({shoff, shnum * 64});
  for (unsigned i = 1; i < shnum; i++) {
    size_t h = shoff + i * 64;
    uint32_t type = uint32_t(get32(b, h + 4, false));
    if (type == 2 || type == 3 || type == 17 || type == 11 || type == 6 ||
        type == 7)
      out.push_back({get64(b, h + 24, false), get64(b, h + 32, false)});
  }
  return out;
}

void exercise(qel *file) {
  const qel_target_vector *t = file->target;
  long bytes = t->symbol_table_bytes(file);
  if (bytes > 0 && bytes < (1L << 28)) {
    std::vector<asymbol *> table(size_t(bytes) / sizeof(asymbol *) + 1);
    long n = t->read_symbols(file, table.data());
    for (long i = 0; i < n; i++) {
      volatile size_t length = strlen(table[size_t(i)]->name);
      (void)length;
    }
  }
  bytes = t->dynamic_symbol_table_bytes(file);
  if (bytes > 0 && bytes < (1L << 28)) {
    std::vector<asymbol *> table(size_t(bytes) / sizeof(asymbol *) + 1);
    t->read_dynamic_symbols(file, table.data());
  }
  for (asection *s = file->sections_first; s; s = s->next) {
    t->section_group_name(file, s);
    if (s->size && s->size < (1u << 20)) {
      std::vector<unsigned char> contents(s->size);
      qel_section_fetch_contents(file, s, contents.data(), 0, s->size);
    }
  }
}

}  // namespace

TEST(ElfSweep, DamagedFilesAreRefusedOrReadSafely) {
  const char *group_source = R"(
    .section .text.foo,"axG",@progbits,foo,comdat
    .globl foo
foo:
    ret
    .text
    .globl _start
_start:
    bl foo
)";
  std::vector<std::vector<unsigned char>> originals = {
      read_file(build("sweep_exe", sample_c)),
      read_file(build("sweep_obj", sample_c, "aarch64-none-elf", "")),
      read_file(build("sweep_so", sample_c, "aarch64-none-elf", "shared", "-fPIC")),
      read_file(build("sweep_group", group_source, "aarch64-none-elf", "", "",
                      "assembler")),
  };
  std::mt19937 random(12345);
  capture quiet;  // the damaged files say a lot
  int identified = 0, refused = 0;
  for (const auto &original : originals) {
    auto regions = regions_of(original);
    for (int round = 0; round < 300; round++) {
      auto b = original;
      int changes = 1 + int(random() % 4);
      for (int c = 0; c < changes; c++) {
        const auto &[start, length] = regions[random() % regions.size()];
        if (length == 0 || start + length > b.size()) continue;
        size_t at = start + random() % length;
        switch (random() % 3) {
          case 0: b[at] = uint8_t(random()); break;
          case 1: b[at] ^= uint8_t(1u << (random() % 8)); break;
          default: b[at] = (random() & 1) ? 0xff : 0; break;
        }
      }
      opened f(write_file("sweep.elf", b));
      if (f.identified) {
        identified++;
        exercise(f.file);
      } else {
        refused++;
      }
    }
  }
  // The sweep must have reached both outcomes to mean anything.
  EXPECT_GT(identified, 100);
  EXPECT_GT(refused, 10);
}
