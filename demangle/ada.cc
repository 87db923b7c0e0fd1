// Ada demangler: linker names in dotted notation, operator functions in
// double quotes, compiler-made suffixes as attributes or dropped.  It never
// fails: an unreadable name comes back in angle brackets.
#include "demangle/demangle.h"

#include <cstring>
#include <string>

#include "support/alloc.h"

namespace {

// Turns an Ada linker name into its dotted source form. demangle_ada_symbol drops a leading _ada_
// and hands the rest to read_name, which walks it once: each turn of its loop copies one name
// segment or operator, then decides from the characters after it whether to add a dot and go on,
// finish, or give up. On giving up, the partly built text is thrown away and the input comes back
// in angle brackets. The two tables supply the texts for operators and for suffixes after three
// underscores.
struct ada_operator {
  const char *code;
  const char *text;
};
const ada_operator ada_operators[] = {
    {"Oabs", "abs"}, {"Oand", "and"},     {"Omod", "mod"},      {"Onot", "not"},
    {"Oor", "or"},   {"Orem", "rem"},     {"Oxor", "xor"},      {"Oeq", "="},
    {"One", "/="},   {"Olt", "<"},        {"Ole", "<="},        {"Ogt", ">"},
    {"Oge", ">="},   {"Oadd", "+"},       {"Osubtract", "-"},   {"Oconcat", "&"},
    {"Omultiply", "*"}, {"Odivide", "/"}, {"Oexpon", "**"},
};

struct ada_suffix {
  const char *code;
  const char *text;
};
// The codes begin with the third underscore of a triple, because read_name compares them from p +
// 2: foo___elabb becomes foo'Elab_Body.
const ada_suffix ada_suffixes[] = {
    {"_elabb", "'Elab_Body"}, {"_elabs", "'Elab_Spec"}, {"_size", "'Size"},
    {"_alignment", "'Alignment"}, {"_assign", ".\":=\""},
};

bool lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool starts(const char *p, const char *prefix) {
  return std::strncmp(p, prefix, std::strlen(prefix)) == 0;
}

// Reads the name; false sends it to the fallback.
bool read_name(const char *p, std::string &out) {
  const char *const m = p;
  for (;;) {
    // Segment start.
    if (*p >= 'a' && *p <= 'z') {
      // A single underscore belongs to the segment only when a lower-case letter or digit follows,
      // so my_pkg__run stops at the double underscore with my_pkg copied.
      while (lower_or_digit(*p) || (*p == '_' && lower_or_digit(p[1])))
        out += *p++;
    } else if (*p == 'O' && p != m) {
      // An operator cannot open the name, only follow an earlier segment: pkg__Oadd becomes
      // pkg."+".
      const ada_operator *match = nullptr;
      for (const ada_operator &o : ada_operators)
        if (starts(p, o.code)) {
          match = &o;
          break;
        }
      if (!match)
        return false;
      out += '"';
      out += match->text;
      out += '"';
      p += std::strlen(match->code);
    } else {
      return false;
    }

    char c = *p;
    if (c == 'X') {
      // X and the b and n letters after it add nothing to the output, but only a few continuations
      // are accepted behind them.
      p++;
      while (*p == 'b' || *p == 'n')
        p++;
      c = *p;
      if (c != 'S' && c != 'D' && c != '_' && c != '.' && c != '\0')
        return false;
    }
    switch (c) {
    case '\0':
      return true;
    case 'E':
      return false;
    case 'N':
    case 'P':
      // A final N or P is dropped; with more text behind it the name is refused.
      return p[1] == '\0';
    case 'T':
      if (std::strcmp(p, "TKB") == 0)
        return true;
      // Here the marker acts as a separator, so workerTK__run becomes worker.run.
      if (starts(p, "TK__")) {
        out += '.';
        p += 4;
        continue;
      }
      return false;
    case 'S': {
      char x = p[1];
      // The two-letter attribute code must end the name or stand before an underscore; recSR__2
      // gives rec'Read, and the number is dropped further down.
      if (x == '\0' || !(p[2] == '_' || p[2] == '\0'))
        return false;
      const char *attr = x == 'I' ? "'Input" : x == 'O' ? "'Output"
                       : x == 'R' ? "'Read" : x == 'W' ? "'Write" : nullptr;
      if (!attr)
        return false;
      out += attr;
      p += 2;
      if (*p == '\0')
        return true;
      c = *p;  // '_': handled below
      break;
    }
    case 'D':
      // Returns at once, so whatever follows DF or DA is ignored.
      if (starts(p, "DF")) {
        out += ".Finalize";
        return true;
      }
      if (starts(p, "DA")) {
        out += ".Adjust";
        return true;
      }
      return false;
    case '.':
      break;
    case '_':
      break;
    default:
      return false;
    }

    if (c == '.') {
      if (!digit(p[1]))
        return false;
      p++;
      while (digit(*p))
        p++;
      return *p == '\0';
    }
    // c == '_' not followed by a lower-case letter or digit.
    if (p[1] == 'B' || p[1] == 'E') {
      const char *q = p + 2;
      while (digit(*q))
        q++;
      return q[0] == 's' && q[1] == '\0';
    }
    if (p[1] != '_')
      return false;
    // Tested before the separator case below, so a number after the double underscore is dropped
    // rather than read as a segment: foo__2 and foo__2_1 both become foo.
    if (digit(p[2])) {
      const char *q = p + 2;
      while (digit(*q) || (*q == '_' && digit(q[1])))
        q++;
      if (*q == 'X') {
        q++;
        while (*q == 'b' || *q == 'n')
          q++;
      }
      if (*q == '.' && digit(q[1])) {
        q++;
        while (digit(*q))
          q++;
      }
      return *q == '\0';
    }
    if (p[2] != '_' && p[2] != '\0') {
      out += '.';
      p += 2;
      continue;
    }
    if (p[2] == '_' && p[3] != '_' && p[3] != '\0') {
      for (const ada_suffix &sfx : ada_suffixes)
        if (starts(p + 2, sfx.code)) {
          out += sfx.text;
          return true;
        }
      return false;
    }
    return false;
  }
}

}  // namespace

char *demangle_ada_symbol(const char *name) {
  const char *m = starts(name, "_ada_") ? name + 5 : name;
  std::string out;
  if (*m >= 'a' && *m <= 'z' && read_name(m, out))
    return strdup_or_exit(out.c_str());
  size_t len = std::strlen(m);
  // The three extra bytes hold both brackets and the terminator. m is already past _ada_, so
  // _ada_Foo comes back as <Foo>, and an empty name as <>.
  char *result = static_cast<char *>(malloc_or_exit(len + 3));
  if (m[0] == '<') {
    std::memcpy(result, m, len + 1);
  } else {
    result[0] = '<';
    std::memcpy(result + 1, m, len);
    result[len + 1] = '>';
    result[len + 2] = '\0';
  }
  return result;
}
