// Writes to code the predecoded walk has already run: every kind of store
// of the program (into the instruction that follows it and into a
// function run before), a store through an alias of the code, a debugger
// write between runs, a semihosting write and a write from an event, each
// seen at the next fetch; and faults in the middle of a walk, which stop
// with the tick count of the plain loop.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "aarch64/aarch64-native.h"
#include "tests/aarch64/machine.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

std::string replaced(std::string text, const std::string &from, const std::string &to) {
  for (size_t at; (at = text.find(from)) != std::string::npos;)
    text.replace(at, from.size(), to);
  return text;
}

// X4 = the address to patch, W5 = the new word; STORE writes it (one,
// two or four copies of it).  The loop runs four times; from its second
// round the store patches the instruction right after it, and in the
// third the function f, run in every round.  The new words add 100 to
// X20, and f returns 2 in place of 1 from its fourth round on.
const char *const kPatchLoop = R"(
    mov x3, #0
    mov x20, #0
    mov x19, #0
    ldr w5, patch_next
  loop:
    add x3, x3, #1
    bl f
    add x19, x19, x0
    adr x4, next
    cmp x3, #2
    b.lt next
    // The store stands where the patched word follows it at once.
    cmp x3, #3
    b.ne 1f
    adr x4, f
    ldr w5, patch_f
    STORE
    ldr w5, patch_next
    b next
  1:adr x4, next
    STORE
  next:
    add x20, x20, #1
    nop
    nop
    nop
    cmp x3, #4
    b.ne loop
    brk #0
  f:
    mov w0, #1
    nop
    nop
    nop
    ret
  patch_f:
    mov w0, #2
  patch_next:
    add x20, x20, #100
)";

// Every store path: the specialised routines (offsets, register offsets,
// write-back, pairs), the vector-register forms and the table's own
// executors (release, exclusive, byte-wise and structure stores).
TEST(PredecodedWrites, EveryStoreIsSeenAtTheNextFetch) {
  const std::pair<const char *, unsigned> stores[] = {
      {"str w5, [x4]", 1},
      {"stur w5, [x4]", 1},
      {"mov x6, #0\n str w5, [x4, x6]", 1},
      {"sub x7, x4, #4\n str w5, [x7, #4]!", 1},
      {"mov x7, x4\n str w5, [x7], #4", 1},
      {"stp w5, w5, [x4]", 2},
      {"lsl x8, x5, #32\n orr x8, x8, x5\n str x8, [x4]", 2},
      {"fmov s1, w5\n str s1, [x4]", 1},
      {"fmov s1, w5\n dup v1.4s, v1.s[0]\n str q1, [x4]", 4},
      {"fmov s1, w5\n mov x6, #0\n str s1, [x4, x6, lsl #2]", 1},
      {"fmov s1, w5\n sub x7, x4, #8\n str s1, [x7, #8]!", 1},
      {"fmov s1, w5\n stp s1, s1, [x4]", 2},
      {"fmov s1, w5\n dup v1.4s, v1.s[0]\n mov x7, x4\n stp d1, d1, [x7], #16", 4},
      {"fmov s1, w5\n dup v1.4s, v1.s[0]\n st1 {v1.4s}, [x4]", 4},
      {"stlr w5, [x4]", 1},
      {"2:ldxr w9, [x4]\n stxr w9, w5, [x4]\n cbnz w9, 2b", 1},
      {"strb w5, [x4]\n lsr w9, w5, #8\n strb w9, [x4, #1]\n lsr w9, w5, #16\n"
       " strb w9, [x4, #2]\n lsr w9, w5, #24\n strb w9, [x4, #3]",
       1},
  };
  for (const auto &[store, words] : stores) {
    SCOPED_TRACE(store);
    Machine m;
    Stop s = m.run(replaced(kPatchLoop, "STORE", store));
    EXPECT_EQ(s.status, SIM_RUN_EXITED);
    EXPECT_EQ(m.x(19), 1u + 1u + 1u + 2u);
    EXPECT_EQ(m.x(20), 1u + 3 * 100u * words);
  }
}

// A loop in a region with an alias stores through the alias into its
// own next instruction.
TEST(PredecodedWrites, StoreThroughAnAliasIsSeen) {
  Machine m({"--memory-alias", "0x10000000,0x1000,0x10002000"});
  m.load(R"(
    mov x3, #0
    mov x20, #0
    adr x4, next
    add x4, x4, #0x2000
    ldr w5, patch
  loop:
    add x3, x3, #1
    cmp x3, #3
    b.ne next
    str w5, [x4]
  next:
    add x20, x20, #1
    cmp x3, #5
    b.ne loop
    brk #0
  patch:
    add x20, x20, #100
  )",
         0x10000000);
  Stop s = m.run();
  EXPECT_EQ(s.status, SIM_RUN_EXITED);
  EXPECT_EQ(m.x(3), 5u);
  EXPECT_EQ(m.x(20), 2u + 3 * 100u);
}

const char *const kTwoCalls = R"(
    mov x19, #0
    mov x3, #0
  loop:
    bl f
    add x19, x19, x0
    add x3, x3, #1
    cmp x3, #50
    b.ne loop
    brk #0
    // WRITE
    bl f
    add x19, x19, x0, lsl #16
    brk #0
  f:
    mov w0, #1
    ret
)";
constexpr uint64_t kBase = 0x400000;

// Runs CODE on the predecoded walk and on the traced loop, which runs the
// table's executors alone, and gives each machine and its error output
// to INSPECT.
template <class Inspect> void run_both(const std::string &code, Inspect inspect) {
  for (bool traced : {false, true}) {
    Machine m(traced ? std::vector<std::string>{"--trace-branch"} : std::vector<std::string>{});
    m.load(code);
    CaptureStderr();
    m.run();
    std::string err = GetCapturedStderr();
    inspect(m, traced, err);
  }
}
constexpr uint64_t kFirstStop = kBase + 7 * 4;
constexpr uint64_t kF = kBase + 11 * 4;

// A debugger write between two runs replaces a function the first run
// ran fifty times.
TEST(PredecodedWrites, DebuggerWriteBetweenRunsIsSeen) {
  Machine m;
  Stop s = m.run(kTwoCalls);
  ASSERT_EQ(m.regs().pc, kFirstStop);
  EXPECT_EQ(m.x(19), 50u);
  uint32_t mov_w0_7 = 0x528000E0;
  m.write(kF, &mov_w0_7, 4);
  m.regs().pc = kFirstStop + 4;
  s = m.run();
  EXPECT_EQ(s.status, SIM_RUN_EXITED);
  EXPECT_EQ(m.x(19), 50u + (7u << 16));
}

// Semihosting's command-line call writes a zero word at the address of
// its block: here over f, so the next call stops at f on the word 0.
TEST(PredecodedWrites, SemihostingWriteIsSeen) {
  Machine m;
  Stop s = m.run(R"(
    mov x3, #0
  loop:
    bl f
    add x3, x3, #1
    cmp x3, #20
    b.ne loop
    adr x9, f
    adr x1, block
    str x9, [x1]
    mov w0, #0x15
    hlt #0xf000
    bl f
    brk #0
  f:
    mov w0, #1
    ret
    .p2align 3
  block:
    .quad 0, 0
  )");
  EXPECT_EQ(s.status, SIM_RUN_STOPPED);
  EXPECT_EQ(m.sd()->run_control.signal, SIMSIG_ILL);
  EXPECT_EQ(m.regs().pc, kBase + 12 * 4);
}

// A write from an event handler (as a device's would be) replaces the
// body of a hot loop; the instructions after the event's tick run the
// new word.
uint32_t event_word;
uint64_t event_address;
void write_code(sim_state *sd, void *) {
  sim_core_write_bytes(sd, nullptr, SIM_CORE_WRITE_MAP, &event_word, event_address, 4);
}

TEST(PredecodedWrites, WriteFromAnEventIsSeenAfterItsTick) {
  Machine m;
  m.load(R"(
    mov x0, #0
    mov x20, #0
  loop:
    add x0, x0, #1
    add x20, x20, #1
    cmp x0, #1000
    b.ne loop
    brk #0
  )");
  event_address = kBase + 3 * 4;
  event_word = 0x91019294;  // add x20, x20, #100
  // After 2 + 4 * 300 instructions: 300 rounds done, the next starts anew.
  sim_events_schedule_ticks(m.sd(), 2 + 4 * 300, write_code, nullptr);
  Stop s = m.run();
  EXPECT_EQ(s.status, SIM_RUN_EXITED);
  EXPECT_EQ(m.x(20), 300u + 700u * 100u);
}

// Faults in the middle of straight-line code already run: the last
// round of the loop takes a bad address; the stop PC, the report and the
// tick count are those of the plain loop.
TEST(PredecodedWrites, FaultInTheMiddleOfAWalkStopsAsThePlainLoop) {
  const char *const accesses[] = {"ldr x3, [x2, #8]",    "str w3, [x2, x4]",
                                  "ldp x3, x5, [x2]",    "str q3, [x2, #32]",
                                  "ld1 {v3.16b}, [x2]",  "ldar x3, [x2]",
                                  "ldp q3, q5, [x2]",    "stp d3, d5, [x2, #8]!",
                                  "ldr s3, [x2, w4, sxtw #2]", "str q3, [x2], #16"};
  for (const char *access : accesses) {
    SCOPED_TRACE(access);
    std::string code = replaced(R"(
      mov x0, #0
      adr x6, data
      movz x7, #0x9000, lsl #16
      mov x4, #0
    loop:
      add x0, x0, #1
      cmp x0, #40
      csel x2, x7, x6, eq
      add x8, x0, #3
      ACCESS
      add x9, x0, #4
      add x10, x0, #5
      b.ne loop
      brk #0
      .p2align 4
    data:
      .fill 64, 1, 0
    )", "ACCESS", access);
    std::string report[2];
    uint64_t pc[2];
    int64_t ticks[2];
    run_both(code, [&](Machine &m, bool traced, const std::string &err) {
      pc[traced] = m.regs().pc;
      ticks[traced] = sim_events_time(m.sd());
      report[traced] = without_branch_trace(err);
      EXPECT_EQ(m.x(8), 43u);
      EXPECT_NE(m.x(9), 44u);
    });
    EXPECT_EQ(pc[0], pc[1]);
    EXPECT_EQ(ticks[0], ticks[1]);
    EXPECT_EQ(ticks[0], 4 + 39 * 8 + 5);
    EXPECT_NE(report[0].find(" address 0x9"), std::string::npos) << report[0];
    EXPECT_EQ(report[0], report[1]);
  }
}

// The bitfield, extract and extended-register routines against the
// table's executors (a traced run uses only those), at the edges of
// their fields: shifts of 0 and the width less one, sign bits, SP as an
// operand and a destination, the 32-bit forms.
TEST(PredecodedWrites, BitfieldExtractAndExtendedFormsMatchThePlainLoop) {
  const char *const code = R"(
    movz x1, #0x8765, lsl #48
    movk x1, #0x4321
    mov w2, #-2
    mov x3, #0x00F0
    ubfx x4, x1, #4, #60
    sbfx x5, x1, #63, #1
    ubfiz w6, w2, #31, #1
    sbfiz x7, x2, #1, #62
    sbfx w8, w2, #0, #17
    extr x9, x1, x3, #0
    extr x10, x1, x3, #63
    ror w11, w2, #31
    extr w12, w1, w3, #7
    add x13, x1, w2, sxtw #4
    sub x14, x1, w2, uxtb
    adds w15, w1, w2, sxth #2
    subs x16, x3, x1, sxtx #1
    cset x17, lt
    mov x18, sp
    sub sp, sp, w3, uxth
    mov x19, sp
    add sp, x18, xzr, sxtx
    cmn x1, w2, uxtw #3
    cset x20, hi
    brk #0
  )";
  uint64_t regs[2][21];
  run_both(code, [&](Machine &m, bool traced, const std::string &) {
    for (unsigned r = 0; r < 21; r++)
      regs[traced][r] = m.x(r);
  });
  for (unsigned r = 4; r < 21; r++)
    EXPECT_EQ(regs[0][r], regs[1][r]) << "x" << r;
  EXPECT_EQ(regs[0][4], 0x0876500000000432ull);
  EXPECT_EQ(regs[0][5], ~0ull);
  EXPECT_EQ(regs[0][19], regs[0][18] - 0xF0);
}

// The scalar compare, select, one-source, FRINT, conversion and move
// routines against the table's executors: NaNs (a signalling one among
// them), signed zeros, halfway values, each compare outcome fed to
// FCSEL, FRINTX/FRINTI under a rounding mode set in the FPCR, and
// integers that do not fit the format.
TEST(PredecodedWrites, ScalarFloatingPointFormsMatchThePlainLoop) {
  const char *const code = R"(
    fmov d0, #2.5
    fmov d1, #-2.5
    movz x9, #0x7FF0, lsl #48
    orr x9, x9, #1
    fmov d2, x9
    fmov d3, xzr
    fneg d4, d3
    fmov s5, #-0.5
    mov x20, #0
    fcmp d0, d1
    fcsel d6, d0, d1, gt
    mrs x10, nzcv
    fcmpe d1, #0.0
    fcsel d7, d0, d1, mi
    mrs x11, nzcv
    fcmp d2, d2
    fcsel s8, s5, s0, vs
    mrs x12, nzcv
    fcmp d3, d4
    fcsel d9, d0, d1, ne
    mrs x13, nzcv
    fabs d10, d1
    fneg s11, s5
    fsqrt d12, d1
    fsqrt s13, s5
    fcvt s14, d2
    fcvt d15, s5
    frintm d16, d1
    frintp s17, s5
    frinta d18, d0
    frintn d19, d0
    frintz d20, d1
    frintx d21, d1
    movz x14, #0x40, lsl #16
    msr fpcr, x14
    frinti d22, d0
    frintx s23, s5
    fmov d24, d1
    mov x15, #-3
    scvtf d25, w15
    ucvtf s26, w15
    ucvtf d27, x15
    scvtf s28, x15
    fmov w16, s5
    fmov x17, d1
    fmov s29, w15
    fmov d30, x15
    brk #0
  )";
  uint64_t regs[2][8], vregs[2][31][2];
  run_both(code, [&](Machine &m, bool traced, const std::string &) {
    for (unsigned r = 0; r < 8; r++)
      regs[traced][r] = m.x(10 + r);
    for (unsigned v = 0; v < 31; v++)
      for (unsigned half = 0; half < 2; half++)
        vregs[traced][v][half] = m.regs().vr[v].u64[half];
  });
  for (unsigned r = 0; r < 8; r++)
    EXPECT_EQ(regs[0][r], regs[1][r]) << "x" << 10 + r;
  for (unsigned v = 6; v < 31; v++)
    for (unsigned half = 0; half < 2; half++)
      EXPECT_EQ(vregs[0][v][half], vregs[1][v][half]) << "v" << v << "[" << half << "]";
  EXPECT_EQ(regs[0][0], 0x20000000u);   // greater
  EXPECT_EQ(regs[0][2], 0x30000000u);   // unordered
  EXPECT_EQ(regs[0][3], 0x60000000u);   // -0 == +0
  EXPECT_EQ(vregs[0][16][0], 0xC008000000000000ull);  // frintm -2.5 = -3
  EXPECT_EQ(vregs[0][22][0], 0x4008000000000000ull);  // frinti 2.5 upwards = 3
  EXPECT_EQ(vregs[0][25][0], 0xC008000000000000ull);  // scvtf -3
}

// The one-source, bit-field insert and register move routines against
// the table's executors: zero, all ones and the sign bit alone, fields at
// both ends of the register, the zero register as the source (BFC), the
// 32-bit forms (the upper half of the destination cleared).
TEST(PredecodedWrites, OneSourceAndInsertFormsMatchThePlainLoop) {
  const char *const code = R"(
    movz x1, #0x8000, lsl #48
    mov x2, #-1
    movz x3, #0x1234, lsl #32
    movk x3, #0x00F1
    rbit x4, x3
    rbit w5, w3
    rev16 x6, x3
    rev16 w7, w2
    rev32 x8, x3
    rev w9, w3
    rev x10, x3
    clz x11, xzr
    clz w12, w1
    clz x13, x1
    cls x14, x2
    cls w15, w3
    cls x16, x1
    mov x17, x2
    bfi x17, x3, #60, #4
    mov x18, x2
    bfxil w18, w3, #0, #32
    mov x19, x3
    bfi x19, x19, #1, #63
    mov x20, x2
    bfc w20, #31, #1
    mov x21, x1
    bfxil x21, x2, #63, #1
    mov x22, x2
    mov w22, w3
    mov x23, x3
    brk #0
  )";
  uint64_t regs[2][24];
  run_both(code, [&](Machine &m, bool traced, const std::string &) {
    for (unsigned r = 0; r < 24; r++)
      regs[traced][r] = m.x(r);
  });
  for (unsigned r = 4; r < 24; r++)
    EXPECT_EQ(regs[0][r], regs[1][r]) << "x" << r;
  EXPECT_EQ(regs[0][4], 0x8F0000002C480000ull);
  EXPECT_EQ(regs[0][11], 64u);
  EXPECT_EQ(regs[0][14], 63u);
  EXPECT_EQ(regs[0][18], 0x000000F1u);
  EXPECT_EQ(regs[0][20], 0x7FFFFFFFu);
  EXPECT_EQ(regs[0][22], 0xF1u);  // MOV of a W register clears the upper half
}

// The floating-point routines added for numeric loops against the
// table's executors: FMAXNM and FMINNM with a quiet and a signalling NaN
// and signed zeros, FMOV of immediates, FCVTZS and FCVTZU on NaN,
// infinity, values out of range, negative values and a denormal (with
// the FPSR they leave), and S, D and Q transfers at register offsets
// (extended, negative, scaled), with write-back and in pairs.
TEST(PredecodedWrites, FloatingPointLoopFormsMatchThePlainLoop) {
  const char *const code = R"(
    movz x9, #0x7FF0, lsl #48
    orr x9, x9, #1
    fmov d0, x9
    movz x10, #0x7FF8, lsl #48
    fmov d1, x10
    fmov d2, xzr
    fneg d3, d2
    fmov d4, #-1.25
    fmaxnm d5, d0, d4
    fminnm d6, d1, d4
    fmaxnm d7, d2, d3
    fminnm s8, s2, s3
    fmov s9, #31.0
    fmov d10, #0.125
    movz x11, #0x7F80, lsl #16
    fmov s11, w11
    fcvtzs w12, s11
    fcvtzu x13, d4
    fcvtzs x14, d1
    movz x15, #0x4F80, lsl #16
    fmov s12, w15
    fcvtzu w16, s12
    fcvtzs w17, d10
    mov w18, #1
    fmov s13, w18
    fcvtzs w19, s13
    mrs x20, fpsr
    sub sp, sp, #128
    mov x21, sp
    mov w22, #-2
    str d4, [x21, #64]
    ldr d14, [x21, w22, sxtw #3]
    add x23, x21, #64
    ldr d14, [x23, w22, sxtw #3]
    str s9, [x23, x22, lsl #2]
    mov w24, #4
    ldr s15, [x21, w24, uxtw #2]
    ldr s16, [x23, #-8]
    str q0, [x21, #16]!
    ldr q17, [x21], #-16
    ldr d18, [x21, #16]!
    stp d4, d10, [x21, #8]
    ldp s19, s20, [x21, #8]
    stp q0, q1, [x21], #32
    ldp q21, q22, [x21, #-32]!
    ldp d23, d24, [x21], #16
    mov x25, x21
    brk #0
  )";
  uint64_t regs[2][26], vregs[2][25][2], fpsr[2];
  run_both(code, [&](Machine &m, bool traced, const std::string &) {
    for (unsigned r = 0; r < 26; r++)
      regs[traced][r] = m.x(r);
    for (unsigned v = 0; v < 25; v++)
      for (unsigned half = 0; half < 2; half++)
        vregs[traced][v][half] = m.regs().vr[v].u64[half];
    fpsr[traced] = m.regs().fpsr;
  });
  for (unsigned r = 12; r < 26; r++)
    EXPECT_EQ(regs[0][r], regs[1][r]) << "x" << r;
  for (unsigned v = 5; v < 25; v++)
    for (unsigned half = 0; half < 2; half++)
      EXPECT_EQ(vregs[0][v][half], vregs[1][v][half]) << "v" << v << "[" << half << "]";
  EXPECT_EQ(fpsr[0], fpsr[1]);
  EXPECT_EQ(regs[0][12], 0x7FFFFFFFu);   // +infinity saturates
  EXPECT_EQ(regs[0][13], 0u);            // a negative value to unsigned
  EXPECT_EQ(regs[0][16], 0xFFFFFFFFu);   // 2 to the 32nd
  EXPECT_EQ(vregs[0][9][0], 0x41F80000u);  // 31.0, the rest cleared
  EXPECT_EQ(vregs[0][17][0], vregs[0][0][0]);
  EXPECT_EQ(vregs[0][21][1], 0u);
  EXPECT_EQ(regs[0][25], regs[0][21]);
}

// Words whose destination is the zero register, on both loops: the
// flag-setting ones keep only their flags, the others write nothing, and
// the zero register still reads as zero right after each of them (the
// walk never resets it).
TEST(PredecodedWrites, WritesToTheZeroRegisterLeaveItZero) {
  const char *const code = R"(
    mov x1, #-7
    mov x2, #5
    mov x10, #0
    sub sp, sp, #32
    stp x1, x2, [sp]
    mov x3, #2
  loop:
    adds xzr, x1, x2
    add x10, x10, xzr
    mrs x11, nzcv
    ands wzr, w1, w2, lsl #1
    add x10, x10, xzr
    subs wzr, w1, w2, uxtb
    add x10, x10, xzr
    orr xzr, x1, x2
    add x10, x10, xzr
    madd xzr, x1, x2, x1
    add x10, x10, xzr
    csel xzr, x1, x2, ne
    add x10, x10, xzr
    movz xzr, #5
    add x10, x10, xzr
    ubfx xzr, x1, #4, #8
    add x10, x10, xzr
    ldr xzr, [sp]
    add x10, x10, xzr
    ldp xzr, x14, [sp]
    add x10, x10, xzr
    fmov d0, x1
    fmov xzr, d0
    add x10, x10, xzr
    fcvtzs wzr, d0
    add x10, x10, xzr
    adr xzr, loop
    add x10, x10, xzr
    subs x3, x3, #1
    b.ne loop
    brk #0
  )";
  uint64_t regs[2][15];
  run_both(code, [&](Machine &m, bool traced, const std::string &) {
    for (unsigned r = 0; r < 15; r++)
      regs[traced][r] = m.x(r);
    EXPECT_EQ(m.regs().gr[AARCH64_ZERO_SLOT], 0u);
  });
  for (unsigned r = 10; r < 15; r++)
    EXPECT_EQ(regs[0][r], regs[1][r]) << "x" << r;
  EXPECT_EQ(regs[0][10], 0u);
  EXPECT_EQ(regs[0][11], 0x80000000u);  // -7 + 5: negative
  EXPECT_EQ(regs[0][14], 5u);
}

// The program rewrites the conditional branch after a compare once the
// pair has run: the new word takes effect at its next fetch.  Round 3
// turns the B.NE into a NOP, so the loop ends in that round.
TEST(PredecodedWrites, StoreToTheBranchOfACompareIsSeen) {
  const char *const code = R"(
    mov x3, #0
    mov x20, #0
    ldr w5, nop_word
    adr x4, branch
  loop:
    add x3, x3, #1
    cmp x3, #3
    b.ne 1f
    str w5, [x4]
  1:add x20, x20, #1
    cmp x3, #6
  branch:
    b.ne loop
    brk #0
  nop_word:
    nop
  )";
  Machine m;
  Stop s = m.run(code);
  EXPECT_EQ(s.status, SIM_RUN_EXITED);
  EXPECT_EQ(m.x(3), 3u);
  EXPECT_EQ(m.x(20), 3u);
}

// Compares followed by conditional branches against the table's
// executors: every
// condition after SUBS and CMP of immediates (shifted by 12 too), of
// registers shifted left, in 32 and 64 bits, on operands at the signed
// and unsigned limits, with SP as the compared register.
TEST(PredecodedWrites, CompareAndBranchPairsMatchThePlainLoop) {
  const char *const conds[] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                               "hi", "ls", "ge", "lt", "gt", "le", "al", "nv"};
  const char *const compares[] = {"cmp x1, x2",          "cmp w1, w2",
                                  "cmp x2, x1, lsl #1",  "cmp w2, w1, lsl #31",
                                  "subs x9, x1, #1",     "subs w9, w2, #4095, lsl #12",
                                  "cmp sp, #16",         "cmp x2, #0"};
  std::string code = R"(
    movz x1, #0x8000, lsl #48
    mov x2, #-1
    mov x10, sp
    mov x20, #0
  )";
  unsigned bit = 0;
  for (const char *compare : compares)
    for (const char *cond : conds) {
      code += std::string("  ") + compare + "\n  b." + cond + " 1f\n  orr x20, x20, #" +
              std::to_string(1ull << (bit % 64)) + "\n1:\n";
      if (++bit % 64 == 0)
        code += "  mov x" + std::to_string(20 + bit / 64) + ", x20\n  mov x20, #0\n";
    }
  code += "  mrs x11, nzcv\n  brk #0\n";
  uint64_t regs[2][8];
  run_both(code, [&](Machine &m, bool traced, const std::string &) {
    regs[traced][0] = m.x(9);
    regs[traced][1] = m.x(11);
    for (unsigned r = 0; r < 6; r++)
      regs[traced][2 + r] = m.x(20 + r);
  });
  for (unsigned r = 0; r < 8; r++)
    EXPECT_EQ(regs[0][r], regs[1][r]) << r;
  EXPECT_NE(regs[0][3], 0u);
}

// Under the forced alignment policy an unaligned store writes the aligned
// unit below its address.  An 8-byte store five bytes into f writes f's
// first two words, the first of them in no word the store's own bytes
// reach: that word must be seen new, with host code and with the
// routines alone.
TEST(PredecodedWrites, ForcedAlignmentStoreIsSeenWhereItLands) {
  const char *const code = R"(
    mov x20, #0
    mov x3, #0
    ldr x5, patch
  loop:
    add x3, x3, #1
    bl f
    cmp x3, #2
    b.ne 1f
    adr x4, f
    stur x5, [x4, #5]
  1:cmp x3, #4
    b.ne loop
    brk #0
    .p2align 3
  f:
    add x20, x20, #1
    ret
  patch:
    add x20, x20, #100
    ret
)";
  for (bool host_code : {true, false}) {
    SCOPED_TRACE(host_code ? "host code" : "routines alone");
    Machine m({"--alignment", "forced"});
    aarch64_native_enabled = host_code;
    Stop s = m.run(code);
    aarch64_native_enabled = true;
    EXPECT_EQ(s.status, SIM_RUN_EXITED);
    EXPECT_EQ(m.x(20), 1u + 1u + 100u + 100u);
  }
}

}  // namespace
