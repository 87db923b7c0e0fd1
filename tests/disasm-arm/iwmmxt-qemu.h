// Runs iWMMXt words on QEMU's iWMMXt CPU model (qemu-arm -cpu pxa270):
// each case's words execute on fixed register values inside a small guest
// program built with clang-19 and ld.lld-19, and the guest reports what
// changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace armtest {

// One case: its words run in order (setup words first).
using iwmmxt_case = std::vector<uint32_t>;

struct iwmmxt_run {
  bool ok = false;
  std::string error;  // the failing command's output when not ok
  // Per case, the facts the guest printed: "sigill" or "sigsegv", or lines such as
  // "wr1 00ff00ffff00ffff", "r3 0000000d", "r4 base+5", "nzcv 8",
  // "wcgr0 b4ada69f", "mem base+8 68" (r4 starts at buffer offset base).
  std::vector<std::vector<std::string>> facts;
};

// Builds the guest in `directory` from the files in `source_dir` and runs
// it with `qemu` (a path).
iwmmxt_run run_iwmmxt_cases(const std::vector<iwmmxt_case> &cases, const std::string &directory,
                            const std::string &source_dir, const std::string &qemu);

}  // namespace armtest
