// Program properties of ELF files: the sorted per-file property list, the
// lookup and insertion of one property, and the reader of
// NT_GNU_PROPERTY_TYPE_0 notes.
#pragma once

#include <cstdint>

#include "objfile/elf/elf-internal.h"

enum elf_property_state : uint32_t {
  property_unknown = 0,
  property_ignored = 1,
  property_corrupt = 2,
  property_remove = 3,
  property_number = 4,
};

struct elf_property {
  uint32_t pr_type;
  uint32_t pr_datasz;
  uint64_t value;  // union u.number in the note
  elf_property_state pr_kind;
};

struct elf_property_list {
  elf_property_list *next;
  elf_property property;
};

// Property types.
constexpr uint32_t GNU_PROPERTY_STACK_SIZE = 1;
constexpr uint32_t GNU_PROPERTY_NO_COPY_ON_PROTECTED = 2;
constexpr uint32_t GNU_PROPERTY_MEMORY_SEAL = 3;
constexpr uint32_t GNU_PROPERTY_UINT32_AND_LO = 0xb0000000;
constexpr uint32_t GNU_PROPERTY_UINT32_AND_HI = 0xb0007fff;
constexpr uint32_t GNU_PROPERTY_UINT32_OR_LO = 0xb0008000;
constexpr uint32_t GNU_PROPERTY_UINT32_OR_HI = 0xb000ffff;
constexpr uint32_t GNU_PROPERTY_1_NEEDED = GNU_PROPERTY_UINT32_OR_LO;
constexpr uint32_t GNU_PROPERTY_1_NEEDED_INDIRECT_EXTERN_ACCESS = 1u << 0;
constexpr uint32_t GNU_PROPERTY_LOPROC = 0xc0000000;
constexpr uint32_t GNU_PROPERTY_HIPROC = 0xdfffffff;
constexpr uint32_t GNU_PROPERTY_LOUSER = 0xe0000000;

// Bits of elf_file_data::flags set from properties.
constexpr uint32_t ELF_HAS_NO_COPY_ON_PROTECTED = 1u << 14;
constexpr uint32_t ELF_HAS_INDIRECT_EXTERN_ACCESS = 1u << 15;

// Entry alignment of property notes: 8 in ELF64 files, 4 in ELF32 files.
unsigned int _qel_elf_property_alignment(const qel *file);

// The node of `type` or NULL, stopping at the first greater type;
// *previous (when given) gets the last node with a smaller type.
elf_property_list *_qel_elf_property_lookup(elf_property_list *first,
                                            uint32_t type,
                                            elf_property_list **previous);
// The file's property of `type`, made (zeroed) at its sorted place when
// missing; its data size is raised to at least `datasz`.
elf_property *_qel_elf_get_property(qel *file, uint32_t type,
                                    uint32_t datasz);
// Reads one NT_GNU_PROPERTY_TYPE_0 note; false when it is corrupt.
bool _qel_elf_read_property_note(qel *file, Elf_Internal_NoteEntry *note);
