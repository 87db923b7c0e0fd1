// String-keyed hash tables of the object-file library and the string-table
// builder on top of them.  A table's buckets, entries and copied keys all
// live in one object pool owned by the table, so a table goes in one step.
// Derived tables put qel_hash_entry first in a larger entry and give the
// table their own entry constructor.
#pragma once

#include <cstdint>

#include "objfile/qel-types.h"

struct qel_hash_entry {
  qel_hash_entry *next;  // next entry of the same bucket
  const char *string;    // the key
  uint64_t hash;         // full hash of the key
};

// (existing entry or NULL, table, key) -> entry or NULL.
typedef qel_hash_entry *(*qel_hash_make_entry_fn)(qel_hash_entry *entry,
                                                  qel_hash_table *table,
                                                  const char *key);

struct qel_hash_table {
  qel_hash_entry **buckets;
  qel_hash_make_entry_fn make_entry;
  object_pool *arena;
  uint32_t size;        // number of buckets
  uint32_t count;       // number of entries
  uint32_t entry_size;
  uint32_t frozen : 1;  // set while walked or after growth failed
};

// Bucket count of tables made without an explicit size (4051 at start).
extern uint32_t qel_hash_default_size;
// The largest prime below each power of two from 2^5 to 2^32.
extern const uint32_t qel_hash_primes[28];

uint64_t qel_hash_string(const char *key);

bool qel_hash_init_sized(qel_hash_table *table,
                         qel_hash_make_entry_fn make_entry,
                         uint32_t entry_size, uint32_t bucket_count);
bool qel_hash_init(qel_hash_table *table, qel_hash_make_entry_fn make_entry,
                   uint32_t entry_size);
void qel_hash_release(qel_hash_table *table);
qel_hash_entry *qel_hash_find(qel_hash_table *table, const char *key,
                              bool create, bool copy);
qel_hash_entry *_qel_hash_insert(qel_hash_table *table, const char *key,
                                 uint64_t hash);
void qel_hash_rename(qel_hash_table *table, const char *key,
                     qel_hash_entry *entry);
void qel_hash_replace(qel_hash_table *table, qel_hash_entry *old_entry,
                      qel_hash_entry *new_entry);
void *qel_hash_alloc(qel_hash_table *table, qel_size_type size);
qel_hash_entry *qel_hash_new_entry(qel_hash_entry *entry,
                                   qel_hash_table *table, const char *key);
typedef bool (*qel_hash_walk_fn)(qel_hash_entry *entry, void *data);
void qel_hash_walk(qel_hash_table *table, qel_hash_walk_fn operation,
                   void *data);
uint32_t qel_hash_set_default_size(uint32_t request);

// ---- string-table builder ----
struct qel_strtab_entry {
  qel_hash_entry root;
  uint64_t offset;         // (uint64_t)-1 until placed
  qel_strtab_entry *next;  // insertion order
};

struct qel_strtab_hash {
  qel_hash_table table;  // entries are qel_strtab_entry
  uint64_t next_offset;
  qel_strtab_entry *first;
  qel_strtab_entry *last;
  uint8_t prefix_size;  // 0, 2 or 4 bytes of length before each string
};

qel_strtab_hash *_qel_strtab_create();
qel_strtab_hash *_qel_strtab_create_prefixed(bool four_byte);
qel_hash_entry *_qel_strtab_new_entry(qel_hash_entry *entry,
                                      qel_hash_table *table, const char *key);
void _qel_strtab_destroy(qel_strtab_hash *table);
// Offset of the text in the table, or (uint64_t)-1 on failure.
uint64_t _qel_strtab_insert(qel_strtab_hash *table, const char *text,
                            bool hashed, bool copy);
uint64_t _qel_strtab_length(const qel_strtab_hash *table);
bool _qel_strtab_write(qel *file, const qel_strtab_hash *table);
