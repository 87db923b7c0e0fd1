// Test fixture for the trace, profile and watch modules: one framework
// instance with every module installed, the host's message printers
// captured, a flat RAM region, and a minimal engine that steps a scripted
// PC through the event queue until something halts the run.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/sim-main.h"

namespace trace_test {

struct captured_output {
  std::string out;
  std::string err;
};
inline captured_output* current_capture = nullptr;

inline void append_formatted(std::string& to, const char* fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string text(size_t(n > 0 ? n : 0), '\0');
  std::vsnprintf(text.data(), text.size() + 1, fmt, ap);
  to += text;
}
inline void capture_err(host_callback_table*, const char* fmt, va_list ap) {
  append_formatted(current_capture->err, fmt, ap);
}
inline void capture_out(host_callback_table*, const char* fmt, va_list ap) {
  append_formatted(current_capture->out, fmt, ap);
}

// The scripted program counter of the minimal engine.
inline uint64_t scripted_pc = 0;
inline uint64_t fetch_pc(sim_processor*) { return scripted_pc; }
inline void store_pc(sim_processor*, sim_address a) { scripted_pc = a; }

// Reads a whole file into a string ("" when missing).
inline std::string slurp(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

class SimTest : public ::testing::Test {
 public:
  host_callback_table callbacks = sim_default_host_callbacks;
  captured_output cap;
  sim_state* sd = nullptr;
  sim_processor* cpu = nullptr;
  bool started = false;

  void SetUp() override {
    current_capture = &cap;
    callbacks.vprintf_err = capture_err;
    callbacks.vprintf_out = capture_out;
    sd = sim_state_create(SIM_OPEN_MODE_DEBUGGER, &callbacks, 0);
    ASSERT_EQ(sim_processors_allocate(sd, 0, 0), SIM_OUTCOME_OK);
    cpu = sd->processor;
    cpu->pc_fetch_fn = fetch_pc;
    cpu->pc_store_fn = store_pc;
    scripted_pc = 0;
    ASSERT_EQ(sim_module_prepare(sd, "trace-test"), SIM_OUTCOME_OK);
  }

  void TearDown() override {
    if (sd != nullptr) {
      sd->program_file = nullptr;  // test files are not the library's
      sim_instance_close(sd, 0);
    }
    current_capture = nullptr;
  }

  // Parses options as a command line would give them.
  sim_outcome parse(std::vector<std::string> args) {
    std::vector<char*> argv;
    std::string name = "trace-test";
    argv.push_back(name.data());
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return sim_options_parse_argv(sd, argv.data());
  }

  // Runs the init hooks and maps RAM at [0, 0x10000).
  void start() {
    ASSERT_EQ(sim_module_start(sd), SIM_OUTCOME_OK);
    started = true;
    sim_core_attach(sd, nullptr, 0, SIM_CORE_READ_MASK | SIM_CORE_WRITE_MASK, 0, 0,
                    0x10000, 0, nullptr, nullptr);
  }

  // Steps the PC given by pc_at(i) for up to max instructions, ticking the
  // event queue after each.  Returns the number of instructions that ran
  // (halts count the interrupted one), or -1 when nothing halted.
  int64_t run(const std::function<uint64_t(int64_t)>& pc_at, int64_t max) {
    sim_run_resume_point point{1};
    sd->run_control.resume_point = &point;
    sim_module_run_resume_hooks(sd);
    int64_t i = 0;
    int64_t result = -1;
    try {
      if (sd->events.nr_ticks_to_process != 0) sim_events_preprocess(sd, 1, 1);
      for (; i < max; ++i) {
        scripted_pc = pc_at(i);
        if (sim_events_tick_due(sd)) sim_events_dispatch_due(sd);
      }
    } catch (const sim_run_unwind&) {
      result = i + 1;
    }
    sd->run_control.resume_point = nullptr;
    sim_module_run_suspend_hooks(sd);
    return result;
  }
};

}  // namespace trace_test
