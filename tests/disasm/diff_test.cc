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
  EXPECT_GE(rate(r), 0.9988);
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
  EXPECT_GE(rate(r), 0.998);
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
  testlib::scratch_dir dir("disasm-sme");
  const std::string obj = dir.file("sme.o");
  std::string error;
  ASSERT_TRUE(disasm_compare::word_object(obj, words, &error)) << error;
  result r;
  ASSERT_TRUE(disasm_compare::compare_file(obj, &r, 10, &error)) << error;
  report("sme forms", r);
  EXPECT_EQ(r.compared, words.size());
  EXPECT_EQ(r.agreed, r.compared);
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
