// Merging the resource trees of the ".rsrc" input sections that a PE link
// placed one after another in the output's ".rsrc" into one tree.
#pragma once

#include "objfile/qel-core.h"

struct qel_link_info;

// Rewrites the output's ".rsrc" as one resource tree; false (after a
// report) when the pieces cannot be merged, the section then left as it is.
bool _qel_pe_merge_rsrc(qel *output, qel_link_info *link);
