// Run control: resume, halt and restart, the stop reason, stop requests
// from signal handlers, and the engine's fatal-error path.  A halt unwinds
// with a sim_run_unwind exception that only sim_run_resume catches.
#include <cstdio>
#include <cstdlib>

#include "common/sim-main.h"

// Leaving both processor pointers null makes the first resume start with the event queue: the
// index functions below then give last = 1 and next = 2, both at or above processors_to_run = 1.
sim_outcome sim_engine_init(sim_state* sd) {
  sim_run_control* rc = &sd->run_control;
  rc->resume_point = nullptr;
  rc->last_processor = nullptr;
  rc->next_processor = nullptr;
  rc->step_event = nullptr;
  rc->processors_to_run = 1;
  rc->run_status = SIM_RUN_RUNNING;
  rc->signal = 0;
  return SIM_OUTCOME_OK;
}

sim_outcome sim_engine_install_module(sim_state* sd) {
  SIM_CHECK_MAGIC(sd);
  sim_module_add_init_hook(sd, sim_engine_init);
  return SIM_OUTCOME_OK;
}

// A null last processor stands for the event queue, whose index is one past the single processor,
// index 0. A halt raised by an event handler passes null and so lands here.
int sim_engine_last_processor_index(sim_state* sd) {
  sim_processor* last = sd->run_control.last_processor;
  return last == nullptr ? 1 : last->index;
}

// Without an explicit successor the turn goes to the index after the last one. After a halt by
// processor 0 this gives 1, so the events come next.
int sim_engine_next_processor_index(sim_state* sd) {
  sim_processor* next = sd->run_control.next_processor;
  return next == nullptr ? sim_engine_last_processor_index(sd) + 1 : next->index;
}

int sim_engine_processors_to_run(sim_state* sd) {
  return sd->run_control.processors_to_run;
}

void sim_run_resume(sim_state* sd, int step, int signal) {
  SIM_CHECK_MAGIC(sd);
  sim_run_control* rc = &sd->run_control;
  // A step event is still queued when the earlier step ended for another reason before its tick.
  // Left there, it would stop this run with a stray trap.
  if (rc->step_event != nullptr) {
    sim_events_cancel(sd, rc->step_event);
    rc->step_event = nullptr;
  }
  if (step) rc->step_event = sim_events_schedule_ticks(sd, 1, sim_run_step_event, sd);
  sim_module_run_resume_hooks(sd);

  // The resume point lives on this stack frame, so it has to be cleared before the function
  // returns. It is set after the resume hooks, so a sim_halt from such a hook is a fatal error.
  sim_run_resume_point point{1};
  rc->resume_point = &point;
  int value = 0;
  for (;;) {
    try {
      int last = sim_engine_last_processor_index(sd);
      int next = sim_engine_next_processor_index(sd);
      int count = sim_engine_processors_to_run(sd);
      // Event handlers may call sim_halt, so dispatch has to happen inside the try block.
      sim_events_preprocess(sd, last >= count, next >= count);
      if (next >= count) next = 0;
      // The signal is delivered on the first entry; after a restart value is 2 and the engine gets
      // 0.
      aarch64_engine_run(sd, next, count, value == 0 ? signal : 0);
      break;
    } catch (const sim_run_unwind& unwind) {
      if (unwind.value != 2) break;
      value = 2;  // restart: enter the engine again
    }
  }
  rc->resume_point = nullptr;
  sim_module_run_suspend_hooks(sd);
}

void sim_halt(sim_state* sd, sim_processor* last, sim_processor* next,
              sim_address address, int status, int signal) {
  SIM_CHECK_MAGIC(sd);
  sim_run_control* rc = &sd->run_control;
  // Without a run in progress no frame would catch the exception, so the call ends in a fatal
  // error before any state changes.
  if (rc->resume_point == nullptr) sim_io_fatal_error(sd, "sim_halt - bad long jump");
  rc->last_processor = last;
  rc->next_processor = next;
  rc->run_status = status;
  rc->signal = signal;
  // Storing the address lets the next resume continue there. Event handlers pass a null processor
  // and leave the program counter alone.
  if (last != nullptr) last->pc_store_fn(last, address);
  throw sim_run_unwind{1};
}

// Unlike sim_halt, this leaves run_status and signal as they were, since the run goes on.
void sim_restart(sim_state* sd, sim_processor* last, sim_processor* next,
                 sim_address address) {
  SIM_CHECK_MAGIC(sd);
  sim_run_control* rc = &sd->run_control;
  if (rc->resume_point == nullptr) sim_io_fatal_error(sd, "sim_restart - bad long jump");
  rc->last_processor = last;
  rc->next_processor = next;
  if (last != nullptr) last->pc_store_fn(last, address);
  throw sim_run_unwind{2};
}

void sim_run_stop_reason(sim_state* sd, int* status, int* signal) {
  sim_run_control* rc = &sd->run_control;
  *status = rc->run_status;
  // An exit status is handed over unchanged, while a stop code is translated to the debugger's
  // numbering. Asking while the status is still running or polling is an assertion failure.
  switch (rc->run_status) {
    case SIM_RUN_EXITED:
      *signal = rc->signal;
      break;
    case SIM_RUN_STOPPED:
    case SIM_RUN_SIGNALLED:
      *signal = sim_signal_to_debugger(sd, rc->signal);
      break;
    default:
      sim_assertion_failed(sd, __FILE__, __LINE__, "bad stop reason");
  }
}

void sim_engine_get_run_state(sim_state* sd, int* status, int* signal) {
  *status = sd->run_control.run_status;
  *signal = sd->run_control.signal;
}

void sim_engine_set_run_state(sim_state* sd, int status, int signal) {
  sd->run_control.run_status = status;
  sd->run_control.signal = signal;
}

// The halt cannot be thrown from a host signal handler, so it is left to an event that runs at the
// next dispatch.
int sim_run_request_stop(sim_state* sd) {
  sim_events_schedule_after_signal(sd, 0, sim_run_interrupt_event, sd);
  return 1;
}

void sim_run_interrupt_event(sim_state* sd, void*) {
  sim_halt(sd, nullptr, nullptr, 0, SIM_RUN_STOPPED, SIMSIG_INT);
}

void sim_run_step_event(sim_state* sd, void*) {
  // The entry is back on the free list now and may be handed out again:
  // the next resume must not cancel it through this stale tag.
  sd->run_control.step_event = nullptr;
  sim_halt(sd, nullptr, nullptr, 0, SIM_RUN_STOPPED, SIMSIG_TRAP);
}

void sim_engine_abort(sim_state* sd, sim_processor* cpu, sim_address address,
                      const char* format, ...) {
  va_list args;
  va_start(args, format);
  sim_engine_vabort(sd, cpu, address, format, args);
  va_end(args);
}

void sim_engine_vabort(sim_state* sd, sim_processor* cpu, sim_address address,
                       const char* format, va_list args) {
  // With no instance there is no run to halt, so the message goes straight to stderr and the
  // process aborts.
  if (sd == nullptr) {
    vfprintf(stderr, format, args);
    fputs("\nQuit\n", stderr);
    fflush(stderr);
    abort();
  }
  SIM_ASSERT_TEXT(sd, sd == nullptr || sd->magic == SIM_MAGIC_NUMBER,
                  "sd == NULL || STATE_MAGIC (sd) == SIM_MAGIC_NUMBER");
  sim_io_vprintf_stderr(sd, format, args);
  sim_io_printf_stderr(sd, "\n");
  // During a run the error becomes an ordinary stop, with address stored as the program counter if
  // cpu is not null.
  if (sd->run_control.resume_point != nullptr)
    sim_halt(sd, cpu, nullptr, address, SIM_RUN_STOPPED, SIMSIG_ABRT);
  sim_io_fatal_error(sd, "Quit Simulator");
}
