// Inspection mode --versions: every dynamic symbol with its version text
// (the base version named) and whether that version is hidden; "-" for a
// symbol without version information.
//
//   qel-inspect --versions [-t TARGET] FILE
#include <vector>

#include "inspect-open.h"

int inspect_versions(int argc, char **argv) {
  inspect_args a = inspect_parse(argc, argv, "--versions");
  if (!a.present) return -1;
  if (!a.path) {
    return inspect_usage("--versions", stderr);
  }
  qel *file = inspect_open(a.path, a.target, FORMAT_OBJECT);
  if (!file) return 1;
  const qel_target_vector *t = file->target;
  int status = 0;
  long bytes = t->dynamic_symbol_table_bytes(file);
  std::vector<asymbol *> symbols(bytes > 0 ? size_t(bytes) / sizeof(asymbol *) + 1 : 1);
  long count = bytes > 0 ? t->read_dynamic_symbols(file, symbols.data()) : -1;
  if (count < 0) {
    printf("dynamic symbols: none (%s)\n", qel_error_text(qel_last_error()));
    status = 1;
  } else {
    printf("dynamic symbols: %ld\n", count);
    for (long i = 0; i < count; i++) {
      bool hidden = false;
      const char *version = t->symbol_version_text(file, symbols[size_t(i)], true, &hidden);
      printf("  %s %s %s\n", symbols[size_t(i)]->name,
             version ? (*version ? version : "\"\"") : "-",
             hidden ? "hidden" : "visible");
    }
  }
  qel_close_file(file);
  return status;
}
