// Branch stubs and erratum veneers of qel-ld's AArch64 links.
#pragma once

#include <vector>

#include "objfile/qel-link.h"
#include "tests/link/ld-config.h"

// Plans the stubs of a laid-out link, places their sections after their
// groups (laying the output out again) and writes them.  True at once for
// a link of another machine; false after a "qel-ld: ..." report.
bool ld_plan_stubs(qel *output, qel_link_info *link, const ld_config &config,
                   const std::vector<qel *> &objects);

// A stub section `name` of `stub_file`, placed right after `after`; it
// has no output section (after a "qel-ld: ..." report) when `after` is
// not laid out.
asection *ld_add_stub_section(qel *stub_file, const char *name, asection *after,
                              unsigned alignment_power);
