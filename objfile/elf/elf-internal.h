// Host forms of the ELF structures (64-bit fields for both classes), the
// per-file record elf_file_data, the per-section record elf_section_info,
// the ELF symbol record, and the ELF layer's shared entry points.
#pragma once

#include <cstdint>
#include <cstdio>

#include "objfile/elf/elf-common.h"
#include "objfile/qel-core.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"
#include "objfile/qel-types.h"

struct Elf_Internal_FileHeader {
  unsigned char e_ident[EI_NIDENT];
  uint64_t e_entry;
  uint64_t e_phoff;
  uint64_t e_shoff;
  uint64_t e_version;
  uint64_t e_flags;
  uint16_t e_type;
  uint16_t e_machine;
  uint32_t e_ehsize;
  uint32_t e_phentsize;
  uint32_t e_phnum;
  uint32_t e_shentsize;
  uint32_t e_shnum;
  uint32_t e_shstrndx;
};

struct Elf_Internal_Shdr {
  uint32_t sh_name;
  uint32_t sh_type;
  uint64_t sh_flags;
  uint64_t sh_addr;
  uint64_t sh_offset;
  uint64_t sh_size;
  uint32_t sh_link;
  uint32_t sh_info;
  uint64_t sh_addralign;
  uint64_t sh_entsize;
  asection *owner_section;  // the library section made for this header
  unsigned char *contents;  // cached contents (string and symbol tables)
};

struct Elf_Internal_ProgramHeader {
  uint64_t p_type;
  uint64_t p_flags;
  uint64_t p_offset;
  uint64_t p_vaddr;
  uint64_t p_paddr;
  uint64_t p_filesz;
  uint64_t p_memsz;
  uint64_t p_align;
};

struct Elf_Internal_Sym {
  uint64_t st_value;
  uint64_t st_size;
  uint64_t st_name;
  uint8_t st_info;
  uint8_t st_other;
  uint8_t st_target_internal;  // back-end byte, cleared on every read
  uint32_t st_shndx;
};

struct Elf_Internal_Rela {
  uint64_t r_offset;
  uint64_t r_info;
  int64_t r_addend;
};

struct Elf_Internal_DynEntry {
  uint64_t d_tag;
  uint64_t d_val;
};

struct Elf_Internal_NoteEntry {
  uint64_t namesz;
  uint64_t descsz;
  uint64_t type;
  const char *namedata;
  const char *descdata;
  uint64_t descpos;
};

// One SHT_SYMTAB_SHNDX table met while loading sections.
struct elf_shndx_table {
  Elf_Internal_Shdr hdr;
  uint32_t ndx;
  elf_shndx_table *next;
};

struct stapsdt_note_copy {
  stapsdt_note_copy *next;
  uint64_t size;
  unsigned char data[1];  // `size` bytes (allocated longer)
};

// ---- object attributes and properties as they sit in the file record;
// the code that fills them lives with the attribute and property readers.
constexpr int OBJ_ATTR_VENDORS = 2;  // processor, GNU
constexpr int OBJ_ATTR_V1_SLOTS = 77;
struct obj_attr_v1_t {
  uint32_t kind;  // 1 integer, 2 string, 4 always written, 8 never written
  uint32_t i;
  char *s;
};
struct obj_attr_v1_node_t;
struct obj_attr_subsec_v2_t;
struct oav2_subsec_list {
  obj_attr_subsec_v2_t *first;
  obj_attr_subsec_v2_t *last;
  uint32_t size;
};
struct elf_property_list;
struct Elf_Internal_VersionDef;
struct Elf_Internal_VersionNeed;

// A program header asked for by the library's user for a file being
// written; the writer lays them out in list order.
struct qel_program_header_request {
  qel_program_header_request *next;
  uint64_t p_type;
  flagword p_flags;
  qel_vma p_paddr;
  uint32_t p_flags_valid : 1;
  uint32_t p_paddr_valid : 1;
  uint32_t includes_filehdr : 1;
  uint32_t includes_phdrs : 1;
  uint32_t count;
  asection *sections[1];  // `count` entries (allocated longer)
};

// State of a file being written: the segment map, the name pools and the
// positions the layout hands on to the writer.
struct elf_string_pool;
struct elf_output_segment;
struct elf_output_state {
  qel_program_header_request *program_header_requests;
  void *output_item;
  int64_t program_header_size;  // -1 until computed
  bool flags_initialised;       // e_flags set for output
  elf_string_pool *section_name_pool;
  elf_output_segment *segment_map;
  asymbol **section_symbols;  // by section index
  uint32_t section_symbol_count;
  uint32_t strtab_section;
  uint32_t shstrtab_section;
  Elf_Internal_Shdr *symtab_shndx_hdr;  // the extended-index table, or NULL
  uint32_t symtab_shndx_section;
  uint32_t program_header_slots;
  file_ptr next_file_pos;
  uint32_t stack_flags;  // PT_GNU_STACK flags; 0 for none
  asection *sframe_section;
  uint64_t sframe_size;
  asection *obj_attrs_section;  // receives the merged attributes
  // The input whose attributes the output took as its own: a message
  // about one of them names that input.
  qel *obj_attrs_origin;
  bool (*after_write_contents)(qel *file);
  bool (*after_write_headers)(qel *file);
};

// Bits of elf_file_data::flags.
constexpr uint32_t ELF_BACKEND_ID_MASK = 0x3f;
constexpr uint32_t ELF_HAS_GNU_MBIND = 1u << 10;
constexpr uint32_t ELF_HAS_GNU_IFUNC = 1u << 11;
constexpr uint32_t ELF_HAS_GNU_UNIQUE = 1u << 12;
constexpr uint32_t ELF_HAS_GNU_RETAIN = 1u << 13;

struct elf_core_info;

struct elf_sorted_symbol_group;

struct elf_file_data {
  Elf_Internal_FileHeader elf_header;
  Elf_Internal_Shdr **elf_sect_ptr;
  Elf_Internal_ProgramHeader *phdr;
  Elf_Internal_Shdr symtab_hdr;
  Elf_Internal_Shdr shstrtab_hdr;
  Elf_Internal_Shdr strtab_hdr;
  Elf_Internal_Shdr dynsymtab_hdr;
  Elf_Internal_Shdr dynstrtab_hdr;
  Elf_Internal_Shdr dynversym_hdr;
  Elf_Internal_Shdr dynverref_hdr;
  Elf_Internal_Shdr dynverdef_hdr;
  Elf_Internal_Sym *dt_symtab;
  unsigned char *dt_versym;
  unsigned char *dt_verdef;
  unsigned char *dt_verneed;
  uint64_t dt_symtab_count;
  uint64_t dt_verdef_count;
  uint64_t dt_verneed_count;
  // Byte lengths really read for the segment version tables: every walk
  // of them is bounded by these, whatever the dynamic tags claim.
  uint64_t dt_verdef_bytes;
  uint64_t dt_verneed_bytes;
  char *dt_strtab;
  uint64_t dt_strsz;
  elf_shndx_table *symtab_shndx_list;
  // The local symbols (from index 0) with the values a link gave them
  // where it rewrote the section they lie in (.eh_frame): heap memory,
  // read by the final link instead of the file's values.
  Elf_Internal_Sym *moved_locals;
  uint64_t moved_local_count;
  qel_vma gp;
  uint32_t gp_size;
  uint32_t num_elf_sections;
  unsigned char *being_loaded;
  void *sym_hashes;
  void *local_symbol_sections;
  void *local_got;
  const char *dt_name;
  const char *dt_audit;
  void *stabs_info;
  void *dwarf1_info;
  void *dwarf2_info;
  void *function_cache;
  uint32_t cverdefs;
  uint32_t cverrefs;
  Elf_Internal_VersionDef *verdef;
  Elf_Internal_VersionNeed *verref;
  asection *eh_frame_section;
  asection *sframe_section;
  // A link input's symbols grouped by section (the linking support's
  // elf_sorted_symbol_group records), heap memory; NULL until needed.
  elf_sorted_symbol_group *sorted_symbol_index;
  elf_property_list *properties;
  uint32_t obj_attr_version;
  obj_attr_v1_t known_obj_attributes[OBJ_ATTR_VENDORS][OBJ_ATTR_V1_SLOTS];
  obj_attr_v1_node_t *other_obj_attributes[OBJ_ATTR_VENDORS];
  oav2_subsec_list obj_attr_subsections;
  stapsdt_note_copy *sdt_notes;
  uint32_t symtab_section;
  uint32_t dynsymtab_section;
  uint32_t dynversym_section;
  uint32_t dynverdef_section;
  uint32_t dynverref_section;
  uint32_t flags;
  uint8_t dyn_lib_class;  // as-needed class of a shared input (link)
  bool dyn_is_pie;        // DF_1_PIE in a shared input's DT_FLAGS_1
  elf_core_info *core;
  elf_output_state *o;
};

struct elf_core_info {
  int32_t signal;
  int32_t pid;
  int32_t lwpid;
  char *program;
  char *command;
};

struct elf_link_hash_entry;
struct qel_elf_section_reloc_data {
  Elf_Internal_Shdr *hdr;
  uint32_t count;
  int32_t idx;
  elf_link_hash_entry **hashes;
};

struct elf_section_info {
  Elf_Internal_Shdr this_hdr;
  qel_elf_section_reloc_data rel;
  qel_elf_section_reloc_data rela;
  int32_t this_idx;
  int32_t dynindx;
  asection *linked_to;
  Elf_Internal_Rela *relocs;
  void *local_dynrel;
  asection *sreloc;
  const char *group_name;
  asection *group_section;
  asection *next_in_group;
  void *fde_list;
  asection *eh_frame_entry;
  bool has_secondary_relocs;
  asymbol *group_key;  // a group section's signature symbol, when known
  // Of a secondary relocation section: the entries read from it.
  arelent *secondary_relocs;
  uint64_t secondary_reloc_count;
};

struct elf_symbol_record {
  asymbol symbol;
  Elf_Internal_Sym internal_elf_sym;
  uint64_t tc_data;
  uint16_t version;
};

// ---- accessors ----
inline elf_file_data *elf_tdata(const qel *file) {
  return static_cast<elf_file_data *>(file->format_data);
}
inline Elf_Internal_FileHeader *elf_elfheader(const qel *file) {
  return &elf_tdata(file)->elf_header;
}
inline elf_section_info *elf_section_data(const asection *section) {
  return static_cast<elf_section_info *>(section->section_data);
}
inline unsigned int elf_numsections(const qel *file) {
  return elf_tdata(file)->num_elf_sections;
}
inline elf_symbol_record *elf_symbol_of(asymbol *symbol) {
  return reinterpret_cast<elf_symbol_record *>(symbol);
}
// True for a file whose format data is ELF (flavour ELF, data present).
bool qel_is_elf_file(const qel *file);

// ---- recognition (elf-recognize.cc) ----
probe_cleanup qel_elf64_recognize_object(qel *file);
probe_cleanup qel_elf32_recognize_object(qel *file);
bool qel_elf64_decode_section_header(qel *file, const void *external,
                                     Elf_Internal_Shdr *out);
bool qel_elf32_decode_section_header(qel *file, const void *external,
                                     Elf_Internal_Shdr *out);
bool _qel_elf_new_object_data(qel *file);
void qel_elf64_decode_file_header(qel *file, const void *external,
                                  Elf_Internal_FileHeader *out);
void qel_elf32_decode_file_header(qel *file, const void *external,
                                  Elf_Internal_FileHeader *out);
// Dynamic symbols of a file without section headers (elf-dynamic.cc).
bool _qel_elf_read_segment_dynamic_symbols(
    qel *file, const Elf_Internal_ProgramHeader *dynamic,
    const Elf_Internal_ProgramHeader *phdrs, unsigned int phnum,
    uint64_t file_size);
bool _qel_elf_alloc_file_data(qel *file, size_t size);

// ---- sections (elf-sections.cc) ----
bool _qel_elf_load_section_header(qel *file, unsigned int index);
bool _qel_elf_new_section_for_header(qel *file, Elf_Internal_Shdr *header,
                                     const char *name, int index);
asection *qel_elf_section_at_index(qel *file, unsigned int index);
unsigned int _qel_elf_index_of_section(qel *file, asection *section);
bool _qel_elf_fetch_section_contents(qel *file, asection *section,
                                     qel_byte **buffer);
void _qel_elf_release_section_contents(asection *section, qel_byte *buffer);
bool _qel_elf_parse_notes(qel *file, const char *bytes, uint64_t size,
                          uint64_t offset, uint64_t alignment);
char *qel_elf_zdebug_rename(qel *file, const char *name);

// ---- strings and symbols (elf-symbols.cc) ----
const char *qel_elf_lookup_string(qel *file, unsigned int index,
                                  uint64_t offset);
char *_qel_elf_load_string_table(qel *file, unsigned int index);
void *_qel_elf_pool_read(qel *file, uint64_t size);
Elf_Internal_Sym *qel_elf_get_elf_syms(qel *file, Elf_Internal_Shdr *header,
                                       uint64_t count, uint64_t first,
                                       Elf_Internal_Sym *result,
                                       void *external, void *shndx_buffer);
const char *qel_elf_name_of_symbol(qel *file, Elf_Internal_Shdr *header,
                                   const Elf_Internal_Sym *symbol,
                                   asection *section);
long qel_elf64_read_symbol_table(qel *file, asymbol **pointers,
                                 bool dynamic);
long qel_elf32_read_symbol_table(qel *file, asymbol **pointers,
                                 bool dynamic);
long _qel_elf_symbol_array_size(qel *file);
long _qel_elf_collect_symbols(qel *file, asymbol **pointers);
long _qel_elf_dynamic_symbol_array_size(qel *file);
long _qel_elf_collect_dynamic_symbols(qel *file, asymbol **pointers);
asymbol *_qel_elf_new_symbol(qel *file);
void _qel_elf_fill_symbol_info(qel *file, asymbol *symbol,
                               qel_symbol_info *info);
void _qel_elf_show_symbol(qel *file, void *stream, asymbol *symbol,
                          int style);
asection *_qel_elf_segment_symbol_section(qel *file,
                                          const Elf_Internal_Sym *symbol);

struct local_symbol_cache {
  qel *file;
  uint64_t indx[32];
  Elf_Internal_Sym sym[32];
};
Elf_Internal_Sym *qel_elf_cached_local_symbol(local_symbol_cache *cache,
                                              qel *file, uint64_t index);

// ---- groups, link order, special sections (elf-groups.cc) ----
struct elf_special_section {
  const char *prefix;
  uint32_t prefix_length;
  int32_t suffix_length;
  uint32_t type;
  uint64_t attr;
};
bool _qel_elf_setup_links_and_groups(qel *file);
bool _qel_elf_section_in_group(qel *file, const asection *section);
const char *_qel_elf_group_signature(qel *file, const asection *section);
const elf_special_section *_qel_elf_special_section_for(qel *file,
                                                        asection *section);
const elf_special_section *_qel_elf_special_section_match(
    const char *name, const elf_special_section *table, bool uses_rela);
bool _qel_elf_attach_section_info(qel *file, asection *section);
// The same for a back end whose per-section record starts with elf_section_info.
bool _qel_elf_attach_section_data_sized(qel *file, asection *section, size_t size);

// ---- shared target operations (elf-targets.cc) ----
// ELF files carry no line-number records of this kind; calling it is an
// internal error.
void *_qel_elf_get_lineno(qel *file, asymbol *symbol);
bool _qel_elf_looks_like_local_label(qel *file, const char *name);
bool _qel_elf_choose_arch_mach(qel *file, unsigned int arch,
                               uint64_t machine);
bool _qel_elf_carry_file_private_data(qel *input, qel *output);
bool _qel_elf_release_cached_data(qel *file);
bool _qel_elf_locate_source_line(qel *file, asymbol **symbols,
                                 asection *section, qel_vma offset,
                                 const char **file_name,
                                 const char **function, unsigned int *line,
                                 unsigned int *discriminator);
bool _qel_elf_locate_source_line_alt(qel *file, asymbol **symbols,
                                     asection *section, qel_vma offset,
                                     const char **file_name,
                                     const char **function,
                                     unsigned int *line,
                                     unsigned int *discriminator);
bool _qel_elf_locate_symbol_line(qel *file, asymbol **symbols,
                                 asymbol *symbol, const char **file_name,
                                 unsigned int *line);
bool _qel_elf_inliner_chain(qel *file, const char **file_name,
                            const char **function, unsigned int *line);
// The symbol of the function containing (section, offset), or NULL; its
// name and the source file of the file symbols before it where asked.
asymbol *_qel_elf_symbol_function_at(qel *file, asymbol **symbols,
                                     asection *section, qel_vma offset,
                                     const char **file_name,
                                     const char **function);
bool qel_elf64_plain_add_symbols(qel *file, qel_link_info *link);
bool qel_elf32_plain_add_symbols(qel *file, qel_link_info *link);
