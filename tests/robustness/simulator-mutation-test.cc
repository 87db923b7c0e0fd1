// Damaged executables through aarch64-sim: every run must end with the
// simulator's own verdict (an error, a guest stop or an exit), never with
// the host process killed by a signal or a sanitizer report.  A damaged
// program may loop for ever; each run is bounded by an alarm, and such
// runs are counted, not failed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "samples.h"

using namespace robustness;

namespace {

struct verdict {
  bool killed = false;  // by a signal other than the alarm
  bool timed_out = false;
  int signal = 0;
  int status = 0;
  std::string errors;
};

// Runs the simulator on `program` in the scratch directory (semihosting
// of a damaged guest may create files), output to files read back.
verdict run_simulator(const std::string &program, unsigned seconds, bool traced = false,
                      const std::vector<std::string> &options = {}) {
  const std::string out = scratch_dir() + "/sim.out", err = scratch_dir() + "/sim.err";
  // Traced runs look up source lines and function names in the damaged
  // file as well.
  std::vector<std::string> words = {"aarch64-sim"};
  if (traced)
    words.insert(words.end(), {"--trace-insn", "--trace-linenum", "--trace-branch",
                               "--trace-memory", "--trace-file", "/dev/null"});
  words.insert(words.end(), options.begin(), options.end());
  words.push_back(program);
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    if (chdir(scratch_dir().c_str()) != 0) _exit(126);
    int in = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || o < 0 || e < 0) _exit(126);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    alarm(seconds);
    execv(ROBUSTNESS_SIM, argv.data());
    _exit(127);
  }
  verdict v;
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) {
    v.killed = true;
    v.errors = "fork or wait failed";
    return v;
  }
  bytes text = read_file(err);
  v.errors.assign(text.begin(), text.end());
  if (WIFSIGNALED(status)) {
    v.signal = WTERMSIG(status);
    if (v.signal == SIGALRM)
      v.timed_out = true;
    else
      v.killed = true;
  } else {
    v.status = WEXITSTATUS(status);
  }
  return v;
}

// What only a host fault prints.
bool host_fault(const std::string &errors) {
  for (const char *mark : {"AddressSanitizer", "LeakSanitizer", "runtime error:",
                           "Please report this bug", "assertion failed"})
    if (errors.find(mark) != std::string::npos) return true;
  return false;
}

class SimulatorMutation : public ::testing::TestWithParam<const char *> {};

TEST_P(SimulatorMutation, DamagedExecutablesNeverCrashTheHost) {
  const sample &s = sample_named(GetParam());
  if (s.data.empty()) GTEST_SKIP() << "the tools cannot make this sample";
  const bool text = s.kind == sample_kind::ihex;
  ASSERT_TRUE(s.executable || text);
  // Intel Hex carries no byte order and names no target of its own.
  const std::vector<std::string> options =
      text ? std::vector<std::string>{"--target=ihex", "-E", "little"}
           : std::vector<std::string>{};
  const auto regions = text ? std::vector<std::pair<size_t, size_t>>{} : elf_regions(s.data);
  if (!text) {
    ASSERT_GE(regions.size(), 3u);
  }
  const std::string path = scratch_dir() + "/damaged.elf";
  // The undamaged program runs to its exit.
  write_file(path, s.data);
  verdict clean = run_simulator(path, 20, false, options);
  ASSERT_FALSE(clean.killed || clean.timed_out) << clean.errors;
  ASSERT_EQ(clean.status, 0) << clean.errors;

  std::mt19937 random(seed_for(s.name));
  const int count = rounds(40, 250);
  int refused = 0, ran = 0, timed_out = 0;
  for (int round = 0; round < count; round++) {
    bytes damaged = mutate(s.data, regions, text, random);
    if (text && random() % 3 != 0) fix_ihex_checksums(damaged);
    write_file(path, damaged);
    verdict v = run_simulator(path, 5, round % 3 == 2, options);
    if (v.killed || host_fault(v.errors)) {
      // Keep the file next to the test to reproduce with.
      const std::string kept = std::string("crash-") + s.name + ".elf";
      write_file(kept, damaged);
      FAIL() << "round " << round << ": host fault (signal " << v.signal << "), file "
             << kept << "\n"
             << v.errors.substr(0, 4000);
    }
    if (v.timed_out)
      timed_out++;
    else if (v.errors.find("aarch64-sim: ") != std::string::npos)
      refused++;
    else
      ran++;
  }
  // The damage must have left some programs loadable and made others
  // unreadable; runaways stay a minority.
  EXPECT_GT(ran, 0);
  EXPECT_GT(refused, 0);
  EXPECT_LT(timed_out, count / 4 + 1);
}

uint64_t get_le(const bytes &b, size_t at, int size) {
  uint64_t v = 0;
  for (int i = 0; i < size; i++) v |= uint64_t(b[at + size_t(i)]) << (8 * i);
  return v;
}
void put_le(bytes &b, size_t at, int size, uint64_t v) {
  for (int i = 0; i < size; i++) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A loadable section whose header claims more than the file holds is
// refused with the section's name before any host memory is claimed for
// it; a claim of terabytes used to go straight to the allocator.
TEST(SimulatorRefusal, LoadableSectionBeyondTheFile) {
  const sample &s = sample_named("exe");
  const size_t shoff = size_t(get_le(s.data, 40, 8));
  const unsigned shnum = unsigned(get_le(s.data, 60, 2));
  size_t header = 0;
  for (unsigned i = 1; i < shnum && !header; i++) {
    size_t h = shoff + i * 64;
    if (get_le(s.data, h + 4, 4) == 1 && (get_le(s.data, h + 8, 8) & 2)) header = h;
  }
  ASSERT_NE(header, 0u) << "no loadable section";
  const struct {
    size_t field;
    uint64_t value;
  } cases[] = {
      {32, 0x8000000020ull},          // size: half a terabyte
      {32, 0xffffffffffff0000ull},    // size: beyond any allocation
      {32, 0x80000010ull},            // size: past an int length
      {24, 0x7fffffffffff0000ull},    // offset far beyond the end
  };
  for (const auto &c : cases) {
    bytes damaged = s.data;
    put_le(damaged, header + c.field, 8, c.value);
    const std::string path = scratch_dir() + "/refused.elf";
    write_file(path, damaged);
    verdict v = run_simulator(path, 20);
    SCOPED_TRACE(v.errors);
    EXPECT_FALSE(v.killed || v.timed_out || host_fault(v.errors));
    EXPECT_EQ(v.status, 1);
    EXPECT_NE(v.errors.find("aarch64-sim: can't read section "), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, SimulatorMutation,
                         ::testing::Values("exe", "be_exe", "zstd_exe", "ihex"),
                         [](const auto &info) { return std::string(info.param); });

}  // namespace
