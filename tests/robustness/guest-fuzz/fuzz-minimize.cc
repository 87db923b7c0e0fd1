// Shrinking a fuzz case (see fuzz-minimize.h).
#include "fuzz-minimize.h"

namespace guest_fuzz {

namespace {

// The options as groups: an option word and the values after it.
std::vector<std::vector<std::string>> groups_of(const std::vector<std::string> &options) {
  // A dash followed by a digit is a value, so -8 stays with the word before it while -F opens a
  // group. The first word opens a group whatever it is, so no group is empty and shrink may read
  // groups[i][0].
  std::vector<std::vector<std::string>> groups;
  for (const std::string &w : options) {
    if (groups.empty() || (w.size() > 1 && w[0] == '-' && !(w[1] >= '0' && w[1] <= '9')))
      groups.push_back({});
    groups.back().push_back(w);
  }
  return groups;
}

std::vector<std::string> flat(const std::vector<std::vector<std::string>> &groups) {
  std::vector<std::string> out;
  for (const auto &g : groups)
    out.insert(out.end(), g.begin(), g.end());
  return out;
}

}  // namespace

fuzz_case shrink(const simulators &sims, const fuzz_case &c, const std::string &signature,
                 unsigned runs) {
  fuzz_case best = c;
  auto still = [&](const fuzz_case &candidate) {
    // Once the budget is spent, each candidate counts as failed: the loops step to their ends
    // without another run, and best stays at the last confirmed case.
    if (runs == 0)
      return false;
    runs--;
    return finding_of(run_case(sims, candidate)) == signature;
  };
  // Options, but never the bound.
  auto groups = groups_of(best.options);
  for (size_t i = 0; i < groups.size();) {
    // All three runs stop at the same instruction thanks to this bound, so dropping it could
    // change what the comparison sees.
    if (groups[i][0] == "--watch-cycles-breakpoint") {
      i++;
      continue;
    }
    auto fewer = groups;
    fewer.erase(fewer.begin() + long(i));
    fuzz_case candidate = best;
    candidate.options = flat(fewer);
    // On success i stays, as the next group has moved into its place. best and groups change
    // together, or the next candidate would bring a dropped option back.
    if (still(candidate)) {
      best = candidate;
      groups = fewer;
    } else {
      i++;
    }
  }
  for (size_t i = 0; i < best.env.size();) {
    fuzz_case candidate = best;
    candidate.env.erase(candidate.env.begin() + long(i));
    if (still(candidate))
      best = candidate;
    else
      i++;
  }
  // Trace kinds, keeping at least one and the trace file.
  for (size_t i = 0; i + 2 < best.trace.size() && best.trace.size() > 3;) {
    fuzz_case candidate = best;
    candidate.trace.erase(candidate.trace.begin() + long(i));
    if (still(candidate))
      best = candidate;
    else
      i++;
  }
  // ~0ull stands for an uncut file.
  if (best.truncate != ~0ull) {
    fuzz_case candidate = best;
    candidate.truncate = ~0ull;
    if (still(candidate))
      best = candidate;
  }
  // Edits: drop groups of them, halving the group size down to one.
  for (size_t size = (best.edits.size() + 1) / 2; size >= 1 && runs > 0; size /= 2) {
    for (size_t at = 0; at < best.edits.size() && runs > 0;) {
      fuzz_case candidate = best;
      // The last group may be short: five edits are tried as 3 and 2, then singly.
      size_t n = std::min(size, candidate.edits.size() - at);
      candidate.edits.erase(candidate.edits.begin() + long(at), candidate.edits.begin() + long(at + n));
      if (still(candidate))
        best = candidate;
      else
        at += n;
    }
    if (size == 1)
      break;
  }
  return best;
}

}  // namespace guest_fuzz
