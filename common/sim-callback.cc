// The default host-callback table: target descriptors 0-9 mapped to host
// descriptors or to in-memory pipes, and the host C library behind every
// other slot.
#include "common/sim-callback.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "support/alloc.h"

namespace {

// Bounds the bytes held for one pipe, including bytes already read, because the size host_write
// checks falls back to zero only when the reader catches up or an end closes.
constexpr int PIPE_LIMIT = 40960;
// One past the last target descriptor, hence the extra entry in fd_buddy. It can sit in a ring but
// never be passed in, since fd_bad rejects it.
constexpr int KEEP_OPEN_MARKER = MAX_CALLBACK_FDS;

// A descriptor that is out of range or closed sets EBADF.
bool fd_bad(host_callback_table* cb, int fd) {
  if (fd < 0 || fd >= MAX_CALLBACK_FDS || cb->fd_buddy[fd] < 0) {
    cb->last_errno = EBADF;
    return true;
  }
  return false;
}

int store_errno(host_callback_table* cb, int result) {
  // The argument is evaluated before this body runs, so errno still belongs to the host call. It
  // is copied after a success too, so last_errno has meaning only when the result reports a
  // failure.
  cb->last_errno = errno;
  return result;
}

}  // namespace

// fd_buddy links open descriptors into rings; one that names itself is alone, and only then is its
// host file closed. After host_init the ring runs 0, 10, 2, 1, 0: closing 1 walks to its
// predecessor 2 and sets fd_buddy[2] to 0. The marker 10 stays in that ring, so closing 0, 1 and 2
// in any order leaves the host streams open.
int host_close(host_callback_table* cb, int fd) {
  if (fd_bad(cb, fd)) return -1;
  // Find the ring member that names this descriptor.
  int prev = fd;
  while (cb->fd_buddy[prev] != fd && cb->fd_buddy[prev] >= 0) prev = cb->fd_buddy[prev];
  if (cb->fd_buddy[prev] < 0) prev = fd;  // a broken ring: close this one alone
  int result = 0;
  if (prev != fd) {
    // The host file is shared: unlink this descriptor only.
    cb->fd_buddy[prev] = cb->fd_buddy[fd];
  } else if (cb->pipe_end[fd] == 0) {
    result = store_errno(cb, close(cb->host_fd[fd]));
  } else {
    int end = cb->pipe_end[fd];
    bool is_reader = end > 0;
    int peer = is_reader ? end : -end;
    int writer = is_reader ? peer : fd;
    int reader = is_reader ? fd : peer;
    if (cb->pipe_buffer[writer].buffer != nullptr) {
      // The hook runs while the buffer still exists, whichever end is closing; host_read calls it
      // only after the reset.
      cb->pipe_drained(cb, reader, writer);
      free(cb->pipe_buffer[writer].buffer);
      cb->pipe_buffer[writer].buffer = nullptr;
      cb->pipe_buffer[writer].size = 0;
    }
    cb->pipe_end[fd] = 0;
    cb->pipe_buffer[fd].size = 0;
    // If the peer closed earlier, this end already names itself, so peer equals fd and there is
    // nothing to mark.
    if (peer != fd && cb->fd_buddy[peer] >= 0 && cb->pipe_end[peer] != 0) {
      // The peer now names itself: end of data for a reader, a closed
      // reader for a writer.
      cb->pipe_end[peer] = int16_t(is_reader ? -peer : peer);
    }
  }
  cb->fd_buddy[fd] = -1;
  return result;
}

int host_target_errno(host_callback_table* cb) {
  return host_errno_to_target(cb, cb->last_errno);
}

int host_isatty(host_callback_table* cb, int fd) {
  if (fd_bad(cb, fd)) return -1;
  return store_errno(cb, isatty(cb->host_fd[fd]));
}

int64_t host_lseek(host_callback_table* cb, int fd, int64_t offset, int whence) {
  if (fd_bad(cb, fd)) return -1;
  // store_errno returns int and would cut a 64-bit offset, so errno is saved by hand. A pipe end
  // has host descriptor -1, which makes the host call fail.
  int64_t r = lseek(cb->host_fd[fd], offset, whence);
  cb->last_errno = errno;
  return r;
}

int host_open(host_callback_table* cb, const char* path, int target_flags) {
  int fd = 0;
  while (fd < MAX_CALLBACK_FDS && cb->fd_buddy[fd] >= 0) ++fd;
  // The slot is found before the host file is opened, so a full table fails without leaving a host
  // descriptor behind. The lowest closed slot wins: 3 right after host_init.
  if (fd == MAX_CALLBACK_FDS) {
    cb->last_errno = EMFILE;
    return -1;
  }
  int host = open(path, target_open_flags_to_host(cb, target_flags), 0644);
  cb->last_errno = errno;
  if (host < 0) return -1;
  cb->fd_buddy[fd] = int16_t(fd);
  cb->host_fd[fd] = host;
  cb->pipe_end[fd] = 0;
  return fd;
}

// For a pipe, the writer's buffer entry holds the data and its total size, while the reader's own
// entry uses size as the read position. After a write of 10 bytes, a read of 4 moves the position
// to 4, and a read of 20 then returns the remaining 6 and resets both.
int host_read(host_callback_table* cb, int fd, char* buffer, int length) {
  if (fd_bad(cb, fd)) return -1;
  int end = cb->pipe_end[fd];
  if (end == 0) return store_errno(cb, int(read(cb->host_fd[fd], buffer, length)));
  if (end < 0) {  // a writer
    cb->last_errno = EBADF;
    return -1;
  }
  int writer = end;
  host_callback_pipe_buffer& data = cb->pipe_buffer[writer];
  host_callback_pipe_buffer& pos = cb->pipe_buffer[fd];
  // Nothing here blocks: 0 is returned for a closed writer and equally for an open pipe that is
  // merely empty.
  if (writer == fd || data.size == 0 || data.buffer == nullptr) return 0;
  int count = data.size - pos.size;
  if (length < count) count = length;
  std::memcpy(buffer, data.buffer + pos.size, size_t(count));
  pos.size += count;
  if (pos.size == data.size) {
    // Everything is reset before the hook is called, so a write made from inside the hook would
    // start a fresh buffer.
    free(data.buffer);
    data.buffer = nullptr;
    data.size = 0;
    pos.size = 0;
    cb->pipe_drained(cb, fd, writer);
  }
  return count;
}

int host_read_stdin(host_callback_table* cb, char* buffer, int length) {
  // Reads host descriptor 0 directly, whatever target descriptor 0 now maps to.
  return store_errno(cb, int(read(0, buffer, length)));
}

int host_rename(host_callback_table* cb, const char* o, const char* n) {
  return store_errno(cb, rename(o, n));
}

int host_system(host_callback_table* cb, const char* command) {
  return store_errno(cb, system(command));
}

int64_t host_time(host_callback_table* cb) {
  int64_t t = time(nullptr);
  cb->last_errno = errno;
  return t;
}

int host_unlink(host_callback_table* cb, const char* path) {
  return store_errno(cb, unlink(path));
}

int host_write(host_callback_table* cb, int fd, const char* buffer, int length) {
  if (fd_bad(cb, fd)) return -1;
  int end = cb->pipe_end[fd];
  if (end == 0) {
    // Host stdout and stderr go through the table's slots, so a table that overrides those slots
    // also receives what the simulated program writes.
    if (cb->host_fd[fd] == 1) return cb->write_stdout(cb, buffer, length);
    if (cb->host_fd[fd] == 2) return cb->write_stderr(cb, buffer, length);
    return store_errno(cb, int(write(cb->host_fd[fd], buffer, length)));
  }
  if (end > 0) {  // a reader
    cb->last_errno = EBADF;
    return -1;
  }
  int reader = -end;
  if (reader == fd) {
    cb->last_errno = EPIPE;
    return -1;
  }
  host_callback_pipe_buffer& data = cb->pipe_buffer[fd];
  // A pipe write is all or nothing. With 40000 bytes held, 960 more fit and 961 fail; the 64-bit
  // sum keeps a huge length from overflowing int.
  if (int64_t(data.size) + length > PIPE_LIMIT) {
    cb->last_errno = EFBIG;
    return -1;
  }
  // The extra byte keeps the requested size above zero when an empty pipe gets a write of length
  // 0.
  data.buffer = static_cast<char*>(realloc_or_exit(data.buffer, size_t(data.size + length) + 1));
  std::memcpy(data.buffer + data.size, buffer, size_t(length));
  data.size += length;
  cb->pipe_filled(cb, reader, fd);
  return length;
}

int host_write_stdout(host_callback_table*, const char* buffer, int length) {
  // With an item size of 1 the result is a byte count; a failure shows as a short count, not as
  // -1, and last_errno is left alone.
  return int(fwrite(buffer, 1, size_t(length), stdout));
}
void host_flush_stdout(host_callback_table*) { fflush(stdout); }
int host_write_stderr(host_callback_table*, const char* buffer, int length) {
  return int(fwrite(buffer, 1, size_t(length), stderr));
}
void host_flush_stderr(host_callback_table*) { fflush(stderr); }

int host_stat(host_callback_table* cb, const char* path, struct stat* record) {
  return store_errno(cb, stat(path, record));
}

int host_lstat(host_callback_table* cb, const char* path, struct stat* record) {
  return store_errno(cb, lstat(path, record));
}

int host_fstat(host_callback_table* cb, int fd, struct stat* record) {
  if (fd_bad(cb, fd)) return -1;
  if (cb->pipe_end[fd] != 0) {
    // A pipe has no host file to query, so the record is made up: type FIFO, no permission bits,
    // size 0, and all three times taken from the table's own clock slot.
    std::memset(record, 0, sizeof *record);
    record->st_mode = S_IFIFO;
    time_t t = time_t(cb->time(cb));
    record->st_atime = t;
    record->st_mtime = t;
    record->st_ctime = t;
    return 0;
  }
  return store_errno(cb, fstat(cb->host_fd[fd], record));
}

int host_ftruncate(host_callback_table* cb, int fd, int64_t length) {
  if (fd_bad(cb, fd)) return -1;
  if (cb->pipe_end[fd] != 0) {
    cb->last_errno = EINVAL;
    return -1;
  }
  return store_errno(cb, ftruncate(cb->host_fd[fd], length));
}

int host_truncate(host_callback_table* cb, const char* path, int64_t length) {
  return store_errno(cb, truncate(path, length));
}

int host_getpid(host_callback_table* cb) {
  cb->last_errno = 0;
  return getpid();
}

int host_kill(host_callback_table* cb, int pid, int host_signal) {
  // The signal is passed on unchanged, so a target number must go through target_signal_to_host
  // first.
  return store_errno(cb, kill(pid, host_signal));
}

int host_pipe(host_callback_table* cb, int* fds) {
  int reader = 0;
  while (reader < MAX_CALLBACK_FDS && cb->fd_buddy[reader] >= 0) ++reader;
  int writer = reader + 1;
  while (writer < MAX_CALLBACK_FDS && cb->fd_buddy[writer] >= 0) ++writer;
  // This one test covers both searches: with no free reader, writer starts at 11. Nothing is
  // changed until both slots are found.
  if (writer >= MAX_CALLBACK_FDS) {
    cb->last_errno = EMFILE;
    return -1;
  }
  cb->fd_buddy[reader] = int16_t(reader);
  cb->fd_buddy[writer] = int16_t(writer);
  // The sign gives the role and the magnitude the peer: reader 3 with writer 4 stores 4 in slot 3
  // and -3 in slot 4.
  cb->pipe_end[reader] = int16_t(writer);
  cb->pipe_end[writer] = int16_t(-reader);
  cb->host_fd[reader] = -1;
  cb->host_fd[writer] = -1;
  cb->pipe_buffer[reader] = {0, nullptr};
  cb->pipe_buffer[writer] = {0, nullptr};
  fds[0] = reader;
  fds[1] = writer;
  return 0;
}

// These do nothing, but the slots must stay callable because the pipe code calls them without a
// null test.
void host_pipe_drained(host_callback_table*, int, int) {}
void host_pipe_filled(host_callback_table*, int, int) {}

int host_shutdown(host_callback_table* cb) {
  for (int i = 0; i < MAX_CALLBACK_FDS; ++i) {
    cb->pipe_end[i] = 0;
    cb->pipe_buffer[i] = {0, nullptr};
    if (cb->fd_buddy[i] < 0) continue;
    // Walk the ring, closing every member; the marker keeps it open.
    bool keep_open = false;
    int member = i;
    do {
      // The link is read before the slot is cleared, otherwise the walk would lose the rest of the
      // ring. Members cleared here are skipped when the outer loop reaches them, so each ring is
      // handled once.
      int next = cb->fd_buddy[member];
      if (member == KEEP_OPEN_MARKER) {
        keep_open = true;
      } else {
        cb->fd_buddy[member] = -1;
      }
      member = next;
    } while (member != i && member >= 0);
    if (!keep_open) close(cb->host_fd[i]);
  }
  cb->fd_buddy[KEEP_OPEN_MARKER] = -1;
  return 1;
}

int host_init(host_callback_table* cb) {
  // Closes what an earlier run left open before the slots are overwritten. On the initial table
  // every descriptor is closed, so this closes nothing.
  host_shutdown(cb);
  for (int i = 0; i < 3; ++i) cb->host_fd[i] = i;
  // Builds the ring 0, 10, 2, 1, 0 with the marker inside it, which stops host_close and
  // host_shutdown from closing the simulator's own standard streams.
  cb->fd_buddy[0] = KEEP_OPEN_MARKER;
  cb->fd_buddy[KEEP_OPEN_MARKER] = 2;
  cb->fd_buddy[2] = 1;
  cb->fd_buddy[1] = 0;
  cb->syscall_map = sim_default_syscall_map;
  cb->errno_map = sim_default_errno_map;
  cb->open_map = sim_default_open_map;
  cb->signal_map = sim_default_signal_map;
  return 1;
}

void host_printf_out(host_callback_table*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
}

void host_vprintf_out(host_callback_table*, const char* format, va_list args) {
  vprintf(format, args);
}

void host_vprintf_err(host_callback_table*, const char* format, va_list args) {
  vfprintf(stderr, format, args);
}

void host_fatal_error(host_callback_table*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
  fflush(stdout);
  exit(1);
}

static int fd_is(host_callback_table* cb, int fd, int host) {
  // A closed or out-of-range descriptor answers 0, but fd_bad also sets last_errno to EBADF.
  if (fd_bad(cb, fd)) return 0;
  return cb->host_fd[fd] == host && cb->pipe_end[fd] == 0 ? 1 : 0;
}
int target_fd_is_stdin(host_callback_table* cb, int fd) { return fd_is(cb, fd, 0); }
int target_fd_is_stdout(host_callback_table* cb, int fd) { return fd_is(cb, fd, 1); }
int target_fd_is_stderr(host_callback_table* cb, int fd) { return fd_is(cb, fd, 2); }

int host_probe_file(host_callback_table*, const char* path) {
  // Tests by really opening the path, outside the descriptor table and without touching
  // last_errno. A readable directory also gives 3.
  int fd = open(path, O_RDONLY);
  if (fd < 0) return 2;
  close(fd);
  return 3;
}

void host_error_printf(host_callback_table* cb, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Goes through the table's slot, so a replaced vprintf_err receives these messages as well.
  cb->vprintf_err(cb, format, args);
  va_end(args);
}

void host_out_printf(host_callback_table* cb, const char* format, ...) {
  va_list args;
  va_start(args, format);
  cb->vprintf_out(cb, format, args);
  va_end(args);
}

// The initializer is positional and must follow the struct's order; swapping host_stat and
// host_lstat would still compile. The poll_interrupt slot is null, so callers must test it. Until
// host_init runs, the maps are null and every descriptor operation fails with EBADF.
host_callback_table sim_default_host_callbacks = {
    host_close,       host_target_errno, host_isatty,      host_lseek,
    host_open,        host_read,         host_read_stdin,  host_rename,
    host_system,      host_time,         host_unlink,      host_write,
    host_write_stdout, host_flush_stdout, host_write_stderr, host_flush_stderr,
    host_stat,        host_fstat,        host_lstat,       host_ftruncate,
    host_truncate,    host_getpid,       host_kill,        host_pipe,
    host_pipe_drained, host_pipe_filled,  nullptr,          host_shutdown,
    host_init,        host_printf_out,   host_vprintf_out, host_vprintf_err,
    host_fatal_error,
    0,                                          // last_errno
    {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1},   // host_fd
    {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},  // fd_buddy: all closed
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},             // pipe_end
    {},                                         // pipe_buffer
    nullptr, nullptr, nullptr, nullptr,         // maps
    nullptr,                                    // stat_layout
    SIM_UNKNOWN_ENDIAN,
    nullptr, nullptr,                           // target argv, envp
    4,
    HOST_CALLBACK_MAGIC,
};
