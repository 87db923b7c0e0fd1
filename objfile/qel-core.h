// The open-file record `qel`: one per file the library reads or writes,
// with its memory pool, its section table and list, and its format state;
// the openers, the switches between writing and reading, closing in a
// fixed order, the record accessors and the core-file entry points.
#pragma once

#include <sys/stat.h>

#include <cstdio>

#include "objfile/qel-hash.h"
#include "objfile/qel-io.h"
#include "objfile/qel-types.h"

// What a successful probe answers: an operation that undoes the probe's
// format data when identification later discards this probe's result.
typedef void (*probe_cleanup)(qel *file);
typedef probe_cleanup qel_probe_cleanup;

struct qel_build_ident {
  uint64_t size;
  qel_byte data[1];  // `size` bytes (allocated longer)
};

// Facts of an archive member, hung on its record as `member_data`.
struct qel_member_data {
  char *header;             // the header copy below
  uint64_t parsed_size;     // data size (without a "#1/" name)
  uint64_t extra_size;      // length of a "#1/" name
  char *name;
  uint64_t origin;          // position inside a nested archive, else 0
  void *cache;              // member cache holding this member
  void *cache_key;
  char header_copy[60];
  // the name text follows
};

// Bit fields of qel::state, bit 0 first.
struct qel_state_bits {
  uint32_t format : 3;             // qel_format_kind
  uint32_t direction : 2;          // qel_open_mode
  uint32_t last_io : 2;            // 0 none, 1 read, 2 write, 3 seek first
  uint32_t cacheable : 1;          // the cache may close and reopen it
  uint32_t target_defaulted : 1;   // target came from the default
  uint32_t opened_once : 1;        // the stream was opened at least once
  uint32_t mtime_known : 1;        // mtime was given by the caller
  uint32_t no_export : 1;          // copied from an archive to members
  uint32_t output_begun : 1;       // contents written; no new sections
  uint32_t has_index : 1;          // archive has a symbol index
  uint32_t mapless_link : 1;       // may get an index built for a link
  uint32_t thin_archive : 1;       // members are separate files
  uint32_t members_in_memory : 1;  // archive built from a member chain
  uint32_t no_member_cache : 1;    // fetched members are not cached
  uint32_t link_loaded : 1;        // a member an archive search pulled into the link
  uint32_t linker_output : 1;
  uint32_t linker_input : 1;
  uint32_t plugin_state : 2;   // 0 unprobed, 1-2 claimed, 3 not a plugin
  uint32_t plugin_output : 1;  // made from plugin output
  uint32_t read_only : 1;      // unfit for rewriting; warned once
  uint32_t lto_kind : 3;       // qel_lto_kind
  uint32_t pinned : 1;         // the cache must not close the stream
  uint32_t layout_done : 1;    // the ELF writer has laid out the file
};
static_assert(sizeof(qel_state_bits) == 4);

// Direction bits.
constexpr unsigned int QEL_READABLE = 1;
constexpr unsigned int QEL_WRITABLE = 2;

struct qel {
  const char *filename;
  const qel_target_vector *target;
  void *stream;
  const qel_io_ops *io;
  qel *lru_newer;
  qel *lru_older;
  uint64_t position;
  int64_t mtime;
  uint32_t id;
  flagword flags;
  qel_state_bits state;
  uint64_t origin;
  qel *member_chain;  // or, for archive members, the proxy position
  qel_hash_table section_table;
  asection *sections_first;
  asection *sections_last;
  asection *object_only_section;
  uint32_t section_count;
  int32_t archive_plugin_fd;
  int32_t archive_plugin_fd_uses;
  uint64_t arena_bytes;
  qel_vma start_address;
  asymbol **output_symbols;
  uint32_t symbol_count;
  uint32_t dynamic_symbol_count;
  const qel_arch_info *arch_info;
  uint64_t file_size;  // 0 unknown, 1 unusable, else the size
  void *member_data;
  qel *container;
  qel *next_member;
  qel *first_member;
  void *nested_archives;
  void *link_next;
  void *format_data;
  void *user_data;
  object_pool *arena;
  qel_build_ident *build_id;
  void *mapped_regions;
  void *link_table;  // the link table of a linker output
};

inline bool qel_is_readable(const qel *file) {
  return (file->state.direction & QEL_READABLE) != 0;
}
inline bool qel_is_writable(const qel *file) {
  return (file->state.direction & QEL_WRITABLE) != 0;
}
inline qel_format_kind qel_format_of(const qel *file) {
  return static_cast<qel_format_kind>(file->state.format);
}
// A member of an ordinary (not thin) archive: its reads go to the
// container's stream.
bool qel_is_member_of_plain_archive(const qel *file);

// Section-table bucket count of a new record.
constexpr uint32_t QEL_SECTION_TABLE_BUCKETS = 13;

// ---- memory pool of a record ----
void *qel_arena_alloc(qel *file, qel_size_type size);
void *qel_arena_alloc_zeroed(qel *file, qel_size_type size);
void qel_arena_release_to(qel *file, void *block);

// ---- creating records ----
qel *_qel_new_file_record();
qel *_qel_new_member_record(qel *archive);
void _qel_delete_record(qel *file);
qel *_qel_fopen(const char *path, const char *target_name, const char *mode,
                int descriptor);
qel *qel_open_read(const char *path, const char *target_name);
qel *qel_fdopenr(const char *path, const char *target_name, int descriptor);
qel *qel_fdopenw(const char *path, const char *target_name, int descriptor);
qel *qel_open_stream_read(const char *path, const char *target_name,
                          FILE *stream);
qel *qel_open_callbacks(const char *path, const char *target_name,
                        qel_callback_open_fn open_fn, void *open_closure,
                        qel_callback_pread_fn pread_fn,
                        qel_callback_close_fn close_fn,
                        qel_callback_stat_fn stat_fn);
qel *qel_open_write(const char *path, const char *target_name);
qel *qel_create(const char *path, qel *templ);
qel *qel_archive_from_members(qel *first_member);
bool qel_make_writable(qel *file);
bool qel_make_readable(qel *file);
// Reads an ELF image out of memory through `read_memory`; ELF templates
// only.
qel *qel_image_from_memory(qel *templ, qel_vma header_address,
                           qel_size_type size, qel_vma *load_base,
                           int (*read_memory)(qel_vma address,
                                              qel_byte *buffer,
                                              qel_size_type length));
const char *qel_assign_filename(qel *file, const char *name);

// ---- closing ----
bool qel_close_file(qel *file);
bool qel_close_without_writing(qel *file);
bool _qel_default_drop_cached(qel *file);

// ---- accessors ----
bool qel_assign_file_flags(qel *file, flagword flags);
bool qel_set_entry_address(qel *file, qel_vma address);
unsigned int qel_gp_size(qel *file);
void qel_set_gp_size(qel *file, unsigned int size);
qel_vma qel_gp_value(qel *file);
void _qel_set_gp_value(qel *file, qel_vma value);
bool qel_record_program_header(qel *file, unsigned long type,
                               bool flags_valid, flagword flags,
                               bool address_valid, qel_vma address,
                               bool includes_file_header,
                               bool includes_program_headers,
                               unsigned int count, asection **sections);
bool qel_elf_choose_machine_code(qel *file, int which);
void *qel_elf_output_state_item(qel *file);

// ---- format identification ----
bool qel_identify_format(qel *file, qel_format_kind kind);
bool qel_identify_format_matches(qel *file, qel_format_kind kind,
                                 const char ***matching);
bool qel_start_format(qel *file, qel_format_kind kind);
const char *qel_format_name(unsigned int kind);
void _qel_classify_lto(qel *file);
// A file's state saved before a probe, so that the probe can be undone.
struct qel_saved_state;
bool _qel_save_state(qel *file, qel_saved_state *saved, probe_cleanup cleanup);
void _qel_reset_for_probe(qel *file, uint32_t saved_id,
                          const qel_saved_state *saved, probe_cleanup cleanup);
probe_cleanup _qel_restore_state(qel *file, qel_saved_state *saved);
void _qel_discard_state(qel *file, qel_saved_state *saved);
// The choice among the successful probes of a scan: the object matches in
// probe order (with the lowest adjusted priority, how many have it and
// the last that has it), and the archive matches whose members were all
// of another format.  Several archive matches are moved into `objects`.
struct qel_match_choice {
  const qel_target_vector *chosen;  // NULL: none (or ambiguous)
  bool ambiguous;
  int object_count;
};
qel_match_choice _qel_choose_match(const qel_target_vector **objects,
                                   int object_count,
                                   unsigned int best_priority, int best_count,
                                   const qel_target_vector *best,
                                   const qel_target_vector *const *archives,
                                   int archive_count,
                                   const qel_target_vector *archive_candidate,
                                   const qel_target_vector *default_target);

// ---- core files ----
char *qel_core_command(qel *file);
int qel_core_signal(qel *file);
int qel_core_process_id(qel *file);
bool qel_core_matches_program(qel *core, qel *program);
bool _qel_generic_core_matches_program(qel *core, qel *program);
