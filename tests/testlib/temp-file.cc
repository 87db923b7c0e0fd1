// Temporary files of the tests.
#include "tests/testlib/temp-file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

namespace testlib {

// Writes given bytes to a uniquely named file; the template is copied to a writable,
// NUL-terminated buffer because mkstemp puts the chosen name into it.
std::string temp_file(const std::string &prefix, const std::string &contents) {
  std::string templ = "/tmp/" + prefix + "XXXXXX";
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back(0);
  int fd = mkstemp(name.data());
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, contents.data(), contents.size()), ssize_t(contents.size()));
  close(fd);
  return name.data();
}

}  // namespace testlib
