// A dynamic ARM link of one clang-19 object (and optionally a shared
// input made by ld.lld-19) driven through the library: the dynamic
// sections made, the symbols added (undefined globals entered as dynamic
// symbols, and a shared output's default-visibility definitions), the
// relocations scanned, the dynamic sections sized, every section placed
// in order from one address, and each section with relocations
// relocated.  The tests read the relocated words, the GOT and the dynamic
// relocations the relocation pass wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "objfile/arm/elf32-arm.h"
#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/qel-link.h"
#include "tests/testlib/scratch.h"

namespace arm_dyn {

// One dynamic relocation as the tests compare it.
struct dyn_reloc {
  qel_vma offset;
  unsigned type;
  uint64_t symbol;  // dynamic index
  bool operator==(const dyn_reloc &o) const {
    return offset == o.offset && type == o.type && symbol == o.symbol;
  }
};

// A TLS block with the global x at offset 0 and the local lx at 4.
extern const char tls_data[];

// The target of a Thumb BL, BLX or B.W at `place`.
qel_vma thumb_branch_target(uint16_t upper, uint16_t lower, qel_vma place);

struct link_options {
  qel_link_output_kind kind = LINK_OUTPUT_SHARED;
  const char *triple = "armv7a-linux-gnueabihf";
  const char *target = "elf32-littlearm";
  bool bind_now = false;
  // Marks the object as an FDPIC one (clang-19 has no FDPIC mode).
  bool fdpic_osabi = false;
  // Assembly of a shared object (made by ld.lld-19) the link takes as
  // its second input.
  const char *shared_input = nullptr;
};

struct arm_dyn_link : testing::Test {
  testlib::scratch_dir dir{"arm-dyn-relocs"};
  qel *output = nullptr, *input = nullptr, *stubs = nullptr, *shared = nullptr;
  qel_link_info link{};
  std::vector<std::string> messages;
  std::map<std::string, std::vector<qel_byte>> contents;

  void TearDown() override;
  // Assembles `source` and runs the link up to relocation; false (with a
  // test failure naming the step) when a step fails.
  bool link_object(const std::string &source, const link_options &options = {});
  // Relocates every section with relocations; the relocated bytes are
  // kept in `contents` by section name.
  bool relocate();

  elf32_arm_linker_table *table() { return elf32_arm_link_table_of(&link); }
  elf_link_hash_entry *find(const char *name);
  asection *input_section(const char *name);
  qel_vma address(const asection *s) { return s->output_section->vma + s->output_offset; }
  qel_vma symbol_address(const char *name);
  // A relocated word of an input section (`contents`).
  uint32_t word(const char *section, uint64_t offset);
  uint16_t half(const char *section, uint64_t offset);
  // A word of a linker-made section (GOT, GOT-PLT).
  uint32_t word(const asection *s, uint64_t offset);
  // The REL entries written to `s` so far.
  std::vector<dyn_reloc> relocs(const asection *s);
  // All entries of the output's dynamic relocation sections.
  std::vector<dyn_reloc> all_relocs();
  bool said(const std::string &fragment) const;

 private:
  uint32_t read32(const qel_byte *p, bool big) const;
};

}  // namespace arm_dyn
