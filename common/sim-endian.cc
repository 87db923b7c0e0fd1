// Word offsets inside wider values: on this little-endian host word 0 (the
// most significant) lies at the highest address.
#include "common/sim-main.h"

namespace {
void* word_offset(void* address, unsigned size, unsigned sizeof_word, unsigned word) {
  // The product is formed in 64 bits, so a huge word index cannot wrap around and pass as small.
  SIM_ASSERT_TEXT(nullptr, (uint64_t(word) + 1) * sizeof_word <= size,
                  "offset + sizeof_word <= sizeof(unsigned_N)");
  // The zero test comes first because the division here and the remainder below are undefined for
  // a zero word size.
  SIM_ASSERT_TEXT(nullptr, sizeof_word != 0 && word < size / sizeof_word,
                  "word < (sizeof (unsigned_N) / sizeof_word)");
  SIM_ASSERT_TEXT(nullptr, (size % sizeof_word) == 0,
                  "(sizeof (unsigned_N) % sizeof_word) == 0");
  // For an 8-byte value and 4-byte words, word 0 gives address + 8 - 4 = address + 4, and word 1
  // gives address + 0.
  return static_cast<unsigned char*>(address) + size - (word + 1) * sizeof_word;
}
}  // namespace

void* sim_endian_word_offset_1(void* a, unsigned s, unsigned w) { return word_offset(a, 1, s, w); }
void* sim_endian_word_offset_2(void* a, unsigned s, unsigned w) { return word_offset(a, 2, s, w); }
void* sim_endian_word_offset_4(void* a, unsigned s, unsigned w) { return word_offset(a, 4, s, w); }
void* sim_endian_word_offset_8(void* a, unsigned s, unsigned w) { return word_offset(a, 8, s, w); }
void* sim_endian_word_offset_16(void* a, unsigned s, unsigned w) {
  return word_offset(a, 16, s, w);
}
