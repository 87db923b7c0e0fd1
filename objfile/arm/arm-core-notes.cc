// Linux ARM core notes (owner "CORE"): the thread-status note with the
// signal, thread id and the 72-byte general-register block, and the
// process-information note with process id, program name and arguments;
// the readers fill the core record and ".reg", the maker builds both
// notes for the core writer.
#include <cstdarg>
#include <cstring>

#include "objfile/arm/elf32-arm.h"
#include "objfile/elf/elf-core.h"
#include "objfile/elf/elf-notes-write.h"
#include "objfile/qel-target.h"

namespace {

constexpr uint64_t PRSTATUS_BYTES = 148;
constexpr uint64_t PRSTATUS_BYTES_LONG = 156;  // with the FDPIC load maps
constexpr uint64_t PRPSINFO_BYTES = 124;
constexpr uint64_t GREGS_BYTES = 72;
constexpr size_t PRSTATUS_SIGNAL = 12, PRSTATUS_PID = 24, PRSTATUS_REGS = 72;
constexpr size_t PRPSINFO_PID = 12, PRPSINFO_NAME = 28, PRPSINFO_ARGS = 44;
constexpr size_t NAME_BYTES = 16, ARGS_BYTES = 80;

}  // namespace

bool elf32_arm_read_prstatus(qel *file, Elf_Internal_NoteEntry *note) {
  if (note->descsz != PRSTATUS_BYTES && note->descsz != PRSTATUS_BYTES_LONG)
    return false;
  elf_core_info *core = elf_tdata(file)->core;
  if (!core) return false;
  const qel_target_vector *t = file->target;
  core->signal = int32_t(t->header_get16(note->descdata + PRSTATUS_SIGNAL));
  core->lwpid = int32_t(t->header_get32(note->descdata + PRSTATUS_PID));
  return _qel_elf_core_add_register_section(file, ".reg", GREGS_BYTES,
                                            note->descpos + PRSTATUS_REGS);
}

bool elf32_arm_read_psinfo(qel *file, Elf_Internal_NoteEntry *note) {
  if (note->descsz != PRPSINFO_BYTES) return false;
  elf_core_info *core = elf_tdata(file)->core;
  if (!core) return false;
  core->pid = int32_t(file->target->header_get32(note->descdata + PRPSINFO_PID));
  core->program =
      _qel_elf_core_copy_text(file, note->descdata + PRPSINFO_NAME, NAME_BYTES);
  core->command =
      _qel_elf_core_copy_text(file, note->descdata + PRPSINFO_ARGS, ARGS_BYTES);
  if (!core->program || !core->command) return false;
  // The kernel ends the argument text with a blank.
  size_t length = strlen(core->command);
  if (length != 0 && core->command[length - 1] == ' ')
    core->command[length - 1] = '\0';
  return true;
}

char *elf32_arm_emit_core_note(qel *file, char *buffer, int *size, int type,
                               ...) {
  va_list args;
  va_start(args, type);
  char *result = nullptr;
  if (type == 3) {
    const char *program = va_arg(args, const char *);
    const char *arguments = va_arg(args, const char *);
    char descriptor[PRPSINFO_BYTES] = {};
    qel_elf_core_copy_field(descriptor + PRPSINFO_NAME, program, NAME_BYTES);
    qel_elf_core_copy_field(descriptor + PRPSINFO_ARGS, arguments, ARGS_BYTES);
    result = qel_elf_core_append_note(file, buffer, size, "CORE", 3,
                                      descriptor, int(sizeof descriptor));
  } else if (type == 1) {
    long pid = va_arg(args, long);
    int signal = va_arg(args, int);
    const void *registers = va_arg(args, const void *);
    char descriptor[PRSTATUS_BYTES] = {};
    file->target->header_put32(uint64_t(pid), descriptor + PRSTATUS_PID);
    file->target->header_put16(uint64_t(signal), descriptor + PRSTATUS_SIGNAL);
    if (registers) memcpy(descriptor + PRSTATUS_REGS, registers, GREGS_BYTES);
    result = qel_elf_core_append_note(file, buffer, size, "CORE", 1,
                                      descriptor, int(sizeof descriptor));
  }
  va_end(args);
  return result;
}
