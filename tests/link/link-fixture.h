// The fixture of the link tests that call the library directly: a binary
// output file in a scratch directory with a generic link table hung on it.
#pragma once

#include <gtest/gtest.h>

#include "objfile/qel-link-generic.h"
#include "objfile/qel.h"
#include "tests/testlib/scratch.h"

struct generic_link_fixture : testing::Test {
  testlib::scratch_dir dir;
  qel *output = nullptr;
  qel_link_info link{};

  explicit generic_link_fixture(const char *prefix) : dir{prefix} {}

  // Opens the output and its table; `target`, when given, is filled with
  // a copy of the output's target for the test to change, and replaces it.
  void open_output(const qel_link_callback_table *callbacks,
                   qel_target_vector *target = nullptr) {
    output = qel_open_write(dir.file("out.bin").c_str(), "binary");
    ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
    if (target) {
      *target = *output->target;
      output->target = target;
    }
    link = {};
    link.callbacks = callbacks;
    link.output_file = output;
    link.hash = _qel_generic_new_link_table(output);
    ASSERT_TRUE(link.hash);
  }
  void close_output() {
    if (link.hash) _qel_generic_link_table_free(output);
    link.hash = nullptr;
    if (output) qel_close_without_writing(output);
    output = nullptr;
  }
};
