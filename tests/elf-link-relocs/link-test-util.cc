// Helpers of the ELF link relocation and merging tests.
#include "link-test-util.h"

#include <cstdarg>
#include <cstdio>

#include "tests/testlib/process.h"

namespace linktest {

namespace {
std::vector<std::string> captured;

int string_printer(void *stream, const char *format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  static_cast<std::string *>(stream)->append(buffer);
  return n;
}

void capture(const char *format, va_list args) {
  std::string text;
  _qel_doprnt(string_printer, &text, format, args);
  captured.push_back(text);
}
}  // namespace

report_capture::report_capture() : previous_(qel_set_report_handler(capture)) {
  captured.clear();
}
report_capture::~report_capture() { qel_set_report_handler(previous_); }
const std::vector<std::string> &report_capture::texts() const {
  return captured;
}
void report_capture::clear() { captured.clear(); }

std::string shell(const std::string &command, bool *ok) {
  std::string out;
  int status = 0;
  bool ran = testlib::shell_capture(command, out, status);
  if (ok) *ok = ran && status == 0;
  return out;
}

void write_file(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "w");
  if (!f) return;
  fputs(text.c_str(), f);
  fclose(f);
}

bool compile_c(const std::string &source_path, const std::string &object,
               std::string *log) {
  bool ok = false;
  *log = shell("clang-19 --target=aarch64-none-elf -O1 -fPIC -c '" +
                   source_path + "' -o '" + object + "' 2>&1",
               &ok);
  return ok;
}

bool assemble(const std::string &source_path, const std::string &object,
              std::string *log) {
  bool ok = false;
  *log = shell("llvm-mc-19 -filetype=obj -triple=aarch64-none-elf '" +
                   source_path + "' -o '" + object + "' 2>&1",
               &ok);
  return ok;
}

qel *open_object(const std::string &path) {
  qel *file = qel_open_read(path.c_str(), nullptr);
  if (file && !qel_identify_format(file, FORMAT_OBJECT)) {
    qel_close_file(file);
    return nullptr;
  }
  return file;
}

}  // namespace linktest
