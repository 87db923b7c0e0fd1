// Host forms of the COFF symbol table: the normalised symbol and aux
// entries, the combined table entry and the COFF symbol record that the
// COFF targets hand out as `asymbol`.
#pragma once

#include <cstdint>

#include "objfile/qel-symbol.h"
#include "objfile/qel-types.h"

// Storage classes the rest of the library tests by number.
enum : uint8_t {
  C_EXT = 2,
  C_STAT = 3,
  C_FILE = 103,
  C_SECT = 104,
  C_WEAKEXT = 105,
  // Thumb code (ARM PE): the Thumb counterparts of the external, static,
  // label and function classes.
  C_THUMBEXT = 130,
  C_THUMBSTAT = 131,
  C_THUMBLABEL = 134,
  C_THUMBEXTFUNC = 150,
  C_THUMBSTATFUNC = 151,
};

// True for the storage classes that mark Thumb code.
constexpr bool coff_storage_class_is_thumb(uint8_t storage_class) {
  return storage_class == C_THUMBEXT || storage_class == C_THUMBSTAT ||
         storage_class == C_THUMBLABEL || storage_class == C_THUMBEXTFUNC ||
         storage_class == C_THUMBSTATFUNC;
}

struct internal_syment {
  union {
    char inline_name[8];
    struct {
      uint32_t zeroes;   // 0 when the name lives in the string table
      uint32_t offset;   // its offset there
    } table;
    const char *name;    // after normalisation: the NUL-terminated name
  } n;
  qel_vma value;
  int32_t section_number;  // 0 undefined, -1 absolute, -2 debugging
  uint16_t flags;
  uint16_t type;           // base type bits 0-3, derived type bits 4-5
  uint8_t storage_class;
  uint8_t aux_count;
};

struct combined_entry_type;

union internal_aux_entry {
  union {
    char inline_name[8];
    struct {
      uint32_t zeroes;
      uint32_t offset;
    } table;
    const char *name;
  } file;
  struct {
    union {
      uint32_t index;
      combined_entry_type *entry;  // with fix_tag
    } tag;
    struct {
      uint16_t line;
      uint16_t size;
    } line_size;
    uint64_t function_size;
    uint64_t line_offset;  // function line-number offset
    union {
      uint32_t index;
      combined_entry_type *entry;  // with fix_end
    } end;
  } symbol;
  struct {
    uint32_t length;
    uint16_t relocation_count;
    uint16_t line_count;
    uint32_t checksum;
    uint16_t associated;  // associated section number
    uint8_t selection;    // COMDAT selection
  } section;
};

struct combined_entry_type {
  uint32_t offset;  // the entry's index in a written table
  // A fix bit says the field holds an entry pointer, not an index.
  bool is_sym : 1;
  bool fix_tag : 1;
  bool fix_end : 1;
  bool fix_scnlen : 1;
  bool fix_value : 1;
  bool fix_line : 1;
  union {
    internal_syment syment;  // when is_sym
    internal_aux_entry auxent;
  } u;
  void *extra;
};

struct coff_symbol_record;

// A line-number entry: line 0 starts a function (the function's record),
// any other line gives the offset within the section.  A list ends with an
// all-zero entry.
struct coff_line_entry {
  uint32_t line_number;
  union {
    coff_symbol_record *function;
    qel_vma offset;
  } u;
};

struct coff_symbol_record {
  asymbol symbol;
  combined_entry_type *native;  // NULL for symbols made without one
  coff_line_entry *lineno;
  bool done_lineno;             // set by the writer
};

inline coff_symbol_record *coff_symbol_of(asymbol *symbol) {
  return reinterpret_cast<coff_symbol_record *>(symbol);
}
