// qel-inspect --decompress NAME FILE OUT: opens FILE with decompression of
// debug sections asked for, prints what the library knows of section NAME
// (one fact a line) and writes its whole contents, read through the
// library's whole-section reader, to OUT.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "inspect-open.h"
#include "objfile/qel.h"

int inspect_compress(int argc, char **argv) {
  if (argc != 5) {
    return inspect_usage("--decompress", stderr);
  }
  const char *name = argv[2], *path = argv[3], *out_path = argv[4];
  qel *file = qel_open_read(path, nullptr);
  if (!file) {
    qel_print_error(path);
    return 1;
  }
  file->flags |= FILE_DECOMPRESS_DEBUG;
  if (!qel_identify_format(file, FORMAT_OBJECT)) {
    qel_print_error(path);
    qel_close_file(file);
    return 1;
  }
  asection *section = qel_section_named(file, name);
  if (!section) {
    fprintf(stderr, "qel-inspect: %s: no section %s\n", path, name);
    qel_close_file(file);
    return 1;
  }
  // A section the reader did not prepare (not a debug section by name) is
  // prepared here when it carries a header.
  if (section->compress_state == 0 && qel_section_is_compressed(file, section))
    qel_prepare_section_decompress(file, section);
  static const char *const states[] = {"none", "image", "zlib", "zstd"};
  printf("section: %s\n", section->name);
  printf("state: %s\n", states[section->compress_state]);
  printf("size: %" PRIu64 "\n", section->size);
  printf("compressed size: %" PRIu64 "\n", section->compressed_size);
  printf("alignment power: %u\n", section->alignment_power);
  qel_byte *contents = nullptr;
  int status = 0;
  if (!qel_read_whole_section(file, section, &contents)) {
    qel_print_error(name);
    status = 1;
  } else {
    FILE *out = fopen(out_path, "wb");
    if (!out || fwrite(contents, 1, section->size, out) != section->size) status = 1;
    if (out && fclose(out) != 0) status = 1;
    free(contents);
  }
  qel_close_file(file);
  return status;
}
