// The pooled string-table builder of ELF output files: names are added
// with reference counts while the pool is open, then laid out once with
// tail sharing, queried by byte offset and written out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "objfile/qel-hash.h"
#include "objfile/qel-types.h"

struct elf_string_pool_entry {
  qel_hash_entry root;
  int32_t length;  // see the builder for the meaning in each phase
  uint32_t refs;
  uint64_t place;  // index, owner entry or byte offset
};

struct elf_string_pool {
  qel_hash_table table;
  uint64_t count;
  uint64_t capacity;
  uint64_t size;  // non-zero once finalized
  elf_string_pool_entry **entries;
};

constexpr size_t ELF_STRPOOL_FAILED = size_t(-1);

elf_string_pool *_qel_elf_strpool_create();
void _qel_elf_strpool_free(elf_string_pool *pool);
size_t _qel_elf_strpool_add(elf_string_pool *pool, const char *text,
                            unsigned int copy);
void _qel_elf_strpool_hold(elf_string_pool *pool, size_t index);
void _qel_elf_strpool_release(elf_string_pool *pool, size_t index);
uint32_t _qel_elf_strpool_refs(elf_string_pool *pool, size_t index);
void _qel_elf_strpool_clear_refs(elf_string_pool *pool);
void *_qel_elf_strpool_mark(elf_string_pool *pool);
void _qel_elf_strpool_rewind(elf_string_pool *pool, const void *snapshot);
uint64_t _qel_elf_strpool_size(const elf_string_pool *pool);
uint64_t _qel_elf_strpool_count(const elf_string_pool *pool);
void _qel_elf_strpool_finalize(elf_string_pool *pool);
uint64_t _qel_elf_strpool_offset(elf_string_pool *pool, size_t index);
const char *_qel_elf_strpool_text(elf_string_pool *pool, size_t index,
                                  uint64_t *offset);
bool _qel_elf_strpool_emit(qel *file, elf_string_pool *pool);
