// AArch64 COFF relocation descriptions: lookups by library code and by
// name, and the special functions that apply the instruction-field
// relocations (ADRP/ADR immediates, scaled page offsets, image- and
// section-relative words).
#include <gtest/gtest.h>

#include <cstring>

#include "coff-fixtures.h"

using namespace coff_test;

namespace {

// Checks AArch64 COFF relocation descriptions against a fixture object. The tests get descriptions
// from the file's target, by library code or by name, and run their special functions on a
// four-byte word in memory. `apply` builds the sections, symbol and relocation such a call needs,
// so a table row is just an instruction, two addresses and the expected result. The last test
// reads a section's relocations in internal and generic form and checks that the two agree.
TEST(CoffReloc, LookupsByCodeAndName) {
  struct row {
    qel_reloc_code_real_type code;
    const char *name;
  } rows[] = {
      {QEL_RELOC_64, "IMAGE_REL_ARM64_ADDR64"},
      {QEL_RELOC_RVA, "IMAGE_REL_ARM64_ADDR32NB"},
      {QEL_RELOC_AARCH64_CALL26, "IMAGE_REL_ARM64_BRANCH26"},
      {QEL_RELOC_AARCH64_ADR_GOT_PAGE, "IMAGE_REL_ARM64_PAGEBASE_REL21"},
      {QEL_RELOC_AARCH64_LDST128_LO12, "IMAGE_REL_ARM64_PAGEOFFSET_12L"},
      {QEL_RELOC_AARCH64_TSTBR14, "IMAGE_REL_ARM64_BRANCH14"},
      {QEL_RELOC_16_SECIDX, "IMAGE_REL_ARM64_SECTION"},
  };
  opened f(fixture("obj"));
  ASSERT_TRUE(f.ok());
  for (const row &r : rows) {
    const reloc_howto_type *h = f.file()->target->howto_by_code(f.file(), r.code);
    ASSERT_NE(h, nullptr) << r.name;
    EXPECT_STREQ(h->name, r.name);
  }
  // The lower-case spelling shows that lookup by name ignores case; type 3 below confirms that the
  // entry found is BRANCH26.
  const reloc_howto_type *h =
      f.file()->target->howto_by_name(f.file(), "image_rel_arm64_branch26");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->type, 3u);
  EXPECT_EQ(f.file()->target->howto_by_name(f.file(), "R_AARCH64_CALL26"), nullptr);
}

// One instruction relocated against a symbol at `target` from a section
// at `place`.
struct applied {
  qel_reloc_status_type status;
  uint32_t insn;
};

// Runs one relocation on a local word and returns the status together with the word, since the
// field can be written even when the status is overflow. `howto_name` must be one the target
// knows, as the description is used at once.
applied apply(qel *file, const char *howto_name, uint32_t insn, qel_vma target,
              qel_vma place) {
  asection section{};
  section.name = ".text";
  section.size = 4;
  section.owner = file;
  // The section is its own output section at offset zero, so its address in the output is simply
  // `place`.
  section.output_section = &section;
  section.vma = place;
  asection target_section = section;
  target_section.vma = 0;
  // The copy still names `section` as its output. Pointing it at itself, with address zero, makes
  // the symbol's final address `target` and not `place + target`.
  target_section.output_section = &target_section;
  asymbol symbol{};
  symbol.name = "target";
  symbol.section = &target_section;
  symbol.value = target;
  symbol.flags = SYMBOL_GLOBAL;
  asymbol *symbols[] = {&symbol};
  arelent r{};
  r.symbol = symbols;
  r.howto = file->target->howto_by_name(file, howto_name);
  qel_byte data[4];
  file->target->data_put32(insn, data);
  char *message = nullptr;
  applied a;
  a.status = r.howto->special_function(file, &r, &symbol, data, &section, nullptr,
                                       &message);
  a.insn = uint32_t(file->target->data_get32(data));
  return a;
}

TEST(CoffReloc, SpecialFunctionsFillInstructionFields) {
  opened f(fixture("obj"));
  ASSERT_TRUE(f.ok());
  struct row {
    const char *howto;
    uint32_t insn;
    qel_vma target, place;
    qel_reloc_status_type status;
    uint32_t expected;
  } rows[] = {
      // adrp x0: the difference 0x3000 shifted by 12 (immlo 3).
      {"IMAGE_REL_ARM64_PAGEBASE_REL21", 0x90000000, 0x4000, 0x1000,
       RELOC_STATUS_OK, 0xf0000000},
      // adr x1 forward 8 bytes: immlo 0, immhi 2.
      {"IMAGE_REL_ARM64_REL21", 0x10000001, 0x1008, 0x1000, RELOC_STATUS_OK,
       0x10000041},
      // adr one step past its range.
      {"IMAGE_REL_ARM64_REL21", 0x10000001, 0x101000, 0x1000,
       RELOC_STATUS_OVERFLOW, 0x10800001},
      // ldr x0, [x1, #:lo12:] with 0x18: scale 3, imm12 3; the page bits
      // of the address stay out of the field.
      {"IMAGE_REL_ARM64_PAGEOFFSET_12L", 0xf9400020, 0x2018, 0, RELOC_STATUS_OK,
       0xf9400c20},
      // the same on a misaligned target.
      {"IMAGE_REL_ARM64_PAGEOFFSET_12L", 0xf9400020, 0x2014, 0,
       RELOC_STATUS_OVERFLOW, 0xf9400820},
      // ldr q0 (128-bit): scale 4.
      {"IMAGE_REL_ARM64_PAGEOFFSET_12L", 0x3dc00020, 0x2030, 0, RELOC_STATUS_OK,
       0x3dc00c20},
  };
  // An out-of-range ADR is still stored: 0x101000 - 0x1000 is 0x100000, whose upper part 0x40000
  // shifted left by 5 gives 0x800000, so 0x10000001 becomes 0x10800001. The misaligned load
  // likewise gets 0x14 >> 3 = 2 in its field.
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.howto) + " " + std::to_string(r.target));
    applied a = apply(f.file(), r.howto, r.insn, r.target, r.place);
    EXPECT_EQ(a.status, r.status);
    EXPECT_EQ(a.insn, r.expected) << std::hex << a.insn;
  }
}

TEST(CoffReloc, ImageRelativeNeedsAPeOutput) {
  opened f(fixture("obj"));
  ASSERT_TRUE(f.ok());
  qel *file = f.file();
  // Against an ELF-flavoured output section owner the result is dangerous.
  qel *elf = qel_open_read(fixture("obj").c_str(), "elf64-littleaarch64");
  ASSERT_NE(elf, nullptr);
  // The owner of the output section decides here: `out` belongs to the ELF file, while the
  // relocation and its input section stay COFF.
  asection out{};
  out.owner = elf;
  asection section{};
  section.size = 4;
  section.owner = file;
  section.output_section = &out;
  asymbol symbol{};
  symbol.section = &section;
  asymbol *symbols[] = {&symbol};
  arelent r{};
  r.symbol = symbols;
  r.howto = file->target->howto_by_name(file, "IMAGE_REL_ARM64_ADDR32NB");
  qel_byte data[4] = {};
  char *message = nullptr;
  EXPECT_EQ(r.howto->special_function(file, &r, &symbol, data, &section, nullptr,
                                      &message),
            RELOC_STATUS_DANGEROUS);
  EXPECT_STREQ(message, "unsupported");
  qel_close_file(elf);
}

}  // namespace

namespace {

TEST(CoffReloc, InternalRelocationsForTheLinker) {
  opened f(fixture("obj"));
  ASSERT_TRUE(f.ok());
  qel *file = f.file();
  std::vector<asymbol *> symbols = f.symbols();
  asection *text = qel_section_named(file, ".text");
  ASSERT_GT(text->reloc_count, 0u);
  // The first `true` asks for the result to be kept, so the repeated call below must answer the
  // same pointer.
  internal_reloc *cached = _qel_coff_read_internal_relocs(file, text, true, nullptr,
                                                          false, nullptr);
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(_qel_coff_read_internal_relocs(file, text, true, nullptr, false, nullptr),
            cached);
  std::vector<internal_reloc> copy(text->reloc_count);
  // With no caching asked for and a caller's buffer given, the entries land in `copy` and its
  // address is the answer.
  ASSERT_EQ(_qel_coff_read_internal_relocs(file, text, false, nullptr, true, copy.data()),
            copy.data());
  std::vector<arelent *> relocs(text->reloc_count + 1);
  ASSERT_EQ(qel_read_section_relocs(file, text, relocs.data(), symbols.data()),
            long(text->reloc_count));
  for (uint32_t i = 0; i < text->reloc_count; i++) {
    // Internal addresses include the section's own address, generic ones count from the section's
    // start.
    EXPECT_EQ(copy[i].address, relocs[i]->address + text->vma);
    EXPECT_EQ(copy[i].type, relocs[i]->howto->type);
    qel_vma addend;
    EXPECT_EQ(pei_howto_for_type(file, text, &copy[i], nullptr, nullptr, &addend),
              relocs[i]->howto);
    // The internal index counts entries of the file's symbol table; convert_table turns it into an
    // index into `symbols`.
    EXPECT_EQ(*relocs[i]->symbol,
              symbols[coff_data(file)->convert_table[copy[i].symbol_index]]);
  }
  internal_reloc unsupported{};
  unsupported.type = 11;  // IMAGE_REL_ARM64_SECREL_LOW12L: no link description
  // Starts at 1 so that the zero checked below proves the addend is cleared even when the lookup
  // answers null.
  qel_vma addend = 1;
  EXPECT_EQ(pei_howto_for_type(file, text, &unsupported, nullptr, nullptr, &addend),
            nullptr);
  EXPECT_EQ(addend, 0u);
}

}  // namespace
