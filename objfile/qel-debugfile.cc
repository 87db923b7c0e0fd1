// Separate debug files: reading the debug-link, alternate-link and
// build-identifier sections, the CRC-32 of candidate files, the search
// over the fixed list of places, writing a debug-link section, and the
// extraction of an object-only section into a temporary file.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "objfile/qel-core.h"
#include "objfile/qel-debugfile.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "objfile/qel-section.h"
#include "objfile/qel-target.h"
#include "objfile/qel-util.h"
#include "support/paths.h"

namespace {

// Three finders share one search: a name callback derives a name from a section of the file, the
// search builds candidate paths from it, and a check callback accepts or rejects them in order.
// One untyped data pointer ties the callbacks together, since the name step stores the CRC or
// identifier that the check step compares. Writing goes the other way: qel_add_debuglink_section
// sizes the section, and qel_fill_debuglink_section later stores the name and CRC in that layout.
// Returned names are heap text for the caller to free, while build identifiers come from the
// file's arena.
constexpr size_t CRC_BLOCK = 8192;

struct crc_table {
  uint32_t entries[256];
  constexpr crc_table() : entries() {
    // Entry n is the remainder of the single byte n under the bit-reversed CRC-32 polynomial. For
    // n = 128, seven steps shift the bit down to 1 and the eighth meets an odd value, so entry 128
    // is 0xedb88320 itself.
    for (uint32_t n = 0; n < 256; n++) {
      uint32_t c = n;
      for (int k = 0; k < 8; k++) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      entries[n] = c;
    }
  }
};
constexpr crc_table crc32_table;
static_assert(crc32_table.entries[1] == 0x77073096u);

// CRC-32 of a whole file read in blocks; false when it does not open.
bool crc_of_file(const char *path, uint32_t *crc) {
  FILE *stream = qel_fopen_cloexec(path, "r");
  if (!stream) return false;
  qel_byte buffer[CRC_BLOCK];
  // Starting from 0 and passing each result back in gives the same CRC as one call over the whole
  // file, whatever the block size.
  uint32_t c = 0;
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, stream)) > 0)
    c = qel_crc32_update(c, buffer, long(n));
  fclose(stream);
  *crc = c;
  return true;
}

// The section's whole contents in a heap buffer, or NULL.
qel_byte *section_contents(qel *file, asection *section) {
  qel_byte *contents = nullptr;
  if (!qel_malloc_and_get_section(file, section, &contents)) {
    free(contents);
    return nullptr;
  }
  return contents;
}

// Adapts qel_alt_debuglink_info to the name callback. The contents buffer begins with the name, so
// it can be returned as it is; the identifier is dropped because this search tests just for
// existence.
char *alt_link_name(qel *file, void *) {
  qel_size_type length;
  qel_byte *build_id = nullptr;
  char *name = qel_alt_debuglink_info(file, &length, &build_id);
  free(build_id);
  return name;
}

char *heap_copy(const std::string &text) {
  char *copy = static_cast<char *>(malloc(text.size() + 1));
  if (!copy) {
    qel_set_error(QEL_E_NO_MEMORY);
    return nullptr;
  }
  memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

// The complement on entry undoes the one on exit, which is what makes chained calls continue a
// single CRC. A length of zero or less leaves the value unchanged.
uint32_t qel_crc32_update(uint32_t previous, const qel_byte *buffer, long length) {
  if (length <= 0) return previous;
  uint32_t c = ~previous;
  for (long i = 0; i < length; i++)
    c = crc32_table.entries[(c ^ buffer[i]) & 0xff] ^ (c >> 8);
  return ~c;
}

char *_qel_debuglink_info(qel *file, void *crc_out) {
  if (!file || !crc_out) {
    _qel_assertion_failed(__FILE_NAME__, __LINE__);
    return nullptr;
  }
  asection *section = qel_section_named(file, ".gnu_debuglink");
  if (!section || !(section->flags & SECTION_HAS_CONTENTS) || section->size < 8)
    return nullptr;
  qel_byte *contents = section_contents(file, section);
  if (!contents) return nullptr;
  qel_size_type size = section->size;
  qel_size_type length = strnlen(reinterpret_cast<char *>(contents), size);
  // The CRC sits at the next multiple of four after the name and its NUL. A 9-byte name gives 8 +
  // 4 = 12, so the section needs 16 bytes. A name without a NUL has length equal to size, which
  // puts the CRC past the end and fails the check below.
  qel_size_type crc_at = (length & ~qel_size_type(3)) + 4;
  if (size < crc_at + 4) {
    free(contents);
    return nullptr;
  }
  *static_cast<uint32_t *>(crc_out) = uint32_t(file->target->data_get32(contents + crc_at));
  return reinterpret_cast<char *>(contents);
}

char *qel_debuglink_info(qel *file, uint32_t *crc) { return _qel_debuglink_info(file, crc); }

char *qel_alt_debuglink_info(qel *file, qel_size_type *length, qel_byte **build_id) {
  if (!file || !length || !build_id) {
    _qel_assertion_failed(__FILE_NAME__, __LINE__);
    return nullptr;
  }
  asection *section = qel_section_named(file, ".gnu_debugaltlink");
  if (!section || !(section->flags & SECTION_HAS_CONTENTS) || section->size < 8)
    return nullptr;
  qel_byte *contents = section_contents(file, section);
  if (!contents) return nullptr;
  // The name ends at its NUL, which must lie inside the section, and an
  // identifier must follow it.
  qel_size_type size = section->size;
  qel_size_type name_length = strnlen(reinterpret_cast<char *>(contents), size);
  // This rejects both a name without a NUL and a NUL that is the last byte. With 28 bytes and a
  // 7-byte name, 28 - 7 - 1 = 20 bytes of identifier remain.
  if (name_length + 1 >= size) {
    free(contents);
    return nullptr;
  }
  qel_size_type id_length = size - name_length - 1;
  auto *id = static_cast<qel_byte *>(qel_heap_alloc(id_length));
  if (!id) {
    free(contents);
    return nullptr;
  }
  memcpy(id, contents + name_length + 1, id_length);
  *build_id = id;
  *length = id_length;
  return reinterpret_cast<char *>(contents);
}

const qel_build_ident *qel_get_build_id(qel *file) {
  // An identifier found earlier is reused, so the section is parsed once per file after a success.
  // Failures are not remembered and parse again.
  if (file->build_id && file->build_id->size) return file->build_id;
  asection *section = qel_section_named(file, ".note.gnu.build-id");
  if (!section || !(section->flags & SECTION_HAS_CONTENTS)) {
    qel_set_error(QEL_E_NO_DEBUG_SECTION);
    return nullptr;
  }
  // This floor also guarantees that the 12 header bytes and the 4 name bytes read below lie inside
  // the buffer.
  if (section->size <= 35) {
    qel_set_error(QEL_E_INVALID_OP);
    return nullptr;
  }
  qel_byte *contents = section_contents(file, section);
  if (!contents) return nullptr;
  const qel_target_vector *t = file->target;
  uint64_t name_size = t->header_get32(contents);
  uint64_t desc_size = t->header_get32(contents + 4);
  uint64_t type = t->header_get32(contents + 8);
  // The descriptor follows the 12-byte header and the name padded to four bytes. With name_size 4
  // and desc_size 20 the sum is 12 + 4 + 20 = 36, which must fit in the section. Fixing name_size
  // at 4 is what makes the constant offset 16 in the copy correct.
  bool ok = desc_size != 0 && desc_size <= 0x7ffffffe && type == 3 && name_size == 4 &&
            memcmp(contents + 12, "GNU", 3) == 0 &&
            12 + ((name_size + 3) & ~uint64_t(3)) + desc_size <= section->size;
  if (!ok) {
    free(contents);
    qel_set_error(QEL_E_INVALID_OP);
    return nullptr;
  }
  // The identifier's bytes follow the struct in one arena block, so callers must not free the
  // result.
  auto *id = static_cast<qel_build_ident *>(
      qel_arena_alloc(file, sizeof(qel_build_ident) + desc_size));
  if (id) {
    id->size = desc_size;
    memcpy(id->data, contents + 16, desc_size);
    file->build_id = id;
  }
  free(contents);
  return id;
}

bool _qel_check_crc_candidate(const char *path, void *expected) {
  uint32_t crc;
  return crc_of_file(path, &crc) && crc == *static_cast<uint32_t *>(expected);
}

bool _qel_check_exists(const char *path, void *) {
  FILE *stream = qel_fopen_cloexec(path, "r");
  if (!stream) return false;
  fclose(stream);
  return true;
}

char *_qel_build_id_name(qel *file, void *identifier_out) {
  if (!file || !file->filename || !identifier_out) {
    qel_set_error(QEL_E_INVALID_OP);
    return nullptr;
  }
  const qel_build_ident *id = qel_get_build_id(file);
  if (!id) return nullptr;
  std::string text = ".build-id/";
  char hex[3];
  // The first byte becomes a directory of its own: bytes ab cd ef give ".build-id/ab/cdef.debug".
  for (uint64_t i = 0; i < id->size; i++) {
    snprintf(hex, sizeof hex, "%02x", id->data[i]);
    text += hex;
    if (i == 0) text += '/';
  }
  text += ".debug";
  *static_cast<const qel_build_ident **>(identifier_out) = id;
  return heap_copy(text);
}

bool _qel_check_build_id_candidate(const char *path, void *identifier) {
  if (!path || !identifier) {
    _qel_assertion_failed(__FILE_NAME__, __LINE__);
    return false;
  }
  // The pointer is read through the caller's variable, which _qel_build_id_name filled in during
  // the same search.
  const auto *wanted = *static_cast<const qel_build_ident **>(identifier);
  qel *candidate = _qel_fopen(path, nullptr, "r", -1);
  if (!candidate) return false;
  bool same = false;
  if (qel_identify_format(candidate, FORMAT_OBJECT)) {
    const qel_build_ident *id = qel_get_build_id(candidate);
    same = id && wanted && id->size == wanted->size &&
           memcmp(id->data, wanted->data, id->size) == 0;
  }
  // The comparison has to be finished by now, because the candidate's identifier was allocated
  // from the candidate's own arena.
  qel_close_file(candidate);
  return same;
}

char *_qel_find_separate_debug_file(qel *file, const char *debug_directory,
                                    bool use_directories, qel_debug_name_fn name,
                                    qel_debug_check_fn check, void *data) {
  if (!file) {
    _qel_assertion_failed(__FILE_NAME__, __LINE__);
    return nullptr;
  }
  if (!file->filename) {
    qel_set_error(QEL_E_INVALID_OP);
    return nullptr;
  }
  // The name callback must run before any check, since it also fills in data for the check
  // callback.
  char *base_text = name(file, data);
  if (!base_text) return nullptr;
  std::string base = base_text;
  free(base_text);
  if (base.empty()) {
    qel_set_error(QEL_E_NO_DEBUG_SECTION);
    return nullptr;
  }
  std::string filename = file->filename;
  std::string dir;
  if (use_directories) {
    size_t slash = filename.rfind('/');
    if (slash != std::string::npos) dir = filename.substr(0, slash + 1);
  }
  std::string canon;
  // The directory is resolved separately from the name as given: dir keeps the caller's spelling
  // for places beside the file, while canon is used under the debug roots. If the path cannot be
  // resolved, canon stays empty.
  if (char *real = canonical_path(file->filename)) {
    canon = real;
    free(real);
    size_t slash = canon.rfind('/');
    canon = slash == std::string::npos ? "" : canon.substr(0, slash + 1);
  }
  std::string debug_dir = debug_directory ? debug_directory : ".";
  const std::string middle = use_directories ? canon : "/";

  std::string last = debug_dir;
  // With "/dbg" and a canon of "/opt/app/" the slash already comes from canon. In a
  // build-identifier search canon is not appended, so the slash is added here.
  if (debug_dir.size() > 1 && debug_dir.back() != '/' &&
      (!use_directories || canon.empty() || canon[0] != '/'))
    last += '/';
  if (use_directories) last += canon;
  // Order decides which file wins. For /opt/app/prog, name prog.debug and directory /dbg, the
  // places are /opt/app/prog.debug, /opt/app/.debug/prog.debug, /usr/lib/debug/opt/app/prog.debug,
  // /usr/lib/debug/usr/opt/app/prog.debug and /dbg/opt/app/prog.debug.
  const std::string candidates[] = {
      dir + base,
      dir + ".debug/" + base,
      "/usr/lib/debug" + middle + base,
      "/usr/lib/debug/usr" + middle + base,
      last + base,
  };
  for (const std::string &candidate : candidates)
    if (check(candidate.c_str(), data)) return heap_copy(candidate);
  return nullptr;
}

char *qel_find_debug_file_by_link(qel *file, const char *debug_directory) {
  uint32_t crc = 0;
  return _qel_find_separate_debug_file(file, debug_directory, true, _qel_debuglink_info,
                                       _qel_check_crc_candidate, &crc);
}

char *qel_find_alt_debug_file(qel *file, const char *debug_directory) {
  return _qel_find_separate_debug_file(file, debug_directory, true, alt_link_name,
                                       _qel_check_exists, nullptr);
}

// Directories are switched off because the name derives from the identifier, not from where the
// file lies.
char *qel_find_debug_file_by_build_id(qel *file, const char *debug_directory) {
  const qel_build_ident *id = nullptr;
  return _qel_find_separate_debug_file(file, debug_directory, false, _qel_build_id_name,
                                       _qel_check_build_id_candidate, &id);
}

asection *qel_add_debuglink_section(qel *output, const char *debug_file) {
  if (!output || !debug_file || qel_section_named(output, ".gnu_debuglink")) {
    qel_set_error(QEL_E_INVALID_OP);
    return nullptr;
  }
  asection *section = qel_new_section_with_flags(
      output, ".gnu_debuglink", SECTION_HAS_CONTENTS | SECTION_READ_ONLY | SECTION_DEBUG_INFO);
  if (!section) return nullptr;
  // The size must equal what qel_fill_debuglink_section stores, so both calls need the same base
  // name. For "foo.debug" it is 8 + 8 = 16 bytes.
  section->size = (strlen(path_base_name(debug_file)) & ~size_t(3)) + 8;
  section->alignment_power = 2;
  return section;
}

bool qel_fill_debuglink_section(qel *output, asection *section, const char *debug_file) {
  if (!output || !section || !debug_file) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  // The CRC is taken from the debug file as it is on disk now, so that file must already be
  // complete; a later change would make _qel_check_crc_candidate reject it.
  uint32_t crc;
  if (!crc_of_file(debug_file, &crc)) {
    qel_set_error(QEL_E_SYSCALL);
    return false;
  }
  const char *base = path_base_name(debug_file);
  size_t length = strlen(base);
  size_t crc_at = (length & ~size_t(3)) + 4;
  // Zeroed memory supplies the name's NUL and the padding up to the CRC.
  auto *contents = static_cast<qel_byte *>(qel_heap_alloc_zeroed(crc_at + 4));
  if (!contents) return false;
  memcpy(contents, base, length);
  output->target->data_put32(crc, contents + crc_at);
  bool ok = qel_section_store_contents(output, section, contents, 0, crc_at + 4);
  free(contents);
  return ok;
}

// On success the temporary file stays on disk and the caller gets its heap name; on failure the
// file is removed and the name freed. An empty section gives an empty file and still succeeds.
char *qel_extract_object_only(qel *file) {
  char *name = create_temp_file(".obj-only.o");
  if (!name) return nullptr;
  FILE *out = fopen(name, "w");
  if (!out) {
    qel_set_error(QEL_E_SYSCALL);
    unlink(name);
    free(name);
    return nullptr;
  }
  qel_byte *contents = nullptr;
  asection *section = file->object_only_section;
  bool ok = section && qel_read_whole_section(file, section, &contents);
  if (!section) qel_set_error(QEL_E_NO_CONTENTS);
  if (ok && section->size && fwrite(contents, 1, section->size, out) != section->size) {
    qel_set_error(QEL_E_SYSCALL);
    ok = false;
  }
  free(contents);
  // Buffered data may reach the disk only at this point, so a failed close counts as a failed
  // write. Testing ok keeps an earlier error code from being overwritten.
  if (fclose(out) != 0 && ok) {
    qel_set_error(QEL_E_SYSCALL);
    ok = false;
  }
  if (!ok) {
    unlink(name);
    free(name);
    return nullptr;
  }
  return name;
}
