// Symbols: generic symbol services, classes and printing, compact symbol
// arrays and the stock symbol operations of formats without symbols.
#include "objfile/qel-symbol.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "objfile/qel-arch.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "objfile/qel-target.h"
#include "objfile/qel-util.h"

// Provides the generic symbol services that format code can share, and stock operations for
// formats without symbols. Classification runs from the symbol's section and flags down to the
// section's name and flags, and yields one letter; qel_fill_symbol_info builds on that letter to
// decide which value to report. Compact symbol reading goes through the file's target vector and
// returns a heap array. The stock operations either give an empty answer or set QEL_E_INVALID_OP
// and return a failure value. The array defined first is a marker compared by address, so it must
// stay a single shared object.
const char qel_corrupt_symbol_name[1] = "";

// The symbol lives in the file's arena and must not be freed by itself. Its name and section start
// out null; the result is null when the allocation fails.
asymbol *_qel_generic_new_symbol(qel *file) {
  asymbol *symbol =
      static_cast<asymbol *>(qel_arena_alloc_zeroed(file, sizeof(asymbol)));
  if (symbol) symbol->owner = file;
  return symbol;
}

// Accepted only for an object file that is not readable. The array is not copied, so the caller
// must keep it alive for as long as the file uses it.
bool qel_install_symbol_table(qel *file, asymbol **symbols,
                              unsigned int count) {
  if (qel_format_of(file) != FORMAT_OBJECT || qel_is_readable(file)) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  file->output_symbols = symbols;
  file->symbol_count = count;
  return true;
}

bool qel_symbol_is_local_label(qel *file, asymbol *symbol) {
  if (symbol->flags & (SYMBOL_GLOBAL | SYMBOL_WEAK | SYMBOL_FOR_SECTION |
                       SYMBOL_SOURCE_FILE))
    return false;
  // A missing or unreadable name is turned away before the target's own test sees it.
  if (!symbol->name || qel_symbol_name_is_corrupt(symbol->name)) return false;
  return file->target->local_label_test(file, symbol->name);
}

char qel_pe_section_class_letter(const char *name) {
  static const struct {
    const char *prefix;
    char letter;
  } table[] = {
      {".didat", 'i'}, {".drectve", 'i'}, {".idata", 'i'},
      {".edata", 'e'}, {".pdata", 'p'},
  };
  if (!name) return '?';
  for (const auto &row : table) {
    size_t length = strlen(row.prefix);
    if (strncmp(name, row.prefix, length) != 0) continue;
    char next = name[length];
    // The prefix must be the whole name or end at a separator or digit: ".idata$2" gives 'i',
    // while ".idatax" matches no row and gives '?'.
    if (next == 0 || next == '$' || next == '.' ||
        (next >= '0' && next <= '9'))
      return row.letter;
  }
  return '?';
}

// The order of the tests decides when several flags are set. Code wins over data, and data is
// tested before contents, so a data section without contents is still 'd' rather than 'b'.
char qel_section_class_letter(const asection *section) {
  flagword f = section->flags;
  if (f & SECTION_CODE) return 't';
  if (f & SECTION_DATA) {
    if (f & SECTION_READ_ONLY) return 'r';
    if (f & SECTION_SMALL_DATA) return 'g';
    return 'd';
  }
  if (!(f & SECTION_HAS_CONTENTS)) return (f & SECTION_SMALL_DATA) ? 's' : 'b';
  if (f & SECTION_DEBUG_INFO) return 'N';
  if (f & SECTION_READ_ONLY) return 'n';
  return '?';
}

// Special sections are settled before the symbol's own flags, so a weak undefined symbol gives 'w'
// or 'v' and a weak defined one 'W' or 'V'. Only letters that reach the end change case with
// scope: a global symbol in a code section goes from 't' to 'T', a local one keeps 't'.
char qel_symbol_class_letter(const asymbol *symbol) {
  if (!symbol || !symbol->section) return '?';
  const asection *section = symbol->section;
  flagword f = symbol->flags;
  if (section->flags & SECTION_COMMON)
    return (section->flags & SECTION_SMALL_DATA) ? 'c' : 'C';
  if (qel_is_und_section(section)) {
    if (!(f & SYMBOL_WEAK)) return 'U';
    return (f & SYMBOL_DATA_OBJECT) ? 'v' : 'w';
  }
  if (qel_is_ind_section(section)) return 'I';
  if (f & SYMBOL_IFUNC) return 'i';
  if (f & SYMBOL_WEAK) return (f & SYMBOL_DATA_OBJECT) ? 'V' : 'W';
  if (f & SYMBOL_UNIQUE_GLOBAL) return 'u';
  if (!(f & (SYMBOL_LOCAL | SYMBOL_GLOBAL))) return '?';
  char letter;
  if (qel_is_abs_section(section)) {
    letter = 'a';
  } else {
    letter = qel_pe_section_class_letter(section->name);
    if (letter == '?') letter = qel_section_class_letter(section);
  }
  if (f & SYMBOL_GLOBAL) letter = char(toupper((unsigned char)letter));
  return letter;
}

// These are the letters the undefined-section branch of qel_symbol_class_letter returns; the two
// must be changed together.
bool qel_is_undefined_class_letter(char letter) {
  return letter == 'U' || letter == 'v' || letter == 'w';
}

namespace {
// Symbol values are relative to their section, so value 0x20 in a section at 0x1000 gives 0x1020.
// Without a section the value stands alone.
qel_vma full_address(const asymbol *symbol) {
  return symbol->value + (symbol->section ? symbol->section->vma : 0);
}
}  // namespace

// Undefined symbols report 0 instead of an address. The symbol must not be null here, although the
// class lookup accepts null, and the stab fields of the record are left as they were.
char qel_fill_symbol_info(const asymbol *symbol, qel_symbol_info *info) {
  info->class_letter = qel_symbol_class_letter(symbol);
  info->value =
      qel_is_undefined_class_letter(info->class_letter) ? 0 : full_address(symbol);
  info->name = qel_symbol_name_is_corrupt(symbol->name) ? "<corrupt>"
                                                         : symbol->name;
  return info->class_letter;
}

void qel_print_value_and_flags(qel *file, FILE *stream,
                               const asymbol *symbol) {
  flagword f = symbol->flags;
  qel_print_address(file, stream, full_address(symbol));
  char scope = ' ';
  if ((f & SYMBOL_LOCAL) && (f & SYMBOL_GLOBAL))
    scope = '!';
  else if (f & SYMBOL_LOCAL)
    scope = 'l';
  else if (f & SYMBOL_GLOBAL)
    scope = 'g';
  else if (f & SYMBOL_UNIQUE_GLOBAL)
    scope = 'u';
  // Seven fixed columns, blank where nothing applies, so a global function prints 'g', five spaces
  // and 'F'. Where flags share a column the first one tested hides the others, as debug does
  // dynamic.
  fprintf(stream, " %c%c%c%c%c%c%c", scope, (f & SYMBOL_WEAK) ? 'w' : ' ',
          (f & SYMBOL_CTOR) ? 'C' : ' ', (f & SYMBOL_WARNING) ? 'W' : ' ',
          (f & SYMBOL_INDIRECT) ? 'I' : (f & SYMBOL_IFUNC) ? 'i' : ' ',
          (f & SYMBOL_DEBUG) ? 'd' : (f & SYMBOL_DYNAMIC) ? 'D' : ' ',
          (f & SYMBOL_FUNCTION)      ? 'F'
          : (f & SYMBOL_SOURCE_FILE) ? 'f'
          : (f & SYMBOL_DATA_OBJECT) ? 'O'
                                     : ' ');
}

long _qel_generic_read_compact_symbols(qel *file, bool dynamic, void **array,
                                       unsigned int *element_size) {
  *array = nullptr;
  const qel_target_vector *t = file->target;
  long size = dynamic ? t->dynamic_symbol_table_bytes(file)
                      : t->symbol_table_bytes(file);
  if (size < 0) return -1;
  if (size == 0) return 0;
  asymbol **buffer = static_cast<asymbol **>(qel_heap_alloc(size));
  if (!buffer) return -1;
  long count =
      dynamic ? t->read_dynamic_symbols(file, buffer) : t->read_symbols(file, buffer);
  // An empty or failed read frees the buffer here, leaving *array null and *element_size unset.
  // With a positive count the caller owns the heap array.
  if (count <= 0) {
    free(buffer);
    return count < 0 ? -1 : 0;
  }
  *array = buffer;
  *element_size = sizeof(asymbol *);
  return count;
}

asymbol *_qel_generic_compact_to_symbol(qel *, bool, const void *element,
                                        asymbol *) {
  return const_cast<asymbol *>(static_cast<const asymbol *>(element));
}

// ---- stock operations of formats without symbols ----

long _qel_symless_read_symbols(qel *, asymbol **) { return 0; }
void _qel_symless_show_symbol(qel *, void *, asymbol *, int) {}
// Leaves the record untouched, so a caller must not expect its fields to be filled.
void _qel_symless_describe_symbol(qel *, asymbol *, qel_symbol_info *) {}

const char *_qel_symless_symbol_version_text(qel *, asymbol *, bool, bool *) {
  qel_set_error(QEL_E_INVALID_OP);
  return nullptr;
}

// False is an ordinary answer here, so no error is set.
bool _qel_symless_local_label_test(qel *, const char *) { return false; }

void *_qel_symless_symbol_line_info(qel *, asymbol *) {
  qel_set_error(QEL_E_INVALID_OP);
  return nullptr;
}

// The output arguments are not written on this failure, so callers must check the result before
// reading them.
bool _qel_symless_nearest_line(qel *, asymbol **, asection *, qel_vma,
                               const char **, const char **, unsigned int *,
                               unsigned int *) {
  qel_set_error(QEL_E_INVALID_OP);
  return false;
}

bool _qel_symless_nearest_line_alt(qel *, asymbol **, asection *, qel_vma,
                                   const char **, const char **,
                                   unsigned int *, unsigned int *) {
  qel_set_error(QEL_E_INVALID_OP);
  return false;
}

bool _qel_symless_symbol_line(qel *, asymbol **, asymbol *, const char **,
                              unsigned int *) {
  qel_set_error(QEL_E_INVALID_OP);
  return false;
}

bool _qel_symless_inline_caller(qel *, const char **, const char **,
                                unsigned int *) {
  qel_set_error(QEL_E_INVALID_OP);
  return false;
}

asymbol *_qel_symless_new_debug_symbol(qel *, void *, unsigned long) {
  qel_set_error(QEL_E_INVALID_OP);
  return nullptr;
}

// Fails with -1, unlike the plain symbol read above, which reports an empty table with 0.
long _qel_symless_read_compact_symbols(qel *, bool, void **, unsigned int *) {
  qel_set_error(QEL_E_INVALID_OP);
  return -1;
}

asymbol *_qel_symless_compact_to_symbol(qel *, bool, const void *, asymbol *) {
  qel_set_error(QEL_E_INVALID_OP);
  return nullptr;
}

long _qel_symless_make_synthetic_symbols(qel *, long, asymbol **, long,
                                         asymbol **, asymbol **) {
  qel_set_error(QEL_E_INVALID_OP);
  return -1;
}
