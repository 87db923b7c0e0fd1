// Child-process runner and shell-output reader of the tests.
#include "tests/testlib/process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace testlib {

// Starts child processes and gathers what they print. run_process forks, wires one pipe to the
// child's standard output and one to its error, and polls both until each is finished, applying
// the deadline and the interrupt text on the way; then it reaps the child. shell_capture leaves
// the process handling to popen and reads a single stream to its end.
process_result run_process(const std::string &program, const std::vector<std::string> &args,
                           const process_options &options) {
  process_result r;
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0) return r;
  if (pipe(err_pipe) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return r;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
    // otherwise run or be flushed twice.
    _exit(127);
  }
  // The parent must drop its write ends, or its reads would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return r;
  }
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  const bool timed = options.timeout_seconds > 0;
  const time_t deadline = time(nullptr) + time_t(options.timeout_seconds);
  bool killed = false, interrupted = false;
  while (open_fds > 0) {
    // With a deadline, wake up every second to look at the clock.
    int ready = poll(fds, 2, timed ? 1000 : -1);
    if (ready < 0) break;
    if (timed && !killed && time(nullptr) > deadline) {
      kill(pid, SIGKILL);
      killed = true;
    }
    if (ready == 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        // poll ignores negative descriptors, so a finished stream drops out of the set.
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      std::string &to = i == 0 ? r.out : r.err;
      // The limit is tested before a chunk is added, so a stream can pass it by up to 4095 bytes.
      // Later chunks are still read and dropped, which keeps the child from blocking on a full
      // pipe.
      if (options.output_limit == 0 || to.size() < options.output_limit)
        to.append(buffer, size_t(n));
      // Searching all the kept text also finds a match split between two reads.
      if (options.interrupt_after != nullptr && !interrupted &&
          r.err.find(options.interrupt_after) != std::string::npos) {
        kill(pid, SIGINT);
        interrupted = true;
      }
    }
  }
  for (const pollfd &p : fds)
    if (p.fd >= 0) close(p.fd);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return r;
}

bool shell_capture(const std::string &command, std::string &out, int &wait_status) {
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  wait_status = pclose(pipe);
  return true;
}

}  // namespace testlib
