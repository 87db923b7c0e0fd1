// A dynamic AArch64 link of one assembled object driven through the
// library: the dynamic sections made, the symbols added and exported, the
// relocations scanned and the dynamic sections sized; then the
// linker-made sections placed at chosen addresses for the finishing hooks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "objfile/aarch64/aarch64-dyn.h"
#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/qel-link.h"
#include "tests/testlib/scratch.h"

namespace dyntest {

struct dyn_link : testing::Test {
  testlib::scratch_dir dir{"aarch64-dyn"};
  qel *output = nullptr, *input = nullptr;
  qel_link_info link{};
  std::vector<std::string> messages;

  void TearDown() override;
  // Assembles `source`, opens the output (`kind`: LINK_OUTPUT_SHARED,
  // _PIE or _EXECUTABLE) and adds the object; `protection` is the PLT kind
  // asked of the back end; `dynamic` false makes a link without dynamic
  // sections.  Fails the test on error.
  void start(const std::string &source, qel_link_output_kind kind, uint32_t protection = 0,
             const char *target = "elf64-littleaarch64", bool dynamic = true);
  // Enters every global of the object (defined or not) as a dynamic
  // symbol, scans the relocations and sizes the dynamic sections.
  bool size();
  // Gives every section of the object and every linker-made section an
  // address, in order, from `base`.
  void place(qel_vma base);

  // Relocates every allocated section of the object with relocations;
  // the relocated contents are kept in `contents` by section name.
  bool relocate();
  std::map<std::string, std::vector<qel_byte>> contents;

  elf_aarch64_link_table *table() { return aarch64_link_table_of(&link); }
  elf_link_hash_entry *find(const char *name);
  qel_vma address(const asection *s) { return s->output_section->vma + s->output_offset; }
  uint32_t word(const asection *s, uint64_t offset);
  // The RELA entries of `s` (its whole size).
  std::vector<Elf_Internal_Rela> relas(const asection *s);
};

}  // namespace dyntest
