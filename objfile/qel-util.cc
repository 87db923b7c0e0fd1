// Heap wrappers, byte-order helpers, byte strings, LEB128 and the
// demangling wrapper of the object-file library.
#include "objfile/qel-util.h"

#include <cstdlib>
#include <cstring>

#include "objfile/qel-error.h"
#include "objfile/qel-target.h"
#include "objfile/qel-core.h"

namespace {

// A length that went negative, such as -1 converted to 2^64-1, has this bit set, so one mask test
// rejects it before the C allocator is called.
constexpr qel_size_type top_bit = qel_size_type(1) << 63;

const uint8_t *bytes(const void *p) { return static_cast<const uint8_t *>(p); }
uint8_t *bytes(void *p) { return static_cast<uint8_t *>(p); }

}  // namespace

// ---- heap ----

void *qel_heap_alloc(qel_size_type size) {
  if (size & top_bit) {
    qel_set_error(QEL_E_NO_MEMORY);
    return nullptr;
  }
  // malloc(0) may answer null, so at least one byte is requested and null can only mean failure.
  void *block = malloc(size > 1 ? size : 1);
  if (!block) qel_set_error(QEL_E_NO_MEMORY);
  return block;
}

void *qel_heap_alloc_zeroed(qel_size_type size) {
  if (size & top_bit) {
    qel_set_error(QEL_E_NO_MEMORY);
    return nullptr;
  }
  void *block = calloc(1, size > 1 ? size : 1);
  if (!block) qel_set_error(QEL_E_NO_MEMORY);
  return block;
}

void *qel_heap_alloc_zeroed(qel_size_type count, qel_size_type size) {
  qel_size_type total;
  // The product is checked before the one-argument overload sees it: 2^33 elements of 2^31 bytes
  // would wrap to 0 and yield a one-byte block.
  if (__builtin_mul_overflow(count, size, &total)) {
    qel_set_error(QEL_E_NO_MEMORY);
    return nullptr;
  }
  return qel_heap_alloc_zeroed(total);
}

void *qel_heap_resize(void *block, qel_size_type size) {
  if (!block) return qel_heap_alloc(size);
  if (size & top_bit) {
    qel_set_error(QEL_E_NO_MEMORY);
    return nullptr;
  }
  // Callers must keep the old pointer until they have tested the result, since overwriting it with
  // a null answer leaks the block.
  void *grown = realloc(block, size > 1 ? size : 1);
  if (!grown) qel_set_error(QEL_E_NO_MEMORY);
  return grown;
}

// Null has two meanings here: size 0, which leaves the error code untouched, or a failure, which
// sets it. Either way the old block is gone.
void *qel_heap_resize_or_free(void *block, qel_size_type size) {
  if (size == 0) {
    free(block);
    return nullptr;
  }
  if (size & top_bit) {
    free(block);
    qel_set_error(QEL_E_NO_MEMORY);
    return nullptr;
  }
  void *grown = realloc(block, size);
  if (!grown) {
    free(block);
    qel_set_error(QEL_E_NO_MEMORY);
  }
  return grown;
}

// ---- byte order ----

qel_vma qel_load_be16(const void *p) {
  const uint8_t *b = bytes(p);
  return (qel_vma(b[0]) << 8) | b[1];
}
qel_vma qel_load_le16(const void *p) {
  const uint8_t *b = bytes(p);
  return (qel_vma(b[1]) << 8) | b[0];
}
qel_signed_vma qel_load_be16_signed(const void *p) {
  // Narrowing to 16 bits and then reading them as int16_t extends the sign: bytes FF FE load as
  // 0xFFFE and come back as -2.
  return int16_t(uint16_t(qel_load_be16(p)));
}
qel_signed_vma qel_load_le16_signed(const void *p) {
  return int16_t(uint16_t(qel_load_le16(p)));
}
qel_vma qel_load_be24(const void *p) {
  const uint8_t *b = bytes(p);
  return (qel_vma(b[0]) << 16) | (qel_vma(b[1]) << 8) | b[2];
}
qel_vma qel_load_le24(const void *p) {
  const uint8_t *b = bytes(p);
  return (qel_vma(b[2]) << 16) | (qel_vma(b[1]) << 8) | b[0];
}
qel_vma qel_load_be32(const void *p) {
  const uint8_t *b = bytes(p);
  // Each byte is widened to 64 bits before the shift; as a plain int, a top byte of 0x80 or more
  // would spill into the sign and fill the upper half.
  return (qel_vma(b[0]) << 24) | (qel_vma(b[1]) << 16) | (qel_vma(b[2]) << 8) |
         b[3];
}
qel_vma qel_load_le32(const void *p) {
  const uint8_t *b = bytes(p);
  return (qel_vma(b[3]) << 24) | (qel_vma(b[2]) << 16) | (qel_vma(b[1]) << 8) |
         b[0];
}
qel_signed_vma qel_load_be32_signed(const void *p) {
  return int32_t(uint32_t(qel_load_be32(p)));
}
qel_signed_vma qel_load_le32_signed(const void *p) {
  return int32_t(uint32_t(qel_load_le32(p)));
}
uint64_t qel_load_be64(const void *p) {
  // Shifting by 32 is valid only because qel_load_be32 answers a 64-bit value.
  return (qel_load_be32(p) << 32) | qel_load_be32(bytes(p) + 4);
}
uint64_t qel_load_le64(const void *p) {
  return (qel_load_le32(bytes(p) + 4) << 32) | qel_load_le32(p);
}
int64_t qel_load_be64_signed(const void *p) { return int64_t(qel_load_be64(p)); }
int64_t qel_load_le64_signed(const void *p) { return int64_t(qel_load_le64(p)); }

void qel_store_be16(qel_vma value, void *p) {
  uint8_t *b = bytes(p);
  // The casts drop everything above the low 16 bits without a report, so 0x12345 is stored as 23
  // 45.
  b[0] = uint8_t(value >> 8);
  b[1] = uint8_t(value);
}
void qel_store_le16(qel_vma value, void *p) {
  uint8_t *b = bytes(p);
  b[0] = uint8_t(value);
  b[1] = uint8_t(value >> 8);
}
void qel_store_be24(qel_vma value, void *p) {
  uint8_t *b = bytes(p);
  b[0] = uint8_t(value >> 16);
  b[1] = uint8_t(value >> 8);
  b[2] = uint8_t(value);
}
void qel_store_le24(qel_vma value, void *p) {
  uint8_t *b = bytes(p);
  b[0] = uint8_t(value);
  b[1] = uint8_t(value >> 8);
  b[2] = uint8_t(value >> 16);
}
void qel_store_be32(qel_vma value, void *p) {
  uint8_t *b = bytes(p);
  for (int i = 0; i < 4; i++) b[i] = uint8_t(value >> (24 - 8 * i));
}
void qel_store_le32(qel_vma value, void *p) {
  uint8_t *b = bytes(p);
  for (int i = 0; i < 4; i++) b[i] = uint8_t(value >> (8 * i));
}
void qel_store_be64(uint64_t value, void *p) {
  uint8_t *b = bytes(p);
  for (int i = 0; i < 8; i++) b[i] = uint8_t(value >> (56 - 8 * i));
}
void qel_store_le64(uint64_t value, void *p) {
  uint8_t *b = bytes(p);
  for (int i = 0; i < 8; i++) b[i] = uint8_t(value >> (8 * i));
}

// ---- byte strings ----

void qel_put_bits(uint64_t value, void *buffer, int bits, bool big_endian) {
  if (bits % 8 != 0) QEL_INTERNAL_ERROR();
  int count = bits / 8;
  uint8_t *b = bytes(buffer);
  for (int i = 0; i < count; i++) {
    // Bytes come off the low end of value, so big-endian output fills the buffer backwards: 0x1234
    // in 16 bits puts 34 at index 1, then 12 at index 0.
    int index = big_endian ? count - i - 1 : i;
    b[index] = uint8_t(value);
    value >>= 8;
  }
}

uint64_t qel_get_bits(const void *buffer, int bits, bool big_endian) {
  if (bits % 8 != 0) QEL_INTERNAL_ERROR();
  int count = bits / 8;
  const uint8_t *b = bytes(buffer);
  uint64_t value = 0;
  for (int i = 0; i < count; i++) {
    // Reads from the most significant byte down, the reverse of qel_put_bits. Past 64 bits the
    // earliest bytes are shifted out and the low 64 bits remain.
    int index = big_endian ? i : count - i - 1;
    value = (value << 8) | b[index];
  }
  return value;
}

// ---- numbers ----

unsigned int qel_ceil_log2(qel_vma n) {
  // For n of 1 the code below would pass 0 to __builtin_clzll, whose result is then undefined; for
  // n of 0 the subtraction would wrap and give 64.
  if (n <= 1) return 0;
  // Subtracting one keeps exact powers at their own exponent: 8 becomes 7 with 61 leading zeros,
  // giving 3, while 9 becomes 8 with 60, giving 4.
  return 64 - __builtin_clzll(n - 1);
}

uint64_t _qel_read_leb128_bounded(qel *, const qel_byte **cursor,
                                  bool is_signed, const qel_byte *end) {
  const qel_byte *p = *cursor;
  // An empty range reads as 0 and leaves the cursor in place, so a loop over numbers must test for
  // the end itself.
  if (p >= end) return 0;
  uint64_t result = 0;
  unsigned int shift = 0;
  qel_byte byte;
  do {
    byte = *p++;
    // Groups arrive lowest first: E5 8E 26 gives 0x65 + (0x0E << 7) + (0x26 << 14) = 624485.
    // Shifting by 64 or more is undefined, so later groups are consumed but not merged.
    if (shift < 64) result |= uint64_t(byte & 0x7f) << shift;
    shift += 7;
  } while ((byte & 0x80) && p < end);
  *cursor = p;
  // Bit 0x40 of the last byte read is the sign: a lone 7F leaves shift at 7, and filling from bit
  // 7 up gives -1.
  if (is_signed && (byte & 0x40) && shift < 64) result |= ~uint64_t(0) << shift;
  return result;
}

uint64_t _qel_read_leb128_bounded(qel *file, qel_byte **cursor,
                                  bool is_signed, const qel_byte *end) {
  // A qel_byte ** does not convert to const qel_byte **, so a const copy of the cursor is advanced
  // and then written back.
  const qel_byte *p = *cursor;
  uint64_t value = _qel_read_leb128_bounded(file, &p, is_signed, end);
  *cursor = const_cast<qel_byte *>(p);
  return value;
}

qel_byte *qel_write_uleb128(qel_byte *buffer, qel_byte *end, uint64_t value) {
  qel_byte *p = buffer;
  do {
    // A buffer of n bytes therefore passes buffer + n - 1 as end. On a null answer the bytes up to
    // end have already been written.
    if (p > end) return nullptr;
    qel_byte byte = value & 0x7f;
    value >>= 7;
    // The high bit says another byte follows: 300 is written as AC 02, that is 0x2C with the bit
    // set, then 2.
    if (value) byte |= 0x80;
    *p++ = byte;
  } while (value);
  return p;
}

qel_vma qel_scan_address(const char *text, char **end, int base) {
  return strtoul(text, end, base);
}

bool qel_starts_with(const char *text, const char *prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

// ---- demangling ----

// Linked in when the demangler library is part of the program.
char *demangle_symbol(const char *name, int options) __attribute__((weak));

namespace {
qel_demangler_fn registered_demangler = nullptr;

char *run_demangler(const char *name, int options) {
  if (registered_demangler) return registered_demangler(name, options);
  // A weak function that nothing defines has a null address, so it is tested before the call.
  if (demangle_symbol) return demangle_symbol(name, options);
  return nullptr;
}
}  // namespace

// The previous function is answered so that a caller can restore it; passing null goes back to the
// linked-in demangler.
qel_demangler_fn qel_set_demangler(qel_demangler_fn demangler) {
  qel_demangler_fn previous = registered_demangler;
  registered_demangler = demangler;
  return previous;
}

// With prefix character '_', the name _._Z3foov@V1 reaches the demangler as _Z3foov; if that
// yields foo(), the answer is .foo()@V1. The prefix character is not put back.
char *qel_demangle(qel *file, const char *name, int options) {
  if (!name) return nullptr;
  bool skipped_prefix = false;
  // A zero prefix character is ruled out first, because it would equal the terminator of an empty
  // name and step past it.
  if (file && file->target && file->target->symbol_prefix_char &&
      name[0] == char(file->target->symbol_prefix_char)) {
    name++;
    skipped_prefix = true;
  }
  const char *after_prefix = name;
  // Leading '.' and '$' are set aside.
  size_t set_aside = 0;
  while (name[set_aside] == '.' || name[set_aside] == '$') set_aside++;
  const char *set_aside_text = name;
  name += set_aside;

  // The first '@' starts the suffix, so a double '@@' stays whole. suffix points into the caller's
  // text and outlives the copy.
  const char *suffix = strchr(name, '@');
  char *copy = nullptr;
  if (suffix) {
    size_t length = suffix - name;
    copy = static_cast<char *>(qel_heap_alloc(length + 1));
    if (!copy) return nullptr;
    memcpy(copy, name, length);
    copy[length] = 0;
    name = copy;
  }

  char *result = run_demangler(name, options);
  // name may dangle from here on; the code below uses only pointers into the caller's text and
  // result.
  free(copy);

  if (!result) {
    // A stripped prefix alone earns an answer: the rest of the name is copied, with its dots and
    // suffix. Without one, null tells the caller to keep its own text.
    if (skipped_prefix) {
      size_t length = strlen(after_prefix);
      char *text = static_cast<char *>(qel_heap_alloc(length + 1));
      if (text) memcpy(text, after_prefix, length + 1);
      return text;
    }
    return nullptr;
  }

  if (suffix || set_aside) {
    size_t result_length = strlen(result);
    size_t suffix_length = suffix ? strlen(suffix) : 0;
    size_t total = set_aside + result_length + suffix_length + 1;
    char *text = static_cast<char *>(qel_heap_alloc(total));
    if (!text) {
      free(result);
      return nullptr;
    }
    memcpy(text, set_aside_text, set_aside);
    memcpy(text + set_aside, result, result_length);
    if (suffix_length) memcpy(text + set_aside + result_length, suffix, suffix_length);
    text[total - 1] = 0;
    // A registered demangler must answer malloc memory, since its text is freed here or passed on
    // for the caller to free.
    free(result);
    return text;
  }
  return result;
}
