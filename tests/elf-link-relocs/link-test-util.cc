// Helpers of the ELF link relocation and merging tests.
#include "link-test-util.h"

#include <cstdio>

#include "tests/testlib/build.h"
#include "tests/testlib/process.h"

namespace linktest {

// Runs the external tools for the link tests and opens the files they produce. A command counts as
// successful only if it could be run and exited with status 0, and the compile helper folds
// standard error into the log so that a failure can be shown.
std::string shell(const std::string &command, bool *ok) {
  std::string out;
  int status = 0;
  bool ran = testlib::shell_capture(command, out, status);
  if (ok) *ok = ran && status == 0;
  return out;
}

// A file that cannot be opened is passed over silently; the failure shows up when a tool looks for
// it.
void write_file(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "w");
  if (!f) return;
  fputs(text.c_str(), f);
  fclose(f);
}

namespace {
bool run_tool(const std::string &command, std::string *log) {
  bool ok = false;
  *log = shell(command + " 2>&1", &ok);
  return ok;
}
}  // namespace

bool compile_c(const std::string &source_path, const std::string &object,
               std::string *log) {
  return run_tool("clang-19 --target=aarch64-none-elf -O1 -fPIC -c '" +
                      source_path + "' -o '" + object + "'",
                  log);
}

bool assemble(const std::string &source_path, const std::string &object,
              std::string *log) {
  return testlib::assemble_object(source_path, object, *log);
}

// Null means that opening or identifying failed, and in the second case the handle is already
// closed. Otherwise the caller has to close it.
qel *open_object(const std::string &path) {
  qel *file = qel_open_read(path.c_str(), nullptr);
  if (file && !qel_identify_format(file, FORMAT_OBJECT)) {
    qel_close_file(file);
    return nullptr;
  }
  return file;
}

}  // namespace linktest
