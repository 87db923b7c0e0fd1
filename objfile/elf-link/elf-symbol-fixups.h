// Settling of link entries' regular/dynamic flags before dynamic symbols
// are adjusted, the walks that number dynamic symbols and turn their
// .dynstr references into offsets, and the .dynamic entries every dynamic
// link gets (PLT, TLS descriptor and relocation tags, DT_TEXTREL).
#pragma once

#include <cstdint>

#include "objfile/elf-link/elf-link-hash.h"

struct elf_string_pool;

// The output back end's make_symbol_local (the generic one without it).
void _qel_elf_output_make_local(qel_link_info *link, elf_link_hash_entry *entry, bool force);

inline bool elf_entry_defined(const elf_link_hash_entry *h) {
  return h->root.kind == LINK_HASH_DEFINED || h->root.kind == LINK_HASH_DEFWEAK;
}
// An executable, position-independent or not.
inline bool qel_link_executable_output(const qel_link_info *link) {
  const qel_link_output_kind k = qel_link_output_kind_of(link);
  return k == LINK_OUTPUT_EXECUTABLE || k == LINK_OUTPUT_PIE;
}

// The strong definition a weak alias stands for: the first entry of its
// alias ring that is no alias itself (NULL for a ring of aliases only).
inline elf_link_hash_entry *elf_weak_alias_definition(elf_link_hash_entry *h) {
  elf_link_hash_entry *d = h->alias_or_hash.alias;
  while (d && d != h && d->has(ELF_LINK_IS_WEAK_ALIAS)) d = d->alias_or_hash.alias;
  return d && d != h ? d : nullptr;
}

// Argument of the fix-up walk; `failed` is read after the walk.
struct elf_fixup_walk_state {
  qel_link_info *link;
  bool failed;
};

// Completes the flags of one entry, hides what must not be dynamic and
// hands a weak alias of a shared definition to that definition.  False
// (with `failed` set on a real failure) stops a walk.
bool _qel_elf_fix_symbol_flags(elf_link_hash_entry *entry, elf_fixup_walk_state *state);

// Link-symbol walk callbacks over a uint64_t counter: the next number to
// every forced-local (resp. not forced-local) entry with a dynamic index.
bool elf_number_local_dynamic_symbol(qel_link_hash_entry *entry, void *counter);
bool elf_number_global_dynamic_symbol(qel_link_hash_entry *entry, void *counter);
// Walk callback over the dynamic string pool: pool index to string offset.
bool elf_finalize_dynstr_index(qel_link_hash_entry *entry, void *pool);

// The first section with dynamic relocations against `entry` that goes to
// a read-only output section, or NULL.
asection *_qel_elf_readonly_dyn_reloc_section(elf_link_hash_entry *entry);
// Walk callback over the link: notes DT_TEXTREL for the first entry with
// such a relocation (and reports it); false stops the walk there.
bool _qel_elf_note_textrel_symbol(qel_link_hash_entry *entry, void *link);

// Appends the .dynamic entries a dynamic link needs; `relocation_tags`
// adds the relocation table tags and the DT_TEXTREL check.
bool _qel_elf_append_standard_dynamic_tags(qel *output, qel_link_info *link,
                                           bool relocation_tags);
