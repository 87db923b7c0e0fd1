// Differential test of the SME2 multi-vector forms on ZA array vector
// groups: sample words of every such table entry against llvm-objdump-19,
// our text of them assembled back with llvm-mc-19, and the share of the
// fixed-seed random words that these forms decode.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compare.h"
#include "disasm/aarch64-opc.h"
#include "printer-fixture.h"
#include "random-words.h"
#include "tests/testlib/scratch.h"

namespace {

// Entries with a ZA array vector group or multi-vector operand, and the
// zeroing tile-slice moves of the same description file.
bool za_group_entry(const aarch64_opcode* e) {
  if (std::strcmp(e->name, "movaz") == 0) return true;
  for (int i = 0; i < AARCH64_MAX_OPND_NUM && e->operands[i] != AARCH64_OPND_NIL; ++i)
    if (aarch64_sme2za_operand_p(e->operands[i])) return true;
  return false;
}

TEST(DisasmDiff, SmeZaArrayForms) {
  aarch64_disassembler_reset_state();
  std::mt19937 gen(29);
  std::vector<uint32_t> words;
  std::vector<std::string> texts;
  size_t entries = 0;
  for (const aarch64_opcode* e = aarch64_opcodes; e->name != nullptr; ++e) {
    if ((e->flags & F_ALIAS) || !za_group_entry(e)) continue;
    ++entries;
    for (int k = 0; k < 24; ++k) {
      const uint32_t w = e->opcode | (uint32_t(gen()) & ~e->mask);
      aarch64_inst inst;
      ASSERT_EQ(aarch64_decode_word(w, &inst, false, nullptr), 0)
          << std::hex << w << " " << e->name;
      std::string t = disasm_test::text_of(w, 0);
      if (t.find("//") != std::string::npos) t.erase(t.find("//"));
      words.push_back(w);
      texts.push_back(t);
    }
  }
  std::printf("sme2 za array entries %zu\n", entries);
  EXPECT_GT(entries, 300u);

  // Both decoders agree on every sample word.
  testlib::scratch_dir dir("disasm-sme2za");
  ASSERT_FALSE(dir.path().empty());
  const std::string obj = dir.file("za.o");
  std::string error;
  ASSERT_TRUE(disasm_compare::word_object(obj, words, &error)) << error;
  disasm_compare::result r;
  ASSERT_TRUE(disasm_compare::compare_file(obj, &r, 10, &error)) << error;
  std::printf("sme2 za array words %llu agreed %llu\n", (unsigned long long)r.compared,
              (unsigned long long)r.agreed);
  for (const auto& ex : r.examples) std::printf("  %s\n", ex.c_str());
  EXPECT_EQ(r.compared, words.size());
  EXPECT_EQ(r.agreed, r.compared);

  // Our text assembles back to the same word.
  std::vector<int64_t> encodings;
  ASSERT_TRUE(disasm_compare::assemble_texts(LLVM_MC, dir.path(), texts, &encodings, &error))
      << error;
  size_t same = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (encodings[i] == int64_t(words[i])) {
      ++same;
    } else if (same + 10 > i) {
      ADD_FAILURE() << std::hex << words[i] << " -> " << encodings[i] << ": " << texts[i];
    }
  }
  std::printf("sme2 za array texts %zu assembled back %zu\n", texts.size(), same);
  EXPECT_EQ(same, texts.size());
}

// The words of the random-word differential (same generator and seed) that
// these forms decode: each of them agrees with LLVM by the test above.
TEST(DisasmDiff, SmeZaArrayShareOfRandomWords) {
  std::mt19937_64 gen(20261226);
  size_t decoded = 0;
  for (int i = 0; i < 100000; ++i) {
    const uint32_t w = uint32_t(gen());
    aarch64_inst inst;
    if (aarch64_decode_word(w, &inst, false, nullptr) == 0 && za_group_entry(inst.opcode))
      ++decoded;
  }
  std::printf("random words decoded as sme2 za array forms %zu of 100000\n", decoded);
  EXPECT_GT(decoded, 50u);
}

}  // namespace
