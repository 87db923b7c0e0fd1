// Message formatting and the default link callbacks shared by the
// test-only link drivers (qel-link, qel-ld): every report is one line on
// standard error, prefixed by the driver's name.
#pragma once

#include <cstdarg>

#include "objfile/qel-link.h"

// The name every message starts with ("qel-ld: ...").
void link_report_set_program(const char *name);
const char *link_report_program();

// The callbacks' format conversions: %P program, %X (marks a failure),
// %E error text, %pB file, %pA section, %pR relocation, %pT symbol name,
// %V address, %s, and the printf integer conversions (%d, %#lx, ...).
void link_vreport(const char *format, va_list args);
void link_report(const char *format, ...);

// True once a callback reported an error (an undefined symbol, a
// multiple definition, a %X message, an overflow).  Each such report
// also joins qel_error_reports(), which the output file checks.
bool link_report_failed();
// The number of the library's own reports so far (errors and warnings),
// so that a failed operation that said why gets no second line.
unsigned link_report_library_reports();

// The number of errors reported so far (qel_error_reports: the
// library's error and assertion reports and the callbacks' failures).
unsigned link_report_library_errors();

// Reports a failed library operation once: nothing when the library
// reported an error since `errors_before` (link_report_library_errors()
// taken before the operation), else the line; its "%E" gives the library's
// reason, and a trailing ": %E" is dropped when the library set none.
void link_report_failure(unsigned errors_before, const char *format, ...);

// The callbacks with every slot filled; the archive-member slot is the
// caller's.
qel_link_callback_table link_report_callbacks(
    bool (*on_archive_member)(qel_link_info *, qel *, const char *, qel **));

// "file(member)" for a member of an archive, else the file name.
const char *link_report_file_name(const qel *file);
