// The open-file record: its memory pool, the openers (path, descriptor,
// stdio stream, caller callbacks, writing, no stream, archive members and
// member chains), the switches between writing and reading in memory,
// closing in a fixed order, and the record accessors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "objfile/qel-arch.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-hooks.h"
#include "objfile/qel-io.h"
#include "objfile/qel-section.h"
#include "objfile/qel-target.h"
#include "support/object-pool.h"

namespace {

// Creates, converts and destroys the record behind one open file. The openers share a path: make a
// zeroed record, set its target, copy the name into the record's pool and attach a stream, undoing
// the earlier steps if one fails. A record from qel_create has no stream until qel_make_writable
// gives it a memory buffer, which qel_make_readable turns into input. Closing writes pending
// contents, releases format data, closes the stream and deletes the record last, because its name
// lives in the pool. File ids come from one process-wide counter, advanced under the library lock.
uint32_t next_file_id = 0;

bool init_section_table(qel *file) {
  return qel_hash_init_sized(&file->section_table, _qel_section_new_entry,
                             sizeof(qel_section_hash_entry),
                             QEL_SECTION_TABLE_BUCKETS);
}

}  // namespace

// ---- memory pool ----

void *qel_arena_alloc(qel *file, qel_size_type size) {
  void *block = nullptr;
  // A size with its top bit set is refused before it reaches the pool; a length that wrapped below
  // zero, such as 8 - 16, ends up here as a failed allocation.
  if (!(size >> 63)) block = object_pool_alloc(file->arena, size);
  if (!block) {
    qel_set_error(QEL_E_NO_MEMORY);
    return nullptr;
  }
  // A running total of bytes requested. qel_arena_release_to does not lower it, so it can exceed
  // what the pool still holds.
  file->arena_bytes += size;
  return block;
}

void *qel_arena_alloc_zeroed(qel *file, qel_size_type size) {
  void *block = qel_arena_alloc(file, size);
  if (block) memset(block, 0, size);
  return block;
}

void qel_arena_release_to(qel *file, void *block) {
  object_pool_free_to(file->arena, block);
}

// ---- creating records ----

qel *_qel_new_file_record() {
  // Zeroed memory is what the openers build on: no stream, no target, no flags and no container
  // until they are set.
  qel *file = static_cast<qel *>(calloc(1, sizeof(qel)));
  if (!file) {
    qel_set_error(QEL_E_NO_MEMORY);
    return nullptr;
  }
  // The lock keeps two threads from taking the same id. An id taken before a failed unlock is not
  // reused, so ids can have gaps.
  if (!_qel_lock()) {
    free(file);
    return nullptr;
  }
  file->id = next_file_id++;
  if (!_qel_unlock()) {
    free(file);
    return nullptr;
  }
  file->arena = object_pool_create();
  if (!file->arena) {
    qel_set_error(QEL_E_NO_MEMORY);
    free(file);
    return nullptr;
  }
  file->arch_info = &qel_unknown_arch;
  if (!init_section_table(file)) {
    object_pool_free(file->arena);
    free(file);
    return nullptr;
  }
  // Zero is a valid descriptor, so "none" has to be set explicitly after the zeroed allocation.
  file->archive_plugin_fd = -1;
  return file;
}

// Frees the record and its pool but does not close the stream, so callers deal with the stream
// first. The target's hook runs while the pool still exists. member_data is not pool memory and is
// freed on its own.
void _qel_delete_record(qel *file) {
  if (file->arena && file->target) file->target->drop_cached_data(file);
  qel_hash_release(&file->section_table);
  object_pool_free(file->arena);
  free(file->member_data);
  free(file);
}

// Makes a record for an archive member that takes over the archive's target and I/O operations.
// The member gets no name here. Archives held in a memory buffer are refused.
qel *_qel_new_member_record(qel *archive) {
  if (archive->flags & FILE_MEMORY_BACKED) {
    qel_set_error(QEL_E_BAD_ARCHIVE);
    return nullptr;
  }
  qel *member = _qel_new_file_record();
  if (!member) return nullptr;
  member->target = archive->target;
  member->io = archive->io;
  // Only callback archives hand their stream pointer down; for other kinds the member's own stream
  // stays null.
  if (archive->io == &qel_callback_io_ops) member->stream = archive->stream;
  member->container = archive;
  member->state.direction = OPEN_READ;
  member->state.target_defaulted = archive->state.target_defaulted;
  member->state.plugin_output = archive->state.plugin_output;
  member->state.no_export = archive->state.no_export;
  return member;
}

namespace {

// Copies the name with its terminator, so "a.o" takes 4 bytes. The copy lives as long as the
// record, and the caller's string may go away. A null name is an invalid operation.
const char *copy_name(qel *file, const char *name) {
  if (!name) {
    qel_set_error(QEL_E_INVALID_OP);
    return nullptr;
  }
  size_t len = strlen(name) + 1;
  char *copy = static_cast<char *>(qel_arena_alloc(file, len));
  if (copy) memcpy(copy, name, len);
  return copy;
}

// The plus sign counts only as the second character: "r+" and "w+" give update, "r" and "rb" give
// read, "w" and "a" give write.
unsigned int direction_from_mode(const char *mode) {
  if ((mode[0] == 'a' || mode[0] == 'r' || mode[0] == 'w') && mode[1] == '+')
    return OPEN_UPDATE;
  if (mode[0] == 'r') return OPEN_READ;
  return OPEN_WRITE;
}

void close_descriptor(int descriptor) {
  if (descriptor != -1) {
    // close may overwrite errno, and the caller may still have to report the failure that led
    // here.
    int saved = errno;
    close(descriptor);
    errno = saved;
  }
}

// A new record with its target resolved; NULL (descriptor closed) on
// failure.
qel *new_record_for(const char *target_name, int descriptor) {
  qel *file = _qel_new_file_record();
  if (!file) {
    close_descriptor(descriptor);
    return nullptr;
  }
  if (!qel_resolve_target(target_name, file)) {
    close_descriptor(descriptor);
    _qel_delete_record(file);
    return nullptr;
  }
  return file;
}

// The stdio mode a descriptor can be opened with: a write-only
// descriptor cannot back a stream opened for reading.
const char *descriptor_mode(int descriptor, const char *mode) {
  // "r+" also begins with 'r', so the write-only descriptor that qel_fdopenr passes with "r+" gets
  // a "w" stream; fdopen does not truncate the file. If fcntl fails the mode is left as it is.
  int access = fcntl(descriptor, F_GETFL);
  if (access >= 0 && (access & O_ACCMODE) == O_WRONLY && mode[0] == 'r')
    return "w";
  return mode;
}

}  // namespace

// Opens the path, or wraps the descriptor when it is not -1. The descriptor belongs to this
// function from the call on: it is closed on every failure, and on success the stream owns it.
qel *_qel_fopen(const char *path, const char *target_name, const char *mode,
                int descriptor) {
  if (!path || !mode) {
    close_descriptor(descriptor);
    qel_set_error(QEL_E_INVALID_OP);
    return nullptr;
  }
  qel *file = new_record_for(target_name, descriptor);
  if (!file) return nullptr;
  FILE *stream = descriptor == -1
                     ? qel_fopen_cloexec(path, mode)
                     : fdopen(descriptor, descriptor_mode(descriptor, mode));
  // A directory opens as a stream for reading, and every read of it
  // fails: it is refused here, as what it is.
  struct stat st;
  if (stream && fstat(fileno(stream), &st) == 0 && S_ISDIR(st.st_mode)) {
    fclose(stream);
    stream = nullptr;
    descriptor = -1;  // closed with the stream
    // Set after fclose, which may itself change errno.
    errno = EISDIR;
  }
  if (!stream) {
    qel_set_error(QEL_E_SYSCALL);
    close_descriptor(descriptor);
    _qel_delete_record(file);
    return nullptr;
  }
  file->stream = stream;
  file->filename = copy_name(file, path);
  if (!file->filename) {
    // The stream owns the descriptor by now, so fclose closes both and a separate close would hit
    // a number that may already be reused.
    fclose(stream);
    _qel_delete_record(file);
    return nullptr;
  }
  // Taken from the requested mode, not from the one descriptor_mode chose, so a write-only
  // descriptor opened with "r+" is still marked for update.
  file->state.direction = direction_from_mode(mode);
  if (!_qel_cache_add(file)) {
    fclose(stream);
    file->stream = nullptr;
    _qel_delete_record(file);
    return nullptr;
  }
  file->state.opened_once = 1;
  // The cache reopens streams by name. A file that came as a descriptor may not be reachable
  // through its path, so it is not marked.
  if (descriptor == -1) file->state.cacheable = 1;
  return file;
}

qel *qel_open_read(const char *path, const char *target_name) {
  return _qel_fopen(path, target_name, "r", -1);
}

// Derives the mode from the descriptor's own access rights. O_WRONLY gives "r+" as well, so the
// record is marked for update, which qel_fdopenw relies on to find it writable.
qel *qel_fdopenr(const char *path, const char *target_name, int descriptor) {
  int access = fcntl(descriptor, F_GETFL);
  if (access < 0) {
    close_descriptor(descriptor);
    qel_set_error(QEL_E_SYSCALL);
    return nullptr;
  }
  const char *mode;
  switch (access & O_ACCMODE) {
    case O_RDONLY: mode = "r"; break;
    case O_WRONLY:
    case O_RDWR: mode = "r+"; break;
    default: QEL_INTERNAL_ERROR();
  }
  return _qel_fopen(path, target_name, mode, descriptor);
}

// Opens through qel_fdopenr, then removes the readable bit so that the record is write-only. A
// read-only descriptor is refused, and is closed along with the record.
qel *qel_fdopenw(const char *path, const char *target_name, int descriptor) {
  qel *file = qel_fdopenr(path, target_name, descriptor);
  if (!file) return nullptr;
  if (qel_is_writable(file)) {
    file->state.direction &= ~QEL_READABLE;
    return file;
  }
  // Closing the stream closes the descriptor.
  if (file->io) file->io->close(file);
  _qel_delete_record(file);
  // Set last, so that an error raised while closing cannot replace it.
  qel_set_error(QEL_E_INVALID_OP);
  return nullptr;
}

qel *qel_open_stream_read(const char *path, const char *target_name,
                          FILE *stream) {
  qel *file = new_record_for(target_name, -1);
  if (!file) return nullptr;
  file->stream = stream;
  file->filename = copy_name(file, path);
  file->state.direction = OPEN_READ;
  if (!file->filename || !_qel_cache_add(file)) {
    // On failure the stream stays open and still belongs to the caller; only the record goes.
    file->stream = nullptr;
    _qel_delete_record(file);
    return nullptr;
  }
  return file;
}

qel *qel_open_callbacks(const char *path, const char *target_name,
                        qel_callback_open_fn open_fn, void *open_closure,
                        qel_callback_pread_fn pread_fn,
                        qel_callback_close_fn close_fn,
                        qel_callback_stat_fn stat_fn) {
  qel *file = new_record_for(target_name, -1);
  if (!file) return nullptr;
  file->filename = copy_name(file, path);
  if (!file->filename) {
    _qel_delete_record(file);
    return nullptr;
  }
  file->state.direction = OPEN_READ;
  // The callback receives the record, so its name and direction are set before this call.
  void *caller_stream = open_fn(file, open_closure);
  if (!caller_stream) {
    _qel_delete_record(file);
    return nullptr;
  }
  // The closure sits in the record's pool and needs no free of its own. If it cannot be allocated,
  // the caller's stream is already open and has to be closed through close_fn, when one was given.
  auto *closure = static_cast<qel_callback_stream *>(
      qel_arena_alloc_zeroed(file, sizeof(qel_callback_stream)));
  if (!closure) {
    if (close_fn) close_fn(file, caller_stream);
    _qel_delete_record(file);
    return nullptr;
  }
  *closure = {caller_stream, pread_fn, close_fn, stat_fn, 0};
  file->stream = closure;
  file->io = &qel_callback_io_ops;
  return file;
}

qel *qel_open_write(const char *path, const char *target_name) {
  qel *file = new_record_for(target_name, -1);
  if (!file) return nullptr;
  file->filename = copy_name(file, path);
  if (!file->filename) {
    _qel_delete_record(file);
    return nullptr;
  }
  file->state.direction = OPEN_WRITE;
  // The cache gets nothing but the record, so the name and direction must be in place first.
  if (!qel_cache_open_file(file)) {
    qel_set_error(QEL_E_SYSCALL);
    _qel_delete_record(file);
    return nullptr;
  }
  return file;
}

// Makes an object file with no stream, using the template's target. The path may be null, which
// leaves the record unnamed.
qel *qel_create(const char *path, qel *templ) {
  if (!templ) {
    // The new file takes its format from the template.
    qel_set_error(QEL_E_INVALID_OP);
    return nullptr;
  }
  qel *file = _qel_new_file_record();
  if (!file) return nullptr;
  if (path) {
    file->filename = copy_name(file, path);
    if (!file->filename) {
      _qel_delete_record(file);
      return nullptr;
    }
  }
  file->target = templ->target;
  // qel_make_writable accepts only this direction.
  file->state.direction = OPEN_NONE;
  if (!qel_start_format(file, FORMAT_OBJECT)) {
    _qel_delete_record(file);
    return nullptr;
  }
  return file;
}

// Builds an archive around records that already exist. The members are not copied: their container
// is overwritten, and the chain must end in null for the loop below to stop.
qel *qel_archive_from_members(qel *first_member) {
  if (!first_member) return nullptr;
  qel *archive = _qel_new_file_record();
  if (!archive) return nullptr;
  archive->target = first_member->target;
  if (!qel_start_format(archive, FORMAT_ARCHIVE) || !archive->format_data) {
    if (!archive->format_data) qel_set_error(QEL_E_INVALID_OP);
    _qel_delete_record(archive);
    return nullptr;
  }
  // The first field of the archive's format data must be the first-member pointer, because the
  // store below writes through the start of that block.
  archive->state.thin_archive = 1;
  archive->state.members_in_memory = 1;
  *static_cast<qel **>(archive->format_data) = first_member;
  archive->state.direction = OPEN_READ;
  for (qel *m = first_member; m; m = m->member_chain) m->container = archive;
  return archive;
}

// Gives a record without a direction an empty memory buffer as its stream. Files opened for
// reading or writing are refused, so an existing stream is never replaced.
bool qel_make_writable(qel *file) {
  if (file->state.direction != OPEN_NONE) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  auto *memory =
      static_cast<qel_memory_buffer *>(calloc(1, sizeof(qel_memory_buffer)));
  if (!memory) {
    qel_set_error(QEL_E_NO_MEMORY);
    return false;
  }
  file->stream = memory;
  file->origin = 0;
  file->io = &qel_memory_io_ops;
  file->position = 0;
  file->flags |= FILE_MEMORY_BACKED;
  file->state.direction = OPEN_WRITE;
  return true;
}

namespace {

bool write_contents(qel *file) {
  const qel_target_vector *t = file->target;
  switch (file->state.format) {
    case FORMAT_OBJECT: return t->write_object(file);
    case FORMAT_ARCHIVE: return t->write_archive(file);
    case FORMAT_CORE: return t->write_core(file);
    default: return t->write_unknown(file);
  }
}

}  // namespace

// Turns a file written in memory into one that can be read, as if newly opened. The stream, I/O
// operations and memory flag are kept, since they hold the bytes just written; the rest of the
// writing state is reset.
bool qel_make_readable(qel *file) {
  if (file->state.direction != OPEN_WRITE ||
      !(file->flags & FILE_MEMORY_BACKED)) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  // The order matters: the contents must be written while sections and format data still exist. A
  // failed step stops the later ones and leaves the direction at writing.
  if (!write_contents(file) || !file->target->drop_cached_data(file) ||
      !file->target->close_format_data(file))
    return false;
  qel_hash_release(&file->section_table);
  if (!init_section_table(file)) return false;
  file->section_count = 0;
  file->output_symbols = nullptr;
  file->sections_first = file->sections_last = nullptr;
  file->format_data = nullptr;
  file->user_data = nullptr;
  file->state.format = FORMAT_UNKNOWN;
  // Reading starts at the first byte written, not where writing stopped.
  file->position = 0;
  file->container = nullptr;
  file->origin = 0;
  file->symbol_count = 0;
  file->arch_info = &qel_unknown_arch;
  file->file_size = 0;
  file->state.direction = OPEN_NONE;
  file->state.cacheable = 0;
  file->state.target_defaulted = 0;
  file->state.opened_once = 0;
  file->state.mtime_known = 0;
  file->state.output_begun = 0;
  file->state.direction = OPEN_READ;
  file->state.target_defaulted = 1;
  // The outcome is not returned: true means that the switch was made, and the caller reads the
  // format from the record.
  qel_identify_format(file, FORMAT_OBJECT);
  return true;
}

qel *qel_image_from_memory(qel *templ, qel_vma header_address,
                           qel_size_type size, qel_vma *load_base,
                           int (*read_memory)(qel_vma address,
                                              qel_byte *buffer,
                                              qel_size_type length)) {
  if (templ && templ->target && templ->target->flavour == FLAVOUR_ELF &&
      qel_elf_hooks.image_from_memory)
    return qel_elf_hooks.image_from_memory(templ, header_address, size,
                                           load_base, read_memory);
  qel_set_error(QEL_E_INVALID_OP);
  return nullptr;
}

const char *qel_assign_filename(qel *file, const char *name) {
  if (file->filename && !file->stream && (file->flags & FILE_STREAM_DROPPED)) {
    // The cache reopens the stream by name; a new name would lose it.
    qel_set_error(QEL_E_INVALID_OP);
    return nullptr;
  }
  // Copied before anything changes, so a failure leaves the old name in force.
  const char *copy = copy_name(file, name);
  if (!copy) return nullptr;
  // With a stream open, the new name may not lead to the same file, so the cache must not close
  // this stream and count on reopening it.
  if (file->filename && file->stream) file->state.cacheable = 0;
  file->filename = copy;
  return copy;
}

// ---- closing ----

bool qel_close_file(qel *file) {
  bool ok = true;
  if (qel_is_writable(file)) ok = write_contents(file);
  // Closing comes first in the expression so that it runs even when writing failed; the record is
  // gone either way.
  return qel_close_without_writing(file) && ok;
}

namespace {

// Gives a written executable the execute bits the umask allows.  Done
// through the open descriptor, before it is closed, so that the mode of
// whatever the name points at later is never changed.
void grant_execute_bits(qel *file) {
  if (file->state.direction != OPEN_WRITE ||
      !(file->flags & (FILE_EXECUTABLE | FILE_DYNAMIC_OBJECT)) ||
      file->io != &qel_cache_io_ops)
    return;
  // The cache is shared, so the lookup needs the lock. If no stream can be had, the mode is left
  // alone and closing goes on.
  if (!_qel_lock()) return;
  FILE *stream = qel_cache_lookup_worker(file, CACHE_IGNORE_SEEK_ERROR);
  _qel_unlock();
  if (!stream) return;
  fflush(stream);
  int fd = fileno(stream);
  struct stat st;
  // Devices and pipes are skipped, so writing to something like /dev/null does not change its
  // mode.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  // The umask can be read only by setting it, so it is put back at once.
  mode_t mask = umask(0);
  umask(mask);
  // For mode 0644, umask 022 lets all of 0111 through and gives 0755; umask 077 leaves only 0100,
  // so 0600 becomes 0700.
  fchmod(fd, (st.st_mode & 0777) | (0111 & ~mask));
}

}  // namespace

bool qel_close_without_writing(qel *file) {
  // Format data is released while the stream is still open. If that fails, no execute bits are
  // granted, but the stream is still closed and the record deleted.
  bool ok = file->target ? file->target->close_format_data(file) : true;
  if (ok) grant_execute_bits(file);
  // A member reads through its archive's stream; closing it must leave
  // that stream to the archive.
  bool shares_stream = qel_is_member_of_plain_archive(file) &&
                       file->io == file->container->io;
  if (file->io && !shares_stream && file->io->close(file) != 0) ok = false;
  _qel_delete_record(file);
  return ok;
}

// Resets the record to an unknown format. Pool memory is not returned here; it stays until the
// record is deleted. The section table is released without a new one, so it must be initialised
// again before sections are added.
bool _qel_default_drop_cached(qel *file) {
  qel_hash_release(&file->section_table);
  file->section_count = 0;
  file->output_symbols = nullptr;
  file->sections_first = file->sections_last = nullptr;
  file->format_data = nullptr;
  file->user_data = nullptr;
  file->state.format = FORMAT_UNKNOWN;
  return true;
}

// ---- accessors ----

bool qel_assign_file_flags(qel *file, flagword flags) {
  if (file->state.format != FORMAT_OBJECT) {
    qel_set_error(QEL_E_WRONG_FORMAT);
    return false;
  }
  // Flags can be set only on output; a file open for update counts as readable and is refused too.
  if (qel_is_readable(file)) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  file->flags = flags;
  if (flags & ~file->target->allowed_file_flags) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  return true;
}

bool qel_set_entry_address(qel *file, qel_vma address) {
  file->start_address = address;
  return true;
}

namespace {

// The gp accessors below act only on ELF objects; for other files the getters return 0 and the
// setters do nothing.
bool has_gp(const qel *file) {
  return file->state.format == FORMAT_OBJECT && file->target &&
         file->target->flavour == FLAVOUR_ELF;
}

}  // namespace

unsigned int qel_gp_size(qel *file) {
  return has_gp(file) && qel_elf_hooks.gp_size ? qel_elf_hooks.gp_size(file)
                                               : 0;
}

void qel_set_gp_size(qel *file, unsigned int size) {
  if (has_gp(file) && qel_elf_hooks.set_gp_size)
    qel_elf_hooks.set_gp_size(file, size);
}

qel_vma qel_gp_value(qel *file) {
  return has_gp(file) && qel_elf_hooks.gp_value ? qel_elf_hooks.gp_value(file)
                                                : 0;
}

void _qel_set_gp_value(qel *file, qel_vma value) {
  if (!file) QEL_INTERNAL_ERROR();
  if (has_gp(file) && qel_elf_hooks.set_gp_value)
    qel_elf_hooks.set_gp_value(file, value);
}

bool qel_record_program_header(qel *file, unsigned long type,
                               bool flags_valid, flagword flags,
                               bool address_valid, qel_vma address,
                               bool includes_file_header,
                               bool includes_program_headers,
                               unsigned int count, asection **sections) {
  // Other formats report success, so a caller can ask for program headers without knowing the
  // output format.
  if (!file->target || file->target->flavour != FLAVOUR_ELF) return true;
  if (!qel_elf_hooks.record_program_header) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  // The hook takes octets: with 2 octets per byte, address 0x100 is passed on as 0x200.
  address *= qel_octets_per_byte_of(file, nullptr);
  return qel_elf_hooks.record_program_header(
      file, type, flags_valid, flags, address_valid, address,
      includes_file_header, includes_program_headers, count, sections);
}

bool qel_elf_choose_machine_code(qel *file, int which) {
  if (!file->target || file->target->flavour != FLAVOUR_ELF ||
      which < 0 || which > 2 || !qel_elf_hooks.backend_machine_code ||
      !qel_elf_hooks.store_machine_code)
    return false;
  unsigned int code = qel_elf_hooks.backend_machine_code(file->target, which);
  // A zero code for choice 1 or 2 means the back end has no such alternative, and the file keeps
  // its code. For choice 0, zero is stored like any other value.
  if (which != 0 && code == 0) return false;
  qel_elf_hooks.store_machine_code(file, code);
  return true;
}

void *qel_elf_output_state_item(qel *file) {
  if (!file->target || file->target->flavour != FLAVOUR_ELF ||
      !qel_elf_hooks.output_state_item)
    return nullptr;
  return qel_elf_hooks.output_state_item(file);
}
