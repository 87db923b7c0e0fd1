// Bump allocator for many small blocks that are released together, or
// back to a given block.
#pragma once

#include <cstddef>
#include <cstdint>

// Every chunk starts with this header; saved_current is 0 for an ordinary
// 4064-byte chunk and the pool's current pointer for a large block.
struct object_pool_chunk {
  object_pool_chunk *previous;
  char *saved_current;
};

struct object_pool {
  char *current;
  uint32_t bytes_left;
  object_pool_chunk *chunks;  // newest first
};

constexpr size_t OBJECT_POOL_CHUNK_SIZE = 4064;
constexpr size_t OBJECT_POOL_CHUNK_HEADER = sizeof(object_pool_chunk);
// Requests of this size and more get a chunk of their own.
constexpr size_t OBJECT_POOL_BIG_REQUEST = 512;

object_pool *object_pool_create();
// Block of size rounded up to 8 (at least 8); NULL when malloc fails.
void *object_pool_alloc(object_pool *pool, uint64_t size);
void object_pool_free(object_pool *pool);
// Frees block and everything allocated after it; aborts for a foreign block.
void object_pool_free_to(object_pool *pool, void *block);
