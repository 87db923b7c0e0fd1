// What the predecoded untraced loop must keep: stores to code seen at the
// next fetch, the tick count and the instruction after which an event is
// dispatched (cycle watchpoints, a host interrupt, an event that turns a
// trace on), compared with the counts the program itself implies.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <sstream>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "tests/aarch64/machine.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr uint64_t kBase = 0x400000;

// Two set-up instructions, then three per iteration up to X1 iterations;
// BODY goes between the count and the compare.
const char *const kCountingLoop = R"(
  mov x0, #0
  movz x1, #LIMIT
loop:
  add x0, x0, #1
  BODY
  cmp x0, x1
  b.ne loop
  brk #0
)";
constexpr uint64_t kLoop = kBase + 8;

std::string counting_loop(const std::string &limit, const std::string &body = "") {
  std::string text = kCountingLoop;
  text.replace(text.find("LIMIT"), 5, limit);
  text.replace(text.find("BODY"), 4, body);
  return text;
}

// X0 and PC after `ticks` instructions of the counting loop with `extra`
// instructions in its body.
struct LoopPoint {
  uint64_t x0, pc;
};
LoopPoint after(uint64_t ticks, unsigned extra = 0) {
  uint64_t k = ticks - 2, r = k % (3 + extra);
  return {k / (3 + extra) + (r >= 1), kLoop + 4 * r};
}

TEST(Predecoded, StoresToCodeTakeEffectAtTheNextFetch) {
  Machine m;
  Stop s = m.run(R"(
    // A function already run, patched and called again.
    mov x19, #0
    bl f
    add x19, x19, x0
    adr x1, f
    ldr w2, patch_f
    str w2, [x1]
    bl f
    add x19, x19, x0, lsl #4
    // The next instruction of a loop, patched in its second iteration.
    mov x3, #0
    mov x20, #0
    adr x4, target
    ldr w5, patch_loop
  loop:
    add x3, x3, #1
    cmp x3, #2
    b.ne target
    str w5, [x4]
  target:
    add x20, x20, #1
    cmp x3, #4
    b.ne loop
    // The instruction right after the store.
    adr x6, next
    ldr w7, patch_next
    str w7, [x6]
  next:
    mov x21, #1
    brk #0
  f:
    mov w0, #1
    ret
  patch_f:
    mov w0, #2
  patch_loop:
    add x20, x20, #100
  patch_next:
    mov x21, #7
  )");
  EXPECT_EQ(s.status, SIM_RUN_EXITED);
  EXPECT_EQ(m.x(19), 1u + (2u << 4));
  EXPECT_EQ(m.x(20), 1u + 3 * 100u);
  EXPECT_EQ(m.x(21), 7u);
}

// A cycle watchpoint stops the hot loop after exactly its count, on both
// sides of every batch the loop may count ticks in.
// The second body mixes in words run by the table's executors: a
// division, a floating-point add, a hint and a system register read.
TEST(Predecoded, CycleWatchpointStopsAtItsExactCount) {
  const std::pair<std::string, unsigned> bodies[] = {
      {"", 0}, {"udiv x5, x0, x1\n fadd d0, d0, d1\n nop\n mrs x6, tpidr_el0", 4}};
  for (const auto &[body, extra] : bodies) {
    for (uint64_t n : {3ull, 4ull, 5ull, 1023ull, 1024ull, 1025ull, 1026ull, 2049ull, 4099ull,
                       100001ull}) {
      Machine m({"--watch-cycles-breakpoint=" + std::to_string(n)});
      m.load(counting_loop("0x10, lsl #16", body));
      Stop s = m.run();
      SCOPED_TRACE(std::to_string(n) + " " + body);
      EXPECT_EQ(s.status, SIM_RUN_STOPPED);
      EXPECT_EQ(m.sd()->run_control.signal, SIMSIG_INT);
      EXPECT_EQ(sim_events_time(m.sd()), (int64_t)n);
      LoopPoint p = after(n, extra);
      EXPECT_EQ(m.x(0), p.x0);
      EXPECT_EQ(m.regs().pc, p.pc);
    }
  }
}

TEST(Predecoded, PeriodicCycleWatchpointFiresAtEveryPeriod) {
  Machine m({"--watch-cycles-breakpoint=+1500"});
  m.load(counting_loop("0x10, lsl #16"));
  for (uint64_t n = 1500; n <= 6000; n += 1500) {
    Stop s = m.run();
    SCOPED_TRACE(n);
    EXPECT_EQ(s.status, SIM_RUN_STOPPED);
    EXPECT_EQ(sim_events_time(m.sd()), (int64_t)n);
    EXPECT_EQ(m.regs().pc, after(n).pc);
    EXPECT_EQ(m.x(0), after(n).x0);
  }
}

// Every halt leaves the tick count where the plain loop, which runs
// whenever a trace is on, leaves it: after an exit, a fault part-way
// through and a stop word.
// Runs CODE to its stop on the predecoded loop or, with a trace on, on
// the plain one, and gives the machine and what it printed on stderr to
// INSPECT.
template <class Inspect>
void run_on_loop(const std::string &code, bool traced, Inspect inspect) {
  Machine m(traced ? std::vector<std::string>{"--trace-branch"} : std::vector<std::string>{});
  m.load(code);
  CaptureStderr();
  m.run();
  std::string err = GetCapturedStderr();
  inspect(m, err);
}

TEST(Predecoded, TickCountAtAHaltMatchesThePlainLoop) {
  auto ending = [](const char *tail) {
    std::string code = counting_loop("700");
    return code.replace(code.find("brk #0"), 6, tail);
  };
  const std::pair<const char *, std::string> cases[] = {
      {"exit", counting_loop("700")},
      {"fault", ending("movz x2, #0x9000, lsl #16\n ldr x3, [x2]")},
      {"stop word", ending(".inst 0xe0000000")},
  };
  for (const auto &[name, code] : cases) {
    SCOPED_TRACE(name);
    int64_t ticks[2];
    for (bool traced : {false, true})
      run_on_loop(code, traced, [&](Machine &m, const std::string &) {
        ticks[traced] = sim_events_time(m.sd());
        EXPECT_EQ(m.x(0), 700u);
      });
    EXPECT_EQ(ticks[0], ticks[1]);
    EXPECT_GE(ticks[0], 2 + 3 * 700);
  }
}

sim_state *interrupted;
void request_stop(int) { sim_run_request_stop(interrupted); }

// A host signal during a long run stops it promptly, and the tick count
// still matches the point the program reached.
TEST(Predecoded, InterruptStopsALongRun) {
  Machine m;
  m.load(counting_loop("0x4000, lsl #16"));  // about three billion instructions
  interrupted = m.sd();
  struct sigaction action {}, previous{};
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  pthread_t runner = pthread_self();
  std::thread stopper([runner] {
    usleep(50000);
    pthread_kill(runner, SIGUSR1);
  });
  Stop s = m.run();
  stopper.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(s.status, SIM_RUN_STOPPED);
  EXPECT_EQ(m.sd()->run_control.signal, SIMSIG_INT);
  int64_t ticks = sim_events_time(m.sd());
  EXPECT_GT(ticks, 2);
  EXPECT_LT(m.x(0), 0x40000000u);
  LoopPoint p = after((uint64_t)ticks);
  EXPECT_EQ(m.x(0), p.x0);
  EXPECT_EQ(m.regs().pc, p.pc);
}

int trace_on_calls;
void trace_on(sim_state *sd, void *) {
  trace_on_calls++;
  sim_processor *cpu = sd->processor;
  cpu->trace.flags[SIM_TRACE_INSN] = 1;
  cpu->trace.any = 1;
}

// An event that turns the instruction trace on: the first traced
// instruction is the one right after the event's tick.
TEST(Predecoded, TraceSwitchedOnByAnEvent) {
  Machine m;
  m.load(counting_loop("1000"));
  sim_events_schedule_ticks(m.sd(), 1500, trace_on, nullptr);
  CaptureStderr();
  Stop s = m.run();
  std::string err = GetCapturedStderr();
  EXPECT_EQ(s.status, SIM_RUN_EXITED);
  EXPECT_EQ(trace_on_calls, 1);
  std::istringstream in(err);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("insn:      pc = ", 0) == 0)
      lines.push_back(line);
  // Instructions 1501 to 3003 (the BRK).
  ASSERT_EQ(lines.size(), 3003u - 1500u);
  std::ostringstream first;
  first << "insn:      pc = " << std::hex << after(1500).pc << " instr = ";
  EXPECT_EQ(lines.front().rfind(first.str(), 0), 0u) << lines.front();
  EXPECT_EQ(lines.back(), "insn:      pc = 400014 instr = d4200000");
}

}  // namespace

// One shadow slot serves every PC whose word address agrees in its low
// bits: the same PC-relative words at two such PCs (64 KiB apart, in
// different pages) must each use their own PC.
TEST(Predecoded, PcRelativeWordsSharingASlotUseTheirOwnPc) {
  const std::string snippet = R"(
    adr x1, .
    adrp x2, .
    cbz xzr, 1f
    brk #1
  1:tbz xzr, #0, 2f
    brk #1
  2:cmp x1, x1
    b.eq 3f
    brk #1
  3:bl 4f
  4:b 5f
    brk #1
  5:br x20
  )";
  const uint64_t first = 0x402000, second = first + 0x10000;
  Machine m;
  m.load(snippet, first);
  m.load(snippet, second);
  m.load(R"(
    adr x20, back1
    movz x9, #0x40, lsl #16
    movk x9, #0x2000
    br x9
  back1:
    mov x10, x1
    mov x11, x2
    mov x12, x30
    adr x20, back2
    movz x9, #0x41, lsl #16
    movk x9, #0x2000
    br x9
  back2:
    brk #0
  )");
  m.run();
  EXPECT_EQ(m.x(10), first);
  EXPECT_EQ(m.x(11), first & ~0xFFFull);
  EXPECT_EQ(m.x(12), first + 40);
  EXPECT_EQ(m.x(1), second);
  EXPECT_EQ(m.x(2), second & ~0xFFFull);
  EXPECT_EQ(m.x(30), second + 40);
  // Both passes end at the main program's stop, not at a BRK #1.
  EXPECT_EQ(m.regs().pc, kBase + 11 * 4);
}

// The specialised routines against the table's executors (the traced
// loop runs only those) on the operands where the forms are easy to get
// wrong: division by zero and by -1, shifts by the width, NaN and
// infinite floating-point operands.
TEST(Predecoded, SpecialisedFormsMatchThePlainLoopOnEdgeOperands) {
  const char *const code = R"(
    mov x0, #0
    mov x1, #-1
    movz x2, #0x8000, lsl #48
    mov w3, #0x80000000
    mov x4, #64
    mov x5, #33
    udiv x6, x2, x0
    sdiv x7, x2, x1
    sdiv w8, w3, w1
    sdiv x9, x1, x5
    lsl x10, x2, x4
    lsr w11, w3, w5
    asr x12, x2, x5
    ror w13, w3, w5
    ror x14, x2, x0
    smulh x15, x2, x1
    umulh x16, x2, x1
    smaddl x17, w1, w3, x2
    umsubl x18, w1, w3, x5
    cmp x2, x1
    csinc x19, x4, x5, lt
    ccmn x2, #5, #2, ge
    cset x20, cs
    cmp w3, #0
    b.mi 1f
    mov x21, #1
  1:fmov d0, #1.5
    fmov s1, #-2.0
    fmov d2, xzr
    fdiv d3, d0, d2
    fnmul s4, s1, s1
    fsub d5, d3, d3
    fmadd d6, d0, d2, d5
    fnmsub s7, s1, s1, s4
    fmsub d8, d3, d2, d0
    mov v0.d[1], x2
    sub sp, sp, #64
    str q0, [sp, #16]
    stur d8, [sp, #-8]
    stur s4, [sp, #36]
    ldr q9, [sp, #16]
    ldur d10, [sp, #-8]
    ldr s11, [sp, #36]
    ldr x22, [sp, #24]
    brk #0
  )";
  uint64_t regs[2][23], vregs[2][12][2];
  for (bool traced : {false, true})
    run_on_loop(code, traced, [&](Machine &m, const std::string &) {
      for (unsigned r = 0; r < 23; r++)
        regs[traced][r] = m.x(r);
      for (unsigned v = 0; v < 12; v++)
        for (unsigned half = 0; half < 2; half++)
          vregs[traced][v][half] = m.regs().vr[v].u64[half];
    });
  for (unsigned r = 0; r < 23; r++)
    EXPECT_EQ(regs[0][r], regs[1][r]) << "x" << r;
  for (unsigned v = 0; v < 12; v++)
    for (unsigned half = 0; half < 2; half++)
      EXPECT_EQ(vregs[0][v][half], vregs[1][v][half]) << "v" << v;
  EXPECT_EQ(vregs[0][5][0], 0x7FF8000000000000ull);  // inf - inf: the default NaN
  EXPECT_EQ(vregs[0][9][1], regs[0][2]);
  EXPECT_EQ(regs[0][22], regs[0][2]);
  EXPECT_EQ(regs[0][7], 0x8000000000000000ull);  // the most negative value / -1
  EXPECT_EQ(regs[0][8], 0x80000000u);
  EXPECT_EQ(regs[0][21], 0u);
}

// Runs CODE on both loops, expects V0..V(COUNT-1) and FPSR to agree and
// gives the predecoded loop's registers.
std::vector<std::array<uint64_t, 2>> vregs_on_both_loops(const char *code, unsigned count) {
  std::vector<std::array<uint64_t, 2>> vregs[2];
  uint32_t fpsr[2];
  for (bool traced : {false, true})
    run_on_loop(code, traced, [&](Machine &m, const std::string &) {
      for (unsigned v = 0; v < count; v++)
        vregs[traced].push_back({m.regs().vr[v].u64[0], m.regs().vr[v].u64[1]});
      fpsr[traced] = m.regs().fpsr;
    });
  for (unsigned v = 0; v < count; v++)
    for (unsigned half = 0; half < 2; half++)
      EXPECT_EQ(vregs[0][v][half], vregs[1][v][half]) << "v" << v << "[" << half << "]";
  EXPECT_EQ(fpsr[0], fpsr[1]);
  return vregs[0];
}

// The vector routines against the table's executors: lanes at the signed
// and unsigned extremes, the shifts left long by 0 and by the width less
// one, the 64-bit forms (the upper half cleared) and destinations that
// are also sources.
TEST(Predecoded, VectorFormsMatchThePlainLoopOnEdgeOperands) {
  const char *const code = R"(
    movz x0, #0x807F, lsl #48
    movk x0, #0x00FF, lsl #32
    movk x0, #0x8000, lsl #16
    movk x0, #0xFFFF
    movz x1, #0x7FFF, lsl #48
    movk x1, #0xFFFF, lsl #32
    movk x1, #0x0001
    mov v0.d[0], x0
    mov v0.d[1], x1
    mov v1.d[0], x1
    mov v1.d[1], x0
    mov v2.16b, v1.16b
    mov v3.16b, v0.16b
    saddl v4.8h, v0.8b, v1.8b
    uaddl2 v5.4s, v0.8h, v1.8h
    ssubl v6.2d, v0.2s, v1.2s
    usubl2 v7.2d, v0.4s, v1.4s
    saddw2 v8.8h, v0.8h, v1.16b
    uaddw v9.4s, v1.4s, v0.4h
    ssubw2 v10.2d, v1.2d, v0.4s
    usubw v11.8h, v0.8h, v1.8b
    uaddw2 v2.4s, v2.4s, v2.8h
    sshll v12.8h, v0.8b, #0
    sshll2 v13.4s, v0.8h, #15
    ushll v14.2d, v0.2s, #31
    ushll2 v15.8h, v0.16b, #7
    sshll2 v16.2d, v1.4s, #0
    ushll v3.4s, v3.4h, #3
    and v17.16b, v0.16b, v1.16b
    bic v18.8b, v0.8b, v1.8b
    orr v19.16b, v0.16b, v1.16b
    orn v20.8b, v0.8b, v1.8b
    eor v21.16b, v0.16b, v1.16b
    mov v22.16b, v0.16b
    bsl v22.16b, v1.16b, v4.16b
    mov v23.16b, v1.16b
    bit v23.8b, v5.8b, v0.8b
    mov v24.16b, v4.16b
    bif v24.16b, v0.16b, v1.16b
    eor v25.8b, v0.8b, v0.8b
    add v26.16b, v0.16b, v1.16b
    sub v27.2d, v0.2d, v1.2d
    mov v28.16b, v1.16b
    mla v28.16b, v0.16b, v1.16b
    mov v29.16b, v0.16b
    mls v29.4h, v29.4h, v1.4h
    mul v30.4s, v0.4s, v1.4s
    add v31.2s, v0.2s, v1.2s
    eor v0.16b, v0.16b, v1.16b
    brk #0
  )";
  auto vregs = vregs_on_both_loops(code, 32);
  EXPECT_EQ(vregs[12][0], 0xFF800000FFFFFFFFull);  // sign-extended bytes
  EXPECT_EQ(vregs[15][1], 0x3F807F807F807F80ull);   // zero-extended, shifted by 7
  EXPECT_EQ(vregs[18][1], 0u);                      // 64-bit form: upper half clear
  EXPECT_EQ(vregs[25][0], 0u);
  EXPECT_EQ(vregs[26][0], 0xFF7EFFFE8000FF00ull);  // bytes wrap, no carry between lanes
  EXPECT_EQ(vregs[31][1], 0u);
}

// The vector floating-point routines on NaN (quiet and signalling),
// infinite and signed-zero lanes, with the cumulative flags they raise,
// the 64-bit single form and an accumulator that is also a source; then
// the byte-pattern immediates, 64-bit forms over a full register.
TEST(Predecoded, VectorFloatingPointFormsMatchThePlainLoop) {
  const char *const code = R"(
    movz x0, #0x7FF0, lsl #48
    movz x1, #0x7FF4, lsl #48
    movz x2, #0x8000, lsl #48
    movz x3, #0x7FA0, lsl #16
    movk x3, #0xFF80, lsl #48
    fmov d0, #1.5
    mov v0.d[1], x0
    mov v1.d[0], x2
    mov v1.d[1], x1
    mov v2.d[0], x3
    mov v2.d[1], x0
    fadd v3.2d, v0.2d, v1.2d
    fsub v4.2d, v0.2d, v0.2d
    fmul v5.2d, v1.2d, v0.2d
    fdiv v6.2d, v0.2d, v1.2d
    mov v7.16b, v0.16b
    fmla v7.2d, v7.2d, v0.2d
    fadd v8.4s, v2.4s, v0.4s
    fmul v9.2s, v2.2s, v1.2s
    fdiv v10.4s, v0.4s, v2.4s
    mov v11.16b, v1.16b
    fmla v11.2s, v2.2s, v0.2s
    fsub v12.4s, v2.4s, v2.4s
    movz x4, #0x3FF0, lsl #48
    movk x4, #1
    movz x5, #0xBFF0, lsl #48
    movk x5, #2
    mov v13.d[0], x4
    mov v14.d[0], x5
    fmla v14.2d, v13.2d, v13.2d
    movi v15.16b, #0x81
    mov v16.16b, v0.16b
    movi v16.8b, #0x7f
    movi v17.2d, #0xff00ff0000ff00ff
    mov v18.16b, v0.16b
    movi d18, #0xff000000000000ff
    brk #0
  )";
  auto vregs = vregs_on_both_loops(code, 19);
  EXPECT_EQ(vregs[4][1], 0x7FF8000000000000ull);  // inf - inf: the default NaN
  EXPECT_EQ(vregs[9][1], 0u);                      // 64-bit form: upper half clear
  EXPECT_EQ(vregs[14][0], 0x3970000000000000ull);  // fused: one rounding, 2^-104 kept
  EXPECT_EQ(vregs[15][1], 0x8181818181818181ull);
  EXPECT_EQ(vregs[16][1], 0u);
  EXPECT_EQ(vregs[17][1], 0xFF00FF0000FF00FFull);
  EXPECT_EQ(vregs[18][0], 0xFF000000000000FFull);
  EXPECT_EQ(vregs[18][1], 0u);
}

// A fault in the accesses whose window miss leaves the routine's hit path
// (integer, pair and vector register forms) stops where the plain loop
// stops, with the same report.
TEST(Predecoded, FaultsOnTheSlowAccessPathsReportAsThePlainLoop) {
  const char *const accesses[] = {"ldr x3, [x2, #8]", "str w3, [x2, x4]", "ldp x3, x5, [x2]",
                                  "stp w3, w5, [x2, #-16]!", "ldr q3, [x2, #32]",
                                  "stur d3, [x2, #-4]"};
  for (const char *access : accesses) {
    SCOPED_TRACE(access);
    std::string code = counting_loop("40");
    code.replace(code.find("brk #0"), 6,
                 std::string("movz x2, #0x9000, lsl #16\n mov x4, #24\n ") + access);
    std::string report[2];
    uint64_t pc[2];
    for (bool traced : {false, true})
      run_on_loop(code, traced, [&](Machine &m, const std::string &err) {
        pc[traced] = m.regs().pc;
        // The traced run also prints its branch trace.
        std::istringstream lines(err);
        for (std::string line; std::getline(lines, line);)
          if (line.find("branch:") == std::string::npos)
            report[traced] += line + "\n";
      });
    EXPECT_EQ(pc[0], pc[1]);
    EXPECT_NE(report[0].find(" address 0x"), std::string::npos) << report[0];
    EXPECT_EQ(report[0], report[1]);
  }
}
