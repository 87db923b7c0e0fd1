// Exiting allocation: the out-of-memory report and exit status, the zero
// size rules, formatted allocation and its size estimate, the exit hook,
// and removal of regular files and links only.
#include "support/alloc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <regex>

#include "tests/support/subprocess.h"

namespace {

// Exercises allocation helpers that end the process when they fail. Calls meant to fail run in a
// child process, and the test then reads its exit code and error text; the others run here and
// free what they get. The program name and the exit hook are set only inside such children, so the
// remaining tests run without them. The variadic wrapper passes its arguments on as a va_list,
// which lets the size estimate be compared with hand-computed sums.
uint32_t estimate(const char *format, ...) {
  va_list args;
  va_start(args, format);
  uint32_t n = format_length_estimate(format, args);
  va_end(args);
  return n;
}

TEST(Alloc, OutOfMemoryReportWithoutProgramName) {
  child_result r = run_in_child([] { malloc_or_exit(SIZE_MAX); });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 1);
  // The total varies from run to run, so only its form is fixed. regex_match has to cover the
  // whole error text, so any further output fails the test. The number is SIZE_MAX for a 64-bit
  // size_t.
  std::regex expected(
      "\nout of memory allocating 18446744073709551615 bytes after a total "
      "of [0-9]+ bytes\n");
  EXPECT_TRUE(std::regex_match(r.error_text, expected)) << r.error_text;
}

TEST(Alloc, OutOfMemoryReportWithProgramNameAndHook) {
  child_result r = run_in_child([] {
    alloc_set_program_name("sim");
    exit_hook = [](int status) { fprintf(stderr, "hook %d\n", status); };
    // SIZE_MAX - 8 gives a number unlike the one in the first test, ending in 607 and not 615.
    void *p = realloc_or_exit(malloc_or_exit(16), SIZE_MAX - 8);
    fprintf(stderr, "returned %p\n", p);  // must not be reached
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 1);
  // The hook's line must come after the report, and with status 1.
  std::regex expected(
      "\nsim: out of memory allocating 18446744073709551607 bytes after a "
      "total of [0-9]+ bytes\nhook 1\n");
  EXPECT_TRUE(std::regex_match(r.error_text, expected)) << r.error_text;
}

TEST(Alloc, CallocFailureReportsTheProduct) {
  // 2^20 * 2^40 = 2^60 bytes: the product still fits in size_t, so it can be reported exactly, but
  // no such block can be had.
  child_result r = run_in_child([] { calloc_or_exit(1u << 20, 1ull << 40); });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.error_text.find("\nout of memory allocating 1152921504606846976 "
                              "bytes"),
            std::string::npos)
      << r.error_text;
}

TEST(Alloc, ZeroSizesGiveUsableBlocks) {
  char *a = static_cast<char *>(malloc_or_exit(0));
  // The write shows that a request for 0 bytes still gives at least one usable byte.
  a[0] = 'x';
  char *b = static_cast<char *>(realloc_or_exit(nullptr, 0));
  b[0] = 'y';
  // Either factor may be zero; the block must still have a first byte, and it must be cleared.
  for (auto [count, size] : {std::pair<size_t, size_t>{0, 16}, {16, 0}}) {
    unsigned char *c =
        static_cast<unsigned char *>(calloc_or_exit(count, size));
    EXPECT_EQ(c[0], 0);
    free(c);
  }
  free(a);
  free(b);
}

TEST(Alloc, ReallocKeepsContents) {
  char *p = static_cast<char *>(malloc_or_exit(4));
  // Four bytes, so that the terminator is copied too and the string comparison below is valid.
  memcpy(p, "abc", 4);
  // The block may move when it grows, so the old pointer is replaced at once.
  p = static_cast<char *>(realloc_or_exit(p, 1 << 20));
  EXPECT_STREQ(p, "abc");
  free(p);
}

TEST(Alloc, MemdupZeroFillsTheTail) {
  const unsigned char src[3] = {0xaa, 0xbb, 0xcc};
  // Copies 3 bytes into a block of 8.
  unsigned char *p = static_cast<unsigned char *>(memdup_or_exit(src, 3, 8));
  const unsigned char expected[8] = {0xaa, 0xbb, 0xcc, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(p, expected, 8), 0);
  free(p);
  char *s = strdup_or_exit("text");
  EXPECT_STREQ(s, "text");
  free(s);
}

TEST(Alloc, FormatLengthEstimateExamples) {
  // Format length plus terminator (3), 30 for the conversion and the length of the string (3): 36.
  EXPECT_EQ(estimate("%s", "abc"), 36u);
  // 6 for the format, 30 for the conversion, 5 for the width, 2 for the precision and 308, the
  // largest decimal exponent of a double: 351.
  EXPECT_EQ(estimate("%5.2f", 3.14159), 351u);
  EXPECT_EQ(estimate("no conversions"), 15u);
  // A negative width taken from the arguments means left alignment, so its magnitude 7 is what
  // counts.
  EXPECT_EQ(estimate("%*d", -7, 1), 4u + 7 + 30);
  // The whole string counts (6) although the precision lets only 3 characters through: the
  // estimate may be too high.
  EXPECT_EQ(estimate("%.*s", 3, "abcdef"), 5u + 3 + 30 + 6);
  EXPECT_EQ(estimate("%Lf", 1.0L), 4u + 30 + 4932);
  // Arguments after a long and a size_t are still found in order.
  EXPECT_EQ(estimate("%ld%zu%s", 1L, size_t{2}, "xy"), 9u + 90 + 2);
}

TEST(Alloc, AsprintfMatchesTheCLibrary) {
  struct {
    const char *format;
    std::string expected;
  } cases[] = {
      {"%s-%d", "abc-42"},
      {"%08.3f|%-5s|%x", "0003.142|ab   |ff"},
      {"%%%c%%", "%z%"},
      {"%lld %zu", "-9000000000 77"},
  };
  // The formats come from the table, so the compiler cannot check them: the arguments must be kept
  // in step with it by hand.
  char *a = asprintf_or_exit(cases[0].format, "abc", 42);
  char *b = asprintf_or_exit(cases[1].format, 3.14159, "ab", 255);
  char *c = asprintf_or_exit(cases[2].format, 'z');
  // -9000000000 does not fit in 32 bits, so a truncated argument would show.
  char *d = asprintf_or_exit(cases[3].format, -9000000000LL, size_t{77});
  EXPECT_EQ(a, cases[0].expected);
  EXPECT_EQ(b, cases[1].expected);
  EXPECT_EQ(c, cases[2].expected);
  EXPECT_EQ(d, cases[3].expected);
  free(a);
  free(b);
  free(c);
  free(d);
}

TEST(Alloc, AsprintfNeverOverrunsOnConversionsTheEstimateMisses) {
  // 'j' is no modifier the estimate knows; a long text behind it must
  // still fit.
  std::string long_text(5000, 'q');
  // The text is far longer than the allowance for one conversion, so a block sized without it
  // would be too small.
  char *p = asprintf_or_exit("%jd %s", intmax_t{-1}, long_text.c_str());
  EXPECT_EQ(std::string(p), "-1 " + long_text);
  free(p);
  char *q = asprintf_or_exit("%a", 1.0);
  char expected[64];
  // The exact form of %a is left to the C library, so the expected text comes from there.
  snprintf(expected, sizeof expected, "%a", 1.0);
  EXPECT_STREQ(q, expected);
  free(q);
}

TEST(Alloc, ExitWithHookRunsTheHookWithTheStatus) {
  child_result r = run_in_child([] {
    exit_hook = [](int status) { fprintf(stderr, "status %d", status); };
    exit_with_hook(7);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 7);
  // The exact match shows that the hook ran once and that nothing else was printed.
  EXPECT_EQ(r.error_text, "status 7");
}

TEST(Alloc, ErrnoText) {
  EXPECT_STREQ(errno_text(ENOENT), strerror(ENOENT));
}

TEST(Alloc, UnlinkRegularFileRemovesOnlyFilesAndLinks) {
  scratch_dir dir;
  std::string file = dir.write("file", "data");
  std::string target = dir.write("target", "data");
  std::string link = dir.file("link");
  std::string dangling = dir.file("dangling");
  std::string subdir = dir.file("sub");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(symlink(dir.file("nowhere").c_str(), dangling.c_str()), 0);
  ASSERT_EQ(mkdir(subdir.c_str(), 0700), 0);

  EXPECT_EQ(unlink_regular_file(file.c_str()), 0);
  EXPECT_NE(access(file.c_str(), F_OK), 0);
  EXPECT_EQ(unlink_regular_file(link.c_str()), 0);
  struct stat st;
  // lstat looks at the link itself. access follows links, so for the dangling one it would fail
  // even if the link were still there.
  EXPECT_NE(lstat(link.c_str(), &st), 0);
  EXPECT_EQ(access(target.c_str(), F_OK), 0) << "the link's target stays";
  EXPECT_EQ(unlink_regular_file(dangling.c_str()), 0);
  EXPECT_NE(lstat(dangling.c_str(), &st), 0);

  // A directory is refused with 1 and stays; a missing path gives 1 as well, so the result does
  // not tell the two apart.
  EXPECT_EQ(unlink_regular_file(subdir.c_str()), 1);
  EXPECT_EQ(access(subdir.c_str(), F_OK), 0);
  EXPECT_EQ(unlink_regular_file(dir.file("missing").c_str()), 1);
}

}  // namespace
