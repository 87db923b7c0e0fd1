// Error codes and reporting of the object-file library: the per-thread
// error code and its texts, the formatted reporter with the %pA (section)
// and %pB (file) conversions, the per-target message holding used while
// formats are probed, assertion and internal-error reports, and the
// optional lock hooks around process-wide library state.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "objfile/qel-types.h"

enum qel_error_type : unsigned int {
  QEL_E_OK = 0,
  QEL_E_SYSCALL = 1,
  QEL_E_BAD_TARGET = 2,
  QEL_E_WRONG_FORMAT = 3,
  QEL_E_MEMBER_FORMAT = 4,
  QEL_E_INVALID_OP = 5,
  QEL_E_NO_MEMORY = 6,
  QEL_E_NO_SYMBOLS = 7,
  QEL_E_NO_INDEX = 8,
  QEL_E_NO_MORE_MEMBERS = 9,
  QEL_E_BAD_ARCHIVE = 10,
  QEL_E_DSO_MISSING = 11,
  QEL_E_UNRECOGNISED = 12,
  QEL_E_AMBIGUOUS = 13,
  QEL_E_NO_CONTENTS = 14,
  QEL_E_UNREPRESENTABLE = 15,
  QEL_E_NO_DEBUG_SECTION = 16,
  QEL_E_BAD_VALUE = 17,
  QEL_E_TRUNCATED = 18,
  QEL_E_TOO_BIG = 19,
  QEL_E_CANNOT_HANDLE = 20,
  QEL_E_INPUT = 21,
  QEL_E_INVALID_CODE = 22,
};

// ---- error code and texts (per thread) ----
qel_error_type qel_last_error();
inline qel_error_type qel_get_error() { return qel_last_error(); }
// A code above QEL_E_CANNOT_HANDLE is an internal error.
void qel_set_error(qel_error_type code);
inline void qel_set_error(unsigned int code) {
  qel_set_error(static_cast<qel_error_type>(code));
}
void qel_clear_error();
// "error reading %s: %s" with the file's name and the inner code's text.
const char *qel_set_input_error(qel *file, qel_error_type inner_code);
// Formats into the thread's text slot (valid until the next use).
const char *qel_temp_printf(const char *format, ...)
    __attribute__((format(printf, 1, 2)));
const char *qel_error_text(qel_error_type code);
void qel_print_error(const char *prefix);
// Resets the code, the text slot and both handlers; answers the
// interface check value.
unsigned int qel_init();
constexpr unsigned int QEL_INIT_CHECK_VALUE = 0x51454c01;
// Version text printed by the assertion and internal-error reports.
extern const char qel_version_text[];

// ---- program name and handlers (process-wide) ----
void qel_set_program_name(const char *name);
const char *qel_program_name();

typedef void (*qel_report_handler)(const char *format, va_list args);
typedef void (*qel_assertion_handler)(const char *format,
                                      const char *version,
                                      const char *source_file, int line);
// An fprintf-shaped printer: answers the count printed or -1.
typedef int (*qel_print_callback)(void *stream, const char *format, ...);

qel_report_handler qel_set_report_handler(qel_report_handler handler);
qel_assertion_handler qel_set_assertion_handler(qel_assertion_handler handler);
void _qel_default_report(const char *format, va_list args);
void _qel_default_assertion_report(const char *format, const char *version,
                                   const char *source_file, int line);
int qel_print_message(qel_print_callback printer, void *stream,
                      const char *format, va_list args);

// ---- names from inputs in messages ----
// A name read from an input (a file, member, section or symbol name) as
// messages print it: a tab, a newline and a carriage return as \t, \n and
// \r, every other control byte, DEL, and each byte that is not part of
// printable UTF-8 (malformed sequences, C1 controls, invisible and
// direction-changing marks) as \xNN.  Printable text, a backslash
// included, stays as it is, so that a text escaped twice reads as escaped
// once: a message may pass through more than one printf engine.
std::string qel_escape_name(std::string_view name);
// Whether qel_escape_name would change `name`.
bool qel_name_needs_escape(std::string_view name);
// `name` itself when it needs no escape, else its escaped form kept in
// `holder`; NULL stays NULL.
const char *qel_printable_name(const char *name, std::string &holder);

// ---- reporting ----
// printf-like; %pA prints a section's name (with its group or comdat
// name in brackets), %pB a file's name ("archive(member)" for members).
// Those names and every %s argument are printed through qel_escape_name.
void _qel_report_error(const char *format, ...);
void _qel_report_error_v(const char *format, va_list args);

// Errors shown since the process began: every report that is no warning
// (a text beginning "warning: " or holding ": warning: "; a line that
// begins with a tab, a space or "NOTE: " continues the report before it),
// every assertion report, and what a program notes of its own.  The count
// never goes down: a program that writes a file keeps it only while the
// count is 0, whichever call site reported.  Messages held while formats
// are probed count when they are shown; reports while the program set no
// handler (NULL: hushed) are neither shown nor counted.
unsigned long qel_error_reports();
// A program's own report of an error (a link callback that fails the
// link) joins the count.
void qel_note_error_report();

// The printf engine behind every report.
int _qel_doprnt(qel_print_callback printer, void *stream, const char *format,
                va_list args);

// A window into a fixed buffer, filled by _qel_window_printf.
struct qel_print_window {
  char *next;
  size_t room;
};
int _qel_window_printf(void *window, const char *format, ...);

// Messages held while formats are probed: one list per target that
// produced messages.
struct qel_held_message {
  qel_held_message *next;
  char text[1];  // the text with its terminator (allocated longer)
};

struct qel_message_list {
  qel *file;
  const qel_target_vector *target;  // QEL_NO_TARGET_YET in a fresh head
  qel_held_message *first;
  qel_message_list *next;
};

// Special values of the message-cache slot and of a list's target.
#define QEL_MESSAGES_DROPPED (reinterpret_cast<qel_message_list *>(-1))
#define QEL_NO_TARGET_YET (reinterpret_cast<const qel_target_vector *>(-1))
constexpr int QEL_HELD_MESSAGE_LIMIT = 5;
constexpr size_t QEL_HELD_MESSAGE_BYTES = 1024;

qel_message_list *_qel_begin_message_cache(qel_message_list *head);
void _qel_restore_message_cache(qel_message_list *previous);
qel_message_list *_qel_message_cache_slot();
void _qel_forget_target_messages(qel_message_list *head,
                                 const qel_target_vector *target);
// With QEL_NO_TARGET_YET as the target: print the head list only when all
// lists hold the same texts.
void _qel_flush_cached_messages(qel_message_list *head,
                                const qel_target_vector *target);

// ---- assertions and internal errors ----
void _qel_assertion_failed(const char *source_file, int line);
[[noreturn]] void _qel_internal_error(const char *source_file, int line,
                                      const char *function);
// Called by an internal error after its report, just before the process
// ends without exit handlers (a link driver removes its unfinished
// output there).  Answers the previous hook; NULL for none.
typedef void (*qel_internal_error_hook)();
qel_internal_error_hook qel_set_internal_error_hook(qel_internal_error_hook hook);

// Reports name the reporting source file and line of this project.
#define QEL_ASSERT_FAILED() _qel_assertion_failed(__FILE_NAME__, __LINE__)
#define QEL_ASSERT(cond)           \
  do {                             \
    if (!(cond)) QEL_ASSERT_FAILED(); \
  } while (0)
#define QEL_INTERNAL_ERROR() \
  _qel_internal_error(__FILE_NAME__, __LINE__, __PRETTY_FUNCTION__)

// ---- locking around process-wide library state ----
typedef bool (*qel_lock_hook)(void *data);
bool qel_set_lock_hooks(qel_lock_hook lock, qel_lock_hook unlock, void *data);
bool _qel_lock();
bool _qel_unlock();
bool qel_lock_hooks_installed();
