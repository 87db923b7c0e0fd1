// The predecoders of the form groups kept in their own files, shared by
// the predecoder of the untraced loop.  Each fills the entry's fields and
// returns the routine for the word, or nullptr to keep the generic one.
#ifndef AARCH64_AARCH64_PREDECODE_FORMS_H
#define AARCH64_AARCH64_PREDECODE_FORMS_H

#include <cstdint>

#include "aarch64/aarch64-decode.h"
#include "aarch64/aarch64-predecode.h"
#include "aarch64/aarch64-registers.h"

// Register 31 as the zero register.
constexpr uint8_t aarch64_zr_slot(unsigned r) { return r == 31 ? AARCH64_ZERO_SLOT : r; }

// The short names the routine files use inside their own namespaces.
namespace aarch64_forms {
using Routine = aarch64_fast_routine;
using State = aarch64_register_state;
using Entry = aarch64_decoded;
constexpr uint8_t zr_slot(unsigned r) { return aarch64_zr_slot(r); }
inline uint32_t bits(uint32_t w, unsigned hi, unsigned lo) { return aarch64_bits(w, hi, lo); }
}  // namespace aarch64_forms

// The flag values (index NZCV) under which condition COND holds.
constexpr uint16_t aarch64_condition_mask(unsigned cond) {
  uint16_t mask = 0;
  for (unsigned f = 0; f < 16; f++) {
    bool n = f & 8, z = f & 4, c = f & 2, v = f & 1, r = true;
    switch (cond >> 1) {
    case 0: r = z; break;
    case 1: r = c; break;
    case 2: r = n; break;
    case 3: r = v; break;
    case 4: r = c && !z; break;
    case 5: r = n == v; break;
    case 6: r = !z && n == v; break;
    default: r = true; break;
    }
    if ((cond & 1) && cond != 15)
      r = !r;
    mask |= (uint16_t)(r << f);
  }
  return mask;
}


// Loads and stores (bits 27, 25 = 1, 0), the vector-register forms included.
aarch64_fast_routine aarch64_predecode_load_store(aarch64_decoded &e, uint32_t w);
// Loads and stores of S, D and Q registers, pairs among them.
aarch64_fast_routine aarch64_predecode_fp_load_store(aarch64_decoded &e, uint32_t w);
// Vector SIMD (bits 28:25 = 0111).
aarch64_fast_routine aarch64_predecode_simd(aarch64_decoded &e, uint32_t w);
// Scalar floating point (bits 28:25 = 1111).
aarch64_fast_routine aarch64_predecode_fp_scalar(aarch64_decoded &e, uint32_t w);

#endif
