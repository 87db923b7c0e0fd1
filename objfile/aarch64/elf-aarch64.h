// The AArch64 ELF targets (ELF64 and ILP32, both byte orders): their
// back-end records, the machine extensions of the per-file and per-section
// ELF records, and the hooks that run when an AArch64 ELF file is read.
#pragma once

#include <cstdint>
#include <cstdio>

#include "objfile/aarch64/elf-aarch64-params.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-internal.h"

constexpr uint8_t AARCH64_ELF_BACKEND_ID = 1;

struct elf_aarch64_local_got;

struct elf_aarch64_file_data {
  elf_file_data root;
  elf_aarch64_local_got *locals;
  uint32_t option_a;
  uint32_t option_b;
  uint32_t requested_feature_bits;  // GNU_PROPERTY_AARCH64_FEATURE_1_AND
  uint32_t plt_type;                // 0 plain, 1 BTI, 2 PAC, 3 both
  uint32_t bti_report;              // 0 none, 1 warning, 2 error
  uint32_t gcs_mode;                // 0 never, 1 implicit, 2 always
  uint32_t gcs_report;
  uint32_t gcs_report_dynamic;
  uint8_t attributes_decided;
  uint32_t bti_report_count;
  uint32_t gcs_report_count;
  uint32_t gcs_report_dynamic_count;
  bool dynamic_pie;  // the file's dynamic section carries DF_1_PIE
};

struct elf_aarch64_section_map_entry {
  uint64_t vma;
  char type;  // 'x' code, 'd' data
};

struct elf_aarch64_section_data {
  elf_section_info root;
  uint32_t mapcount;
  uint32_t mapsize;
  elf_aarch64_section_map_entry *map;  // heap
};

inline elf_aarch64_file_data *elf_aarch64_tdata(const qel *file) {
  return static_cast<elf_aarch64_file_data *>(file->format_data);
}
inline elf_aarch64_section_data *elf_aarch64_section_data_of(
    const asection *section) {
  return static_cast<elf_aarch64_section_data *>(section->section_data);
}
// True for a file read through one of the AArch64 ELF vectors.
bool qel_is_aarch64_elf(const qel *file);

extern const elf_backend_data elf64_aarch64_backend_record;
extern const elf_backend_data elf32_aarch64_backend_record;

// Twins of the ELF64 and ILP32 instances.
#define QEL_AARCH64_DECLARE(N)                                               \
  bool elf##N##_aarch64_init_object_tdata(qel *file);                        \
  bool elf##N##_aarch64_attach_section_data(qel *file, asection *section);   \
  bool elf##N##_aarch64_merge_file_flags(qel *input, qel_link_info *link);   \
  bool elf##N##_aarch64_store_e_flags(qel *file, flagword flags);            \
  bool elf##N##_aarch64_print_e_flags(qel *file, void *stream);              \
  bool elf##N##_aarch64_is_mapping_symbol(qel *file, asymbol *symbol);       \
  bool elf##N##_aarch64_get_inlined_caller(qel *file, const char **file_name, \
                                           const char **function,           \
                                           unsigned int *line);             \
  bool elf##N##_aarch64_set_machine_on_open(qel *file);                      \
  void elf##N##_aarch64_keep_mapping_symbol(qel *file, asymbol *symbol);     \
  bool elf##N##_aarch64_make_attributes_section(                             \
      qel *file, Elf_Internal_Shdr *header, const char *name, int index);    \
  bool elf##N##_aarch64_make_memtag_section(                                 \
      qel *file, Elf_Internal_ProgramHeader *header, int index,              \
      const char *type_name);                                                \
  qel_size_type elf##N##_aarch64_function_symbol_size(                       \
      asymbol *symbol, asection *section, qel_vma *address);                 \
  bool elf##N##_aarch64_prepare_file_header(qel *file, qel_link_info *link); \
  bool elf##N##_aarch64_fix_memtag_phdr(qel *file, qel_link_info *link);

QEL_AARCH64_DECLARE(64)
QEL_AARCH64_DECLARE(32)
#undef QEL_AARCH64_DECLARE
