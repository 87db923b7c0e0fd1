// Bump allocator: small blocks are carved from 4064-byte chunks, large
// ones get a chunk of their own; everything is released at once or back
// to a given block.
#include "support/object-pool.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Hands out blocks by advancing a pointer through the current ordinary chunk, and keeps ordinary
// and large chunks on one newest-first list. Creation puts an ordinary chunk at the bottom of that
// list, where it stays until the pool is freed. A large chunk leaves the current pointer alone but
// records it, which later tells whether it was made before or after a given small block. Rolling
// back depends on these records and on the list order.
constexpr size_t USABLE = OBJECT_POOL_CHUNK_SIZE - OBJECT_POOL_CHUNK_HEADER;

inline char *chunk_data(object_pool_chunk *chunk) {
  return reinterpret_cast<char *>(chunk) + OBJECT_POOL_CHUNK_HEADER;
}

inline uintptr_t address(const void *p) { return reinterpret_cast<uintptr_t>(p); }

inline bool ordinary_holds(object_pool_chunk *chunk, const void *block) {
  uintptr_t start = address(chunk);
  return start < address(block) && address(block) < start + OBJECT_POOL_CHUNK_SIZE;
}

}  // namespace

object_pool *object_pool_create() {
  auto *pool = static_cast<object_pool *>(malloc(sizeof(object_pool)));
  if (pool == nullptr) return nullptr;
  auto *chunk = static_cast<object_pool_chunk *>(malloc(OBJECT_POOL_CHUNK_SIZE));
  if (chunk == nullptr) {
    free(pool);
    return nullptr;
  }
  chunk->previous = nullptr;
  chunk->saved_current = nullptr;
  pool->chunks = chunk;
  pool->current = chunk_data(chunk);
  pool->bytes_left = USABLE;
  return pool;
}

void *object_pool_alloc(object_pool *pool, uint64_t size) {
  // Keeps both the rounding and the added header from wrapping around.
  if (size > SIZE_MAX - 7 - OBJECT_POOL_CHUNK_HEADER) return nullptr;
  // 13 becomes 16; 0 becomes 8, so empty requests still get distinct addresses.
  uint64_t n = size == 0 ? 8 : (size + 7) & ~static_cast<uint64_t>(7);

  // Room is tested before size, so a request of 512 bytes or more also comes from the current
  // chunk if it fits.
  if (pool->bytes_left >= n) {
    char *block = pool->current;
    pool->current += n;
    pool->bytes_left -= static_cast<uint32_t>(n);
    return block;
  }

  if (n < OBJECT_POOL_BIG_REQUEST) {
    auto *chunk =
        static_cast<object_pool_chunk *>(malloc(OBJECT_POOL_CHUNK_SIZE));
    if (chunk == nullptr) return nullptr;
    chunk->previous = pool->chunks;
    chunk->saved_current = nullptr;
    pool->chunks = chunk;
    char *block = chunk_data(chunk);
    // The unused tail of the former chunk is given up here.
    pool->current = block + n;
    pool->bytes_left = static_cast<uint32_t>(USABLE - n);
    return block;
  }

  auto *chunk = static_cast<object_pool_chunk *>(
      malloc(static_cast<size_t>(n) + OBJECT_POOL_CHUNK_HEADER));
  if (chunk == nullptr) return nullptr;
  chunk->previous = pool->chunks;
  // Not null, since creation sets current, and so it marks the chunk as large. As current and
  // bytes_left stay unchanged, small blocks carry on where they were.
  chunk->saved_current = pool->current;
  pool->chunks = chunk;
  return chunk_data(chunk);
}

void object_pool_free(object_pool *pool) {
  if (pool == nullptr) return;
  object_pool_chunk *chunk = pool->chunks;
  while (chunk != nullptr) {
    object_pool_chunk *previous = chunk->previous;
    free(chunk);
    chunk = previous;
  }
  free(pool);
}

void object_pool_free_to(object_pool *pool, void *block) {
  // Find the chunk holding the block, remembering the last ordinary chunk
  // passed on the way.
  object_pool_chunk *holder = pool->chunks;
  // Ends up as the oldest ordinary chunk newer than the holder; chunks from the list head down to
  // it were made after the block.
  object_pool_chunk *last_ordinary = nullptr;
  for (; holder != nullptr; holder = holder->previous) {
    if (holder->saved_current == nullptr) {
      if (ordinary_holds(holder, block)) break;
      last_ordinary = holder;
    } else if (chunk_data(holder) == block) {
      break;
    }
  }
  if (holder == nullptr) abort();

  if (holder->saved_current == nullptr) {
    object_pool_chunk *newest = nullptr;
    object_pool_chunk *chunk = pool->chunks;
    // Between last_ordinary and the holder lie only large chunks, made while the holder was
    // current. With the block at offset 16, a saved pointer at offset 120 means the large chunk
    // came later and goes; one at 16 means it came first and stays. Saved pointers fall towards
    // the holder, so the survivors form an unbroken run headed by newest.
    while (chunk != holder) {
      object_pool_chunk *previous = chunk->previous;
      if (last_ordinary != nullptr) {
        // Everything up to the last newer ordinary chunk goes.
        if (chunk == last_ordinary) last_ordinary = nullptr;
        free(chunk);
      } else if (address(chunk->saved_current) > address(block)) {
        free(chunk);  // a large block made after the block
      } else if (newest == nullptr) {
        newest = chunk;
      }
      chunk = previous;
    }
    pool->chunks = newest ? newest : holder;
    pool->current = static_cast<char *>(block);
    pool->bytes_left = static_cast<uint32_t>(
        address(holder) + OBJECT_POOL_CHUNK_SIZE - address(block));
    return;
  }

  // Must be read before the loop frees the holder.
  pool->current = holder->saved_current;
  object_pool_chunk *chunk = pool->chunks;
  object_pool_chunk *after = holder->previous;
  while (chunk != after) {
    object_pool_chunk *previous = chunk->previous;
    free(chunk);
    chunk = previous;
  }
  pool->chunks = after;
  // The restored pointer lies in the nearest older ordinary chunk, so large ones are skipped to
  // find the end that bytes_left is measured from.
  object_pool_chunk *ordinary = after;
  while (ordinary != nullptr && ordinary->saved_current != nullptr)
    ordinary = ordinary->previous;
  pool->bytes_left =
      ordinary ? static_cast<uint32_t>(address(ordinary) +
                                       OBJECT_POOL_CHUNK_SIZE -
                                       address(pool->current))
               : 0;
}
