// The per-class record elf_class_info (file-record sizes and the
// class-specific conversions) and the ELF64/ELF32 converters between file
// records and host records.
#pragma once

#include <cstdint>

#include "objfile/elf/elf-internal.h"

// Lets code that learns a file's word size only at run time work through one table of sizes and
// function pointers. A caller gets the record from the file's back end, steps through a raw table
// by the matching byte size, and calls a decode or encode slot for each entry. Host records are
// the same for both classes, so code past the decoder need not know the class. The ELF64 and ELF32
// functions declared after the record have the slots' signatures where a slot exists, and small
// inline helpers pack and unpack the relocation info word.
struct elf_class_info {
  uint8_t ehdr_bytes;
  uint8_t phdr_bytes;
  uint8_t shdr_bytes;
  uint8_t rel_bytes;
  uint8_t rela_bytes;
  uint8_t sym_bytes;
  uint8_t dyn_bytes;
  uint8_t note_bytes;
  uint8_t hash_entry_bytes;
  uint8_t relocs_per_entry;
  uint8_t address_bits;
  // A power of two: the alignment is 1 << file_align_log2, so 3 stands for 8 bytes.
  uint8_t file_align_log2;
  uint8_t elf_class;
  uint8_t elf_version;

  int (*emit_program_headers)(qel *file, const Elf_Internal_ProgramHeader *,
                              unsigned int count);
  bool (*emit_headers)(qel *file);
  // `data` is for the callback's use and travels as its last argument. The digest gets the content
  // in pieces of a pointer and a length, so it must keep its running state there.
  bool (*digest_contents)(qel *file, void (*digest)(const void *, size_t,
                                                    void *),
                          void *data);
  void (*write_relocs)(qel *file, asection *section, void *data);
  // st_shndx has only 16 bits, so a section index such as 70000 can't fit. The ELF escape value
  // 0xffff in that field says that the real index is in the separate entry passed as shndx_entry.
  bool (*decode_symbol)(qel *file, const void *external,
                        const void *shndx_entry, Elf_Internal_Sym *out);
  void (*swap_symbol_out)(qel *file, const Elf_Internal_Sym *symbol,
                          void *external, void *shndx_entry);
  bool (*read_relocs)(qel *file, asection *section, asymbol **symbols,
                      bool dynamic);
  long (*read_symbol_table)(qel *file, asymbol **pointers, bool dynamic);
  void (*decode_dyn)(qel *file, const void *external,
                     Elf_Internal_DynEntry *out);
  void (*encode_dyn)(qel *file, const Elf_Internal_DynEntry *entry,
                     void *external);
  void (*decode_rel)(qel *file, const void *external, Elf_Internal_Rela *out);
  // A REL record has no addend field, so an addend in `entry` has no place in the output and must
  // be put into the section contents by other means.
  void (*encode_rel)(qel *file, const Elf_Internal_Rela *entry,
                     void *external);
  void (*decode_rela)(qel *file, const void *external,
                      Elf_Internal_Rela *out);
  void (*encode_rela)(qel *file, const Elf_Internal_Rela *entry,
                      void *external);
};

extern const elf_class_info qel_elf64_class_info;
// Declared extern because const objects at namespace scope are otherwise local to their source
// file.
extern const elf_class_info qel_elf32_class_info;

// ---- ELF64 ----
bool qel_elf64_decode_symbol(qel *file, const void *external,
                             const void *shndx_entry, Elf_Internal_Sym *out);
void qel_elf64_swap_symbol_out(qel *file, const Elf_Internal_Sym *symbol,
                               void *external, void *shndx_entry);
// The program header converters have no slot in elf_class_info, so a caller has to choose the
// ELF64 or ELF32 one by name.
void qel_elf64_decode_program_header(qel *file, const void *external,
                                     Elf_Internal_ProgramHeader *out);
void qel_elf64_encode_program_header(qel *file,
                                     const Elf_Internal_ProgramHeader *header,
                                     void *external);
void qel_elf64_decode_rel(qel *file, const void *external,
                          Elf_Internal_Rela *out);
void qel_elf64_decode_rela(qel *file, const void *external,
                           Elf_Internal_Rela *out);
void qel_elf64_encode_rel(qel *file, const Elf_Internal_Rela *entry,
                          void *external);
void qel_elf64_encode_rela(qel *file, const Elf_Internal_Rela *entry,
                           void *external);
void qel_elf64_decode_dyn(qel *file, const void *external,
                          Elf_Internal_DynEntry *out);
void qel_elf64_encode_dyn(qel *file, const Elf_Internal_DynEntry *entry,
                          void *external);
// Symbol 5 with type 2 gives 0x500000002. The type is added without a mask, so it must stay below
// 2^32: anything larger would carry into the symbol number.
inline uint64_t qel_elf64_r_info(uint64_t symbol, uint64_t type) {
  return (symbol << 32) + type;
}
inline uint64_t qel_elf64_r_sym(uint64_t info) { return info >> 32; }

// ---- ELF32 ----
bool qel_elf32_decode_symbol(qel *file, const void *external,
                             const void *shndx_entry, Elf_Internal_Sym *out);
void qel_elf32_swap_symbol_out(qel *file, const Elf_Internal_Sym *symbol,
                               void *external, void *shndx_entry);
void qel_elf32_decode_program_header(qel *file, const void *external,
                                     Elf_Internal_ProgramHeader *out);
void qel_elf32_encode_program_header(qel *file,
                                     const Elf_Internal_ProgramHeader *header,
                                     void *external);
void qel_elf32_decode_rel(qel *file, const void *external,
                          Elf_Internal_Rela *out);
void qel_elf32_decode_rela(qel *file, const void *external,
                           Elf_Internal_Rela *out);
void qel_elf32_encode_rel(qel *file, const Elf_Internal_Rela *entry,
                          void *external);
void qel_elf32_encode_rela(qel *file, const Elf_Internal_Rela *entry,
                           void *external);
void qel_elf32_decode_dyn(qel *file, const void *external,
                          Elf_Internal_DynEntry *out);
void qel_elf32_encode_dyn(qel *file, const Elf_Internal_DynEntry *entry,
                          void *external);
// Only 8 bits are left for the type, and the mask cuts off the rest: symbol 5 with type 2 gives
// 0x502, and so does type 0x102. The symbol must stay below 2^24, since 0x1000000 << 8 needs 33
// bits and the file field has 32.
inline uint64_t qel_elf32_r_info(uint64_t symbol, uint64_t type) {
  return (symbol << 8) | (type & 0xff);
}
// Nothing is masked, so info must be a zero-extended 32-bit word. Sign-extended input would leave
// extra high bits in the symbol number.
inline uint64_t qel_elf32_r_sym(uint64_t info) { return info >> 8; }
