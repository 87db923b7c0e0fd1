// Helpers of the object-file format tests: a scratch directory, whole-file
// reads and writes, capture of the library's reports, and running the
// LLVM reference tools.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "objfile/qel.h"
#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace fixtures {

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of the test.
class ScratchDir {
 public:
  ScratchDir() : dir_("qel-formats-", base()) {
    if (dir_.path().empty()) abort();
  }
  ~ScratchDir() {
    if (!dir_.remove()) fprintf(stderr, "rm: cannot remove %s\n", dir_.path().c_str());
  }
  std::string file(const std::string &name) const { return dir_.file(name); }
  const std::string &path() const { return dir_.path(); }

 private:
  static std::string base() {
    const char *base = getenv("TMPDIR");
    return base && *base ? base : "/tmp";
  }
  testlib::scratch_dir dir_;
};

inline void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), bytes.size());
}

inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a shell command; true when it exited with status 0.
inline bool run(const std::string &command) {
  return system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string run_output(const std::string &command) {
  std::string text;
  int status = 0;
  testlib::shell_capture(command, text, status);
  return text;
}

inline bool have_tool(const std::string &tool) {
  return run("command -v " + tool);
}

// Collects every report of the library while alive.
class ReportCapture {
 public:
  ReportCapture() {
    current_ = this;
    previous_ = qel_set_report_handler(handler);
  }
  ~ReportCapture() {
    qel_set_report_handler(previous_);
    current_ = nullptr;
  }
  const std::vector<std::string> &messages() const { return messages_; }
  std::string all() const {
    std::string text;
    for (const auto &m : messages_) text += m + "\n";
    return text;
  }

 private:
  static int printer(void *stream, const char *format, ...) {
    va_list args;
    va_start(args, format);
    char *text = nullptr;
    int n = vasprintf(&text, format, args);
    va_end(args);
    if (n >= 0) static_cast<std::string *>(stream)->append(text, n);
    free(text);
    return n;
  }
  static void handler(const char *format, va_list args) {
    std::string text;
    va_list copy;
    va_copy(copy, args);
    _qel_doprnt(printer, &text, format, copy);
    va_end(copy);
    if (current_) current_->messages_.push_back(text);
  }
  static inline ReportCapture *current_ = nullptr;
  qel_report_handler previous_;
  std::vector<std::string> messages_;
};

// Opens and identifies a file as an object; NULL when either fails.
inline qel *open_object(const std::string &path, const char *target) {
  qel *file = qel_open_read(path.c_str(), target);
  if (!file) return nullptr;
  if (!qel_identify_format(file, FORMAT_OBJECT)) {
    qel_close_file(file);
    return nullptr;
  }
  return file;
}

inline std::vector<asection *> sections_of(qel *file) {
  std::vector<asection *> list;
  for (asection *s = file->sections_first; s; s = s->next) list.push_back(s);
  return list;
}

inline std::string contents_of(qel *file, asection *section) {
  std::string bytes(section->size, '\0');
  if (!qel_section_fetch_contents(file, section, bytes.data(), 0, section->size))
    return "<failed>";
  return bytes;
}

}  // namespace fixtures
