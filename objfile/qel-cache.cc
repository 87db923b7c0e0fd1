// The open-file cache: a process-wide least-recently-used ring of the files
// whose stdio streams are open, closing the oldest reopenable stream when
// the open limit is reached and reopening it by name on the next access;
// and the cached-stdio I/O table that is its interface.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "support/alloc.h"

namespace {

// Keeps the number of open stdio streams near a limit by closing the least recently used one and
// reopening it on demand. The I/O table's functions take the library lock and mostly fetch their
// stream through `stream_for`, which moves the file to the ring's head or reopens it at its saved
// position. The ring, the count and the limit are shared by the whole process and are changed
// under that lock. A pinned file leaves the ring but still counts as open, so it cannot be chosen
// for closing.
qel *ring_head = nullptr;  // most recently used
unsigned int open_count = 0;
// Zero means not computed yet; `make_room` fills it on first use.
unsigned int open_limit = 0;

FILE *stream_of(qel *file) { return static_cast<FILE *>(file->stream); }

// Takes an eighth of the descriptor limit, leaving the rest to the program, but at least 10: a
// soft limit of 1024 gives 128, while 64 gives 8 and is raised to 10. An unknown limit also ends
// at 10.
unsigned int compute_open_limit() {
  struct rlimit limit;
  unsigned long n;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY) {
    long max = sysconf(_SC_OPEN_MAX);
    n = max > 0 ? static_cast<unsigned long>(max) / 8 : 0;
  } else {
    n = limit.rlim_cur / 8;
  }
  return n < 10 ? 10 : static_cast<unsigned int>(n);
}

// The ring is circular, so the head's `lru_newer` is the oldest file. With A as head and B oldest,
// inserting C puts it between them: C's older is A and its newer is B.
void ring_insert_head(qel *file) {
  if (!ring_head) {
    file->lru_newer = file->lru_older = file;
  } else {
    file->lru_older = ring_head;
    file->lru_newer = ring_head->lru_newer;
    // Must run before the next line, which overwrites the head's link to the oldest file.
    ring_head->lru_newer->lru_older = file;
    ring_head->lru_newer = file;
  }
  ring_head = file;
}

void ring_remove(qel *file) {
  if (!file->lru_newer) return;  // not in the ring
  if (file->lru_newer == file) {
    ring_head = nullptr;
  } else {
    file->lru_older->lru_newer = file->lru_newer;
    file->lru_newer->lru_older = file->lru_older;
    if (ring_head == file) ring_head = file->lru_older;
  }
  // Null links mark a file as outside the ring, which makes a second removal do nothing.
  file->lru_newer = file->lru_older = nullptr;
}

void count_down() {
  if (open_count == 0)
    _qel_assertion_failed(__FILE_NAME__, __LINE__);
  else
    --open_count;
}

// Closes the file's stream and takes it out of the cache; the position
// stays in the record.
bool close_stream(qel *file) {
  bool ok = fclose(stream_of(file)) == 0;
  if (!ok) qel_set_error(QEL_E_SYSCALL);
  if (!file->state.pinned) ring_remove(file);
  // Cleared even when `fclose` fails, because the stream may not be used again after that call.
  file->stream = nullptr;
  count_down();
  file->flags |= FILE_STREAM_DROPPED;
  file->state.last_io = 3;
  return ok;
}

// Closes at most one file. The limit is soft: when no file in the ring can be reopened, nothing is
// closed and the answer is still true.
bool make_room() {
  if (open_limit == 0) open_limit = compute_open_limit();
  if (open_count >= open_limit) return _qel_cache_close_oldest();
  return true;
}

// Runs `body` between the library lock and unlock; a failing lock answers
// `failure`, a failing unlock turns the answer into `failure`.
template <typename R, typename F>
R locked(R failure, F body) {
  // When the unlock fails, the body's effects remain although the caller sees `failure`.
  if (!_qel_lock()) return failure;
  R result = body();
  if (!_qel_unlock()) return failure;
  return result;
}

FILE *stream_for(qel *file, unsigned int flags) {
  // The head needs no reordering, so repeated access to one file skips the worker.
  if (file == ring_head && file->stream) return stream_of(file);
  return qel_cache_lookup_worker(file, flags);
}

}  // namespace

bool _qel_cache_insert(qel *file) {
  if (!file->stream) _qel_assertion_failed(__FILE_NAME__, __LINE__);
  // Room is made before the file joins the ring, so the newcomer cannot be the one closed. On
  // failure the stream still belongs to the caller.
  if (!make_room()) return false;
  file->io = &qel_cache_io_ops;
  ring_insert_head(file);
  file->flags &= ~FILE_STREAM_DROPPED;
  ++open_count;
  return true;
}

bool _qel_cache_add(qel *file) {
  return locked(false, [&] { return _qel_cache_insert(file); });
}

bool _qel_cache_close_oldest() {
  if (!ring_head) return true;
  // The walk goes from the oldest file towards the head, passing over files not marked cacheable.
  // The head is tested last and may itself be closed.
  qel *file = ring_head->lru_newer;
  for (;;) {
    if (file->state.cacheable) break;
    if (file == ring_head) return true;
    file = file->lru_newer;
  }
  // The offset has to be read before closing; the worker seeks back to it on reopening. If
  // `ftello` fails, the earlier saved position stays.
  off_t position = ftello(stream_of(file));
  if (position >= 0) file->position = static_cast<uint64_t>(position);
  return close_stream(file);
}

FILE *_qel_cache_open(qel *file) {
  file->state.cacheable = 1;
  // Done before opening so that a descriptor can be released first.
  if (!make_room()) return nullptr;
  FILE *stream = nullptr;
  if (!qel_is_writable(file)) {
    stream = qel_fopen_cloexec(file->filename, "r");
  } else if (file->state.opened_once) {
    // "r+" keeps what was already written, whereas "w+" would truncate it; "w+" is the fallback
    // when the file cannot be opened that way.
    stream = qel_fopen_cloexec(file->filename, "r+");
    if (!stream) stream = qel_fopen_cloexec(file->filename, "w+");
  } else {
    struct stat st;
    if (stat(file->filename, &st) == 0 && st.st_size != 0)
      unlink_regular_file(file->filename);
    stream = qel_fopen_cloexec(file->filename, "w+");
    file->state.opened_once = 1;
  }
  if (!stream) {
    qel_set_error(QEL_E_SYSCALL);
    return nullptr;
  }
  // Set before the insert, which asserts that a stream is present.
  file->stream = stream;
  if (!_qel_cache_insert(file)) {
    fclose(stream);
    file->stream = nullptr;
    return nullptr;
  }
  return stream;
}

FILE *qel_cache_open_file(qel *file) {
  return locked(static_cast<FILE *>(nullptr),
                [&] { return _qel_cache_open(file); });
}

// A pinned file's stream is returned as it is, a closed file is reopened and repositioned, and an
// open one moves to the head. With CACHE_KEEP_CLOSED, a null answer for a closed file is not an
// error.
FILE *qel_cache_lookup_worker(qel *file, unsigned int cache_flags) {
  if ((file->flags & FILE_MEMORY_BACKED) || qel_is_member_of_plain_archive(file))
    QEL_INTERNAL_ERROR();
  if (file->state.pinned) {
    if (!file->stream) QEL_INTERNAL_ERROR();
    return stream_of(file);
  }
  if (!file->stream) {
    if (cache_flags & CACHE_KEEP_CLOSED) return nullptr;
    FILE *stream = _qel_cache_open(file);
    if (stream) {
      if (cache_flags & CACHE_SKIP_SEEK) return stream;
      if (fseeko(stream, static_cast<off_t>(file->position), SEEK_SET) == 0 ||
          (cache_flags & CACHE_IGNORE_SEEK_ERROR))
        return stream;
      qel_set_error(QEL_E_SYSCALL);
    }
    _qel_report_error("reopening %pB: %s", file,
                      qel_error_text(qel_last_error()));
    return nullptr;
  }
  if (file != ring_head) {
    ring_remove(file);
    ring_insert_head(file);
  }
  return stream_of(file);
}

bool _qel_cache_close_one(qel *file) {
  if (file->io != &qel_cache_io_ops || !file->stream) return true;
  return close_stream(file);
}

bool qel_cache_close_file(qel *file) {
  return locked(false, [&] { return _qel_cache_close_one(file); });
}

bool qel_cache_close_all() {
  // Each close removes the head even if `fclose` fails, so the loop ends. Pinned files are outside
  // the ring and stay open.
  return locked(false, [&] {
    bool ok = true;
    while (ring_head) ok &= _qel_cache_close_one(ring_head);
    return ok;
  });
}

unsigned int qel_cache_open_count() { return open_count; }

// Stores the previous state first, so a caller can restore it later. Files that do not use this
// I/O table, or already have the wanted state, succeed unchanged.
bool _qel_cache_pin(qel *file, bool pin, bool *old_state) {
  return locked(false, [&] {
    *old_state = file->state.pinned;
    if (file->state.pinned == pin || file->io != &qel_cache_io_ops ||
        (file->flags & FILE_MEMORY_BACKED) ||
        qel_is_member_of_plain_archive(file))
      return true;
    if (!pin) {
      file->state.pinned = 0;
      if (file->stream) ring_insert_head(file);
      return true;
    }
    // Reopens the file if needed, since a pinned file must have a stream.
    FILE *stream = stream_for(file, 0);
    if (!stream) return false;
    ring_remove(file);
    file->state.pinned = 1;
    return true;
  });
}

// ---- the cached-stdio I/O table ----

namespace {

constexpr size_t READ_CHUNK = 0x800000;

file_ptr cache_io_read(qel *file, void *buffer, file_ptr count) {
  return locked(file_ptr(-1), [&]() -> file_ptr {
    FILE *stream = stream_for(file, 0);
    if (!stream) return -1;
    file_ptr total = 0;
    char *out = static_cast<char *>(buffer);
    // Reads in pieces of at most 8 MiB, so 20 MiB takes calls of 8, 8 and 4. A short piece ends
    // the loop with an error set, yet the bytes read so far are still returned; -1 means no stream
    // was available.
    while (total < count) {
      size_t want = static_cast<size_t>(count - total);
      if (want > READ_CHUNK) want = READ_CHUNK;
      size_t got = fread(out + total, 1, want, stream);
      total += static_cast<file_ptr>(got);
      if (got < want) {
        qel_set_error(ferror(stream) ? QEL_E_SYSCALL : QEL_E_TRUNCATED);
        break;
      }
    }
    return total;
  });
}

file_ptr cache_io_write(qel *file, const void *buffer, file_ptr count) {
  return locked(file_ptr(-1), [&]() -> file_ptr {
    FILE *stream = stream_for(file, 0);
    if (!stream) return -1;
    size_t n = fwrite(buffer, 1, static_cast<size_t>(count), stream);
    if (n < static_cast<size_t>(count) && ferror(stream)) {
      qel_set_error(QEL_E_SYSCALL);
      return -1;
    }
    return static_cast<file_ptr>(n);
  });
}

file_ptr cache_io_tell(qel *file) {
  return locked(file_ptr(-1), [&]() -> file_ptr {
    // Asking for the position does not reopen a closed file; the saved one answers.
    FILE *stream = stream_for(file, CACHE_KEEP_CLOSED);
    if (!stream) return static_cast<file_ptr>(file->position);
    return ftello(stream);
  });
}

int cache_io_seek(qel *file, file_ptr offset, int whence) {
  return locked(-1, [&]() -> int {
    // A relative seek needs the saved position restored first. Other seeks replace it, so
    // restoring would be wasted work.
    FILE *stream =
        stream_for(file, whence == SEEK_CUR ? 0u : unsigned(CACHE_SKIP_SEEK));
    if (!stream) return -1;
    return fseeko(stream, static_cast<off_t>(offset), whence);
  });
}

int cache_io_close(qel *file) {
  return locked(-1, [&] { return _qel_cache_close_one(file) ? 0 : -1; });
}

int cache_io_flush(qel *file) {
  return locked(-1, [&]() -> int {
    FILE *stream = stream_for(file, CACHE_KEEP_CLOSED);
    // Nothing is left to flush, as `fclose` wrote out the buffer.
    if (!stream) return 0;
    int result = fflush(stream);
    if (result < 0) qel_set_error(QEL_E_SYSCALL);
    return result;
  });
}

int cache_io_stat(qel *file, struct stat *record) {
  return locked(-1, [&]() -> int {
    // `fstat` does not depend on the offset, so a failed reposition does not matter.
    FILE *stream = stream_for(file, CACHE_IGNORE_SEEK_ERROR);
    if (!stream) return -1;
    int result = fstat(fileno(stream), record);
    if (result < 0) qel_set_error(QEL_E_SYSCALL);
    return result;
  });
}

void *cache_bmmap(qel *file, void *, qel_size_type, int, int, file_ptr,
                  void **, qel_size_type *) {
  if (file->flags & FILE_MEMORY_BACKED) QEL_INTERNAL_ERROR();
  // The value of MAP_FAILED: this table offers no mapping.
  return reinterpret_cast<void *>(-1);
}

}  // namespace

const qel_io_ops qel_cache_io_ops = {
    cache_io_read,  cache_io_write, cache_io_tell, cache_io_seek,
    cache_io_close, cache_io_flush, cache_io_stat, cache_bmmap,
};
