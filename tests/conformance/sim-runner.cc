// Child-process runner and test-program builder of the conformance tests.
#include "tests/conformance/sim-runner.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

namespace conformance {

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       unsigned timeout_seconds) {
  run_result r;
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
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  time_t deadline = time(nullptr) + timeout_seconds;
  bool killed = false;
  while (open_fds > 0) {
    int ready = poll(fds, 2, 1000);
    if (ready < 0) break;
    if (!killed && time(nullptr) > deadline) {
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
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      std::string& to = i == 0 ? r.out : r.err;
      if (to.size() < (1u << 20)) to.append(buffer, size_t(n));
    }
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return r;
}

run_result run_sim(const std::vector<std::string>& args) { return run_program(SIM_PATH, args); }
run_result run_step(const std::vector<std::string>& args) { return run_program(STEP_PATH, args); }

program_set::program_set() {
  char dir_template[] = "/tmp/sim-conformance-XXXXXX";
  if (char* made = mkdtemp(dir_template)) dir_ = made;
}

program_set::~program_set() {
  if (dir_.empty()) return;
  std::string command = "rm -rf '" + dir_ + "'";
  if (system(command.c_str()) != 0) {
    // Nothing to do: a scratch folder left behind harms no test.
  }
}

std::string program_set::build(const std::string& name, const std::string& source,
                               const std::string& linker_script) {
  if (dir_.empty()) return "";
  std::string base = dir_ + "/" + name;
  std::ofstream(base + ".s") << source;
  std::string layout = "-Ttext=0x1000";
  if (!linker_script.empty()) {
    std::ofstream(base + ".ld") << linker_script;
    layout = "-T '" + base + ".ld'";
  }
  std::string command = "clang-19 --target=aarch64-none-elf -c '" + base + ".s' -o '" + base +
                        ".o' && ld.lld-19 " + layout + " '" + base + ".o' -o '" + base + "'";
  return system(command.c_str()) == 0 ? base : "";
}

}  // namespace conformance
