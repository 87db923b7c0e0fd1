// The specialised routines of the untraced loop for scalar floating point:
// the one- and three-source arithmetic of single and double values, and
// LDR/STR of S, D and Q registers at an offset.
#define AARCH64_UNTRACED 1
#include "aarch64/aarch64-predecode-forms.h"

#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

#include "aarch64/aarch64-decode.h"
#include "aarch64/aarch64-memory.h"
#include "aarch64/aarch64-simd.h"

namespace {

using namespace aarch64_forms;
// ---- scalar floating point --------------------------------------------------

template <class F> inline F fp_element(sim_processor *cpu, unsigned n) {
  if constexpr (sizeof(F) == 4)
    return aarch64_simd_get(cpu, n).f32[0];
  else
    return aarch64_simd_get(cpu, n).f64[0];
}

// FMUL, FDIV, FADD, FSUB and FNMUL by opcode (0-3, 8).
template <class F, unsigned OPC>
uint64_t fp_two_source(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  F n = fp_element<F>(cpu, e.n), m = fp_element<F>(cpu, e.m), r;
  if constexpr (OPC == 0) r = aarch64_fp_mul(n, m);
  else if constexpr (OPC == 1) r = aarch64_fp_div(n, m);
  else if constexpr (OPC == 2) r = aarch64_fp_add(n, m);
  else if constexpr (OPC == 3) r = aarch64_fp_sub(n, m);
  else r = aarch64_fp_neg(aarch64_fp_mul(n, m));
  aarch64_fp_put(cpu, e.d, r);
  return aarch64_next(cpu, e, pc + 4, left);
}

// FMADD, FMSUB, FNMADD, FNMSUB by o1:o0, negating before the fused
// operation as the executor does.
template <class F, unsigned OP>
uint64_t fp_three_source(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  F n = fp_element<F>(cpu, e.n), m = fp_element<F>(cpu, e.m), a = fp_element<F>(cpu, e.a);
  if constexpr ((OP & 2) != 0)
    a = aarch64_fp_neg(a);
  if constexpr ((((OP >> 1) ^ OP) & 1) != 0)
    n = aarch64_fp_neg(n);
  aarch64_fp_put(cpu, e.d, aarch64_fp_fused(a, n, m));
  return aarch64_next(cpu, e, pc + 4, left);
}

// FCMP and FCMPE, with a register or zero; the flags never raise FPSR
// bits here, as in the executor.
template <class F, bool ZERO>
uint64_t fp_compare(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  s->cpsr = aarch64_fp_compare_flags(fp_element<F>(cpu, e.n), ZERO ? F(0) : fp_element<F>(cpu, e.m));
  return aarch64_next(cpu, e, pc + 4, left);
}

// FCSEL: e.imm holds the flag values under which the condition holds.
template <class F>
uint64_t fp_select(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  bool pass = (e.imm >> (s->cpsr & 15)) & 1;
  aarch64_fp_put(cpu, e.d, fp_element<F>(cpu, pass ? e.n : e.m));
  return aarch64_next(cpu, e, pc + 4, left);
}

// One source by opcode: FMOV, FABS, FNEG, FSQRT (0-3), FCVT to single
// and to double (4, 5), and the FRINT family (8-15 but 13), whose
// rounding mode is e.a or, for FRINTX and FRINTI, the FPCR's.
template <class F, unsigned OPC>
uint64_t fp_one_source(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  F n = fp_element<F>(cpu, e.n);
  if constexpr (OPC == 0) aarch64_fp_put(cpu, e.d, n);
  else if constexpr (OPC == 1) aarch64_fp_put(cpu, e.d, aarch64_fp_abs(n));
  else if constexpr (OPC == 2) aarch64_fp_put(cpu, e.d, aarch64_fp_neg(n));
  else if constexpr (OPC == 3) aarch64_fp_put(cpu, e.d, aarch64_fp_sqrt(n));
  else if constexpr (OPC == 4)
    aarch64_fp_put(cpu, e.d, n != n ? aarch64_fp_quieten((float)aarch64_fp_quieten(n)) : (float)n);
  else if constexpr (OPC == 5)
    aarch64_fp_put(cpu, e.d, n != n ? aarch64_fp_quieten((double)aarch64_fp_quieten(n)) : (double)n);
  else {
    unsigned mode = (OPC & 7) < 5 ? e.a : (aarch64_fpcr_read(cpu) >> 22) & 3;
    aarch64_fp_put(cpu, e.d, aarch64_fp_round_integral(n, mode));
  }
  return aarch64_next(cpu, e, pc + 4, left);
}

// SCVTF and UCVTF from a general register.
template <bool SF, bool DBL, bool UNSIGNED>
uint64_t int_to_fp(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  uint64_t x = s->gr[e.n];
  if constexpr (!SF)
    x = UNSIGNED ? (uint64_t)(uint32_t)x : (uint64_t)(int64_t)(int32_t)x;
  if constexpr (DBL)
    aarch64_fp_put(cpu, e.d, UNSIGNED ? (double)x : (double)(int64_t)x);
  else
    aarch64_fp_put(cpu, e.d, UNSIGNED ? (float)x : (float)(int64_t)x);
  return aarch64_next(cpu, e, pc + 4, left);
}

// FMOV between a general register and S or D.
template <bool WIDE, bool TO_GENERAL>
uint64_t fp_move_general(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  if constexpr (TO_GENERAL)
    s->gr[e.d] = WIDE ? s->vr[e.n].u64[0] : s->vr[e.n].u32[0];
  else if constexpr (WIDE)
    aarch64_simd_put_scalar(cpu, e.d, s->gr[e.n], aarch64_lanes::u64);
  else
    aarch64_simd_put_scalar(cpu, e.d, (uint32_t)s->gr[e.n], aarch64_lanes::u32);
  return aarch64_next(cpu, e, pc + 4, left);
}

template <class F, unsigned... I>
constexpr std::array<Routine, sizeof...(I)> one_source_table(std::integer_sequence<unsigned, I...>) {
  return {fp_one_source<F, I>...};
}

// Scalar floating point (bits 28:25 = 1111): the arithmetic, compares,
// selects, one-source forms and FRINT of single and double values.
}  // namespace

Routine aarch64_predecode_fp_scalar(Entry &e, uint32_t w) {
  e.d = (uint8_t)(w & 31);
  e.n = (uint8_t)aarch64_bits(w, 9, 5);
  e.m = (uint8_t)aarch64_bits(w, 20, 16);
  bool dbl = aarch64_bits(w, 22, 22);
  if ((w & 0xFF800000) == 0x1F000000) {
    static constexpr Routine table[2][4] = {
        {fp_three_source<float, 0>, fp_three_source<float, 1>, fp_three_source<float, 2>,
         fp_three_source<float, 3>},
        {fp_three_source<double, 0>, fp_three_source<double, 1>, fp_three_source<double, 2>,
         fp_three_source<double, 3>}};
    e.a = (uint8_t)aarch64_bits(w, 14, 10);
    return table[dbl][aarch64_bits(w, 21, 21) << 1 | aarch64_bits(w, 15, 15)];
  }
  if ((w & 0xFFA00C00) == 0x1E200800) {
    static constexpr Routine table[2][9] = {
        {fp_two_source<float, 0>, fp_two_source<float, 1>, fp_two_source<float, 2>,
         fp_two_source<float, 3>, nullptr, nullptr, nullptr, nullptr, fp_two_source<float, 8>},
        {fp_two_source<double, 0>, fp_two_source<double, 1>, fp_two_source<double, 2>,
         fp_two_source<double, 3>, nullptr, nullptr, nullptr, nullptr, fp_two_source<double, 8>}};
    unsigned opcode = aarch64_bits(w, 15, 12);
    return opcode < 9 ? table[dbl][opcode] : nullptr;
  }
  bool sf = aarch64_bits(w, 31, 31);
  if ((w & 0x7FBEFC00) == 0x1E220000) {  // SCVTF, UCVTF
    static constexpr Routine table[2][2][2] = {
        {{int_to_fp<false, false, false>, int_to_fp<false, false, true>},
         {int_to_fp<false, true, false>, int_to_fp<false, true, true>}},
        {{int_to_fp<true, false, false>, int_to_fp<true, false, true>},
         {int_to_fp<true, true, false>, int_to_fp<true, true, true>}}};
    e.n = aarch64_zr_slot(e.n);
    return table[sf][dbl][aarch64_bits(w, 16, 16)];
  }
  if ((w & 0x7FBEFC00) == 0x1E260000 && sf == dbl) {  // FMOV to and from general
    bool to_general = !aarch64_bits(w, 16, 16);
    if (to_general)
      e.d = aarch64_zr_slot(e.d);
    else
      e.n = aarch64_zr_slot(e.n);
    return sf ? (to_general ? fp_move_general<true, true> : fp_move_general<true, false>)
              : (to_general ? fp_move_general<false, true> : fp_move_general<false, false>);
  }
  if ((w & 0xFFA0FC07) == 0x1E202000) {  // FCMP, FCMPE
    static constexpr Routine table[2][2] = {{fp_compare<float, false>, fp_compare<float, true>},
                                            {fp_compare<double, false>, fp_compare<double, true>}};
    return table[dbl][aarch64_bits(w, 3, 3)];
  }
  if ((w & 0xFFA00C00) == 0x1E200C00) {  // FCSEL
    e.imm = aarch64_condition_mask(aarch64_bits(w, 15, 12));
    return dbl ? fp_select<double> : fp_select<float>;
  }
  if ((w & 0xFFA07C00) == 0x1E204000) {  // one source
    static constexpr auto singles = one_source_table<float>(std::make_integer_sequence<unsigned, 16>{});
    static constexpr auto doubles = one_source_table<double>(std::make_integer_sequence<unsigned, 16>{});
    unsigned opcode = aarch64_bits(w, 20, 15);
    bool plain = opcode <= 3 || (opcode == 4 && dbl) || (opcode == 5 && !dbl);
    if (!plain && !(opcode >= 8 && opcode <= 15 && opcode != 13))
      return nullptr;
    e.a = (uint8_t)(opcode & 7);
    return dbl ? doubles[opcode] : singles[opcode];
  }
  return nullptr;
}

namespace {

// LDR and STR of S, D and Q registers (size:opc 8-9, 12-13, 2-3) at a
// base and an offset: loads clear the rest of the register, and a Q load
// writes nothing unless both halves were read.
template <unsigned SO>
uint64_t fp_load_store_offset(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  s->pc = pc;  // a window miss may reach the core, settle and stop
  aarch64_ticks_out(left);
  uint64_t address = s->gr[e.n] + e.imm;
  if constexpr (SO == 8) {
    aarch64_mem_write_u32(cpu, address, s->vr[e.d].u32[0]);
  } else if constexpr (SO == 9) {
    aarch64_simd_put_scalar(cpu, e.d, aarch64_mem_read_u32(cpu, address), aarch64_lanes::u32);
  } else if constexpr (SO == 12) {
    aarch64_mem_write_u64(cpu, address, s->vr[e.d].u64[0]);
  } else if constexpr (SO == 13) {
    aarch64_simd_put_scalar(cpu, e.d, aarch64_mem_read_u64(cpu, address), aarch64_lanes::u64);
  } else if constexpr (SO == 2) {
    const aarch64_vreg v = s->vr[e.d];
    aarch64_mem_write_u64(cpu, address, v.u64[0]);
    aarch64_mem_write_u64(cpu, address + 8, v.u64[1]);
  } else {
    uint64_t low = aarch64_mem_read_u64(cpu, address);
    uint64_t high = aarch64_mem_read_u64(cpu, address + 8);
    s->vr[e.d].u64[0] = low;
    s->vr[e.d].u64[1] = high;
  }
  return aarch64_next(cpu, e, pc + 4, aarch64_ticks_in());
}

}  // namespace

Routine aarch64_predecode_fp_load_store(Entry &e, uint32_t w) {
  static constexpr Routine table[16] = {
      nullptr, nullptr, fp_load_store_offset<2>, fp_load_store_offset<3>, nullptr, nullptr,
      nullptr, nullptr, fp_load_store_offset<8>, fp_load_store_offset<9>, nullptr, nullptr,
      fp_load_store_offset<12>, fp_load_store_offset<13>, nullptr, nullptr};
  unsigned so = aarch64_bits(w, 31, 30) << 2 | aarch64_bits(w, 23, 22);
  unsigned log2 = (so == 2 || so == 3) ? 4 : so >> 2;
  e.d = (uint8_t)(w & 31);
  e.n = (uint8_t)aarch64_bits(w, 9, 5);
  if (aarch64_bits(w, 24, 24))
    e.imm = (uint64_t)aarch64_bits(w, 21, 10) << log2;
  else if (!aarch64_bits(w, 21, 21) && aarch64_bits(w, 11, 10) == 0)
    e.imm = (uint64_t)aarch64_sext(aarch64_bits(w, 20, 12), 9);
  else
    return nullptr;
  return table[so];
}

