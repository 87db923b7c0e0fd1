// Format-independent entry points for core files, and the generic rule
// that matches a core file with the program that produced it.
#include <cstring>

#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-target.h"
#include "support/paths.h"

// These accessors check that the file was identified as a core and then forward to that file's
// target; any other format sets an error and yields null, zero or false. The generic matcher
// fetches the command through the same target call and compares it with the program's file name,
// both without their directories.
char *qel_core_command(qel *file) {
  if (file->state.format == FORMAT_CORE)
    return file->target->core_command(file);
  qel_set_error(QEL_E_INVALID_OP);
  return nullptr;
}

int qel_core_signal(qel *file) {
  if (file->state.format == FORMAT_CORE) return file->target->core_signal(file);
  qel_set_error(QEL_E_INVALID_OP);
  return 0;
}

int qel_core_process_id(qel *file) {
  if (file->state.format == FORMAT_CORE)
    return file->target->core_process_id(file);
  qel_set_error(QEL_E_INVALID_OP);
  return 0;
}

bool qel_core_matches_program(qel *core, qel *program) {
  if (core->state.format == FORMAT_CORE &&
      program->state.format == FORMAT_OBJECT)
    return core->target->core_matches_program(core, program);
  qel_set_error(QEL_E_WRONG_FORMAT);
  return false;
}

namespace {

const char *base_of(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

// Missing evidence counts as a match, so true is no proof that the two belong together; even the
// wrong-format case sets an error and still answers true. "/usr/bin/ls" and "./ls" both reduce to
// "ls" and match.
bool _qel_generic_core_matches_program(qel *core, qel *program) {
  if (!core || !program) return true;
  if (core->state.format != FORMAT_CORE) {
    qel_set_error(QEL_E_INVALID_OP);
    return true;
  }
  const char *command = core->target->core_command(core);
  const char *name = program->filename;
  if (!command || !name) return true;
  return file_name_compare(base_of(command), base_of(name)) == 0;
}
