// Host forms of PE/COFF files: the normalised symbol and aux
// entries, the combined table entry and the COFF symbol record that the
// COFF targets hand out as `asymbol`; the file, optional and section
// headers, relocations, the swap table and the private data of a file.
#pragma once

#include <cstdint>

#include <cstdio>

#include "objfile/qel-core.h"
#include "objfile/qel-reloc.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"
#include "objfile/qel-target.h"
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

// ---- file, optional and section headers (host forms) ----

// Standard characteristics and magic numbers the readers test.
constexpr uint16_t PE_MACHINE_AARCH64 = 0xAA64;
constexpr uint16_t DOS_MAGIC = 0x5A4D;          // "MZ"
constexpr uint32_t NT_SIGNATURE = 0x00004550;   // "PE\0\0"
constexpr uint16_t PE32PLUS_MAGIC = 0x20B;
constexpr unsigned PE_DIRECTORY_COUNT = 16;
constexpr unsigned PE_DEBUG_DIRECTORY = 6;

struct internal_file_header {
  uint16_t dos_header[30];  // e_magic .. the reserved words (images)
  uint32_t dos_lfanew;
  uint8_t dos_stub[64];     // file bytes 64-127 of an image
  uint32_t nt_signature;
  uint16_t machine;
  uint32_t section_count;
  int64_t timestamp;
  file_ptr symbol_table_offset;
  uint64_t symbol_count;
  uint16_t optional_header_size;
  uint16_t flags;
};

struct pe_data_directory {
  qel_vma address;
  qel_size_type size;
};

// The PE32+ part of the optional header; kept in `pe_file_data` too.
struct pe_optional_extras {
  uint16_t magic;
  uint8_t major_linker_version;
  uint8_t minor_linker_version;
  uint32_t code_size;
  uint32_t initialized_data_size;
  uint32_t uninitialized_data_size;
  qel_vma entry;         // RVA
  qel_vma base_of_code;  // RVA
  qel_vma image_base;
  uint32_t section_alignment;
  uint32_t file_alignment;
  int16_t major_os_version, minor_os_version;
  int16_t major_image_version, minor_image_version;
  int16_t major_subsystem_version, minor_subsystem_version;
  uint32_t win32_version;
  uint32_t image_size;
  uint32_t headers_size;
  uint32_t checksum;
  uint16_t subsystem;
  uint16_t dll_characteristics;
  uint64_t stack_reserve, stack_commit, heap_reserve, heap_commit;
  uint32_t loader_flags;
  uint32_t rva_count;  // NumberOfRvaAndSizes
  pe_data_directory directories[PE_DIRECTORY_COUNT];
};

struct internal_optional_header {
  uint16_t magic;
  uint16_t linker_version;  // both bytes as one u16
  qel_vma text_size, data_size, bss_size;
  qel_vma entry;       // absolute (entry + image base) after reading
  qel_vma text_start;  // absolute likewise
  pe_optional_extras pe;
};

struct internal_section_header {
  char name[8];
  qel_vma physical_address;  // the virtual size
  qel_vma virtual_address;
  qel_size_type size;
  file_ptr contents_offset;
  file_ptr reloc_offset;
  file_ptr line_offset;
  uint64_t reloc_count;
  uint64_t line_count;
  uint32_t characteristics;
};

struct internal_line_number {
  union {
    uint32_t symbol_index;  // line 0
    uint32_t address;
  } addr;
  uint16_t line;
};

struct internal_reloc {
  qel_vma address;
  int64_t symbol_index;
  qel_vma offset;
  uint16_t type;
  uint8_t size;
  uint8_t extern_flags;  // bit 1: applied by the AArch64 link pass
};

// ---- the back-end record of the PE/COFF targets ----

struct coff_swap_table {
  void (*swap_aux_entry_in)(qel *file, const void *external, int type,
                            int storage_class, int index, int aux_count,
                            internal_aux_entry *internal);
  void (*swap_symbol_in)(qel *file, const void *external,
                         internal_syment *internal);
  void (*swap_line_number_in)(qel *file, const void *external,
                              internal_line_number *internal);
  unsigned (*swap_aux_entry_out)(qel *file, const internal_aux_entry *internal,
                                 int type, int storage_class, int index,
                                 int aux_count, void *external);
  unsigned (*swap_symbol_out)(qel *file, internal_syment *internal,
                              void *external);
  unsigned (*swap_line_number_out)(qel *file,
                                   const internal_line_number *internal,
                                   void *external);
  unsigned (*swap_relocation_out)(qel *file, const internal_reloc *internal,
                                  void *external);
  unsigned (*swap_file_header_out)(qel *file, internal_file_header *internal,
                                   void *external);
  unsigned (*swap_optional_header_out)(qel *file,
                                       internal_optional_header *internal,
                                       void *external);
  unsigned (*swap_section_header_out)(qel *file,
                                      internal_section_header *internal,
                                      void *external, asection *section);
  uint32_t file_header_size;
  uint32_t optional_header_size;
  uint32_t section_header_size;
  uint32_t symbol_entry_size;
  uint32_t aux_entry_size;
  uint32_t relocation_size;
  uint32_t line_number_size;
  uint32_t file_name_length;
  uint8_t long_file_names;
  uint8_t long_section_names;
  bool (*allow_long_section_names)(qel *file, int enable);
  uint32_t default_section_alignment_power;
  uint8_t names_in_string_table;
  uint32_t debug_string_prefix_length;
  uint32_t max_sections;
  void (*swap_file_header_in)(qel *file, const void *external,
                              internal_file_header *internal);
  void (*swap_optional_header_in)(qel *file, const void *external,
                                  internal_optional_header *internal);
  void (*swap_section_header_in)(qel *file, const void *external,
                                 internal_section_header *internal);
  void (*swap_relocation_in)(qel *file, const void *external,
                             internal_reloc *internal);
  bool (*machine_accepted)(qel *file, const internal_file_header *header);
  bool (*machine_from_header)(qel *file, const internal_file_header *header);
  void *(*file_data_from_headers)(qel *file, internal_file_header *header,
                                  const internal_optional_header *optional);
  bool (*section_flags_from_header)(qel *file,
                                    const internal_section_header *header,
                                    const char *name, asection *section,
                                    flagword *flags);
  void (*section_alignment_from_header)(qel *file, asection *section,
                                        const internal_section_header *header);
  bool (*read_symbol_table)(qel *file);
  bool (*symbol_name_in_debug)(qel *file, const internal_syment *symbol);
  void *resolve_aux_references;  // none for these targets
  bool (*print_aux_entry)(qel *file, FILE *stream, combined_entry_type *table,
                          combined_entry_type *symbol,
                          combined_entry_type *aux, unsigned index);
  int (*extra_reloc_cases)(void);
  int (*estimate_reloc_growth)(qel *file, asection *section, arelent *reloc,
                               unsigned shrink, qel_link_info *link);
  int (*classify_native_symbol)(qel *file, internal_syment *symbol);
  // Writing and linking hooks.
  bool (*assign_file_positions)(qel *file);
  void *begin_final_link;  // none of these targets has one
  // Applies the relocations of one input section of a final link to its
  // contents: (output, link, input, section, contents, relocations, the
  // input's host symbols or NULL, the section of each symbol).
  bool (*relocate_section)(qel *output, qel_link_info *link, qel *input,
                           asection *section, qel_byte *contents,
                           internal_reloc *relocs, internal_syment *symbols,
                           asection **sections);
  const reloc_howto_type *(*howto_for_type)(qel *file, asection *section,
                                            internal_reloc *reloc,
                                            void *hash_entry,
                                            internal_syment *symbol,
                                            qel_vma *addend);
  void *adjust_symbol_index;
  bool (*output_started)(qel *file);
  // The target's last step of a final link, before the global symbols.
  bool (*finish_final_link)(qel *output, struct coff_final_link_info *info);
  void *print_exception_table;
};

inline const coff_swap_table *coff_backend(const qel *file) {
  return static_cast<const coff_swap_table *>(file->target->format_backend);
}

// ---- private data of a PE/COFF file ----

struct pe_comdat_table;
struct coff_section_map;

struct coff_file_data {
  coff_symbol_record *symbols;
  uint32_t *convert_table;  // raw index -> index in `symbols`
  int32_t convert_table_size;
  file_ptr symbol_table_position;
  combined_entry_type *raw_symbols;  // the normalised table
  uint64_t raw_symbol_count;
  file_ptr relocation_base;
  uint32_t base_type_mask, base_type_shift;
  uint32_t derived_type_mask, derived_type_shift;
  uint32_t symbol_entry_size, aux_entry_size, line_number_size;
  qel_byte *external_symbols;  // heap
  char *string_table;          // heap
  qel_size_type string_table_size;
  uint8_t long_section_names;
  uint8_t strings_written;
  uint8_t keep_raw_symbols, keep_external_symbols, keep_strings;
  uint8_t pe;
  qel_link_info *link;
  coff_section_map *by_index;         // heap, built on demand
  coff_section_map *by_target_index;  // heap, built on demand
  void *line_lookup;
  int64_t timestamp;
  uint32_t symbol_count;  // entries of `symbols`
  uint8_t symbols_read;
  void *ilf_block;  // heap: everything of an import member's object
  void *stabs_info;   // stabs line-lookup state
  void *dwarf_state;  // DWARF reader state
  // One link entry per raw symbol entry while linking (aux slots NULL).
  struct qel_link_hash_entry **link_entries;
  // Set when the file joined a link (arena): 1 where a raw entry starts a
  // symbol, 0 at its aux entries; every relocation read for the link is
  // checked against it.
  uint8_t *symbol_starts;
  uint8_t linked_relocatable;  // ... and the link was a relocatable one
};

struct pe_file_data {
  coff_file_data coff;
  pe_optional_extras extras;
  int32_t dll;
  int32_t has_reloc_section;
  bool keep_relocations;  // copied image: keep "relocations stripped" clear
  uint16_t dos_stub[32];  // 64 bytes
  bool (*needs_base_relocation)(const reloc_howto_type *howto);
  uint32_t real_file_flags;
  bool (*build_id_hook)(qel *file);
  pe_comdat_table *comdat;  // heap, built on demand
};

inline coff_file_data *coff_data(const qel *file) {
  return static_cast<coff_file_data *>(file->format_data);
}
inline pe_file_data *pe_data(const qel *file) {
  return static_cast<pe_file_data *>(file->format_data);
}

struct coff_comdat_info {
  const char *name;
  long symbol;
};

struct pe_section_data {
  qel_vma virtual_size;
  uint32_t characteristics;
  // A linked image section of zero-fill pieces only: no raw data.
  bool zeros_only;
  // The COMDAT selection of the section (0 for none) and, for an
  // associative one (5), the number of the section it goes with.
  uint8_t selection;
  uint16_t associated;
};

struct coff_section_data {
  internal_reloc *relocations;  // cached internal relocations
  qel_byte *contents;
  long section_symbol_index;
  coff_comdat_info *comdat;
  pe_section_data *pe;
  struct coff_line_cache *line_cache;  // nearest-line lookups, on demand
};

inline coff_section_data *coff_section_data_of(const asection *section) {
  return static_cast<coff_section_data *>(section->section_data);
}

// True for the image target ("pei-" names).
bool coff_file_is_image(const qel *file);

// ---- operations shared by the files of this folder ----
bool pei_new_file_data(qel *file);
void *pei_file_data_from_headers(qel *file, internal_file_header *header,
                                 const internal_optional_header *optional);
void *pe_file_data_from_headers(qel *file, internal_file_header *header,
                                const internal_optional_header *optional);
probe_cleanup pei_probe_file(qel *file);
probe_cleanup coff_probe_object(qel *file);
void coff_object_cleanup(qel *file);
bool coff_drop_cached_data(qel *file);
bool coff_close_format_data(qel *file);
bool pei_section_created(qel *file, asection *section);
bool pei_section_flags_from_header(qel *file,
                                   const internal_section_header *header,
                                   const char *name, asection *section,
                                   flagword *flags);
void coff_set_alignment_hook(qel *file, asection *section,
                             const internal_section_header *header);
void pei_read_build_id(qel *file);
bool pei_machine_accepted(qel *file, const internal_file_header *header);
bool pei_machine_from_header(qel *file, const internal_file_header *header);
bool pei_set_machine(qel *file, unsigned int arch, uint64_t machine);
bool pei_allow_long_section_names(qel *file, int enable);
bool pei_print_file_private(qel *file, void *stream);

void pei_swap_file_header_in(qel *file, const void *external,
                             internal_file_header *internal);
void pe_swap_file_header_in(qel *file, const void *external,
                            internal_file_header *internal);
void pe_bigobj_swap_file_header_in(qel *file, const void *external,
                                   internal_file_header *internal);
void pei_swap_section_header_in(qel *file, const void *external,
                                internal_section_header *internal);
void pe_swap_section_header_in(qel *file, const void *external,
                               internal_section_header *internal);

// Symbols and strings.
char *_qel_coff_read_string_table(qel *file);
bool _qel_coff_get_external_symbols(qel *file);
void _qel_coff_free_symbol_buffers(qel *file);
const char *_qel_coff_internal_syment_name(qel *file,
                                           const internal_syment *symbol,
                                           char *buffer);
combined_entry_type *coff_get_normalized_symtab(qel *file);
asection *coff_section_from_index(qel *file, int index);
bool pei_read_symbol_table(qel *file);
long coff_symbol_table_bytes(qel *file);
long coff_read_symbols(qel *file, asymbol **array);
asymbol *coff_new_symbol(qel *file);
asymbol *coff_new_debug_symbol(qel *file, void *data, unsigned long size);
bool coff_local_label_test(qel *file, const char *name);
int pei_classify_native_symbol(qel *file, internal_syment *symbol);
bool qel_coff_weak_external_has_definition(qel *file, asymbol *symbol);
bool qel_coff_get_syment(qel *file, asymbol *symbol, internal_syment *out);
bool qel_coff_get_auxent(qel *file, asymbol *symbol, int n,
                         internal_aux_entry *out);
void coff_symbol_info(qel *file, asymbol *symbol, qel_symbol_info *info);

// Relocations.
extern const reloc_howto_type coff_aarch64_howto_table[14];
void pei_swap_relocation_in(qel *file, const void *external,
                            internal_reloc *internal);
unsigned pei_swap_relocation_out(qel *file, const internal_reloc *internal,
                                 void *external);
long coff_reloc_table_bytes(qel *file, asection *section);
long pei_read_relocs(qel *file, asection *section, arelent **array,
                     asymbol **symbols);
const reloc_howto_type *pei_howto_for_code(qel *file,
                                           qel_reloc_code_real_type code);
const reloc_howto_type *pei_howto_for_name(qel *file, const char *name);
// The section's relocations in host form for the COFF linker: NULL for a
// section without any or on failure.  `raw` and `internal`, when given,
// are the caller's buffers; `cache` keeps a buffer allocated here in the
// section data (freed with the file's cached data).
internal_reloc *_qel_coff_read_internal_relocs(qel *file, asection *section,
                                               bool cache, qel_byte *raw,
                                               bool require_copy,
                                               internal_reloc *internal);
// Checks relocations just read for a link (the file's symbol_starts set):
// known types the link applies, symbol indexes naming symbols, fields
// inside the section.  False after a report naming the file, section and
// relocation.  True at once for a file that joined no link.
bool _qel_coff_check_link_relocs(qel *file, asection *section, const internal_reloc *relocs,
                                 uint64_t count);
const reloc_howto_type *pei_howto_for_type(qel *file, asection *section,
                                           internal_reloc *reloc,
                                           void *hash_entry,
                                           internal_syment *symbol,
                                           qel_vma *addend);

// PE32+ header conversions.
void _qel_pe_swap_symbol_in(qel *file, const void *external,
                            internal_syment *internal);
unsigned _qel_pe_swap_symbol_out(qel *file, internal_syment *internal,
                                 void *external);
void _qel_pe_swap_aux_in(qel *file, const void *external, int type,
                         int storage_class, int index, int aux_count,
                         internal_aux_entry *internal);
unsigned _qel_pe_swap_aux_out(qel *file, const internal_aux_entry *internal,
                              int type, int storage_class, int index,
                              int aux_count, void *external);
void pe_bigobj_swap_symbol_in(qel *file, const void *external,
                              internal_syment *internal);
unsigned pe_bigobj_swap_symbol_out(qel *file, internal_syment *internal,
                                   void *external);
void pe_bigobj_swap_aux_in(qel *file, const void *external, int type,
                           int storage_class, int index, int aux_count,
                           internal_aux_entry *internal);
unsigned pe_bigobj_swap_aux_out(qel *file, const internal_aux_entry *internal,
                                int type, int storage_class, int index,
                                int aux_count, void *external);
void _qel_pe_swap_line_in(qel *file, const void *external,
                          internal_line_number *internal);
unsigned _qel_pe_swap_line_out(qel *file, const internal_line_number *internal,
                               void *external);
void _qel_pe_swap_optional_header_in(qel *file, const void *external,
                                     internal_optional_header *internal);
unsigned _qel_pe_swap_optional_header_out(qel *file,
                                          internal_optional_header *internal,
                                          void *external);
unsigned _qel_pe_swap_image_header_out(qel *file,
                                       internal_file_header *internal,
                                       void *external);
unsigned _qel_pe_swap_object_header_out(qel *file,
                                        internal_file_header *internal,
                                        void *external);
unsigned pe_bigobj_swap_file_header_out(qel *file,
                                        internal_file_header *internal,
                                        void *external);
unsigned _qel_pe_swap_section_header_out(qel *file,
                                         internal_section_header *internal,
                                         void *external, asection *section);

// Debug directory and CodeView records.
struct pe_debug_directory_entry {
  uint64_t characteristics;
  uint64_t timestamp;
  uint64_t major_version;
  uint64_t minor_version;
  uint64_t type;
  uint64_t data_size;
  uint64_t data_address;
  uint64_t data_position;
};

struct pe_codeview_record {
  uint32_t cv_signature;
  qel_byte signature[16];
  uint32_t signature_length;
  uint32_t age;
};

constexpr uint32_t CODEVIEW_RSDS = 0x53445352;
constexpr uint32_t CODEVIEW_NB10 = 0x3031424E;

void _qel_pe_swap_debug_entry_in(qel *file, const void *external,
                                 pe_debug_directory_entry *internal);
unsigned _qel_pe_swap_debug_entry_out(qel *file,
                                      const pe_debug_directory_entry *internal,
                                      void *external);
pe_codeview_record *_qel_pe_read_codeview_record(qel *file, file_ptr position,
                                                 unsigned long length,
                                                 pe_codeview_record *record,
                                                 char **pdb_name);
unsigned _qel_pe_write_codeview_record(qel *file, file_ptr position,
                                       const pe_codeview_record *record,
                                       const char *pdb_name);

extern const coff_swap_table pei_swap_table;
extern const coff_swap_table pe_swap_table;
extern const coff_swap_table pe_bigobj_swap_table;
extern const qel_target_vector pe_bigobj_aarch64_le_vec;
