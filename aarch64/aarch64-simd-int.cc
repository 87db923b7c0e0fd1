// Advanced SIMD integer executors: lane-wise arithmetic, widening
// subtract and multiply, pairwise add, across-lanes reductions, the
// multiplies by element, the bitwise operations, compares into lane masks
// and the shifts.  Lane arithmetic wraps; nothing saturates.
#include "aarch64/aarch64-simd.h"

namespace {

// Executes vector integer instructions by turning the size field into an unsigned lane type and
// running a generic lambda on that type. Lanes are cast to the signed type of the same width where
// sign matters, and results are cut back to the lane width. Simple forms go through
// aarch64_simd_lanewise; the others read their sources first, fill a zeroed result and write it
// last, so source and destination registers may overlap. Encodings rejected for their size are
// refused before a register is written. The lane count here covers the whole vector: 16-bit lanes
// give 8 with q set and 4 without.
template <class T> constexpr unsigned il_count(bool q) { return (q ? 16u : 8u) / sizeof(T); }

// Calls f with a value of the unsigned lane type of the size.
template <class F> inline void il_by_size(unsigned size, F &&f) {
  // The value handed to f is zero and matters only for its type, which callers recover with
  // decltype. The size is a two-bit field, so the default case is 3, the 64-bit lane.
  switch (size) {
  case 0: f(uint8_t{}); break;
  case 1: f(uint16_t{}); break;
  case 2: f(uint32_t{}); break;
  default: f(uint64_t{}); break;
  }
}

// Zero is handled apart because the builtin is undefined for it. The 64-bit count includes the
// bits above the lane, which are taken off: an 8-bit 0x10 counts 59, less 56 gives 3. The value
// must be zero-extended.
inline unsigned il_clz(uint64_t v, unsigned bits) {
  return v == 0 ? bits : (unsigned)__builtin_clzll(v) - (64 - bits);
}

}  // namespace

AARCH64_TRACED_BEGIN

void aarch64_simd_int_three(sim_processor *cpu, uint32_t w) {
  unsigned size = aarch64_bits(w, 23, 22), op6 = aarch64_bits(w, 15, 10);
  bool u = aarch64_bit(w, 29), q = aarch64_bit(w, 30);
  if (!aarch64_bit(w, 21) || aarch64_bits(w, 28, 24) != 0x0E)
    AARCH64_UNIMPLEMENTED();
  // Of these operations only add and subtract have 64-bit lanes, and those need the full 128-bit
  // vector.
  if (size == 3 && (op6 != 0x21 || !q))
    AARCH64_UNALLOCATED();
  il_by_size(size, [&](auto zero) {
    using T = decltype(zero);
    using S = std::make_signed_t<T>;
    switch (op6) {
    // The signed form compares as S but returns the original bits. For 0x80 and 0x01 the unsigned
    // maximum is 0x80 and the signed one is 0x01.
    case 0x19:
      if (u)
        aarch64_simd_lanewise<T>(cpu, w, [](T n, T m, T) { return n > m ? n : m; });
      else
        aarch64_simd_lanewise<T>(cpu, w, [](T n, T m, T) { return (S)n > (S)m ? n : m; });
      break;
    case 0x1B:
      if (u)
        aarch64_simd_lanewise<T>(cpu, w, [](T n, T m, T) { return n < m ? n : m; });
      else
        aarch64_simd_lanewise<T>(cpu, w, [](T n, T m, T) { return (S)n < (S)m ? n : m; });
      break;
    case 0x21:
      if (u)
        aarch64_simd_lanewise<T>(cpu, w, [](T n, T m, T) { return (T)(n - m); });
      else
        aarch64_simd_lanewise<T>(cpu, w, [](T n, T m, T) { return (T)(n + m); });
      break;
    // Multiply and accumulate into the old destination lane, subtracting the product when U is
    // set. The operands are widened to 64 bits because 16-bit lanes would otherwise be promoted to
    // int, where 0xFFFF * 0xFFFF overflows. The cast then keeps the low bits, here 0x0001.
    case 0x25:
      if (u)
        aarch64_simd_lanewise<T>(cpu, w,
            [](T n, T m, T d) { return (T)(d - (T)((uint64_t)n * m)); });
      else
        aarch64_simd_lanewise<T>(cpu, w,
            [](T n, T m, T d) { return (T)(d + (T)((uint64_t)n * m)); });
      break;
    case 0x27:
      // With U set this opcode is the polynomial multiply, which is a different operation.
      if (u)
        AARCH64_UNIMPLEMENTED();
      aarch64_simd_lanewise<T>(cpu, w, [](T n, T m, T) { return (T)((uint64_t)n * m); });
      break;
    default: AARCH64_UNIMPLEMENTED();
    }
  });
}

// ABS, NEG, CLZ, CNT and NOT.
void aarch64_simd_int_unary(sim_processor *cpu, uint32_t w) {
  // The form joins bit 21, the Rm field and the opcode, so matching it also requires an Rm field
  // of zero.
  unsigned size = aarch64_bits(w, 23, 22), form = aarch64_bits(w, 21, 10);
  bool u = aarch64_bit(w, 29), q = aarch64_bit(w, 30);
  if (aarch64_bits(w, 28, 24) != 0x0E)
    AARCH64_UNIMPLEMENTED();
  enum { ABS, NEG, CLZ, CNT, NOT } op;
  if (!u && form == 0x82E) {
    if (size == 3 && !q)
      AARCH64_UNIMPLEMENTED();
    op = ABS;
  } else if (u && form == 0x82E) {
    if (size == 3 && !q)
      AARCH64_UNIMPLEMENTED();
    op = NEG;
  } else if (u && form == 0x812) {
    if (size == 3 && !q)
      AARCH64_UNALLOCATED();
    op = CLZ;
  } else if (!u && form == 0x816) {
    // Bits are counted in byte lanes only; other sizes are unallocated.
    if (size != 0)
      AARCH64_UNALLOCATED();
    // CNT and NOT share a form and differ in U. For NOT the size is part of the match, so a
    // non-zero size goes on to the final branch.
    op = CNT;
  } else if (u && form == 0x816 && size == 0) {
    op = NOT;
  } else {
    AARCH64_UNIMPLEMENTED();  // RBIT and the other forms
  }
  il_by_size(size, [&](auto zero) {
    using T = decltype(zero);
    using S = std::make_signed_t<T>;
    switch (op) {
    // The most negative value has no positive counterpart and stays as it is: 0x80 negates to
    // 0x80.
    case ABS: aarch64_simd_lanewise<T>(cpu, w,
        [](T n, T, T) { return (S)n < 0 ? (T)(0 - n) : n; }); break;
    case NEG: aarch64_simd_lanewise<T>(cpu, w, [](T n, T, T) { return (T)(0 - n); }); break;
    case CLZ: aarch64_simd_lanewise<T>(cpu, w,
        [](T n, T, T) { return (T)il_clz(n, sizeof(T) * 8); }); break;
    case CNT: aarch64_simd_lanewise<T>(cpu, w,
        [](T n, T, T) { return (T)__builtin_popcountll(n); }); break;
    case NOT: aarch64_simd_lanewise<T>(cpu, w, [](T n, T, T) { return (T)~n; }); break;
    }
  });
}

void aarch64_simd_bitwise(sim_processor *cpu, uint32_t w) {
  if (aarch64_bits(w, 28, 24) != 0x0E || !aarch64_bit(w, 21) || aarch64_bits(w, 15, 10) != 7)
    AARCH64_UNIMPLEMENTED();
  // The size field does not give a lane width here; with U on top it selects one of eight
  // operations.
  unsigned op = aarch64_bit(w, 29) << 2 | aarch64_bits(w, 23, 22);
  // The lane type only sets how many bits are handled at a time, since bitwise results do not
  // depend on lane borders. The byte lambdas cast back because the operators promote to int.
  auto run = [&](auto zero, auto f) { aarch64_simd_lanewise<decltype(zero)>(cpu, w, f); };
  switch (op) {
  case 0: run(uint32_t{}, [](uint32_t n, uint32_t m, uint32_t) { return n & m; }); break;
  case 1: run(uint8_t{}, [](uint8_t n, uint8_t m, uint8_t) { return (uint8_t)(n & ~m); }); break;
  case 2: run(uint8_t{}, [](uint8_t n, uint8_t m, uint8_t) { return (uint8_t)(n | m); }); break;
  case 3: run(uint8_t{}, [](uint8_t n, uint8_t m, uint8_t) { return (uint8_t)(n | ~m); }); break;
  case 4: run(uint32_t{}, [](uint32_t n, uint32_t m, uint32_t) { return n ^ m; }); break;
  // Select: the old destination is the mask, taking n where it has ones and m elsewhere. With d =
  // 0xF0, n = 0xAA and m = 0x55 the result is 0xA5.
  case 5:
    run(uint8_t{}, [](uint8_t n, uint8_t m, uint8_t d) { return (uint8_t)((d & n) | (~d & m)); });
    break;
  // Insert if true: m is the mask, and bits of n replace those of d where m has ones. The default
  // case is the opposite and inserts where m has zeros.
  case 6:
    run(uint32_t{}, [](uint32_t n, uint32_t m, uint32_t d) { return (d & ~m) | (n & m); });
    break;
  default:
    run(uint32_t{}, [](uint32_t n, uint32_t m, uint32_t d) { return (d & m) | (n & ~m); });
    break;
  }
}

void aarch64_simd_addp(sim_processor *cpu, uint32_t w) {
  unsigned size = aarch64_bits(w, 23, 22);
  bool q = aarch64_bit(w, 30);
  if (aarch64_bits(w, 29, 24) != 0x0E || !aarch64_bit(w, 21) || aarch64_bits(w, 15, 10) != 0x2F)
    AARCH64_UNIMPLEMENTED();
  // A 64-bit vector would hold a single 64-bit lane and so no pair to add.
  if (size == 3 && !q)
    AARCH64_UNALLOCATED();
  const aarch64_vreg n = aarch64_simd_get(cpu, aarch64_bits(w, 9, 5));
  const aarch64_vreg m = aarch64_simd_get(cpu, aarch64_bits(w, 20, 16));
  AARCH64_DECODE_TRACE();
  aarch64_vreg r = aarch64_simd_zero();
  il_by_size(size, [&](auto zero) {
    using T = decltype(zero);
    unsigned e = il_count<T>(q);
    // Pairs from n fill the low half and pairs from m the high half. With four 16-bit lanes, r0 =
    // n0 + n1, r1 = n2 + n3, r2 = m0 + m1 and r3 = m2 + m3.
    for (unsigned i = 0; i < e / 2; i++) {
      const T *a = aarch64_simd_lanes<T>(n), *b = aarch64_simd_lanes<T>(m);
      aarch64_simd_lanes<T>(r)[i] = (T)(a[2 * i] + a[2 * i + 1]);
      aarch64_simd_lanes<T>(r)[e / 2 + i] = (T)(b[2 * i] + b[2 * i + 1]);
    }
  });
  aarch64_simd_put(cpu, w & 31, r, aarch64_int_lanes(size));
}

// The widening forms: T the source lane, W the result lane; wide_n when
// the first operand already has the result width (ADDW, SUBW).
template <class T, class W, class Op>
static inline void il_widening(sim_processor *cpu, uint32_t w, Op op, bool wide_n) {
  bool q = aarch64_bit(w, 30);
  const aarch64_vreg n = aarch64_simd_get(cpu, aarch64_bits(w, 9, 5));
  const aarch64_vreg m = aarch64_simd_get(cpu, aarch64_bits(w, 20, 16));
  AARCH64_DECODE_TRACE();
  // Eight bytes of narrow lanes are consumed and the result fills 128 bits. Bit 30 selects which
  // half of the source is read, not how many lanes: for byte lanes, base is 0 or 8.
  unsigned e = 8 / sizeof(T), base = q ? e : 0;
  aarch64_vreg r = aarch64_simd_zero();
  for (unsigned i = 0; i < e; i++) {
    // An operand that is already wide is read from lane 0 on, even in the upper-half forms,
    // because all of its lanes take part. Narrow lanes are sign- or zero-extended according to T.
    W a = wide_n ? aarch64_simd_lanes<W>(n)[i] : (W)aarch64_simd_lanes<T>(n)[base + i];
    aarch64_simd_lanes<W>(r)[i] = op(a, (W)aarch64_simd_lanes<T>(m)[base + i]);
  }
  // The log2 of the result lane in bytes is its size code: 2, 4 and 8 bytes give 1, 2 and 3.
  aarch64_simd_put(cpu, w & 31, r, aarch64_int_lanes(__builtin_ctz(sizeof(W))));
}

// Used as a template argument, so the operation is chosen at compile time.
enum class Widen { add, sub, mul };

// Turns size and U into a pair of source and result types. The lambda sees operands that are
// already widened, so a product fits the result lane: 65535 * 65535 is 4294836225, below 2 to the
// power 32.
template <Widen OP>
static void il_widening_op(sim_processor *cpu, uint32_t w, bool wide_n) {
  unsigned size = aarch64_bits(w, 23, 22);
  bool u = aarch64_bit(w, 29);
  auto f = [](auto a, auto b) {
    using W = decltype(a);
    if constexpr (OP == Widen::mul)
      return (W)(a * b);
    else if constexpr (OP == Widen::sub)
      return (W)(a - b);
    else
      return (W)(a + b);
  };
  // Size 1 with U = 1 gives 3, unsigned 16-bit sources with 32-bit results. Values 6 and 7 have
  // size 3, for which no wider lane exists.
  switch (size << 1 | u) {
  case 0: il_widening<int8_t, int16_t>(cpu, w, f, wide_n); break;
  case 1: il_widening<uint8_t, uint16_t>(cpu, w, f, wide_n); break;
  case 2: il_widening<int16_t, int32_t>(cpu, w, f, wide_n); break;
  case 3: il_widening<uint16_t, uint32_t>(cpu, w, f, wide_n); break;
  case 4: il_widening<int32_t, int64_t>(cpu, w, f, wide_n); break;
  case 5: il_widening<uint32_t, uint64_t>(cpu, w, f, wide_n); break;
  default:
    if (OP == Widen::mul)
      AARCH64_UNIMPLEMENTED();
    AARCH64_UNALLOCATED();
  }
}

// SADDL, UADDL (opcode6 000000), SADDW, UADDW (000100), SSUBL, USUBL
// (001000) and SSUBW, USUBW (001100), with their "2" forms.
void aarch64_simd_subl(sim_processor *cpu, uint32_t w) {
  unsigned op6 = aarch64_bits(w, 15, 10);
  // The mask leaves two opcode bits free: 4 marks a first operand that is already wide and 8 marks
  // subtraction. 0x0C is thus a subtract with a wide first operand.
  if (aarch64_bits(w, 28, 24) != 0x0E || !aarch64_bit(w, 21) || (op6 & 0x33) != 0)
    AARCH64_UNIMPLEMENTED();
  bool wide_n = op6 & 4;
  if (op6 & 8)
    il_widening_op<Widen::sub>(cpu, w, wide_n);
  else
    il_widening_op<Widen::add>(cpu, w, wide_n);
}

void aarch64_simd_mull(sim_processor *cpu, uint32_t w) {
  if (aarch64_bits(w, 28, 24) != 0x0E || !aarch64_bit(w, 21) || aarch64_bits(w, 15, 10) != 0x30)
    AARCH64_UNIMPLEMENTED();
  // Both factors are narrow, hence false.
  il_widening_op<Widen::mul>(cpu, w, false);
}

void aarch64_simd_addv(sim_processor *cpu, uint32_t w) {
  if (aarch64_bits(w, 29, 24) != 0x0E || aarch64_bits(w, 21, 10) != 0xC6E)
    AARCH64_UNIMPLEMENTED();
  unsigned size = aarch64_bits(w, 23, 22);
  bool q = aarch64_bit(w, 30);
  // A sum of 32-bit lanes needs all four of them, and 64-bit lanes have no such form.
  if (size == 3 || (size == 2 && !q))
    AARCH64_UNALLOCATED();
  const aarch64_vreg n = aarch64_simd_get(cpu, aarch64_bits(w, 9, 5));
  AARCH64_DECODE_TRACE();
  uint64_t sum = 0;
  il_by_size(size, [&](auto zero) {
    using T = decltype(zero);
    // Summed in the lane type, so the total wraps at that width: sixteen bytes of 255 add up to
    // 4080, which leaves 0xF0.
    T s = 0;
    for (unsigned i = 0; i < il_count<T>(q); i++)
      s = (T)(s + aarch64_simd_lanes<T>(n)[i]);
    sum = s;
  });
  aarch64_simd_put_scalar(cpu, w & 31, sum, aarch64_int_lanes(size));
}

// Keeps a running best over the lanes; bit 16 selects minimum and bit 29 unsigned comparison.
void aarch64_simd_maxminv(sim_processor *cpu, uint32_t w) {
  if (aarch64_bits(w, 28, 24) != 0x0E || !aarch64_bit(w, 21) || aarch64_bits(w, 20, 17) != 8 ||
      aarch64_bits(w, 15, 10) != 0x2A)
    AARCH64_UNIMPLEMENTED();
  unsigned size = aarch64_bits(w, 23, 22);
  bool q = aarch64_bit(w, 30), u = aarch64_bit(w, 29), min = aarch64_bit(w, 16);
  if (size == 3)
    AARCH64_UNALLOCATED();
  const aarch64_vreg n = aarch64_simd_get(cpu, aarch64_bits(w, 9, 5));
  AARCH64_DECODE_TRACE();
  uint64_t best = 0;
  il_by_size(size, [&](auto zero) {
    using T = decltype(zero);
    using S = std::make_signed_t<T>;
    // Starting from lane 0 avoids a special initial value for each type and for minimum or
    // maximum.
    T b = aarch64_simd_lanes<T>(n)[0];
    for (unsigned i = 1; i < il_count<T>(q); i++) {
      T v = aarch64_simd_lanes<T>(n)[i];
      // The lane bits are kept unsigned and only the comparison changes: 0x80 against 0x01 is more
      // when unsigned and less when signed.
      bool less = u ? v < b : (S)v < (S)b;
      bool more = u ? v > b : (S)v > (S)b;
      if (min ? less : more)
        b = v;
    }
    best = b;
  });
  aarch64_simd_put_scalar(cpu, w & 31, best, aarch64_int_lanes(size));
}

// MUL (by element) with U = 0, MLS (by element) with U = 1.
void aarch64_simd_mul_element(sim_processor *cpu, uint32_t w) {
  bool u = aarch64_bit(w, 29), q = aarch64_bit(w, 30);
  unsigned size = aarch64_bits(w, 23, 22);
  // The expected opcode depends on U. Bit 11 is absent from the check because it is an index bit.
  if (aarch64_bits(w, 28, 24) != 0x0F || aarch64_bit(w, 10) ||
      aarch64_bits(w, 15, 12) != (u ? 4u : 8u))
    AARCH64_UNIMPLEMENTED();
  // Only 16-bit and 32-bit lanes exist in these forms.
  if (size == 0 || size == 3) {
    if (u)
      AARCH64_UNIMPLEMENTED();
    AARCH64_UNALLOCATED();
  }
  unsigned h = aarch64_bit(w, 11), l = aarch64_bit(w, 21), mbit = aarch64_bit(w, 20);
  // For 16-bit lanes bit 20 belongs to the index, which leaves four bits for the register, so only
  // registers 0 to 15 can supply the element.
  unsigned rm = size == 1 ? aarch64_bits(w, 19, 16) : aarch64_bits(w, 20, 16);
  // Eight 16-bit lanes need three index bits, four 32-bit lanes need two. H = 1, L = 0 gives lane
  // 5 for 16-bit lanes when bit 20 is set, and lane 2 for 32-bit lanes.
  unsigned index = size == 1 ? (h << 2 | l << 1 | mbit) : (h << 1 | l);
  const aarch64_vreg n = aarch64_simd_get(cpu, aarch64_bits(w, 9, 5));
  const aarch64_vreg mv = aarch64_simd_get(cpu, rm);
  const aarch64_vreg d = aarch64_simd_get(cpu, w & 31);
  AARCH64_DECODE_TRACE();
  aarch64_vreg r = aarch64_simd_zero();
  il_by_size(size, [&](auto zero) {
    using T = decltype(zero);
    T e = aarch64_simd_lanes<T>(mv)[index];
    for (unsigned i = 0; i < il_count<T>(q); i++) {
      // Widened for the same reason as in the three-register multiply: a product of 16-bit lanes
      // can overflow int.
      T p = (T)((uint64_t)aarch64_simd_lanes<T>(n)[i] * e);
      aarch64_simd_lanes<T>(r)[i] = u ? (T)(aarch64_simd_lanes<T>(d)[i] - p) : p;
    }
  });
  aarch64_simd_put(cpu, w & 31, r, aarch64_int_lanes(size));
}

// The key is U * 64 plus the opcode, as built by sd_compare_group, which admits only the values
// meant here. The numbers in both switches must stay the same.
void aarch64_simd_int_compare(sim_processor *cpu, uint32_t w, unsigned key) {
  unsigned size = aarch64_bits(w, 23, 22);
  if (size == 3 && !aarch64_bit(w, 30))
    AARCH64_UNALLOCATED();
  il_by_size(size, [&](auto zero) {
    using T = decltype(zero);
    using S = std::make_signed_t<T>;
    // True sets every bit of the lane and false clears it, so the result can serve directly as a
    // mask for the bitwise selects.
    auto mask = [](bool c) { return c ? (T)~T{0} : T{0}; };
    switch (key) {
    case 13: aarch64_simd_lanewise<T>(cpu, w,
        [&](T n, T m, T) { return mask((S)n > (S)m); }); break;
    case 15: aarch64_simd_lanewise<T>(cpu, w,
        [&](T n, T m, T) { return mask((S)n >= (S)m); }); break;
    case 77: aarch64_simd_lanewise<T>(cpu, w, [&](T n, T m, T) { return mask(n > m); }); break;
    case 79: aarch64_simd_lanewise<T>(cpu, w, [&](T n, T m, T) { return mask(n >= m); }); break;
    case 99: aarch64_simd_lanewise<T>(cpu, w, [&](T n, T m, T) { return mask(n == m); }); break;
    // Tests for common bits, not equality: 0x0F and 0xF0 share none and give zero.
    case 35: aarch64_simd_lanewise<T>(cpu, w,
        [&](T n, T m, T) { return mask((n & m) != 0); }); break;
    case 34: aarch64_simd_lanewise<T>(cpu, w, [&](T n, T, T) { return mask((S)n > 0); }); break;
    case 98: aarch64_simd_lanewise<T>(cpu, w, [&](T n, T, T) { return mask((S)n >= 0); }); break;
    case 38: aarch64_simd_lanewise<T>(cpu, w, [&](T n, T, T) { return mask(n == 0); }); break;
    case 102: aarch64_simd_lanewise<T>(cpu, w, [&](T n, T, T) { return mask((S)n <= 0); }); break;
    // Stands for key 42, less than zero; a new key would land here unless given a case.
    default: aarch64_simd_lanewise<T>(cpu, w, [&](T n, T, T) { return mask((S)n < 0); }); break;
    }
  });
}

// SHL, SSHR, USHR, SSHLL and USHLL.
void aarch64_simd_shift_immediate(sim_processor *cpu, uint32_t w) {
  unsigned immh = aarch64_bits(w, 22, 19), op6 = aarch64_bits(w, 15, 10);
  bool u = aarch64_bit(w, 29), q = aarch64_bit(w, 30);
  // A zero immh has no leading one to give the lane size, and the count of leading zeros below is
  // undefined for it.
  if (aarch64_bits(w, 28, 23) != 0x1E || immh == 0)
    AARCH64_UNIMPLEMENTED();
  // The highest set bit of immh gives the lane size and the bits below it belong to the shift:
  // 0001 is a byte, 001x 16 bits, 01xx 32 bits and 1xxx 64 bits.
  unsigned size = 31 - __builtin_clz(immh);
  unsigned esize = 8u << size, shift_field = aarch64_bits(w, 22, 16);
  if (op6 == 0x29) {  // SSHLL, USHLL
    if (size == 3)
      AARCH64_UNIMPLEMENTED();
    // The field contains the lane size as an offset, so the shift runs from 0 to esize - 1. A
    // shift of 0 is a plain lane extension.
    unsigned shift = shift_field - esize;
    const aarch64_vreg n = aarch64_simd_get(cpu, aarch64_bits(w, 9, 5));
    AARCH64_DECODE_TRACE();
    aarch64_vreg r = aarch64_simd_zero();
    // As in il_widening, bit 30 selects the source half and the result is a full vector.
    unsigned e = 8u >> size, base = q ? e : 0;
    for (unsigned i = 0; i < e; i++) {
      uint64_t v;
      switch (size) {
      // Signed lanes pass through int64_t to extend the sign before the shift. A byte 0xFF shifted
      // by 3 becomes 0xFFF8 when signed and 0x07F8 when unsigned.
      case 0: v = u ? n.u8[base + i] : (uint64_t)(int64_t)n.s8[base + i]; break;
      case 1: v = u ? n.u16[base + i] : (uint64_t)(int64_t)n.s16[base + i]; break;
      default: v = u ? n.u32[base + i] : (uint64_t)(int64_t)n.s32[base + i]; break;
      }
      v <<= shift;
      switch (size) {
      case 0: r.u16[i] = (uint16_t)v; break;
      case 1: r.u32[i] = (uint32_t)v; break;
      default: r.u64[i] = v; break;
      }
    }
    aarch64_simd_put(cpu, w & 31, r, aarch64_int_lanes(size + 1));
    return;
  }
  if (size == 3 && !q)
    AARCH64_UNALLOCATED();
  // Opcodes other than 0x29 and 0x15 count as right shifts here; the decode tables send only 0x01
  // besides those two.
  bool left = op6 == 0x15;
  if (left && u)
    AARCH64_UNIMPLEMENTED();  // SLI
  // Left shifts count up from the lane size and right shifts count down from twice that size. For
  // 16-bit lanes a field of 19 means left by 3 or right by 13. A right shift therefore lies
  // between 1 and the full lane width.
  unsigned shift = left ? shift_field - esize : 2 * esize - shift_field;
  il_by_size(size, [&](auto zero) {
    using T = decltype(zero);
    using S = std::make_signed_t<T>;
    // A right shift by the full width is valid, but C++ does not define it for a 64-bit type. The
    // unsigned form gives zero, and the signed form shifts by one less, which already fills the
    // lane with the sign.
    constexpr unsigned bits = sizeof(T) * 8;
    if (left)
      aarch64_simd_lanewise<T>(cpu, w, [&](T n, T, T) { return (T)(n << shift); });
    else if (u)
      aarch64_simd_lanewise<T>(cpu, w,
          [&](T n, T, T) { return shift >= bits ? T{0} : (T)(n >> shift); });
    else
      aarch64_simd_lanewise<T>(cpu, w, [&](T n, T, T) {
        return (T)((S)n >> (shift >= bits ? bits - 1 : shift));
      });
  });
}

void aarch64_simd_shift_register(sim_processor *cpu, uint32_t w) {
  unsigned size = aarch64_bits(w, 23, 22);
  bool u = aarch64_bit(w, 29);
  // Bit 29 is left free because it selects unsigned or signed shifting.
  if (aarch64_bits(w, 28, 24) != 0x0E || !aarch64_bit(w, 21) || aarch64_bits(w, 15, 10) != 0x11)
    AARCH64_UNIMPLEMENTED();
  if (size == 3 && !aarch64_bit(w, 30))
    AARCH64_UNALLOCATED();
  il_by_size(size, [&](auto zero) {
    using T = decltype(zero);
    using S = std::make_signed_t<T>;
    // Each lane of m supplies its own count, taken from its low byte as a signed number: 0x12FF
    // means -1. Positive counts shift left and negative ones right. The type passed to the helper
    // decides whether a right shift brings in zeros or the sign.
    if (u)
      aarch64_simd_lanewise<T>(cpu, w,
          [](T n, T m, T) { return aarch64_shift_by_register<T>(n, (int8_t)m); });
    else
      aarch64_simd_lanewise<T>(cpu, w, [](T n, T m, T) {
        return (T)aarch64_shift_by_register<S>((S)n, (int8_t)m);
      });
  });
}
AARCH64_TRACED_END
