// System instructions of the AArch64 disassembler: the system-register
// table, names chosen by access and features with their notes, the
// system-operation aliases, the feature queries and the feature check of
// a decoded instruction.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "disasm/aarch64-opc.h"
#include "printer-fixture.h"

namespace {

using disasm_test::text_of;

class SystemPrinterTest : public disasm_test::printer_state_test {};

uint32_t mrs(uint32_t op0, uint32_t op1, uint32_t crn, uint32_t crm, uint32_t op2) {
  return 0xd5200000u | (op0 << 19) | (op1 << 16) | (crn << 12) | (crm << 8) | (op2 << 5);
}
uint32_t msr(uint32_t op0, uint32_t op1, uint32_t crn, uint32_t crm, uint32_t op2) {
  return mrs(op0, op1, crn, crm, op2) & ~(1u << 21);
}

TEST(SystemRegisterTable, SortedUniqueAndEnded) {
  ASSERT_GT(aarch64_system_register_count, 1200u);
  EXPECT_EQ(aarch64_system_registers[aarch64_system_register_count].name, nullptr);
  for (size_t i = 1; i < aarch64_system_register_count; ++i)
    EXPECT_LT(std::strcmp(aarch64_system_registers[i - 1].name, aarch64_system_registers[i].name),
              0)
        << aarch64_system_registers[i].name;
  // Every register has op0 2 or 3 and a feature set.
  for (size_t i = 0; i < aarch64_system_register_count; ++i) {
    const aarch64_sys_reg& r = aarch64_system_registers[i];
    EXPECT_GE(r.value >> 14, 2u) << r.name;
    EXPECT_NE(r.features.words[0] | r.features.words[1] | r.features.words[2], 0u) << r.name;
  }
}

TEST_F(SystemPrinterTest, RegisterNamesByAccess) {
  const disasm_test::word_text cases[] = {
      {mrs(3, 0, 0, 0, 0), "mrs\tx0, midr_el1"},
      // A read-only register written: its name and a note.
      {msr(3, 0, 0, 0, 0), "msr\tmidr_el1, x0  // note: writing to a read-only register"},
      // A write-only register read.
      {mrs(3, 0, 12, 12, 1), "mrs\tx0, icc_eoir1_el1  // note: reading from a write-only register"},
      {msr(3, 0, 12, 12, 1), "msr\ticc_eoir1_el1, x0"},
      // One encoding, a read-only and a write-only name: each access finds its own.
      {mrs(2, 3, 0, 5, 0), "mrs\tx0, dbgdtrrx_el0"},
      {msr(2, 3, 0, 5, 0), "msr\tdbgdtrtx_el0, x0"},
      // Deprecated and alias names are never printed.
      {mrs(3, 4, 4, 0, 0), "mrs\tx0, spsr_el2"},
      {mrs(3, 0, 4, 0, 0), "mrs\tx0, spsr_el1"},
      {mrs(3, 0, 12, 8, 0), "mrs\tx0, icc_iar0_el1"},
      // No row: the generic form.
      {mrs(3, 0, 15, 2, 0), "mrs\tx0, s3_0_c15_c2_0"},
      {msr(3, 7, 15, 15, 7), "msr\ts3_7_c15_c15_7, x0"},
      // Registers of later extensions and numbered families.
      {mrs(3, 3, 14, 8 + 3, 6), "mrs\tx0, pmevcntr30_el0"},
      {mrs(2, 0, 0, 15, 7), "mrs\tx0, dbgwcr15_el1"},
      {mrs(2, 1, 8, 15, 6), "mrs\tx0, brbtgt31_el1"},
      {mrs(3, 3, 4, 4, 2), "mrs\tx0, fpmr"},
      {mrs(3, 4, 2, 5, 0), "mrs\tx0, gcscr_el2"},
      // MRRS and MSRR on a 128-bit register.
      {0xd5782000u, "mrrs\tx0, x1, ttbr0_el1"},
      {0xd5582000u, "msrr\tttbr0_el1, x0, x1"},
  };
  disasm_test::expect_texts(cases);
}

TEST_F(SystemPrinterTest, NoNotesOptionSilencesAccessNotes) {
  disasm_test::context c(disasm_test::le_words({msr(3, 0, 0, 0, 0)}));
  c.info.options = "no-notes";
  c.print(0);
  EXPECT_EQ(c.out.text, "msr\tmidr_el1, x0");
}

TEST_F(SystemPrinterTest, SystemOperations) {
  const disasm_test::word_text cases[] = {
      {0xd5087800u, "at\ts1e1r, x0"},
      {0xd50c7940u, "at\ts1e2a, x0"},
      {0xd50b7421u, "dc\tzva, x1"},
      {0xd50e7e20u, "dc\tcipapa, x0"},
      {0xd508751fu, "ic\tiallu"},
      {0xd50b7522u, "ic\tivau, x2"},
      {0xd508871fu, "tlbi\tvmalle1"},
      {0xd5088723u, "tlbi\tvae1, x3"},
      {0xd508971fu, "tlbi\tvmalle1nxs"},
      {0xd50c8624u, "tlbi\trvae2, x4"},
      {0xd50e819fu, "tlbi\tpaallos"},
      // An operation that takes no register, given one: the SYS form.
      {0xd5088700u, "sys\t#0, C8, C7, #0, x0"},
      // An operation that takes one shows xzr as its register.
      {0xd508873fu, "tlbi\tvae1, xzr"},
      // Prediction restriction by context.
      {0xd50b7385u, "cfp\trctx, x5"},
      {0xd50b73a0u, "dvp\trctx, x0"},
      {0xd50b73c0u, "cosp\trctx, x0"},
      {0xd50b73e0u, "cpp\trctx, x0"},
      // Guarded control stack, branch records, trace.
      {0xd508779fu, "gcspushx"},
      {0xd50b7701u, "gcspushm\tx1"},
      {0xd52b7722u, "gcspopm\tx2"},
      {0xd52b773fu, "gcspopm"},
      {0xd503227fu, "gcsb\tdsync"},
      {0xd509729fu, "brb\tiall"},
      {0xd50972bfu, "brb\tinj"},
      {0xd50b72e1u, "trcit\tx1"},
      // Hints and PSTATE aliases.
      {0xd503245fu, "bti\tc"},
      {0xd50324dfu, "bti\tjc"},
      {0xd50324ffu, "pacm"},
      {0xd503477fu, "smstart"},
      {0xd503437fu, "smstart\tsm"},
      {0xd503447fu, "smstop\tza"},
      {0xd500413fu, "xaflag"},
      // ALLINT and PM are told apart by CRm<3:1>; the immediate is CRm<0>.
      {0xd501411fu, "msr\tallint, #0x1"},
      {0xd501431fu, "msr\tpm, #0x1"},
      {0xd501441fu, ".inst\t0xd501441f ; undefined"},
      // A PSTATE immediate beyond the field's range.
      {0xd500419fu, "msr\tpan, #0x1"},
      {0xd500429fu, ".inst\t0xd500429f ; undefined"},
      {0xd5034fdfu, "msr\tdaifset, #0xf"},
  };
  disasm_test::expect_texts(cases);
}

TEST_F(SystemPrinterTest, StreamingModeFieldsWithoutAliases) {
  disasm_test::context c(disasm_test::le_words({0xd503437fu, 0xd503467fu}));
  c.info.options = "no-aliases";
  c.print(0);
  EXPECT_EQ(c.out.text, "msr\tsvcrsm, #0x1");
  c.print(4);
  EXPECT_EQ(c.out.text, "msr\tsvcrsmza, #0x0");
}

TEST_F(SystemPrinterTest, PairedSystemInstructions) {
  const disasm_test::word_text cases[] = {
      {0xd5488720u, "tlbip\tvae1, x0, x1"},
      {0xd548873fu, "tlbip\tvae1, xzr, xzr"},
      {0xd5489720u, "tlbip\tvae1nxs, x0, x1"},
      // Operations without a 128-bit form, and no register pair: SYSP.
      {0xd548871fu, "sysp\t#0, C8, C7, #0"},
      {0xd54a2faeu, "sysp\t#2, C2, C15, #5, x14, x15"},
      {0xd54b2a7eu, "sysp\t#3, C2, C10, #3, x30, xzr"},
      // A pair starts at an even register.
      {0xd5488721u, ".inst\t0xd5488721 ; undefined"},
  };
  disasm_test::expect_texts(cases);
}

TEST_F(SystemPrinterTest, FeaturesChooseAmongNames) {
  // Outside the Armv8-R machine the profile's register sharing an encoding
  // (vsctlr_el2) loses to the A-profile name; a profile-only register with
  // no rival still prints by name.
  EXPECT_EQ(text_of(mrs(3, 4, 2, 0, 0)), "mrs\tx0, ttbr0_el2");
  EXPECT_EQ(text_of(mrs(3, 0, 6, 8, 0)), "mrs\tx0, prbar_el1");
  aarch64_disassembler_reset_state();
  disasm_test::context c(disasm_test::le_words({mrs(3, 0, 5, 3, 0)}));
  c.info.machine = 1;
  c.print(0);
  // Under Armv8-R a register whose feature the profile lacks still prints
  // by name, and a missing feature alone gives no access note.
  EXPECT_EQ(c.out.text, "mrs\tx0, erridr_el1");
}

TEST_F(SystemPrinterTest, ArmV8RShowsOnlyItsAliases) {
  // Aliases of extensions the profile lacks print as their base form.
  disasm_test::context c(disasm_test::le_words({0xd50b7701u, 0xd503245fu, 0xd503233fu}));
  c.info.machine = 1;
  c.print(0);
  EXPECT_EQ(c.out.text, "sys\t#3, C7, C7, #0, x1");
  c.print(4);
  EXPECT_EQ(c.out.text, "hint\t#0x22");
  c.print(8);
  EXPECT_EQ(c.out.text, "paciasp");
}

TEST(SystemQueries, FeatureSetsAndFlags) {
  const aarch64_feature_set all{{~0ull, ~0ull, ~0ull}};
  const aarch64_feature_set base{{1, 0, 0}};
  const aarch64_feature_set v8r{{1 | AARCH64_FEATURE_V8R, 0, 0}};
  const aarch64_feature_set word2{{0, 0, 1ull << 40}};
  EXPECT_TRUE(aarch64_feature_set_includes(all, word2));
  EXPECT_FALSE(aarch64_feature_set_includes(base, word2));
  EXPECT_TRUE(aarch64_feature_set_includes(base, aarch64_feature_set{{0, 0, 0}}));
  EXPECT_FALSE(aarch64_sysreg_supported(v8r, "sctlr_el3", base));
  EXPECT_TRUE(aarch64_sysreg_supported(v8r, "sctlr_el2", base));
  const aarch64_feature_set a_profile{{~AARCH64_FEATURE_V8R, ~0ull, ~0ull}};
  EXPECT_TRUE(aarch64_sysreg_supported(a_profile, "sctlr_el3", base));
  EXPECT_FALSE(aarch64_sysreg_supported(all, "sctlr_el3", base));
  EXPECT_FALSE(aarch64_sysreg_supported(base, "sctlr_el2", word2));
  EXPECT_TRUE(aarch64_sysreg_deprecated_p(SYSREG_DEPRECATED));
  EXPECT_TRUE(aarch64_sysreg_alias_p(SYSREG_ALIAS));
  EXPECT_TRUE(aarch64_sysreg_128bit_p(SYSREG_128BIT));
  EXPECT_FALSE(aarch64_sysreg_128bit_p(SYSREG_READ_ONLY | SYSREG_WRITE_ONLY));
  // The operation tables: lookups by value, register use and TLBIP forms.
  auto op = [](uint32_t op1, uint32_t crn, uint32_t crm, uint32_t op2) {
    return (op1 << 11) | (crn << 7) | (crm << 3) | op2;
  };
  const aarch64_sys_ins_reg* vae1 = aarch64_sys_op_lookup(SYS_OP_TLBI, op(0, 8, 7, 1));
  ASSERT_NE(vae1, nullptr);
  EXPECT_STREQ(vae1->name, "vae1");
  EXPECT_TRUE(aarch64_sys_op_has_xt(vae1));
  EXPECT_TRUE(vae1->flags & SYS_OP_TLBIP);
  const aarch64_sys_ins_reg* all1 = aarch64_sys_op_lookup(SYS_OP_TLBI, op(4, 8, 7, 4));
  ASSERT_NE(all1, nullptr);
  EXPECT_STREQ(all1->name, "alle1");
  EXPECT_FALSE(aarch64_sys_op_has_xt(all1));
  EXPECT_FALSE(aarch64_sys_op_xt_optional(all1));
  // The prediction-restriction context ignores op2.
  for (uint32_t op2 = 4; op2 < 8; ++op2) {
    const aarch64_sys_ins_reg* rctx = aarch64_sys_op_lookup(SYS_OP_SR, op(3, 7, 3, op2));
    ASSERT_NE(rctx, nullptr);
    EXPECT_STREQ(rctx->name, "rctx");
  }
  EXPECT_EQ(aarch64_sys_op_lookup(SYS_OP_AT, 0), nullptr);
  size_t counts[4] = {};
  const aarch64_sys_ins_reg* tables[4] = {aarch64_sys_regs_at, aarch64_sys_regs_dc,
                                          aarch64_sys_regs_ic, aarch64_sys_regs_tlbi};
  for (int k = 0; k < 4; ++k)
    for (const aarch64_sys_ins_reg* r = tables[k]; r->name != nullptr; ++r) ++counts[k];
  EXPECT_EQ(counts[0], 17u);
  EXPECT_EQ(counts[2], 3u);
  EXPECT_EQ(counts[3], 166u);
}

// Decodes one word into an instruction record.
aarch64_inst decoded(uint32_t word) {
  aarch64_inst inst{};
  aarch64_operand_error errors{};
  for (const aarch64_opcode* c = aarch64_lookup_candidate(word); c != nullptr;
       c = aarch64_next_candidate(c))
    if (aarch64_opcode_decode(c, word, &inst, false, &errors)) return inst;
  ADD_FAILURE() << std::hex << word;
  return inst;
}

TEST(SystemQueries, FeatureSetAllowsInstruction) {
  const aarch64_feature_set all{{~0ull, ~0ull, ~0ull}};
  const aarch64_feature_set base{{1, 0, 0}};
  const aarch64_feature_set armv8r{{0x43e55f008001full, 0x220, 0}};
  const struct {
    uint32_t word;
    const aarch64_feature_set& features;
    bool allowed;
  } cases[] = {
      {0x8b020020u, base, true},     // add: the base set
      {0x8b020020u, all, true},
      {0xd503233fu, base, false},    // paciasp needs pointer authentication
      {0xd503233fu, armv8r, true},   // which the Armv8-R profile has
      {0x04a00000u, armv8r, false},  // an SVE add: not in Armv8-R
      {0x04a00000u, all, true},
  };
  for (const auto& c : cases) {
    const aarch64_inst inst = decoded(c.word);
    EXPECT_EQ(aarch64_feature_set_allows_inst(c.features, &inst), c.allowed) << std::hex << c.word;
  }
  // No opcode, or an opcode without a feature set: not allowed.
  aarch64_inst none{};
  EXPECT_FALSE(aarch64_feature_set_allows_inst(all, &none));
  aarch64_opcode bare = *decoded(0x8b020020u).opcode;
  bare.features = nullptr;
  aarch64_inst inst = decoded(0x8b020020u);
  inst.opcode = &bare;
  EXPECT_FALSE(aarch64_feature_set_allows_inst(all, &inst));
  // The 64-bit element forms of the SME outer-product classes need their
  // own features (word 1 bits 6 and 7); 32-bit forms do not.
  for (uint32_t iclass : {uint32_t(sme_fp_sz22), uint32_t(sme_int_sz22)}) {
    aarch64_opcode outer = *decoded(0x8b020020u).opcode;
    outer.iclass = iclass;
    inst.opcode = &outer;
    const uint64_t bit =
        iclass == sme_fp_sz22 ? AARCH64_FEATURE_SME_F64F64 : AARCH64_FEATURE_SME_I16I64;
    const aarch64_feature_set without{{~0ull, ~bit, ~0ull}};
    inst.operands[0].qualifier = AARCH64_OPND_QLF_S_D;
    EXPECT_FALSE(aarch64_feature_set_allows_inst(without, &inst)) << iclass;
    EXPECT_TRUE(aarch64_feature_set_allows_inst(all, &inst)) << iclass;
    inst.operands[0].qualifier = AARCH64_OPND_QLF_S_S;
    EXPECT_TRUE(aarch64_feature_set_allows_inst(without, &inst)) << iclass;
  }
}

}  // namespace
