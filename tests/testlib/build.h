// Small AArch64 assembly programs built with clang-19 and ld.lld-19.
#pragma once

#include <string>

namespace testlib {

// Writes `source` to `base`.s, assembles it to `base`.o and links the
// executable `base` with `layout` as the linker's layout options (such as
// "-Ttext=0x1000" or "-T 'script.ld'").  Returns the shell's status (0 on
// success); `command`, when given, gets the command that ran.
int assemble_and_link(const std::string &base, const std::string &source,
                      const std::string &layout = "-Ttext=0x1000",
                      std::string *command = nullptr);

// Assembles the AArch64 source file at `source_path` into the object
// `object` with llvm-mc-19; true on success, the tool's output in `log`.
bool assemble_object(const std::string &source_path, const std::string &object,
                     std::string &log);

}  // namespace testlib
