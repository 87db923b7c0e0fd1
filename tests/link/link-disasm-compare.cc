// link-disasm-compare OURS THEIRS: normalises every function's disassembly of
// both ELF outputs (disasm-normalise.cc) and compares them function by
// function; prints the count compared and equal and the first differing
// lines of each function that differs; status 1 on any difference.
#include <algorithm>
#include <cstdio>

#include "tests/link/disasm-normalise.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: link-disasm-compare OURS THEIRS\n");
    return 2;
  }
  const disasm::functions ours = disasm::normalised(argv[1]);
  const disasm::functions theirs = disasm::normalised(argv[2]);
  unsigned compared = 0, equal = 0;
  for (const auto &[name, body] : theirs) {
    if (name.empty() || name[0] == '$') continue;  // mapping symbols
    compared++;
    auto it = ours.find(name);
    if (it == ours.end()) {
      std::printf("missing: %s\n", name.c_str());
      continue;
    }
    if (it->second == body) {
      equal++;
      continue;
    }
    std::printf("differs: %s\n", name.c_str());
    for (size_t i = 0; i < std::max(body.size(), it->second.size()); i++) {
      const std::string a = i < it->second.size() ? it->second[i] : "";
      const std::string b = i < body.size() ? body[i] : "";
      if (a != b) {
        std::printf("  %zu: ours   %s\n  %zu: theirs %s\n", i, a.c_str(), i, b.c_str());
        break;
      }
    }
  }
  std::printf("disasm: %u functions compared, %u equal\n", compared, equal);
  return compared == equal ? 0 : 1;
}
