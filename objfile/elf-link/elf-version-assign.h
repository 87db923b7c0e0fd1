// Version-script matching of link entries and the sizing of a dynamic
// link's version sections, .dynamic tags and stack flags before layout.
#pragma once

#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/elf-link/elf-version-sections.h"
#include "objfile/qel-link-generic.h"

// Walk data of the sizing walks.
struct elf_sizing_walk {
  qel_link_info *link;
  bool failed;
};

// Pattern matcher for version nodes: exact text for literal patterns,
// shell globs for the others.
qel_version_pattern *qel_version_match_default(qel_version_pattern *patterns,
                                               qel_version_pattern *previous,
                                               const char *name);

// The script node named `version` (text after the at signs of the entry's
// name) becomes the entry's version; `*hide` when the node's local
// patterns take the bare name and it would otherwise be exported.
bool _qel_elf_match_symbol_version(qel_link_info *link, elf_link_hash_entry *entry,
                                   const char *version, qel_version_node **node,
                                   bool *hide);
// Applies the version script to one regular definition; true when it
// hid it (or it is no regular definition).
bool _qel_elf_version_hides_symbol(qel_link_info *link, elf_link_hash_entry *entry);

// Link-symbol walk callbacks over an elf_sizing_walk.
bool _qel_elf_assign_symbol_version(qel_link_hash_entry *entry, void *walk);
bool _qel_elf_sweep_symbol(qel_link_hash_entry *entry, void *walk);
bool _qel_elf_settle_dynamic_symbol(qel_link_hash_entry *entry, void *walk);

// Extra C-library version needs (for packed relative relocations).
void _qel_elf_add_libc_version_needs(elf_version_need_walk *walk, const char *const *versions,
                                     bool *only_if_defined);
void _qel_elf_add_libc_version_need(elf_version_need_walk *walk);

// Settles exports, versions, version sections, stack flags and the
// .dynamic tags known before layout.  String arguments may be NULL;
// `interp` gets the .interp section.
bool qel_elf_size_dynamic_sections(qel_link_info *link, const char *soname, const char *rpath,
                                   const char *filter, const char *audit,
                                   const char *depaudit, const char *const *aux_filters,
                                   asection **interp);
