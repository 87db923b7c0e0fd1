// Event queue and run control: ordering of timers, the tick rules, watches,
// cancellation, held stop requests, halts inside an event pass and single
// steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/fw-test-util.h"

namespace {

// Tests the event queue and the run loop through callbacks that append a name and the simulated
// time to one global log, which is then compared with the expected order. The Events tests move
// the clock by hand through tick, without executing guest code. The RunControl tests mostly place
// instructions in memory, let the simulator run or step, and look at the reason it stopped. The
// log outlives a single test, so a test that reads it has to clear it first.
struct fired {
  std::string name;
  int64_t time;
  // Lets EXPECT_EQ compare whole vectors of log entries, names and times together.
  bool operator==(const fired&) const = default;
};

// Global because a callback receives only the instance and one data pointer.
std::vector<fired> log_of_events;
sim_state* log_state = nullptr;

// The data must point to a terminated string, whose text is copied into the log. Null is passed
// only where the event is not meant to fire.
void record(sim_state* sd, void* data) {
  log_of_events.push_back({static_cast<const char*>(data), sim_events_time(sd)});
}

// The entry is logged before the halt, because sim_halt leaves by a long jump and nothing after it
// would run.
void record_and_halt(sim_state* sd, void* data) {
  record(sd, data);
  sim_halt(sd, nullptr, nullptr, 0, SIM_RUN_STOPPED, SIMSIG_TRAP);
}

// Counts one tick and dispatches when due, as the run loop does.
void tick(sim_state* sd, int n = 1) {
  for (int i = 0; i < n; ++i)
    if (sim_events_tick_due(sd)) sim_events_dispatch_due(sd);
}

// Each test gets a new instance whose clock stands at 1, so a timer with a delay of 5 is logged at
// time 6.
class Events : public ::testing::Test {
 protected:
  void SetUp() override {
    log_of_events.clear();
    ASSERT_NE(t.sd(), nullptr);
    sd = t.sd();
    // The first dispatch consumes the tick pending since init.
    ASSERT_EQ(sim_events_time(sd), 0);
    sim_events_dispatch_due(sd);
    ASSERT_EQ(sim_events_time(sd), 1);
  }
  // The list type is written out because nested empty braces would mean a list holding one null
  // word.
  test_instance t{std::initializer_list<const char*>{}};
  sim_state* sd = nullptr;
};

// From time 1 the delays 5, 5 and 3 fall due at 6, 6 and 4. So c runs first although it was
// scheduled last, and a and b keep their order.
TEST_F(Events, EqualTimesRunInSchedulingOrder) {
  char a[] = "a", b[] = "b", c[] = "c";
  sim_events_schedule_ticks(sd, 5, record, a);
  sim_events_schedule_ticks(sd, 5, record, b);
  sim_events_schedule_ticks(sd, 3, record, c);
  tick(sd, 10);
  EXPECT_EQ(log_of_events, (std::vector<fired>{{"c", 4}, {"a", 6}, {"b", 6}}));
}

TEST_F(Events, TicksCostNothingUntilSomethingIsDue) {
  // The clock is at 1, which leaves 4096 - 1 = 4095 ticks.
  EXPECT_EQ(sd->events.time_from_event, 4095);  // the poll event at time 4096
  for (int i = 0; i < 100; ++i) ASSERT_EQ(sim_events_tick_due(sd), 0);
  EXPECT_EQ(sim_events_time(sd), 101);
  // A watch that can never be satisfied makes every tick dispatch.
  sim_event_entry* w = sim_events_watch_core(sd, 0x70000000, SIM_CORE_READ_MAP, 4,
                                             SIM_UNKNOWN_ENDIAN, 1, 0, 0xffffffff, record,
                                             nullptr);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(sim_events_tick_due(sd), 1);
    sim_events_dispatch_due(sd);
  }
  sim_events_cancel(sd, w);
  // This tick may still dispatch after the cancel; the one checked below must not be due any more.
  tick(sd);
  EXPECT_EQ(sim_events_tick_due(sd), 0);
  EXPECT_TRUE(log_of_events.empty());
  // The poll event comes due at 4096 and puts itself 4096 ticks later.
  tick(sd, int(4096 - sim_events_time(sd)));
  ASSERT_NE(sd->events.queue, nullptr);
  EXPECT_EQ(sd->events.queue->time_of_event, 4096);
  tick(sd);
  EXPECT_EQ(sd->events.queue->time_of_event, 8192);
  EXPECT_EQ(sd->events.queue->next, nullptr);
}

TEST_F(Events, WatchesReadTheWholeValueInTheirByteOrder) {
  // Static, so that it outlives the fixture's instance, which is given its address.
  static uint32_t variable = 0x01000000;
  char le[] = "little", be[] = "big", pc[] = "pc";
  // On a little-endian host the bytes are 00 00 00 01. Read as little-endian they give 0x01000000,
  // read as big-endian they give 1, so both watches match the same variable.
  sim_events_watch_sim(sd, &variable, 4, SIM_LITTLE_ENDIAN, 1, 0x01000000, 0x01000000, record,
                       le);
  sim_events_watch_sim(sd, &variable, 4, SIM_BIG_ENDIAN, 1, 1, 1, record, be);
  // The PC of the fresh instance is 0: a watch for leaving 0..3 stays quiet.
  sim_events_watch_pc(sd, 0, 0, 3, record, pc);
  // Two ticks but only two log entries: a watch that has fired does not fire again.
  tick(sd, 2);
  ASSERT_EQ(log_of_events.size(), 2u);
  EXPECT_EQ(log_of_events[0].name, "big");  // watches are pushed on the head
  EXPECT_EQ(log_of_events[1].name, "little");
  // Memory through the core: a 2-byte target-order value.
  const unsigned char bytes[2] = {0x34, 0x12};
  // The bytes 0x34, 0x12 make 0x1234 in the target's little-endian order, which SIM_UNKNOWN_ENDIAN
  // selects for the watch.
  sim_debugger_write_memory(sd, 0x3000, bytes, 2);
  char core[] = "core";
  sim_events_watch_core(sd, 0x3000, SIM_CORE_READ_MAP, 2, SIM_UNKNOWN_ENDIAN, 1, 0x1234, 0x1234,
                        record, core);
  tick(sd);
  EXPECT_EQ(log_of_events.back().name, "core");
}

TEST_F(Events, CancelRemovesPendingEntriesOnly) {
  char x[] = "x", y[] = "y", z[] = "z";
  sim_event_entry* tx = sim_events_schedule_ticks(sd, 2, record, x);
  sim_event_entry* ty = sim_events_schedule_ticks(sd, 3, record, y);
  EXPECT_EQ(sim_events_remain_time(sd, ty), 3);
  sim_events_cancel(sd, tx);
  tick(sd, 5);
  EXPECT_EQ(log_of_events, (std::vector<fired>{{"y", 4}}));
  // Kept to show that cancelling a fired entry or null leaves the countdown alone. The timer
  // scheduled afterwards checks that the queue still works.
  int64_t time_from_event = sd->events.time_from_event;
  sim_events_cancel(sd, ty);  // already fired: on the free list
  sim_events_cancel(sd, nullptr);
  EXPECT_EQ(sd->events.time_from_event, time_from_event);
  sim_events_schedule_ticks(sd, 1, record, z);
  tick(sd, 2);
  EXPECT_EQ(log_of_events.back().name, "z");
}

TEST(EventsDeathTest, NegativeDelayIsFatal) {
  test_instance t({});
  ASSERT_NE(t.sd(), nullptr);
  // The exit happens in a child process of the death test, with the code 1 that the capturing
  // fatal_error callback uses.
  EXPECT_EXIT(sim_events_schedule_ticks(t.sd(), -1, record, nullptr),
              ::testing::ExitedWithCode(1), "what is past is past!");
}

TEST(RunControl, StopRequestsBeyondTheHeldSlotsAreIgnored) {
  test_instance t({});
  ASSERT_NE(t.sd(), nullptr);
  t.place_code(0x1000, {a64::B_SELF});
  // Each request returns 1, including those beyond the held slots. The guest loops on itself, so
  // only a request can end the run.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sim_run_request_stop(t.sd()), 1);
  test_instance::stop s = t.run();
  EXPECT_EQ(s.status, SIM_RUN_STOPPED);
  EXPECT_EQ(s.signal, 2);
  // A later request works again.
  sim_run_request_stop(t.sd());
  s = t.run();
  EXPECT_EQ(s.signal, 2);
  EXPECT_EQ(t.pc(), 0x1000u);
}

// Nothing is dispatched before the run here, so the clock starts at 0 and a delay of 10 is logged
// as 10, not 11 as in the fixture.
TEST(RunControl, HaltInsideAPassIsFinishedByTheNextResume) {
  log_of_events.clear();
  test_instance t({});
  ASSERT_NE(t.sd(), nullptr);
  sim_state* sd = t.sd();
  t.place_code(0x1000, {a64::B_SELF});
  char first[] = "first", second[] = "second", third[] = "third";
  sim_events_schedule_ticks(sd, 10, record_and_halt, first);
  sim_events_schedule_ticks(sd, 10, record, second);
  sim_events_schedule_ticks(sd, 20, record_and_halt, third);
  test_instance::stop s = t.run();
  EXPECT_EQ(s.status, SIM_RUN_STOPPED);
  EXPECT_EQ(s.signal, 5);
  EXPECT_EQ(log_of_events, (std::vector<fired>{{"first", 10}}));
  // The first halt left second waiting in the same pass. This resume runs it at its old time 10
  // before the clock moves on to third at 20.
  s = t.run();
  EXPECT_EQ(log_of_events,
            (std::vector<fired>{{"first", 10}, {"second", 10}, {"third", 20}}));
}

TEST(RunControl, SingleStepsRunOneInstructionEach) {
  log_of_events.clear();
  test_instance t({});
  ASSERT_NE(t.sd(), nullptr);
  // Six steps are taken in all, three in each loop, so the six NOPs carry the PC from 0x1000 to
  // the final branch at 0x1018.
  t.place_code(0x1000, {a64::NOP, a64::NOP, a64::NOP, a64::NOP, a64::NOP, a64::NOP, a64::B_SELF});
  for (uint32_t expected = 0x1004; expected <= 0x100c; expected += 4) {
    test_instance::stop s = t.run(1);
    EXPECT_EQ(s.status, SIM_RUN_STOPPED);
    EXPECT_EQ(s.signal, 5);
    EXPECT_EQ(t.pc(), expected);
  }
  // The fired step entry is handed out again by the next schedule; the next
  // step must not cancel that timer through the old tag.
  char timer[] = "timer";
  sim_events_schedule_ticks(t.sd(), 2, record, timer);
  for (int i = 0; i < 3; ++i) t.run(1);
  EXPECT_EQ(log_of_events.size(), 1u);
}

TEST(RunControl, StopReasonOfAnExitedProgram) {
  test_instance t({});
  ASSERT_NE(t.sd(), nullptr);
  t.place_code(0x1000, {a64::movz_x0(3), a64::RET});
  test_instance::stop s = t.run();
  EXPECT_EQ(s.status, SIM_RUN_EXITED);
  // For an exited program the signal field holds the exit status, here the 3 from x0.
  EXPECT_EQ(s.signal, 3);
}

TEST(RunControl, EngineAbortDuringARunStopsWithAbort) {
  test_instance t({});
  ASSERT_NE(t.sd(), nullptr);
  t.place_code(0x1000, {a64::B_SELF});
  sim_events_schedule_ticks(
      t.sd(), 3,
      [](sim_state* sd, void*) { sim_engine_abort(sd, nullptr, 0, "device %s failed", "x"); },
      nullptr);
  // Drops what opening the instance may have printed, so that the comparison sees the abort
  // message alone.
  t.err().clear();
  test_instance::stop s = t.run();
  EXPECT_EQ(s.status, SIM_RUN_STOPPED);
  EXPECT_EQ(s.signal, 6);
  EXPECT_EQ(t.err(), "device x failed\n");
}

TEST(RunControlDeathTest, FatalPathsOutsideARun) {
  test_instance t({});
  ASSERT_NE(t.sd(), nullptr);
  // With no run active there is nowhere to jump back to, so a halt is fatal and an abort ends the
  // process.
  EXPECT_EXIT(sim_halt(t.sd(), nullptr, nullptr, 0, SIM_RUN_EXITED, 0),
              ::testing::ExitedWithCode(1), "sim_halt - bad long jump");
  EXPECT_EXIT(sim_engine_abort(t.sd(), nullptr, 0, "broken"), ::testing::ExitedWithCode(1),
              "broken\nQuit Simulator");
  // EXPECT_DEATH accepts any unsuccessful end, whereas the checks above require exit code 1.
  EXPECT_DEATH(sim_engine_abort(nullptr, nullptr, 0, "no instance"), "no instance\nQuit\n");
}

}  // namespace
