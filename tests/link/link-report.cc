// Message formatting and the default link callbacks of the test-only link
// drivers: reports go to standard error as "PROGRAM: text", one a line,
// with what the inputs named escaped.
#include "tests/link/link-report.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "objfile/qel-link-generic.h"
#include "objfile/qel.h"

namespace {

// Turns link messages into single lines on standard error. link_report and several callbacks go
// through link_vreport, where format_text expands the directives and line escapes, prefixes and
// prints; the other reporting callbacks build their text and call line directly.
// link_report_set_program sends the library's own reports down the same path, and
// link_report_callbacks packs the callbacks for a link. The program name, the failed flag and the
// report count are shared by the whole process, and nothing here clears the last two.
const char *program = "qel-link";
bool failed = false;

// A report that fails the link: it joins the library's count of errors,
// which the output file checks before it is kept.
void fail() {
  failed = true;
  qel_note_error_report();
}

// An archive member reads as "lib.a(b.o)", a plain file as its name.
std::string file_text(const qel *file) {
  if (!file) return "(null)";
  if (file->container)
    return std::string(file->container->filename) + "(" + file->filename + ")";
  return file->filename ? file->filename : "(null)";
}

// Expands the directives in order, taking arguments as it meets them. %P, %X and %E take none; %X
// adds no text but fails the link, and %E reads the library's last error at this moment, so it
// must not be disturbed before the report.
std::string format_text(const char *format, va_list args) {
  std::string out;
  char buffer[64];
  for (const char *p = format; *p; p++) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    char c = *++p;
    switch (c) {
      // A lone '%' at the end returns here, since the loop's p++ would step over the terminator.
      case 0:
        return out;
      case 'P':
        out += program;
        break;
      case 'X':
        fail();
        break;
      case 'E':
        out += qel_error_text(qel_last_error());
        break;
      case 'p': {
        char what = *++p;
        // The pointer is taken before the second letter is looked at, so an unknown letter prints
        // nothing but keeps later arguments in step.
        void *ptr = va_arg(args, void *);
        if (what == 'B')
          out += file_text(static_cast<qel *>(ptr));
        else if (what == 'A')
          out += ptr ? static_cast<asection *>(ptr)->name : "(null)";
        else if (what == 'R')
          out += ptr && static_cast<arelent *>(ptr)->howto
                     ? static_cast<arelent *>(ptr)->howto->name
                     : "(null)";
        else if (what == 'T')
          out += ptr ? static_cast<const char *>(ptr) : "(null)";
        break;
      }
      case 'V':
        // The argument must be passed as 64 bits wide; 4096 prints as 0x1000.
        snprintf(buffer, sizeof buffer, "0x%" PRIx64, va_arg(args, uint64_t));
        out += buffer;
        break;
      case 's': {
        const char *s = va_arg(args, const char *);
        out += s ? s : "(null)";
        break;
      }
      case '%':
        out += '%';
        break;
      default: {
        // A printf conversion: flags, width, an 'l' and the letter.
        std::string spec = "%";
        while (*p && strchr("#0-+ 123456789", *p)) spec += *p++;
        bool is_long = false;
        // 'z' is rewritten as 'l', so %zu becomes %lu and its argument is read as a long, which
        // needs both types to have one width.
        while (*p == 'l' || *p == 'z') {
          is_long = true;
          spec += 'l';
          p++;
        }
        // strchr also finds the terminator, hence the separate test for it. Other letters are
        // copied as text and take no argument, so %s works only bare: "%-8s" comes out as written.
        if (!*p || !strchr("diuxXc", *p)) {
          out += spec;
          if (!*p) return out;
          out += *p;
          break;
        }
        spec += *p;
        if (is_long)
          snprintf(buffer, sizeof buffer, spec.c_str(), va_arg(args, long));
        else
          snprintf(buffer, sizeof buffer, spec.c_str(), va_arg(args, int));
        out += buffer;
        break;
      }
    }
  }
  return out;
}
// One report a line: names from the inputs in it (files, members,
// sections, symbols) cannot break it up or reach the terminal raw.
void line(const std::string &text) {
  // Trailing newlines go before the escaping and the single closing one is added after it, so a
  // format may end in '\n' or not.
  std::string out = text;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  out = qel_escape_name(out);
  // Messages that name the program themselves keep their own prefix.
  const std::string prefix = std::string(program) + ": ";
  if (out.compare(0, prefix.size(), prefix) != 0) out = prefix + out;
  out += '\n';
  // Flushing first keeps earlier standard output ahead of the report when both streams share a
  // destination.
  fflush(stdout);
  fputs(out.c_str(), stderr);
}

void report_cb(qel_link_info *, const char *format, ...) {
  va_list args;
  va_start(args, format);
  link_vreport(format, args);
  va_end(args);
}

// The drivers write no map file: map lines are dropped, except those
// that fail the link.
void map_cb(qel_link_info *, const char *format, ...) {
  // %X counts only at the very start of the format; a map line with it further in is dropped like
  // the rest.
  if (strncmp(format, "%X", 2) != 0) return;
  va_list args;
  va_start(args, format);
  link_vreport(format, args);
  va_end(args);
}

[[noreturn]] void fatal_cb(qel_link_info *, const char *format, ...) {
  va_list args;
  va_start(args, format);
  link_vreport(format, args);
  va_end(args);
  exit(1);
}

// Gives "lib.a(b.o):(.text+0x10)"; without a section the address is left out as well.
std::string where(qel *file, asection *section, qel_vma address) {
  std::string out = file_text(file);
  if (section) {
    char buffer[32];
    snprintf(buffer, sizeof buffer, "+0x%" PRIx64, address);
    out += std::string(":(") + section->name + buffer + ")";
  }
  return out;
}

// Fails the link but returns, so later problems can still be reported.
void on_multiple_definition(qel_link_info *, qel_link_hash_entry *entry,
                            qel *file, asection *, qel_vma) {
  fail();
  line(file_text(file) + ": multiple definition of `" + entry->root.string +
       "'");
}
// Commons meeting commons or definitions are the rule in C, not worth a
// line (the reference linker is quiet about them too).
void on_multiple_common(qel_link_info *, qel_link_hash_entry *, qel *,
                        unsigned int, qel_vma) {}
void on_warning(qel_link_info *, const char *warning, const char *symbol,
                qel *file, asection *section, qel_vma address) {
  // The symbol appears only when there is no warning text to show.
  line((file ? where(file, section, address) + ": " : std::string()) +
       "warning: " + (warning ? warning : "") +
       (symbol && !warning ? symbol : ""));
}
void on_undefined(qel_link_info *, const char *name, qel *file,
                  asection *section, qel_vma address, bool is_error) {
  // The caller decides whether an undefined symbol fails the link or is only a warning.
  if (is_error) fail();
  line((file ? where(file, section, address) + ": " : std::string()) +
       (is_error ? "" : "warning: ") + "undefined reference to `" + name +
       "'");
}
void on_overflow(qel_link_info *, qel_link_hash_entry *, const char *name,
                 const char *howto, qel_vma addend, qel *file,
                 asection *section, qel_vma address) {
  fail();
  char buffer[32];
  // The addend is printed as unsigned hex without 0x: 16 shows as +10, and -4 as
  // +fffffffffffffffc.
  snprintf(buffer, sizeof buffer, "%" PRIx64, addend);
  line((file ? where(file, section, address) + ": " : std::string()) +
       "relocation truncated to fit: " + (howto ? howto : "?") +
       " against `" + (name ? name : "*UND*") + "'" +
       (addend ? std::string("+") + buffer : ""));
}
void on_dangerous(qel_link_info *, const char *text, qel *file,
                  asection *section, qel_vma address) {
  fail();
  line(where(file, section, address) + ": dangerous relocation: " + text);
}
// Reported without failing the link, unlike the two relocation callbacks above.
void on_unattached(qel_link_info *, const char *name, qel *file,
                   asection *section, qel_vma address) {
  line(where(file, section, address) + ": reloc against `" + name +
       "' has no symbol");
}
void on_set_element(qel_link_info *, qel_link_hash_entry *,
                    qel_reloc_code_real_type, qel *, asection *, qel_vma) {}
void on_constructor(qel_link_info *, bool, const char *, qel *, asection *,
                    qel_vma) {}
bool on_notice(qel_link_info *, qel_link_hash_entry *, qel_link_hash_entry *,
               qel *, asection *, qel_vma, flagword) {
  return true;
}
// Picks the allocated section with the highest start at or below the address, the first one on a
// tie. Sizes are not checked: with starts 0x1000 and 0x2000, 0x2800 gives the second even if it
// ends sooner. Below them all, the output's first section is returned, which is null for an output
// without sections.
asection *nearby_section(qel_link_info *, qel *output, asection *,
                         qel_vma address) {
  asection *best = nullptr;
  for (asection *s = output->sections_first; s; s = s->next)
    if ((s->flags & SECTION_ALLOCATED) && s->vma <= address &&
        (!best || s->vma > best->vma))
      best = s;
  return best ? best : output->sections_first;
}

// The library's own reports, with the program's prefix.
unsigned library_reports = 0;
// Counts the report but does not set the failed flag, unless the format holds %X.
void library_report(const char *format, va_list args) {
  library_reports++;
  line(format_text(format, args));
}

}  // namespace

// Only the pointer is kept, so the name must outlive all reports. Call it before the link starts:
// until then lines carry the default name and the library's reports do not come here.
void link_report_set_program(const char *name) {
  program = name;
  qel_set_program_name(name);
  qel_set_report_handler(library_report);
}
const char *link_report_program() { return program; }
bool link_report_failed() { return failed; }
unsigned link_report_library_reports() { return library_reports; }
unsigned link_report_library_errors() { return unsigned(qel_error_reports()); }

// Take errors_before from link_report_library_errors() ahead of the step that may fail. If the
// count has moved since, the cause was already reported and this stays silent.
void link_report_failure(unsigned errors_before, const char *format, ...) {
  if (link_report_library_errors() != errors_before) return;
  std::string shown = format;
  const std::string reason = ": %E";
  // With no error recorded, a closing ": %E" is cut: "cannot read %s: %E" becomes "cannot read
  // %s". %E takes no argument, so the others still match.
  if (qel_last_error() == QEL_E_OK && shown.size() >= reason.size() &&
      shown.compare(shown.size() - reason.size(), reason.size(), reason) == 0)
    shown.resize(shown.size() - reason.size());
  va_list args;
  va_start(args, format);
  link_vreport(shown.c_str(), args);
  va_end(args);
}
const char *link_report_file_name(const qel *file) {
  // One buffer serves all calls: the pointer is good until the next call, so copy the text before
  // asking for a second name.
  static std::string text;
  text = file_text(file);
  return text.c_str();
}

void link_vreport(const char *format, va_list args) {
  line(format_text(format, args));
}

void link_report(const char *format, ...) {
  va_list args;
  va_start(args, format);
  link_vreport(format, args);
  va_end(args);
}

// The archive callback comes from the driver, and slots not set here stay null. The table is
// returned by value, so the caller must keep its copy alive while a link points to it.
qel_link_callback_table link_report_callbacks(
    bool (*on_archive_member)(qel_link_info *, qel *, const char *, qel **)) {
  qel_link_callback_table t{};
  t.on_archive_member = on_archive_member;
  t.on_multiple_definition = on_multiple_definition;
  t.on_multiple_common = on_multiple_common;
  t.on_set_element = on_set_element;
  t.on_constructor = on_constructor;
  t.on_warning = on_warning;
  t.on_undefined_symbol = on_undefined;
  t.on_reloc_overflow = on_overflow;
  t.on_reloc_dangerous = on_dangerous;
  t.on_unattached_reloc = on_unattached;
  t.on_notice = on_notice;
  t.fatal_message = fatal_cb;
  // Errors and information share one callback; only %X in the format makes either fail the link.
  t.error_message = report_cb;
  t.info_message = report_cb;
  t.map_message = map_cb;
  t.nearby_section = nearby_section;
  return t;
}
