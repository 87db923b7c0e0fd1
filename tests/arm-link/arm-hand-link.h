// A small ARM link laid out by hand, for the glue and stub tests: one
// object assembled by llvm-mc-19, its symbols added to the ARM link table
// of an elf32-littlearm output, its attributes merged, and its sections
// placed in output sections by name with a re-layout that keeps linker
// sections (stubs, glue) right after the section they follow.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "objfile/arm/arm-glue.h"
#include "objfile/qel.h"
#include "tests/testlib/scratch.h"

namespace arm_test {

struct output_place {
  const char *name;  // output section
  qel_vma vma;
};

struct hand_link {
  testlib::scratch_dir dir{"arm-hand-link"};
  qel *input = nullptr, *output = nullptr, *stubs = nullptr;
  qel_link_info link{};
  qel_link_callback_table callbacks{};
  std::map<std::string, asection *> outputs;
  // Per output section, its input sections in address order.
  std::map<asection *, std::vector<asection *>> order;
  std::string log;

  ~hand_link();
  // Assembles `source` for `triple` and makes the link; false (with `log`)
  // when a step fails.  `pic` makes a position-independent executable.
  bool start(const std::string &triple, const std::string &source,
             const elf32_arm_link_options &options, bool pic = false);
  // Puts input section `input_name` (and everything later named into the
  // same output) into output section `place`.
  void place(const char *input_name, const output_place &place);
  // Places the glue owner's sections in ".glue" at `vma`.
  void place_glue(qel_vma vma);
  // Lays every output section out again in `order`.
  void relayout();
  // Inserts `section` right after `after` in its output section.
  void insert_after(asection *after, asection *section, asection *output_section);

  elf32_arm_linker_table *table() { return elf32_arm_link_table_of(&link); }
  asection *section(const char *name);
  qel_vma address_of(const char *symbol);
  elf_link_hash_entry *symbol(const char *name);
};

// The hand link of the running test (the stub callbacks take no context).
hand_link *current();

}  // namespace arm_test
