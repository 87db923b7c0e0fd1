// Pairs of words the predecoded walk runs as one entry: a SUBS (or CMP)
// of an immediate or a register followed by a B.cond, the end of most
// compiled loops.  The entry counts two ticks; with a single tick left
// in the batch it runs the SUBS alone and ends the walk there, as two
// entries would.  The entry depends on the word after its own, so a
// store to that word drops it too (aarch64-shadow.cc).
#define AARCH64_UNTRACED 1
#include "aarch64/aarch64-predecode-forms.h"

#include <array>
#include <utility>

#include "aarch64/aarch64-decode.h"

namespace {

using namespace aarch64_forms;

// IMM: the operand is the low half of e.imm and the branch offset (from
// the SUBS) its high half; else the operand is Xm shifted left by e.a and
// the offset all of e.imm.  WRITE clear: the result goes to the zero
// register.
template <bool SF, bool IMM, bool WRITE, unsigned COND>
uint64_t compare_branch(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  uint64_t a = s->gr[e.n];
  uint64_t b = IMM ? (uint32_t)e.imm : s->gr[e.m] << e.a;
  int64_t offset = IMM ? (int64_t)e.imm >> 32 : (int64_t)e.imm;
  uint32_t nzcv;
  uint64_t r = SF ? aarch64_sub_flags64(a, b, &nzcv)
                  : aarch64_sub_flags32((uint32_t)a, (uint32_t)b, &nzcv);
  if constexpr (WRITE)
    s->gr[e.d] = r;
  s->cpsr = nzcv;
  if (left < 2) [[unlikely]] {
    aarch64_ticks_out(0);
    return pc + 4;
  }
  return aarch64_jump(cpu, pc + (holds<COND>(s) ? (uint64_t)offset : 8), left - 1);
}

template <unsigned... I>
constexpr std::array<Routine, sizeof...(I)> compare_branch_table(
    std::integer_sequence<unsigned, I...>) {
  // Index sf:imm:write:cond.
  return {compare_branch<(I >> 6) & 1, (I >> 5) & 1, (I >> 4) & 1, I & 15>...};
}

}  // namespace

Routine aarch64_predecode_compare_branch(Entry &e, uint32_t w, uint32_t next) {
  if ((next & 0xFF000010) != 0x54000000)  // B.cond
    return nullptr;
  static constexpr auto table = compare_branch_table(std::make_integer_sequence<unsigned, 128>{});
  bool sf = w >> 31, imm;
  unsigned rd = w & 31, rn = bits(w, 9, 5);
  // The branch is taken from the word after the SUBS.
  int64_t offset = aarch64_sext(bits(next, 23, 5), 19) * 4 + 4;
  if ((w & 0x7F800000) == 0x71000000) {  // SUBS (immediate): Rn may be SP
    imm = true;
    e.n = (uint8_t)rn;
    e.imm = (uint64_t)bits(w, 21, 10) << (bits(w, 22, 22) * 12) | (uint64_t)offset << 32;
  } else if ((w & 0x7FE00000) == 0x6B000000 && (sf || bits(w, 15, 10) < 32)) {
    // SUBS (shifted register, LSL)
    imm = false;
    e.n = zr_slot(rn);
    e.m = zr_slot(bits(w, 20, 16));
    e.a = (uint8_t)bits(w, 15, 10);
    e.imm = (uint64_t)offset;
  } else {
    return nullptr;
  }
  e.d = (uint8_t)rd;
  return table[sf << 6 | imm << 5 | (rd != 31) << 4 | (next & 15)];
}
