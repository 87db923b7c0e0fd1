// Small ELF services: local symbol addresses through a merged section
// (with a stand-in for the merged-section lookup of the linking support),
// program-header access refused for files that are not ELF, and the error
// of a symbol read that meets a rejected binding or type.
#include <gtest/gtest.h>

#include "objfile/elf/elf-synthetic.h"
#include "objfile/qel-hooks.h"
#include "tests/elf/elf-fixtures.h"

namespace {

asection *g_merged_copy = nullptr;

// Offsets move 0x100 on, into the merged copy.
qel_vma lookup(qel *, asection **section, qel_vma offset) {
  *section = g_merged_copy;
  return offset + 0x100;
}

TEST(LocalSymbolAddress, MergedSectionSymbolsMoveTheirAddend) {
  elf_test::opened file(elf_test::write_file("merged32", elf_test::make_elf32(false)));
  ASSERT_TRUE(file.identified);
  asection output{}, original{}, copy{};
  output.vma = 0x10000;
  original.output_section = &output;
  original.output_offset = 0x40;
  original.flags = SECTION_MERGEABLE | SECTION_EXCLUDED;
  original.link_info_kind = LINK_INFO_MERGED;
  copy.output_section = &output;
  copy.output_offset = 0x800;
  g_merged_copy = &copy;
  auto saved = qel_merge_hooks;
  qel_merge_hooks.merged_offset_lookup = lookup;

  Elf_Internal_Sym symbol{};
  symbol.st_info = STT_SECTION;
  symbol.st_value = 0x10;
  Elf_Internal_Rela rela{};
  rela.r_addend = 4;
  asection *section = &original;
  qel_vma address = _qel_elf_local_symbol_address(file.file, &symbol, &section, &rela);
  EXPECT_EQ(address, 0x10050u);  // unmapped: output + offset + value
  EXPECT_EQ(section, &copy);
  EXPECT_EQ(original.kept_section, &copy);
  // The addend now reaches the merged copy: 0x10000 + 0x800 + 0x114.
  EXPECT_EQ(address + qel_vma(rela.r_addend), 0x10914u);

  // A plain symbol keeps its addend and section.
  symbol.st_info = STT_OBJECT;
  section = &original;
  rela.r_addend = 4;
  EXPECT_EQ(_qel_elf_local_symbol_address(file.file, &symbol, &section, &rela), 0x10050u);
  EXPECT_EQ(rela.r_addend, 4);
  EXPECT_EQ(section, &original);
  EXPECT_EQ(_qel_elf_merged_local_offset(file.file, &symbol, &section, 4), 0x114u);
  qel_merge_hooks = saved;
}

TEST(ProgramHeaders, BoundAndCopyForElfAndOtherFiles) {
  elf_test::opened elf(elf_test::write_file("phdrs32", elf_test::make_elf32(false)));
  ASSERT_TRUE(elf.identified);
  EXPECT_EQ(_qel_elf_program_headers_bound(elf.file), long(sizeof(Elf_Internal_ProgramHeader)));
  Elf_Internal_ProgramHeader copy{};
  EXPECT_EQ(_qel_elf_copy_program_header_array(elf.file, &copy), 1);
  EXPECT_EQ(copy.p_type, 1u);

  std::vector<unsigned char> text = {'h', 'e', 'l', 'l', 'o', '\n'};
  elf_test::opened binary(elf_test::write_file("plain.bin", text), "binary");
  ASSERT_TRUE(binary.identified);
  qel_set_error(QEL_E_OK);
  EXPECT_EQ(_qel_elf_program_headers_bound(binary.file), -1);
  EXPECT_EQ(qel_last_error(), QEL_E_WRONG_FORMAT);
}

}  // namespace

namespace {

// Symbols of a binding or type the reader rejects fail the read with the
// bad-value error, not with "no error".
TEST(SymbolRead, RejectedBindingsAndTypesSetBadValue) {
  const std::string path = elf_test::build("symbols", elf_test::sample_c);
  const std::vector<unsigned char> original = elf_test::read_file(path);
  const size_t header = elf_test::section_header_at(original, elf_test::section_index(original, ".symtab"));
  const size_t symtab = size_t(elf_test::get64(original, header + 24, false));
  for (uint8_t info : {uint8_t(0x52), uint8_t(0x17)}) {  // binding 5; type 7
    std::vector<unsigned char> b = original;
    b[symtab + 24 + 4] = info;
    elf_test::capture messages;
    elf_test::opened file(elf_test::write_file("rejected-symbol", b));
    ASSERT_TRUE(file.identified);
    std::vector<asymbol *> table(size_t(file.file->target->symbol_table_bytes(file.file)) /
                                     sizeof(asymbol *) + 1);
    qel_set_error(QEL_E_OK);
    EXPECT_EQ(file.file->target->read_symbols(file.file, table.data()), -1) << int(info);
    EXPECT_EQ(qel_last_error(), QEL_E_BAD_VALUE) << int(info);
    EXPECT_NE(messages.text().find("uses unsupported"), std::string::npos) << messages.text();
  }
}

}  // namespace
