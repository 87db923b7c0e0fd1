// Inspection mode --synthetic: the synthetic symbols the target makes for
// a file's dynamic symbols ("name@plt" entries), with their addresses.
//
//   qel-inspect --synthetic [-t TARGET] FILE
#include <cinttypes>
#include <cstdlib>
#include <vector>

#include "inspect-open.h"

// Dynamic symbols are read first because the target builds the synthetic ones from them; each
// printed address is the symbol's value plus its section's vma. When no dynamic symbols can be
// read, the target is still asked, with a count of 0, and its own negative answer decides whether
// the listing fails.
int inspect_synthetic(int argc, char **argv) {
  inspect_args a = inspect_parse(argc, argv, "--synthetic");
  if (!a.present) return -1;
  if (!a.path) {
    return inspect_usage("--synthetic", stderr);
  }
  qel *file = inspect_open(a.path, a.target, FORMAT_OBJECT);
  if (!file) return 1;
  const qel_target_vector *t = file->target;
  long bytes = t->dynamic_symbol_table_bytes(file);
  std::vector<asymbol *> dynamic(bytes > 0 ? size_t(bytes) / sizeof(asymbol *) + 1 : 1);
  long count = bytes > 0 ? t->read_dynamic_symbols(file, dynamic.data()) : 0;
  if (count < 0) count = 0;
  asymbol *made = nullptr;
  long n = t->make_synthetic_symbols(file, 0, nullptr, count, dynamic.data(), &made);
  int status = 0;
  if (n < 0) {
    printf("synthetic symbols: none (%s)\n", qel_error_text(qel_last_error()));
    status = 1;
  } else {
    printf("synthetic symbols: %ld\n", n);
    for (long i = 0; i < n; i++)
      printf("  0x%016" PRIx64 " %s %s\n", made[i].value + made[i].section->vma,
             made[i].section->name, made[i].name);
  }
  // Freed only after the last line is printed; if the target made nothing, the pointer is still
  // null, which free accepts.
  free(made);
  qel_close_file(file);
  return status;
}
