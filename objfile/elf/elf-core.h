// Core files: recognition, the sections made from program headers, the
// build identifier of a mapped image, the core accessors, in-memory images
// built from target memory, and the readers of core notes with the
// pseudo-section helpers the machine back ends share.
#pragma once

#include "objfile/elf/elf-internal.h"

// ---- recognition and accessors (elf-core.cc) ----
probe_cleanup qel_elf64_recognize_core(qel *file);
probe_cleanup qel_elf32_recognize_core(qel *file);
bool _qel_elf_new_core_data(qel *file);
bool _qel_elf_sections_for_segment(qel *file,
                                   Elf_Internal_ProgramHeader *header,
                                   int index);
bool _qel_elf_new_segment_section(qel *file,
                                  Elf_Internal_ProgramHeader *header,
                                  int index, const char *type_name);
bool qel_elf64_core_image_build_id(qel *file, file_ptr offset);
bool qel_elf32_core_image_build_id(qel *file, file_ptr offset);
char *qel_elf64_core_command(qel *file);
char *qel_elf32_core_command(qel *file);
int qel_elf64_core_signal(qel *file);
int qel_elf32_core_signal(qel *file);
int qel_elf64_core_pid(qel *file);
int qel_elf32_core_pid(qel *file);
bool qel_elf64_core_matches_program(qel *core, qel *program);
bool qel_elf32_core_matches_program(qel *core, qel *program);

// ---- images from target memory (elf-image.cc) ----
typedef int (*qel_memory_reader)(qel_vma address, qel_byte *buffer,
                                 qel_size_type length);
qel *qel_elf64_image_from_memory(qel *templ, qel_vma header_address,
                                 qel_size_type size, qel_vma *load_base,
                                 qel_memory_reader read_memory);
qel *qel_elf32_image_from_memory(qel *templ, qel_vma header_address,
                                 qel_size_type size, qel_vma *load_base,
                                 qel_memory_reader read_memory);

// ---- core notes (elf-core-notes.cc) ----
// Hands one note of a core file to the reader of its owner.
bool _qel_elf_core_read_owner_note(qel *file, Elf_Internal_NoteEntry *note);
bool _qel_elf_core_add_register_section(qel *file, const char *name,
                                        uint64_t size, uint64_t position);
bool _qel_elf_core_alias_section(qel *file, const char *name,
                                 asection *section);
char *_qel_elf_core_copy_text(qel *file, const char *bytes, size_t limit);
bool _qel_elf_core_read_note(qel *file, Elf_Internal_NoteEntry *note);
bool _qel_elf_core_read_freebsd_note(qel *file, Elf_Internal_NoteEntry *note);
bool _qel_elf_core_read_netbsd_note(qel *file, Elf_Internal_NoteEntry *note);
bool _qel_elf_core_read_openbsd_note(qel *file, Elf_Internal_NoteEntry *note);
bool _qel_elf_core_read_qnx_note(qel *file, Elf_Internal_NoteEntry *note);
bool _qel_elf_core_read_spu_note(qel *file, Elf_Internal_NoteEntry *note);
bool _qel_elf_core_read_gnu_note(qel *file, Elf_Internal_NoteEntry *note);
bool _qel_elf_core_read_solaris_note(qel *file, Elf_Internal_NoteEntry *note);

// ---- note loading (elf-synthetic.cc) ----
bool _qel_elf_load_notes(qel *file, file_ptr offset, uint64_t size,
                         uint64_t alignment);
