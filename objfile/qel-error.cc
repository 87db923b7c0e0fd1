// Error codes, texts and reports of the object-file library: the
// per-thread code and text slot, the printf engine with %pA and %pB, the
// report and assertion handlers, the messages held per probed target, and
// the optional lock hooks.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-hooks.h"
#include "objfile/qel-section.h"
#include "objfile/qel-target.h"

// Keeps the error code and its text per thread, and routes library reports either to a handler or
// into a list of held messages. Reports pass through show_report: with no cache active they are
// classified, counted and shown, otherwise hold_message renders them to text and files them under
// the target being probed. A prober installs a list, tries its targets, restores the previous slot
// and then flushes, which shows the chosen messages through the normal path. Formatting goes
// through _qel_doprnt, which rebuilds conversions one at a time for a printer callback and escapes
// unprintable bytes in strings and names.
const char qel_version_text[] = "1.0";

namespace {

// Indexed directly by error code, so the order here must follow the enumeration; the assertion
// below catches a changed count but not a changed order.
constexpr const char *error_messages[] = {
    "no error",
    "system call error",
    "invalid qel target",
    "file in wrong format",
    "archive object file in wrong format",
    "invalid operation",
    "memory exhausted",
    "no symbols",
    "archive has no index; run ranlib to add one or use --link-mapless",
    "no more archived files",
    "malformed archive",
    "DSO missing from command line",
    "file format not recognized",
    "file format is ambiguous",
    "section has no contents",
    "nonrepresentable section on output",
    "symbol needs debug section which does not exist",
    "bad value",
    "file truncated",
    "file too big",
    "sorry, cannot handle this file",
    "error reading %s: %s",
    "#<invalid error code>",
};
static_assert(sizeof(error_messages) / sizeof(error_messages[0]) == 23);

// Per-thread slots.
thread_local qel_error_type current_error = QEL_E_OK;
// Heap text owned by this slot. Pointers handed out by qel_temp_printf and qel_set_input_error die
// at the next call on the same thread that formats or clears.
thread_local char *text_slot = nullptr;
// Null means reports are shown at once, QEL_MESSAGES_DROPPED means they are discarded, and any
// other value is the list that collects them.
thread_local qel_message_list *message_cache = nullptr;

// Process-wide state.
const char *program_name = nullptr;
// Shared by all threads, unlike the slots above. Null is a valid setting and silences reports.
qel_report_handler report_handler = _qel_default_report;
qel_assertion_handler assertion_handler = _qel_default_assertion_report;
qel_lock_hook lock_hook = nullptr;
qel_lock_hook unlock_hook = nullptr;
void *lock_data = nullptr;

void free_text_slot() {
  free(text_slot);
  text_slot = nullptr;
}

int file_printer(void *stream, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = vfprintf(static_cast<FILE *>(stream), format, args);
  va_end(args);
  return n;
}

}  // namespace

qel_error_type qel_last_error() { return current_error; }

// Codes past QEL_E_CANNOT_HANDLE end the program. QEL_E_INPUT has its own route through
// qel_set_input_error, because it needs a text to go with it.
void qel_set_error(qel_error_type code) {
  if (code > QEL_E_CANNOT_HANDLE) QEL_INTERNAL_ERROR();
  current_error = code;
}

void qel_clear_error() {
  current_error = QEL_E_OK;
  free_text_slot();
}

// The previous text is freed before formatting, so no argument may point into an earlier result.
const char *qel_temp_printf(const char *format, ...) {
  free_text_slot();
  va_list args;
  va_start(args, format);
  char *text = nullptr;
  int n = vasprintf(&text, format, args);
  va_end(args);
  if (n < 0) {
    current_error = QEL_E_NO_MEMORY;
    return nullptr;
  }
  text_slot = text;
  return text;
}

const char *qel_set_input_error(qel *file, qel_error_type inner_code) {
  current_error = QEL_E_OK;
  free_text_slot();
  if (inner_code > QEL_E_CANNOT_HANDLE) QEL_INTERNAL_ERROR();
  // The inner text is fixed now, while errno still describes the failure. The stored result reads
  // like "error reading a.o: file truncated".
  const char *inner = inner_code == QEL_E_SYSCALL ? strerror(errno)
                                                  : error_messages[inner_code];
  const char *name = file && file->filename ? file->filename : "";
  const char *text = qel_temp_printf("error reading %s: %s", name, inner);
  // When formatting fails, the memory error set by qel_temp_printf is left in place.
  if (text) current_error = QEL_E_INPUT;
  return text;
}

// A system error is looked up through errno at the time of this call, not when the code was set,
// so ask before another call can change errno.
const char *qel_error_text(qel_error_type code) {
  if (code == QEL_E_SYSCALL) return strerror(errno);
  if (code == QEL_E_INPUT)
    return text_slot ? text_slot : error_messages[QEL_E_INPUT];
  if (code > QEL_E_INPUT) return error_messages[QEL_E_INVALID_CODE];
  return error_messages[code];
}

void qel_print_error(const char *prefix) {
  fflush(stdout);
  const char *text = qel_error_text(current_error);
  if (prefix && *prefix)
    fprintf(stderr, "%s: %s\n", prefix, text);
  else
    fprintf(stderr, "%s\n", text);
  fflush(stderr);
}

// Resets this thread's error and both handlers for the whole process, discarding handlers a
// program set earlier. The program name and lock hooks stay as they were.
unsigned int qel_init() {
  qel_clear_error();
  report_handler = _qel_default_report;
  assertion_handler = _qel_default_assertion_report;
  return QEL_INIT_CHECK_VALUE;
}

void qel_set_program_name(const char *name) { program_name = name; }

const char *qel_program_name() { return program_name ? program_name : "QEL"; }

// Returns the old handler so that a caller can put it back later.
qel_report_handler qel_set_report_handler(qel_report_handler handler) {
  qel_report_handler previous = report_handler;
  report_handler = handler;
  return previous;
}

qel_assertion_handler qel_set_assertion_handler(
    qel_assertion_handler handler) {
  qel_assertion_handler previous = assertion_handler;
  assertion_handler = handler;
  return previous;
}

void _qel_default_report(const char *format, va_list args) {
  fflush(stdout);
  fprintf(stderr, "%s: ", qel_program_name());
  // The library's own engine is needed here because %pA and %pB mean nothing to vfprintf.
  _qel_doprnt(file_printer, stderr, format, args);
  putc('\n', stderr);
  fflush(stderr);
}

void _qel_default_assertion_report(const char *format, const char *version,
                                   const char *source_file, int line) {
  // Going through the normal report path means an assertion can be held or dropped like any other
  // message while a cache is active.
  _qel_report_error(format, version, source_file, line);
}

int qel_print_message(qel_print_callback printer, void *stream,
                      const char *format, va_list args) {
  printer(stream, "%s: ", qel_program_name());
  return _qel_doprnt(printer, stream, format, args);
}

// ---- names from inputs in messages ----

namespace {

// The length of the printable character at `p` (of `left` bytes), or 0
// when its first byte is printed as an escape.
size_t printable_length(const unsigned char *p, size_t left) {
  const unsigned char b = p[0];
  if (b < 0x80) return b >= 0x20 && b != 0x7f ? 1 : 0;
  size_t length;
  uint32_t code;
  // Narrowing just the second byte is enough to shut out overlong forms, surrogates and values
  // above the Unicode limit; later bytes need only the continuation pattern.
  unsigned char low = 0x80, high = 0xbf;  // range of the second byte
  if (b >= 0xc2 && b <= 0xdf) {
    length = 2, code = b & 0x1f;
  } else if (b >= 0xe0 && b <= 0xef) {
    length = 3, code = b & 0x0f;
    if (b == 0xe0) low = 0xa0;   // no overlong forms
    if (b == 0xed) high = 0x9f;  // no surrogates
  } else if (b >= 0xf0 && b <= 0xf4) {
    length = 4, code = b & 0x07;
    if (b == 0xf0) low = 0x90;
    if (b == 0xf4) high = 0x8f;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // The length test comes first so that neither p[1] nor the loop below reads past the end of the
  // name.
  if (left < length || p[1] < low || p[1] > high) return 0;
  for (size_t i = 1; i < length; i++) {
    if ((p[i] & 0xc0) != 0x80) return 0;
    // Each continuation byte adds six bits. For e2 80 8b the code grows from 2 to 0x80 to 0x200b,
    // which falls in a hidden range, so the result is 0.
    code = code << 6 | (p[i] & 0x3f);
  }
  // C1 controls, and the characters that print as nothing or turn the
  // text around: the format characters, line and paragraph separators.
  struct range {
    uint32_t first, last;
  };
  static constexpr range hidden[] = {
      {0xad, 0xad},       {0x600, 0x605},     {0x61c, 0x61c},     {0x6dd, 0x6dd},
      {0x70f, 0x70f},     {0x890, 0x891},     {0x8e2, 0x8e2},     {0x180e, 0x180e},
      {0x200b, 0x200f},   {0x2028, 0x202e},   {0x2060, 0x206f},   {0xfeff, 0xfeff},
      {0xfff9, 0xfffb},   {0x110bd, 0x110bd}, {0x110cd, 0x110cd}, {0x13430, 0x1343f},
      {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0001, 0xe0001}, {0xe0020, 0xe007f},
  };
  if (code < 0xa0) return 0;
  for (const range &r : hidden)
    if (code >= r.first && code <= r.last) return 0;
  return length;
}

}  // namespace

// Shares its test with qel_escape_name, so false means that escaping would return the name
// unchanged. An empty name needs none.
bool qel_name_needs_escape(std::string_view name) {
  const auto *p = reinterpret_cast<const unsigned char *>(name.data());
  for (size_t i = 0; i < name.size();) {
    const size_t n = printable_length(p + i, name.size() - i);
    if (n == 0) return true;
    i += n;
  }
  return false;
}

// A rejected sequence is escaped one byte at a time: after its first byte the scan resumes at the
// next, so e2 80 8b becomes \xe2\x80\x8b. A backslash in the name is kept as it is, so the result
// cannot be turned back into the original with certainty.
std::string qel_escape_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  const auto *p = reinterpret_cast<const unsigned char *>(name.data());
  for (size_t i = 0; i < name.size();) {
    const size_t n = printable_length(p + i, name.size() - i);
    if (n) {
      out.append(name.data() + i, n);
      i += n;
      continue;
    }
    const unsigned char b = p[i++];
    if (b == '\n') {
      out += "\\n";
    } else if (b == '\t') {
      out += "\\t";
    } else if (b == '\r') {
      out += "\\r";
    } else {
      static const char digits[] = "0123456789abcdef";
      out += "\\x";
      out += digits[b >> 4];
      out += digits[b & 15];
    }
  }
  return out;
}

// The result points either at name or into holder, so both must outlive its use. Null passes
// through unchanged.
const char *qel_printable_name(const char *name, std::string &holder) {
  if (!name || !qel_name_needs_escape(name)) return name;
  holder = qel_escape_name(name);
  return holder.c_str();
}

// ---- the printf engine ----

namespace {

// ARG_NONE must stay first, because zero-initialised arrays rely on it to mean unused.
enum arg_kind { ARG_NONE, ARG_INT, ARG_LONG, ARG_LONG_LONG, ARG_DOUBLE,
                ARG_LONG_DOUBLE, ARG_POINTER };

union arg_value {
  int i;
  long l;
  long long ll;
  double d;
  long double ld;
  void *p;
};

// Matches take_position, which reads a single digit from 1 to 9.
constexpr int MAX_ARGS = 9;

// One conversion of the format, as scanned.
struct conversion {
  const char *start;  // the '%'
  const char *end;    // one past the conversion letter
  char flags[8];
  char width_digits[16];
  int width_arg;  // -1 none
  bool has_precision;
  char precision_digits[16];
  // Index of the argument that supplies a '*' precision, or -1.
  int precision_arg;
  char length[4];
  char letter;
  char special;  // 'A' or 'B' after a 'p', else 0
  int value_arg;
};

// For "2$" it returns index 1 and moves past both characters. Otherwise it returns -1 and leaves p
// alone, so the digits can still be read as a width.
int take_position(const char *&p) {
  if (p[0] >= '1' && p[0] <= '9' && p[1] == '$') {
    int n = p[0] - '1';
    p += 2;
    return n;
  }
  return -1;
}

// When a format uses an argument more than once, the kind noted last decides how it is fetched, so
// the uses must agree on the type.
void note_arg(arg_kind *kinds, int index, arg_kind kind) {
  if (index < 0 || index >= MAX_ARGS) QEL_INTERNAL_ERROR();
  kinds[index] = kind;
}

// Copies digits into `out` (bounded); answers the position after them.
const char *copy_digits(const char *p, char *out, size_t room) {
  size_t n = 0;
  while (*p >= '0' && *p <= '9') {
    // Digits beyond the room are skipped rather than stored, so the scan still ends after the
    // whole number.
    if (n + 1 < room) out[n++] = *p;
    ++p;
  }
  out[n] = 0;
  return p;
}

// Reads one conversion in printf order and records which argument it needs and of which kind.
// Unnumbered arguments are handed out as they are met, so in "%*d" the width takes index 0 and the
// value index 1.
bool scan_conversion(const char *p, conversion &c, int &next_arg,
                     arg_kind *kinds) {
  memset(&c, 0, sizeof c);
  c.start = p;
  c.width_arg = c.precision_arg = -1;
  ++p;  // '%'
  int position = take_position(p);
  size_t nf = 0;
  while (*p && strchr("-+ #0'I", *p)) {
    if (nf + 1 < sizeof c.flags) c.flags[nf++] = *p;
    ++p;
  }
  if (*p == '*') {
    ++p;
    int star = take_position(p);
    c.width_arg = star >= 0 ? star : next_arg++;
    note_arg(kinds, c.width_arg, ARG_INT);
  } else {
    p = copy_digits(p, c.width_digits, sizeof c.width_digits);
  }
  if (*p == '.') {
    ++p;
    c.has_precision = true;
    if (*p == '*') {
      ++p;
      int star = take_position(p);
      c.precision_arg = star >= 0 ? star : next_arg++;
      note_arg(kinds, c.precision_arg, ARG_INT);
    } else {
      p = copy_digits(p, c.precision_digits, sizeof c.precision_digits);
    }
  }
  int h = 0, l = 0, big_l = 0;
  size_t nl = 0;
  while (*p == 'h' || *p == 'l' || *p == 'L') {
    if (*p == 'h') ++h;
    if (*p == 'l') ++l;
    if (*p == 'L') ++big_l;
    if (nl + 1 < sizeof c.length) c.length[nl++] = *p;
    ++p;
  }
  if (l > 2 || nl >= sizeof c.length) QEL_INTERNAL_ERROR();
  c.letter = *p;
  arg_kind kind = ARG_NONE;
  switch (*p) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c':
      // An h length still fetches an int, because variadic calls promote char and short to int.
      kind = h ? ARG_INT : l == 1 ? ARG_LONG : l == 2 ? ARG_LONG_LONG
                                                      : ARG_INT;
      break;
    case 'e': case 'f': case 'g': case 'E': case 'G':
      kind = (l || big_l) ? ARG_LONG_DOUBLE : ARG_DOUBLE;
      break;
    case 's':
      kind = ARG_POINTER;
      break;
    case 'p':
      kind = ARG_POINTER;
      // The letter belongs to the conversion, so a plain %p cannot be followed directly by a
      // literal A or B.
      if (p[1] == 'A' || p[1] == 'B') {
        c.special = p[1];
        ++p;
      }
      break;
    // An unsupported letter ends the program, and so does a format that stops right after '%',
    // where the letter is the terminating NUL.
    default:
      QEL_INTERNAL_ERROR();
  }
  c.end = p + 1;
  c.value_arg = position >= 0 ? position : next_arg++;
  note_arg(kinds, c.value_arg, kind);
  return true;
}

// Adds the COMDAT or group name in brackets when a hook supplies one, as in ".text[foo]". A hook
// may be unset, so each is tested before use, and a group section itself gets no suffix.
int print_section_name(qel_print_callback printer, void *stream,
                       const asection *section) {
  if (!section) QEL_INTERNAL_ERROR();
  std::string name_holder, extra_holder;
  const char *name = qel_printable_name(section->name ? section->name : "", name_holder);
  const qel *owner = section->owner;
  if (owner && owner->target) {
    const char *extra = nullptr;
    if (owner->target->flavour == FLAVOUR_COFF && qel_coff_hooks.comdat_name)
      extra = qel_coff_hooks.comdat_name(section);
    else if (owner->target->flavour == FLAVOUR_ELF &&
             !(section->flags & SECTION_IS_GROUP) &&
             qel_elf_hooks.section_group_name)
      extra = qel_elf_hooks.section_group_name(section);
    if (extra)
      return printer(stream, "%s[%s]", name, qel_printable_name(extra, extra_holder));
  }
  return printer(stream, "%s", name);
}

int print_file_name(qel_print_callback printer, void *stream,
                    const qel *file) {
  if (!file) QEL_INTERNAL_ERROR();
  std::string name_holder, outer_holder;
  const char *name = qel_printable_name(file->filename ? file->filename : "", name_holder);
  // A member of an ordinary archive prints as "libx.a(a.o)". A member of a thin archive prints
  // under its own name alone.
  if (file->container && !file->container->state.thin_archive) {
    const char *outer = qel_printable_name(
        file->container->filename ? file->container->filename : "", outer_holder);
    return printer(stream, "%s(%s)", outer, name);
  }
  return printer(stream, "%s", name);
}

// Rebuilds the conversion as a plain one for a single value, since the callback receives nothing
// else. With a first argument of 5, "%2$*1$d" becomes "%5d".
int print_conversion(qel_print_callback printer, void *stream,
                     const conversion &c, const arg_value *values) {
  const arg_value &v = values[c.value_arg];
  if (c.special == 'A')
    return print_section_name(printer, stream,
                              static_cast<const asection *>(v.p));
  if (c.special == 'B')
    return print_file_name(printer, stream, static_cast<const qel *>(v.p));
  // The pieces are bounded by the fields of conversion: '%', 7 flags, 15 width digits, a dot, 15
  // precision digits, 3 length letters and the final letter make 43 characters at most.
  char conv[64];
  int n = snprintf(conv, sizeof conv, "%%%s", c.flags);
  auto append = [&](const char *text) {
    n += snprintf(conv + n, sizeof conv - n, "%s", text);
  };
  char number[24];
  if (c.width_arg >= 0) {
    snprintf(number, sizeof number, "%d", abs(values[c.width_arg].i));
    append(number);
  } else {
    append(c.width_digits);
  }
  if (c.has_precision) {
    append(".");
    if (c.precision_arg >= 0) {
      snprintf(number, sizeof number, "%d", abs(values[c.precision_arg].i));
      append(number);
    } else {
      append(c.precision_digits);
    }
  }
  append(c.length);
  char letter[2] = {c.letter, 0};
  append(letter);
  bool has_h = strchr(c.length, 'h') != nullptr;
  int l = 0;
  for (const char *q = c.length; *q; ++q) l += *q == 'l';
  bool wide_float = l > 0 || strchr(c.length, 'L') != nullptr;
  switch (c.letter) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c':
      // The member read here must match the kind chosen in scan_conversion, where h also wins over
      // l.
      if (has_h || l == 0) return printer(stream, conv, v.i);
      if (l == 1) return printer(stream, conv, v.l);
      return printer(stream, conv, v.ll);
    case 'e': case 'f': case 'g': case 'E': case 'G':
      if (wide_float) {
        // "%lf" means a double to printf; ask for the long double we hold.
        char *q = strpbrk(conv + 1, "lL");
        // The whole run of length letters collapses into one L, so "%.3lf" becomes "%.3Lf" and
        // "%llf" becomes "%Lf".
        if (q) {
          size_t lengths = strspn(q, "hlL");
          memmove(q + 1, q + lengths, strlen(q + lengths) + 1);
          *q = 'L';
        }
        return printer(stream, conv, v.ld);
      }
      return printer(stream, conv, v.d);
    case 's': {
      const char *text = static_cast<const char *>(v.p);
      // A null text goes to the printer as it is, because the length and escape steps below would
      // read through it.
      if (!text) return printer(stream, conv, text);
      // A precision may bound a text that has no terminator.
      int precision = -1;
      if (c.has_precision)
        precision = c.precision_arg >= 0 ? values[c.precision_arg].i : atoi(c.precision_digits);
      const size_t length = precision >= 0 ? strnlen(text, size_t(precision)) : strlen(text);
      const std::string_view shown(text, length);
      if (!qel_name_needs_escape(shown)) return printer(stream, conv, text);
      // The precision applies to the raw text before escaping. "%.3s" on a, newline, b, c takes
      // three bytes and prints four characters: a, backslash, n, b.
      const std::string escaped = qel_escape_name(shown);
      // The same conversion without its precision: the escaped text is
      // printed whole.
      char plain[64];
      if (c.width_arg >= 0)
        snprintf(plain, sizeof plain, "%%%s%ds", c.flags, abs(values[c.width_arg].i));
      else
        snprintf(plain, sizeof plain, "%%%s%ss", c.flags, c.width_digits);
      return printer(stream, plain, escaped.c_str());
    }
    default:
      return printer(stream, conv, v.p);
  }
}

}  // namespace

// Scans the format, fetches the arguments, then prints piece by piece. The result is that of the
// last printer call, not a total, and -1 from the printer stops the output at once.
int _qel_doprnt(qel_print_callback printer, void *stream, const char *format,
                va_list args) {
  // Scan every conversion first so that the arguments can be fetched in
  // number order with their types.
  arg_kind kinds[MAX_ARGS] = {};
  // Numbered arguments can be reused, so there may be more conversions than arguments; the limit
  // is 27, and a format beyond it ends the program.
  conversion conversions[MAX_ARGS * 3];
  int count = 0, next_arg = 0;
  for (const char *p = format; *p; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    if (count >= int(sizeof conversions / sizeof conversions[0]))
      QEL_INTERNAL_ERROR();
    scan_conversion(p, conversions[count], next_arg, kinds);
    // The loop's own increment then lands on the first character after the conversion.
    p = conversions[count].end - 1;
    ++count;
  }
  arg_value values[MAX_ARGS] = {};
  for (int i = 0; i < MAX_ARGS; ++i) {
    switch (kinds[i]) {
      // The type of an unused argument is unknown and va_arg cannot skip it, so fetching stops at
      // the first gap. A format with "%1$s" and "%3$s" must therefore also use argument 2.
      case ARG_NONE: i = MAX_ARGS; break;
      case ARG_INT: values[i].i = va_arg(args, int); break;
      case ARG_LONG: values[i].l = va_arg(args, long); break;
      case ARG_LONG_LONG: values[i].ll = va_arg(args, long long); break;
      case ARG_DOUBLE: values[i].d = va_arg(args, double); break;
      case ARG_LONG_DOUBLE: values[i].ld = va_arg(args, long double); break;
      case ARG_POINTER: values[i].p = va_arg(args, void *); break;
    }
  }

  int result = 0;
  const char *p = format;
  int next = 0;
  while (*p) {
    const char *percent = strchr(p, '%');
    if (!percent) {
      result = printer(stream, "%s", p);
      break;
    }
    if (percent > p) {
      int len = int(percent - p);
      result = printer(stream, "%.*s", len, p);
      if (result == -1) return -1;
      // Advances by what the printer says it took, so a printer may accept part of a literal run
      // and get the rest next time. A zero or oversized count moves past the whole run.
      p += (result > 0 && result <= len) ? result : len;
      continue;
    }
    if (p[1] == '%') {
      result = printer(stream, "%%");
      if (result == -1) return -1;
      p += 2;
      continue;
    }
    // This pass meets the conversions in the same order as the scan, so a running index pairs them
    // up.
    const conversion &c = conversions[next++];
    result = print_conversion(printer, stream, c, values);
    if (result == -1) return -1;
    p = c.end;
  }
  return result;
}

// Appends to a fixed buffer and moves the window along: with room 8, "abc" leaves room 5. Text
// that does not fit is cut, room drops to 0 and later calls write nothing, yet the full length is
// still returned so that _qel_doprnt carries on.
int _qel_window_printf(void *window_arg, const char *format, ...) {
  qel_print_window *window = static_cast<qel_print_window *>(window_arg);
  va_list args;
  va_start(args, format);
  int n = vsnprintf(window->next, window->room, format, args);
  va_end(args);
  if (n < 0) return n;
  if (size_t(n) < window->room) {
    window->next += n;
    window->room -= n;
  } else {
    window->next += window->room;
    window->room = 0;
  }
  return n;
}

// ---- reporting and held messages ----

namespace {

void free_messages(qel_held_message *m) {
  while (m) {
    qel_held_message *next = m->next;
    free(m);
    m = next;
  }
}

// Renders the message at once, because the argument list does not outlive the call, then appends
// it to the list entry for the file's current target. Running out of memory loses the message
// without an error.
void hold_message(qel_message_list *head, const char *format, va_list args) {
  char buffer[QEL_HELD_MESSAGE_BYTES];
  buffer[0] = 0;
  qel_print_window window = {buffer, sizeof buffer};
  _qel_doprnt(_qel_window_printf, &window, format, args);
  buffer[sizeof buffer - 1] = 0;
  // The text is printed again through "%s", which would show a closing
  // newline of the format as an escape; every report ends its line anyway.
  for (size_t end = strlen(buffer); end && buffer[end - 1] == '\n';) buffer[--end] = 0;

  const qel_target_vector *target = head->file ? head->file->target : nullptr;
  qel_message_list *list = nullptr;
  // The first message claims the head entry for its target. The marker is distinct from null,
  // since null is the target recorded when there is no file.
  if (head->target == QEL_NO_TARGET_YET) {
    head->target = target;
    list = head;
  } else {
    qel_message_list *last = head;
    for (qel_message_list *l = head; l; l = l->next) {
      last = l;
      if (l->target == target) {
        list = l;
        break;
      }
    }
    if (!list) {
      list = static_cast<qel_message_list *>(malloc(sizeof *list));
      if (!list) return;
      *list = {head->file, target, nullptr, nullptr};
      last->next = list;
    }
  }
  int held = 0;
  qel_held_message **tail = &list->first;
  while (*tail) {
    ++held;
    tail = &(*tail)->next;
  }
  // Once an entry is full, later messages for that target are discarded and the earliest ones
  // kept.
  if (held >= QEL_HELD_MESSAGE_LIMIT) return;
  size_t len = strlen(buffer);
  // The text is stored in the same block as the link, so a single free releases both; the extra
  // byte is for the NUL.
  auto *m = static_cast<qel_held_message *>(
      malloc(offsetof(qel_held_message, text) + len + 1));
  if (!m) return;
  m->next = nullptr;
  memcpy(m->text, buffer, len + 1);
  *tail = m;
}

// True when both lists hold equal texts in the same order and number; two empty lists are the
// same.
bool same_texts(const qel_held_message *a, const qel_held_message *b) {
  for (; a && b; a = a->next, b = b->next)
    if (strcmp(a->text, b->text) != 0) return false;
  return !a && !b;
}

// The errors shown so far (qel_error_reports).
std::atomic<unsigned long> error_count{0};
// Whether the last report shown was a warning, for the lines that
// continue it.
bool last_was_warning = false;

bool is_warning(const char *text) {
  // Indented lines and notes continue the report before them and take over its kind, so the
  // details of a warning are not counted as errors.
  if (text[0] == '\t' || text[0] == ' ' || strncmp(text, "NOTE: ", 6) == 0)
    return last_was_warning;
  return strncmp(text, "warning: ", 9) == 0 || strstr(text, ": warning: ") != nullptr;
}

// Shows a report and counts it when it is an error.  A program without
// a handler hushes the library: nothing is shown, nothing counted.
void show_report(const char *format, va_list args) {
  qel_message_list *slot = message_cache;
  if (!slot) {
    if (!report_handler) return;
    char text[QEL_HELD_MESSAGE_BYTES];
    text[0] = 0;
    qel_print_window window = {text, sizeof text};
    va_list copy;
    // The arguments are walked twice, once to classify the text and once by the handler, and a
    // va_list cannot be reused after the first walk.
    va_copy(copy, args);
    _qel_doprnt(_qel_window_printf, &window, format, copy);
    va_end(copy);
    text[sizeof text - 1] = 0;
    last_was_warning = is_warning(text);
    if (!last_was_warning) ++error_count;
    report_handler(format, args);
  } else if (slot != QEL_MESSAGES_DROPPED) {
    hold_message(slot, format, args);
  }
}

}  // namespace

unsigned long qel_error_reports() { return error_count; }
void qel_note_error_report() { ++error_count; }

void _qel_report_error_v(const char *format, va_list args) {
  show_report(format, args);
}

void _qel_report_error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  _qel_report_error_v(format, args);
  va_end(args);
}

qel_message_list *_qel_begin_message_cache(qel_message_list *head) {
  qel_message_list *previous = message_cache;
  // A nested probe discards its messages instead of mixing them into the outer list. The caller
  // must keep the returned value and hand it to _qel_restore_message_cache.
  message_cache = previous ? QEL_MESSAGES_DROPPED : head;
  return previous;
}

void _qel_restore_message_cache(qel_message_list *previous) {
  message_cache = previous;
}

qel_message_list *_qel_message_cache_slot() { return message_cache; }

// Empties the entry but keeps it linked, so hold_message can fill it again. Stopping at the first
// hit is enough, as hold_message adds an entry for a target only when none exists.
void _qel_forget_target_messages(qel_message_list *head,
                                 const qel_target_vector *target) {
  for (qel_message_list *l = head; l; l = l->next) {
    if (l->target == target) {
      free_messages(l->first);
      l->first = nullptr;
      return;
    }
  }
}

// Restore the message slot before calling this; while a cache is still active, the reports made
// here would be held or dropped instead of shown. All held messages are freed, whether or not they
// were printed.
void _qel_flush_cached_messages(qel_message_list *head,
                                const qel_target_vector *target) {
  if (!head) return;
  const qel_message_list *print = nullptr;
  if (target != QEL_NO_TARGET_YET) {
    for (qel_message_list *l = head; l; l = l->next)
      if (l->target == target) {
        print = l;
        break;
      }
  } else {
    // Without a chosen target, messages are shown only when every entry holds the same texts, and
    // then just once. If three targets all held "bad header" it prints one time; if one of them
    // differs, nothing is printed.
    bool all_same = true;
    for (qel_message_list *l = head->next; l; l = l->next)
      if (!same_texts(head->first, l->first)) all_same = false;
    if (all_same) print = head;
  }
  if (print)
    for (const qel_held_message *m = print->first; m; m = m->next)
      _qel_report_error("%s", m->text);
  // The head itself belongs to the caller and is only emptied, while the entries after it came
  // from malloc and are freed.
  free_messages(head->first);
  head->first = nullptr;
  qel_message_list *l = head->next;
  while (l) {
    qel_message_list *next = l->next;
    free_messages(l->first);
    free(l);
    l = next;
  }
  head->next = nullptr;
}

// ---- assertions and internal errors ----

void _qel_assertion_failed(const char *source_file, int line) {
  // The default report counts the assertion where it is shown; a
  // program's own handler always does.
  if (assertion_handler != _qel_default_assertion_report) ++error_count;
  assertion_handler("QEL %s assertion fail %s:%d", qel_version_text,
                    source_file, line);
}

namespace {
qel_internal_error_hook internal_error_hook = nullptr;
}  // namespace

qel_internal_error_hook qel_set_internal_error_hook(qel_internal_error_hook hook) {
  qel_internal_error_hook previous = internal_error_hook;
  internal_error_hook = hook;
  return previous;
}

// Does not return. Because _exit skips the usual flushing of streams, standard output and standard
// error are flushed by hand.
void _qel_internal_error(const char *source_file, int line,
                         const char *function) {
  fflush(stdout);
  if (function)
    fprintf(stderr, "%s: QEL %s internal error, aborting at %s:%d in %s\n",
            qel_program_name(), qel_version_text, source_file, line,
            function);
  else
    fprintf(stderr, "%s: QEL %s internal error, aborting at %s:%d\n",
            qel_program_name(), qel_version_text, source_file, line);
  fprintf(stderr, "Please report this bug.\n");
  fflush(stderr);
  if (qel_internal_error_hook hook = internal_error_hook) {
    internal_error_hook = nullptr;  // an internal error inside the hook ends at once
    hook();
  }
  _exit(1);
}

// ---- locking ----

bool qel_set_lock_hooks(qel_lock_hook lock, qel_lock_hook unlock,
                        void *data) {
  // Hooks can be installed once: a later call finds unlock_hook set and fails, leaving the first
  // pair in place. Both functions are required, while data may be null as far as this check goes.
  if (unlock_hook || !lock || !unlock) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  lock_hook = lock;
  unlock_hook = unlock;
  lock_data = data;
  return true;
}

// Without hooks, locking counts as successful, so single-threaded programs need no setup. With
// hooks, their own result is passed on and may be false.
bool _qel_lock() { return lock_hook ? lock_hook(lock_data) : true; }

bool _qel_unlock() { return unlock_hook ? unlock_hook(lock_data) : true; }

bool qel_lock_hooks_installed() { return lock_hook != nullptr; }
