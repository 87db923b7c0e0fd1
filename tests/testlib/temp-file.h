// A one-off temporary file holding given bytes, for tests that open files
// by name.
#pragma once

#include <string>

namespace testlib {

// Writes `contents` to a fresh file /tmp/`prefix`XXXXXX and returns its
// path; a file that cannot be made or fully written fails the current test.
// The caller removes it when it matters.
std::string temp_file(const std::string &prefix, const std::string &contents);

}  // namespace testlib
