// Damaged objects and shared objects entering an ELF link table: each
// input is added or refused with an error, never a crash.
#include <gtest/gtest.h>

#include <string>

#include "objfile/elf-link/elf-add-symbols.h"
#include "objfile/qel-section.h"
#include "samples.h"

using namespace robustness;

namespace {

bool accept_member(qel_link_info *, qel *, const char *, qel **) {
  return true;
}

// Adds the file's symbols to a fresh table; answers whether it was taken.
bool exercise(const std::string &path, const std::string &out) {
  qel *file = qel_open_read(path.c_str(), nullptr);
  if (!file) return false;
  bool added = false;
  if (qel_identify_format(file, FORMAT_OBJECT) && qel_is_elf_file(file)) {
    qel *output = qel_open_write(out.c_str(), "elf64-littleaarch64");
    if (output && qel_start_format(output, FORMAT_OBJECT)) {
      elf_linker_hash_table *table = _qel_elf_new_linker_table(output);
      if (table) {
        qel_link_callback_table callbacks{};
        callbacks.on_archive_member = accept_member;
        qel_link_info link{};
        link.output_file = output;
        link.hash = &table->root;
        link.callbacks = &callbacks;
        link.flags |= 1;  // shared output, so shared inputs are accepted
        added = qel_elf_add_link_symbols(file, &link);
        table->root.free_table(output);
      }
    }
    if (output) qel_close_without_writing(output);
  }
  qel_close_file(file);
  return added;
}

TEST(ElfAddSymbolsMutation, DamagedInputsAreAddedOrRefused) {
  quiet_library quiet;
  for (const char *name : {"obj", "so"}) {
    SCOPED_TRACE(name);
    const sample &s = sample_named(name);
    std::mt19937 random(seed_for(std::string("add-symbols-") + name));
    const std::string path = scratch_dir() + "/add-symbols-" + name;
    const std::string out = path + ".out";
    write_file(path, s.data);
    EXPECT_TRUE(exercise(path, out));
    const auto regions = elf_regions(s.data);
    for (int v = 0; v < rounds(200, 2000); v++) {
      write_file(path, mutate(s.data, regions, false, random));
      exercise(path, out);
    }
  }
}

}  // namespace
