// The symbol hash tables of dynamic outputs: the bucket-count choice
// shared by .hash and .gnu.hash, the .gnu.hash layout (Bloom filter,
// buckets, chains) that also fixes the order of the hashed symbols in
// .dynsym, the System V .hash filling, and the link-table walks that feed
// them.
#pragma once

#include <cstdint>
#include <vector>

#include "objfile/elf-link/elf-link-hash.h"

// Bucket count for `n` hash codes: the prime-table choice, or with
// `optimize` the cheapest size by chain lengths and table size.  Never
// below 1 (2 for .gnu.hash); 0 only when memory ran out.
uint64_t _qel_elf_choose_bucket_count(const uint64_t *codes, uint64_t n,
                                      bool for_gnu_hash, bool optimize,
                                      uint64_t dynamic_symbol_count,
                                      unsigned hash_entry_bytes);
// The same for the link's output (its optimize setting, its table's
// dynamic symbol count, its class's hash entry size).
uint64_t _qel_elf_bucket_count(qel_link_info *link, const uint64_t *codes,
                               uint64_t n, bool for_gnu_hash);

// The .gnu.hash of one output being built: first planned from the codes
// of the hashed symbols, then each hashed symbol placed in turn, then
// written out.
struct elf_gnu_hash_plan {
  uint32_t nbuckets = 0;
  uint32_t symindx = 0;  // dynamic index of the first hashed symbol
  uint32_t maskwords = 1;
  uint32_t shift1 = 6;
  uint32_t shift2 = 0;
  uint32_t maskbits = 0;
  unsigned address_bits = 64;
  uint64_t hashed = 0;  // n
  std::vector<uint64_t> bloom;
  std::vector<uint32_t> buckets;   // first index, 0 for an empty bucket
  std::vector<uint32_t> remaining; // per bucket, symbols still to place
  std::vector<uint32_t> next;      // per bucket, the next index to give
  std::vector<uint32_t> chains;    // one per hashed symbol
};

// Plans a table for `n` hashed symbols of `count` dynamic symbols; false
// when the bucket walk does not end at `count` (the caller's counts are
// inconsistent) or memory ran out.
bool _qel_elf_gnu_hash_plan(elf_gnu_hash_plan &plan, const uint64_t *codes,
                            uint64_t n, uint64_t count, uint64_t nbuckets,
                            unsigned address_bits);
// Enters one hashed symbol; answers its dynamic index, or -1 when its
// bucket has no place left.
int64_t _qel_elf_gnu_hash_place(elf_gnu_hash_plan &plan, uint32_t hash);
// Bytes of the section the plan describes.
uint64_t _qel_elf_gnu_hash_size(const elf_gnu_hash_plan &plan);
// Writes header, Bloom words, buckets and chains; `contents` holds
// _qel_elf_gnu_hash_size bytes.  A table with no hashed symbols is the
// minimal one: 1 bucket, symindx 1, one mask word, shift 0.
void _qel_elf_gnu_hash_write(const elf_gnu_hash_plan &plan, qel_byte *contents,
                             bool big_endian);

// Enters dynamic symbol `index` with System V hash `hash` in a .hash of
// `nbucket` buckets and `nchain` chains laid out at `contents` with
// entries of `entry_bytes` (4 or 8); false when the index is out of range.
bool _qel_elf_sysv_hash_insert(qel_byte *contents, unsigned entry_bytes,
                               bool big_endian, uint64_t nbucket,
                               uint64_t nchain, uint64_t index, uint64_t hash);

// The name a hash is taken of: cut at its first '@' for versioned entries.
uint32_t _qel_elf_entry_sysv_hash(const elf_link_hash_entry *entry);
uint32_t _qel_elf_entry_gnu_hash(const elf_link_hash_entry *entry);

// Walk data of the .hash and .gnu.hash collection and filling.
struct elf_hash_walk {
  qel_link_info *link = nullptr;
  bool (*wants)(elf_link_hash_entry *) = nullptr;
  std::vector<uint64_t> codes;       // collection order
  std::vector<uint64_t> by_index;    // hash values by dynamic index (gnu)
  int64_t min_hashed_index = -1;
  elf_gnu_hash_plan *plan = nullptr;
  int64_t next_unhashed = 0;
  bool empty_version_pass = false;
  bool failed = false;
};

bool _qel_elf_collect_sysv_hash(qel_link_hash_entry *entry, void *data);
bool _qel_elf_collect_gnu_hash(qel_link_hash_entry *entry, void *data);
bool _qel_elf_fill_gnu_hash(qel_link_hash_entry *entry, void *data);

// Default of elf_backend_data::wants_hash_entry.
bool _qel_elf_wants_hash_entry_default(elf_link_hash_entry *entry);

// After the dynamic sizing: gives every dynamic symbol its final index,
// sizes .gnu.version, .dynsym, .hash and .gnu.hash and fills the latter,
// lays out .dynstr and turns every string reference held as a pool index
// (in .dynamic, local dynamic symbols, entries, version records) into its
// offset, then ends .dynamic with its DT_NULL entries.
bool qel_elf_size_dynsym_hash_dynstr(qel *output, qel_link_info *link);

// As the final link writes dynamic entry `entry`: its chain in `hash`
// (the dynamic object's .hash) and its value in `versym` (.gnu.version),
// each when given and holding contents.
void _qel_elf_output_dynamic_hash_and_version(qel *output, qel_link_info *link,
                                              elf_link_hash_entry *entry, asection *hash,
                                              asection *versym);
