// Open-addressing hash table: prime sizes and their division multipliers,
// growth and shrinking, deleted-slot reuse, traversal, clearing,
// allocation failure, and the quoted hash values; plus a randomised
// comparison against a standard set.
#include "support/open-hash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/alloc.h"
#include "tests/support/subprocess.h"

namespace {

// Entries are heap ints so that a delete function can free them.
struct counted {
  // Raised by int_delete and shared by the tests, so a test that reads it sets it to zero first.
  // Being static, it can still be read after open_hash_destroy, which is how the final deletions
  // are counted.
  static inline int deletes = 0;
};

// Multiplies modulo 2^32. The multiplier is odd, so different ints get different 32-bit hashes: 1
// gives 2654435761 and 2 wraps round to 1013904226. A collision in these tests therefore comes
// from reducing the hash to the table size.
uint32_t int_hash(const void *p) {
  return static_cast<uint32_t>(*static_cast<const int *>(p)) * 2654435761u;
}
int int_equal(const void *a, const void *b) {
  return *static_cast<const int *>(a) == *static_cast<const int *>(b);
}
void int_delete(void *p) {
  ++counted::deletes;
  free(p);
}
// Allocates from the malloc heap, because the tables release entries with free or int_delete.
int *new_int(int v) {
  int *p = static_cast<int *>(malloc_or_exit(sizeof(int)));
  *p = v;
  return p;
}

// Allocates the entry before searching, since it serves as the search key too. A failed ASSERT_NE
// returns from this helper only, and the calling test runs on.
void insert(open_hash_table *t, int v) {
  int *e = new_int(v);
  void **slot = open_hash_find_slot(t, e, OPEN_HASH_INSERT);
  ASSERT_NE(slot, nullptr);
  // The slot holds null, the deleted marker or an equal entry. The first two may be overwritten.
  // For an equal entry the new int is released with plain free, so duplicates never show up in
  // counted::deletes.
  if (*slot != nullptr && *slot != OPEN_HASH_DELETED_ENTRY) {
    free(e);  // already present
    return;
  }
  *slot = e;
}

// The key may live on the stack, as a lookup only reads through the pointer and stores nothing.
bool contains(open_hash_table *t, int v) { return open_hash_find(t, &v); }

TEST(OpenHash, PrimeChoice) {
  struct { uint64_t hint, size; } cases[] = {
      {0, 7}, {7, 7}, {8, 13}, {62, 127}, {131071, 131071},
      {131072, 262139}, {4294967291u, 4294967291u}};
  // The chosen prime is the smallest one in the table that is not below the hint: 7 stays 7, 8
  // moves up to 13, and 62 has just passed 61 and so lands on 127.
  for (auto c : cases)
    EXPECT_EQ(hash_prime_table[hash_prime_index(c.hint)].prime, c.size)
        << c.hint;
  open_hash_table *t = open_hash_create_or_exit(8, int_hash, int_equal, nullptr);
  EXPECT_EQ(open_hash_size(t), 13u);
  open_hash_destroy(t);

  // This hint is one more than the largest prime accepted above. The lookup aborts, so it has to
  // run in a child process.
  child_result r = run_in_child([] { hash_prime_index(4294967292ull); });
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_EQ(r.error_text, "Cannot find prime bigger than 4294967292\n");
}

TEST(OpenHash, MultipliersDivideExactly) {
  EXPECT_EQ(hash_prime_table[0].multiplier, 0x24924925u);
  EXPECT_EQ(hash_prime_table[0].multiplier_minus_2, 0x9999999Bu);
  EXPECT_EQ(hash_prime_table[1].multiplier, 0x3B13B13Cu);
  EXPECT_EQ(hash_prime_table[1].multiplier_minus_2, 0x745D1747u);
  EXPECT_EQ(hash_prime_table[29].multiplier, 0x6u);
  EXPECT_EQ(hash_prime_table[29].multiplier_minus_2, 0x8u);

  // The fixed seed gives the same operands on each run, so a failure can be repeated.
  std::mt19937 rng(1);
  std::vector<uint32_t> xs = {0, 1, 2, 0x7fffffff, 0x80000000, 0xfffffffe,
                              0xffffffff};
  for (int i = 0; i < 2000; ++i) xs.push_back(rng());
  for (unsigned row = 0; row < HASH_PRIME_COUNT; ++row) {
    const hash_prime_entry &e = hash_prime_table[row];
    // The shift is the floor of log2 of the prime: 7 has 29 leading zeros in 32 bits, giving 31 -
    // 29 = 2. The same shift also serves prime - 2, so both divisors must lie between the same
    // powers of two, as 7 and 5 do.
    EXPECT_EQ(e.shift, 31u - __builtin_clz(e.prime)) << e.prime;
    for (auto [d, multiplier] : {std::pair{e.prime, e.multiplier},
                                 {e.prime - 2, e.multiplier_minus_2}}) {
      // The added operands are k * d - 1, whose quotient must be k - 1. As k starts at 0xffffffff
      // / d, the product fits in 32 bits: for d = 7, k is 613566756 and the operand is 4294967291.
      std::vector<uint32_t> near = xs;
      // Just below multiples of d is where a too-small multiplier fails.
      for (uint64_t k = 0xffffffffull / d; k > 0 && near.size() < xs.size() + 64;
           k /= 3)
        near.push_back(static_cast<uint32_t>(k * d - 1));
      for (uint32_t x : near) {
        // The multiplier stands for a 33-bit number whose top bit is left out. Adding x to t would
        // restore that bit but could overflow 32 bits, so the next line adds half the difference
        // instead. For d = 7 and x = 100, t is 14, 14 + (86 >> 1) is 57, and 57 >> 2 gives 14.
        uint32_t t = static_cast<uint32_t>((uint64_t{x} * multiplier) >> 32);
        uint32_t q = (t + ((x - t) >> 1)) >> e.shift;
        ASSERT_EQ(q, x / d) << "d=" << d << " x=" << x;
      }
    }
  }
}

TEST(OpenHash, GrowsBeforeTheSeventhInsertion) {
  open_hash_table *t = open_hash_create_or_exit(0, int_hash, int_equal, free);
  for (int i = 0; i < 6; ++i) insert(t, i);
  EXPECT_EQ(open_hash_size(t), 7u);
  // Six entries still fit in seven slots, and the seventh moves the table to 13. Growth places the
  // entries anew, so each key is looked up again afterwards.
  insert(t, 6);
  EXPECT_EQ(open_hash_size(t), 13u);
  EXPECT_EQ(open_hash_live_count(t), 7u);
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(contains(t, i)) << i;
  EXPECT_FALSE(contains(t, 7));
  open_hash_destroy(t);
}

TEST(OpenHash, RemovedSlotIsReused) {
  open_hash_table *t = open_hash_create_or_exit(31, int_hash, int_equal, free);
  for (int i = 0; i < 5; ++i) insert(t, i);
  int three = 3;
  // This address stays comparable because five entries in 31 slots cause no resize before the
  // second search.
  void **before = open_hash_find_slot(t, &three, OPEN_HASH_NO_INSERT);
  open_hash_remove(t, &three);
  // element_count still includes deleted slots, and the live count is the difference: 5 - 1 = 4
  // here.
  EXPECT_EQ(t->element_count, 5u);
  EXPECT_EQ(t->deleted_count, 1u);
  EXPECT_FALSE(contains(t, 3));
  EXPECT_EQ(open_hash_find_slot(t, &three, OPEN_HASH_NO_INSERT), nullptr);
  // An inserting search hands back the deleted slot and takes it off deleted_count, leaving
  // element_count at 5. The caller must then store an entry there.
  void **again = open_hash_find_slot(t, &three, OPEN_HASH_INSERT);
  EXPECT_EQ(again, before);
  *again = new_int(3);
  EXPECT_EQ(t->element_count, 5u);
  EXPECT_EQ(t->deleted_count, 0u);
  EXPECT_EQ(open_hash_live_count(t), 5u);
  open_hash_remove(t, &three);
  open_hash_remove(t, &three);  // absent: nothing happens
  EXPECT_EQ(t->deleted_count, 1u);
  open_hash_destroy(t);
}

TEST(OpenHash, ClearSlotChecksTheAddress) {
  open_hash_table *t = open_hash_create_or_exit(7, int_hash, int_equal, free);
  insert(t, 1);
  int one = 1;
  open_hash_clear_slot(t, open_hash_find_slot(t, &one, OPEN_HASH_NO_INSERT));
  EXPECT_EQ(open_hash_live_count(t), 0u);
  for (int which = 0; which < 2; ++which) {
    // Both calls abort, so each runs in a forked child. The child has its own copy of the table at
    // the same addresses, which keeps t valid there.
    child_result r = run_in_child([t, which] {
      void *outside = nullptr;
      // The deleted slot, or an address outside the array.
      void **slot = which == 0 ? nullptr : &outside;
      // Clearing key 1 left one deleted marker among the seven slots, and the scan finds its
      // address. Such an address is inside the array but holds no entry to clear.
      if (which == 0)
        for (uint64_t i = 0; i < t->size; ++i)
          if (t->slots[i] == OPEN_HASH_DELETED_ENTRY) slot = &t->slots[i];
      open_hash_clear_slot(t, slot);
    });
    EXPECT_EQ(r.signal, SIGABRT) << which;
  }
  open_hash_destroy(t);
}

// A nonzero result lets the traversal go on and zero ends it, the reverse of the splay map's walk.
int count_calls(void **, void *arg) {
  ++*static_cast<int *>(arg);
  return 1;
}
int stop_at_once(void **, void *arg) {
  ++*static_cast<int *>(arg);
  return 0;
}

TEST(OpenHash, TraverseShrinksSparseTables) {
  for (bool fixed : {false, true}) {
    open_hash_table *t = open_hash_create_or_exit(61, int_hash, int_equal, free);
    for (int i = 0; i < 7; ++i) insert(t, i);
    ASSERT_EQ(open_hash_size(t), 61u);
    int calls = 0;
    if (fixed)
      open_hash_traverse_fixed(t, count_calls, &calls);
    else
      open_hash_traverse(t, count_calls, &calls);
    EXPECT_EQ(calls, 7);
    // Seven entries in 61 slots count as sparse, so the plain traversal first moves them to 31
    // slots. The fixed one keeps the size, which matters to a caller holding slot addresses.
    EXPECT_EQ(open_hash_size(t), fixed ? 61u : 31u);
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(contains(t, i));
    calls = 0;
    open_hash_traverse(t, stop_at_once, &calls);
    EXPECT_EQ(calls, 1);
    open_hash_destroy(t);
  }
}

TEST(OpenHash, ClearReplacesOnlyLargeArrays) {
  struct { uint64_t hint, after; } cases[] = {{262139, 251}, {131071, 131071}};
  // The two sizes are neighbours in the prime table and lie on either side of the limit: 262139
  // slots are swapped for 251, while 131071 slots are emptied in place.
  for (auto c : cases) {
    counted::deletes = 0;
    open_hash_table *t =
        open_hash_create_or_exit(c.hint, int_hash, int_equal, int_delete);
    for (int i = 0; i < 100; ++i) insert(t, i);
    open_hash_clear(t);
    EXPECT_EQ(counted::deletes, 100);
    EXPECT_EQ(open_hash_size(t), c.after);
    EXPECT_EQ(open_hash_live_count(t), 0u);
    EXPECT_FALSE(contains(t, 5));
    insert(t, 5);
    EXPECT_TRUE(contains(t, 5));
    open_hash_destroy(t);
    // Clearing deleted 100 entries and destroying the table deletes the one inserted afterwards.
    EXPECT_EQ(counted::deletes, 101);
  }
}

// An allocator that fails from a chosen call on.
struct failing_alloc {
  static inline int calls = 0, fail_from = 0, frees = 0;
  static void *alloc(size_t count, size_t size) {
    // The count is raised before the comparison, so fail_from = 2 lets one call through and
    // refuses the second and later ones.
    return ++calls >= fail_from ? nullptr : calloc(count, size);
  }
  static void release(void *p) {
    ++frees;
    free(p);
  }
};

TEST(OpenHash, AllocationFailure) {
  failing_alloc::calls = failing_alloc::frees = 0;
  failing_alloc::fail_from = 2;  // the record succeeds, the slots fail
  EXPECT_EQ(open_hash_create(7, int_hash, int_equal, nullptr,
                             failing_alloc::alloc, failing_alloc::release),
            nullptr);
  EXPECT_EQ(failing_alloc::frees, 1) << "the record is released";

  failing_alloc::calls = 0;
  // Calls one and two are the record and the first slot array, so the third is the larger array.
  failing_alloc::fail_from = 3;  // growth fails
  open_hash_table *t = open_hash_create(0, int_hash, int_equal, free,
                                        failing_alloc::alloc,
                                        failing_alloc::release);
  ASSERT_NE(t, nullptr);
  for (int i = 0; i < 6; ++i) insert(t, i);
  int seven = 7;
  // Key 7 is absent and needs the seventh place, which forces growth. When that fails the search
  // returns null and leaves the old array and its six entries usable.
  EXPECT_EQ(open_hash_find_slot(t, &seven, OPEN_HASH_INSERT), nullptr);
  EXPECT_EQ(open_hash_size(t), 7u);
  EXPECT_EQ(open_hash_live_count(t), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(contains(t, i));
  failing_alloc::fail_from = 1000;
  open_hash_destroy(t);
}

TEST(OpenHash, WithArgumentAllocators) {
  struct arena { int allocs = 0, frees = 0; } a;
  auto alloc = [](void *arg, size_t count, size_t size) -> void * {
    ++static_cast<arena *>(arg)->allocs;
    return calloc(count, size);
  };
  auto release = [](void *arg, void *block) {
    ++static_cast<arena *>(arg)->frees;
    free(block);
  };
  open_hash_table *t = open_hash_create_with_arg(
      0, int_hash, int_equal, free, &a, alloc, release);
  for (int i = 0; i < 50; ++i) insert(t, i);
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(contains(t, i));
  open_hash_destroy(t);
  // The record and first slot array make two allocations, so a higher count shows that growth uses
  // the arena too. Entries come from malloc and are not counted.
  EXPECT_GT(a.allocs, 2);
  EXPECT_EQ(a.allocs, a.frees);
}

TEST(OpenHash, BehavesLikeASet) {
  counted::deletes = 0;
  open_hash_table *t = open_hash_create_or_exit(0, int_hash, int_equal, int_delete);
  std::set<int> model;
  std::mt19937 rng(7);
  int removed = 0;
  for (int step = 0; step < 20000; ++step) {
    // With 500 keys over 20000 steps, duplicates, absent removals and reused slots all come up
    // often.
    int v = static_cast<int>(rng() % 500);
    switch (rng() % 3) {
      case 0:
        insert(t, v);
        model.insert(v);
        break;
      case 1:
        if (model.erase(v)) ++removed;
        open_hash_remove(t, &v);
        break;
      default:
        ASSERT_EQ(contains(t, v), model.count(v) == 1) << step;
    }
    ASSERT_EQ(open_hash_live_count(t), model.size());
    // The load, deleted slots included, may pass three quarters by less than one entry, as the
    // check for growth comes before the insertion. With 7 slots the bound is 25: six entries give
    // 24 and pass, seven would give 28.
    ASSERT_LT(t->element_count * 4, t->size * 3 + 4);
  }
  EXPECT_EQ(counted::deletes, removed);
  std::set<int> seen;
  // The lambda captures nothing so that it converts to a plain function pointer; the set travels
  // through arg.
  open_hash_traverse(t, [](void **slot, void *arg) {
    static_cast<std::set<int> *>(arg)->insert(*static_cast<int *>(*slot));
    return 1;
  }, &seen);
  EXPECT_EQ(seen, model);
  EXPECT_GT(t->search_count, 0u);
  EXPECT_GE(open_hash_collision_ratio(t), 0.0);
  open_hash_destroy(t);
  EXPECT_EQ(counted::deletes, removed + static_cast<int>(model.size()));
}

TEST(OpenHash, StringKeys) {
  open_hash_table *t =
      open_hash_create_or_exit(0, string_hash, string_equal, free);
  for (const char *s : {"alpha", "beta", "gamma", "delta"}) {
    void **slot = open_hash_find_slot(t, s, OPEN_HASH_INSERT);
    *slot = strdup_or_exit(s);
  }
  // A std::string has its own buffer, so the match must come from comparing characters and not
  // addresses.
  std::string probe = "gamma";
  EXPECT_STREQ(static_cast<char *>(open_hash_find(t, probe.c_str())), "gamma");
  EXPECT_EQ(open_hash_find(t, "epsilon"), nullptr);
  open_hash_destroy(t);
}

TEST(OpenHash, HashValues) {
  EXPECT_EQ(string_hash(""), 0u);
  // Each step is hash * 67 + character - 113 in 32 bits. From zero, 'a' gives 97 - 113 = -16,
  // which wraps to 0xFFFFFFF0.
  EXPECT_EQ(string_hash("a"), 0xFFFFFFF0u);
  EXPECT_EQ(string_hash("ab"), (0xFFFFFFF0u * 67 + 98 - 113));

  struct { uintptr_t p; uint32_t h; } pointers[] = {
      {0, 0x07383ed5}, {1, 0xf20c6a94}, {0x12345678, 0x3784ef47},
      {0xdeadbeef00001000ull, 0x4ee0fad0}};
  for (auto c : pointers) {
    EXPECT_EQ(pointer_hash(reinterpret_cast<void *>(c.p)), c.h) << c.p;
    EXPECT_EQ(pointer_hash_fn(reinterpret_cast<void *>(c.p)), c.h);
  }
  int x, y;
  EXPECT_TRUE(pointer_equal_fn(&x, &x));
  EXPECT_FALSE(pointer_equal_fn(&x, &y));

  std::string fox = "The quick brown fox jumps over the lazy dog";
  unsigned char bytes[200];
  for (int i = 0; i < 200; ++i) bytes[i] = static_cast<unsigned char>(i);
  struct { const void *data; uint32_t length, seed, h; } blocks[] = {
      {"", 0, 0, 0xbd49d10d},
      {"a", 1, 0, 0x29eec818},
      {"abcdefghijk", 11, 0, 0xe52b8e4c},
      {"abcdefghijkl", 12, 0, 0x0b1b3ea5},
      {fox.data(), static_cast<uint32_t>(fox.size()), 0x1234, 0x59ccf850},
      {bytes, 200, 7, 0xc99c4814},
  };
  for (auto c : blocks)
    EXPECT_EQ(block_hash(c.data, c.length, c.seed), c.h) << c.length;
}

}  // namespace
