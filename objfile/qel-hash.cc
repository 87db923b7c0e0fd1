// String-keyed hash tables in an object pool, and the string-table builder.
#include "objfile/qel-hash.h"

#include <cstdlib>
#include <cstring>

#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "objfile/qel-target.h"
#include "objfile/qel-util.h"
#include "support/object-pool.h"

// Maps C strings to pool-allocated entries through chained buckets, and builds string tables on
// top of that map. A lookup hashes the key, walks one bucket and, when asked to create, passes on
// to the insertion code, which calls the table's constructor and grows the bucket array past three
// quarters full. Entries, bucket arrays and copied keys come from the table's pool, so they stay
// valid until the table is released. The string-table half adds a second list in insertion order;
// offsets are handed out along that list and writing follows it, so the two agree.
uint32_t qel_hash_default_size = 4051;

// Must stay in ascending order: growth and the default-size setter both take the first prime that
// fits.
const uint32_t qel_hash_primes[28] = {
    31,        61,        127,       251,        509,        1021,
    2039,      4093,      8191,      16381,      32749,      65521,
    131071,    262139,    524287,    1048573,    2097143,    4194301,
    8388593,   16777213,  33554393,  67108859,   134217689,  268435399,
    536870909, 1073741789, 2147483647, 4294967291u,
};

uint64_t qel_hash_string(const char *key) {
  uint64_t h = 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(key);
  for (; *p; p++) {
    uint64_t c = *p;
    h += c + (c << 17);
    h ^= h >> 2;
  }
  uint64_t n = reinterpret_cast<const char *>(p) - key;
  // The cast cuts the length term to 32 bits before it is added to the 64-bit hash. A length of
  // 32768 shifts to 2^32, which is dropped, leaving 32768.
  h += uint32_t(n + (n << 17));
  h ^= h >> 2;
  return h;
}

bool qel_hash_init_sized(qel_hash_table *table,
                         qel_hash_make_entry_fn make_entry,
                         uint32_t entry_size, uint32_t bucket_count) {
  table->arena = object_pool_create();
  if (!table->arena) {
    qel_set_error(QEL_E_NO_MEMORY);
    return false;
  }
  size_t bytes = size_t(bucket_count) * sizeof(qel_hash_entry *);
  // With zero buckets 8 bytes are still requested, so a NULL result means that memory ran out.
  table->buckets = static_cast<qel_hash_entry **>(
      object_pool_alloc(table->arena, bytes ? bytes : 8));
  if (!table->buckets) {
    object_pool_free(table->arena);
    table->arena = nullptr;
    qel_set_error(QEL_E_NO_MEMORY);
    return false;
  }
  memset(table->buckets, 0, bytes);
  table->make_entry = make_entry;
  table->size = bucket_count;
  table->count = 0;
  table->entry_size = entry_size;
  table->frozen = 0;
  return true;
}

// The default is read at this moment; changing it later does not resize existing tables.
bool qel_hash_init(qel_hash_table *table, qel_hash_make_entry_fn make_entry,
                   uint32_t entry_size) {
  return qel_hash_init_sized(table, make_entry, entry_size,
                             qel_hash_default_size);
}

// Entries and copied keys die with the pool. The zero size makes a later lookup return NULL before
// it reaches the bucket array.
void qel_hash_release(qel_hash_table *table) {
  object_pool_free(table->arena);
  table->arena = nullptr;
  table->buckets = nullptr;
  table->size = 0;
  table->count = 0;
}

// NULL means either that the key is absent or that creation failed. Without `copy` a new entry
// keeps the caller's pointer, so that text must outlive the entry and stay unchanged. For a key
// already present, `copy` has no effect.
qel_hash_entry *qel_hash_find(qel_hash_table *table, const char *key,
                              bool create, bool copy) {
  if (!key) {
    QEL_ASSERT(key != nullptr);
    return nullptr;
  }
  // A table made with no buckets is only an arena; it holds no entries.
  if (table->size == 0) return nullptr;
  uint64_t hash = qel_hash_string(key);
  // Comparing full hashes first spares a strcmp on entries that merely share the bucket.
  for (qel_hash_entry *e = table->buckets[hash % table->size]; e; e = e->next)
    if (e->hash == hash && strcmp(e->string, key) == 0) return e;
  if (!create) return nullptr;
  if (copy) {
    size_t length = strlen(key) + 1;
    char *kept = static_cast<char *>(object_pool_alloc(table->arena, length));
    if (!kept) {
      qel_set_error(QEL_E_NO_MEMORY);
      return nullptr;
    }
    memcpy(kept, key, length);
    key = kept;
  }
  return _qel_hash_insert(table, key, hash);
}

namespace {

// Moves every entry to a bucket array of `new_size`, keeping runs of equal
// hashes together and in order.
void rehash(qel_hash_table *table, qel_hash_entry **new_buckets,
            uint32_t new_size) {
  for (uint32_t i = 0; i < table->size; i++) {
    qel_hash_entry *chain = table->buckets[i];
    while (chain) {
      // A run is moved as one piece because pushing its entries singly would reverse them, and a
      // lookup among equal keys returns the first one it meets.
      qel_hash_entry *run_end = chain;
      while (run_end->next && run_end->next->hash == chain->hash)
        run_end = run_end->next;
      qel_hash_entry *rest = run_end->next;
      uint64_t index = chain->hash % new_size;
      run_end->next = new_buckets[index];
      new_buckets[index] = chain;
      chain = rest;
    }
    table->buckets[i] = nullptr;
  }
  table->buckets = new_buckets;
  table->size = new_size;
}

}  // namespace

// Does not look for an existing equal key: a duplicate goes to the head of the bucket and hides
// the older entry from lookups. The key pointer is stored as given.
qel_hash_entry *_qel_hash_insert(qel_hash_table *table, const char *key,
                                 uint64_t hash) {
  if (table->size == 0 || !table->make_entry) return nullptr;
  // The NULL entry asks the constructor to allocate one. Key, hash and link are filled in
  // afterwards, so constructors need not set them.
  qel_hash_entry *entry = table->make_entry(nullptr, table, key);
  if (!entry) return nullptr;
  entry->string = key;
  entry->hash = hash;
  uint64_t index = hash % table->size;
  entry->next = table->buckets[index];
  table->buckets[index] = entry;
  table->count++;

  // The product is taken in 64 bits so that large sizes do not wrap. With 31 buckets the limit is
  // 93 / 4 = 23, so the 24th entry triggers growth to 61.
  if (!table->frozen && table->count > uint64_t(table->size) * 3 / 4) {
    uint32_t new_size = 0;
    for (uint32_t prime : qel_hash_primes)
      if (prime > table->size) {
        new_size = prime;
        break;
      }
    qel_hash_entry **new_buckets = nullptr;
    if (new_size) {
      size_t bytes = size_t(new_size) * sizeof(qel_hash_entry *);
      new_buckets =
          static_cast<qel_hash_entry **>(object_pool_alloc(table->arena, bytes));
      if (new_buckets) memset(new_buckets, 0, bytes);
    }
    // Failing to grow is no error, since the entry is already linked. Freezing avoids a new
    // attempt on each insertion; chains just get longer.
    if (!new_buckets)
      table->frozen = 1;
    else
      rehash(table, new_buckets, new_size);
  }
  return entry;
}

namespace {

// The link that points at `entry` in its bucket, or NULL.
qel_hash_entry **link_to(qel_hash_table *table, qel_hash_entry *entry) {
  if (table->size == 0) return nullptr;
  // The bucket is found from the stored hash, so this must run before that hash is changed.
  qel_hash_entry **link = &table->buckets[entry->hash % table->size];
  for (; *link; link = &(*link)->next)
    if (*link == entry) return link;
  return nullptr;
}

}  // namespace

// Moves the entry to the bucket of its new key without changing the count. The key is kept by
// pointer, and an entry already using it is not looked for.
void qel_hash_rename(qel_hash_table *table, const char *key,
                     qel_hash_entry *entry) {
  qel_hash_entry **link = link_to(table, entry);
  if (!link) QEL_INTERNAL_ERROR();
  *link = entry->next;
  if (!key) {
    QEL_ASSERT(key != nullptr);
    key = "";
  }
  entry->string = key;
  entry->hash = qel_hash_string(key);
  uint64_t index = entry->hash % table->size;
  entry->next = table->buckets[index];
  table->buckets[index] = entry;
}

// The new entry takes over the old one's place in the chain. Its own key and hash are not touched,
// so they must already match the old entry's for lookups to find it.
void qel_hash_replace(qel_hash_table *table, qel_hash_entry *old_entry,
                      qel_hash_entry *new_entry) {
  qel_hash_entry **link = link_to(table, old_entry);
  if (!link) QEL_INTERNAL_ERROR();
  new_entry->next = old_entry->next;
  *link = new_entry;
}

void *qel_hash_alloc(qel_hash_table *table, qel_size_type size) {
  void *block = object_pool_alloc(table->arena, size);
  if (!block && size) qel_set_error(QEL_E_NO_MEMORY);
  return block;
}

// End of the constructor chain: a derived constructor passes in its own larger block, and only a
// NULL entry is allocated here at the base size.
qel_hash_entry *qel_hash_new_entry(qel_hash_entry *entry,
                                   qel_hash_table *table, const char *) {
  if (!entry) {
    entry = static_cast<qel_hash_entry *>(
        qel_hash_alloc(table, sizeof(qel_hash_entry)));
    if (!entry) return nullptr;
  }
  return entry;
}

void qel_hash_walk(qel_hash_table *table, qel_hash_walk_fn operation,
                   void *data) {
  // Keeps insertions made by the callback from rehashing and moving chains under the loop. The
  // link is read after the callback returns, so the callback must not rename or unlink the entry
  // it was given.
  table->frozen = 1;
  bool go_on = true;
  for (uint32_t i = 0; go_on && i < table->size; i++)
    for (qel_hash_entry *e = table->buckets[i]; e; e = e->next)
      if (!operation(e, data)) {
        go_on = false;
        break;
      }
  table->frozen = 0;
}

// Returns the default now in force, not the previous one. A request of 5000 gives 8191; the cap of
// 67108864 lies just above 67108859 and so gives 134217689.
uint32_t qel_hash_set_default_size(uint32_t request) {
  if (request > 0x4000000) request = 0x4000000;
  for (uint32_t prime : qel_hash_primes)
    if (prime >= request) {
      qel_hash_default_size = prime;
      break;
    }
  return qel_hash_default_size;
}

// ---- string-table builder ----

qel_hash_entry *_qel_strtab_new_entry(qel_hash_entry *entry,
                                      qel_hash_table *table,
                                      const char *key) {
  // The full derived size must be allocated before the base constructor runs, which would
  // otherwise make a block too small for the offset and list link.
  if (!entry) {
    entry = static_cast<qel_hash_entry *>(
        qel_hash_alloc(table, sizeof(qel_strtab_entry)));
    if (!entry) return nullptr;
  }
  entry = qel_hash_new_entry(entry, table, key);
  if (entry) {
    qel_strtab_entry *s = reinterpret_cast<qel_strtab_entry *>(entry);
    // Marks the entry as not yet placed; insertion uses this to tell a fresh entry from one
    // already in the table.
    s->offset = uint64_t(-1);
    s->next = nullptr;
  }
  return entry;
}

qel_strtab_hash *_qel_strtab_create() {
  qel_strtab_hash *table =
      static_cast<qel_strtab_hash *>(qel_heap_alloc_zeroed(sizeof(qel_strtab_hash)));
  if (!table) return nullptr;
  if (!qel_hash_init(&table->table, _qel_strtab_new_entry,
                     sizeof(qel_strtab_entry))) {
    free(table);
    return nullptr;
  }
  table->next_offset = 0;
  table->first = table->last = nullptr;
  table->prefix_size = 0;
  return table;
}

qel_strtab_hash *_qel_strtab_create_prefixed(bool four_byte) {
  qel_strtab_hash *table = _qel_strtab_create();
  // Must be set before the first insertion, because each offset includes the prefix.
  if (table) table->prefix_size = four_byte ? 4 : 2;
  return table;
}

void _qel_strtab_destroy(qel_strtab_hash *table) {
  if (!table) return;
  qel_hash_release(&table->table);
  free(table);
}

// Hashed text is shared: a repeat returns the earlier offset. Unhashed text gets a new entry that
// is in no bucket, so later hashed insertions do not find it.
uint64_t _qel_strtab_insert(qel_strtab_hash *table, const char *text,
                            bool hashed, bool copy) {
  qel_strtab_entry *entry;
  if (hashed) {
    entry = reinterpret_cast<qel_strtab_entry *>(
        qel_hash_find(&table->table, text, true, copy));
    if (!entry) return uint64_t(-1);
    if (entry->offset != uint64_t(-1)) return entry->offset;
  } else {
    entry = static_cast<qel_strtab_entry *>(
        qel_hash_alloc(&table->table, sizeof(qel_strtab_entry)));
    if (!entry) return uint64_t(-1);
    if (copy) {
      size_t length = strlen(text) + 1;
      char *kept = static_cast<char *>(qel_hash_alloc(&table->table, length));
      if (!kept) return uint64_t(-1);
      memcpy(kept, text, length);
      text = kept;
    }
    entry->root.next = nullptr;
    entry->root.string = text;
    entry->root.hash = 0;
    entry->next = nullptr;
  }
  // The offset points at the text, past its prefix. With a 2-byte prefix, "abc" gets offset 2 and
  // moves the end to 6; "de" then gets 8 and the end becomes 11.
  entry->offset = table->next_offset + table->prefix_size;
  table->next_offset = entry->offset + strlen(entry->root.string) + 1;
  if (table->last)
    table->last->next = entry;
  else
    table->first = entry;
  table->last = entry;
  return entry->offset;
}

// Total bytes including prefixes and terminators.
uint64_t _qel_strtab_length(const qel_strtab_hash *table) {
  return table->next_offset;
}

bool _qel_strtab_write(qel *file, const qel_strtab_hash *table) {
  for (const qel_strtab_entry *e = table->first; e; e = e->next) {
    const char *text = e->root.string;
    // The stored length counts the terminating NUL, so "abc" is written with length 4.
    size_t length = strlen(text) + 1;
    qel_byte prefix[4];
    if (table->prefix_size == 2) {
      file->target->data_put16(length, prefix);
    } else if (table->prefix_size == 4) {
      file->target->data_put32(length, prefix);
    }
    if (table->prefix_size &&
        qel_write_bytes(prefix, table->prefix_size, file) != table->prefix_size)
      return false;
    if (qel_write_bytes(text, length, file) != length) return false;
  }
  return true;
}
