// The AArch64 Linux core-note layouts on the writing side: the thread
// status note (signal, thread id, general registers) and the process
// information note (program name and argument text).
#include <cstdarg>
#include <cstring>

#include "objfile/aarch64/elf-aarch64.h"
#include "objfile/elf/elf-notes-write.h"
#include "objfile/qel-target.h"

namespace {

constexpr int kStatusBytes = 392;
constexpr int kStatusSignal = 12;
constexpr int kStatusThread = 32;
constexpr int kStatusRegisters = 112;
constexpr int kRegisterBytes = 272;
constexpr int kInfoBytes = 136;
constexpr int kInfoProgram = 40;
constexpr int kInfoArguments = 56;

}  // namespace

char *aarch64_elf_build_core_note(qel *file, char *buffer, int *size,
                                  int type, ...) {
  va_list args;
  va_start(args, type);
  char *result = nullptr;
  if (type == 3) {
    const char *program = va_arg(args, const char *);
    const char *arguments = va_arg(args, const char *);
    char desc[kInfoBytes] = {};
    qel_elf_core_copy_field(desc + kInfoProgram, program, 16);
    qel_elf_core_copy_field(desc + kInfoArguments, arguments, 80);
    result = qel_elf_core_append_note(file, buffer, size, "CORE", 3, desc,
                                      kInfoBytes);
  } else if (type == 1) {
    long pid = va_arg(args, long);
    int signal = va_arg(args, int);
    const void *registers = va_arg(args, const void *);
    unsigned char desc[kStatusBytes] = {};
    const qel_target_vector *t = file->target;
    t->data_put32(uint32_t(pid), desc + kStatusThread);
    t->data_put16(uint16_t(signal), desc + kStatusSignal);
    if (registers) memcpy(desc + kStatusRegisters, registers, kRegisterBytes);
    result = qel_elf_core_append_note(file, buffer, size, "CORE", 1, desc,
                                      kStatusBytes);
  }
  va_end(args);
  return result;
}
