// Helpers of the debug-reader tests (see debug-fixture.h).
#include "tests/debug/debug-fixture.h"

#include <sys/wait.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "objfile/qel.h"
#include "tests/testlib/build.h"
#include "tests/testlib/process.h"

namespace debug_test {

// The status stays -1 when the command could not be run or did not exit normally, for example when
// a signal ended it, so -1 never stands for a real exit code.
shell_result shell(const std::string &command) {
  shell_result r;
  int status = 0;
  if (!testlib::shell_capture(command, r.out, status)) return r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

bool have_llvm_tools() {
  for (const char *tool : {"clang-19", "ld.lld-19", "llvm-objdump-19",
                           "llvm-symbolizer-19"})
    if (shell(std::string("command -v ") + tool + " >/dev/null").status != 0)
      return false;
  return true;
}

void write_text(const std::string &path, const std::string &text) {
  std::ofstream(path) << text;
}

std::vector<uint64_t> text_addresses(const std::string &program) {
  shell_result r = shell("llvm-objdump-19 -d --no-show-raw-insn '" + program + "'");
  std::vector<uint64_t> out;
  // Matches indented lines such as "    1000: nop" and captures the hex digits. Symbol headings
  // start in the first column, so the required leading space leaves them out.
  static const std::regex instruction(R"(^\s+([0-9a-f]+):\s)");
  std::istringstream in(r.out);
  std::string line;
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_search(line, m, instruction))
      out.push_back(std::stoull(m[1].str(), nullptr, 16));
  return out;
}

void write_addresses(const std::string &path, const std::vector<uint64_t> &a) {
  std::ofstream out(path);
  for (uint64_t v : a) out << "0x" << std::hex << v << "\n";
}

namespace {

// The report handler has no parameter for a destination, so lookup passes its message string
// through this pointer. Only one lookup may therefore run at a time.
std::string *captured = nullptr;

// The window's next pointer starts at the buffer and moves past what is written, so the range up
// to it is the message. A newline separates the reports.
void capture_report(const char *format, va_list args) {
  char text[1024];
  qel_print_window window{text, sizeof text};
  _qel_doprnt(_qel_window_printf, &window, format, args);
  if (captured) *captured += std::string(text, window.next) + "\n";
}

}  // namespace

// The answer stays not found when opening, recognising the format, finding the section or the line
// lookup fails, but messages reported on the way are kept. Names are copied into the frames before
// the file is closed.
answer lookup(const std::string &path, uint64_t address) {
  answer a;
  captured = &a.messages;
  qel_report_handler old = qel_set_report_handler(capture_report);
  qel *file = qel_open_read(path.c_str(), nullptr);
  if (file && qel_identify_format(file, FORMAT_OBJECT)) {
    const qel_target_vector *t = file->target;
    long bytes = t->symbol_table_bytes(file);
    // One extra entry keeps a null at the end: 24 bytes of 8-byte pointers give 4 entries. If
    // reading fails, the list shrinks to that single null.
    std::vector<asymbol *> symbols(bytes > 0 ? size_t(bytes) / sizeof(asymbol *) + 1 : 1);
    if (bytes <= 0 || t->read_symbols(file, symbols.data()) < 0) symbols.assign(1, nullptr);
    asection *section = nullptr;
    // Comparing the distance from the section's start avoids a sum that could overflow. For 0x100c
    // in a 20-byte section at 0x1000, 12 is below 20.
    for (asection *s = file->sections_first; s; s = s->next)
      if ((s->flags & SECTION_ALLOCATED) && address >= s->vma &&
          address - s->vma < s->size) {
        section = s;
        break;
      }
    const char *file_name = nullptr, *function = nullptr;
    unsigned line = 0, discriminator = 0;
    if (section && t->nearest_line(file, symbols.data(), section,
                                   address - section->vma, &file_name,
                                   &function, &line, &discriminator)) {
      a.found = true;
      a.frames.push_back({function ? function : "", file_name ? file_name : "",
                          line, discriminator});
      // Takes no address, so it has to follow the successful nearest_line call on the same file.
      // Each success adds the next caller outwards.
      while (t->inline_caller(file, &file_name, &function, &line))
        a.frames.push_back({function ? function : "",
                            file_name ? file_name : "", line, 0});
    }
  }
  // Closing comes before the old handler returns, so reports made while closing are captured too.
  // The pointer is cleared last because it refers to a local variable.
  if (file) qel_close_file(file);
  qel_set_report_handler(old);
  captured = nullptr;
  return a;
}

const char kStartCode[] = R"(
  .text
  .globl _start
  .type _start, %function
_start:
  nop
  nop
  nop
  nop
  ret
  .size _start, . - _start
)";

// Base 13 means that standard opcodes 1 to 12 exist, hence the twelve lengths after it.
const char kStandardOpcodes[] = ".byte 13\n .byte 0,1,1,1,1,0,0,0,1,0,0,1";

const char kGoodProgram[] = R"(
  .byte 0
  .uleb128 9
  .byte 2
  .8byte _start
  .byte 3
  .sleb128 9
  .byte 1
  .byte 2
  .uleb128 2
  .byte 3
  .sleb128 1
  .byte 1
  .byte 2
  .uleb128 3
  .byte 0
  .uleb128 1
  .byte 1
)";

namespace {
// The assembler computes the lengths from labels, so replaced text may have any size. @AFTER_UNIT@
// lies outside the unit's length. The bytes of @NAME@ must suit @FORM@, or the fields after them
// are misread.
const char kDwarf4[] = R"(
  .section .debug_abbrev,"",@progbits
  .uleb128 1
  .uleb128 0x11
  .byte 1
  .uleb128 0x03
  .uleb128 0x08
  .uleb128 0x13
  .uleb128 0x0b
  .uleb128 0x10
  .uleb128 0x17
  .uleb128 0x1b
  .uleb128 0x08
  .uleb128 0x11
  .uleb128 0x01
  .uleb128 0x12
  .uleb128 0x06
  .byte 0, 0
  .uleb128 2
  .uleb128 0x2e
  .byte 0
  .uleb128 0x03
  .uleb128 @FORM@
  .uleb128 0x11
  .uleb128 0x01
  .uleb128 0x12
  .uleb128 0x06
  .byte 0, 0
  .byte 0

  .section .debug_info,"",@progbits
  .4byte .Linfo_end - .Linfo_start
.Linfo_start:
  .2byte @VERSION@
  .4byte 0
  .byte @ADDRESS_SIZE@
  .uleb128 1
  .asciz "hand.c"
  .byte 0x0c
  .4byte 0
  .asciz "/src"
  .8byte _start
  .4byte 20
  .uleb128 2
  @NAME@
  .8byte _start
  .4byte 20
  .byte 0
.Linfo_end:
  @AFTER_UNIT@

  .section .debug_line,"",@progbits
  .4byte .Lline_end - .Lline_start
.Lline_start:
  .2byte 4
  .4byte .Lheader_end - .Lheader_start
.Lheader_start:
  .byte 4, 1, 1, -5, 14
  @OPCODES@
  .byte 0
  .asciz "hand.c"
  .uleb128 0
  .uleb128 0
  .uleb128 0
  .byte 0
.Lheader_end:
  @PROGRAM@
.Lline_end:
)";
}  // namespace

// The search resumes after the inserted value, so a value that contains the key is not replaced
// again.
std::string replace_all(std::string text, const std::string &key, const std::string &value) {
  for (size_t at = 0; (at = text.find(key, at)) != std::string::npos; at += value.size())
    text.replace(at, key.size(), value);
  return text;
}

std::string dwarf4_unit(const std::string &name_form, const std::string &name_value,
                        const std::string &opcodes, const std::string &program,
                        const unit_header &header) {
  std::string s = replace_all(kDwarf4, "@FORM@", name_form);
  s = replace_all(s, "@VERSION@", header.version);
  s = replace_all(s, "@ADDRESS_SIZE@", header.address_size);
  s = replace_all(s, "@AFTER_UNIT@", header.after_unit);
  s = replace_all(s, "@NAME@", name_value);
  s = replace_all(s, "@OPCODES@", opcodes);
  return replace_all(s, "@PROGRAM@", program);
}

// A failed build is recorded with its command but does not stop the caller, which still receives
// the path. The text address must stay equal to kText, from which tests compute their lookups.
std::string build_program(const std::string &dir, const std::string &name,
                          const std::string &source) {
  std::string base = dir + "/" + name;
  std::string command;
  EXPECT_EQ(testlib::assemble_and_link(base, source, "-e _start -Ttext=0x1000", &command), 0)
      << command;
  return base;
}

}  // namespace debug_test
