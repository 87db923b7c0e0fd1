// A link table over an empty AArch64 output with one kept .text section,
// for tests that build entries by hand.
#pragma once

#include <gtest/gtest.h>

#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/qel-section.h"
#include "objfile/qel.h"
#include "tests/testlib/scratch.h"

namespace dyntest {

struct table_fixture : testing::Test {
  testlib::scratch_dir dir{"elf-dyn-syms"};
  qel *output = nullptr;
  elf_linker_hash_table *table = nullptr;
  qel_link_info link{};
  asection *text = nullptr;
  void SetUp() override {
    output = qel_open_write(dir.file("out").c_str(), "elf64-littleaarch64");
    ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
    table = _qel_elf_new_linker_table(output);
    ASSERT_TRUE(table);
    link.output_file = output;
    link.hash = &table->root;
    text = qel_new_section_with_flags(output, ".text", SECTION_ALLOCATED);
    ASSERT_TRUE(text);
    // The section is its own output section, because no layout runs here to map it to one.
    text->output_section = text;
  }
  // googletest runs this even after a failed assertion in SetUp, hence the null checks; the table
  // goes first because freeing it takes the still open output.
  void TearDown() override {
    if (table) table->root.free_table(output);
    if (output) qel_close_without_writing(output);
  }
  elf_link_hash_entry *entry(const char *name, qel_link_hash_kind kind, unsigned vis = 0) {
    auto *h = reinterpret_cast<elf_link_hash_entry *>(
        qel_link_symbol_lookup(&table->root, name, true, false, false));
    EXPECT_TRUE(h);
    h->root.kind = kind;
    // Other kinds get no section here, so a caller making a LINK_HASH_DEFWEAK entry sets
    // u.def.section itself.
    if (kind == LINK_HASH_DEFINED) h->root.u.def.section = text;
    h->set_other(vis);
    return h;
  }
};

}  // namespace dyntest
