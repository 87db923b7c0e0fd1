// Runs a piece of test code in a child process and reports how it ended
// and what it wrote on standard error: for code that exits or aborts,
// and for code that fills process-wide caches.
#pragma once

#include <functional>
#include <string>

#include "tests/testlib/scratch.h"

struct child_result {
  bool exited = false;  // else killed by a signal
  int exit_code = -1;
  int signal = 0;
  std::string error_text;
};

// body runs in a forked child whose standard error is captured; a body
// that returns normally ends the child with exit status 0.
child_result run_in_child(const std::function<void()> &body);

// A fresh directory under the system temporary directory, removed with
// its contents when the object goes.
class scratch_dir {
 public:
  scratch_dir();
  const std::string &path() const { return dir_.path(); }
  std::string file(const std::string &name) const { return dir_.file(name); }
  // Writes a file in the directory and returns its path.
  std::string write(const std::string &name, const std::string &contents) const;

 private:
  testlib::scratch_dir dir_;
};
