// Building the notes of an ELF core file: a growing heap buffer that
// process information, thread status and register sets are appended to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "objfile/qel-types.h"

struct elf_core_linux_process_info {
  uint8_t state;
  char state_letter;
  uint8_t zombie;
  int8_t nice;
  uint64_t flags;
  uint32_t uid;
  uint32_t gid;
  int32_t pid;
  int32_t ppid;
  int32_t pgrp;
  int32_t sid;
  char program[17];
  char arguments[81];
};

// Copies at most `room` bytes of `text` into a zero-filled field; a longer
// text is cut without a terminating NUL, as the note layouts have it.
inline void qel_elf_core_copy_field(void *field, const char *text,
                                    size_t room) {
  if (text) memcpy(field, text, strnlen(text, room));
}

char *qel_elf_core_append_note(qel *file, char *buffer, int *size,
                               const char *name, int type, const void *desc,
                               int desc_size);
char *qel_elf_core_note_prpsinfo(qel *file, char *buffer, int *size,
                                 const char *program, const char *arguments);
char *qel_elf_core_note_prstatus(qel *file, char *buffer, int *size, long pid,
                                 int signal, const void *registers);
char *qel_elf_core_note_linux_prpsinfo32(qel *file, char *buffer, int *size,
                                         const elf_core_linux_process_info *info);
char *qel_elf_core_note_linux_prpsinfo64(qel *file, char *buffer, int *size,
                                         const elf_core_linux_process_info *info);
char *qel_elf_core_note_for_section(qel *file, char *buffer, int *size,
                                    const char *section, const void *data,
                                    int length);
char *qel_elf_core_note_file_map(qel *file, char *buffer, int *size,
                                 const void *data, int length);
// One register-note writer, as the writer table holds them.
typedef char *(*elf_core_register_note_writer)(qel *file, char *buffer,
                                               int *size, const void *data,
                                               int length);
struct elf_core_note_writer_entry {
  const char *section;
  elf_core_register_note_writer writer;
};
extern const elf_core_note_writer_entry elf_core_note_writer_table[55];
