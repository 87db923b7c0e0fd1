// A link table over clang-19 objects for the collection and duplicate
// tests: the inputs are compiled, opened, chained and their symbols added
// as a link driver would, with the output's back end given the collection
// hooks (the AArch64 record is wired to them by the final-link work).
#pragma once

#include <set>
#include <string>
#include <vector>

#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/qel-hash.h"
#include "objfile/qel.h"
#include "tests/testlib/scratch.h"

namespace gctest {

struct link_fixture {
  testlib::scratch_dir dir{"elf-link-gc"};
  qel *output = nullptr;
  elf_linker_hash_table *table = nullptr;
  qel_link_info link{};
  std::vector<qel *> inputs;
  qel_hash_table keep{};
  bool keep_made = false;
  // "file:(section)" of every report of a removed section.
  std::vector<std::string> removed;

  link_fixture();
  ~link_fixture();

  // Compiles `source` (C, or C++ when `name` ends in ".cc") with clang-19
  // for aarch64-none-elf plus `flags`; the object's path, "" on failure.
  std::string compile(const std::string &name, const std::string &source,
                      const std::string &flags = "");
  // Opens and adds an input in link order.
  bool add(const std::string &object);
  // Names kept through the keep list (the entry, -u names).
  void keep_name(const std::string &name);
  // Defines the __start_/__stop_ symbols that are referenced and have a
  // section of their name, as the link's bounds-symbol step does.
  void define_start_stop();
  elf_link_hash_entry *entry(const std::string &name);
  asection *section(const std::string &object, const std::string &name);
};

// What `ld.lld-19 --gc-sections --print-gc-sections <args>` reports as
// removed, as "file:(section)" with the directory dropped.
std::vector<std::string> lld_removed(const std::string &args);

// The normaliser of both lists, its rules:
// - allocated, non-empty sections only (the other linker names empty and
//   unallocated sections too);
// - files by base name, rows sorted;
// - of our list (`ours`), a .gcc_except_table.X whose .text.X went too is
//   left out: the other linker keeps every LSDA that an FDE names, also
//   the FDEs of removed functions, where we keep only those of kept code.
std::set<std::string> normalise(const std::vector<std::string> &rows,
                                const link_fixture &fixture,
                                bool ours = false);

}  // namespace gctest
