// Differential tests against the LLVM tools: compiled code (clang-19 at
// several optimisation levels and architecture levels, and the project's
// guest programs), a sweep that assembles our text of every table entry
// back with llvm-mc-19, sampled words of every table entry, and random
// words with a fixed seed.  The figures go to the test log; the thresholds
// hold what is reached today.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "compare.h"
#include "disasm/aarch64-opc.h"
#include "printer-fixture.h"
#include "random-words.h"
#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

using disasm_compare::result;

void report(const char* what, const result& r) {
  std::printf("%s: compared %" PRIu64 " agreed %" PRIu64 " (%.4f%%), both undefined %" PRIu64
              ", only ours undefined %" PRIu64 ", only llvm undefined %" PRIu64 "\n",
              what, r.compared, r.agreed,
              r.compared ? 100.0 * double(r.agreed) / double(r.compared) : 100.0, r.both_undefined,
              r.only_we_undefined, r.only_llvm_undefined);
  for (const auto& e : r.examples) std::printf("  %s\n", e.c_str());
}

double rate(const result& r) {
  return r.compared ? double(r.agreed) / double(r.compared) : 1.0;
}

// Words put in an object file, disassembled by both tools: all must agree.
void expect_words_agree(const char* what, const std::vector<uint32_t>& words) {
  testlib::scratch_dir dir("disasm-words");
  const std::string obj = dir.file("words.o");
  std::string error;
  ASSERT_TRUE(disasm_compare::word_object(obj, words, &error)) << error;
  result r;
  ASSERT_TRUE(disasm_compare::compare_file(obj, &r, 10, &error)) << error;
  report(what, r);
  EXPECT_EQ(r.compared, words.size());
  EXPECT_EQ(r.agreed, r.compared);
}

TEST(DisasmDiff, CompiledCode) {
  testlib::scratch_dir dir("disasm-corpus");
  ASSERT_FALSE(dir.path().empty());
  const struct {
    const char* opt;
    const char* arch;
    double floor;  // agreement required
  } variants[] = {
      {"-O0", "-march=armv8-a", 1.0},           {"-O2", "-march=armv8-a", 1.0},
      {"-O3", "-march=armv8.5-a", 1.0},         {"-O0", "-march=armv9-a+sve2+sme", 1.0},
      {"-O2", "-march=armv9-a+sve2+sme", 1.0}, {"-O3", "-march=armv9-a+sve2+sme", 1.0},
  };
  int n = 0;
  for (const auto& v : variants) {
    const std::string obj = dir.file("corpus" + std::to_string(n++) + ".o");
    const auto built = testlib::run_process(
        CLANG, {"--target=aarch64-none-elf", v.opt, v.arch, "-ffreestanding", "-c", CORPUS, "-o", obj});
    ASSERT_EQ(built.status, 0) << built.err;
    result r;
    std::string error;
    ASSERT_TRUE(disasm_compare::compare_file(obj, &r, 8, &error)) << error;
    const std::string what = std::string("corpus ") + v.opt + " " + v.arch;
    report(what.c_str(), r);
    EXPECT_GT(r.compared, 100u) << what;
    EXPECT_GE(rate(r), v.floor) << what;
  }
}

// SME2 intrinsics compiled by clang-19: the group forms, ZT0 and the
// lookups in ZT0 as a compiler emits them.
TEST(DisasmDiff, CompiledSme2Groups) {
  testlib::scratch_dir dir("disasm-sme2");
  ASSERT_FALSE(dir.path().empty());
  const std::string obj = dir.file("sme2.o");
  const auto built = testlib::run_process(CLANG, {"--target=aarch64-none-elf", "-O2",
                                                  "-march=armv9-a+sme2", "-ffreestanding", "-c",
                                                  CORPUS_SME2, "-o", obj});
  ASSERT_EQ(built.status, 0) << built.err;
  result r;
  std::string error;
  ASSERT_TRUE(disasm_compare::compare_file(obj, &r, 8, &error)) << error;
  report("sme2 intrinsics", r);
  EXPECT_GT(r.compared, 60u);
  EXPECT_EQ(r.agreed, r.compared);
}

// Atomics compiled by clang-19 at three architecture levels: the LSE
// forms, LDAPR, and the 128-bit atomics with the RCpc3 pair loads and
// stores; the texts must show that the compiler used them.
TEST(DisasmDiff, CompiledAtomics) {
  testlib::scratch_dir dir("disasm-atomics");
  ASSERT_FALSE(dir.path().empty());
  const struct {
    const char* arch;
    std::vector<const char*> expected;
  } variants[] = {
      {"-march=armv8.1-a", {"ldaddal", "ldclral", "caspal"}},
      {"-march=armv8.3-a", {"ldapr", "stlr"}},
      {"-march=armv9.4-a+lse128+rcpc3", {"ldclrpal", "ldsetpal", "swppal", "ldiapp", "stilp"}},
  };
  int n = 0;
  for (const auto& v : variants) {
    const std::string obj = dir.file("atomics" + std::to_string(n++) + ".o");
    const auto built = testlib::run_process(
        CLANG, {"--target=aarch64-none-elf", "-O2", v.arch, "-ffreestanding", "-c", CORPUS_ATOMICS,
                "-o", obj});
    ASSERT_EQ(built.status, 0) << built.err;
    result r;
    std::string error;
    ASSERT_TRUE(disasm_compare::compare_file(obj, &r, 8, &error)) << error;
    const std::string what = std::string("atomics ") + v.arch;
    report(what.c_str(), r);
    EXPECT_GT(r.compared, 40u) << what;
    EXPECT_EQ(r.agreed, r.compared) << what;
    const auto ours = testlib::run_process(QEL_DISASM, {obj});
    for (const char* m : v.expected)
      EXPECT_NE(ours.out.find(std::string("\t") + m + "\t"), std::string::npos)
          << what << ": " << m;
  }
}

TEST(DisasmDiff, GuestPrograms) {
  DIR* d = opendir(GUEST_DIR);
  if (d == nullptr) GTEST_SKIP() << "no guest programs built";
  std::vector<std::string> files;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".elf") == 0)
      files.push_back(std::string(GUEST_DIR) + "/" + name);
  }
  closedir(d);
  if (files.empty()) GTEST_SKIP() << "no guest programs built";
  result total;
  for (const std::string& f : files) {
    result r;
    std::string error;
    ASSERT_TRUE(disasm_compare::compare_file(f, &r, 8, &error)) << error;
    total.compared += r.compared;
    total.agreed += r.agreed;
    for (const auto& e : r.examples) total.examples.push_back(f + " " + e);
  }
  report("guest programs", total);
  EXPECT_EQ(total.agreed, total.compared);
}

// Classes of random words that LLVM decodes and we call undefined by
// design, recognised from the word and LLVM's (normalised) text.
struct known_class {
  const char* what;
  bool (*match)(uint32_t word, const std::string& llvm);
};

bool mnemonic_is(const std::string& t, std::initializer_list<const char*> names) {
  const std::string m = t.substr(0, t.find(' '));
  for (const char* n : names)
    if (m == n) return true;
  return false;
}

const known_class kKnownUndefined[] = {
    {"ldpsw writing back into a transfer register or loading one register twice",
     [](uint32_t w, const std::string& t) {
       const uint32_t rt = w & 31, rn = (w >> 5) & 31, rt2 = (w >> 10) & 31;
       const bool writeback = (w >> 23) & 1;
       return mnemonic_is(t, {"ldpsw"}) &&
              ((writeback && rn != 31 && (rt == rn || rt2 == rn)) || rt == rt2);
     }},
    {"memory copy and set naming the zero register",
     [](uint32_t, const std::string& t) {
       return (t.rfind("cpy", 0) == 0 || t.rfind("set", 0) == 0) &&
              t.find("xzr") != std::string::npos;
     }},
    {"system register moves with op0 0 or 1, where no register is encoded",
     [](uint32_t, const std::string& t) {
       return mnemonic_is(t, {"mrs", "msr", "mrrs", "msrr"}) &&
              (t.find(" s0_") != std::string::npos || t.find(" s1_") != std::string::npos);
     }},
};

// Sorts the disagreements of a run: known classes (counted and printed),
// SVE and SME forms (the business of their own tests), system
// instructions (likewise, with their own by-design classes), and the rest,
// each of which fails the test.
void expect_only_known_differences(const char* what, const result& r) {
  size_t counts[std::size(kKnownUndefined)] = {}, sve_sme = 0, system = 0;
  for (const std::string& e : r.examples) {
    const uint32_t word = uint32_t(std::strtoul(e.substr(0, 8).c_str(), nullptr, 16));
    const size_t a = e.find('"') + 1, b = e.find('"', a), c = e.find('"', b + 1) + 1;
    const std::string llvm = e.substr(a, b - a), ours = e.substr(c, e.find('"', c) - c);
    bool known = false;
    for (size_t k = 0; k < std::size(kKnownUndefined) && !known; ++k)
      if (ours == "<undefined>" && kKnownUndefined[k].match(word, llvm)) {
        ++counts[k];
        known = true;
      }
    if (known) continue;
    if (llvm.find(" z") != std::string::npos || llvm.find("{z") != std::string::npos ||
        llvm.find(" za") != std::string::npos || llvm.find(" pn") != std::string::npos)
      ++sve_sme;
    else if ((word & 0xff800000u) == 0xd5000000u)  // system instruction space
      ++system;
    else
      ADD_FAILURE() << what << ": unexplained disagreement " << e;
  }
  for (size_t k = 0; k < std::size(kKnownUndefined); ++k)
    std::printf("%s: known undefined: %s: %zu\n", what, kKnownUndefined[k].what, counts[k]);
  std::printf("%s: sve and sme disagreements %zu, system instructions %zu\n", what, sve_sme,
              system);
}

TEST(DisasmDiff, RandomWordsFixedSeed) {
  std::string error;
  const std::string obj = disasm_compare::random_word_object(100000, 20261226, &error);
  ASSERT_FALSE(obj.empty()) << error;
  result r;
  const bool ok = disasm_compare::compare_file(obj, &r, 100000, &error);
  std::remove(obj.c_str());
  ASSERT_TRUE(ok) << error;
  result shown = r;
  if (shown.examples.size() > 10) shown.examples.resize(10);
  report("random words", shown);
  EXPECT_EQ(r.compared, 100000u);
  EXPECT_GE(rate(r), 0.9992);
  // Words we decode and LLVM calls undefined are faults of ours.
  EXPECT_LE(r.only_llvm_undefined, 5u);
  expect_only_known_differences("random words", r);
}

// Words of every table entry (its fixed bits, the free ones from a fixed
// seed) against llvm-objdump: far denser than random words in the
// allocated space, aliases and constraint edges included.
TEST(DisasmDiff, EveryTableEntrySampled) {
  std::mt19937 gen(11);
  std::vector<uint32_t> words;
  for (const aarch64_opcode* e = aarch64_opcodes; e->name != nullptr; ++e)
    for (int k = 0; k < 16; ++k) words.push_back(e->opcode | (uint32_t(gen()) & ~e->mask));
  result r;
  std::string error;
  ASSERT_TRUE(disasm_compare::compare_words(words, &r, words.size(), &error)) << error;
  result shown = r;
  if (shown.examples.size() > 10) shown.examples.resize(10);
  report("table entries sampled", shown);
  EXPECT_EQ(r.compared, words.size());
  EXPECT_GE(rate(r), 0.9985);
  EXPECT_EQ(r.only_llvm_undefined, 0u);
  expect_only_known_differences("table entries sampled", r);
}

// Words whose texts differ from LLVM's by design only: PRFM naming
// operation 24 in the unsigned-offset form, the bitmask MOV into WSP and
// SP of a value MOVN could make, the CMPP alias, the Armv8-R barrier
// outside that profile and LDRAA's pre-indexed zero offset.  All agree
// after the normaliser, and its rules leave neighbouring texts apart.
TEST(DisasmDiff, ByDesignTextsAgreeAfterNormalising) {
  result r;
  std::string error;
  ASSERT_TRUE(disasm_compare::compare_words(
      {0xf994a4d8u, 0x320563ffu, 0xb20003ffu, 0xbac3011fu, 0xd5033c9fu, 0xf8200c66u}, &r, 10,
      &error))
      << error;
  report("by-design texts", r);
  EXPECT_EQ(r.compared, 6u);
  EXPECT_EQ(r.agreed, 6u);
  EXPECT_NE(disasm_compare::normalise("dsb #13"), disasm_compare::normalise("dfb"));
  EXPECT_NE(disasm_compare::normalise("mov w0, #0xf80fffff"),
            disasm_compare::normalise("orr w0, wzr, #0xf80fffff"));
  EXPECT_NE(disasm_compare::normalise("prfm pldl1keep, [x1]"),
            disasm_compare::normalise("prfm #24, [x1]"));
}

// SME forms small enough to take whole or in a dense sample: every ZERO
// mask (the tile names chosen for each set), every ZA array vector load
// and store, tile-slice moves in both directions at every element size,
// the multi-vector loads and stores governed by a predicate-as-counter, and
// the outer products into tiles, the predicate select and the ZT0 lookups.
TEST(DisasmDiff, SmeForms) {
  std::vector<uint32_t> words;
  for (uint32_t m = 0; m < 256; ++m) words.push_back(0xc0080000u | m);
  for (uint32_t op : {0xe1000000u, 0xe1200000u})
    for (uint32_t v = 0; v < 4; ++v)
      for (uint32_t n : {0u, 5u, 31u})
        for (uint32_t imm = 0; imm < 16; ++imm) words.push_back(op | v << 13 | n << 5 | imm);
  std::mt19937 gen(23);
  for (uint32_t size : {0x000000u, 0x400000u, 0x800000u, 0xc00000u, 0xc10000u}) {
    for (int k = 0; k < 64; ++k) words.push_back(0xc0000000u | size | (gen() & 0xffefu));
    for (int k = 0; k < 64; ++k) words.push_back(0xc0020000u | size | (gen() & 0xfdffu));
  }
  for (const aarch64_opcode* e = aarch64_opcodes; e->name != nullptr; ++e)
    if (e->operands[1] == AARCH64_OPND_SME_PNg3 || e->operands[0] == AARCH64_OPND_SME_ZAda_1b ||
        e->operands[0] == AARCH64_OPND_SME_ZAda_2b || e->operands[0] == AARCH64_OPND_SME_ZAda_3b ||
        e->operands[2] == AARCH64_OPND_SME_PnT_Wm_imm || e->operands[1] == AARCH64_OPND_SME_ZT0)
      for (int k = 0; k < 16; ++k) words.push_back(e->opcode | (uint32_t(gen()) & ~e->mask));
  expect_words_agree("sme forms", words);
}

// SME2 forms on groups of two or four Z registers without a ZA operand,
// and the ZT0 forms: a dense sample of the free bits of every such entry.
TEST(DisasmDiff, MultiVectorGroupForms) {
  auto group_kind = [](aarch64_opnd k) {
    switch (k) {
      case AARCH64_OPND_SME_ZT0: case AARCH64_OPND_SME_Zt2: case AARCH64_OPND_SME_Zt4:
      case AARCH64_OPND_SME_Zt2s: case AARCH64_OPND_SME_Zt4s: case AARCH64_OPND_SME_Znx2:
      case AARCH64_OPND_SME_Znx4: case AARCH64_OPND_SME_Zmx2: case AARCH64_OPND_SME_Zmx4:
      case AARCH64_OPND_SME_Zm: case AARCH64_OPND_SME_SHRIMM4: case AARCH64_OPND_SME_SHRIMM5:
      case AARCH64_OPND_SME_ZT0_INDEX: case AARCH64_OPND_SME_ZT0_INDEX_MUL_VL:
      case AARCH64_OPND_SME_ZT0_LIST: case AARCH64_OPND_SME_Zn_INDEX1_16:
      case AARCH64_OPND_SME_Zn_INDEX2_15: case AARCH64_OPND_SME_Zn_INDEX2_16:
      case AARCH64_OPND_SME_Zn_INDEX3_15:
        return true;
      default:
        return false;
    }
  };

  std::mt19937 gen(31);
  std::vector<uint32_t> words;
  size_t entries = 0;
  for (const aarch64_opcode* e = aarch64_opcodes; e->name != nullptr; ++e) {
    bool pick = false, za = false;
    for (int i = 0; i < AARCH64_MAX_OPND_NUM; ++i) {
      pick |= group_kind(e->operands[i]);
      za |= e->operands[i] != AARCH64_OPND_SME_ZT0 &&
            aarch64_get_operand_class(e->operands[i]) == AARCH64_OPND_CLASS_ZA_SLICE;
    }
    if (!pick || za) continue;
    ++entries;
    for (int k = 0; k < 24; ++k) words.push_back(e->opcode | (uint32_t(gen()) & ~e->mask));
  }
  EXPECT_GT(entries, 300u);
  expect_words_agree("multi-vector group forms", words);
}

// The same forms written out and assembled by llvm-mc-19: our text of each
// encoding must be LLVM's text of it, after the normaliser.
TEST(DisasmDiff, MultiVectorGroupFormsAssembled) {
  static const char* const kForms[] = {
      "smax {z0.b-z1.b}, {z0.b-z1.b}, z15.b", "umin {z30.d-z31.d}, {z30.d-z31.d}, {z4.d-z5.d}",
      "smin {z28.h-z31.h}, {z28.h-z31.h}, z3.h", "umax {z4.s-z7.s}, {z4.s-z7.s}, {z24.s-z27.s}",
      "fmax {z2.h-z3.h}, {z2.h-z3.h}, z9.h", "fminnm {z8.d-z11.d}, {z8.d-z11.d}, {z20.d-z23.d}",
      "bfmaxnm {z6.h-z7.h}, {z6.h-z7.h}, z1.h",
      "bfmin {z12.h-z15.h}, {z12.h-z15.h}, {z0.h-z3.h}",
      "famax {z2.s-z3.s}, {z2.s-z3.s}, {z6.s-z7.s}", "fscale {z4.d-z5.d}, {z4.d-z5.d}, z2.d",
      "srshl {z10.b-z11.b}, {z10.b-z11.b}, z7.b",
      "urshl {z16.s-z19.s}, {z16.s-z19.s}, {z8.s-z11.s}",
      "sqdmulh {z22.h-z23.h}, {z22.h-z23.h}, {z0.h-z1.h}",
      "add {z24.d-z27.d}, {z24.d-z27.d}, z14.d", "sclamp {z18.h-z19.h}, z4.h, z14.h",
      "uclamp {z28.d-z31.d}, z4.d, z1.d", "fclamp {z4.s-z5.s}, z4.s, z22.s",
      "bfclamp {z8.h-z11.h}, z30.h, z2.h", "zip {z4.b-z5.b}, z21.b, z16.b",
      "uzp {z12.q-z13.q}, z16.q, z0.q", "zip {z0.s-z3.s}, {z4.s-z7.s}",
      "uzp {z8.q-z11.q}, {z28.q-z31.q}", "sel {z8.d-z9.d}, pn10, {z28.d-z29.d}, {z18.d-z19.d}",
      "sel {z0.b-z3.b}, pn15, {z16.b-z19.b}, {z28.b-z31.b}", "sqcvt z3.h, {z6.s-z7.s}",
      "sqcvtu z0.h, {z30.s-z31.s}", "uqcvt z5.b, {z8.s-z11.s}", "sqcvtn z9.h, {z4.d-z7.d}",
      "sqcvtun z1.b, {z0.s-z3.s}", "sqrshr z19.h, {z8.s-z9.s}, #7",
      "uqrshr z0.b, {z4.s-z7.s}, #32", "sqrshru z26.h, {z0.d-z3.d}, #64",
      "sqrshrn z6.h, {z20.d-z23.d}, #37", "uqrshrn z11.b, {z24.s-z27.s}, #18",
      "fcvt z1.h, {z2.s-z3.s}", "bfcvtn z7.h, {z30.s-z31.s}", "fcvtl {z4.s-z5.s}, z9.h",
      "fcvtzs {z0.s-z1.s}, {z30.s-z31.s}", "ucvtf {z4.s-z7.s}, {z24.s-z27.s}",
      "frintm {z2.s-z3.s}, {z12.s-z13.s}", "frinta {z20.s-z23.s}, {z8.s-z11.s}",
      "sunpk {z6.s-z7.s}, z3.h", "uunpk {z12.d-z15.d}, {z30.s-z31.s}", "ldr zt0, [sp]",
      "str zt0, [x17]", "zero {zt0}", "movt x5, zt0[56]", "movt zt0[8], x30",
      "movt zt0[2, mul vl], z9", "movt zt0, z1", "luti2 {z30.b-z31.b}, zt0, z31[7]",
      "luti2 {z4.s-z7.s}, zt0, z1[2]", "luti4 {z2.h-z3.h}, zt0, z5[3]",
      "luti4 {z28.s-z31.s}, zt0, z31[1]", "luti2 {z23.b, z31.b}, zt0, z3[5]",
      "luti4 {z19.h, z23.h, z27.h, z31.h}, zt0, z8[1]", "f1cvt {z30.h-z31.h}, z31.b",
      "bf2cvtl {z4.h-z5.h}, z7.b", "fcvt z31.b, {z30.h-z31.h}", "bfcvt z3.b, {z8.h-z9.h}",
      "fcvtn z31.b, {z28.s-z31.s}", "luti4 {z20.b-z23.b}, zt0, {z4-z5}", "luti4 {z19.b, z23.b, z27.b, z31.b}, zt0, {z30-z31}",
  };
  testlib::scratch_dir dir("disasm-groups-asm");
  const std::string src = dir.file("groups.s");
  FILE* f = std::fopen(src.c_str(), "w");
  ASSERT_NE(f, nullptr);
  for (const char* t : kForms) std::fprintf(f, "%s\n", t);
  std::fclose(f);
  std::string out;
  int status = 0;
  ASSERT_TRUE(testlib::shell_capture(std::string("'") + LLVM_MC +
                                         "' -triple=aarch64 -mattr=+all -show-encoding '" + src + "'",
                                     out, status));
  ASSERT_EQ(status, 0) << out;
  std::istringstream in(out);
  std::string l;
  size_t n = 0, agreed = 0;
  while (std::getline(in, l)) {
    const size_t p = l.find("// encoding: [");
    if (p == std::string::npos) continue;
    unsigned b[4];
    ASSERT_EQ(std::sscanf(l.c_str() + p, "// encoding: [0x%x,0x%x,0x%x,0x%x]", &b[0], &b[1], &b[2],
                          &b[3]), 4) << l;
    const uint32_t w = b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
    const std::string theirs = disasm_compare::normalise(l.substr(0, p));
    const std::string ours = disasm_compare::normalise(disasm_test::text_of(w, 0));
    ++n;
    if (theirs == ours) ++agreed;
    else ADD_FAILURE() << std::hex << w << ": llvm \"" << theirs << "\" ours \"" << ours << "\"";
  }
  std::printf("multi-vector group forms assembled: %zu, agreed %zu\n", n, agreed);
  EXPECT_EQ(n, sizeof kForms / sizeof kForms[0]);
}

// Our text of sample words of every table entry, assembled back: the
// encoding must be the word again, or a word we print the same way.
TEST(DisasmDiff, AssembledSweepOfTheTable) {
  aarch64_disassembler_reset_state();
  std::mt19937 gen(17);
  std::vector<uint32_t> words;
  std::vector<std::string> texts;
  for (const aarch64_opcode* e = aarch64_opcodes; e->name != nullptr; ++e) {
    if (e->flags & F_ALIAS) continue;
    bool pcrel = false;
    for (int i = 0; i < AARCH64_MAX_OPND_NUM; ++i)
      pcrel |= aarch64_get_operand_class(e->operands[i]) == AARCH64_OPND_CLASS_ADDRESS &&
               aarch64_operands[e->operands[i]].name[5] == 'P';  // ADDR_PCREL*, ADDR_ADRP
    if (pcrel) continue;  // absolute targets do not assemble back; the other sets cover them
    for (int k = 0, got = 0; k < 40 && got < 3; ++k) {
      const uint32_t w = e->opcode | (uint32_t(gen()) & ~e->mask);
      aarch64_inst inst;
      if (aarch64_decode_word(w, &inst, false, nullptr) != 0) continue;
      if (aarch64_lookup_candidate(w) == nullptr) continue;
      std::string t = disasm_test::text_of(w, 0);
      const size_t c = t.find("//");
      if (c != std::string::npos) t.erase(c);
      words.push_back(w);
      texts.push_back(t);
      ++got;
    }
  }
  testlib::scratch_dir dir("disasm-sweep");
  std::vector<int64_t> encodings;
  std::string error;
  ASSERT_TRUE(disasm_compare::assemble_texts(LLVM_MC, dir.path(), texts, &encodings, &error))
      << error;
  size_t agreed = 0, rejected = 0;
  std::vector<std::string> examples;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (encodings[i] == -1) {
      ++rejected;
      if (examples.size() < 12) examples.push_back("rejected: " + texts[i]);
      continue;
    }
    const uint32_t e = encodings[i] < 0 ? 0xffffffffu : uint32_t(encodings[i]);
    // A word with redundant bits (a non-canonical immr, an ignored Ra)
    // comes back as the canonical word: the same instruction when our
    // text of it is the same.
    std::string back = disasm_test::text_of(e, 0);
    if (back.find("//") != std::string::npos) back.erase(back.find("//"));
    if (e == words[i] || back == texts[i]) {
      ++agreed;
    } else if (examples.size() < 12) {
      char buf[160];
      std::snprintf(buf, sizeof buf, "%08x -> %08x: %s", words[i], e, texts[i].c_str());
      examples.push_back(buf);
    }
  }
  std::printf("assembled sweep: %zu words, %zu assemble back to the same word (%.4f%%), %zu rejected\n",
              texts.size(), agreed, 100.0 * double(agreed) / double(texts.size()), rejected);
  for (const auto& e : examples) std::printf("  %s\n", e.c_str());
  EXPECT_GE(double(agreed) / double(texts.size()), 0.97);
}

}  // namespace
