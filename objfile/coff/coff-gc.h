// Garbage collection of the COFF inputs of a link: marking from the kept
// symbols through relocations, and sweeping what nothing reaches.
#pragma once

#include "objfile/qel-core.h"
#include "objfile/qel-section.h"

struct qel_link_info;
struct qel_link_hash_entry;

// Excludes the input sections nothing reaches; false on a read failure.
bool coff_collect_garbage_sections(qel *output, qel_link_info *link);
// Marks the section and, through its relocations, what it reaches.
bool coff_gc_mark(qel_link_info *link, asection *section);
// A definition in a swept section becomes undefined.
bool coff_gc_sweep_symbol(qel_link_hash_entry *entry, void *unused);
