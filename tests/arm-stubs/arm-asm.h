// Assembling short ARM and Thumb sequences with llvm-mc-19 for tests: the
// bytes of the resulting .text section.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "objfile/qel-types.h"

namespace armtest {

// `source` assembled for `triple` (armv7a-none-eabi, armebv7a-none-eabi,
// thumbv7a-none-eabi ...) with `attributes` (-mattr, may be empty); none
// when the assembler fails, with its output in `log`.
std::optional<std::vector<qel_byte>> assemble_text(const std::string &triple,
                                                   const std::string &source,
                                                   std::string *log = nullptr,
                                                   const std::string &attributes = "");

}  // namespace armtest
