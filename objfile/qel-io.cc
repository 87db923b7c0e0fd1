// Byte operations of the I/O layer (reads and writes at a tracked
// position, seeks, sizes and times through a file's I/O table), and the
// in-memory and caller-callback I/O tables.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"

// Reads, writes and seeks on files that may be nested inside archives, and supplies two tables of
// low-level operations, one over a growable memory buffer and one over caller callbacks. Each
// request is first resolved to the outermost container sharing the same I/O table; that container
// holds the tracked position and the kind of the last transfer, while the summed origins translate
// member offsets. The table then does the work, and the byte layer updates the position
// afterwards. Switching between reading and writing forces a seek in between.
bool qel_is_member_of_plain_archive(const qel *file) {
  return file->container && !file->container->state.thin_archive;
}

// Stops at a container with a different I/O table or at a thin archive, whose members are separate
// files. For a member at origin 100 of an archive at origin 1000 in a file at origin 0, the sum is
// 1100.
qel *_qel_outermost_container(qel *file, ufile_ptr *origin_sum) {
  ufile_ptr sum = 0;
  qel *f = file;
  while (f->container && f->container->io == f->io &&
         !f->container->state.thin_archive) {
    sum += f->origin;
    f = f->container;
  }
  sum += f->origin;
  if (origin_sum) *origin_sum = sum;
  return f;
}

namespace {

// Equals a table's -1 result after the cast, so both kinds of failure look alike to the caller.
constexpr qel_size_type SHORT_IO = static_cast<qel_size_type>(-1);

}  // namespace

// Returns the bytes read, which may be fewer than asked, or all ones on failure. Reads of a plain
// archive member stop at the member's end.
qel_size_type qel_read_bytes(void *buffer, qel_size_type count, qel *file) {
  ufile_ptr origin;
  qel *outer = _qel_outermost_container(file, &origin);
  if (qel_is_member_of_plain_archive(file) && file->member_data) {
    const auto *member = static_cast<const qel_member_data *>(file->member_data);
    uint64_t p = outer->position;
    // The position is in outer-file terms, hence the subtraction. With origin 1000 and size 50, a
    // read of 20 at 1040 is cut to 10; a read at 1050 is an error, not an empty read.
    if (p < origin || p - origin >= member->parsed_size) {
      qel_set_error(QEL_E_INVALID_OP);
      return SHORT_IO;
    }
    uint64_t left = member->parsed_size - (p - origin);
    if (count > left) count = left;
  }
  if (!outer->io) {
    qel_set_error(QEL_E_INVALID_OP);
    return SHORT_IO;
  }
  // No file holds more; the short read that follows reports truncation.
  if (count > static_cast<qel_size_type>(INT64_MAX)) count = INT64_MAX;
  // C streams need a reposition between a write and a following read. The value 3 stops the seek
  // from being skipped as a move of zero bytes.
  if (outer->state.last_io == 2) {
    outer->state.last_io = 3;
    if (qel_seek_to(file, 0, SEEK_CUR) != 0) return SHORT_IO;
  }
  outer->state.last_io = 1;
  file_ptr n = outer->io->read(outer, buffer, static_cast<file_ptr>(count));
  if (n != -1) outer->position += n;
  return static_cast<qel_size_type>(n);
}

qel_size_type qel_write_bytes(const void *buffer, qel_size_type count,
                              qel *file) {
  qel *outer = _qel_outermost_container(file, nullptr);
  if (!outer->io) {
    qel_set_error(QEL_E_INVALID_OP);
    return SHORT_IO;
  }
  // The mirror case: a write after a read also needs a real seek first.
  if (outer->state.last_io == 1) {
    outer->state.last_io = 3;
    if (qel_seek_to(file, 0, SEEK_CUR) != 0) return SHORT_IO;
  }
  outer->state.last_io = 2;
  file_ptr n = outer->io->write(outer, buffer, static_cast<file_ptr>(count));
  if (n != -1) outer->position += n;
  // A short write counts as failure too, and errno is set to ENOSPC whatever the table left there.
  // The position has still advanced by the bytes that did go out.
  if (static_cast<qel_size_type>(n) != count) {
    errno = ENOSPC;
    qel_set_error(QEL_E_SYSCALL);
  }
  return static_cast<qel_size_type>(n);
}

// Offsets with SEEK_SET count from the start of this file, even when it is a member deep inside an
// archive.
int qel_seek_to(qel *file, file_ptr offset, int whence) {
  if (whence != SEEK_SET && whence != SEEK_CUR)
    _qel_assertion_failed(__FILE_NAME__, __LINE__);
  ufile_ptr origin;
  qel *outer = _qel_outermost_container(file, &origin);
  if (!outer->io) {
    qel_set_error(QEL_E_INVALID_OP);
    return -1;
  }
  if (whence != SEEK_CUR) offset += origin;
  // Skips seeks that would not move, unless a change between reading and writing demands one.
  if (outer->state.last_io != 3) {
    if (whence == SEEK_CUR && offset == 0) return 0;
    if (whence == SEEK_SET && static_cast<uint64_t>(offset) == outer->position)
      return 0;
  }
  // Clears the transfer kind, so the next read or write needs no extra seek.
  outer->state.last_io = 0;
  int result = outer->io->seek(outer, offset, whence);
  if (result < 0) {
    // EINVAL is taken to mean a place outside the file, which is how the memory table reports it.
    qel_set_error(errno == EINVAL ? QEL_E_TRUNCATED : QEL_E_SYSCALL);
    return result;
  }
  // The position changes after the table's seek because the memory table still needs the old value
  // to work out a relative target.
  if (whence == SEEK_CUR) {
    outer->position += offset;
  } else if (whence == SEEK_SET) {
    outer->position = offset;
  } else {
    file_ptr p = outer->io->tell(outer);
    if (p >= 0) outer->position = p;
  }
  return 0;
}

// Resynchronises the tracked position with the table and returns it relative to this file's start.
// If the table cannot tell, the tracked value stands.
file_ptr qel_tell_position(qel *file) {
  ufile_ptr origin;
  qel *outer = _qel_outermost_container(file, &origin);
  if (!outer->io) return 0;
  file_ptr p = outer->io->tell(outer);
  if (p >= 0) outer->position = p;
  return static_cast<file_ptr>(outer->position - origin);
}

int qel_flush(qel *file) {
  qel *outer = _qel_outermost_container(file, nullptr);
  return outer->io ? outer->io->flush(outer) : 0;
}

// For an archive member sharing its container's I/O this describes the whole outer file.
int qel_stat(qel *file, struct stat *record) {
  qel *outer = _qel_outermost_container(file, nullptr);
  if (!outer->io) {
    qel_set_error(QEL_E_INVALID_OP);
    return -1;
  }
  int result = outer->io->stat(outer, record);
  if (result < 0) qel_set_error(QEL_E_SYSCALL);
  return result;
}

// A known time, such as one set beforehand, wins over the file system. Otherwise the outer file's
// time is used, and 0 is returned on failure.
long qel_file_mtime(qel *file) {
  if (file->state.mtime_known) return file->mtime;
  qel *outer = _qel_outermost_container(file, nullptr);
  if (!outer->io) {
    qel_set_error(QEL_E_INVALID_OP);
    return 0;
  }
  struct stat st;
  if (outer->io->stat(outer, &st) < 0) {
    qel_set_error(QEL_E_SYSCALL);
    return 0;
  }
  file->mtime = st.st_mtime;
  return file->mtime;
}

namespace {

// Size of `file` by stat of its outermost sharing record, cached in
// `file_size` (1 when unusable).
ufile_ptr cached_size(qel *file) {
  // A writable file can still grow, so its cached size is not relied on and stat runs again.
  if (!qel_is_writable(file)) {
    if (file->file_size > 1) return file->file_size;
    if (file->file_size == 1) return 0;
  }
  qel *outer = _qel_outermost_container(file, nullptr);
  struct stat st;
  if (!outer->io) {
    qel_set_error(QEL_E_INVALID_OP);
  } else if (outer->io->stat(outer, &st) < 0) {
    qel_set_error(QEL_E_SYSCALL);
  } else if (st.st_size > 0) {
    file->file_size = static_cast<ufile_ptr>(st.st_size);
    return file->file_size;
  }
  // Errors and empty files both end here, so later calls on a read-only file return 0 without
  // another stat.
  file->file_size = 1;
  return 0;
}

}  // namespace

// For a member sharing its archive's I/O this is the size of the outer file, not of the member.
ufile_ptr qel_file_raw_size(qel *file) { return cached_size(file); }

ufile_ptr qel_file_byte_size(qel *file) {
  if (qel_is_member_of_plain_archive(file) && file->member_data) {
    const auto *member = static_cast<const qel_member_data *>(file->member_data);
    ufile_ptr archive_size = cached_size(file->container);
    // A compressed member may unpack to more than the archive holds.
    if (static_cast<unsigned char>(member->header_copy[58]) == 0x5A &&
        member->header_copy[59] == 0x0A)
      archive_size *= 8;
    // The header's size is bounded by the archive's, so a damaged header cannot claim more. A
    // claim of 5000 in a 1000-byte archive gives 1000, but stays 5000 if compressed, where the
    // bound is 8000.
    return member->parsed_size < archive_size ? member->parsed_size
                                              : archive_size;
  }
  return cached_size(file);
}

// The offset is relative to this file and is shifted by the summed origins. Failure is the pointer
// value -1, not NULL.
void *qel_map_region(qel *file, void *address, qel_size_type length,
                     int protection, int flags, file_ptr offset,
                     void **map_base, qel_size_type *map_size) {
  ufile_ptr origin;
  qel *outer = _qel_outermost_container(file, &origin);
  if (!outer->io) {
    qel_set_error(QEL_E_INVALID_OP);
    return reinterpret_cast<void *>(-1);
  }
  return outer->io->map(outer, address, length, protection, flags,
                        offset + static_cast<file_ptr>(origin), map_base,
                        map_size);
}

bool qel_write_be32(qel *file, uint32_t value) {
  // Shifting makes the byte order independent of the host: 0x12345678 goes out as 12 34 56 78.
  qel_byte bytes[4] = {qel_byte(value >> 24), qel_byte(value >> 16),
                       qel_byte(value >> 8), qel_byte(value)};
  return qel_write_bytes(bytes, 4, file) == 4;
}

// Reads exactly the requested bytes into the caller's buffer, or into a new one if that is NULL.
// `to_free` is set just for a new buffer, so the caller should start it as NULL. After a failed
// read a new buffer still belongs to the caller.
bool _qel_read_temp_buffer(qel_byte **buffer, qel_size_type *size,
                           qel_byte **to_free, qel *file) {
  qel_size_type want = *size;
  // A count with the top bit set is refused before any allocation.
  if (static_cast<int64_t>(want) < 0) {
    qel_set_error(QEL_E_NO_MEMORY);
    return false;
  }
  if (!*buffer) {
    // malloc(0) may return NULL, which would look like a lack of memory.
    qel_byte *fresh = static_cast<qel_byte *>(malloc(want ? want : 1));
    if (!fresh) {
      qel_set_error(QEL_E_NO_MEMORY);
      return false;
    }
    *buffer = fresh;
    *to_free = fresh;
  }
  *size = 0;
  return qel_read_bytes(*buffer, want, file) == want;
}

// Takes the size by value, so the caller's count is left untouched.
bool _qel_read_temp_buffer(qel_byte **buffer, qel_size_type size,
                           qel_byte **to_free, qel *file) {
  return _qel_read_temp_buffer(buffer, &size, to_free, file);
}

// SOURCE_DATE_EPOCH overrides even an explicit time, which keeps output reproducible. Base 0 lets
// it be decimal, octal or hexadecimal. A zero argument asks for the current time.
uint64_t qel_timestamp_now(uint64_t time_value) {
  const char *epoch = getenv("SOURCE_DATE_EPOCH");
  if (epoch) return strtoull(epoch, nullptr, 0);
  if (time_value) return time_value;
  return static_cast<uint64_t>(time(nullptr));
}

FILE *qel_fopen_cloexec(const char *path, const char *mode) {
  FILE *stream = fopen(path, mode);
  if (stream) {
    int fd = fileno(stream);
    int flags = fcntl(fd, F_GETFD, 0);
    // Adds the flag to those already set. A failing fcntl is ignored and the stream is still
    // returned.
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  return stream;
}

// ---- in-memory table ----

namespace {

qel_memory_buffer *memory_of(qel *file) {
  return static_cast<qel_memory_buffer *>(file->stream);
}

// Rounds up to a multiple of 128: 1 and 128 give 128, 129 gives 256, and 0 stays 0.
constexpr qel_size_type capacity_for(qel_size_type size) {
  return (size + 127) & ~qel_size_type(127);
}

// Grows the buffer to `size` bytes, zero-filling the new room; on failure
// the buffer is freed and the size becomes 0.
bool grow_memory(qel_memory_buffer *mem, qel_size_type size) {
  // Capacity is not stored but derived from the size, so any buffer placed in this record must
  // have been allocated with that rounding. Growing from 100 to 120 bytes stays within 128 and
  // needs no realloc; growing to 130 reallocates to 256 and clears bytes 100 to 255.
  qel_size_type old_capacity = capacity_for(mem->size);
  qel_size_type new_capacity = capacity_for(size);
  if (new_capacity > old_capacity || !mem->buffer) {
    auto *grown = static_cast<qel_byte *>(
        realloc(mem->buffer, new_capacity ? new_capacity : 128));
    if (!grown) {
      // A failed realloc leaves the old block allocated, so it has to be freed here.
      free(mem->buffer);
      mem->buffer = nullptr;
      mem->size = 0;
      return false;
    }
    mem->buffer = grown;
    memset(grown + mem->size, 0,
           (new_capacity ? new_capacity : 128) - mem->size);
  }
  mem->size = size;
  return true;
}

file_ptr mem_io_read(qel *file, void *buffer, file_ptr count) {
  qel_memory_buffer *mem = memory_of(file);
  qel_size_type pos = file->position;
  qel_size_type n = static_cast<qel_size_type>(count);
  // The second test catches a sum that wraps. At position 90 of 100 bytes, a request for 20 copies
  // 10 and sets the truncation error, yet still returns 10.
  if (pos + n > mem->size || pos + n < pos) {
    qel_set_error(QEL_E_TRUNCATED);
    n = pos >= mem->size ? 0 : mem->size - pos;
  }
  if (n) memcpy(buffer, mem->buffer + pos, n);
  return static_cast<file_ptr>(n);
}

// Extends the buffer when the write ends past it. The position is left for the byte layer to
// advance; a return of 0 after failed growth reaches it as a short write.
file_ptr mem_io_write(qel *file, const void *buffer, file_ptr count) {
  qel_memory_buffer *mem = memory_of(file);
  qel_size_type end = file->position + static_cast<qel_size_type>(count);
  if (end > mem->size && !grow_memory(mem, end)) {
    qel_set_error(QEL_E_NO_MEMORY);
    return 0;
  }
  if (count) memcpy(mem->buffer + file->position, buffer, count);
  return count;
}

file_ptr mem_io_tell(qel *file) { return static_cast<file_ptr>(file->position); }

// Checks the target and makes room for it, but leaves the position to the byte layer on success.
// Only failures set it here.
int mem_io_seek(qel *file, file_ptr offset, int whence) {
  qel_memory_buffer *mem = memory_of(file);
  file_ptr target = whence == SEEK_SET
                        ? offset
                        : offset + static_cast<file_ptr>(file->position);
  if (target < 0) {
    file->position = 0;
    errno = EINVAL;
    return -1;
  }
  qel_size_type t = static_cast<qel_size_type>(target);
  if (t <= mem->size) return 0;
  // A read-only buffer cannot be extended, so the position is clamped to its end and the seek
  // fails.
  if (!qel_is_writable(file)) {
    file->position = mem->size;
    errno = EINVAL;
    qel_set_error(QEL_E_TRUNCATED);
    return -1;
  }
  // On a writable file the seek itself enlarges the buffer: moving to 300 in 100 bytes makes the
  // size 300 before anything is written.
  if (!grow_memory(mem, t)) {
    errno = EINVAL;
    return -1;
  }
  return 0;
}

// Frees both the bytes and the record describing them, so both must come from malloc.
int mem_io_close(qel *file) {
  qel_memory_buffer *mem = memory_of(file);
  if (mem) {
    free(mem->buffer);
    free(mem);
  }
  file->stream = nullptr;
  return 0;
}

int mem_io_flush(qel *) { return 0; }

int mem_io_stat(qel *file, struct stat *record) {
  memset(record, 0, sizeof *record);
  qel_memory_buffer *mem = memory_of(file);
  record->st_size = mem ? static_cast<off_t>(mem->size) : 0;
  return 0;
}

// Mapping is not offered here; -1 tells the caller so.
void *mem_io_map(qel *, void *, qel_size_type, int, int, file_ptr, void **,
                 qel_size_type *) {
  return reinterpret_cast<void *>(-1);
}

// ---- caller-callback table ----

qel_callback_stream *callbacks_of(qel *file) {
  return static_cast<qel_callback_stream *>(file->stream);
}

// The stream keeps its own position and passes it to the callback explicitly, so the callback need
// not track one. A negative result leaves it unmoved.
file_ptr callback_io_read(qel *file, void *buffer, file_ptr count) {
  qel_callback_stream *cb = callbacks_of(file);
  if (!cb) return -1;
  file_ptr n = cb->pread(file, cb->stream, buffer, count,
                         static_cast<file_ptr>(cb->position));
  if (n >= 0) cb->position += n;
  return n;
}

// Callback streams are read-only; the byte layer turns this -1 into a system-call error.
file_ptr callback_io_write(qel *, const void *, file_ptr) { return -1; }

file_ptr callback_io_tell(qel *file) {
  qel_callback_stream *cb = callbacks_of(file);
  return cb ? static_cast<file_ptr>(cb->position) : -1;
}

// Just records the new position without a range check, so a place past the end shows up in the
// next read.
int callback_io_seek(qel *file, file_ptr offset, int whence) {
  qel_callback_stream *cb = callbacks_of(file);
  if (!cb || whence == SEEK_END) return -1;
  if (whence == SEEK_SET)
    cb->position = offset;
  else
    cb->position += offset;
  return 0;
}

int callback_io_close(qel *file) {
  qel_callback_stream *cb = callbacks_of(file);
  int result = 0;
  // The close callback is optional; without one, closing succeeds.
  if (cb && cb->close) result = cb->close(file, cb->stream);
  file->stream = nullptr;
  return result;
}

int callback_io_flush(qel *) { return 0; }

int callback_io_stat(qel *file, struct stat *record) {
  memset(record, 0, sizeof *record);
  qel_callback_stream *cb = callbacks_of(file);
  // Without a callback the record stays zeroed and the call succeeds, which the size code above
  // treats as no usable size.
  if (cb && cb->stat) return cb->stat(file, cb->stream, record);
  return 0;
}

void *callback_io_map(qel *, void *, qel_size_type, int, int, file_ptr,
                      void **, qel_size_type *) {
  return reinterpret_cast<void *>(-1);
}

}  // namespace

// The initialisers are positional, so their order must follow the members of the operations
// struct; the callback table below depends on the same order.
const qel_io_ops qel_memory_io_ops = {
    mem_io_read, mem_io_write, mem_io_tell,  mem_io_seek,
    mem_io_close, mem_io_flush, mem_io_stat, mem_io_map,
};

const qel_io_ops qel_callback_io_ops = {
    callback_io_read,  callback_io_write, callback_io_tell,
    callback_io_seek,  callback_io_close, callback_io_flush,
    callback_io_stat,  callback_io_map,
};
