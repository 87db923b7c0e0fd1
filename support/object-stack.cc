// Chunked object stack: objects grow in place and move to a larger chunk
// when they outgrow the current one.
#include "support/object-stack.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Builds one object at a time at the top of the newest chunk: growing moves next_free, and
// finishing fixes the object and starts the next at an aligned address. When room runs out the
// unfinished object is copied to a new chunk, so its address can change until it is finished.
// Freeing back to an object drops newer chunks and makes its address the new top. A begin function
// must run first, as it sets the chunk functions and flags that later calls use.
void (*object_stack_failure_handler)(void) = object_stack_out_of_memory;

void object_stack_out_of_memory(void) {
  fprintf(stderr, "%s\n", "memory exhausted");
  exit(1);
}

namespace {

constexpr size_t DEFAULT_CHUNK_SIZE = 4064;
constexpr size_t DEFAULT_ALIGNMENT = 16;

inline uintptr_t address(const void *p) { return reinterpret_cast<uintptr_t>(p); }

[[noreturn]] void fail() {
  object_stack_failure_handler();
  abort();  // a handler that returns leaves nothing sane to do
}

// mask is alignment - 1, which needs a power of two: 0x1009 with mask 15 gives 0x1010.
inline char *align_up(uintptr_t p, uint64_t mask) {
  return reinterpret_cast<char *>((p + mask) & ~mask);
}

inline char *first_object(const object_stack *stack, object_stack_chunk *chunk) {
  return align_up(address(chunk) + sizeof(object_stack_chunk),
                  stack->alignment_mask);
}

// The flag tells which union member the begin function stored; the other one has a different
// signature.
object_stack_chunk *call_alloc(object_stack *stack, size_t size) {
  void *block = (stack->flags & OBJECT_STACK_USE_ARG)
                    ? stack->chunk_alloc.with_arg(stack->extra_arg, size)
                    : stack->chunk_alloc.plain(size);
  return static_cast<object_stack_chunk *>(block);
}

void call_free(object_stack *stack, object_stack_chunk *chunk) {
  if (stack->flags & OBJECT_STACK_USE_ARG)
    stack->chunk_free.with_arg(stack->extra_arg, chunk);
  else
    stack->chunk_free.plain(chunk);
}

// Expects flags, chunk functions and extra_arg to be in place, because it allocates the first
// chunk through them.
int begin_common(object_stack *stack, size_t chunk_size, size_t alignment) {
  stack->chunk_size = chunk_size ? chunk_size : DEFAULT_CHUNK_SIZE;
  stack->alignment_mask = (alignment ? alignment : DEFAULT_ALIGNMENT) - 1;
  object_stack_chunk *chunk = call_alloc(stack, stack->chunk_size);
  if (chunk == nullptr) fail();
  stack->chunk = chunk;
  chunk->limit = reinterpret_cast<char *>(chunk) + stack->chunk_size;
  chunk->previous = nullptr;
  stack->object_base = stack->next_free = first_object(stack, chunk);
  stack->chunk_limit = chunk->limit;
  stack->flags &= ~OBJECT_STACK_MAYBE_EMPTY;
  return 1;
}

}  // namespace

int object_stack_begin(object_stack *stack, size_t chunk_size,
                       size_t alignment, object_stack_alloc_fn alloc,
                       object_stack_free_fn free_fn) {
  stack->flags = 0;
  stack->chunk_alloc.plain = alloc;
  stack->chunk_free.plain = free_fn;
  stack->extra_arg = nullptr;
  return begin_common(stack, chunk_size, alignment);
}

int object_stack_begin_with_arg(object_stack *stack, size_t chunk_size,
                                size_t alignment,
                                object_stack_alloc_arg_fn alloc,
                                object_stack_free_arg_fn free_fn, void *arg) {
  stack->flags = OBJECT_STACK_USE_ARG;
  stack->chunk_alloc.with_arg = alloc;
  stack->chunk_free.with_arg = free_fn;
  stack->extra_arg = arg;
  return begin_common(stack, chunk_size, alignment);
}

void object_stack_new_chunk(object_stack *stack, uint64_t n) {
  object_stack_chunk *old_chunk = stack->chunk;
  uint64_t length = static_cast<uint64_t>(stack->next_free - stack->object_base);
  uint64_t sum = length + n;
  // Aligning the first object can skip up to alignment_mask bytes.
  uint64_t needed = sum + stack->alignment_mask;
  if (sum < length || needed < sum) fail();
  // Adds spare room for further growth: length 8000, n 100 and mask 15 give 8115 + 1000 + 100 =
  // 9215. If the extra wraps around, the bare need is used.
  uint64_t new_size = needed + length / 8 + 100;
  if (new_size < needed) new_size = needed;
  if (new_size < stack->chunk_size) new_size = stack->chunk_size;

  object_stack_chunk *chunk = call_alloc(stack, static_cast<size_t>(new_size));
  if (chunk == nullptr) fail();
  stack->chunk = chunk;
  chunk->previous = old_chunk;
  chunk->limit = reinterpret_cast<char *>(chunk) + new_size;
  stack->chunk_limit = chunk->limit;

  char *object = first_object(stack, chunk);
  // Must precede the release of the old chunk. object_base also keeps its old value until the test
  // below has compared it.
  if (length) memcpy(object, stack->object_base, length);

  // The object was the old chunk's only content: the chunk is not needed.
  if (!(stack->flags & OBJECT_STACK_MAYBE_EMPTY) &&
      stack->object_base == first_object(stack, old_chunk)) {
    chunk->previous = old_chunk->previous;
    call_free(stack, old_chunk);
  }
  stack->object_base = object;
  stack->next_free = object + length;
  stack->flags &= ~OBJECT_STACK_MAYBE_EMPTY;
}

void object_stack_blank(object_stack *stack, uint64_t n) {
  // object_stack_new_chunk makes room or does not return, so the addition below stays within the
  // chunk.
  if (static_cast<uint64_t>(stack->chunk_limit - stack->next_free) < n)
    object_stack_new_chunk(stack, n);
  stack->next_free += n;
}

void *object_stack_finish(object_stack *stack) {
  char *value = stack->object_base;
  // An empty object shares its address with the one that follows. Without the flag, moving that
  // next object away from the chunk's start would free the chunk while the returned address still
  // points into it.
  if (stack->next_free == value) stack->flags |= OBJECT_STACK_MAYBE_EMPTY;
  char *next = align_up(address(stack->next_free), stack->alignment_mask);
  // Aligning may step past the end. The clamp keeps chunk_limit - next_free from going negative,
  // which object_stack_blank would read as a huge amount of room.
  if (address(next) > address(stack->chunk_limit)) next = stack->chunk_limit;
  stack->next_free = stack->object_base = next;
  return value;
}

void object_stack_free_to(object_stack *stack, void *object) {
  // The upper bound is inclusive because object_stack_finish can leave an object's start exactly
  // at the limit; the lower is exclusive because the chunk header sits there.
  object_stack_chunk *chunk = stack->chunk;
  while (chunk != nullptr &&
         !(address(chunk) < address(object) &&
           address(object) <= address(chunk->limit))) {
    object_stack_chunk *previous = chunk->previous;
    call_free(stack, chunk);
    chunk = previous;
    // Nothing records whether an older chunk begins with an empty object, so that has to be
    // assumed.
    stack->flags |= OBJECT_STACK_MAYBE_EMPTY;
  }
  if (chunk != nullptr) {
    stack->object_base = stack->next_free = static_cast<char *>(object);
    stack->chunk_limit = chunk->limit;
    stack->chunk = chunk;
    return;
  }
  // A pointer found in no chunk ends here, after the whole list has been released.
  if (object != nullptr) abort();
  // The stack stays usable: the next object_stack_blank with n above 0 finds no room and allocates
  // a fresh chunk.
  stack->chunk = nullptr;
  stack->object_base = stack->next_free = stack->chunk_limit = nullptr;
}

int object_stack_contains(const object_stack *stack, const void *address_) {
  for (object_stack_chunk *chunk = stack->chunk; chunk; chunk = chunk->previous)
    if (address(chunk) < address(address_) &&
        address(address_) <= address(chunk->limit))
      return 1;
  return 0;
}

uint64_t object_stack_memory_used(const object_stack *stack) {
  // Sums whole chunks, so headers and unused tails count too.
  uint64_t total = 0;
  for (object_stack_chunk *chunk = stack->chunk; chunk; chunk = chunk->previous)
    total += static_cast<uint64_t>(chunk->limit - reinterpret_cast<char *>(chunk));
  return total;
}
