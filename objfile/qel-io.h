// I/O layer of the object-file library: the I/O operation table of a file
// (cached stdio streams, an in-memory buffer, or caller callbacks), the byte
// operations every format reader and writer uses, and the open-file cache
// that keeps the number of open stdio streams bounded.
#pragma once

#include <sys/stat.h>

#include <cstdio>

#include "objfile/qel-types.h"

struct qel_io_ops {
  file_ptr (*read)(qel *file, void *buffer, file_ptr count);
  file_ptr (*write)(qel *file, const void *buffer, file_ptr count);
  file_ptr (*tell)(qel *file);
  int (*seek)(qel *file, file_ptr offset, int whence);
  int (*close)(qel *file);
  int (*flush)(qel *file);
  int (*stat)(qel *file, struct stat *record);
  void *(*map)(qel *file, void *address, qel_size_type length, int protection,
               int flags, file_ptr offset, void **map_base,
               qel_size_type *map_size);
};

// The three tables.
extern const qel_io_ops qel_cache_io_ops;
extern const qel_io_ops qel_memory_io_ops;
extern const qel_io_ops qel_callback_io_ops;

// Stream of a memory-backed file.  The buffer grows in 128-byte steps.
struct qel_memory_buffer {
  qel_size_type size;
  qel_byte *buffer;
};

// Caller-supplied stream operations (qel_open_callbacks).
typedef void *(*qel_callback_open_fn)(qel *file, void *open_closure);
typedef file_ptr (*qel_callback_pread_fn)(qel *file, void *stream,
                                          void *buffer, file_ptr count,
                                          file_ptr offset);
typedef int (*qel_callback_close_fn)(qel *file, void *stream);
typedef int (*qel_callback_stat_fn)(qel *file, void *stream,
                                    struct stat *record);

struct qel_callback_stream {
  void *stream;
  qel_callback_pread_fn pread;
  qel_callback_close_fn close;
  qel_callback_stat_fn stat;
  ufile_ptr position;
};

// ---- byte operations ----
qel_size_type qel_read_bytes(void *buffer, qel_size_type count, qel *file);
qel_size_type qel_write_bytes(const void *buffer, qel_size_type count,
                              qel *file);
int qel_seek_to(qel *file, file_ptr offset, int whence);
file_ptr qel_tell_position(qel *file);
int qel_flush(qel *file);
int qel_stat(qel *file, struct stat *record);
long qel_file_mtime(qel *file);
ufile_ptr qel_file_raw_size(qel *file);
ufile_ptr qel_file_byte_size(qel *file);
void *qel_map_region(qel *file, void *address, qel_size_type length,
                     int protection, int flags, file_ptr offset,
                     void **map_base, qel_size_type *map_size);
bool qel_write_be32(qel *file, uint32_t value);
bool _qel_read_temp_buffer(qel_byte **buffer, qel_size_type *size,
                           qel_byte **to_free, qel *file);
// The same with the size passed by value.
bool _qel_read_temp_buffer(qel_byte **buffer, qel_size_type size,
                           qel_byte **to_free, qel *file);
uint64_t qel_timestamp_now(uint64_t time);
FILE *qel_fopen_cloexec(const char *path, const char *mode);

// The outermost container that holds the stream for `file`, and the sum
// of the origins on the way to it.
qel *_qel_outermost_container(qel *file, ufile_ptr *origin_sum);

// ---- open-file cache ----
enum cache_flag : unsigned int {
  CACHE_KEEP_CLOSED = 1,
  CACHE_SKIP_SEEK = 2,
  CACHE_IGNORE_SEEK_ERROR = 4,
};

bool _qel_cache_insert(qel *file);
bool _qel_cache_add(qel *file);
bool _qel_cache_close_oldest();
FILE *_qel_cache_open(qel *file);
FILE *qel_cache_open_file(qel *file);
FILE *qel_cache_lookup_worker(qel *file, unsigned int cache_flags);
bool _qel_cache_close_one(qel *file);
bool qel_cache_close_file(qel *file);
bool qel_cache_close_all();
unsigned int qel_cache_open_count();
bool _qel_cache_pin(qel *file, bool pin, bool *old_state);
