// Generic target system calls: a request filled by a processor model is
// performed on the host through the host-callback table, with target
// memory moved in chunks of at most 4096 bytes, numbers converted through
// the table's maps and absolute paths placed under the system root.
#include "common/sim-syscall.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/sim-main.h"
#include "support/alloc.h"

namespace {

// Maps the request's call number to a host number and runs one switch case, which takes its
// arguments from the request, moves paths and data through the request's read_mem and write_mem,
// and calls the matching callback. The outcome travels back in the request's result, result2 and
// errcode, while target_syscall_emulate itself returns 0 even when the call failed. Errors
// detected here go through refuse, which translates a host errno constant; errors from a callback
// go through host_failure, which asks the table for the code.
constexpr int CHUNK = 4096;
// Bounds the complete host path, including the system root and the closing NUL.
constexpr int PATH_BUFFER = 1024;

// Values compared with the result of target_syscall_to_host. Those without a case of their own in
// the switch end in its default branch.
enum : int {
  HOST_EXIT = 1, HOST_OPEN = 2, HOST_CLOSE = 3, HOST_READ = 4, HOST_WRITE = 5,
  HOST_LSEEK = 6, HOST_UNLINK = 7, HOST_GETPID = 8, HOST_KILL = 9, HOST_FSTAT = 10,
  HOST_ARGVLEN = 12, HOST_ARGV = 13, HOST_CHDIR = 14, HOST_STAT = 15, HOST_CHMOD = 16,
  HOST_UTIME = 17, HOST_TIME = 18, HOST_LSTAT = 19, HOST_RENAME = 20, HOST_TRUNCATE = 21,
  HOST_FTRUNCATE = 22, HOST_PIPE = 23, HOST_ARGC = 24, HOST_ARGNLEN = 25, HOST_ARGN = 26,
};

// Path buffers come from malloc_or_exit and are released with free, so the default delete of
// unique_ptr would not match.
struct free_deleter {
  void operator()(void* p) const { free(p); }
};
using heap_text = std::unique_ptr<char, free_deleter>;

void succeed(sim_syscall_request* sc, int64_t value) {
  sc->result = value;
  sc->errcode = 0;
}

// Passes the callback's own negative value on as the result, and takes the error code from the
// table, so it belongs right after the callback that failed.
void host_failure(host_callback_table* cb, sim_syscall_request* sc, int64_t value) {
  sc->result = value;
  sc->errcode = cb->target_errno(cb);
}

void refuse(host_callback_table* cb, sim_syscall_request* sc, int host_errno) {
  sc->result = -1;
  sc->errcode = host_errno_to_target(cb, host_errno);
}

// The result of a host operation: negative is a host failure.
void complete(host_callback_table* cb, sim_syscall_request* sc, int64_t value) {
  // Zero counts as success, because descriptor 0 and file offset 0 are valid results.
  if (value < 0)
    host_failure(cb, sc, value);
  else
    succeed(sc, value);
}

// A null array counts as an empty one, so callers need not test for it.
int count_strings(char** v) {
  int n = 0;
  while (v != nullptr && v[n] != nullptr) ++n;
  return n;
}

// Writes the strings (each with its NUL) and a closing NUL from *position;
// 0 or a host errno.
int write_strings(host_callback_table* cb, sim_syscall_request* sc, char** strings,
                  uint64_t buffer, uint64_t capacity, uint64_t* position) {
  for (int i = 0; strings != nullptr && strings[i] != nullptr; ++i) {
    int length = int(std::strlen(strings[i])) + 1;
    // The position carries over between calls, so a second list follows the first in the same
    // buffer and shares its capacity. Running out of room gives EFAULT, a refused memory write
    // EINVAL; strings already written stay in target memory.
    if (*position + uint64_t(length) > capacity) return EFAULT;
    if (sc->write_mem(cb, sc, buffer + *position, strings[i], length) != length) return EINVAL;
    *position += uint64_t(length);
  }
  // The closing NUL needs a byte of its own: strings that fill the buffer exactly still fail here.
  if (*position >= capacity) return EFAULT;
  if (sc->write_mem(cb, sc, buffer + *position, "", 1) != 1) return EINVAL;
  *position += 1;
  return 0;
}

void stat_result(host_callback_table* cb, sim_syscall_request* sc, int result,
                 const struct stat& st, uint64_t target) {
  if (result < 0) {
    host_failure(cb, sc, result);
    return;
  }
  // Called with null pointers to learn the packed size; the second call then fills the buffer and
  // must return that same size, or the request is refused with ENOSYS.
  int size = host_stat_to_target(cb, nullptr, nullptr);
  std::vector<unsigned char> packed(size_t(size > 0 ? size : 1));
  if (host_stat_to_target(cb, &st, packed.data()) != size) {
    refuse(cb, sc, ENOSYS);
    return;
  }
  if (sc->write_mem(cb, sc, target, reinterpret_cast<const char*>(packed.data()), size) != size) {
    refuse(cb, sc, EINVAL);
    return;
  }
  succeed(sc, result);
}

}  // namespace

int target_read_string(host_callback_table* cb, sim_syscall_request* sc, char* buffer,
                       int size, uint64_t taddr) {
  // Goes byte by byte so that nothing after the NUL is touched; a string may end just before
  // memory that cannot be read.
  for (int i = 0; i < size; ++i) {
    if (sc->read_mem(cb, sc, taddr + uint64_t(i), buffer + i, 1) != 1) return EINVAL;
    if (buffer[i] == '\0') return 0;
  }
  // All bytes were used without meeting a NUL, so the buffer holds no terminated string and must
  // not be used as one.
  return ENAMETOOLONG;
}

// On success the caller owns *path and must free it. On failure the buffer is freed here, *path is
// left alone and a host errno comes back.
int target_read_path(host_callback_table* cb, sim_syscall_request* sc, uint64_t taddr,
                     char** path) {
  auto* buffer = static_cast<char*>(malloc_or_exit(PATH_BUFFER));
  size_t root_length = std::strlen(sim_sysroot);
  if (root_length >= size_t(PATH_BUFFER)) {
    free(buffer);
    return ENAMETOOLONG;
  }
  // Reserves room for the prefix before reading. With a 6-character root, at most 1018 bytes
  // including the NUL are read, and shifting them up by 6 still ends within 1024.
  int limit = PATH_BUFFER - int(root_length);
  int status = target_read_string(cb, sc, buffer, limit, taddr);
  if (status != 0) {
    free(buffer);
    return status;
  }
  if (root_length != 0 && buffer[0] == '/') {
    size_t length = std::strlen(buffer) + 1;
    // The old and new positions can overlap, hence memmove; the length includes the NUL, so the
    // joined path stays terminated.
    std::memmove(buffer + root_length, buffer, length);
    std::memcpy(buffer, sim_sysroot, root_length);
  }
  *path = buffer;
  return 0;
}

int target_syscall_emulate(host_callback_table* cb, sim_syscall_request* sc) {
  // A wrong magic means the caller never set the request up properly, so none of its fields or
  // function pointers can be used.
  if (sc->magic != SIM_SYSCALL_MAGIC) abort();
  // Cleared up front because just the argv case sets it.
  sc->result2 = 0;
  int host = target_syscall_to_host(cb, sc->func);

  // Returns false with the error already stored in the request, so a case only has to break. A
  // nonzero refusal replaces the actual status: rename and truncate report EFAULT for a path that
  // is too long, where open reports ENAMETOOLONG.
  auto read_path_arg = [&](uint64_t taddr, heap_text* out, int refusal) -> bool {
    char* path = nullptr;
    int status = target_read_path(cb, sc, taddr, &path);
    if (status != 0) {
      refuse(cb, sc, refusal != 0 ? refusal : status);
      return false;
    }
    out->reset(path);
    return true;
  };

  switch (host) {
    case HOST_EXIT:
      // Records success and nothing more; this case neither stops the program nor looks at the
      // exit status.
      succeed(sc, 0);
      break;

    case HOST_OPEN: {
      heap_text path;
      if (!read_path_arg(uint64_t(sc->arg1), &path, 0)) break;
      complete(cb, sc, cb->open(cb, path.get(), int(sc->arg2)));
      break;
    }

    case HOST_CLOSE:
      complete(cb, sc, cb->close(cb, int(sc->arg1)));
      break;

    case HOST_READ: {
      int fd = int(sc->arg1);
      uint64_t address = uint64_t(sc->arg2);
      int64_t remaining = sc->arg3;
      if (remaining == 0) {
        succeed(sc, 0);
        break;
      }
      std::vector<char> buffer(CHUNK);
      int64_t total = 0;
      bool failed = false;
      for (;;) {
        int chunk = int(remaining < CHUNK ? remaining : CHUNK);
        int n = target_fd_is_stdin(cb, fd) ? cb->read_stdin(cb, buffer.data(), chunk)
                                           : cb->read(cb, fd, buffer.data(), chunk);
        if (n == -1) {
          host_failure(cb, sc, -1);
          failed = true;
          break;
        }
        if (n == 0) break;
        if (sc->write_mem(cb, sc, address, buffer.data(), n) != n) {
          refuse(cb, sc, EINVAL);
          failed = true;
          break;
        }
        total += n;
        // A short read ends the loop, so a terminal that delivers 10 bytes is not asked for more.
        // A request for 5000 takes 4096, then 904, which equals what remains and stops it.
        if (n != CHUNK || n == remaining) break;
        address += uint64_t(n);
        remaining -= n;
      }
      if (!failed) succeed(sc, total);
      break;
    }

    case HOST_WRITE: {
      int fd = int(sc->arg1);
      uint64_t address = uint64_t(sc->arg2);
      int64_t remaining = sc->arg3;
      if (remaining == 0) {
        succeed(sc, 0);
        break;
      }
      std::vector<char> buffer(CHUNK);
      int64_t total = 0;
      for (;;) {
        int chunk = int(remaining < CHUNK ? remaining : CHUNK);
        if (sc->read_mem(cb, sc, address, buffer.data(), chunk) != chunk) {
          refuse(cb, sc, EINVAL);
          break;
        }
        int n;
        if (target_fd_is_stdout(cb, fd)) {
          n = cb->write_stdout(cb, buffer.data(), chunk);
          // Flushing after each chunk keeps the text from lingering in a host buffer.
          cb->flush_stdout(cb);
        } else if (target_fd_is_stderr(cb, fd)) {
          n = cb->write_stderr(cb, buffer.data(), chunk);
          cb->flush_stderr(cb);
        } else {
          n = cb->write(cb, fd, buffer.data(), chunk);
        }
        if (n == -1) {
          host_failure(cb, sc, -1);
          break;
        }
        total += n;
        // A write that makes no progress would repeat for ever.
        if (n == remaining || n == 0) {
          succeed(sc, total);
          break;
        }
        // Advances by what was accepted, not by the chunk size. If 4000 of the first 4096 bytes of
        // a 5000-byte request are written, the next round reads again from offset 4000 with 1000
        // left.
        address += uint64_t(n);
        remaining -= n;
      }
      break;
    }

    case HOST_LSEEK:
      complete(cb, sc, cb->lseek(cb, int(sc->arg1), sc->arg2, int(sc->arg3)));
      break;

    case HOST_UNLINK: {
      heap_text path;
      if (!read_path_arg(uint64_t(sc->arg1), &path, 0)) break;
      complete(cb, sc, cb->unlink(cb, path.get()));
      break;
    }

    case HOST_GETPID:
      succeed(sc, cb->getpid(cb));
      break;

    case HOST_KILL:
      // The getpid case hands the target this same number, so a program signalling itself arrives
      // here and is refused before the kill callback is reached.
      if (sc->arg1 == cb->getpid(cb)) {
        refuse(cb, sc, ENOSYS);
        break;
      }
      {
        int result = cb->kill(cb, int(sc->arg1), target_signal_to_host(cb, int(sc->arg2)));
        sc->result = result;
        sc->errcode = cb->target_errno(cb);
      }
      break;

    case HOST_FSTAT: {
      struct stat st = {};
      int result = cb->fstat(cb, int(sc->arg1), &st);
      stat_result(cb, sc, result, st, uint64_t(sc->arg2));
      break;
    }

    case HOST_STAT:
    case HOST_LSTAT: {
      heap_text path;
      if (!read_path_arg(uint64_t(sc->arg1), &path, 0)) break;
      struct stat st = {};
      int result = host == HOST_STAT ? cb->stat(cb, path.get(), &st)
                                     : cb->lstat(cb, path.get(), &st);
      stat_result(cb, sc, result, st, uint64_t(sc->arg2));
      break;
    }

    case HOST_ARGVLEN: {
      int64_t total = 0;
      for (char** v : {cb->target_argv, cb->target_envp})
        for (int i = 0; v != nullptr && v[i] != nullptr; ++i)
          total += int64_t(std::strlen(v[i])) + 1;
      // The extra 2 covers the closing NUL after each list. Arguments "a" and "bc" with
      // environment "X=1" need 2 + 3 + 4 + 2 = 11 bytes, exactly what the argv case writes.
      succeed(sc, total + 2);
      break;
    }

    case HOST_ARGV: {
      uint64_t position = 0;
      int status = write_strings(cb, sc, cb->target_argv, uint64_t(sc->arg1),
                                 uint64_t(sc->arg2), &position);
      // The environment is written only after the arguments fit, starting right behind their
      // closing NUL.
      if (status == 0)
        status = write_strings(cb, sc, cb->target_envp, uint64_t(sc->arg1), uint64_t(sc->arg2),
                               &position);
      if (status != 0) {
        refuse(cb, sc, status);
        break;
      }
      succeed(sc, count_strings(cb->target_argv));
      sc->result2 = count_strings(cb->target_envp);
      break;
    }

    case HOST_TIME:
      succeed(sc, cb->time(cb));
      break;

    case HOST_RENAME: {
      heap_text old_path, new_path;
      if (!read_path_arg(uint64_t(sc->arg1), &old_path, EFAULT)) break;
      if (!read_path_arg(uint64_t(sc->arg2), &new_path, EFAULT)) break;
      complete(cb, sc, cb->rename(cb, old_path.get(), new_path.get()));
      break;
    }

    case HOST_TRUNCATE: {
      heap_text path;
      if (!read_path_arg(uint64_t(sc->arg1), &path, EFAULT)) break;
      complete(cb, sc, cb->truncate(cb, path.get(), sc->arg2));
      break;
    }

    case HOST_FTRUNCATE:
      complete(cb, sc, cb->ftruncate(cb, int(sc->arg1), sc->arg2));
      break;

    case HOST_PIPE: {
      // Holds two target integers back to back, read end first; with 4-byte integers the write end
      // sits at offset 4.
      std::vector<unsigned char> buffer(size_t(2 * cb->target_int_size), 0);
      int fds[2] = {-1, -1};
      int result = cb->pipe(cb, fds);
      if (result != 0) {
        sc->result = result;
        sc->errcode = cb->target_errno(cb);
        break;
      }
      target_store_integer(cb, buffer.data(), cb->target_int_size, uint64_t(fds[0]));
      target_store_integer(cb, buffer.data() + cb->target_int_size, cb->target_int_size,
                           uint64_t(fds[1]));
      int length = int(buffer.size());
      if (sc->write_mem(cb, sc, uint64_t(sc->arg1), reinterpret_cast<const char*>(buffer.data()),
                        length) != length) {
        // The target never learns these descriptor numbers, so it could not close them itself and
        // they would leak.
        cb->close(cb, fds[0]);
        cb->close(cb, fds[1]);
        refuse(cb, sc, EFAULT);
        break;
      }
      succeed(sc, 0);
      break;
    }

    case HOST_ARGC:
      succeed(sc, count_strings(cb->target_argv));
      break;

    case HOST_ARGNLEN: {
      int argc = count_strings(cb->target_argv);
      // Valid indexes run from 0 to argc - 1; argc itself is refused because that slot holds the
      // terminating null pointer.
      if (sc->arg1 < 0 || sc->arg1 >= argc) {
        refuse(cb, sc, EINVAL);
        break;
      }
      // Excludes the NUL, while the argn case writes it too, so a target buffer needs one byte
      // more than this result.
      succeed(sc, int64_t(std::strlen(cb->target_argv[sc->arg1])));
      break;
    }

    case HOST_ARGN: {
      int argc = count_strings(cb->target_argv);
      if (sc->arg1 < 0 || sc->arg1 >= argc) {
        refuse(cb, sc, EINVAL);
        break;
      }
      const char* text = cb->target_argv[sc->arg1];
      int length = int(std::strlen(text)) + 1;
      if (sc->write_mem(cb, sc, uint64_t(sc->arg2), text, length) != length) {
        refuse(cb, sc, EINVAL);
        break;
      }
      // On success the result is the target address that was passed in, not a length.
      succeed(sc, sc->arg2);
      break;
    }

    default:  // chdir, chmod, utime and unmapped calls
      refuse(cb, sc, ENOSYS);
      break;
  }
  return 0;
}
