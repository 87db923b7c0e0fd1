// Format identification: probing a file with one target vector after
// another, undoing every failed probe, ranking the successful ones by
// priority and settling on one target (or reporting that none or several
// match); plus starting the format of a new file and the LTO
// classification of an identified object.
#include <cstdlib>
#include <cstring>

#include "objfile/qel-arch.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-hooks.h"
#include "objfile/qel-io.h"
#include "objfile/qel-section.h"
#include "objfile/qel-target.h"

const char *qel_format_name(unsigned int kind) {
  static constexpr const char *names[] = {"unknown", "object", "archive",
                                          "core"};
  return kind <= FORMAT_CORE ? names[kind] : "invalid";
}

bool qel_start_format(qel *file, qel_format_kind kind) {
  if (qel_is_readable(file) || file->state.format > FORMAT_CORE) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  if (file->state.format != FORMAT_UNKNOWN) return file->state.format == kind;
  file->state.format = kind;
  const qel_target_vector *t = file->target;
  bool ok;
  switch (kind) {
    case FORMAT_OBJECT: ok = t->init_object(file); break;
    case FORMAT_ARCHIVE: ok = t->init_archive(file); break;
    case FORMAT_CORE: ok = t->init_core(file); break;
    default: ok = t->init_unknown(file); break;
  }
  if (!ok) file->state.format = FORMAT_UNKNOWN;
  return ok;
}

// ---- saving and restoring a file's state around probes ----

struct qel_saved_state {
  void *mark;  // arena block; releasing to it undoes later allocations
  void *format_data;
  const qel_arch_info *arch_info;
  void *stream;
  const qel_io_ops *io;
  flagword flags;
  qel_hash_table section_table;
  asection *sections_first;
  asection *sections_last;
  uint32_t section_count;
  uint32_t section_id;
  bool read_only;
  uint32_t symbol_count;
  qel_vma start_address;
  qel_build_ident *build_id;
  probe_cleanup cleanup;
};

namespace {

bool give_fresh_section_table(qel *file) {
  file->sections_first = file->sections_last = nullptr;
  file->section_count = 0;
  // As small as a newly opened file's: the table grows with the sections.
  return qel_hash_init_sized(&file->section_table, _qel_section_new_entry,
                             sizeof(qel_section_hash_entry), QEL_SECTION_TABLE_BUCKETS);
}

// Puts the saved stream back; a stream the probe substituted is closed.
void restore_stream(qel *file, const qel_saved_state *saved) {
  if (file->io == saved->io) return;
  bool reopen = (file->flags & FILE_STREAM_DROPPED) &&
                (file->flags & FILE_MEMORY_BACKED) &&
                !(saved->flags & (FILE_STREAM_DROPPED | FILE_MEMORY_BACKED));
  if (file->io) {
    if (file->io == &qel_cache_io_ops)
      _qel_cache_close_one(file);
    else
      file->io->close(file);
  }
  file->stream = saved->stream;
  file->io = saved->io;
  if (reopen) {
    file->flags = saved->flags;
    file->stream = nullptr;
    _qel_cache_open(file);
  }
}

void take_mark(qel *file, void **mark) { *mark = qel_arena_alloc(file, 1); }

void release_to_mark(qel *file, void **mark) {
  if (*mark) qel_arena_release_to(file, *mark);
  take_mark(file, mark);
}

}  // namespace

bool _qel_save_state(qel *file, qel_saved_state *saved,
                     probe_cleanup cleanup) {
  saved->mark = qel_arena_alloc(file, 1);
  if (!saved->mark) return false;
  saved->format_data = file->format_data;
  saved->arch_info = file->arch_info;
  saved->stream = file->stream;
  saved->io = file->io;
  saved->flags = file->flags;
  saved->section_table = file->section_table;
  saved->sections_first = file->sections_first;
  saved->sections_last = file->sections_last;
  saved->section_count = file->section_count;
  saved->section_id = section_id_counter;
  saved->read_only = file->state.read_only;
  saved->symbol_count = file->symbol_count;
  saved->start_address = file->start_address;
  saved->build_id = file->build_id;
  saved->cleanup = cleanup;
  if (!give_fresh_section_table(file)) {
    file->section_table = saved->section_table;
    file->sections_first = saved->sections_first;
    file->sections_last = saved->sections_last;
    file->section_count = saved->section_count;
    qel_arena_release_to(file, saved->mark);
    saved->mark = nullptr;
    return false;
  }
  return true;
}

void _qel_reset_for_probe(qel *file, uint32_t saved_id,
                          const qel_saved_state *saved,
                          probe_cleanup cleanup) {
  section_id_counter = saved_id;
  if (cleanup) cleanup(file);
  file->format_data = nullptr;
  file->arch_info = &qel_unknown_arch;
  restore_stream(file, saved);
  file->symbol_count = 0;
  file->start_address = 0;
  file->flags = saved->flags;
  file->state.read_only = 0;
  file->build_id = nullptr;
  qel_clear_sections(file);
}

probe_cleanup _qel_restore_state(qel *file, qel_saved_state *saved) {
  qel_hash_release(&file->section_table);
  file->format_data = saved->format_data;
  file->arch_info = saved->arch_info;
  restore_stream(file, saved);
  file->flags = saved->flags;
  file->section_table = saved->section_table;
  file->sections_first = saved->sections_first;
  file->sections_last = saved->sections_last;
  file->section_count = saved->section_count;
  section_id_counter = saved->section_id;
  file->state.read_only = saved->read_only;
  file->symbol_count = saved->symbol_count;
  file->start_address = saved->start_address;
  file->build_id = saved->build_id;
  qel_arena_release_to(file, saved->mark);
  saved->mark = nullptr;
  return saved->cleanup;
}

void _qel_discard_state(qel *file, qel_saved_state *saved) {
  if (saved->cleanup) {
    void *current = file->format_data;
    file->format_data = saved->format_data;
    saved->cleanup(file);
    file->format_data = current;
  }
  qel_hash_release(&saved->section_table);
  saved->mark = nullptr;
}

// ---- identification ----

namespace {

probe_cleanup probe_with(qel *file, const qel_target_vector *target,
                         qel_format_kind kind) {
  switch (kind) {
    case FORMAT_OBJECT: return target->probe_object(file);
    case FORMAT_ARCHIVE: return target->probe_archive(file);
    case FORMAT_CORE: return target->probe_core(file);
    default: return target->probe_unknown(file);
  }
}

// Priority of a match; an ELF target of priority 1 whose back end names
// an OS ABI ranks 0 on a file with that OS ABI.
unsigned int match_priority(qel *file) {
  const qel_target_vector *t = file->target;
  unsigned int priority = t->probe_priority;
  if (priority == 1 && t->flavour == FLAVOUR_ELF &&
      qel_elf_hooks.backend_osabi && qel_elf_hooks.file_osabi) {
    int osabi = qel_elf_hooks.backend_osabi(t);
    if (osabi > 0) priority = qel_elf_hooks.file_osabi(file) == osabi ? 0 : 1;
  }
  return priority;
}

constexpr int LIST_HALF = QEL_TARGET_COUNT + 1;

}  // namespace

qel_match_choice _qel_choose_match(const qel_target_vector **objects,
                                   int object_count,
                                   unsigned int best_priority, int best_count,
                                   const qel_target_vector *best,
                                   const qel_target_vector *const *archives,
                                   int archive_count,
                                   const qel_target_vector *archive_candidate,
                                   const qel_target_vector *default_target) {
  qel_match_choice choice = {nullptr, false, object_count};
  if (best_count == 1) {
    choice.chosen = best;
  } else if (object_count == 0) {
    if (archive_candidate && archive_candidate == default_target) {
      choice.chosen = archive_candidate;
    } else if (archive_count >= 1) {
      // Archives whose members were all of another format, in probe order.
      for (int i = 0; i < archive_count; ++i) objects[i] = archives[i];
      choice.object_count = archive_count;
      choice.chosen = objects[0];
    }
  } else if (best_count == object_count) {
    choice.ambiguous = true;
  } else {
    for (int i = 0; i < object_count && !choice.chosen; ++i)
      if (objects[i]->probe_priority <= best_priority)
        choice.chosen = objects[i];
    if (!choice.chosen) choice.chosen = objects[object_count - 1];
  }
  return choice;
}

namespace {

// One identification in progress.
struct identification {
  qel *file;
  qel_format_kind kind;
  const char ***matching;
  const qel_target_vector **list = nullptr;  // two halves of LIST_HALF
  bool old_pinned = false;
  uint32_t saved_id = 0;
  const qel_target_vector *initial = nullptr;
  qel_message_list head = {};
  qel_message_list *previous_cache = nullptr;
  qel_saved_state preserve = {};
  qel_saved_state preserve_match = {};
  const qel_target_vector *first_match = nullptr;
  probe_cleanup pending = nullptr;

  bool succeed() {
    if (file->state.direction == OPEN_UPDATE) file->state.output_begun = 1;
    free(list);
    if (preserve_match.mark) _qel_discard_state(file, &preserve_match);
    if (preserve.mark) _qel_discard_state(file, &preserve);
    _qel_restore_message_cache(previous_cache);
    _qel_flush_cached_messages(&head, file->target);
    _qel_classify_lto(file);
    bool ignored;
    _qel_cache_pin(file, old_pinned, &ignored);
    _qel_unlock();
    return true;
  }

  // From step (c) of the failure exit on.
  bool fail_after_list() {
    if (preserve_match.mark) _qel_discard_state(file, &preserve_match);
    if (preserve.mark) _qel_restore_state(file, &preserve);
    _qel_restore_message_cache(previous_cache);
    _qel_flush_cached_messages(&head, QEL_NO_TARGET_YET);
    bool ignored;
    _qel_cache_pin(file, old_pinned, &ignored);
    _qel_unlock();
    return false;
  }

  bool fail() {
    file->target = initial;
    file->state.format = FORMAT_UNKNOWN;
    free(list);
    list = nullptr;
    return fail_after_list();
  }

  void run_pending() {
    if (pending) pending(file);
    pending = nullptr;
  }

  bool seek_start() { return qel_seek_to(file, 0, SEEK_SET) == 0; }

  bool run();
};

bool identification::run() {
  saved_id = section_id_counter;
  initial = file->target;
  file->state.format = kind;
  head = {file, QEL_NO_TARGET_YET, nullptr, nullptr};
  previous_cache = _qel_begin_message_cache(&head);
  if (!_qel_save_state(file, &preserve, nullptr)) return fail();

  // The plugin format gets the first look at a defaulted object.
  if (kind == FORMAT_OBJECT && file->state.target_defaulted &&
      !file->state.linker_input && file->state.plugin_state != 3) {
    if (!seek_start()) return fail();
    if (initial == &plugin_vec) _qel_assertion_failed(__FILE_NAME__, __LINE__);
    file->target = &plugin_vec;
    qel_clear_error();
    if (probe_with(file, &plugin_vec, kind)) return succeed();
    _qel_reset_for_probe(file, saved_id, &preserve, nullptr);
    release_to_mark(file, &preserve.mark);
    file->target = initial;
  }

  // The file's own target.
  const qel_target_vector *excluded = nullptr;
  if (!(file->state.plugin_state == 3 && initial == &plugin_vec)) {
    if (!seek_start()) return fail();
    qel_clear_error();
    probe_cleanup cleanup = probe_with(file, initial, kind);
    if (cleanup) {
      if (!(kind == FORMAT_ARCHIVE && qel_last_error() == QEL_E_MEMBER_FORMAT))
        return succeed();
      pending = cleanup;
    } else {
      if (!file->state.target_defaulted && !file->state.linker_input) {
        qel_set_error(QEL_E_UNRECOGNISED);
        return fail();
      }
      excluded = initial;
    }
  }

  // Scan the list.
  const qel_target_vector **objects = list;
  const qel_target_vector **archives = list + LIST_HALF;
  int object_count = 0, archive_count = 0;
  const qel_target_vector *archive_candidate = nullptr;
  unsigned int best_priority = 256;
  int best_count = 0;
  const qel_target_vector *best = nullptr;
  const qel_target_vector *default_target = qel_default_target();
  for (int i = 0; qel_target_list[i]; ++i) {
    const qel_target_vector *t = qel_target_list[i];
    if (t == &binary_vec || t == excluded) continue;
    if (t == &plugin_vec &&
        (file->state.plugin_state == 3 ||
         (object_count > 0 && file->state.linker_input)))
      continue;
    _qel_reset_for_probe(file, saved_id, &preserve, pending);
    pending = nullptr;
    release_to_mark(file, preserve_match.mark ? &preserve_match.mark
                                              : &preserve.mark);
    file->target = t;
    _qel_forget_target_messages(&head, t);
    if (!seek_start()) return fail();
    qel_clear_error();
    probe_cleanup cleanup = probe_with(file, t, kind);
    if (!cleanup) continue;
    if (kind == FORMAT_ARCHIVE && qel_last_error() == QEL_E_MEMBER_FORMAT) {
      archives[archive_count++] = t;
      if (archive_candidate != default_target) archive_candidate = t;
    } else {
      if (file->target == default_target) return succeed();
      objects[object_count++] = file->target;
      unsigned int priority = match_priority(file);
      if (priority < best_priority) {
        best_priority = priority;
        best_count = 0;
      }
      if (priority == best_priority) {
        best = file->target;
        ++best_count;
      }
    }
    if (!preserve_match.mark) {
      if (!_qel_save_state(file, &preserve_match, cleanup)) {
        cleanup(file);
        return fail();
      }
      first_match = file->target;
    } else {
      pending = cleanup;
    }
  }

  qel_match_choice choice = _qel_choose_match(
      objects, object_count, best_priority, best_count, best, archives,
      archive_count, archive_candidate, default_target);
  const qel_target_vector *chosen = choice.chosen;
  bool ambiguous = choice.ambiguous;
  object_count = choice.object_count;

  if (preserve_match.mark) {
    run_pending();  // the last probe's state is about to be dropped
    pending = _qel_restore_state(file, &preserve_match);
  }

  if (ambiguous) {
    file->target = initial;
    file->state.format = FORMAT_UNKNOWN;
    qel_set_error(QEL_E_AMBIGUOUS);
    if (matching) {
      auto **names = reinterpret_cast<const char **>(list);
      for (int i = 0; i < object_count; ++i) names[i] = objects[i]->name;
      names[object_count] = nullptr;
      *matching = names;
      list = nullptr;
    } else {
      free(list);
      list = nullptr;
    }
    run_pending();
    return fail_after_list();
  }

  if (!chosen) {
    qel_set_error(QEL_E_UNRECOGNISED);
    run_pending();
    return fail();
  }

  file->target = chosen;
  if (chosen == first_match) return succeed();
  _qel_reset_for_probe(file, saved_id, &preserve, pending);
  pending = nullptr;
  release_to_mark(file, &preserve.mark);
  if (!seek_start()) return fail();
  if (!probe_with(file, chosen, kind))
    _qel_assertion_failed(__FILE_NAME__, __LINE__);
  return succeed();
}

}  // namespace

bool qel_identify_format_matches(qel *file, qel_format_kind kind,
                                 const char ***matching) {
  if (matching) *matching = nullptr;
  if (!qel_is_readable(file) || file->state.format > FORMAT_CORE) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  if (file->state.format != FORMAT_UNKNOWN) return file->state.format == kind;

  identification id{file, kind, matching};
  id.list = static_cast<const qel_target_vector **>(
      calloc(2 * LIST_HALF, sizeof(const qel_target_vector *)));
  if (!id.list) {
    qel_set_error(QEL_E_NO_MEMORY);
    return false;
  }
  if (!_qel_cache_pin(file, true, &id.old_pinned)) {
    free(id.list);
    return false;
  }
  if (!_qel_lock()) {
    bool ignored;
    _qel_cache_pin(file, id.old_pinned, &ignored);
    free(id.list);
    return false;
  }
  return id.run();
}

bool qel_identify_format(qel *file, qel_format_kind kind) {
  return qel_identify_format_matches(file, kind, nullptr);
}

void _qel_classify_lto(qel *file) {
  if (file->state.format != FORMAT_OBJECT || file->state.lto_kind != 0 ||
      (file->flags & FILE_DYNAMIC_OBJECT) ||
      (file->target && file->target->flavour == FLAVOUR_ELF &&
       (file->flags & FILE_EXECUTABLE)))
    return;
  unsigned int kind = LTO_PLAIN_OBJECT;
  if (file->sections_first) {
    qel_byte header[8] = {};
    for (asection *s = file->sections_first; s; s = s->next) {
      if (strcmp(s->name, ".gnu_object_only") == 0) {
        file->object_only_section = s;
        kind = LTO_MIXED_OBJECT;
        break;
      }
      if (strcmp(s->name, ".llvm.lto") == 0) {
        kind = LTO_FAT_IR;
        break;
      }
      if (strncmp(s->name, ".gnu.lto_.lto.", 14) == 0 && header[0] == 0 &&
          header[1] == 0 &&
          qel_section_fetch_contents(file, s, header, 0, sizeof header))
        kind = header[4] == 0 ? LTO_FAT_IR : LTO_SLIM_IR;
    }
  } else {
    qel_byte magic[4];
    if (qel_seek_to(file, 0, SEEK_SET) == 0 &&
        qel_read_bytes(magic, 4, file) == 4 && magic[0] == 0x42 &&
        magic[1] == 0x43 && magic[2] == 0xC0 && magic[3] == 0xDE)
      kind = LTO_SLIM_IR;
  }
  file->state.lto_kind = kind;
}
