// Helpers of the ELF link relocation and merging tests: building small
// AArch64 objects with clang-19 and llvm-mc-19, and opening them (the
// report capture is elf_test::capture of tests/elf).
#pragma once

#include <string>

#include "objfile/qel.h"

namespace linktest {

// Runs `command` through the shell; its output, or "" with a failure
// noted in `ok`.
std::string shell(const std::string &command, bool *ok = nullptr);

// Writes `text` to `path`.
void write_file(const std::string &path, const std::string &text);

// Compiles C `source` (clang-19 -O1) or assembles `.s` text (llvm-mc-19)
// into `object`; false with the tool's output in `log` on failure.
bool compile_c(const std::string &source_path, const std::string &object,
               std::string *log);
bool assemble(const std::string &source_path, const std::string &object,
              std::string *log);

// Opens an object or shared object for reading and identifies it.
qel *open_object(const std::string &path);

}  // namespace linktest
