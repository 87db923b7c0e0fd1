// The simulator's user-facing texts from outside, in tables: option errors
// and notices, command errors, listings, stop reports and exit statuses.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/conformance/sim-runner.h"

namespace {

using conformance::run_result;
using conformance::run_sim;
using conformance::run_step;

// Runs the simulator on small assembly programs and compares its standard output, standard error
// and exit status with tables of expected values. The suite hooks create one program set, which
// assembles sources on request and is shared by the tests; exit3 is built once and ends with
// status 3, so a 3 shows that a run got past option handling. Each test loops over its rows,
// appends a program where one is needed, calls run_sim or run_step, and labels failures with the
// row's name or arguments. Rows hold exact texts, so a change of wording in the simulator must be
// matched here.
const std::string kUsage =
    "Usage: aarch64-sim [options] [VAR=VAL|--] program [program args]\n"
    "Run `aarch64-sim --help' for full list of options.\n";

// Signal 10 is the debugger's number of a bus error.
std::string stop_line(int sig) {
  // The number is printed as given, but its description comes from the host's strsignal, where 10
  // may be a different signal; on Linux SIGBUS is 7. Thus stop_line(10) says 10 and describes a
  // bus error.
  return "program stopped with signal " + std::to_string(sig) + " (" +
         strsignal(sig == 10 ? SIGBUS : sig) + ").\n";
}

// Semihosting call `op` with a parameter block of the given words.
std::string semihost_program(int op, const std::string& words) {
  // X1 points at the block and W0 holds the operation, written in decimal, so 0x18 becomes #24. If
  // the call returns, the program exits with 0; any other status therefore comes from the call
  // itself. The words may name the label text, whose 1400 bytes of 'A' are enough for the longest
  // write the tables ask for, 1281 bytes.
  return ".global _start\n_start:\n  adr x1, blk\n  mov w0, #" + std::to_string(op) +
         "\n  hlt #0xf000\n  mov x0, #0\n  ret\n.data\n.balign 8\nblk: .quad " + words +
         "\ntext: .fill 1400, 1, 0x41\n";
}

class DriverTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The set must exist before exit3 is built, since build() goes through it.
    programs = new conformance::program_set;
    // Ends by BRK with W0 = 3.
    exit3 = programs->build("exit3", ".global _start\n_start:\n  mov x0, #3\n  brk #0\n");
  }
  static void TearDownTestSuite() {
    delete programs;
    programs = nullptr;
  }
  static std::string build(const std::string& name, const std::string& source) {
    return programs->build(name, source);
  }
  // Owned by the two suite hooks and null outside them, so build() may be used in test bodies but
  // not in static initialisers.
  static inline conformance::program_set* programs = nullptr;
  static inline std::string exit3;
};

// Options that refuse their argument: the exact message, nothing else, and
// start-up ends with status 1 before the program runs.
TEST_F(DriverTable, RefusedOptions) {
  // The rows are compared whole, so a message without a final newline is expected to lack it.
  // Several rows sit right at a limit: granularity 12 is no power of two, while 1 is one and must
  // fail on size instead. The single watchpoint created before "--watch-delete 2" has number 1, so
  // 2 is not found. In "-vx" the v is accepted and the complaint is about x alone.
  struct row {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"--environment=foo"}, "Invalid environment specification `foo'\n"},
      {{"--alignment=loose"}, "Invalid alignment specification `loose'\n"},
      {{"-E", "middle"}, "Invalid endian specification `middle'\n"},
      {{"--architecture=vax"}, "Architecture `vax' unknown\n"},
      {{"--env-set=FOO"}, "invalid syntax when setting env var `FOO': missing value"},
      {{"--model=fast"}, "unknown model `fast'\n"},
      {{"--model-info"}, "This target does not support any models\n"},
      {{"--info-model"}, "This target does not support any models\n"},
      {{"--trace=maybe"},
       "Argument `maybe' for `--trace' invalid, one of `on', `off', `yes', `no' expected\n"},
      {{"--trace-semantics=maybe"},
       "Argument `maybe' for `--trace-semantics' invalid, one of `on', `off', `yes', `no' "
       "expected\n"},
      {{"--profile-insn=2"},
       "Argument `2' for `--profile-insn' invalid, one of `on', `off', `yes', `no' expected\n"},
      {{"--trace-file=/nonexistent/dir/trace"},
       "Unable to open trace output file `/nonexistent/dir/trace'\n"},
      {{"--profile-file=/nonexistent/dir/prof"},
       "Unable to open profile output file `/nonexistent/dir/prof'\n"},
      {{"--profile-pc-granularity", "12"}, "PC profiling granularity not a power of two\n"},
      {{"--profile-pc-granularity", "1"}, "PC profiling granularity too small"},
      {{"--profile-pc-range", "0x1000"}, "--profile-pc-range missing BOUND argument\n"},
      {{"--profile-cpu-frequency", "20MHzX"},
       "Invalid argument for --profile-cpu-frequency: 20MHzX\n"},
      {{"--memory-fill", "256"}, "Missing fill value between 0 and 255\n"},
      {{"--memory-delete", "0x5000"}, "Memory at 0x5000 not found, not deleted\n"},
      {{"--delete-memory", "0x5000"}, "Memory at 0x5000 not found, not deleted\n"},
      {{"--memory-region", "0x10000000"}, "Missing size for memory-region\n"},
      {{"--memory-alias", "0x10000000"}, "Missing size for memory-region\n"},
      {{"--memory-mapfile", "/nonexistent"},
       "Cannot open file `/nonexistent': " + std::string(strerror(ENOENT)) + "\n"},
      {{"--memory-mapfile", "/dev/null", "--memory-mapfile", "/dev/null"},
       "Duplicate memory-mapfile option\n"},
      {{"--watch-delete", "7"}, "Watchpoint 7 not found\n"},
      {{"--watch-delete", "pc"}, "No PC watchpoints found\n"},
      {{"--watch-delete", "CLOCK"}, "No CLOCK watchpoints found\n"},
      {{"--watch-delete", "cycles"}, "No CYCLES watchpoints found\n"},
      {{"--watch-delete", "pcs"}, "Unknown watchpoint type `pcs'\n"},
      {{"--watch-pc-breakpoint", "0x1000", "--watch-delete", "2"}, "Watchpoint 2 not found\n"},
      // Unknown, ambiguous, argument-less and missing-argument options.
      {{"-Q"}, "aarch64-sim: unrecognized option '-Q'\nUse --help for a complete list of options.\n"},
      {{"-vx"}, "aarch64-sim: unrecognized option '-x'\nUse --help for a complete list of options.\n"},
      {{"--mem", "1"},
       "aarch64-sim: unrecognized option '--mem'\nUse --help for a complete list of options.\n"},
      {{"--verbose=3"},
       "aarch64-sim: unrecognized option '--verbose=3'\nUse --help for a complete list of "
       "options.\n"},
  };
  for (const row& r : rows) {
    std::vector<std::string> args = r.args;
    // The program goes last, after the options have taken their own arguments. Were the option
    // accepted, exit3 would run and give status 3 in place of 1.
    args.push_back(exit3);
    run_result got = run_sim(args);
    EXPECT_EQ(got.status, 1) << r.args[0];
    EXPECT_EQ(got.err, r.err) << r.args[0];
    EXPECT_EQ(got.out, "") << r.args[0];
  }
  // A required argument missing at the end of the line.
  for (const char* option : {"--memory-size", "-F", "--trace-file"}) {
    // No program is appended here, because its path would be taken as the missing argument.
    run_result got = run_sim({option});
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, "aarch64-sim: unrecognized option '" + std::string(option) +
                           "'\nUse --help for a complete list of options.\n");
  }
}

// Options and commands that only report: the run goes on to the program's
// own status.
TEST_F(DriverTable, NoticesLeaveTheRunGoing) {
  // Here err is just the start of standard error, unlike in the table of refused options. The rows
  // "memory-size" and "memory size" expect the same message: separate words of a command are
  // joined into one option name.
  struct row {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"-D"}, "Debugging not compiled in, `-D' ignored\n"},
      {{"--debug"}, "Debugging not compiled in, `-D' ignored\n"},
      {{"--debug-insn"}, "Debugging not compiled in, `--debug-insn' ignored\n"},
      {{"--debug-file", "dbg"}, "Debugging not compiled in, `--debug-file' ignored\n"},
      {{"--trace-debug"}, "Tracing debug support not compiled in, `--trace-debug' ignored\n"},
      {{"--profile-memory"}, "Memory profiling not compiled in, `--profile-memory' ignored\n"},
      {{"--do-command", "memory-size"}, "Command `memory-size' requires an argument\n"},
      {{"--do-command", "memory size"}, "Command `memory-size' requires an argument\n"},
      {{"--do-command", "info-memory now"}, "Command `info-memory' takes no arguments\n"},
      {{"--do-command", "memory-region 0x10000000,0x10 more"},
       "Command `memory-region' requires only one argument\n"},
      {{"--do-command", "trace-insn on off"},
       "Command `trace-insn' requires no more than one argument\n"},
      {{"--do-command", "frobnicate now"},
       "Unknown sim command: \"frobnicate now\".  Try \"sim help\".\n"},
  };
  for (const row& r : rows) {
    std::vector<std::string> args = r.args;
    args.push_back(exit3);
    run_result got = run_sim(args);
    // A 3 proves that exit3 ran to its BRK after the notice; a refused option would have ended
    // with 1.
    EXPECT_EQ(got.status, 3) << r.args.back();
    // rfind with position 0 can match at the start alone, so this is a starts-with test, and later
    // text is allowed.
    EXPECT_EQ(got.err.rfind(r.err, 0), 0u) << got.err;
  }
  // A command of options: every word is an option, and the program named
  // on the command line stays the one that runs.
  run_result got = run_sim({"--do-command", "--memory-region 0x10000000,0x10 --memory-info",
                            exit3, "arg"});
  EXPECT_EQ(got.status, 3);
  // The second option of the command lists the region made by the first, so the words are carried
  // out in order and share their effect.
  EXPECT_EQ(got.out, "Memory maps:\n memory region 0x10000000,0x10\n");
  got = run_sim({"--do-command", "-Q", exit3});
  // The same -Q that ends start-up with status 1 on the command line is not fatal inside a
  // command. Two complaints appear in turn: one from option parsing, then one saying that the
  // whole text is no known command.
  EXPECT_EQ(got.status, 3);
  EXPECT_EQ(got.err.rfind("aarch64-sim: unrecognized option '-Q'\n"
                          "Use --help for a complete list of options.\n"
                          "Unknown sim command: \"-Q\".  Try \"sim help\".\n",
                          0),
            0u)
      << got.err;
}

// Listings printed while the command line is read; with no program named
// the usage lines follow and start-up fails.
TEST_F(DriverTable, Listings) {
  // Options act in the order given, so a listing shows the state at its place in the line and a
  // repeated listing shows what a deletion did. Numbers are printed in hex whatever their input
  // form: 4Kb becomes 0x1000, 2k becomes 0x800, +500 becomes +0x1f4, and 010 is read as octal and
  // becomes 0x8. Watchpoints keep their numbers after a deletion: removing the pc ones, 1 and 4,
  // leaves 2, 3 and 5.
  struct row {
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      {{"--memory-info"}, "Memory maps:\n"},
      {{"--memory-alias", "0x10000000,0x1000,0x20000000,0x30000000", "--memory-region",
        "1:0x100@2,0x10%0x8", "--info-memory"},
       "Memory maps:\n memory alias 0x10000000,0x1000,0x20000000,0x30000000\n"
       " memory region 0x1:0x00000100@0x2,0x10%0x8\n"},
      {{"--memory-region", "0x10000000,0x10000,0x1000", "--memory-region",
        "0x20000000,4Kb%0x100", "--memory-region", "0x30000000,2k", "--memory-info"},
       "Memory maps:\n memory region 0x10000000,0x10000%0x1000\n"
       " memory region 0x20000000,0x1000%0x100\n memory region 0x30000000,0x800\n"},
      {{"--memory-region", "0x10000000,0x100", "--memory-region", "0x20000000,0x100",
        "--memory-delete", "0x10000000", "--memory-info", "--memory-delete", "ALL",
        "--memory-info"},
       "Memory maps:\n memory region 0x20000000,0x100\nMemory maps:\n"},
      {{"--memory-region", "0x10000000,0x100", "--memory-region", "2:0x20000000@1,0x1000%0x100",
        "--map-info"},
       "read maps:\n map 0x10000000,0x100\n map 0x2:0x20000000@0x1,0x1000%0x100\n"
       "write maps:\n map 0x10000000,0x100\n map 0x2:0x20000000@0x1,0x1000%0x100\n"
       "exec maps:\n map 0x10000000,0x100\n map 0x2:0x20000000@0x1,0x1000%0x100\n"},
      {{"--watch-info"}, "Watchpoints:\n"},
      {{"--watch-pc-breakpoint", "0x1000", "--watch-clock-int", "+500",
        "--watch-cycles-breakpoint", "100", "--watch-pc-int", "!0x1000,0x2000",
        "--watch-cycles-int", "+!010", "--watch-info", "--watch-delete", "pc", "--watch-info",
        "--watch-delete", "all", "--watch-info"},
       "Watchpoints:\n"
       "  1: watch pc breakpoint 0x1000\n"
       "  2: watch clock int +0x1f4\n"
       "  3: watch cycles breakpoint 0x64\n"
       "  4: watch pc int !0x1000,0x2000\n"
       "  5: watch cycles int +!0x8\n"
       "Watchpoints:\n"
       "  2: watch clock int +0x1f4\n"
       "  3: watch cycles breakpoint 0x64\n"
       "  5: watch cycles int +!0x8\n"
       "Watchpoints:\n"},
  };
  for (const row& r : rows) {
    run_result got = run_sim(r.args);
    EXPECT_EQ(got.out, r.out) << r.args.back();
    // Comparing all of standard error with the usage text also proves that none of the listing
    // options complained.
    EXPECT_EQ(got.err, kUsage) << r.args.back();
    EXPECT_EQ(got.status, 1) << r.args.back();
  }
  run_result got = run_sim({"--architecture-info"});
  // Just the first name is fixed here; the rest of the list is left open.
  EXPECT_EQ(got.out.rfind("Possible architectures: aarch64 ", 0), 0u) << got.out;
  EXPECT_EQ(got.out.back(), '\n');
  got = run_sim({"--info-target"});
  EXPECT_EQ(got.out.rfind("Possible targets: elf64-littleaarch64 ", 0), 0u) << got.out;
  EXPECT_NE(got.out.find(" binary "), std::string::npos) << got.out;
}

TEST_F(DriverTable, VersionAndVerbose) {
  run_result got = run_sim({"--version", exit3});
  // Status 0 shows that the process ended before exit3, which would have given 3.
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out.rfind("aarch64-sim ", 0), 0u) << got.out;
  EXPECT_EQ(got.out.find("This SIM was configured as:"), std::string::npos);
  EXPECT_EQ(got.err, "");
  // As a command the version does not end the process and adds the
  // configuration.
  got = run_sim({"--do-command", "version", exit3});
  // The run went on to exit3 after printing the version.
  EXPECT_EQ(got.status, 3);
  EXPECT_NE(got.out.find("\nThis SIM was configured as:\n"), std::string::npos) << got.out;
  // An unambiguous abbreviation of --verbose is accepted, in contrast to --mem in the refused
  // options, which could begin several names.
  got = run_sim({"--verb", exit3, "arg"});
  EXPECT_EQ(got.status, 3);
  // The echoed line names the program but leaves out its argument.
  EXPECT_EQ(got.out, "aarch64-sim " + exit3 + "\n");
  EXPECT_NE(got.err.find("Simulator Execution Speed\n\n"), std::string::npos) << got.err;
  got = run_sim({"-v", "--profile-core", exit3});
  EXPECT_NE(got.err.find("Summary profiling results:\n\nCORE Statistics\n\n  Total:  "),
            std::string::npos)
      << got.err;
}

// The bytes at v are 1 to 8 in ascending order, so the exit status tells which address was really
// read. A byte-wise load at v + 1 gives 0x05040302, whose low byte is 2; rounding down to v gives
// 0x04030201 and status 1. In strict mode the load stops the run with 10.
const std::string kMisalignedLoad =
    ".global _start\n_start:\n  adr x1, v\n  ldr w0, [x1, #1]\n  ret\n"
    ".data\n.balign 8\nv: .word 0x04030201, 0x08070605\n";

// How runs end: the exit status and the one report line on standard error.
TEST_F(DriverTable, StopsAndStatuses) {
  // A program that exits by itself gives the low eight bits of its status, so 300 becomes 300 -
  // 256 = 44. A run stopped by a signal gives the signal's number, which is why most stop rows
  // carry the same number in status and stop_line. The write rows straddle the length limit: 1280
  // bytes pass and 1281 stop the run. The two clock rows loop for ever, so the watchpoint alone
  // can end them; a breakpoint watch stops with 2 and an interrupt watch with 5.
  struct row {
    const char* name;
    std::string source;
    std::vector<std::string> options;
    int status;
    std::string err;  // must appear; "" means no stop report at all
    std::string out = "";
  } rows[] = {
      {"ret7", ".global _start\n_start:\n  mov x0, #7\n  ret\n", {}, 7, ""},
      {"halt", ".global _start\n_start:\n  .word 0xe0000000\n", {}, 5, stop_line(5)},
      {"notify", ".global _start\n_start:\n  .word 0xa0000005\n  mov x0, #9\n  ret\n",
       {"--trace-events"}, 9, "events:   Notify Insn encountered, type = 0x5\n"},
      {"callout", ".global _start\n_start:\n  .word 0xc0000001\n", {"--trace-events"}, 6,
       "events:    Callout\n" + stop_line(6)},
      {"unallocated", ".global _start\n_start:\n  .word 0\n", {"--trace-insn"}, 4,
       "exe addr 1000\n" + stop_line(4)},
      {"unimplemented", ".global _start\n_start:\n  ldaxp x0, x1, [sp]\n  ret\n", {}, 6,
       "SIM Error: Unimplemented instruction: 0xc87f87e0\n" + stop_line(6)},
      {"hlt1", ".global _start\n_start:\n  hlt #1\n", {}, 5, stop_line(5)},
      {"brk", ".global _start\n_start:\n  mov x0, #4\n  brk #0x12\n", {"--trace-events"}, 4,
       "events:    BRK [0x12]\n"},
      {"exit300", semihost_program(0x18, "0x20026, 300"), {}, 300 & 0xff, ""},
      {"exc", semihost_program(0x18, "0x20023, 0"), {"--trace-syscall"}, 2,
       "syscall:  Angel Exception: type 0x20023 state 0\n" + stop_line(2)},
      {"unknown_op", semihost_program(0x30, "0"), {"--trace-syscall"}, 5,
       "syscall:   HLT [Unknown angel 30]\n" + stop_line(5)},
      {"handle3", semihost_program(5, "3, text, 4"), {"--trace-syscall"}, 6,
       "syscall:   AngelSVC: Write: Unexpected file handle: 3\n" + stop_line(6)},
      {"long_write", semihost_program(5, "1, text, 1281"), {"--trace-syscall"}, 10,
       "syscall:   AngelSVC: Write: Suspiciously long write: 1281\n" + stop_line(10)},
      {"full_write", semihost_program(5, "1, text, 1280"), {}, 0, "", std::string(1280, 'A')},
      {"stderr_write", semihost_program(5, "2, text, 3"), {}, 0, "AAA"},
      {"misaligned", ".global _start\n_start:\n  mov x0, #0x2001\n  ldr x1, [x0]\n  ret\n",
       {"--alignment=strict"}, 10, stop_line(10)},
      {"watched", ".global _start\n_start:\n  nop\n  nop\n  nop\n  ret\n",
       {"--watch-pc-breakpoint", "0x1008"}, 2, stop_line(2)},
      {"watched_int", ".global _start\n_start:\n  nop\n  nop\n  nop\n  ret\n",
       {"--watch-cycles-int", "2"}, 5, stop_line(5)},
      // A load one byte past a word: byte-wise, from the word rounded down,
      // or refused.
      {"nonstrict", kMisalignedLoad, {}, 2, ""},
      {"forced", kMisalignedLoad, {"--alignment=forced"}, 1, ""},
      {"strict", kMisalignedLoad, {"--alignment=strict"}, 10,
       "core: 4 byte misaligned read to address "},
      {"clock_break", ".global _start\n_start:\n1:\n  b 1b\n", {"--watch-clock-breakpoint", "20"},
       2, stop_line(2)},
      {"clock_int", ".global _start\n_start:\n1:\n  b 1b\n", {"--watch-clock-int", "20"}, 5,
       stop_line(5)},
  };
  for (const row& r : rows) {
    std::string prog = build(r.name, r.source);
    // An empty path means that the build failed; going on would run the simulator without a usable
    // program.
    ASSERT_FALSE(prog.empty()) << r.name;
    std::vector<std::string> args = r.options;
    args.push_back(prog);
    run_result got = run_sim(args);
    EXPECT_EQ(got.status, r.status) << r.name;
    // Compared for every row, so the rows that leave out at its default also check that nothing
    // was printed.
    EXPECT_EQ(got.out, r.out) << r.name;
    if (r.err.empty()) {
      // Warnings or other text are tolerated here; the row just forbids a stop report.
      EXPECT_EQ(got.err.find("program stopped"), std::string::npos) << r.name << got.err;
    } else {
      EXPECT_NE(got.err.find(r.err), std::string::npos) << r.name << ": " << got.err;
    }
    // Exactly one report line, and the error line only without tracing.
    EXPECT_EQ(got.err.find("program stopped"), got.err.rfind("program stopped")) << r.name;
    // Looks at the first option alone, so a row that relies on this check must put its trace
    // option first. The "unimplemented" row has no options and is the one that expects the SIM
    // Error line.
    if (!r.options.empty() && r.options[0].rfind("--trace", 0) == 0) {
      EXPECT_EQ(got.err.find("SIM Error"), std::string::npos) << r.name;
    }
  }
}

// In the operating environment a stop other than an interrupt resumes the
// run; a stop that comes again before any instruction completes must end
// it instead of spinning for ever.
TEST_F(DriverTable, OperatingEnvironmentEndsAStopThatRepeats) {
  // The status doubles as the signal number passed to stop_line below. In op_unallocated one nop
  // completes before the first stop; the resumed run then meets the same word with no instruction
  // completed in between, and that second stop ends it.
  struct row {
    const char* name;
    std::string source;
    int status;
  } rows[] = {
      {"op_halt", ".global _start\n_start:\n  .word 0xe0000000\n", 5},
      {"op_unallocated", ".global _start\n_start:\n  nop\n  .word 0\n", 4},
      {"op_hlt", ".global _start\n_start:\n  hlt #2\n", 5},
      {"op_unknown", semihost_program(0x31, "0"), 5},
  };
  for (const row& r : rows) {
    std::string prog = build(r.name, r.source);
    ASSERT_FALSE(prog.empty()) << r.name;
    // Both ways of driving the simulator must end the repeating stop with the same status and
    // report.
    for (bool step : {false, true}) {
      std::vector<std::string> args{"--environment=operating", prog};
      run_result got = step ? run_step(args) : run_sim(args);
      EXPECT_EQ(got.status, r.status) << r.name << (step ? " stepped" : "");
      EXPECT_NE(got.err.find(stop_line(r.status)), std::string::npos) << r.name << got.err;
      EXPECT_EQ(got.err.find("program stopped"), got.err.rfind("program stopped")) << r.name;
    }
  }
  // Stops after progress still resume: a periodic watch interrupts the run
  // again and again, also right after the return to the marker, and the
  // program runs to its end.
  std::string prog = build("op_watched", ".global _start\n_start:\n  nop\n  nop\n  nop\n"
                                         "  nop\n  mov x0, #6\n  ret\n");
  // The program has six instructions and the watch fires every two cycles, so several
  // interruptions happen before the end. Status 6 is the program's own X0, which shows that no
  // resumption lost or repeated work that matters to it.
  run_result got = run_sim({"--environment=operating", "--watch-cycles-int", "+2", prog});
  EXPECT_EQ(got.status, 6);
  EXPECT_EQ(got.err.find("program stopped"), std::string::npos) << got.err;
  // Stepping without a watch must also reach the program's own exit.
  got = run_step({"--environment=operating", prog});
  EXPECT_EQ(got.status, 6);
}

// Memory options as the program sees them: it reads a byte back and exits
// with it.
TEST_F(DriverTable, MemoryOptionsSeenByTheProgram) {
  // Stores 55 at 0x10000005 and exits with the byte at `read`.
  auto store_and_read = [](const char* read) {
    // The address is pasted as text into a literal load, so it must be something the assembler
    // accepts. The store is at 0x10000000 + 5; a status of 55 therefore means that the address
    // read reaches the same byte.
    return std::string(".global _start\n_start:\n  mov x1, #0x10000000\n  mov w2, #55\n"
                       "  strb w2, [x1, #5]\n  ldr x3, =") +
           read + "\n  ldrb w0, [x3]\n  ret\n";
  };
  // Each program reads an address chosen for one option. 0x1000000f is the last byte of a 16-byte
  // region and is not stored to, so it shows the fill value. 0x30000005 is offset 5 seen through
  // the alias. 0x10003005 modulo 0x1000 is offset 5 again, but is a separate byte when no modulo
  // is given. 0x10000007 lies beside the stored byte and shows what the mapped file held.
  std::string first = build("read_first", store_and_read("0x1000000f"));
  std::string alias = build("read_alias", store_and_read("0x30000005"));
  std::string repeat = build("read_repeat", store_and_read("0x10003005"));
  std::string mapped = build("read_mapped", store_and_read("0x10000007"));
  ASSERT_FALSE(first.empty() || alias.empty() || repeat.empty() || mapped.empty());
  std::string map_file = programs->dir() + "/map";
  {
    // The size matters twice: a region given without a length works with this file, and the later
    // request for 0x2000 bytes must find it too short.
    std::string bytes(4096, '!');
    FILE* f = fopen(map_file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    // Closing writes out the buffered bytes before the simulator opens the file.
    fclose(f);
  }
  // The fill value applies to regions created after it, so the order of options decides the
  // result: fill then region gives 0xAA, region then fill leaves 0. In the second row
  // --memory-clear comes between the two and the region starts with zeros again. Both spellings of
  // the modulo, a third number or a % suffix, must behave alike.
  struct row {
    std::vector<std::string> args;
    int status;
  } rows[] = {
      {{"--memory-fill", "0xAA", "--memory-region", "0x10000000,0x10", first}, 0xAA},
      {{"--memory-fill", "0xAA", "--memory-clear", "--memory-region", "0x10000000,0x10", first},
       0},
      {{"--memory-region", "0x10000000,0x10", "--memory-fill", "7", first}, 0},
      {{"--memory-alias", "0x10000000,0x1000,0x20000000,0x30000000", alias}, 55},
      {{"--memory-region", "0x10000000,0x10000,0x1000", repeat}, 55},
      {{"--memory-region", "0x10000000,0x10000%0x1000", repeat}, 55},
      {{"--memory-region", "0x10000000,0x10000", repeat}, 0},
      {{"--memory-mapfile", map_file, "--memory-region", "0x10000000", mapped}, '!'},
      {{"--memory-mapfile", map_file, "--memory-region", "0x10000003,0x10", mapped}, '!'},
  };
  for (const row& r : rows) {
    run_result got = run_sim(r.args);
    // Printing args[1] relies on every row having at least two arguments.
    EXPECT_EQ(got.status, r.status) << r.args[0] << " " << r.args[1] << "\n" << got.err;
  }
  // The program's store went into the file.
  FILE* f = fopen(map_file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char head[8] = {};
  ASSERT_EQ(fread(head, 1, 8, f), 8u);
  fclose(f);
  // Offset 5 is where the program stores in a region at 0x10000000, so the 55 replacing '!' proves
  // that the mapping writes through to the file.
  EXPECT_EQ(head[5], 55);

  // 0x2000 is 8192 bytes, twice the 4096 in the file, so start-up must refuse the mapping rather
  // than run the program.
  run_result got = run_sim({"--memory-mapfile", map_file, "--memory-region", "0x10000000,0x2000",
                            first});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err,
            "Error, cannot confirm that mmap file is large enough (>= 8192 bytes)\n\n");
  // 0x1001 has two bits set and so cannot be a modulo; the message prints it in hex without a
  // prefix.
  got = run_sim({"--memory-region", "0x10000000,0x10000,0x1001", first});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err,
            "sim_core_attach - internal error - modulo 1001 not power of two\nQuit Simulator\n");
}

// Sections are loaded at their load addresses unless --load-vma is given;
// the last of the two options wins.
TEST_F(DriverTable, LoadAddresses) {
  // The third argument is a linker script that gives .data two addresses: the program looks for
  // val at 0x20000, while its load address is 0x30000. Loading by load address leaves zeros where
  // the program reads, so it exits with 0; loading by virtual address puts 42 there.
  std::string prog = programs->build(
      "lma", ".global _start\n.text\n_start:\n  ldr x1, =val\n  ldr x0, [x1]\n  ret\n"
             ".data\nval: .quad 42\n",
      "SECTIONS { . = 0x1000; .text : { *(.text*) } .data 0x20000 : AT(0x30000) { *(.data*) } }\n");
  ASSERT_FALSE(prog.empty());
  // The last two rows give the same options in opposite order, so their results differ only by
  // which one comes last.
  struct row {
    std::vector<std::string> options;
    int status;
  } rows[] = {
      {{}, 0},
      {{"--load-vma"}, 42},
      {{"--load-vma", "--load-lma"}, 0},
      {{"--load-lma", "--load-vma"}, 42},
  };
  for (const row& r : rows) {
    std::vector<std::string> args = r.options;
    args.push_back(prog);
    // The rows are told apart in a failure by their number of options, so the two rows with two
    // options share a label.
    EXPECT_EQ(run_sim(args).status, r.status) << r.options.size();
  }
}

// The verbose report of PC profiling, and gmon.out written into the working
// directory, which --sysroot sets.
TEST_F(DriverTable, PcProfileReport) {
  // Six instructions of 4 bytes take 0x18 bytes. The report's range ends at 0x1020 because 16
  // buckets of 2 bytes cover 0x20.
  std::string prog = build("pc_profile", ".global _start\n_start:\n  nop\n  nop\n  nop\n  nop\n"
                                         "  mov x0, #0\n  ret\n");
  ASSERT_FALSE(prog.empty());
  std::string cwd = programs->dir();
  // .text is 0x1000-0x1018: 16 buckets of 2 bytes; a sample every tick,
  // the last one at the return marker in the overflow bucket.
  run_result got = run_sim({"-v", "--profile-pc", "--profile-pc-frequency", "1",
                            "--sysroot=" + cwd, prog});
  EXPECT_EQ(got.status, 0);
  // Six samples fall in six places, so each has 1/6 or 16.7 percent. The bars are scaled to the
  // largest count, which gets 40 stars; with equal counts all are full.
  EXPECT_NE(got.err.find("Summary profiling results:\n\n"
                         "Program Counter Statistics:\n\n"
                         "  Total samples: 6\n"
                         "  Granularity: 2 bytes per bucket\n"
                         "  Size: 16 buckets\n"
                         "  Frequency: 1 cycles per sample\n"
                         "  Range: 0x1000 0x1020\n\n"
                         "  0x00001004:     1 16.7: ****************************************\n"
                         "  0x00001008:     1 16.7: ****************************************\n"
                         "  0x0000100c:     1 16.7: ****************************************\n"
                         "  0x00001010:     1 16.7: ****************************************\n"
                         "  0x00001014:     1 16.7: ****************************************\n"
                         "    overflow:     1 16.7: ****************************************\n"
                         "\nSimulator Execution Speed\n\n"),
            std::string::npos)
      << got.err;
  // Read before the second run below, which works in the same directory.
  FILE* f = fopen((cwd + "/gmon.out").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Larger than the expected file, so extra bytes would raise the count read above 44 and be
  // noticed. The 44 are a 12-byte header and 16 counters of 2 bytes.
  unsigned char gmon[64];
  size_t n = fread(gmon, 1, sizeof gmon, f);
  fclose(f);
  ASSERT_EQ(n, 44u);
  // Three little-endian words: the low address 0x1000, the high address 0x1020 and the total size
  // 44.
  const unsigned char header[12] = {0x00, 0x10, 0, 0, 0x20, 0x10, 0, 0, 44, 0, 0, 0};
  EXPECT_EQ(std::string((const char*)gmon, 12), std::string((const char*)header, 12));
  // A bucket's index is (address - 0x1000) / 2, so the samples at 0x1004 to 0x1014 land in buckets
  // 2 to 10. Odd buckets stay empty because instructions are 4 bytes apart. The overflow sample
  // has no counter in the file.
  for (int bucket = 0; bucket < 16; bucket++)
    EXPECT_EQ(gmon[12 + 2 * bucket] | gmon[13 + 2 * bucket] << 8,
              bucket >= 2 && bucket <= 10 && bucket % 2 == 0 ? 1 : 0)
        << bucket;

  // A given range, size and granularity; every second tick.
  got = run_sim({"-v", "--profile-pc-granularity", "8", "--profile-pc-range", "0x1000,0x1010",
                 "-F", "2", "--profile-pc-size", "2", "--sysroot=" + cwd, prog});
  // Ticks 2, 4 and 6 are sampled, at 0x1008, 0x1010 and the return marker. The upper bound is
  // exclusive, so 0x1010 counts as overflow together with the marker: 2 of 3 samples, or 66.7
  // percent. The single sample at 0x1008 is half the largest count and gets 20 of the 40 stars.
  EXPECT_NE(got.err.find("  Total samples: 3\n"
                         "  Granularity: 8 bytes per bucket\n"
                         "  Size: 2 buckets\n"
                         "  Frequency: 2 cycles per sample\n"
                         "  Range: 0x1000 0x1010\n\n"
                         "  0x00001008:     1 33.3: ********************\n"
                         "    overflow:     2 66.7: ****************************************\n"),
            std::string::npos)
      << got.err;
}

}  // namespace
