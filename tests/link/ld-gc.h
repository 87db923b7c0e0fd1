// The --gc-sections step of qel-ld and the discard pass after it.
#pragma once

#include <string>

#include "objfile/qel-link.h"
#include "tests/link/ld-config.h"

// With --gc-sections (and not -r): names the link's roots and runs the
// target's collector.  False after a "qel-ld: ..." report.
bool ld_collect_garbage(qel *output, qel_link_info *link, const ld_config &c,
                        const std::string &entry);

// Once output sections exist and before their sizes are fixed: drops the
// stabs entries of removed code and trims the .eh_frame inputs.
bool ld_discard_unneeded(qel *output, qel_link_info *link);
