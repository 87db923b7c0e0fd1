// The "binary" target: a file read as raw bytes (one ".data" section and
// three symbols naming its start, end and size), and written as a memory
// image with every loadable section at its load address relative to the
// lowest one.  Identification never picks it; callers name it.
#include <sys/stat.h>

#include <cstring>

#include "objfile/qel-link-generic.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"
#include "objfile/qel-target-stock.h"
#include "objfile/qel-target.h"
#include "support/char-tables.h"

// Prefix of the symbol names instead of "_binary_<file name>"; none here.
const char *binary_symbol_prefix = nullptr;

probe_cleanup binary_probe_object(qel *file) {
  if (file->state.target_defaulted) {
    qel_set_error(QEL_E_WRONG_FORMAT);
    return nullptr;
  }
  file->symbol_count = 3;
  struct stat status;
  if (qel_stat(file, &status) != 0) {
    qel_set_error(QEL_E_SYSCALL);
    return nullptr;
  }
  asection *section = qel_new_section_with_flags(
      file, ".data",
      SECTION_ALLOCATED | SECTION_LOADED | SECTION_DATA | SECTION_HAS_CONTENTS);
  if (!section) return nullptr;
  section->vma = 0;
  section->size = status.st_size;
  section->file_position = 0;
  file->format_data = section;
  return _qel_no_cleanup;
}

bool binary_init_object(qel *) { return true; }

bool binary_read_section_contents(qel *file, asection *section, void *buffer,
                                  file_ptr offset, qel_size_type count) {
  if (qel_seek_to(file, section->file_position + offset, SEEK_SET) != 0)
    return false;
  return qel_read_bytes(buffer, count, file) == count;
}

long binary_symbol_table_bytes(qel *) { return 4 * sizeof(asymbol *); }

// "_binary_<file name>_<suffix>" (or "<prefix>_<suffix>") in the arena,
// with every byte that is no letter or digit turned into '_'.
const char *binary_symbol_name(qel *file, const char *suffix) {
  const char *first = binary_symbol_prefix ? binary_symbol_prefix : "_binary_";
  const char *second =
      binary_symbol_prefix ? "" : (file->filename ? file->filename : "");
  size_t length = strlen(first) + strlen(second) + strlen(suffix) + 2;
  char *name = static_cast<char *>(qel_arena_alloc(file, length));
  if (!name) return "";
  snprintf(name, length, "%s%s_%s", first, second, suffix);
  for (char *p = name; *p; p++)
    if (!char_has_class(*p, CHAR_ALNUM)) *p = '_';
  return name;
}

long binary_read_symbols(qel *file, asymbol **array) {
  asection *section = static_cast<asection *>(file->format_data);
  if (!section) {  // a file being written has no symbols to read
    qel_set_error(QEL_E_INVALID_OP);
    return -1;
  }
  asymbol *symbols =
      static_cast<asymbol *>(qel_arena_alloc_zeroed(file, 3 * sizeof(asymbol)));
  if (!symbols) return -1;
  const char *suffixes[3] = {"start", "end", "size"};
  for (int i = 0; i < 3; i++) {
    asymbol &s = symbols[i];
    s.owner = file;
    s.name = binary_symbol_name(file, suffixes[i]);
    s.value = i == 0 ? 0 : section->size;
    s.flags = SYMBOL_GLOBAL;
    s.section = i == 2 ? QEL_ABS_SECTION : section;
    array[i] = &s;
  }
  array[3] = nullptr;
  return 3;
}

void binary_describe_symbol(qel *, asymbol *symbol, qel_symbol_info *info) {
  qel_fill_symbol_info(symbol, info);
}

namespace {

bool loadable_with_contents(const asection *s) {
  constexpr flagword wanted =
      SECTION_ALLOCATED | SECTION_LOADED | SECTION_HAS_CONTENTS;
  return (s->flags & wanted) == wanted && !(s->flags & SECTION_NEVER_LOAD) &&
         s->size != 0;
}

// Places every section by its load address relative to the lowest one.
void lay_out(qel *file) {
  bool found = false;
  qel_vma low = 0;
  for (asection *s = file->sections_first; s; s = s->next)
    if (loadable_with_contents(s) && (!found || s->lma < low)) {
      low = s->lma;
      found = true;
    }
  for (asection *s = file->sections_first; s; s = s->next) {
    s->file_position =
        file_ptr(s->lma - low) * file_ptr(qel_octets_per_byte_of(file, s));
    if ((s->flags & SECTION_ALLOCATED) && (s->flags & SECTION_HAS_CONTENTS) &&
        !(s->flags & SECTION_NEVER_LOAD) && s->size != 0 &&
        s->file_position < 0)
      _qel_report_error(
          "warning: writing section `%pA' at huge (ie negative) file offset",
          s);
  }
  file->state.output_begun = 1;
}

}  // namespace

bool binary_write_section_contents(qel *file, asection *section,
                                   const void *data, file_ptr offset,
                                   qel_size_type count) {
  if (count == 0) return true;
  if (!file->state.output_begun) lay_out(file);
  if (!(section->flags & (SECTION_ALLOCATED | SECTION_LOADED)) ||
      (section->flags & SECTION_NEVER_LOAD))
    return true;
  return _qel_default_write_section(file, section, data, offset, count);
}

namespace {

constexpr qel_target_vector make_binary_vec() {
  qel_target_vector v =
      qel_stock_vector("binary", FLAVOUR_UNKNOWN, QEL_ENDIAN_UNKNOWN, 255);
  v.allowed_file_flags = FILE_EXECUTABLE;
  v.allowed_section_flags = SECTION_ALLOCATED | SECTION_LOADED | SECTION_CODE |
                            SECTION_DATA | SECTION_ROM | SECTION_HAS_CONTENTS;
  v.symbol_prefix_char = 0;
  v.member_name_pad_char = ' ';
  v.member_name_max = 16;

  v.probe_object = binary_probe_object;
  v.init_object = binary_init_object;
  v.write_object = _qel_stub_true;  // the section writes made the file
  v.read_section_contents = binary_read_section_contents;

  // Archive slots of a format without archives.
  v.build_long_names = _qel_stub_true;
  v.shorten_member_name = _qel_stub_true;
  v.write_archive_index = _qel_stub_true;

  v.symbol_table_bytes = binary_symbol_table_bytes;
  v.read_symbols = binary_read_symbols;
  v.new_symbol = _qel_generic_new_symbol;
  v.show_symbol = _qel_symless_show_symbol;
  v.describe_symbol = binary_describe_symbol;
  qel_plain_symbol_slots(v);

  v.set_machine = _qel_set_arch_and_machine;
  v.write_section_contents = binary_write_section_contents;

  // Link slots that need nothing from the generic linker.
  qel_fill_generic_link_slots(v);
  return v;
}

}  // namespace

constinit const qel_target_vector binary_vec = make_binary_vec();
