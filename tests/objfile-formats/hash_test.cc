// String hash tables and the string-table builder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "objfile/qel.h"
#include "tests/objfile-formats/fixtures.h"

namespace {

// Pins down the string hash function, the growth and entry handling of the hash table, and the
// offsets and bytes of the string table. The fixture gives a test a fresh table of the default
// size and releases it afterwards; tests that need another size make and release their own. The
// string-table tests insert strings, compare the offsets returned, then write the table through a
// binary output file and compare its bytes.
struct HashTable : testing::Test {
  void SetUp() override {
    ASSERT_TRUE(qel_hash_init(&table, qel_hash_new_entry, sizeof(qel_hash_entry)));
  }
  void TearDown() override { qel_hash_release(&table); }
  qel_hash_table table{};
};

TEST(HashValue, KnownValues) {
  EXPECT_EQ(qel_hash_string(""), 0u);
  // One byte 'a' (97): h = 97 * 0x20001, h ^= h >> 2, then the length step.
  uint64_t h = 97 * 0x20001ull;
  // Traced: 97 * 0x20001 = 0xC20061, and xor with its own quarter 0x308018 gives 0xF28079. Adding
  // 0x20001 for length 1 gives 0xF4807A, and the last xor gives 0xC9A064.
  h ^= h >> 2;
  h += 0x20001;
  h ^= h >> 2;
  EXPECT_EQ(qel_hash_string("a"), h);
}

TEST_F(HashTable, GrowsPastThreeQuartersAndKeepsEveryEntry) {
  EXPECT_EQ(table.size, 4051u);
  std::vector<std::string> keys;
  // One key more than the table of 4051 takes without growing. The last one is held back so that
  // the insert which crosses the limit can be watched alone.
  for (int i = 0; i < 3039; i++) keys.push_back("key" + std::to_string(i));
  for (int i = 0; i < 3038; i++)
    ASSERT_NE(qel_hash_find(&table, keys[i].c_str(), true, true), nullptr);
  EXPECT_EQ(table.size, 4051u);  // 3038 = 4051 * 3 / 4 is not yet more
  // The next prime of the list above 4051.
  ASSERT_NE(qel_hash_find(&table, keys[3038].c_str(), true, true), nullptr);
  EXPECT_EQ(table.size, 4093u);
  EXPECT_EQ(table.count, 3039u);
  // 4093 * 3 / 4 = 3069: one more than that grows again.
  for (int i = 3039; i < 3070; i++) {
    // The vector may move its strings here, and short strings can keep their characters inside the
    // object. The entries survive this because the last argument of the find made the table copy
    // the text.
    keys.push_back("key" + std::to_string(i));
    ASSERT_NE(qel_hash_find(&table, keys[i].c_str(), true, true), nullptr);
  }
  EXPECT_EQ(table.size, 8191u);
  for (const auto &k : keys) {
    // With the third argument false a missing key gives NULL instead of a new entry, so a key lost
    // in growth cannot be hidden by the lookup.
    qel_hash_entry *e = qel_hash_find(&table, k.c_str(), false, false);
    ASSERT_NE(e, nullptr) << k;
    EXPECT_EQ(k, e->string);
  }
  EXPECT_EQ(qel_hash_find(&table, "absent", false, false), nullptr);
}

TEST_F(HashTable, SameTextTwiceIsOneEntryAndCopiesAreIndependent) {
  char key[] = "symbol";
  qel_hash_entry *a = qel_hash_find(&table, key, true, true);
  qel_hash_entry *b = qel_hash_find(&table, "symbol", true, true);
  EXPECT_EQ(a, b);
  EXPECT_EQ(table.count, 1u);
  EXPECT_NE(a->string, key);  // copied into the table's arena
  key[0] = 'X';
  EXPECT_EQ(qel_hash_find(&table, "symbol", false, false), a);
  // Without copy the caller's pointer is kept.
  static const char kept[] = "kept";
  EXPECT_EQ(qel_hash_find(&table, kept, true, false)->string, kept);
}

TEST_F(HashTable, EntriesWithTheSameHashStayTogetherAcrossGrowth) {
  qel_hash_table small{};
  // A start of 31 slots makes 200 entries outgrow the table, which the default size would not.
  ASSERT_TRUE(qel_hash_init_sized(&small, qel_hash_new_entry,
                                  sizeof(qel_hash_entry), 31));
  for (int i = 0; i < 200; i++) {
    std::string k = "n" + std::to_string(i);
    ASSERT_NE(qel_hash_find(&small, k.c_str(), true, true), nullptr);
  }
  EXPECT_GT(small.size, 31u);
  std::set<std::string> seen;
  qel_hash_walk(
      &small,
      [](qel_hash_entry *e, void *data) {
        static_cast<std::set<std::string> *>(data)->insert(e->string);
        // True asks the walk to go on; the next test returns false to stop it. The lambda captures
        // nothing, so its result travels through the data pointer.
        return true;
      },
      &seen);
  EXPECT_EQ(seen.size(), 200u);
  qel_hash_release(&small);
}

TEST_F(HashTable, WalkStopsEarlyAndLeavesTheTableUnfrozen) {
  for (const char *k : {"a", "b", "c", "d"}) qel_hash_find(&table, k, true, false);
  int visits = 0;
  qel_hash_walk(
      &table,
      [](qel_hash_entry *, void *data) {
        ++*static_cast<int *>(data);
        return false;
      },
      &visits);
  EXPECT_EQ(visits, 1);
  EXPECT_EQ(table.frozen, 0u);
}

TEST_F(HashTable, RenameAndReplaceMoveEntries) {
  qel_hash_entry *e = qel_hash_find(&table, "old", true, false);
  qel_hash_rename(&table, "new", e);
  EXPECT_EQ(qel_hash_find(&table, "old", false, false), nullptr);
  EXPECT_EQ(qel_hash_find(&table, "new", false, false), e);

  qel_hash_entry *replacement =
      static_cast<qel_hash_entry *>(qel_hash_alloc(&table, sizeof(qel_hash_entry)));
  ASSERT_NE(replacement, nullptr);
  *replacement = *e;
  qel_hash_replace(&table, e, replacement);
  EXPECT_EQ(qel_hash_find(&table, "new", false, false), replacement);
}

TEST(HashTableDeathTest, RenamingAnEntryOfNoTableIsAnInternalError) {
  qel_hash_table table{};
  ASSERT_TRUE(qel_hash_init_sized(&table, qel_hash_new_entry,
                                  sizeof(qel_hash_entry), 13));
  // The hash and string are valid, so the rename fails solely because the entry was never linked
  // in. EXPECT_EXIT runs it in a child process, and the parent's table can still be released.
  qel_hash_entry stray{nullptr, "stray", qel_hash_string("stray")};
  EXPECT_EXIT(qel_hash_rename(&table, "other", &stray),
              testing::ExitedWithCode(1), "internal error");
  qel_hash_release(&table);
}

TEST(HashDefaultSize, RoundsUpToAPrimeAndIsCapped) {
  // The default is shared by the whole process. If it stayed at the cap, tests that expect a first
  // size of 4051 would fail.
  const uint32_t saved = qel_hash_default_size;
  const struct {
    uint32_t request, answer;
  } cases[] = {{0, 31},          {1, 31},          {1000, 1021},
               {1021, 1021},     {1022, 2039},     {0x4000000, 134217689},
               {0xffffffff, 134217689}};
  for (const auto &c : cases)
    EXPECT_EQ(qel_hash_set_default_size(c.request), c.answer) << c.request;
  EXPECT_EQ(qel_hash_default_size, 134217689u);
  qel_hash_default_size = saved;
}

TEST(StringTable, OffsetsWithAndWithoutPrefix) {
  qel_strtab_hash *plain = _qel_strtab_create();
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(_qel_strtab_insert(plain, "ab", true, true), 0u);
  // Strings are stored with their NUL: "ab" takes 0 to 2, "c" 3 to 4, and the unhashed "ab" 5 to
  // 7, for a length of 8.
  EXPECT_EQ(_qel_strtab_insert(plain, "c", true, true), 3u);
  EXPECT_EQ(_qel_strtab_insert(plain, "ab", true, true), 0u);  // stored once
  EXPECT_EQ(_qel_strtab_insert(plain, "ab", false, true), 5u); // unhashed: again
  EXPECT_EQ(_qel_strtab_length(plain), 8u);
  _qel_strtab_destroy(plain);

  qel_strtab_hash *prefixed = _qel_strtab_create_prefixed(true);
  ASSERT_NE(prefixed, nullptr);
  EXPECT_EQ(_qel_strtab_insert(prefixed, "ab", true, false), 4u);
  // Offsets point past the prefix. "ab" has its length at 0 to 3 and its text at 4 to 6, so the
  // second prefix fills 7 to 10 and "c" starts at 11.
  EXPECT_EQ(_qel_strtab_insert(prefixed, "c", true, false), 11u);
  EXPECT_EQ(_qel_strtab_length(prefixed), 13u);
  _qel_strtab_destroy(prefixed);

  qel_strtab_hash *two = _qel_strtab_create_prefixed(false);
  EXPECT_EQ(two->prefix_size, 2u);
  EXPECT_EQ(_qel_strtab_insert(two, "x", true, false), 2u);
  _qel_strtab_destroy(two);
}

TEST(StringTable, WritesStringsInInsertionOrderWithTheirPrefixes) {
  fixtures::ScratchDir dir;
  for (int prefix : {0, 2, 4}) {
    qel_strtab_hash *table = prefix ? _qel_strtab_create_prefixed(prefix == 4)
                                    : _qel_strtab_create();
    ASSERT_NE(table, nullptr);
    _qel_strtab_insert(table, "main", true, true);
    _qel_strtab_insert(table, "x", true, true);
    _qel_strtab_insert(table, "main", true, true);  // stored once
    std::string path = dir.file("strtab" + std::to_string(prefix));
    // The "binary" target has no byte order: lengths go out big-endian.
    qel *out = qel_open_write(path.c_str(), "binary");
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(qel_start_format(out, FORMAT_OBJECT));
    EXPECT_TRUE(_qel_strtab_write(out, table));
    EXPECT_TRUE(qel_close_file(out));
    std::string expected;
    if (prefix == 0) expected = std::string("main\0x\0", 7);
    // The stored length counts the NUL, so "main" has 5 and "x" has 2. The explicit 11 is needed
    // because the literal contains NULs: 2 + 5 + 2 + 2.
    if (prefix == 2) expected = std::string("\0\5main\0\0\2x\0", 11);
    if (prefix == 4)
      expected = std::string("\0\0\0\5main\0\0\0\0\2x\0", 15);
    EXPECT_EQ(fixtures::read_file(path), expected) << prefix;
    EXPECT_EQ(_qel_strtab_length(table), expected.size());
    _qel_strtab_destroy(table);
  }
}

}  // namespace
