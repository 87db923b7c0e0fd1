// Merging the resource trees of a PE link's ".rsrc" section.  For now the
// pieces are left as the link placed them.
#include "objfile/coff/pe-rsrc-merge.h"

bool _qel_pe_merge_rsrc(qel *, qel_link_info *) { return true; }
