// Differential tests against the LLVM tools: compiled code (clang-19 at
// several optimisation levels and architecture levels, and the project's
// guest programs), a sweep that assembles our text of every table entry
// back with llvm-mc-19, and random words with a fixed seed.  The figures
// go to the test log; the thresholds hold what is reached today.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cinttypes>
#include <cstdio>
#include <random>
#include <sstream>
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

TEST(DisasmDiff, RandomWordsFixedSeed) {
  std::string error;
  const std::string obj = disasm_compare::random_word_object(100000, 20261226, &error);
  ASSERT_FALSE(obj.empty()) << error;
  result r;
  const bool ok = disasm_compare::compare_file(obj, &r, 10, &error);
  std::remove(obj.c_str());
  ASSERT_TRUE(ok) << error;
  report("random words", r);
  EXPECT_EQ(r.compared, 100000u);
  EXPECT_GE(rate(r), 0.993);
  // Words we decode and LLVM calls undefined are faults of ours.
  EXPECT_LE(r.only_llvm_undefined, 5u);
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
  const std::string src = dir.file("sweep.s");
  FILE* f = std::fopen(src.c_str(), "w");
  ASSERT_NE(f, nullptr);
  for (const std::string& t : texts) std::fprintf(f, "%s\n", t.c_str());
  std::fclose(f);
  std::string out;
  int status = 0;
  ASSERT_TRUE(testlib::shell_capture(std::string("'") + LLVM_MC +
                                         "' -triple=aarch64 -mattr=+all -show-encoding '" + src +
                                         "' 2>'" + dir.file("err") + "'",
                                     out, status));
  // Lines that do not assemble are reported by line number; the others
  // give one encoding each, in order.
  std::vector<bool> failed(texts.size() + 1, false);
  {
    std::string err;
    int st = 0;
    testlib::shell_capture("cat '" + dir.file("err") + "'", err, st);
    std::istringstream in(err);
    std::string l;
    const std::string prefix = src + ":";
    while (std::getline(in, l))
      if (l.rfind(prefix, 0) == 0 && l.find("error:") != std::string::npos) {
        const size_t n = std::strtoul(l.c_str() + prefix.size(), nullptr, 10);
        if (n >= 1 && n <= texts.size()) failed[n - 1] = true;
      }
  }
  std::vector<uint32_t> encodings;
  std::istringstream in(out);
  std::string l;
  while (std::getline(in, l)) {
    const size_t p = l.find("encoding: [");
    if (p == std::string::npos) continue;
    unsigned b[4];
    if (std::sscanf(l.c_str() + p, "encoding: [0x%x,0x%x,0x%x,0x%x]", &b[0], &b[1], &b[2], &b[3]) == 4)
      encodings.push_back(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24);
    else
      encodings.push_back(0xffffffffu);  // a fixup or a pseudo: never equal
  }
  size_t next = 0, agreed = 0, rejected = 0;
  std::vector<std::string> examples;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (failed[i]) {
      ++rejected;
      if (examples.size() < 12) examples.push_back("rejected: " + texts[i]);
      continue;
    }
    ASSERT_LT(next, encodings.size());
    const uint32_t e = encodings[next++];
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
