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

// ---- hand-made sections ----
// Text at 0x1000: _start, four nops and a ret (20 bytes).
constexpr uint64_t kText = 0x1000;
extern const char kStartCode[];
// Opcode base 13 and the standard opcode lengths of a line-program header.
extern const char kStandardOpcodes[];
// Line program rows: _start line 10, _start + 8 line 11, end at + 20.
extern const char kGoodProgram[];

// A DWARF 4 unit "hand.c" in "/src" over _start, with one subprogram whose
// name is written in `name_form` as `name_value` (assembler lines), and a
// line program with `opcodes` (opcode base and lengths) and `program`.
// The unit header's version and address size, and what follows the unit
// in .debug_info.
struct unit_header {
  std::string version = "4";
  std::string address_size = "8";
  std::string after_unit;
};
std::string dwarf4_unit(const std::string &name_form, const std::string &name_value,
                        const std::string &opcodes, const std::string &program,
                        const unit_header &header = {});

std::string replace_all(std::string text, const std::string &key, const std::string &value);

// Assembles `source` into the program `dir`/`name` linked at kText; its
// path (a test failure when the tools fail).
std::string build_program(const std::string &dir, const std::string &name,
                          const std::string &source);

}  // namespace debug_test
