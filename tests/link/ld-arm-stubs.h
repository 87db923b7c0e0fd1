// Interworking glue and branch stubs of qel-ld's ARM links.
#pragma once

#include <vector>

#include "objfile/qel-link.h"
#include "tests/link/ld-config.h"

// Hands the ARM options of the command line to the link table, with a
// new file for the glue and stub sections the link makes; that file
// joins the link's objects (and is closed without writing by the caller).
// None for a link of another machine.
qel *ld_arm_set_options(qel *output, qel_link_info *link, const ld_config &config);

// Plans the stubs of a laid-out ARM link, places each stub section after
// its group (laying the output out again) and writes them.  True at once
// for a link of another machine; false after a "qel-ld: ..." report.
bool ld_arm_plan_stubs(qel *output, qel_link_info *link, const ld_config &config,
                       const std::vector<qel *> &objects);
