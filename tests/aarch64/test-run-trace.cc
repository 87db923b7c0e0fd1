// The run loop: pseudo-instructions, the unallocated and unimplemented
// reports, fetch faults, and the instruction, register, memory, branch and
// decode trace lines.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <sstream>

#include "aarch64/aarch64-interp.h"
#include "tests/aarch64/machine.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The newlines are stripped, so callers compare without them. Text that ends in a newline gives no
// extra empty line, and an unterminated tail still counts as a line.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Compares whole lines, so extra text before or after the expected words fails the match.
bool has_line(const std::string &text, const std::string &line) {
  for (const std::string &l : lines_of(text))
    if (l == line)
      return true;
  return false;
}

// For lines whose tail varies, such as a simulator source line number. Searching backwards from
// position 0 can match only at the start of the line, and each match adds 1.
int count_prefix(const std::string &text, const std::string &prefix) {
  int n = 0;
  for (const std::string &l : lines_of(text))
    n += l.rfind(prefix, 0) == 0;
  return n;
}

// The attribute sits on a separate declaration because GCC rejects it in this position on a
// definition; it lets the compiler check arguments against the format.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
  // Longer results are cut to 255 characters, ample for the trace lines built here.
  char buffer[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buffer, sizeof buffer, fmt, ap);
  va_end(ap);
  return buffer;
}

struct Outcome {
  Stop stop;
  std::string err;
};

// Setup runs before the capture starts, so whatever it prints stays out of err. The machine is
// gone on return; only the stop and the text survive.
Outcome run_words(const std::vector<uint32_t> &words, std::vector<std::string> options = {}) {
  Machine m(options);
  m.write_words(0x400000, words);
  m.setup(0x400000);
  CaptureStderr();
  Stop s = m.run();
  return {s, GetCapturedStderr()};
}

TEST(RunLoop, PseudoInstructions) {
  // The notify word does not stop the run: its low bits give type 5 and execution goes on. RET
  // then uses the return marker that setup left in X30, which ends the program with X0, here 2, as
  // the exit status in signal.
  Outcome notify = run_words({0xA0000005, 0xD2800040 /* mov x0, #2 */, 0xD65F03C0 /* ret */},
                         {"--trace-events"});
  EXPECT_EQ(notify.stop.status, SIM_RUN_EXITED);
  EXPECT_EQ(notify.stop.signal, 2);
  EXPECT_TRUE(has_line(notify.err, "events:   Notify Insn encountered, type = 0x5")) << notify.err;

  Outcome halt = run_words({0xE0000000}, {"--trace-events"});
  EXPECT_EQ(halt.stop.status, SIM_RUN_STOPPED);
  EXPECT_EQ(halt.stop.signal, 5);
  EXPECT_TRUE(has_line(halt.err, "events:    Pseudo Halt Instruction")) << halt.err;

  // The callout stops with the same signal 6 as an unimplemented instruction, so the missing error
  // line is what tells them apart.
  Outcome callout = run_words({0xC0000001});
  EXPECT_EQ(callout.stop.status, SIM_RUN_STOPPED);
  EXPECT_EQ(callout.stop.signal, 6);
  EXPECT_EQ(callout.err.find("SIM Error"), std::string::npos) << callout.err;

  Outcome zero = run_words({0x00000000});
  EXPECT_EQ(zero.stop.status, SIM_RUN_STOPPED);
  EXPECT_EQ(zero.stop.signal, 4);
}

TEST(RunLoop, UnimplementedReport) {
  // A saturating Advanced SIMD add (SQADD): the error line only while no
  // trace is on.
  Outcome quiet = run_words({0x4E200C00});
  EXPECT_EQ(quiet.stop.status, SIM_RUN_STOPPED);
  EXPECT_EQ(quiet.stop.signal, 6);
  EXPECT_EQ(count_prefix(quiet.err, "SIM Error: Unimplemented instruction: 0x4e200c00"), 1)
      << quiet.err;

  // The same word with a trace on: the stop is unchanged, but the report moves from the error line
  // to the trace.
  Outcome traced = run_words({0x4E200C00}, {"--trace-insn"});
  EXPECT_EQ(traced.stop.signal, 6);
  EXPECT_EQ(traced.err.find("SIM Error"), std::string::npos);
  EXPECT_EQ(count_prefix(traced.err, "insn:     Unimplemented instruction detected at sim line "),
            1)
      << traced.err;
  EXPECT_NE(traced.err.find(", exe addr 400000"), std::string::npos);
}

TEST(RunLoop, UnallocatedReport) {
  Outcome r = run_words({0x00000000}, {"--trace-insn"});
  EXPECT_EQ(r.stop.signal, 4);
  EXPECT_EQ(count_prefix(r.err, "insn:     Unallocated instruction detected at sim line "), 1)
      << r.err;
}

TEST(RunLoop, InstructionTraceBeforeEachInstruction) {
  // The BRK ends the run yet has its own line, because each line is written before the instruction
  // executes.
  Outcome r = run_words({0xD503201F /* nop */, 0xD4200000 /* brk #0 */}, {"--trace-insn"});
  EXPECT_TRUE(has_line(r.err, "insn:      pc = 400000 instr = d503201f")) << r.err;
  EXPECT_TRUE(has_line(r.err, "insn:      pc = 400004 instr = d4200000")) << r.err;
}

TEST(RunLoop, FetchWithoutMemoryStopsWithSegv) {
  Machine m;
  m.load("br x1");
  // Guest memory ends below 0x08000000, so the branch itself succeeds and the following fetch
  // fails.
  m.set_x(1, 0x09000000);
  CaptureStderr();
  Stop s = m.run();
  std::string err = GetCapturedStderr();
  EXPECT_EQ(s.status, SIM_RUN_STOPPED);
  EXPECT_EQ(s.signal, 11);
  EXPECT_NE(err.find("unmapped address 0x9000000"), std::string::npos) << err;
}

TEST(RunLoop, PcAfterAStopIsTheStoppingInstruction) {
  Machine m;
  m.load("nop\nnop\n.inst 0\n");
  Stop s = m.run();
  EXPECT_EQ(s.signal, 4);
  // Two NOPs of 4 bytes precede the bad word, so pc rests on it rather than behind it.
  EXPECT_EQ(m.regs().pc, 0x400008u);
}

TEST(Trace, RegisterLines) {
  Machine m({"--trace-register"});
  m.load(R"(
    mov w0, #5
    mov x1, #7
    add xzr, x1, x1
    cmp x1, #7
    cmp x1, #7
    b 1f
    nop
    nop
1:  brk #0
  )");
  // The low word already equals the 5 that MOV W0 writes, with bit 32 set above it to show the
  // clearing.
  m.set_x(0, 0x100000005);
  CaptureStderr();
  m.run();
  std::string err = GetCapturedStderr();
  // The low halves were equal: no line, but the upper half is cleared.
  EXPECT_EQ(m.x(0), 5u);
  EXPECT_EQ(count_prefix(err, "reg:      GR[ 0]"), 0) << err;
  EXPECT_TRUE(has_line(err, format("reg:      GR[%2d] changes from %16lx to %16lx", 1, 0ul, 7ul)))
      << err;
  EXPECT_TRUE(has_line(err, "reg:      GR[31] NOT CHANGED!")) << err;
  // Comparing 7 with 7 gives zero without a borrow, which sets Z and C. The second CMP produces
  // the same flags, so it takes the "stays at" form.
  EXPECT_TRUE(has_line(err, "reg:      CPSR changes from ---- to -ZC-")) << err;
  EXPECT_TRUE(has_line(err, "reg:      CPSR stays at -ZC-")) << err;
  // Sequential execution is silent; the taken branch speaks, and so does
  // the halt storing the BRK's address back.
  EXPECT_EQ(count_prefix(err, "reg:      NextPC changes from"), 2) << err;
  // The branch sits at 0x400014, so next_pc first holds its sequential successor 0x400018 and then
  // moves to label 1 at 0x400020.
  EXPECT_TRUE(has_line(err, format("reg:      NextPC changes from %16lx to %16lx", 0x400018ul,
                                   0x400020ul)))
      << err;
}

TEST(Trace, MemoryLines) {
  Machine m({"--trace-memory"});
  m.load(R"(
    str x1, [x0]
    ldr w2, [x0, #4]
    ldrsh w3, [x0, #6]
    strh w4, [x0, #8]
    ldr x5, [x0, x6, lsl #3]
    ldrb w7, [x0, x6, sxtx]
    brk #0
  )");
  m.set_x(0, 0x100000);
  // Stored little-endian, so the word at offset 4 is 80001122 and the halfword at offset 6 is
  // 8000. The latter is traced after sign extension to 32 bits, as ffff8000, though 2 bytes were
  // read.
  m.set_x(1, 0x8000112233445566);
  m.set_x(4, 0xFFFF);
  // Scaled by 8 the index reaches 0x100000 - 8 = 0xffff8; unscaled it reaches 0xfffff.
  m.set_x(6, ~0ull);  // a 64-bit index of -1
  CaptureStderr();
  m.run();
  std::string err = GetCapturedStderr();
  EXPECT_TRUE(has_line(err, "memory:   write of 8000112233445566 (8 bytes) to 100000")) << err;
  EXPECT_TRUE(has_line(err, "memory:   read of 80001122 (4 bytes) from 100004")) << err;
  EXPECT_TRUE(has_line(err, "memory:   read of ffff8000 (2 bytes) from 100006")) << err;
  EXPECT_TRUE(has_line(err, "memory:   write of ffff (2 bytes) to 100008")) << err;
  EXPECT_TRUE(has_line(err, "memory:   read of 0 (8 bytes) from ffff8")) << err;
  EXPECT_TRUE(has_line(err, "memory:   read of        0 (1 bytes) from fffff")) << err;
}

TEST(Trace, BranchCallTree) {
  Machine m({"--trace-branch"});
  m.load(R"(
    mov x0, #1
    mov x1, #2
    mov x2, #3
    bl 1f
    brk #0
1:  stp x29, x30, [sp, #-16]!
    adr x9, 2f
    blr x9
    ldp x29, x30, [sp], #16
    ret
2:  mov x0, #9
    ret
  )");
  // The depth is a global that outlives a machine, so the expected indents are relative to its
  // value at the start, and balanced calls and returns must bring it back.
  int depth = aarch64_branch_trace_depth;
  CaptureStderr();
  m.run();
  std::string err = GetCapturedStderr();
  // The depth is the field width of a one-blank text.
  auto indent = [](int d) { return std::string(d < 1 ? 1 : d, ' '); };
  // The inner call shows the same arguments because nothing changes X0 to X2 before it. Both
  // returns show 9, as the outer function leaves the inner result in X0.
  std::vector<std::string> want = {
      "branch:    " + indent(depth + 1) + "call 400014 [] [args: 1 2 3]",
      "branch:    " + indent(depth + 2) + "call 400028 [] [args: 1 2 3]",
      "branch:    " + indent(depth + 2) + "return [result: 9]",
      "branch:    " + indent(depth + 1) + "return [result: 9]",
  };
  std::vector<std::string> got;
  for (const std::string &l : lines_of(err))
    if (l.rfind("branch:", 0) == 0)
      got.push_back(l);
  EXPECT_EQ(got, want) << err;
  EXPECT_EQ(aarch64_branch_trace_depth, depth);
}

TEST(Trace, DecodeLines) {
  // The two words together leave one decode line. The prefix is matched because a line number
  // follows it.
  Outcome r = run_words({0xD2800020 /* mov x0, #1 */, 0xD4200000}, {"--trace-decode"});
  EXPECT_EQ(count_prefix(r.err, "decode:   emulated at line "), 1) << r.err;
}

// Of the register branches only BR writes a decode line.
TEST(Trace, DecodeLinesOfRegisterBranches) {
  // ADR points X1 at the BRK, so all three branch forms land on the same instruction and the
  // counts can differ only by the branch's own lines.
  auto lines = [](uint32_t branch) {
    // adr x1, 8; <branch> x1; brk #0
    Outcome r = run_words({0x10000041, branch, 0xD4200000}, {"--trace-decode"});
    return count_prefix(r.err, "decode:   emulated at line ");
  };
  // Comparing the counts with each other keeps lines from the surrounding instructions out of the
  // result.
  int br = lines(0xD61F0020), blr = lines(0xD63F0020), ret = lines(0xD65F0020);
  EXPECT_EQ(blr, br - 1);
  EXPECT_EQ(ret, br - 1);
}

}  // namespace
