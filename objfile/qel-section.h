// Sections of the object-file library: the asection record, the section
// flags of every format, the four standard sections, section creation and
// lookup through the file's section table, and reading and writing of
// section contents.
#pragma once

#include <cstdint>

#include "objfile/qel-hash.h"
#include "objfile/qel-types.h"

// Section flags.  Where formats give one bit two meanings, the second name
// is an alias used by that format's code.
enum : flagword {
  SECTION_NO_FLAGS = 0,
  SECTION_ALLOCATED = 0x1,
  SECTION_LOADED = 0x2,
  SECTION_HAS_RELOCS = 0x4,
  SECTION_READ_ONLY = 0x8,
  SECTION_CODE = 0x10,
  SECTION_DATA = 0x20,
  // Read-only memory; appears only in the allowed-flag masks of the
  // simple formats.
  SECTION_ROM = 0x40,
  SECTION_CTOR_TABLE = 0x80,
  SECTION_HAS_CONTENTS = 0x100,
  SECTION_NEVER_LOAD = 0x200,
  SECTION_TLS = 0x400,
  SECTION_COMMON = 0x1000,
  SECTION_DEBUG_INFO = 0x2000,
  SECTION_CONTENTS_IN_MEMORY = 0x4000,
  SECTION_EXCLUDED = 0x8000,
  SECTION_LINK_ONCE = 0x20000,
  SECTION_COMDAT = SECTION_LINK_ONCE,
  // Duplicate rule of a link-once section (two bits).
  SECTION_LINK_DUPLICATES = 0xc0000,
  SECTION_DUP_DISCARD = 0,
  SECTION_DUP_ONE_ONLY = 0x40000,
  SECTION_DUP_SAME_SIZE = 0x80000,
  SECTION_DUP_SAME_CONTENTS = 0xc0000,
  SECTION_LINKER_MADE = 0x100000,
  SECTION_KEEP = 0x200000,
  SECTION_SMALL_DATA = 0x400000,
  SECTION_MERGEABLE = 0x800000,
  SECTION_MERGE_STRINGS = 0x1000000,
  SECTION_IS_GROUP = 0x2000000,
  SECTION_REVERSE_COPY = 0x4000000,
  SECTION_COFF_SHARED_LIBRARY = SECTION_REVERSE_COPY,
  SECTION_PURE_CODE = 0x8000000,
  SECTION_COFF_SHARED = SECTION_PURE_CODE,
  SECTION_OCTET_ADDRESSED = 0x40000000,
  SECTION_COFF_NOREAD = SECTION_OCTET_ADDRESSED,
};

// How a section's contents are compressed (`compress_state`).
enum qel_section_compress_state : unsigned int {
  COMPRESS_NONE = 0,
  COMPRESS_IMAGE_IN_MEMORY = 1,  // contents are the compressed image
  COMPRESS_ZLIB_ON_DISK = 2,
  COMPRESS_ZSTD_ON_DISK = 3,
};

// What a section's `link_info` points at (`link_info_kind`).
enum qel_section_link_info_kind : unsigned int {
  LINK_INFO_NONE = 0,
  LINK_INFO_STABS = 1,
  LINK_INFO_MERGED = 2,
  LINK_INFO_EH_FRAME = 3,
  LINK_INFO_SYMBOLS_ONLY = 4,
  LINK_INFO_EH_FRAME_ENTRY = 6,
  LINK_INFO_SFRAME = 7,
};

struct asection {
  const char *name;  // the creator's pointer, not a copy
  asection *next;
  asection *prev;
  uint32_t id;            // from section_id_counter
  uint32_t target_index;  // output index, set by the linking parts
  uint32_t index;         // position in the file's list at creation
  flagword flags;
  qel_vma vma;
  qel_vma lma;
  qel_size_type size;
  qel_size_type rawsize;  // before relaxation or decompression
  qel_size_type compressed_size;
  qel_vma output_offset;
  asection *output_section;
  arelent **output_relocations;  // relocations of a section being written
  arelent *relocations;          // relocations read from the file
  uint32_t reloc_count;
  uint32_t alignment_power;
  file_ptr file_position;
  file_ptr reloc_file_position;
  file_ptr line_file_position;
  void *user_data;
  qel_byte *contents;  // with SECTION_CONTENTS_IN_MEMORY
  void *line_numbers;
  uint32_t line_number_count;
  uint32_t elf_type;  // section type requested for ELF output
  qel_size_type entity_size;
  asection *kept_section;  // the kept twin of a discarded duplicate
  void *section_data;      // per-format state (ELF or COFF section data)
  void *link_info;         // per `link_info_kind`
  qel *owner;
  asymbol *section_symbol;
  qel_link_order *link_order_head;
  qel_link_order *link_order_tail;  // last link-order entry
  void *already_linked;
  void *link_data;
  asection *link_next;
  union {
    struct {
      uint32_t user_set_vma : 1;
      uint32_t has_link_input : 1;  // used by the link
      uint32_t linker_mark : 1;
      uint32_t gc_mark : 1;
      uint32_t compress_state : 2;  // qel_section_compress_state
      uint32_t segment_mark : 1;
      uint32_t link_info_kind : 3;  // qel_section_link_info_kind
      uint32_t use_rela : 1;
      uint32_t contents_mapped : 1;    // never set here
      uint32_t contents_in_arena : 1;  // contents live in the owner's arena
    };
    struct {
      uint32_t : 3;
      uint32_t gc_keep : 1;  // same mark as gc_mark, seen as "keep"
    };
    uint32_t state_bits;
  };
};

// Entry of a file's section table: the hash entry, then the section.
struct qel_section_hash_entry {
  qel_hash_entry root;
  asection section;
};

// The standard sections, in id order: "*COM*", "*UND*", "*ABS*", "*IND*".
extern asection qel_standard_sections[4];
extern asymbol qel_standard_section_symbols[4];
#define QEL_COM_SECTION (&qel_standard_sections[0])
#define QEL_UND_SECTION (&qel_standard_sections[1])
#define QEL_ABS_SECTION (&qel_standard_sections[2])
#define QEL_IND_SECTION (&qel_standard_sections[3])
inline bool qel_is_com_section(const asection *s) { return s == QEL_COM_SECTION; }
inline bool qel_is_und_section(const asection *s) { return s == QEL_UND_SECTION; }
inline bool qel_is_abs_section(const asection *s) { return s == QEL_ABS_SECTION; }
inline bool qel_is_ind_section(const asection *s) { return s == QEL_IND_SECTION; }
inline bool qel_is_standard_section(const asection *s) {
  return s >= &qel_standard_sections[0] && s <= &qel_standard_sections[3];
}

// Process-wide section numbering (16 at start; saved and restored around
// every probe by identification).
extern uint32_t section_id_counter;

// ---- creation ----
qel_hash_entry *_qel_section_new_entry(qel_hash_entry *entry,
                                       qel_hash_table *table, const char *key);
asection *_qel_section_init(qel *file, asection *section);
asection *qel_get_or_make_section(qel *file, const char *name);
asection *qel_new_section_with_flags(qel *file, const char *name,
                                     flagword flags);
asection *qel_new_section(qel *file, const char *name);
asection *qel_add_section_with_flags(qel *file, const char *name,
                                     flagword flags);
asection *qel_add_section(qel *file, const char *name);
bool _qel_default_section_created(qel *file, asection *section);
char *qel_get_unique_section_name(qel *file, const char *templ, int *counter);

// ---- lookups ----
typedef bool (*qel_section_predicate)(qel *file, asection *section,
                                      void *data);
typedef void (*qel_section_operation)(qel *file, asection *section,
                                      void *data);
asection *qel_section_named(qel *file, const char *name);
asection *qel_next_section_named(qel *file, asection *section);
asection *qel_linker_section_named(qel *file, const char *name);
asection *qel_section_named_if(qel *file, const char *name,
                               qel_section_predicate predicate, void *data);
asection *qel_section_search(qel *file, qel_section_predicate predicate,
                             void *data);
void qel_map_over_sections(qel *file, qel_section_operation operation,
                           void *data);
void qel_clear_sections(qel *file);
// Takes `section` out of the file's list (its name stays findable).
void qel_unlink_section(qel *file, asection *section);

// ---- changes ----
bool qel_section_set_flags(asection *section, flagword flags);
void qel_section_rename(asection *section, const char *name);
bool qel_section_set_size(asection *section, qel_size_type size);
bool qel_section_store_contents(qel *file, asection *section,
                                const void *data, file_ptr offset,
                                qel_size_type count);

// ---- reading ----
bool qel_section_fetch_contents(qel *file, asection *section, void *buffer,
                                file_ptr offset, qel_size_type count);
bool _qel_default_section_contents(qel *file, asection *section,
                                   void *buffer, file_ptr offset,
                                   qel_size_type count);
bool _qel_default_write_section(qel *file, asection *section,
                                const void *data, file_ptr offset,
                                qel_size_type count);
// The whole contents into *buffer, or into a new heap buffer when *buffer
// is NULL (the caller frees it; an empty section leaves it NULL).
bool qel_read_whole_section(qel *file, asection *section, qel_byte **buffer);
bool qel_malloc_and_get_section(qel *file, asection *section,
                                qel_byte **buffer);
qel_size_type qel_section_limit(qel *file, asection *section);
bool _qel_section_size_implausible(qel *file, asection *section);

// ---- relocations and related queries ----
long qel_reloc_table_bytes(qel *file, asection *section);
long qel_read_section_relocs(qel *file, asection *section, arelent **array,
                             asymbol **symbols);
qel_byte *qel_relocated_section_contents(qel *output, qel_link_info *link,
                                         qel_link_order *link_order,
                                         qel_byte *buffer, bool relocatable,
                                         asymbol **symbols);
asymbol *qel_group_key_symbol(asection *section, asymbol **symbols);

// The ELF layer answers, for a group section, the 1-based index of its key
// symbol in the file's symbol table (0 when it has none).  Registered by
// the ELF layer at start-up.
typedef unsigned long (*qel_group_key_index_fn)(asection *section);
qel_group_key_index_fn qel_set_group_key_index_hook(qel_group_key_index_fn);
