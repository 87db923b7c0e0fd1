// Child-process runner and scratch directories for the support tests.
#include "tests/support/subprocess.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

// Forks a child to run the body with standard error sent into a pipe, while the parent reads to
// the end and then collects the exit status or signal. Reading comes before waiting, since a child
// blocked on a full pipe would never finish.
child_result run_in_child(const std::function<void()> &body) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // Flushes pending output so that the child does not inherit it and write it twice.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 2);
    close(fds[1]);
    body();
    fflush(nullptr);
    _exit(0);
  }
  // Without this close the parent would hold a writing end itself and never see end of file.
  close(fds[1]);
  child_result result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
    result.error_text.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

scratch_dir::scratch_dir()
    : dir_("support-test-", std::filesystem::temp_directory_path().string()) {
  if (dir_.path().empty()) throw std::runtime_error("mkdtemp failed");
}

std::string scratch_dir::write(const std::string &name,
                               const std::string &contents) const {
  std::string p = file(name);
  std::ofstream out(p, std::ios::binary);
  out << contents;
  return p;
}
