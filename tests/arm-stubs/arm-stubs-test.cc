// ARM stub kinds: every template filled at a fixed layout equals the same
// sequence assembled by llvm-mc-19, in little-endian, BE32 and BE8 byte
// orders; the kind choice at the reach limits and by architecture; names,
// alignments and mapping symbols.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objfile/arm/arm-stubs.h"
#include "tests/arm-stubs/arm-asm.h"

namespace {

// Tests ARM stubs from three sides: the bytes of each template, the names and symbols attached to
// a stub, and the choice of kind for a branch. For the bytes, a table row is wrapped into a full
// source, assembled for both endiannesses and compared with what the filler writes for the same
// addresses. For the choice, a row is turned into a request and only the resulting kind is
// compared, with separate tests for PLT entries, warnings and architecture predicates. The layout
// constants here and the .org lines in the generated source have to change together.
constexpr qel_vma kTarget = 0x100;  // the label "target" in every source
constexpr qel_vma kSource = 0x7c;   // Cortex-A8: the replaced branch; "ret" at +4

// One stub kind with the assembly its filled template must equal. The default triples suit
// ARMv7-A; a row overrides them only when its instructions need another architecture, as the
// gateway stub does for SG.
struct template_case {
  uint32_t kind;
  bool thumb_target;
  const char *body;
  const char *triple_le = "armv7a-none-eabi";
  const char *triple_be = "armebv7a-none-eabi";
  const char *attributes = "";
};

// The rows follow the numeric order of the kinds. PC-relative words allow for the PC reading ahead
// of the instruction that uses it. In STUB_PIC_ANY_TO_ARM the add sits at 4 and reads pc as 12,
// and the word at 8 holds 0x100 - 8 - 4 = 0xf4, so the sum is 0x100. The Thumb form keeps bit 0
// set: its word at 12 holds 0x101 - 12 = 0xf5, and adding 12 gives 0x101 for the bx.
const template_case kTemplates[] = {
    {STUB_ABS_ANY, false, ".arm\n ldr pc, [pc, #-4]\n .word target"},
    {STUB_ABS_V4T_ARM_TO_THUMB, true, ".arm\n ldr ip, [pc]\n bx ip\n .word target+1"},
    {STUB_ABS_THUMB_ONLY, true,
     ".thumb\n push {r0}\n ldr r0, [pc, #8]\n mov ip, r0\n pop {r0}\n bx ip\n nop\n"
     " .word target+1"},
    {STUB_ABS_V4T_THUMB_TO_THUMB, true,
     ".thumb\n1: bx pc\n b 1b\n .arm\n ldr ip, [pc]\n bx ip\n .word target+1"},
    {STUB_ABS_V4T_THUMB_TO_ARM, false,
     ".thumb\n1: bx pc\n b 1b\n .arm\n ldr pc, [pc, #-4]\n .word target"},
    {STUB_SHORT_V4T_THUMB_TO_ARM, false, ".thumb\n1: bx pc\n b 1b\n .arm\n b target"},
    {STUB_PIC_ANY_TO_ARM, false, ".arm\n ldr ip, [pc]\n add pc, pc, ip\n .word target - . - 4"},
    {STUB_PIC_ANY_TO_THUMB, true,
     ".arm\n ldr ip, [pc, #4]\n add ip, pc, ip\n bx ip\n .word target + 1 - ."},
    {STUB_PIC_V4T_THUMB_TO_THUMB, true,
     ".thumb\n1: bx pc\n b 1b\n .arm\n ldr ip, [pc, #4]\n add ip, pc, ip\n bx ip\n"
     " .word target + 1 - ."},
    {STUB_PIC_V4T_ARM_TO_THUMB, true,
     ".arm\n ldr ip, [pc, #4]\n add ip, pc, ip\n bx ip\n .word target + 1 - ."},
    {STUB_PIC_V4T_THUMB_TO_ARM, false,
     ".thumb\n1: bx pc\n b 1b\n .arm\n ldr ip, [pc]\n add pc, ip, pc\n .word target - . - 4"},
    {STUB_PIC_THUMB_ONLY, true,
     ".thumb\n push {r0}\n ldr r0, [pc, #8]\n mov ip, pc\n add ip, r0\n pop {r0}\n bx ip\n"
     " .word target + 1 - . + 4"},
    {STUB_TLS_PIC_ANY, false, ".arm\n ldr r1, [pc]\n add pc, pc, r1\n .word target - . - 4"},
    {STUB_TLS_PIC_V4T_THUMB, false,
     ".thumb\n1: bx pc\n b 1b\n .arm\n ldr r1, [pc]\n add pc, r1, pc\n .word target - . - 4"},
    {STUB_CMSE_GATEWAY, true, ".thumb\n sg\n b.w target", "thumbv8m.main-none-eabi",
     "thumbebv8m.main-none-eabi", "+8msecext"},
    {STUB_A8_COND_BRANCH, true, ".thumb\n beq.n 1f\n b.w ret\n1: b.w target"},
    {STUB_A8_BRANCH, true, ".thumb\n b.w target"},
    {STUB_A8_CALL, true, ".thumb\n b.w target"},
    {STUB_A8_CALL_EXCHANGE, false, ".arm\n b target"},
    {STUB_ABS_THUMB2_ONLY, true, ".thumb\n ldr.w pc, [pc, #-0]\n .word target+1"},
    {STUB_ABS_THUMB2_PURE, true,
     ".thumb\n movw ip, #0x101\n movt ip, #0\n bx ip\n nop"},
};

// Puts the body at address 0, which is the stub address that filled() passes, and pins ret and
// target with .org so that their addresses do not depend on the stub's length. A body must end by
// 0x80; the longest one here is 20 bytes.
std::string source_of(const template_case &c) {
  return std::string(".syntax unified\n.text\nstub:\n") + c.body +
         "\n.org 0x80\nret: nop\n.org 0x100\ntarget: nop\n";
}

// Fills one stub at the layout source_of() assembles. It uses EXPECT because ASSERT macros only
// work in functions that return void. replaced_insn keeps its default, so the conditional
// Cortex-A8 row expects condition EQ, which is encoded as 0.
std::vector<qel_byte> filled(const template_case &c, arm_byte_order order) {
  std::vector<qel_byte> out(arm_stub_size(c.kind), 0xcc);
  arm_stub_fill_request q;
  q.kind = c.kind;
  q.stub_address = 0;
  // Bit 0 marks a Thumb target, so 0x100 becomes 0x101, the value the rows write as target+1.
  q.symbol_value = kTarget | (c.thumb_target ? 1 : 0);
  q.source_address = kSource;
  q.order = order;
  EXPECT_EQ(arm_stub_fill(q, out), arm_stub_fill_status::ok);
  return out;
}

// The plain TEST cases below share this suite name without using the fixture; the parameterised
// ones are registered under the AllKinds prefix.
class StubTemplates : public ::testing::TestWithParam<template_case> {};

TEST_P(StubTemplates, FilledWordsEqualAssembledSequenceInEachByteOrder) {
  const template_case &c = GetParam();
  const unsigned size = arm_stub_size(c.kind);
  // A kind without a template has size 0, and the comparisons would then pass on empty vectors.
  ASSERT_GT(size, 0u);
  std::string log;
  const auto le = armtest::assemble_text(c.triple_le, source_of(c), &log, c.attributes);
  ASSERT_TRUE(le) << log;
  const auto be = armtest::assemble_text(c.triple_be, source_of(c), &log, c.attributes);
  ASSERT_TRUE(be) << log;
  ASSERT_GE(le->size(), size);
  const std::vector<qel_byte> le_stub(le->begin(), le->begin() + size);
  const std::vector<qel_byte> be_stub(be->begin(), be->begin() + size);
  EXPECT_EQ(filled(c, arm_byte_order::little()), le_stub) << arm_stub_kind_name(c.kind);
  EXPECT_EQ(filled(c, arm_byte_order::be32()), be_stub) << arm_stub_kind_name(c.kind);
  // BE8: instructions as in little-endian code, data words big-endian.
  std::vector<qel_byte> be8 = le_stub;
  // Walks the template to find the byte offset of each data word. For STUB_ABS_V4T_THUMB_TO_THUMB
  // the steps are 2 + 2 + 4 + 4, so the word at 12 is the only part taken from the big-endian
  // bytes.
  unsigned at = 0;
  for (const arm_stub_insn &insn : arm_stub_template(c.kind)) {
    if (insn.type == INSN_DATA)
      for (unsigned i = 0; i < 4; ++i) be8[at + i] = be_stub[at + i];
    // Only 16-bit Thumb instructions advance by 2; 32-bit Thumb, ARM and data entries all take 4
    // bytes.
    at += insn.type == INSN_THUMB16 ? 2 : 4;
  }
  EXPECT_EQ(filled(c, arm_byte_order::be8()), be8) << arm_stub_kind_name(c.kind);
}

// The kind name becomes the test name, so a kind may appear only once in the table and its name
// may hold only letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, StubTemplates, ::testing::ValuesIn(kTemplates),
    [](const ::testing::TestParamInfo<template_case> &info) {
      return std::string(arm_stub_kind_name(info.param.kind));
    });

TEST(StubTemplates, TableCoversEveryKindWithItsSize) {
  // Indexed by the numeric kind, so inserting or reordering kinds means changing this list too.
  // Entry 16, the conditional Cortex-A8 stub, is 10 bytes: one 16-bit branch and two 32-bit ones.
  const unsigned sizes[] = {0, 8, 12, 16, 16, 12, 8, 12, 16, 20, 16, 16,
                            16, 12, 16, 8, 10, 4, 4, 4, 8, 12};
  for (uint32_t kind = 0; kind < ARM_STUB_KIND_COUNT; ++kind)
    EXPECT_EQ(arm_stub_size(kind), sizes[kind]) << arm_stub_kind_name(kind);
  // 22 is one past the last kind in the list; size and alignment lookups answer 0 for it instead
  // of reading beyond the table.
  EXPECT_EQ(arm_stub_size(22), 0u);
  // Kinds 16 to 18 are the Cortex-A8 stubs made only of Thumb code, for which halfword alignment
  // is enough. Kind 19 is also 4 bytes long but is an ARM branch, so it needs 4.
  for (uint32_t kind = 1; kind < ARM_STUB_KIND_COUNT; ++kind)
    EXPECT_EQ(arm_stub_required_alignment(kind), kind >= 16 && kind <= 18 ? 2u : 4u);
  EXPECT_EQ(arm_stub_required_alignment(0), 0u);
  EXPECT_EQ(arm_stub_required_alignment(22), 0u);
  EXPECT_TRUE(arm_dedicated_stub_output_section_required(STUB_CMSE_GATEWAY));
  EXPECT_FALSE(arm_dedicated_stub_output_section_required(STUB_ABS_ANY));
  EXPECT_TRUE(arm_stub_sym_claimed(STUB_CMSE_GATEWAY));
}

// The table row only proves condition EQ, so this one uses NE to show that the condition is copied
// from the replaced branch into the stub's short branch. When it holds, control goes on to target;
// otherwise it falls through to the branch back to ret, the instruction after the replaced one.
TEST(StubTemplates, ConditionalA8StubTakesTheReplacedCondition) {
  // B<cond>.W with cond NE (1) in bits 22-25.
  const uint32_t bne_w = 0xf0408000;
  const template_case c{STUB_A8_COND_BRANCH, true,
                        ".thumb\n bne.n 1f\n b.w ret\n1: b.w target"};
  const auto le = armtest::assemble_text(c.triple_le, source_of(c));
  ASSERT_TRUE(le);
  std::vector<qel_byte> out(10);
  arm_stub_fill_request q;
  q.kind = c.kind;
  q.symbol_value = kTarget | 1;
  q.source_address = kSource;
  q.replaced_insn = bne_w;
  ASSERT_EQ(arm_stub_fill(q, out), arm_stub_fill_status::ok);
  EXPECT_EQ(out, std::vector<qel_byte>(le->begin(), le->begin() + 10));
}

// In the table row the high half of the address is zero, so a MOVT that was never filled in would
// go unnoticed there. Here 0x12345679 must split into 0x5679 for MOVW and 0x1234 for MOVT.
TEST(StubTemplates, PureThumb2StubLoadsTheWholeAddress) {
  const template_case c{STUB_ABS_THUMB2_PURE, true,
                        ".thumb\n movw ip, #0x5679\n movt ip, #0x1234\n bx ip\n nop"};
  const auto le = armtest::assemble_text(c.triple_le, source_of(c));
  ASSERT_TRUE(le);
  std::vector<qel_byte> out(12);
  arm_stub_fill_request q;
  q.kind = c.kind;
  // The Thumb bit is already part of this odd value.
  q.symbol_value = 0x12345679;
  ASSERT_EQ(arm_stub_fill(q, out), arm_stub_fill_status::ok);
  EXPECT_EQ(out, std::vector<qel_byte>(le->begin(), le->begin() + 12));
}

// One request is reused throughout, so each step inherits the fields set before it. The stub
// address stays at its default of 0, from which the limits below are counted.
TEST(StubTemplates, FillReportsBranchesOutOfReachAndShortBuffers) {
  std::vector<qel_byte> out(8);
  arm_stub_fill_request q;
  q.kind = STUB_SHORT_V4T_THUMB_TO_ARM;
  q.symbol_value = 0x4000000;  // ARM B reaches ±32 MiB
  EXPECT_EQ(arm_stub_fill(q, out), arm_stub_fill_status::out_of_range);
  q.kind = STUB_A8_BRANCH;
  // The PC reads as 4 here, so the last reachable target is 4 + 0xfffffe = 0x1000002, which the
  // next case accepts. The + 1 is the Thumb bit and does not count towards the distance.
  q.symbol_value = 0x1000004 + 1;  // B.W at 0 reaches pc + 0xfffffe at most
  EXPECT_EQ(arm_stub_fill(q, out), arm_stub_fill_status::out_of_range);
  q.symbol_value = 0x1000002 + 1;
  EXPECT_EQ(arm_stub_fill(q, out), arm_stub_fill_status::ok);
  // The symbol value left from the previous step was in reach for the branch stub, and the buffer
  // is still 8 bytes.
  q.kind = STUB_ABS_THUMB_ONLY;  // 16 bytes
  EXPECT_EQ(arm_stub_fill(q, out), arm_stub_fill_status::short_buffer);
  q.kind = STUB_NONE;
  EXPECT_EQ(arm_stub_fill(q, out), arm_stub_fill_status::no_template);
  // A number beyond the known kinds gets the same answer as STUB_NONE.
  q.kind = 40;
  EXPECT_EQ(arm_stub_fill(q, out), arm_stub_fill_status::no_template);
}

TEST(StubSymbols, MappingSymbolsFollowInstructionKinds) {
  using M = std::vector<std::pair<char, unsigned>>;
  // Reduces the symbols to pairs of type and offset, so that whole lists can be compared in order.
  auto of = [](uint32_t kind) {
    M m;
    for (const arm_stub_mapping &s : arm_stub_mapping_symbols(kind)) m.push_back({s.type, s.offset});
    return m;
  };
  EXPECT_EQ(of(STUB_ABS_ANY), (M{{'a', 0}, {'d', 4}}));
  // A symbol appears only where the content changes between Thumb code, ARM code and data: two
  // 16-bit Thumb instructions, two ARM instructions from 4, then the word at 12.
  EXPECT_EQ(of(STUB_ABS_V4T_THUMB_TO_THUMB), (M{{'t', 0}, {'a', 4}, {'d', 12}}));
  EXPECT_EQ(of(STUB_ABS_THUMB2_PURE), (M{{'t', 0}}));
  // Mixing 16-bit and 32-bit Thumb instructions does not start a new region, so one symbol covers
  // the stub.
  EXPECT_EQ(of(STUB_A8_COND_BRANCH), (M{{'t', 0}}));
  EXPECT_TRUE(arm_stub_starts_in_thumb(STUB_CMSE_GATEWAY));
  EXPECT_FALSE(arm_stub_starts_in_thumb(STUB_PIC_ANY_TO_ARM));
}

TEST(StubNames, KeysAndOutputNames) {
  // The leading number is eight hex digits, so 42 gives 0000002a. The last field is the kind in
  // decimal, as the 13 further down shows.
  EXPECT_EQ(elf32_arm_make_stub_name(42, "foo", 0, 0, 0, STUB_ABS_ANY, ARM_R_CALL),
            "0000002a_foo+0_1");
  // Without a symbol name the key uses the two numbers instead, in hex and joined by a colon,
  // followed by the addend.
  EXPECT_EQ(elf32_arm_make_stub_name(7, nullptr, 3, 0x11, 0x20, STUB_PIC_ANY_TO_ARM, ARM_R_CALL),
            "00000007_3:11+20_7");
  // For a TLS call the 0x11 is replaced by 0, so calls that differ only in that number get the
  // same key.
  EXPECT_EQ(elf32_arm_make_stub_name(7, nullptr, 3, 0x11, 0, STUB_TLS_PIC_ANY, ARM_R_TLS_CALL),
            "00000007_3:0+0_13");
  // The suffix depends on whether the branch changes state: Thumb to ARM gives from_thumb, ARM to
  // Thumb gives from_arm, and a branch that stays in its state gives veneer.
  EXPECT_EQ(elf32_arm_stub_output_name("f", ARM_R_THM_CALL, BRANCH_TO_ARM, STUB_ABS_ANY),
            "__f_from_thumb");
  EXPECT_EQ(elf32_arm_stub_output_name("f", ARM_R_JUMP24, BRANCH_TO_THUMB, STUB_ABS_ANY),
            "__f_from_arm");
  EXPECT_EQ(elf32_arm_stub_output_name("f", ARM_R_CALL, BRANCH_TO_ARM, STUB_ABS_ANY),
            "__f_veneer");
  // A missing name takes precedence over the state change, which would otherwise have given the
  // from_arm form.
  EXPECT_EQ(elf32_arm_stub_output_name(nullptr, ARM_R_PLT32, BRANCH_TO_THUMB, STUB_ABS_ANY),
            "__unnamed_veneer");
  // The gateway stub keeps the plain symbol name, with no prefix or suffix.
  EXPECT_EQ(elf32_arm_stub_output_name("entry", ARM_R_THM_CALL, BRANCH_TO_THUMB,
                                       STUB_CMSE_GATEWAY),
            "entry");
}

// ---- kind choice ----

constexpr arm_output_arch kV4T{2, 0, 1};       // ARMv4T, Thumb-1
// The three values are the architecture number, the profile letter (0 when none is given) and the
// Thumb level.
constexpr arm_output_arch kV5TE{4, 0, 1};      // BLX, no Thumb-2 BL range
constexpr arm_output_arch kV7A{10, 'A', 2};    // Thumb-2
constexpr arm_output_arch kV7M{10, 'M', 2};    // Thumb only, Thumb-2
constexpr arm_output_arch kV6M{11, 'M', 1};    // Thumb only, Thumb-1
constexpr arm_output_arch kV8MBase{16, 'M', 1};  // MOVW without Thumb-2

// The offset is measured from the branch itself, not from the PC it reads, so the limits in the
// table include that bias. BLX availability is given separately and is not derived from the
// architecture.
struct choice_case {
  const char *what;
  arm_output_arch arch;
  unsigned r_type;
  arm_st_branch_type branch;
  int64_t offset;
  bool blx;
  bool pic;
  bool pure;
  elf32_arm_stub_type expected;
};

// Most reach limits come in pairs, one offset that needs no stub and one just beyond it. An ARM BL
// reaches 33554428 past a PC that is 8 ahead, hence 33554436; BLX can also select the odd
// halfword, hence 33554438. A Thumb B<c>.W reaches 1048574 + 4 = 1048578. Backwards the bias
// shortens the distance, so Thumb-1 BL ends at -4194304 + 4 = -4194300. Plain branches cannot
// change state, so B to the other state needs a stub even when the target is near.
const choice_case kChoices[] = {
    {"Thumb BL at the Thumb-1 reach", kV5TE, ARM_R_THM_CALL, BRANCH_TO_THUMB, 4194304, true,
     false, false, STUB_NONE},
    {"Thumb BL past the Thumb-1 reach", kV5TE, ARM_R_THM_CALL, BRANCH_TO_THUMB, 4194306, true,
     false, false, STUB_ABS_ANY},
    {"Thumb BL back to the Thumb-1 reach", kV5TE, ARM_R_THM_CALL, BRANCH_TO_THUMB, -4194300,
     true, false, false, STUB_NONE},
    {"Thumb-2 BL within 16 MiB", kV7A, ARM_R_THM_CALL, BRANCH_TO_THUMB, 16777216, true, false,
     false, STUB_NONE},
    {"Thumb-2 BL past 16 MiB", kV7A, ARM_R_THM_CALL, BRANCH_TO_THUMB, 16777218, true, false,
     false, STUB_ABS_ANY},
    {"Thumb-2 BL past 16 MiB, PIC", kV7A, ARM_R_THM_CALL, BRANCH_TO_THUMB, 16777218, true,
     true, false, STUB_PIC_ANY_TO_THUMB},
    {"Thumb B.W to Thumb, far", kV7A, ARM_R_THM_JUMP24, BRANCH_TO_THUMB, 0x2000000, true,
     false, false, STUB_ABS_V4T_THUMB_TO_THUMB},
    {"Thumb B.W to Thumb, far, PIC", kV7A, ARM_R_THM_JUMP24, BRANCH_TO_THUMB, 0x2000000, true,
     true, false, STUB_PIC_V4T_THUMB_TO_THUMB},
    {"Thumb B<c>.W at its reach", kV7A, ARM_R_THM_JUMP19, BRANCH_TO_THUMB, 1048578, true, false,
     false, STUB_NONE},
    {"Thumb B<c>.W past its reach", kV7A, ARM_R_THM_JUMP19, BRANCH_TO_THUMB, 1048580, true,
     false, false, STUB_ABS_V4T_THUMB_TO_THUMB},
    {"Thumb BL to ARM with BLX: rewritten, no stub", kV7A, ARM_R_THM_CALL, BRANCH_TO_ARM, 64,
     true, false, false, STUB_NONE},
    {"Thumb B.W to ARM, near", kV7A, ARM_R_THM_JUMP24, BRANCH_TO_ARM, 64, true, false, false,
     STUB_SHORT_V4T_THUMB_TO_ARM},
    {"Thumb B.W to ARM, far", kV7A, ARM_R_THM_JUMP24, BRANCH_TO_ARM, 0x800000, true, false,
     false, STUB_ABS_V4T_THUMB_TO_ARM},
    {"v4T Thumb BL to ARM, near", kV4T, ARM_R_THM_CALL, BRANCH_TO_ARM, 4194304, false, false,
     false, STUB_SHORT_V4T_THUMB_TO_ARM},
    {"v4T Thumb BL to ARM, far", kV4T, ARM_R_THM_CALL, BRANCH_TO_ARM, 4194306, false, false,
     false, STUB_ABS_V4T_THUMB_TO_ARM},
    {"v4T Thumb BL to ARM, PIC", kV4T, ARM_R_THM_CALL, BRANCH_TO_ARM, 64, false, true, false,
     STUB_PIC_V4T_THUMB_TO_ARM},
    {"Thumb BL to ARM far, PIC", kV7A, ARM_R_THM_CALL, BRANCH_TO_ARM, 0x2000000, true, true,
     false, STUB_PIC_ANY_TO_ARM},
    {"Thumb TLS call, PIC", kV7A, ARM_R_THM_TLS_CALL, BRANCH_TO_ARM, 0x2000000, true, true,
     false, STUB_TLS_PIC_ANY},
    {"v4T Thumb TLS call, PIC", kV4T, ARM_R_THM_TLS_CALL, BRANCH_TO_ARM, 64, false, true, false,
     STUB_TLS_PIC_V4T_THUMB},
    {"Thumb-only Thumb-2 far", kV7M, ARM_R_THM_CALL, BRANCH_TO_THUMB, 0x2000000, true, false,
     false, STUB_ABS_THUMB2_ONLY},
    {"Thumb-only Thumb-2 far, pure code", kV7M, ARM_R_THM_CALL, BRANCH_TO_THUMB, 0x2000000,
     true, false, true, STUB_ABS_THUMB2_PURE},
    {"Thumb-only Thumb-1 far", kV6M, ARM_R_THM_CALL, BRANCH_TO_THUMB, 0x2000000, false, false,
     false, STUB_ABS_THUMB_ONLY},
    {"Thumb-only far, PIC", kV6M, ARM_R_THM_CALL, BRANCH_TO_THUMB, 0x2000000, false, true,
     false, STUB_PIC_THUMB_ONLY},
    {"v8-M Baseline pure code has MOVW", kV8MBase, ARM_R_THM_CALL, BRANCH_TO_THUMB, 0x2000000,
     false, false, true, STUB_ABS_THUMB2_PURE},
    {"Thumb-only branch to ARM code: none", kV7M, ARM_R_THM_CALL, BRANCH_TO_ARM, 0x2000000,
     true, false, false, STUB_NONE},
    {"Thumb-only unknown branch type: none", kV7M, ARM_R_THM_CALL, BRANCH_UNKNOWN, 0x2000000,
     true, false, false, STUB_NONE},
    {"long branch type: none", kV7A, ARM_R_CALL, BRANCH_LONG, 0x8000000, true, false, false,
     STUB_NONE},
    {"ARM BL to Thumb with BLX at its reach", kV7A, ARM_R_CALL, BRANCH_TO_THUMB, 33554438, true,
     false, false, STUB_NONE},
    {"ARM BL to Thumb with BLX past its reach", kV7A, ARM_R_CALL, BRANCH_TO_THUMB, 33554440,
     true, false, false, STUB_ABS_ANY},
    {"ARM B to Thumb always", kV7A, ARM_R_JUMP24, BRANCH_TO_THUMB, 33554438, true, false,
     false, STUB_ABS_ANY},
    {"ARM B to Thumb without BLX", kV4T, ARM_R_JUMP24, BRANCH_TO_THUMB, 8, false, false, false,
     STUB_ABS_V4T_ARM_TO_THUMB},
    {"ARM BL to Thumb without BLX, PIC", kV4T, ARM_R_CALL, BRANCH_TO_THUMB, 8, false, true,
     false, STUB_PIC_V4T_ARM_TO_THUMB},
    {"ARM PLT32 to Thumb, PIC with BLX", kV7A, ARM_R_PLT32, BRANCH_TO_THUMB, 8, true, true,
     false, STUB_PIC_ANY_TO_THUMB},
    {"ARM BL to ARM at its reach", kV7A, ARM_R_CALL, BRANCH_TO_ARM, 33554436, true, false,
     false, STUB_NONE},
    {"ARM BL to ARM past its reach", kV7A, ARM_R_CALL, BRANCH_TO_ARM, 33554440, true, false,
     false, STUB_ABS_ANY},
    {"ARM BL to ARM far back", kV7A, ARM_R_CALL, BRANCH_TO_ARM, -33554428, true, false, false,
     STUB_ABS_ANY},
    {"ARM BL to ARM far, PIC", kV7A, ARM_R_CALL, BRANCH_TO_ARM, 33554440, true, true, false,
     STUB_PIC_ANY_TO_ARM},
    {"ARM TLS call far, PIC", kV7A, ARM_R_TLS_CALL, BRANCH_TO_ARM, 33554440, true, true, false,
     STUB_TLS_PIC_ANY},
    {"not a branch relocation", kV7A, ARM_R_ABS32, BRANCH_TO_ARM, 0x8000000, true, false, false,
     STUB_NONE},
};

class StubChoice : public ::testing::TestWithParam<choice_case> {};

// Builds a request from the row and compares only the kind; the other results are checked in
// PltEntriesAndWarnings.
TEST_P(StubChoice, KindByReachStateAndArchitecture) {
  const choice_case &c = GetParam();
  arm_stub_request q;
  q.r_type = c.r_type;
  q.branch_type = c.branch;
  // High enough that the backward rows, at most 33554428 bytes away, stay well above address 0.
  q.location = 0x10000000;
  q.destination = q.location + qel_vma(c.offset);
  q.blx_available = c.blx;
  q.pic = c.pic;
  q.pure_code_section = c.pure;
  q.arch = c.arch;
  const arm_stub_choice got = elf32_arm_choose_stub_kind(q);
  EXPECT_EQ(got.kind, c.expected) << c.what << ": got " << arm_stub_kind_name(got.kind);
}

INSTANTIATE_TEST_SUITE_P(Table, StubChoice, ::testing::ValuesIn(kChoices));

// Checks the cases where the profile or Thumb level is absent, or does not settle the answer, and
// the architecture number has to decide.
TEST(StubChoice, ArchitecturePredicates) {
  EXPECT_TRUE(elf32_arm_output_is_thumb_only(kV7M));
  EXPECT_FALSE(elf32_arm_output_is_thumb_only(kV7A));
  EXPECT_TRUE(elf32_arm_output_is_thumb_only({12, 0, 0}));  // v6S-M without a profile
  EXPECT_TRUE(elf32_arm_output_has_thumb2({13, 0, 3}));     // by architecture
  EXPECT_FALSE(elf32_arm_output_has_thumb2({13, 0, 1}));    // Thumb-1 stated
  // Support does not grow with the architecture number: 8 has the longer BL range but 9 does not.
  EXPECT_TRUE(elf32_arm_output_has_thumb2_bl({8, 0, 0}));
  EXPECT_FALSE(elf32_arm_output_has_thumb2_bl({9, 0, 0}));
  // The Thumb level is 1 here, so MOVW support cannot be derived from Thumb-2 support.
  EXPECT_TRUE(elf32_arm_output_has_movw(kV8MBase));
  EXPECT_FALSE(elf32_arm_output_has_movw(kV6M));
}

// The choice reports the destination and branch type it settled on as well as the kind, and for a
// PLT entry these can differ from what the request says. The cases share one request and change
// one field at a time, so their order matters.
TEST(StubChoice, PltEntriesAndWarnings) {
  arm_stub_request q;
  q.arch = kV7A;
  q.blx_available = true;
  q.location = 0x10000000;
  // Taken literally, this address would be far out of reach and force a stub.
  q.destination = 0x90000000;  // the symbol itself: ignored for the PLT
  q.has_plt_entry = true;
  q.plt_entry_address = 0x10000100;
  // Thumb BL to a PLT entry with BLX: a BLX to the ARM entry, no stub.
  q.r_type = ARM_R_THM_CALL;
  arm_stub_choice c = elf32_arm_choose_stub_kind(q);
  EXPECT_EQ(c.kind, STUB_NONE);
  EXPECT_EQ(c.branch_type, BRANCH_TO_ARM);
  EXPECT_EQ(c.destination, 0x10000100u);
  // Thumb B.W to a near PLT entry: its Thumb prologue 4 bytes before.
  q.r_type = ARM_R_THM_JUMP24;
  c = elf32_arm_choose_stub_kind(q);
  EXPECT_EQ(c.kind, STUB_NONE);
  EXPECT_EQ(c.branch_type, BRANCH_TO_THUMB);
  EXPECT_EQ(c.destination, 0x100000fcu);
  // Far: the stub goes to the ARM entry.
  q.plt_entry_address = 0x14000000;
  c = elf32_arm_choose_stub_kind(q);
  EXPECT_EQ(c.kind, STUB_ABS_V4T_THUMB_TO_ARM);
  EXPECT_EQ(c.branch_type, BRANCH_TO_ARM);
  EXPECT_EQ(c.destination, 0x14000000u);
  // Pure code and interworking warnings go with the chosen kind.
  arm_stub_request w;
  w.arch = kV7A;
  w.r_type = ARM_R_JUMP24;
  w.branch_type = BRANCH_TO_THUMB;
  w.pure_code_section = true;
  w.target_lacks_interworking = true;
  c = elf32_arm_choose_stub_kind(w);
  EXPECT_EQ(c.kind, STUB_ABS_V4T_ARM_TO_THUMB);
  // This stub kind loads its address from a data word, which does not fit a section meant to hold
  // only code.
  EXPECT_TRUE(c.pure_code_warning);
  // The two mode strings name the states on each side of the branch for the interworking message;
  // STREQ compares their text, not their pointers.
  EXPECT_STREQ(c.caller_mode, "ARM");
  EXPECT_STREQ(c.callee_mode, "Thumb");
}

}  // namespace
