// Assembly for objects with an .sframe section made by the library's own
// encoder (no LLVM tool writes one): functions in sections of their own,
// an entry calling some of them, and one SFrame function entry per
// function whose start field is a relocation to it.
#pragma once

#include <string>
#include <vector>

namespace sframetest {

struct fn {
  std::string name;
  unsigned instructions;  // of 4 bytes
  bool called;            // by the object's entry
};

// Each function has two FREs (fewer when it is one instruction long):
// at offsets 0 and 4, CFA offsets 16 * row + the function's index.
std::string object_source(const std::string &entry, const std::vector<fn> &fns);

}  // namespace sframetest
