// Helpers of the debug-reader tests (see debug-fixture.h).
#include "tests/debug/debug-fixture.h"

#include <sys/wait.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "objfile/qel.h"
#include "tests/testlib/process.h"

namespace debug_test {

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

std::string *captured = nullptr;

void capture_report(const char *format, va_list args) {
  char text[1024];
  qel_print_window window{text, sizeof text};
  _qel_doprnt(_qel_window_printf, &window, format, args);
  if (captured) *captured += std::string(text, window.next) + "\n";
}

}  // namespace

answer lookup(const std::string &path, uint64_t address) {
  answer a;
  captured = &a.messages;
  qel_report_handler old = qel_set_report_handler(capture_report);
  qel *file = qel_open_read(path.c_str(), nullptr);
  if (file && qel_identify_format(file, FORMAT_OBJECT)) {
    const qel_target_vector *t = file->target;
    long bytes = t->symbol_table_bytes(file);
    std::vector<asymbol *> symbols(bytes > 0 ? size_t(bytes) / sizeof(asymbol *) + 1 : 1);
    if (bytes <= 0 || t->read_symbols(file, symbols.data()) < 0) symbols.assign(1, nullptr);
    asection *section = nullptr;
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
      while (t->inline_caller(file, &file_name, &function, &line))
        a.frames.push_back({function ? function : "",
                            file_name ? file_name : "", line, 0});
    }
  }
  if (file) qel_close_file(file);
  qel_set_report_handler(old);
  captured = nullptr;
  return a;
}

}  // namespace debug_test
