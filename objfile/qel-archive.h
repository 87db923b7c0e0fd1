// ar archives: the archive's format data, its symbol index, the member
// records, the reading operations (recognition, maps, long names, member
// headers, members by position with their cache, thin and nested archives)
// and the writing operations (long-name table, member names, the three
// symbol-map forms), with the slot filler the archive-capable targets use.
#pragma once

#include <sys/stat.h>

#include "objfile/qel-core.h"
#include "objfile/qel-target.h"

struct open_hash_table;

struct qel_archive_index_entry {
  const char *name;
  union {
    file_ptr position;  // of the member's header
    qel *member;        // index built in memory
  };
};

// Bits of qel_archive_data::flags.
constexpr uint32_t QEL_ARCHIVE_INDEX_IN_MEMORY = 1;
constexpr uint32_t QEL_ARCHIVE_MEMBERS_CHECKED = 2;  // by _qel_archive_check_members

struct qel_archive_data {
  union {
    file_ptr first_member_position;  // after the magic, map and long names
    qel *first_member_record;        // archive assembled from records
  };
  open_hash_table *member_cache;  // {position, member} pairs
  qel_archive_index_entry *index;
  uint64_t index_count;
  uint32_t flags;
  char *long_names;
  uint64_t long_names_size;
  int64_t index_timestamp;
  file_ptr index_date_position;
};

// An index entry handed to the map writers.
struct qel_archive_symbol {
  const char *name;
  qel *member;
  uint64_t string_offset;
};

inline qel_archive_data *qel_archive_data_of(const qel *archive) {
  return static_cast<qel_archive_data *>(archive->format_data);
}

// Position just after a member's header (its "proxy" position), kept in
// the member's `member_chain` word.
inline file_ptr qel_member_proxy_position(const qel *member) {
  return file_ptr(reinterpret_cast<uintptr_t>(member->member_chain));
}
inline void qel_set_member_proxy_position(qel *member, file_ptr position) {
  member->member_chain = reinterpret_cast<qel *>(uintptr_t(position));
}

// Nesting of thin archives deeper than this is refused as malformed.
constexpr int QEL_ARCHIVE_NESTING_LIMIT = 16;

// ---- reading (archive-read.cc) ----
probe_cleanup _qel_generic_probe_archive(qel *file);
bool _qel_generic_init_archive(qel *file);
bool _qel_generic_read_archive_index(qel *archive);
bool _qel_archive_read_index_64(qel *archive);
bool _qel_generic_read_long_names(qel *archive);
qel_member_data *_qel_parse_member_header(qel *archive, const char *magic2);
void *_qel_generic_read_member_header(qel *archive);
qel *_qel_generic_next_member(qel *archive, qel *previous);
qel *_qel_generic_member_at_index(qel *archive, uint64_t index);
int _qel_generic_member_stat(qel *member, struct stat *record);
bool _qel_generic_close_format_data(qel *file);
qel *_qel_member_at_position(qel *archive, file_ptr position,
                             qel_link_info *link);
qel *qel_next_archive_member(qel *archive, qel *previous);
bool _qel_index_mapless_archive(qel *archive, qel *first_member);
// Whether every member of a (not thin) archive lies inside it and every
// entry of its symbol index names a member's header: a link refuses a
// damaged archive whole, whatever members it needs.  A failure is
// reported, naming the archive and the member or symbol, and leaves
// QEL_E_BAD_ARCHIVE; an archive checked once answers true at once.
bool _qel_archive_check_members(qel *archive);
typedef bool (*qel_archive_index_writer)(qel *archive,
                                         unsigned int long_name_size,
                                         void *entries, unsigned int count,
                                         int string_size);
bool _qel_compute_archive_index(qel *archive, unsigned int long_name_size,
                                bool keep_symbols,
                                qel_archive_index_writer writer);
long qel_archive_next_index_entry(qel *archive, long previous,
                                  qel_archive_index_entry **entry);
qel *qel_new_archive_member(qel *archive);
void qel_set_first_member(qel *archive, qel *first);
qel *qel_member_cache_lookup(qel *archive, file_ptr position);
bool qel_member_cache_add(qel *archive, file_ptr position, qel *member);
qel *qel_member_cache_remove(qel *member);
const char *qel_member_path_in_archive_dir(qel *archive, const char *name);
qel *_qel_noarch_member_at_index(qel *archive, uint64_t index);
qel *_qel_noarch_next_member(qel *archive, qel *previous);

// ---- writing (archive-write.cc) ----
bool _qel_generic_write_archive(qel *archive);
bool _qel_generic_build_long_names(qel *archive, char **table,
                                   qel_size_type *size,
                                   const char **table_name);
bool _qel_build_long_names_arfilenames(qel *archive, char **table,
                                       qel_size_type *size,
                                       const char **table_name);
bool _qel_build_long_name_table(qel *archive, bool trailing_slash,
                                char **table, qel_size_type *size);
void qel_dont_truncate_arname(qel *archive, const char *file_name,
                              char *header_name);
void qel_truncate_arname(qel *archive, const char *file_name,
                         char *header_name);
void qel_truncate_arname_keep_ext(qel *archive, const char *file_name,
                                  char *header_name);
bool _qel_generic_write_archive_index(qel *archive,
                                      unsigned int long_name_size,
                                      void *entries, unsigned int count,
                                      int string_size);
bool _qel_archive_write_index_64(qel *archive, unsigned int long_name_size,
                                 void *entries, unsigned int count,
                                 int string_size);
bool _qel_write_bsd_index(qel *archive, unsigned int long_name_size,
                          void *entries, unsigned int count, int string_size);
bool _qel_refresh_bsd_index_timestamp(qel *archive);
bool _qel_generic_write_member_header(qel *archive, qel *member);
bool _qel_build_bsd44_names(qel *archive);
bool _qel_write_bsd44_member_header(qel *archive, qel *member);
const char *qel_relative_member_path(const char *member_path,
                                     const char *archive_path);
bool _qel_noarch_build_long_names(qel *archive, char **table,
                                  qel_size_type *size,
                                  const char **table_name);
void _qel_noarch_shorten_member_name(qel *archive, const char *file_name,
                                     char *header_name);
bool _qel_noarch_write_archive_index(qel *archive,
                                     unsigned int long_name_size,
                                     void *entries, unsigned int count,
                                     int string_size);
bool _qel_noarch_write_member_header(qel *archive, qel *member);

// The archive slots of the ELF and PE targets.
constexpr void qel_generic_archive_slots(qel_target_vector &v) {
  v.probe_archive = _qel_generic_probe_archive;
  v.init_archive = _qel_generic_init_archive;
  v.write_archive = _qel_generic_write_archive;
  v.close_format_data = _qel_generic_close_format_data;
  v.read_archive_index = _qel_generic_read_archive_index;
  v.read_long_names = _qel_generic_read_long_names;
  v.build_long_names = _qel_generic_build_long_names;
  v.shorten_member_name = qel_dont_truncate_arname;
  v.write_archive_index = _qel_generic_write_archive_index;
  v.read_member_header = _qel_generic_read_member_header;
  v.write_member_header = _qel_generic_write_member_header;
  v.next_member = _qel_generic_next_member;
  v.member_at_index = _qel_generic_member_at_index;
  v.member_stat = _qel_generic_member_stat;
}
