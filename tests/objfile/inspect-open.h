// Shared by the inspection modes: the usage message, finding a mode's flag
// among the arguments and opening a file identified as one format kind.
#pragma once

#include <cstdio>
#include <cstring>

#include "objfile/qel.h"

// Prints the usage of the mode `flag` ("--core"), or of every mode when it
// is NULL, to `out`; answers the exit status: 0 on stdout (asked for), 2
// otherwise.
int inspect_usage(const char *flag, FILE *out);

struct inspect_args {
  bool present = false;
  const char *target = nullptr;
  const char *path = nullptr;
  const char *extra = nullptr;  // a second file, when the mode takes one
};

// Looks for `flag`; the words after the others are the target (-t) and
// then one or two paths.
inline inspect_args inspect_parse(int argc, char **argv, const char *flag) {
  inspect_args a;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], flag) == 0)
      a.present = true;
    else if (strcmp(argv[i], "-t") == 0 && i + 1 < argc)
      a.target = argv[++i];
    else if (!a.path)
      a.path = argv[i];
    else
      a.extra = argv[i];
  }
  return a;
}

// The file opened (with `file_flags` added before it is identified) and
// identified as `kind`, or NULL after the library's message.
inline qel *inspect_open(const char *path, const char *target,
                         qel_format_kind kind, flagword file_flags = 0) {
  qel *file = qel_open_read(path, target);
  if (!file) {
    qel_print_error(path);
    return nullptr;
  }
  file->flags |= file_flags;
  if (!qel_identify_format(file, kind)) {
    qel_print_error(path);
    qel_close_file(file);
    return nullptr;
  }
  return file;
}
