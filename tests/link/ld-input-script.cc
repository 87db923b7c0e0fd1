// The input-list texts qel-ld reads in place of an object: the commands
// GROUP(...), INPUT(...) and AS_NEEDED(...) (inside them), names separated
// by blanks or commas, /* */ comments, and OUTPUT_FORMAT(...) naming the
// output's target (AArch64 or 32-bit ARM).  Any other command is refused: qel-ld reads no linker
// scripts.
#include "tests/link/ld-input-script.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "tests/link/link-report.h"

namespace {

struct reader {
  const std::string &s;
  const std::string &file;
  size_t i = 0;
  unsigned line = 1;

  // Skips blanks, commas and comments; false on an unterminated comment.
  bool skip() {
    while (i < s.size()) {
      if (s[i] == '\n') {
        line++;
        i++;
      } else if (isspace((unsigned char)s[i]) || s[i] == ',') {
        i++;
      } else if (s.compare(i, 2, "/*") == 0) {
        if (!ld_skip_block_comment(s, file, i, line)) return false;
      } else {
        break;
      }
    }
    return true;
  }
  // The word at i; empty at a parenthesis.  (A NUL byte is part of a
  // word: the marks are looked up as characters, not as C text.)
  std::string word() {
    const size_t start = i;
    while (i < s.size() && !isspace((unsigned char)s[i]) &&
           std::string_view("(),").find(s[i]) == std::string_view::npos &&
           s.compare(i, 2, "/*") != 0)
      i++;
    return s.substr(start, i - start);
  }
  bool fail(const char *what, const std::string &near) {
    link_report("%s:%u: %s%s%s", file.c_str(), line, what,
                near.empty() ? "" : ": ", near.c_str());
    return false;
  }
  bool expect(char c) {
    if (!skip()) return false;
    if (i >= s.size() || s[i] != c)
      return fail(c == '(' ? "expected '('" : "expected ')'", "");
    i++;
    return true;
  }
  // The names up to the closing parenthesis.
  bool names(std::vector<ld_script_input> &out, bool as_needed, bool nested_ok) {
    for (;;) {
      if (!skip()) return false;
      if (i >= s.size()) return fail("missing ')'", "");
      if (s[i] == ')') {
        i++;
        return true;
      }
      if (s[i] == '(') return fail("unexpected '('", "");
      const std::string w = word();
      if (w == "AS_NEEDED" && nested_ok) {
        if (!expect('(') || !names(out, true, false)) return false;
        continue;
      }
      out.push_back({w, as_needed});
    }
  }
};

}  // namespace

bool ld_skip_block_comment(const std::string &s, const std::string &file, size_t &at,
                           unsigned &line) {
  const size_t end = s.find("*/", at + 2);
  if (end == std::string::npos) {
    link_report("%s:%u: unterminated comment", file.c_str(), line);
    return false;
  }
  for (size_t k = at; k < end; k++) line += s[k] == '\n';
  at = end + 2;
  return true;
}

bool ld_is_input_script(const std::string &head) {
  size_t i = 0;
  while (i < head.size() && isspace((unsigned char)head[i])) i++;
  if (head.compare(i, 2, "/*") == 0) return true;
  for (const char *command : {"GROUP", "INPUT", "OUTPUT_FORMAT"})
    if (head.compare(i, strlen(command), command) == 0) return true;
  return false;
}

bool ld_parse_input_script(const std::string &text, const std::string &file,
                           std::vector<ld_script_input> &inputs, bool &group,
                           const std::string &output_format) {
  reader r{text, file};
  group = false;
  for (;;) {
    if (!r.skip()) return false;
    if (r.i >= text.size()) return true;
    const std::string command = r.word();
    if (command.empty()) return r.fail("unexpected character", text.substr(r.i, 1));
    if (command == "GROUP" || command == "INPUT") {
      group |= command == "GROUP";
      if (!r.expect('(') || !r.names(inputs, false, true)) return false;
    } else if (command == "OUTPUT_FORMAT") {
      std::vector<ld_script_input> formats;
      if (!r.expect('(') || !r.names(formats, false, false)) return false;
      for (const ld_script_input &f : formats)
        if (f.name != output_format)
          return r.fail("unsupported output format", f.name);
    } else {
      return r.fail("unsupported command in an input list", command);
    }
  }
}
