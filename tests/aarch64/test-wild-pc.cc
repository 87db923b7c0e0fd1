// Branches to PCs no code is at: the all-ones address (which is also
// the tag of an empty shadow entry and of an empty slot of the host
// code's table), the other edges of the address space and PCs above
// 4 GiB.  Each program runs a hot loop first, so that shadow entries and
// host code exist when the wild branch is taken, and must stop alike
// traced, with host code and with the routines alone: same stop, same
// report, same registers and count of instructions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aarch64/aarch64-native.h"
#include "tests/aarch64/machine.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

struct Outcome {
  Stop stop;
  std::string report;
  std::vector<uint64_t> x;
  int64_t ticks;
};

enum class Mode { traced, host_code, routines };

Outcome run(const std::string &code, Mode mode) {
  Machine m(mode == Mode::traced ? std::vector<std::string>{"--trace-branch"}
                                 : std::vector<std::string>{});
  m.load(code);
  aarch64_native_enabled = mode != Mode::routines;
  CaptureStderr();
  Outcome o;
  o.stop = m.run();
  o.report = without_branch_trace(GetCapturedStderr());
  aarch64_native_enabled = true;
  for (unsigned r = 0; r < 31; r++)
    o.x.push_back(m.x(r));
  o.ticks = sim_events_time(m.sd());
  return o;
}

// A loop hot enough for host code, then the branch through X0 = TARGET.
std::string program(const std::string &target, const std::string &branch) {
  return "  mov x1, #3000\n"
         "1:\n"
         "  add x2, x2, x1\n"
         "  eor x3, x3, x2\n"
         "  subs x1, x1, #1\n"
         "  b.ne 1b\n"
         "  " + target + "\n"
         "  " + branch + "\n"
         "  brk #0\n";
}

struct Case {
  const char *name;
  const char *target;  // sets X0 (and X30 for RET)
  const char *branch;
  const char *report;  // the core's line, empty for none
};

const Case cases[] = {
    {"br_all_ones", "mov x0, #-1", "br x0",
     "core: 4 byte read to unmapped address 0xffffffff at 0xffffffff"},
    {"blr_all_ones", "mov x0, #-1", "blr x0",
     "core: 4 byte read to unmapped address 0xffffffff at 0xffffffff"},
    {"ret_all_ones", "mov x30, #-1", "ret",
     "core: 4 byte read to unmapped address 0xffffffff at 0xffffffff"},
    {"br_minus_2", "mov x0, #-2", "br x0",
     "core: 4 byte read to unmapped address 0xfffffffe at 0xfffffffe"},
    {"br_minus_4", "mov x0, #-4", "br x0",
     "core: 4 byte read to unmapped address 0xfffffffc at 0xfffffffc"},
    {"br_4gib_minus_4", "mov x0, #0xfffffffc", "br x0",
     "core: 4 byte read to unmapped address 0xfffffffc at 0xfffffffc"},
    {"br_2_to_63", "mov x0, #0x8000000000000000", "br x0", ""},
    // Runs the BRK after the branch, at its address above 4 GiB.
    {"br_4gib_plus_a", "mov x4, #0x100000000\n  adr x0, 2f\n  add x0, x0, x4", "br x0\n  nop\n2:", ""},
};

class WildPc : public testing::TestWithParam<Case> {};

TEST_P(WildPc, StopsAlikeInEveryMode) {
  const Case &c = GetParam();
  std::string code = program(c.target, c.branch);
  Outcome plain = run(code, Mode::traced);
  if (*c.report != '\0') {
    EXPECT_NE(plain.report.find(c.report), std::string::npos) << plain.report;
  }
  for (Mode mode : {Mode::routines, Mode::host_code}) {
    SCOPED_TRACE(mode == Mode::host_code ? "host code" : "routines alone");
    Outcome o = run(code, mode);
    EXPECT_EQ(o.stop.status, plain.stop.status);
    EXPECT_EQ(o.stop.signal, plain.stop.signal);
    EXPECT_EQ(o.report, plain.report);
    EXPECT_EQ(o.x, plain.x);
    EXPECT_EQ(o.ticks, plain.ticks);
  }
}

INSTANTIATE_TEST_SUITE_P(Branches, WildPc, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case> &i) { return i.param.name; });

}  // namespace
