// The host-callback table: every host operation the simulator performs for
// the simulated program or for its own messages, the target descriptor map
// with its in-memory pipes, and the conversion maps between host and target
// numbering (system calls, errno values, open flags, signals, stat layout).
#ifndef COMMON_SIM_CALLBACK_H
#define COMMON_SIM_CALLBACK_H

#include <cstdarg>
#include <cstdint>
#include <sys/stat.h>

#include "common/sim-basics.h"

// One row of a conversion map; a map ends with a row whose values are -1
// and whose name is NULL.
struct sim_target_map_row {
  const char* name;
  int host_value;
  int target_value;
};

inline constexpr int HOST_CALLBACK_MAGIC = 4705;
inline constexpr int MAX_CALLBACK_FDS = 10;

struct host_callback_pipe_buffer {
  int size;
  char* buffer;
};

struct host_callback_table {
  int (*close)(host_callback_table*, int fd);
  int (*target_errno)(host_callback_table*);
  int (*isatty)(host_callback_table*, int fd);
  int64_t (*lseek)(host_callback_table*, int fd, int64_t offset, int whence);
  int (*open)(host_callback_table*, const char* path, int target_flags);
  int (*read)(host_callback_table*, int fd, char* buffer, int length);
  int (*read_stdin)(host_callback_table*, char* buffer, int length);
  int (*rename)(host_callback_table*, const char* old_path, const char* new_path);
  int (*system)(host_callback_table*, const char* command);
  int64_t (*time)(host_callback_table*);
  int (*unlink)(host_callback_table*, const char* path);
  int (*write)(host_callback_table*, int fd, const char* buffer, int length);
  int (*write_stdout)(host_callback_table*, const char* buffer, int length);
  void (*flush_stdout)(host_callback_table*);
  int (*write_stderr)(host_callback_table*, const char* buffer, int length);
  void (*flush_stderr)(host_callback_table*);
  int (*stat)(host_callback_table*, const char* path, struct stat* record);
  int (*fstat)(host_callback_table*, int fd, struct stat* record);
  int (*lstat)(host_callback_table*, const char* path, struct stat* record);
  int (*ftruncate)(host_callback_table*, int fd, int64_t length);
  int (*truncate)(host_callback_table*, const char* path, int64_t length);
  int (*getpid)(host_callback_table*);
  int (*kill)(host_callback_table*, int pid, int host_signal);
  int (*pipe)(host_callback_table*, int* fds);
  void (*pipe_drained)(host_callback_table*, int reader, int writer);
  void (*pipe_filled)(host_callback_table*, int reader, int writer);
  int (*poll_interrupt)(host_callback_table*);
  int (*shutdown)(host_callback_table*);
  int (*init)(host_callback_table*);
  void (*printf_out)(host_callback_table*, const char* format, ...)
      __attribute__((format(printf, 2, 3)));
  void (*vprintf_out)(host_callback_table*, const char* format, va_list args);
  void (*vprintf_err)(host_callback_table*, const char* format, va_list args);
  void (*fatal_error)(host_callback_table*, const char* format, ...)
      __attribute__((noreturn, format(printf, 2, 3)));

  int last_errno;
  int host_fd[MAX_CALLBACK_FDS];
  int16_t fd_buddy[MAX_CALLBACK_FDS + 1];
  int16_t pipe_end[MAX_CALLBACK_FDS];
  host_callback_pipe_buffer pipe_buffer[MAX_CALLBACK_FDS];
  const sim_target_map_row* syscall_map;
  const sim_target_map_row* errno_map;
  const sim_target_map_row* open_map;
  const sim_target_map_row* signal_map;
  const char* stat_layout;
  int target_byte_order;  // sim_byte_order
  char** target_argv;
  char** target_envp;
  int target_int_size;
  int magic;
};

// The table the driver uses: host C library operations.
extern host_callback_table sim_default_host_callbacks;

// Default operations (also usable by tables that override only some slots).
int host_close(host_callback_table*, int fd);
int host_target_errno(host_callback_table*);
int host_isatty(host_callback_table*, int fd);
int64_t host_lseek(host_callback_table*, int fd, int64_t offset, int whence);
int host_open(host_callback_table*, const char* path, int target_flags);
int host_read(host_callback_table*, int fd, char* buffer, int length);
int host_read_stdin(host_callback_table*, char* buffer, int length);
int host_rename(host_callback_table*, const char* old_path, const char* new_path);
int host_system(host_callback_table*, const char* command);
int64_t host_time(host_callback_table*);
int host_unlink(host_callback_table*, const char* path);
int host_write(host_callback_table*, int fd, const char* buffer, int length);
int host_write_stdout(host_callback_table*, const char* buffer, int length);
void host_flush_stdout(host_callback_table*);
int host_write_stderr(host_callback_table*, const char* buffer, int length);
void host_flush_stderr(host_callback_table*);
int host_stat(host_callback_table*, const char* path, struct stat* record);
int host_fstat(host_callback_table*, int fd, struct stat* record);
int host_lstat(host_callback_table*, const char* path, struct stat* record);
int host_ftruncate(host_callback_table*, int fd, int64_t length);
int host_truncate(host_callback_table*, const char* path, int64_t length);
int host_getpid(host_callback_table*);
int host_kill(host_callback_table*, int pid, int host_signal);
int host_pipe(host_callback_table*, int* fds);
void host_pipe_drained(host_callback_table*, int reader, int writer);
void host_pipe_filled(host_callback_table*, int reader, int writer);
int host_shutdown(host_callback_table*);
int host_init(host_callback_table*);
void host_printf_out(host_callback_table*, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void host_vprintf_out(host_callback_table*, const char* format, va_list args);
void host_vprintf_err(host_callback_table*, const char* format, va_list args);
[[noreturn]] void host_fatal_error(host_callback_table*, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Descriptor tests: 1 when the target descriptor is open and maps to host
// descriptor 0, 1 or 2.
int target_fd_is_stdin(host_callback_table*, int fd);
int target_fd_is_stdout(host_callback_table*, int fd);
int target_fd_is_stderr(host_callback_table*, int fd);
// 3 when the path opens for reading on the host, 2 when not.
int host_probe_file(host_callback_table*, const char* path);

// Default conversion maps.
extern const sim_target_map_row sim_default_syscall_map[];
extern const sim_target_map_row sim_default_errno_map[];
extern const sim_target_map_row sim_default_open_map[];
extern const sim_target_map_row sim_default_signal_map[];

// Conversions over the table's maps.
int target_syscall_to_host(host_callback_table*, int target_number);
int host_errno_to_target(host_callback_table*, int host_errno);
int target_signal_to_host(host_callback_table*, int target_signal);
int target_open_flags_to_host(host_callback_table*, int target_flags);
const char* host_syscall_name(host_callback_table*, int host_value);
const char* host_errno_name(host_callback_table*, int host_value);
const char* host_signal_name(host_callback_table*, int host_value);
const char* target_syscall_name(host_callback_table*, int target_value);
const char* target_errno_name(host_callback_table*, int target_value);
const char* target_signal_name(host_callback_table*, int target_value);

// Store the low-order size bytes of value in the table's byte order.
void target_store_integer(host_callback_table*, unsigned char* buffer, int size,
                          uint64_t value);
// Pack a host stat record into the target layout; NULL record: size only.
int host_stat_to_target(host_callback_table*, const struct stat* host_record,
                        unsigned char* target_buffer);

// Printers over a given table (the section loader prints only through them).
void host_error_printf(host_callback_table*, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void host_out_printf(host_callback_table*, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

#endif
