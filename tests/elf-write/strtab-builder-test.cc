// The ELF string-table builder: tail sharing, reference counting,
// snapshots, the emitted bytes, and indices that lie outside the pool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "elf-fixtures.h"
#include "objfile/elf/elf-strtab-builder.h"
#include "objfile/qel-error.h"
#include "objfile/qel.h"

namespace {

// Tests of the string pool through its whole life: strings are added and get an index, references
// are held or released, finalizing lays out the table, and only then are offsets, texts and bytes
// asked for. Strings that end another string share its bytes, and each offset query uses up one
// reference. The fixture gives every test a new pool and routes the library's assertion reports
// into this counter, so a test can check both that misuse is reported and that proper use is not.
int assertion_count = 0;
// The handler receives no context pointer, so the count has to live in a global.
void count_assertion(const char *, const char *, const char *, int) {
  assertion_count++;
}

struct StringPool : ::testing::Test {
  elf_string_pool *pool = nullptr;
  qel_assertion_handler previous = nullptr;
  void SetUp() override {
    qel_init();
    pool = _qel_elf_strpool_create();
    ASSERT_NE(pool, nullptr);
    assertion_count = 0;
    previous = qel_set_assertion_handler(count_assertion);
  }
  // The handler is process-wide, so the earlier one is put back for whatever runs next.
  void TearDown() override {
    qel_set_assertion_handler(previous);
    _qel_elf_strpool_free(pool);
  }
};

// Each case adds its strings in order with one reference each and expects
// the offsets and the table size after finalizing.
struct sharing_case {
  std::vector<std::string> strings;
  // Parallel to strings: offsets[i] belongs to strings[i].
  std::vector<uint64_t> offsets;
  // Counts the NUL at offset 0 that begins the table, so an empty pool has size 1.
  uint64_t size;
};

TEST_F(StringPool, TailSharingLaysOutAsDocumented) {
  // In the "foobar" case the longest string goes at 1 and takes 7 bytes; "obar" starts 2 bytes
  // into it, at 3, and "bar" 3 bytes in, at 4. "x" shares nothing and follows at 8, giving 10
  // bytes in all.
  const sharing_case cases[] = {
      {{"abc", "bc", "c"}, {1, 2, 3}, 5},
      {{"bc", "abc"}, {2, 1}, 5},
      {{"xbc", "abc"}, {1, 5}, 9},
      {{"ab", "ab2"}, {1, 4}, 8},       // equal prefixes share nothing
      {{"same", "same"}, {1, 1}, 6},    // one index, two references
      {{"bar", "foobar", "obar", "x"}, {4, 1, 3, 8}, 10},
      {{}, {}, 1},
  };
  for (const sharing_case &c : cases) {
    elf_string_pool *p = _qel_elf_strpool_create();
    std::vector<size_t> index;
    for (const std::string &s : c.strings)
      index.push_back(_qel_elf_strpool_add(p, s.c_str(), 1));
    _qel_elf_strpool_finalize(p);
    EXPECT_EQ(_qel_elf_strpool_size(p), c.size);
    // Duplicates are queried once for each time they were added, which matches their reference
    // count and so raises no report.
    for (size_t i = 0; i < index.size(); i++)
      EXPECT_EQ(_qel_elf_strpool_offset(p, index[i]), c.offsets[i])
          << c.strings[i];
    _qel_elf_strpool_free(p);
  }
  EXPECT_EQ(assertion_count, 0);
}

TEST_F(StringPool, EmptyStringIsIndexZeroAndNeverStored) {
  EXPECT_EQ(_qel_elf_strpool_add(pool, "", 0), 0u);
  // A new pool already counts the empty string as its one entry.
  EXPECT_EQ(_qel_elf_strpool_count(pool), 1u);
  _qel_elf_strpool_finalize(pool);
  EXPECT_EQ(_qel_elf_strpool_size(pool), 1u);
  EXPECT_EQ(_qel_elf_strpool_offset(pool, 0), 0u);
  EXPECT_EQ(_qel_elf_strpool_text(pool, 0, nullptr), nullptr);
}

TEST_F(StringPool, ReleasedStringTakesNoBytes) {
  size_t keep = _qel_elf_strpool_add(pool, "keep", 0);
  size_t drop = _qel_elf_strpool_add(pool, "drop", 0);
  // This takes away the only reference. The index stays valid but has no text, and the table is
  // the first NUL plus "keep" with its own: 1 + 5 = 6.
  _qel_elf_strpool_release(pool, drop);
  _qel_elf_strpool_finalize(pool);
  EXPECT_EQ(_qel_elf_strpool_size(pool), 6u);
  EXPECT_EQ(_qel_elf_strpool_text(pool, drop, nullptr), nullptr);
  uint64_t at = 0;
  EXPECT_STREQ(_qel_elf_strpool_text(pool, keep, &at), "keep");
  EXPECT_EQ(at, 1u);
}

TEST_F(StringPool, RewindDropsLaterStrings) {
  size_t a = _qel_elf_strpool_add(pool, "a1", 0);
  void *mark = _qel_elf_strpool_mark(pool);
  ASSERT_NE(mark, nullptr);
  // Taken after the mark, this second reference must be undone by the rewind, which brings the
  // count back to 1.
  _qel_elf_strpool_hold(pool, a);
  size_t b = _qel_elf_strpool_add(pool, "b1", 0);
  EXPECT_EQ(b, 2u);
  _qel_elf_strpool_rewind(pool, mark);
  // The caller owns the mark and frees it once the rewind has read it.
  free(mark);
  EXPECT_EQ(_qel_elf_strpool_count(pool), 2u);
  EXPECT_EQ(_qel_elf_strpool_refs(pool, a), 1u);
  // Added again, the dropped string takes the next free index.
  EXPECT_EQ(_qel_elf_strpool_add(pool, "c1", 0), 2u);
  EXPECT_EQ(_qel_elf_strpool_add(pool, "b1", 0), 3u);
  // A null mark rewinds to the start, leaving just the empty string.
  _qel_elf_strpool_rewind(pool, nullptr);
  EXPECT_EQ(_qel_elf_strpool_count(pool), 1u);
  EXPECT_EQ(assertion_count, 0);
}

TEST_F(StringPool, GrowsPastTheFirstArrayAndStaysDeterministic) {
  auto build = [](std::vector<unsigned char> &bytes) {
    elf_string_pool *p = _qel_elf_strpool_create();
    std::vector<size_t> index;
    for (int i = 0; i < 300; i++) {
      // 7 and 300 have no common factor, so i * 7 % 300 yields each number from 0 to 299 once, in
      // scrambled order.
      std::string s = "sym" + std::to_string(i * 7 % 300);
      index.push_back(_qel_elf_strpool_add(p, s.c_str(), 1));
      // Without its first letter the name is a tail of the one just added, so all 300 pairs can
      // share bytes.
      index.push_back(_qel_elf_strpool_add(p, s.c_str() + 1, 1));
    }
    _qel_elf_strpool_finalize(p);
    bytes.clear();
    for (size_t i : index) {
      uint64_t at = _qel_elf_strpool_offset(p, i);
      // Two bytes hold any offset here: the 300 full names with their NULs take 1990 bytes, plus
      // the one at the start.
      bytes.push_back(uint8_t(at));
      bytes.push_back(uint8_t(at >> 8));
    }
    bytes.push_back(uint8_t(_qel_elf_strpool_size(p)));
    _qel_elf_strpool_free(p);
  };
  std::vector<unsigned char> first, second;
  build(first);
  build(second);
  EXPECT_EQ(first, second);
}

// Indices outside the pool are refused with an assertion report and read
// nothing (they used to index the entry array unchecked).
TEST_F(StringPool, IndexOutsideThePoolIsRefused) {
  size_t a = _qel_elf_strpool_add(pool, "alpha", 0);
  _qel_elf_strpool_hold(pool, 1000);
  _qel_elf_strpool_release(pool, 1u << 30);
  EXPECT_EQ(_qel_elf_strpool_refs(pool, 99), 0u);
  // One report each from the hold, the release and the reference query.
  EXPECT_EQ(assertion_count, 3);
  _qel_elf_strpool_finalize(pool);
  EXPECT_EQ(_qel_elf_strpool_offset(pool, 77), 0u);
  EXPECT_EQ(_qel_elf_strpool_text(pool, 5000, nullptr), nullptr);
  // The offset and text queries outside the pool add two more, and the valid query that follows
  // adds none.
  EXPECT_EQ(assertion_count, 5);
  EXPECT_EQ(_qel_elf_strpool_offset(pool, a), 1u);
  // A second query of a consumed reference is reported, not wrapped.
  EXPECT_EQ(_qel_elf_strpool_offset(pool, a), 1u);
  EXPECT_EQ(assertion_count, 6);
}

TEST_F(StringPool, EmitWritesTheTableBytes) {
  const std::string path = elf_test::scratch_dir() + "/pool.bin";
  qel *file = qel_open_write(path.c_str(), "binary");
  ASSERT_NE(file, nullptr);
  size_t abc = _qel_elf_strpool_add(pool, "abc", 0);
  size_t c = _qel_elf_strpool_add(pool, "c", 0);
  size_t z = _qel_elf_strpool_add(pool, "z", 0);
  _qel_elf_strpool_finalize(pool);
  // Each string was added once, so one query apiece uses up its reference without a report.
  for (size_t i : {abc, c, z}) _qel_elf_strpool_offset(pool, i);
  ASSERT_TRUE(_qel_elf_strpool_emit(file, pool));
  // The pool's bytes are already in the file; closing this way adds no output of the "binary"
  // target to them.
  qel_close_without_writing(file);
  std::vector<unsigned char> bytes = elf_test::read_file(path);
  // "c" lies inside "abc" and takes no bytes of its own.
  const unsigned char expected[] = {0, 'a', 'b', 'c', 0, 'z', 0};
  EXPECT_EQ(bytes, std::vector<unsigned char>(expected, expected + 7));
  EXPECT_EQ(assertion_count, 0);
}

}  // namespace
