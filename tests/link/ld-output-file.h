// The output file of a link driver (qel-ld, qel-ld-pe).  The link writes
// under a temporary name in the output's folder, and the file takes its
// own name only once the link has succeeded: an output named like one of
// the inputs is read whole before it is replaced, and a failed link leaves
// an older file of that name as it was.  Outputs that are no regular
// files (/dev/null) are written in place.
#pragma once

#include <string>

#include "objfile/qel-core.h"

class ld_output_file {
 public:
  ld_output_file() = default;
  ld_output_file(const ld_output_file &) = delete;
  ld_output_file &operator=(const ld_output_file &) = delete;
  ~ld_output_file();

  // Opens the file to write for the target; NULL with the library's error
  // code (and errno) set.  The file's name in messages is `path`.
  qel *open(const std::string &path, const char *target);
  // After the output was closed and written: the mode a linker gives its
  // output (the umask's, with execute bits for an image), then the name.
  // False with errno set; the temporary file is gone either way.  Once an
  // error was reported anywhere in the run (qel_error_reports), nothing is
  // kept: false with errno 0, and errors_reported() says why.
  bool commit(bool executable);
  static bool errors_reported();
  // A failed link: what was written goes.
  void discard();

 private:
  std::string path_;
  int slot_ = -1;   // in the table of unfinished names, -1 when none
  int mode_fd_ = -1;  // the temporary file, kept open to set its mode
};
