// Reading ar archives: recognition, the symbol maps (BSD "__.SYMDEF", the
// 32-bit "/" map and the 64-bit "/SYM64/" map), the long-name table,
// member headers, members by position with the member cache, thin and
// nested archives, walking the members, the check of every member's place
// before a link, member status and closing.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "objfile/qel-archive.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "objfile/qel-link.h"
#include "objfile/qel-util.h"
#include "support/open-hash.h"

namespace {

// Reads ar archives, from the magic bytes to the closing of their members.
// _qel_generic_probe_archive allocates the per-archive data, then reads the symbol map and after
// it the long-name table; both can move first_member_position forward, so their order matters.
// _qel_member_at_position turns a header position into a member, opening separate files or nested
// archives for thin archives, and caches the result by that position. Walking, index lookups and
// the check before a link build on the same header parser. The archive's file position is shared
// state that one step leaves for the next.
constexpr size_t HEADER_SIZE = 60;
constexpr size_t NAME_FIELD = 16;
constexpr flagword COMPRESSION_FLAGS =
    FILE_COMPRESS_DEBUG | FILE_DECOMPRESS_DEBUG | FILE_ELF_COMPRESSION_HEADER;

struct cache_entry {
  file_ptr position;
  qel *member;
};

// The hash keeps the low 32 bits, so positions 4 GiB apart collide; cache_equal compares the full
// positions and tells them apart.
uint32_t cache_hash(const void *element) {
  return uint32_t(static_cast<const cache_entry *>(element)->position);
}
int cache_equal(const void *a, const void *b) {
  return static_cast<const cache_entry *>(a)->position ==
         static_cast<const cache_entry *>(b)->position;
}

// A format error, unless a system-call error is already recorded.
void set_format_error(qel_error_type code) {
  // A read that failed in the system keeps its own error, so that an I/O failure is not reported
  // as a malformed archive.
  if (qel_last_error() != QEL_E_SYSCALL) qel_set_error(code);
}

// Members start at even offsets: 73 becomes 74, while 74 stays.
file_ptr even(file_ptr position) { return position + (position & 1); }

// A known file size of the archive, or 0.
ufile_ptr known_size(qel *archive) { return qel_file_byte_size(archive); }

// Unsigned decimal (or octal) text of a fixed-width header field; false
// when it holds no digits or anything but trailing blanks after them.
bool parse_field(const char *field, size_t width, int base, uint64_t *value) {
  size_t i = 0;
  while (i < width && field[i] == ' ') i++;
  uint64_t v = 0;
  size_t digits = 0;
  for (; i < width; i++, digits++) {
    // The unsigned conversion turns characters below '0', such as a blank, into huge values, so
    // one comparison ends the digits for both sides of the range.
    unsigned d = unsigned(field[i] - '0');
    if (d >= unsigned(base)) break;
    // Tested before multiplying, so that a value too large for 64 bits is refused instead of
    // wrapping.
    if (v > (UINT64_MAX - d) / base) return false;
    v = v * base + d;
  }
  // A field of blanks is a failure, not zero. On failure the caller's value is left untouched.
  if (digits == 0) return false;
  for (; i < width; i++)
    if (field[i] != ' ' && field[i] != '\0') return false;
  *value = v;
  return true;
}

// Matches names such as "#1/20", where the number is the length of the real name stored right
// after the header.
bool is_bsd44_name(const char *name) {
  return memcmp(name, "#1/", 3) == 0 && name[3] >= '0' && name[3] <= '9';
}

// Whether the first header is one of the symbol-map or long-name members.
bool is_bsd_map_name(const char *name) {
  return memcmp(name, "__.SYMDEF       ", 16) == 0 ||
         memcmp(name, "__.SYMDEF/      ", 16) == 0;
}

bool is_foreign_map_name(const char *name) {
  if (memcmp(name, "________", 8) != 0) return false;
  bool kind = (name[8] == '_' && name[9] == '_') ||
              (name[8] == '6' && name[9] == '4');
  auto endian = [](char c) { return c == 'E' || c == 'L' || c == 'B'; };
  return kind && name[10] == 'E' && endian(name[11]) && endian(name[12]) &&
         name[13] == '_' && (name[14] == 'X' || name[14] == ' ');
}

qel_archive_data *data_of(qel *archive) { return qel_archive_data_of(archive); }

void clear_index(qel_archive_data *data) {
  data->index = nullptr;
  data->index_count = 0;
}

// Reads the name field of the next header and seeks back over it.
// Answers 16 (read), 0 (end of file) or -1 (failure).
int peek_name_field(qel *archive, char *name) {
  // No bytes means a clean end of file, which callers accept as an archive without more members; a
  // partial field is a failure.
  qel_size_type n = qel_read_bytes(name, NAME_FIELD, archive);
  if (n == 0) return 0;
  if (n != NAME_FIELD) return -1;
  // Seeking back lets the next reader parse the whole header from its first byte.
  if (qel_seek_to(archive, -file_ptr(NAME_FIELD), SEEK_CUR) != 0) return -1;
  return int(NAME_FIELD);
}

// Reads the header of a map or table member: its data size, or false.
bool read_member_size(qel *archive, uint64_t *size) {
  auto *header = static_cast<qel_member_data *>(
      archive->target->read_member_header(archive));
  if (!header) return false;
  *size = header->parsed_size;
  // The record is needed just for its size here. The read leaves the archive positioned at the
  // member's data, past a BSD 4.4 name if there is one.
  free(header);
  return true;
}

bool read_bsd_index(qel *archive) {
  qel_archive_data *data = data_of(archive);
  uint64_t size;
  if (!read_member_size(archive, &size)) return false;
  ufile_ptr file_size = known_size(archive);
  // The two length words alone take 8 bytes; a smaller size would also make the subtractions below
  // wrap.
  if (size < 8) {
    qel_set_error(QEL_E_BAD_ARCHIVE);
    return false;
  }
  // A zero file_size means the size is unknown, and then the read itself has to detect a short
  // map.
  if (file_size && size > file_size) {
    qel_set_error(QEL_E_TRUNCATED);
    return false;
  }
  // One byte more than the map, so that every name ends inside the block.
  auto *raw = static_cast<qel_byte *>(qel_arena_alloc(archive, size + 1));
  if (!raw) return false;
  // Releasing back to raw also drops the entries allocated after it, so the index must be cleared
  // too. QEL_E_OK stands for an error already set by the allocator.
  auto fail = [&](qel_error_type code) {
    if (code != QEL_E_OK) set_format_error(code);
    clear_index(data);
    qel_arena_release_to(archive, raw);
    return false;
  };
  if (qel_read_bytes(raw, size, archive) != size)
    return fail(QEL_E_TRUNCATED);
  raw[size] = 0;
  const qel_target_vector *t = archive->target;
  uint64_t list = t->header_get32(raw);
  // The map is a 4-byte list length, 8-byte pairs of name offset and member position, a 4-byte
  // string length, then the strings. The list must fit beside both length words and hold whole
  // pairs.
  if (list > size - 8 || list % 8 != 0) return fail(QEL_E_WRONG_FORMAT);
  uint64_t count = list / 8;
  qel_archive_index_entry *entries = nullptr;
  if (count) {
    entries = static_cast<qel_archive_index_entry *>(
        qel_arena_alloc(archive, count * sizeof(qel_archive_index_entry)));
    if (!entries) return fail(QEL_E_OK);
  }
  // Strings follow the list and its 4-byte length word.
  uint64_t strings_at = 4 + list + 4;
  // With size 40 and list 16 there are 2 entries, the strings start at 24 and take the last 16
  // bytes.
  uint64_t strings_size = size - list - 8;
  for (uint64_t i = 0; i < count; i++) {
    uint64_t offset = t->header_get32(raw + 4 + 8 * i);
    // An offset inside the string block, together with the NUL stored at raw[size], guarantees
    // that the name ends within the allocation.
    if (offset >= strings_size) return fail(QEL_E_BAD_ARCHIVE);
    entries[i].name = reinterpret_cast<const char *>(raw + strings_at + offset);
    entries[i].position = file_ptr(t->header_get32(raw + 8 + 8 * i));
  }
  data->index = entries;
  data->index_count = count;
  // The next header follows the map after a padding byte if the map's end is odd.
  data->first_member_position = even(qel_tell_position(archive));
  archive->state.has_index = 1;
  return true;
}

// Entries of a "/" or "/SYM64/" map: `count` big-endian positions of
// `width` bytes, then the names in a block of `names_size` bytes.
bool build_sysv_entries(qel *archive, const qel_byte *positions, int width,
                        uint64_t count, char *names, uint64_t names_size) {
  qel_archive_data *data = data_of(archive);
  // Room for at least one entry avoids a request for zero bytes when the map is empty.
  auto *entries = static_cast<qel_archive_index_entry *>(
      qel_arena_alloc(archive, (count ? count : 1) * sizeof(qel_archive_index_entry)));
  if (!entries) return false;
  // The caller must supply names_size + 1 bytes; this last one ends an unterminated final name.
  names[names_size] = 0;
  const char *cursor = names, *end = names + names_size;
  for (uint64_t i = 0; i < count; i++) {
    entries[i].position = width == 4
                              ? file_ptr(qel_load_be32(positions + 4 * i))
                              : file_ptr(qel_load_be64(positions + 8 * i));
    entries[i].name = cursor;
    // Names are taken in the order of the positions: the first NUL-terminated string belongs to
    // position 0, the next to position 1. If the strings run out early, the remaining entries
    // point at the final NUL and have empty names.
    size_t length = strnlen(cursor, end - cursor);
    cursor += length;
    if (cursor < end) cursor++;
  }
  data->index = entries;
  data->index_count = count;
  return true;
}

bool read_sysv_index(qel *archive) {
  qel_archive_data *data = data_of(archive);
  uint64_t size;
  if (!read_member_size(archive, &size)) return false;
  qel_byte count_bytes[4];
  if (qel_read_bytes(count_bytes, 4, archive) != 4) {
    set_format_error(QEL_E_BAD_ARCHIVE);
    return false;
  }
  uint64_t count = qel_load_be32(count_bytes);
  ufile_ptr file_size = known_size(archive);
  // The count word takes 4 bytes and each position 4 more. Testing size < 4 first keeps size - 4
  // from wrapping; a map of size 20 can thus hold at most 4 positions.
  if (size < 4 || (file_size && size > file_size) || size - 4 < 4 * count) {
    qel_set_error(QEL_E_BAD_ARCHIVE);
    return false;
  }
  uint64_t names_size = size - 4 - 4 * count;
  uint64_t block;
  if (__builtin_mul_overflow(count, 16, &block) ||
      __builtin_add_overflow(block, names_size + 1, &block)) {
    qel_set_error(QEL_E_NO_MEMORY);
    return false;
  }
  // The raw positions are needed only until they are decoded, so they go on the heap; the names go
  // into the arena because the index keeps pointing into them.
  auto *positions = static_cast<qel_byte *>(qel_heap_alloc(4 * count));
  if (!positions) return false;
  if (qel_read_bytes(positions, 4 * count, archive) != 4 * count) {
    free(positions);
    // When the file size is known, the map was already found to fit by its header, so a short read
    // is reported as truncation.
    set_format_error(file_size ? QEL_E_TRUNCATED : QEL_E_BAD_ARCHIVE);
    return false;
  }
  char *names = static_cast<char *>(qel_arena_alloc(archive, names_size + 1));
  bool ok = names && qel_read_bytes(names, names_size, archive) == names_size;
  if (!ok && names) set_format_error(QEL_E_BAD_ARCHIVE);
  ok = ok && build_sysv_entries(archive, positions, 4, count, names, names_size);
  free(positions);
  if (!ok) {
    // The index may already point into the names about to be released, so it is cleared first.
    clear_index(data);
    if (names) qel_arena_release_to(archive, names);
    return false;
  }
  data->first_member_position = even(qel_tell_position(archive));
  // Reading on from the padded position puts the header of the following member into the buffer
  // below.
  if (qel_seek_to(archive, data->first_member_position, SEEK_SET) != 0) {
    clear_index(data);
    qel_arena_release_to(archive, names);
    return false;
  }
  archive->state.has_index = 1;
  // A second "/" map (as import libraries have) is passed over.
  char next[HEADER_SIZE];
  if (qel_read_bytes(next, HEADER_SIZE, archive) == HEADER_SIZE &&
      memcmp(next, "/ ", 2) == 0) {
    uint64_t second;
    // With the first map ending at 200 and a second one of 31 bytes, the members start at 200 + 60
    // + 31, rounded up to 292. An unreadable size leaves the position as it was.
    if (parse_field(next + 48, 10, 10, &second))
      data->first_member_position =
          even(data->first_member_position + HEADER_SIZE + second);
  }
  return true;
}

}  // namespace

bool _qel_archive_read_index_64(qel *archive) {
  // Accepts the 64-bit map and passes a 32-bit one to the generic reader, which in turn passes
  // "/SYM64/" back here. Each handles the name the other hands over, so the two do not loop.
  qel_archive_data *data = data_of(archive);
  clear_index(data);
  char name[NAME_FIELD];
  int peeked = peek_name_field(archive, name);
  if (peeked == 0) return true;
  if (peeked < 0) return false;
  if (memcmp(name, "/               ", 16) == 0)
    return _qel_generic_read_archive_index(archive);
  if (memcmp(name, "/SYM64/         ", 16) != 0) {
    // Having no map is not an error: the archive is still readable, just without an index.
    archive->state.has_index = 0;
    return true;
  }
  uint64_t size;
  if (!read_member_size(archive, &size)) return false;
  ufile_ptr file_size = known_size(archive);
  if (file_size && size > file_size) {
    qel_set_error(QEL_E_BAD_ARCHIVE);
    return false;
  }
  qel_byte count_bytes[8];
  if (qel_read_bytes(count_bytes, 8, archive) != 8) {
    set_format_error(QEL_E_BAD_ARCHIVE);
    return false;
  }
  uint64_t count = qel_load_be64(count_bytes);
  // The limit on count keeps 8 * count from wrapping, so the comparison with the member's size can
  // be relied on. The test of size < 8 does the same for the subtraction.
  if (count >= (uint64_t(1) << 60) || size < 8 || size - 8 < 8 * count) {
    qel_set_error(QEL_E_BAD_ARCHIVE);
    return false;
  }
  uint64_t names_size = size - 8 * count - 8;
  // Positions and names both come from the arena here, positions first, so that releasing to
  // positions drops the two together.
  auto *positions = static_cast<qel_byte *>(qel_arena_alloc(archive, 8 * count + 1));
  if (!positions) return false;
  if (qel_read_bytes(positions, 8 * count, archive) != 8 * count) {
    set_format_error(file_size ? QEL_E_TRUNCATED : QEL_E_BAD_ARCHIVE);
    qel_arena_release_to(archive, positions);
    return false;
  }
  char *names = static_cast<char *>(qel_arena_alloc(archive, names_size + 1));
  if (!names || qel_read_bytes(names, names_size, archive) != names_size) {
    if (names) set_format_error(QEL_E_BAD_ARCHIVE);
    clear_index(data);
    qel_arena_release_to(archive, positions);
    return false;
  }
  if (!build_sysv_entries(archive, positions, 8, count, names, names_size)) {
    qel_arena_release_to(archive, positions);
    return false;
  }
  data->first_member_position = even(qel_tell_position(archive));
  archive->state.has_index = 1;
  return true;
}

bool _qel_generic_read_archive_index(qel *archive) {
  // Chooses the map reader by the first member's name. The name is only peeked at, so that reader
  // parses the header again from its start. An empty archive succeeds without a map.
  char name[NAME_FIELD];
  int peeked = peek_name_field(archive, name);
  if (peeked == 0) return true;
  if (peeked < 0) return false;
  if (is_bsd_map_name(name)) return read_bsd_index(archive);
  if (memcmp(name, "/               ", 16) == 0) return read_sysv_index(archive);
  if (memcmp(name, "/SYM64/         ", 16) == 0)
    return _qel_archive_read_index_64(archive);
  if (is_foreign_map_name(name)) {
    // This kind of map is refused rather than taken for an ordinary member, which would make the
    // archive look as if it had no index.
    qel_set_error(QEL_E_WRONG_FORMAT);
    return false;
  }
  if (is_bsd44_name(name)) {
    // A BSD map under a BSD 4.4 name: "__.SYMDEF SORTED" in 20 bytes, or
    // "__.SYMDEF" padded with NULs as other writers make it.
    char text[NAME_FIELD - 2];
    memcpy(text, name + 3, NAME_FIELD - 3);
    // The header field has no terminator of its own, so the 13 characters after "#1/" are copied
    // and closed for strtol.
    text[NAME_FIELD - 3] = 0;
    long length = strtol(text, nullptr, 10);
    if (length >= 9 && length <= 32) {
      char header[HEADER_SIZE + 32];
      size_t total = HEADER_SIZE + size_t(length);
      // Header and name are read together, then the position goes back over both, because
      // read_bsd_index parses this header anew.
      if (qel_read_bytes(header, total, archive) != total ||
          qel_seek_to(archive, -file_ptr(total), SEEK_CUR) != 0)
        return false;
      const char *map = header + HEADER_SIZE;
      bool plain_tail = true;
      // For "#1/12" the name counts as a map when "__.SYMDEF" is followed by three NULs; a length
      // of 20 is accepted without looking at the tail.
      for (long i = 9; i < length; i++) plain_tail = plain_tail && map[i] == 0;
      if (memcmp(map, "__.SYMDEF", 9) == 0 && (length == 20 || plain_tail))
        return read_bsd_index(archive);
    }
  }
  archive->state.has_index = 0;
  return true;
}

bool _qel_generic_read_long_names(qel *archive) {
  qel_archive_data *data = data_of(archive);
  // Starts from first_member_position, which the index reader has already moved past the symbol
  // map.
  if (qel_seek_to(archive, data->first_member_position, SEEK_SET) != 0)
    return false;
  char name[NAME_FIELD];
  int peeked = peek_name_field(archive, name);
  if (peeked < 0 && qel_last_error() != QEL_E_TRUNCATED) return false;
  // An archive that ends here, or inside the name field, has no long-name table, and that counts
  // as success.
  if (peeked <= 0) return true;
  if (memcmp(name, "ARFILENAMES/    ", 16) != 0 &&
      memcmp(name, "//              ", 16) != 0) {
    // The first ordinary member sits here instead, so first_member_position stays and that member
    // is not skipped.
    data->long_names = nullptr;
    data->long_names_size = 0;
    return true;
  }
  uint64_t size;
  if (!read_member_size(archive, &size)) return false;
  ufile_ptr file_size = known_size(archive);
  if (size == UINT64_MAX || (file_size && size > file_size)) {
    qel_set_error(QEL_E_BAD_ARCHIVE);
    return false;
  }
  char *table = static_cast<char *>(qel_arena_alloc(archive, size + 1));
  if (!table) return false;
  if (qel_read_bytes(table, size, archive) != size) {
    set_format_error(QEL_E_BAD_ARCHIVE);
    qel_arena_release_to(archive, table);
    return false;
  }
  table[size] = 0;
  for (char *p = table; p < table + size; p++) {
    // Entries end in "/\n" or "\n". In the first form the NUL replaces the slash, so
    // "longname.o/\n" reads as "longname.o". The test on p keeps p[-1] inside the table.
    if (*p == '\n') p[p > table && p[-1] == '/' ? -1 : 0] = 0;
    // A backslash has already become a slash when the newline after it is examined, so it too is
    // removed as a terminator.
    if (*p == '\\') *p = '/';
  }
  data->long_names = table;
  data->long_names_size = size;
  // Ordinary members start after the table, so a walk does not return it as a member.
  data->first_member_position = even(qel_tell_position(archive));
  return true;
}

probe_cleanup _qel_generic_probe_archive(qel *file) {
  char magic[8];
  if (qel_read_bytes(magic, 8, file) != 8) {
    set_format_error(QEL_E_WRONG_FORMAT);
    return nullptr;
  }
  if (memcmp(magic, "!<thin>\n", 8) == 0)
    file->state.thin_archive = 1;
  else if (memcmp(magic, "!<arch>\n", 8) != 0) {
    qel_set_error(QEL_E_WRONG_FORMAT);
    return nullptr;
  }
  auto *data = static_cast<qel_archive_data *>(
      qel_arena_alloc_zeroed(file, sizeof(qel_archive_data)));
  if (!data) return nullptr;
  // The first header follows the 8 magic bytes. The data must be attached before the two hooks
  // run, since they find it through the file.
  data->first_member_position = 8;
  file->format_data = data;
  if (!file->target->read_archive_index(file) ||
      !file->target->read_long_names(file)) {
    set_format_error(QEL_E_WRONG_FORMAT);
    // The pointer is dropped before the data is released, so the file does not keep a record that
    // no longer exists.
    file->format_data = nullptr;
    qel_arena_release_to(file, data);
    return nullptr;
  }

  // When the target was a default choice or the file is a linker input, the first member is opened
  // to see whether its target is the archive's own.
  if (file->state.target_defaulted || file->state.linker_input) {
    unsigned saved = file->state.no_member_cache;
    // The cache is off for this trial, so that the member closed below is not entered in the
    // archive's cache.
    file->state.no_member_cache = 1;
    qel *first = file->state.members_in_memory
                     ? data->first_member_record
                     : file->target->next_member(file, nullptr);
    if (first) {
      first->state.target_defaulted = 0;
      if (file->state.linker_input) first->state.plugin_state = 3;
      bool same = qel_identify_format(first, FORMAT_OBJECT) &&
                  first->target == file->target;
      if (!file->state.members_in_memory) qel_close_file(first);
      // A mismatch does not reject the archive: the error is recorded, but the probe still answers
      // success, and the caller has to weigh the two.
      if (!same) qel_set_error(QEL_E_MEMBER_FORMAT);
    }
    file->state.no_member_cache = saved;
  }
  return _qel_no_cleanup;
}

bool _qel_generic_init_archive(qel *file) {
  auto *data = static_cast<qel_archive_data *>(
      qel_arena_alloc_zeroed(file, sizeof(qel_archive_data)));
  if (!data) return false;
  file->format_data = data;
  return true;
}

// Parses the header at the current position and leaves the archive at the member's data. The
// returned record is a single heap block, with the name behind the structure, that the caller must
// free. magic2 is an alternative to the usual two closing characters.
qel_member_data *_qel_parse_member_header(qel *archive, const char *magic2) {
  char header[HEADER_SIZE];
  if (qel_read_bytes(header, HEADER_SIZE, archive) != HEADER_SIZE) {
    set_format_error(QEL_E_NO_MORE_MEMBERS);
    return nullptr;
  }
  bool magic_ok = memcmp(header + 58, "`\n", 2) == 0 ||
                  (magic2 && memcmp(header + 58, magic2, 2) == 0);
  uint64_t size;
  if (!magic_ok || !parse_field(header + 48, 10, 10, &size)) {
    qel_set_error(QEL_E_BAD_ARCHIVE);
    return nullptr;
  }
  qel_archive_data *data = data_of(archive);
  const size_t name_max = archive->target->member_name_max;
  const char *name = nullptr;
  size_t name_length = 0;
  uint64_t origin = 0, extra = 0;
  bool name_follows = false;  // a BSD 4.4 name, read after the header
  // A leading blank counts as a long-name reference only when no slash appears in the name.
  // Without a loaded table, neither form is treated as a reference.
  bool long_form =
      (header[0] == '/' ||
       (header[0] == ' ' && !memchr(header, '/', name_max))) &&
      data && data->long_names;
  if (long_form) {
    // "/OFFSET", or "/OFFSET:ORIGIN" in a thin archive.
    char text[NAME_FIELD + 1];
    memcpy(text, header + 1, NAME_FIELD - 1);
    text[NAME_FIELD - 1] = 0;
    errno = 0;
    char *end;
    unsigned long long offset = strtoull(text, &end, 10);
    // "/25" selects the name at byte 25 of the long-name table. No digits, a number out of range
    // or an offset past the table is refused before the pointer is formed.
    if (errno || end == text || offset >= data->long_names_size) {
      qel_set_error(QEL_E_BAD_ARCHIVE);
      return nullptr;
    }
    // The origin is where the member's header lies in the nested archive. Zero, the default, means
    // that the name is a file of its own.
    if (archive->state.thin_archive && *end == ':') {
      const char *origin_text = end + 1;
      origin = strtoull(origin_text, &end, 10);
      if (errno || end == origin_text) {
        qel_set_error(QEL_E_BAD_ARCHIVE);
        return nullptr;
      }
    }
    name = data->long_names + offset;
    name_length = strlen(name);
  } else if (is_bsd44_name(header)) {
    char text[NAME_FIELD - 2];
    memcpy(text, header + 3, NAME_FIELD - 3);
    text[NAME_FIELD - 3] = 0;
    errno = 0;
    long long length = strtoll(text, nullptr, 10);
    ufile_ptr file_size = known_size(archive);
    // The name is counted in the member's size, so it cannot be longer than that. This also keeps
    // the subtraction below from wrapping.
    if (errno || length < 0 || uint64_t(length) > size ||
        (file_size && uint64_t(length) > file_size)) {
      qel_set_error(QEL_E_BAD_ARCHIVE);
      return nullptr;
    }
    extra = uint64_t(length);
    // A member of 120 bytes named "#1/20" has 100 bytes of data, with the archive positioned after
    // the name once it is read.
    size -= extra;
    name_length = size_t(extra);
    name_follows = true;
  } else {
    // The slash is sought before the blank so that a name ended by a slash may contain blanks: "my
    // file.o/" gives 9 characters, not 2. Without a terminator the name fills the whole width.
    const char *e = static_cast<const char *>(memchr(header, 0, name_max));
    if (!e) e = static_cast<const char *>(memchr(header, '/', name_max));
    if (!e) e = static_cast<const char *>(memchr(header, ' ', name_max));
    name_length = e ? size_t(e - header) : name_max;
    name = header;
  }

  // The extra byte holds the terminator, and zeroing clears the fields not set here, the cache
  // link among them.
  auto *record = static_cast<qel_member_data *>(
      qel_heap_alloc_zeroed(sizeof(qel_member_data) + name_length + 1));
  if (!record) return nullptr;
  char *text = reinterpret_cast<char *>(record + 1);
  if (name_follows) {
    // "#1/0" names the member with no bytes at all: the empty name.
    if (extra && qel_read_bytes(text, extra, archive) != extra) {
      free(record);
      set_format_error(QEL_E_NO_MORE_MEMBERS);
      return nullptr;
    }
  } else {
    memcpy(text, name, name_length);
  }
  text[name_length] = 0;
  memcpy(record->header_copy, header, HEADER_SIZE);
  // The pointer refers to the copy within the same block, so the header text lives exactly as long
  // as the record.
  record->header = record->header_copy;
  record->parsed_size = size;
  record->extra_size = extra;
  record->name = text;
  record->origin = origin;
  return record;
}

void *_qel_generic_read_member_header(qel *archive) {
  return _qel_parse_member_header(archive, nullptr);
}

qel *qel_member_cache_lookup(qel *archive, file_ptr position) {
  qel_archive_data *data = data_of(archive);
  // Works before the archive data or the cache exists; both cases count as not found.
  if (!data || !data->member_cache) return nullptr;
  cache_entry key = {position, nullptr};
  auto *found = static_cast<cache_entry *>(open_hash_find(data->member_cache, &key));
  return found ? found->member : nullptr;
}

// The key is the position of the member's header, not of its data. The table is created with the
// first member, so an archive that is merely probed has none.
bool qel_member_cache_add(qel *archive, file_ptr position, qel *member) {
  qel_archive_data *data = data_of(archive);
  if (!data->member_cache) {
    data->member_cache =
        open_hash_create_or_null(16, cache_hash, cache_equal, nullptr);
    if (!data->member_cache) {
      qel_set_error(QEL_E_NO_MEMORY);
      return false;
    }
  }
  // The entry lives in the archive's arena, so taking it out of the table frees no memory.
  auto *entry = static_cast<cache_entry *>(qel_arena_alloc(archive, sizeof(cache_entry)));
  if (!entry) return false;
  *entry = {position, member};
  void **slot = open_hash_find_slot(data->member_cache, entry, OPEN_HASH_INSERT);
  if (!slot) {
    qel_set_error(QEL_E_NO_MEMORY);
    return false;
  }
  *slot = entry;
  if (auto *md = static_cast<qel_member_data *>(member->member_data)) {
    // The member remembers its table and key, which lets qel_member_cache_remove find the slot
    // without access to the archive.
    md->cache = data->member_cache;
    md->cache_key = entry;
  }
  return true;
}

qel *qel_member_cache_remove(qel *member) {
  auto *md = static_cast<qel_member_data *>(member->member_data);
  if (!md || !md->cache) return nullptr;
  auto *table = static_cast<open_hash_table *>(md->cache);
  void **slot = open_hash_find_slot(table, md->cache_key, OPEN_HASH_NO_INSERT);
  // The link is cut even when no slot is found, so a second removal ends at the test above.
  md->cache = nullptr;
  if (!slot) return nullptr;
  qel *held = static_cast<cache_entry *>(*slot)->member;
  QEL_ASSERT(held == member);
  open_hash_clear_slot(table, slot);
  return held;
}

const char *qel_member_path_in_archive_dir(qel *archive, const char *name) {
  // The result may be the caller's own pointer, so it is not to be freed and may last no longer
  // than name.
  if (name[0] == '/' || !archive->filename) return name;
  const char *slash = strrchr(archive->filename, '/');
  if (!slash) return name;
  // For an archive "lib/x.a" and a member "sub/a.o", dir is 4 and the result is "lib/sub/a.o". The
  // count includes the slash.
  size_t dir = size_t(slash - archive->filename) + 1, length = strlen(name);
  char *path = static_cast<char *>(qel_arena_alloc(archive, dir + length + 1));
  if (!path) return nullptr;
  memcpy(path, archive->filename, dir);
  memcpy(path + dir, name, length + 1);
  return path;
}

namespace {

// Opens a file that a thin archive names, with the archive's target.
qel *open_named(qel *archive, const char *path) {
  // The archive's target is passed on only if it was not itself a default choice.
  const char *target =
      archive->state.target_defaulted ? nullptr : archive->target->name;
  return qel_open_read(path, target);
}

// Whether `name` is an archive on the way from the outermost thin archive
// to `archive`, or the chain is too long.
bool nesting_loop(qel *archive, const char *name) {
  // The climb starts at the archive itself, which catches a thin archive that names itself. Names
  // are compared as text, so a loop through different spellings of one path is ended by the depth
  // limit.
  int depth = 0;
  for (qel *a = archive; a; a = a->container) {
    if (++depth > QEL_ARCHIVE_NESTING_LIMIT) return true;
    if (a->filename && strcmp(a->filename, name) == 0) return true;
  }
  return false;
}

qel *nested_archive(qel *archive, const char *name) {
  // An archive opened earlier is reused, so that the members taken from it share one record and
  // one cache.
  for (qel *n = static_cast<qel *>(archive->nested_archives); n;
       n = n->next_member)
    if (n->filename && strcmp(n->filename, name) == 0) return n;
  qel *nested = open_named(archive, name);
  if (!nested) return nullptr;
  nested->state.plugin_output = archive->state.plugin_output;
  nested->state.no_export = archive->state.no_export;
  // The container link is what nesting_loop climbs, and the list built through next_member is what
  // closing the outer archive walks.
  nested->container = archive;
  nested->next_member = static_cast<qel *>(archive->nested_archives);
  archive->nested_archives = nested;
  return nested;
}

}  // namespace

qel *_qel_member_at_position(qel *archive, file_ptr position,
                             qel_link_info *link) {
  if (archive->state.members_in_memory)
    _qel_assertion_failed(__FILE_NAME__, __LINE__);
  if (qel *cached = qel_member_cache_lookup(archive, position)) {
    // The archive's setting may have changed since the member was cached, so it is copied again.
    cached->state.no_export = archive->state.no_export;
    return cached;
  }
  if (qel_seek_to(archive, position, SEEK_SET) != 0) return nullptr;
  auto *md = static_cast<qel_member_data *>(
      archive->target->read_member_header(archive));
  if (!md) return nullptr;

  qel *member = nullptr;
  const char *member_name = md->name;
  if (archive->state.thin_archive) {
    const char *name = qel_member_path_in_archive_dir(archive, md->name);
    if (!name) {
      free(md);
      return nullptr;
    }
    if (md->origin == 0) {
      // Old errors are cleared so that the code examined below comes from this open. If the open
      // sets none, the archive is blamed.
      qel_clear_error();
      member = open_named(archive, name);
      if (!member) {
        qel_error_type error = qel_last_error();
        if (error == QEL_E_SYSCALL && link && link->callbacks &&
            link->callbacks->fatal_message)
          link->callbacks->fatal_message(
              link, "%P: %pB(%s): error opening thin archive member: %E\n",
              archive, name);
        if (error == QEL_E_OK) qel_set_error(QEL_E_BAD_ARCHIVE);
        free(md);
        return nullptr;
      }
      member->state.plugin_output = archive->state.plugin_output;
      member->state.no_export = archive->state.no_export;
      member->container = archive;
      member_name = name;
    } else {
      // A member of a nested archive; a thin archive that names itself,
      // or a chain of them that comes back, is malformed.
      if (nesting_loop(archive, name)) {
        free(md);
        qel_set_error(QEL_E_BAD_ARCHIVE);
        return nullptr;
      }
      qel *nested = nested_archive(archive, name);
      if (!nested || !qel_identify_format(nested, FORMAT_ARCHIVE)) {
        free(md);
        return nullptr;
      }
      // The origin is saved before its record is freed. The recursive call then applies it to the
      // nested archive, where it is a header position.
      file_ptr origin = file_ptr(md->origin);
      free(md);
      qel *inner = _qel_member_at_position(nested, origin, link);
      if (!inner) return nullptr;
      // The inner member is given a position in the outer archive, just after the header read
      // here, so that a walk over the outer archive can go on from it.
      qel_set_member_proxy_position(inner, qel_tell_position(archive));
      inner->flags |= archive->flags & COMPRESSION_FLAGS;
      return inner;
    }
  } else {
    member = _qel_new_member_record(archive);
    if (!member) {
      free(md);
      return nullptr;
    }
  }

  file_ptr header_end = qel_tell_position(archive);
  qel_set_member_proxy_position(member, header_end);
  // A thin member is a separate file and starts at 0; an ordinary one starts where its header, and
  // any name after it, ended.
  member->origin = archive->state.thin_archive ? 0 : uint64_t(header_end);
  if (!qel_assign_filename(member, member_name)) {
    free(md);
    qel_close_file(member);
    return nullptr;
  }
  member->member_data = md;
  // The compression settings of the archive apply to its members, so they are passed on without
  // touching the other flags.
  member->flags |= archive->flags & COMPRESSION_FLAGS;
  member->state.linker_input = archive->state.linker_input;
  if (!archive->state.no_member_cache &&
      !qel_member_cache_add(archive, position, member)) {
    qel_close_file(member);
    return nullptr;
  }
  return member;
}

qel *_qel_generic_next_member(qel *archive, qel *previous) {
  if (archive->state.members_in_memory)
    _qel_assertion_failed(__FILE_NAME__, __LINE__);
  qel_archive_data *data = data_of(archive);
  if (!data) {
    qel_set_error(QEL_E_INVALID_OP);
    return nullptr;
  }
  file_ptr position;
  if (!previous) {
    position = data->first_member_position;
  } else {
    // This is the position just past the previous member's header, and past its BSD 4.4 name,
    // which parsed_size leaves out.
    file_ptr header_end = qel_member_proxy_position(previous);
    position = header_end;
    // Thin archives hold no member data, so their next header follows directly.
    if (!archive->state.thin_archive) {
      auto *md = static_cast<const qel_member_data *>(previous->member_data);
      uint64_t size = md ? md->parsed_size : 0;
      // Header text can claim any size. An end past the signed range is refused, since it could
      // send the walk backwards. Normally, data of 5 bytes at 68 ends at 73 and the next header is
      // at 74.
      if (__builtin_add_overflow(position, file_ptr(size), &position) ||
          size > uint64_t(INT64_MAX)) {
        qel_set_error(QEL_E_BAD_ARCHIVE);
        return nullptr;
      }
      position = even(position);
    }
    if (position < header_end) {
      qel_set_error(QEL_E_BAD_ARCHIVE);
      return nullptr;
    }
  }
  return _qel_member_at_position(archive, position, nullptr);
}

qel *qel_next_archive_member(qel *archive, qel *previous) {
  if (qel_format_of(archive) != FORMAT_ARCHIVE ||
      archive->state.direction == OPEN_WRITE || !archive->format_data) {
    qel_set_error(QEL_E_INVALID_OP);
    return nullptr;
  }
  if (archive->state.members_in_memory)
    return previous ? previous->member_chain : data_of(archive)->first_member_record;
  return archive->target->next_member(archive, previous);
}

bool _qel_archive_check_members(qel *archive) {
  qel_archive_data *data = data_of(archive);
  // A successful check is remembered. Thin archives and archives in memory are passed over, as
  // their members do not lie in this file.
  if (!data || archive->state.members_in_memory || archive->state.thin_archive ||
      (data->flags & QEL_ARCHIVE_MEMBERS_CHECKED))
    return true;
  const ufile_ptr size = known_size(archive);
  if (size == 0) return true;  // nothing to measure the members against
  auto refuse = [](qel_member_data *md) {
    free(md);
    set_format_error(QEL_E_BAD_ARCHIVE);
    return false;
  };
  // The header positions, in file order.
  std::vector<file_ptr> members;
  // Each step moves past at least one header, so the walk ends. A missing padding byte after the
  // last member is accepted: data ending at 73 in a file of 73 bytes gives 74, which stops the
  // loop.
  for (file_ptr position = data->first_member_position; ufile_ptr(position) < size;) {
    if (size - ufile_ptr(position) < HEADER_SIZE) {
      _qel_report_error("error: %pB: malformed archive: %lu bytes at offset %#lx are too few "
                        "for a member header",
                        archive, (unsigned long)(size - position), (unsigned long)position);
      return refuse(nullptr);
    }
    qel_member_data *md = nullptr;
    if (qel_seek_to(archive, position, SEEK_SET) == 0)
      md = static_cast<qel_member_data *>(archive->target->read_member_header(archive));
    if (!md) {
      // An I/O failure says nothing about the archive's form, so it is returned without a report.
      if (qel_last_error() == QEL_E_SYSCALL) return false;
      _qel_report_error("error: %pB: malformed archive: no member header at offset %#lx",
                        archive, (unsigned long)position);
      return refuse(nullptr);
    }
    const ufile_ptr data_at = ufile_ptr(qel_tell_position(archive));
    // data_at is compared first, so the subtraction cannot wrap, and the size is never added to a
    // position before it is known to fit.
    if (data_at > size || md->parsed_size > size - data_at) {
      _qel_report_error("error: %pB(%s): member extends past the end of the archive "
                        "(%lu bytes at offset %#lx, archive of %lu bytes)",
                        archive, md->name, (unsigned long)md->parsed_size,
                        (unsigned long)data_at, (unsigned long)size);
      return refuse(md);
    }
    members.push_back(position);
    position = even(file_ptr(data_at + md->parsed_size));
    free(md);
  }
  // An index built in memory holds member pointers instead of file positions, so there is nothing
  // to look up.
  if (archive->state.has_index && !(data->flags & QEL_ARCHIVE_INDEX_IN_MEMORY))
    for (uint64_t i = 0; i < data->index_count; i++) {
      const qel_archive_index_entry &e = data->index[i];
      // The positions were collected in ascending order, as binary_search requires.
      if (std::binary_search(members.begin(), members.end(), e.position)) continue;
      _qel_report_error("error: %pB: malformed archive: symbol index entry %lu (%s) "
                        "points to offset %#lx, where no member starts",
                        archive, (unsigned long)i, e.name ? e.name : "",
                        (unsigned long)e.position);
      return refuse(nullptr);
    }
  data->flags |= QEL_ARCHIVE_MEMBERS_CHECKED;
  return true;
}

qel *_qel_generic_member_at_index(qel *archive, uint64_t index) {
  qel_archive_data *data = data_of(archive);
  if (!data || index >= data->index_count) {
    qel_set_error(QEL_E_INVALID_OP);
    return nullptr;
  }
  // An index built in memory already names its member; one read from the file leads to it through
  // its header position and the cache.
  if (data->flags & QEL_ARCHIVE_INDEX_IN_MEMORY) return data->index[index].member;
  return _qel_member_at_position(archive, data->index[index].position, nullptr);
}

int _qel_generic_member_stat(qel *member, struct stat *record) {
  auto *md = static_cast<const qel_member_data *>(member->member_data);
  if (!md) {
    qel_set_error(QEL_E_INVALID_OP);
    return -1;
  }
  if (!md->header) return -1;
  uint64_t date, owner, group, mode;
  // The fields are date, owner, group and mode, the last one in octal: "100644" gives 33188. A
  // blank field makes the call fail before the caller's record is touched.
  if (!parse_field(md->header + 16, 12, 10, &date) ||
      !parse_field(md->header + 28, 6, 10, &owner) ||
      !parse_field(md->header + 34, 6, 10, &group) ||
      !parse_field(md->header + 40, 8, 8, &mode))
    return -1;
  memset(record, 0, sizeof *record);
  record->st_mtime = time_t(date);
  record->st_uid = uid_t(owner);
  record->st_gid = gid_t(group);
  record->st_mode = mode_t(mode);
  // The size comes from the parsed record, so a BSD 4.4 name is not counted as data.
  record->st_size = off_t(md->parsed_size);
  return 0;
}

long qel_archive_next_index_entry(qel *archive, long previous,
                                  qel_archive_index_entry **entry) {
  qel_archive_data *data = data_of(archive);
  if (!archive->state.has_index || !data) {
    qel_set_error(QEL_E_INVALID_OP);
    return -1;
  }
  // Passing -1 starts the iteration at entry 0. The end also answers -1 but sets no error, unlike
  // an archive without an index.
  long next = previous + 1;
  if (next < 0 || uint64_t(next) >= data->index_count) return -1;
  *entry = &data->index[next];
  return next;
}

qel *qel_new_archive_member(qel *archive) {
  return _qel_new_member_record(archive);
}

void qel_set_first_member(qel *archive, qel *first) { archive->first_member = first; }

qel *_qel_noarch_member_at_index(qel *, uint64_t) {
  qel_set_error(QEL_E_INVALID_OP);
  return nullptr;
}

qel *_qel_noarch_next_member(qel *, qel *) {
  qel_set_error(QEL_E_INVALID_OP);
  return nullptr;
}

namespace {

// A snapshot of the cached members, taken so that closing them does not alter a table that is
// being traversed.
struct member_list {
  qel **members;
  uint64_t count, room;
};

int collect_member(void **slot, void *arg) {
  auto *list = static_cast<member_list *>(arg);
  if (list->count < list->room)
    list->members[list->count++] = static_cast<cache_entry *>(*slot)->member;
  return 1;
}

}  // namespace

bool _qel_generic_close_format_data(qel *file) {
  if (qel_format_of(file) == FORMAT_ARCHIVE) {
    if (qel_is_writable(file)) {
      for (qel *m = file->first_member; m;) {
        // The successor is read before the close, after which the member may no longer be used.
        qel *next = m->next_member;
        m->next_member = nullptr;
        qel_close_without_writing(m);
        m = next;
      }
      file->first_member = nullptr;
    }
    if (qel_is_readable(file)) {
      // Nested archives were opened by this one and are closed with it; each in turn closes the
      // members in its own cache.
      for (qel *n = static_cast<qel *>(file->nested_archives); n;) {
        qel *next = n->next_member;
        n->next_member = nullptr;
        qel_close_file(n);
        n = next;
      }
      file->nested_archives = nullptr;
      qel_archive_data *data = data_of(file);
      if (data && data->member_cache && !file->state.members_in_memory) {
        // Members leave the cache as they close: take them out first.
        open_hash_table *cache = data->member_cache;
        member_list list = {nullptr, 0, open_hash_live_count(cache)};
        list.members = static_cast<qel **>(calloc(list.room + 1, sizeof(qel *)));
        if (list.members) open_hash_traverse(cache, collect_member, &list);
        data->member_cache = nullptr;
        for (uint64_t i = 0; i < list.count; i++) {
          qel *member = list.members[i];
          if (auto *md = static_cast<qel_member_data *>(member->member_data))
            md->cache = nullptr;
          qel_close_without_writing(member);
        }
        free(list.members);
        open_hash_destroy(cache);
      }
      if (file->archive_plugin_fd > 0) {
        close(file->archive_plugin_fd);
        file->archive_plugin_fd = -1;
      }
    }
  }
  // A member closed on its own leaves its archive's cache, so that a later lookup does not return
  // a closed record.
  if (file->member_data) qel_member_cache_remove(file);
  return true;
}
