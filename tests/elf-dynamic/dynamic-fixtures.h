// Dynamically linked AArch64 files built once per test process with
// clang-19 and ld.lld-19: a shared object with version definitions (one
// hidden) that needs versions of a second shared object, and executables
// linked against it, for each PLT kind.
#pragma once

#include <string>

namespace dynamic_test {

struct linked {
  std::string needed_library;  // lib2.so: L2_1, L2_2
  std::string library;         // libv.so: V1, V2, a hidden compat@V1
  std::string executable;      // calls foo and bar through the PLT
  std::string pie;             // the same, position-independent (DF_1_PIE)
};

// kind: "plain", "bti", "pac" or "both" (-z force-bti, -z pac-plt).
const linked &files_for(const std::string &kind);

// Runs a shell command and returns its standard output.
std::string run(const std::string &command);

}  // namespace dynamic_test
