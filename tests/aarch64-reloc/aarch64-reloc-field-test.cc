// Edge cases of the AArch64 relocation fields, as tables: the values the
// codes compute, the overflow and alignment checks of each field, the
// MOVZ/MOVN choice, the byte order of data and instruction fields, the GOT
// access kinds and the rewrites of TLS sequences.
#include <gtest/gtest.h>

#include "objfile/aarch64/aarch64-howto.h"
#include "objfile/aarch64/aarch64-reloc-apply.h"
#include "objfile/qel-util.h"
#include "objfile/qel.h"
#include "tests/reloc/reloc-fixtures.h"

using namespace reloc_test;

namespace {

// A little-endian and a big-endian AArch64 object for the data accessors.
struct files : testing::Test {
  // Both objects hold a single ret and only lend their byte order to the helpers under test. They
  // are built once for the whole suite and shared by its tests, which patch buffers of their own.
  static object_file *le, *be;
  static void SetUpTestSuite() {
    std::string log;
    le = new object_file(compile("a64field_le.s", ".text\nret\n", "aarch64-none-elf", "", &log));
    be = new object_file(compile("a64field_be.s", ".text\nret\n", "aarch64_be-none-elf", "", &log));
  }
  // The fixture is constructed anew for each test, so the shared objects are freed here, after the
  // last test of the suite, and not in a fixture destructor.
  static void TearDownTestSuite() {
    delete le;
    delete be;
  }
};
object_file *files::le = nullptr;
object_file *files::be = nullptr;

// The table is indexed by the distance of a code from QEL_RELOC_AARCH64_NULL, so its entries must
// follow the order of the enumeration. There is no range check: the caller must pass a code from
// the AArch64 range.
const reloc_howto_type *howto64(qel_reloc_code_real_type code) {
  return &elf64_aarch64_howto_table[code - QEL_RELOC_AARCH64_NULL];
}

// One row: the instruction word before, the inputs of the resolve step, and the expected status
// and word. The word in `after` is compared whatever the status is, so an overflow row also pins
// down what is left in the instruction.
struct field_case {
  qel_reloc_code_real_type code;
  uint32_t before;
  qel_vma place, value, addend;
  bool weak;
  qel_reloc_status_type status;
  uint32_t after;
};

// Each row goes through the two steps of the relocation pass: resolving turns symbol, addend and
// place into a value, and putting checks that value and inserts it into the word.
TEST_F(files, InstructionFieldsAtTheirEdges) {
  // Worked rows: the first CALL26 spans 0x400000 - 0x8400000 = -0x8000000, which is -0x2000000
  // words, or 0x2000000 in 26 bits, hence 0x96000000. ADRP to 0x100001000 is 0x100001 pages: the
  // low two bits (1) go to bit 29 and the other nineteen (0x40000) to bit 5, hence 0xb0800000.
  // MOVW_G0_S with -2 turns MOVZ into MOVN and stores the inverted value 1 at bit 5, hence
  // 0x92800020. The weak literal load keeps its addend: 8 bytes are 2 words, and 2 << 5 is 0x40.
  const field_case cases[] = {
      // CALL26 reaches 0x8000000 below and not 4 further (the word is
      // written all the same).
      {QEL_RELOC_AARCH64_CALL26, 0x94000000, 0x8400000, 0x400000, 0, false,
       RELOC_STATUS_OK, 0x96000000},
      {QEL_RELOC_AARCH64_CALL26, 0x94000000, 0x8400004, 0x400000, 0, false,
       RELOC_STATUS_OVERFLOW, 0x95ffffff},
      {QEL_RELOC_AARCH64_JUMP26, 0x14000000, 0x1000, 0x1000 + 0x7fffffc, 0, false,
       RELOC_STATUS_OK, 0x15ffffff},
      // ADRP: one page from 0x10fff to 0x11000.
      {QEL_RELOC_AARCH64_ADR_HI21_PCREL, 0x90000000, 0x10fff, 0x11000, 0, false,
       RELOC_STATUS_OK, 0xb0000000},
      {QEL_RELOC_AARCH64_ADR_HI21_PCREL, 0x90000000, 0x0, 0x100000000, 0, false,
       RELOC_STATUS_OVERFLOW, 0x90800000},
      {QEL_RELOC_AARCH64_ADR_HI21_NC_PCREL, 0x90000000, 0x0, 0x100001000, 0, false,
       RELOC_STATUS_OK, 0xb0800000},
      // Weak undefined: ADRP and PC-relative forms point at the place.
      {QEL_RELOC_AARCH64_ADR_HI21_PCREL, 0x90000000, 0x12345, 0, 0, true,
       RELOC_STATUS_OK, 0x90000000},
      {QEL_RELOC_AARCH64_LD_LO19_PCREL, 0x58000000, 0x12345678, 0, 8, true,
       RELOC_STATUS_OK, 0x58000040},
      // ADD takes the low 12 bits unchecked; LDST64 must be 8-aligned.
      {QEL_RELOC_AARCH64_ADD_LO12, 0x91000000, 0, 0x12345fff, 0, false,
       RELOC_STATUS_OK, 0x913ffc00},
      {QEL_RELOC_AARCH64_LDST64_LO12, 0xf9400000, 0, 0x10ff8, 0, false,
       RELOC_STATUS_OK, 0xf947fc00},
      {QEL_RELOC_AARCH64_LDST64_LO12, 0xf9400000, 0, 0x10004, 0, false,
       RELOC_STATUS_OVERFLOW, 0xf9400000},
      {QEL_RELOC_AARCH64_LDST128_LO12, 0x3dc00000, 0, 0x10ff0, 0, false,
       RELOC_STATUS_OK, 0x3dc3fc00},
      {QEL_RELOC_AARCH64_LDST16_LO12, 0x79400000, 0, 0x1001, 0, false,
       RELOC_STATUS_OVERFLOW, 0x79400000},
      // MOVW: signed forms choose MOVN for negative values.
      {QEL_RELOC_AARCH64_MOVW_G0_S, 0xd2800000, 0, qel_vma(-2), 0, false,
       RELOC_STATUS_OK, 0x92800020},
      {QEL_RELOC_AARCH64_MOVW_G0_S, 0x92800000, 0, 2, 0, false, RELOC_STATUS_OK,
       0xd2800040},
      {QEL_RELOC_AARCH64_MOVW_G0_S, 0xd2800000, 0, 0x10000, 0, false,
       RELOC_STATUS_OVERFLOW, 0xd2800000},
      {QEL_RELOC_AARCH64_MOVW_G1, 0xd2a00000, 0, 0xffffffff, 0, false,
       RELOC_STATUS_OK, 0xd2bfffe0},
      {QEL_RELOC_AARCH64_MOVW_G1, 0xd2a00000, 0, 0x100000000, 0, false,
       RELOC_STATUS_OVERFLOW, 0xd2a00000},
      {QEL_RELOC_AARCH64_MOVW_G3, 0xd2e00000, 0, 0xabcd000000000000, 0, false,
       RELOC_STATUS_OK, 0xd2f579a0},
      {QEL_RELOC_AARCH64_MOVW_G1_NC, 0xf2a00000, 0, 0x123456789, 0, false,
       RELOC_STATUS_OK, 0xf2a468a0},
      {QEL_RELOC_AARCH64_MOVW_PREL_G0, 0xd2800000, 0x1010, 0x1000, 0, false,
       RELOC_STATUS_OK, 0x928001e0},
      // Branches: conditional and test-and-branch ranges.
      {QEL_RELOC_AARCH64_BRANCH19, 0x54000000, 0x100000, 0x100000 + 0xffffc, 0, false,
       RELOC_STATUS_OK, 0x547fffe0},
      {QEL_RELOC_AARCH64_BRANCH19, 0x54000000, 0x100000, 0x200000, 0, false,
       RELOC_STATUS_OVERFLOW, 0x54800000},
      {QEL_RELOC_AARCH64_TSTBR14, 0x36000000, 0x8000, 0, 0, false, RELOC_STATUS_OK,
       0x36040000},
      {QEL_RELOC_AARCH64_TSTBR14, 0x36000000, 0x8004, 0, 0, false,
       RELOC_STATUS_OVERFLOW, 0x3603ffe0},
      // ADR: 21 bits, either sign.
      {QEL_RELOC_AARCH64_ADR_LO21_PCREL, 0x10000000, 0x1000, 0xfff, 0, false,
       RELOC_STATUS_OK, 0x70ffffe0},
      {QEL_RELOC_AARCH64_ADR_LO21_PCREL, 0x10000000, 0, 0x100000, 0, false,
       RELOC_STATUS_OVERFLOW, 0x10800000},
      // Local-exec offsets do not depend on the place.
      {QEL_RELOC_AARCH64_TLSLE_MOVW_TPREL_G2, 0xd2c00000, 0x1234500000000, 0x200000010,
       0, false, RELOC_STATUS_OK, 0xd2c00040},
      {QEL_RELOC_AARCH64_TLSLE_MOVW_TPREL_G1_NC, 0xf2a00000, 0, 0x200123456, 0,
       false, RELOC_STATUS_OK, 0xf2a00240},
      {QEL_RELOC_AARCH64_TLSLE_ADD_TPREL_HI12, 0x91400000, 0, 0x123456, 0, false,
       RELOC_STATUS_OK, 0x91448c00},
      {QEL_RELOC_AARCH64_TLSLE_ADD_TPREL_HI12, 0x91400000, 0, 0x1000000, 0, false,
       RELOC_STATUS_OVERFLOW, 0x91400000},
      // The descriptor call is left as it is.
      {QEL_RELOC_AARCH64_TLSDESC_CALL, 0xd63f0020, 0, 0x1234, 0, false,
       RELOC_STATUS_OK, 0xd63f0020},
  };
  // The rows are the same for both files, because a big-endian AArch64 object swaps only its data.
  // A put step that followed the file's byte order here would pass for `le` and fail for `be`.
  for (qel *file : {le->file, be->file}) {
    for (const field_case &c : cases) {
      const reloc_howto_type *howto = howto64(c.code);
      SCOPED_TRACE(std::string(howto->name) + " place 0x" +
                   std::to_string(c.place) + " value " + std::to_string(c.value));
      // The buffer is refilled for every row, since the put step edits it in place and a failed
      // row must not affect the next one.
      qel_byte word[4];
      qel_store_le32(c.before, word);
      // Arithmetic is modulo 2^64, so a backward distance comes out as a large unsigned number;
      // the cast to int64_t in the next call gives it its sign back for the signed range checks.
      const qel_vma v =
          _qel_aarch64_resolve_relocation(file, c.code, c.place, c.value, c.addend, c.weak);
      EXPECT_EQ(_qel_aarch64_elf_put_addend(file, word, c.code, howto, int64_t(v)),
                c.status);
      // Instructions are little-endian in either byte order.
      EXPECT_EQ(uint32_t(qel_load_le32(word)), c.after) << std::hex << qel_load_le32(word);
    }
  }
}

// Absolute and PC-relative fields have different limits. The absolute 32-bit field holds
// 0xfffffffe + 1 = 0xffffffff and refuses one more. The PC-relative one is signed: 0x1000 -
// 0x80001000 = -0x80000000 just fits, while a place one byte higher overflows and still leaves the
// truncated 0x7fffffff in the field.
TEST_F(files, DataFieldsFollowTheFileByteOrder) {
  // `stored` is the number the field should read back as, independent of byte order, so one row
  // serves both files.
  struct data_case {
    qel_reloc_code_real_type code;
    qel_vma place, value, addend;
    qel_reloc_status_type status;
    uint64_t stored;
  } cases[] = {
      // The 64-bit word takes S + A as the section loop computed it.
      {QEL_RELOC_AARCH64_64, 0, 0x1122334455667788, 8, RELOC_STATUS_OK, 0x1122334455667788},
      {QEL_RELOC_AARCH64_32, 0, 0xfffffffe, 1, RELOC_STATUS_OK, 0xffffffff},
      {QEL_RELOC_AARCH64_32, 0, 0xffffffff, 1, RELOC_STATUS_OVERFLOW, 0},
      {QEL_RELOC_AARCH64_16, 0, 0xffff, 0, RELOC_STATUS_OK, 0xffff},
      {QEL_RELOC_AARCH64_16, 0, 0x10000, 0, RELOC_STATUS_OVERFLOW, 0},
      {QEL_RELOC_AARCH64_32_PCREL, 0x80001000, 0x1000, 0, RELOC_STATUS_OK, 0x80000000},
      {QEL_RELOC_AARCH64_32_PCREL, 0x80001001, 0x1000, 0, RELOC_STATUS_OVERFLOW,
       0x7fffffff},
      {QEL_RELOC_AARCH64_16_PCREL, 0x100, 0x80ff, 0, RELOC_STATUS_OK, 0x7fff},
      {QEL_RELOC_AARCH64_64_PCREL, 0x10, 0, 0, RELOC_STATUS_OK, 0xfffffffffffffff0},
  };
  for (qel *file : {le->file, be->file}) {
    // The flag picks the direction in which the bytes are read back below, and the name in the
    // trace.
    const bool big = file == be->file;
    for (const data_case &c : cases) {
      const reloc_howto_type *howto = howto64(c.code);
      SCOPED_TRACE(std::string(howto->name) + (big ? " big" : " little"));
      // Eight bytes cover the widest field; a narrower one uses the first howto->size bytes.
      qel_byte field[8] = {};
      const qel_vma v =
          _qel_aarch64_resolve_relocation(file, c.code, c.place, c.value, c.addend, false);
      EXPECT_EQ(_qel_aarch64_elf_put_addend(file, field, c.code, howto, int64_t(v)),
                c.status);
      // The number is put together byte by byte instead of with the library's accessors, so a
      // wrong order in those cannot cancel itself out. For 0x7fff in a big-endian 16-bit field the
      // bytes are 7f ff: i = 0 takes field[1] as the low byte and i = 1 takes field[0], shifted by
      // 8.
      uint64_t got = 0;
      for (unsigned i = 0; i < howto->size; i++)
        got |= uint64_t(field[big ? howto->size - 1 - i : i]) << (8 * i);
      EXPECT_EQ(got, c.stored & qel_reloc_ones(8 * howto->size)) << std::hex << got;
    }
  }
}

// The ILP32 descriptions give the same fields; its GOT loads are 4-byte
// scaled.
TEST_F(files, Ilp32FieldsUseTheirOwnDescriptions) {
  // The GOT loads show the scale of 4: 0x1ffc has the low bits 0xffc, which is 0x3ff words, and
  // 0x3ff << 10 gives 0xffc00. 0x1ffe would scale to the same 0x3ff but is misaligned, so the word
  // stays as it was. This differs from a branch out of range, whose field is written even though
  // the status is overflow.
  const field_case cases[] = {
      {QEL_RELOC_AARCH64_CALL26, 0x94000000, 0x1000, 0x2000, 0, false, RELOC_STATUS_OK,
       0x94000400},
      {QEL_RELOC_AARCH64_ADR_HI21_PCREL, 0x90000000, 0x10fff, 0x11000, 0, false,
       RELOC_STATUS_OK, 0xb0000000},
      {QEL_RELOC_AARCH64_LD32_GOT_LO12_NC, 0xb9400000, 0, 0x1ffc, 0, false,
       RELOC_STATUS_OK, 0xb94ffc00},
      {QEL_RELOC_AARCH64_LD32_GOT_LO12_NC, 0xb9400000, 0, 0x1ffe, 0, false,
       RELOC_STATUS_OVERFLOW, 0xb9400000},
      {QEL_RELOC_AARCH64_TLSIE_LD32_GOTTPREL_LO12_NC, 0xb9400000, 0, 0x10, 0, false,
       RELOC_STATUS_OK, 0xb9401000},
  };
  for (const field_case &c : cases) {
    // Both instances use the same index, so the 32-bit table must keep the order of the codes as
    // well.
    const reloc_howto_type *howto = &elf32_aarch64_howto_table[c.code - QEL_RELOC_AARCH64_NULL];
    // The name is checked before it goes into the trace, and an entry without one ends the test
    // here instead of being used as a description.
    ASSERT_TRUE(howto->name);
    SCOPED_TRACE(howto->name);
    qel_byte word[4];
    qel_store_le32(c.before, word);
    const qel_vma v =
        _qel_aarch64_resolve_relocation(le->file, c.code, c.place, c.value, c.addend, c.weak);
    EXPECT_EQ(_qel_aarch64_elf_put_addend(le->file, word, c.code, howto, int64_t(v)), c.status);
    EXPECT_EQ(uint32_t(qel_load_le32(word)), c.after) << std::hex << qel_load_le32(word);
  }
}

// The immediate of ADR and ADRP is split: its low two bits sit in bits 29 and 30, the upper
// nineteen in bits 5 to 23. In the first word below these are 1 and 0x40000, and 0x40000 << 2 | 1
// is 0x100001.
TEST(Aarch64RelocHelpers, AdrImmediateAndSignExtension) {
  // ADRP X0 with immlo 1 and immhi 0x40000 (the top bit).
  EXPECT_EQ(_qel_aarch64_decode_adr_imm(0xb0800000), 0x100001u);
  // Zero encoded into a word of ones shows which bits the field owns: exactly those cleared in
  // 0x9f00001f. The next check is the reverse, all 21 bits set, with the opcode and register 3
  // unharmed.
  EXPECT_EQ(_qel_aarch64_encode_adr_imm(0xffffffff, 0), 0x9f00001fu);
  EXPECT_EQ(_qel_aarch64_encode_adr_imm(0x90000003, 0x1fffff), 0xf0ffffe3u);
  // The values 1 to 3 touch only the low part and 4 is the first to reach the upper part; 0x155555
  // alternates the bits, so swapped or shifted parts would show.
  for (uint32_t imm : {0u, 1u, 2u, 3u, 4u, 0x155555u, 0x1fffffu})
    EXPECT_EQ(_qel_aarch64_decode_adr_imm(_qel_aarch64_encode_adr_imm(0x90000005, imm)), imm);
  // With a width of 21 the sign is bit 20: 0x1fffff has it set and is -1, while 0x0fffff is the
  // largest positive value.
  EXPECT_EQ(_qel_aarch64_sign_extend(0x1fffff, 21), -1);
  EXPECT_EQ(_qel_aarch64_sign_extend(0x0fffff, 21), 0xfffff);
  // Bits above the width must be dropped, not carried along: of 0xff100000 only 0x100000 lies
  // within 21 bits, and that is the most negative value.
  EXPECT_EQ(_qel_aarch64_sign_extend(0xff100000, 21), -0x100000);
  // The full width is an edge of its own, because shifting a 64-bit value by 64 is undefined in
  // C++.
  EXPECT_EQ(_qel_aarch64_sign_extend(0x8000000000000000, 64), INT64_MIN);
}

// The kinds are separate bits: 1 for an ordinary entry, 2 for general dynamic, 4 for initial exec,
// 8 for descriptors. Local dynamic codes that address the GOT share kind 2. Codes that need no
// entry give 0, as do DTPREL and TPREL offsets, and TLSDESC_CALL counts as 8 although it loads
// nothing itself.
TEST(Aarch64RelocHelpers, GotKindsOfTheCodes) {
  struct row {
    qel_reloc_code_real_type code;
    unsigned kind;
  } rows[] = {
      {QEL_RELOC_AARCH64_GOT_LD_PREL19, 1}, {QEL_RELOC_AARCH64_LD64_GOTPAGE_LO15, 1},
      {QEL_RELOC_AARCH64_LD32_GOT_LO12_NC, 1}, {QEL_RELOC_AARCH64_TLSGD_ADR_PAGE21, 2},
      {QEL_RELOC_AARCH64_TLSGD_MOVW_G1, 2}, {QEL_RELOC_AARCH64_TLSLD_ADR_PREL21, 2},
      {QEL_RELOC_AARCH64_TLSLD_ADD_DTPREL_HI12, 0},
      {QEL_RELOC_AARCH64_TLSIE_MOVW_GOTTPREL_G1, 4},
      {QEL_RELOC_AARCH64_TLSIE_LD32_GOTTPREL_LO12_NC, 4},
      {QEL_RELOC_AARCH64_TLSLE_ADD_TPREL_LO12, 0}, {QEL_RELOC_AARCH64_TLSDESC_LD_PREL19, 8},
      {QEL_RELOC_AARCH64_TLSDESC_CALL, 8}, {QEL_RELOC_AARCH64_CALL26, 0},
      {QEL_RELOC_AARCH64_TLS_TPREL, 0}};
  for (const row &r : rows)
    EXPECT_EQ(elf64_aarch64_reloc_got_kind(r.code), r.kind) << r.code;
}

// The rewrites of the TLS sequences, in an executable where the symbol
// binds locally and where it does not, for both instances.
TEST_F(files, TlsSequencesAreRewritten) {
  // `before` may be longer than `relocs`: the call in the general dynamic ADR row has no
  // relocation of its own, yet it is rewritten. RELOC_STATUS_OK means the instruction is finished,
  // RELOC_STATUS_CONTINUE that the new instruction still has a field to fill. In the row for a
  // symbol that is not local, ADD, BL and NOP become a load from the GOT, a read of the thread
  // pointer into X1 and their sum; the CALL26 must turn into NONE, or a branch offset would be
  // written over the new instruction.
  struct relax_case {
    bool ilp32, local;
    std::vector<qel_reloc_code_real_type> relocs;  // at 0, 4, 8, ...
    std::vector<uint32_t> before, after;
    qel_reloc_status_type status;
    // Codes and offsets of the relocations afterwards.
    std::vector<std::pair<qel_reloc_code_real_type, uint64_t>> then;
  } cases[] = {
      // Local dynamic to local exec: the call goes.
      {false, true, {QEL_RELOC_AARCH64_TLSLD_ADD_LO12_NC, QEL_RELOC_AARCH64_CALL26},
       {0x91000000, 0x94000000}, {0x91004000, 0xd503201f}, RELOC_STATUS_OK,
       {{QEL_RELOC_AARCH64_TLSLD_ADD_LO12_NC, 0}, {QEL_RELOC_AARCH64_NONE, 4}}},
      {true, true, {QEL_RELOC_AARCH64_TLSLD_ADR_PREL21, QEL_RELOC_AARCH64_CALL26},
       {0x10000000, 0x94000000}, {0xd53bd040, 0x11002000}, RELOC_STATUS_OK,
       {{QEL_RELOC_AARCH64_TLSLD_ADR_PREL21, 0}, {QEL_RELOC_AARCH64_NONE, 4}}},
      {false, true, {QEL_RELOC_AARCH64_TLSLD_ADR_PAGE21}, {0x90000000}, {0xd53bd040},
       RELOC_STATUS_OK, {{QEL_RELOC_AARCH64_TLSLD_ADR_PAGE21, 0}}},
      // Initial exec to local exec keeps the register.
      {false, true, {QEL_RELOC_AARCH64_TLSIE_ADR_GOTTPREL_PAGE21}, {0x9000000a},
       {0xd2a0000a}, RELOC_STATUS_CONTINUE, {{QEL_RELOC_AARCH64_TLSIE_ADR_GOTTPREL_PAGE21, 0}}},
      {true, true, {QEL_RELOC_AARCH64_TLSIE_LD32_GOTTPREL_LO12_NC}, {0xb940014a},
       {0x7280000a}, RELOC_STATUS_CONTINUE,
       {{QEL_RELOC_AARCH64_TLSIE_LD32_GOTTPREL_LO12_NC, 0}}},
      // General dynamic through ADR: the relocations move to the ADDs.
      {false, true, {QEL_RELOC_AARCH64_TLSGD_ADR_PREL21, QEL_RELOC_AARCH64_TLSGD_ADD_LO12_NC},
       {0x10000000, 0x91000000, 0x94000000}, {0xd53bd041, 0x91400020, 0x91000000},
       RELOC_STATUS_CONTINUE,
       {{QEL_RELOC_AARCH64_TLSLE_ADD_TPREL_HI12, 4},
        {QEL_RELOC_AARCH64_TLSLE_ADD_TPREL_LO12_NC, 8}}},
      {false, false, {QEL_RELOC_AARCH64_TLSGD_ADD_LO12_NC, QEL_RELOC_AARCH64_CALL26},
       {0x91000000, 0x94000000, 0xd503201f}, {0xf9400000, 0xd53bd041, 0x8b000020},
       RELOC_STATUS_CONTINUE,
       {{QEL_RELOC_AARCH64_TLSGD_ADD_LO12_NC, 0}, {QEL_RELOC_AARCH64_NONE, 4}}},
      // Descriptors: the literal form and the page form.
      {false, true,
       {QEL_RELOC_AARCH64_TLSDESC_LD_PREL19, QEL_RELOC_AARCH64_TLSDESC_ADR_PREL21,
        QEL_RELOC_AARCH64_TLSDESC_CALL},
       {0x58000001, 0x10000000, 0xd63f0020}, {0xd2a00000, 0xf2800000, 0xd503201f},
       RELOC_STATUS_CONTINUE,
       {{QEL_RELOC_AARCH64_TLSDESC_LD_PREL19, 0},
        {QEL_RELOC_AARCH64_TLSLE_MOVW_TPREL_G0_NC, 4},
        {QEL_RELOC_AARCH64_NONE, 8}}},
      {false, false, {QEL_RELOC_AARCH64_TLSDESC_LD64_LO12}, {0xf9400001}, {0xf9400000},
       RELOC_STATUS_CONTINUE, {{QEL_RELOC_AARCH64_TLSDESC_LD64_LO12, 0}}},
      {true, false, {QEL_RELOC_AARCH64_TLSDESC_LD32_LO12_NC}, {0xb9400001}, {0xb9400000},
       RELOC_STATUS_CONTINUE, {{QEL_RELOC_AARCH64_TLSDESC_LD32_LO12_NC, 0}}},
      {true, true, {QEL_RELOC_AARCH64_TLSDESC_ADR_PAGE21}, {0x90000000}, {0x52a00000},
       RELOC_STATUS_CONTINUE, {{QEL_RELOC_AARCH64_TLSDESC_ADR_PAGE21, 0}}},
      {false, false, {QEL_RELOC_AARCH64_TLSDESC_CALL}, {0xd63f0020}, {0xd503201f},
       RELOC_STATUS_OK, {{QEL_RELOC_AARCH64_TLSDESC_CALL, 0}}},
  };
  for (const relax_case &c : cases) {
    // Types differ between the instances, so the table chosen here supplies both the input types
    // and the expected ones.
    const reloc_howto_type *table =
        c.ilp32 ? elf32_aarch64_howto_table : elf64_aarch64_howto_table;
    SCOPED_TRACE(std::string(table[c.relocs[0] - QEL_RELOC_AARCH64_NULL].name) +
                 (c.local ? " local" : " not local"));
    // r_info keeps the type in its low 8 bits for 32-bit ELF and in its low 32 bits for 64-bit
    // ELF, with the symbol index above. The index 7 is arbitrary.
    const unsigned bits = c.ilp32 ? 8 : 32;
    std::vector<Elf_Internal_Rela> rela;
    for (size_t i = 0; i < c.relocs.size(); i++)
      rela.push_back({4 * i, (uint64_t(7) << bits) |
                                 table[c.relocs[i] - QEL_RELOC_AARCH64_NULL].type,
                      0});
    std::vector<qel_byte> bytes(4 * c.before.size());
    for (size_t i = 0; i < c.before.size(); i++) qel_store_le32(c.before[i], &bytes[4 * i]);
    // The pointers run from the relocation being handled to the end of the array, since a rewrite
    // may look at and change the relocations that follow.
    EXPECT_EQ(aarch64_tls_relax(le->file, c.ilp32, bytes.data(), bytes.size(), rela.data(),
                                rela.data() + rela.size(), c.relocs[0], c.local),
              c.status);
    for (size_t i = 0; i < c.after.size(); i++)
      EXPECT_EQ(uint32_t(qel_load_le32(&bytes[4 * i])), c.after[i]) << "word " << i;
    // The array itself was edited. In the general dynamic ADR row the first word becomes the
    // thread pointer read, which has no field, so the relocations move from 0 and 4 to the two
    // ADDs at 4 and 8.
    for (size_t i = 0; i < c.then.size(); i++) {
      const auto [code, offset] = c.then[i];
      EXPECT_EQ(rela[i].r_info & qel_reloc_ones(bits),
                table[code - QEL_RELOC_AARCH64_NULL].type)
          << "relocation " << i;
      EXPECT_EQ(rela[i].r_offset, offset) << "relocation " << i;
    }
  }
}

// A sequence that is not as the relaxation expects answers dangerous (the
// relocation pass fails the link with its message); the rewrite stays
// inside the contents and leaves the unrelated relocation alone.
TEST_F(files, BrokenTlsSequenceIsDangerous) {
  // The rewrite expects the call at offset 4 right behind the ADD. Here the next relocation is at
  // 8 and of a data type, so it must be refused without being turned into NONE.
  Elf_Internal_Rela rela[2] = {
      {0, (uint64_t(3) << 32) | 519 /* TLSLD_ADD_LO12_NC */, 0},
      {8, (uint64_t(4) << 32) | 258 /* ABS32 */, 5}};
  std::vector<qel_byte> bytes(12, 0);
  // The capture must exist before the call to catch what it reports.
  capture messages;
  EXPECT_EQ(aarch64_tls_relax(le->file, false, bytes.data(), bytes.size(), rela, rela + 2,
                              QEL_RELOC_AARCH64_TLSLD_ADD_LO12_NC, true),
            RELOC_STATUS_DANGEROUS);
  // The status alone carries the failure; wording a message is left to the caller.
  EXPECT_EQ(messages.text(), "");
  EXPECT_EQ(rela[1].r_info, (uint64_t(4) << 32) | 258);
  EXPECT_EQ(rela[1].r_addend, 5);
  // The first word is already rewritten when the sequence is refused, so the contents are not
  // restored on a dangerous status.
  EXPECT_EQ(uint32_t(qel_load_le32(&bytes[0])), 0x91004000u);
  // A five-word sequence whose first relocation sits on the last word
  // writes nothing past it.
  Elf_Internal_Rela movw[3] = {{8, (uint64_t(3) << 32) | 515 /* TLSGD_MOVW_G1 */, 0},
                               {12, (uint64_t(3) << 32) | 516 /* TLSGD_MOVW_G0_NC */, 0},
                               {20, (uint64_t(3) << 32) | 283 /* CALL26 */, 0}};
  // The buffer has 24 bytes but the call is told 12, so bytes 12 to 23 are a guard. The first
  // relocation at 8 leaves room for one word of the five, and a write past it would change an
  // 0xaa.
  std::vector<qel_byte> guarded(16 + 8, 0xaa);
  EXPECT_EQ(aarch64_tls_relax(le->file, false, guarded.data(), 12, movw, movw + 3,
                              QEL_RELOC_AARCH64_TLSGD_MOVW_G1, true),
            RELOC_STATUS_DANGEROUS);
  for (size_t i = 12; i < guarded.size(); i++) EXPECT_EQ(guarded[i], 0xaa) << "byte " << i;
}

// The answer has three forms: another code, whose field the rewritten instruction takes; NONE,
// when nothing is left to apply; or the same code, when no rewrite is due. ADRP of general dynamic
// becomes a MOVZ of bits 16 to 31 for a local symbol and stays an ADRP, now of an initial exec
// entry, otherwise. `ilp32` matters where that entry is loaded, as its size decides between LD32
// and LD64.
TEST(Aarch64RelocHelpers, RelaxedCodes) {
  struct row {
    qel_reloc_code_real_type code;
    bool local, ilp32;
    qel_reloc_code_real_type relaxed;
  } rows[] = {
      {QEL_RELOC_AARCH64_TLSGD_ADR_PAGE21, true, false, QEL_RELOC_AARCH64_TLSLE_MOVW_TPREL_G1},
      {QEL_RELOC_AARCH64_TLSGD_ADR_PAGE21, false, false,
       QEL_RELOC_AARCH64_TLSIE_ADR_GOTTPREL_PAGE21},
      {QEL_RELOC_AARCH64_TLSGD_ADD_LO12_NC, false, false,
       QEL_RELOC_AARCH64_TLSIE_LD64_GOTTPREL_LO12_NC},
      {QEL_RELOC_AARCH64_TLSGD_ADD_LO12_NC, false, true,
       QEL_RELOC_AARCH64_TLSIE_LD32_GOTTPREL_LO12_NC},
      {QEL_RELOC_AARCH64_TLSDESC_OFF_G1, true, false, QEL_RELOC_AARCH64_TLSLE_MOVW_TPREL_G2},
      {QEL_RELOC_AARCH64_TLSLD_ADR_PAGE21, true, false, QEL_RELOC_AARCH64_NONE},
      {QEL_RELOC_AARCH64_TLSLD_ADR_PAGE21, false, false, QEL_RELOC_AARCH64_TLSLD_ADR_PAGE21},
      {QEL_RELOC_AARCH64_TLSDESC_LDR, false, false, QEL_RELOC_AARCH64_NONE},
      {QEL_RELOC_AARCH64_TLSDESC_ADR_PREL21, false, false,
       QEL_RELOC_AARCH64_TLSDESC_ADR_PREL21},
      {QEL_RELOC_AARCH64_TLSIE_LD_GOTTPREL_PREL19, true, false,
       QEL_RELOC_AARCH64_TLSIE_LD_GOTTPREL_PREL19},
      {QEL_RELOC_AARCH64_CALL26, true, false, QEL_RELOC_AARCH64_CALL26},
  };
  for (const row &r : rows)
    EXPECT_EQ(aarch64_tls_relaxed_code(r.code, r.local, r.ilp32), r.relaxed) << r.code;
}

}  // namespace
