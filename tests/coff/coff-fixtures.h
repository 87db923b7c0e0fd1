// PE/COFF fixtures built once per test process: AArch64 objects from
// clang-19 and llvm-mc-19, images and a DLL from lld-link-19, and the
// facts llvm-readobj-19 prints about them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "objfile/coff/coff-internal.h"
#include "objfile/qel.h"

namespace coff_test {

using bytes = std::vector<unsigned char>;

// Paths of the fixtures: "obj" (C object with COMDATs and long section
// names), "other_obj", "exe" (linked with /debug), "dll", "bigobj" (more
// sections than the plain header holds).  Throws when a tool fails.
const std::string &fixture(const std::string &name);

// A file in the fixtures' scratch directory.
std::string scratch_file(const std::string &name);

bytes read_file(const std::string &path);
void write_file(const std::string &path, const bytes &data);

// Runs a shell command and returns its standard output.
std::string shell(const std::string &command, int *status = nullptr);

// Runs a shell command; throws with its output when it fails.
void must(const std::string &command);

// Resources: a .res file made by llvm-rc-19 from resource-script text
// (in the scratch directory, as NAME.res), an object made of one by
// llvm-cvtres-19, and the tree llvm-readobj-19 --coff-resources shows of
// an image with what depends on the layout left out: the file name and
// format lines, "Base Table Address", "Table Offset", "Entry Offset" and
// "DataRVA".
std::string compile_rc(const std::string &name, const std::string &text);
std::string cvtres(const std::string &res);
std::string resource_tree(const std::string &image);

// One file opened and identified as an object; the target is named, or
// given as a vector that the target list does not hold.
class opened {
 public:
  explicit opened(const std::string &path, const char *target = nullptr);
  opened(const std::string &path, const qel_target_vector *vector);
  ~opened();
  opened(const opened &) = delete;
  opened &operator=(const opened &) = delete;

  qel *file() const { return file_; }
  bool ok() const { return ok_; }
  qel_error_type error() const { return error_; }
  std::vector<asymbol *> symbols() const;

 private:
  qel *file_ = nullptr;
  bool ok_ = false;
  qel_error_type error_ = QEL_E_OK;
};

// llvm-readobj-19's records: each "Name { ... }" block of its output as a
// map from field to value text, for the block kind given ("Section",
// "Symbol").
std::vector<std::map<std::string, std::string>> readobj_blocks(
    const std::string &path, const std::string &options,
    const std::string &kind);

// The file offset of section header `index` (0-based) of a plain object.
size_t section_header_offset(const bytes &file, unsigned index);

}  // namespace coff_test
