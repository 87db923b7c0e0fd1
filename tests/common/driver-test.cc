// The simulator executable from outside: usage, help, rejected options,
// memory options, and small AArch64 programs built with clang and lld that
// exit, fault, run under strict alignment, get interrupted or are stepped.
#include <gtest/gtest.h>

#include <csignal>

#include <optional>
#include <string>
#include <vector>

#include "tests/testlib/build.h"
#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

using result = testlib::process_result;

// Runs the program; with interrupt_after set, sends SIGINT once that text
// has appeared on its standard error.
result run(const std::string& program, const std::vector<std::string>& args,
           const char* interrupt_after = nullptr) {
  // The defaults of process_options apply except for the interrupt text; a null interrupt_after
  // means that no SIGINT is sent.
  testlib::process_options options;
  options.interrupt_after = interrupt_after;
  return testlib::run_process(program, args, options);
}

// The build must define FW_SIM_PATH and FW_STEP_PATH as strings. The second names the executable
// that StepNameRunsOneInstruction starts without any step option.
const std::string kSim = FW_SIM_PATH;
const std::string kStep = FW_STEP_PATH;

// Compared for equality with the whole of standard error, so one extra message there fails the
// tests that use it.
const char kUsage[] =
    "Usage: aarch64-sim [options] [VAR=VAL|--] program [program args]\n"
    "Run `aarch64-sim --help' for full list of options.\n";

// The guest programs are built once for the suite and shared by its tests, which only read them.
// They are linked at 0x1000, so the second instruction sits at 0x1004, the address that the fault
// messages quote.
class Driver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory has to exist before the first build, which puts its files under dir.
    scratch.emplace("fw-driver-");
    dir = scratch->path();
    build("exit3", ".global _start\n_start:\n  mov x0, #3\n  ret\n");
    // The load is the second instruction and reads 0x10000000, where the test expects no memory to
    // be mapped.
    build("unmapped",
          ".global _start\n_start:\n  mov x0, #0x10000000\n  ldr x1, [x0]\n  ret\n");
    // 0x2001 leaves a remainder of 1 when divided by 8, so the 8 byte load is misaligned.
    build("misaligned", ".global _start\n_start:\n  mov x0, #0x2001\n  ldr x1, [x0]\n  ret\n");
    // The branch to itself never ends, so this guest stops only when it is interrupted.
    build("spin", ".global _start\n_start:\n  nop\n1:\n  b 1b\n");
    build("nop_ret", ".global _start\n_start:\n  nop\n  nop\n  mov x0, #0\n  ret\n");
    // A .bss section has a size but no contents in the file, which leaves the loader nothing to
    // load.
    build("bss_only", ".section .bss\n.global _start\n_start:\n  .zero 16\n");
  }
  static void TearDownTestSuite() {
    // The directory is removed before the optional is reset; dir is a separate string and still
    // names it in the failure message.
    if (!scratch->remove()) ADD_FAILURE() << "cannot remove " << dir;
    scratch.reset();
  }
  // A failed ASSERT_EQ returns from this function only. SetUpTestSuite goes on with the next
  // guest, and the printed command shows which one failed.
  static void build(const std::string& name, const std::string& source) {
    std::string command;
    ASSERT_EQ(testlib::assemble_and_link(dir + "/" + name, source, "-Ttext=0x1000", &command), 0)
        << command;
  }
  static std::string guest(const std::string& name) { return dir + "/" + name; }
  // Optional, so that the directory is made in SetUpTestSuite and not during static
  // initialization.
  static inline std::optional<testlib::scratch_dir> scratch;
  static inline std::string dir;
};

TEST_F(Driver, NoProgramPrintsUsage) {
  // None of the four command lines names a program: no words, an option, a variable setting and a
  // bare separator. The first element spells out its type because the braced ones after it give
  // the compiler nothing to deduce the list's type from.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-v"}, {"FOO=1"}, {"--"}}) {
    result r = run(kSim, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kUsage);
  }
}

TEST_F(Driver, HelpExitsWithZero) {
  result r = run(kSim, {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\n  -v, --verbose               Verbose output\n"), std::string::npos);
  // The option text is 39 characters wide and passes the description column at 30, so its
  // description is expected on a line of its own behind 30 spaces.
  EXPECT_NE(r.out.find("\n  --memory-region ADDRESS,SIZE[,MODULO]\n" + std::string(30, ' ') +
                       "Add a memory region\n"),
            std::string::npos);
}

TEST_F(Driver, RejectedOptions) {
  result r = run(kSim, {"--endian=Little", guest("exit3")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Invalid endian specification `Little'\n");
  r = run(kSim, {"--bogus", guest("exit3")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "aarch64-sim: unrecognized option '--bogus'\n"
            "Use --help for a complete list of options.\n");
}

TEST_F(Driver, MemoryRegionsListedAndOverlapsRefused) {
  // The regions touch without overlapping: 0x10000000 + 0x1000 is 0x10001000, where the second
  // begins. No program is named, so the listing is followed by the usage text and status 1.
  result r = run(kSim, {"--memory-region", "0x10000000,0x1000", "--memory-region",
                        "0x10001000,0x10", "--memory-info"});
  EXPECT_EQ(r.out, "Memory maps:\n memory region 0x10000000,0x1000\n"
                   " memory region 0x10001000,0x10\n");
  EXPECT_EQ(r.err, kUsage);
  EXPECT_EQ(r.status, 1);
  // The second region starts on the last byte of the first, an overlap of one byte. Its own last
  // byte is 0x10000fff + 0x10 - 1 = 0x1000100e, as the message prints it.
  r = run(kSim, {"--memory-region", "0x10000000,0x1000", "--memory-region", "0x10000fff,0x10",
                 guest("exit3")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "memory map 0:0x10000fff..0x1000100e (16 bytes) overlaps "
            "0:0x10000000..0x10000fff (4096 bytes)\nQuit Simulator\n");
}

TEST_F(Driver, ExitThroughTheProgramStatusPrintsNoReport) {
  // The guest returns with 3 in x0, and that value becomes the exit status of the simulator.
  result r = run(kSim, {guest("exit3")});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err.find("program stopped"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("undefined state"), std::string::npos) << r.err;
}

TEST_F(Driver, FaultsStopWithTheirSignals) {
  // After a fault the exit status is the signal number. The description comes from strsignal, so
  // the expected text follows the host's wording.
  result r = run(kSim, {guest("unmapped")});
  EXPECT_EQ(r.status, 11);
  EXPECT_NE(r.err.find("core: 8 byte read to unmapped address 0x10000000 at 0x1004\n"
                       "program stopped with signal 11 (" +
                       std::string(strsignal(11)) + ").\n"),
            std::string::npos)
      << r.err;
  // The number 10 is the simulator's own, while the text is that of the host's SIGBUS, which has
  // another number on common Linux hosts. Looking up strsignal(10) here would give the wrong
  // description.
  r = run(kSim, {"--alignment=strict", guest("misaligned")});
  EXPECT_EQ(r.status, 10);
  EXPECT_NE(r.err.find("core: 8 byte misaligned read to address 0x2001 at 0x1004\n"
                       "program stopped with signal 10 (" +
                       std::string(strsignal(SIGBUS)) + ").\n"),
            std::string::npos)
      << r.err;
  // Without strict alignment the same load succeeds.
  r = run(kSim, {guest("misaligned")});
  EXPECT_EQ(r.err.find("program stopped"), std::string::npos) << r.err;
}

TEST_F(Driver, InterruptStopsTheRun) {
  // The instruction trace supplies the text to wait for, so SIGINT is sent only once the guest is
  // executing.
  result r = run(kSim, {"--trace-insn", guest("spin")}, "insn:");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("program stopped with signal 2 (" + std::string(strsignal(2)) + ").\n"),
            std::string::npos);
}

TEST_F(Driver, StepNameRunsOneInstruction) {
  // Run to its end, the guest would exit with 0; status 5 shows that it was stopped before that.
  result r = run(kStep, {guest("nop_ret")});
  EXPECT_EQ(r.status, 5);
  EXPECT_NE(r.err.find("program stopped with signal 5 (" + std::string(strsignal(5)) + ").\n"),
            std::string::npos)
      << r.err;
}

TEST_F(Driver, ProgramFileProblems) {
  result r = run(kSim, {"/nonexistent/prog"});
  EXPECT_EQ(r.status, 1);
  // Searching backwards from position 0 makes this a test for a prefix. The reason after the colon
  // is left open.
  EXPECT_EQ(r.err.rfind("aarch64-sim: can't open \"/nonexistent/prog\": ", 0), 0u) << r.err;
  // This needs assemble_and_link to leave the source beside the program: the file must open and
  // then fail to be recognized.
  r = run(kSim, {guest("exit3") + ".s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\" is not an object file: "), std::string::npos) << r.err;
  r = run(kSim, {guest("bss_only")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("aarch64-sim: no loadable sections \"" + guest("bss_only") + "\"\n"),
            std::string::npos)
      << r.err;
  // The guest itself is good and would give status 3, so status 1 comes from the sysroot alone.
  r = run(kSim, {"--sysroot=/nonexistent/root", guest("exit3")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("aarch64-sim: can't change directory to \"/nonexistent/root\"\n"),
            std::string::npos)
      << r.err;
}

}  // namespace
