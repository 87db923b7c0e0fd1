// The simulator's disassembly trace against llvm-objdump-19 -d: every
// instruction of whole traced runs of guest programs must read, after the
// differential tests' normaliser, as LLVM's text at that address.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "tests/disasm/compare.h"
#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

// Runs guest programs under the simulator with tracing on and checks each disassembled instruction
// against llvm-objdump's text for the same address. trace_and_compare first maps addresses to
// LLVM's text, then walks the trace, where an "insn:" line supplies the PC for the "disasm:" line
// after it. The counts and up to ten differing pairs go back in a traced_run, which the test
// prints before it demands full agreement.
struct traced_run {
  uint64_t instructions = 0;
  uint64_t agreed = 0;
  uint64_t unknown_pc = 0;
  std::vector<std::string> examples;
};

traced_run trace_and_compare(const std::string& elf, const std::string& trace_file) {
  traced_run run;
  std::string dump;
  int status = 0;
  EXPECT_TRUE(testlib::shell_capture("'" LLVM_OBJDUMP "' -d --mattr=+all '" + elf + "'", dump,
                                     status));
  std::map<uint64_t, std::string> llvm;
  for (const auto& l : disasm_compare::parse_objdump(dump)) llvm[l.address] = l.text;
  const testlib::process_result sim = testlib::run_process(
      SIM_PATH, {"--trace-insn", "--trace-disasm", "--trace-file", trace_file, elf});
  EXPECT_EQ(sim.status, 0) << sim.err;
  std::string text;
  EXPECT_TRUE(testlib::shell_capture("cat '" + trace_file + "'", text, status));
  std::istringstream in(text);
  std::string line;
  uint64_t pc = 0;
  bool have_pc = false;
  while (std::getline(in, line)) {
    unsigned long long p, w;
    if (std::sscanf(line.c_str(), "insn: pc = %llx instr = %llx", &p, &w) == 2) {
      pc = p;
      have_pc = true;
      continue;
    }
    if (line.rfind("disasm:", 0) != 0 || !have_pc) continue;
    // A PC serves one disasm line; another without a fresh insn line is skipped.
    have_pc = false;
    ++run.instructions;
    // Seven is the length of "disasm:", so the search starts just after the label and drops the
    // padding.
    const std::string ours = line.substr(line.find_first_not_of(' ', 7));
    auto it = llvm.find(pc);
    // Already counted as an instruction but not as agreed, so one such address fails both of the
    // test's last two checks.
    if (it == llvm.end()) {
      ++run.unknown_pc;
      continue;
    }
    const std::string a = disasm_compare::normalise(it->second);
    const std::string b = disasm_compare::normalise(ours);
    if (a == b)
      ++run.agreed;
    else if (run.examples.size() < 10)
      run.examples.push_back("llvm \"" + a + "\" trace \"" + b + "\"");
  }
  return run;
}

TEST(DisasmTrace, WholeRunsMatchLlvm) {
  testlib::scratch_dir dir("disasm-trace");
  for (const char* guest : {GUEST_TRACE_DEMO, GUEST_LOADSTORE}) {
    const traced_run r = trace_and_compare(guest, dir.file("trace.txt"));
    std::printf("%s: %" PRIu64 " traced instructions, %" PRIu64 " agree, %" PRIu64
                " outside the disassembled sections\n",
                guest, r.instructions, r.agreed, r.unknown_pc);
    for (const auto& e : r.examples) std::printf("  %s\n", e.c_str());
    // Keeps an empty trace from passing, since 0 agreed out of 0 would satisfy the checks below.
    EXPECT_GT(r.instructions, 1000u) << guest;
    EXPECT_EQ(r.unknown_pc, 0u) << guest;
    EXPECT_EQ(r.agreed, r.instructions) << guest;
  }
}

}  // namespace
