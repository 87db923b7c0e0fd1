// Shrinking a fuzz case while its finding stays the same: options and
// settings the finding does not need, the traced run's extra trace kinds,
// the file's cut, then edits in ever smaller groups.
#pragma once

#include <string>

#include "fuzz-run.h"

namespace guest_fuzz {

// At most RUNS three-mode runs of candidate cases.
fuzz_case shrink(const simulators &sims, const fuzz_case &c, const std::string &signature,
                 unsigned runs);

}  // namespace guest_fuzz
