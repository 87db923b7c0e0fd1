// Run control: a run is one call of sim_run_resume; every stop is a call
// of sim_halt, which records the reason and unwinds straight back into the
// resume call.  Also the stop-signal codes and their host and debugger
// numbers, and the fatal-error path of the engine.
#ifndef COMMON_SIM_ENGINE_H
#define COMMON_SIM_ENGINE_H

#include <cstdarg>
#include <cstdint>

#include "common/sim-basics.h"

struct sim_event_entry;

enum sim_run_status_code : int {
  SIM_RUN_RUNNING = 0,
  SIM_RUN_POLLING = 1,
  SIM_RUN_EXITED = 2,
  SIM_RUN_STOPPED = 3,
  SIM_RUN_SIGNALLED = 4,
};

enum sim_signal_code : int {
  SIMSIG_NONE = 64,
  SIMSIG_ILL = 65,
  SIMSIG_TRAP = 66,
  SIMSIG_BUS = 67,
  SIMSIG_SEGV = 68,
  SIMSIG_XCPU = 69,
  SIMSIG_INT = 70,
  SIMSIG_FPE = 71,
  SIMSIG_ABRT = 72,
};

// The resume point of a run in progress.  sim_halt and sim_restart unwind
// to it by throwing sim_run_unwind (value 1 halt, 2 restart); nothing but
// sim_run_resume may catch it.
struct sim_run_resume_point {
  int active;
};
struct sim_run_unwind {
  int value;
};

struct sim_run_control {
  sim_run_resume_point* resume_point;  // NULL outside a run
  sim_processor* last_processor;
  sim_processor* next_processor;
  int processors_to_run;
  int run_status;  // sim_run_status_code
  sim_event_entry* step_event;
  int signal;  // sim_signal_code of a stop, or the exit status
};

void sim_run_resume(sim_state* sd, int step, int signal);
[[noreturn]] void sim_halt(sim_state* sd, sim_processor* last, sim_processor* next,
                           sim_address address, int status, int signal);
[[noreturn]] void sim_restart(sim_state* sd, sim_processor* last, sim_processor* next,
                              sim_address address);
void sim_run_stop_reason(sim_state* sd, int* status, int* signal);
int sim_run_request_stop(sim_state* sd);
void sim_run_interrupt_event(sim_state* sd, void* data);
void sim_run_step_event(sim_state* sd, void* data);

// Fatal simulator error: during a run an orderly stop with SIMSIG_ABRT,
// before a run "Quit Simulator", without an instance an abort.
void sim_engine_abort(sim_state* sd, sim_processor* cpu, sim_address address,
                      const char* format, ...) __attribute__((format(printf, 4, 5)));
void sim_engine_vabort(sim_state* sd, sim_processor* cpu, sim_address address,
                       const char* format, va_list args);

void sim_engine_get_run_state(sim_state* sd, int* status, int* signal);
void sim_engine_set_run_state(sim_state* sd, int status, int signal);
int sim_engine_last_processor_index(sim_state* sd);
int sim_engine_next_processor_index(sim_state* sd);
int sim_engine_processors_to_run(sim_state* sd);

sim_outcome sim_engine_install_module(sim_state* sd);
sim_outcome sim_engine_init(sim_state* sd);

// Stop-signal codes to host and debugger signal numbers.
int sim_signal_to_host(sim_state* sd, int code);
int sim_signal_to_debugger(sim_state* sd, int code);
// The host signal a debugger signal number stands for (a bus error is 10
// to the debugger and SIGBUS to the host); unknown numbers stay.
int sim_signal_host_of_debugger(int number);

// The processor model's run loop entered from sim_run_resume; it never
// returns normally (the run ends through sim_halt).
void aarch64_engine_run(sim_state* sd, int next_processor, int processor_count,
                        int signal);

#endif
