// The ARM back end's hooks called directly: machine choice from
// attributes and the ident note, symbol branch types both ways, kept
// mapping symbols, the exception-index section type, function extents,
// private-flag printing, attribute hooks, relocation descriptions and the
// link table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "objfile/arm/elf32-arm.h"
#include "objfile/elf/elf-common.h"
#include "objfile/elf/elf-relocs.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"
#include "objfile/reloc-names.h"
#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

// Checks the ARM back end by calling its functions directly with small inputs and comparing the
// results with fixed expectations. Most tests assemble a few lines with llvm-mc, open the object
// through the library and then use that open file as the context for hooks fed hand-made symbols,
// sections, headers or relocation entries. Several tests change the open file's flags or header in
// memory, so they depend on the order of their steps. The link-table test makes output files
// instead, and the PLT test links a shared object and overwrites its PLT bytes before reading it
// back.
class ArmHooks : public testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so the scratch directory object is not
  // shared between tests.
  testlib::scratch_dir dir{"arm-hooks"};

  // Assembles `source` for `triple` and opens the object.
  qel *assemble(const std::string &source, const char *triple = "armv7-none-eabi") {
    // The names are fixed, so a second call in the same test overwrites the first source and
    // object. A test that assembles in a loop closes each file before the next call.
    std::string s = dir.file("x.s"), o = dir.file("x.o");
    FILE *f = fopen(s.c_str(), "w");
    if (!f) return nullptr;
    fputs(source.c_str(), f);
    fclose(f);
    std::string out;
    int status = 0;
    // The redirection puts the assembler's error messages into the captured output, which becomes
    // the failure text below.
    testlib::shell_capture(std::string("llvm-mc-19 -filetype=obj -triple=") + triple + " '" +
                               s + "' -o '" + o + "' 2>&1",
                           out, status);
    if (status != 0) {
      ADD_FAILURE() << out;
      return nullptr;
    }
    qel *file = qel_open_read(o.c_str(), nullptr);
    if (!file || !qel_identify_format(file, FORMAT_OBJECT)) {
      ADD_FAILURE() << "not identified";
      return nullptr;
    }
    // The caller owns the open file and must close it. On the paths above the result is nullptr,
    // so callers assert on it before using it.
    return file;
  }
};

// Attribute 6 settles the machine in most rows, but for value 4 attributes 5 and 11 refine it:
// alone it gives 9, with "XSCALE" 10, with "IWMMXT" 12, and with "XSCALE" plus attribute 11 set to
// 2 it gives 13. Two values may share a machine, as 14 and 19 both give 23.
TEST_F(ArmHooks, MachineComesFromTheNoteOrTheAttributes) {
  // In the note row the three words are the name size, description size and type. "arch: " with
  // two zero bytes fills the 8 bytes of the name, and "armv5t" with two zero bytes the 8 of the
  // description. Attribute 6 with value 10 would give 19, as in the first row, so the expected 8
  // can only come from the note.
  const struct {
    const char *directives;
    uint64_t machine;
  } cases[] = {
      {".eabi_attribute 6, 10\n", 19},
      {".eabi_attribute 6, 4\n.eabi_attribute 5, \"XSCALE\"\n.eabi_attribute 11, 2\n", 13},
      {".eabi_attribute 6, 4\n.eabi_attribute 5, \"XSCALE\"\n", 10},
      {".eabi_attribute 6, 4\n.eabi_attribute 5, \"IWMMXT\"\n", 12},
      {".eabi_attribute 6, 4\n", 9},
      {".eabi_attribute 6, 2\n", 6},
      {".eabi_attribute 6, 14\n", 23},
      {".eabi_attribute 6, 21\n", 27},
      {".eabi_attribute 6, 22\n", 28},
      {".eabi_attribute 6, 19\n", 23},
      // The note wins over the attributes.
      {".eabi_attribute 6, 10\n"
       ".section .note.gnu.arm.ident,\"a\",%note\n"
       ".long 8, 8, 1\n.ascii \"arch: \\0\\0\"\n.ascii \"armv5t\\0\\0\"\n",
       8},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.directives);
    // The directives come first because the note row switches to another section. The ".text"
    // after them switches back, so that the instruction does not land in the note.
    qel *file = assemble(std::string(c.directives) + ".text\nnop\n");
    ASSERT_TRUE(file);
    EXPECT_EQ(qel_arch_of(file), unsigned(ARCH_ARM));
    EXPECT_EQ(qel_machine_of(file), c.machine);
    qel_close_file(file);
  }
}

TEST_F(ArmHooks, ThumbFunctionsCarryTheirBranchTypeBothWays) {
  qel *file = assemble(".text\nnop\n");
  ASSERT_TRUE(file);
  // Builds a 16-byte ELF32 symbol entry: the value at offset 4, the info byte at 12 and the
  // section index at 14. Name, size and other stay zero.
  auto raw = [](uint32_t value, uint8_t info, uint16_t shndx) {
    unsigned char b[16] = {};
    memcpy(b + 4, &value, 4);  // little endian host and file
    b[12] = info;
    memcpy(b + 14, &shndx, 2);
    // The length is passed because the entry contains zero bytes, at which a string built from the
    // pointer alone would end.
    return std::string(reinterpret_cast<char *>(b), 16);
  };
  // For STT_FUNC and STT_GNU_IFUNC bit 0 is moved out of the address into the branch type: 0x1001
  // reads as 0x1000 plus BRANCH_TO_THUMB. STT_ARM_TFUNC already says Thumb by its type, so its
  // value 0x3001 is kept and the type becomes STT_FUNC. An odd address of an object is plain data
  // and stays 0x4001.
  const struct {
    uint32_t value;
    uint8_t info;
    uint32_t read_value;
    uint8_t read_type;
    uint8_t branch;
  } cases[] = {
      {0x1001, (1 << 4) | STT_FUNC, 0x1000, STT_FUNC, BRANCH_TO_THUMB},
      {0x1000, (1 << 4) | STT_FUNC, 0x1000, STT_FUNC, BRANCH_TO_ARM},
      {0x1001, (1 << 4) | STT_GNU_IFUNC, 0x1000, STT_GNU_IFUNC, BRANCH_TO_THUMB},
      {0x2000, STT_SECTION, 0x2000, STT_SECTION, BRANCH_LONG},
      {0x3001, (2 << 4) | STT_ARM_TFUNC, 0x3001, STT_FUNC, BRANCH_TO_THUMB},
      {0x4001, (1 << 4) | STT_OBJECT, 0x4001, STT_OBJECT, BRANCH_UNKNOWN},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    std::string in = raw(c.value, c.info, 1);
    Elf_Internal_Sym sym{};
    ASSERT_TRUE(elf32_arm_swap_symbol_in_branch(file, in.data(), nullptr, &sym));
    EXPECT_EQ(sym.st_value, c.read_value);
    EXPECT_EQ(elf_st_type(sym.st_info), c.read_type);
    // The binding sits in the upper four bits of the info byte and must survive a change of type:
    // the STT_ARM_TFUNC row has binding 2 before and after it becomes STT_FUNC.
    EXPECT_EQ(elf_st_bind(sym.st_info), unsigned(c.info >> 4));
    EXPECT_EQ(sym.st_target_internal, c.branch);
  }
  // Library symbol types of the ARM-specific ELF types.
  Elf_Internal_Sym typed{};
  // The second argument is the type proposed for the symbol. STT_ARM_TFUNC replaces a proposed
  // STT_FUNC, STT_ARM_16BIT replaces STT_NOTYPE but yields to STT_OBJECT and STT_TLS, and an
  // ordinary STT_FUNC leaves the proposal as it is.
  typed.st_info = STT_ARM_TFUNC;
  EXPECT_EQ(elf32_arm_adjust_symbol_type(&typed, STT_FUNC), int(STT_ARM_TFUNC));
  typed.st_info = STT_ARM_16BIT;
  EXPECT_EQ(elf32_arm_adjust_symbol_type(&typed, STT_NOTYPE), int(STT_ARM_16BIT));
  EXPECT_EQ(elf32_arm_adjust_symbol_type(&typed, STT_OBJECT), int(STT_OBJECT));
  EXPECT_EQ(elf32_arm_adjust_symbol_type(&typed, STT_TLS), int(STT_TLS));
  typed.st_info = STT_FUNC;
  EXPECT_EQ(elf32_arm_adjust_symbol_type(&typed, STT_OBJECT), int(STT_OBJECT));

  // Written back, a defined Thumb function regains bit 0; an undefined
  // one does not.
  Elf_Internal_Sym sym{};
  // The address is held even, with the Thumb state only in st_target_internal. Writing must join
  // the two again, 0x1000 becoming 0x1001, or a reader of the output would take the function for
  // ARM code.
  sym.st_value = 0x1000;
  sym.st_info = (1 << 4) | STT_FUNC;
  sym.st_shndx = 1;
  sym.st_target_internal = BRANCH_TO_THUMB;
  unsigned char out[16];
  elf32_arm_swap_symbol_out_branch(file, &sym, out, nullptr);
  uint32_t value;
  memcpy(&value, out + 4, 4);
  EXPECT_EQ(value, 0x1001u);
  // Only the section index changes between the two writes, so the missing bit 0 in the second
  // result is due to the symbol being undefined.
  sym.st_shndx = SHN_UNDEF;
  elf32_arm_swap_symbol_out_branch(file, &sym, out, nullptr);
  memcpy(&value, out + 4, 4);
  EXPECT_EQ(value, 0x1000u);
  qel_close_file(file);
}

TEST_F(ArmHooks, MappingSymbolsAreKeptInObjectsOnly) {
  qel *file = assemble(".text\nnop\n");
  ASSERT_TRUE(file);
  asection *text = qel_section_named(file, ".text");
  ASSERT_TRUE(text);
  // After the '$' and the letter the name must end or go on with a dot: "$t.1" is kept but "$tx"
  // is not. "$b" has the right shape, but its letter is not one of those kept.
  for (auto [name, kept] : {std::pair{"$t.1", true}, std::pair{"$x", true},
                            std::pair{"$a", true}, std::pair{"$d.x", true},
                            std::pair{"$b", false}, std::pair{"$tx", false},
                            std::pair{"main", false}}) {
    SCOPED_TRACE(name);
    asymbol s{};
    s.name = name;
    s.section = text;
    elf32_arm_keep_mapping_symbol(file, &s);
    EXPECT_EQ((s.flags & SYMBOL_KEEP) != 0, kept);
    // The mark from the first call is cleared, so that a mark seen after the second call could
    // only come from that call.
    s.flags = 0;
    file->flags |= FILE_EXECUTABLE;
    elf32_arm_keep_mapping_symbol(file, &s);
    EXPECT_EQ(s.flags & SYMBOL_KEEP, 0u);
    // The file is shared by all rows, so the executable flag is taken off again before the next
    // name is tried as part of an object.
    file->flags &= ~FILE_EXECUTABLE;
  }
  // Special symbols: '$' and any lower-case letter.
  asymbol s{};
  // This test is wider than the one for kept symbols: "$b" is special here although it was not
  // kept above. The rule for what follows the letter is the same, so "$tt" fails.
  for (auto [name, special] : {std::pair{"$b", true}, std::pair{"$f.2", true},
                               std::pair{"$B", false}, std::pair{"$tt", false}}) {
    s.name = name;
    EXPECT_EQ(elf32_arm_is_special_symbol(file, &s), special) << name;
  }
  qel_close_file(file);
}

TEST_F(ArmHooks, SectionTypesAndFunctionExtents) {
  // The "y" among the section flags asks the assembler for SHF_ARM_PURECODE. Only the second
  // section has it, which lets .text serve as the counterexample.
  qel *file = assemble(".text\nnop\n.section .text.pure,\"axy\",%progbits\nnop\n",
                       "thumbv7m-none-eabi");
  ASSERT_TRUE(file);
  asection *text = qel_section_named(file, ".text");
  ASSERT_TRUE(text);
  // Read: SHF_ARM_PURECODE becomes the library's pure-code flag.
  asection *pure = qel_section_named(file, ".text.pure");
  ASSERT_TRUE(pure);
  EXPECT_NE(pure->flags & SECTION_PURE_CODE, 0u);
  EXPECT_EQ(text->flags & SECTION_PURE_CODE, 0u);
  // Works on a copy of the section record, so that the new name and flags do not alter the open
  // file's .text, which is used again further down.
  asection exidx = *text;
  exidx.name = ".ARM.exidx.text.start";
  Elf_Internal_Shdr header{};
  // Type 1 is SHT_PROGBITS, the ordinary type. The hook has to replace it on the strength of the
  // section's name, here the .ARM.exidx prefix followed by the name of a code section.
  header.sh_type = 1;
  EXPECT_TRUE(elf32_arm_fix_section_type(file, &header, &exidx));
  EXPECT_EQ(header.sh_type, SHT_ARM_EXIDX);
  EXPECT_EQ(header.sh_flags, SHF_LINK_ORDER);
  exidx.name = ".text";
  exidx.flags |= SECTION_PURE_CODE;
  // Clears the type and SHF_LINK_ORDER left by the first call; otherwise the flags could not equal
  // SHF_ARM_PURECODE alone.
  header = {};
  elf32_arm_fix_section_type(file, &header, &exidx);
  EXPECT_EQ(header.sh_flags, SHF_ARM_PURECODE);
  char purecode[] = "SHF_ARM_PURECODE", other[] = "SHF_WRITE";
  EXPECT_EQ(elf32_arm_section_flag_for_name(purecode), flagword(SHF_ARM_PURECODE));
  EXPECT_EQ(elf32_arm_section_flag_for_name(other), 0u);

  // A Thumb function of size 0 in the looked-up section spans one byte.
  elf_symbol_record f{};
  f.symbol.name = "fn";
  f.symbol.owner = file;
  f.symbol.section = text;
  f.symbol.value = 8;
  f.symbol.flags = SYMBOL_GLOBAL;
  f.internal_elf_sym.st_info = (1 << 4) | STT_FUNC;
  qel_vma at = 0;
  // A size of 0 is the answer for a symbol that is no function, as the object and "$t" below show.
  // A function of unknown size must therefore report 1, and its start, 8, comes back through the
  // last argument.
  EXPECT_EQ(elf32_arm_function_symbol_size(&f.symbol, text, &at), 1u);
  EXPECT_EQ(at, 8u);
  f.internal_elf_sym.st_info = (1 << 4) | STT_OBJECT;
  EXPECT_EQ(elf32_arm_function_symbol_size(&f.symbol, text, &at), 0u);
  f.internal_elf_sym.st_info = STT_NOTYPE;
  f.symbol.flags = SYMBOL_LOCAL;
  f.symbol.name = "$t";
  EXPECT_EQ(elf32_arm_function_symbol_size(&f.symbol, text, &at), 0u);
  qel_close_file(file);
}

TEST_F(ArmHooks, PrivateFlagsPrintByEabiVersion) {
  qel *file = assemble(".text\nnop\n");
  ASSERT_TRUE(file);
  // The top byte is the EABI version, and the lower bits are read according to it. 0x4 means a
  // sorted symbol table under version 2 but interworking under version 0; 0x400 means hard-float
  // under version 5 but the VFP format under version 0. In 0x5000202, 0x200 is soft-float and the
  // remaining 0x2 has no meaning in version 5, hence the note about unrecognised bits.
  const struct {
    uint32_t flags;
    const char *text;
  } cases[] = {
      {0x5000202, "private flags = 0x5000202: [Version5 EABI] [soft-float ABI] "
                  "<Unrecognised flag bits set>\n"},
      {0x5800400, "private flags = 0x5800400: [Version5 EABI] [hard-float ABI] [BE8]\n"},
      {0x4400000, "private flags = 0x4400000: [Version4 EABI] [LE8]\n"},
      {0x2000014, "private flags = 0x2000014: [Version2 EABI] [sorted symbol table] "
                  "[mapping symbols precede others]\n"},
      {0x1000000, "private flags = 0x1000000: [Version1 EABI] [unsorted symbol table]\n"},
      {0x0000004, "private flags = 0x4: [interworking enabled] [APCS-32] [FPA float format]\n"},
      {0x0000428, "private flags = 0x428: [APCS-26] [VFP float format] "
                  "[position independent]\n"},
      {0x5000021, "private flags = 0x5000021: [Version5 EABI] [relocatable executable] "
                  "[position independent]\n"},
      {0x9000000, "private flags = 0x9000000: <EABI version unrecognised>\n"},
  };
  for (const auto &c : cases) {
    // The hook reads the flags from the open file's header in memory, so one assembled object
    // serves for all the rows.
    elf_elfheader(file)->e_flags = c.flags;
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    ASSERT_TRUE(stream);
    EXPECT_TRUE(elf32_arm_print_e_flags(file, stream));
    // The stream must be closed before the buffer is read, since closing flushes it and sets the
    // final pointer and size. The buffer then belongs to the caller, who frees it after copying.
    fclose(stream);
    std::string printed(text, size);
    free(text);
    // Anything printed ahead of "private flags" is left out of the comparison. If that text is
    // missing, substr throws and the test fails.
    std::string last = printed.substr(printed.find("private flags"));
    EXPECT_EQ(last, c.text);
  }
  qel_close_file(file);
}

TEST_F(ArmHooks, AttributeValueKindsOutputOrderAndUnknownTags) {
  // The results are sets of bits: 1 stands for a number and 2 for text, so 3 for tag 32 means that
  // it carries both. Tag 5, given as text in the machine test, yields 2, and tag 6, given as a
  // number, yields 1.
  EXPECT_EQ(elf32_arm_attribute_value_kind(32), 3);
  EXPECT_EQ(elf32_arm_attribute_value_kind(64), 5);
  EXPECT_EQ(elf32_arm_attribute_value_kind(4), 2);
  EXPECT_EQ(elf32_arm_attribute_value_kind(5), 2);
  EXPECT_EQ(elf32_arm_attribute_value_kind(6), 1);
  EXPECT_EQ(elf32_arm_attribute_value_kind(67), 2);
  EXPECT_EQ(elf32_arm_attribute_value_kind(68), 1);
  // Tags 67 and 64 are written ahead of the rest, and the others move up to make room. Position 4
  // gives tag 2 and position 65 gives 63, a shift of two; past tag 64 the shift is one, so 66
  // gives 65; from 68 on position and tag agree.
  const std::pair<int, int> order[] = {{2, 67}, {3, 64}, {4, 2}, {65, 63},
                                       {66, 65}, {67, 66}, {68, 68}, {80, 80}};
  for (auto [position, tag] : order)
    EXPECT_EQ(elf32_arm_attribute_output_order(position), tag) << position;
  qel *file = assemble(".text\nnop\n");
  ASSERT_TRUE(file);
  // The last error is reset so that the check after the accepted tag cannot see one left by an
  // earlier call.
  qel_set_error(QEL_E_OK);
  // By the ARM EABI's rule a reader may ignore an unknown tag whose number modulo 128 is 64 or
  // more, but must understand a lower one. So 71 passes without an error, while 53 is refused.
  EXPECT_TRUE(elf32_arm_report_unknown_attribute(file, 71));
  EXPECT_EQ(qel_last_error(), QEL_E_OK);
  EXPECT_FALSE(elf32_arm_report_unknown_attribute(file, 53));
  EXPECT_EQ(qel_last_error(), QEL_E_BAD_VALUE);
  qel_close_file(file);
}

TEST_F(ArmHooks, RelocationLookupsByTypeCodeAndName) {
  qel *file = assemble(".text\nnop\n");
  ASSERT_TRUE(file);
  // By REL entry type.
  const struct {
    // The rows probe both edges of the gaps in the numbering: 138 exists and 139 does not, 159
    // does not and 160 does, and likewise at 167/168 and 251/252. Type 99 has a description but no
    // name.
    unsigned type;
    bool found;
    const char *name;
  } types[] = {
      {0, true, "R_ARM_NONE"},       {28, true, "R_ARM_CALL"},
      {99, true, nullptr},           {138, true, "R_ARM_THM_BF18"},
      {139, false, nullptr},         {159, false, nullptr},
      {160, true, "R_ARM_IRELATIVE"}, {167, true, "R_ARM_TLS_IE32_FDPIC"},
      {168, false, nullptr},         {251, false, nullptr},
      {252, true, "R_ARM_RREL32"},   {255, true, "R_ARM_RBASE"},
  };
  for (const auto &t : types) {
    SCOPED_TRACE(t.type);
    arelent entry{};
    Elf_Internal_Rela rela{};
    // In ELF32 the low 8 bits of r_info hold the type and the rest the symbol index. The index 7
    // is there to show that the lookup ignores it: for type 28 the field is 0x71c.
    rela.r_info = (7u << 8) | t.type;
    qel_set_error(QEL_E_OK);
    EXPECT_EQ(elf32_arm_set_reloc_howto(file, &entry, &rela), t.found);
    if (!t.found) {
      EXPECT_EQ(entry.howto, nullptr);
      EXPECT_EQ(qel_last_error(), QEL_E_BAD_VALUE);
      continue;
    }
    ASSERT_TRUE(entry.howto);
    EXPECT_EQ(entry.howto->type, t.type);
    if (t.name) {
      EXPECT_STREQ(entry.howto->name, t.name);
    } else {
      EXPECT_EQ(entry.howto->name, nullptr);
      EXPECT_EQ(entry.howto->size, 1u);
    }
  }
  // Rows that differ from their neighbours.
  const reloc_howto_type *h = elf32_arm_howto_from_type(4);
  EXPECT_EQ(h->size, 1u);
  EXPECT_EQ(h->bit_size, 32u);
  h = elf32_arm_howto_from_type(12);
  EXPECT_EQ(h->right_shift, 1u);
  EXPECT_EQ(elf32_arm_howto_from_type(52)->overflow_rule, unsigned(OVERFLOW_UNSIGNED));
  // pc_offset and pc_relative are separate properties: type 41 has the first without the second.
  EXPECT_TRUE(elf32_arm_howto_from_type(41)->pc_offset);
  EXPECT_FALSE(elf32_arm_howto_from_type(41)->pc_relative);
  EXPECT_FALSE(elf32_arm_howto_from_type(56)->pc_offset);
  EXPECT_EQ(elf32_arm_howto_from_type(164)->bit_size, 64u);
  EXPECT_EQ(elf32_arm_howto_from_type(164)->source_mask, 0u);
  EXPECT_EQ(elf32_arm_howto_from_type(100)->special_function, qel_elf_reloc_accept);
  EXPECT_EQ(elf32_arm_howto_from_type(104)->special_function, nullptr);

  // By library code.
  const std::pair<qel_reloc_code_real_type, unsigned> codes[] = {
      {QEL_RELOC_THUMB_PCREL_BRANCH23, 10}, {QEL_RELOC_IRELATIVE, 160},
      {QEL_RELOC_ARM_THUMB_BF17, 136},      {QEL_RELOC_32, 2},
      {QEL_RELOC_ARM_LDR_PC_G0, 4},         {QEL_RELOC_ARM_TLS_IE32_FDPIC, 167},
      {QEL_RELOC_NONE, 0},                  {QEL_RELOC_VTABLE_ENTRY, 100},
  };
  for (auto [code, type] : codes) {
    const reloc_howto_type *r = elf32_arm_howto_for_code(nullptr, code);
    ASSERT_TRUE(r) << code;
    EXPECT_EQ(r->type, type) << code;
  }
  // A library code with no ARM counterpart gives nullptr, not a default description, so callers
  // must check the result.
  EXPECT_EQ(elf32_arm_howto_for_code(nullptr, QEL_RELOC_64), nullptr);

  // By name, without regard to case.
  EXPECT_EQ(elf32_arm_howto_for_name(nullptr, "r_arm_call")->type, 28u);
  EXPECT_EQ(elf32_arm_howto_for_name(nullptr, "R_ARM_RBASE")->type, 255u);
  EXPECT_EQ(elf32_arm_howto_for_name(nullptr, "R_ARM_FUNCDESC_VALUE")->type, 164u);
  EXPECT_EQ(elf32_arm_howto_for_name(nullptr, ""), nullptr);
  EXPECT_EQ(elf32_arm_howto_for_name(nullptr, "R_ARM_NOPE"), nullptr);
  // Every named description is found by its own name.
  for (unsigned type = 0; type < 256; ++type) {
    const reloc_howto_type *r = elf32_arm_howto_from_type(type);
    if (!r || !r->name) continue;
    EXPECT_EQ(elf32_arm_howto_for_name(nullptr, r->name), r) << r->name;
  }
  qel_close_file(file);
}

TEST(ArmLinkTable, ConstructorsSetThePltSizesAndFdpic) {
  testlib::scratch_dir dir("arm-link");
  // The FDPIC vectors are not in the target list: reached as a vector.
  for (auto [target, fdpic] : {std::pair{&arm_elf32_le_vec, 0}, std::pair{&arm_elf32_be_vec, 0},
                               std::pair{&arm_elf32_fdpic_le_vec, 1},
                               std::pair{&arm_elf32_fdpic_be_vec, 1}}) {
    SCOPED_TRACE(target->name);
    qel *output = qel_open_write(dir.file("out.o").c_str(), "elf32-littlearm");
    ASSERT_TRUE(output);
    // The target is replaced before the format is started, so that everything set up from then on,
    // the link table included, comes from the vector under test and not from the one named at
    // opening.
    output->target = target;
    ASSERT_TRUE(qel_start_format(output, FORMAT_OBJECT));
    qel_link_symbol_table *t = output->target->new_link_table(output);
    ASSERT_TRUE(t);
    // The cast holds only as long as the generic table is at the very start of the ARM table. The
    // same goes for the symbol entry below.
    auto *arm = reinterpret_cast<elf32_arm_linker_table *>(t);
    EXPECT_EQ(arm->root.target_id, ARM_ELF_BACKEND_ID);
    EXPECT_EQ(arm->plt_header_size, 20u);
    EXPECT_EQ(arm->plt_entry_size, 12u);
    EXPECT_EQ(arm->use_rel, 1);
    EXPECT_EQ(arm->output_file, output);
    EXPECT_EQ(arm->fdpic, fdpic);
    EXPECT_EQ(arm->vfp11_fix_mode, VFP11_FIX_NONE);
    qel_link_info link{};
    link.hash = t;
    link.output_file = output;
    EXPECT_TRUE(elf32_arm_accept_symbol_in_link(output, &link, nullptr, nullptr, nullptr,
                                                nullptr, nullptr));
    // The table is new, so "sym" cannot be in it yet and the lookup has to create it. The values
    // checked afterwards are therefore those a fresh entry starts with: no dynamic index and no
    // stub cache.
    auto *h = reinterpret_cast<elf32_arm_linker_entry *>(
        qel_link_symbol_lookup(t, "sym", true, true, false));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->root.dynamic_index, -1);
    EXPECT_EQ(h->stub_cache, nullptr);
    // Freeing must also clear the output file's pointer to the table. From here on t, arm and h
    // are dangling and must not be used.
    t->free_table(output);
    EXPECT_EQ(output->link_table, nullptr);
    qel_close_without_writing(output);
  }
}

}  // namespace

namespace {

// Returns one "value name" string for each synthetic symbol. A negative count from the library
// becomes the single entry "failed", which keeps an error apart from an empty list.
std::vector<std::string> plt_symbols(const std::string &path) {
  std::vector<std::string> out;
  qel *file = qel_open_read(path.c_str(), nullptr);
  if (!file || !qel_identify_format(file, FORMAT_OBJECT)) {
    ADD_FAILURE() << "not identified";
    if (file) qel_close_file(file);
    return out;
  }
  long room = file->target->dynamic_symbol_table_bytes(file);
  // The extra slot keeps the vector from being empty when the file has no dynamic symbols or the
  // size query fails, and leaves room beyond the reported size otherwise.
  std::vector<asymbol *> dynamic(room > 0 ? size_t(room) / sizeof(asymbol *) + 1 : 1);
  long count = room > 0 ? file->target->read_dynamic_symbols(file, dynamic.data()) : 0;
  asymbol *made = nullptr;
  long n = file->target->make_synthetic_symbols(file, 0, nullptr, count, dynamic.data(), &made);
  for (long i = 0; i < n; ++i) {
    char text[128];
    snprintf(text, sizeof text, "0x%llx %s", (unsigned long long)made[i].value, made[i].name);
    out.push_back(text);
  }
  if (n < 0) out.push_back("failed");
  // The strings were copied into the result above, so the symbols can go now. With no symbols made
  // the pointer is still null, and freeing that does nothing.
  free(made);
  qel_close_file(file);
  return out;
}

}  // namespace

// The PLT of a shared object rewritten to the recognised forms: an ARM
// header, a 12-byte entry, then a Thumb stub before the next one.
TEST_F(ArmHooks, PltEntriesAreNamedByTheirFirstWords) {
  std::string c = dir.file("lib.c"), o = dir.file("lib.o"), so = dir.file("lib.so");
  FILE *f = fopen(c.c_str(), "w");
  ASSERT_TRUE(f);
  // Two imported functions give the library two PLT entries, in the order in which the expected
  // names appear below.
  fputs("extern int imported(int);\nextern int other(int);\n"
        "int exported(int x) { return imported(x) + other(x); }\n",
        f);
  fclose(f);
  std::string out;
  int status = 0;
  // The exit status is that of the last command that ran: a failed compile or link stops the
  // chain, and grep fails when there is no .plt row, so the assertion below covers all of these.
  testlib::shell_capture("clang-19 --target=armv7a-linux-gnueabihf -fPIC -O1 -c '" + c +
                             "' -o '" + o + "' && ld.lld-19 -shared '" + o + "' -o '" + so +
                             "' 2>&1 && llvm-readelf-19 -SW '" + so + "' | grep ' .plt '",
                         out, status);
  ASSERT_EQ(status, 0) << out;
  // "[ n] .plt PROGBITS address offset size ..."
  unsigned long address = 0, offset = 0, size = 0;
  const char *p = strstr(out.c_str(), "PROGBITS");
  ASSERT_TRUE(p);
  ASSERT_EQ(sscanf(p, "PROGBITS %lx %lx %lx", &address, &offset, &size), 3);
  // The patch is twelve words, 48 bytes. In a smaller section it would run over whatever follows
  // in the file.
  ASSERT_GE(size, 48u);
  // The header is five words, so the first entry starts at 20, or 0x14, and its three words end at
  // 0x20. There the Thumb stub stands, two halfwords (bx pc and a no-op) in one word, with its ARM
  // entry at 0x24. The second symbol is placed on the stub, hence 0x20 in the expected list.
  const uint32_t words[] = {0xe52de004, 0xe59fe004, 0xe08fe00e, 0xe5bef008, 0,
                            0xe28fc600, 0xe28cca20, 0xe5bcf000,
                            0x46c04778, 0xe28fc600, 0xe28cca20, 0xe5bcf000};
  // Opened for update, because a plain write mode would truncate the library and lose everything
  // but the patch.
  FILE *image = fopen(so.c_str(), "r+b");
  ASSERT_TRUE(image);
  fseek(image, long(offset), SEEK_SET);
  fwrite(words, sizeof words, 1, image);  // little-endian host and file
  fclose(image);
  EXPECT_EQ(plt_symbols(so),
            (std::vector<std::string>{"0x14 imported@plt", "0x20 other@plt"}));

  // An unrecognised header fails; an unrecognised entry ends the list.
  image = fopen(so.c_str(), "r+b");
  ASSERT_TRUE(image);
  const uint32_t broken = 0xe1a00000;
  // Offset 32 is 0x20, the stub word of the second entry. The first entry stays intact, so its
  // name must still be reported.
  fseek(image, long(offset + 32), SEEK_SET);
  fwrite(&broken, 4, 1, image);
  fclose(image);
  EXPECT_EQ(plt_symbols(so), (std::vector<std::string>{"0x14 imported@plt"}));
  image = fopen(so.c_str(), "r+b");
  ASSERT_TRUE(image);
  // Now the header's first word is replaced as well. Without a known header the position of the
  // first entry cannot be told, so the result is an error and not a shorter list.
  fseek(image, long(offset), SEEK_SET);
  fwrite(&broken, 4, 1, image);
  fclose(image);
  EXPECT_EQ(plt_symbols(so), (std::vector<std::string>{"failed"}));

  // Objects have no PLT symbols.
  EXPECT_TRUE(plt_symbols(o).empty());
}
