// Builds and runs the iWMMXt probe guest: a generated stub per case loads
// every data, control and core register from the guest's input tables,
// runs the case's words and stores everything back for the guest to
// compare.
#include "tests/disasm-arm/iwmmxt-qemu.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/testlib/process.h"

namespace armtest {
namespace {

// Register moves by the generic coprocessor mnemonics (tmcrr/tmrrc are
// mcrr/mrrc of coprocessor 0, tmcr/tmrc mcr/mrc of coprocessor 1), so the
// stubs do not depend on the rows under test.
constexpr const char *kMacros = R"(	.text
	.arm
	.macro LOADALL
	ldr r12, =iw_wr_in
	.irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
	ldr r0, [r12, #8*\n]
	ldr r1, [r12, #8*\n+4]
	mcrr p0, #0, r0, r1, c\n
	.endr
	ldr r12, =iw_ctl_in
	ldr r0, [r12]
	mcr p1, #0, r0, c2, c0, #0
	ldr r0, [r12, #4]
	mcr p1, #0, r0, c3, c0, #0
	.irp n, 8,9,10,11
	ldr r0, [r12, #4*\n-24]
	mcr p1, #0, r0, c\n, c0, #0
	.endr
	mov r0, #0
	msr cpsr_f, r0
	ldr r12, =iw_core_in
	ldm r12, {r0-r12}
	.endm
	.macro SAVEALL
	stmdb sp!, {r0-r12}
	mrs r0, cpsr
	ldr r12, =iw_flags_out
	str r0, [r12]
	ldr r12, =iw_wr_out
	.irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
	mrrc p0, #0, r0, r1, c\n
	str r0, [r12, #8*\n]
	str r1, [r12, #8*\n+4]
	.endr
	ldr r12, =iw_ctl_out
	mrc p1, #0, r0, c2, c0, #0
	str r0, [r12]
	mrc p1, #0, r0, c3, c0, #0
	str r0, [r12, #4]
	.irp n, 8,9,10,11
	mrc p1, #0, r0, c\n, c0, #0
	str r0, [r12, #4*\n-24]
	.endr
	ldr r0, =iw_core_out
	ldmia sp!, {r1-r12, lr}
	stmia r0, {r1-r12, lr}
	.endm
)";

// Each case becomes a routine iw_case_<i> that the guest calls through the iw_cases table. LOADALL
// overwrites r0 to r12, so the callee-saved r4-r11 and lr are pushed first, and the final pop into
// pc returns to the guest. SAVEALL pushes the registers again, so a case's words must leave sp as
// they found it.
std::string stubs(const std::vector<iwmmxt_case> &cases) {
  std::ostringstream s;
  s << kMacros;
  char word[16];
  for (size_t i = 0; i < cases.size(); ++i) {
    s << "iw_case_" << i << ":\n\tpush {r4-r11, lr}\n\tLOADALL\n";
    for (uint32_t w : cases[i]) {
      // .inst emits the raw value, so the assembler need not know the instruction being probed.
      snprintf(word, sizeof word, "0x%08x", w);
      s << "\t.inst " << word << "\n";
    }
    // .ltorg puts the literals of the macros' "ldr r12, =symbol" loads straight after the return,
    // where they are never executed and stay within reach of each stub.
    s << "\tSAVEALL\n\tpop {r4-r11, pc}\n\t.ltorg\n";
  }
  s << "\t.section .rodata\n\t.global iw_cases, iw_case_count\n\t.align 2\n";
  s << "iw_case_count:\n\t.word " << cases.size() << "\niw_cases:\n";
  for (size_t i = 0; i < cases.size(); ++i) s << "\t.word iw_case_" << i << "\n";
  return s.str();
}

std::string quoted(const std::string &path) { return "'" + path + "'"; }

}  // namespace

iwmmxt_run run_iwmmxt_cases(const std::vector<iwmmxt_case> &cases, const std::string &directory,
                            const std::string &source_dir, const std::string &qemu) {
  iwmmxt_run run;
  const std::string base = directory + "/iwmmxt";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the assembler reads it.
  std::ofstream(base + "-cases.s") << stubs(cases);
  const std::string flags = "clang-19 --target=arm-none-eabi -march=armv5te -marm ";
  // The && chain stops at the first failing tool, and 2>&1 puts its messages into the captured
  // output.
  const std::string build =
      flags + "-O1 -ffreestanding -fno-builtin -c " + quoted(source_dir + "/iwmmxt-guest.c") +
      " -o " + quoted(base + "-guest.o") + " 2>&1 && " + flags + "-c " +
      quoted(source_dir + "/iwmmxt-guest-start.s") + " -o " + quoted(base + "-start.o") +
      " 2>&1 && " + flags + "-c " + quoted(base + "-cases.s") + " -o " +
      quoted(base + "-cases.o") + " 2>&1 && ld.lld-19 -static -e _start " +
      quoted(base + "-start.o") + " " + quoted(base + "-guest.o") + " " +
      quoted(base + "-cases.o") + " -o " + quoted(base) + " 2>&1";
  int status = 0;
  if (!testlib::shell_capture(build, run.error, status) || status != 0) return run;
  const testlib::process_result result =
      testlib::run_process(qemu, {"-cpu", "pxa270", base}, {.timeout_seconds = 60});
  // A word the CPU rejects does not end up here: the guest catches the signal and reports "sigill"
  // as a fact.
  if (result.status != 0) {
    run.error = qemu + " ended with " + std::to_string(result.status) + ": " + result.err;
    return run;
  }
  std::istringstream lines(result.out);
  std::string line;
  // A "case" line opens a new list and later lines join it, so "case 0", "r3 0000000d", "case 1",
  // "sigill" gives two lists of one fact. A case that changed nothing keeps an empty list.
  while (std::getline(lines, line)) {
    if (line.rfind("case ", 0) == 0) run.facts.emplace_back();
    else if (!run.facts.empty()) run.facts.back().push_back(line);
  }
  // Callers index facts by case number, so a guest that stopped early must count as failed.
  run.ok = run.facts.size() == cases.size();
  if (!run.ok) run.error = "the guest reported " + std::to_string(run.facts.size()) + " cases";
  return run;
}

}  // namespace armtest
