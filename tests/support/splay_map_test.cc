// Splay map: ordered operations against a standard map, root movement,
// replacement of equal keys, deep trees, early-stopping walks and the
// delete functions.
#include "support/splay-map.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "support/alloc.h"

namespace {

// Checks a splay map by running the same operations on a std::map and by counting calls to its
// delete functions. Those functions receive only a key or a value and no context, so the counters
// are globals, and tests that read them reset them first. Walks gather keys in order through
// collect for comparison with the expected sequence.
int deleted_keys = 0, deleted_values = 0;
void count_key(splay_map_key) { ++deleted_keys; }
void count_value(splay_map_value) { ++deleted_values; }

// Returns zero because any other value would end the walk.
int collect(splay_map_node *node, void *data) {
  static_cast<std::vector<splay_map_key> *>(data)->push_back(node->key);
  return 0;
}

TEST(SplayMap, EmptyMap) {
  splay_map *m = splay_map_create(splay_compare_ints, nullptr, nullptr);
  EXPECT_EQ(splay_map_lookup(m, 1), nullptr);
  EXPECT_EQ(splay_map_predecessor(m, 1), nullptr);
  EXPECT_EQ(splay_map_successor(m, 1), nullptr);
  EXPECT_EQ(splay_map_max(m), nullptr);
  EXPECT_EQ(splay_map_min(m), nullptr);
  // Neither call finds a node to bring up, and both must leave the root null.
  splay_map_splay(m, 1);
  splay_map_remove(m, 1);
  EXPECT_EQ(m->root, nullptr);
  std::vector<splay_map_key> keys;
  EXPECT_EQ(splay_map_foreach(m, collect, &keys), 0);
  EXPECT_TRUE(keys.empty());
  splay_map_destroy(m);
}

TEST(SplayMap, BehavesLikeAnOrderedMap) {
  deleted_keys = deleted_values = 0;
  splay_map *m = splay_map_create(splay_compare_ints, count_key, count_value);
  std::map<int, int> model;
  std::mt19937 rng(3);
  int dropped = 0;  // keys and values that left the map
  for (int step = 0; step < 20000; ++step) {
    // The result is converted to int before the subtraction, giving -200 to 199. Keys are then
    // passed as uint32_t so that a negative one is not sign-extended to the wider key type: -5
    // becomes 0xfffffffb, which the comparison reads as -5 again.
    int k = static_cast<int>(rng() % 400) - 200;
    switch (rng() % 5) {
      case 0:
      case 1: {
        // This must come before the model is updated. Inserting an existing key drops the old key
        // and the old value, so both counters go up by one.
        if (model.count(k)) ++dropped;
        splay_map_node *n = splay_map_insert(m, static_cast<uint32_t>(k), step);
        ASSERT_EQ(n, m->root);
        model[k] = step;
        break;
      }
      case 2:
        if (model.erase(k)) ++dropped;
        splay_map_remove(m, static_cast<uint32_t>(k));
        break;
      case 3: {
        splay_map_node *n = splay_map_lookup(m, static_cast<uint32_t>(k));
        auto it = model.find(k);
        ASSERT_EQ(n != nullptr, it != model.end()) << k;
        if (n) {
          EXPECT_EQ(n->value, static_cast<splay_map_value>(it->second));
          EXPECT_EQ(m->root, n) << "a found key is the root";
        }
        break;
      }
      default: {
        // Both neighbours are strict. lower_bound gives the first key not below k, so the one
        // before it is the predecessor, and upper_bound gives the successor. With keys 1, 3 and 5,
        // asking for 3 gives 1 and 5.
        splay_map_node *p = splay_map_predecessor(m, static_cast<uint32_t>(k));
        auto it = model.lower_bound(k);
        if (it == model.begin())
          ASSERT_EQ(p, nullptr);
        else
          ASSERT_EQ(static_cast<int32_t>(p->key), std::prev(it)->first);
        splay_map_node *s = splay_map_successor(m, static_cast<uint32_t>(k));
        auto jt = model.upper_bound(k);
        if (jt == model.end())
          ASSERT_EQ(s, nullptr);
        else
          ASSERT_EQ(static_cast<int32_t>(s->key), jt->first);
      }
    }
    ASSERT_EQ(deleted_keys, dropped);
    ASSERT_EQ(deleted_values, dropped);
  }
  std::vector<splay_map_key> keys;
  splay_map_foreach(m, collect, &keys);
  ASSERT_EQ(keys.size(), model.size());
  auto it = model.begin();
  // Stepping the iterator cannot pass the end, because the sizes were asserted equal first.
  for (splay_map_key k : keys) EXPECT_EQ(static_cast<int32_t>(k), (it++)->first);
  if (!model.empty()) {
    EXPECT_EQ(static_cast<int32_t>(splay_map_min(m)->key), model.begin()->first);
    EXPECT_EQ(static_cast<int32_t>(splay_map_max(m)->key), model.rbegin()->first);
  }
  splay_map_destroy(m);
  EXPECT_EQ(deleted_keys, dropped + static_cast<int>(model.size()));
}

// The map owns its keys and values here, so each insertion passes fresh heap strings. The second
// "b" equals the first in text only: the new pointer goes in, and the old key and "first" are
// freed.
TEST(SplayMap, ReplacingAKeyDeletesTheOldOne) {
  splay_map *m = splay_map_create(splay_compare_strings, splay_delete_pointer,
                                  splay_delete_pointer);
  auto key = [](const char *s) {
    return reinterpret_cast<splay_map_key>(strdup_or_exit(s));
  };
  splay_map_insert(m, key("b"), key("first"));
  splay_map_insert(m, key("a"), key("other"));
  splay_map_node *n = splay_map_insert(m, key("b"), key("second"));
  EXPECT_STREQ(reinterpret_cast<char *>(n->value), "second");
  std::vector<splay_map_key> keys;
  splay_map_foreach(m, collect, &keys);
  EXPECT_EQ(keys.size(), 2u);
  splay_map_destroy(m);  // frees every remaining key and value
}

TEST(SplayMap, DeepTreeWalkAndDestroy) {
  deleted_keys = deleted_values = 0;
  splay_map *m = splay_map_create(splay_compare_pointers, count_key, count_value);
  // Ascending insertions build a list-shaped tree far deeper than the
  // walk's first stack of 100 entries.
  const int n = 100000;
  for (int i = 0; i < n; ++i) splay_map_insert(m, i, i);
  std::vector<splay_map_key> keys;
  EXPECT_EQ(splay_map_foreach(m, collect, &keys), 0);
  ASSERT_EQ(keys.size(), static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) ASSERT_EQ(keys[i], static_cast<splay_map_key>(i));
  // Destroying the map must cope with the same depth as the walk and still reach each node once.
  splay_map_destroy(m);
  EXPECT_EQ(deleted_keys, n);
  EXPECT_EQ(deleted_values, n);
}

TEST(SplayMap, ForeachStopsOnNonZero) {
  splay_map *m = splay_map_create(splay_compare_ints, nullptr, nullptr);
  for (int k : {5, 1, 4, 2, 3}) splay_map_insert(m, k, 0);
  int calls = 0;
  // The walk goes in key order, so it visits 1, 2 and 3 and then stops. The callback's nonzero
  // value is handed back as the result.
  int result = splay_map_foreach(
      m,
      [](splay_map_node *, void *data) {
        return ++*static_cast<int *>(data) == 3 ? 5 : 0;
      },
      &calls);
  EXPECT_EQ(result, 5);
  EXPECT_EQ(calls, 3);
  splay_map_destroy(m);
}

TEST(SplayMap, Comparisons) {
  // Only the low 32 bits count, as signed values.
  EXPECT_EQ(splay_compare_ints(0xffffffffu, 1), -1);
  // The upper half of 0x100000005 is dropped, leaving 5.
  EXPECT_EQ(splay_compare_ints(0x100000005ull, 5), 0);
  EXPECT_EQ(splay_compare_ints(7, 3), 1);
  // Pointer keys compare unsigned and at full width. Read as signed, the first key would be -1 and
  // the order would turn round.
  EXPECT_EQ(splay_compare_pointers(0xffffffffffffffffull, 1), 1);
  EXPECT_EQ(splay_compare_pointers(1, 2), -1);
  const char *a = "abc", *b = "abd";
  EXPECT_LT(splay_compare_strings(reinterpret_cast<splay_map_key>(a),
                                  reinterpret_cast<splay_map_key>(b)), 0);
}

TEST(SplayMap, CustomAllocator) {
  struct arena { int live = 0; } a;
  splay_map *m = splay_map_create_with_allocator(
      splay_compare_ints, nullptr, nullptr,
      [](size_t size, void *data) {
        ++static_cast<arena *>(data)->live;
        return malloc_or_exit(size);
      },
      [](void *block, void *data) {
        --static_cast<arena *>(data)->live;
        free(block);
      },
      &a);
  for (int i = 0; i < 10; ++i) splay_map_insert(m, i, i);
  EXPECT_EQ(a.live, 11);  // record and ten nodes
  splay_map_remove(m, 3);
  // Removal releases the node through the custom function at once, not when the map is destroyed.
  EXPECT_EQ(a.live, 10);
  splay_map_destroy(m);
  EXPECT_EQ(a.live, 0);
}

}  // namespace
