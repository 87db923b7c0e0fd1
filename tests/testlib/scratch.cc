// Scratch directories of the tests.
#include "tests/testlib/scratch.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace testlib {

// Makes a uniquely named directory and deletes it with its contents, at most once and only in the
// process that made it. When mkdtemp fails the path stays empty, and removal then does nothing.
scratch_dir::scratch_dir(const std::string &prefix, const std::string &base)
    : owner_(getpid()) {
  std::string templ = base + "/" + prefix + "XXXXXX";
  std::vector<char> buffer(templ.begin(), templ.end());
  buffer.push_back(0);
  if (mkdtemp(buffer.data())) path_ = buffer.data();
}

scratch_dir::~scratch_dir() { remove(); }

bool scratch_dir::remove() {
  if (path_.empty() || removed_ || getpid() != owner_) return true;
  // Set before deleting, so the destructor does not retry a failed removal.
  removed_ = true;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  return !ec;
}

}  // namespace testlib
