// Settings and state of one link (`qel_link_info`) and the driver's link
// callbacks (`qel_link_callback_table`).  The program that links fills
// both; the library's link operations only read the settings and call the
// callbacks.  The link tables and their entries are declared elsewhere.
#pragma once

#include <cstdio>

#include "objfile/qel-types.h"

// ---- the first flag word ----
// Output kind in bits 0-1; bit 0 set means position-independent.
enum qel_link_output_kind : unsigned int {
  LINK_OUTPUT_EXECUTABLE = 0,
  LINK_OUTPUT_PIE = 1,
  LINK_OUTPUT_RELOCATABLE = 2,
  LINK_OUTPUT_SHARED = 3,
};

constexpr uint64_t qel_link_bit(unsigned int n) { return uint64_t(1) << n; }

enum : uint64_t {
  LINK_OUTPUT_KIND_MASK = 0x3,
  LINK_SYMBOLIC = qel_link_bit(2),
  LINK_EXPORT_DYNAMIC = qel_link_bit(3),
  LINK_DEFAULT_VERSION_NODE = qel_link_bit(4),
  LINK_GC_SECTIONS = qel_link_bit(5),
  LINK_GC_KEEP_EXPORTED = qel_link_bit(6),
  LINK_NOTICE_ALL = qel_link_bit(7),  // report every symbol via on_notice
  LINK_PLUGIN_ACTIVE = qel_link_bit(8),
  LINK_PLUGIN_SYMBOLS_READ = qel_link_bit(9),
  LINK_STRIP_DISCARDED = qel_link_bit(10),
  LINK_DYNAMIC_DATA = qel_link_bit(11),
  // Bit 12: resolve groups; the ELF writer reads it as "skip the first
  // numbering pass and the group copy".
  LINK_RESOLVE_GROUPS = qel_link_bit(12),
  LINK_SKIP_FIRST_NUMBERING = LINK_RESOLVE_GROUPS,
  LINK_BIG_ENDIAN_OUTPUT = qel_link_bit(13),
  LINK_STRIP_SHIFT = 14,  // 2 bits: 0 none, 1 debug, 2 keep list, 3 all
  LINK_DISCARD_SHIFT = 16,  // 2 bits: 0 merged locals, 1 none, 2 labels, 3 all
  LINK_COMMON_TYPE_SHIFT = 18,  // 2 bits
  LINK_UNRESOLVED_IN_OBJECTS_SHIFT = 22,  // 2 bits
  LINK_UNRESOLVED_IN_SHARED_SHIFT = 24,   // 2 bits
  LINK_WARN_UNRESOLVED = qel_link_bit(26),
  LINK_KEEP_INPUTS_IN_MEMORY = qel_link_bit(28),
  LINK_EMIT_RELOCS = qel_link_bit(29),
  LINK_RELRO = qel_link_bit(30),
  LINK_RELR = qel_link_bit(31),  // pack relative relocations
  LINK_SEPARATE_CODE = qel_link_bit(32),
  LINK_NO_HEADER_SEGMENT = qel_link_bit(33),
  LINK_MEMORY_SEAL = qel_link_bit(34),
  LINK_EH_FRAME_HDR_SHIFT = 35,  // 2 bits: 0 none, 1 classic, 2 compact
  LINK_TEXTREL_CHECK_SHIFT = 37,  // 2 bits
  LINK_EMIT_SYSV_HASH = qel_link_bit(39),
  LINK_EMIT_GNU_HASH = qel_link_bit(40),
  LINK_REDUCE_MEMORY = qel_link_bit(41),
  LINK_SKIP_SIZE_OPTIMISATIONS = qel_link_bit(42),
  LINK_COMBINE_RELOCS = qel_link_bit(43),
  LINK_DISCARD_SFRAME = qel_link_bit(47),
  LINK_TASK_LINKING = qel_link_bit(48),
  LINK_NO_SEGMENT_PERMISSION_CHECK = qel_link_bit(59),
  LINK_PERMISSION_ERRORS = qel_link_bit(61),
};

// ---- the second flag word ----
enum : uint64_t {
  LINK2_PRINT_GC_SECTIONS = qel_link_bit(1),
  LINK2_SEGMENT_MAP_GIVEN = qel_link_bit(3),
  LINK2_LOAD_PROGRAM_HEADERS = qel_link_bit(4),
  LINK2_UNIQUE_LOCAL_NAMES = qel_link_bit(10),
  LINK2_IGNORE_BACKEND_ALIGNMENT = qel_link_bit(11),
  // Warn of inputs that carry one of the back end's alternative machine
  // codes instead of its own.
  LINK2_WARN_ALTERNATE_MACHINE = qel_link_bit(12),
};

// A field of `width` bits at `shift` in a flag word.
constexpr unsigned int qel_link_field(uint64_t word, unsigned int shift,
                                      unsigned int width) {
  return unsigned((word >> shift) & ((uint64_t(1) << width) - 1));
}

struct qel_link_callback_table {
  // 0: an archive member would define a needed symbol; false leaves it out.
  bool (*on_archive_member)(qel_link_info *link, qel *member,
                            const char *name, qel **file_to_add);
  // 1-5: link actions.
  void (*on_multiple_definition)(qel_link_info *link,
                                 qel_link_hash_entry *entry, qel *file,
                                 asection *section, qel_vma value);
  void (*on_multiple_common)(qel_link_info *link, qel_link_hash_entry *entry,
                             qel *file, unsigned int kind, qel_vma size);
  void (*on_set_element)(qel_link_info *link, qel_link_hash_entry *entry,
                         qel_reloc_code_real_type code, qel *file,
                         asection *section, qel_vma value);
  void (*on_constructor)(qel_link_info *link, bool is_constructor,
                         const char *name, qel *file, asection *section,
                         qel_vma value);
  void (*on_warning)(qel_link_info *link, const char *warning,
                     const char *symbol, qel *file, asection *section,
                     qel_vma address);
  // 6-9: relocation reports.
  void (*on_undefined_symbol)(qel_link_info *link, const char *name,
                              qel *file, asection *section, qel_vma address,
                              bool is_error);
  void (*on_reloc_overflow)(qel_link_info *link, qel_link_hash_entry *entry,
                            const char *name, const char *howto_name,
                            qel_vma addend, qel *file, asection *section,
                            qel_vma address);
  void (*on_reloc_dangerous)(qel_link_info *link, const char *message,
                             qel *file, asection *section, qel_vma address);
  void (*on_unattached_reloc)(qel_link_info *link, const char *name,
                              qel *file, asection *section, qel_vma address);
  // 10: symbol notice (also told of as-needed decisions).
  bool (*on_notice)(qel_link_info *link, qel_link_hash_entry *entry,
                    qel_link_hash_entry *target, qel *file,
                    asection *section, qel_vma value, flagword flags);
  // 11-14: messages; fatal_message does not return.
  void (*fatal_message)(qel_link_info *link, const char *format, ...);
  void (*error_message)(qel_link_info *link, const char *format, ...);
  void (*info_message)(qel_link_info *link, const char *format, ...);
  void (*map_message)(qel_link_info *link, const char *format, ...);
  // 15: segment-break decision; its answer is final.
  int (*segment_break)(qel_link_info *link, qel *file, asection *section,
                       asection *previous, int decision);
  // 16: a kept output section near an excluded one.
  asection *(*nearby_section)(qel_link_info *link, qel *output,
                              asection *excluded, qel_vma address);
  // 17-20: optional.
  void (*examine_dynstr)(qel_link_info *link, qel_strtab_hash *dynstr);
  void (*symbol_written)(qel_link_info *link, unsigned long index,
                         const void *symbol);
  void (*on_dynamic_symbol)(qel_link_info *link, unsigned long index,
                            const void *symbol);
  void (*write_ctf_section)();
};

struct qel_link_info {
  uint64_t flags;
  uint64_t flags2;
  char wrap_char;
  const qel_link_callback_table *callbacks;
  qel_link_symbol_table *hash;
  qel_hash_table *keep_list;
  qel_hash_table *notice_list;
  qel_hash_table *wrap_list;
  qel *output_file;
  qel *input_files;   // chained through each file's link_next
  void **input_tail;  // slot the next input goes into
  asection *file_symbol_section;
  bool automatic_import;

  // ELF linking settings.
  bool optimize;  // spend time for smaller hash tables
  bool no_interpreter;  // an executable without .interp
  bool non_contiguous_regions;
  bool map_file;
  bool no_copy_relocs;
  bool start_stop_gc;
  int undefined_weak_rule;  // 0: no dynamic relocs for weak undefined
  int protected_data_rule;
  int indirect_extern_access;  // >0 requested, 0 off, <0 from the inputs
  int needed_1_features;       // 2 when indirect external access is on
  qel_byte **property_needed_place;  // receives the 0xb0008000 value's place
  int64_t stack_size;                // >0 when given
  const char *init_symbol;
  const char *fini_symbol;
  unsigned int spare_dynamic_tags;
  uint64_t dt_flags;
  uint64_t dt_flags_1;
  uint64_t dt_gnu_flags_1;
  void *dynamic_symbol_list;
  void *version_tree;
  qel *import_library;  // written by the final link when set
  unsigned int start_stop_visibility;
  uint64_t cache_bytes_used;
  int64_t cache_bytes_limit;  // -1 unlimited
  FILE *base_relocation_file;
  qel_vma max_page_size;
  qel_vma common_page_size;
  qel_vma relro_start;
  qel_vma relro_end;

  // Dynamic-link settings read while sizing the dynamic sections.
  bool new_dtags;                // DT_RUNPATH and DT_FLAGS
  bool allow_undefined_version;  // script versions without a definition pass
  bool execstack;                // -z execstack
  bool noexecstack;              // -z noexecstack
  bool error_execstack;          // executable-stack warnings become errors
  bool default_execstack;        // inputs without a stack note want one
  int warn_execstack;            // 0 never warns
};

inline qel_link_output_kind qel_link_output_kind_of(const qel_link_info *l) {
  return static_cast<qel_link_output_kind>(l->flags & LINK_OUTPUT_KIND_MASK);
}
inline bool qel_link_relocatable(const qel_link_info *l) {
  return qel_link_output_kind_of(l) == LINK_OUTPUT_RELOCATABLE;
}
inline bool qel_link_pic(const qel_link_info *l) { return (l->flags & 1) != 0; }
inline unsigned int qel_link_strip(const qel_link_info *l) {
  return qel_link_field(l->flags, LINK_STRIP_SHIFT, 2);
}
inline unsigned int qel_link_discard(const qel_link_info *l) {
  return qel_link_field(l->flags, LINK_DISCARD_SHIFT, 2);
}

// The input's data byte order must equal the output's unless either is
// undetermined; otherwise a report, QEL_E_WRONG_FORMAT and false.
bool _qel_check_same_byte_order(qel *input, qel_link_info *link);
bool _qel_check_same_byte_order(qel *input, qel *output);
