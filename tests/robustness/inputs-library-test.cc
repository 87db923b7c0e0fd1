// The library's side of reading inputs.  Names read from inputs as its
// reports print them: the escape itself (control bytes, malformed and
// invisible UTF-8, the cases that must stay as they are, and that escaping
// twice changes nothing), and the printf engine's %s, %pA and %pB on
// damaged names, including a %s whose precision bounds a text without a
// terminator and messages held while a format is probed.  And a directory
// opened for reading, which is refused as what it is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "objfile/qel.h"
#include "samples.h"

namespace {

TEST(InputsLibrary, NamesArePrintableAndEscapingTwiceChangesNothing) {
  struct {
    const char *label;
    std::string name, shown;
  } cases[] = {
      {"plain", "main.o", "main.o"},
      {"backslash and quotes stay", "a\\b'c\"", "a\\b'c\""},
      {"newline, tab, return", "a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {"escape sequence", "\x1b[31mred", "\\x1b[31mred"},
      {"NUL inside", std::string("a\0b", 3), "a\\x00b"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"UTF-8 letters stay", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"lone high bytes", "\xff\xfe", "\\xff\\xfe"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"cut short at the end", "ok\xe2\x82", "ok\\xe2\\x82"},
      {"C1 control U+0085", "a\xc2\x85" "b", "a\\xc2\\x85b"},
      {"right-to-left override", "x\xe2\x80\xaey", "x\\xe2\\x80\\xaey"},
      {"zero-width space", "x\xe2\x80\x8by", "x\\xe2\\x80\\x8by"},
      {"byte-order mark", "\xef\xbb\xbfx", "\\xef\\xbb\\xbfx"},
      // Format characters print as nothing wherever they stand.
      {"Arabic number sign U+0601", ".d\xd8\x81!", ".d\\xd8\\x81!"},
      {"soft hyphen U+00AD", "a\xc2\xad" "b", "a\\xc2\\xadb"},
      {"language tag U+E0041", "x\xf3\xa0\x81\x81", "x\\xf3\\xa0\\x81\\x81"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(qel_escape_name(c.name), c.shown);
    EXPECT_EQ(qel_name_needs_escape(c.name), c.name != c.shown);
    EXPECT_EQ(qel_escape_name(c.shown), c.shown);
    EXPECT_FALSE(qel_name_needs_escape(c.shown));
  }
}

int append_printer(void *stream, const char *format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  static_cast<std::string *>(stream)->append(buffer);
  return n;
}

std::string engine(const char *format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  _qel_doprnt(append_printer, &text, format, args);
  va_end(args);
  return text;
}

std::vector<std::string> reports;
void capture(const char *format, va_list args) {
  std::string text;
  _qel_doprnt(append_printer, &text, format, args);
  reports.push_back(text);
}

struct captured_reports {
  qel_report_handler previous = qel_set_report_handler(capture);
  captured_reports() { reports.clear(); }
  ~captured_reports() { qel_set_report_handler(previous); }
};

TEST(InputsLibrary, TheReportEngineEscapesFileSectionAndTextArguments) {
  // A member of an archive and one of its sections, both named by a
  // damaged input.
  qel *archive = _qel_new_file_record();
  qel *member = _qel_new_file_record();
  ASSERT_TRUE(archive && member);
  ASSERT_TRUE(qel_assign_filename(archive, "lib\n.a"));
  ASSERT_TRUE(qel_assign_filename(member, "m\x1b[2J.o"));
  member->container = archive;
  asection section{};
  section.name = "\x1b]0;title\x07.text";
  EXPECT_EQ(engine("%pB: %pA", member, &section),
            "lib\\n.a(m\\x1b[2J.o): \\x1b]0;title\\x07.text");
  // Plain %s keeps its width and flags; fixed texts pass as they are.
  EXPECT_EQ(engine("[%-6s|%4s]", "a\tb", "ok"), "[a\\tb  |  ok]");
  EXPECT_EQ(engine("%s", "no change: \\x41 50%"), "no change: \\x41 50%");
  // A precision bounds a text that has no terminator: only those bytes
  // are looked at and shown.
  char unterminated[4] = {'a', '\n', 'b', 'c'};
  EXPECT_EQ(engine("%.3s|", unterminated), "a\\nb|");
  EXPECT_EQ(engine("%.*s|", 2, unterminated), "a\\n|");
  member->container = nullptr;
  qel_close_without_writing(member);
  qel_close_without_writing(archive);
}

TEST(InputsLibrary, HeldMessagesAreEscapedOnceWhenPrinted) {
  // While a format is probed, messages are formatted into a buffer and
  // printed again through "%s" once the winner is known: the escape of
  // the first pass survives the second one as it is, and a format's
  // closing newline does not turn into an escape.
  captured_reports captured;
  qel *file = _qel_new_file_record();
  ASSERT_TRUE(file);
  ASSERT_TRUE(qel_assign_filename(file, "x\ny.o"));
  qel_message_list head{file, QEL_NO_TARGET_YET, nullptr, nullptr};
  qel_message_list *previous = _qel_begin_message_cache(&head);
  _qel_report_error("%pB: bad name %s\n", file, "a\x01z");
  _qel_restore_message_cache(previous);
  _qel_flush_cached_messages(&head, QEL_NO_TARGET_YET);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "x\\ny.o: bad name a\\x01z");
  qel_close_without_writing(file);
}

TEST(InputsLibrary, ADirectoryIsNoFileToRead) {
  const std::string folder = robustness::scratch_dir() + "/a-folder.o";
  ASSERT_TRUE(mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST);
  qel_clear_error();
  errno = 0;
  qel *file = qel_open_read(folder.c_str(), nullptr);
  const int error = errno;
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(qel_last_error(), QEL_E_SYSCALL);
  EXPECT_EQ(error, EISDIR);
  if (file) qel_close_file(file);
  // A descriptor of a directory is refused the same way, and closed.
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(qel_fdopenr(folder.c_str(), nullptr, fd), nullptr);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the descriptor was left open";
}

}  // namespace
