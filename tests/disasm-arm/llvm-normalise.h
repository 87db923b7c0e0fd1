// The normaliser shared by the ARM differential tests (rules in the .cc).
#pragma once

#include <string>

namespace armtest {

std::string normalise(const std::string& text);

}  // namespace armtest
