// Framework I/O: thin forwarders to the instance's host-callback table, the
// console path, the message printers, the interrupt poll and the
// non-blocking read used by devices.
#ifndef COMMON_SIM_IO_H
#define COMMON_SIM_IO_H

#include <cstdarg>
#include <cstdint>
#include <sys/stat.h>

#include "common/sim-basics.h"

int sim_io_close(sim_state* sd, int fd);
int sim_io_get_errno(sim_state* sd);
int sim_io_isatty(sim_state* sd, int fd);
int64_t sim_io_lseek(sim_state* sd, int fd, int64_t offset, int whence);
int sim_io_open(sim_state* sd, const char* name, int target_flags);
int sim_io_read(sim_state* sd, int fd, char* buffer, int length);
int sim_io_rename(sim_state* sd, const char* old_name, const char* new_name);
int sim_io_system(sim_state* sd, const char* command);
int64_t sim_io_time(sim_state* sd);
int sim_io_unlink(sim_state* sd, const char* name);
int sim_io_write(sim_state* sd, int fd, const char* buffer, int length);
int sim_io_stat(sim_state* sd, const char* name, struct stat* record);
int sim_io_fstat(sim_state* sd, int fd, struct stat* record);
int sim_io_shutdown(sim_state* sd);
int sim_io_init(sim_state* sd);

// Console: the table's console slots (SIM_STDIO_CONSOLE) or descriptors
// 0, 1, 2 (SIM_STDIO_DESCRIPTORS).
int sim_io_write_stdout(sim_state* sd, const char* buffer, int length);
void sim_io_flush_stdout(sim_state* sd);
int sim_io_write_stderr(sim_state* sd, const char* buffer, int length);
void sim_io_flush_stderr(sim_state* sd);
int sim_io_read_stdin(sim_state* sd, char* buffer, int length);

void sim_io_printf_stdout(sim_state* sd, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void sim_io_vprintf_stdout(sim_state* sd, const char* format, va_list args);
void sim_io_printf_stderr(sim_state* sd, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void sim_io_vprintf_stderr(sim_state* sd, const char* format, va_list args);
[[noreturn]] void sim_io_fatal_error(sim_state* sd, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Every 18th call asks the table's poll_interrupt slot, when it has one.
void sim_io_poll_quit(sim_state* sd);
// The poll counter (initially 16); exposed for tests.
extern int sim_io_poll_counter;

// Non-blocking read of a target descriptor: count, 0 or -1.
int sim_io_poll_read(sim_state* sd, int fd, char* buffer, int size);

#endif
