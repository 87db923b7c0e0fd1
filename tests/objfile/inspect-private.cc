// Inspection mode --private: the target's printout of the file's private
// data (for ELF: program headers, dynamic section, versions, flags).
//
//   qel-inspect --private [-t TARGET] FILE
#include "inspect-open.h"

int inspect_private(int argc, char **argv) {
  inspect_args a = inspect_parse(argc, argv, "--private");
  if (!a.present) return -1;
  if (!a.path) {
    return inspect_usage("--private", stderr);
  }
  qel *file = inspect_open(a.path, a.target, FORMAT_OBJECT);
  if (!file) return 1;
  bool ok = file->target->print_file_private(file, stdout);
  fflush(stdout);
  if (!ok) printf("\nprintout failed: %s\n", qel_error_text(qel_last_error()));
  qel_close_file(file);
  return ok ? 0 : 1;
}
