// The ELF relocation reader and the AArch64 descriptions on files patched
// after clang-19 built them: repeated reads, symbol indices at and past
// the table, secondary relocation sections, the lookups by code, name and
// type, and the foreign-relocation adapter.
#include <gtest/gtest.h>

#include "objfile/aarch64/aarch64-howto.h"
#include "objfile/elf/elf-relocs.h"
#include "objfile/qel.h"
#include "tests/reloc/reloc-fixtures.h"

using namespace reloc_test;

namespace {

// Five relocations in a known order: three for .text (a branch, a page address and a low-12-bit
// add) and two for .data. The tests below count on these numbers and on the addend 16.
const char *const source = R"(
  .text
  .globl f, g
f:
  bl g
  adrp x0, g
  add x0, x0, :lo12:g
  .data
g:
  .xword f + 16
  .word g
)";

// The name keeps the files of different tests apart. A failed compile is recorded with EXPECT
// because ASSERT cannot be used in a function that returns a value; the path is returned even
// then.
std::string object(const std::string &name) {
  std::string log;
  std::string path = compile(name + ".s", source, "aarch64-none-elf", "", &log);
  EXPECT_FALSE(path.empty()) << log;
  return path;
}

// The vectors hold pointers, so their equality shows that the second read hands out the same
// entries instead of decoding new ones. The slot after the last entry holds NULL.
TEST(ElfRelocs, ReadingTwiceAnswersTheSameEntries) {
  object_file r(object("twice"));
  ASSERT_TRUE(r.file);
  std::vector<arelent *> first, second;
  ASSERT_EQ(r.relocs(".text", first), 3);
  ASSERT_EQ(r.relocs(".text", second), 3);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first[3], nullptr);
}

// The library's symbol table leaves out the null symbol at ELF index 0, so index n means symbols[n
// - 1]. An index equal to symbol_count is therefore the last valid one, and symbol_count + 1 is
// the first that is not.
TEST(ElfRelocs, SymbolIndicesAtAndPastTheTable) {
  std::string path = object("index");
  unsigned symbol_count;
  {
    object_file r(path);
    ASSERT_TRUE(r.file);
    symbol_count = r.file->symbol_count;
  }
  elf_image e(read_file(path));
  // Section type 4 is SHT_RELA. The first such section belongs to .text, and 0 means that none was
  // found.
  unsigned rela = e.find(4);
  ASSERT_NE(rela, 0u);
  uint64_t at = e.get(rela, "offset");
  uint64_t info = e.load(at + 8, 8);
  // An ELF64 entry has 24 bytes with the info word at offset 8: the symbol index in the upper half
  // and the type in the lower. The type is kept so that the index is the only change.
  e.store(at + 8, 8, (uint64_t(symbol_count) << 32) | (info & 0xffffffff));
  e.store(at + 24 + 8, 8, (uint64_t(symbol_count + 1) << 32) | 0x113);

  capture messages;
  object_file r(write_file("index-patched.o", e.bytes));
  ASSERT_TRUE(r.file);
  std::vector<arelent *> relocs;
  qel_set_error(QEL_E_OK);
  // A bad index does not fail the read: the count is still 3. The entry is tied to the absolute
  // section's symbol instead, with an error code and a message.
  ASSERT_EQ(r.relocs(".text", relocs), 3);
  EXPECT_EQ(*relocs[0]->symbol, r.symbols[symbol_count - 1]);
  EXPECT_EQ(relocs[1]->symbol, &QEL_ABS_SECTION->section_symbol);
  EXPECT_EQ(qel_last_error(), QEL_E_BAD_VALUE);
  EXPECT_NE(messages.text().find("(.text): relocation 1 has invalid symbol index " +
                                 std::to_string(symbol_count + 1)),
            std::string::npos)
      << messages.text();
}

// Redirecting the second RELA section to .text gives that section two of them. The first stays the
// ordinary one, and the second becomes a section of its own whose entries are read through a
// separate function.
TEST(ElfRelocs, SecondRelaSectionOfOneTargetIsSecondary) {
  std::string path = object("secondary");
  elf_image e(read_file(path));
  unsigned text_rela = e.find(4), data_rela = e.find(4, text_rela);
  ASSERT_TRUE(text_rela && data_rela);
  // The info field of a relocation section holds the index of the section it applies to, so
  // copying it from the other header changes the target.
  e.set(data_rela, "info", e.get(text_rela, "info"));
  std::string patched = write_file("secondary-patched.o", e.bytes);

  object_file r(patched);
  ASSERT_TRUE(r.file);
  std::vector<arelent *> relocs;
  EXPECT_EQ(r.relocs(".text", relocs), 3);
  asection *secondary = qel_section_named(r.file, ".rela.data");
  ASSERT_TRUE(secondary);
  EXPECT_EQ(elf_section_data(secondary)->this_hdr.sh_type, SECONDARY_RELOC_TYPE);
  uint64_t count = 0;
  const arelent *entries = qel_elf_secondary_relocs(secondary, &count);
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(entries[0].howto->name, "R_AARCH64_ABS64");
  EXPECT_EQ(int64_t(entries[0].addend), 16);
  // Symbols used by secondary entries are marked SYMBOL_KEEP, since the usual relocation list of a
  // section does not mention them.
  EXPECT_TRUE((*entries[0].symbol)->flags & SYMBOL_KEEP);
  // Nothing applies to .data any more once its only relocation section points elsewhere.
  EXPECT_EQ(qel_section_named(r.file, ".data")->reloc_count, 0u);

  std::string raw;
  // The listing has 3 ordinary entries followed by 2 secondary ones, so index 3 is the first
  // secondary entry.
  std::vector<listed_reloc> listed = inspect_relocs(patched, false, &raw);
  ASSERT_EQ(listed.size(), 5u) << raw;
  EXPECT_EQ(listed[3].group, "secondary");
  EXPECT_EQ(listed[4].type, "R_AARCH64_ABS32");
}

// The 64-bit and ILP32 classes have separate tables. A lookup must answer from its own class or
// not at all, even where the other class knows the code, name or type.
TEST(Aarch64Howto, LookupsByCodeNameAndType) {
  object_file r(object("lookups"));
  ASSERT_TRUE(r.file);
  qel *f = r.file;
  // Tells a missing description from one without a name, and makes both printable in a failure.
  auto name_of = [](const reloc_howto_type *h) {
    return std::string(h ? (h->name ? h->name : "(empty)") : "NULL");
  };
  // The constructor code follows the pointer width: 64 bits in one class and 32 in the other. A
  // code known to one class alone gives NULL in the other, and BRANCH9 gives the description for
  // no relocation in both.
  struct by_code {
    unsigned code;
    const char *elf64, *ilp32;
  } codes[] = {
      {QEL_RELOC_32_PCREL, "R_AARCH64_PREL32", "R_AARCH64_P32_PREL32"},
      {QEL_RELOC_CTOR, "R_AARCH64_ABS64", "R_AARCH64_P32_ABS32"},
      {QEL_RELOC_64, "R_AARCH64_ABS64", "NULL"},
      {QEL_RELOC_AARCH64_LD32_GOT_LO12_NC, "NULL", "R_AARCH64_P32_LD32_GOT_LO12_NC"},
      {QEL_RELOC_AARCH64_NULL, "R_AARCH64_NULL", "NULL"},
      {QEL_RELOC_AARCH64_NONE, "R_AARCH64_NONE", "R_AARCH64_NONE"},
      {QEL_RELOC_AARCH64_BRANCH9, "R_AARCH64_NONE", "R_AARCH64_NONE"},
      {QEL_RELOC_AARCH64_IRELATIVE, "R_AARCH64_IRELATIVE", "R_AARCH64_P32_IRELATIVE"},
      {QEL_RELOC_8, "NULL", "NULL"},
  };
  for (const by_code &c : codes) {
    auto code = qel_reloc_code_real_type(c.code);
    EXPECT_EQ(name_of(elf64_aarch64_howto_for_code(f, code)), c.elf64) << c.code;
    EXPECT_EQ(name_of(elf32_aarch64_howto_for_code(f, code)), c.ilp32) << c.code;
  }
  // Descriptions for "none" exist both as a separate object and in the table, so addresses are
  // compared. The lookup by code gives the separate object, and the lookup by name gives table
  // entry 1.
  EXPECT_EQ(elf64_aarch64_howto_for_code(f, QEL_RELOC_AARCH64_NONE),
            &elf64_aarch64_howto_none);

  // Names are matched without regard to case.
  EXPECT_EQ(name_of(elf64_aarch64_howto_for_name(f, "r_aarch64_abs64")), "R_AARCH64_ABS64");
  EXPECT_EQ(elf64_aarch64_howto_for_name(f, "R_AARCH64_NONE"), &elf64_aarch64_howto_table[1]);
  EXPECT_EQ(elf64_aarch64_howto_for_name(f, "R_AARCH64_P32_ABS32"), nullptr);
  EXPECT_EQ(name_of(elf32_aarch64_howto_for_name(f, "R_AARCH64_P32_ABS32")),
            "R_AARCH64_P32_ABS32");

  capture messages;
  EXPECT_EQ(name_of(elf64_aarch64_howto_for_type(f, 257)), "R_AARCH64_ABS64");
  EXPECT_EQ(elf64_aarch64_howto_for_type(f, 256), &elf64_aarch64_howto_none);
  EXPECT_EQ(elf32_aarch64_howto_for_type(f, 257), nullptr);
  EXPECT_EQ(name_of(elf32_aarch64_howto_for_type(f, 1)), "R_AARCH64_P32_ABS32");
  qel_set_error(QEL_E_OK);
  // An unassigned type inside the table's range sets the error but prints nothing; the message
  // comes from the caller that fills in a relocation entry, as checked below.
  EXPECT_EQ(elf64_aarch64_howto_for_type(f, 281), nullptr);
  EXPECT_EQ(qel_last_error(), QEL_E_BAD_VALUE);
  EXPECT_EQ(messages.text(), "");

  arelent entry{};
  // With symbol 0 the info word equals the type, so 281 can be given directly; it appears as 0x119
  // in the message.
  Elf_Internal_Rela rela{0, 281, 0};
  EXPECT_FALSE(elf64_aarch64_set_reloc_howto(f, &entry, &rela));
  EXPECT_NE(messages.text().find("unsupported relocation type 0x119"), std::string::npos);
  rela.r_info = 5000;
  qel_set_error(QEL_E_OK);
  // A number far beyond the table is treated differently from a gap inside it: the call returns
  // true with the "none" description, and the error code alone shows that the type was unknown.
  EXPECT_TRUE(elf64_aarch64_set_reloc_howto(f, &entry, &rela));
  EXPECT_EQ(entry.howto, &elf64_aarch64_howto_none);
  EXPECT_EQ(qel_last_error(), QEL_E_BAD_VALUE);
  rela.r_info = 0x1501;  // ILP32: symbol 0x15, type 1
  EXPECT_TRUE(elf32_aarch64_set_reloc_howto(f, &entry, &rela));
  EXPECT_EQ(name_of(entry.howto), "R_AARCH64_P32_ABS32");
}

// The adapter replaces a description from elsewhere by a native one chosen by field width and
// PC-relativity, changing the entry in place.
TEST(ElfRelocs, ForeignRelocationsTakeTheGenericDescriptions) {
  object_file r(object("foreign"));
  ASSERT_TRUE(r.file);
  asymbol foreign_symbol{};
  foreign_symbol.name = "elsewhere";
  foreign_symbol.section = QEL_ABS_SECTION;
  asymbol *symbol = &foreign_symbol;
  reloc_howto_type abs32{}, pcrel32{}, odd{};
  abs32.bit_size = 32;
  pcrel32.bit_size = 32;
  pcrel32.pc_relative = 1;
  odd.bit_size = 20;
  odd.name = "ODD20";
  arelent entry{&symbol, 0x40, 8, &abs32};
  EXPECT_TRUE(_qel_elf_adapt_foreign_reloc(r.file, &entry));
  EXPECT_STREQ(entry.howto->name, "R_AARCH64_ABS32");
  // The PC-offset bit differs: the addend takes the place's address.
  entry.howto = &pcrel32;
  // The foreign description leaves pc_offset clear while the native one has it set. The native one
  // subtracts the place's address again, so that address goes into the addend first: 8 + 0x40 =
  // 0x48.
  EXPECT_TRUE(_qel_elf_adapt_foreign_reloc(r.file, &entry));
  EXPECT_STREQ(entry.howto->name, "R_AARCH64_PREL32");
  EXPECT_EQ(entry.addend, 0x48u);
  capture messages;
  // There is no native counterpart for a 20-bit field, so the call fails and names the foreign
  // description in its message.
  entry.howto = &odd;
  qel_set_error(QEL_E_OK);
  EXPECT_FALSE(_qel_elf_adapt_foreign_reloc(r.file, &entry));
  EXPECT_EQ(qel_last_error(), QEL_E_CANNOT_HANDLE);
  EXPECT_NE(messages.text().find(": ODD20 unsupported"), std::string::npos);
}

// The generic ELF targets take files of machines without a target of their own. Such a target
// knows no machine relocations, just the pointer-sized constructor entry, so the ordinary 32-bit
// code finds nothing.
TEST(ElfRelocs, GenericTargetsAnswerOnlyTheConstructorCode) {
  std::string log;
  std::string obj32 = compile("ctor32", "int x;", "i386-linux-gnu", "", &log);
  std::string obj64 = compile("ctor64", "int x;", "x86_64-linux-gnu", "", &log);
  object_file r32(obj32), r64(obj64);
  ASSERT_TRUE(r32.file && r64.file);
  ASSERT_STREQ(r32.file->target->name, "elf32-little");
  const reloc_howto_type *h = qel_howto_for_code(r32.file, QEL_RELOC_CTOR);
  ASSERT_TRUE(h);
  EXPECT_STREQ(h->name, "VRT32");
  EXPECT_EQ(qel_howto_for_code(r32.file, QEL_RELOC_32), nullptr);
  qel_set_error(QEL_E_OK);
  EXPECT_EQ(r32.file->target->dynamic_reloc_table_bytes(r32.file), -1);
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
}

}  // namespace

namespace {

// A secondary section carried into an output file by hand, as a copy of
// the file would: its links settled, then its entries written back.
TEST(ElfRelocs, SecondarySectionsAreCarriedAndWrittenBack) {
  std::string path = object("carry");
  elf_image e(read_file(path));
  unsigned text_rela = e.find(4), data_rela = e.find(4, text_rela);
  e.set(data_rela, "info", e.get(text_rela, "info"));
  object_file in(write_file("carry-patched.o", e.bytes));
  ASSERT_TRUE(in.file);
  std::vector<arelent *> relocs;
  ASSERT_EQ(in.relocs(".text", relocs), 3);
  // The section pointers are indexed by ELF section number, so the number found in the raw image
  // can be used directly.
  const Elf_Internal_Shdr *in_header = elf_tdata(in.file)->elf_sect_ptr[data_rela];
  ASSERT_EQ(in_header->sh_type, SECONDARY_RELOC_TYPE);

  qel *out = qel_open_write((scratch() + "/carry-out.o").c_str(), "elf64-littleaarch64");
  ASSERT_TRUE(out && qel_start_format(out, FORMAT_OBJECT));
  asection *out_text = qel_new_section_with_flags(out, ".text", SECTION_ALLOCATED);
  asection *out_rela = qel_new_section_with_flags(out, ".rela.data", 0);
  ASSERT_TRUE(out_text && out_rela);
  // No writer has numbered the output sections here, so .text gets its number by hand; it comes
  // back as sh_info below.
  elf_section_data(out_text)->this_idx = 1;
  Elf_Internal_Shdr *out_header = &elf_section_data(out_rela)->this_hdr;
  *out_header = *in_header;
  // The copied header still points to the input's section, so the owner is corrected before use.
  out_header->owner_section = out_rela;

  capture messages;
  // The refusals come in the order of the checks: no input header, no output symbol table, then a
  // target section without a place in the output. An ordinary section passes untouched.
  EXPECT_FALSE(_qel_elf_keep_special_links(in.file, out, nullptr, out_header));
  Elf_Internal_Shdr plain = *in_header;
  plain.sh_type = SHT_PROGBITS;
  EXPECT_TRUE(_qel_elf_keep_special_links(in.file, out, &plain, out_header));
  EXPECT_FALSE(_qel_elf_keep_special_links(in.file, out, in_header, out_header));
  EXPECT_NE(messages.text().find("the output file does not have a symbol table"),
            std::string::npos);
  elf_tdata(out)->symtab_section = 5;
  EXPECT_FALSE(_qel_elf_keep_special_links(in.file, out, in_header, out_header));
  EXPECT_NE(messages.text().find("the section is not in the output"), std::string::npos);
  qel_section_named(in.file, ".text")->output_section = out_text;
  ASSERT_TRUE(_qel_elf_keep_special_links(in.file, out, in_header, out_header));
  EXPECT_EQ(out_header->sh_type, SHT_RELA);
  EXPECT_EQ(out_header->sh_link, 5u);
  EXPECT_EQ(out_header->sh_info, 1u);
  EXPECT_TRUE(elf_section_data(out_text)->has_secondary_relocs);

  // Written back: 50 bytes hold two whole entries.
  for (asymbol *s : in.symbols)
    if (s) s->user_data.i = 7;
  out_header->sh_size = 50;
  ASSERT_TRUE(_qel_elf_emit_secondary_relocs(out, out_text));
  EXPECT_EQ(out_header->sh_size, 48u);
  ASSERT_TRUE(out_header->contents);
  // The value 7 stored in the symbols' user data is taken as the output symbol index, so it lands
  // in the upper half of the info word, above type 257. The second entry starts 24 bytes later and
  // has type 258.
  EXPECT_EQ(qel_load_le64(out_header->contents + 8), (uint64_t(7) << 32) | 257);
  EXPECT_EQ(qel_load_le64(out_header->contents + 16), 16u);
  EXPECT_EQ(qel_load_le64(out_header->contents + 24 + 8), (uint64_t(7) << 32) | 258);
  // Contents left by the first call show that the section has been handled, so a second call is
  // refused instead of writing it again.
  EXPECT_FALSE(_qel_elf_emit_secondary_relocs(out, out_text));
  EXPECT_NE(messages.text().find("secondary reloc section processed twice"),
            std::string::npos);
  EXPECT_FALSE(_qel_elf_emit_secondary_relocs(out, nullptr));
  // The output section goes away when the output is closed, so the input, which is closed later,
  // must not go on pointing to it.
  qel_section_named(in.file, ".text")->output_section = nullptr;
  qel_close_without_writing(out);
}

}  // namespace

namespace {

// Entries are decoded in steps of the header's entry size: one that is not
// the class's REL or RELA size is refused instead of read past the data.
TEST(ElfRelocs, EntrySizesOtherThanTheClassSizesAreRefused) {
  object_file r(object("entsize"));
  ASSERT_TRUE(r.file);
  asection *text = qel_section_named(r.file, ".text");
  // A copy of the header is altered, so the opened file keeps its correct one.
  Elf_Internal_Shdr header = *elf_section_data(text)->rela.hdr;
  std::vector<arelent> entries(8);
  capture messages;
  // In this class the sizes are 16 for REL and 24 for RELA. 8 and 12 would be right for 32-bit
  // files, and 48 is a multiple of 24, so neither a smaller valid size nor divisibility is enough.
  for (uint64_t entsize : {20u, 8u, 12u, 48u}) {
    SCOPED_TRACE(entsize);
    header.sh_entsize = entsize;
    qel_set_error(QEL_E_OK);
    EXPECT_FALSE(_qel_elf_read_reloc_entries(r.file, text, &header, 3, entries.data(),
                                             r.symbols.data(), false));
    EXPECT_EQ(qel_last_error(), QEL_E_BAD_VALUE);
  }
  EXPECT_NE(messages.text().find("(.text): relocation section has invalid entry size 20"),
            std::string::npos)
      << messages.text();
  // A count beyond what the section holds is refused too.
  header.sh_entsize = 24;
  // The section holds 3 * 24 = 72 bytes and four entries would need 96. The last call repeats the
  // header with a count of 3, showing that the count caused the refusal.
  EXPECT_FALSE(_qel_elf_read_reloc_entries(r.file, text, &header, 4, entries.data(),
                                           r.symbols.data(), false));
  EXPECT_TRUE(_qel_elf_read_reloc_entries(r.file, text, &header, 3, entries.data(),
                                          r.symbols.data(), false));
}

}  // namespace
