// Real guest runs: the trace lines a traced AArch64 program leaves, checked
// against the program's own code as llvm-objdump shows it and against a
// QEMU run, and the PC profile's gmon.out against the report's samples.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

// A status of -1 means the command gave no exit code, since real exit codes run from 0 to 255.
struct result {
  int status;
  std::string out;
};

// Takes a whole shell line, so callers can add redirections or a leading `cd ... &&`. A capture
// that fails and a process that does not exit normally both come back as -1, so a comparison with
// an expected exit code fails for either.
result run(const std::string& command) {
  result r{-1, ""};
  int st = 0;
  if (!testlib::shell_capture(command, r.out, st)) return r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Returns an empty string when the file cannot be opened, so callers check the size before they
// index into the text. Binary mode and the counted append keep zero bytes, which gmon.out may
// contain.
std::string slurp(const std::string& path) {
  std::string text;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
  }
  return text;
}

// A final newline adds no empty entry, but an empty line in the middle is kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A scratch directory that is removed with its files.
struct scratch {
  testlib::scratch_dir dir{"trace-guest-"};
  std::string path(const std::string& name) const { return dir.file(name); }
};

const std::string kSim = SIM_PATH;
const std::string kElf = GUEST_ELF;

// Instruction words by address, as llvm-objdump disassembles the program.
std::map<uint64_t, uint32_t> objdump_words() {
  std::map<uint64_t, uint32_t> words;
  // The address must be followed directly by a colon and then by exactly eight hex digits, so
  // symbol headings such as `0000000000400000 <_start>:` are skipped.
  const std::regex line(R"(^\s*([0-9a-f]+):\s+([0-9a-f]{8})\s)");
  for (const std::string& l : lines_of(run(std::string(OBJDUMP) + " -d " + kElf).out)) {
    std::smatch m;
    if (std::regex_search(l, m, line))
      words[std::stoull(m[1], nullptr, 16)] = uint32_t(std::stoul(m[2], nullptr, 16));
  }
  return words;
}

uint64_t entry_point() {
  const std::regex entry(R"(Entry point address:\s+0x([0-9a-fA-F]+))");
  std::smatch m;
  const std::string text = run(std::string(READELF) + " -h " + kElf).out;
  // An unreadable header gives 0, which is also the starting value of first_pc in the traced run.
  // The check on the number of instructions is what keeps an empty trace from passing.
  if (!std::regex_search(text, m, entry)) return 0;
  return std::stoull(m[1], nullptr, 16);
}

TEST(TraceGuest, TracedRunWritesTheModelsLines) {
  scratch s;
  const std::string trace = s.path("t.txt");
  const result sim = run(kSim + " --trace-insn --trace-memory --trace-register --trace-branch"
                                " --trace-syscall --trace-file=" + trace + " " + kElf);
  // QEMU's exit status and output are the reference, so changing the guest program needs no new
  // expected text here.
  const result qemu = run(std::string(QEMU) + " -R 0x8000000 " + kElf);
  EXPECT_EQ(sim.status, qemu.status);
  EXPECT_EQ(sim.out, qemu.out);

  const std::map<uint64_t, uint32_t> words = objdump_words();
  ASSERT_FALSE(words.empty());
  const std::regex insn(R"(^insn:      pc = ([0-9a-f]+) instr = ([0-9a-f]{8})$)");
  std::map<std::string, int> per_label;
  uint64_t first_pc = 0;
  int insns = 0, mismatches = 0;
  for (const std::string& l : lines_of(slurp(trace))) {
    // The first ten characters are the padded nine-column label and one separating space, so a
    // shorter line cannot be a complete trace line.
    ASSERT_GE(l.size(), 10u) << l;
    per_label[l.substr(0, 10)] += 1;
    std::smatch m;
    if (l.compare(0, 10, "insn:     ") != 0) continue;
    ASSERT_TRUE(std::regex_match(l, m, insn)) << l;
    const uint64_t pc = std::stoull(m[1], nullptr, 16);
    if (insns++ == 0) first_pc = pc;
    auto it = words.find(pc);
    // An address absent from the disassembly counts as a mismatch too. Counting gives one failure
    // at the end instead of one for each bad line.
    if (it == words.end() || it->second != std::stoul(m[2], nullptr, 16)) ++mismatches;
  }
  EXPECT_EQ(first_pc, entry_point());
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(insns, 100000);
  // Only the five categories asked for, each of them present.
  for (const char* label : {"insn:     ", "memory:   ", "reg:      ", "branch:   ", "syscall:  "})
    EXPECT_GT(per_label[label], 0) << label;
  // The lookups above insert any absent label with a count of 0, so a size of five here rules out
  // extra labels, while the counts rule out absent ones.
  EXPECT_EQ(per_label.size(), 5u);
}

TEST(TraceGuest, LinesGoToStandardErrorWithoutATraceFile) {
  scratch s;
  // The shell sends standard error to a file, which keeps the trace apart from the guest's own
  // output.
  const result sim = run(kSim + " --trace-insn " + kElf + " 2>" + s.path("err.txt"));
  EXPECT_EQ(sim.status, 0);
  const std::vector<std::string> err = lines_of(slurp(s.path("err.txt")));
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err[0].compare(0, 10, "insn:     "), 0) << err[0];
}

TEST(TraceGuest, BadTraceOptionsFailStartUp) {
  const struct {
    std::string option;
    std::string message;
  } cases[] = {
      {"--trace=maybe",
       "Argument `maybe' for `--trace' invalid, one of `on', `off', `yes', `no' expected\n"},
      {"--trace-semantics=maybe",
       "Argument `maybe' for `--trace-semantics' invalid, one of `on', `off', `yes', `no' "
       "expected\n"},
      {"--trace-file=/nonexistent-dir/t.txt",
       "Unable to open trace output file `/nonexistent-dir/t.txt'\n"},
  };
  for (const auto& c : cases) {
    // Standard error is merged into the captured output, because that is where the message is
    // expected.
    const result sim = run(kSim + " " + c.option + " " + kElf + " 2>&1");
    EXPECT_NE(sim.status, 0) << c.option;
    // Just the start is compared, so further output after the message is allowed.
    EXPECT_EQ(sim.out.substr(0, c.message.size()), c.message) << sim.out;
  }
}

TEST(TraceGuest, WatchInfoListsTheCyclesBreakpoint) {
  const result sim =
      run(kSim + " --watch-cycles-breakpoint=+1000 --watch-info " + kElf + " 2>/dev/null");
  // rfind with position 0 can match only at the start, so this is a prefix test that lets guest
  // output follow. The count is listed in hex: 1000 is 0x3e8.
  EXPECT_EQ(sim.out.rfind("Watchpoints:\n  1: watch cycles breakpoint +0x3e8\n", 0), 0u)
      << sim.out;
  // The breakpoint stops the run with signal 2.
  EXPECT_EQ(sim.status, 2);
}

// Reads a little-endian word; the caller must make sure four bytes exist at that offset. Each char
// goes through uint8_t first, because a signed char of 0x80 or more would otherwise spread its
// sign into the higher bytes.
uint32_t le32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
         uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}

TEST(TraceGuest, ProfileCountsAddUpToTheSamples) {
  scratch s;
  // The run starts inside the scratch directory because gmon.out is read from there and no option
  // here names it. The simulator and guest paths must therefore resolve from that directory as
  // well.
  const result sim = run("cd '" + s.dir.path() + "' && " + kSim +
                         " --verbose --profile-pc --profile-file=report.txt " + kElf);
  EXPECT_EQ(sim.status, 0);
  const std::string report = slurp(s.path("report.txt"));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(report, m, std::regex(R"(Total samples: ([0-9,]+))")))
      << report;
  std::string digits = m[1];
  // stoull stops at the first comma, so `12,345` would be read as 12 if the separators stayed.
  digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
  const uint64_t samples = std::stoull(digits);
  EXPECT_GT(samples, 100u);

  const std::string gmon = slurp(s.path("gmon.out"));
  ASSERT_GE(gmon.size(), 12u);
  const uint32_t size = le32(gmon, 8);
  ASSERT_EQ(gmon.size(), size);
  uint64_t sum = 0;
  // The counters are 16-bit little-endian values after a 12-byte header whose third word holds the
  // size of the whole file. A file of 20 bytes has four of them, at offsets 12, 14, 16 and 18.
  for (size_t at = 12; at + 1 < gmon.size(); at += 2)
    sum += uint8_t(gmon[at]) | uint8_t(gmon[at + 1]) << 8;
  // Every sample lies in .text, so none went to the unwritten overflow bucket.
  EXPECT_EQ(sum, samples);
  EXPECT_LT(le32(gmon, 0), le32(gmon, 4));
}

}  // namespace
