// Open-addressing hash table with prime sizes and double hashing, and the
// string, pointer and byte-block hash functions.
#include "support/open-hash.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"

// Multipliers are the largest that give floor(x / d) for every 32-bit x
// through (t + ((x - t) >> 1)) >> shift with t = (x * multiplier) >> 32.
const hash_prime_entry hash_prime_table[HASH_PRIME_COUNT] = {
    {7u, 0x24924925, 0x9999999b, 2},
    {13u, 0x3b13b13c, 0x745d1747, 3},
    {31u, 0x08421085, 0x1a7b9612, 4},
    {61u, 0x0c9714fc, 0x15b1e5f8, 5},
    {127u, 0x02040811, 0x0624dd30, 6},
    {251u, 0x05197f7e, 0x073260a5, 7},
    {509u, 0x01824366, 0x02864fc8, 8},
    {1021u, 0x00c0906d, 0x014191f7, 9},
    {2039u, 0x0121456f, 0x0161e69e, 10},
    {4093u, 0x00300902, 0x00501908, 11},
    {8191u, 0x00080041, 0x00180241, 12},
    {16381u, 0x000c0091, 0x00140191, 13},
    {32749u, 0x002605a5, 0x002a06e6, 14},
    {65521u, 0x000f00e2, 0x00110122, 15},
    {131071u, 0x00008001, 0x00018003, 16},
    {262139u, 0x00014002, 0x0001c004, 17},
    {524287u, 0x00002001, 0x00006001, 18},
    {1048573u, 0x00003001, 0x00005001, 19},
    {2097143u, 0x00004801, 0x00005801, 20},
    {4194301u, 0x00000c01, 0x00001401, 21},
    {8388593u, 0x00001e01, 0x00002201, 22},
    {16777213u, 0x00000301, 0x00000501, 23},
    {33554393u, 0x00001381, 0x00001481, 24},
    {67108859u, 0x00000141, 0x000001c1, 25},
    {134217689u, 0x000004e1, 0x00000521, 26},
    {268435399u, 0x00000391, 0x000003b1, 27},
    {536870909u, 0x00000019, 0x00000029, 28},
    {1073741789u, 0x0000008d, 0x00000095, 29},
    {2147483647u, 0x00000003, 0x00000007, 30},
    {4294967291u, 0x00000006, 0x00000008, 31},
};

// These variables pair the address hash with address equality. A table keyed by pointer needs
// both, because two elements that compare equal must also hash equal.
open_hash_hash_fn pointer_hash_fn = pointer_hash;
open_hash_equal_fn pointer_equal_fn = pointer_equal;

namespace {

// Counted in slots. Of the prime sizes, 262139 is the smallest above this limit, so a table of
// 131071 slots is still cleared in place.
constexpr uint64_t CLEAR_SHRINK_LIMIT = 131072;
constexpr unsigned CLEAR_PRIME_INDEX = 5;  // 251 slots

// Both marker values have to be ruled out before a slot is handed to equal_fn, hash_fn or
// delete_fn, since neither one points to an element.
inline bool is_live(const void *entry) {
  return entry != OPEN_HASH_EMPTY_ENTRY && entry != OPEN_HASH_DELETED_ENTRY;
}

// Computes x mod d without a division instruction. For x = 100 and d = 7, t is 14, q is (14 + 43)
// >> 2 = 14, and the remainder is 100 - 98 = 2. The multiplier and shift must come from the table
// row that belongs to d.
inline uint32_t mod_with(uint32_t x, uint32_t d, uint32_t multiplier,
                         uint32_t shift) {
  uint32_t t =
      static_cast<uint32_t>((static_cast<uint64_t>(x) * multiplier) >> 32);
  // Halving x - t before adding keeps the sum no larger than x. Adding x and t directly could
  // overflow 32 bits.
  uint32_t q = (t + ((x - t) >> 1)) >> shift;
  return x - q * d;
}

inline uint32_t first_index(uint32_t hash, unsigned row) {
  const hash_prime_entry &p = hash_prime_table[row];
  return mod_with(hash, p.prime, p.multiplier, p.shift);
}

// The step lies between 1 and prime - 2, so it is never zero and shares no factor with the prime
// size. The probe therefore reaches every slot before it repeats: with 7 slots, hash 18 starts at
// 4 with step 4 and visits 4, 1, 5, 2, 6, 3, 0.
inline uint32_t probe_step(uint32_t hash, unsigned row) {
  const hash_prime_entry &p = hash_prime_table[row];
  return 1 + mod_with(hash, p.prime - 2, p.multiplier_minus_2, p.shift);
}

// The allocator must return zeroed memory, because a zero slot is what marks it as empty and
// nothing here clears the array. The result is null when the allocator returns null.
void **allocate_slots(open_hash_table *table, uint64_t count) {
  void *block = table->alloc_arg_fn
                    ? table->alloc_arg_fn(table->alloc_arg, count, sizeof(void *))
                    : table->alloc_fn(count, sizeof(void *));
  return static_cast<void **>(block);
}

// With neither free function set this does nothing, and the memory stays with whatever allocator
// supplied it.
void release_block(open_hash_table *table, void *block) {
  if (table->free_fn)
    table->free_fn(block);
  else if (table->free_arg_fn)
    table->free_arg_fn(table->alloc_arg, block);
}

// Leaves the slots holding their old values, so a caller has to release or zero the array straight
// afterwards. The index is tested before it is decremented, which lets the unsigned counter stop
// cleanly at slot 0.
void delete_live_entries(open_hash_table *table) {
  if (table->delete_fn == nullptr) return;
  for (uint64_t i = table->size; i-- > 0;)
    if (is_live(table->slots[i])) table->delete_fn(table->slots[i]);
}

// Fills the fields of a fresh record; slots are allocated by the caller.
void init_record(open_hash_table *table, unsigned row, open_hash_hash_fn hash,
                 open_hash_equal_fn equal, open_hash_delete_fn del) {
  // Counts, statistics and allocator fields are not set here; both creators zero the record first
  // and store their allocator before calling this.
  table->hash_fn = hash;
  table->equal_fn = equal;
  table->delete_fn = del;
  table->size = hash_prime_table[row].prime;
  table->prime_index = row;
}

// Empty slot for an entry while rebuilding; the new array has no deleted
// markers, so meeting one means the table is corrupt.
void **find_empty_slot_for_expand(open_hash_table *table, uint32_t hash) {
  // No equality test is needed, as the entries being moved were already distinct in the old array.
  // The table must already describe the new array, because slots, size and prime_index are read
  // from it.
  uint32_t index = first_index(hash, table->prime_index);
  uint64_t size = table->size;
  void **slot = table->slots + index;
  if (*slot == OPEN_HASH_EMPTY_ENTRY) return slot;
  if (*slot == OPEN_HASH_DELETED_ENTRY) abort();
  uint32_t step = probe_step(hash, table->prime_index);
  for (;;) {
    index += step;
    if (index >= size) index -= size;
    slot = table->slots + index;
    if (*slot == OPEN_HASH_EMPTY_ENTRY) return slot;
    if (*slot == OPEN_HASH_DELETED_ENTRY) abort();
  }
}

// The nine-step mix of the lookup2 hash.
inline void lookup2_mix(uint32_t &a, uint32_t &b, uint32_t &c) {
  // All arithmetic wraps modulo 2^32, and each line uses the values just changed by the one
  // before. Reordering the lines would change every hash built on this mix. Callers take c as the
  // result.
  a -= b; a -= c; a ^= c >> 13;
  b -= c; b -= a; b ^= a << 8;
  c -= a; c -= b; c ^= b >> 13;
  a -= b; a -= c; a ^= c >> 12;
  b -= c; b -= a; b ^= a << 16;
  c -= a; c -= b; c ^= b >> 5;
  a -= b; a -= c; a ^= c >> 3;
  b -= c; b -= a; b ^= a << 10;
  c -= a; c -= b; c ^= b >> 15;
}

}  // namespace

// Binary search for the first row whose prime is not below n. For n = 12 the range narrows to row
// 1, prime 13; n = 13 gives the same row, and n = 0 gives row 0 with 7 slots.
unsigned hash_prime_index(uint64_t n) {
  unsigned low = 0, high = HASH_PRIME_COUNT;
  while (low != high) {
    unsigned mid = low + (high - low) / 2;
    if (n > hash_prime_table[mid].prime)
      low = mid + 1;
    else
      high = mid;
  }
  // Reached when n exceeds 4294967291, the last prime in the table.
  if (low == HASH_PRIME_COUNT) {
    fprintf(stderr, "Cannot find prime bigger than %lu\n",
            static_cast<unsigned long>(n));
    abort();
  }
  return low;
}

// The same allocator supplies the record and the slot array.
open_hash_table *open_hash_create(uint64_t size_hint, open_hash_hash_fn hash,
                                  open_hash_equal_fn equal,
                                  open_hash_delete_fn del,
                                  open_hash_alloc_fn alloc,
                                  open_hash_free_fn free_fn) {
  return open_hash_create_typed(size_hint, hash, equal, del, alloc, alloc,
                                free_fn);
}

// record_alloc is used once, for the record; alloc supplies the slot array now and on every later
// resize. free_fn must accept blocks from both. The hint counts slots, not entries: 100 gives 127
// slots, and the table resizes on an insertion that finds 96 of them used.
open_hash_table *open_hash_create_typed(uint64_t size_hint,
                                        open_hash_hash_fn hash,
                                        open_hash_equal_fn equal,
                                        open_hash_delete_fn del,
                                        open_hash_alloc_fn record_alloc,
                                        open_hash_alloc_fn alloc,
                                        open_hash_free_fn free_fn) {
  unsigned row = hash_prime_index(size_hint);
  auto *table =
      static_cast<open_hash_table *>(record_alloc(1, sizeof(open_hash_table)));
  if (table == nullptr) return nullptr;
  // The record allocator need not return zeroed memory, because this gives the counters and unused
  // function pointers their zero start.
  memset(table, 0, sizeof *table);
  table->alloc_fn = alloc;
  table->free_fn = free_fn;
  init_record(table, row, hash, equal, del);
  table->slots = allocate_slots(table, table->size);
  // The record is handed back on failure, so null never leaves a half-built table behind when a
  // free function was given.
  if (table->slots == nullptr) {
    if (free_fn) free_fn(table);
    return nullptr;
  }
  return table;
}

open_hash_table *open_hash_create_or_exit(uint64_t size_hint,
                                          open_hash_hash_fn hash,
                                          open_hash_equal_fn equal,
                                          open_hash_delete_fn del) {
  return open_hash_create(size_hint, hash, equal, del, calloc_or_exit, free);
}

open_hash_table *open_hash_create_or_null(uint64_t size_hint,
                                          open_hash_hash_fn hash,
                                          open_hash_equal_fn equal,
                                          open_hash_delete_fn del) {
  // calloc meets the zeroed-slots requirement, and running out of memory shows up as a null
  // result.
  return open_hash_create(size_hint, hash, equal, del, calloc, free);
}

// Both the record and the slots come from alloc with arg as its first parameter. arg is kept in
// the table because later resizes and the final release need it again.
open_hash_table *open_hash_create_with_arg(uint64_t size_hint,
                                           open_hash_hash_fn hash,
                                           open_hash_equal_fn equal,
                                           open_hash_delete_fn del, void *arg,
                                           open_hash_alloc_arg_fn alloc,
                                           open_hash_free_arg_fn free_fn) {
  unsigned row = hash_prime_index(size_hint);
  auto *table =
      static_cast<open_hash_table *>(alloc(arg, 1, sizeof(open_hash_table)));
  if (table == nullptr) return nullptr;
  memset(table, 0, sizeof *table);
  // These must be stored before allocate_slots, which picks the allocator from the table itself.
  table->alloc_arg = arg;
  table->alloc_arg_fn = alloc;
  table->free_arg_fn = free_fn;
  init_record(table, row, hash, equal, del);
  table->slots = allocate_slots(table, table->size);
  if (table->slots == nullptr) {
    if (free_fn) free_fn(arg, table);
    return nullptr;
  }
  return table;
}

// Stored entries, slots and counts are left as they are. If the table holds entries, the new hash
// has to give them the same values as the old one, or lookups will probe from the wrong slot.
void open_hash_set_functions_with_arg(open_hash_table *table,
                                      open_hash_hash_fn hash,
                                      open_hash_equal_fn equal,
                                      open_hash_delete_fn del, void *arg,
                                      open_hash_alloc_arg_fn alloc,
                                      open_hash_free_arg_fn free_fn) {
  table->hash_fn = hash;
  table->equal_fn = equal;
  table->delete_fn = del;
  table->alloc_arg = arg;
  table->alloc_arg_fn = alloc;
  table->free_arg_fn = free_fn;
}

// Null is accepted. The record goes last, since the slot pointer and the free functions are read
// from it.
void open_hash_destroy(open_hash_table *table) {
  if (table == nullptr) return;
  delete_live_entries(table);
  release_block(table, table->slots);
  release_block(table, table);
}

// Each live entry goes through delete_fn, and the table stays usable. Slot addresses obtained
// earlier may be stale afterwards, because a large table gets a new array.
void open_hash_clear(open_hash_table *table) {
  delete_live_entries(table);
  void **fresh = nullptr;
  if (table->size > CLEAR_SHRINK_LIMIT)
    fresh = allocate_slots(table, hash_prime_table[CLEAR_PRIME_INDEX].prime);
  // The old array is released only once its replacement exists, and slots, prime_index and size
  // change together because probing depends on all three agreeing.
  if (fresh != nullptr) {
    release_block(table, table->slots);
    table->slots = fresh;
    table->prime_index = CLEAR_PRIME_INDEX;
    table->size = hash_prime_table[CLEAR_PRIME_INDEX].prime;
  } else {
    // Small table, or no memory for the fresh array: keep the old one.
    memset(table->slots, 0, table->size * sizeof(void *));
  }
  table->element_count = 0;
  table->deleted_count = 0;
}

uint64_t open_hash_size(const open_hash_table *table) { return table->size; }

uint64_t open_hash_live_count(const open_hash_table *table) {
  return table->element_count - table->deleted_count;
}

// Average number of extra probes per search. 10 searches that needed 5 further probes give 0.5; a
// table never searched gives 0 rather than a division by zero.
double open_hash_collision_ratio(const open_hash_table *table) {
  if (table->search_count == 0) return 0.0;
  return static_cast<double>(table->collision_count) / table->search_count;
}

// Rebuilds the table, which drops the deleted markers and may grow, shrink or keep the size. All
// earlier slot addresses become invalid. On allocation failure it returns false with the table
// unchanged.
bool open_hash_expand(open_hash_table *table) {
  void **old_slots = table->slots;
  uint64_t old_size = table->size;
  uint64_t live = table->element_count - table->deleted_count;
  unsigned row = table->prime_index;
  // The new size aims for at most half full. 6 live entries in 7 slots ask for 12 and get 13; 20
  // live in 251 ask for 40 and get 61. Between these limits the size stays and only the markers
  // go.
  if (2 * live > old_size || (old_size > 32 && 8 * live < old_size))
    row = hash_prime_index(2 * live);
  uint64_t new_size = hash_prime_table[row].prime;

  void **new_slots = allocate_slots(table, new_size);
  if (new_slots == nullptr) return false;
  // The table has to describe the new array before the loop, since each reinsertion probes through
  // these fields.
  table->slots = new_slots;
  table->size = new_size;
  table->prime_index = row;
  table->element_count = live;
  table->deleted_count = 0;
  for (uint64_t i = 0; i < old_size; ++i) {
    void *entry = old_slots[i];
    if (is_live(entry))
      *find_empty_slot_for_expand(table, table->hash_fn(entry)) = entry;
  }
  release_block(table, old_slots);
  return true;
}

void *open_hash_find(open_hash_table *table, const void *element) {
  return open_hash_find_hashed(table, element, table->hash_fn(element));
}

// hash must equal what hash_fn gives for the element, or the probe follows a different path from
// the one used at insertion. Returns the stored entry, or null when an empty slot ends the probe.
void *open_hash_find_hashed(open_hash_table *table, const void *element,
                            uint32_t hash) {
  uint64_t size = table->size;
  uint32_t index = first_index(hash, table->prime_index);
  ++table->search_count;
  void *entry = table->slots[index];
  if (entry == OPEN_HASH_EMPTY_ENTRY) return nullptr;
  // A deleted marker does not end the search: the wanted entry may have been placed further along
  // while this slot was occupied.
  if (entry != OPEN_HASH_DELETED_ENTRY && table->equal_fn(entry, element))
    return entry;
  uint32_t step = probe_step(hash, table->prime_index);
  for (;;) {
    ++table->collision_count;
    index += step;
    // One subtraction is enough to wrap, because index and step are both below size.
    if (index >= size) index -= size;
    entry = table->slots[index];
    if (entry == OPEN_HASH_EMPTY_ENTRY) return nullptr;
    if (entry != OPEN_HASH_DELETED_ENTRY && table->equal_fn(entry, element))
      return entry;
  }
}

void **open_hash_find_slot(open_hash_table *table, const void *element,
                           int insert) {
  return open_hash_find_slot_hashed(table, element, table->hash_fn(element),
                                    insert);
}

// With OPEN_HASH_INSERT the result is either the slot of an equal entry or an empty slot the
// caller must fill at once, as the counts already include it. Null then means a needed resize
// failed. With OPEN_HASH_NO_INSERT null means not found.
void **open_hash_find_slot_hashed(open_hash_table *table, const void *element,
                                  uint32_t hash, int insert) {
  // Deleted markers count towards the three-quarters limit, because they lengthen probes just as
  // entries do. With 7 slots, 5 used passes (20 < 21) and 6 triggers a rebuild. This keeps empty
  // slots available, without which an unsuccessful probe would not end.
  if (insert == OPEN_HASH_INSERT &&
      table->element_count * 4 >= table->size * 3 && !open_hash_expand(table))
    return nullptr;

  uint64_t size = table->size;
  uint32_t index = first_index(hash, table->prime_index);
  ++table->search_count;
  // Remembers the first reusable slot, but the probe must run on to an empty one, since an equal
  // entry may lie beyond the marker.
  void **first_deleted = nullptr;
  void *entry = table->slots[index];
  if (entry == OPEN_HASH_EMPTY_ENTRY) goto empty_found;
  if (entry == OPEN_HASH_DELETED_ENTRY)
    first_deleted = &table->slots[index];
  else if (table->equal_fn(entry, element))
    return &table->slots[index];

  {
    // The enclosing braces limit the scope of step; without them the earlier goto would jump over
    // its initialization, which C++ rejects.
    uint32_t step = probe_step(hash, table->prime_index);
    for (;;) {
      ++table->collision_count;
      index += step;
      if (index >= size) index -= size;
      entry = table->slots[index];
      if (entry == OPEN_HASH_EMPTY_ENTRY) goto empty_found;
      if (entry == OPEN_HASH_DELETED_ENTRY) {
        if (first_deleted == nullptr) first_deleted = &table->slots[index];
      } else if (table->equal_fn(entry, element)) {
        return &table->slots[index];
      }
    }
  }

empty_found:
  if (insert == OPEN_HASH_NO_INSERT) return nullptr;
  if (first_deleted != nullptr) {
    // The marker was already part of element_count, so only deleted_count changes. Counts of 5 and
    // 2 (3 live) become 5 and 1 (4 live).
    --table->deleted_count;
    *first_deleted = OPEN_HASH_EMPTY_ENTRY;
    return first_deleted;
  }
  ++table->element_count;
  return &table->slots[index];
}

// Aborts unless slot points into the current array and holds a live entry. It never moves the
// array, so a traversal callback can use it on the slot it was given.
void open_hash_clear_slot(open_hash_table *table, void **slot) {
  if (slot < table->slots || slot >= table->slots + table->size ||
      !is_live(*slot))
    abort();
  if (table->delete_fn) table->delete_fn(*slot);
  *slot = OPEN_HASH_DELETED_ENTRY;
  // element_count stays as it is because the marker still occupies a slot; the live count falls
  // through this increment alone.
  ++table->deleted_count;
}

void open_hash_remove(open_hash_table *table, const void *element) {
  open_hash_remove_hashed(table, element, table->hash_fn(element));
}

// An absent element is ignored. The slot becomes a marker rather than empty, since an empty slot
// would cut off entries that were probed past it.
void open_hash_remove_hashed(open_hash_table *table, const void *element,
                             uint32_t hash) {
  void **slot =
      open_hash_find_slot_hashed(table, element, hash, OPEN_HASH_NO_INSERT);
  if (slot == nullptr) return;
  if (table->delete_fn) table->delete_fn(*slot);
  *slot = OPEN_HASH_DELETED_ENTRY;
  ++table->deleted_count;
}

// May replace the slot array before the walk, so slot addresses held from earlier must not be used
// afterwards. An empty table of 251 slots shrinks to 7 here.
void open_hash_traverse(open_hash_table *table, open_hash_traverse_fn callback,
                        void *arg) {
  // A sparse table is compacted first; if that fails the old array is
  // walked as it is.
  if (table->size > 32 && open_hash_live_count(table) * 8 < table->size)
    open_hash_expand(table);
  open_hash_traverse_fixed(table, callback, arg);
}

// Does not resize the table itself. Entries come in slot order, which follows from hashes and
// table size, not from insertion order.
void open_hash_traverse_fixed(open_hash_table *table,
                              open_hash_traverse_fn callback, void *arg) {
  for (uint64_t i = 0; i < table->size; ++i)
    if (is_live(table->slots[i]) && !callback(&table->slots[i], arg)) break;
}

// Arithmetic wraps modulo 2^32: "ab" goes from 0 to -16 and then to -1087, which is 4294966209.
// Empty text gives 0.
uint32_t string_hash(const void *text) {
  const unsigned char *p = static_cast<const unsigned char *>(text);
  uint32_t r = 0;
  for (; *p; ++p) r = r * 67 + *p - 113;
  return r;
}

int string_equal(const void *a, const void *b) {
  return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

// Hashes the address, not what it points to, so values can differ from run to run. The two 32-bit
// halves go into separate words, and all bits of a 64-bit address take part.
uint32_t pointer_hash(const void *pointer) {
  uint64_t v = reinterpret_cast<uintptr_t>(pointer);
  uint32_t a = 0x9e3779b9u + static_cast<uint32_t>(v >> 32);
  uint32_t b = 0x9e3779b9u + static_cast<uint32_t>(v);
  uint32_t c = 0x42135234u;
  lookup2_mix(a, b, c);
  return c;
}

int pointer_equal(const void *a, const void *b) { return a == b; }

uint32_t block_hash(const void *bytes, uint32_t length, uint32_t seed) {
  const unsigned char *k = static_cast<const unsigned char *>(bytes);
  // Builds the word from single bytes, so the result does not depend on the host's byte order or
  // on alignment. Bytes 1, 2, 3, 4 give 0x04030201.
  auto word = [](const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  };
  uint32_t a = 0x9e3779b9u, b = 0x9e3779b9u, c = seed;
  uint32_t left = length;
  while (left >= 12) {
    a += word(k);
    b += word(k + 4);
    c += word(k + 8);
    lookup2_mix(a, b, c);
    k += 12;
    left -= 12;
  }
  // Adding the length separates blocks whose tails differ only in trailing zero bytes. The tail
  // cases below add to c from bit 8 upwards, leaving its lowest byte to the length.
  c += length;
  // Falls through from the last leftover byte down to the first. For length 17, one 12-byte round
  // leaves 5 bytes: k[4] goes into b and k[3] to k[0] into a.
  switch (left) {
    case 11: c += static_cast<uint32_t>(k[10]) << 24; [[fallthrough]];
    case 10: c += static_cast<uint32_t>(k[9]) << 16; [[fallthrough]];
    case 9: c += static_cast<uint32_t>(k[8]) << 8; [[fallthrough]];
    case 8: b += static_cast<uint32_t>(k[7]) << 24; [[fallthrough]];
    case 7: b += static_cast<uint32_t>(k[6]) << 16; [[fallthrough]];
    case 6: b += static_cast<uint32_t>(k[5]) << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += static_cast<uint32_t>(k[3]) << 24; [[fallthrough]];
    case 3: a += static_cast<uint32_t>(k[2]) << 16; [[fallthrough]];
    case 2: a += static_cast<uint32_t>(k[1]) << 8; [[fallthrough]];
    case 1: a += k[0]; break;
    default: break;
  }
  // Runs even for length 0, so an empty block gives a value that depends only on the seed.
  lookup2_mix(a, b, c);
  return c;
}
