// The driver: opens the instance from the command line, loads and sets up
// the program, runs it under SIGINT handling (in single steps when
// installed under a name ending in "step"), reports the stop and returns
// the program's exit status or the stop signal.
#include "common/sim-driver.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/sim-main.h"
#include "objfile/qel.h"
#include "support/paths.h"

extern char** environ;

const char* sim_driver_program_name = "";
// Set once the open succeeds and cleared after the close. The interrupt handler receives only a
// signal number, so it reaches the instance through this.
sim_state* sim_driver_instance = nullptr;

// Asks the instance to stop first. If that is turned down, it leaves through write and _exit,
// since stdio and exit must not be called from a signal handler.
void sim_driver_on_interrupt(int) {
  if (sim_run_request_stop(sim_driver_instance)) return;
  static const char quit[] = "Quit!\n";
  ssize_t ignored = write(2, quit, sizeof quit - 1);
  (void)ignored;
  _exit(1);
}

namespace {

// The model takes no delivered signal, so a resume that stops before any
// instruction completes (at the same PC, with at most the one tick that
// resuming after a halt counts) would stop the same way on every resume.
class run_mark {
 public:
  explicit run_mark(sim_state* sd)
      : sd_(sd), pc_(sd->processor->pc_fetch_fn(sd->processor)), ticks_(sim_events_time(sd)) {}
  // At an unchanged PC a difference of 1 tick is no progress but 2 is, so an instruction that
  // jumps to itself still counts as running.
  bool progressed() const {
    return sd_->processor->pc_fetch_fn(sd_->processor) != pc_ || sim_events_time(sd_) - ticks_ > 1;
  }

 private:
  sim_state* sd_;
  uint64_t pc_;
  int64_t ticks_;
};

}  // namespace

int sim_driver_main(int, char** argv) {
  sim_driver_program_name = path_base_name(argv[0]);
  size_t name_length = std::strlen(sim_driver_program_name);
  // The length test wants at least one character before the suffix: "run-step" selects single
  // steps, plain "step" does not.
  bool single_step =
      name_length >= 5 && std::strcmp(sim_driver_program_name + name_length - 4, "step") == 0;

  host_callback_table* callbacks = &sim_default_host_callbacks;
  callbacks->init(callbacks);

  sim_state* sd = sim_instance_open(SIM_OPEN_MODE_STANDALONE, callbacks, nullptr, argv);
  if (sd == nullptr) exit(1);
  sim_driver_instance = sd;
  if (sd->magic != SIM_MAGIC_NUMBER) {
    fprintf(stderr, "Internal error - bad magic number in simulator struct\n");
    abort();
  }
  if (callbacks->target_byte_order == SIM_UNKNOWN_ENDIAN)
    callbacks->target_byte_order = sim_target_byte_order;

  char** envp = sd->program_envp != nullptr ? sd->program_envp : environ;

  if (sd->program_argv == nullptr || sd->program_argv[0] == nullptr) {
    fprintf(stderr, "Usage: %s [options] [VAR=VAL|--] program [program args]\n",
            sim_driver_program_name);
    fprintf(stderr, "Run `%s --help' for full list of options.\n", sim_driver_program_name);
    exit(1);
  }
  const char* program = sd->program_name;

  qel* file = sd->program_file;
  // The open may already have supplied the program file; only otherwise is it opened and checked
  // here.
  if (file == nullptr) {
    file = qel_open_read(program, nullptr);
    if (file == nullptr) {
      fprintf(stderr, "%s: can't open \"%s\": %s\n", sim_driver_program_name, program,
              qel_error_text(qel_last_error()));
      exit(1);
    }
    if (!qel_identify_format(file, FORMAT_OBJECT)) {
      fprintf(stderr, "%s: \"%s\" is not an object file: %s\n", sim_driver_program_name,
              program, qel_error_text(qel_last_error()));
      exit(1);
    }
  }

  if (sd->verbose) printf("%s %s\n", sim_driver_program_name, program);

  if (sim_program_load(sd, program, file, 0) != SIM_OUTCOME_OK) exit(1);
  sim_program_setup(sd, sd->program_file, sd->program_argv, envp);

  // Done after the program file is opened, so that a relative program path is resolved against the
  // starting directory and not the sysroot.
  if (sim_sysroot[0] != '\0' && chdir(sim_sysroot) != 0) {
    fprintf(stderr, "%s: can't change directory to \"%s\"\n", sim_driver_program_name,
            sim_sysroot);
    exit(1);
  }

  int status = SIM_RUN_RUNNING;
  int sig = 0;
  if (!single_step) {
    for (;;) {
      struct sigaction action = {};
      struct sigaction previous = {};
      action.sa_handler = sim_driver_on_interrupt;
      sigemptyset(&action.sa_mask);
      // Without SA_RESTART, a blocking host call interrupted by SIGINT can return with EINTR
      // instead of being restarted, which gives the stop request a chance to be noticed.
      action.sa_flags = 0;
      sigaction(SIGINT, &action, &previous);
      run_mark mark(sd);
      sim_run_resume(sd, 0, sig);
      signal(SIGINT, previous.sa_handler);
      sim_run_stop_reason(sd, &status, &sig);
      bool progressed = mark.progressed();
      // Resumes again only after a stop other than an interrupt, in the operating environment, and
      // with progress made; sig then goes into the next resume. Without the progress test, a stop
      // that repeats at the same PC would loop forever.
      if (!(status == SIM_RUN_STOPPED && sig != sim_signal_to_host(sd, SIMSIG_INT) &&
            sd->environment == OPERATING_ENVIRONMENT && progressed))
        break;
    }
  } else {
    for (;;) {
      void (*previous)(int) = signal(SIGINT, sim_driver_on_interrupt);
      run_mark mark(sd);
      sim_run_resume(sd, 1, 0);
      signal(SIGINT, previous);
      sim_run_stop_reason(sd, &status, &sig);
      bool progressed = mark.progressed();
      // The interrupt test comes first, because in the operating environment the last test would
      // otherwise take an interrupt for an ordinary stop and go on stepping. The trap case
      // continues without asking for progress.
      if (status == SIM_RUN_STOPPED && sig == sim_signal_to_host(sd, SIMSIG_INT)) break;
      if (status == SIM_RUN_SIGNALLED && sig == sim_signal_to_host(sd, SIMSIG_TRAP)) continue;
      if (status == SIM_RUN_STOPPED && sd->environment == OPERATING_ENVIRONMENT && progressed)
        continue;
      break;
    }
  }

  if (sd->verbose) sim_instance_info(sd, 0);
  sim_instance_close(sd, 0);
  sim_driver_instance = nullptr;

  // Pushes out buffered standard output before the stop message goes to stderr, so the two appear
  // in order on a shared terminal.
  fflush(stdout);
  if (status == SIM_RUN_STOPPED || status == SIM_RUN_SIGNALLED) {
    if (sig != 0)
      fprintf(stderr, "program stopped with signal %d (%s).\n", sig,
              strsignal(sim_signal_host_of_debugger(sig)));
  } else if (status != SIM_RUN_EXITED) {
    fprintf(stderr, "program in undefined state (%d:%d)\n", status, sig);
  }
  return sig;
}
