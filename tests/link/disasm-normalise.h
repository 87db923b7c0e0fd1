// Every function's instructions in an ELF output as llvm-objdump-19 -d
// shows them, with addresses turned into symbol+offset so that the
// outputs of two linkers compare by meaning; the rules are at the top of
// disasm-normalise.cc.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace disasm {

// Function name -> its normalised instructions.
using functions = std::map<std::string, std::vector<std::string>>;

functions normalised(const std::string &path);

}  // namespace disasm
