// The outcome every damaged link through qel-ld must have: status 0, or 1
// after a "qel-ld: ..." report and without an output file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/testlib/process.h"

namespace robustness {

inline void expect_clean_link_outcome(const testlib::process_result &r, int round,
                                      const std::string &out) {
  EXPECT_TRUE(r.status == 0 || r.status == 1) << "round " << round << ": " << r.err;
  if (r.status == 1) {
    EXPECT_EQ(r.err.rfind("qel-ld: ", 0), 0u) << "round " << round << ": " << r.err;
    EXPECT_NE(access(out.c_str(), F_OK), 0) << "round " << round << " left " << out;
  }
}

}  // namespace robustness
