// Runs the simulator executable as a user would and collects what it
// prints and how it ends; builds small AArch64 test programs with clang
// and lld into a scratch folder.
#ifndef TESTS_CONFORMANCE_SIM_RUNNER_H
#define TESTS_CONFORMANCE_SIM_RUNNER_H

#include <string>
#include <vector>

#include "tests/testlib/scratch.h"

namespace conformance {

struct run_result {
  int status = -1;  // exit status, or 128 + signal when killed
  std::string out;
  std::string err;
};

// Runs program with args; a run that outlives timeout_seconds is killed
// (status 128 + SIGKILL) so that a hang fails the test instead of the suite.
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       unsigned timeout_seconds = 20);

// The simulator under test, by its installed name or under another one.
run_result run_sim(const std::vector<std::string>& args);
run_result run_step(const std::vector<std::string>& args);

// Scratch folder of assembled programs, removed when the process ends.
class program_set {
 public:
  program_set();
  ~program_set();
  program_set(const program_set&) = delete;
  program_set& operator=(const program_set&) = delete;

  // Assembles source (linked with its text at 0x1000, or by the given
  // linker script) under name and returns the path of the executable, or
  // "" on failure.
  std::string build(const std::string& name, const std::string& source,
                    const std::string& linker_script = "");
  const std::string& dir() const { return scratch_.path(); }

 private:
  testlib::scratch_dir scratch_;
};

}  // namespace conformance

#endif
