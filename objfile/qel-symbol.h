// Symbols of the object-file library: the asymbol record and its flags,
// symbol classes and printing, the symbol-info record, compact symbol
// arrays, output symbol tables, the stock symbol operations of formats
// without symbols, and nearest-line lookup over stabs sections.
#pragma once

#include <cstdint>
#include <cstdio>

#include "objfile/qel-types.h"

// Symbol flags.
enum : flagword {
  SYMBOL_NO_FLAGS = 0,
  SYMBOL_LOCAL = 0x1,
  SYMBOL_GLOBAL = 0x2,
  SYMBOL_DEBUG = 0x4,
  SYMBOL_FUNCTION = 0x8,
  SYMBOL_KEEP = 0x20,
  SYMBOL_ELF_COMMON = 0x40,
  SYMBOL_WEAK = 0x80,
  SYMBOL_FOR_SECTION = 0x100,
  SYMBOL_OLD_COMMON = 0x200,
  SYMBOL_NOT_AT_END = 0x400,
  SYMBOL_CTOR = 0x800,
  SYMBOL_WARNING = 0x1000,
  SYMBOL_INDIRECT = 0x2000,
  SYMBOL_SOURCE_FILE = 0x4000,
  SYMBOL_DYNAMIC = 0x8000,
  SYMBOL_DATA_OBJECT = 0x10000,
  SYMBOL_DEBUGGING_RELOC = 0x20000,
  SYMBOL_TLS = 0x40000,
  SYMBOL_RELC = 0x80000,
  SYMBOL_SRELC = 0x100000,
  SYMBOL_SYNTHETIC = 0x200000,
  SYMBOL_IFUNC = 0x400000,
  SYMBOL_UNIQUE_GLOBAL = 0x800000,
  SYMBOL_SECTION_USED = 0x1000000,
  // Marks of the generic linker's output pass.
  SYMBOL_ALWAYS_OUTPUT = 0x2000000,
  SYMBOL_OUTPUT_IN_PLACE = 0x4000000,
  SYMBOL_MERGE_ADJUSTED = 0x8000000,
};

struct asymbol {
  qel *owner;
  const char *name;  // may be qel_corrupt_symbol_name
  qel_vma value;     // relative to the section's start
  flagword flags;
  asection *section;
  union {
    void *p;
    qel_vma i;
  } user_data;  // free for the format layer or the linker
};

// The shared empty text that marks a name that could not be read; its
// identity, not its contents, carries the meaning.
extern const char qel_corrupt_symbol_name[];
inline bool qel_symbol_name_is_corrupt(const char *name) {
  return name == qel_corrupt_symbol_name;
}

// Filled by the target-vector slot `describe_symbol`.
struct qel_symbol_info {
  qel_vma value;
  const char *name;
  // Debugging-symbol fields of formats that have them.
  unsigned char stab_type;
  char stab_other;
  short stab_desc;
  const char *stab_name;
  char class_letter;
};

// ---- generic symbol services ----
asymbol *_qel_generic_new_symbol(qel *file);
bool qel_install_symbol_table(qel *file, asymbol **symbols,
                              unsigned int count);
bool qel_symbol_is_local_label(qel *file, asymbol *symbol);
char qel_symbol_class_letter(const asymbol *symbol);
bool qel_is_undefined_class_letter(char letter);
char qel_pe_section_class_letter(const char *section_name);
char qel_section_class_letter(const asection *section);
char qel_fill_symbol_info(const asymbol *symbol, qel_symbol_info *info);
void qel_print_value_and_flags(qel *file, FILE *stream,
                               const asymbol *symbol);
long _qel_generic_read_compact_symbols(qel *file, bool dynamic,
                                       void **array,
                                       unsigned int *element_size);
// The element of a compact array is the symbol pointer itself.
asymbol *_qel_generic_compact_to_symbol(qel *file, bool dynamic,
                                        const void *element, asymbol *symbol);

// ---- stabs nearest line ----
struct stabs_index_entry {
  qel_vma start;
  const qel_byte *stab;  // the stab entry that opened the range
  const char *chunk_base;
  const char *directory;
  const char *file_name;
  const char *function_name;
  int creation_index;
};

struct qel_stabs_info {
  asection *stab_section;
  asection *string_section;
  qel_byte *stabs;    // relocated stab contents (heap)
  char *strings;      // string contents (heap)
  qel_size_type stab_size;    // usable bytes (multiple of 12)
  qel_size_type string_size;
  stabs_index_entry *index;   // heap, sentinel included
  long index_count;           // entries including the sentinel
  // The last hit.
  stabs_index_entry *cached_index;
  qel_vma cached_start;
  const qel_byte *cached_line;
  const char *cached_file_name;
  // The joined directory + file name (arena).
  char *joined_name;
  qel_size_type joined_room;
};

bool _qel_stabs_nearest_line(qel *file, asymbol **symbols,
                             asection *section, qel_vma offset, bool *found,
                             const char **file_name,
                             const char **function_name, unsigned int *line,
                             void **info);
void _qel_stabs_free_info(qel *file, void **info);

// ---- stock symbol operations of formats without symbols ----
long _qel_symless_read_symbols(qel *file, asymbol **array);
void _qel_symless_show_symbol(qel *file, void *stream, asymbol *symbol,
                              int how);
void _qel_symless_describe_symbol(qel *file, asymbol *symbol,
                                  qel_symbol_info *info);
const char *_qel_symless_symbol_version_text(qel *file, asymbol *symbol,
                                             bool base_version,
                                             bool *hidden);
bool _qel_symless_local_label_test(qel *file, const char *name);
void *_qel_symless_symbol_line_info(qel *file, asymbol *symbol);
bool _qel_symless_nearest_line(qel *file, asymbol **symbols,
                               asection *section, qel_vma offset,
                               const char **file_name,
                               const char **function_name,
                               unsigned int *line,
                               unsigned int *discriminator);
bool _qel_symless_nearest_line_alt(qel *file, asymbol **symbols,
                                   asection *section, qel_vma offset,
                                   const char **file_name,
                                   const char **function_name,
                                   unsigned int *line,
                                   unsigned int *discriminator);
bool _qel_symless_symbol_line(qel *file, asymbol **symbols, asymbol *symbol,
                              const char **file_name, unsigned int *line);
bool _qel_symless_inline_caller(qel *file, const char **file_name,
                                const char **function_name,
                                unsigned int *line);
asymbol *_qel_symless_new_debug_symbol(qel *file, void *data,
                                       unsigned long size);
long _qel_symless_read_compact_symbols(qel *file, bool dynamic, void **array,
                                       unsigned int *element_size);
asymbol *_qel_symless_compact_to_symbol(qel *file, bool dynamic,
                                        const void *element, asymbol *symbol);
long _qel_symless_make_synthetic_symbols(qel *file, long symbol_count,
                                         asymbol **symbols,
                                         long dynamic_count,
                                         asymbol **dynamic_symbols,
                                         asymbol **result);
