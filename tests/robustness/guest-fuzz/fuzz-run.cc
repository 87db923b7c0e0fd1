// Running a fuzz case in its three modes and judging the runs.
#include "fuzz-run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace guest_fuzz {

const char *const mode_names[MODES] = {"host-code", "routines", "traced"};

namespace {

std::string read_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

run_result run_one(const std::vector<std::string> &words, const std::vector<std::string> &env,
                   const std::string &dir, unsigned timeout) {
  const std::string out = dir + "/run.out", err = dir + "/run.err";
  std::vector<char *> argv;
  std::vector<std::string> copy = words;
  for (std::string &w : copy)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  // Every variant speaks as the simulator does in its messages.
  char name[] = "aarch64-sim";
  argv[0] = name;
  run_result r;
  // A byte on this pipe says the child never reached the simulator (the
  // simulator's own statuses are any byte at all).
  int failed[2];
  if (pipe2(failed, O_CLOEXEC) != 0)
    return r;
  const auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    close(failed[0]);
    auto fail = [&]() {
      char byte = 1;
      ssize_t ignored = write(failed[1], &byte, 1);
      (void)ignored;
      _exit(127);
    };
    if (chdir(dir.c_str()) != 0)
      fail();
    int in = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || o < 0 || e < 0)
      fail();
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    // A guest that writes without end meets a full file, not a signal.
    struct rlimit limit = {64u << 20, 64u << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);
    for (const std::string &setting : env)
      putenv(const_cast<char *>(setting.c_str()));
    alarm(timeout);
    execv(words[0].c_str(), argv.data());
    fail();
  }
  close(failed[1]);
  char byte;
  const bool started = child > 0 && read(failed[0], &byte, 1) == 0;
  close(failed[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !started)
    return r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.out = read_text(out);
  r.err = read_text(err);
  if (WIFSIGNALED(status)) {
    r.code = WTERMSIG(status);
    r.how = r.code == SIGALRM ? run_result::end::timed_out : run_result::end::signalled;
  } else {
    r.code = WEXITSTATUS(status);
    r.how = run_result::end::exited;
  }
  return r;
}

bool has(const std::string &text, const char *mark) { return text.find(mark) != std::string::npos; }

// The line that holds MARK, without the folders of the paths in it.
std::string line_with(const std::string &text, const char *mark) {
  size_t at = text.find(mark);
  if (at == std::string::npos)
    return "";
  size_t begin = text.rfind('\n', at);
  begin = begin == std::string::npos ? 0 : begin + 1;
  size_t end = text.find('\n', at);
  std::string line = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  std::string out;
  std::istringstream words(line);
  for (std::string w; words >> w;) {
    size_t slash = w.rfind('/');
    if (slash != std::string::npos)
      w = w.substr(slash + 1);
    // Host addresses differ from run to run.
    if (w.rfind("0x", 0) == 0 && w.size() > 10)
      w = "0x...";
    out += (out.empty() ? "" : " ") + w;
  }
  return out;
}

// " at FILE:LINE" of the first frame of a sanitizer's stack trace that
// names a source file, or nothing.
std::string first_frame(const std::string &text) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    size_t hash = line.find_first_not_of(' ');
    if (hash == std::string::npos || line[hash] != '#')
      continue;
    size_t space = line.rfind(' ');
    std::string where = line.substr(space + 1);
    size_t colon = where.find(':');
    if (colon == std::string::npos || where.find(".c", 0) == std::string::npos)
      continue;
    size_t second = where.find(':', colon + 1);
    where = where.substr(0, second);
    return " at " + where.substr(where.rfind('/') + 1);
  }
  return "";
}

// Standard error without the final-state lines, and those lines alone.
// Compared with a traced run, the report of an unimplemented word (which
// only untraced runs print) and event trace lines (the queue's teardown
// writes them after the trace file is closed) are left out.  A guest's
// own text on standard error may end without a newline, so the lines
// printed after it can start in the middle of a line.
void split_err(const std::string &err, std::string &messages, std::string &state,
               bool traced) {
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    // The host code's statistics, which the other runs have not.
    size_t host = line.find("fuzz-host: ");
    if (host != std::string::npos) {
      line.resize(host);
      if (line.empty())
        continue;
    }
    size_t at = line.find("fuzz: ");
    if (at != std::string::npos) {
      state += line.substr(at) + "\n";
      line.resize(at);
      if (line.empty())
        continue;
    }
    if (traced) {
      size_t report = line.find("SIM Error: Unimplemented instruction:");
      if (report != std::string::npos) {
        line.resize(report);
        if (line.empty())
          continue;
      }
      if (line.rfind("event ", 0) == 0 || line.rfind("event/watch ", 0) == 0)
        continue;
    }
    messages += line + "\n";
  }
}

// The final-state lines' three facts: the tick count, the registers
// (PC, flags, X, SP and the vector registers' hash), the memory's hash.
struct final_state {
  std::string ticks, registers, memory;
};

final_state parse_state(const std::string &state) {
  final_state f;
  std::istringstream in(state);
  for (std::string w; in >> w;) {
    if (w == "fuzz:")
      continue;
    if (w == "ticks")
      in >> f.ticks;
    else if (w == "memory")
      in >> f.memory;
    else
      f.registers += w + " ";
  }
  return f;
}

}  // namespace

std::string end_text(const run_result &r) {
  switch (r.how) {
  case run_result::end::exited: return "exit " + std::to_string(r.code);
  case run_result::end::signalled: return "signal " + std::to_string(r.code);
  case run_result::end::timed_out: return "timed out";
  default: return "not started";
  }
}

namespace {

// Which of the compared facts differ between two runs.
std::string differences(const run_result &a, const run_result &b, bool traced) {
  std::string messages_a, state_a, messages_b, state_b;
  split_err(a.err, messages_a, state_a, traced);
  split_err(b.err, messages_b, state_b, traced);
  std::string d;
  auto add = [&](const char *what) { d += (d.empty() ? "" : ",") + std::string(what); };
  if (a.how != b.how || a.code != b.code)
    add("status");
  if (messages_a != messages_b)
    add("messages");
  if (a.out != b.out)
    add("output");
  const final_state fa = parse_state(state_a), fb = parse_state(state_b);
  if (fa.ticks != fb.ticks)
    add("ticks");
  if (fa.registers != fb.registers)
    add("registers");
  if (fa.memory != fb.memory)
    add("memory");
  return d;
}

}  // namespace

std::vector<std::string> command_line(const simulators &sims, const fuzz_case &c,
                                      const std::string &file, mode m) {
  std::vector<std::string> w = {m == ROUTINES ? sims.routines : sims.host_code};
  if (m == TRACED)
    w.insert(w.end(), c.trace.begin(), c.trace.end());
  w.insert(w.end(), c.options.begin(), c.options.end());
  w.push_back(file);
  return w;
}

three_runs run_case(const simulators &sims, const fuzz_case &c) {
  const std::string file = sims.work_dir + "/program.elf";
  {
    bytes image = image_of(c);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
  }
  three_runs runs;
  for (int m = 0; m < MODES; m++)
    runs.r[m] = run_one(command_line(sims, c, file, mode(m)), c.env, sims.work_dir,
                        sims.timeout_seconds);
  return runs;
}

std::string finding_of(const three_runs &runs) {
  for (int m = 0; m < MODES; m++) {
    const run_result &r = runs.r[m];
    const std::string &e = r.err;
    const std::string where = std::string(" (") + mode_names[m] + ")";
    if (r.how == run_result::end::not_started)
      return "simulator not started" + where;
    if (has(e, "runtime error:"))
      return "undefined behaviour: " + line_with(e, "runtime error:");
    if (has(e, "Sanitizer")) {
      std::string summary = line_with(e, "SUMMARY:");
      return (summary.empty() ? "sanitizer report" + where : summary) + first_frame(e);
    }
    for (const char *mark : {"assertion failed", "assertion fail ", "Please report this bug",
                             "internal error"})
      if (has(e, mark))
        return "internal error: " + line_with(e, mark);
    if (r.how == run_result::end::signalled)
      return "host signal " + std::to_string(r.code) + where;
    if (r.how == run_result::end::timed_out)
      return "over the time limit" + where;
  }
  std::string routines = differences(runs.r[HOST_CODE], runs.r[ROUTINES], false);
  if (!routines.empty())
    return "host code and routines differ in " + routines;
  std::string traced = differences(runs.r[ROUTINES], runs.r[TRACED], true);
  if (!traced.empty())
    return "traced and untraced differ in " + traced;
  return "";
}

uint64_t ticks_of(const run_result &r) {
  std::string messages, state;
  split_err(r.err, messages, state, false);
  return std::strtoull(parse_state(state).ticks.c_str(), nullptr, 10);
}

host_code_facts host_code_of(const run_result &r) {
  host_code_facts f;
  size_t at = r.err.find("fuzz-host: ");
  if (at == std::string::npos)
    return f;
  std::istringstream in(r.err.substr(at + 11, r.err.find('\n', at) - at - 11));
  for (std::string w; in >> w;) {
    uint64_t v = 0;
    if (!(in >> v))
      break;
    if (w == "compiled")
      f.compiled = v;
    else if (w == "reclaims")
      f.reclaims = v;
    else if (w == "store_drops")
      f.store_drops = v;
  }
  return f;
}

std::string summary(const run_result &r) {
  std::string messages, state;
  split_err(r.err, messages, state, false);
  std::string last = messages;
  while (!last.empty() && last.back() == '\n')
    last.pop_back();
  last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
  return end_text(r) + ", ticks " + parse_state(state).ticks + ", " + last;
}

std::string describe(const three_runs &runs) {
  std::string text;
  for (int m = 0; m < MODES; m++) {
    const run_result &r = runs.r[m];
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", r.seconds);
    text += std::string("== ") + mode_names[m] + ": " + end_text(r) + ", " + seconds + " s\n";
    text += "-- standard error:\n" + r.err.substr(0, 8000);
    text += "-- standard output (" + std::to_string(r.out.size()) + " bytes):\n" +
            r.out.substr(0, 2000) + "\n";
  }
  return text;
}

}  // namespace guest_fuzz
