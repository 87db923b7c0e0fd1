// Object pool: chunk filling, large blocks, freeing back to a block of an
// ordinary chunk or to a large block, and foreign blocks.
#include "support/object-pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/support/subprocess.h"

namespace {

// Counts ordinary chunks and those made for large blocks alike, as both hang on the same list,
// newest first.
int chunk_count(const object_pool *pool) {
  int n = 0;
  for (object_pool_chunk *c = pool->chunks; c; c = c->previous) ++n;
  return n;
}

TEST(ObjectPool, SmallRequestsFillTheFirstChunk) {
  object_pool *pool = object_pool_create();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->bytes_left, 4048u);
  std::vector<char *> blocks;
  // The sizes alternate between 0 and 1, and both take 8 bytes. 506 * 8 = 4048 uses up the first
  // chunk exactly, so an empty request still gets an address of its own.
  for (int i = 0; i < 506; ++i)
    blocks.push_back(static_cast<char *>(object_pool_alloc(pool, i % 2)));
  EXPECT_EQ(pool->bytes_left, 0u);
  EXPECT_EQ(chunk_count(pool), 1);
  for (size_t i = 1; i < blocks.size(); ++i)
    ASSERT_EQ(blocks[i], blocks[i - 1] + 8);
  // With nothing left, one more byte opens a second chunk and takes 8 of its 4048 bytes, leaving
  // 4040.
  char *next = static_cast<char *>(object_pool_alloc(pool, 1));
  EXPECT_EQ(chunk_count(pool), 2);
  EXPECT_EQ(pool->bytes_left, 4040u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(next) % 8, 0u);
  object_pool_free(pool);
  object_pool_free(nullptr);
}

TEST(ObjectPool, SizesRoundUpToEight) {
  object_pool *pool = object_pool_create();
  // Together these take 656 bytes, so they stay in the first chunk; a change of chunk would make
  // the difference in bytes_left meaningless.
  for (uint64_t size : {1u, 7u, 8u, 9u, 100u, 511u}) {
    uint32_t before = pool->bytes_left;
    char *p = static_cast<char *>(object_pool_alloc(pool, size));
    memset(p, 0xab, size);
    EXPECT_EQ(before - pool->bytes_left, (size + 7) / 8 * 8) << size;
  }
  EXPECT_EQ(object_pool_alloc(pool, UINT64_MAX), nullptr);
  // This size can still be rounded up without wrapping, to 2^64 - 16, but that leaves next to no
  // room for a chunk header. Both the rounding and the later addition must guard against overflow.
  EXPECT_EQ(object_pool_alloc(pool, UINT64_MAX - 20), nullptr);
  object_pool_free(pool);
}

TEST(ObjectPool, LargeBlockKeepsCurrentAndFreeingRestoresIt) {
  object_pool *pool = object_pool_create();
  // Leave fewer than 512 bytes in the chunk so the request cannot be
  // carved from it.
  object_pool_alloc(pool, 4048 - 256);
  char *small = static_cast<char *>(object_pool_alloc(pool, 16));
  char *current = pool->current;
  uint32_t left = pool->bytes_left;
  // 240 bytes are left at this point, so 512 bytes get a chunk of their own. The ordinary chunk
  // stays the one that small requests are carved from.
  char *big = static_cast<char *>(object_pool_alloc(pool, 512));
  memset(big, 1, 512);
  EXPECT_EQ(pool->current, current);
  EXPECT_EQ(pool->bytes_left, left);
  EXPECT_EQ(chunk_count(pool), 2);
  // Blocks made after the large one land in the same chunk as before.
  char *after = static_cast<char *>(object_pool_alloc(pool, 24));
  EXPECT_EQ(after, current);
  // Also releases the 24-byte block made after the large one, although it lies in the older chunk:
  // the pool returns to the position it had when the large block was made.
  object_pool_free_to(pool, big);
  EXPECT_EQ(pool->current, current);
  EXPECT_EQ(pool->bytes_left, left);
  EXPECT_EQ(chunk_count(pool), 1);
  object_pool_free_to(pool, small);
  EXPECT_EQ(pool->current, small);
  // The block passed in is released too, so its 16 bytes are added to the 240 left before.
  EXPECT_EQ(pool->bytes_left, left + 16);
  object_pool_free(pool);
}

TEST(ObjectPool, FreeToFirstBlockLeavesOneChunk) {
  object_pool *pool = object_pool_create();
  char *first = static_cast<char *>(object_pool_alloc(pool, 8));
  // Mixes small blocks with blocks of 1000 bytes, so that freeing has to pass over many ordinary
  // and large chunks on its way back.
  for (int i = 0; i < 3000; ++i) object_pool_alloc(pool, i % 7 ? 40 : 1000);
  EXPECT_GT(chunk_count(pool), 20);
  object_pool_free_to(pool, first);
  EXPECT_EQ(chunk_count(pool), 1);
  EXPECT_EQ(pool->bytes_left, 4048u);
  // Freeing to the first block released it as well, so the next request gets the same address.
  EXPECT_EQ(object_pool_alloc(pool, 8), first);
  object_pool_free(pool);
}

TEST(ObjectPool, FreeToMiddleKeepsOlderLargeBlocks) {
  object_pool *pool = object_pool_create();
  object_pool_alloc(pool, 3800);  // 248 left: large requests get own chunks
  char *old_big = static_cast<char *>(object_pool_alloc(pool, 600));
  // Comes from the first chunk, behind the older large block in time but not in memory. It leaves
  // 240 bytes there.
  char *mark = static_cast<char *>(object_pool_alloc(pool, 8));
  char *new_big = static_cast<char *>(object_pool_alloc(pool, 700));
  // Leaves 40 bytes in the first chunk, too few for the next 200.
  object_pool_alloc(pool, 200);
  object_pool_alloc(pool, 200);  // starts a new ordinary chunk
  EXPECT_EQ(chunk_count(pool), 4);
  memset(old_big, 2, 600);
  memset(new_big, 3, 700);
  object_pool_free_to(pool, mark);
  // Left: the first chunk and the large block made before mark.
  EXPECT_EQ(chunk_count(pool), 2);
  // The older large block's chunk must now head the list. Its header lies directly before the
  // block, so stepping back by the header size finds it.
  EXPECT_EQ(pool->chunks, reinterpret_cast<object_pool_chunk *>(
                              old_big - OBJECT_POOL_CHUNK_HEADER));
  EXPECT_EQ(pool->current, mark);
  EXPECT_EQ(old_big[599], 2);
  object_pool_free(pool);
}

TEST(ObjectPool, ForeignBlockAborts) {
  object_pool *pool = object_pool_create();
  object_pool_alloc(pool, 8);
  static char elsewhere[16];
  // The abort ends just the child, so the parent can check the signal and still free its pool.
  child_result r = run_in_child([pool] { object_pool_free_to(pool, elsewhere); });
  EXPECT_EQ(r.signal, SIGABRT);
  object_pool_free(pool);
}

}  // namespace
