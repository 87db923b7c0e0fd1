// Helpers of the debug-reader tests: shell commands, the instruction
// addresses of a program's text, hand-made debug sections assembled into a
// small program, and lookups through the library in this process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace debug_test {

struct shell_result {
  int status = -1;
  std::string out;
};
// Runs `command` through the shell; standard output only.
shell_result shell(const std::string &command);
bool have_llvm_tools();
void write_text(const std::string &path, const std::string &text);

// Every instruction address of the program's text, from llvm-objdump-19.
std::vector<uint64_t> text_addresses(const std::string &program);
// One "0x..." address a line.
void write_addresses(const std::string &path, const std::vector<uint64_t> &a);

// One frame of a lookup: function, file and line (discriminator on the
// innermost frame only).
struct frame {
  std::string function;  // "" when none
  std::string file;      // "" when none
  unsigned line = 0;
  unsigned discriminator = 0;
};
struct answer {
  bool found = false;
  std::vector<frame> frames;  // innermost first
  std::string messages;       // the library's reports during the lookup
};

// Opens `path` with the library and asks the nearest-line slot for
// `address`, then every inlined caller.
answer lookup(const std::string &path, uint64_t address);

}  // namespace debug_test
