// Command-line scan, end-of-options rules, help layout, textual commands
// and the standard options.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/common/fw-test-util.h"

namespace {

// Copies a null-terminated vector. A null pointer counts as empty, so a program_argv or
// program_envp that was not set can be passed in.
std::vector<std::string> to_strings(char** v) {
  std::vector<std::string> out;
  for (; v != nullptr && *v != nullptr; ++v) out.emplace_back(*v);
  return out;
}

// Compares the whole NAME=value entry, so the value has to match too. An environment that was not
// set contains nothing.
bool env_has(sim_state* sd, const std::string& entry) {
  for (char** e = sd->program_envp; e != nullptr && *e != nullptr; ++e)
    if (entry == *e) return true;
  return false;
}

// Counts entries by prefix. Callers include the equals sign, since "FOO" alone would count FOOD=3
// as well.
int env_count(sim_state* sd, const std::string& prefix) {
  int n = 0;
  for (char** e = sd->program_envp; e != nullptr && *e != nullptr; ++e)
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) == 0) ++n;
  return n;
}

// Scans the words as a command line of an instance opened without a
// program (naming one would make the open inspect it).
class scanned {
 public:
  // The members are set up before this body runs, so the instance is already open here. The first
  // word stands for the program's own name and the null pointer ends the vector, as in main.
  explicit scanned(std::initializer_list<const char*> words) {
    std::vector<char*> argv{const_cast<char*>("aarch64-sim")};
    for (const char* w : words) argv.push_back(const_cast<char*>(w));
    argv.push_back(nullptr);
    if (t_.sd() != nullptr) result_ = sim_options_parse_argv(t_.sd(), argv.data());
  }
  // Null when either the open or the scan failed, so a single check in a test covers both.
  sim_state* sd() { return result_ == SIM_OUTCOME_OK ? t_.sd() : nullptr; }
  test_instance& instance() { return t_; }

 private:
  test_instance t_{std::initializer_list<const char*>{}};
  sim_outcome result_ = SIM_OUTCOME_FAIL;
};

TEST(OptionScan, WordsAfterTheOptionsNameProgramArgumentsAndEnvironment) {
  {
    // Words of the form NAME=value before the program go into its environment. The first other
    // word is the program, and everything from there on is its argument vector, with the program
    // name as first element.
    scanned t({"-v", "FOO=1", "BAR=2", "prog", "a", "b"});
    ASSERT_NE(t.sd(), nullptr);
    EXPECT_EQ(t.sd()->verbose, 1);
    EXPECT_STREQ(t.sd()->program_name, "prog");
    EXPECT_EQ(to_strings(t.sd()->program_argv), (std::vector<std::string>{"prog", "a", "b"}));
    EXPECT_TRUE(env_has(t.sd(), "FOO=1"));
    EXPECT_TRUE(env_has(t.sd(), "BAR=2"));
  }
  {
    // After -- the next word is the program even if it looks like an assignment, and no
    // environment is built.
    scanned t({"--", "FOO=1", "prog"});
    ASSERT_NE(t.sd(), nullptr);
    EXPECT_STREQ(t.sd()->program_name, "FOO=1");
    EXPECT_EQ(t.sd()->program_envp, nullptr);
  }
  {
    // An assignment alone is a valid command line that names no program.
    scanned t({"FOO=1"});
    ASSERT_NE(t.sd(), nullptr);
    EXPECT_EQ(t.sd()->program_name, nullptr);
    EXPECT_TRUE(env_has(t.sd(), "FOO=1"));
  }
  {
    // --argv0 replaces only the first argument the program sees. The name used to find the program
    // stays "prog".
    scanned t({"--argv0", "zz", "prog", "a"});
    ASSERT_NE(t.sd(), nullptr);
    EXPECT_STREQ(t.sd()->program_name, "prog");
    EXPECT_EQ(to_strings(t.sd()->program_argv), (std::vector<std::string>{"zz", "a"}));
  }
  {
    // A word that is no option ends the scan: later options belong to the program.
    scanned t({"prog", "-v"});
    ASSERT_NE(t.sd(), nullptr);
    EXPECT_EQ(t.sd()->verbose, 0);
    EXPECT_EQ(to_strings(t.sd()->program_argv), (std::vector<std::string>{"prog", "-v"}));
  }
}

TEST(OptionScan, ShortClustersPrefixesAndArguments) {
  {
    // --verb is enough because no other option starts that way, and the argument of -E may be
    // attached to the letter.
    test_instance t({"--verb", "-Ebig", "--alignment", "strict"});
    ASSERT_NE(t.sd(), nullptr);
    EXPECT_EQ(t.sd()->verbose, 1);
    EXPECT_EQ(sim_alignment, STRICT_ALIGNMENT);
  }
  {
    // In a cluster, an option that takes an argument comes last and uses the following word, so L
    // belongs to -E.
    test_instance t({"-vE", "L", "--trace-core=on"});
    ASSERT_NE(t.sd(), nullptr);
    EXPECT_EQ(t.sd()->verbose, 1);
    EXPECT_EQ(sim_target_byte_order, SIM_LITTLE_ENDIAN);
    EXPECT_NE(t.cpu()->trace.flags[SIM_TRACE_CORE], 0);
  }
}

// The words that follow the program name, and the complete text expected on the error stream.
struct rejected_case {
  std::vector<const char*> words;
  const char* message;
};

class OptionRejected : public ::testing::TestWithParam<rejected_case> {};

TEST_P(OptionRejected, OpenFailsWithTheMessage) {
  const rejected_case& c = GetParam();
  capture_table cb;
  // The open is called directly because the test needs the text of a failed open and the bare
  // result. The global settings are reset on both sides of it.
  reset_framework_settings();
  std::vector<char*> argv{const_cast<char*>("aarch64-sim")};
  for (const char* w : c.words) argv.push_back(const_cast<char*>(w));
  argv.push_back(nullptr);
  sim_state* sd = sim_instance_open(SIM_OPEN_MODE_STANDALONE, &cb.table, nullptr, argv.data());
  EXPECT_EQ(sd, nullptr);
  EXPECT_EQ(cb.err, c.message);
  reset_framework_settings();
}

// An unknown option, a missing argument, an argument that is not wanted and an ambiguous prefix
// all end in the same message. A bad value gets past the scan and is reported by the option
// itself. Values are matched by case: "Little" is refused although "little" is accepted.
INSTANTIATE_TEST_SUITE_P(
    Words, OptionRejected,
    ::testing::Values(
        rejected_case{{"--bogus", "prog"},
                      "aarch64-sim: unrecognized option '--bogus'\n"
                      "Use --help for a complete list of options.\n"},
        rejected_case{{"-x"},
                      "aarch64-sim: unrecognized option '-x'\n"
                      "Use --help for a complete list of options.\n"},
        rejected_case{{"--endian"},
                      "aarch64-sim: unrecognized option '--endian'\n"
                      "Use --help for a complete list of options.\n"},
        rejected_case{{"--verbose=1"},
                      "aarch64-sim: unrecognized option '--verbose=1'\n"
                      "Use --help for a complete list of options.\n"},
        // "--mem" is a prefix of several memory options.
        rejected_case{{"--mem", "prog"},
                      "aarch64-sim: unrecognized option '--mem'\n"
                      "Use --help for a complete list of options.\n"},
        rejected_case{{"--endian=Little", "prog"}, "Invalid endian specification `Little'\n"},
        rejected_case{{"--environment=kernel"}, "Invalid environment specification `kernel'\n"},
        rejected_case{{"--alignment=loose"}, "Invalid alignment specification `loose'\n"},
        rejected_case{{"--env-set=FOO"},
                      "invalid syntax when setting env var `FOO': missing value"},
        rejected_case{{"--model", "fast"}, "unknown model `fast'\n"},
        rejected_case{{"--model-info"}, "This target does not support any models\n"},
        rejected_case{{"--architecture=vax"}, "Architecture `vax' unknown\n"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The short and the long spelling of each order must lead to the same setting.
TEST(StandardOptions, EndianChoices) {
  struct {
    const char* arg;
    sim_byte_order order;
  } cases[] = {{"--endian=L", SIM_LITTLE_ENDIAN}, {"--endian=little", SIM_LITTLE_ENDIAN},
               {"--endian=B", SIM_BIG_ENDIAN}, {"--endian=big", SIM_BIG_ENDIAN}};
  for (const auto& c : cases) {
    test_instance t({c.arg});
    ASSERT_NE(t.sd(), nullptr) << c.arg;
    EXPECT_EQ(sim_target_byte_order, c.order) << c.arg;
  }
}

TEST(StandardOptions, EnvironmentEdits) {
  // Setting FOO twice leaves one entry with the later value. Unsetting FO must touch neither FOO
  // nor FOOD, so names are compared in full and not by prefix.
  test_instance t({"--env-set=FOO=1", "--env-set=FOO=2", "--env-set=FOOD=3", "--env-unset=FO",
                   "--env-set=ZAP=1", "--env-unset=ZAP"});
  ASSERT_NE(t.sd(), nullptr);
  EXPECT_EQ(env_count(t.sd(), "FOO="), 1);
  EXPECT_TRUE(env_has(t.sd(), "FOO=2"));
  EXPECT_TRUE(env_has(t.sd(), "FOOD=3"));
  EXPECT_EQ(env_count(t.sd(), "ZAP="), 0);

  // Options apply in order: the clear drops whatever was there before, and the set after it adds
  // the only entry left.
  test_instance cleared({"--env-clear", "--env-set=ONLY=1"});
  ASSERT_NE(cleared.sd(), nullptr);
  EXPECT_EQ(to_strings(cleared.sd()->program_envp), (std::vector<std::string>{"ONLY=1"}));
}

TEST(StandardOptions, SettingsAndNotices) {
  // This uses a scan after the open, because the settings are checked as the options leave them,
  // before any settling. An empty sysroot is accepted, and -D gives a notice without failing the
  // scan.
  scanned s({"--sysroot=", "--load-vma", "--environment=operating", "-D", "--target", "binary"});
  ASSERT_NE(s.sd(), nullptr);
  test_instance& t = s.instance();
  EXPECT_STREQ(sim_sysroot, "");
  // --load-vma clears the flag, which is 1 by default, as the plain instance below shows.
  EXPECT_EQ(t.sd()->load_at_lma, 0);
  EXPECT_EQ(t.sd()->environment, OPERATING_ENVIRONMENT);
  EXPECT_STREQ(t.sd()->target_name, "binary");
  EXPECT_EQ(t.err(), "Debugging not compiled in, `-D' ignored\n");

  // Settling turns the unset environment into the user environment.
  test_instance plain({});
  ASSERT_NE(plain.sd(), nullptr);
  EXPECT_EQ(plain.sd()->environment, USER_ENVIRONMENT);
  EXPECT_EQ(plain.sd()->load_at_lma, 1);
  EXPECT_EQ(sim_alignment, NONSTRICT_ALIGNMENT);
  EXPECT_EQ(sim_stdio_mode, SIM_STDIO_CONSOLE);
}

// Help entries of a table of the test's own.
sim_outcome count_handler(sim_state*, sim_processor*, int, const char*, int);
// Counts the calls of the handler, to show which of two entries with the same name was chosen.
int handler_calls = 0;
sim_outcome count_handler(sim_state*, sim_processor*, int, const char*, int) {
  ++handler_calls;
  return SIM_OUTCOME_OK;
}

// The first two names give the length of their descriptions, 49 and 50 characters, on either side
// of the wrapping limit. "verbose" repeats a standard option name, and the long name is too wide
// for the name column. The entry of nulls ends the table.
const sim_option help_table[] = {
    {"fortynine", SIM_NO_ARGUMENT, nullptr, 1, 0, nullptr,
     "abcdefghij abcdefghij abcdefghij abcdefghij abcde", count_handler, nullptr},
    {"fifty", SIM_NO_ARGUMENT, nullptr, 2, 0, nullptr,
     "abcdefghij abcdefghij abcdefghij abcdefghij abcdef", count_handler, nullptr},
    {"verbose", SIM_NO_ARGUMENT, nullptr, 3, 0, nullptr, "Shadowing entry", count_handler,
     nullptr},
    {"a-much-longer-option-name", SIM_REQUIRED_ARGUMENT, nullptr, 4, 0, "X", "Long", count_handler,
     nullptr},
    {nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

// Clears earlier output first, so the result is the help text alone.
std::string help_of(test_instance& t) {
  t.out().clear();
  sim_options_print_help(t.sd(), 0);
  return t.out();
}

TEST(Help, StandardLayout) {
  test_instance t({});
  ASSERT_NE(t.sd(), nullptr);
  std::string help = help_of(t);
  // rfind with position 0 requires the help to begin with these lines.
  EXPECT_EQ(help.rfind("Usage: aarch64-sim [options] [VAR=VAL|--] program [program args]\n"
                       "Options:\n",
                       0),
            0u);
  // Descriptions start at column 30. The names here take 15 characters and are padded with 15
  // spaces.
  EXPECT_NE(help.find("\n  -v, --verbose               Verbose output\n"), std::string::npos);
  // These names run past column 30, so the description moves to a line of its own, indented by 30
  // spaces.
  EXPECT_NE(help.find("\n  -E B|big|L|little, --endian B|big|L|little\n" + std::string(30, ' ') +
                      "Set endianness\n"),
            std::string::npos);
  // An optional argument is shown in brackets, attached to the short letter and after an equals
  // sign for the long name.
  EXPECT_NE(help.find("\n  -p[on|off], --profile[=on|off]\n" + std::string(30, ' ')),
            std::string::npos);
  // Synonyms print with their entry, hidden entries not at all.
  EXPECT_NE(help.find("  --architecture-info, --info-architecture\n" + std::string(30, ' ') +
                      "List supported architectures\n"),
            std::string::npos);
  // One entry stands for both choices. The separate --load-vma is accepted on a command line but
  // stays hidden here.
  EXPECT_NE(help.find("  --load-{lma,vma}"), std::string::npos);
  EXPECT_EQ(help.find("--load-vma"), std::string::npos);
  // The names take 22 characters and the padding is still written up to column 30, although no
  // text follows on that line.
  EXPECT_NE(help.find("  --do-command COMMAND        \n"), std::string::npos);
  EXPECT_NE(help.find("  --memory-size <size>[in bytes, Kb (k suffix), Mb (m suffix) or Gb "
                      "(g suffix)]\n" +
                      std::string(30, ' ') + "Add memory at address zero\n"),
            std::string::npos);
  EXPECT_NE(help.find("\nNote: Depending on the simulator configuration some options\n"
                      "      may not be applicable\n\n"
                      "VAR=VAL         Environment variables to set.  Ignored if -- is used.\n"
                      "program args    Arguments to pass to simulated program.\n"
                      "                Note: Very few simulators support this.\n"),
            std::string::npos);
}

TEST(Help, WrappingAndFirstNameWins) {
  test_instance t({});
  ASSERT_NE(t.sd(), nullptr);
  // The table is added to a working instance, so its entries compete with the standard ones.
  sim_options_add_table(t.sd(), nullptr, help_table);
  std::string help = help_of(t);
  const std::string col(30, ' ');
  // Two spaces, two dashes and nine letters are 13 characters. From column 30 the 49 characters of
  // text end at column 79 and stay on one line.
  EXPECT_NE(help.find("  --fortynine" + std::string(30 - 13, ' ') +
                      "abcdefghij abcdefghij abcdefghij abcdefghij abcde\n"),
            std::string::npos);
  // One more character no longer fits. The text breaks at the last space, and the final word
  // continues at column 30.
  EXPECT_NE(help.find("  --fifty" + std::string(30 - 9, ' ') +
                      "abcdefghij abcdefghij abcdefghij abcdefghij\n" + col + "abcdef\n"),
            std::string::npos);
  // With its argument this name takes 31 characters, one more than the column allows, so the
  // description starts on the next line.
  EXPECT_NE(help.find("  --a-much-longer-option-name X\n" + col + "Long\n"), std::string::npos);
  // The newer table is nearer the head: its "verbose" is shown and parsed.
  EXPECT_NE(help.find("  --verbose" + std::string(30 - 11, ' ') + "Shadowing entry\n"),
            std::string::npos);
  EXPECT_EQ(help.find("Verbose output"), std::string::npos);

  // The scan must reach the handler of the new table once. The standard handler does not run, so
  // the verbose setting stays 0.
  handler_calls = 0;
  char* argv[] = {const_cast<char*>("x"), const_cast<char*>("--verbose"), nullptr};
  EXPECT_EQ(sim_options_parse_argv(t.sd(), argv), SIM_OUTCOME_OK);
  EXPECT_EQ(handler_calls, 1);
  EXPECT_EQ(t.sd()->verbose, 0);
}

TEST(Commands, WordsMatchOptionNames) {
  test_instance t({});
  ASSERT_NE(t.sd(), nullptr);
  // Removes the default region at address zero, so the region added next is the only one and can
  // be checked as the head of the list.
  sim_command_execute(t.sd(), "memory-delete all");
  // Words separated by spaces are joined to match an option name, so "memory size" finds
  // memory-size. The result 1 says that the command was recognised.
  EXPECT_EQ(sim_options_parse_command(t.sd(), "memory size 0x100"), 1);
  ASSERT_NE(t.sd()->memopt_regions, nullptr);
  EXPECT_EQ(t.sd()->memopt_regions->size, 0x100u);

  // Known commands with the wrong number of arguments. They still return 1, since the name was
  // found, and the fault is told only by the message.
  struct {
    const char* text;
    const char* message;
  } usage[] = {
      {"memory-size", "Command `memory-size' requires an argument\n"},
      {"memory-size 1 2", "Command `memory-size' requires only one argument\n"},
      {"info-memory now", "Command `info-memory' takes no arguments\n"},
      {"trace core on off", "Command `trace-core' requires no more than one argument\n"},
  };
  for (const auto& c : usage) {
    t.err().clear();
    EXPECT_EQ(sim_options_parse_command(t.sd(), c.text), 1) << c.text;
    EXPECT_EQ(t.err(), c.message) << c.text;
  }

  t.out().clear();
  // A synonym gives the same listing as memory-info, and it confirms that only the region of 0x100
  // bytes is left.
  sim_command_execute(t.sd(), "info memory");
  EXPECT_EQ(t.out(), "Memory maps:\n memory region 0x00000000,0x100\n");

  t.err().clear();
  // The same words through the execute call: a name that no option matches is reported with the
  // text as given.
  sim_command_execute(t.sd(), "frobnicate");
  EXPECT_EQ(t.err(), "Unknown sim command: \"frobnicate\".  Try \"sim help\".\n");
}

TEST(Commands, OptionTextLeavesTheProgramAlone) {
  // A command that starts with "-" is a list of options; nested commands
  // terminate and the program named on the command line stays.
  scanned t({"--do-command=--do-command=-v", "prog", "a"});
  ASSERT_NE(t.sd(), nullptr);
  EXPECT_EQ(t.sd()->verbose, 1);
  EXPECT_STREQ(t.sd()->program_name, "prog");
  EXPECT_EQ(to_strings(t.sd()->program_argv), (std::vector<std::string>{"prog", "a"}));

  // On a command line "other" would name the program. In a command it is passed over, and the
  // program named earlier stays.
  EXPECT_EQ(sim_options_parse_command(t.sd(), "--alignment=forced other"), 1);
  EXPECT_EQ(sim_alignment, FORCED_ALIGNMENT);
  EXPECT_STREQ(t.sd()->program_name, "prog");
}

TEST(Commands, HelpAsCommandReturns) {
  test_instance t({});
  ASSERT_NE(t.sd(), nullptr);
  // Coming back from this call is part of the test, since the --help option would end the process.
  sim_command_execute(t.sd(), "help");
  // Commands are shown without their short letters and dashes.
  EXPECT_NE(t.out().find("\n  verbose" + std::string(21, ' ') + "Verbose output\n"),
            std::string::npos)
      << t.out();
}

TEST(Commands, Completion) {
  test_instance t({});
  ASSERT_NE(t.sd(), nullptr);
  const char* text = "memory-s";
  // The result is a null-terminated array. The caller owns both the array and each string in it.
  char** names = sim_options_complete(t.sd(), text, text);
  EXPECT_EQ(to_strings(names), (std::vector<std::string>{"memory-size"}));
  // The strings are freed before the array, because the array holds the only pointers to them.
  for (char** p = names; *p != nullptr; ++p) free(*p);
  free(names);
  // When nothing matches, the result is a null pointer and not an empty array, so there is nothing
  // to free.
  EXPECT_EQ(sim_options_complete(t.sd(), "zzz", "zzz"), nullptr);
}

// Each open runs in a child process, since a successful --help or --version does not return. The
// suite name ends in DeathTest, which makes gtest run it before the ordinary suites.
TEST(ModulesDeathTest, HelpAndVersionExitInStandAloneMode) {
  EXPECT_EXIT({ test_instance t({"--help"}); }, ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT({ test_instance t({"--version"}); }, ::testing::ExitedWithCode(0), "");
}

}  // namespace
