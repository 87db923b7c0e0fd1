// An ARM link of one assembled object driven through the library, for the
// sizing and writing tests of the dynamic back end: the object's symbols
// added to the link table of an ARM output (plain or FDPIC, either byte
// order), its attributes merged, the dynamic sections made, the
// relocations scanned and the link sized; then every section placed at an
// address of the test's choosing for the finishing hooks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "objfile/arm/arm-dynamic.h"
#include "objfile/arm/arm-glue.h"
#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/qel-link.h"
#include "tests/testlib/scratch.h"

namespace armdyn {

struct link_setup {
  std::string triple = "armv7a-linux-gnueabihf";
  qel_link_output_kind kind = LINK_OUTPUT_SHARED;
  bool fdpic = false;
  bool bind_now = false;
  bool dynamic = true;  // make the dynamic sections
  bool byteswap_code = false;  // BE8
  // When not 0, the first relocation of the object names this symbol
  // index instead (a damaged file; little-endian objects only).
  uint32_t bad_symbol_index = 0;
};

// A global function `g` (ARM, or Thumb) that calls each of `callees`.
std::string function_calling(std::initializer_list<const char *> callees, bool thumb);

// An indirect function `f` that `_start` only calls.
extern const char *const ifunc_called_by_bl;

struct arm_dyn_link : testing::Test {
  testlib::scratch_dir dir{"arm-dyn-size"};
  qel *output = nullptr, *input = nullptr, *stubs = nullptr;
  std::vector<qel *> more_inputs;  // add_object's
  link_setup setup_used;
  qel_link_info link{};
  std::vector<std::string> messages;

  // Ends the link; a test may start another one after it.
  void TearDown() override;
  // Assembles `source` with clang-19 for the setup's triple and makes the
  // link up to the relocation scan's inputs.  Fails the test on error.
  void start(const std::string &source, const link_setup &setup = {});
  // Adds the symbols of a second object assembled from `source` for the
  // same triple (after the first object's relocations may have been
  // scanned, as a driver that scans each object when it adds it does).
  void add_object(const std::string &source);
  // Enters the undefined globals (and a shared output's definitions) into
  // .dynsym, scans the first object's relocations (unless `scan` is false:
  // the test scanned them) and sizes the link.
  bool size(bool scan = true);
  // Gives every section of the object, of the glue owner and every
  // linker-made section an address, in order, from `base`; `at` pins
  // chosen sections (by name) to addresses first.
  void place(qel_vma base, const std::vector<std::pair<std::string, qel_vma>> &at = {});
  // Relocates every section of the object that has relocations, going on
  // after a failing one (false at the end then); the relocated contents
  // are kept in `contents` by section name.
  bool relocate();
  std::map<std::string, std::vector<qel_byte>> contents;
  // Runs the finishing hooks for every dynamic symbol and the dynamic
  // sections.
  bool finish();
  // The final link's finishing of the dynamic object as a whole (the back
  // end's hook where the link calls it, then the sections' writing).
  bool finish_dynamic_object();

  elf32_arm_linker_table *table() { return elf32_arm_link_table_of(&link); }
  elf_linker_hash_table *htab() { return elf_link_table_of(&link); }
  elf_link_hash_entry *find(const char *name);
  elf32_arm_linker_entry *entry(const char *name) { return elf32_arm_entry(find(name)); }
  qel_vma address(const asection *s) { return s->output_section->vma + s->output_offset; }
  // A word of `s` read little-endian (`big` false) or big-endian.
  uint32_t word(const asection *s, uint64_t offset, bool big = false);
  // The REL entries of `s` (its whole size).
  std::vector<Elf_Internal_Rela> rels(const asection *s);
  uint64_t size_of(const asection *s) { return s ? s->size : 0; }
};

}  // namespace armdyn
