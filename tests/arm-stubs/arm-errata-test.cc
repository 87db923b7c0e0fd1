// The VFP11, STM32L4XX and Cortex-A8 scans over sequences assembled by
// llvm-mc-19, with their mapping spans; the branches of VFP11 veneers and
// of Cortex-A8 sites checked against the assembler's own encodings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objfile/arm/arm-errata.h"
#include "tests/arm-stubs/arm-asm.h"

namespace {

// Runs the erratum scans over real instruction encodings and compares the byte offsets they report
// with those listed in tables. arm_code supplies the bytes, and the scans also take code spans,
// which come from whole, from a sorted mapping list or from hand-written ranges. The VFP11 and
// STM32L4XX tables are run in both byte orders, while the Cortex-A8 layouts depend on where a
// branch lies in its 4 KiB page. The branch tests let the assembler encode the same jump at the
// same addresses and require equal words.
std::vector<qel_byte> arm_code(const std::string &body, const char *triple = "armv7a-none-eabi",
                               const char *attributes = "+vfp2,+thumb2") {
  std::string log;
  const auto bytes =
      armtest::assemble_text(triple, ".syntax unified\n.text\n" + body + "\n", &log, attributes);
  // A fatal assertion cannot be used in a function that returns a value, so a failure is recorded
  // here and an empty vector returned; the callers check the size before they index.
  EXPECT_TRUE(bytes) << log;
  return bytes ? *bytes : std::vector<qel_byte>{};
}

// One span over all the bytes, which suits only code that stays in one instruction set and holds
// no data.
std::vector<arm_code_span> whole(const std::vector<qel_byte> &code) {
  return {{0, code.size()}};
}

// ---- spans ----

TEST(MappingSpans, RunToTheNextEntryAndStopAtTheSectionEnd) {
  // The entries are out of address order on purpose. After sorting, the spans in a 0x30-byte
  // section are ARM 0 to 8, Thumb 8 to 0x10 and data 0x10 to 0x30.
  std::vector<arm_mapping_entry> map = {{0x10, 'd'}, {0, 'a'}, {0x8, 't'}, {0x40, 'a'}};
  // A span ends where the following entry begins, so the list has to be in address order before
  // the spans are taken.
  std::qsort(map.data(), map.size(), sizeof map[0], elf32_arm_compare_mapping_entries);
  const auto a = arm_mapping_spans(map, 0x30, 'a');
  ASSERT_EQ(a.size(), 1u);  // the entry at 0x40 lies past the section
  EXPECT_EQ(a[0].start, 0u);
  EXPECT_EQ(a[0].end, 8u);
  const auto t = arm_mapping_spans(map, 0x30, 't');
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].end, 0x10u);
  const auto d = arm_mapping_spans(map, 0x30, 'd');
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].end, 0x30u);
}

// ---- VFP11 ----

struct vfp11_case {
  const char *what;
  const char *body;
  arm_vfp11_fix mode;
  // Byte offsets of the instructions whose inputs get overwritten, not of the instructions that
  // overwrite them.
  std::vector<uint64_t> sites;
};

// A site is an operation with an input register that a following instruction writes too early.
// Scalar mode looks at the next instruction only, and vector mode also sees past one in between.
// Registers overlap by their single halves: writing s2 hits d1, which is s2 and s3. In the row
// with the failed candidate, the multiply at 0 reads d1 and d2 but d5 is written next, so the scan
// goes on at 4, whose input d6 is written at 8.
const vfp11_case kVfp11[] = {
    {"written input right after, scalar", "vmul.f64 d0, d1, d2\n vadd.f64 d1, d3, d4",
     VFP11_FIX_SCALAR, {0}},
    {"one instruction between, scalar", "vmul.f64 d0, d1, d2\n nop\n vadd.f64 d1, d3, d4",
     VFP11_FIX_SCALAR, {}},
    {"one instruction between, vector", "vmul.f64 d0, d1, d2\n nop\n vadd.f64 d1, d3, d4",
     VFP11_FIX_VECTOR, {0}},
    {"no overlap", "vmul.f64 d0, d1, d2\n vadd.f64 d5, d3, d4", VFP11_FIX_SCALAR, {}},
    {"single write into a double input", "vmul.f64 d0, d1, d2\n vmov s2, r0", VFP11_FIX_SCALAR,
     {0}},
    {"multiply-accumulate reads its destination", "vmla.f32 s0, s1, s2\n vldr s0, [r0]",
     VFP11_FIX_SCALAR, {0}},
    {"divide", "vdiv.f32 s0, s1, s2\n vmov s1, r0", VFP11_FIX_SCALAR, {0}},
    {"square root reads its operand", "vsqrt.f64 d0, d1\n vldr d1, [r0]", VFP11_FIX_SCALAR, {0}},
    {"load multiple over an input", "vmul.f64 d0, d1, d2\n vldmia r0, {d1-d2}",
     VFP11_FIX_SCALAR, {0}},
    {"failed candidate resumes after itself",
     "vmul.f64 d0, d1, d2\n vmul.f64 d5, d6, d7\n vadd.f64 d6, d3, d4", VFP11_FIX_SCALAR, {4}},
    {"three sites",
     "vmul.f64 d0, d1, d2\n vmov d1, r0, r1\n vmul.f64 d0, d1, d2\n vmov d2, r0, r1\n"
     " vmul.f64 d0, d1, d2\n vmov d1, r0, r1",
     VFP11_FIX_SCALAR, {0, 8, 16}},
    {"fix off", "vmul.f64 d0, d1, d2\n vadd.f64 d1, d3, d4", VFP11_FIX_NONE, {}},
};

class Vfp11Scan : public ::testing::TestWithParam<vfp11_case> {};

TEST_P(Vfp11Scan, SitesOfAssembledSequences) {
  const vfp11_case &c = GetParam();
  const auto code = arm_code(std::string(".arm\n") + c.body);
  ASSERT_FALSE(code.empty());
  std::vector<uint64_t> got;
  for (const arm_vfp11_site &s : arm_scan_vfp11_erratum(code, whole(code), c.mode, false)) {
    got.push_back(s.offset);
    // The site must carry the original instruction word, read here from the offset it reports.
    EXPECT_EQ(s.insn, arm_get32(&code[s.offset], false));
  }
  EXPECT_EQ(got, c.sites) << c.what;
  // The same words read big-endian from a BE32 object give the same sites.
  const auto be = arm_code(std::string(".arm\n") + c.body, "armebv7a-none-eabi");
  std::vector<uint64_t> be_got;
  for (const arm_vfp11_site &s : arm_scan_vfp11_erratum(be, whole(be), c.mode, true))
    be_got.push_back(s.offset);
  EXPECT_EQ(be_got, c.sites) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, Vfp11Scan, ::testing::ValuesIn(kVfp11));

TEST(Vfp11Scan, CandidateNeverCarriesIntoTheNextSpan) {
  // A candidate that ends one ARM span and its overwriting instruction at
  // the start of the next, with data between: two spans, no site.
  const auto code = arm_code(".arm\n vmul.f64 d0, d1, d2\n .word 0\n vadd.f64 d1, d3, d4");
  // Matches the assembled layout: the multiply at 0, the data word at 4 and the add that writes d1
  // at 8.
  std::vector<arm_mapping_entry> map = {{0, 'a'}, {4, 'd'}, {8, 'a'}};
  const auto spans = arm_mapping_spans(map, code.size(), 'a');
  ASSERT_EQ(spans.size(), 2u);
  // Vector mode is the stricter choice here, because its longer window would reach the add if the
  // state survived the gap between the spans.
  EXPECT_TRUE(arm_scan_vfp11_erratum(code, spans, VFP11_FIX_VECTOR, false).empty());
  // Spans that claim more than the contents stop at their end.
  const std::vector<arm_code_span> wild = {{0, 0x10000}, {0x20000, 0x30000}};
  // Six bytes hold the multiply and half of the next word. The first span runs past them and the
  // second starts beyond them, so both bounds need checking.
  const std::vector<qel_byte> head(code.begin(), code.begin() + 6);
  EXPECT_TRUE(arm_scan_vfp11_erratum(head, wild, VFP11_FIX_VECTOR, false).empty());
}

TEST(Vfp11Veneer, BranchesEqualAssembledBranches) {
  // The site at 0x100 (return point 0x104) and its veneer at 0x2000.
  const auto code = arm_code(".arm\n .org 0x100\n bne veneer\nback: nop\n .org 0x2000\n"
                             "veneer: nop\n b back");
  // The last word read below is at 0x2004, so the code must reach 0x2008.
  ASSERT_GE(code.size(), 0x2008u);
  uint32_t insn = 0;
  // The function takes the return point, and the branch sits 4 bytes before it. Its displacement
  // is 0x2000 - (0x100 + 8) = 0x1ef8, and the condition comes from the replaced instruction.
  EXPECT_TRUE(arm_vfp11_branch_to_veneer(0x1e000000 /* cond NE */, 0x104, 0x2000, &insn));
  EXPECT_EQ(insn, arm_get32(&code[0x100], false));
  // The way back is the veneer's second word, at 0x2004, behind the moved instruction. Its
  // displacement is 0x104 - (0x2004 + 8) = -0x1f08.
  EXPECT_TRUE(arm_vfp11_branch_back(0x2000, 0x104, &insn));
  EXPECT_EQ(insn, arm_get32(&code[0x2004], false));
  // The veneer is almost 64 MiB away and an ARM branch reaches about 32 MiB, so the call has to
  // report failure.
  EXPECT_FALSE(arm_vfp11_branch_to_veneer(0xe0000000, 0x104, 0x4000000, &insn));
  // The number is written in hexadecimal, so 10 becomes "a", and the "_r" suffix names the return
  // label.
  EXPECT_EQ(arm_vfp11_veneer_name(10, false), "__vfp11_veneer_a");
  EXPECT_EQ(arm_vfp11_veneer_name(10, true), "__vfp11_veneer_a_r");
}

TEST(Vfp11Decode, PipelinesAndWrites) {
  uint32_t mask = 0;
  int inputs[3] = {}, count = 0;
  // vmul.f64 d0, d1, d2: FMAC, writes s0-s1, reads d1 and d2.
  EXPECT_EQ(qel_arm_vfp11_insn_decode(0xee210b02, &mask, inputs, &count), VFP11_FMAC);
  // The write mask has one bit per single register, so d0 sets bits 0 and 1.
  EXPECT_EQ(mask, 3u);
  ASSERT_EQ(count, 2);
  // Double registers are numbered from 32, which makes d1 33 and d2 34.
  EXPECT_EQ(inputs[0], 33);
  EXPECT_EQ(inputs[1], 34);
  EXPECT_EQ(qel_arm_vfp11_insn_decode(0xe1a00000 /* mov r0, r0 */, &mask, inputs, &count),
            VFP11_BAD);
  // A double register above d15 writes no single register.
  const int high[3] = {32 + 16, 0, 0};
  // Even a mask with all 32 single registers set must not match d16, since the single registers
  // overlap only d0 to d15.
  EXPECT_FALSE(arm_vfp11_antidependent(0xffffffffu, high, 1));
}

// ---- STM32L4XX ----

struct stm32_case {
  const char *what;
  const char *body;
  arm_stm32l4xx_fix mode;
  std::vector<uint64_t> sites;
  // Compared for each site found, so the zero in rows without sites is never looked at.
  unsigned veneer_size;
  bool not_last;
};

// By default a load counts when it transfers more than eight words: nine core registers do, d0 to
// d9 make twenty words, and d0 to d3 make exactly eight and do not. The "all" mode takes the
// eight-word load as well. IT and the short instructions are 2 bytes long, so a load right after
// IT is at 2 and one after a complete IT block of one instruction is at 4.
const stm32_case kStm32[] = {
    {"nine registers", "ldmia r0!, {r1-r9}", STM32L4XX_FIX_DEFAULT, {0}, 16, false},
    {"eight registers", "ldmia.w r0!, {r1-r8}", STM32L4XX_FIX_DEFAULT, {}, 0, false},
    {"eight registers, all loads", "ldmia.w r0!, {r1-r8}", STM32L4XX_FIX_ALL, {0}, 16, false},
    {"decrement before", "nop\n ldmdb r0, {r1-r9}", STM32L4XX_FIX_DEFAULT, {2}, 16, false},
    {"twenty words of VLDM", "vldmia r0!, {d0-d9}", STM32L4XX_FIX_DEFAULT, {0}, 24, false},
    {"VLDM of eight words", "vldmia r0, {d0-d3}", STM32L4XX_FIX_DEFAULT, {}, 0, false},
    {"last in its IT block", "it eq\n ldmeq r0!, {r1-r9}", STM32L4XX_FIX_DEFAULT, {2}, 16,
     false},
    {"not last in its IT block", "ite eq\n ldmeq r0!, {r1-r9}\n movne r1, r2",
     STM32L4XX_FIX_DEFAULT, {2}, 16, true},
    {"after the IT block", "it eq\n moveq r1, r2\n ldm r0!, {r1-r9}", STM32L4XX_FIX_DEFAULT,
     {4}, 16, false},
    {"fix off", "ldmia r0!, {r1-r9}", STM32L4XX_FIX_NONE, {}, 0, false},
};

class Stm32Scan : public ::testing::TestWithParam<stm32_case> {};

TEST_P(Stm32Scan, SitesOfAssembledSequences) {
  const stm32_case &c = GetParam();
  for (const bool be : {false, true}) {
    const auto code = arm_code(std::string(".thumb\n") + c.body,
                               be ? "thumbebv7em-none-eabi" : "thumbv7em-none-eabi", "+vfp4");
    ASSERT_FALSE(code.empty());
    std::vector<uint64_t> got;
    for (const arm_stm32l4xx_site &s : arm_scan_stm32l4xx_erratum(code, whole(code), c.mode, be)) {
      got.push_back(s.offset);
      EXPECT_EQ(s.veneer_size, c.veneer_size) << c.what;
      EXPECT_EQ(s.not_last_in_it_block, c.not_last) << c.what;
      // The first halfword of a 32-bit Thumb instruction is kept in the upper half of insn, in
      // either byte order.
      EXPECT_EQ(s.insn >> 16, arm_get16(&code[s.offset], be));
    }
    EXPECT_EQ(got, c.sites) << c.what << (be ? " (big-endian)" : "");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Stm32Scan, ::testing::ValuesIn(kStm32));

TEST(Stm32Scan, HalfAnInstructionAtTheSpanEndIsNotRead) {
  const auto code = arm_code(".thumb\n nop\n ldmia r0!, {r1-r9}", "thumbv7em-none-eabi", "");
  ASSERT_EQ(code.size(), 6u);
  // The NOP takes 2 bytes and the load 4, so the cut keeps only the load's first halfword while
  // the span still claims 6 bytes.
  const std::vector<qel_byte> cut(code.begin(), code.begin() + 4);
  EXPECT_TRUE(arm_scan_stm32l4xx_erratum(cut, whole(code), STM32L4XX_FIX_ALL, false).empty());
  EXPECT_EQ(arm_stm32l4xx_veneer_name(3, true), "__stm32l4xx_veneer_3_r");
}

// ---- Cortex-A8 ----

// A branch at 0xffe after `before` (at 0xffa, 32-bit unless said), to
// "near" (0x800, same page) or "far" (0x1100).
std::vector<qel_byte> a8_code(const std::string &before, const std::string &branch) {
  // The "16:" prefix is stripped and moves the instruction to 0xffc, so the branch still starts at
  // 0xffe. Its first halfword then ends one page and its second begins the next.
  return arm_code(".thumb\n .org 0x800\nnear: nop\n .org " +
                      std::string(before.find("16:") == 0 ? "0xffc\n " + before.substr(3)
                                                          : "0xffa\n " + before) +
                      "\n " + branch + "\n .org 0x1100\nfar: nop\n .arm\n .org 0x1200\narm_fn: nop",
                  "thumbv7a-none-eabi", "");
}

struct a8_case {
  const char *what;
  const char *before;
  const char *branch;
  std::vector<uint64_t> sites;
  elf32_arm_stub_type kind;
};

// A site needs a 32-bit instruction that is not a branch in front, and a target in the page where
// the branch starts. The last three rows each break one of these conditions. Their kind is not
// compared, as they have no site.
const a8_case kA8[] = {
    {"BL after a 32-bit instruction", "add.w r0, r0, r1", "bl near", {0xffe}, STUB_A8_CALL},
    {"B.W", "add.w r0, r0, r1", "b.w near", {0xffe}, STUB_A8_BRANCH},
    {"B<cond>.W", "add.w r0, r0, r1", "beq.w near", {0xffe}, STUB_A8_COND_BRANCH},
    {"BL after a 16-bit instruction", "16:adds r0, r1", "bl near", {}, STUB_NONE},
    {"BL after a 32-bit branch", "b.w near", "bl near", {}, STUB_NONE},
    {"BL to the next page", "add.w r0, r0, r1", "bl far", {}, STUB_NONE},
};

class CortexA8Scan : public ::testing::TestWithParam<a8_case> {};

TEST_P(CortexA8Scan, SitesOfAssembledLayouts) {
  const a8_case &c = GetParam();
  const auto code = a8_code(c.before, c.branch);
  ASSERT_GE(code.size(), 0x1100u);
  // Covers the Thumb code only and stops where the ARM function begins.
  const std::vector<arm_code_span> spans = {{0, 0x1200}};
  const auto sites = arm_scan_cortex_a8(code, spans, 0, {}, true, false);
  std::vector<uint64_t> got;
  for (const arm_a8_fix_site &s : sites) got.push_back(s.offset);
  EXPECT_EQ(got, c.sites) << c.what;
  if (!sites.empty()) {
    EXPECT_EQ(sites[0].kind, c.kind);
    EXPECT_EQ(sites[0].target_offset, 0x800u);
    EXPECT_EQ(sites[0].branch_type, BRANCH_TO_THUMB);
    // The name joins the section number and the branch offset, both in hexadecimal.
    EXPECT_EQ(arm_a8_stub_name(0x1f, sites[0].offset), "1f:ffe");
  }
  // Moved by 2 bytes the branch no longer ends a page.
  EXPECT_TRUE(arm_scan_cortex_a8(code, spans, 2, {}, true, false).empty());
}

INSTANTIATE_TEST_SUITE_P(Table, CortexA8Scan, ::testing::ValuesIn(kA8));

TEST(CortexA8Scan, CandidatesDecideStateAndService) {
  const auto code = a8_code("add.w r0, r0, r1", "bl near");
  const std::vector<arm_code_span> spans = {{0, 0x1200}};
  // A BL whose relocation goes to an ARM function in the page: BLX stub,
  // its PC aligned down to 4.
  arm_a8_candidate to_arm;
  to_arm.address = 0xffe;
  // Differs from the 0x800 encoded in the branch, so the result shows that the candidate's
  // destination takes precedence over the decoded one.
  to_arm.destination = 0x900;
  to_arm.r_type = ARM_R_THM_CALL;
  to_arm.branch_type = BRANCH_TO_ARM;
  auto sites = arm_scan_cortex_a8(code, spans, 0, std::span(&to_arm, 1), true, false);
  ASSERT_EQ(sites.size(), 1u);
  EXPECT_EQ(sites[0].kind, STUB_A8_CALL_EXCHANGE);
  EXPECT_EQ(sites[0].branch_type, BRANCH_TO_ARM);
  EXPECT_EQ(sites[0].target_offset, 0x900u);
  // Without BLX the call stays a BL stub.
  sites = arm_scan_cortex_a8(code, spans, 0, std::span(&to_arm, 1), false, false);
  ASSERT_EQ(sites.size(), 1u);
  EXPECT_EQ(sites[0].kind, STUB_A8_CALL);
  // A branch a long-branch stub already serves, or that glue serves.
  arm_a8_candidate served = to_arm;
  served.served = true;
  EXPECT_TRUE(arm_scan_cortex_a8(code, spans, 0, std::span(&served, 1), true, false).empty());
  // Cleared again so that the glue flag alone must suppress the site.
  served.served = false;
  served.has_thumb_glue = true;
  EXPECT_TRUE(arm_scan_cortex_a8(code, spans, 0, std::span(&served, 1), true, false).empty());
  // A span inside one page is not decoded; a span cut before the branch's
  // second half stops reading.
  const std::vector<arm_code_span> inside = {{0x1000, 0x1200}};
  EXPECT_TRUE(arm_scan_cortex_a8(code, inside, 0, {}, true, false).empty());
  // The contents end at 0x1000, right after the branch's first halfword at 0xffe, although the
  // span goes on to 0x1200.
  const std::vector<qel_byte> cut(code.begin(), code.begin() + 0x1000);
  EXPECT_TRUE(arm_scan_cortex_a8(cut, spans, 0, {}, true, false).empty());
}

TEST(CortexA8Patch, BranchesToStubsEqualAssembledBranches) {
  // The three branches start at the last halfword of three successive pages, as the sites found by
  // the scan do.
  const auto code = arm_code(".thumb\n .org 0xffe\n bl stub\n .org 0x1ffe\n b.w stub\n"
                             " .org 0x2ffe\n bl far_stub\n .org 0x10000\nstub: nop\n"
                             " .org 0x500000\nfar_stub: nop",
                             "thumbv7a-none-eabi", "");
  ASSERT_GT(code.size(), 0x500000u);
  // Joins two halfwords with the first one on top, the form in which the patch function returns a
  // 32-bit Thumb instruction.
  auto word_at = [&](size_t at) {
    return uint32_t(arm_get16(&code[at], false)) << 16 | arm_get16(&code[at + 2], false);
  };
  uint32_t insn = 0;
  ASSERT_EQ(arm_a8_patch_branch(STUB_A8_CALL, 0xffe, 0x10000, &insn), arm_a8_patch_status::ok);
  EXPECT_EQ(insn, word_at(0xffe));
  ASSERT_EQ(arm_a8_patch_branch(STUB_A8_BRANCH, 0x1ffe, 0x10000, &insn), arm_a8_patch_status::ok);
  EXPECT_EQ(insn, word_at(0x1ffe));
  // Past 4 MiB the J bits carry offset bits.
  ASSERT_EQ(arm_a8_patch_branch(STUB_A8_CALL, 0x2ffe, 0x500000, &insn), arm_a8_patch_status::ok);
  EXPECT_EQ(insn, word_at(0x2ffe));
  // The BLX from the aligned 0x2ffc: offset 0x4fd000, so J1 = 1, J2 = 0
  // (llvm-mc-19 leaves a Thumb BLX to an ARM label to the linker).
  ASSERT_EQ(arm_a8_patch_branch(STUB_A8_CALL_EXCHANGE, 0x2ffe, 0x500000, &insn),
            arm_a8_patch_status::ok);
  // Offset bits 12 to 21 are 0x0fd and fill the first halfword. The low bits are zero, so the
  // second halfword holds only the fixed bits and J1, which makes 0xe000.
  EXPECT_EQ(insn, 0xf0fde000u);
  // A stub at 0x100 shares the page at 0 with the start of the branch, so the patched branch would
  // again meet the condition the scan looks for.
  EXPECT_EQ(arm_a8_patch_branch(STUB_A8_CALL, 0xffe, 0x100, &insn),
            arm_a8_patch_status::unsafe_location);
  // The stub is almost 32 MiB away, beyond the 16 MiB that a Thumb-2 BL can reach.
  EXPECT_EQ(arm_a8_patch_branch(STUB_A8_CALL, 0xffe, 0x2000000, &insn),
            arm_a8_patch_status::out_of_range);
}

}  // namespace
