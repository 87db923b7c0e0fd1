// The predecoder of the untraced loop and the specialised routines of the
// frequent integer data-processing and branch forms (load/store and
// floating-point routines live in their own files).  Each routine does
// what the table's executor does for the same word with no trace on; the
// predecoder gives a word a routine only when none of that executor's
// checks would reject it, so every report still comes from the executor
// itself.
#define AARCH64_UNTRACED 1
#include "aarch64/aarch64-predecode.h"
#include "aarch64/aarch64-predecode-forms.h"

#include <array>
#include <type_traits>
#include <utility>

#include "aarch64/aarch64-decode.h"
#include "aarch64/aarch64-dp-immediate.h"
#include "aarch64/aarch64-memory.h"
#include "aarch64/aarch64-simd.h"

// Turns an instruction word into an entry that holds a routine pointer and ready-made operands,
// and supplies the routines that such entries run. aarch64_predecode clears the entry and picks a
// group predecoder from bits 28:25; that predecoder fills d, n, m, a and imm and takes an
// instantiation from a compile-time table, or returns null so that the entry runs the generic
// executor. A routine changes the register state and leaves through aarch64_next or aarch64_jump,
// passing the guest PC and the tick count on as arguments. The operand fields have no fixed
// meaning: each predecoder and its routine must agree on them.
aarch64_tick_batch aarch64_ticks;

// Runs the table's executor for the word. It works from e.word alone, so operand fields that a
// failed predecode left half filled do no harm here.
uint64_t aarch64_run_generic(sim_processor *cpu, const aarch64_decoded &e, uint64_t pc,
                             uint32_t left) {
  aarch64_register_state *s = aarch64_regs(cpu);
  s->pc = pc;
  // The executor may overwrite next_pc when it branches, so the fall-through address has to be in
  // place before the call and is read back after it.
  s->next_pc = pc + 4;
  s->instr = e.word;  // the word the entry was made from, still in memory
  // The tick count lives in an argument while routines run; it is published before the executor,
  // which may use or change it, and fetched again afterwards.
  aarch64_ticks_out(left);
  // The top twelve bits of the word select the handler.
  aarch64_untraced_handlers[e.word >> 20](cpu, e.word);
  return aarch64_jump(cpu, s->next_pc, aarch64_ticks_in());
}

// The form for words whose executor may look at the time or schedule: outstanding ticks are
// settled first. The count is then fetched again rather than reusing left, because settling works
// on the published count.
uint64_t aarch64_run_generic_settled(sim_processor *cpu, const aarch64_decoded &e,
                                     uint64_t pc, uint32_t left) {
  aarch64_ticks_out(left);
  aarch64_settle_ticks(aarch64_cpu_state(cpu));
  return aarch64_run_generic(cpu, e, pc, aarch64_ticks_in());
}

namespace {

using namespace aarch64_forms;

// ---- data processing ----------------------------------------------------

// A register set to a value known at decode time (MOVZ, MOVN).
uint64_t set_constant(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  s->gr[e.d] = e.imm;
  return aarch64_next(cpu, e, pc + 4, left);
}

// ADR and ADRP: entries hold no PC, so the address is made here.
template <bool PAGE>
uint64_t set_pc_relative(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  // For ADRP the low twelve bits of the PC are dropped before the offset is added: a PC of
  // 0x400124 with an offset of 0x2000 gives 0x402000. A negative offset works by unsigned
  // wrap-around.
  s->gr[e.d] = (PAGE ? pc & ~0xFFFull : pc) + e.imm;
  return aarch64_next(cpu, e, pc + 4, left);
}

// MOVK: replaces the sixteen bits at position e.a and keeps the rest of Xd. The predecoder has
// already shifted imm into place, so with e.a = 16 and an immediate of 0xABCD, 0x11112222 becomes
// 0xABCD2222.
template <bool SF>
uint64_t move_keep(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  uint64_t keep = (s->gr[e.d] & ~(0xFFFFull << e.a)) | e.imm;
  s->gr[e.d] = SF ? keep : (uint32_t)keep;
  return aarch64_next(cpu, e, pc + 4, left);
}

// The shared core of the immediate, shifted and extended forms. Operands arrive as 64-bit values
// and the W forms cut them to 32 bits here, so callers need not do so; the result is then
// zero-extended into the 64-bit slot. With S the flags replace the whole of cpsr.
template <bool SF, bool SUB, bool S>
inline void add_sub(State *s, const Entry &e, uint64_t a, uint64_t b) {
  if constexpr (SF) {
    if constexpr (S) {
      uint32_t nzcv;
      s->gr[e.d] = SUB ? aarch64_sub_flags64(a, b, &nzcv) : aarch64_add_flags64(a, b, &nzcv);
      s->cpsr = nzcv;
    } else {
      s->gr[e.d] = SUB ? a - b : a + b;
    }
  } else {
    // The operands must be narrowed before the addition, since carry and overflow of a W form come
    // from bit 31 and not from bit 63.
    uint32_t a32 = (uint32_t)a, b32 = (uint32_t)b;
    if constexpr (S) {
      uint32_t nzcv;
      s->gr[e.d] =
          SUB ? aarch64_sub_flags32(a32, b32, &nzcv) : aarch64_add_flags32(a32, b32, &nzcv);
      s->cpsr = nzcv;
    } else {
      s->gr[e.d] = (uint32_t)(SUB ? a32 - b32 : a32 + b32);
    }
  }
}

// Register 31 as the source is SP in this form, so e.n is a plain register number; e.imm already
// includes the optional shift by twelve.
template <bool SF, bool SUB, bool S>
uint64_t add_sub_immediate(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  add_sub<SF, SUB, S>(s, e, s->gr[e.n], e.imm);
  return aarch64_next(cpu, e, pc + 4, left);
}

// Shifted register operand: 0 LSL, 1 LSR, 2 ASR, 3 ROR.
template <bool SF, unsigned SHIFT>
inline uint64_t shifted(uint64_t v, unsigned amount) {
  // Amounts must be below the operand width, or the host shift is undefined. The predecoder
  // ensures this by refusing W forms whose six-bit amount is 32 or more.
  if constexpr (SF) {
    if constexpr (SHIFT == 0) return v << amount;
    if constexpr (SHIFT == 1) return v >> amount;
    if constexpr (SHIFT == 2) return (uint64_t)((int64_t)v >> amount);
    // The mask makes a rotation by zero well defined: the left shift becomes 0 instead of 64, and
    // v | v is v.
    return (v >> amount) | (v << ((64 - amount) & 63));
  } else {
    uint32_t x = (uint32_t)v;
    if constexpr (SHIFT == 0) return (uint32_t)(x << amount);
    if constexpr (SHIFT == 1) return x >> amount;
    if constexpr (SHIFT == 2) return (uint32_t)((int32_t)x >> amount);
    return (uint32_t)((x >> amount) | (x << ((32 - amount) & 31)));
  }
}

// Shifts the second operand at the width of the instruction, so that a W form of LSR or ASR does
// not pull in bits from the upper half of Xm.
template <bool SF, bool SUB, bool S, unsigned SHIFT>
uint64_t add_sub_shifted(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  add_sub<SF, SUB, S>(s, e, s->gr[e.n], shifted<SF, SHIFT>(s->gr[e.m], (unsigned)e.imm));
  return aarch64_next(cpu, e, pc + 4, left);
}

// OPC 0 is AND, 1 ORR, 2 EOR and 3 ANDS, the one that sets flags. The result is narrowed before
// the flags are taken, so the sign of a W form is bit 31.
template <bool SF, unsigned OPC>
inline void logical(State *s, const Entry &e, uint64_t a, uint64_t b) {
  uint64_t r = OPC == 1 ? a | b : OPC == 2 ? a ^ b : a & b;
  if constexpr (!SF)
    r = (uint32_t)r;
  s->gr[e.d] = r;
  if constexpr (OPC == 3)
    s->cpsr = SF ? aarch64_logic_flags64(r) : aarch64_logic_flags32((uint32_t)r);
}

template <bool SF, unsigned OPC, bool INVERT, unsigned SHIFT>
uint64_t logical_shifted(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  uint64_t b = shifted<SF, SHIFT>(s->gr[e.m], (unsigned)e.imm);
  // Inverting b in a W form also sets its upper 32 bits; logical clears them again when it narrows
  // the result.
  logical<SF, OPC>(s, e, s->gr[e.n], INVERT ? ~b : b);
  return aarch64_next(cpu, e, pc + 4, left);
}

// MOV of a register (ORR of the zero register and an unshifted Xm).
template <bool SF>
uint64_t move_register(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  s->gr[e.d] = SF ? s->gr[e.m] : (uint32_t)s->gr[e.m];
  return aarch64_next(cpu, e, pc + 4, left);
}

// The bit mask was expanded when the entry was made, so nothing of the immediate's encoding is
// left to decode here.
template <bool SF, unsigned OPC>
uint64_t logical_immediate(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  logical<SF, OPC>(s, e, s->gr[e.n], e.imm);
  return aarch64_next(cpu, e, pc + 4, left);
}

// The bitfield moves that are plain shifts and extensions.
template <bool SF>
uint64_t shift_left(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  // A W form may shift on the full 64-bit register: bits only move upwards, and the narrowing
  // below drops whatever passed bit 31.
  uint64_t r = s->gr[e.n] << e.imm;
  s->gr[e.d] = SF ? r : (uint32_t)r;
  return aarch64_next(cpu, e, pc + 4, left);
}
template <bool SF, bool SIGNED>
uint64_t shift_right(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  // Unlike the left shift, a W form must narrow before shifting, or bits of the upper half would
  // move down into the result and the sign would be taken from bit 63.
  uint64_t v = s->gr[e.n];
  if constexpr (SF)
    s->gr[e.d] = SIGNED ? (uint64_t)((int64_t)v >> e.imm) : v >> e.imm;
  else
    s->gr[e.d] = SIGNED ? (uint32_t)((int32_t)v >> e.imm) : (uint32_t)v >> e.imm;
  return aarch64_next(cpu, e, pc + 4, left);
}
// The other SBFM and UBFM forms (the extensions among them): l = e.a,
// r = e.imm as the executor makes them.
template <bool SF, bool SIGNED>
uint64_t bitfield_move(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  using U = std::conditional_t<SF, uint64_t, uint32_t>;
  using S = std::make_signed_t<U>;
  // The left shift puts the top bit of the field at the top of U, and the right shift brings it
  // down with zeros or copies of the sign. SXTB of a W register has l = r = 24: 0x12345680 becomes
  // 0x80000000 and then 0xFFFFFF80.
  U src = (U)((U)s->gr[e.n] << e.a);
  s->gr[e.d] = SIGNED ? (U)((S)src >> e.imm) : (U)(src >> e.imm);
  return aarch64_next(cpu, e, pc + 4, left);
}

// BFM (BFI, BFXIL): the field of Xn moved into Xd, whose other bits stay;
// l = e.a and r = e.m as the executor makes them, e.imm the bits kept.
template <bool SF>
uint64_t bitfield_insert(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  using U = std::conditional_t<SF, uint64_t, uint32_t>;
  U src = (U)((U)s->gr[e.n] << e.a);
  // The two shifts leave zeros around the field, so OR merges it with the kept bits. BFI of eight
  // bits at bit 8 of a W register has l = 24, r = 16 and e.imm = 0xFFFF00FF.
  s->gr[e.d] = (U)(src >> e.m) | ((U)s->gr[e.d] & (U)e.imm);
  return aarch64_next(cpu, e, pc + 4, left);
}

// The one-source forms by opcode: RBIT, REV16, REV32 (REV of a W
// register), REV, CLZ, CLS.
template <bool SF, unsigned OPC>
uint64_t data_processing_1(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  // A W source is zero-extended first, which the 64-bit steps below count on.
  uint64_t x = SF ? s->gr[e.n] : (uint32_t)s->gr[e.n], r;
  constexpr unsigned width = SF ? 64 : 32;
  if constexpr (OPC == 0) {
    r = x;
    // RBIT swaps neighbouring bits, then pairs, then nibbles, which reverses each byte; the byte
    // swap then reverses the order of the bytes. For a W register that leaves the result in the
    // upper half, so it is shifted down by 32.
    r = ((r >> 1) & 0x5555555555555555ull) | ((r & 0x5555555555555555ull) << 1);
    r = ((r >> 2) & 0x3333333333333333ull) | ((r & 0x3333333333333333ull) << 2);
    r = ((r >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((r & 0x0F0F0F0F0F0F0F0Full) << 4);
    r = __builtin_bswap64(r) >> (64 - width);
  } else if constexpr (OPC == 1) {
    r = ((x >> 8) & 0x00FF00FF00FF00FFull) | ((x & 0x00FF00FF00FF00FFull) << 8);
  } else if constexpr (OPC == 2) {
    r = SF ? (uint64_t)__builtin_bswap32((uint32_t)(x >> 32)) << 32 | __builtin_bswap32((uint32_t)x)
           : __builtin_bswap32((uint32_t)x);
  } else if constexpr (OPC == 3) {
    r = __builtin_bswap64(x);
  } else {
    // CLS counts the leading zeros of the value XOR its sign, less one.
    if constexpr (OPC == 5)
      x = (x ^ (SF ? (uint64_t)((int64_t)x >> 63) : (uint32_t)((int32_t)x >> 31))) &
          (SF ? 0x7FFFFFFFFFFFFFFFull : 0x7FFFFFFFull);
    // Zero is handled apart because __builtin_clzll is undefined for it; the result is then the
    // full width. For a W register the 32 zeros above the value are subtracted. CLS of W
    // 0xFFFFFFF0 has x = 0xF here, so 60 - 32 = 28, and one less is 27.
    r = x == 0 ? width : (unsigned)__builtin_clzll(x) - (64 - width);
    if constexpr (OPC == 5)
      r -= 1;
  }
  s->gr[e.d] = r;
  return aarch64_next(cpu, e, pc + 4, left);
}

// EXTR (ROR by an immediate when n = m); the shift is e.imm.
template <bool SF>
uint64_t extract(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  // Both sources are read before Xd is written, so Xd may be either of them.
  uint64_t m = s->gr[e.m], n = s->gr[e.n];
  unsigned lsb = (unsigned)e.imm;
  // The left shift is split in two so that lsb = 0 is valid: n << 1 << 63 gives 0, where n << 64
  // would be undefined. The W form shifts the joined 64-bit value n:m instead.
  if constexpr (SF)
    s->gr[e.d] = (m >> lsb) | ((n << 1) << (63 - lsb));
  else
    s->gr[e.d] = (uint32_t)(((n << 32) | (uint32_t)m) >> lsb);
  return aarch64_next(cpu, e, pc + 4, left);
}

// Add and subtract of an extended register: OPTION 0-3 zero-extend a
// byte, a half, a word or all of Xm, 4-7 sign-extend them; e.imm is the
// shift.
template <bool SF, bool SUB, bool S, unsigned OPTION>
uint64_t add_sub_extended(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  // The number of unused bits above the operand: 56, 48, 32 or 0 for a byte, half, word or
  // doubleword. Shifting up and then down by it extends the value, for example 0x80 to
  // 0xFFFFFFFFFFFFFF80 under option 4.
  constexpr unsigned up = 64 - (8u << (OPTION & 3));
  uint64_t m = s->gr[e.m] << up;
  m = OPTION & 4 ? (uint64_t)((int64_t)m >> up) : m >> up;
  add_sub<SF, SUB, S>(s, e, s->gr[e.n], m << e.imm);
  return aarch64_next(cpu, e, pc + 4, left);
}

// The W forms use the same 64-bit arithmetic, because the low 32 bits of a product or sum depend
// only on the low 32 bits of its inputs. Plain MUL is the case where e.a names the zero register.
template <bool SF, bool SUB>
uint64_t multiply_add(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  uint64_t p = s->gr[e.n] * s->gr[e.m];
  uint64_t r = SUB ? s->gr[e.a] - p : s->gr[e.a] + p;
  s->gr[e.d] = SF ? r : (uint32_t)r;
  return aarch64_next(cpu, e, pc + 4, left);
}

// UDIV, SDIV and the variable shifts by opcode (2, 3, 8-11).
template <bool SF, unsigned OPC>
uint64_t data_processing_2(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  using U = std::conditional_t<SF, uint64_t, uint32_t>;
  using S = std::make_signed_t<U>;
  constexpr unsigned top = SF ? 63 : 31;
  // Narrowing here gives the W forms 32-bit division, sign and shifts. Division by zero yields 0,
  // as the architecture defines, instead of trapping on the host. A signed divisor of -1 becomes a
  // negation, since the host division of the most negative value by -1 overflows; the negation
  // wraps back to that same value. Variable shift amounts are taken modulo the width.
  U a = (U)s->gr[e.n], b = (U)s->gr[e.m], r;
  if constexpr (OPC == 2)
    r = b == 0 ? 0 : a / b;
  else if constexpr (OPC == 3)
    r = b == 0 ? 0 : (S)b == -1 ? (U)(0 - a) : (U)((S)a / (S)b);
  else if constexpr (OPC == 8)
    r = a << (b & top);
  else if constexpr (OPC == 9)
    r = a >> (b & top);
  else if constexpr (OPC == 10)
    r = (U)((S)a >> (b & top));
  else
    r = (U)((a >> (b & top)) | (a << ((0 - b) & top)));
  s->gr[e.d] = r;
  return aarch64_next(cpu, e, pc + 4, left);
}

// The long multiplies: SMADDL, SMSUBL, UMADDL, UMSUBL by OP31 (1, 5) and
// SUB; SMULH and UMULH (2, 6).
template <unsigned OP31, bool SUB>
uint64_t multiply_long(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  uint64_t n = s->gr[e.n], m = s->gr[e.m], r;
  if constexpr (OP31 == 2) {
    // The high halves need the full 128-bit product; widening one factor before the multiplication
    // is what provides it.
    r = (uint64_t)(((__int128)(int64_t)n * (int64_t)m) >> 64);
  } else if constexpr (OP31 == 6) {
    r = (uint64_t)(((unsigned __int128)n * m) >> 64);
  } else {
    // Only the low words of Xn and Xm take part, sign- or zero-extended, so their 64-bit product
    // cannot overflow; the accumulation below wraps.
    uint64_t p = OP31 == 1 ? (uint64_t)((int64_t)(int32_t)n * (int64_t)(int32_t)m)
                           : (uint64_t)(uint32_t)n * (uint32_t)m;
    r = SUB ? s->gr[e.a] - p : s->gr[e.a] + p;
  }
  s->gr[e.d] = r;
  return aarch64_next(cpu, e, pc + 4, left);
}

// The condition is part of the routine, so the test is a constant bit
// mask, not a table look-up.
template <unsigned COND>
inline bool holds(const State *s) {
  // Conditions 14 and 15 both always hold, so the flags are not read.
  if constexpr (COND >= 14)
    return true;
  // The mask has one bit for each of the sixteen NZCV values, set where the condition holds. With
  // only Z set the flags are 4, so EQ tests bit 4 of its mask.
  return (aarch64_condition_mask(COND) >> (s->cpsr & 15)) & 1;
}

// A table of ROUTINE<COND> for the sixteen conditions.
template <template <unsigned> class R, unsigned... C>
constexpr std::array<Routine, 16> by_condition(std::integer_sequence<unsigned, C...>) {
  return {R<C>::routine...};
}
constexpr auto seq_conditions = std::make_integer_sequence<unsigned, 16>{};

// CSEL, CSINC, CSINV, CSNEG by op:op2; the guest's condition picks a
// value, not a host branch.
template <bool SF, unsigned OP, unsigned COND>
uint64_t conditional_select(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  uint64_t m = s->gr[e.m];
  // CSNEG's 0 - m and CSINC's m + 1 wrap. CSET is CSINC with both sources the zero register and
  // the condition inverted, so its other value is 0 + 1 = 1.
  uint64_t other = OP == 0 ? m : OP == 1 ? m + 1 : OP == 2 ? ~m : 0 - m;
  uint64_t r = holds<COND>(s) ? s->gr[e.n] : other;
  s->gr[e.d] = SF ? r : (uint32_t)r;
  return aarch64_next(cpu, e, pc + 4, left);
}

// CCMP and CCMN; a holds the flags when the condition fails and, for the
// immediate form, m the operand itself.
template <bool SF, bool SUB, bool IMM, unsigned COND>
uint64_t conditional_compare(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  // The immediate is in the field that otherwise holds a register slot, so the predecoder and this
  // flag have to agree.
  uint64_t a = s->gr[e.n], b = IMM ? e.m : s->gr[e.m];
  uint32_t nzcv;
  if constexpr (SF)
    SUB ? aarch64_sub_flags64(a, b, &nzcv) : aarch64_add_flags64(a, b, &nzcv);
  else
    SUB ? aarch64_sub_flags32((uint32_t)a, (uint32_t)b, &nzcv)
        : aarch64_add_flags32((uint32_t)a, (uint32_t)b, &nzcv);
  // The condition is tested on the old flags, which is why the comparison goes to a local and cpsr
  // is written last.
  s->cpsr = holds<COND>(s) ? nzcv : e.a;
  return aarch64_next(cpu, e, pc + 4, left);
}

// ---- branches -------------------------------------------------------------

// Targets are offsets from PC, so that an entry fits every PC of its slot.
uint64_t branch(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  // The offset is sign-extended to 64 bits, so a backward branch works by wrap-around: an offset
  // of -4 takes PC 0x1000 to 0xFFC.
  return aarch64_jump(cpu, pc + e.imm, left);
}

uint64_t branch_link(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  s->gr[30] = pc + 4;
  return aarch64_jump(cpu, pc + e.imm, left);
}

// An untaken branch also goes through aarch64_jump, with an offset of 4.
template <unsigned COND>
uint64_t branch_conditional(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  return aarch64_jump(cpu, pc + (holds<COND>(s) ? e.imm : 4), left);
}

// CBZ and CBNZ: the register under test is in e.d because the encoding keeps it in the low five
// bits; nothing is written. The W forms ignore its upper half.
template <bool SF, bool NONZERO>
uint64_t compare_branch(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  uint64_t v = SF ? s->gr[e.d] : (uint32_t)s->gr[e.d];
  return aarch64_jump(cpu, pc + (((v != 0) == NONZERO) ? e.imm : 4), left);
}

// TBZ and TBNZ: e.a is the bit number, 0 to 63, and the register under test is again in e.d.
template <bool NONZERO>
uint64_t test_branch(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  return aarch64_jump(cpu, pc + ((((s->gr[e.d] >> e.a) & 1) == NONZERO) ? e.imm : 4), left);
}

uint64_t branch_register(sim_processor *cpu, const Entry &e, uint64_t, uint32_t left) {
  State *s = aarch64_regs(cpu);
  return aarch64_jump(cpu, s->gr[e.n], left);
}

uint64_t branch_link_register(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  // The target is read before the link register is written; with BLR X30 the other order would
  // jump to the return address.
  uint64_t target = s->gr[e.n];
  s->gr[30] = pc + 4;
  return aarch64_jump(cpu, target, left);
}

// ---- routine tables ---------------------------------------------------------

template <unsigned... I>
constexpr std::array<Routine, sizeof...(I)> add_sub_immediate_table(
    std::integer_sequence<unsigned, I...>) {
  // The index is sf:op:S, which the predecoder forms from bit 31 and bits 30:29.
  return {add_sub_immediate<(I >> 2) & 1, (I >> 1) & 1, I & 1>...};
}
template <unsigned... I>
constexpr std::array<Routine, sizeof...(I)> add_sub_shifted_table(
    std::integer_sequence<unsigned, I...>) {
  // Index sf:op:S:shift, shift < 3.
  return {add_sub_shifted<(I >> 4) & 1, (I >> 3) & 1, (I >> 2) & 1, (I & 3) % 3>...};
}
template <unsigned... I>
constexpr std::array<Routine, sizeof...(I)> add_sub_extended_table(
    std::integer_sequence<unsigned, I...>) {
  // Index sf:op:S:option.
  return {add_sub_extended<(I >> 5) & 1, (I >> 4) & 1, (I >> 3) & 1, I & 7>...};
}
template <unsigned... I>
constexpr std::array<Routine, sizeof...(I)> logical_shifted_table(
    std::integer_sequence<unsigned, I...>) {
  // Index sf:opc:N:shift.
  return {logical_shifted<(I >> 5) & 1, (I >> 3) & 3, (I >> 2) & 1, I & 3>...};
}
template <unsigned... I>
constexpr std::array<Routine, sizeof...(I)> logical_immediate_table(
    std::integer_sequence<unsigned, I...>) {
  // The index is sf:opc.
  return {logical_immediate<(I >> 2) & 1, I & 3>...};
}
template <unsigned... I>
constexpr std::array<Routine, sizeof...(I)> select_table(std::integer_sequence<unsigned, I...>) {
  // Index sf:op:op2:cond.
  return {conditional_select<(I >> 6) & 1, (I >> 4) & 3, I & 15>...};
}
template <unsigned... I>
constexpr std::array<Routine, sizeof...(I)> compare_table(std::integer_sequence<unsigned, I...>) {
  // Index sf:op:imm:cond.
  return {conditional_compare<(I >> 6) & 1, (I >> 5) & 1, (I >> 4) & 1, I & 15>...};
}
// by_condition takes a class template, and a function template cannot be passed as one, so this
// struct wraps the routine.
template <unsigned C> struct Conditional { static constexpr Routine routine = branch_conditional<C>; };


// Data processing with an immediate (bits 28:26 = 100).
Routine predecode_dp_immediate(Entry &e, uint32_t w) {
  bool sf = w >> 31;
  unsigned rd = w & 31, rn = bits(w, 9, 5);
  switch (bits(w, 25, 23)) {
  case 0:
  case 1: {  // ADR, ADRP
    // The low two bits of the offset sit apart in bits 30:29. ADRP then scales the signed 21-bit
    // value by 4096.
    int64_t imm = aarch64_sext(bits(w, 23, 5) << 2 | bits(w, 30, 29), 21);
    e.d = zr_slot(rd);
    e.imm = sf ? (uint64_t)(imm << 12) : (uint64_t)imm;
    return sf ? set_pc_relative<true> : set_pc_relative<false>;
  }
  case 2: {  // add/subtract, immediate
    static constexpr auto table = add_sub_immediate_table(std::make_integer_sequence<unsigned, 8>{});
    bool s = bits(w, 29, 29);
    // Register 31 as the destination is SP for ADD and SUB but the zero register for ADDS and
    // SUBS, hence CMP.
    e.d = s ? zr_slot(rd) : rd;
    e.n = rn;
    // Bit 22 shifts the twelve-bit immediate left by twelve: 1 becomes 0x1000.
    e.imm = (uint64_t)bits(w, 21, 10) << (bits(w, 22, 22) * 12);
    return table[sf << 2 | bits(w, 30, 29)];
  }
  case 4: {  // logical, immediate
    unsigned nrs = bits(w, 22, 10);
    uint64_t imm = aarch64_logical_immediate_table[nrs];
    // A zero table entry marks an encoding with no valid mask, as a logical immediate can never be
    // zero; a W form must also have the top bit of nrs clear. Either case goes to the executor.
    if (imm == 0 || (!sf && (nrs >> 12)))
      return nullptr;
    static constexpr auto table = logical_immediate_table(std::make_integer_sequence<unsigned, 8>{});
    unsigned opc = bits(w, 30, 29);
    e.d = opc == 3 ? zr_slot(rd) : rd;
    e.n = zr_slot(rn);
    e.imm = sf ? imm : (uint32_t)imm;
    return table[sf << 2 | opc];
  }
  case 5: {  // move wide
    unsigned opc = bits(w, 30, 29), hw = bits(w, 22, 21);
    // A W register has only two sixteen-bit positions, so hw of 2 or 3 is left to the executor, as
    // is the unallocated opc 1.
    if (opc == 1 || (!sf && hw >= 2))
      return nullptr;
    uint64_t imm = (uint64_t)bits(w, 20, 5) << (16 * hw);
    e.d = zr_slot(rd);
    if (opc == 3) {
      e.imm = imm;
      e.a = (uint8_t)(16 * hw);
      return sf ? move_keep<true> : move_keep<false>;
    }
    // The inversion covers the whole register, and a W result is then cut to 32 bits: MOVN W0, #0
    // stores 0xFFFFFFFF.
    e.imm = opc == 2 ? imm : ~imm;  // MOVZ, else MOVN
    if (!sf)
      e.imm = (uint32_t)e.imm;
    return set_constant;
  }
  case 6: {  // bitfield
    unsigned opc = bits(w, 30, 29), immr = bits(w, 21, 16), imms = bits(w, 15, 10);
    unsigned top = sf ? 63 : 31;
    if (bits(w, 22, 22) != (unsigned)sf || opc > 2 || immr > top || imms > top)
      return nullptr;
    e.d = zr_slot(rd);
    e.n = zr_slot(rn);
    if (opc == 1) {
      // l brings bit imms to the top, and r is the way back down, reduced modulo the width. BFXIL
      // of bits 11:4 of a W register has immr = 4 and imms = 11, so l = 20 and r = 24.
      unsigned l = top - imms, r = (immr - imms - 1) & top;
      e.a = (uint8_t)l;
      e.m = (uint8_t)r;
      e.imm = sf ? ~((~0ull << l) >> r) : (uint32_t)~((~0u << l) >> r);
      return sf ? bitfield_insert<true> : bitfield_insert<false>;
    }
    bool sign = opc == 0;
    // A field that ends at the top bit needs no left shift: this is LSR or ASR by immr.
    if (imms == top) {
      e.imm = immr;
      return sign ? (sf ? shift_right<true, true> : shift_right<false, true>)
                  : (sf ? shift_right<true, false> : shift_right<false, false>);
    }
    // This is LSL. W LSL by 4 is encoded with immr = 28 and imms = 27, and 31 - 27 gives the shift
    // back. The general form below would have r = 0 here.
    if (!sign && imms + 1 == immr) {
      e.imm = top - imms;
      return sf ? shift_left<true> : shift_left<false>;
    }
    e.a = (uint8_t)(top - imms);
    e.imm = (immr - imms - 1) & top;
    return sign ? (sf ? bitfield_move<true, true> : bitfield_move<false, true>)
                : (sf ? bitfield_move<true, false> : bitfield_move<false, false>);
  }
  case 7: {  // extract, as the executor takes it: bits 31:29 are 000 or 100
    unsigned lsb = bits(w, 15, 10), top = bits(w, 31, 29);
    if (sf != (bool)bits(w, 22, 22) || (!sf && (lsb & 0x20)) || (top != 0 && top != 4))
      return nullptr;
    e.d = zr_slot(rd);
    e.n = zr_slot(rn);
    e.m = zr_slot(bits(w, 20, 16));
    e.imm = lsb;
    return sf ? extract<true> : extract<false>;
  }
  default:
    return nullptr;
  }
}

// Data processing with registers (bits 27:25 = 101).
Routine predecode_dp_register(Entry &e, uint32_t w) {
  bool sf = w >> 31;
  unsigned rd = w & 31, rn = bits(w, 9, 5), rm = bits(w, 20, 16);
  // Register 31 is taken as the zero register throughout this group; the extended add and subtract
  // and the immediate compare replace the fields where that is wrong.
  e.d = zr_slot(rd);
  e.n = zr_slot(rn);
  e.m = zr_slot(rm);
  unsigned op28_21 = bits(w, 28, 21);
  if ((op28_21 & 0xF8) == 0x50) {  // logical, shifted register
    unsigned imm6 = bits(w, 15, 10);
    if (!sf && imm6 >= 32)
      return nullptr;
    static constexpr auto table = logical_shifted_table(std::make_integer_sequence<unsigned, 64>{});
    e.imm = imm6;
    // Matches ORR with the zero register as Xn, no inversion and no shift, for either width. The
    // test comes before the table look-up, which would otherwise return the general form.
    if ((w & 0x7FE0FFE0) == 0x2A0003E0)  // MOV
      return sf ? move_register<true> : move_register<false>;
    return table[sf << 5 | bits(w, 30, 29) << 3 | bits(w, 21, 21) << 2 | bits(w, 23, 22)];
  }
  if ((op28_21 & 0xF9) == 0x58) {  // add/subtract, shifted register
    unsigned shift = bits(w, 23, 22), imm6 = bits(w, 15, 10);
    if (shift == 3 || (!sf && imm6 >= 32))
      return nullptr;
    static constexpr auto table = add_sub_shifted_table(std::make_integer_sequence<unsigned, 32>{});
    e.imm = imm6;
    return table[sf << 4 | bits(w, 30, 29) << 2 | shift];
  }
  if ((op28_21 & 0xF9) == 0x59) {  // add/subtract, extended register
    unsigned imm3 = bits(w, 12, 10);
    if (imm3 > 4)
      return nullptr;
    static constexpr auto table = add_sub_extended_table(std::make_integer_sequence<unsigned, 64>{});
    bool s = bits(w, 29, 29);
    e.d = s ? zr_slot(rd) : rd;  // SP unless the flags are set
    e.n = rn;                    // SP
    e.imm = imm3;
    return table[sf << 5 | bits(w, 30, 29) << 3 | bits(w, 15, 13)];
  }
  if (op28_21 == 0xD4 && !bits(w, 29, 29) && !bits(w, 11, 11)) {  // conditional select
    static constexpr auto table = select_table(std::make_integer_sequence<unsigned, 128>{});
    return table[(sf << 2 | bits(w, 30, 30) << 1 | bits(w, 10, 10)) << 4 | bits(w, 15, 12)];
  }
  if (op28_21 == 0xD2 && bits(w, 29, 29) && !bits(w, 10, 10) && !bits(w, 4, 4)) {
    // conditional compare
    static constexpr auto table = compare_table(std::make_integer_sequence<unsigned, 128>{});
    bool imm = bits(w, 11, 11);
    // Here the field is a number and not a register, so 31 must stay 31 instead of becoming the
    // zero slot.
    if (imm)
      e.m = (uint8_t)rm;
    e.a = (uint8_t)(w & 15);
    return table[(sf << 2 | bits(w, 30, 30) << 1 | imm) << 4 | bits(w, 15, 12)];
  }
  if ((w & 0x7FE0C000) == 0x1AC00000) {  // two sources, S clear
    static constexpr Routine table[2][12] = {
        {nullptr, nullptr, data_processing_2<false, 2>, data_processing_2<false, 3>, nullptr,
         nullptr, nullptr, nullptr, data_processing_2<false, 8>, data_processing_2<false, 9>,
         data_processing_2<false, 10>, data_processing_2<false, 11>},
        {nullptr, nullptr, data_processing_2<true, 2>, data_processing_2<true, 3>, nullptr,
         nullptr, nullptr, nullptr, data_processing_2<true, 8>, data_processing_2<true, 9>,
         data_processing_2<true, 10>, data_processing_2<true, 11>}};
    unsigned opcode = bits(w, 15, 10);
    // Opcodes without a routine are null in the table or lie beyond its end, so they reach the
    // generic executor.
    return opcode < 12 ? table[sf][opcode] : nullptr;
  }
  if ((w & 0x7FFFE000) == 0x5AC00000) {  // one source
    // REV of a whole doubleword exists only for X registers, so its W entry is null.
    static constexpr Routine table[2][6] = {
        {data_processing_1<false, 0>, data_processing_1<false, 1>, data_processing_1<false, 2>,
         nullptr, data_processing_1<false, 4>, data_processing_1<false, 5>},
        {data_processing_1<true, 0>, data_processing_1<true, 1>, data_processing_1<true, 2>,
         data_processing_1<true, 3>, data_processing_1<true, 4>, data_processing_1<true, 5>}};
    unsigned opcode = bits(w, 12, 10);
    return opcode < 6 ? table[sf][opcode] : nullptr;
  }
  if ((w & 0xFF600000) == 0x9B200000) {  // SMADDL, SMSUBL, UMADDL, UMSUBL
    e.a = zr_slot(bits(w, 14, 10));
    bool sub = bits(w, 15, 15), is_unsigned = bits(w, 23, 23);
    return is_unsigned ? (sub ? multiply_long<5, true> : multiply_long<5, false>)
                       : (sub ? multiply_long<1, true> : multiply_long<1, false>);
  }
  if ((w & 0xFF60FC00) == 0x9B407C00)  // SMULH, UMULH
    return bits(w, 23, 23) ? multiply_long<6, false> : multiply_long<2, false>;
  if ((w & 0x7FE00000) == 0x1B000000) {  // MADD, MSUB
    e.a = zr_slot(bits(w, 14, 10));
    bool sub = bits(w, 15, 15);
    return sf ? (sub ? multiply_add<true, true> : multiply_add<true, false>)
              : (sub ? multiply_add<false, true> : multiply_add<false, false>);
  }
  return nullptr;
}

// Offsets count instructions, so each is sign-extended from its field width and multiplied by
// four. A 26-bit field of 0x3FFFFFF is -1 and gives an offset of -4.
Routine predecode_branch(Entry &e, uint32_t w) {
  if ((w & 0x7C000000) == 0x14000000) {  // B, BL
    e.imm = (uint64_t)(aarch64_sext(w & 0x3FFFFFF, 26) * 4);
    return (w >> 31) ? branch_link : branch;
  }
  if ((w & 0xFF000010) == 0x54000000) {  // B.cond
    static constexpr auto table = by_condition<Conditional>(seq_conditions);
    e.imm = (uint64_t)(aarch64_sext(bits(w, 23, 5), 19) * 4);
    return table[w & 15];
  }
  if ((w & 0x7E000000) == 0x34000000) {  // CBZ, CBNZ
    e.imm = (uint64_t)(aarch64_sext(bits(w, 23, 5), 19) * 4);
    e.d = zr_slot(w & 31);
    bool sf = w >> 31, nonzero = bits(w, 24, 24);
    return sf ? (nonzero ? compare_branch<true, true> : compare_branch<true, false>)
              : (nonzero ? compare_branch<false, true> : compare_branch<false, false>);
  }
  if ((w & 0x7E000000) == 0x36000000) {  // TBZ, TBNZ
    e.imm = (uint64_t)(aarch64_sext(bits(w, 18, 5), 14) * 4);
    e.d = zr_slot(w & 31);
    // The bit number is split in the word: bit 31 is its top bit, followed by bits 23:19.
    e.a = (uint8_t)(bits(w, 31, 31) << 5 | bits(w, 23, 19));
    return bits(w, 24, 24) ? test_branch<true> : test_branch<false>;
  }
  // Blanks out the register field so that the indirect branches can be compared as whole words;
  // another set bit elsewhere leaves the word to the executor.
  uint32_t reg = w & 0xFFFFFC1F;
  e.n = zr_slot(bits(w, 9, 5));
  if (reg == 0xD61F0000 || reg == 0xD65F0000)  // BR, RET
    return branch_register;
  if (reg == 0xD63F0000)  // BLR
    return branch_link_register;
  return nullptr;
}

}  // namespace

// Fills e for the word w, including e.run in every case. Nothing here depends on the PC or on
// register contents, so the entry can be run again as long as the word is the same.
void aarch64_predecode(aarch64_decoded &e, uint32_t w) {
  e.word = w;
  // The predecoders set only the fields their routine reads, so the clearing keeps values of an
  // earlier word from remaining in a reused entry.
  e.d = e.n = e.m = e.a = 0;
  e.imm = 0;
  Routine r = nullptr;
  switch (aarch64_bits(w, 28, 25)) {
  case 0x8:
  case 0x9: r = predecode_dp_immediate(e, w); break;
  case 0x5:
  case 0xD: r = predecode_dp_register(e, w); break;
  case 0xA:
  case 0xB: r = predecode_branch(e, w); break;
  case 0x4:
  case 0x6:
  case 0xC:
  case 0xE: r = aarch64_predecode_load_store(e, w); break;
  case 0x7: r = aarch64_predecode_simd(e, w); break;
  case 0xF: r = aarch64_predecode_fp_scalar(e, w); break;
  default: break;
  }
  if (r != nullptr) {
    e.run = r;
    return;
  }
  // The pseudo-instructions, system instructions and semihosting may read
  // the time or schedule; the other groups reach the core only through
  // the memory windows, whose misses settle for themselves.
  unsigned group = aarch64_bits(w, 28, 25);
  e.run = group <= 0x3 || group == 0xA || group == 0xB ? aarch64_run_generic_settled
                                                       : aarch64_run_generic;
}
