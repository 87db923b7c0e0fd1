// Framework I/O: forwarders to the instance's host-callback table, the
// console path chosen by sim_stdio_mode, the message printers, the
// interrupt poll and the non-blocking descriptor read.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/sim-main.h"

// Sends an instance's I/O through the callback table in its sim_state, handing the table back to
// each callback as the first argument. The standard streams take either the console callbacks or
// plain reads and writes on descriptors 0, 1 and 2, as sim_stdio_mode selects. Formatted messages
// skip that choice and go straight to the table's vprintf callbacks. sim_io_poll_read also steps
// around the read callback and works on the host descriptor itself. The counter here is shared by
// all instances and spaces out the interrupt polls.
int sim_io_poll_counter = 16;

static host_callback_table* cb(sim_state* sd) { return sd->host_callbacks; }

int sim_io_close(sim_state* sd, int fd) { return cb(sd)->close(cb(sd), fd); }
int sim_io_get_errno(sim_state* sd) { return cb(sd)->target_errno(cb(sd)); }
int sim_io_isatty(sim_state* sd, int fd) { return cb(sd)->isatty(cb(sd), fd); }
int64_t sim_io_lseek(sim_state* sd, int fd, int64_t offset, int whence) {
  return cb(sd)->lseek(cb(sd), fd, offset, whence);
}
int sim_io_open(sim_state* sd, const char* name, int flags) {
  return cb(sd)->open(cb(sd), name, flags);
}
int sim_io_read(sim_state* sd, int fd, char* buffer, int length) {
  return cb(sd)->read(cb(sd), fd, buffer, length);
}
int sim_io_rename(sim_state* sd, const char* o, const char* n) {
  return cb(sd)->rename(cb(sd), o, n);
}
int sim_io_system(sim_state* sd, const char* command) {
  return cb(sd)->system(cb(sd), command);
}
int64_t sim_io_time(sim_state* sd) { return cb(sd)->time(cb(sd)); }
int sim_io_unlink(sim_state* sd, const char* name) { return cb(sd)->unlink(cb(sd), name); }
int sim_io_write(sim_state* sd, int fd, const char* buffer, int length) {
  return cb(sd)->write(cb(sd), fd, buffer, length);
}
int sim_io_stat(sim_state* sd, const char* name, struct stat* record) {
  return cb(sd)->stat(cb(sd), name, record);
}
int sim_io_fstat(sim_state* sd, int fd, struct stat* record) {
  return cb(sd)->fstat(cb(sd), fd, record);
}
int sim_io_shutdown(sim_state* sd) { return cb(sd)->shutdown(cb(sd)); }
int sim_io_init(sim_state* sd) { return cb(sd)->init(cb(sd)); }

int sim_io_write_stdout(sim_state* sd, const char* buffer, int length) {
  switch (sim_stdio_mode) {
    case SIM_STDIO_CONSOLE: return cb(sd)->write_stdout(cb(sd), buffer, length);
    // Descriptor mode uses the same write callback as sim_io_write, with descriptor 1 still to be
    // interpreted by the table.
    case SIM_STDIO_DESCRIPTORS: return cb(sd)->write(cb(sd), 1, buffer, length);
    // No value is returned on this path, so it relies on sim_io_fatal_error not returning.
    default: sim_io_fatal_error(sd, "sim_io_write_stdout: unaccounted switch\n");
  }
}

void sim_io_flush_stdout(sim_state* sd) {
  switch (sim_stdio_mode) {
    case SIM_STDIO_CONSOLE: cb(sd)->flush_stdout(cb(sd)); return;
    // Nothing is flushed in this mode, as its output went through the plain write callback.
    case SIM_STDIO_DESCRIPTORS: return;
    default: sim_io_fatal_error(sd, "sim_io_flush_stdout: unaccounted switch\n");
  }
}

int sim_io_write_stderr(sim_state* sd, const char* buffer, int length) {
  switch (sim_stdio_mode) {
    case SIM_STDIO_CONSOLE: return cb(sd)->write_stderr(cb(sd), buffer, length);
    case SIM_STDIO_DESCRIPTORS: return cb(sd)->write(cb(sd), 2, buffer, length);
    default: sim_io_fatal_error(sd, "sim_io_write_stderr: unaccounted switch\n");
  }
}

void sim_io_flush_stderr(sim_state* sd) {
  switch (sim_stdio_mode) {
    case SIM_STDIO_CONSOLE: cb(sd)->flush_stderr(cb(sd)); return;
    case SIM_STDIO_DESCRIPTORS: return;
    default: sim_io_fatal_error(sd, "sim_io_flush_stderr: unaccounted switch\n");
  }
}

int sim_io_read_stdin(sim_state* sd, char* buffer, int length) {
  switch (sim_stdio_mode) {
    case SIM_STDIO_CONSOLE: return cb(sd)->read_stdin(cb(sd), buffer, length);
    case SIM_STDIO_DESCRIPTORS: return cb(sd)->read(cb(sd), 0, buffer, length);
    default: sim_io_fatal_error(sd, "sim_io_read_stdin: unaccounted switch\n");
  }
}

void sim_io_printf_stdout(sim_state* sd, const char* format, ...) {
  va_list args;
  va_start(args, format);
  sim_io_vprintf_stdout(sd, format, args);
  va_end(args);
}

void sim_io_vprintf_stdout(sim_state* sd, const char* format, va_list args) {
  cb(sd)->vprintf_out(cb(sd), format, args);
}

void sim_io_printf_stderr(sim_state* sd, const char* format, ...) {
  va_list args;
  va_start(args, format);
  sim_io_vprintf_stderr(sd, format, args);
  va_end(args);
}

void sim_io_vprintf_stderr(sim_state* sd, const char* format, va_list args) {
  cb(sd)->vprintf_err(cb(sd), format, args);
}

void sim_io_fatal_error(sim_state* sd, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The table's printer is used when there is one; a null instance or table falls back to the
  // host's stderr and abort.
  if (sd != nullptr && sd->host_callbacks != nullptr) {
    cb(sd)->vprintf_err(cb(sd), format, args);
    va_end(args);
    // This callback must not return: args has already been ended, and the fallback below would
    // read it again.
    cb(sd)->fatal_error(cb(sd), "%s", "");
  }
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
  abort();
}

void sim_io_poll_quit(sim_state* sd) {
  host_callback_table* table = cb(sd);
  if (table->poll_interrupt == nullptr) return;
  // The old value is tested before the decrement, so from 16 the test fails for 16 down to 0,
  // which is 17 calls, and the 18th call polls and resets the counter. Without a poll callback the
  // counter does not move.
  if (sim_io_poll_counter-- < 0) {
    sim_io_poll_counter = 16;
    if (table->poll_interrupt(table)) sim_run_request_stop(sd);
  }
}

int sim_io_poll_read(sim_state* sd, int fd, char* buffer, int size) {
  host_callback_table* table = cb(sd);
  // A descriptor outside the table becomes -1, which makes the first fcntl fail, so the function
  // returns 0 without reading.
  int host_fd = (fd >= 0 && fd < MAX_CALLBACK_FDS) ? table->host_fd[fd] : -1;
  // Cleared so that an EAGAIN from an earlier read cannot be mistaken for the result of this one;
  // hw_device_poll_read looks at this field after a negative return.
  table->last_errno = 0;
  int flags = fcntl(host_fd, F_GETFL);
  if (flags == -1) {
    perror("sim_io_poll_read");
    return 0;
  }
  // With O_NONBLOCK set, a read with no data waiting fails with EAGAIN instead of stalling the
  // simulator.
  if (fcntl(host_fd, F_SETFL, flags | O_NONBLOCK) == -1) {
    perror("sim_io_read_stdin");
    return 0;
  }
  ssize_t n = read(host_fd, buffer, size);
  int result;
  if (n < 0) {
    // errno is saved before the flags are restored, because that fcntl call may overwrite it.
    table->last_errno = errno;
    result = -1;
  } else {
    result = int(n);
  }
  // The flags belong to the open file, which duplicates of the descriptor and other processes may
  // share, so blocking mode is put back after each read. A failure here is only reported and the
  // read's result stands.
  if (fcntl(host_fd, F_SETFL, flags) == -1) perror("sim_io_read_stdin");
  return result;
}
