// Shared pieces of the Advanced SIMD and floating-point executors: how a
// result reaches a vector register (whole-register results with the
// bits above the written width cleared, lane inserts that keep the other
// lanes), and the executors the SIMD/FP decoders dispatch to.
#ifndef AARCH64_AARCH64_SIMD_H
#define AARCH64_AARCH64_SIMD_H

#include <cstdint>
#include <type_traits>

#include "aarch64/aarch64-decode.h"
#include "aarch64/aarch64-fp-rules.h"

using aarch64_vreg = aarch64_vector_register;

// Lane kind of a result, as the register trace prints it.
enum class aarch64_lanes { u8, u16, u32, u64, f32, f64 };

// Element size (0 bytes .. 3 doublewords) of an integer lane kind.
inline constexpr aarch64_lanes aarch64_int_lanes(unsigned size) {
  return size == 0 ? aarch64_lanes::u8
         : size == 1 ? aarch64_lanes::u16
         : size == 2 ? aarch64_lanes::u32
                     : aarch64_lanes::u64;
}

// The traced forms write lane by lane through the setters of the register
// state, so that every changed lane leaves its trace line.
[[gnu::cold]] void aarch64_simd_put_traced(sim_processor *cpu, unsigned rd, const aarch64_vreg &r,
                                           aarch64_lanes kind);
[[gnu::cold]] void aarch64_simd_put_scalar_traced(sim_processor *cpu, unsigned rd, uint64_t bits,
                                                  aarch64_lanes kind);

// The lanes of a register as an array of T.
template <class T> inline T *aarch64_simd_lanes(aarch64_vreg &v) {
  return reinterpret_cast<T *>(v.u8);
}
template <class T> inline const T *aarch64_simd_lanes(const aarch64_vreg &v) {
  return reinterpret_cast<const T *>(v.u8);
}
template <class T> constexpr aarch64_lanes aarch64_lanes_of() {
  if constexpr (std::is_same_v<T, float>)
    return aarch64_lanes::f32;
  else if constexpr (std::is_same_v<T, double>)
    return aarch64_lanes::f64;
  else
    return aarch64_int_lanes(__builtin_ctz(sizeof(T)));
}

inline const aarch64_vreg &aarch64_simd_get(sim_processor *cpu, unsigned n) {
  return aarch64_regs(cpu)->vr[n];
}
inline aarch64_vreg aarch64_simd_zero() {
  aarch64_vreg r;
  r.u64[0] = r.u64[1] = 0;
  return r;
}

AARCH64_TRACED_BEGIN
// The whole register becomes r (a 64-bit result carries zeros above).
inline void aarch64_simd_put(sim_processor *cpu, unsigned rd, const aarch64_vreg &r,
                             aarch64_lanes kind) {
  if (aarch64_trace_on(cpu, TRACE_REGISTER_IDX)) [[unlikely]] {
    aarch64_simd_put_traced(cpu, rd, r, kind);
    return;
  }
  aarch64_regs(cpu)->vr[rd] = r;
}
// A scalar result: element 0 of the kind's width, the rest of the
// register zero.
inline void aarch64_simd_put_scalar(sim_processor *cpu, unsigned rd, uint64_t bits,
                                    aarch64_lanes kind) {
  if (aarch64_trace_on(cpu, TRACE_REGISTER_IDX)) [[unlikely]] {
    aarch64_simd_put_scalar_traced(cpu, rd, bits, kind);
    return;
  }
  aarch64_vreg &v = aarch64_regs(cpu)->vr[rd];
  v.u64[0] = bits;
  v.u64[1] = 0;
}
inline void aarch64_fp_put(sim_processor *cpu, unsigned rd, float value) {
  aarch64_simd_put_scalar(cpu, rd, aarch64_fp_bits(value), aarch64_lanes::f32);
}
inline void aarch64_fp_put(sim_processor *cpu, unsigned rd, double value) {
  aarch64_simd_put_scalar(cpu, rd, aarch64_fp_bits(value), aarch64_lanes::f64);
}

// Lane i of the result is op(n[i], m[i], d[i]) over the lanes of type T
// of the arrangement (Q = 0: the lower 64 bits, the rest cleared).
template <class T, class Op>
inline void aarch64_simd_lanewise(sim_processor *cpu, uint32_t w, Op op) {
  bool q = aarch64_bit(w, 30);
  unsigned rd = w & 31;
  const aarch64_vreg n = aarch64_simd_get(cpu, aarch64_bits(w, 9, 5));
  const aarch64_vreg m = aarch64_simd_get(cpu, aarch64_bits(w, 20, 16));
  const aarch64_vreg d = aarch64_simd_get(cpu, rd);
  AARCH64_DECODE_TRACE();
  aarch64_vreg r = aarch64_simd_zero();
  for (unsigned i = 0; i < (q ? 16u : 8u) / sizeof(T); i++)
    aarch64_simd_lanes<T>(r)[i] =
        op(aarch64_simd_lanes<T>(n)[i], aarch64_simd_lanes<T>(m)[i], aarch64_simd_lanes<T>(d)[i]);
  aarch64_simd_put(cpu, rd, r, aarch64_lanes_of<T>());
}

// One lane changed, the others kept (inserts, single-lane loads).
#define AARCH64_SIMD_LANE_PUT(SUFFIX, TYPE, FIELD)                                       \
  inline void aarch64_simd_put_lane(sim_processor *cpu, unsigned rd, unsigned lane,       \
                                    TYPE value) {                                         \
    if (aarch64_trace_on(cpu, TRACE_REGISTER_IDX)) [[unlikely]] {                         \
      aarch64_vr_write_##SUFFIX(cpu, rd, lane, value);                                    \
      return;                                                                             \
    }                                                                                     \
    aarch64_regs(cpu)->vr[rd].FIELD[lane] = value;                                        \
  }
AARCH64_SIMD_LANE_PUT(u8, uint8_t, u8)
AARCH64_SIMD_LANE_PUT(u16, uint16_t, u16)
AARCH64_SIMD_LANE_PUT(u32, uint32_t, u32)
AARCH64_SIMD_LANE_PUT(u64, uint64_t, u64)
#undef AARCH64_SIMD_LANE_PUT

// ---- executors reached from the load/store group --------------------------
void aarch64_simd_load_store_single(sim_processor *cpu, uint32_t w);
void aarch64_simd_load_literal(sim_processor *cpu, uint32_t w);
void aarch64_simd_load_store_pair(sim_processor *cpu, uint32_t w);
void aarch64_simd_structure(sim_processor *cpu, uint32_t w);

// ---- group decoders -------------------------------------------------------
void aarch64_simd_vector_group(sim_processor *cpu, uint32_t w);
void aarch64_fp_scalar_group(sim_processor *cpu, uint32_t w);
void aarch64_simd_scalar(sim_processor *cpu, uint32_t w);

// ---- element moves, permutes, immediates ----------------------------------
void aarch64_simd_mov(sim_processor *cpu, uint32_t w);
void aarch64_simd_dup_general(sim_processor *cpu, uint32_t w);
void aarch64_simd_modified_immediate(sim_processor *cpu, uint32_t w);
void aarch64_simd_rev(sim_processor *cpu, uint32_t w);
void aarch64_simd_xtn(sim_processor *cpu, uint32_t w);
void aarch64_simd_permute(sim_processor *cpu, uint32_t w);
void aarch64_simd_copy(sim_processor *cpu, uint32_t w);  // bit 21 = 0, size 00 of table A
void aarch64_simd_ins_element(sim_processor *cpu, uint32_t w);
void aarch64_simd_ext(sim_processor *cpu, uint32_t w);

// ---- integer arithmetic, bitwise, compares, shifts ------------------------
void aarch64_simd_int_three(sim_processor *cpu, uint32_t w);  // lane-wise two-operand forms
void aarch64_simd_int_unary(sim_processor *cpu, uint32_t w);  // ABS, NEG, CLZ, CNT, NOT
void aarch64_simd_bitwise(sim_processor *cpu, uint32_t w);
void aarch64_simd_addp(sim_processor *cpu, uint32_t w);
void aarch64_simd_subl(sim_processor *cpu, uint32_t w);
void aarch64_simd_mull(sim_processor *cpu, uint32_t w);
void aarch64_simd_addv(sim_processor *cpu, uint32_t w);
void aarch64_simd_maxminv(sim_processor *cpu, uint32_t w);
void aarch64_simd_mul_element(sim_processor *cpu, uint32_t w);
void aarch64_simd_int_compare(sim_processor *cpu, uint32_t w, unsigned key);
void aarch64_simd_shift_immediate(sim_processor *cpu, uint32_t w);
void aarch64_simd_shift_register(sim_processor *cpu, uint32_t w);

// ---- vector floating point --------------------------------------------------
void aarch64_simd_fp_three(sim_processor *cpu, uint32_t w);  // lane-wise and pairwise
void aarch64_simd_fp_unary(sim_processor *cpu, uint32_t w);  // FABS, FNEG, FSQRT
void aarch64_simd_fmla_element(sim_processor *cpu, uint32_t w);
void aarch64_simd_fmaxminnmv(sim_processor *cpu, uint32_t w);
void aarch64_simd_fp_compare(sim_processor *cpu, uint32_t w, unsigned key);
void aarch64_simd_fcvtl(sim_processor *cpu, uint32_t w);
void aarch64_simd_fcvtzs(sim_processor *cpu, uint32_t w);
void aarch64_simd_scvtf(sim_processor *cpu, uint32_t w);

// ---- scalar floating point ---------------------------------------------------
void aarch64_fp_int_convert(sim_processor *cpu, uint32_t w);
AARCH64_TRACED_END

aarch64_handler aarch64_simd_fp_handler(uint32_t word);
aarch64_handler aarch64_simd_fp_handler_untraced(uint32_t word);

// Shift of a lane by a signed count as SSHL and USHL do it.
template <class T> inline T aarch64_shift_by_register(T n, int8_t s) {
  constexpr int bits = sizeof(T) * 8;
  if (s >= 0)
    return s >= bits ? 0 : (T)(n << s);
  int r = -s;
  if constexpr (std::is_signed_v<T>)
    return r >= bits ? (T)(n < 0 ? -1 : 0) : (T)(n >> r);
  else
    return r >= bits ? 0 : (T)(n >> r);
}

// Value of an 8-bit floating-point immediate.
double aarch64_fp_immediate(unsigned imm8);

#endif
