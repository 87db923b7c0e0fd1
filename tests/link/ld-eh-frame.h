// The .eh_frame_hdr of qel-ld (--eh-frame-hdr): the output section that
// holds the search table of the unwind entries, made by the layout before
// .eh_frame and handed to the library, which sizes and writes it and gives
// it its PT_GNU_EH_FRAME segment.
#pragma once

#include "objfile/qel-link.h"
#include "tests/link/ld-config.h"

// Whether the link makes a .eh_frame_hdr: asked for, not -r, and an
// .eh_frame goes to the output.
bool ld_wants_eh_frame_hdr(const ld_config &config, bool has_eh_frame);

// The empty, read-only .eh_frame_hdr output section, recorded as the
// link's header; NULL after a report.
asection *ld_make_eh_frame_hdr(qel *output, qel_link_info *link);

// Before the discard pass sizes it: keeps the header, or takes it out of
// the output when the library dropped it (no entries to index); `kept`
// says which.  False after a report.
bool ld_settle_eh_frame_hdr(qel *output, qel_link_info *link, asection *hdr, bool &kept);
