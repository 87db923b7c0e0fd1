// qel-inspect --debug-file FILE [DEBUG-DIR]: prints, one fact a line, the
// debug link and its CRC, the build identifier, and the separate debug
// files found for FILE by link, by build identifier and by alternate link.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "inspect-open.h"
#include "objfile/qel.h"

int inspect_debugfile(int argc, char **argv) {
  if (argc != 3 && argc != 4) {
    return inspect_usage("--debug-file", stderr);
  }
  const char *path = argv[2], *debug_dir = argc == 4 ? argv[3] : nullptr;
  qel *file = qel_open_read(path, nullptr);
  if (!file || !qel_identify_format(file, FORMAT_OBJECT)) {
    qel_print_error(path);
    if (file) qel_close_file(file);
    return 1;
  }
  uint32_t crc = 0;
  if (char *name = qel_debuglink_info(file, &crc)) {
    printf("debug link: %s\n", name);
    printf("crc: 0x%08" PRIx32 "\n", crc);
    free(name);
  }
  if (const qel_build_ident *id = qel_get_build_id(file)) {
    printf("build id: ");
    for (uint64_t i = 0; i < id->size; i++) printf("%02x", id->data[i]);
    printf("\n");
  }
  static const struct {
    const char *what;
    char *(*find)(qel *, const char *);
  } searches[] = {{"by link", qel_find_debug_file_by_link},
                  {"by build id", qel_find_debug_file_by_build_id},
                  {"by alternate link", qel_find_alt_debug_file}};
  for (const auto &s : searches) {
    char *found = s.find(file, debug_dir);
    printf("found %s: %s\n", s.what, found ? found : "none");
    free(found);
  }
  qel_close_file(file);
  return 0;
}
