// Builds of small AArch64 assembly programs for the tests.
#include "tests/testlib/build.h"

#include <cstdlib>
#include <fstream>

namespace testlib {

int assemble_and_link(const std::string &base, const std::string &source,
                      const std::string &layout, std::string *command) {
  std::ofstream(base + ".s") << source;
  std::string line = "clang-19 --target=aarch64-none-elf -c '" + base + ".s' -o '" + base +
                     ".o' && ld.lld-19 " + layout + " '" + base + ".o' -o '" + base + "'";
  if (command) *command = line;
  return system(line.c_str());
}

}  // namespace testlib
