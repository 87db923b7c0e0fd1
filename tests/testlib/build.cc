// Builds of small AArch64 assembly programs for the tests.
#include "tests/testlib/build.h"

#include <cstdlib>
#include <fstream>

#include "tests/testlib/process.h"

namespace testlib {

// Shells out to the LLVM tools to turn AArch64 assembly text into objects and linked executables.
// Paths are single-quoted so that spaces survive, while the layout text goes in unquoted so that
// it can hold several options.
int assemble_and_link(const std::string &base, const std::string &source,
                      const std::string &layout, std::string *command) {
  std::ofstream(base + ".s") << source;
  std::string line = "clang-19 --target=aarch64-none-elf -c '" + base + ".s' -o '" + base +
                     ".o' && ld.lld-19 " + layout + " '" + base + ".o' -o '" + base + "'";
  if (command) *command = line;
  return system(line.c_str());
}

bool assemble_object(const std::string &source_path, const std::string &object,
                     std::string &log) {
  int status = 0;
  // Success needs both a started shell and a zero status; 2>&1 puts the diagnostics in the log
  // too.
  return shell_capture("llvm-mc-19 -filetype=obj -triple=aarch64-none-elf '" + source_path +
                           "' -o '" + object + "' 2>&1",
                       log, status) &&
         status == 0;
}

}  // namespace testlib
