// The unit address trie and range lists: adjacent ranges merge, full
// leaves split on the next address bits when that separates their entries
// and double otherwise, and every unit stays findable.
#include <gtest/gtest.h>

#include <set>

#include "objfile/debug/dwarf2-internal.h"

namespace {

using namespace qel_dwarf;

struct trie_fixture {
  debug_file_part part;
  std::deque<comp_unit> units;
  trie_fixture() { trie_init(part); }
  comp_unit *unit() {
    comp_unit &u = units.emplace_back();
    u.part = &part;
    return &u;
  }
  std::set<comp_unit *> units_at(qel_vma address) const {
    std::set<comp_unit *> found;
    if (const auto *leaf = trie_leaf_for(part, address))
      for (const trie_entry &e : *leaf)
        if (e.low <= address && address < e.high) found.insert(e.unit);
    return found;
  }
};

TEST(UnitTrie, AdjacentRangesOfOneUnitMerge) {
  trie_fixture t;
  comp_unit *u = t.unit();
  ASSERT_TRUE(add_pc_range(u, u->ranges, true, 0x100, 0x200));
  ASSERT_TRUE(add_pc_range(u, u->ranges, true, 0x200, 0x300));
  ASSERT_EQ(u->ranges.ranges.size(), 1u);
  EXPECT_EQ(u->ranges.ranges[0].low, 0x100u);
  EXPECT_EQ(u->ranges.ranges[0].high, 0x300u);
  ASSERT_TRUE(t.part.trie_root->leaf);
  EXPECT_EQ(t.part.trie_root->entries.size(), 1u);
  EXPECT_EQ(t.units_at(0x2ff), std::set<comp_unit *>{u});
  EXPECT_TRUE(t.units_at(0x300).empty());
}

TEST(UnitTrie, SeventeenDisjointUnitsSplitTheLeaf) {
  trie_fixture t;
  std::vector<comp_unit *> units;
  for (int i = 0; i < 17; i++) {
    comp_unit *u = t.unit();
    units.push_back(u);
    // Spread over the top byte so the split separates them.
    qel_vma low = qel_vma(i) << 52;
    ASSERT_TRUE(add_pc_range(u, u->ranges, true, low, low + 0x1000));
  }
  EXPECT_FALSE(t.part.trie_root->leaf);
  for (int i = 0; i < 17; i++)
    EXPECT_EQ(t.units_at((qel_vma(i) << 52) + 0x800), std::set<comp_unit *>{units[i]}) << i;
}

TEST(UnitTrie, UnitsCoveringTheWholeBucketDoubleTheLeaf) {
  trie_fixture t;
  // Units above 2^56 make the root a branch first.
  for (int i = 16; i < 33; i++) {
    comp_unit *u = t.unit();
    qel_vma low = qel_vma(i) << 52;
    ASSERT_TRUE(add_pc_range(u, u->ranges, true, low, low + 0x1000));
  }
  ASSERT_FALSE(t.part.trie_root->leaf);
  // Then 17 units over all of the root's child 0 and beyond: splitting that
  // leaf would not separate them.
  std::set<comp_unit *> wide;
  for (int i = 0; i < 17; i++) {
    comp_unit *u = t.unit();
    wide.insert(u);
    ASSERT_TRUE(add_pc_range(u, u->ranges, true, 0, qel_vma(1) << 57));
  }
  const trie_node *child = t.part.trie_root->children[0];
  ASSERT_NE(child, nullptr);
  ASSERT_TRUE(child->leaf);
  EXPECT_EQ(child->room, 32u);
  EXPECT_EQ(t.units_at(0x12345678), wide);
}

}  // namespace
