// The dynamic sections of an AArch64 link made in the dynamic object: the
// set and order of sections for a shared object and for an executable,
// their flags and alignments, the dynamic object chosen past a shared
// first input, and the hidden local _DYNAMIC.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "objfile/elf-link/elf-dynamic-sections.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/qel-core.h"
#include "objfile/qel-section.h"
#include "objfile/qel.h"
#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

// Assembles a one-instruction AArch64 object, links a shared library from it, and checks which
// linker-made sections then appear on the regular object. SetUp opens the output, creates its link
// table and chains both inputs with the library first. The tests set link.flags before calling
// qel_elf_create_dynamic_sections, because the flags decide which sections are made. TearDown
// frees the table while the output it belongs to is still open.
struct dynsec_fixture : testing::Test {
  testlib::scratch_dir dir{"elf-dyn-sections"};
  qel *output = nullptr, *input = nullptr, *shared = nullptr;
  qel_link_info link{};
  void SetUp() override {
    std::ofstream(dir.file("a.s")) << "  .text\n  .globl f\nf: ret\n";
    std::string log;
    int status = 0;
    // The commands are joined with &&, so linking runs only once assembling has succeeded; both
    // send stderr to the log, which then explains a nonzero status.
    ASSERT_TRUE(testlib::shell_capture(
        "clang-19 --target=aarch64-linux-gnu -c '" + dir.file("a.s") + "' -o '" +
            dir.file("a.o") + "' 2>&1 && ld.lld-19 -shared '" + dir.file("a.o") +
            "' -o '" + dir.file("a.so") + "' 2>&1",
        log, status));
    ASSERT_EQ(status, 0) << log;
    output = qel_open_write(dir.file("out").c_str(), "elf64-littleaarch64");
    ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
    link.output_file = output;
    link.hash = output->target->new_link_table(output);
    ASSERT_TRUE(link.hash);
    shared = qel_open_read(dir.file("a.so").c_str(), nullptr);
    input = qel_open_read(dir.file("a.o").c_str(), nullptr);
    ASSERT_TRUE(shared && qel_identify_format(shared, FORMAT_OBJECT));
    ASSERT_TRUE(input && qel_identify_format(input, FORMAT_OBJECT));
    shared->flags |= FILE_DYNAMIC_OBJECT;
    // With the library at the head of the list, code that simply took the first input would fail
    // the dynamic_object check.
    link.input_files = shared;
    shared->link_next = input;
  }
  void TearDown() override {
    // Each pointer is tested because gtest runs TearDown even after a failed ASSERT has left SetUp
    // halfway.
    if (link.hash) link.hash->free_table(output);
    if (output) qel_close_without_writing(output);
    if (input) qel_close_file(input);
    if (shared) qel_close_file(shared);
  }
};

TEST_F(dynsec_fixture, SharedObjectSections) {
  link.flags = LINK_OUTPUT_SHARED | 1 | LINK_EMIT_GNU_HASH | LINK_EMIT_SYSV_HASH;
  // The dynamic object is the regular input, not the shared one met first.
  ASSERT_TRUE(qel_elf_create_dynamic_sections(shared, &link));
  elf_linker_hash_table *htab = elf_link_table_of(&link);
  EXPECT_EQ(htab->dynamic_object, input);
  EXPECT_TRUE(htab->dynamic_sections_made);
  ASSERT_TRUE(qel_elf_create_dynamic_sections(input, &link));  // once only

  std::vector<std::string> want = {".gnu.version_d", ".gnu.version", ".gnu.version_r",
                                   ".dynsym", ".dynstr", ".dynamic", ".hash", ".gnu.hash",
                                   ".got", ".got.plt", ".plt", ".rela.plt", ".dynbss",
                                   ".data.rel.ro"};
  // Gathers linker-made sections only, so a section that a.o brought along itself cannot satisfy
  // the list.
  std::vector<std::string> got;
  for (asection *s = input->sections_first; s; s = s->next)
    if (s->flags & SECTION_LINKER_MADE) got.push_back(s->name);
  for (const std::string &w : want)
    EXPECT_NE(std::find(got.begin(), got.end(), w), got.end()) << w;
  EXPECT_EQ(qel_section_named(input, ".interp"), nullptr);
  EXPECT_EQ(qel_section_named(input, ".rela.bss"), nullptr);  // executables only
  EXPECT_NE(qel_section_named(input, ".rela.got"), nullptr);
  const elf_backend_data *bed = get_elf_backend_data(output);
  asection *dynsym = qel_section_named(input, ".dynsym");
  // Compares the whole flag word, so an extra flag fails as surely as one that is absent.
  EXPECT_EQ(dynsym->flags, flagword(bed->dynamic_section_flags | SECTION_READ_ONLY));
  // alignment_power is an exponent: 3 means 8 bytes for the 64-bit symbol entries, and 1 below
  // means 2 bytes for the 16-bit version entries.
  EXPECT_EQ(dynsym->alignment_power, 3u);
  EXPECT_EQ(qel_section_named(input, ".gnu.version")->alignment_power, 1u);
  EXPECT_EQ(htab->dynsym, dynsym);
  EXPECT_EQ(htab->dynamic, qel_section_named(input, ".dynamic"));
  asection *plt = qel_section_named(input, ".plt");
  EXPECT_TRUE(plt->flags & SECTION_CODE);
  // The words of .hash are 32 bits wide here although the file is ELF64.
  EXPECT_EQ(elf_section_data(qel_section_named(input, ".hash"))->this_hdr.sh_entsize, 4u);

  // The AArch64 GOT maker leaves _GLOBAL_OFFSET_TABLE_ to the references.
  for (auto [name, where] : {std::pair{"_DYNAMIC", ".dynamic"}}) {
    auto *h = reinterpret_cast<elf_link_hash_entry *>(
        qel_link_symbol_lookup(link.hash, name, false, false, false));
    // Must stop the test on null, since the checks below read through h.
    ASSERT_TRUE(h) << name;
    EXPECT_EQ(h->root.kind, LINK_HASH_DEFINED) << name;
    EXPECT_STREQ(h->root.u.def.section->name, where) << name;
    EXPECT_EQ(h->visibility(), unsigned(STV_HIDDEN)) << name;
    EXPECT_TRUE(h->has(ELF_LINK_DEF_IN_OBJECT)) << name;
    EXPECT_EQ(h->type(), unsigned(STT_OBJECT)) << name;
  }
}

TEST_F(dynsec_fixture, ExecutableSections) {
  link.flags = LINK_OUTPUT_EXECUTABLE | LINK_RELR;
  ASSERT_TRUE(qel_elf_create_dynamic_sections(input, &link));
  // .rela.bss and .rela.data.rel.ro serve copy relocations, which belong to executables; .relr.dyn
  // follows from LINK_RELR. The hash sections below stay away because neither hash flag is set.
  for (const char *n : {".interp", ".relr.dyn", ".rela.bss", ".rela.data.rel.ro"})
    EXPECT_NE(qel_section_named(input, n), nullptr) << n;
  for (const char *n : {".hash", ".gnu.hash"})
    EXPECT_EQ(qel_section_named(input, n), nullptr) << n;
  EXPECT_EQ(elf_link_table_of(&link)->interp, qel_section_named(input, ".interp"));
}

TEST_F(dynsec_fixture, NoInterpreterWhenAsked) {
  link.flags = LINK_OUTPUT_PIE | 1;
  // Has to be set before the call, which is when .interp is either made or left out.
  link.no_interpreter = true;
  ASSERT_TRUE(qel_elf_create_dynamic_sections(input, &link));
  EXPECT_EQ(qel_section_named(input, ".interp"), nullptr);
}

}  // namespace
