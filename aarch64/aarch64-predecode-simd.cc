// The specialised routines of the untraced loop for the frequent vector
// forms: the widening adds and subtracts (long and wide), the shifts left
// long (SSHLL, USHLL and their "2" forms), the integer ADD, SUB, MUL, MLA
// and MLS, the bitwise operations, the byte-pattern MOVI and the
// floating-point FADD, FSUB, FMUL, FDIV and FMLA.
// Each computes the whole result before writing it, as the executor
// does, so a destination that is also a source reads its old value.
#define AARCH64_UNTRACED 1
#include "aarch64/aarch64-predecode-forms.h"

#include <array>
#include <utility>
#include <type_traits>

#include "aarch64/aarch64-decode.h"
#include "aarch64/aarch64-simd.h"

namespace {

using namespace aarch64_forms;

// [SU]ADDL, [SU]ADDW, [SU]SUBL, [SU]SUBW: T the source lane, W the result
// lane; WIDE when the first operand already has the result width; Q the
// "2" forms, which read the upper halves.
template <class T, class W, bool SUB, bool WIDE, bool Q>
uint64_t widening(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  constexpr unsigned count = 8 / sizeof(T), base = Q ? count : 0;
  const aarch64_vreg &n = aarch64_simd_get(cpu, e.n), &m = aarch64_simd_get(cpu, e.m);
  aarch64_vreg r;
  W *out = aarch64_simd_lanes<W>(r);
  for (unsigned i = 0; i < count; i++) {
    W a = WIDE ? aarch64_simd_lanes<W>(n)[i] : (W)aarch64_simd_lanes<T>(n)[base + i];
    W b = (W)aarch64_simd_lanes<T>(m)[base + i];
    out[i] = SUB ? (W)(a - b) : (W)(a + b);
  }
  aarch64_simd_put(cpu, e.d, r, aarch64_lanes_of<std::make_unsigned_t<W>>());
  return aarch64_next(cpu, e, pc + 4, left);
}

// SSHLL and USHLL by the signedness of T; imm is the shift.
template <class T, bool Q>
uint64_t shift_left_long(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  using W = std::make_unsigned_t<
      std::conditional_t<sizeof(T) == 1, int16_t, std::conditional_t<sizeof(T) == 2, int32_t, int64_t>>>;
  constexpr unsigned count = 8 / sizeof(T), base = Q ? count : 0;
  const aarch64_vreg &n = aarch64_simd_get(cpu, e.n);
  aarch64_vreg r;
  W *out = aarch64_simd_lanes<W>(r);
  for (unsigned i = 0; i < count; i++)
    out[i] = (W)((uint64_t)(int64_t)aarch64_simd_lanes<T>(n)[base + i] << e.imm);
  aarch64_simd_put(cpu, e.d, r, aarch64_lanes_of<W>());
  return aarch64_next(cpu, e, pc + 4, left);
}

// AND, BIC, ORR, ORN, EOR, BSL, BIT, BIF by U:opc2; Q = 0 clears the
// upper half.
template <unsigned OP, bool Q>
uint64_t bitwise(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  const aarch64_vreg &n = aarch64_simd_get(cpu, e.n), &m = aarch64_simd_get(cpu, e.m),
                     &d = aarch64_simd_get(cpu, e.d);
  aarch64_vreg r;
  for (unsigned i = 0; i < 2; i++) {
    uint64_t a = n.u64[i], b = m.u64[i], c = d.u64[i];
    uint64_t v;
    if constexpr (OP == 0) v = a & b;
    else if constexpr (OP == 1) v = a & ~b;
    else if constexpr (OP == 2) v = a | b;
    else if constexpr (OP == 3) v = a | ~b;
    else if constexpr (OP == 4) v = a ^ b;
    else if constexpr (OP == 5) v = (c & a) | (~c & b);
    else if constexpr (OP == 6) v = (c & ~b) | (a & b);
    else v = (c & b) | (a & ~b);
    r.u64[i] = (Q || i == 0) ? v : 0;
  }
  aarch64_simd_put(cpu, e.d, r, OP == 0 || OP == 4 || OP >= 6 ? aarch64_lanes::u32 : aarch64_lanes::u8);
  return aarch64_next(cpu, e, pc + 4, left);
}

// MOVI of a byte pattern: imm holds the 64-bit value, Q repeats it.
template <bool Q>
uint64_t move_immediate(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  aarch64_vreg r;
  r.u64[0] = e.imm;
  r.u64[1] = Q ? e.imm : 0;
  aarch64_simd_put(cpu, e.d, r, aarch64_lanes::u64);
  return aarch64_next(cpu, e, pc + 4, left);
}

// ADD, SUB, MLA, MLS and MUL (by index 0-4) on the lanes of type T.
template <class T, unsigned OP, bool Q>
uint64_t int_lanewise(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  constexpr unsigned count = (Q ? 16 : 8) / sizeof(T);
  const aarch64_vreg &n = aarch64_simd_get(cpu, e.n), &m = aarch64_simd_get(cpu, e.m),
                     &d = aarch64_simd_get(cpu, e.d);
  aarch64_vreg r = aarch64_simd_zero();
  T *out = aarch64_simd_lanes<T>(r);
  for (unsigned i = 0; i < count; i++) {
    T a = aarch64_simd_lanes<T>(n)[i], b = aarch64_simd_lanes<T>(m)[i];
    T product = (T)((uint64_t)a * b);
    if constexpr (OP == 0) out[i] = (T)(a + b);
    else if constexpr (OP == 1) out[i] = (T)(a - b);
    else if constexpr (OP == 2) out[i] = (T)(aarch64_simd_lanes<T>(d)[i] + product);
    else if constexpr (OP == 3) out[i] = (T)(aarch64_simd_lanes<T>(d)[i] - product);
    else out[i] = product;
  }
  aarch64_simd_put(cpu, e.d, r, aarch64_lanes_of<T>());
  return aarch64_next(cpu, e, pc + 4, left);
}

// The index of int_lanewise for U:opcode, or -1.
constexpr int int_lanewise_op(unsigned key) {
  switch (key) {
  case 0x21: return 0;
  case 0x61: return 1;
  case 0x25: return 2;
  case 0x65: return 3;
  case 0x27: return 4;
  default: return -1;
  }
}

// FADD, FSUB, FMUL, FDIV and FMLA (by index 0-4) on the lanes of type F.
template <class F, unsigned OP, bool Q>
uint64_t fp_lanewise(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  constexpr unsigned count = (Q ? 16 : 8) / sizeof(F);
  const aarch64_vreg &n = aarch64_simd_get(cpu, e.n), &m = aarch64_simd_get(cpu, e.m),
                     &d = aarch64_simd_get(cpu, e.d);
  aarch64_vreg r = aarch64_simd_zero();
  F *out = aarch64_simd_lanes<F>(r);
  for (unsigned i = 0; i < count; i++) {
    F a = aarch64_simd_lanes<F>(n)[i], b = aarch64_simd_lanes<F>(m)[i];
    if constexpr (OP == 0) out[i] = aarch64_fp_add(a, b);
    else if constexpr (OP == 1) out[i] = aarch64_fp_sub(a, b);
    else if constexpr (OP == 2) out[i] = aarch64_fp_mul(a, b);
    else if constexpr (OP == 3) out[i] = aarch64_fp_div(a, b);
    else out[i] = aarch64_fp_fused(aarch64_simd_lanes<F>(d)[i], a, b);
  }
  aarch64_simd_put(cpu, e.d, r, aarch64_lanes_of<F>());
  return aarch64_next(cpu, e, pc + 4, left);
}

template <class T, unsigned OP, bool Q> struct IntLanes {
  static constexpr Routine routine = int_lanewise<T, OP, Q>;
};
template <class F, unsigned OP, bool Q> struct FpLanes {
  static constexpr Routine routine = fp_lanewise<F, OP, Q>;
};

// The routine R<T, op, q> of the five lanewise operations.
template <template <class, unsigned, bool> class R, class T>
Routine lanewise_form(unsigned op, bool q) {
  static constexpr Routine table[5][2] = {
      {R<T, 0, false>::routine, R<T, 0, true>::routine}, {R<T, 1, false>::routine, R<T, 1, true>::routine},
      {R<T, 2, false>::routine, R<T, 2, true>::routine}, {R<T, 3, false>::routine, R<T, 3, true>::routine},
      {R<T, 4, false>::routine, R<T, 4, true>::routine}};
  return table[op][q];
}

// The index of fp_lanewise for U:bit 23:opcode, or -1.
constexpr int fp_lanewise_op(unsigned key) {
  switch (key) {
  case 0x35: return 0;
  case 0x75: return 1;
  case 0xB7: return 2;
  case 0xBF: return 3;
  case 0x33: return 4;
  default: return -1;
  }
}

template <class T, class W, bool SUB, bool WIDE>
constexpr Routine widening_by_q(bool q) {
  return q ? widening<T, W, SUB, WIDE, true> : widening<T, W, SUB, WIDE, false>;
}
template <class T, class W>
constexpr Routine widening_form(unsigned op, bool q) {  // op: SUB:WIDE
  switch (op) {
  case 0: return widening_by_q<T, W, false, false>(q);
  case 1: return widening_by_q<T, W, false, true>(q);
  case 2: return widening_by_q<T, W, true, false>(q);
  default: return widening_by_q<T, W, true, true>(q);
  }
}

template <unsigned... I>
constexpr std::array<Routine, sizeof...(I)> bitwise_table(std::integer_sequence<unsigned, I...>) {
  return {bitwise<(I >> 1), (I & 1)>...};  // index U:opc2:Q
}

}  // namespace

Routine aarch64_predecode_simd(Entry &e, uint32_t w) {
  if (w >> 31)
    return nullptr;
  e.d = (uint8_t)(w & 31);
  e.n = (uint8_t)bits(w, 9, 5);
  e.m = (uint8_t)bits(w, 20, 16);
  bool q = bits(w, 30, 30), u = bits(w, 29, 29);
  unsigned op6 = bits(w, 15, 10);
  if (bits(w, 28, 19) == 0x1E0 && bits(w, 15, 10) == 0x39) {  // MOVI, cmode 1110
    unsigned imm8 = bits(w, 18, 16) << 5 | bits(w, 9, 5);
    uint64_t value = 0x0101010101010101ull * imm8;
    if (u) {  // each bit of imm8 a byte of ones
      value = 0;
      for (unsigned b = 0; b < 8; b++)
        if (imm8 & (1u << b))
          value |= 0xFFull << (8 * b);
    }
    e.imm = value;
    return q ? move_immediate<true> : move_immediate<false>;
  }
  if (bits(w, 28, 24) == 0x0E && bits(w, 21, 21)) {
    int int_op = int_lanewise_op(u << 6 | op6);
    if (int_op >= 0) {
      unsigned size = bits(w, 23, 22), op = (unsigned)int_op;
      switch (size) {
      case 0: return lanewise_form<IntLanes, uint8_t>(op, q);
      case 1: return lanewise_form<IntLanes, uint16_t>(op, q);
      case 2: return lanewise_form<IntLanes, uint32_t>(op, q);
      default: return op <= 1 && q ? lanewise_form<IntLanes, uint64_t>(op, true) : nullptr;
      }
    }
    int fp_op = fp_lanewise_op(u << 7 | bits(w, 23, 23) << 6 | op6);
    if (fp_op >= 0) {
      if (!bits(w, 22, 22))
        return lanewise_form<FpLanes, float>((unsigned)fp_op, q);
      return q ? lanewise_form<FpLanes, double>((unsigned)fp_op, true) : nullptr;
    }
    if ((op6 & 0x33) == 0) {
      unsigned op = (op6 >> 3 & 1) << 1 | (op6 >> 2 & 1);
      switch (bits(w, 23, 22) << 1 | u) {
      case 0: return widening_form<int8_t, int16_t>(op, q);
      case 1: return widening_form<uint8_t, uint16_t>(op, q);
      case 2: return widening_form<int16_t, int32_t>(op, q);
      case 3: return widening_form<uint16_t, uint32_t>(op, q);
      case 4: return widening_form<int32_t, int64_t>(op, q);
      case 5: return widening_form<uint32_t, uint64_t>(op, q);
      default: return nullptr;
      }
    }
    if (op6 == 0x07) {
      unsigned op = u << 2 | bits(w, 23, 22);
      if (op == 2 && e.n == e.m)  // MOV: its own executor
        return nullptr;
      static constexpr auto table = bitwise_table(std::make_integer_sequence<unsigned, 16>{});
      return table[op << 1 | q];
    }
    return nullptr;
  }
  unsigned immh = bits(w, 22, 19);
  if (bits(w, 28, 23) == 0x1E && op6 == 0x29 && immh != 0 && immh < 8) {
    unsigned size = 31 - __builtin_clz(immh);
    e.imm = bits(w, 22, 16) - (8u << size);
    static constexpr Routine table[3][2][2] = {
        {{shift_left_long<int8_t, false>, shift_left_long<int8_t, true>},
         {shift_left_long<uint8_t, false>, shift_left_long<uint8_t, true>}},
        {{shift_left_long<int16_t, false>, shift_left_long<int16_t, true>},
         {shift_left_long<uint16_t, false>, shift_left_long<uint16_t, true>}},
        {{shift_left_long<int32_t, false>, shift_left_long<int32_t, true>},
         {shift_left_long<uint32_t, false>, shift_left_long<uint32_t, true>}}};
    return table[size][u][q];
  }
  return nullptr;
}
