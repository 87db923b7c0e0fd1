// The help text from outside: its frame, the option and command forms of
// entries (short letters, optional arguments, synonyms, hidden entries),
// the description column and the wrapping of long help texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/conformance/sim-runner.h"

namespace {

using conformance::run_result;
using conformance::run_sim;

// Descriptions start at column 30, counted from zero, so a continuation line is 30 spaces and then
// text. With its two-space indent, the --model-info entry is 28 columns wide and still shares its
// line. The --memory-info entry is 30 columns wide, so its description moves to the next line.
const std::string kPad(30, ' ');

// The program path cannot be opened, so status 0 and an empty error stream show that help ends the
// run before the program is looked at. --he checks that a shortened long option is accepted.
TEST(Help, FrameAndStatus) {
  for (const char* option : {"--help", "-h", "--he"}) {
    run_result got = run_sim({option, "/nonexistent/program"});
    EXPECT_EQ(got.status, 0) << option;
    EXPECT_EQ(got.err, "") << option;
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // that the output begins with this text.
    EXPECT_EQ(got.out.rfind("Usage: aarch64-sim [options] [VAR=VAL|--] program [program args]\n"
                            "Options:\n  -t[on|off], --trace[=on|off]\n",
                            0),
              0u)
        << got.out.substr(0, 200);
    // The first newline ends the last option entry and the second makes the blank line before the
    // note.
    const std::string tail =
        "\n\nNote: Depending on the simulator configuration some options\n"
        "      may not be applicable\n\n"
        "VAR=VAL         Environment variables to set.  Ignored if -- is used.\n"
        "program args    Arguments to pass to simulated program.\n"
        "                Note: Very few simulators support this.\n";
    // The subtraction below is unsigned. For output shorter than the tail it would wrap to a huge
    // position and substr would throw.
    ASSERT_GE(got.out.size(), tail.size());
    EXPECT_EQ(got.out.substr(got.out.size() - tail.size()), tail);
  }
}

TEST(Help, EntryLayout) {
  run_result got = run_sim({"--help"});
  ASSERT_EQ(got.status, 0);
  // Whole lines (each begins after a newline), in the order given.
  const std::vector<std::string> lines = {
      "  -t[on|off], --trace[=on|off]\n" + kPad + "Trace useful things\n",
      "  --trace-disasm[=on|off]     Disassemble instructions (slower, but more\n" + kPad +
          "accurate)\n",
      "  --trace-semantics[=on|off]  Perform ALU, FPU, VPU, MEMORY, and BRANCH tracing\n",
      "  --trace-file FILE NAME      Specify tracing output file\n",
      "  -p[on|off], --profile[=on|off]\n" + kPad + "Perform profiling\n",
      "  -F PC PROFILE FREQUENCY, --profile-pc-frequency PC PROFILE FREQUENCY\n" + kPad +
          "Specified PC profiling frequency\n",
      "  --watch-cycles-ACTION [+]COUNT\n" + kPad +
          "Watch the simulator, take ACTION in COUNT cycles\n" + kPad +
          "(`+' for every COUNT cycles), ACTION is int\n" + kPad + "breakpoint\n",
      "  --watch-pc-ACTION [!]ADDRESS\n" + kPad +
          "Watch the PC, take ACTION when matches ADDRESS\n" + kPad +
          "(in range ADDRESS,ADDRESS), `!' negates test\n",
      "  --watch-clock-ACTION [+]MILLISECONDS\n" + kPad +
          "Watch the clock, take ACTION after MILLISECONDS\n" + kPad +
          "(`+' for every MILLISECONDS)\n",
      "  --watch-delete IDENT|all|pc|cycles|clock\n" + kPad + "Delete a watchpoint\n",
      "  --memory-delete ADDRESS|all, --delete-memory ADDRESS\n" + kPad +
          "Delete memory at ADDRESS (all addresses)\n",
      "  --memory-size <size>[in bytes, Kb (k suffix), Mb (m suffix) or Gb (g suffix)]\n" +
          kPad + "Add memory at address zero\n",
      "  --memory-info, --info-memory\n" + kPad + "List configurable memory regions\n",
      "  --model-info, --info-model  List selectable models\n",
      "  -v, --verbose               Verbose output\n",
      "  -E B|big|L|little, --endian B|big|L|little\n" + kPad + "Set endianness\n",
      "  --do-command COMMAND        \n",
      "  --architecture-info, --info-architecture\n" + kPad + "List supported architectures\n",
      "  --load-{lma,vma}            Use VMA or LMA addresses when loading image\n" + kPad +
          "(default LMA)\n",
      "  --env-clear                 Clear the program's environment\n",
  };
  // Each search starts where the previous entry was found, which is what checks the order. Other
  // entries may stand between the listed ones.
  size_t at = 0;
  for (const std::string& line : lines) {
    size_t found = got.out.find("\n" + line, at);
    EXPECT_NE(found, std::string::npos) << line;
    // Steps over the leading newline only. The entry's own last newline must stay ahead of the
    // search, because it is also the leading newline of an entry that follows directly. A missing
    // entry leaves the position alone, so the later ones are still checked.
    if (found != std::string::npos) at = found + 1;
  }
  // Hidden and generated entries have no line of their own.
  for (const char* hidden : {"--load-vma", "--watch-pc-int", "--watch-cycles-breakpoint"})
    EXPECT_EQ(got.out.find(hidden), std::string::npos) << hidden;
  // Synonyms may appear after the comma on the main entry's line, as --delete-memory does, so only
  // a line that starts with one is an error. The hidden names above must not appear anywhere.
  for (const char* synonym : {"\n  --info-target", "\n  --delete-memory", "\n  --info-model"})
    EXPECT_EQ(got.out.find(synonym), std::string::npos) << synonym;
}

TEST(Help, CommandForm) {
  // As a command the help does not end the run, shows no short letters and
  // no leading dashes.
  run_result got = run_sim({"--do-command", "help", "/nonexistent/program"});
  // This status and the message checked at the end show that the run went on to open the program,
  // whereas --help returns 0 without trying.
  EXPECT_EQ(got.status, 1);
  // Without the short letter and the dashes the form takes 16 columns instead of 30, so the
  // description now fits on the same line after 14 spaces.
  EXPECT_NE(got.out.find("\nOptions:\n  trace[=on|off]              Trace useful things\n"),
            std::string::npos)
      << got.out.substr(0, 300);
  EXPECT_NE(got.out.find("\n  verbose                     Verbose output\n"), std::string::npos);
  // Still 43 columns wide without its dashes, so the description stays on its own line.
  EXPECT_NE(got.out.find("\n  profile-pc-frequency PC PROFILE FREQUENCY\n" + kPad +
                         "Specified PC profiling frequency\n"),
            std::string::npos);
  // Dropping four dashes narrows this entry from 30 columns to 26, which brings its description up
  // beside it.
  EXPECT_NE(got.out.find("\n  memory-info, info-memory    List configurable memory regions\n"),
            std::string::npos);
  // Looks only at the start of entry lines, since the usage line and the closing note contain
  // dashes of their own.
  EXPECT_EQ(got.out.find("\n  -"), std::string::npos);
  EXPECT_EQ(got.err.rfind("aarch64-sim: can't open \"/nonexistent/program\": ", 0), 0u) << got.err;
}

}  // namespace
