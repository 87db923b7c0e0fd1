// Watchpoint options, listing, deletion and the stops they cause.
#include <gtest/gtest.h>

#include <string>

#include "common/sim-watch.h"
#include "tests/trace/sim-fixture.h"

namespace trace_test {
namespace {

using WatchTest = SimTest;

// Walks the linked list to its null end, so an empty list gives 0.
int count_entries(sim_state* sd) {
  int n = 0;
  for (sim_watch_entry* e = sd->watchpoints.points; e != nullptr; e = e->next) ++n;
  return n;
}

TEST_F(WatchTest, ListingShowsEveryEntry) {
  // Options take effect in the order given, so `--watch-info` comes last to list the four
  // watchpoints before it. Numbering starts at 1 and follows creation order.
  ASSERT_EQ(parse({"--watch-cycles-breakpoint=+1000", "--watch-pc-breakpoint=0x4000a0",
                   "--watch-pc-int=!0x1000,0x2000", "--watch-clock-int=+!25", "--watch-info"}),
            SIM_OUTCOME_OK);
  // The `+` and `!` modifiers are kept as entered, while decimal counts are shown in hex: 25
  // becomes 0x19.
  EXPECT_EQ(cap.out,
            "Watchpoints:\n"
            "  1: watch cycles breakpoint +0x3e8\n"
            "  2: watch pc breakpoint 0x4000a0\n"
            "  3: watch pc int !0x1000,0x2000\n"
            "  4: watch clock int +!0x19\n");
}

// Values are numbered by watch type (pc, clock, cycles) and then by action within the type. With
// two actions, cycles breakpoint is 135 + 2 * 2 + 1 = 140.
TEST_F(WatchTest, GeneratedOptionsFollowTheActionNumbering) {
  const struct {
    const char* name;
    int val;
  } cases[] = {
      {"watch-pc-int", 135},    {"watch-pc-breakpoint", 136},    {"watch-clock-int", 137},
      {"watch-clock-breakpoint", 138}, {"watch-cycles-int", 139}, {"watch-cycles-breakpoint", 140},
  };
  const sim_option* table = sd->watchpoints.generated_options;
  ASSERT_NE(table, nullptr);
  int i = 0;
  // The table ends at a null name. Its order differs from the numbering, with cycles first, so
  // each entry is looked up by name.
  for (; table[i].name != nullptr; ++i) {
    bool found = false;
    for (const auto& c : cases)
      if (std::string(c.name) == table[i].name) {
        EXPECT_EQ(table[i].val, c.val) << c.name;
        found = true;
      }
    EXPECT_TRUE(found) << table[i].name;
  }
  EXPECT_EQ(i, 6);
  // The first entry carries the help for its whole watch type, with ACTION standing for the names
  // listed at the end of the text.
  EXPECT_STREQ(table[0].help_name, "watch-cycles-ACTION");
  EXPECT_STREQ(table[0].help_text,
               "Watch the simulator, take ACTION in COUNT cycles (`+' for every COUNT "
               "cycles), ACTION is int breakpoint");
  EXPECT_STREQ(table[3].help_name, "");
}

TEST_F(WatchTest, DeletingAndItsMessages) {
  ASSERT_EQ(parse({"--watch-pc-breakpoint=0x100", "--watch-cycles-int=50",
                   "--watch-cycles-int=60"}),
            SIM_OUTCOME_OK);
  const struct {
    const char* arg;
    sim_outcome outcome;
    const char* message;
    int left;
  } cases[] = {
      {"7", SIM_OUTCOME_FAIL, "Watchpoint 7 not found\n", 3},
      {"clock", SIM_OUTCOME_FAIL, "No CLOCK watchpoints found\n", 3},
      {"bogus", SIM_OUTCOME_FAIL, "Unknown watchpoint type `bogus'\n", 3},
      {"0x2", SIM_OUTCOME_OK, "", 2},
      {"CYCLES", SIM_OUTCOME_OK, "", 1},
      {"cycles", SIM_OUTCOME_FAIL, "No CYCLES watchpoints found\n", 1},
      {"All", SIM_OUTCOME_OK, "", 0},
      {"all", SIM_OUTCOME_OK, "", 0},
      {"pc", SIM_OUTCOME_FAIL, "No PC watchpoints found\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    cap.err.clear();
    EXPECT_EQ(parse({std::string("--watch-delete=") + c.arg}), c.outcome);
    EXPECT_EQ(cap.err, c.message);
    EXPECT_EQ(count_entries(sd), c.left);
  }
}

TEST_F(WatchTest, CyclesBreakpointStopsWithInterrupt) {
  ASSERT_EQ(parse({"--watch-cycles-breakpoint=1000"}), SIM_OUTCOME_OK);
  start();
  // The result is the step at which the run stopped. The later run without a watchpoint gives -1,
  // which means that the step limit was reached without a stop.
  EXPECT_EQ(run([](int64_t i) { return 0x100 + 4 * i; }, 5000), 1000);
  EXPECT_EQ(sd->run_control.run_status, SIM_RUN_STOPPED);
  EXPECT_EQ(sd->run_control.signal, SIMSIG_INT);
  // A cycles watchpoint halts without naming a processor, unlike the pc interrupt tested below,
  // which records the one it hit.
  EXPECT_EQ(sd->run_control.last_processor, nullptr);
  EXPECT_EQ(count_entries(sd), 0);  // gone once fired
  EXPECT_EQ(run([](int64_t) { return 0x100; }, 3000), -1);
}

TEST_F(WatchTest, PeriodicCyclesWatchStaysAndFiresAgain) {
  ASSERT_EQ(parse({"--watch-cycles-breakpoint=+1000"}), SIM_OUTCOME_OK);
  start();
  EXPECT_EQ(run([](int64_t) { return 0x100; }, 5000), 1000);
  EXPECT_EQ(count_entries(sd), 1);
  // The second stop comes another 1000 steps later, so the period counts from the last firing and
  // not from the start.
  EXPECT_EQ(run([](int64_t) { return 0x100; }, 5000), 1000);
  EXPECT_EQ(sd->run_control.signal, SIMSIG_INT);
}

TEST_F(WatchTest, PcBreakpointStopsWhenThePcMatches) {
  ASSERT_EQ(parse({"--watch-pc-breakpoint=0x120"}), SIM_OUTCOME_OK);
  start();
  // The PC is 0x100 + 4 * 8 = 0x120 at i = 8, which is the ninth step, hence 9.
  EXPECT_EQ(run([](int64_t i) { return 0x100 + 4 * i; }, 100), 9);
  EXPECT_EQ(sd->run_control.signal, SIMSIG_INT);
  EXPECT_EQ(count_entries(sd), 0);
}

TEST_F(WatchTest, NegatedPcRangeInterruptsOutsideWithTrap) {
  ASSERT_EQ(parse({"--watch-pc-int=!0x1000,0x2000"}), SIM_OUTCOME_OK);
  start();
  // Set before the run, so that a check made ahead of the first scripted step sees a PC within the
  // range and does not fire early.
  scripted_pc = 0x1800;  // the entry point, inside the range
  // The first PC outside the range comes at i = 20, the twenty-first step.
  EXPECT_EQ(run([](int64_t i) { return i < 20 ? 0x1800 : 0x2004; }, 100), 21);
  EXPECT_EQ(sd->run_control.run_status, SIM_RUN_STOPPED);
  EXPECT_EQ(sd->run_control.signal, SIMSIG_TRAP);
  EXPECT_EQ(sd->run_control.last_processor, cpu);
  EXPECT_EQ(scripted_pc, 0x2004u);  // halted at the current PC
}

// An interrupt handler installed by a model sees its own action name.
const char* seen_name = nullptr;
// Records the name it was handed and halts with a signal that neither the breakpoint action (INT)
// nor the built-in interrupt (TRAP) uses, so the signal alone shows that this handler ran.
void recording_interrupt(sim_state* sd, const char* const* name) {
  seen_name = *name;
  sim_halt(sd, nullptr, nullptr, 0, SIM_RUN_STOPPED, SIMSIG_XCPU);
}

TEST(WatchActions, CustomInterruptNames) {
  static const char* const names[] = {"irq", "fiq", nullptr};
  // The action names must be in place after the state is created but before the modules are
  // prepared, so the fixture's SetUp is replaced. Deriving inside a plain TEST means gtest does
  // not drive this object: SetUp and TearDown are called by hand, and TestBody exists just to make
  // the class concrete.
  struct Case : SimTest {
    void TestBody() override {}
    void SetUp() override {
      current_capture = &cap;
      callbacks.vprintf_err = capture_err;
      callbacks.vprintf_out = capture_out;
      sd = sim_state_create(SIM_OPEN_MODE_DEBUGGER, &callbacks, 0);
      ASSERT_EQ(sim_processors_allocate(sd, 0, 0), SIM_OUTCOME_OK);
      cpu = sd->processor;
      cpu->pc_fetch_fn = fetch_pc;
      cpu->pc_store_fn = store_pc;
      sd->watchpoints.interrupt_names = names;
      // The count leaves out the closing null entry. Together with breakpoint this gives three
      // actions per watch type.
      sd->watchpoints.nr_interrupts = 2;
      sd->watchpoints.interrupt_handler = recording_interrupt;
      ASSERT_EQ(sim_module_prepare(sd, "trace-test"), SIM_OUTCOME_OK);
    }
  } t;
  t.SetUp();
  // Values: pc irq 135, pc fiq 136, pc breakpoint 137, clock ... 138-140,
  // cycles irq 141, cycles fiq 142, cycles breakpoint 143.
  ASSERT_EQ(t.parse({"--watch-cycles-fiq=10", "--watch-cycles-breakpoint=20"}),
            SIM_OUTCOME_OK);
  t.start();
  EXPECT_EQ(t.run([](int64_t) { return 0; }, 100), 10);
  EXPECT_STREQ(seen_name, "fiq");
  EXPECT_EQ(t.sd->run_control.signal, SIMSIG_XCPU);
  // The breakpoint was set for cycle 20 and the first stop came at 10, so 10 steps remain. A halt
  // by one watchpoint leaves the others pending.
  EXPECT_EQ(t.run([](int64_t) { return 0; }, 100), 10);
  EXPECT_EQ(t.sd->run_control.signal, SIMSIG_INT);
  t.TearDown();
}

}  // namespace
}  // namespace trace_test
