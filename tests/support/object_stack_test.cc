// Object stack: growing objects across chunks, alignment, freeing of the
// abandoned chunk, empty objects, freeing back, and allocation failure.
#include "support/object-stack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "support/alloc.h"
#include "tests/support/subprocess.h"

namespace {

// Chunk functions that keep count of the live chunks.
std::set<void *> live_chunks;
void *tracked_alloc(size_t size) {
  void *p = malloc_or_exit(size);
  live_chunks.insert(p);
  return p;
}
// erase returns 1 only for a chunk that is still alive, so a second free of the same chunk is
// caught as well as a foreign pointer.
void tracked_free(void *p) {
  EXPECT_EQ(live_chunks.erase(p), 1u) << "freeing an unknown chunk";
  free(p);
}

// Appends bytes to the object being built.
void grow(object_stack *s, const void *data, size_t n) {
  object_stack_blank(s, n);  // may move the object to a new chunk
  // next_free is read after the room has been added and points behind it, so the new bytes start n
  // before it. An address taken earlier could lie in an abandoned chunk.
  memcpy(s->next_free - n, data, n);
}

class ObjectStack : public ::testing::Test {
 protected:
  void SetUp() override { live_chunks.clear(); }
  // The set is shared by all tests, so a test that uses the tracked functions must release its
  // whole stack before it ends.
  void TearDown() override { EXPECT_TRUE(live_chunks.empty()); }
};

TEST_F(ObjectStack, ObjectsAreAlignedAndKeepTheirContents) {
  object_stack s;
  // The two zeros ask for the defaults, which the next lines show to be a chunk size of 4064 and
  // 16-byte alignment, kept as the mask 15.
  ASSERT_EQ(object_stack_begin(&s, 0, 0, tracked_alloc, tracked_free), 1);
  EXPECT_EQ(s.chunk_size, 4064u);
  EXPECT_EQ(s.alignment_mask, 15u);
  std::vector<std::pair<char *, std::string>> objects;
  for (int i = 0; i < 200; ++i) {
    std::string text(1 + (i * 37) % 300, static_cast<char>('a' + i % 26));
    grow(&s, text.data(), text.size());
    // The address is final only once the object is finished; while growing, it may still move to
    // another chunk.
    char *object = static_cast<char *>(object_stack_finish(&s));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(object) % 16, 0u);
    objects.emplace_back(object, text);
  }
  // The contents are compared after all objects have been built, so damage done by a later object
  // would be found.
  for (auto &[p, text] : objects) {
    ASSERT_EQ(std::string(p, text.size()), text);
    EXPECT_TRUE(object_stack_contains(&s, p));
  }
  EXPECT_GT(live_chunks.size(), 3u);
  // The 200 texts are about 150 bytes long on average, which sets the lower bound; padding and
  // headers come on top.
  EXPECT_GE(object_stack_memory_used(&s), 200u * 150);
  // A null object releases everything, the first chunk included, and leaves the stack without a
  // chunk.
  object_stack_free_to(&s, nullptr);
  EXPECT_EQ(s.chunk, nullptr);
}

TEST_F(ObjectStack, GrowingObjectMovesAndTheEmptiedChunkIsFreed) {
  object_stack s;
  object_stack_begin(&s, 256, 8, tracked_alloc, tracked_free);
  std::string big;
  // The pattern repeats after 251 bytes, which does not line up with power-of-two sizes, so text
  // copied to a wrong offset would differ.
  for (int i = 0; i < 2000; ++i) big += static_cast<char>(i % 251);
  // One object growing byte by byte: each move abandons a chunk that held
  // only this object, so only one chunk stays alive.
  for (char c : big) grow(&s, &c, 1);
  EXPECT_EQ(live_chunks.size(), 1u);
  char *object = static_cast<char *>(object_stack_finish(&s));
  EXPECT_EQ(std::string(object, big.size()), big);
  object_stack_free_to(&s, nullptr);
}

TEST_F(ObjectStack, ChunkWithAFinishedObjectIsKept) {
  object_stack s;
  object_stack_begin(&s, 128, 0, tracked_alloc, tracked_free);
  grow(&s, "first", 6);
  char *first = static_cast<char *>(object_stack_finish(&s));
  std::string second(500, 'x');
  // 500 bytes cannot fit in the 128-byte chunk, so the object goes to a new one. The old chunk
  // still holds a finished object and must not be freed.
  grow(&s, second.data(), second.size());
  EXPECT_EQ(live_chunks.size(), 2u);
  EXPECT_STREQ(first, "first");
  object_stack_finish(&s);
  object_stack_free_to(&s, nullptr);
}

TEST_F(ObjectStack, EmptyObjectMarksTheChunkAsInUse) {
  object_stack s;
  object_stack_begin(&s, 128, 0, tracked_alloc, tracked_free);
  char *base = s.object_base;
  // An empty object has the address at which the next object would begin, so the position alone
  // cannot show that the chunk is in use. The flag records it.
  EXPECT_EQ(object_stack_finish(&s), base);
  EXPECT_TRUE(s.flags & OBJECT_STACK_MAYBE_EMPTY);
  object_stack_chunk *old_chunk = s.chunk;
  object_stack_new_chunk(&s, 1000);
  EXPECT_EQ(live_chunks.size(), 2u) << "the old chunk may hold the empty object";
  EXPECT_EQ(s.chunk->previous, old_chunk);
  // The flag describes the current chunk, and the new one holds no empty object yet.
  EXPECT_FALSE(s.flags & OBJECT_STACK_MAYBE_EMPTY);
  object_stack_free_to(&s, nullptr);
}

TEST_F(ObjectStack, FreeToReleasesLaterObjects) {
  object_stack s;
  object_stack_begin(&s, 200, 0, tracked_alloc, tracked_free);
  grow(&s, "keep", 5);
  char *keep = static_cast<char *>(object_stack_finish(&s));
  grow(&s, "mark", 5);
  char *mark = static_cast<char *>(object_stack_finish(&s));
  // Each chunk of 200 bytes has room for one filler of 100 once header and alignment are counted,
  // so the stack spreads over many chunks.
  for (int i = 0; i < 20; ++i) {
    std::string filler(100, 'f');
    grow(&s, filler.data(), filler.size());
    object_stack_finish(&s);
  }
  EXPECT_GT(live_chunks.size(), 5u);
  object_stack_free_to(&s, mark);
  // Both mark and keep lie in the first chunk, so this one survives while the fillers' chunks are
  // freed.
  EXPECT_EQ(live_chunks.size(), 1u);
  EXPECT_EQ(s.next_free, mark);
  EXPECT_STREQ(keep, "keep");
  grow(&s, "new", 4);
  // mark itself was released, so the next object starts at its address.
  EXPECT_EQ(object_stack_finish(&s), mark);

  static char elsewhere[8];
  // The buffer lies in no chunk, and the search for it ends in an abort. That happens in a child,
  // so the stack here can still be freed afterwards.
  child_result r = run_in_child([&s] { object_stack_free_to(&s, elsewhere); });
  EXPECT_EQ(r.signal, SIGABRT);
  object_stack_free_to(&s, nullptr);
}

TEST_F(ObjectStack, ExtraArgumentReachesTheChunkFunctions) {
  struct arena { int allocs = 0, frees = 0; } a;
  object_stack s;
  // The pointer given last is handed to both functions as their first argument. Lambdas without
  // captures convert to plain function pointers, so the counters have to be reached this way.
  object_stack_begin_with_arg(
      &s, 64, 32,
      [](void *arg, size_t size) {
        ++static_cast<arena *>(arg)->allocs;
        return malloc_or_exit(size);
      },
      [](void *arg, void *chunk) {
        ++static_cast<arena *>(arg)->frees;
        free(chunk);
      },
      &a);
  for (int i = 0; i < 10; ++i) {
    // 100 bytes are more than the requested chunk size of 64, which forces further chunks while
    // the 32-byte alignment must hold in all of them.
    object_stack_blank(&s, 100);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(object_stack_finish(&s)) % 32, 0u);
  }
  object_stack_free_to(&s, nullptr);
  EXPECT_GT(a.allocs, 1);
  EXPECT_EQ(a.allocs, a.frees);
}

TEST_F(ObjectStack, FailedChunkAllocationCallsTheHandler) {
  child_result r = run_in_child([] {
    object_stack s;
    // Starts with a working allocator, because the first chunk is allocated here. The function is
    // swapped afterwards, so that the failure strikes when the object needs more room.
    object_stack_begin(&s, 64, 0, malloc_or_exit, free);
    s.chunk_alloc.plain = [](size_t) -> void * { return nullptr; };
    object_stack_blank(&s, 1000);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.error_text, "memory exhausted\n");

  r = run_in_child([] {
    object_stack s;
    object_stack_begin(&s, 64, 0, malloc_or_exit, free);
    object_stack_blank(&s, 10);
    // The object already has 10 bytes: 10 + 2^64 - 5 wraps to 5. Without a check this would ask
    // for a tiny chunk and succeed, so the overflow has to end in the same handler as a failed
    // allocation.
    object_stack_new_chunk(&s, UINT64_MAX - 4);  // size wraps around
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.error_text, "memory exhausted\n");
}

}  // namespace
