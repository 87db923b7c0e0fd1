// The shared fixture of the property and attribute merge tests.
#include "merge-fixture.h"

#include <cstdarg>
#include <cstring>

#include "link-test-util.h"

namespace mergetest {

// Holds the message formats recorded during the current link, which said searches by prefix.
// merge_link builds the output and callbacks in SetUp, and its add_object chains each opened input
// onto the link. reset repeats that set-up for tests that run several links in one body.
std::vector<std::string> messages;

namespace {

void record(qel_link_info *, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = format;
  if (text.rfind("%pB", 0) == 0 || text.rfind("%X%pB", 0) == 0) {
    qel *file = va_arg(ap, qel *);
    text += std::string(" <") + strrchr(file->filename, '/') + ">";
  } else if (text.rfind("Removed subsection", 0) == 0) {
    // The first argument is read as a string here, so the branch relies on this format naming the
    // subsection first.
    text += std::string(" <") + va_arg(ap, const char *) + ">";
  }
  va_end(ap);
  messages.push_back(text);
}

[[noreturn]] void fatal(qel_link_info *, const char *format, ...) {
  fprintf(stderr, "fatal: %s\n", format);
  abort();
}

const qel_link_callback_table callbacks = [] {
  qel_link_callback_table t{};
  t.error_message = record;
  t.info_message = record;
  t.map_message = record;
  t.fatal_message = fatal;
  return t;
}();

}  // namespace

bool said(const std::string &start) {
  for (const std::string &m : messages)
    if (m.rfind(start, 0) == 0) return true;
  return false;
}

void merge_link::SetUp() {
  messages.clear();
  output = qel_open_write(dir.file("out").c_str(), "elf64-littleaarch64");
  ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
  link.output_file = output;
  link.callbacks = &callbacks;
  link.input_tail = reinterpret_cast<void **>(&link.input_files);
}

// Clearing the pointer and the vector makes a repeated call harmless, which reset relies on
// because gtest runs this again at the end.
void merge_link::TearDown() {
  if (output) qel_close_without_writing(output);
  output = nullptr;
  for (qel *f : inputs) qel_close_file(f);
  inputs.clear();
}

void merge_link::reset() {
  TearDown();
  // Must come before SetUp, which fills the link in.
  link = {};
  SetUp();
}

std::string merge_link::compile(const std::string &flags) {
  // The counter survives reset, so names stay unique in the one scratch directory.
  const std::string name = "f" + std::to_string(count++);
  linktest::write_file(dir.file(name + ".c"),
                       "int " + name + "(void) { return 1; }\n");
  const std::string object = dir.file(name + ".o");
  bool ok = false;
  std::string log = linktest::shell(
      "clang-19 --target=aarch64-none-elf -O1 " + flags + " -c '" +
          dir.file(name + ".c") + "' -o '" + object + "' 2>&1",
      &ok);
  EXPECT_TRUE(ok) << log;
  return object;
}

qel *merge_link::add_object(const std::string &path) {
  qel *f = linktest::open_object(path);
  // A failed open leaves the chain and inputs as they were.
  if (!f) return nullptr;
  inputs.push_back(f);
  *link.input_tail = f;
  link.input_tail = &f->link_next;
  return f;
}

}  // namespace mergetest
