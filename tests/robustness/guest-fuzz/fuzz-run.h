// The three runs of a fuzz case (with host code, with the routines alone,
// traced) as child processes bounded by a wall-clock limit, and what
// counts as a finding: a sanitizer report, an internal error, a host
// signal, a run over the limit, or the runs disagreeing in status, stop
// message, output, instruction count, registers or memory.
#pragma once

#include <string>
#include <vector>

#include "fuzz-case.h"

namespace guest_fuzz {

struct simulators {
  std::string host_code;  // the simulator as users run it
  std::string routines;   // the same with host code off
  unsigned timeout_seconds = 60;
  std::string work_dir;   // where the runs start and the file is written
};

struct run_result {
  enum class end { exited, signalled, timed_out, not_started } how = end::not_started;
  int code = 0;  // exit status or signal number
  std::string out, err;
  double seconds = 0;
};

enum mode { HOST_CODE, ROUTINES, TRACED, MODES };
extern const char *const mode_names[MODES];

struct three_runs {
  run_result r[MODES];
};

// The command line of one mode for the program file.
std::vector<std::string> command_line(const simulators &sims, const fuzz_case &c,
                                      const std::string &file, mode m);

// Writes the case's file into the work folder and runs it in every mode.
three_runs run_case(const simulators &sims, const fuzz_case &c);

// Empty when the runs are clean; else a short signature of the finding,
// the same for the same fault.
std::string finding_of(const three_runs &runs);

// One run's end, tick count and last message, on one line.
std::string summary(const run_result &r);
// "exit N", "signal N", "timed out" or "not started".
std::string end_text(const run_result &r);
// The instructions the run counted (0 when it printed no final state).
uint64_t ticks_of(const run_result &r);

// What the host-code run's host code did (all 0 when it printed nothing).
struct host_code_facts {
  uint64_t compiled = 0, reclaims = 0, store_drops = 0;
};
host_code_facts host_code_of(const run_result &r);

// The runs' ends, messages and final states, for a findings folder.
std::string describe(const three_runs &runs);

}  // namespace guest_fuzz
