// Inspection mode --lines: for each address, the source file, line,
// discriminator and function the library's nearest-line lookup gives, then
// every inlined caller.  Per address: the address, then a function line
// and a "FILE:LINE" line per frame ("??" and "??:0" when unknown), then an
// empty line.
//
//   qel-inspect --lines [-t TARGET] FILE [ADDR...]
//
// Without addresses on the command line they are read from standard input,
// one hexadecimal address a line.
#include <cinttypes>
#include <cstdlib>
#include <vector>

#include "inspect-open.h"

namespace {

asection *section_holding(qel *file, qel_vma address) {
  asection *any = nullptr;
  for (asection *s = file->sections_first; s; s = s->next) {
    if (!(s->flags & SECTION_ALLOCATED) || address < s->vma ||
        address - s->vma >= s->size)
      continue;
    if (s->flags & SECTION_CODE) return s;
    if (!any) any = s;
  }
  return any;
}

void print_frame(const char *function, const char *file_name,
                 unsigned int line, unsigned int discriminator) {
  printf("%s\n", function ? function : "??");
  printf("%s:%u", file_name ? file_name : "??", line);
  if (discriminator) printf(" (discriminator %u)", discriminator);
  printf("\n");
}

}  // namespace

int inspect_lines(int argc, char **argv) {
  bool present = false;
  const char *target = nullptr;
  const char *path = nullptr;
  std::vector<qel_vma> addresses;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--lines") == 0)
      present = true;
    else if (strcmp(argv[i], "-t") == 0 && i + 1 < argc)
      target = argv[++i];
    else if (!path)
      path = argv[i];
    else
      addresses.push_back(strtoull(argv[i], nullptr, 16));
  }
  if (!present) return -1;
  if (!path) {
    return inspect_usage("--lines", stderr);
  }
  if (addresses.empty()) {
    char text[64];
    while (fgets(text, sizeof text, stdin))
      addresses.push_back(strtoull(text, nullptr, 16));
  }
  // Debug sections are read decompressed, as a symbolizer reads them.
  qel *file = inspect_open(path, target, FORMAT_OBJECT, FILE_DECOMPRESS_DEBUG);
  if (!file) return 1;
  const qel_target_vector *t = file->target;
  long bytes = t->symbol_table_bytes(file);
  std::vector<asymbol *> symbols(
      bytes > 0 ? size_t(bytes) / sizeof(asymbol *) + 1 : 1, nullptr);
  if (bytes > 0 && t->read_symbols(file, symbols.data()) < 0)
    symbols.assign(1, nullptr);
  for (qel_vma address : addresses) {
    printf("0x%" PRIx64 "\n", address);
    const char *file_name = nullptr, *function = nullptr;
    unsigned int line = 0, discriminator = 0;
    asection *section = section_holding(file, address);
    if (!section ||
        !t->nearest_line(file, symbols.data(), section, address - section->vma,
                         &file_name, &function, &line, &discriminator)) {
      print_frame(nullptr, nullptr, 0, 0);
    } else {
      print_frame(function, file_name, line, discriminator);
      while (t->inline_caller(file, &file_name, &function, &line))
        print_frame(function, file_name, line, 0);
    }
    printf("\n");
  }
  qel_close_file(file);
  return 0;
}
