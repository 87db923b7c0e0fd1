// Child processes for tests: a program run directly with its standard
// output and error captured, or a shell command with its output read.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace testlib {

struct process_result {
  int status = -1;  // exit status, or 128 + signal when killed
  std::string out;
  std::string err;
};

struct process_options {
  // Kill the child (128 + SIGKILL) once it has run this long; 0 waits forever.
  unsigned timeout_seconds = 0;
  // Send SIGINT once this text has appeared on the child's standard error.
  const char *interrupt_after = nullptr;
  // How much of each stream is kept (an interrupted trace can be long);
  // 0 keeps all of it.
  size_t output_limit = size_t(1) << 20;
};

// Runs `program` (a path, not looked up) with `args`; each captured stream
// keeps at most about `output_limit` bytes.  A child that cannot be started ends with 127;
// status stays -1 when no pipe could be made.
process_result run_process(const std::string &program, const std::vector<std::string> &args,
                           const process_options &options = {});

// Runs `command` through the shell and appends its standard output to
// `out`; `wait_status` gets the raw status from pclose.  False when the
// shell could not be started.
bool shell_capture(const std::string &command, std::string &out, int &wait_status);

}  // namespace testlib
