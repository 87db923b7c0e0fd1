// Allocation that never returns NULL: on exhaustion a fixed report goes to
// standard error and the process exits with status 1.  Also formatted
// allocation, the process exit hook, errno texts and safe file removal.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Name printed before the out-of-memory report ("" = none).
extern const char *alloc_program_name;
// Data-segment break recorded by alloc_set_program_name (nullptr = none).
extern void *alloc_first_break;
// Called by exit_with_hook before the process ends.
extern void (*exit_hook)(int status);

void *malloc_or_exit(size_t size);
void *calloc_or_exit(size_t count, size_t size);
void *realloc_or_exit(void *block, size_t size);
// size bytes: the first length copied from source, the rest zero
// (length <= size is the caller's promise).
void *memdup_or_exit(const void *source, size_t length, size_t size);
char *strdup_or_exit(const char *text);
char *asprintf_or_exit(const char *format, ...)
    __attribute__((format(printf, 1, 2)));
char *vasprintf_or_exit(const char *format, va_list args)
    __attribute__((format(printf, 1, 0)));
// Upper bound of the formatted length including the terminator; consumes
// the argument list.
uint32_t format_length_estimate(const char *format, va_list args);

[[noreturn]] void report_out_of_memory(size_t size);
void alloc_set_program_name(const char *name);
[[noreturn]] void exit_with_hook(int status);

// strerror text, or "undocumented error #N" in a static buffer.
const char *errno_text(int errnum);
// Removes path only when it is a regular file or a symbolic link:
// unlink's result, or 1 (nothing removed) for anything else.
int unlink_regular_file(const char *path);
