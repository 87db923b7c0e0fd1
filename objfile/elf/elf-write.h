// The writing side of the ELF layer: the segment map record, and the
// entry points of section numbering, the output symbol table, layout,
// writing, private-data copying and core-note building.
#pragma once

#include <cstdint>

#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-internal.h"
#include "objfile/elf/elf-strtab-builder.h"

// Bits of elf_output_segment::flags.
enum : uint8_t {
  SEG_FLAGS_SET = 1 << 0,
  SEG_PADDR_SET = 1 << 1,
  SEG_ALIGN_SET = 1 << 2,
  SEG_SIZE_SET = 1 << 3,
  SEG_HOLDS_FILE_HEADER = 1 << 4,
  SEG_HOLDS_PROGRAM_HEADERS = 1 << 5,
  SEG_KEEP_ORDER = 1 << 6,
};

struct elf_output_segment {
  elf_output_segment *next;
  uint64_t p_type;
  uint64_t p_flags;
  uint64_t p_paddr;
  uint64_t p_vaddr_offset;
  uint64_t p_align;
  uint64_t p_size;
  uint8_t flags;
  uint32_t index;
  uint32_t count;
  asection *sections[1];  // `count` entries (allocated longer)
};

// Section indices used where the header field cannot say it.
constexpr int ELF_INDEX_ABS = -15;
constexpr int ELF_INDEX_COMMON = -14;
constexpr int ELF_INDEX_NONE = -257;
// Markers a copied absolute symbol carries for the special tables.
constexpr int ELF_MARK_SYMTAB = -192;
constexpr int ELF_MARK_DYNSYM = -191;
constexpr int ELF_MARK_STRTAB = -190;
constexpr int ELF_MARK_SHSTRTAB = -189;
constexpr int ELF_MARK_SHNDX = -188;

// Bit 6 of the section's state bits marks a section taken by a segment.
inline bool elf_segment_mark(const asection *s) { return s->segment_mark; }

// A linked-to section recorded by the reader (SHF_LINK_ORDER).
inline asection *&elf_linked_to_section(asection *s) {
  return elf_section_data(s)->linked_to;
}

// ---- headers and symbol table ----
struct elf_fill_context {
  qel_link_info *link;
  bool failed;
};
void _qel_elf_fill_section_header(qel *file, asection *section, void *context);
bool _qel_elf_make_reloc_header(qel *file, Elf_Internal_Shdr **slot,
                                const char *name, bool use_rela,
                                bool delay_name);
bool _qel_elf_number_sections(qel *file, qel_link_info *link);
int _qel_elf_output_section_index(qel *file, asection *section);
void _qel_elf_fill_group_section(qel *file, asection *section, void *failed);
bool _qel_elf_build_symbol_table(qel *file, elf_string_pool **pool,
                                 bool section_relative,
                                 qel_link_info *callbacks);
Elf_Internal_Shdr *_qel_elf_only_reloc_header(asection *section);
asection *_qel_elf_reloc_section_by_name(qel *file, const char *name);
uint32_t _qel_elf_default_section_type(flagword flags);

// ---- segment map ----
// With a non-zero `relr_request` and packed relative relocations asked
// for, the back end first sizes .relr.dyn from the addresses laid out
// so far; a caller whose layout moves with that size lays out again and
// asks once more until the size stays.
bool _qel_elf_build_segment_map(qel *file, qel_link_info *link,
                                unsigned int relr_request);
qel_size_type get_program_header_size(qel *file, qel_link_info *link);
int _qel_elf_compare_sections_for_segments(const void *a, const void *b);
elf_output_segment *_qel_elf_make_dynamic_segment(qel *file,
                                                  asection *section);
Elf_Internal_ProgramHeader *_qel_elf_segment_header_of_section(
    qel *file, asection *section);
elf_output_segment *_qel_elf_new_segment(qel *file, unsigned int count);

// ---- layout ----
bool _qel_elf_layout_file(qel *file, qel_link_info *link);
file_ptr _qel_elf_place_section_in_file(Elf_Internal_Shdr *header,
                                        file_ptr offset, bool align,
                                        unsigned char cap_log2);
int _qel_elf_compare_segments(const void *a, const void *b);
bool _qel_elf_adjust_output_file_type(qel *file, qel_link_info *link);
// The section-in-segment rule shared by the layout check and the copy.
bool _qel_elf_section_in_segment(const Elf_Internal_Shdr *header,
                                 const Elf_Internal_ProgramHeader *segment);

// ---- writing ----
bool _qel_elf_emit_object_file(qel *file);
bool _qel_elf_emit_core_file(qel *file);
bool _qel_elf_fill_file_header(qel *file, qel_link_info *link);
bool _qel_elf_after_write_checks(qel *file);
long _qel_elf_output_symbol_index(qel *file, asymbol **symbol);
char *_qel_elf_zdebug_name(qel *file, const char *name);
int _qel_elf_headers_size(qel *file, qel_link_info *link);
bool _qel_elf_store_section_contents(qel *file, asection *section,
                                     const void *data, file_ptr offset,
                                     qel_size_type count);
void qel_elf_push_rela(qel *output, asection *section,
                       const Elf_Internal_Rela *rela);
void qel_elf_push_rel(qel *output, asection *section,
                      const Elf_Internal_Rela *rela);
// Class writers (elf_class_info slots).
int qel_elf64_emit_program_headers(qel *file,
                                   const Elf_Internal_ProgramHeader *headers,
                                   unsigned int count);
int qel_elf32_emit_program_headers(qel *file,
                                   const Elf_Internal_ProgramHeader *headers,
                                   unsigned int count);
bool qel_elf64_emit_headers(qel *file);
bool qel_elf32_emit_headers(qel *file);
void qel_elf64_fill_external_header(qel *file,
                                    const Elf_Internal_FileHeader *header,
                                    void *buffer);
void qel_elf32_fill_external_header(qel *file,
                                    const Elf_Internal_FileHeader *header,
                                    void *buffer);
bool qel_elf64_digest_contents(qel *file,
                               void (*digest)(const void *, size_t, void *),
                               void *data);
bool qel_elf32_digest_contents(qel *file,
                               void (*digest)(const void *, size_t, void *),
                               void *data);
void qel_elf64_write_relocs(qel *file, asection *section, void *failed);
void qel_elf32_write_relocs(qel *file, asection *section, void *failed);

// ---- copying private data ----
bool _qel_elf_carry_section_private_data(qel *input, asection *input_section,
                                         qel *output,
                                         asection *output_section,
                                         qel_link_info *link);
bool _qel_elf_carry_header_private_data(qel *input, qel *output);
bool _qel_elf_carry_symbol_private_data(qel *input, asymbol *input_symbol,
                                        qel *output, asymbol *output_symbol);
bool _qel_elf_copy_program_headers(qel *input, qel *output);
bool _qel_elf_recount_group_sizes(qel *file, asection *removed);
unsigned int _qel_elf_find_matching_section_index(
    qel *output, const Elf_Internal_Shdr *input_header, unsigned int hint);
bool _qel_elf_copy_link_fields(qel *input, qel *output,
                               const Elf_Internal_Shdr *input_header,
                               Elf_Internal_Shdr *output_header,
                               unsigned int output_index);
