// Error codes and texts, the printf engine with %pA/%pB, held messages
// per probed target, assertion and internal-error reports.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "objfile/qel.h"

namespace {

// Captures reports instead of printing them.
std::vector<std::string> reports;

// Appends instead of assigning, so text that arrives over several calls builds up in the string
// behind stream. One call adds at most 2047 characters, the buffer less its terminator, while the
// return value is the length vsnprintf wanted to write.
int string_printer(void *stream, const char *format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  static_cast<std::string *>(stream)->append(buffer);
  return n;
}

// Expands the message at once, because args is valid only while the reporting call is still
// active; what the tests look at later is finished text.
void capture_report(const char *format, va_list args) {
  std::string text;
  _qel_doprnt(string_printer, &text, format, args);
  reports.push_back(text);
}

std::string format_with_engine(const char *format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  _qel_doprnt(string_printer, &text, format, args);
  va_end(args);
  return text;
}

// The captured reports and the installed handler are process-wide, so each test starts with an
// empty list and puts the earlier handler back. Tests outside this fixture that read stderr depend
// on that restore.
class Reports : public ::testing::Test {
 protected:
  void SetUp() override {
    reports.clear();
    previous_ = qel_set_report_handler(capture_report);
    qel_clear_error();
  }
  void TearDown() override { qel_set_report_handler(previous_); }
  qel_report_handler previous_;
};

// QEL_E_INVALID_CODE and the out-of-range value 25 share one placeholder text, so looking up a bad
// code yields a string to print and does not abort. Setting a bad code is stricter, as the death
// tests below show.
TEST(ErrorTexts, CodesAndMessages) {
  struct {
    qel_error_type code;
    const char *text;
  } cases[] = {
      {QEL_E_OK, "no error"},
      {QEL_E_BAD_TARGET, "invalid qel target"},
      {QEL_E_WRONG_FORMAT, "file in wrong format"},
      {QEL_E_NO_INDEX,
       "archive has no index; run ranlib to add one or use --link-mapless"},
      {QEL_E_UNRECOGNISED, "file format not recognized"},
      {QEL_E_AMBIGUOUS, "file format is ambiguous"},
      {QEL_E_CANNOT_HANDLE, "sorry, cannot handle this file"},
      {QEL_E_INVALID_CODE, "#<invalid error code>"},
      {static_cast<qel_error_type>(25), "#<invalid error code>"},
  };
  for (const auto &c : cases) EXPECT_STREQ(qel_error_text(c.code), c.text);
  // The text for QEL_E_SYSCALL follows errno, so errno has to be set right before the lookup; a
  // call in between could change it.
  errno = ENOENT;
  EXPECT_STREQ(qel_error_text(QEL_E_SYSCALL), strerror(ENOENT));
}

// The wrapped text is made from the file name and the inner error's message, and the current code
// becomes QEL_E_INPUT, not QEL_E_TRUNCATED. qel_temp_printf writes to the same slot, so a caller
// that still needs the first text must use it before formatting another.
TEST(ErrorTexts, InputErrorAndTempTextShareOneSlot) {
  qel *file = _qel_new_file_record();
  ASSERT_NE(file, nullptr);
  qel_assign_filename(file, "prog.elf");
  const char *text = qel_set_input_error(file, QEL_E_TRUNCATED);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(qel_last_error(), QEL_E_INPUT);
  EXPECT_STREQ(qel_error_text(QEL_E_INPUT),
               "error reading prog.elf: file truncated");
  qel_temp_printf("%d apples", 3);
  EXPECT_STREQ(qel_error_text(QEL_E_INPUT), "3 apples");
  qel_clear_error();
  EXPECT_EQ(qel_last_error(), QEL_E_OK);
  _qel_delete_record(file);
}

TEST(ErrorTexts, PrintErrorWithAndWithoutPrefix) {
  qel_set_error(QEL_E_NO_SYMBOLS);
  testing::internal::CaptureStderr();
  qel_print_error("prog");
  // An empty prefix also drops the ": " separator, which leaves the bare message.
  qel_print_error("");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "prog: no symbols\nno symbols\n");
}

// QEL_E_INPUT needs a file and an inner code, so the plain setter refuses it, and it cannot be its
// own inner code either. EXPECT_EXIT runs the statement in a child process, so exit status 1 ends
// the child and not the test run.
TEST(ErrorDeath, CodeAboveTheTableIsAnInternalError) {
  EXPECT_EXIT(qel_set_error(QEL_E_INPUT), testing::ExitedWithCode(1),
              "QEL 1.0 internal error, aborting at qel-error.cc:[0-9]+ in "
              ".*qel_set_error.*\nPlease report this bug.");
  EXPECT_EXIT(qel_set_input_error(nullptr, QEL_E_INPUT),
              testing::ExitedWithCode(1), "internal error");
}

TEST(ErrorDeath, UnknownConversionIsAnInternalError) {
  EXPECT_EXIT(format_with_engine("%y", 1), testing::ExitedWithCode(1),
              "internal error");
  // Ten arguments are more than the engine takes; it stops with an internal error and does not
  // print a shortened result.
  EXPECT_EXIT(format_with_engine("%d%d%d%d%d%d%d%d%d%d", 1, 2, 3, 4, 5, 6, 7,
                                 8, 9, 10),
              testing::ExitedWithCode(1), "internal error");
}

TEST(Engine, PlainConversionsPrintAsPrintfDoes) {
  // Width, left alignment, zero fill and rounding all take effect: 42 in width 5 gets three
  // leading spaces, ab in width 4 gets two trailing ones, and 3.14159 becomes 3.142 filled with
  // zeros to eight characters.
  EXPECT_EQ(format_with_engine("[%5d|%-4x|%08.3f|%s|%c]", 42, 0xab, 3.14159,
                               "str", 'z'),
            "[   42|ab  |0003.142|str|z]");
  // Each length modifier decides which type is fetched from the argument list. 1LL << 40 is
  // 1099511627776, which does not fit in 32 bits, and the 7 for %hd arrives as an int because of
  // default argument promotion.
  EXPECT_EQ(format_with_engine("%ld %lld %hd %lu", -5L, 1LL << 40, 7, 9UL),
            "-5 1099511627776 7 9");
  EXPECT_EQ(format_with_engine("100%% %s", "done"), "100% done");
  EXPECT_EQ(format_with_engine("%Lf", 2.5L), "2.500000");
  // A '*' width of -5 prints as width 5, right-aligned.
  EXPECT_EQ(format_with_engine("[%*d]", -5, 12), "[   12]");
  // The '*' precision takes its own int argument ahead of the string, so 2 is consumed first and
  // cuts abcdef to ab.
  EXPECT_EQ(format_with_engine("[%.*s]", 2, "abcdef"), "[ab]");
  // Positional arguments.
  EXPECT_EQ(format_with_engine("%2$s %1$s", "world", "hello"), "hello world");
}

// %pB takes a file and %pA a section. A member prints as container(member), but once the container
// is marked thin the member's name stands alone, since members of a thin archive are separate
// files.
TEST(Engine, FileAndSectionNames) {
  qel *archive = _qel_new_file_record();
  qel *member = _qel_new_file_record();
  ASSERT_TRUE(archive && member);
  qel_assign_filename(archive, "lib.a");
  qel_assign_filename(member, "m.o");
  member->container = archive;
  EXPECT_EQ(format_with_engine("%pB: x", member), "lib.a(m.o): x");
  archive->state.thin_archive = 1;
  EXPECT_EQ(format_with_engine("%pB", member), "m.o");
  EXPECT_EQ(format_with_engine("%pB", archive), "lib.a");

  asection section = {};
  section.name = ".text";
  section.owner = member;
  EXPECT_EQ(format_with_engine("in %pA of %pB", &section, archive),
            "in .text of lib.a");
  // Undoes the link made by hand above, so the two records are independent when they are deleted.
  member->container = nullptr;
  _qel_delete_record(member);
  _qel_delete_record(archive);
}

TEST_F(Reports, ReportGoesToTheHandler) {
  _qel_report_error("%s: %d", "x", 5);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "x: 5");
}

// While a list head is installed, reports are filed under the target the file has at that moment
// and do not reach the handler. The flush then prints the list of the target it is given.
TEST_F(Reports, HeldMessagesPerTarget) {
  qel *file = _qel_new_file_record();
  ASSERT_NE(file, nullptr);
  qel_message_list head = {file, QEL_NO_TARGET_YET, nullptr, nullptr};
  qel_message_list *previous = _qel_begin_message_cache(&head);
  EXPECT_EQ(previous, nullptr);

  // Changing file->target between reports is what sends them to different lists, as happens when a
  // scan moves from one target to the next.
  file->target = &elf32_le_vec;
  for (int i = 0; i < 7; ++i) _qel_report_error("message %d", i);
  // Longer than a held message may be: 1023 of the 2000 characters survive, as the check after the
  // flush shows.
  std::string long_text(2000, 'x');
  file->target = &elf64_le_vec;
  _qel_report_error("%s", long_text.c_str());
  EXPECT_TRUE(reports.empty());

  // A nested identification drops its messages.
  qel_message_list inner = {file, QEL_NO_TARGET_YET, nullptr, nullptr};
  // The list held until now is returned and has to be put back, otherwise later reports would not
  // reach head.
  qel_message_list *outer = _qel_begin_message_cache(&inner);
  _qel_report_error("dropped");
  _qel_restore_message_cache(outer);
  EXPECT_EQ(inner.first, nullptr);

  _qel_restore_message_cache(previous);
  // Flushing for elf64_le_vec prints its single message; the ones held for elf32_le_vec are
  // discarded with their list.
  _qel_flush_cached_messages(&head, &elf64_le_vec);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], std::string(1023, 'x'));
  reports.clear();

  // The first target's list was freed by the flush; hold five again and
  // show that a sixth is dropped.
  head = {file, QEL_NO_TARGET_YET, nullptr, nullptr};
  previous = _qel_begin_message_cache(&head);
  file->target = &elf32_le_vec;
  for (int i = 0; i < 7; ++i) _qel_report_error("message %d", i);
  _qel_restore_message_cache(previous);
  _qel_flush_cached_messages(&head, &elf32_le_vec);
  // Seven reports went in and five came out, ending with "message 4", so the earliest are kept and
  // the later ones dropped.
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports[4], "message 4");
  _qel_delete_record(file);
}

// With no winning target, a message is shown if the complaining targets agree on it. "bad header"
// against "bad section" prints nothing, while "bad header" from both prints one line, not two.
TEST_F(Reports, FailedIdentificationPrintsOnlyCommonMessages) {
  qel *file = _qel_new_file_record();
  ASSERT_NE(file, nullptr);
  for (bool same : {false, true}) {
    reports.clear();
    qel_message_list head = {file, QEL_NO_TARGET_YET, nullptr, nullptr};
    qel_message_list *previous = _qel_begin_message_cache(&head);
    file->target = &elf32_le_vec;
    _qel_report_error("bad header");
    file->target = &elf64_le_vec;
    _qel_report_error(same ? "bad header" : "bad section");
    _qel_restore_message_cache(previous);
    _qel_flush_cached_messages(&head, QEL_NO_TARGET_YET);
    if (same) {
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0], "bad header");
    } else {
      EXPECT_TRUE(reports.empty());
    }
  }
  _qel_delete_record(file);
}

TEST_F(Reports, AssertionReportsAndContinues) {
  // __LINE__ + 1 has to name the line of the macro, so these two statements must stay next to each
  // other.
  const int line = __LINE__ + 1;
  QEL_ASSERT_FAILED();  // the report names this file and line
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "QEL 1.0 assertion fail errors-test.cc:" + std::to_string(line));
}

// Uses no fixture because it needs the default handler, which adds both the program name and the
// final newline.
TEST(Reporting, DefaultReportPrefixesTheProgramName) {
  testing::internal::CaptureStderr();
  _qel_report_error("%s happened", "it");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "QEL: it happened\n");
}

TEST(Locking, HooksAcceptedOnceAndCalled) {
  // Static, so the lambdas can count without capturing; a lambda with captures would not convert
  // to a plain function pointer. The counters also outlive the test, as the installed hooks may.
  static int locks = 0, unlocks = 0;
  auto lock = [](void *) { return ++locks, true; };
  auto unlock = [](void *) { return ++unlocks, true; };
  // A lock without its unlock is refused and leaves nothing installed, which is why the complete
  // pair is still accepted afterwards.
  EXPECT_FALSE(qel_set_lock_hooks(lock, nullptr, nullptr));
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  ASSERT_TRUE(qel_set_lock_hooks(lock, unlock, nullptr));
  EXPECT_TRUE(qel_lock_hooks_installed());
  EXPECT_FALSE(qel_set_lock_hooks(lock, unlock, nullptr));
  qel *file = _qel_new_file_record();
  EXPECT_GT(locks, 0);
  // Equal counts show that each lock taken while creating the record was released.
  EXPECT_EQ(locks, unlocks);
  _qel_delete_record(file);
}

}  // namespace

namespace {

std::string assertion_seen;
void record_assertion(const char *format, const char *version,
                      const char *file, int line) {
  char buffer[256];
  snprintf(buffer, sizeof buffer, format, version, file, line);
  assertion_seen = buffer;
}

TEST(Handlers, ProgramNameAssertionHandlerAndInit) {
  qel_assertion_handler previous = qel_set_assertion_handler(record_assertion);
  EXPECT_EQ(previous, _qel_default_assertion_report);
  QEL_ASSERT(1 + 1 == 3);
  // rfind with position 0 tests for a prefix, which leaves the line number out of the comparison.
  EXPECT_EQ(assertion_seen.rfind("QEL 1.0 assertion fail errors-test.cc:", 0),
            0u)
      << assertion_seen;

  EXPECT_STREQ(qel_program_name(), "QEL");
  qel_set_program_name("sim");
  std::string text;
  // qel_print_message takes a va_list, so this variadic wrapper is needed to build one. The result
  // carries the program name but no newline.
  auto print = [](std::string *out, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = qel_print_message(string_printer, out, format, args);
    va_end(args);
    return n;
  };
  print(&text, "%s %d", "x", 1);
  EXPECT_EQ(text, "sim: x 1");
  // The name is process-wide, and later tests match the prefix QEL.
  qel_set_program_name(nullptr);

  // Sets an error first, so the check after qel_init can show that it was cleared.
  qel_set_error(QEL_E_BAD_VALUE);
  EXPECT_EQ(qel_init(), QEL_INIT_CHECK_VALUE);
  EXPECT_EQ(qel_last_error(), QEL_E_OK);
  // The handlers are back to their defaults.
  EXPECT_EQ(qel_set_assertion_handler(record_assertion),
            _qel_default_assertion_report);
  // The expectation above installed record_assertion as a side effect of reading the old handler;
  // this takes it out again.
  qel_set_assertion_handler(_qel_default_assertion_report);
}

// Without a function name the " in ..." part is left out. The anchors make the pattern cover the
// whole of stderr.
TEST(ErrorDeath, InternalErrorWithoutFunction) {
  EXPECT_EXIT(_qel_internal_error("x.cc", 7, nullptr),
              testing::ExitedWithCode(1),
              "^QEL: QEL 1.0 internal error, aborting at x.cc:7\n"
              "Please report this bug.\n$");
}

// The hook runs after the report and before the process ends, once: an
// internal error inside the hook itself ends the process at once.
TEST(ErrorDeath, InternalErrorRunsTheHookOnce) {
  EXPECT_EXIT(
      {
        qel_set_internal_error_hook([] {
          fprintf(stderr, "hook\n");
          _qel_internal_error("y.cc", 9, nullptr);
        });
        _qel_internal_error("x.cc", 7, nullptr);
      },
      testing::ExitedWithCode(1),
      "^QEL: QEL 1.0 internal error, aborting at x.cc:7\n"
      "Please report this bug.\n"
      "hook\n"
      "QEL: QEL 1.0 internal error, aborting at y.cc:9\n"
      "Please report this bug.\n$");
  // The hook was installed in the child process, so the parent still has none.
  EXPECT_EQ(qel_set_internal_error_hook(nullptr), nullptr);
}

}  // namespace

namespace {

// The target's flavour picks the hook: ELF asks for a group name, COFF for a comdat name, and
// Intel Hex uses neither although both are installed. A section that is itself a group gets no
// suffix, and a null hook is allowed. The hook tables are global, so they are saved and restored.
TEST(Engine, SectionNamesCarryTheirGroupOrComdat) {
  qel_elf_core_hooks saved_elf = qel_elf_hooks;
  qel_coff_core_hooks saved_coff = qel_coff_hooks;
  qel_elf_hooks.section_group_name = [](const asection *) -> const char * {
    return "grp";
  };
  qel_coff_hooks.comdat_name = [](const asection *) -> const char * {
    return "sym";
  };
  qel *file = _qel_new_file_record();
  asection section = {};
  section.name = ".text.f";
  section.owner = file;
  file->target = &aarch64_elf64_le_vec;
  EXPECT_EQ(format_with_engine("%pA", &section), ".text.f[grp]");
  section.flags = SECTION_IS_GROUP;
  EXPECT_EQ(format_with_engine("%pA", &section), ".text.f");
  file->target = &aarch64_pe_le_vec;
  EXPECT_EQ(format_with_engine("%pA", &section), ".text.f[sym]");
  file->target = &ihex_vec;
  EXPECT_EQ(format_with_engine("%pA", &section), ".text.f");
  qel_elf_hooks.section_group_name = nullptr;
  file->target = &aarch64_elf64_le_vec;
  section.flags = 0;
  EXPECT_EQ(format_with_engine("%pA", &section), ".text.f");
  qel_elf_hooks = saved_elf;
  qel_coff_hooks = saved_coff;
  _qel_delete_record(file);
  EXPECT_EXIT(format_with_engine("%pA", nullptr), testing::ExitedWithCode(1),
              "internal error");
}

}  // namespace
