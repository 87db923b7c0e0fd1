// The ELF string-table builder: reference-counted names, tail sharing at
// finalize time (a string that ends another referenced string uses its
// bytes) and the table's emission.
#include "objfile/elf/elf-strtab-builder.h"

#include <cstdlib>
#include <cstring>

#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "objfile/qel-util.h"

namespace {

// Each check reports its own line.
#define report() QEL_ASSERT_FAILED()
#define STRPOOL_CHECK(cond)                                 \
  do {                                                      \
    if (!(cond)) QEL_ASSERT_FAILED();    \
  } while (0)

// Serves as the entry constructor handed to qel_hash_init. A null entry means the storage must
// first be taken from the table itself.
qel_hash_entry *new_pool_entry(qel_hash_entry *entry, qel_hash_table *table,
                               const char *key) {
  if (!entry) {
    entry = static_cast<qel_hash_entry *>(
        qel_hash_alloc(table, sizeof(elf_string_pool_entry)));
    if (!entry) return nullptr;
  }
  entry = qel_hash_new_entry(entry, table, key);
  if (entry) {
    auto *e = reinterpret_cast<elf_string_pool_entry *>(entry);
    // Length 0 marks a string without a slot in the entries array; _qel_elf_strpool_add tests
    // exactly this to decide whether to assign one.
    e->length = 0;
    e->refs = 0;
    e->place = uint64_t(-1);
  }
  return entry;
}

// Size works as the phase flag: it is 0 while the pool is open, and finalize stores at least 1
// because the leading NUL byte counts.
bool finalized(const elf_string_pool *pool) { return pool->size != 0; }

// The entry of a usable index, or NULL (after a report) for an index that
// lies outside the pool: such an index is never used to read the array.
elf_string_pool_entry *entry_at(elf_string_pool *pool, size_t index) {
  // Index 0 is the empty string, which has no entry. It and a failed add pass without a report, so
  // callers may hand them on unchecked.
  if (index == 0 || index == ELF_STRPOOL_FAILED) return nullptr;
  if (index >= pool->count) {
    report();
    return nullptr;
  }
  return pool->entries[index];
}

// Reversed-bytes order: a string sorts directly before the strings it is
// the tail of.
int compare_reversed(const void *a, const void *b) {
  auto *x = *static_cast<elf_string_pool_entry *const *>(a);
  auto *y = *static_cast<elf_string_pool_entry *const *>(b);
  const unsigned char *s = reinterpret_cast<const unsigned char *>(x->root.string);
  const unsigned char *t = reinterpret_cast<const unsigned char *>(y->root.string);
  int ls = x->length, lt = y->length;
  int n = ls < lt ? ls : lt;
  // Counts back from the last byte. For "bar" and "foobar" three bytes match, then 3 - 6 = -3 puts
  // "bar" first.
  for (int i = 1; i <= n; i++) {
    int d = int(s[ls - i]) - int(t[lt - i]);
    if (d) return d;
  }
  return ls - lt;
}

}  // namespace

// Starts the pool's open phase, in which add, hold, release, mark and rewind are allowed. Finalize
// ends it, and only then may offset and text be called. Returns null on failure, after undoing the
// earlier steps.
elf_string_pool *_qel_elf_strpool_create() {
  auto *pool = static_cast<elf_string_pool *>(
      qel_heap_alloc_zeroed(sizeof(elf_string_pool)));
  if (!pool) return nullptr;
  if (!qel_hash_init(&pool->table, new_pool_entry,
                     sizeof(elf_string_pool_entry))) {
    free(pool);
    return nullptr;
  }
  // Slot 0 is reserved for the empty string, so the first added name gets index 1.
  pool->count = 1;
  pool->capacity = 64;
  pool->size = 0;
  pool->entries = static_cast<elf_string_pool_entry **>(
      qel_heap_alloc_zeroed(pool->capacity, sizeof(elf_string_pool_entry *)));
  if (!pool->entries) {
    qel_hash_release(&pool->table);
    free(pool);
    return nullptr;
  }
  return pool;
}

void _qel_elf_strpool_free(elf_string_pool *pool) {
  if (!pool) return;
  qel_hash_release(&pool->table);
  free(pool->entries);
  free(pool);
}

// Returns a stable index, not a byte offset. Adding the same text again returns the same index
// with one more reference; null or empty text gives 0.
size_t _qel_elf_strpool_add(elf_string_pool *pool, const char *text,
                            unsigned int copy) {
  STRPOOL_CHECK(!finalized(pool));
  if (!text || text[0] == '\0') return 0;
  auto *e = reinterpret_cast<elf_string_pool_entry *>(
      qel_hash_find(&pool->table, text, true, (copy & 1) != 0));
  if (!e) return ELF_STRPOOL_FAILED;
  e->refs++;
  // True for a new string and for one dropped by a rewind. The latter is still in the hash table
  // but gets a fresh index here.
  if (e->length == 0) {
    size_t length = strlen(text);
    // The longest accepted string, 0x7ffffffe bytes, becomes 0x7fffffff with its NUL and stays
    // positive; finalize needs the negative range for shared tails.
    STRPOOL_CHECK(length < 0x7fffffff);
    e->length = int32_t(length + 1);
    if (pool->count == pool->capacity) {
      uint64_t capacity = pool->capacity * 2;
      void *grown = realloc(pool->entries,
                            capacity * sizeof(elf_string_pool_entry *));
      if (!grown) {
        free(pool->entries);
        pool->entries = nullptr;
        pool->capacity = 0;
        qel_set_error(QEL_E_NO_MEMORY);
        return ELF_STRPOOL_FAILED;
      }
      pool->entries = static_cast<elf_string_pool_entry **>(grown);
      pool->capacity = capacity;
    }
    pool->entries[pool->count] = e;
    e->place = pool->count;
    pool->count++;
  }
  return size_t(e->place);
}

void _qel_elf_strpool_hold(elf_string_pool *pool, size_t index) {
  STRPOOL_CHECK(!finalized(pool));
  if (elf_string_pool_entry *e = entry_at(pool, index)) e->refs++;
}

// A string whose count reaches 0 keeps its index and can be held again; finalize is what leaves it
// out.
void _qel_elf_strpool_release(elf_string_pool *pool, size_t index) {
  STRPOOL_CHECK(!finalized(pool));
  elf_string_pool_entry *e = entry_at(pool, index);
  if (!e) return;
  if (e->refs == 0) {
    report();
    return;
  }
  e->refs--;
}

uint32_t _qel_elf_strpool_refs(elf_string_pool *pool, size_t index) {
  elf_string_pool_entry *e = entry_at(pool, index);
  if (!e) {
    if (index == 0) report();
    return 0;
  }
  return e->refs;
}

// Indices stay valid, so names still wanted can be held or added again under their old index.
void _qel_elf_strpool_clear_refs(elf_string_pool *pool) {
  for (uint64_t i = 1; i < pool->count; i++) pool->entries[i]->refs = 0;
}

void *_qel_elf_strpool_mark(elf_string_pool *pool) {
  STRPOOL_CHECK(!finalized(pool));
  // The layout is the 8-byte count, then 4 bytes of references per index, with slot 0 zeroed. A
  // count of 3 takes 8 + 12 = 20 bytes.
  auto *block = static_cast<unsigned char *>(
      qel_heap_alloc(8 + 4 * pool->count));
  if (!block) return nullptr;
  memcpy(block, &pool->count, 8);
  memset(block + 8, 0, 4);
  for (uint64_t i = 1; i < pool->count; i++)
    memcpy(block + 8 + 4 * i, &pool->entries[i]->refs, 4);
  return block;
}

// Restores the reference counts saved by mark and drops later strings. The snapshot is not freed
// here, and a null one empties the pool.
void _qel_elf_strpool_rewind(elf_string_pool *pool, const void *snapshot) {
  STRPOOL_CHECK(!finalized(pool));
  uint64_t count = 1;
  auto *block = static_cast<const unsigned char *>(snapshot);
  if (block) memcpy(&count, block, 8);
  if (count > pool->count) {
    report();
    count = pool->count;
  }
  for (uint64_t i = 1; i < count; i++)
    memcpy(&pool->entries[i]->refs, block + 8 + 4 * i, 4);
  for (uint64_t i = count; i < pool->count; i++) {
    pool->entries[i]->length = 0;
    pool->entries[i]->refs = 0;
  }
  pool->count = count;
}

// The unit changes with the phase: index slots, slot 0 included, while open, and bytes once
// finalized.
uint64_t _qel_elf_strpool_size(const elf_string_pool *pool) {
  return finalized(pool) ? pool->size : pool->count;
}

uint64_t _qel_elf_strpool_count(const elf_string_pool *pool) {
  return pool->count;
}

void _qel_elf_strpool_finalize(elf_string_pool *pool) {
  auto **sorted = static_cast<elf_string_pool_entry **>(
      malloc(pool->count * sizeof(elf_string_pool_entry *)));
  // Without memory for sorting, tail sharing is skipped: lengths still include the NUL, so each
  // referenced string gets its own bytes.
  if (!sorted) {
    for (uint64_t i = 1; i < pool->count; i++)
      if (pool->entries[i]->refs == 0) pool->entries[i]->length = 0;
  } else {
    size_t n = 0;
    for (uint64_t i = 1; i < pool->count; i++) {
      elf_string_pool_entry *e = pool->entries[i];
      if (e->refs == 0) {
        e->length = 0;
        continue;
      }
      e->length--;  // the plain string length while sorting
      sorted[n++] = e;
    }
    qsort(sorted, n, sizeof(*sorted), compare_reversed);
    if (n) {
      elf_string_pool_entry *owner = sorted[n - 1];
      int owner_length = owner->length;
      owner->length++;
      // Walks from the end, so a longer string is met before its tails. With "ar", "bar",
      // "foobar", the last is the owner and both others match its end.
      for (size_t k = n - 1; k-- > 0;) {
        elf_string_pool_entry *e = sorted[k];
        int length = e->length;
        if (length < owner_length &&
            memcmp(e->root.string,
                   owner->root.string + (owner_length - length),
                   size_t(length)) == 0) {
          // Until offsets exist, place holds the owner's address and length holds ~length, the
          // negated size with NUL: 3 becomes -4.
          e->place = reinterpret_cast<uintptr_t>(owner);
          e->length = ~length;
        } else {
          e->length = length + 1;
          owner = e;
          owner_length = length;
        }
      }
    }
    free(sorted);
  }
  if (pool->count == 1) {
    pool->size = 1;
    return;
  }
  // Offset 0 is the leading NUL. Owners are laid out in index order, the order in which emit
  // writes them.
  uint64_t total = 1;
  for (uint64_t i = 1; i < pool->count; i++) {
    elf_string_pool_entry *e = pool->entries[i];
    if (e->refs && e->length >= 1) {
      e->place = total;
      total += uint64_t(e->length);
    }
  }
  pool->size = total;
  // Needs a second pass because an owner may have a higher index than its tail. With "foobar" at
  // 1, length 7, "bar" lands at 1 + 7 - 4 = 4.
  for (uint64_t i = 1; i < pool->count; i++) {
    elf_string_pool_entry *e = pool->entries[i];
    if (e->refs && e->length < 0) {
      auto *owner = reinterpret_cast<elf_string_pool_entry *>(
          uintptr_t(e->place));
      e->place = owner->place + uint64_t(int64_t(owner->length) + e->length);
    }
  }
}

// Each call uses up one reference, so ask once per reference held; emit checks that none are left.
uint64_t _qel_elf_strpool_offset(elf_string_pool *pool, size_t index) {
  STRPOOL_CHECK(finalized(pool));
  if (index == 0) return 0;
  elf_string_pool_entry *e = entry_at(pool, index);
  if (!e) return 0;
  if (e->refs == 0)
    report();
  else
    e->refs--;
  return e->length ? e->place : 0;
}

// Uses up no reference, but returns null once the count is 0, so call it before the last offset
// query.
const char *_qel_elf_strpool_text(elf_string_pool *pool, size_t index,
                                  uint64_t *offset) {
  STRPOOL_CHECK(finalized(pool));
  elf_string_pool_entry *e = entry_at(pool, index);
  if (!e || e->refs == 0) return nullptr;
  if (offset) *offset = e->place;
  return e->root.string;
}

bool _qel_elf_strpool_emit(qel *file, elf_string_pool *pool) {
  const char nul = '\0';
  if (qel_write_bytes(&nul, 1, file) != 1) return false;
  uint64_t total = 1;
  for (uint64_t i = 1; i < pool->count; i++) {
    elf_string_pool_entry *e = pool->entries[i];
    STRPOOL_CHECK(e->refs == 0);
    // Dropped strings have length 0 and shared tails a negative one; neither has bytes of its own
    // to write.
    if (e->length >= 1) {
      size_t n = size_t(e->length);
      if (qel_write_bytes(e->root.string, n, file) != n) return false;
      total += n;
    }
  }
  STRPOOL_CHECK(total == pool->size);
  return true;
}
