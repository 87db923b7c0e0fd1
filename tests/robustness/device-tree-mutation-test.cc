// Damaged device-tree files through aarch64-sim --hw-file: lines with
// tokens dropped, swapped, duplicated or replaced by random words and
// numbers, and random lines from the tree's vocabulary.  Every run must
// end with the simulator's own verdict (a device error, the program's
// exit or a stop), never with the host killed by a signal.
#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "samples.h"
#include "tests/testlib/process.h"

using namespace robustness;

namespace {

// A valid tree is run unchanged first and must draw no device error; each round then damages a
// fresh copy, writes it out and starts the simulator on it. damaged_line() changes one line,
// run_simulator() turns the exit status into a verdict, and host_fault() searches the error output
// for marks that the status does not show. A damaged tree may be refused or accepted, but the host
// must neither die from a signal nor print such a mark.
const std::vector<std::string> kTree = {
    "/pal@0x10000000/reg 0x10000000 0x40",
    "/pal@0x10000000/poll? true",
    "/glue@0x10002000/reg 0x10002000 16",
    "/glue-and/interrupt-ranges 0 2",
    "/glue-and > int0 int3 /glue@0x10002000",
    "/pal@0x10000000 > countdown int0 /glue-and",
    "/pal@0x10000000 > timer int1 /glue@0x10002000",
    "/cfi@0x20000000/reg 0x20000000 0x10000",
    "/cfi@0x20000000/cmdset 1",
    "/cfi@0x20000000/width 16",
    "/cfi@0x20000000/erase_regions 2 0x8000",
    "/cfi@0x20000000/voltage 1 2 3",
    "/(core)bus/#address-cells 1",
    "/(core)bus/#size-cells 1",
    "/(core)bus/(core)x@0x30000000/reg 0x30000000 0x10",
    "/(core)bus/(core)x@0x30000000/ranges 0 0x30000000 0x10",
    "/(core)aliases/flash /cfi@0x20000000",
    "flash/timeout 1 2",
    "/(core)bus/copy !/cfi@0x20000000/width",
    "/(core)bus/bytes [1 2 3",
    "/(core)bus/names \"a\" \"b c\"",
};

// Some entries sit next to a limit: 4294967296 is one more than 0xffffffff, and int2047 and
// int2048 lie on either side of a power of two.
const std::vector<std::string> kWords = {
    "/", "//", ".", "..", "../", "./", "@", ":", ",", "(", ")", "(glue)", "!", ">", "<", "[",
    "\"", "\\", "true", "false", "reg", "ranges", "#address-cells", "#size-cells", "file",
    "cmdset", "width", "size", "erase_regions", "interrupt-ranges", "int", "int2047",
    "int2048", "countdown", "timer", "pal", "glue", "glue-or", "glue-nand", "cfi", "core",
    "aliases", "0", "1", "5", "-1", "0x10000000", "0xffffffff", "4294967296", "0,0,0,0,0",
    "1,2", "x@1,2,3", "trace?", "global-trace?", "poll?", "/openprom/options/smp"};

// Splits at white space only, so the quoted "b c" of the last tree line becomes two tokens;
// joining with single spaces in damaged_line() puts it back together.
std::vector<std::string> tokens_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string t; in >> t;) out.push_back(t);
  return out;
}

std::string damaged_line(const std::string& line, std::mt19937& random) {
  std::vector<std::string> t = tokens_of(line);
  auto word = [&] { return kWords[random() % kWords.size()]; };
  auto number = [&] {
    // For 255 the four forms are 255, 0xff, 0377 and -255.
    static const char* const forms[] = {"%u", "0x%x", "0%o", "-%u"};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, forms[random() % 4], unsigned(random()));
    return std::string(buffer);
  };
  // Cases 0 to 4 drop, swap, copy or replace a token, 5 changes one character, and the last writes
  // a new line of one to five tokens. The swap may draw the same index twice and leave the line as
  // it was, and dropping the only token leaves it empty.
  switch (random() % 7) {
    case 0:
      if (!t.empty()) t.erase(t.begin() + long(random() % t.size()));
      break;
    case 1:
      if (t.size() > 1) std::swap(t[random() % t.size()], t[random() % t.size()]);
      break;
    case 2:
      if (!t.empty()) t.insert(t.begin() + long(random() % t.size()), t[random() % t.size()]);
      break;
    case 3:
      if (!t.empty()) t[random() % t.size()] = word();
      break;
    case 4:
      if (!t.empty()) t[random() % t.size()] = number();
      break;
    case 5: {
      // Characters changed inside a token.
      if (t.empty()) break;
      std::string& s = t[random() % t.size()];
      if (!s.empty()) s[random() % s.size()] = "/@:,()!\"\\>[]#?.-x0"[random() % 19];
      break;
    }
    default: {
      t.clear();
      int n = 1 + int(random() % 5);
      for (int i = 0; i < n; ++i) t.push_back(random() % 3 ? word() : number());
      break;
    }
  }
  std::string out;
  for (const std::string& s : t) out += (out.empty() ? "" : " ") + s;
  return out;
}

struct verdict {
  bool killed = false;
  bool timed_out = false;
  int status = 0;
  std::string errors;
};

verdict run_simulator(const std::string& tree, const std::string& program) {
  testlib::process_options options;
  options.timeout_seconds = 10;
  testlib::process_result r =
      testlib::run_process(ROBUSTNESS_SIM, {"--hw-file", tree, "--hw-info", program}, options);
  verdict v;
  v.status = r.status;
  v.errors = r.err;
  // The runner reports a signal as 128 + its number; a run past the
  // time limit is killed with SIGKILL.
  v.timed_out = r.status == 128 + SIGKILL;
  // A status of 139, that is 128 + 11 for a segmentation fault, counts as killed, while 137 = 128
  // + 9 counts as timed out. A sanitizer's exit status of 1 is neither, which is why the error
  // text is searched as well.
  v.killed = r.status < 0 || (r.status > 128 && !v.timed_out);
  return v;
}

// What only a host fault prints (sanitizer builds report and exit 1).
bool host_fault(const std::string& errors) {
  for (const char* mark :
       {"AddressSanitizer", "LeakSanitizer", "runtime error:", "assertion failed"})
    if (errors.find(mark) != std::string::npos) return true;
  return false;
}

TEST(DeviceTreeMutation, DamagedTreeFilesNeverCrashTheHost) {
  const sample& program = sample_named("exe");
  const std::string exe = scratch_dir() + "/tree-program.elf";
  write_file(exe, program.data);
  const std::string tree = scratch_dir() + "/damaged.tree";
  auto write_tree = [&](const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    write_file(tree, bytes(text.begin(), text.end()));
  };
  write_tree(kTree);
  // The text Quit Simulator is what the sweep counts as a refusal, so the undamaged tree must not
  // produce it.
  verdict clean = run_simulator(tree, exe);
  ASSERT_FALSE(clean.killed || clean.timed_out) << clean.errors;
  ASSERT_EQ(clean.errors.find("Quit Simulator"), std::string::npos) << clean.errors;

  std::mt19937 random(seed_for("device-tree"));
  const int count = rounds(150, 600);
  int refused = 0;
  for (int round = 0; round < count; ++round) {
    // Starting from the valid tree each round keeps damage from piling up.
    std::vector<std::string> lines = kTree;
    int damage = 1 + int(random() % 3);
    for (int i = 0; i < damage; ++i) {
      size_t at = random() % lines.size();
      // One time in four the damaged line is added ahead of the original, which stays; otherwise
      // it replaces it.
      if (random() % 4 == 0)
        lines.insert(lines.begin() + long(at), damaged_line(lines[at], random));
      else
        lines[at] = damaged_line(lines[at], random);
    }
    write_tree(lines);
    verdict v = run_simulator(tree, exe);
    // A timeout alone does not fail the round.
    if (v.killed || host_fault(v.errors)) {
      std::string text;
      for (const std::string& l : lines) text += l + "\n";
      FAIL() << "round " << round << ": host fault (status " << v.status << ")\n"
             << text << "\n"
             << v.errors.substr(0, 2000);
    }
    refused += v.errors.find("Quit Simulator") != std::string::npos;
  }
  // Both ends are checked: no refusals would mean the damage never reached the simulator's own
  // checks, and nothing but refusals would mean that no damaged tree was ever accepted.
  EXPECT_GT(refused, 0);
  EXPECT_LT(refused, count);
}

}  // namespace
