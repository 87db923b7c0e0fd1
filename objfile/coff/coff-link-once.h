// COMDAT groups of COFF sections in a link: group names and the
// once-only check that keeps the first copy of a link-once section.
#pragma once

#include "objfile/qel-core.h"
#include "objfile/qel-section.h"

struct qel_link_info;

// The COMDAT name of a section of a COFF file, else NULL.
const char *coff_section_group_name(qel *file, const asection *section);
// The name under which a link-once section is recorded: its COMDAT name,
// the text after ".gnu.linkonce.X.", or the section name.
const char *coff_link_once_key(const asection *section);
// True when the section is a discarded duplicate of one already linked.
bool coff_duplicate_section_check(qel *file, asection *section,
                                  qel_link_info *link);
