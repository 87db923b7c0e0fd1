// Branch stubs of qel-ld's ARM links.
#pragma once

#include <vector>

#include "objfile/qel-link.h"
#include "tests/link/ld-config.h"

// Plans the stubs of a laid-out ARM link, places each stub section after
// its group (laying the output out again) and writes them.  True at once
// for a link of another machine; false after a "qel-ld: ..." report.
bool ld_arm_plan_stubs(qel *output, qel_link_info *link, const ld_config &config,
                       const std::vector<qel *> &objects);
