// The shared fixture of the property and attribute merge tests: an
// AArch64 output, inputs compiled by clang-19 and chained as a link driver
// chains them, and link callbacks that record the messages they get.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objfile/qel-link.h"
#include "objfile/qel.h"
#include "tests/testlib/scratch.h"

namespace mergetest {

// The formats the callbacks got, each followed by " <file>" when its first
// argument is a file, or " <name>" for the removed-subsection line.
extern std::vector<std::string> messages;
// Whether a recorded message starts with `start`.
bool said(const std::string &start);

struct merge_link : testing::Test {
  testlib::scratch_dir dir{"elf-merge"};
  qel *output = nullptr;
  qel_link_info link{};
  std::vector<qel *> inputs;
  int count = 0;

  void SetUp() override;
  void TearDown() override;
  // A fresh link (the inputs closed, the output made again).
  void reset();
  // Compiles a one-function C file with `flags`; the object's path.
  std::string compile(const std::string &flags);
  // Opens an object and appends it to the link's inputs.
  qel *add_object(const std::string &path);
  qel *add(const std::string &flags = "") { return add_object(compile(flags)); }
};

}  // namespace mergetest
