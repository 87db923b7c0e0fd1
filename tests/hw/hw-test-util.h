// Helpers of the device tests: an instance with devices from the command
// line, the tree's text, and the device at a path.
#ifndef TESTS_HW_HW_TEST_UTIL_H
#define TESTS_HW_HW_TEST_UTIL_H

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/hw-device.h"
#include "common/hw-tree.h"
#include "common/sim-hw.h"
#include "tests/common/fw-test-util.h"

namespace hw_test {

inline void append_text(void* arg, const char* format, ...) {
  char buffer[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buffer, sizeof buffer, format, ap);
  va_end(ap);
  *static_cast<std::string*>(arg) += buffer;
}

inline std::string tree_text(sim_state* sd) {
  std::string text;
  hw_tree_print_all(sd->hw->root, append_text, &text);
  return text;
}

// A death-test pattern that matches the text literally.
inline std::string literally(const std::string& text) {
  std::string pattern;
  for (char c : text) {
    if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

inline hw_device* device_at(sim_state* sd, const char* path) {
  return hw_tree_lookup_device(sd->hw->root, path);
}

}  // namespace hw_test

#endif
