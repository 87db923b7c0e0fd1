// Chunked stack of objects built one after another; an object that
// outgrows its chunk moves to a larger one.
#pragma once

#include <cstddef>
#include <cstdint>

struct object_stack_chunk {
  char *limit;  // end of the chunk
  object_stack_chunk *previous;
};

using object_stack_alloc_fn = void *(*)(size_t size);
using object_stack_free_fn = void (*)(void *chunk);
using object_stack_alloc_arg_fn = void *(*)(void *arg, size_t size);
using object_stack_free_arg_fn = void (*)(void *arg, void *chunk);

// Flag bits.
constexpr unsigned OBJECT_STACK_USE_ARG = 1;     // chunk functions take extra_arg
constexpr unsigned OBJECT_STACK_MAYBE_EMPTY = 2; // chunk may hold an empty object

struct object_stack {
  uint64_t chunk_size;
  object_stack_chunk *chunk;  // current (newest) chunk
  char *object_base;
  char *next_free;
  char *chunk_limit;
  uint64_t alignment_mask;
  union {
    object_stack_alloc_fn plain;
    object_stack_alloc_arg_fn with_arg;
  } chunk_alloc;
  union {
    object_stack_free_fn plain;
    object_stack_free_arg_fn with_arg;
  } chunk_free;
  void *extra_arg;
  unsigned flags;
};

// Called when a chunk cannot be allocated; must not return.
extern void (*object_stack_failure_handler)(void);
// Default handler: "memory exhausted" on standard error, exit status 1.
[[noreturn]] void object_stack_out_of_memory(void);

// chunk_size 0 means 4064, alignment 0 means 16.  Returns 1.
int object_stack_begin(object_stack *stack, size_t chunk_size,
                       size_t alignment, object_stack_alloc_fn alloc,
                       object_stack_free_fn free_fn);
int object_stack_begin_with_arg(object_stack *stack, size_t chunk_size,
                                size_t alignment,
                                object_stack_alloc_arg_fn alloc,
                                object_stack_free_arg_fn free_fn, void *arg);
// Extends the object being built by n bytes (uninitialised).
void object_stack_blank(object_stack *stack, uint64_t n);
// Closes the object being built and returns its start.
void *object_stack_finish(object_stack *stack);
// Moves the object being built to a new chunk with room for n more bytes.
void object_stack_new_chunk(object_stack *stack, uint64_t n);
// Frees object and everything above it; NULL frees every chunk.
void object_stack_free_to(object_stack *stack, void *object);
int object_stack_contains(const object_stack *stack, const void *address);
uint64_t object_stack_memory_used(const object_stack *stack);
