// The system instructions against the LLVM tools: the register table's
// encodings against llvm-mc-19, and the system-instruction space against
// llvm-objdump-19 (every MRS and MSR register encoding, every SYS and SYSL
// operation with a register and without, the hint space and the PSTATE
// forms of MSR).  Differences that remain are by design and counted: a
// register used against its access (we print its name with a note, LLVM
// the generic form), a register given to an operation that takes none (we
// print SYS, LLVM drops the register), op0 = 0 words outside the PSTATE
// fields and PSTATE immediates beyond a field's range (undefined for us,
// an MSR for LLVM) and implementation-defined registers LLVM names.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include <fstream>
#include <sstream>

#include "compare.h"
#include "disasm/aarch64-opc.h"
#include "random-words.h"
#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

std::vector<uint32_t> system_words() {
  std::vector<uint32_t> words;
  for (uint32_t base : {0xd5200000u, 0xd5000000u})  // MRS, MSR
    for (uint32_t v = 0x8000; v < 0x10000; ++v) words.push_back(base | (v << 5));
  for (uint32_t l = 0; l < 2; ++l)  // SYS, SYSL
    for (uint32_t f = 0; f < 0x4000; ++f)
      for (uint32_t rt : {0u, 31u}) words.push_back(0xd5080000u | (l << 21) | (f << 5) | rt);
  for (uint32_t imm = 0; imm < 128; ++imm) words.push_back(0xd503201fu | (imm << 5));
  for (uint32_t f = 0; f < 0x400; ++f)  // MSR (immediate): op1, CRm, op2
    words.push_back(0xd500401fu | ((f >> 7) << 16) | (((f >> 3) & 15) << 8) | ((f & 7) << 5));
  return words;
}

TEST(DisasmSystemDiff, SystemSpaceAgainstLlvm) {
  testlib::scratch_dir dir("disasm-system");
  ASSERT_FALSE(dir.path().empty());
  const std::string obj = dir.file("system.o");
  const std::vector<uint32_t> words = system_words();
  std::string error;
  ASSERT_TRUE(disasm_compare::word_object(obj, words, &error)) << error;
  disasm_compare::result r;
  ASSERT_TRUE(disasm_compare::compare_file(obj, &r, 12, &error)) << error;
  std::printf("system instructions: compared %" PRIu64 " agreed %" PRIu64 " (%.4f%%), only ours "
              "undefined %" PRIu64 ", only llvm undefined %" PRIu64 "\n",
              r.compared, r.agreed, 100.0 * double(r.agreed) / double(r.compared),
              r.only_we_undefined, r.only_llvm_undefined);
  for (const auto& [mnemonic, count] : r.by_mnemonic)
    std::printf("  differs: %s %" PRIu64 "\n", mnemonic.c_str(), count);
  for (const auto& e : r.examples) std::printf("  %s\n", e.c_str());
  EXPECT_EQ(r.compared, words.size());
  // What is reached today; the by-design classes above hold the rest.
  EXPECT_GE(double(r.agreed) / double(r.compared), 0.988);
  EXPECT_LE(r.only_llvm_undefined, 0u);
}

// Every register of the table assembled by llvm-mc-19 (with MRS, or MSR
// for a write-only one) must give the table's encoding; the names LLVM
// does not know are counted (the ICV names, which share the ICC encodings,
// and the two deprecated AArch32 mode names).
TEST(DisasmSystemDiff, RegisterEncodingsAgainstLlvmMc) {
  testlib::scratch_dir dir("disasm-sysreg");
  ASSERT_FALSE(dir.path().empty());
  const std::string source = dir.file("regs.s");
  {
    std::ofstream s(source);
    for (size_t i = 0; i < aarch64_system_register_count; ++i) {
      const aarch64_sys_reg& r = aarch64_system_registers[i];
      if (r.flags & SYSREG_WRITE_ONLY)
        s << "msr " << r.name << ", x0\n";
      else
        s << "mrs x0, " << r.name << "\n";
    }
  }
  const auto mc = testlib::run_process(LLVM_MC, {"-triple=aarch64", "-mattr=+all",
                                                 "-show-encoding", source});
  // Lines that failed, by line number (1-based).
  std::vector<bool> failed(aarch64_system_register_count + 2, false);
  size_t unknown = 0;
  std::istringstream err(mc.err);
  for (std::string line; std::getline(err, line);) {
    const size_t at = line.find(".s:");
    if (at == std::string::npos || line.find("error:") == std::string::npos) continue;
    const size_t n = std::stoul(line.substr(at + 3));
    if (n < failed.size() && !failed[n]) {
      failed[n] = true;
      ++unknown;
    }
  }
  std::istringstream out(mc.out);
  size_t row = 0, checked = 0;
  for (std::string line; std::getline(out, line);) {
    const size_t enc = line.find("encoding: [");
    if (enc == std::string::npos) continue;
    while (row < aarch64_system_register_count && failed[row + 1]) ++row;
    ASSERT_LT(row, aarch64_system_register_count);
    unsigned b[4];
    ASSERT_EQ(std::sscanf(line.c_str() + enc, "encoding: [0x%x,0x%x,0x%x,0x%x]", &b[0], &b[1],
                          &b[2], &b[3]),
              4)
        << line;
    const uint32_t word = b[0] | (b[1] << 8) | (b[2] << 16) | (b[3] << 24);
    EXPECT_EQ((word >> 5) & 0xffff, aarch64_system_registers[row].value)
        << aarch64_system_registers[row].name;
    ++checked;
    ++row;
  }
  std::printf("system registers: %zu checked against llvm-mc, %zu unknown to it\n", checked,
              unknown);
  EXPECT_EQ(checked + unknown, aarch64_system_register_count);
  EXPECT_LE(unknown, 25u);
}

}  // namespace
