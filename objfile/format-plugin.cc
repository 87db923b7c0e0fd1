// The "plugin" target: shared-library plugins found in a plugin directory
// relative to the running program, started through their "onload" entry
// with a transfer vector of library services, claim files whose contents
// the library cannot read and supply their symbols.  Recognition is active
// only once a program path, a chosen plugin file or a linker probe is set.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "objfile/qel-archive.h"
#include "objfile/qel-core.h"
#include "objfile/qel-debugfile.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-plugin.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"
#include "objfile/qel-target-stock.h"
#include "objfile/qel-target.h"
#include "support/paths.h"

namespace {

// The probe loads plugins one at a time until one claims the file; during that call the plugin
// hands over its symbols through plugin_add_symbols, which stores them in the file's format_data
// for the symbol readers. Callbacks carry no plugin identity, so the process-wide `current` record
// tells whose hooks and settings are meant and must be set before "onload" runs. A file's
// plugin_state steers the rest: 0 means plugins have not been tried, 1 means claimed, and 3 keeps
// nested identification from trying plugins again. Members of an archive share one counted
// descriptor of the outermost container.
enum list_state { LIST_NOT_BUILT, LIST_EMPTY, LIST_FULL };

// `list` owns the records of plugins that could be loaded, newest first. `current` is the record
// most recently loaded, and it stays set after the plugin has been closed.
struct plugin_state {
  std::string program_path;
  std::string chosen_file;
  qel_linker_probe_fn linker_probe = nullptr;
  qel_plugin_record *list = nullptr;
  list_state state = LIST_NOT_BUILT;
  qel_plugin_record *current = nullptr;
};

// A function-local static is built on first use, so the settings calls work even during the
// start-up of other code.
plugin_state &plugins() {
  static plugin_state state;
  return state;
}

// The fixed sections of claimed files.
asection make_plugin_section(flagword flags) {
  asection s = {};
  s.name = "plug";
  s.flags = flags;
  s.output_section = nullptr;
  return s;
}
// These four sections are shared by all claimed files and hold no contents; they only give a
// symbol a section whose flags tell code, data, zero-filled or common.
asection plugin_text =
    make_plugin_section(SECTION_ALLOCATED | SECTION_LOADED | SECTION_HAS_CONTENTS | SECTION_CODE);
asection plugin_data =
    make_plugin_section(SECTION_ALLOCATED | SECTION_LOADED | SECTION_HAS_CONTENTS | SECTION_DATA);
asection plugin_bss = make_plugin_section(SECTION_ALLOCATED);
asection plugin_common = [] {
  asection s = make_plugin_section(SECTION_COMMON);
  s.name = "COMMON";
  return s;
}();

int plugin_message(int, const char *format, ...) {
  va_list args;
  va_start(args, format);
  fputs("qel plugin: ", stdout);
  vfprintf(stdout, format, args);
  fputc('\n', stdout);
  va_end(args);
  return 0;
}

// Called back from inside "onload", when `current` is the plugin being started. With no current
// plugin the hook is dropped, yet success is returned.
int plugin_register_claim_hook(qel_plugin_claim_fn hook) {
  if (plugins().current) plugins().current->claim = hook;
  return 0;
}

int plugin_register_claim_hook_v2(qel_plugin_claim_v2_fn hook) {
  if (plugins().current) plugins().current->claim_v2 = hook;
  return 0;
}

// Use of this entry is what marks the plugin's symbol types as meaningful;
// _qel_plugin_read_symbols ignores them otherwise.
int plugin_add_symbols_v2(void *handle, int count, const qel_plugin_symbol *symbols) {
  if (plugins().current) plugins().current->gives_symbol_types = true;
  return plugin_add_symbols(handle, count, symbols);
}

// The outermost container that reads through the same stream, with the
// member's offset inside it.
qel *input_container(qel *file, ufile_ptr *offset) {
  return _qel_outermost_container(file, offset);
}

int open_for_plugin(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  // When the process has run out of descriptors, the soft limit is raised to the hard limit and
  // the open tried once more. The raised limit stays in force for the whole process.
  if (fd < 0 && errno == EMFILE) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      if (setrlimit(RLIMIT_NOFILE, &limit) == 0) fd = open(path, O_RDONLY | O_CLOEXEC);
    }
  }
  if (fd < 0)
    _qel_report_error("plugin framework: out of file descriptors. Try using fewer "
                      "objects/archives\n");
  return fd;
}

// A descriptor opened for a stand-alone file is closed at once. For an archive member only the use
// count drops, so the descriptor can serve the next member.
void release_input(qel *file, int fd) {
  qel *outer = input_container(file, nullptr);
  if (outer == file || outer->archive_plugin_fd == -1) {
    close(fd);
    return;
  }
  if (outer->archive_plugin_fd_uses > 0 && --outer->archive_plugin_fd_uses == 0) {
    // The last use leaves a duplicate behind and closes the number the plugin was given. Should
    // dup fail, the field becomes -1 and the next member opens the archive again.
    outer->archive_plugin_fd = dup(fd);
    close(fd);
  }
}

// The table is static, so a plugin may keep the pointer after "onload" returns. The QEL_TV_END
// entry marks its end and must stay last.
const qel_plugin_transfer *transfer_vector() {
  static const qel_plugin_transfer vector[] = {
      {QEL_TV_MESSAGE, reinterpret_cast<void *>(plugin_message)},
      {QEL_TV_REGISTER_CLAIM_HOOK, reinterpret_cast<void *>(plugin_register_claim_hook)},
      {QEL_TV_REGISTER_CLAIM_HOOK_V2, reinterpret_cast<void *>(plugin_register_claim_hook_v2)},
      {QEL_TV_ADD_SYMBOLS, reinterpret_cast<void *>(plugin_add_symbols)},
      {QEL_TV_ADD_SYMBOLS_V2, reinterpret_cast<void *>(plugin_add_symbols_v2)},
      {QEL_TV_END, nullptr},
  };
  return vector;
}

// Lists every regular file of `dir` in listing mode.
void list_directory(const std::string &dir, qel *file) {
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  while (struct dirent *entry = readdir(d)) {
    std::string path = dir + "/" + entry->d_name;
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts. Listing mode always returns
    // false; its result is the record added to the list.
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      plugin_load_and_claim(path.c_str(), nullptr, file, true);
  }
  closedir(d);
}

// Runs once for the process: the state set at the end stops later probes from scanning again, even
// when nothing was found.
void build_list(qel *file) {
  plugin_state &p = plugins();
  static const char *const targets[] = {"/system/usr/lib/qel-plugins",
                                        "/system/usr/bin/../lib/qel-plugins"};
  dev_t first_dev = 0;
  ino_t first_ino = 0;
  for (int i = 0; i < 2; i++) {
    char *dir = program_relative_dir(p.program_path.c_str(), "/system/usr/bin", targets[i]);
    if (!dir) continue;
    struct stat st;
    bool known = stat(dir, &st) == 0;
    // Both relative paths can lead to the same directory, which would list every plugin twice.
    // Device and inode numbers identify it; an inode of zero is not taken as a match.
    if (i == 1 && known && st.st_ino != 0 && st.st_dev == first_dev && st.st_ino == first_ino) {
      free(dir);
      continue;
    }
    if (i == 0 && known) {
      first_dev = st.st_dev;
      first_ino = st.st_ino;
    }
    list_directory(dir, file);
    free(dir);
  }
  p.state = p.list ? LIST_FULL : LIST_EMPTY;
}

// Places a symbol of the object-only section among the plugin sections.
asection *object_only_section_for(const asymbol *symbol) {
  asection *s = symbol->section;
  if (s && (s->flags & SECTION_COMMON)) return &plugin_common;
  if (!s || qel_is_und_section(s)) return QEL_UND_SECTION;
  if (!(symbol->flags & (SYMBOL_GLOBAL | SYMBOL_WEAK | SYMBOL_UNIQUE_GLOBAL))) return nullptr;
  if (s->flags & SECTION_CODE) return &plugin_text;
  if (s->flags & SECTION_LOADED) return &plugin_data;
  return &plugin_bss;
}

// Copies the symbols of the object-only section of `source` into `file`.
void take_object_only_symbols(qel *file, qel *source, qel_plugin_data *data) {
  // The section is extracted to a temporary file, which is opened as an object of its own. This
  // function owns both the file and its name and removes them at the end on success and failure
  // alike.
  char *temp = qel_extract_object_only(source);
  if (!temp) {
    _qel_report_error("%pB: failed to extract object only section: %s", file,
                      qel_error_text(qel_last_error()));
    return;
  }
  qel *object = qel_open_read(temp, nullptr);
  // Set before identification, so that the extracted object is not offered to the plugins in turn.
  if (object) object->state.plugin_state = 3;
  if (!object || !qel_identify_format(object, FORMAT_OBJECT)) {
    _qel_report_error("%pB: failed to open object only section: %s", file,
                      qel_error_text(qel_last_error()));
  } else {
    long bytes = object->target->symbol_table_bytes(object);
    if (bytes < 0) {
      _qel_report_error("%pB: failed to get symbol table in object only section: %s", file,
                        qel_error_text(qel_last_error()));
    } else if (bytes > 0) {
      auto **symbols = static_cast<asymbol **>(qel_heap_alloc(qel_size_type(bytes)));
      long count = symbols ? object->target->read_symbols(object, symbols) : -1;
      // The array goes into the claimed file's arena because it must outlive `object`. It has the
      // size of the full symbol table, which is enough however many symbols are dropped.
      auto **kept = count > 0 ? static_cast<asymbol **>(
                                    qel_arena_alloc(file, qel_size_type(bytes)))
                              : nullptr;
      long n = 0;
      for (long i = 0; kept && i < count; i++) {
        asection *section = object_only_section_for(symbols[i]);
        if (!section) continue;
        // Symbol and name are both copied, since the originals belong to `object`, which is closed
        // below. If memory runs out, the symbols copied so far are kept.
        auto *copy = static_cast<asymbol *>(qel_arena_alloc_zeroed(file, sizeof(asymbol)));
        size_t length = strlen(symbols[i]->name) + 1;
        char *name = static_cast<char *>(qel_arena_alloc(file, length));
        if (!copy || !name) break;
        memcpy(name, symbols[i]->name, length);
        copy->owner = file;
        copy->name = name;
        copy->flags = symbols[i]->flags;
        copy->section = section;
        kept[n++] = copy;
      }
      data->object_only_symbols = kept;
      data->object_only_count = int(n);
      free(symbols);
    }
  }
  if (object) qel_close_file(object);
  unlink(temp);
  free(temp);
}

}  // namespace

// ---- process-wide settings ----

void qel_plugin_note_program_name(const char *path) { plugins().program_path = path ? path : ""; }
void qel_plugin_choose_plugin_file(const char *path) { plugins().chosen_file = path ? path : ""; }
void qel_plugin_install_linker_probe(qel_linker_probe_fn probe) { plugins().linker_probe = probe; }

// Passes 0 to the linker's probe where qel_plugin_probe_object passes 1; without an installed
// probe the answer is false.
bool qel_link_plugin_probe(qel *file) {
  return plugins().linker_probe && plugins().linker_probe(file, 0);
}

// ---- claiming ----

bool qel_plugin_open_input(qel *file, qel_plugin_input_file *input) {
  ufile_ptr offset = 0;
  qel *outer = input_container(file, &offset);
  input->name = outer->filename;
  input->handle = file;
  if (!outer->stream && !qel_cache_open_file(outer)) return false;
  int fd;
  // A stand-alone file always gets a fresh descriptor. A member opens one only if the archive has
  // none yet, and then stores it in the container for the members that follow.
  if (outer == file || outer->archive_plugin_fd == -1) {
    fd = open_for_plugin(outer->filename);
    if (fd < 0) return false;
    if (outer == file) {
      struct stat st;
      if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
      }
      input->fd = fd;
      input->offset = 0;
      input->filesize = st.st_size;
      return true;
    }
    outer->archive_plugin_fd = fd;
    outer->archive_plugin_fd_uses = 0;
  }
  outer->archive_plugin_fd_uses++;
  // The member's size comes from its parsed archive header, as fstat on the shared descriptor
  // would give the size of the whole archive.
  auto *md = static_cast<const qel_member_data *>(file->member_data);
  input->fd = outer->archive_plugin_fd;
  input->offset = int64_t(offset);
  input->filesize = md ? int64_t(md->parsed_size) : 0;
  return true;
}

// Without a file there is no container to consult, so the descriptor is simply closed.
void qel_plugin_close_input(qel *file, int fd) {
  if (!file) {
    close(fd);
    return;
  }
  release_input(file, fd);
}

// Loads one plugin, given by `record` or, when that is null, by `path`, and returns true only if
// it claims the file. Each exit after a successful dlopen closes the library again, so "onload"
// runs anew for every file and the hooks have to be registered each time.
bool plugin_load_and_claim(const char *path, qel_plugin_record *record, qel *file,
                           bool listing_only) {
  plugin_state &p = plugins();
  // Clears what the previous plugin registered, so that no hook from a library already closed can
  // be called. This also resets the record when the same plugin is loaded again.
  if (p.current) {
    p.current->claim = nullptr;
    p.current->claim_v2 = nullptr;
    p.current->gives_symbol_types = false;
  }
  const char *library = record ? record->path : path;
  void *handle = dlopen(library, RTLD_NOW);
  if (!handle) {
    if (!listing_only)
      _qel_report_error("Failed to load plugin '%s', reason: %s\n", library, dlerror());
    return false;
  }
  // A null record means a plugin seen for the first time. It gets a record with its own copy of
  // the path at the head of the list, so later probes visit plugins in the reverse of the order
  // found.
  if (!record) {
    record = static_cast<qel_plugin_record *>(calloc(1, sizeof(qel_plugin_record)));
    char *copy = record ? strdup(path) : nullptr;
    if (!copy) {
      free(record);
      dlclose(handle);
      qel_set_error(QEL_E_NO_MEMORY);
      return false;
    }
    record->path = copy;
    record->next = p.list;
    p.list = record;
  }
  // Must precede the call of "onload", whose registration callbacks store their hooks in the
  // current record.
  p.current = record;
  // Listing only proves that the library can be loaded; "onload" is not called and nothing is
  // claimed.
  if (listing_only) {
    dlclose(handle);
    return false;
  }
  auto onload = reinterpret_cast<int (*)(const qel_plugin_transfer *)>(dlsym(handle, "onload"));
  if (!onload || onload(transfer_vector()) != 0) {
    dlclose(handle);
    return false;
  }
  // Set before the claim hook runs: plugin_add_symbols may identify the same file again from
  // inside it, and state 3 makes that nested probe decline. It also remains if no plugin claims
  // the file, so a later probe does not repeat the search.
  file->state.plugin_state = 3;
  // The plain hook is required even from a plugin that also registered the second version, which
  // is preferred below when present.
  if (!record->claim) {
    dlclose(handle);
    return false;
  }
  qel_plugin_input_file input = {};
  if (!qel_plugin_open_input(file, &input)) {
    dlclose(handle);
    return false;
  }
  int claimed = 0;
  if (record->claim_v2)
    record->claim_v2(&input, &claimed, 0);
  else
    record->claim(&input, &claimed);
  release_input(file, input.fd);
  dlclose(handle);
  if (!claimed) return false;
  file->state.plugin_state = 1;
  return true;
}

// An installed linker probe decides alone. Otherwise a chosen plugin file takes precedence over
// the directory search, which needs the program path to locate its directories.
probe_cleanup qel_plugin_probe_object(qel *file) {
  plugin_state &p = plugins();
  if (p.linker_probe) return p.linker_probe(file, 1) ? _qel_no_cleanup : nullptr;
  if (file->state.plugin_state == 0) {
    if (!p.chosen_file.empty()) {
      // On the first call the list is empty, so a record is made from the chosen path; later calls
      // pass the head of the list and reuse its record.
      if (!plugin_load_and_claim(p.chosen_file.c_str(), p.list, file, false)) {
        qel_set_error(QEL_E_WRONG_FORMAT);
        return nullptr;
      }
    } else {
      if (p.program_path.empty()) {
        qel_set_error(QEL_E_WRONG_FORMAT);
        return nullptr;
      }
      if (p.state == LIST_NOT_BUILT) build_list(file);
      // The loop ends at the first claim. A plugin that fails to load or declines just passes the
      // file on to the next.
      for (qel_plugin_record *r = p.list; r; r = r->next)
        if (plugin_load_and_claim(nullptr, r, file, false)) break;
    }
  }
  if (file->state.plugin_state == 1) return _qel_no_cleanup;
  qel_set_error(QEL_E_WRONG_FORMAT);
  return nullptr;
}

// Called by the plugin from its claim hook; `handle` is the file that qel_plugin_open_input put
// into the input record. Zero is returned even if the object-only part cannot be read, since the
// plugin's own symbols are already stored by then.
int plugin_add_symbols(void *handle, int count, const qel_plugin_symbol *symbols) {
  qel *file = static_cast<qel *>(handle);
  auto *data = static_cast<qel_plugin_data *>(qel_arena_alloc_zeroed(file, sizeof(qel_plugin_data)));
  if (!data) return 3;
  data->plugin_count = count;
  data->plugin_symbols = symbols;
  file->format_data = data;

  qel *source = nullptr;
  bool reopened = false;
  // A file inside a container, or one that already has sections, is identified in place. Any other
  // file is opened a second time by name, leaving the claimed one untouched apart from the LTO
  // kind copied back to it.
  if (file->sections_first || file->container) {
    if (file->state.plugin_state != 3) _qel_assertion_failed(__FILE_NAME__, __LINE__);
    if (!qel_identify_format(file, FORMAT_OBJECT))
      _qel_report_error("%pB: invalid file to extract object only section: %s", file,
                        qel_error_text(qel_last_error()));
    else
      source = file;
  } else {
    source = qel_open_read(file->filename, nullptr);
    if (!source) {
      _qel_report_error("%s: failed to open to extract object only section: %s",
                        file->filename, qel_error_text(qel_last_error()));
    } else {
      source->state.plugin_state = 3;
      if (qel_identify_format(source, FORMAT_OBJECT)) {
        file->state.lto_kind = source->state.lto_kind;
        reopened = true;
      } else {
        qel_close_file(source);
        source = nullptr;
      }
    }
  }
  if (source && source->state.lto_kind == LTO_MIXED_OBJECT &&
      (source->flags & FILE_HAS_SYMBOLS))
    take_object_only_symbols(file, source, data);
  // Closed only after its symbols have been taken, and only if it is the second handle; `source`
  // may otherwise be the claimed file itself.
  if (reopened) qel_close_file(source);
  if (data->plugin_count + data->object_only_count > 0) file->flags |= FILE_HAS_SYMBOLS;
  return 0;
}

// ---- symbols ----

long _qel_plugin_symbol_table_bytes(qel *file) {
  auto *data = static_cast<qel_plugin_data *>(file->format_data);
  // The extra slot below is for the null that ends the array: 3 plugin symbols and 2 object-only
  // ones need 6 pointers. A file without plugin data still needs one.
  long count = data ? long(data->plugin_count) + data->object_only_count : 0;
  if (count < 0) _qel_assertion_failed(__FILE_NAME__, __LINE__);
  return (count + 1) * long(sizeof(asymbol *));
}

long _qel_plugin_read_symbols(qel *file, asymbol **array) {
  auto *data = static_cast<qel_plugin_data *>(file->format_data);
  if (!data) {
    array[0] = nullptr;
    return 0;
  }
  // The flag belongs to the current plugin rather than to the file, and it is cleared whenever
  // another plugin load begins.
  bool typed = plugins().current && plugins().current->gives_symbol_types;
  long n = 0;
  for (int i = 0; i < data->plugin_count; i++) {
    const qel_plugin_symbol &ps = data->plugin_symbols[i];
    auto *s = static_cast<asymbol *>(qel_arena_alloc_zeroed(file, sizeof(asymbol)));
    if (!s) break;
    s->owner = file;
    s->name = ps.name;
    switch (ps.definition) {
      case QEL_PLUGIN_DEF:
      case QEL_PLUGIN_WEAK_DEF:
        s->flags = SYMBOL_GLOBAL | (ps.definition == QEL_PLUGIN_WEAK_DEF ? flagword(SYMBOL_WEAK) : 0);
        s->section = &plugin_text;
        // Definitions count as code unless the plugin supplies types. A data symbol goes to
        // plugin_bss if its section kind is bss and to plugin_data otherwise.
        if (typed && ps.symbol_type == QEL_PLUGIN_TYPE_DATA)
          s->section = ps.section_kind == QEL_PLUGIN_SECTION_BSS ? &plugin_bss : &plugin_data;
        break;
      case QEL_PLUGIN_UNDEF:
      case QEL_PLUGIN_WEAK_UNDEF:
        s->flags = SYMBOL_GLOBAL | (ps.definition == QEL_PLUGIN_WEAK_UNDEF ? flagword(SYMBOL_WEAK) : 0);
        s->section = QEL_UND_SECTION;
        break;
      case QEL_PLUGIN_COMMON:
        s->flags = SYMBOL_GLOBAL;
        s->section = &plugin_common;
        break;
      // An unknown definition kind is reported but still yields a symbol, undefined and without
      // flags, so the numbering of the others does not shift.
      default:
        _qel_assertion_failed(__FILE_NAME__, __LINE__);
        s->flags = 0;
        s->section = QEL_UND_SECTION;
        break;
    }
    array[n++] = s;
  }
  // Object-only symbols follow the plugin's own and are shared pointers: repeated reads return the
  // same objects, while plugin symbols are allocated anew each time.
  for (int i = 0; i < data->object_only_count; i++) array[n++] = data->object_only_symbols[i];
  array[n] = nullptr;
  return n;
}

asymbol *_qel_plugin_new_symbol(qel *file) {
  auto *s = static_cast<asymbol *>(qel_arena_alloc_zeroed(file, sizeof(asymbol)));
  if (s) s->owner = file;
  return s;
}

namespace {

// The assert functions from here on fill slots that should not be reached for a claimed file; each
// reports the call and then returns a harmless value, so the caller can go on.
void assert_show_symbol(qel *, void *, asymbol *, int) {
  _qel_assertion_failed(__FILE_NAME__, __LINE__);
}
void describe_symbol(qel *, asymbol *symbol, qel_symbol_info *info) {
  qel_fill_symbol_info(symbol, info);
}
// A claimed file has no format data of its own to copy.
bool assert_true_copy(qel *, qel *) {
  _qel_assertion_failed(__FILE_NAME__, __LINE__);
  return true;
}
bool assert_true_copy_section(qel *, asection *, qel *, asection *, qel_link_info *) {
  QEL_ASSERT_FAILED();
  return true;
}
bool assert_true_copy_symbol(qel *, asymbol *, qel *, asymbol *) {
  QEL_ASSERT_FAILED();
  return true;
}
// A claimed file is never a core file.
char *assert_core_command(qel *) {
  QEL_ASSERT_FAILED();
  return nullptr;
}
int assert_core_number(qel *) {
  QEL_ASSERT_FAILED();
  return 0;
}
int headers_size(qel *, qel_link_info *) {
  _qel_assertion_failed(__FILE_NAME__, __LINE__);
  return 0;
}

// Later assignments win, so the individual slots that follow a group helper must stay after it or
// the helper could overwrite them.
constexpr qel_target_vector make_plugin_vec() {
  qel_target_vector v = qel_stock_vector("plugin", FLAVOUR_UNKNOWN, QEL_ENDIAN_LITTLE, 255);
  v.allowed_file_flags = 0x1ff;
  v.allowed_section_flags = 0x177;
  v.symbol_prefix_char = 0;
  v.member_name_pad_char = '/';
  v.member_name_max = 15;
  v.probe_object = qel_plugin_probe_object;
  v.copy_file_private = assert_true_copy;
  v.copy_section_private = assert_true_copy_section;
  v.copy_symbol_private = assert_true_copy_symbol;
  v.print_file_private = [](qel *, void *) {
    _qel_assertion_failed(__FILE_NAME__, __LINE__);
    return true;
  };
  v.core_command = assert_core_command;
  v.core_signal = assert_core_number;
  v.core_process_id = assert_core_number;
  v.core_matches_program = _qel_generic_core_matches_program;
  qel_no_archive_slots(v);
  // Finds no member header, so a claimed file is never walked as an archive through this slot.
  v.read_member_header = [](qel *) -> void * { return nullptr; };
  v.symbol_table_bytes = _qel_plugin_symbol_table_bytes;
  v.read_symbols = _qel_plugin_read_symbols;
  v.new_symbol = _qel_plugin_new_symbol;
  v.show_symbol = assert_show_symbol;
  v.describe_symbol = describe_symbol;
  qel_plain_symbol_slots(v);
  v.local_label_test = _qel_symless_local_label_test;
  v.headers_size = headers_size;
  qel_fill_generic_link_slots(v);
  return v;
}

}  // namespace

constinit const qel_target_vector plugin_vec = make_plugin_vec();
