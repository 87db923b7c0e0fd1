// Writing ar archives: member headers from the members' status, the
// long-name table and member-name fields, the 32-bit "/", 64-bit
// "/SYM64/" and BSD "__.SYMDEF" symbol maps, BSD 4.4 names and the
// archive writer that puts them together when the archive is closed.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "objfile/qel-archive.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "objfile/qel-util.h"
#include "support/paths.h"

namespace {

// Length of an ar member header. The code here fills it at fixed offsets: name at 0, date at 16,
// owner at 28, group at 34, mode at 40, size at 48 and the two closing bytes at 58.
constexpr size_t HEADER_SIZE = 60;
// Upper bound on one read when member contents are copied, so memory use stays at 8 MiB however
// large a member is.
constexpr qel_size_type COPY_CHUNK = 0x800000;

// Formats into a header field: cut at the width, padded with blanks.
void pad_field(char *field, size_t width, const char *format, long value) {
  // The text is formatted here first because snprintf ends it with a NUL, which would otherwise
  // spill into the neighbouring header field.
  char text[32];
  int n = snprintf(text, sizeof text, format, value);
  size_t length = n < 0 ? 0 : size_t(n);
  if (length > width) length = width;
  memcpy(field, text, length);
  memset(field + length, ' ', width - length);
}

// The size field; false (QEL_E_TOO_BIG) when it needs more than 10 digits.
bool pad_size_field(char *field, uint64_t size) {
  // The buffer is wider than the field so that an oversized number is formatted whole and can be
  // detected: 9999999999 passes with n = 10, while 10000000000 gives n = 11 and fails. Unlike
  // pad_field, this never cuts the number, since a shortened size would misplace everything after
  // the member.
  char text[32];
  int n = snprintf(text, sizeof text, "%-10lu", (unsigned long)size);
  if (n > 10) {
    qel_set_error(QEL_E_TOO_BIG);
    return false;
  }
  memcpy(field, text, 10);
  return true;
}

qel_member_data *member_data_of(qel *member) {
  return static_cast<qel_member_data *>(member->member_data);
}

// Rounds up to the next even number, as ar members start on even offsets: 5 becomes 6 and 4 stays
// 4.
uint64_t even(uint64_t n) { return n + (n & 1); }

// Recognises the name field that _qel_build_bsd44_names writes. A digit must follow the "#1/", and
// a member without data counts as not BSD 4.4.
bool is_bsd44_header(const qel_member_data *md) {
  return md && memcmp(md->header_copy, "#1/", 3) == 0 &&
         md->header_copy[3] >= '0' && md->header_copy[3] <= '9';
}

// The name a member gets in this archive, either the full path or its last component depending on
// the archive's flag. Null when the member has no file name, which callers have to check.
const char *stored_name(qel *archive, qel *member) {
  if (!member->filename) return nullptr;
  return (archive->flags & FILE_ARCHIVE_FULL_PATH)
             ? member->filename
             : path_base_name(member->filename);
}

// A header for a member that has none: from its status, or fixed values
// for a deterministic archive.
bool make_header(qel *archive, qel *member) {
  struct stat st = {};
  // A member held in memory has no file to ask, so the status is made up from the buffer's size,
  // the current user and a plain 0644 mode. A missing buffer counts as size 0.
  if (member->flags & FILE_MEMORY_BACKED) {
    auto *memory = static_cast<qel_memory_buffer *>(member->stream);
    st.st_mtime = time_t(qel_timestamp_now(0));
    st.st_uid = getuid();
    st.st_gid = getgid();
    st.st_mode = 0644;
    st.st_size = off_t(memory ? memory->size : 0);
  } else {
    if (qel_stat(member, &st) != 0) {
      qel_set_error(QEL_E_SYSCALL);
      qel_set_input_error(member, QEL_E_SYSCALL);
      return false;
    }
    st.st_mtime = time_t(qel_timestamp_now(uint64_t(st.st_mtime)));
  }
  // Replaces whatever differs between builds or users, whichever branch filled it in. The size is
  // kept because the copy loop and the symbol map depend on it.
  if (archive->flags & FILE_DETERMINISTIC) {
    st.st_mtime = 0;
    st.st_uid = 0;
    st.st_gid = 0;
    st.st_mode = 0644;
  }
  // The extra zeroed byte after the structure serves as the empty string that md->name points to,
  // so one allocation holds both.
  auto *md = static_cast<qel_member_data *>(qel_heap_alloc_zeroed(sizeof(qel_member_data) + 1));
  if (!md) return false;
  char *h = md->header_copy;
  // Blanks first, since header fields are blank-padded and the name hook called at the end may
  // leave part or all of the name field untouched.
  memset(h, ' ', HEADER_SIZE);
  pad_field(h + 16, 12, "%-12ld", long(st.st_mtime));
  pad_field(h + 28, 6, "%ld", long(st.st_uid));
  pad_field(h + 34, 6, "%ld", long(st.st_gid));
  pad_field(h + 40, 8, "%-8lo", long(st.st_mode));
  if (!pad_size_field(h + 48, uint64_t(st.st_size))) {
    free(md);
    qel_set_input_error(member, QEL_E_TOO_BIG);
    return false;
  }
  h[58] = '`';
  h[59] = '\n';
  md->header = h;
  md->parsed_size = uint64_t(st.st_size);
  md->name = reinterpret_cast<char *>(md + 1);
  member->member_data = md;
  // The target decides how the name goes into the header. A name too long for the field may be
  // left blank here and filled in later, when the long-name table is built.
  archive->target->shorten_member_name(archive, member->filename, h);
  return true;
}

// Position of every member's header, in member order.
struct member_positions {
  bool thin;
  bool with_extra;  // BSD maps count the "#1/" names
  uint64_t next;
  qel *current = nullptr;
  uint64_t current_position = 0;
  qel *walk;

  // Members after the magic, a map of `map_size` and the long-name member.
  member_positions(qel *archive, bool extra, uint64_t map_size, unsigned long_name_size)
      : thin(archive->state.thin_archive), with_extra(extra),
        next(map_size + long_name_size + 68), walk(archive->first_member) {}

  // Position of `member` (members come in order).
  uint64_t of(qel *member) {
    // Several symbols of one member ask for it in a row; the loop then does not run and the same
    // position is returned. Otherwise it advances until the member is reached or the list ends.
    while (current != member && walk) {
      current = walk;
      current_position = next;
      qel_member_data *md = member_data_of(walk);
      uint64_t size = md ? md->parsed_size + (with_extra ? md->extra_size : 0) : 0;
      // A thin archive stores headers only, so each member takes 60 bytes. Otherwise the contents
      // follow, rounded up to even: a 5-byte member at 178 puts the next header at 244.
      next = thin ? next + HEADER_SIZE : even(next + HEADER_SIZE + size);
      walk = walk->next_member;
    }
    return current_position;
  }
};

bool write_all(qel *archive, const void *data, qel_size_type size) {
  return qel_write_bytes(data, size, archive) == size;
}

bool write_map_header(qel *archive, const char *name, uint64_t size) {
  char h[HEADER_SIZE];
  memset(h, ' ', HEADER_SIZE);
  memcpy(h, name, strlen(name));
  long date = (archive->flags & FILE_DETERMINISTIC) ? 0 : long(qel_timestamp_now(0));
  pad_field(h + 16, 12, "%ld", date);
  pad_field(h + 28, 6, "%ld", 0);
  pad_field(h + 34, 6, "%ld", 0);
  pad_field(h + 40, 8, "%-7lo", 0);
  if (!pad_size_field(h + 48, size)) return false;
  h[58] = '`';
  h[59] = '\n';
  return write_all(archive, h, HEADER_SIZE);
}

// Writes each name with its terminating NUL. The total has to match the `string_size` the map
// writers were given, since their headers are already out with a size computed from it.
bool write_names(qel *archive, const qel_archive_symbol *entries,
                 unsigned int count) {
  for (unsigned i = 0; i < count; i++)
    if (!write_all(archive, entries[i].name, strlen(entries[i].name) + 1))
      return false;
  return true;
}

}  // namespace

// ---- member names ----

void qel_truncate_arname(qel *archive, const char *file_name, char *header_name) {
  const size_t max = archive->target->member_name_max;
  const char *base = path_base_name(file_name);
  size_t length = strlen(base);
  if (length > max) length = max;
  memcpy(header_name, base, length);
  // A name that fills the maximum gets no pad character, as there is no room left for one.
  if (length < max) header_name[length] = char(archive->target->member_name_pad_char);
}

void qel_truncate_arname_keep_ext(qel *archive, const char *file_name,
                                  char *header_name) {
  const size_t max = archive->target->member_name_max;
  const char *base = path_base_name(file_name);
  size_t length = strlen(base);
  if (length > max) {
    memcpy(header_name, base, max);
    // Overwrites the last two bytes kept so that a cut object name still ends in ".o". With a
    // maximum of 15, "interpolation_table.o" becomes "interpolation.o".
    if (length > 2 && strcmp(base + length - 2, ".o") == 0)
      memcpy(header_name + max - 2, ".o", 2);
    length = max;
  } else {
    memcpy(header_name, base, length);
  }
  // Index 15 is the last byte of the 16-byte name field, so a name of up to 15 characters can
  // still be followed by the pad character.
  if (length <= 15) header_name[length] = char(archive->target->member_name_pad_char);
}

void qel_dont_truncate_arname(qel *archive, const char *file_name,
                              char *header_name) {
  if (archive->flags & FILE_SHORT_MEMBER_NAMES) {
    qel_truncate_arname(archive, file_name, header_name);
    return;
  }
  if (!file_name) QEL_INTERNAL_ERROR();
  const char *name = (archive->flags & FILE_ARCHIVE_FULL_PATH)
                         ? file_name
                         : path_base_name(file_name);
  const size_t max = archive->target->member_name_max;
  size_t length = strlen(name);
  if (length > max) return;  // left to the long-name table
  memcpy(header_name, name, length);
  if (length < max || length <= 15)
    header_name[length] = char(archive->target->member_name_pad_char);
}

// Rewrites a member path relative to the directory of the archive. For "/w/lib/sub/a.o" and
// "/w/out/x.a" the common "/w/" is dropped and the result is "../lib/sub/a.o". The result lives in
// a static string that the next call overwrites, so callers must copy it.
const char *qel_relative_member_path(const char *member_path,
                                     const char *archive_path) {
  static std::string result;
  char *member_real = canonical_path(member_path);
  char *archive_real = canonical_path(archive_path);
  // Falls back to the path as given when it cannot be made canonical.
  const char *m = member_real ? member_real : member_path;
  const char *a = archive_real ? archive_real : archive_path;
  // Drop the leading directories both have.
  for (;;) {
    const char *ms = strchr(m, '/'), *as = strchr(a, '/');
    if (!ms || !as || ms - m != as - a || file_name_ncompare(m, a, ms - m) != 0)
      break;
    m = ms + 1;
    a = as + 1;
  }
  result.clear();
  // One "../" for each directory left in the archive's path; its final component has no slash
  // after it and adds none.
  for (const char *p = a; (p = strchr(p, '/')); p++) result += "../";
  result += m;
  free(member_real);
  free(archive_real);
  return result.c_str();
}

// Works in two passes: the first adds up the table size and settles the names that fit the header,
// the second fills the table and writes each offset into its member's name field. Both passes must
// choose the same names, or the allocation would not match what is stored. The table belongs to
// the archive's arena, and with no long names it stays null with size 0.
bool _qel_build_long_name_table(qel *archive, bool trailing_slash, char **table,
                                qel_size_type *size) {
  const size_t max = archive->target->member_name_max;
  const bool thin = archive->state.thin_archive;
  *table = nullptr;
  *size = 0;
  qel_size_type total = 0;
  std::string previous;
  auto name_of = [&](qel *m, std::string *out) -> bool {
    if (thin) {
      // A thin archive refers to files on disk, so a member that sits inside an ordinary archive
      // is recorded under that archive's file name.
      qel *holder = m->container && !m->container->state.thin_archive ? m->container : m;
      if (!holder->filename) return false;
      const char *name = holder->filename;
      // Only a relative name in an archive with a relative path is rewritten; the result is copied
      // at once because of the static buffer behind it.
      if (name[0] != '/' && archive->filename && archive->filename[0] != '/')
        name = qel_relative_member_path(name, archive->filename);
      *out = name;
      return true;
    }
    const char *name = stored_name(archive, m);
    if (!name) return false;
    *out = name;
    if ((archive->flags & FILE_SHORT_MEMBER_NAMES) && out->size() > max)
      out->resize(max);
    return true;
  };

  for (qel *m = archive->first_member; m; m = m->next_member) {
    std::string name;
    if (!name_of(m, &name)) {
      qel_set_error(QEL_E_INVALID_OP);
      return false;
    }
    if (thin) {
      // Neighbouring members with the same name, such as several from one nested archive, share
      // one table entry. Only the directly preceding name is compared, so equal names further
      // apart are stored again.
      if (name != previous) total += trailing_slash + name.size() + 1;
      previous = name;
    } else if (name.size() > max) {
      // Name, optional slash and newline: with a maximum of 15 and a trailing slash,
      // "a_rather_long_name.o" takes 20 + 1 + 1 = 22 bytes.
      total += trailing_slash + name.size() + 1;
    } else if (qel_member_data *md = member_data_of(m)) {
      char *field = md->header_copy;
      std::string text = name;
      if (name.size() < 16) text += char(m->target ? m->target->member_name_pad_char
                                                    : archive->target->member_name_pad_char);
      // The header may carry an older name, so the field is brought in line with the current one
      // and left alone when it already matches.
      if (memcmp(field, text.data(), text.size()) != 0) memcpy(field, text.data(), text.size());
    }
  }
  if (total == 0) return true;

  // One byte more than the entries need, for the NUL put after the last one.
  char *out = static_cast<char *>(qel_arena_alloc(archive, total + 1));
  if (!out) return false;
  qel_size_type used = 0, previous_offset = 0;
  previous.clear();
  for (qel *m = archive->first_member; m; m = m->next_member) {
    std::string name;
    // The result can be ignored, as the first pass has already returned if any member had no name.
    name_of(m, &name);
    if (!thin && name.size() <= max) continue;
    qel_member_data *md = member_data_of(m);
    qel_size_type offset;
    if (thin && name == previous && used > 0) {
      offset = previous_offset;
    } else {
      offset = used;
      memcpy(out + used, name.data(), name.size());
      used += name.size();
      if (trailing_slash) out[used++] = '/';
      out[used++] = '\n';
    }
    previous = name;
    previous_offset = offset;
    if (!md) continue;
    char text[32];
    int n;
    bool nested = thin && m->container && !m->container->state.thin_archive;
    // For a member inside a nested archive the offset alone names only the container, so the
    // position of the member's header in it follows after a colon. Table offset 12 and origin 128
    // give "12:68".
    if (nested && m->origin >= HEADER_SIZE)
      n = snprintf(text, sizeof text, "%-ld:%-ld", long(offset),
                   long(m->origin - HEADER_SIZE));
    else
      n = snprintf(text, sizeof text, "%-ld", long(offset));
    char *field = md->header_copy;
    // The pad character in front marks the field as a table reference rather than a name. With "/"
    // as pad character, offset 22 becomes "/22".
    field[0] = char(m->target ? m->target->member_name_pad_char
                              : archive->target->member_name_pad_char);
    size_t width = max - 1, length = n < 0 ? 0 : size_t(n);
    if (length > width) length = width;
    memcpy(field + 1, text, length);
    memset(field + 1 + length, ' ', width - length);
  }
  out[used] = 0;
  *table = out;
  *size = used;
  return true;
}

bool _qel_generic_build_long_names(qel *archive, char **table,
                                   qel_size_type *size, const char **table_name) {
  *table_name = "//";
  return _qel_build_long_name_table(archive, true, table, size);
}

bool _qel_build_long_names_arfilenames(qel *archive, char **table,
                                       qel_size_type *size,
                                       const char **table_name) {
  *table_name = "ARFILENAMES/";
  return _qel_build_long_name_table(archive, false, table, size);
}

// ---- symbol maps ----

bool _qel_generic_write_archive_index(qel *archive, unsigned int long_name_size,
                                      void *entries_arg, unsigned int count,
                                      int string_size) {
  auto *entries = static_cast<const qel_archive_symbol *>(entries_arg);
  const uint64_t s = uint64_t(string_size);
  // A 4-byte count, 4 bytes per symbol and the names, padded to even. Three symbols with 11 bytes
  // of names give 4 + 12 + 11 + 1 = 28.
  const uint64_t map_size = 4 + 4 * uint64_t(count) + s + (s & 1);
  member_positions positions(archive, false, map_size, long_name_size);
  // All positions are checked before the first byte goes out, because switching to the 64-bit map
  // is only possible while nothing has been written. The larger map moves the members, so that
  // function computes the positions anew.
  for (unsigned i = 0; i < count; i++)
    if (positions.of(entries[i].member) > 0xffffffffu)
      return _qel_archive_write_index_64(archive, long_name_size, entries_arg,
                                         count, string_size);
  if (!write_map_header(archive, "/", map_size)) return false;
  qel_byte word[4];
  qel_store_be32(count, word);
  if (!write_all(archive, word, 4)) return false;
  member_positions again(archive, false, map_size, long_name_size);
  for (unsigned i = 0; i < count; i++) {
    uint64_t at = again.of(entries[i].member);
    if (at > 0xffffffffu) {
      qel_set_error(QEL_E_TRUNCATED);
      return false;
    }
    qel_store_be32(at, word);
    if (!write_all(archive, word, 4)) return false;
  }
  if (!write_names(archive, entries, count)) return false;
  // The pad byte is the NUL of the empty literal, and it is already counted in the map size.
  return !(s & 1) || write_all(archive, "", 1);
}

bool _qel_archive_write_index_64(qel *archive, unsigned int long_name_size,
                                 void *entries_arg, unsigned int count,
                                 int string_size) {
  auto *entries = static_cast<const qel_archive_symbol *>(entries_arg);
  const uint64_t s = uint64_t(string_size);
  // An 8-byte count, 8 bytes per symbol and the names, rounded up to a multiple of 8. Two symbols
  // with 5 bytes of names need 29 bytes, so the map takes 32 and the last 3 are zeros.
  const uint64_t map_size = (s + 8 * uint64_t(count) + 15) & ~uint64_t(7);
  if (!write_map_header(archive, "/SYM64/", map_size)) return false;
  qel_byte word[8];
  qel_store_be64(count, word);
  if (!write_all(archive, word, 8)) return false;
  member_positions positions(archive, false, map_size, long_name_size);
  for (unsigned i = 0; i < count; i++) {
    qel_store_be64(positions.of(entries[i].member), word);
    if (!write_all(archive, word, 8)) return false;
  }
  if (!write_names(archive, entries, count)) return false;
  static const char zeros[8] = {};
  uint64_t written = 8 + 8 * uint64_t(count) + s;
  return write_all(archive, zeros, map_size - written);
}

bool _qel_write_bsd_index(qel *archive, unsigned int long_name_size,
                          void *entries_arg, unsigned int count, int string_size) {
  auto *entries = static_cast<const qel_archive_symbol *>(entries_arg);
  const uint64_t s = uint64_t(string_size), padded = even(s);
  // Two 4-byte lengths, 8 bytes per symbol and the names padded to even. Two symbols with 11 bytes
  // of names give 12 + 16 + 8 = 36.
  const uint64_t map_size = padded + 8 * uint64_t(count) + 8;
  member_positions positions(archive, true, map_size, long_name_size);
  for (unsigned i = 0; i < count; i++)
    if (positions.of(entries[i].member) > 0xffffffffu)
      return _qel_archive_write_index_64(archive, long_name_size, entries_arg,
                                         count, string_size);
  qel_archive_data *data = qel_archive_data_of(archive);
  int64_t timestamp = 0;
  long owner = 0, group = 0;
  struct stat st;
  if (!(archive->flags & FILE_DETERMINISTIC) && qel_stat(archive, &st) == 0) {
    // The date is set a minute ahead because writing the rest of the archive moves the file's own
    // modification time forward, and the map must not end up older than the file.
    timestamp = int64_t(qel_timestamp_now(uint64_t(st.st_mtime))) + 60;
    owner = long(getuid());
    group = long(getgid());
  }
  data->index_timestamp = timestamp;
  // Position of the date field in the file, 8 bytes of magic plus 16 into the first header. The
  // timestamp refresh seeks there later, which relies on the map being the first member.
  data->index_date_position = 24;
  char h[HEADER_SIZE];
  memset(h, ' ', HEADER_SIZE);
  memcpy(h, "__.SYMDEF", 9);
  pad_field(h + 16, 12, "%ld", long(timestamp));
  pad_field(h + 28, 6, "%ld", owner);
  pad_field(h + 34, 6, "%ld", group);
  if (!pad_size_field(h + 48, map_size)) return false;
  h[58] = '`';
  h[59] = '\n';
  if (!write_all(archive, h, HEADER_SIZE)) return false;
  const qel_target_vector *t = archive->target;
  qel_byte word[4];
  // This word is the byte length of the symbol table, not the number of symbols. Integers in this
  // map go through the target's own byte order, while the "/" and "/SYM64/" maps are big-endian.
  t->header_put32(8 * uint64_t(count), word);
  if (!write_all(archive, word, 4)) return false;
  member_positions again(archive, true, map_size, long_name_size);
  for (unsigned i = 0; i < count; i++) {
    t->header_put32(entries[i].string_offset, word);
    if (!write_all(archive, word, 4)) return false;
    t->header_put32(again.of(entries[i].member), word);
    if (!write_all(archive, word, 4)) return false;
  }
  t->header_put32(padded, word);
  if (!write_all(archive, word, 4) || !write_names(archive, entries, count))
    return false;
  return !(s & 1) || write_all(archive, "", 1);
}

// Returns true when there is nothing more to do and false after rewriting the date, since that
// write itself changes the file's time and calls for another check. Failures are reported but also
// return true, so the caller stops trying and the archive still counts as written.
bool _qel_refresh_bsd_index_timestamp(qel *archive) {
  if (archive->flags & FILE_DETERMINISTIC) return true;
  qel_archive_data *data = qel_archive_data_of(archive);
  // Buffered output has to reach the file first, or the modification time read below would be too
  // old.
  qel_flush(archive);
  struct stat st;
  if (qel_stat(archive, &st) != 0) {
    qel_print_error("Reading archive file mod timestamp");
    return true;
  }
  // With SOURCE_DATE_EPOCH set, a date derived from it is kept even if the file is newer;
  // otherwise the output would depend on when it was built.
  if (data->index_timestamp >= int64_t(st.st_mtime) ||
      (getenv("SOURCE_DATE_EPOCH") &&
       data->index_timestamp == int64_t(qel_timestamp_now(0)) + 60))
    return true;
  data->index_timestamp = int64_t(st.st_mtime) + 60;
  char field[12];
  pad_field(field, 12, "%ld", long(data->index_timestamp));
  if (qel_seek_to(archive, data->index_date_position, SEEK_SET) != 0 ||
      !write_all(archive, field, 12)) {
    qel_print_error("Writing updated armap timestamp");
    return true;
  }
  return false;
}

namespace {

bool write_index_with_long_names(qel *archive, unsigned int long_name_size,
                                 void *entries, unsigned int count,
                                 int string_size) {
  // Turns the raw table size into the space the whole long-name member takes, as member_positions
  // expects: 22 becomes 82, 23 becomes 84, and 0 stays 0 because no such member is written.
  unsigned int member_size =
      long_name_size ? unsigned(even(long_name_size) + HEADER_SIZE) : 0;
  return archive->target->write_archive_index(archive, member_size, entries,
                                              count, string_size);
}

}  // namespace

// ---- BSD 4.4 names ----

bool _qel_build_bsd44_names(qel *archive) {
  const size_t max = archive->target->member_name_max;
  for (qel *m = archive->first_member; m; m = m->next_member) {
    qel_member_data *md = member_data_of(m);
    const char *name = stored_name(archive, m);
    if (!md || !name) continue;
    size_t length = strlen(name);
    // Names with a blank are stored out of line even when short, since blanks pad the name field
    // and the end of the name would be unclear.
    if (length <= max && !strchr(name, ' ')) continue;
    // Rounded up to a multiple of 4: an 18-character name takes 20 bytes and the field reads
    // "#1/20". member_positions adds this amount for BSD maps, so it has to be set before the map
    // is written.
    md->extra_size = (length + 3) & ~size_t(3);
    char text[20];
    snprintf(text, sizeof text, "#1/%lu", (unsigned long)md->extra_size);
    memset(md->header_copy, ' ', 16);
    memcpy(md->header_copy, text, strlen(text));
  }
  return true;
}

bool _qel_write_bsd44_member_header(qel *archive, qel *member) {
  qel_member_data *md = member_data_of(member);
  if (!is_bsd44_header(md)) return _qel_generic_write_member_header(archive, member);
  const char *name = stored_name(archive, member);
  size_t length = name ? strlen(name) : 0;
  QEL_ASSERT(md->extra_size == ((length + 3) & ~size_t(3)));
  char h[HEADER_SIZE];
  memcpy(h, md->header_copy, HEADER_SIZE);
  // The name is stored in front of the contents and counts as part of the member, so the size
  // field covers both. This is done on a copy, leaving the member's own header with its original
  // name field.
  if (!pad_size_field(h + 48, md->extra_size + md->parsed_size)) return false;
  static const char zeros[4] = {};
  return write_all(archive, h, HEADER_SIZE) && write_all(archive, name, length) &&
         write_all(archive, zeros, md->extra_size - length);
}

bool _qel_generic_write_member_header(qel *archive, qel *member) {
  qel_member_data *md = member_data_of(member);
  if (!md) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  return write_all(archive, md->header, HEADER_SIZE);
}

// ---- stubs of formats without archives ----

bool _qel_noarch_build_long_names(qel *, char **table, qel_size_type *size,
                                  const char **) {
  *table = nullptr;
  *size = 0;
  return true;
}
void _qel_noarch_shorten_member_name(qel *, const char *, char *) {}
bool _qel_noarch_write_archive_index(qel *, unsigned int, void *, unsigned int,
                                     int) {
  return true;
}
bool _qel_noarch_write_member_header(qel *, qel *) {
  qel_set_error(QEL_E_INVALID_OP);
  return false;
}

// ---- the writer ----

bool _qel_generic_write_archive(qel *archive) {
  const bool want_index = archive->state.has_index;
  bool has_objects = false;
  for (qel *m = archive->first_member; m; m = m->next_member) {
    if (qel_is_writable(m)) {
      qel_set_error(QEL_E_INVALID_OP);
      qel_set_input_error(m, QEL_E_INVALID_OP);
      return false;
    }
    if (!m->member_data && !make_header(archive, m)) return false;
    // The format is probed only until the first object is found; without any object no map is
    // written, even if one was asked for.
    if (want_index && !has_objects && qel_identify_format(m, FORMAT_OBJECT))
      has_objects = true;
  }
  char *table = nullptr;
  qel_size_type table_size = 0;
  const char *table_name = nullptr;
  // Besides building the table this puts the final names or table references into the headers, so
  // it has to run after each member has one.
  if (!archive->target->build_long_names(archive, &table, &table_size, &table_name))
    return false;
  if (qel_seek_to(archive, 0, SEEK_SET) != 0) return false;
  if (!write_all(archive, archive->state.thin_archive ? "!<thin>\n" : "!<arch>\n", 8))
    return false;
  bool index_written = false;
  if (want_index && has_objects) {
    if (!_qel_compute_archive_index(archive, unsigned(table_size), false,
                                    write_index_with_long_names))
      return false;
    index_written = true;
  }
  if (table_size) {
    char h[HEADER_SIZE];
    memset(h, ' ', HEADER_SIZE);
    memcpy(h, table_name, strlen(table_name));
    if (!pad_size_field(h + 48, even(table_size))) return false;
    h[58] = '`';
    h[59] = '\n';
    if (!write_all(archive, h, HEADER_SIZE) || !write_all(archive, table, table_size) ||
        ((table_size & 1) && !write_all(archive, "\n", 1)))
      return false;
  }

  qel_byte *buffer = static_cast<qel_byte *>(qel_heap_alloc(COPY_CHUNK));
  if (!buffer) return false;
  bool ok = true;
  for (qel *m = archive->first_member; m && ok; m = m->next_member) {
    ok = archive->target->write_member_header(archive, m);
    // A thin archive holds no contents, only the headers.
    if (!ok || archive->state.thin_archive) continue;
    qel_member_data *md = member_data_of(m);
    uint64_t left = md->parsed_size;
    if (qel_seek_to(m, 0, SEEK_SET) != 0) {
      qel_set_input_error(m, qel_last_error());
      ok = false;
      break;
    }
    while (left > 0 && ok) {
      // The copy follows the size recorded in the member data, not the end of the input, because
      // the map and the header already promise that many bytes.
      qel_size_type now = left < COPY_CHUNK ? left : COPY_CHUNK;
      if (qel_read_bytes(buffer, now, m) != now) {
        // A short read without a system error means the member ended early, so it is reported as
        // truncated; a system error is kept as it is.
        if (qel_last_error() != QEL_E_SYSCALL) qel_set_error(QEL_E_TRUNCATED);
        qel_set_input_error(m, qel_last_error());
        ok = false;
      } else if (!write_all(archive, buffer, now)) {
        ok = false;
      }
      left -= now;
    }
    // Looking at the contents alone is enough for BSD 4.4 members too, since their stored name is
    // always a multiple of 4 bytes long.
    if (ok && (md->parsed_size & 1)) ok = write_all(archive, "\n", 1);
  }
  free(buffer);
  if (!ok) return false;
  if (index_written) {
    int tries = 0;
    // Each rewrite can make the file newer than its map again, so the check repeats, at most five
    // times. Running out of tries does not fail the write.
    while (!archive->target->refresh_index_timestamp(archive) && ++tries < 5)
      _qel_report_error("warning: writing archive was slow: rewriting timestamp");
  }
  return true;
}
