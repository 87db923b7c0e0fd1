// Small helpers of the object-file library: heap allocation that records
// failure in the library's error code, byte-order loads and stores,
// arbitrary-width byte strings, ceiling log2, LEB128, prefix tests and
// symbol-name demangling for a file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "objfile/qel-types.h"

// ---- heap (the caller frees with free) ----
// Sizes with the top bit set fail; sizes 0 and 1 take one byte.  Failure
// sets QEL_E_NO_MEMORY and answers NULL.
void *qel_heap_alloc(qel_size_type size);
void *qel_heap_alloc_zeroed(qel_size_type size);
// Zero-filled room for `count` elements of `size` bytes; a product that
// overflows fails like any other allocation.
void *qel_heap_alloc_zeroed(qel_size_type count, qel_size_type size);
// A NULL block allocates; on failure the old block stays valid.
void *qel_heap_resize(void *block, qel_size_type size);
// Size 0 frees the block (no error); failure frees it too.
void *qel_heap_resize_or_free(void *block, qel_size_type size);

// ---- byte order (no alignment required) ----
qel_vma qel_load_be16(const void *p);
qel_vma qel_load_le16(const void *p);
qel_signed_vma qel_load_be16_signed(const void *p);
qel_signed_vma qel_load_le16_signed(const void *p);
qel_vma qel_load_be24(const void *p);
qel_vma qel_load_le24(const void *p);
qel_vma qel_load_be32(const void *p);
qel_vma qel_load_le32(const void *p);
qel_signed_vma qel_load_be32_signed(const void *p);
qel_signed_vma qel_load_le32_signed(const void *p);
uint64_t qel_load_be64(const void *p);
uint64_t qel_load_le64(const void *p);
int64_t qel_load_be64_signed(const void *p);
int64_t qel_load_le64_signed(const void *p);
void qel_store_be16(qel_vma value, void *p);
void qel_store_le16(qel_vma value, void *p);
void qel_store_be24(qel_vma value, void *p);
void qel_store_le24(qel_vma value, void *p);
void qel_store_be32(qel_vma value, void *p);
void qel_store_le32(qel_vma value, void *p);
void qel_store_be64(uint64_t value, void *p);
void qel_store_le64(uint64_t value, void *p);

// ---- byte strings of bits/8 bytes ----
// `bits` must be a multiple of 8 (else an internal error); fewer than 8
// bits store nothing / read 0.
void qel_put_bits(uint64_t value, void *buffer, int bits, bool big_endian);
uint64_t qel_get_bits(const void *buffer, int bits, bool big_endian);

// ---- numbers ----
// Smallest p with 2^p >= n; 0 for n of 0 or 1.
unsigned int qel_ceil_log2(qel_vma n);
// One LEB128 number, never reading at or past `end`; the cursor moves past
// the bytes taken.  Bits beyond 64 are dropped.
uint64_t _qel_read_leb128_bounded(qel *file, const qel_byte **cursor,
                                  bool is_signed, const qel_byte *end);
uint64_t _qel_read_leb128_bounded(qel *file, qel_byte **cursor,
                                  bool is_signed, const qel_byte *end);
// Writes `value` as ULEB128; the byte at `end` may be written.  Answers the
// pointer after the last byte, or NULL when the number does not fit.
qel_byte *qel_write_uleb128(qel_byte *buffer, qel_byte *end, uint64_t value);
qel_vma qel_scan_address(const char *text, char **end, int base);
bool qel_starts_with(const char *text, const char *prefix);

// ---- demangling ----
// The symbol demangler: (name, options) -> heap text or NULL.  The
// demangler library registers itself with qel_set_demangler; when none is
// registered a linked-in demangle_symbol is used.
typedef char *(*qel_demangler_fn)(const char *name, int options);
qel_demangler_fn qel_set_demangler(qel_demangler_fn demangler);
// Demangles `name` for `file` (prefix character, leading '.'/'$' and an
// '@' version suffix handled); heap text or NULL.
char *qel_demangle(qel *file, const char *name, int options);
