// The relocation tests' layer over the dynamic ARM link fixture of
// tests/arm-dyn-size: one clang-19 object (and optionally a shared input
// made by ld.lld-19) linked up to relocation in one call and placed in
// order from one address with the object's TLS block as the output's.
// The tests read the relocated words (the fixture's `contents`), the GOT
// and the dynamic relocations the relocation pass wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/arm-dyn-size/arm-dyn-fixture.h"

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
  // "elf32-littlearm", or an FDPIC target ("elf32-littlearm-fdpic",
  // "elf32-bigarm-fdpic"), whose objects get the FDPIC OS/ABI.
  const char *target = "elf32-littlearm";
  bool bind_now = false;
  // Assembly of a shared object (made by ld.lld-19) the link takes as
  // its second input.
  const char *shared_input = nullptr;
};

struct arm_dyn_link : armdyn::arm_dyn_link {
  qel *shared = nullptr;

  void TearDown() override;
  // Assembles `source` and runs the link up to relocation; false (with a
  // test failure naming the step) when a step fails.
  bool link_object(const std::string &source, const link_options &options = {});
  asection *input_section(const char *name);
  qel_vma symbol_address(const char *name);
  // A relocated word of an input section (`contents`), in the input's
  // byte order.
  uint32_t word(const char *section, uint64_t offset);
  uint16_t half(const char *section, uint64_t offset);
  // A word of a linker-made section (GOT, GOT-PLT), in the output's.
  uint32_t word(const asection *s, uint64_t offset);
  // The REL entries written to `s` (empty ones left out).
  std::vector<dyn_reloc> relocs(const asection *s);
  // All entries of the output's dynamic relocation sections.
  std::vector<dyn_reloc> all_relocs();
  bool said(const std::string &fragment) const;
};

}  // namespace arm_dyn
