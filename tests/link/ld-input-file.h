// How the link drivers (qel-ld, qel-ld-pe) read what they are given:
// objects, archives, shared objects, input and version scripts,
// module-definition files and import libraries.  A regular file is opened
// by name, as often as the link likes.  Anything else (a FIFO, a pipe
// named /dev/fd/N, a device) can be read only once: the first time its
// name comes up it is read whole into memory, and every later open or read
// of that name works from the copy.  A directory is "Is a directory".
#pragma once

#include <string>

#include "objfile/qel-core.h"

// Opens the input for reading, not yet identified; NULL with the
// library's error code set (QEL_E_SYSCALL and errno when the file cannot
// be opened or read).
qel *ld_open_input(const std::string &path, const char *target = nullptr);

// The whole contents of an input read as text; false with errno set.
bool ld_read_input(const std::string &path, std::string &contents);

// The first `bytes` bytes of an input (fewer when it is shorter, none when
// it cannot be read).
std::string ld_input_head(const std::string &path, size_t bytes);
