// Host code made for straight runs of guest code against the table's
// executors (a traced run uses only those): every form the runs are made
// of, on the operands where a translation is easy to get wrong, each run
// both on its first pass and again from a loop; and the ways out of a run
// in its middle (a store into the run itself, an access outside memory),
// which must leave the registers and the tick count of the plain loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aarch64/aarch64-native.h"
#include "tests/aarch64/machine.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Registers, flags, the tick count and 64 bytes of data after a run.
struct Outcome {
  std::vector<uint64_t> x;
  uint32_t nzcv;
  int64_t ticks;
  std::vector<uint8_t> data;
  std::string report;
};

// BODY runs twice, the second time from a branch back to its start; X28
// points at 64 bytes of data (filled 0x80, 0x81, ...) and X27 at the
// code's own data word.
Outcome run(const std::string &body, bool traced) {
  std::string code = R"(
    adr x28, data
    mov x26, #2
  again:
    mov x25, x26
    BODY
    sub x26, x25, #1
    cbnz x26, again
    brk #0
    .p2align 4
  data:
    .byte 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x8b, 0x8c, 0x8d, 0x8e, 0x8f
    .byte 0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff
    .fill 32, 1, 0x7f
  )";
  code.replace(code.find("BODY"), 4, body);
  Machine m(traced ? std::vector<std::string>{"--trace-branch"} : std::vector<std::string>{});
  m.load(code);
  CaptureStderr();
  m.run();
  std::string err = GetCapturedStderr();
  Outcome o;
  for (unsigned r = 0; r < 32; r++)
    o.x.push_back(m.x(r));
  o.nzcv = m.nzcv();
  o.ticks = sim_events_time(m.sd());
  for (unsigned i = 0; i < 64; i++)
    o.data.push_back(m.read_u8(m.x(28) + i));
  o.report = without_branch_trace(err);
  return o;
}

// The run with host code, and the entries' routines alone (as on a host
// without host code), each against the plain loop.
void expect_same_on_both_loops(const std::string &body) {
  SCOPED_TRACE(body);
  Outcome plain = run(body, true);
  for (bool native : {true, false}) {
    SCOPED_TRACE(native ? "host code" : "routines alone");
    aarch64_native_enabled = native;
    Outcome fast = run(body, false);
    aarch64_native_enabled = true;
    for (unsigned r = 0; r < 32; r++)
      EXPECT_EQ(fast.x[r], plain.x[r]) << "x" << r;
    EXPECT_EQ(fast.nzcv, plain.nzcv);
    EXPECT_EQ(fast.ticks, plain.ticks);
    EXPECT_EQ(fast.data, plain.data);
    EXPECT_EQ(fast.report, plain.report);
  }
}

// Operands: x1 = 2^63, x2 = -1, w3 = 2^31, x4 = 64, x5 = 33, x6 = 0,
// x7 = 0x0123456789abcdef.
const char *const kOperands = R"(
    movz x1, #0x8000, lsl #48
    mov x2, #-1
    mov w3, #0x80000000
    mov x4, #64
    mov x5, #33
    mov x6, #0
    movz x7, #0xcdef
    movk x7, #0x89ab, lsl #16
    movk x7, #0x4567, lsl #32
    movk x7, #0x0123, lsl #48
)";

TEST(NativeRuns, ArithmeticAndFlagsMatchThePlainLoop) {
  const char *const bodies[] = {
      // Additions and subtractions at the carry and overflow edges, with
      // the flags of the last and the flags read by a select.
      "adds x8, x1, x1\n cset x9, vs\n adds w10, w3, w3\n cset x11, cs\n"
      "subs x12, x6, x2\n cset x13, hi\n subs w14, w3, #1\n cset x15, ge\n"
      "cmn x2, #1\n cset x16, eq\n cmp w2, w3, lsl #0\n cset x17, lt\n"
      "add x18, sp, #0x123, lsl #12\n sub w19, w7, w2, asr #7\n adds x20, x7, x7, lsr #63",
      // Logical forms, shifted and immediate, with their flags.
      "ands x8, x7, x1, ror #3\n cset x9, mi\n bics w10, w3, w7, lsl #31\n cset x11, eq\n"
      "orn x12, x6, x7, asr #17\n eon w13, w7, w2, lsr #5\n and x14, x7, #0xff00ff00ff00ff00\n"
      "orr w15, w7, #0x3c\n eor x16, x7, #0x5555555555555555\n tst w7, #0x80000000\n cset x17, ne\n"
      "mov sp, x28\n and sp, x7, #0xfffffffffffffff0\n mov x18, sp\n mov sp, x28\n"
      "orr x19, xzr, x7, lsl #3\n eor w20, wzr, w7, ror #5\n add x21, x7, x2\n subs w22, w7, w2\n"
      "eor x23, x7, x1\n and w24, w7, w3",
      // Moves, bit-field moves and extracts, 32- and 64-bit.
      "movk w8, #0xffff, lsl #16\n mov x9, x7\n movk x9, #0x1234, lsl #32\n movn w10, #5\n"
      "movn x11, #5, lsl #16\n ubfx x12, x7, #60, #4\n sbfx w13, w3, #31, #1\n lsl x14, x7, #63\n"
      "asr w15, w3, #31\n sxtw x16, w3\n uxtb w17, w2\n sbfiz x18, x7, #3, #9\n ubfiz w19, w7, #30, #2\n"
      "extr x20, x7, x1, #1\n ror w21, w7, #31\n extr x22, x2, x7, #0",
      // Multiplies, divisions at zero and -1, variable shifts by the width
      // and more, one-source forms.
      "madd x8, x7, x2, x1\n msub w9, w7, w3, w7\n mul x10, x1, x2\n udiv x11, x7, x6\n"
      "sdiv x12, x1, x2\n sdiv w13, w3, w2\n udiv w14, w2, w5\n sdiv x15, x7, x5\n"
      "lsl x16, x7, x4\n lsr w17, w3, w5\n asr x18, x1, x5\n ror w19, w7, w4\n ror x20, x7, x5\n"
      "rev x21, x7\n rev w22, w7\n rev32 x23, x7\n rev16 w24, w7\n clz x8, x6\n clz w9, w7\n"
      "clz x10, x1",
      // Selects and conditional compares under every outcome.
      "cmp x7, x1\n csel x8, x7, x1, lo\n csinc w9, w7, w2, hs\n csinv x10, x7, x6, vs\n"
      "csneg w11, w7, w3, vc\n ccmp x7, x2, #5, ne\n cset x12, ls\n ccmn w3, #31, #10, eq\n"
      "mrs x13, nzcv\n ccmp x6, x6, #0, ge\n csetm x14, eq\n ccmp x7, #3, #3, al\n mrs x15, nzcv",
      // Extended registers (every extension, SP as operand and result),
      // bit-field inserts, long and high multiplies, a NOP in the run.
      "add x8, x7, w2, uxtb #1\n sub x9, x7, w2, uxth #4\n add w10, w7, w3, uxtw #2\n"
      "adds x11, x1, x2, uxtx #0\n cset x12, cs\n sub x13, x7, w3, sxtb #3\n"
      "add x14, x7, w2, sxth\n subs w15, w7, w3, sxtw #1\n cset x16, lo\n add x17, x7, x2, sxtx #4\n"
      "mov sp, x28\n add sp, sp, w5, uxtw #3\n sub x18, sp, x5, lsl #2\n mov sp, x28\n nop\n"
      "mov x19, x7\n bfi x19, x2, #60, #4\n mov w20, w7\n bfxil w20, w3, #28, #4\n"
      "mov x21, x1\n bfxil x21, x7, #33, #31\n mov w22, w2\n bfi w22, w6, #0, #32\n"
      "smaddl x23, w2, w3, x7\n umsubl x24, w2, w3, x7\n smull x8, w3, w3\n umaddl x9, w2, w2, xzr\n"
      "smulh x10, x1, x2\n umulh x11, x1, x2\n smulh x12, x7, x7\n umulh x13, x2, x2",
      // PC-relative addresses.
      "adr x8, .\n adrp x9, .\n adr x10, . + 0xfffff\n adrp x11, . - 0x100000",
  };
  for (const char *body : bodies)
    expect_same_on_both_loops(std::string(kOperands) + body);
}

TEST(NativeRuns, LoadsAndStoresMatchThePlainLoop) {
  const char *const bodies[] = {
      // Every size and extension, at offsets, register offsets and with
      // write-back; the zero register as source and destination.
      "ldrb w8, [x28, #17]\n ldrsb x9, [x28, #1]\n ldrsb w10, [x28, #16]\n ldrh w11, [x28, #2]\n"
      "ldrsh x12, [x28, #16]\n ldrsh w13, [x28, #18]\n ldr w14, [x28, #4]\n ldrsw x15, [x28, #16]\n"
      "ldr x16, [x28, #8]\n ldur x17, [x28, #3]\n mov x18, #-2\n ldr x19, [x28, x5, lsl #0]\n"
      "mov w20, #-8\n ldrsh x21, [x28, w20, sxtw]\n mov x22, #3\n ldr w23, [x28, x22, lsl #2]\n"
      "add x24, x28, #32\n ldr x8, [x24, w22, uxtw #3]\n ldr xzr, [x28]",
      "add x8, x28, #32\n strb w7, [x8, #1]\n strh w7, [x8, #2]\n str w7, [x8, #4]\n"
      "str x7, [x8, #8]\n stur w2, [x8, #-1]\n str xzr, [x8, #16]\n mov x9, #3\n"
      "strh w2, [x8, x9, lsl #1]\n str x1, [x8, w9, uxtw #3]\n add x10, x28, #40\n"
      "str x7, [x10], #-8\n ldr x11, [x10, #8]!\n ldrb w12, [x10], #1\n strb w2, [x10, #-3]!",
      // Pairs, with and without write-back, and LDPSW.
      "ldp x8, x9, [x28]\n ldp w10, w11, [x28, #16]\n ldpsw x12, x13, [x28, #24]\n"
      "add x14, x28, #32\n stp x7, x2, [x14, #8]\n stp w7, w3, [x14, #-8]!\n"
      "ldp x15, x16, [x14], #16\n stp xzr, x7, [x14]\n ldp xzr, x17, [x14]\n"
      "mov sp, x28\n stp x1, x2, [sp, #-16]!\n ldp x18, x19, [sp], #16\n mov x20, sp",
  };
  for (const char *body : bodies)
    expect_same_on_both_loops(std::string(kOperands) + body);
}

TEST(NativeRuns, BranchesThatEndARunMatchThePlainLoop) {
  // Each case counts in X8 which way every branch went.
  const char *const bodies[] = {
      // B.cond after a compare (taken and not), after other flag setters,
      // and with the flags of an earlier run.
      "mov x8, #0\n cmp x7, x1\n b.hi 1f\n add x8, x8, #1\n1: cmp w3, #0\n b.lt 2f\n"
      "add x8, x8, #2\n2: adds x9, x2, #1\n b.cs 3f\n add x8, x8, #4\n3: ands w9, w3, w7\n"
      "b.eq 4f\n add x8, x8, #8\n4: ccmp x7, x7, #0, ne\n b.eq 5f\n add x8, x8, #16\n"
      "5: b.ne 6f\n add x8, x8, #32\n6: cmp x6, x2\n b.ge 7f\n add x8, x8, #64\n7: nop",
      // Compare-and-branch on W registers with high bits set, test-bit
      // on bits 0, 31 and 63.
      "mov x8, #0\n movz x9, #1, lsl #32\n cbz w9, 1f\n add x8, x8, #1\n1: cbnz x9, 2f\n"
      "add x8, x8, #2\n2: tbnz x1, #63, 3f\n add x8, x8, #4\n3: tbz w3, #31, 4f\n"
      "add x8, x8, #8\n4: tbz x7, #0, 5f\n add x8, x8, #16\n5: nop",
      // Calls through a register and returns.
      "mov x8, #0\n adr x9, 2f\n bl 1f\n add x8, x8, #1\n blr x9\n add x8, x8, #2\n b 3f\n"
      "1: add x8, x8, #4\n ret\n2: add x8, x8, #8\n ret\n3: nop",
  };
  for (const char *body : bodies)
    expect_same_on_both_loops(std::string(kOperands) + body);
}

// Leaving a run in its middle: a store into a later word of the same
// run, loads and stores outside every region (the fault report and the
// count of the plain loop), and a store into the data word of the code;
// and a store into a run made earlier, which drops its host code.
TEST(NativeRuns, LeavingARunInItsMiddleMatchesThePlainLoop) {
  const char *const bodies[] = {
      "adr x8, 1f\n ldr w9, 2f\n add x10, x25, #1\n str w9, [x8]\n add x11, x25, #2\n"
      "1: add x12, x25, #3\n add x13, x25, #4\n b 3f\n2: add x12, x25, #100\n3: nop",
      // A word of a run already made, patched after it ran: the second
      // pass runs the new word.
      "adr x8, 1f\n ldr w9, 2f\n add x10, x25, #1\n1: add x12, x25, #3\n add x13, x25, #4\n"
      "cmp x25, #2\n b.ne 3f\n str w9, [x8]\n b 3f\n2: add x12, x25, #100\n3: nop",
      "add x8, x25, #1\n movz x9, #0x9000, lsl #16\n add x10, x25, #2\n ldr x11, [x9, #8]\n"
      "add x12, x25, #3",
      "add x8, x25, #1\n movz x9, #0x9000, lsl #16\n add x10, x25, #2\n stp x7, x7, [x9]\n"
      "add x12, x25, #3",
      "adr x8, 1f\n add x9, x25, #1\n str x7, [x8]\n add x10, x25, #2\n b 2f\n"
      ".p2align 3\n1: .quad 0\n2: ldr x11, 1b",
      // Flags that a later form of the run overwrites, with a way out
      // (a fault) between them, and with none: the fault shows the first.
      "subs x8, x25, #5\n movz x9, #0x9000, lsl #16\n ldr x11, [x9, #8]\n adds x12, x1, x1",
      "cmp x7, x1\n movz x9, #0x9000, lsl #16\n stp x7, x7, [x9]\n cmn x2, #1",
      "adds x8, x1, x1\n subs x9, x7, x2\n ands x10, x7, x1\n cset x11, eq\n cmp x7, x7\n"
      "tst x7, x1\n csinc x12, x7, x1, ne\n adds x13, x2, #1",
  };
  for (const char *body : bodies)
    expect_same_on_both_loops(std::string(kOperands) + body);
}

}  // namespace
