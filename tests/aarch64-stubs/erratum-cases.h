// Erratum sequences shared by the scan tests and the linked tests: the
// 843419 candidates (one page each, with the site our scan takes and
// whether ld.lld-19 patches it) and the 835769 instruction pairs.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace stub_test {

// One erratum 843419 candidate: the ADRP's page offset, the instructions
// after it, the site our scan takes (offset from the ADRP, 0 for none) and
// whether ld.lld-19 patches the same site.
struct candidate {
  const char *name;
  unsigned page_offset;
  std::vector<const char *> after;
  unsigned ours;  // 8, 12 or 0
  bool lld;       // ld.lld-19 patches the same site (none when ours is 0)
};

// Where our scan and ld.lld-19's differ, ours follows its own rules: any
// memory operation but a load pair (exclusive load pairs included) may
// stand second, whatever it writes, and the instruction between the second
// and the final access may be anything.
extern const std::vector<candidate> candidates;
// The candidates only ld.lld-19 patches.
extern const std::vector<const char *> lld_only;
bool lld_only_candidate(const candidate &c);

// Addresses of the candidates' ADRPs when .text starts at `text_address`:
// each starts on a new page, at its page offset, after a first page that
// holds _start and the literal.
std::vector<uint64_t> candidate_adrps(uint64_t text_address);
// One page per candidate; a data region holding the words of an erratum
// sequence at a page offset of 0xff8 ends the section.
std::string candidates_source();
// Addresses of the instructions ld.lld-19 sent to a patch in `linked`.
std::set<uint64_t> lld_patched_sites(const std::string &linked);

// An erratum 835769 pair: a memory access, a multiply-accumulate, and
// whether the pair is a site.
struct erratum_835769_row {
  const char *access, *mac;
  bool site;
};
extern const std::vector<erratum_835769_row> erratum_835769_rows;

}  // namespace stub_test
