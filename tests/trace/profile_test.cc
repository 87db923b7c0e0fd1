// Profile options, PC bucket layout, sampling, the report and gmon.out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/sim-profile.h"
#include "tests/trace/sim-fixture.h"

namespace trace_test {
namespace {

using ProfileTest = SimTest;

// Follows the profiler from option text to output: frequency and option parsing, the PC bucket
// layout, sampling through the event queue, the text report and the binary gmon.out. Tests that
// need buckets parse their options first and then call start, after which the buckets exist and
// can be filled by a scripted run or by hand. sim_instance_info then produces the report and the
// file. The byte order of the file comes from the global sim_target_byte_order, which the file and
// report tests set for themselves.
TEST(ProfileFrequency, Texts) {
  // Suffixes ignore case and scale by powers of 1000, and the unit may be cut short, as in 3KH for
  // 3000. 5000000000 does not fit in 32 bits, so it shows that the value is kept in 64.
  const struct {
    const char* text;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"20MHz", true, 20000000}, {"20mhz", true, 20000000}, {"3k", true, 3000},
      {"3KH", true, 3000},       {"1000", true, 1000},      {"5000000000", true, 5000000000},
      {"", true, 0},             {"20MHzX", false, 0},      {"20G", false, 0},
      {"1.5M", false, 0},        {"12Hzz", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting at 99 makes the empty text prove that the parser stored its 0.
    uint64_t v = 99;
    EXPECT_EQ(sim_profile_parse_frequency(c.text, &v), c.ok);
    if (c.ok) EXPECT_EQ(v, c.value);
  }
}

TEST_F(ProfileTest, OptionsAndTheirMessages) {
  // A granularity of 1 is a power of two and so gets its own message, while 0 shares the one for
  // 12. The memory option only prints a note, and parsing still succeeds.
  const struct {
    std::vector<std::string> args;
    sim_outcome outcome;
    std::string message;
  } cases[] = {
      {{"--profile-pc-granularity=12"}, SIM_OUTCOME_FAIL,
       "PC profiling granularity not a power of two\n"},
      {{"--profile-pc-granularity=1"}, SIM_OUTCOME_FAIL, "PC profiling granularity too small"},
      {{"--profile-pc-granularity=0"}, SIM_OUTCOME_FAIL,
       "PC profiling granularity not a power of two\n"},
      {{"--profile-pc-granularity=2147483648"}, SIM_OUTCOME_FAIL,
       "PC profiling granularity not a power of two\n"},
      {{"--profile-pc-range=0x1000"}, SIM_OUTCOME_FAIL,
       "--profile-pc-range missing BOUND argument\n"},
      {{"--profile-cpu-frequency=20MHzX"}, SIM_OUTCOME_FAIL,
       "Invalid argument for --profile-cpu-frequency: 20MHzX\n"},
      {{"--profile-insn=maybe"}, SIM_OUTCOME_FAIL,
       "Argument `maybe' for `--profile-insn' invalid, one of `on', `off', `yes', `no' "
       "expected\n"},
      {{"--profile-file=/nonexistent-dir/p.txt"}, SIM_OUTCOME_FAIL,
       "Unable to open profile output file `/nonexistent-dir/p.txt'\n"},
      {{"--profile-memory"}, SIM_OUTCOME_OK,
       "Memory profiling not compiled in, `--profile-memory' ignored\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // The cases share one simulator instance, so text left by the previous one has to go.
    cap.err.clear();
    EXPECT_EQ(parse(c.args), c.outcome);
    EXPECT_EQ(cap.err, c.message);
  }
}

TEST_F(ProfileTest, OptionsSetTheSettings) {
  // The granularity is kept as a shift: 1073741824 is 1 << 30, giving 30. The range accepts C
  // number prefixes, so the bound 010000 is octal, 4096.
  ASSERT_EQ(parse({"-p", "--profile-cpu-frequency=20MHz", "--profile-pc-granularity=1073741824",
                   "-F", "100", "-S", "64", "--profile-pc-range=0x1000,010000"}),
            SIM_OUTCOME_OK);
  const sim_profile_settings& p = cpu->profile;
  for (int c : {SIM_PROFILE_INSN, SIM_PROFILE_MEMORY, SIM_PROFILE_MODEL, SIM_PROFILE_CORE,
                SIM_PROFILE_PC})
    EXPECT_TRUE(p.flags[c]) << c;
  EXPECT_EQ(p.any, 1);
  EXPECT_EQ(p.cpu_frequency, 20000000u);
  EXPECT_EQ(p.pc_shift, 30u);
  EXPECT_EQ(p.pc_frequency, 100u);
  EXPECT_EQ(p.pc_size, 64u);
  EXPECT_EQ(p.pc_start, 0x1000u);
  EXPECT_EQ(p.pc_end, 010000u);
  ASSERT_EQ(parse({"--profile=off"}), SIM_OUTCOME_OK);
  EXPECT_EQ(p.any, 1);  // the PC category is still on
  ASSERT_EQ(parse({"--profile-pc=no"}), SIM_OUTCOME_OK);
  EXPECT_EQ(p.any, 0);
}

// One layout to check: the options, the .text bounds to plant, where two zeros mean no .text, and
// the expected bucket count, shift and range.
struct layout_case {
  std::vector<std::string> args;
  uint64_t text_start, text_end;
  uint32_t size, shift, start, end;
};

TEST(ProfileLayout, BucketsFromTheOptions) {
  // In the first case 0x800 bytes of .text over the default 16 buckets give 0x80 bytes each, shift
  // 7. In the third, 0x100 bytes over 3 buckets round up to 0x80 each, so the end moves to 0x1000
  // + 3 * 0x80 = 0x1180. With size and granularity both given, 4 * 16 bytes put the end at 0x2040,
  // short of the .text end. Without .text, 16 buckets of 1 << 28 bytes reach 1 << 32, which is 0
  // in 32 bits.
  const layout_case cases[] = {
      {{"--profile-pc"}, 0x400000, 0x400800, 16, 7, 0x400000, 0x400800},
      {{"--profile-pc-granularity=4", "--profile-pc-range=0x1000,0x2000"}, 0, 0, 1024, 2,
       0x1000, 0x2000},
      {{"--profile-pc-size=3", "--profile-pc-range=0x1000,0x1100"}, 0, 0, 3, 7, 0x1000, 0x1180},
      {{"--profile-pc-size=4", "--profile-pc-granularity=16"}, 0x2000, 0x2100, 4, 4, 0x2000,
       0x2040},
      // No .text: the whole 32-bit space.
      {{"--profile-pc"}, 0, 0, 16, 28, 0, 0},
      {{"--profile-pc-granularity=256"}, 0, 0, 0x200000, 8, 0, 0},
      // Size 1 without .text used to divide by zero.
      {{"--profile-pc-size=1"}, 0, 0, 1, 31, 0, 0},
  };
  for (const layout_case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Each case needs a fresh simulator, so the fixture is created and driven by hand inside a
    // plain TEST. TestBody is pure virtual in the base and must be defined to make an object.
    struct Case : SimTest {
      void TestBody() override {}
    } t;
    t.SetUp();
    ASSERT_EQ(t.parse(c.args), SIM_OUTCOME_OK);
    // The bounds are planted before start so that the layout can draw on them; no program is
    // loaded to supply them.
    t.sd->text_start = c.text_start;
    t.sd->text_end = c.text_end;
    t.start();
    const sim_profile_settings& p = t.cpu->profile;
    EXPECT_EQ(p.pc_size, c.size);
    EXPECT_EQ(p.pc_shift, c.shift);
    EXPECT_EQ(p.pc_start, c.start);
    EXPECT_EQ(p.pc_end, c.end);
    EXPECT_EQ(p.pc_frequency, 257u);
    EXPECT_NE(p.pc_buckets, nullptr);
    t.TearDown();
  }
}

TEST_F(ProfileTest, SamplesLandInBucketsAndOverflow) {
  ASSERT_EQ(parse({"--profile-pc-granularity=4", "--profile-pc-range=0x1000,0x2000",
                   "--profile-pc-frequency=10"}),
            SIM_OUTCOME_OK);
  start();
  // 50 ticks at 0x1008, then 30 at 0xFFC (below the range).
  EXPECT_EQ(run([](int64_t i) { return i < 50 ? 0x1008 : 0xffc; }, 80), -1);
  const sim_profile_settings& p = cpu->profile;
  // (0x1008 - 0x1000) >> 2 selects bucket 2, and 50 ticks at one sample per 10 give 5. The 30
  // ticks outside the range give 3 in the extra slot after the last bucket, at index pc_size,
  // which is 0x1000 / 4 = 1024.
  EXPECT_EQ(p.pc_buckets[2], 5u);
  EXPECT_EQ(p.pc_buckets[1024], 3u);
  uint64_t total = 0;
  for (uint32_t i = 0; i <= p.pc_size; ++i) total += p.pc_buckets[i];
  EXPECT_EQ(total, 8u);
  // The stored tag follows every re-arm: it is the entry now queued.
  bool queued = false;
  for (sim_event_entry* e = sd->events.queue; e != nullptr; e = e->next)
    queued |= e == p.pc_event;
  EXPECT_TRUE(queued);
}

// Gives each test a temporary current directory, because gmon.out is written to a relative path.
class GmonTest : public ProfileTest {
 protected:
  std::string old_dir, dir;
  void SetUp() override {
    ProfileTest::SetUp();
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_dir = cwd;
    char tmpl[] = "/tmp/gmon-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void TearDown() override {
    ProfileTest::TearDown();
    // rmdir takes only an empty directory, so the file goes first, and the process steps back to
    // its old directory before the removal.
    std::remove((dir + "/gmon.out").c_str());
    EXPECT_EQ(chdir(old_dir.c_str()), 0);
    rmdir(dir.c_str());
  }
};

// Builds the value from single bytes, so the result does not depend on the host's byte order. The
// uint8_t casts keep bytes of 0x80 and above from being sign-extended.
uint32_t le32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
         uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}
uint16_t le16(const std::string& s, size_t at) {
  return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8);
}

TEST_F(GmonTest, FileHeaderAndSaturatedCounts) {
  sim_target_byte_order = SIM_LITTLE_ENDIAN;
  ASSERT_EQ(parse({"--profile-pc-size=4", "--profile-pc-range=0x400000,0x400100"}),
            SIM_OUTCOME_OK);
  start();
  uint32_t* b = cpu->profile.pc_buckets;
  // Counts take 16 bits in the file, so 70000 must come out clamped to 0xffff rather than wrapped
  // to 4464.
  b[0] = 70000;
  b[1] = 2;
  b[3] = 0xffff;
  b[4] = 9;  // overflow: not written
  sim_instance_info(sd, 1);
  const std::string g = slurp("gmon.out");
  // Three 32-bit header words, then one 16-bit count for each of the four buckets.
  ASSERT_EQ(g.size(), 12u + 2 * 4);
  EXPECT_EQ(le32(g, 0), 0x400000u);
  EXPECT_EQ(le32(g, 4), 0x400100u);
  // The third header word is the size of the whole file: 8 bytes of counts plus the 12-byte
  // header, 20.
  EXPECT_EQ(le32(g, 8), 2 * 4 + 12u);
  EXPECT_EQ(le16(g, 12), 0xffff);
  EXPECT_EQ(le16(g, 14), 2);
  EXPECT_EQ(le16(g, 16), 0);
  EXPECT_EQ(le16(g, 18), 0xffff);
}

TEST_F(GmonTest, BigEndianTargetsWriteBigEndianWords) {
  sim_target_byte_order = SIM_BIG_ENDIAN;
  ASSERT_EQ(parse({"--profile-pc-size=2", "--profile-pc-range=0x10,0x20"}), SIM_OUTCOME_OK);
  start();
  cpu->profile.pc_buckets[1] = 0x102;
  sim_instance_info(sd, 0);
  // The byte order is a global shared by the tests, so it is put back before an assertion can
  // leave the function.
  sim_target_byte_order = SIM_LITTLE_ENDIAN;
  const std::string g = slurp("gmon.out");
  ASSERT_EQ(g.size(), 16u);
  // The explicit length is needed because the expected bytes contain NULs. The last word is again
  // the file size, 2 * 2 + 12 = 0x10.
  EXPECT_EQ(g.substr(0, 12), std::string("\0\0\0\x10\0\0\0\x20\0\0\0\x10", 12));
  EXPECT_EQ(g.substr(12), std::string("\0\0\x01\x02", 4));
}

TEST_F(GmonTest, Report) {
  sim_target_byte_order = SIM_LITTLE_ENDIAN;
  ASSERT_EQ(parse({"--profile-pc-size=2", "--profile-pc-range=0x1000,0x1008",
                   "--profile-model", "--profile-core", "--profile-cpu-frequency=500"}),
            SIM_OUTCOME_OK);
  start();
  sim_profile_settings& p = cpu->profile;
  // 30 and 10 of 40 samples make 75.0 and 25.0 percent. The largest count gets the full bar of 40
  // stars, and 10 gets 40 * 10 / 30, rounded down to 13. Index 2 equals pc_size, so it is the
  // overflow slot.
  p.pc_buckets[0] = 30;
  p.pc_buckets[2] = 10;
  // 5 accesses against a largest count of 12345 come to less than one star, so the write line ends
  // with an empty bar.
  p.core_counts[SIM_CORE_READ_MAP] = 12345;
  p.core_counts[SIM_CORE_WRITE_MAP] = 5;
  p.taken_branches = 1234567;
  // Drops anything printed during parsing and start, leaving only the report to search.
  cap.err.clear();
  sim_instance_info(sd, 1);
  const std::string& r = cap.err;
  const std::string bar40(40, '*');
  EXPECT_NE(r.find("Summary profiling results:\n\n"), std::string::npos);
  EXPECT_NE(r.find("CORE Statistics\n\n  Total:  12,350 accesses\n\n"
                   "      read:    12,345: " + bar40 + "\n"
                   "     write:         5: \n\n"),
            std::string::npos)
      << r;
  EXPECT_NE(r.find("Model (none) Timing Information\n\n"
                   "  Taken branches:                  1,234,567\n"),
            std::string::npos)
      << r;
  EXPECT_NE(r.find("  Total cycles (*approximate*):    0\n\n"), std::string::npos) << r;
  EXPECT_NE(r.find("Program Counter Statistics:\n\n"
                   "  Total samples: 40\n"
                   "  Granularity: 4 bytes per bucket\n"
                   "  Size: 2 buckets\n"
                   "  Frequency: 257 cycles per sample\n"
                   "  Range: 0x1000 0x1008\n\n"
                   "  0x00001000:    30 75.0: " + bar40 + "\n"
                   "    overflow:    10 25.0: *************\n\n"),
            std::string::npos)
      << r;
  EXPECT_NE(r.find("Simulator Execution Speed\n\n"), std::string::npos) << r;
  EXPECT_NE(r.find("  Simulated cpu frequency: 500.00 Hz\n"
                   "  Simulated execution time: 0.00 seconds\n"),
            std::string::npos)
      << r;
}

}  // namespace
}  // namespace trace_test
