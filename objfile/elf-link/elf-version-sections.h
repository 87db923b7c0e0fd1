// Contents of the symbol-version sections of a dynamic output:
// .gnu.version_d from the version nodes, .gnu.version_r from the versions
// the output takes from its shared inputs, the .gnu.version value of one
// entry, and the rewrite of their names from string-pool indices to
// .dynstr offsets once the pool is laid out.
#pragma once

#include <cstdint>

#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/qel-link-generic.h"

struct elf_string_pool;
struct Elf_Internal_VersionNeed;

// Bits of a shared input's dyn_lib_class that keep its versions out of
// the output's version needs.
constexpr unsigned ELF_DYN_CLASS_NO_VERSION_NEED = 1 | 2 | 8;

// Bytes of .gnu.version_d for the version nodes `tree` (a first anonymous
// node skipped); 0 when the section is left out.
uint64_t _qel_elf_verdef_size(const qel_version_node *tree,
                              bool default_version_node);
// Writes the definitions: the base version named `base_name`, the default
// version with `default_version_node`, then one per numbered node with its
// dependencies.  Names go into `pool` and the Verdaux entries hold their
// pool indices; each node's `name_index` is set.  `*count` gets the number
// of definitions.  False when `size` is not the size above or the nodes
// are out of order.
bool _qel_elf_write_verdefs(qel *output, qel_version_node *tree,
                            const char *base_name, bool default_version_node,
                            elf_string_pool *pool, qel_byte *contents,
                            uint64_t size, uint64_t *count);

// The index of a node's definition in .gnu.version_d, which is also the
// .gnu.version value of the symbols it defines.
uint16_t _qel_elf_verdef_index(const qel_version_node *node,
                               bool default_version_node);
// The .gnu.version value of one dynamic entry.
uint16_t _qel_elf_output_versym(const qel_link_info *link,
                                const elf_link_hash_entry *entry);

// Walk data of the version-need collection.
struct elf_version_need_walk {
  qel_link_info *link = nullptr;
  uint64_t counter = 1;  // the version index given last
  bool failed = false;
};
// Per entry: a symbol the output takes from a versioned shared input
// records that input's version in the output's need list.
bool _qel_elf_note_version_need(qel_link_hash_entry *entry, void *data);

// Bytes of .gnu.version_r for the output's need list; 0 when left out.
uint64_t _qel_elf_verneed_size(const Elf_Internal_VersionNeed *needs);
// Writes the needs; file and version names go into `pool` as above.
bool _qel_elf_write_verneeds(qel *output, Elf_Internal_VersionNeed *needs,
                             elf_string_pool *pool, qel_byte *contents,
                             uint64_t size);

// Replace the pool indices of written definitions / needs by the byte
// offsets of the finalized pool.  False when the records do not chain
// inside `size` bytes.
bool _qel_elf_verdef_names_to_offsets(qel *output, qel_byte *contents,
                                      uint64_t size, elf_string_pool *pool);
bool _qel_elf_verneed_names_to_offsets(qel *output, qel_byte *contents,
                                       uint64_t size, elf_string_pool *pool);
