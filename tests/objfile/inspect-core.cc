// Inspection mode --core: a file identified as a core file, with its
// sections, the signal, process and thread ids, program name, command
// line, build identifier and, given a second file, whether that program
// made the core.
//
//   qel-inspect --core [-t TARGET] CORE [PROGRAM]
#include <cinttypes>

#include "inspect-open.h"
#include "objfile/elf/elf-internal.h"

int inspect_core(int argc, char **argv) {
  inspect_args a = inspect_parse(argc, argv, "--core");
  if (!a.present) return -1;
  if (!a.path) {
    return inspect_usage("--core", stderr);
  }
  qel *core = inspect_open(a.path, a.target, FORMAT_CORE);
  if (!core) return 1;
  printf("target: %s\n", core->target->name);
  printf("sections: %u\n", core->section_count);
  for (asection *s = core->sections_first; s; s = s->next)
    printf("  %s vma=0x%" PRIx64 " size=0x%" PRIx64 " filepos=0x%" PRIx64
           " align=%u flags=0x%x\n",
           s->name, s->vma, s->size, uint64_t(s->file_position),
           s->alignment_power, s->flags);
  printf("signal: %d\n", qel_core_signal(core));
  printf("pid: %d\n", qel_core_process_id(core));
  const elf_core_info *info =
      qel_is_elf_file(core) ? elf_tdata(core)->core : nullptr;
  printf("thread: %d\n", info ? info->lwpid : 0);
  printf("program: %s\n", info && info->program ? info->program : "");
  const char *command = qel_core_command(core);
  printf("command: %s\n", command ? command : "");
  if (core->build_id) {
    printf("build id: ");
    for (uint64_t i = 0; i < core->build_id->size; i++)
      printf("%02x", core->build_id->data[i]);
    printf("\n");
  }
  int status = 0;
  if (a.extra) {
    qel *program = inspect_open(a.extra, a.target, FORMAT_OBJECT);
    if (program) {
      printf("matches: %s\n", qel_core_matches_program(core, program) ? "yes" : "no");
      qel_close_file(program);
    } else {
      status = 1;
    }
  }
  qel_close_file(core);
  return status;
}
