// Branches, BRK and HLT, hints, barriers and the system registers.
#include <gtest/gtest.h>

#include "tests/aarch64/machine.h"

namespace {

TEST(Branch, ConditionalAndCompareBranches) {
  // Each taken branch skips an instruction that would spoil x0.
  Machine m;
  m.load(R"(
    mov x0, #0
    cmp x1, #3
    b.gt 1f
    orr x0, x0, #1
1:  b.le 2f
    orr x0, x0, #2
2:  cbz w2, 3f
    orr x0, x0, #4
3:  cbnz x2, 4f
    orr x0, x0, #8
4:  tbnz w3, #31, 5f
    orr x0, x0, #16
5:  tbz x3, #32, 6f
    orr x0, x0, #32
6:  tbnz x3, #63, 7f
    orr x0, x0, #64
7:  b 8f
    orr x0, x0, #128
8:  brk #0
  )");
  m.set_x(1, 5);             // gt taken, le not
  m.set_x(2, 0x100000000);   // w2 = 0 (taken), x2 != 0 (taken)
  m.set_x(3, 0x80000000);    // bit 31 set, bit 32 clear, bit 63 clear
  Stop s = m.run();
  EXPECT_EQ(s.status, SIM_RUN_EXITED);
  EXPECT_EQ(m.x(0), 2u | 64u);
}

TEST(Branch, CallsAndReturns) {
  Machine m;
  m.load(R"(
    adr x5, 2f
    bl 1f
    blr x5
    adr x30, 1f
    blr x30
    brk #0
1:  add x0, x0, #1
    ret
2:  add x0, x0, #16
    mov x6, x30
    adr x30, 3f
    ret
3:  add x0, x0, #256
    br x6
  )");
  m.set_x(0, 0);
  Stop s = m.run();
  EXPECT_EQ(s.status, SIM_RUN_EXITED);
  EXPECT_EQ(m.x(0), 1u + 16 + 256 + 1);
  // "blr x30" took the old x30 as target and left the return address.
  EXPECT_EQ(m.x(30), 0x400014u);
}

TEST(Branch, ReturnToTheMarkerEndsWithW0) {
  Machine m;
  m.load("mov x0, #0x1234\nmovk x0, #0xFFFF, lsl #32\nret");
  Stop s = m.run();
  EXPECT_EQ(s.status, SIM_RUN_EXITED);
  EXPECT_EQ(s.signal, 0x1234);
}

// Only the whole 64-bit marker ends the run, and it always does: code at
// its low 32 bits, in memory at the top of the 32-bit space, runs like any
// other, and the return to the marker then ends the run at once (running
// that code a second time would stop at the BRK with 7).
TEST(Branch, CodeAtTheMarkersLowHalfRuns) {
  Machine m({"--memory-region", "0xffff0000,0x10000"});
  m.load("mov w0, #5\nnop\nnop\n"
         "add w0, w0, #1\ncmp w0, #6\nb.ne 1f\nret\n1: brk #0",
         0xFFFFFFE0);
  ASSERT_EQ(m.regs().gr[30], aarch64_return_marker);
  Stop s = m.run();
  EXPECT_EQ(s.status, SIM_RUN_EXITED);
  EXPECT_EQ(s.signal, 6);
}

TEST(Branch, FirstInstructionRetExitsWithEntryW0) {
  Machine m;
  m.load("ret");
  Stop s = m.run();
  EXPECT_EQ(s.status, SIM_RUN_EXITED);
  EXPECT_EQ(s.signal, 0);
}

TEST(ExceptionGeneration, BrkAndHlt) {
  {
    Machine m;
    m.load("mov w0, #3\nbrk #0x7");
    Stop s = m.run();
    EXPECT_EQ(s.status, SIM_RUN_EXITED);
    EXPECT_EQ(s.signal, 3);
    EXPECT_EQ(m.regs().pc, 0x400004u);
  }
  {
    Machine m;
    m.load("hlt #0x1234");
    Stop s = m.run();
    EXPECT_EQ(s.status, SIM_RUN_STOPPED);
    EXPECT_EQ(s.signal, 5);
  }
  const std::pair<const char *, int> stops[] = {
      {"svc #0", 6}, {"hvc #0", 6}, {"dcps1", 6},
      {".inst 0xd4200004", 4},  // op2 != 0
      {".inst 0xd4600000", 4},  // opc 3
  };
  for (auto [code, signal] : stops) {
    SCOPED_TRACE(code);
    Machine m;
    m.load(code);
    Stop s = m.run();
    EXPECT_EQ(s.status, SIM_RUN_STOPPED);
    EXPECT_EQ(s.signal, signal);
  }
}

TEST(System, FlagsRegisterUsesBits31To28) {
  Machine m;
  m.load(R"(
    cmp x1, x1
    mrs x0, nzcv
    msr nzcv, x2
    mrs x3, nzcv
    msr nzcv, x4
    brk #0
  )");
  m.set_x(2, 0x90000000);  // N and V
  m.set_x(4, 0x0000000F);  // no flag bits
  ASSERT_EQ(m.run().status, SIM_RUN_EXITED);
  EXPECT_EQ(m.x(0), 0x60000000u);
  EXPECT_EQ(m.x(3), 0x90000000u);
  EXPECT_EQ(m.nzcv(), 0u);
}

TEST(System, RegistersHintsAndBarriers) {
  Machine m;
  m.load(R"(
    nop
    dmb ish
    dsb sy
    isb
    clrex
    dc zva, x9
    dc civac, x9
    ic ivau, x9
    mrs x0, dczid_el0
    mrs x1, ctr_el0
    mrs x2, tpidr_el0
    msr fpcr, x3
    mrs x4, fpcr
    msr fpsr, x5
    mrs x6, fpsr
    hint #0x22
    brk #0
  )");
  m.set_x(3, 0x03C00000);
  m.set_x(5, 0xFFFFFFFF);
  m.set_x(9, 0x100000);
  Stop s = m.run();
  ASSERT_EQ(s.status, SIM_RUN_EXITED);
  EXPECT_EQ(m.x(0), 16u);
  EXPECT_EQ(m.x(1), 0x80008000u);
  EXPECT_EQ(m.x(2), 0u);
  EXPECT_EQ(m.x(4), 0x03C00000u);
  EXPECT_EQ(m.x(6), 0x9Fu);
}

TEST(System, RejectedForms) {
  const std::pair<const char *, int> cases[] = {
      {"wfi", 6},
      {"yield", 6},
      {"msr tpidr_el0, x0", 6},
      {"mrs x0, midr_el1", 6},
      {"msr daifset, #2", 6},
      {"msr spsel, #0", 6},
      {".inst 0xd503301f", 4},  // barrier with op2 = 0
      {".inst 0xd5400000", 4},  // bits 23:22 != 0
      {".inst 0x56000000", 4},  // B.cond form with bit 25 set
      {".inst 0x54000010", 4},  // B.cond with o0 set
      {".inst 0x55000000", 4},  // B.cond with o1 set
      {".inst 0xd63f0001", 4},  // BLR with op4 != 0
      {".inst 0xd6bf03e0", 4},  // branch to register, opc 5
      {".inst 0x74000000", 4},  // bits 31:29 = 011
  };
  for (auto [code, signal] : cases) {
    SCOPED_TRACE(code);
    Machine m;
    m.load(code);
    m.set_x(30, 0x400000);
    Stop s = m.run();
    EXPECT_EQ(s.status, SIM_RUN_STOPPED);
    EXPECT_EQ(s.signal, signal);
    EXPECT_EQ(m.regs().pc, 0x400000u);
  }
}

}  // namespace
