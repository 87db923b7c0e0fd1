// Host code for straight runs of guest code (see aarch64-native.h): an
// x86-64 encoder for the few host forms needed, the translation of each
// supported guest form, and the making of a routine for a run (its code
// cache is aarch64-native-cache.cc).  A routine made here has the
// signature of every entry routine (cpu in rdi, the PC in rdx, the
// batch's count in ecx; it never reads the entry in rsi) and never calls
// out: it leaves by a jump to the next routine, to the dispatcher or to
// the entry's own routine.  It is made for one PC, so rdx is known and
// serves as scratch beside rax and r8-r11; rsi points into the register
// block, where the guest registers live but for the few the routine keeps
// in the host's callee-saved registers (saved on entry, restored and
// written back on every way out); ecx keeps the count.
#define AARCH64_UNTRACED 1
#include "aarch64/aarch64-native.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "aarch64/aarch64-decode.h"
#include "aarch64/aarch64-dp-immediate.h"
#include "aarch64/aarch64-memory.h"
#include "aarch64/aarch64-native-x86.h"
#include "aarch64/aarch64-predecode-forms.h"

#include "aarch64/aarch64-native-cache.h"
#include "objfile/qel-error.h"

bool aarch64_native_enabled = true;

namespace {

#ifdef AARCH64_NATIVE_HOST

// The longest run made into one routine.  Chosen by measurement on the
// large-code benchmarks: 32 and 64 ran alike, 128 and 256 ran the 16
// functions 64 KiB apart a third slower.
constexpr unsigned max_run = 64;
// A run stops before an instruction once its body is this long; no
// translation of one instruction is longer than 256 bytes, nor are all the
// exits of a run together longer than 2 KiB, which bounds a routine, so
// that the room for it is known before anything is encoded.
constexpr size_t body_budget = max_run * 160;
constexpr size_t routine_bound = body_budget + 256 + 2048;
// Per index of a run, where its exit is, and the jumps of the exits in
// its middle (scratch of the compile).
std::vector<size_t> exit_places, middle_exits;
std::vector<std::pair<size_t, uint64_t>> link_places;

using namespace aarch64_native_x86;


const int32_t gr_offset =
    (int32_t)(offsetof(sim_processor, registers) + offsetof(aarch64_register_state, gr));
const int32_t cpsr_offset =
    (int32_t)(offsetof(sim_processor, registers) + offsetof(aarch64_register_state, cpsr));
constexpr int32_t gr(unsigned slot) { return (int32_t)(slot * 8); }

// The instruction word at ADDRESS of the host's copy of guest memory.
uint32_t guest_word(const uint8_t *host, uint64_t address) {
  uint32_t w;
  std::memcpy(&w, host + address, 4);
  return sim_endian_from_little_4(w);
}

// The translation of one run: the code, and per guest instruction the
// jumps that leave before it.
struct Translation {
  Code c;
  std::vector<std::pair<size_t, unsigned>> exits;  // rel32 end, index
  // Branches leaving the run elsewhere than the next PC: rel32 end, the
  // count of the run and the target (in RAX when `dynamic`).
  struct Far {
    size_t end;
    uint64_t target;
    bool dynamic;
  };
  std::vector<Far> far;
  bool flags_of_sub = false;  // the x86 flags are those of the last SUBS
  const uint8_t *base = nullptr;  // where the code will be placed
  // Guest registers kept in host registers (saved by the callee in the
  // host's convention, so saved and restored around the routine) from the
  // routine's start to each of its ways out; -1 for one kept in the block.
  int cached[AARCH64_GR_SLOTS];
  std::vector<std::pair<unsigned, unsigned>> kept;  // slot, host register
  bool written[AARCH64_GR_SLOTS];
  // The code that stores NZCV, per instruction that writes all of it; the
  // instructions that read the stored NZCV; the instruction translated.
  struct FlagWrite {
    unsigned index;
    size_t start, end;
  };
  std::vector<FlagWrite> flag_writes;
  uint8_t reads_flags[max_run + 1];
  unsigned current = 0;
  std::vector<uint8_t> exit_marks, write_marks;

  void reset(const uint8_t *at) {
    c.b.clear();
    // Operands in the register block through RSI, at its 17th register,
    // so that every register is a one-byte displacement away.
    c.state_base = RSI;
    c.state_bias = gr_offset + 128;
    exits.clear();
    far.clear();
    flags_of_sub = false;
    base = at;
    for (unsigned i = 0; i < AARCH64_GR_SLOTS; i++) {
      cached[i] = -1;
      written[i] = false;
    }
    kept.clear();
    flag_writes.clear();
    for (uint8_t &r : reads_flags)
      r = 0;
    current = 0;
  }
  // Picks the registers to keep for the run from PC: those named at least
  // three times in its words, the most named first.  Keeping one costs a
  // load, a store, a push and a pop per pass; measured on the large-code
  // and integer benchmarks, a floor of two ran up to a quarter slower
  // than three, and five no faster.
  void choose_kept(const uint8_t *host, uint64_t pc, uint64_t low, uint64_t size);
  // Saves the host registers and loads the kept guest registers.
  void enter_kept() {
    for (auto [slot, reg] : kept)
      c.push(reg);
    for (auto [slot, reg] : kept)
      c.load(true, reg, gr_offset + gr(slot));
  }
  // Writes the kept guest registers back and restores the host's.
  void leave_kept() {
    for (auto [slot, reg] : kept)
      if (written[slot])
        c.store(true, reg, gr_offset + gr(slot));
    for (size_t i = kept.size(); i-- > 0;)
      c.pop(kept[i].second);
  }
  // rel32 jumps to places outside the code, once it is at `base`.
  void jump_to(const uint8_t *target) { point(c.jmp(), target); }
  void jump_if(Cc cc, const uint8_t *target) { point(c.jcc(cc), target); }
  void point(size_t end, const uint8_t *target) {
    int64_t rel = target - (base + end);
    QEL_ASSERT(rel == (int32_t)rel);
    int32_t r = (int32_t)rel;
    std::memcpy(&c.b[end - 4], &r, 4);
  }
  // RDX = V, in the shorter form when it fits.
  void set_rdx(uint64_t v) {
    if (v >> 32 == 0)
      c.mov_imm32(RDX, (uint32_t)v);
    else
      c.movabs(RDX, v);
  }

  void load_reg(bool w, unsigned dst, unsigned slot) {
    if (slot == AARCH64_ZERO_SLOT)
      c.zero(dst);
    else if (cached[slot] >= 0)
      c.mov(w, dst, (unsigned)cached[slot]);
    else
      c.load(w, dst, gr_offset + gr(slot));
  }
  void store_reg(unsigned src, unsigned slot) {
    if (slot == AARCH64_ZERO_SLOT)
      return;
    if (cached[slot] >= 0) {
      c.mov(true, (unsigned)cached[slot], src);
      written[slot] = true;
    } else {
      c.store(true, src, gr_offset + gr(slot));
    }
  }
  // The end of the multiply-adds: the product in RAX added to the
  // register in RA, or subtracted from it, into D.
  void accumulate(bool sub, bool w, unsigned ra, unsigned d) {
    load_reg(w, R8, ra);
    if (sub) {
      c.alu(SUB, w, R8, RAX);
      store_reg(R8, d);
    } else {
      c.alu(ADD, w, RAX, R8);
      store_reg(RAX, d);
    }
  }
  // DST = DST OP the register in SLOT, the operand read from the block.
  void alu_slot(Alu op, bool w, unsigned dst, unsigned slot) {
    if (slot == AARCH64_ZERO_SLOT) {
      c.zero(R8);
      c.alu(op, w, dst, R8);
    } else if (cached[slot] >= 0) {
      c.alu(op, w, dst, (unsigned)cached[slot]);
    } else {
      c.state(w, {op * 8 + 3}, dst, gr_offset + gr(slot));
    }
  }
  // NZCV of the flags the x86 add or sub just set (C inverted for sub);
  // the x86 flags stay as they are, for a B.cond that follows.
  void arithmetic_flags(bool sub, bool store = true) {
    flags_of_sub = sub;
    size_t start = c.b.size();
    c.setcc(CC_O, R11);
    c.setcc(sub ? CC_AE : CC_B, R10);
    c.setcc(CC_E, R9);
    c.setcc(CC_S, R8);
    c.movzx8(R8, R8);
    c.movzx8(R9, R9);
    c.movzx8(R10, R10);
    c.movzx8(R11, R11);
    c.lea_index(R8, R11, R8, 3);
    c.lea_index(R8, R8, R9, 2);
    c.lea_index(R8, R8, R10, 1);
    if (store) {
      c.store(false, R8, cpsr_offset);
      flag_writes.push_back({current, start, c.b.size()});
    }
  }
  // NZCV of a logical result (C and V clear) from the x86 flags.
  void logical_flags() {
    size_t start = c.b.size();
    c.setcc(CC_E, R9);
    c.setcc(CC_S, R8);
    c.movzx8(R8, R8);
    c.movzx8(R9, R9);
    c.lea_index(R8, R9, R8, 1);
    c.shift(SHL, false, R8, 2);
    c.store(false, R8, cpsr_offset);
    flag_writes.push_back({current, start, c.b.size()});
  }
  // R9 = the stored NZCV, for a form that reads it.
  void read_flags() {
    reads_flags[current] = 1;
    c.load(false, R9, cpsr_offset);
  }
  // Jumps over the code that makes and stores NZCV where nothing can see
  // it: the next instruction of the run that writes all of NZCV comes
  // before any that reads it and before any way out (an exit before an
  // instruction, or the end of the run after its N instructions).
  void drop_unseen_flags(unsigned n) {
    std::vector<uint8_t> &leaves = exit_marks;
    leaves.assign(n + 1, 0);
    for (auto [end, index] : exits)
      leaves[index] = 1;
    std::vector<uint8_t> &writes = write_marks;
    writes.assign(n + 1, 0);
    for (const FlagWrite &f : flag_writes)
      writes[f.index] = 1;
    for (const FlagWrite &f : flag_writes) {
      bool unseen = false;
      for (unsigned k = f.index + 1; k < n && !leaves[k] && !reads_flags[k]; k++)
        if (writes[k]) {
          unseen = true;
          break;
        }
      size_t skip = f.end - f.start - 2;
      if (unseen && skip < 128) {
        c.b[f.start] = 0xEB;  // jmp rel8
        c.b[f.start + 1] = (uint8_t)skip;
      }
    }
  }
  void exit_if(Cc cc, unsigned index) { exits.push_back({c.jcc(cc), index}); }
  // R9 = the 32-bit guest address in RAX and R10 = &WINDOW when an access
  // there (and STEP bytes above, unless STEP is 0) lies in the window,
  // else the exit before instruction INDEX.
  void window_address(const aarch64_memory_window &window, unsigned index, unsigned step) {
    c.mov(false, R9, RAX);
    c.movabs(R10, (uint64_t)(uintptr_t)&window);
    c.mov(true, R11, R9);
    c.mem(true, {0x2B}, R11, R10, (int32_t)offsetof(aarch64_memory_window, low));
    c.mem(true, {0x3B}, R11, R10, (int32_t)offsetof(aarch64_memory_window, span));
    exit_if(CC_A, index);
    if (step != 0) {
      c.alu_imm(ADD, true, R11, step);
      c.mem(true, {0x3B}, R11, R10, (int32_t)offsetof(aarch64_memory_window, span));
      exit_if(CC_A, index);
    }
  }
  // The exit before INDEX when the page of the address in R9 holds code.
  void code_page_check(unsigned index) {
    c.mov(false, R11, R9);
    c.shift(SHR, false, R11, AARCH64_CODE_PAGE_BITS);
    c.movabs(R8, (uint64_t)(uintptr_t)aarch64_code_pages);
    c.alu(ADD, true, R11, R8);
    c.mem(false, {0x80}, 7, R11, 0);
    c.u8(0);
    exit_if(CC_NE, index);
  }
  void host_address() {
    c.mem(true, {0x03}, R9, R10, (int32_t)offsetof(aarch64_memory_window, host));
  }

  bool translate(uint32_t w, unsigned index, uint64_t pc);
  bool branch(uint32_t w, uint64_t pc);
  bool data_processing(uint32_t w, uint64_t pc);
  bool data_processing_register(uint32_t w);
  bool load_store(uint32_t w, unsigned index);
  void transfer(unsigned so, unsigned rt, unsigned index);
  bool pair(uint32_t w, unsigned index);
};

using aarch64_forms::bits;
using aarch64_forms::zr_slot;

// Integer data processing without memory; false for a form not made here.
bool Translation::data_processing(uint32_t w, uint64_t pc) {
  bool sf = w >> 31;
  unsigned rd = w & 31, rn = bits(w, 9, 5), rm = bits(w, 20, 16);
  if ((w & 0x1F000000) == 0x10000000) {  // ADR, ADRP: the PC is known here
    int64_t imm = aarch64_sext(bits(w, 23, 5) << 2 | bits(w, 30, 29), 21);
    uint64_t v = sf ? (pc & ~0xFFFull) + (uint64_t)(imm << 12) : pc + (uint64_t)imm;
    if (zr_slot(rd) != AARCH64_ZERO_SLOT) {
      c.movabs(RAX, v);
      store_reg(RAX, rd);
    }
    return true;
  }
  if (data_processing_register(w))
    return true;
  if ((w & 0x1F800000) == 0x11000000) {  // add/subtract, immediate
    bool sub = bits(w, 30, 30), s = bits(w, 29, 29);
    uint32_t imm = bits(w, 21, 10) << (bits(w, 22, 22) * 12);
    load_reg(sf, RAX, rn);
    c.alu_imm(sub ? SUB : ADD, sf, RAX, imm);
    if (s)
      arithmetic_flags(sub);
    store_reg(RAX, s ? zr_slot(rd) : rd);
    return true;
  }
  if ((w & 0x1F200000) == 0x0B200000) {  // add/subtract, extended register
    unsigned option = bits(w, 15, 13), imm3 = bits(w, 12, 10);
    if (imm3 > 4 || bits(w, 23, 22) != 0)
      return false;
    bool sub = bits(w, 30, 30), s = bits(w, 29, 29);
    load_reg(sf, RAX, rn);
    load_reg(true, R8, zr_slot(rm));
    switch (option) {
    case 0: c.movzx8(R8, R8); break;
    case 1: c.rr(false, {0x0F, 0xB7}, R8, R8); break;  // MOVZX r8d, r8w
    case 2: c.mov(false, R8, R8); break;
    case 4: c.rr(true, {0x0F, 0xBE}, R8, R8); break;  // MOVSX r8, r8b
    case 5: c.rr(true, {0x0F, 0xBF}, R8, R8); break;  // MOVSX r8, r8w
    case 6: c.rr(true, {0x63}, R8, R8); break;        // MOVSXD r8, r8d
    default: break;
    }
    if (imm3 != 0)
      c.shift(SHL, true, R8, imm3);
    c.alu(sub ? SUB : ADD, sf, RAX, R8);
    if (s)
      arithmetic_flags(sub);
    store_reg(RAX, s ? zr_slot(rd) : rd);
    return true;
  }
  if ((w & 0x1F200000) == 0x0B000000) {  // add/subtract, shifted register
    unsigned shift = bits(w, 23, 22), imm6 = bits(w, 15, 10);
    if (shift == 3 || (!sf && imm6 >= 32))
      return false;
    bool sub = bits(w, 30, 30), s = bits(w, 29, 29);
    load_reg(sf, RAX, zr_slot(rn));
    static constexpr Shift shifts[] = {SHL, SHR, SAR, ROR};
    if (imm6 != 0) {
      load_reg(sf, R8, zr_slot(rm));
      c.shift(shifts[shift], sf, R8, imm6);
      c.alu(sub ? SUB : ADD, sf, RAX, R8);
    } else {
      alu_slot(sub ? SUB : ADD, sf, RAX, zr_slot(rm));
    }
    if (s)
      arithmetic_flags(sub);
    store_reg(RAX, zr_slot(rd));
    return true;
  }
  if ((w & 0x1F000000) == 0x0A000000) {  // logical, shifted register
    unsigned shift = bits(w, 23, 22), imm6 = bits(w, 15, 10), opc = bits(w, 30, 29);
    if (!sf && imm6 >= 32)
      return false;
    static constexpr Shift shifts[] = {SHL, SHR, SAR, ROR};
    static constexpr Alu ops[] = {AND, OR, XOR, AND};
    bool invert = bits(w, 21, 21);
    if (zr_slot(rn) == AARCH64_ZERO_SLOT && (opc == 1 || opc == 2) && !invert) {
      // MOV, and ORR or EOR of a shifted register with zero
      load_reg(sf, RAX, zr_slot(rm));
      if (imm6 != 0)
        c.shift(shifts[shift], sf, RAX, imm6);
      store_reg(RAX, zr_slot(rd));
      return true;
    }
    load_reg(sf, RAX, zr_slot(rn));
    if (imm6 == 0 && !invert) {
      alu_slot(ops[opc], sf, RAX, zr_slot(rm));
    } else {
      load_reg(sf, R8, zr_slot(rm));
      if (imm6 != 0)
        c.shift(shifts[shift], sf, R8, imm6);
      if (invert)
        c.rr(sf, {0xF7}, 2, R8);  // NOT
      c.alu(ops[opc], sf, RAX, R8);
    }
    if (opc == 3)
      logical_flags();
    store_reg(RAX, zr_slot(rd));
    return true;
  }
  if ((w & 0x1F800000) == 0x12000000) {  // logical, immediate
    unsigned nrs = bits(w, 22, 10), opc = bits(w, 30, 29);
    uint64_t imm = aarch64_logical_immediate_table[nrs];
    if (imm == 0 || (!sf && (nrs >> 12)))
      return false;
    static constexpr Alu ops[] = {AND, OR, XOR, AND};
    load_reg(sf, RAX, zr_slot(rn));
    if (!sf || (uint64_t)(int64_t)(int32_t)imm == imm) {
      c.alu_imm(ops[opc], sf, RAX, (uint32_t)imm);
    } else {
      c.movabs(R8, imm);
      c.alu(ops[opc], true, RAX, R8);
    }
    if (opc == 3)
      logical_flags();
    store_reg(RAX, opc == 3 ? zr_slot(rd) : rd);
    return true;
  }
  if ((w & 0x1F800000) == 0x12800000) {  // move wide
    unsigned opc = bits(w, 30, 29), hw = bits(w, 22, 21);
    if (opc == 1 || (!sf && hw >= 2))
      return false;
    unsigned d = zr_slot(rd);
    uint64_t imm = (uint64_t)bits(w, 20, 5) << (16 * hw);
    if (d == AARCH64_ZERO_SLOT)
      return true;
    if (opc == 3) {  // MOVK: the halfword replaced, the top cleared for W
      // Read, changed and written whole: a halfword store under a later
      // load of the register would stall the host's store forwarding
      // (measured: code dense in MOVW/MOVK pairs ran about a third slower).
      uint64_t keep = ~(0xFFFFull << (16 * hw));
      load_reg(sf, RAX, d);
      if (sf) {
        c.movabs(R8, keep);
        c.alu(AND, true, RAX, R8);
        c.movabs(R8, imm);
        c.alu(OR, true, RAX, R8);
      } else {
        c.alu_imm(AND, false, RAX, (uint32_t)keep);
        c.alu_imm(OR, false, RAX, (uint32_t)imm);
      }
      store_reg(RAX, d);
      return true;
    }
    uint64_t v = opc == 2 ? imm : ~imm;
    if (!sf)
      v = (uint32_t)v;
    c.movabs(RAX, v);
    store_reg(RAX, d);
    return true;
  }
  if ((w & 0x1F800000) == 0x13000000) {  // bitfield: SBFM, BFM, UBFM
    unsigned opc = bits(w, 30, 29), immr = bits(w, 21, 16), imms = bits(w, 15, 10);
    unsigned top = sf ? 63 : 31;
    if (bits(w, 22, 22) != (unsigned)sf || opc > 2 || immr > top || imms > top)
      return false;
    unsigned l = top - imms, r = (immr - imms - 1) & top;
    load_reg(sf, RAX, zr_slot(rn));
    if (l != 0)
      c.shift(SHL, sf, RAX, l);
    if (r != 0)
      c.shift(opc == 0 ? SAR : SHR, sf, RAX, r);
    if (opc == 1) {  // BFM: the other bits of Xd stay
      uint64_t keep = sf ? ~((~0ull << l) >> r) : (uint32_t)~((~0u << l) >> r);
      load_reg(sf, R8, zr_slot(rd));
      if (sf) {
        c.movabs(R9, keep);
        c.alu(AND, true, R8, R9);
      } else {
        c.alu_imm(AND, false, R8, (uint32_t)keep);
      }
      c.alu(OR, sf, RAX, R8);
    }
    store_reg(RAX, zr_slot(rd));
    return true;
  }
  if ((w & 0x7FA00000) == 0x13800000) {  // EXTR
    unsigned lsb = bits(w, 15, 10);
    if (bits(w, 22, 22) != (unsigned)sf || (!sf && lsb >= 32))
      return false;
    load_reg(sf, RAX, zr_slot(rm));
    if (rn == rm) {  // ROR
      if (lsb != 0)
        c.shift(ROR, sf, RAX, lsb);
      store_reg(RAX, zr_slot(rd));
      return true;
    }
    load_reg(sf, R8, zr_slot(rn));
    if (lsb != 0) {
      c.rr(sf, {0x0F, 0xAC}, R8, RAX);  // SHRD rax, r8, lsb
      c.u8(lsb);
    }
    store_reg(RAX, zr_slot(rd));
    return true;
  }
  if ((w & 0xFF600000) == 0x9B200000) {  // SMADDL, SMSUBL, UMADDL, UMSUBL
    bool is_unsigned = bits(w, 23, 23);
    unsigned ra = zr_slot(bits(w, 14, 10)), n = zr_slot(rn), m = zr_slot(rm);
    for (auto [reg, slot] : {std::pair{RAX, n}, std::pair{R8, m}}) {
      if (is_unsigned || slot == AARCH64_ZERO_SLOT)
        load_reg(false, reg, slot);
      else if (cached[slot] >= 0)
        c.rr(true, {0x63}, reg, (unsigned)cached[slot]);  // MOVSXD
      else
        c.state(true, {0x63}, reg, gr_offset + gr(slot));  // MOVSXD
    }
    c.rr(true, {0x0F, 0xAF}, RAX, R8);  // IMUL rax, r8
    accumulate(bits(w, 15, 15), true, ra, zr_slot(rd));
    return true;
  }
  if ((w & 0xFF60FC00) == 0x9B407C00) {  // SMULH, UMULH: the high half in rdx
    load_reg(true, RAX, zr_slot(rn));
    load_reg(true, R8, zr_slot(rm));
    c.rr(true, {0xF7}, bits(w, 23, 23) ? 4 : 5, R8);  // MUL, IMUL r8
    store_reg(RDX, zr_slot(rd));
    return true;
  }
  if ((w & 0x7FE00000) == 0x1B000000) {  // MADD, MSUB
    unsigned ra = zr_slot(bits(w, 14, 10));
    load_reg(sf, RAX, zr_slot(rn));
    load_reg(sf, R8, zr_slot(rm));
    c.rr(sf, {0x0F, 0xAF}, RAX, R8);  // IMUL rax, r8
    accumulate(bits(w, 15, 15), sf, ra, zr_slot(rd));
    return true;
  }
  if ((w & 0x3FE00800) == 0x1A800000) {  // CSEL, CSINC, CSINV, CSNEG
    unsigned kind = bits(w, 30, 30) << 1 | bits(w, 10, 10), cond = bits(w, 15, 12);
    load_reg(sf, R8, zr_slot(rm));
    if (kind == 1)
      c.alu_imm(ADD, sf, R8, 1);
    else if (kind == 2)
      c.rr(sf, {0xF7}, 2, R8);  // NOT
    else if (kind == 3)
      c.rr(sf, {0xF7}, 3, R8);  // NEG
    load_reg(sf, RAX, zr_slot(rn));
    if (cond < 14) {
      read_flags();
      c.mov_imm32(R10, aarch64_condition_mask(cond));
      c.rr(false, {0x0F, 0xA3}, R9, R10);  // BT r10d, r9d: CF = holds
      c.rr(sf, {0x0F, 0x40 + CC_AE}, RAX, R8);
    }
    store_reg(RAX, zr_slot(rd));
    return true;
  }
  return false;
}

// One- and two-source forms, conditional compares.
bool Translation::data_processing_register(uint32_t w) {
  bool sf = w >> 31;
  unsigned d = zr_slot(w & 31), n = zr_slot(bits(w, 9, 5)), m = zr_slot(bits(w, 20, 16));
  if ((w & 0x7FFFE000) == 0x5AC00000) {  // one source: REV16 (W), REV32, REV, CLZ
    unsigned opcode = bits(w, 12, 10);
    if (!((opcode == 1 && !sf) || opcode == 2 || opcode == 3 || opcode == 4) ||
        (opcode == 3 && !sf))
      return false;
    load_reg(sf, RAX, n);
    if (opcode == 4) {
      c.rr(true, {0xC7}, 0, R8);  // mov r8, -1
      c.u32(0xFFFFFFFF);
      c.rr(sf, {0x0F, 0xBD}, R9, RAX);              // BSR r9, rax
      c.rr(sf, {0x0F, 0x40 + CC_E}, R9, R8);        // a zero source: -1
      c.mov_imm32(RAX, sf ? 63 : 31);
      c.alu(SUB, sf, RAX, R9);
    } else {
      c.rex(sf, 0, RAX);
      c.ops({0x0F, 0xC8});  // BSWAP
      if (opcode == 1)
        c.shift(ROR, false, RAX, 16);
      else if (opcode == 2 && sf)
        c.shift(ROR, true, RAX, 32);
    }
    store_reg(RAX, d);
    return true;
  }
  if ((w & 0x7FE0C000) == 0x1AC00000) {  // two sources, S clear
    unsigned opcode = bits(w, 15, 10);
    if (opcode >= 8 && opcode <= 11) {  // LSLV, LSRV, ASRV, RORV
      static constexpr Shift shifts[] = {SHL, SHR, SAR, ROR};
      load_reg(sf, RAX, n);
      c.mov(false, R11, RCX);
      load_reg(false, RCX, m);
      c.rr(sf, {0xD3}, shifts[opcode - 8], RAX);  // by cl, masked as the guest masks
      c.mov(false, RCX, R11);
      store_reg(RAX, d);
      return true;
    }
    if (opcode != 2 && opcode != 3)
      return false;
    // UDIV, SDIV: 0 for a zero divisor, and -n for -1 (no host trap).
    bool sign = opcode == 3;
    load_reg(sf, RAX, n);
    load_reg(sf, R8, m);
    c.rr(sf, {0x85}, R8, R8);
    size_t by_zero = c.jcc(CC_E);
    size_t by_minus_one = 0;
    if (sign) {
      c.rr(sf, {0x83}, CMP, R8);
      c.u8(0xFF);
      by_minus_one = c.jcc(CC_E);
      if (sf)
        c.ops({0x48, 0x99});  // CQO
      else
        c.u8(0x99);  // CDQ
    } else {
      c.zero(RDX);
    }
    c.rr(sf, {0xF7}, sign ? 7 : 6, R8);  // IDIV, DIV r8
    size_t done = c.jmp();
    c.patch(by_zero);
    c.zero(RAX);
    if (sign) {
      size_t done2 = c.jmp();
      c.patch(by_minus_one);
      c.rr(sf, {0xF7}, 3, RAX);  // NEG
      c.patch(done2);
    }
    c.patch(done);
    store_reg(RAX, d);
    return true;
  }
  if ((w & 0x1FE00410) == 0x1A400000 && bits(w, 29, 29)) {  // CCMP, CCMN
    bool sub = bits(w, 30, 30), imm = bits(w, 11, 11);
    unsigned cond = bits(w, 15, 12);
    load_reg(sf, RAX, n);
    if (imm) {
      c.alu_imm(sub ? SUB : ADD, sf, RAX, bits(w, 20, 16));
    } else {
      load_reg(sf, R8, m);
      c.alu(sub ? SUB : ADD, sf, RAX, R8);
    }
    arithmetic_flags(sub, false);
    if (cond < 14) {
      read_flags();
      c.mov_imm32(R10, aarch64_condition_mask(cond));
      c.rr(false, {0x0F, 0xA3}, R9, R10);  // BT r10d, r9d: CF = holds
      c.mov_imm32(R9, w & 15);
      c.rr(false, {0x0F, 0x40 + CC_AE}, R8, R9);
    }
    c.store(false, R8, cpsr_offset);
    flags_of_sub = false;
    return true;
  }
  return false;
}

// One load or store of size:opc SO between register RT and the address
// in RAX (kept), through the window, with the exits before INDEX.
void Translation::transfer(unsigned so, unsigned rt, unsigned index) {
  bool store = (so & 3) == 0;
  window_address(store ? aarch64_write_window : aarch64_read_window, index, 0);
  if (store) {
    code_page_check(index);
    host_address();
    load_reg(so >> 2 == 3, R8, rt);
    switch (so >> 2) {
    case 0: c.mem(false, {0x88}, R8, R9, 0); break;
    case 1: c.u8(0x66); c.mem(false, {0x89}, R8, R9, 0); break;
    case 2: c.mem(false, {0x89}, R8, R9, 0); break;
    default: c.mem(true, {0x89}, R8, R9, 0); break;
    }
    return;
  }
  host_address();
  switch (so) {
  case 0x1: c.mem(false, {0x0F, 0xB6}, R8, R9, 0); break;
  case 0x2: c.mem(true, {0x0F, 0xBE}, R8, R9, 0); break;
  case 0x3: c.mem(false, {0x0F, 0xBE}, R8, R9, 0); break;
  case 0x5: c.mem(false, {0x0F, 0xB7}, R8, R9, 0); break;
  case 0x6: c.mem(true, {0x0F, 0xBF}, R8, R9, 0); break;
  case 0x7: c.mem(false, {0x0F, 0xBF}, R8, R9, 0); break;
  case 0x9: c.mem(false, {0x8B}, R8, R9, 0); break;
  case 0xA: c.mem(true, {0x63}, R8, R9, 0); break;
  default: c.mem(true, {0x8B}, R8, R9, 0); break;
  }
  store_reg(R8, rt);
}

// Loads and stores of one general register; false for a form not made here.
bool Translation::load_store(uint32_t w, unsigned index) {
  if ((w & 0x3A000000) == 0x28000000)
    return pair(w, index);
  if ((w & 0x3F000000) != 0x39000000 && (w & 0x3F000000) != 0x38000000)
    return false;
  unsigned so = bits(w, 31, 30) << 2 | bits(w, 23, 22);
  if (so == 0xB || so == 0xE || so == 0xF)
    return false;
  unsigned rt = zr_slot(w & 31), rn = bits(w, 9, 5);
  if (bits(w, 24, 24)) {  // unsigned offset
    load_reg(true, RAX, rn);
    c.alu_imm(ADD, true, RAX, bits(w, 21, 10) << (so >> 2));
    transfer(so, rt, index);
    return true;
  }
  if (bits(w, 21, 21)) {  // register offset
    if ((w & 0x4C00) != 0x4800)
      return false;
    unsigned option = bits(w, 15, 13), amount = bits(w, 12, 12) ? so >> 2 : 0;
    load_reg(option & 1, R8, zr_slot(bits(w, 20, 16)));  // UXTW: the low word
    if (option == 6)
      c.rr(true, {0x63}, R8, R8);  // MOVSXD r8, r8d
    if (amount != 0)
      c.shift(SHL, true, R8, amount);
    load_reg(true, RAX, rn);
    c.alu(ADD, true, RAX, R8);
    transfer(so, rt, index);
    return true;
  }
  unsigned mode = bits(w, 11, 10);
  if (mode == 2 || (mode != 0 && rn != 31 && rn == (w & 31)))
    return false;
  uint32_t imm = (uint32_t)aarch64_sext(bits(w, 20, 12), 9);
  load_reg(true, RAX, rn);
  if (mode != 1)  // offset and pre-index address base + imm
    c.alu_imm(ADD, true, RAX, imm);
  transfer(so, rt, index);
  if (mode == 1)
    c.alu_imm(ADD, true, RAX, imm);
  if (mode != 0)
    store_reg(RAX, rn);
  return true;
}

// LDP, LDPSW and STP of general registers.
bool Translation::pair(uint32_t w, unsigned index) {
  unsigned opc = bits(w, 31, 30), mode = bits(w, 24, 23);
  bool load = bits(w, 22, 22);
  unsigned rt = w & 31, rt2 = bits(w, 14, 10), rn = bits(w, 9, 5);
  if (bits(w, 26, 26) || mode == 0 || opc == 3 || (opc == 1 && !load))
    return false;
  if (load ? rt == rt2 : (mode != 2 && rn != 31 && (rt == rn || rt2 == rn)))
    return false;
  bool wide = opc == 2;
  unsigned step = wide ? 8 : 4;
  uint32_t imm = (uint32_t)(aarch64_sext(bits(w, 21, 15), 7) * step);
  load_reg(true, RAX, rn);
  if (mode != 1)
    c.alu_imm(ADD, true, RAX, imm);
  window_address(load ? aarch64_read_window : aarch64_write_window, index, step);
  if (load) {
    host_address();
    if (opc == 1) {
      c.mem(true, {0x63}, R8, R9, 0);
      c.mem(true, {0x63}, R10, R9, (int32_t)step);
    } else {
      c.mem(wide, {0x8B}, R8, R9, 0);
      c.mem(wide, {0x8B}, R10, R9, (int32_t)step);
    }
    store_reg(R8, zr_slot(rt));
    store_reg(R10, zr_slot(rt2));
  } else {
    code_page_check(index);
    host_address();
    load_reg(wide, R8, zr_slot(rt));
    c.mem(wide, {0x89}, R8, R9, 0);
    load_reg(wide, R8, zr_slot(rt2));
    c.mem(wide, {0x89}, R8, R9, (int32_t)step);
  }
  if (mode == 1)
    c.alu_imm(ADD, true, RAX, imm);
  if (mode != 2)
    store_reg(RAX, rn);
  return true;
}

// The x86 condition that tests AArch64 condition COND (below 14) on the
// flags of an x86 sub.
constexpr Cc sub_condition[14] = {CC_E, CC_NE, CC_AE, CC_B,  CC_S,  CC_NS, CC_O,
                                  CC_NO, CC_A, CC_BE, CC_GE, CC_L,  CC_G,  CC_LE};

// A branch that ends the run, at PC; false for a form not made here.
// Taken branches jump to far exits; a conditional one not taken runs on
// into the exit after it.
bool Translation::branch(uint32_t w, uint64_t pc) {
  bool sub_flags = flags_of_sub;
  flags_of_sub = false;
  auto taken = [&](Cc cc, uint64_t target) { far.push_back({c.jcc(cc), target, false}); };
  auto always = [&](uint64_t target, bool dynamic) {
    far.push_back({c.jmp(), target, dynamic});
  };
  if ((w & 0x7C000000) == 0x14000000) {  // B, BL
    uint64_t target = pc + (uint64_t)(aarch64_sext(w & 0x3FFFFFF, 26) * 4);
    if (w >> 31) {
      c.movabs(RAX, pc + 4);
      store_reg(RAX, 30);
    }
    always(target, false);
    return true;
  }
  if ((w & 0xFF000010) == 0x54000000) {  // B.cond
    uint64_t target = pc + (uint64_t)(aarch64_sext(bits(w, 23, 5), 19) * 4);
    unsigned cond = w & 15;
    if (cond >= 14) {
      always(target, false);
    } else if (sub_flags) {
      taken(sub_condition[cond], target);
    } else {
      read_flags();
      c.mov_imm32(R10, aarch64_condition_mask(cond));
      c.rr(false, {0x0F, 0xA3}, R9, R10);  // BT r10d, r9d: CF = holds
      taken(CC_B, target);
    }
    return true;
  }
  if ((w & 0x7E000000) == 0x34000000) {  // CBZ, CBNZ
    uint64_t target = pc + (uint64_t)(aarch64_sext(bits(w, 23, 5), 19) * 4);
    unsigned t = zr_slot(w & 31);
    load_reg(w >> 31, RAX, t);
    c.rr(w >> 31, {0x85}, RAX, RAX);  // TEST
    taken(bits(w, 24, 24) ? CC_NE : CC_E, target);
    return true;
  }
  if ((w & 0x7E000000) == 0x36000000) {  // TBZ, TBNZ
    uint64_t target = pc + (uint64_t)(aarch64_sext(bits(w, 18, 5), 14) * 4);
    unsigned t = zr_slot(w & 31), bit = bits(w, 31, 31) << 5 | bits(w, 23, 19);
    load_reg(true, RAX, t);
    c.rr(true, {0x0F, 0xBA}, 4, RAX);  // BT rax, bit
    c.u8(bit);
    taken(bits(w, 24, 24) ? CC_B : CC_AE, target);
    return true;
  }
  uint32_t reg = w & 0xFFFFFC1F;
  if (reg == 0xD61F0000 || reg == 0xD65F0000 || reg == 0xD63F0000) {  // BR, RET, BLR
    load_reg(true, RAX, zr_slot(bits(w, 9, 5)));
    if (reg == 0xD63F0000) {
      c.movabs(R8, pc + 4);
      store_reg(R8, 30);
    }
    always(0, true);
    return true;
  }
  return false;
}

void Translation::choose_kept(const uint8_t *host, uint64_t pc, uint64_t low, uint64_t size) {
  unsigned uses[31] = {};
  for (unsigned n = 0; n < max_run; n++) {
    uint64_t address = pc + 4 * n;
    if (address - low >= size)
      break;
    uint32_t w = guest_word(host, address);
    unsigned group = bits(w, 28, 25);
    if (group == 0xA || group == 0xB)  // branches end the run
      break;
    // The fields that name registers in most forms; a field that holds
    // something else only misleads the choice.
    unsigned fields[4] = {w & 31, bits(w, 9, 5), 31, 31};
    if (group == 0x5 || group == 0xD)
      fields[2] = bits(w, 20, 16);
    if ((w & 0x3A000000) == 0x28000000 || (w & 0x1F000000) == 0x1B000000)
      fields[3] = bits(w, 14, 10);
    for (unsigned f : fields)
      if (f < 31)
        uses[f]++;
  }
  static constexpr unsigned hosts[] = {RBX, RBP, R12, R13, R14, R15};
  for (unsigned reg : hosts) {
    unsigned best = 31;
    for (unsigned slot = 0; slot < 31; slot++)
      if (uses[slot] >= 3 && cached[slot] < 0 && (best == 31 || uses[slot] > uses[best]))
        best = slot;
    if (best == 31)
      break;
    cached[best] = (int)reg;
    kept.push_back({best, reg});
  }
}

bool Translation::translate(uint32_t w, unsigned index, uint64_t pc) {
  switch (bits(w, 28, 25)) {
  case 0x8:
  case 0x9:
  case 0x5:
  case 0xD: return data_processing(w, pc);
  case 0x4:
  case 0xC: return load_store(w, index);
  default: return false;
  }
}

bool generic(aarch64_fast_routine r) {
  return r == aarch64_run_generic || r == aarch64_run_generic_settled;
}

#endif  // AARCH64_NATIVE_HOST

}  // namespace

void aarch64_native_compile(aarch64_decoded &e, uint64_t pc, const uint8_t *host, uint64_t low,
                            uint64_t size) {
#ifdef AARCH64_NATIVE_HOST
  namespace cache = aarch64_native_cache;
  if (!cache::open_area())
    return;
  QEL_ASSERT(!generic(e.run) && !cache::in_area((const void *)e.run));
  // Room first: making it may drop routines, which the exits below must
  // not jump to.
  uint8_t *at = cache::reserve(routine_bound);
  static Translation t;
  t.reset(at);
  Code &c = t.c;
  // Enough ticks for the whole run, else the entry's own routine.
  c.rr(false, {0x81}, CMP, RCX);
  size_t count_at = c.b.size();
  c.u32(0);
  size_t short_batch = c.jcc(CC_BE);
  c.mem(true, {0x8D}, RSI, RDI, c.state_bias);  // lea rsi, [rdi + bias]
  t.choose_kept(host, pc, low, size);
  t.enter_kept();
  unsigned n = 0;
  bool ends_in_branch = false;
  for (; n < max_run && c.b.size() <= body_budget; n++) {
    uint64_t address = pc + 4 * n;
    if (address - low >= size)
      break;
    // Words that keep being written run on their entries.
    if (aarch64_code_pages[(uint32_t)address >> AARCH64_CODE_PAGE_BITS] & cache::page_written)
      break;
    uint32_t word = guest_word(host, address);
    aarch64_decoded probe;
    aarch64_predecode(probe, word);
    if (word == 0xD503201F)  // NOP: nothing to do
      continue;
    if (generic(probe.run))
      break;
    size_t mark = c.b.size(), exits = t.exits.size(), writes = t.flag_writes.size();
    bool sub_flags = t.flags_of_sub;
    t.flags_of_sub = false;
    t.current = n;
    if (t.translate(word, n, address))
      continue;
    c.b.resize(mark);
    t.exits.resize(exits);
    t.flag_writes.resize(writes);
    t.reads_flags[n] = 0;
    t.flags_of_sub = sub_flags;
    if (t.branch(word, address))
      ends_in_branch = true;
    break;
  }
  // The instructions the run counts: the branch that ends it among them.
  // A lone branch is worth a routine (it keeps the walk in host code), a
  // lone other form is not.
  unsigned total = n + ends_in_branch;
  if (total < (ends_in_branch ? 1u : 2u)) {
    cache::refuse(pc);
    aarch64_native_stats.refused++;
    return;
  }
  std::memcpy(&c.b[count_at], &total, 4);
  t.drop_unseen_flags(n);
  // The exits: before instruction I the count and the PC are those of the
  // entries' walk after I instructions, and the kept registers are back in
  // the block; the walk goes on at the routine made for that PC, else at
  // its entry.  Only the places some jump leaves from get an exit, the one
  // after the run first, so that the body runs into it; the ones in the
  // middle share one way out through the dispatcher.
  // A routine made later is reached through a word that then points at
  // it: one jump per way out that the host predicts well, where the
  // dispatcher's single jump to every routine is predicted badly
  // (measured: the 290 KiB benchmark ran 0.45 s instead of 0.57 s).
  // A jump to the routine of the target once there is one, else to the
  // dispatcher: the cache repoints it as routines come and go.
  std::vector<std::pair<size_t, uint64_t>> &links = link_places;
  links.clear();
  auto go_on = [&](uint64_t target, bool branch) {
    if (target == pc) {
      t.jump_to(at);
      return;
    }
    bool seen;
    const uint8_t *r = cache::find(target, seen);
    if (branch && r == nullptr)
      aarch64_native_watch(target);
    t.jump_to(r != nullptr ? r : cache::dispatch());
    links.push_back({c.b.size(), target});
  };
  std::vector<size_t> &exit_at = exit_places;
  exit_at.assign(total + 1, 0);
  exit_at[total] = 1;
  for (auto [end, index] : t.exits)
    exit_at[index] = 1;
  exit_at[total] = c.b.size();
  t.leave_kept();
  c.alu_imm(SUB, false, RCX, total);
  t.set_rdx(pc + 4 * total);
  go_on(pc + 4 * total, true);
  std::vector<size_t> &middle = middle_exits;
  middle.clear();
  for (unsigned i = total - 1; i >= 1; i--) {
    if (exit_at[i] == 0)
      continue;
    exit_at[i] = c.b.size();
    c.alu_imm(SUB, false, RCX, i);
    t.set_rdx(pc + 4 * i);
    middle.push_back(c.jmp());
  }
  if (!middle.empty()) {
    for (size_t end : middle)
      c.patch(end);
    t.leave_kept();
    t.jump_to(cache::dispatch());
  }
  // An exit before the first instruction: the kept registers restored,
  // then as a short batch.
  size_t first_exit = 0;
  bool exit_before_first = exit_at[0] != 0;
  if (exit_before_first) {
    exit_at[0] = c.b.size();
    t.leave_kept();
    first_exit = c.jmp();
  }
  // A short batch: the entry's own routine, when the entry of the PC is
  // there.
  c.patch(short_batch);
  if (exit_before_first)
    c.patch(first_exit);
  t.set_rdx(pc);
  c.movabs(RSI, (uint64_t)(uintptr_t)&aarch64_shadow_entry(pc));
  c.ops({0x48, 0x39, 0x16});  // cmp [rsi], rdx
  t.jump_if(CC_NE, cache::dispatch_back());
  c.movabs(RAX, (uint64_t)(uintptr_t)e.run);
  c.ops({0xFF, 0xE0});  // jmp rax
  // Branches elsewhere: the count of the whole run.
  for (const Translation::Far &f : t.far) {
    c.patch(f.end);
    t.leave_kept();
    c.alu_imm(SUB, false, RCX, total);
    if (f.dynamic) {
      // The lookup at each such way out, for the same reason.
      c.mov(true, RDX, RAX);
      cache::emit_lookup(c);
      t.jump_to(cache::dispatch());
    } else {
      t.set_rdx(f.target);
      go_on(f.target, true);
    }
  }
  for (auto [end, index] : t.exits)
    c.patch_to(end, exit_at[index]);
  QEL_ASSERT(c.b.size() <= routine_bound);
  // A store of up to 16 bytes that starts below a word must see a mark.
  for (unsigned i = 0; i < total; i++) {
    uint64_t address = pc + 4 * i;
    aarch64_code_pages[(uint32_t)address >> AARCH64_CODE_PAGE_BITS] |= 1;
    aarch64_code_pages[(uint32_t)(address - 16) >> AARCH64_CODE_PAGE_BITS] |= 1;
  }
  cache::install(pc, guest_word(host, pc), total, c.b.data(), c.b.size());
  for (auto [end, target] : links)
    cache::link(at + end, target);
  aarch64_native_stats.compiled++;
  e.run = reinterpret_cast<aarch64_fast_routine>(at);
#else
  (void)e, (void)pc, (void)host, (void)low, (void)size;
#endif
}
