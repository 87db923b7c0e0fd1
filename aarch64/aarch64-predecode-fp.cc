// The specialised routines of the untraced loop for scalar floating point:
// the arithmetic, compares, selects, conversions and moves of single and
// double values, and the loads and stores of S, D and Q registers (at an
// offset, a register offset, with write-back, and pairs).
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

// FMUL, FDIV, FADD, FSUB, FMAXNM, FMINNM and FNMUL by opcode (0-3, 6-8).
template <class F, unsigned OPC>
uint64_t fp_two_source(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  F n = fp_element<F>(cpu, e.n), m = fp_element<F>(cpu, e.m), r;
  if constexpr (OPC == 0) r = aarch64_fp_mul(n, m);
  else if constexpr (OPC == 1) r = aarch64_fp_div(n, m);
  else if constexpr (OPC == 2) r = aarch64_fp_add(n, m);
  else if constexpr (OPC == 3) r = aarch64_fp_sub(n, m);
  else if constexpr (OPC == 6) r = aarch64_fp_maxnm(n, m);
  else if constexpr (OPC == 7) r = aarch64_fp_minnm(n, m);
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

// FMOV of an immediate: e.imm holds the bits of the value.
template <class F>
uint64_t fp_move_immediate(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  F v;
  std::memcpy(&v, &e.imm, sizeof v);
  aarch64_fp_put(cpu, e.d, v);
  return aarch64_next(cpu, e, pc + 4, left);
}

// FCVTZS and FCVTZU to a W or X register, raising the FPSR flags as the
// executor does.
template <class F, unsigned WIDTH, bool SIGNED>
uint64_t fp_to_int(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  uint32_t flags = 0;
  uint64_t r = aarch64_fp_to_int_rz<F, WIDTH, SIGNED>(fp_element<F>(cpu, e.n), aarch64_fpcr_read(cpu),
                                                      flags);
  s->gr[e.d] = WIDTH == 64 ? r : (uint32_t)r;
  if (flags)
    aarch64_fpsr_set_under_mask(cpu, flags, flags);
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
         fp_two_source<float, 3>, nullptr, nullptr, fp_two_source<float, 6>,
         fp_two_source<float, 7>, fp_two_source<float, 8>},
        {fp_two_source<double, 0>, fp_two_source<double, 1>, fp_two_source<double, 2>,
         fp_two_source<double, 3>, nullptr, nullptr, fp_two_source<double, 6>,
         fp_two_source<double, 7>, fp_two_source<double, 8>}};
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
  if ((w & 0x7F3EFC00) == 0x1E380000) {  // FCVTZS, FCVTZU
    static constexpr Routine table[2][2][2] = {
        {{fp_to_int<float, 32, true>, fp_to_int<float, 32, false>},
         {fp_to_int<double, 32, true>, fp_to_int<double, 32, false>}},
        {{fp_to_int<float, 64, true>, fp_to_int<float, 64, false>},
         {fp_to_int<double, 64, true>, fp_to_int<double, 64, false>}}};
    if (aarch64_bits(w, 23, 23))
      return nullptr;
    e.d = aarch64_zr_slot(e.d);
    return table[sf][dbl][aarch64_bits(w, 16, 16)];
  }
  if ((w & 0xFFA01FE0) == 0x1E201000) {  // FMOV (immediate)
    double v = aarch64_fp_immediate(aarch64_bits(w, 20, 13));
    if (dbl) {
      std::memcpy(&e.imm, &v, sizeof v);
      return fp_move_immediate<double>;
    }
    float f = (float)v;
    std::memcpy(&e.imm, &f, sizeof f);
    return fp_move_immediate<float>;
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

// One S, D or Q register by size:opc (8-9, 12-13, 2-3): loads clear
// the rest of the register, and a Q load writes nothing unless both
// halves were read.
template <unsigned SO>
inline void fp_transfer(State *s, sim_processor *cpu, unsigned t, uint64_t address) {
  if constexpr (SO == 8) {
    aarch64_mem_write_u32(cpu, address, s->vr[t].u32[0]);
  } else if constexpr (SO == 9) {
    aarch64_simd_put_scalar(cpu, t, aarch64_mem_read_u32(cpu, address), aarch64_lanes::u32);
  } else if constexpr (SO == 12) {
    aarch64_mem_write_u64(cpu, address, s->vr[t].u64[0]);
  } else if constexpr (SO == 13) {
    aarch64_simd_put_scalar(cpu, t, aarch64_mem_read_u64(cpu, address), aarch64_lanes::u64);
  } else if constexpr (SO == 2) {
    const aarch64_vreg v = s->vr[t];
    aarch64_mem_write_u64(cpu, address, v.u64[0]);
    aarch64_mem_write_u64(cpu, address + 8, v.u64[1]);
  } else {
    uint64_t low = aarch64_mem_read_u64(cpu, address);
    uint64_t high = aarch64_mem_read_u64(cpu, address + 8);
    s->vr[t].u64[0] = low;
    s->vr[t].u64[1] = high;
  }
}

// LDR and STR at a base and an offset (MODE 0), a register offset (MODE
// = the option: 2 UXTW, 6 SXTW, else all of Xm, shifted by e.a), or with
// the base written back after the access (MODE 1 post-, 8 pre-index).
template <unsigned SO, unsigned MODE>
uint64_t fp_load_store(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  s->pc = pc;  // a window miss may reach the core, settle and stop
  aarch64_ticks_out(left);
  uint64_t base = s->gr[e.n], address = base + e.imm;
  if constexpr (MODE == 1) {
    address = base;
  } else if constexpr (MODE != 0 && MODE != 8) {
    uint64_t m = s->gr[e.m];
    m = MODE == 2 ? (uint64_t)(uint32_t)m : MODE == 6 ? (uint64_t)(int64_t)(int32_t)m : m;
    address = base + (m << e.a);
  }
  fp_transfer<SO>(s, cpu, e.d, address);
  if constexpr (MODE == 1 || MODE == 8)
    s->gr[e.n] = base + e.imm;
  return aarch64_next(cpu, e, pc + 4, aarch64_ticks_in());
}

// LDP and STP of S, D and Q registers (size:opc as above): the first
// register, then the second, then the base for MODE 1 (post) and 3 (pre).
template <unsigned SO, unsigned MODE>
uint64_t fp_pair(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  s->pc = pc;
  aarch64_ticks_out(left);
  constexpr uint64_t bytes = SO >= 12 ? 8 : SO >= 8 ? 4 : 16;
  uint64_t base = s->gr[e.n], updated = base + e.imm;
  uint64_t address = MODE == 1 ? base : updated;
  fp_transfer<SO>(s, cpu, e.d, address);
  fp_transfer<SO>(s, cpu, e.m, address + bytes);
  if constexpr (MODE != 2)
    s->gr[e.n] = updated;
  return aarch64_next(cpu, e, pc + 4, aarch64_ticks_in());
}

template <template <unsigned, unsigned> class R, unsigned MODE>
constexpr std::array<Routine, 16> by_fp_size_opc() {
  return {nullptr, nullptr, R<2, MODE>::routine, R<3, MODE>::routine, nullptr, nullptr,
          nullptr, nullptr, R<8, MODE>::routine, R<9, MODE>::routine, nullptr, nullptr,
          R<12, MODE>::routine, R<13, MODE>::routine, nullptr, nullptr};
}
template <unsigned SO, unsigned MODE> struct Single { static constexpr Routine routine = fp_load_store<SO, MODE>; };
template <unsigned SO, unsigned MODE> struct Pair { static constexpr Routine routine = fp_pair<SO, MODE>; };

}  // namespace

// S, D and Q registers: single registers in the forms the executor runs
// for them, and pairs (bits 29:28 = 11 or 10, V set).
Routine aarch64_predecode_fp_load_store(Entry &e, uint32_t w) {
  unsigned so = aarch64_bits(w, 31, 30) << 2 | aarch64_bits(w, 23, 22);
  e.d = (uint8_t)(w & 31);
  e.n = (uint8_t)aarch64_bits(w, 9, 5);
  if (aarch64_bits(w, 29, 28) == 2) {  // pairs: opc 0-2 are S, D, Q
    static constexpr auto post = by_fp_size_opc<Pair, 1>();
    static constexpr auto offset = by_fp_size_opc<Pair, 2>();
    static constexpr auto pre = by_fp_size_opc<Pair, 3>();
    unsigned opc = aarch64_bits(w, 31, 30), mode = aarch64_bits(w, 24, 23);
    bool load = aarch64_bits(w, 22, 22);
    unsigned rt2 = aarch64_bits(w, 14, 10);
    if (mode == 0 || opc == 3 || (load && e.d == rt2))
      return nullptr;
    constexpr unsigned pair_so[3][2] = {{8, 9}, {12, 13}, {2, 3}};
    unsigned pso = pair_so[opc][load];
    e.m = (uint8_t)rt2;
    e.imm = (uint64_t)(aarch64_sext(aarch64_bits(w, 21, 15), 7) * (4 << opc));
    return mode == 1 ? post[pso] : mode == 2 ? offset[pso] : pre[pso];
  }
  static constexpr auto offset = by_fp_size_opc<Single, 0>();
  static constexpr auto post = by_fp_size_opc<Single, 1>();
  static constexpr auto pre = by_fp_size_opc<Single, 8>();
  static constexpr auto uxtw = by_fp_size_opc<Single, 2>();
  static constexpr auto sxtw = by_fp_size_opc<Single, 6>();
  static constexpr auto whole = by_fp_size_opc<Single, 3>();
  unsigned log2 = (so == 2 || so == 3) ? 4 : so >> 2;
  if (aarch64_bits(w, 24, 24)) {
    e.imm = (uint64_t)aarch64_bits(w, 21, 10) << log2;
    return offset[so];
  }
  if (aarch64_bits(w, 21, 21)) {  // register offset: bits 11:10 = 10, option<1> set
    if ((w & 0x4C00) != 0x4800)
      return nullptr;
    e.m = aarch64_zr_slot(aarch64_bits(w, 20, 16));
    e.a = (uint8_t)(aarch64_bits(w, 12, 12) ? log2 : 0);
    unsigned option = aarch64_bits(w, 15, 13);
    return option == 2 ? uxtw[so] : option == 6 ? sxtw[so] : whole[so];
  }
  unsigned mode = aarch64_bits(w, 11, 10);
  e.imm = (uint64_t)aarch64_sext(aarch64_bits(w, 20, 12), 9);
  return mode == 0 ? offset[so] : mode == 1 ? post[so] : mode == 3 ? pre[so] : nullptr;
}
