// Linux AArch64 core notes (owner "CORE"): the thread-status note with the
// signal, thread id and the 272-byte general-register block, and the
// process-information note with process id, program name and arguments.
// The readers fill the core record and the ".reg" pseudo-sections; the
// maker builds the same two notes for the core writer.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "objfile/aarch64/aarch64-read-hooks.h"
#include "objfile/elf/elf-core.h"
#include "objfile/elf/elf-notes-write.h"
#include "objfile/qel-target.h"

bool aarch64_elf_read_prstatus_note(qel *file, Elf_Internal_NoteEntry *note) {
  if (note->descsz != AARCH64_PRSTATUS_BYTES) return false;
  elf_core_info *core = elf_tdata(file)->core;
  const qel_target_vector *t = file->target;
  core->signal = int32_t(t->header_get16(note->descdata + 12));
  core->lwpid = int32_t(t->header_get32(note->descdata + 32));
  return _qel_elf_core_add_register_section(file, ".reg", AARCH64_GREGS_BYTES,
                                            note->descpos + 112);
}

bool aarch64_elf_read_psinfo_note(qel *file, Elf_Internal_NoteEntry *note) {
  if (note->descsz != AARCH64_PRPSINFO_BYTES) return false;
  elf_core_info *core = elf_tdata(file)->core;
  core->pid = int32_t(file->target->header_get32(note->descdata + 24));
  core->program = _qel_elf_core_copy_text(file, note->descdata + 40, 16);
  core->command = _qel_elf_core_copy_text(file, note->descdata + 56, 80);
  if (!core->program || !core->command) return false;
  // The kernel ends the argument text with a blank.
  size_t length = strlen(core->command);
  if (length != 0 && core->command[length - 1] == ' ')
    core->command[length - 1] = '\0';
  return true;
}

char *aarch64_elf_build_core_note(qel *file, char *buffer, int *size,
                                  int type, ...) {
  va_list args;
  va_start(args, type);
  char *result = nullptr;
  if (type == 3) {
    const char *program = va_arg(args, const char *);
    const char *arguments = va_arg(args, const char *);
    char descriptor[AARCH64_PRPSINFO_BYTES] = {};
    qel_elf_core_copy_field(descriptor + 40, program, 16);
    qel_elf_core_copy_field(descriptor + 56, arguments, 80);
    result = qel_elf_core_append_note(file, buffer, size, "CORE", 3, descriptor,
                                      sizeof descriptor);
  } else if (type == 1) {
    long pid = va_arg(args, long);
    int signal = va_arg(args, int);
    const void *registers = va_arg(args, const void *);
    char descriptor[AARCH64_PRSTATUS_BYTES] = {};
    file->target->header_put32(uint64_t(pid), descriptor + 32);
    file->target->header_put16(uint64_t(signal), descriptor + 12);
    if (registers) memcpy(descriptor + 112, registers, AARCH64_GREGS_BYTES);
    result = qel_elf_core_append_note(file, buffer, size, "CORE", 1, descriptor,
                                      sizeof descriptor);
  }
  va_end(args);
  return result;
}
