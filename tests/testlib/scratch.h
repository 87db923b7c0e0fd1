// A scratch directory for a test's files, removed with everything in it.
#pragma once

#include <sys/types.h>

#include <string>

namespace testlib {

class scratch_dir {
 public:
  // Makes a fresh directory `base`/`prefix`XXXXXX; path() stays empty when
  // that fails.
  explicit scratch_dir(const std::string &prefix, const std::string &base = "/tmp");
  ~scratch_dir();
  scratch_dir(const scratch_dir &) = delete;
  scratch_dir &operator=(const scratch_dir &) = delete;

  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  // Removes the directory now; false when that failed.  Done at
  // destruction otherwise.  Only the process that made the directory
  // removes it: a forked child (a death test) leaves it to its parent.
  bool remove();

 private:
  std::string path_;
  pid_t owner_;
  bool removed_ = false;
};

}  // namespace testlib
