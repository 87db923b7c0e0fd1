// AArch64 decoding and operand printing: a table of words and the exact
// text the printer gives, the alias preference and its conversions, and the
// lookup, qualifier and immediate services the decoder is built on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disasm/aarch64-opc.h"
#include "printer-fixture.h"

namespace {

using disasm_test::text_of;

class DecodeTest : public disasm_test::printer_state_test {};

TEST_F(DecodeTest, WordsAndTheirText) {
  const struct {
    uint32_t word;
    const char* text;
  } cases[] = {
      // Bitfield aliases: the conversion picks UBFX when imms >= immr, LSL
      // when immr = imms + 1.
      {0x93407c00, "sxtw\tx0, w0"},
      {0xd3400000, "ubfx\tx0, x0, #0, #1"},
      {0xd37ff800, "lsl\tx0, x0, #1"},
      // MOV (bitmask) only when MOVZ/MOVN cannot make the value.
      {0x320003e0, "orr\tw0, wzr, #0x1"},
      {0x3200f3e0, "mov\tw0, #0x55555555            \t// #1431655765"},
      {0x92800000, "mov\tx0, #0xffffffffffffffff    \t// #-1"},
      {0x12a1ffe0, "mov\tw0, #0xf000ffff            \t// #-268369921"},
      {0x12a001e0, "mov\tw0, #0xfff0ffff            \t// #-983041"},
      {0x12bfffe0, "movn\tw0, #0xffff, lsl #16"},
      // CSET from CSINC with an inverted condition, but never for AL/NV.
      {0x1a9f07e0, "cset\tw0, ne\t// ne = any"},
      {0x1a9fe7e0, "csinc\tw0, wzr, wzr, al"},
      {0x54000042, "b.cs\t0x00001008  // b.hs, b.nlast"},
      // One address kind, three forms.
      {0xf8408c20, "ldr\tx0, [x1, #8]!"},
      {0xf8408420, "ldr\tx0, [x1], #8"},
      {0xf9400020, "ldr\tx0, [x1]"},
      {0xa97fbd0e, "ldp\tx14, x15, [x8, #-8]"},
      {0xa8c17bfd, "ldp\tx29, x30, [sp], #16"},
      {0xad7f0be1, "ldp\tq1, q2, [sp, #-32]"},
      {0xf8617820, "ldr\tx0, [x1, x1, lsl #3]"},
      {0x38616820, "ldrb\tw0, [x1, x1]"},
      {0x38617820, "ldrb\tw0, [x1, x1, lsl #0]"},
      {0xf9800020, "prfm\tpldl1keep, [x1]"},
      {0xf9800038, "prfm\tir, [x1]"},
      // Register-offset PRFM with an operation of 24 or more is a range prefetch.
      {0xf8a16818, "rprfm\t#16, x1, [x0]"},
      {0xf8a14818, "rprfm\tpldkeep, x1, [x0]"},
      {0xf8a16817, "prfm\tpstslcstrm, [x0, x1]"},
      // Extended registers next to the stack pointer prefer LSL.
      {0x8b2163e0, "add\tx0, sp, x1"},
      {0x8b2167ff, "add\tsp, sp, x1, lsl #1"},
      {0x8b214be0, "add\tx0, sp, w1, uxtw #2"},
      {0x910003e0, "mov\tx0, sp"},
      {0x91000020, "add\tx0, x1, #0x0"},
      // Advanced SIMD immediates, shifts and lanes.
      {0x4f008420, "movi\tv0.8h, #0x1"},
      {0x4f00d420, "movi\tv0.4s, #0x1, msl #16"},
      {0x6f04e420, "movi\tv0.2d, #0xff000000000000ff"},
      {0x0f0f0420, "sshr\tv0.8b, v1.8b, #1"},
      {0x0f085420, "shl\tv0.8b, v1.8b, #0"},
      {0x2f08a400, "uxtl\tv0.8h, v0.8b"},
      {0x4e083c20, "mov\tx0, v1.d[0]"},
      {0x0e0c3c20, "mov\tw0, v1.s[1]"},
      {0x6e0c4420, "mov\tv0.s[1], v1.s[2]"},
      {0x4c40a020, "ld1\t{v0.16b-v1.16b}, [x1]"},
      {0x4d40e420, "ld3r\t{v0.8h-v2.8h}, [x1]"},
      {0x4ddf8420, "ld1\t{v0.d}[1], [x1], #8"},
      {0x1e2e1000, "fmov\ts0, #1.000000000000000000e+00"},
      {0x1e22c020, "fcvt\td0, s1"},
      // System instructions.
      {0xd5384100, "mrs\tx0, sp_el0"},
      {0xd51b4220, "msr\tdaif, x0"},
      {0xd53bf000, "mrs\tx0, s3_3_c15_c0_0"},
      {0xd5033fdf, "isb"},
      {0xd5087520, "sys\t#0, C7, C5, #1, x0"},
      {0xd508871f, "tlbi\tvmalle1"},
      {0xd50b7420, "dc\tzva, x0"},
      {0xd503233f, "paciasp"},
      {0xd65f0000, "ret\tx0"},
      {0xd65f03c0, "ret"},
      {0xd500409f, "msr\tpan, #0x0"},
      // Pairs of registers start at an even register.
      {0x48207c82, "casp\tx0, x1, x2, x3, [x4]"},
      {0x48217c82, ".inst\t0x48217c82 ; undefined"},
      // LDPSW that the architecture leaves undefined, and one it allows.
      {0x69400020, ".inst\t0x69400020 ; undefined"},   // ldpsw x0, x0, [x1]
      {0x68c10822, ".inst\t0x68c10822 ; undefined"},   // ldpsw x2, x2?, writeback onto x1
      {0x68c10be1, "ldpsw\tx1, x2, [sp], #8"},
      // FMLA by element, double precision with sz:L = 11, is undefined.
      {0x4fe01020, ".inst\t0x4fe01020 ; undefined"},
      {0x4fc01820, "fmla\tv0.2d, v1.2d, v0.d[1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.word), c.text) << std::hex << c.word;
}

// SVE and SME forms whose fields are split by element size: the shift
// amounts from tsz, tile numbers and slice indexes from the low bits, the
// zero-register offset that is no offset, and the element of a vector
// address taken from the entry when no vector is transferred.
TEST_F(DecodeTest, ScalableFormsSplitTheirFieldsByElementSize) {
  const struct {
    uint32_t word;
    const char* text;
  } cases[] = {
      {0x04008901, "asr\tz1.b, p2/m, z1.b, #8"},
      {0x04c39fe3, "lsl\tz3.d, p7/m, z3.d, #63"},
      {0x45281020, "shrnb\tz0.b, z1.h, #8"},
      {0x455fa4a4, "sshllt\tz4.d, z5.s, #31"},
      {0x45604462, "sqxtnt\tz2.s, z3.d"},
      {0x45704462, ".inst\t0x45704462 ; undefined"},  // two size bits set
      {0x454800e6, "saddlb\tz6.h, z7.b, z8.b"},
      {0x450800e6, ".inst\t0x450800e6 ; undefined"},  // no byte-sized long form
      {0x45eb6549, "addhnt\tz9.s, z10.d, z11.d"},
      {0x448e2dac, "cmla\tz12.s, z13.s, z14.s, #270"},
      {0x4500da0f, "cadd\tz15.b, z15.b, z16.b, #90"},
      {0x24557293, "cmple\tp3.h, p4/z, z20.h, z21.d"},
      {0xc47736c3, "prfh\tpldl2strm, p5, [x22, z23.d, sxtw #1]"},
      {0x859ffb08, "prfd\tpstl1keep, p6, [z24.s, #248]"},
      {0xc49f8759, "ldnt1sh\t{z25.d}, p1/z, [z26.d]"},
      {0xe55d2b9b, "stnt1w\t{z27.s}, p2, [z28.s, x29]"},
      {0x80854483, "fmopa\tza3.s, p1/m, p2/m, z4.s, z5.s"},
      {0xa1ff1fd7, "umops\tza7.d, p7/m, p0/m, z30.h, z31.h"},
      {0xe05fe00f, "ld1h\t{za1v.h[w15, 7]}, p0/z, [x0]"},
      {0xe1e41fef, "st1q\t{za15h.q[w12, 0]}, p7, [sp, x4, lsl #4]"},
      {0xc040286f, "mov\tza1h.h[w13, 7], p2/m, z3.h"},
      {0xc0c1800f, "mov\tza15v.q[w12, 0], p0/m, z0.q"},
      {0xc0c2c5e3, "mov\tz3.d, p1/m, za7v.d[w14, 1]"},
      {0xc00201e0, "mov\tz0.b, p0/m, za0h.b[w12, 15]"},
      {0xc0000010, ".inst\t0xc0000010 ; undefined"},  // bit 4 set
      // SME2 ZA array vector groups, row ranges and wrapping lists.
      {0xc1221800, "fmla\tza.s[w8, 0, vgx2], {z0.s-z1.s}, z2.s"},
      {0xc1321bd0, "add\tza.s[w8, 0, vgx4], {z30.s-z1.s}, z2.s"},
      {0xc1e13c17, "add\tza.d[w9, 7, vgx4], {z0.d-z3.d}"},
      {0xc10e77c1, "smlall\tza.s[w11, 4:7], z30.b, z14.b[5]"},
      {0xc15f8f81, "fmla\tza.s[w8, 1, vgx4], {z28.s-z31.s}, z15.s[3]"},
      {0xc0040800, "mov\tza.d[w8, 0, vgx2], {z0.d-z1.d}"},
      {0xc046a0a4, "mov\t{z4.h-z5.h}, za1v.h[w13, 2:3]"},
      {0xc00fc001, "zero\tza.d[w10, 4:7, vgx4]"},
      {0xe10023e7, "ldr\tza[w13, 7], [sp, #7, mul vl]"},
      {0xe1200060, "str\tza[w12, 0], [x3]"},
      {0xc0080055, "zero\t{za0.h}"},
      {0xc0080099, "zero\t{za0.s, za3.s}"},
      {0xc0080035, "zero\t{za0.d, za2.d, za4.d, za5.d}"},
      {0xa0418000, "ld1b\t{z0.b-z3.b}, pn8/z, [x0, #4, mul vl]"},
      {0xa068fc04, "st1d\t{z4.d-z7.d}, pn15, [x0, #-32, mul vl]"},
      {0xa01f20bc, "ld1h\t{z28.h-z29.h}, pn8/z, [x5, xzr, lsl #1]"},  // xzr is an offset here
      {0xa1000017, "ld1b\t{z23.b, z31.b}, pn8/z, [x0, x0]"},
      {0xa168fc1b, "stnt1d\t{z19.d, z23.d, z27.d, z31.d}, pn15, [x0, #-32, mul vl]"},
      {0x25ff7def, "psel\tp15, p15, p15.b[w15, 15]"},
      {0x25614000, "psel\tp0, p0, p0.d[w13, 0]"},
      {0xc0cfd3ff, "luti2\tz31.h, zt0, z31[15]"},
      {0xc0cbe3ff, "luti4\tz31.s, zt0, z31[7]"},
      {0xa0008002, ".inst\t0xa0008002 ; undefined"},  // four vectors start at a multiple of four
      {0xa5e8ecbe, "ld4d\t{z30.d-z1.d}, p3/z, [x5, #-32, mul vl]"},
      {0xa50830c2, "ld1rqw\t{z2.s}, p4/z, [x6, #-128]"},
      {0x655fb507, "fcvtzu\tz7.d, p5/m, z8.h"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.word), c.text) << std::hex << c.word;
}

// SME2 groups of vectors in our own spelling, which the differential
// tests normalise away: consecutive lists as ranges, the ZT0 vector index
// zero written out, strided groups, an untyped pair of index vectors.
TEST_F(DecodeTest, MultiVectorGroupsPrintAsRanges) {
  const struct {
    uint32_t word;
    const char* text;
  } cases[] = {
      {0xc120a000, "smax\t{z0.b-z1.b}, {z0.b-z1.b}, z0.b"},
      {0xc1fd9e00, "sel\t{z0.d-z3.d}, pn15, {z16.d-z19.d}, {z28.d-z31.d}"},
      {0xc04f03e6, "movt\tzt0[0, mul vl], z6"},
      {0xc04c73e5, "movt\tx5, zt0[56]"},
      {0xc0480001, "zero\t{zt0}"},
      {0xc1e2d953, "sqrshru\tz19.h, {z8.d-z11.d}, #30"},
      {0xc08b0094, "luti4\t{z20.b-z23.b}, zt0, {z4-z5}"},
      {0xc09fc3f7, "luti2\t{z23.b, z31.b}, zt0, z31[7]"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.word), c.text) << std::hex << c.word;
}

// SVE ORR/EOR/AND (immediate) take all thirteen bits of the bit mask, N
// (bit 17) included: 64-bit element patterns decode.
TEST_F(DecodeTest, SveBitmaskImmediatesTakeTheNBit) {
  const struct {
    uint32_t word;
    const char* text;
  } cases[] = {
      {0x05021b0a, "orr\tz10.d, z10.d, #0xe0000000003fffff"},
      {0x0542ef37, "eor\tz23.d, z23.d, #0xfffffff81fffffff"},
      {0x0581f255, "and\tz21.s, z21.s, #0x1ffffc"},
      {0x05000000, "orr\tz0.s, z0.s, #0x1"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.word), c.text) << std::hex << c.word;
}

TEST_F(DecodeTest, NoAliasesKeepsTheBaseForm) {
  disasm_test::context c(disasm_test::le_words({0x93407c00, 0x1a9f07e0, 0xd503201f}));
  c.info.options = "no-aliases";
  c.print(0);
  EXPECT_EQ(c.out.text, "sbfm\tx0, x0, #0, #31");
  c.print(4);
  EXPECT_EQ(c.out.text, "csinc\tw0, wzr, wzr, eq\t// eq = none");
  c.print(8);
  EXPECT_EQ(c.out.text, "hint\t#0x0");
}

const aarch64_opcode* entry_named(const char* name, uint32_t opcode) {
  for (const aarch64_opcode* e = aarch64_opcodes; e->name != nullptr; ++e)
    if (std::strcmp(e->name, name) == 0 && ((opcode ^ e->opcode) & e->mask) == 0 &&
        !(e->flags & F_ALIAS))
      return e;
  return nullptr;
}

TEST(DisasmLookup, CandidatesAndAliases) {
  EXPECT_STREQ(aarch64_lookup_candidate(0)->name, "udf");
  // Every entry that is not an alias is reachable from its own opcode.
  for (const aarch64_opcode* e = aarch64_opcodes; e->name != nullptr; ++e) {
    if (e->flags & F_ALIAS) continue;
    bool found = false;
    for (const aarch64_opcode* c = aarch64_lookup_candidate(e->opcode); c && !found;
         c = aarch64_next_candidate(c))
      found = c == e;
    EXPECT_TRUE(found) << e->name << std::hex << " " << e->opcode;
  }
  const aarch64_opcode* sbfm = entry_named("sbfm", 0x93400000);
  ASSERT_NE(sbfm, nullptr);
  std::vector<std::string> names;
  for (const aarch64_opcode* a = aarch64_first_alias(sbfm); a != nullptr; a = aarch64_next_alias(a))
    names.push_back(a->name);
  EXPECT_EQ(names, (std::vector<std::string>{"sxtw", "sxth", "sxtb", "asr", "sbfx", "sbfiz",
                                             "sbfm"}));
  EXPECT_EQ(aarch64_first_alias(entry_named("adc", 0x1a000000)), nullptr);
  const aarch64_opcode* dsb = entry_named("dsb", 0xd5033f9f);
  ASSERT_NE(dsb, nullptr);
  const aarch64_opcode* first = aarch64_first_alias(dsb);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->name, "pssbb");  // DSB has aliases for CRm 0 and 4
  EXPECT_EQ(aarch64_opcode_for_op(OP_MOVZ)->op, uint32_t(OP_MOVZ));
}

TEST(DisasmQualifiers, MatcherAndDescriptors) {
  const aarch64_opcode* adc = entry_named("adc", 0x1a000000);
  ASSERT_NE(adc, nullptr);
  aarch64_inst inst{};
  inst.opcode = adc;
  for (int i = 0; i < 3; ++i) inst.operands[i].qualifier = AARCH64_OPND_QLF_UNKNOWN;
  aarch64_opnd_qualifier_t result[AARCH64_MAX_OPND_NUM];
  int mismatches = -1;
  ASSERT_TRUE(aarch64_match_qualifier_sequence(&inst, adc->qualifier_seqs, -1, result, &mismatches));
  EXPECT_EQ(result[0], AARCH64_OPND_QLF_W);
  EXPECT_EQ(result[3], AARCH64_OPND_QLF_UNKNOWN);
  inst.operands[0].qualifier = AARCH64_OPND_QLF_X;
  ASSERT_TRUE(aarch64_match_qualifier_sequence(&inst, adc->qualifier_seqs, -1, result, &mismatches));
  EXPECT_EQ(result[2], AARCH64_OPND_QLF_X);
  inst.operands[1].qualifier = AARCH64_OPND_QLF_W;
  EXPECT_FALSE(aarch64_match_qualifier_sequence(&inst, adc->qualifier_seqs, -1, result, &mismatches));
  EXPECT_EQ(mismatches, 1);

  EXPECT_EQ(aarch64_get_qualifier_standard_value(AARCH64_OPND_QLF_V_1Q), 8);
  EXPECT_EQ(aarch64_get_qualifier_esize(AARCH64_OPND_QLF_V_4S), 4);
  EXPECT_EQ(aarch64_get_qualifier_nelem(AARCH64_OPND_QLF_V_16B), 16);
  EXPECT_DEATH(aarch64_get_qualifier_standard_value(AARCH64_OPND_QLF_CR), "");
}

TEST(DisasmImmediates, LogicalWideAndByteMasks) {
  uint32_t enc = 0;
  EXPECT_TRUE(aarch64_is_logical_immediate(0x5555555555555555ull, 8, &enc));
  EXPECT_EQ(enc, 0x03cu);  // N=0 immr=0 imms=0b111100
  EXPECT_FALSE(aarch64_is_logical_immediate(0, 8, nullptr));
  EXPECT_FALSE(aarch64_is_logical_immediate(~0ull, 8, nullptr));
  EXPECT_TRUE(aarch64_is_logical_immediate(0xffff0000ffff0000ull, 8, nullptr));
  EXPECT_TRUE(aarch64_is_logical_immediate(0xf0, 1, nullptr));
  int shift = -1;
  EXPECT_TRUE(aarch64_is_wide_constant(0xffff00000000ull, false, &shift));
  EXPECT_EQ(shift, 32);
  EXPECT_FALSE(aarch64_is_wide_constant(0xffff00000000ull, true, nullptr));
  EXPECT_TRUE(aarch64_is_wide_constant(0xffffffff00001234ull, true, &shift));
  EXPECT_EQ(aarch64_shrink_byte_mask(0xff00ff00ff00ff00ull), 0xaa);
  EXPECT_EQ(aarch64_shrink_byte_mask(0x12), -1);
  EXPECT_STREQ(get_cond_from_value(2)->names[2], "nlast");
  EXPECT_EQ(aarch64_inverted_cond(get_cond_from_value(0))->value, 1u);
}

}  // namespace

namespace {

// Notes on the instruction after a MOVPRFX: the sequence check of the
// printing driver.
TEST_F(DecodeTest, MovprfxSequenceNotes) {
  const uint32_t prfx = 0x0420bc20;       // movprfx z0, z1
  const uint32_t prfx_p1m = 0x04912420;   // movprfx z0.s, p1/m, z1.s
  const struct {
    uint32_t first, second;
    const char* note;  // after the second instruction's text, "" for none
  } cases[] = {
      {prfx, 0x04800040, ""},  // add z0.s, p0/m, z0.s, z2.s
      {prfx, 0x04800041,
       "  // note: output register of preceding `movprfx' not used in current instruction at operand 1"},
      {prfx_p1m, 0x04800840,
       "  // note: predicate register differs from that in preceding `movprfx' at operand 2"},
      {prfx_p1m, 0x04800400,
       "  // note: output register of preceding `movprfx' used as input at operand 4"},
      {prfx_p1m, 0x04c00440,
       "  // note: register size not compatible with previous `movprfx' at operand 1"},
      {prfx, 0xd503201f, "  // note: SVE instruction expected after `movprfx'"},
      {prfx, prfx,
       "  // note: instruction opens new dependency sequence without ending previous one"},
  };
  for (const auto& c : cases) {
    aarch64_disassembler_reset_state();
    disasm_test::context ctx(disasm_test::le_words({c.first, c.second}), 0x100);
    ctx.print(0x100);
    ctx.print(0x104);
    const std::string& t = ctx.out.text;
    const size_t note = t.find("  // note: ");
    EXPECT_EQ(note == std::string::npos ? "" : t.substr(note), c.note) << std::hex << c.second;
  }
  // A sequence still open when a new section starts (address 0).
  aarch64_disassembler_reset_state();
  disasm_test::context ctx(disasm_test::le_words({0xd503201f, prfx}), 0);
  ctx.print(4);
  ctx.print(0);
  EXPECT_EQ(ctx.out.text, "nop  // note: previous `movprfx' sequence not closed");
}

}  // namespace

namespace {

// Memory copy and set come in prologue, main and epilogue triples with the
// same registers; a triple out of order or with other registers gets a note.
TEST_F(DecodeTest, CopySetSequenceNotes) {
  const uint32_t cpyfp = 0x19010440, cpyfm = 0x19410440, cpyfe = 0x19810440;
  const uint32_t cpyfm_x3 = 0x19410460, add = 0x8b000000;
  const struct {
    std::vector<uint32_t> words;
    std::vector<std::string> notes;  // per instruction, "" for none
  } cases[] = {
      {{cpyfp, cpyfm, cpyfe, add}, {"", "", "", ""}},
      // The main instruction keeps the sequence open; the epilogue is then
      // compared with it.
      {{cpyfp, cpyfm_x3, cpyfe},
       {"", "  // note: size register differs from preceding instruction at operand 3",
        "  // note: size register differs from preceding instruction at operand 3"}},
      {{cpyfp, add, cpyfm},
       {"", "  // note: expected `cpyfm' after previous `cpyfp'",
        "  // note: this `cpyfm' should have an immediately preceding `cpyfp'"}},
  };
  for (const auto& c : cases) {
    aarch64_disassembler_reset_state();
    std::vector<qel_byte> bytes;
    for (uint32_t w : c.words)
      for (int k = 0; k < 4; ++k) bytes.push_back(qel_byte(w >> (8 * k)));
    disasm_test::context ctx(bytes, 0x100);
    for (size_t i = 0; i < c.words.size(); ++i) {
      ctx.print(0x100 + 4 * i);
      const size_t note = ctx.out.text.find("  // note: ");
      EXPECT_EQ(note == std::string::npos ? "" : ctx.out.text.substr(note), c.notes[i])
          << std::hex << c.words[i];
    }
  }
  // The three registers of a copy must differ; the verifier describes the
  // problem even when the caller of the decoder passes no record.
  EXPECT_EQ(text_of(0x1d000440), ".inst\t0x1d000440 ; undefined");
  aarch64_inst inst;
  EXPECT_EQ(aarch64_decode_word(0x1d000440, &inst, false, nullptr), 1);
  aarch64_operand_error record{};
  EXPECT_EQ(aarch64_decode_word(0x1d000440, &inst, false, &record), 1);
  EXPECT_STREQ(record.error, "the three register operands must be distinct from one another");
  EXPECT_EQ(text_of(0x1d010440), "cpyp\t[x0]!, [x1]!, x2!");
}

}  // namespace
