// The outcome every damaged link through the link drivers must have:
// status 0, or 1 after a report and without an output file; either way no
// temporary file of the output is left beside it.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/testlib/process.h"

namespace robustness {

// Files beside `out` named like the drivers' temporary outputs of it.
inline std::vector<std::string> leftover_temporaries(const std::string &out) {
  const size_t slash = out.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : out.substr(0, slash);
  const std::string prefix = out.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp";
  std::vector<std::string> found;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (std::string(e->d_name).rfind(prefix, 0) == 0) found.push_back(e->d_name);
    closedir(d);
  }
  return found;
}

// Checks one round; the caller removes `out` before each round, as a
// failed link leaves an older file of that name as it was.
inline void expect_clean_link_outcome(const testlib::process_result &r, int round,
                                      const std::string &out,
                                      const std::string &program = "qel-ld") {
  EXPECT_TRUE(r.status == 0 || r.status == 1) << "round " << round << ": " << r.err;
  if (r.status == 1) {
    EXPECT_EQ(r.err.rfind(program + ": ", 0), 0u) << "round " << round << ": " << r.err;
    EXPECT_NE(access(out.c_str(), F_OK), 0) << "round " << round << " left " << out;
  }
  EXPECT_TRUE(leftover_temporaries(out).empty()) << "round " << round;
}

}  // namespace robustness
