// The linker directives of a ".drectve" section that the library itself
// applies when a PE output is linked: section attributes of the input
// (-attr), the heap and stack sizes of the image (-heap, -stack), and
// -aligncomm:, which is read past.  Every other directive (exports,
// default libraries, included symbols) is the link driver's.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "objfile/coff/coff-final-link.h"
#include "objfile/qel-section.h"

namespace {

struct reader {
  const std::string &text;
  size_t at = 0;

  bool starts(const char *word) const {
    const size_t n = strlen(word);
    return at + n <= text.size() && strncasecmp(text.c_str() + at, word, n) == 0;
  }
  void skip_blanks() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) at++;
  }
  // A word ended by a blank or NUL.
  std::string word() {
    skip_blanks();
    const size_t from = at;
    while (at < text.size() && text[at] != ' ' && text[at] != '\t' && text[at] != 0) at++;
    return text.substr(from, at - from);
  }
  // An unsigned number in C notation; scanning goes on after it.
  uint64_t number() {
    const char *begin = text.c_str() + at;
    char *end = nullptr;
    const uint64_t value = strtoull(begin, &end, 0);
    at += size_t(end - begin);
    return value;
  }
  // "R[,C]" after a directive word and an optional ':'.
  void sizes(uint64_t &reserve, uint64_t &commit) {
    if (at < text.size() && text[at] == ':') at++;
    reserve = number();
    if (at < text.size() && text[at] == ',') {
      at++;
      commit = number();
    }
  }
};

void apply_attributes(qel *input, const std::string &name, const std::string &letters) {
  asection *s = qel_section_named(input, name.c_str());
  bool write = false, execute = false;
  for (char c : letters) {
    const char upper = char(toupper(static_cast<unsigned char>(c)));
    if (upper != 'R' && upper != 'S' && upper != 'W' && upper != 'X') break;
    write |= upper == 'W';
    execute |= upper == 'X';
  }
  if (!s) return;
  if (execute) s->flags |= SECTION_CODE;
  // The letters say what the section may be: W makes it writable again.
  if (write)
    s->flags &= ~SECTION_READ_ONLY;
  else
    s->flags |= SECTION_READ_ONLY;
}

}  // namespace

void _qel_pe_apply_directives(qel *output, qel *input, const char *data, qel_size_type size) {
  const std::string text(data, size);
  pe_optional_extras &pe = pe_data(output)->extras;
  reader r{text};
  while (r.at < text.size()) {
    const char c = text[r.at];
    if (c != '-' && c != '/') {
      r.at++;
      continue;
    }
    r.at++;
    if (r.starts("attr") && r.at + 4 < text.size() &&
        (text[r.at + 4] == ' ' || text[r.at + 4] == '\t')) {
      r.at += 4;
      const std::string name = r.word();
      const std::string letters = r.word();
      apply_attributes(input, name, letters);
    } else if (r.starts("heap")) {
      r.at += 4;
      r.sizes(pe.heap_reserve, pe.heap_commit);
    } else if (r.starts("stack")) {
      r.at += 5;
      r.sizes(pe.stack_reserve, pe.stack_commit);
    } else if (r.starts("aligncomm:")) {
      r.at += 10;
    }
  }
}
