// The symbol index of an archive computed from its members' symbols: used
// by the archive writer for the symbol map and, for a link over an archive
// without a map, to build the index in memory.
#include <cstdlib>
#include <cstring>

#include "objfile/qel-archive.h"
#include "objfile/qel-error.h"
#include "objfile/qel-hooks.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"
#include "objfile/qel-util.h"

namespace {

// Walks the linked members of an archive, gathers the symbols that other files may refer to, and
// hands the finished table to a writer callback. _qel_compute_archive_index drives the walk and
// index_member fills the shared entry_table, with one symbol buffer reused between members. Names
// are copied into the archive's arena, which is wound back at the end unless the index stays in
// memory. _qel_index_mapless_archive first links the members into a list, then runs the same walk
// with mapless_index_writer, which stores the entries on the archive itself.
bool lto_warned = false;

// The flag is never reset, so one message appears per process, however many members or archives
// trigger it.
void warn_lto(qel *member) {
  if (lto_warned) return;
  lto_warned = true;
  _qel_report_error("%pB: plugin needed to handle lto object", member);
}

// A symbol enters when it is visible outside its file or common, and is not undefined. What fails
// that test gets a second chance through the COFF weak-external test.
bool enters_index(qel *member, asymbol *symbol) {
  constexpr flagword visible =
      SYMBOL_GLOBAL | SYMBOL_WEAK | SYMBOL_INDIRECT | SYMBOL_UNIQUE_GLOBAL;
  asection *section = symbol->section;
  if (!section) return false;
  if (((symbol->flags & visible) || (section->flags & SECTION_COMMON)) &&
      !qel_is_und_section(section))
    return true;
  return _qel_coff_weak_external_test(member, symbol);
}

// Leading underscores are skipped so that the marker matches with or without a target's symbol
// prefix.
bool is_lto_marker(const char *name) {
  while (*name == '_') name++;
  return strcmp(name, "wex_lto_slim") == 0;
}

// A growing heap table of index entries.
struct entry_table {
  qel_archive_symbol *entries = nullptr;
  uint64_t count = 0, room = 0;
  ~entry_table() { free(entries); }
  bool push(const qel_archive_symbol &entry) {
    if (count == room) {
      uint64_t grown = room ? room * 2 : 1024;
      void *p = qel_heap_resize(entries, grown * sizeof(qel_archive_symbol));
      if (!p) return false;
      entries = static_cast<qel_archive_symbol *>(p);
      room = grown;
    }
    entries[count++] = entry;
    return true;
  }
};

// Adds the entering symbols of one member; false ends the walk.
bool index_member(qel *archive, qel *member, bool keep_symbols,
                  entry_table &table, uint64_t &string_size,
                  asymbol **&buffer, long &buffer_bytes) {
  const qel_target_vector *t = member->target;
  if (member->state.lto_kind == LTO_SLIM_IR && t != &plugin_vec) warn_lto(member);
  long bytes = t->symbol_table_bytes(member);
  if (bytes < 0) return false;
  // The buffer only grows, so a member with fewer symbols than an earlier one costs no allocation.
  // The caller frees it after the walk.
  if (bytes > buffer_bytes) {
    void *grown = qel_heap_resize(buffer, qel_size_type(bytes) + sizeof(asymbol *));
    if (!grown) return false;
    buffer = static_cast<asymbol **>(grown);
    buffer_bytes = bytes;
  }
  long count = bytes ? t->read_symbols(member, buffer) : 0;
  if (count < 0) return false;
  for (long i = 0; i < count; i++) {
    asymbol *symbol = buffer[i];
    if (!symbol || !symbol->name || !enters_index(member, symbol)) continue;
    if (is_lto_marker(symbol->name) && member->state.lto_kind != LTO_PLAIN_OBJECT &&
        t != &plugin_vec)
      warn_lto(member);
    size_t length = strlen(symbol->name);
    // The name is copied because drop_cached_data below may discard the member's own symbol
    // storage while the table still points to the name.
    char *name = static_cast<char *>(qel_arena_alloc(archive, length + 1));
    if (!name) return false;
    memcpy(name, symbol->name, length + 1);
    // string_size before the addition is this name's offset in the string block: "foo" then "ab"
    // get offsets 0 and 4, and the total becomes 7 with the NULs.
    if (!table.push({name, member, string_size})) return false;
    string_size += length + 1;
  }
  return keep_symbols || t->drop_cached_data(member);
}

qel *next_linked(qel *member) { return member->next_member; }

}  // namespace

bool _qel_compute_archive_index(qel *archive, unsigned int long_name_size,
                                bool keep_symbols,
                                qel_archive_index_writer writer) {
  // This one byte marks the arena's level, so that the names allocated after it can be released in
  // one step.
  void *mark = qel_arena_alloc(archive, 1);
  if (!mark) return false;
  entry_table table;
  asymbol **buffer = nullptr;
  long buffer_bytes = 0;
  uint64_t string_size = 0;
  bool ok = true;

  // Old symbol maps at the head of the list are unlinked, or they would be treated as members
  // beside the new map.
  while (archive->first_member && archive->first_member->filename &&
         strcmp(archive->first_member->filename, "__.SYMDEF") == 0)
    archive->first_member = archive->first_member->next_member;
  for (qel *m = archive->first_member; m && ok; m = next_linked(m)) {
    if (!qel_identify_format(m, FORMAT_OBJECT) || !(m->flags & FILE_HAS_SYMBOLS))
      continue;
    ok = index_member(archive, m, keep_symbols, table, string_size, buffer,
                      buffer_bytes);
  }
  if (ok)
    ok = writer(archive, long_name_size, table.entries, unsigned(table.count),
                int(string_size));
  free(buffer);
  // An index built in memory keeps its names in the arena.
  qel_archive_data *data = qel_archive_data_of(archive);
  if (!(ok && data && (data->flags & QEL_ARCHIVE_INDEX_IN_MEMORY)))
    qel_arena_release_to(archive, mark);
  return ok;
}

namespace {

bool mapless_index_writer(qel *archive, unsigned int, void *entries,
                          unsigned int count, int) {
  qel_archive_data *data = qel_archive_data_of(archive);
  auto *symbols = static_cast<const qel_archive_symbol *>(entries);
  auto *index = static_cast<qel_archive_index_entry *>(qel_arena_alloc(
      archive, (count ? count : 1) * sizeof(qel_archive_index_entry)));
  if (!index) {
    data->index = nullptr;
    data->index_count = 0;
    qel_set_error(QEL_E_NO_MEMORY);
    return false;
  }
  // Only pointers are copied: the names stay in the arena, which is why the flag set below must
  // keep the caller from releasing it.
  for (unsigned i = 0; i < count; i++) {
    index[i].name = symbols[i].name;
    index[i].member = symbols[i].member;
  }
  data->index = index;
  data->index_count = count;
  data->flags |= QEL_ARCHIVE_INDEX_IN_MEMORY;
  archive->state.has_index = 1;
  return true;
}

}  // namespace

bool _qel_index_mapless_archive(qel *archive, qel *first_member) {
  if (!archive->state.mapless_link) {
    qel_set_error(QEL_E_NO_INDEX);
    return false;
  }
  qel *last = nullptr;
  for (qel *m = first_member; m;) {
    // Each member is linked to its predecessor before the next one is fetched, giving the
    // next_member list that the index computation walks.
    if (last) last->next_member = m;
    last = m;
    if (archive->state.members_in_memory) {
      m = m->member_chain;
    } else {
      if (qel_format_of(archive) != FORMAT_ARCHIVE || qel_is_writable(archive)) {
        qel_set_error(QEL_E_INVALID_OP);
        break;
      }
      m = archive->target->next_member(archive, m);
    }
  }
  if (last) last->next_member = nullptr;
  archive->first_member = first_member;
  return _qel_compute_archive_index(archive, 0, true, mapless_index_writer);
}
