// Open-addressing hash table of non-NULL pointer entries: prime sizes,
// double hashing, caller-supplied hash, equality and delete functions.
// Also the string, pointer and byte-block hashes that go with it.
#pragma once

#include <cstddef>
#include <cstdint>

using open_hash_hash_fn = uint32_t (*)(const void *element);
using open_hash_equal_fn = int (*)(const void *entry, const void *element);
using open_hash_delete_fn = void (*)(void *entry);
using open_hash_alloc_fn = void *(*)(size_t count, size_t size);
using open_hash_free_fn = void (*)(void *block);
using open_hash_alloc_arg_fn = void *(*)(void *arg, size_t count, size_t size);
using open_hash_free_arg_fn = void (*)(void *arg, void *block);
// Returns 0 to stop the walk.
using open_hash_traverse_fn = int (*)(void **slot, void *arg);

// Slot values: 0 empty, 1 deleted, anything else a live entry.
#define OPEN_HASH_EMPTY_ENTRY ((void *)0)
// Because of this marker, the pointer value 1 can't be stored as an entry, just as null can't.
#define OPEN_HASH_DELETED_ENTRY ((void *)1)

// Three things must stay true: size is the prime of row prime_index, deleted_count never exceeds
// element_count, and at least one slot is empty so that probes end.
struct open_hash_table {
  // Must give equal values for elements that equal_fn matches, and must not change for an entry
  // while it is stored, because a rebuild hashes every live entry again.
  open_hash_hash_fn hash_fn;
  // The stored entry is passed first and the sought element second, so a lookup may use a key of
  // another type if hash_fn accepts both. Nonzero means equal.
  open_hash_equal_fn equal_fn;
  // Called for entries that are removed or cleared and when the table is destroyed, but not when a
  // rebuild moves them.
  open_hash_delete_fn delete_fn;  // may be null
  // Owned by the table and replaced by a resize or by clearing a large table, after which old slot
  // addresses are stale.
  void **slots;
  uint64_t size;
  uint64_t element_count;  // live entries plus deleted markers
  uint64_t deleted_count;
  // Both counters serve only the collision ratio. Clearing or resizing the table does not reset
  // them, and they wrap at 32 bits.
  uint32_t search_count;
  uint32_t collision_count;
  // Used for the slot array when alloc_arg_fn is null, so one of the two must be set. Either has
  // to return zeroed memory.
  open_hash_alloc_fn alloc_fn;  // may be null
  open_hash_free_fn free_fn;    // may be null
  void *alloc_arg;
  open_hash_alloc_arg_fn alloc_arg_fn;  // may be null
  open_hash_free_arg_fn free_arg_fn;    // may be null
  // Selects the multipliers used for probing, so it has to change together with size.
  uint32_t prime_index;
};

// One row holds a table size and the constants that replace its two divisions: by prime for the
// first index, and by prime - 2 for the probe step.
struct hash_prime_entry {
  uint32_t prime;
  uint32_t multiplier;          // gives x / prime
  uint32_t multiplier_minus_2;  // gives x / (prime - 2)
  // One shift serves both divisors because they lie between the same powers of two: for 7 and 5 it
  // is 2, as both are above 4 and at most 8.
  uint32_t shift;
};

// Also the search limit in hash_prime_index, so it must match the number of rows, which have to
// stay in ascending order.
constexpr unsigned HASH_PRIME_COUNT = 30;
extern const hash_prime_entry hash_prime_table[HASH_PRIME_COUNT];

enum open_hash_insert_mode { OPEN_HASH_NO_INSERT = 0, OPEN_HASH_INSERT = 1 };

// Row of hash_prime_table with the smallest prime >= n; aborts beyond the
// last prime.
unsigned hash_prime_index(uint64_t n);

open_hash_table *open_hash_create(uint64_t size_hint, open_hash_hash_fn hash,
                                  open_hash_equal_fn equal,
                                  open_hash_delete_fn del,
                                  open_hash_alloc_fn alloc,
                                  open_hash_free_fn free_fn);
open_hash_table *open_hash_create_or_exit(uint64_t size_hint,
                                          open_hash_hash_fn hash,
                                          open_hash_equal_fn equal,
                                          open_hash_delete_fn del);
open_hash_table *open_hash_create_or_null(uint64_t size_hint,
                                          open_hash_hash_fn hash,
                                          open_hash_equal_fn equal,
                                          open_hash_delete_fn del);
open_hash_table *open_hash_create_typed(uint64_t size_hint,
                                        open_hash_hash_fn hash,
                                        open_hash_equal_fn equal,
                                        open_hash_delete_fn del,
                                        open_hash_alloc_fn record_alloc,
                                        open_hash_alloc_fn alloc,
                                        open_hash_free_fn free_fn);
open_hash_table *open_hash_create_with_arg(uint64_t size_hint,
                                           open_hash_hash_fn hash,
                                           open_hash_equal_fn equal,
                                           open_hash_delete_fn del, void *arg,
                                           open_hash_alloc_arg_fn alloc,
                                           open_hash_free_arg_fn free_fn);
// Meant for an existing table; the slot array is kept and no entry is hashed again.
void open_hash_set_functions_with_arg(open_hash_table *table,
                                      open_hash_hash_fn hash,
                                      open_hash_equal_fn equal,
                                      open_hash_delete_fn del, void *arg,
                                      open_hash_alloc_arg_fn alloc,
                                      open_hash_free_arg_fn free_fn);
void open_hash_destroy(open_hash_table *table);
void open_hash_clear(open_hash_table *table);

// Number of slots, not of entries.
uint64_t open_hash_size(const open_hash_table *table);
uint64_t open_hash_live_count(const open_hash_table *table);
double open_hash_collision_ratio(const open_hash_table *table);

// Returns the stored entry, which need not be the same pointer as element, or null.
void *open_hash_find(open_hash_table *table, const void *element);
void *open_hash_find_hashed(open_hash_table *table, const void *element,
                            uint32_t hash);
// After an insert call, check whether the returned slot is empty: if so, store the new entry there
// before using the table again; otherwise it holds the equal entry already present.
void **open_hash_find_slot(open_hash_table *table, const void *element,
                           int insert);
void **open_hash_find_slot_hashed(open_hash_table *table, const void *element,
                                  uint32_t hash, int insert);
// Takes a slot from a find or a traversal made since the last resize.
void open_hash_clear_slot(open_hash_table *table, void **slot);
void open_hash_remove(open_hash_table *table, const void *element);
void open_hash_remove_hashed(open_hash_table *table, const void *element,
                             uint32_t hash);
void open_hash_traverse(open_hash_table *table, open_hash_traverse_fn callback,
                        void *arg);
void open_hash_traverse_fixed(open_hash_table *table,
                              open_hash_traverse_fn callback, void *arg);
bool open_hash_expand(open_hash_table *table);

// r = r * 67 + byte - 113 over the bytes of a NUL-terminated text.
uint32_t string_hash(const void *text);
int string_equal(const void *a, const void *b);
uint32_t pointer_hash(const void *pointer);
int pointer_equal(const void *a, const void *b);
// Passing one block's result as the seed for the next chains several blocks into one hash.
uint32_t block_hash(const void *bytes, uint32_t length, uint32_t seed);

extern open_hash_hash_fn pointer_hash_fn;
extern open_hash_equal_fn pointer_equal_fn;
