// Random A64 instruction words for the guest fuzzer: each encoding class
// is a pattern of fixed bits with the other bits random, so that valid,
// unallocated and unimplemented words of every group come up; register
// fields lean on the registers the generated programs keep pointers in,
// and branch offsets mostly land inside the program's body.
#include <array>

#include "fuzz-case.h"

namespace guest_fuzz {

namespace {

enum class form {
  plain,      // random fields
  memory,     // base register in bits 9:5
  imm26,      // B, BL
  imm19,      // B.cond, CBZ, CBNZ (bits 23:5)
  imm14,      // TBZ, TBNZ (bits 18:5)
  branch_reg, // BR, BLR, RET and the rest of the group
  system_mem, // cache maintenance on the address in Rt
};

struct pattern {
  uint32_t mask, value;
  form kind;
  unsigned weight;
};

const pattern patterns[] = {
    // Data processing, immediate.
    {0x1F800000, 0x11000000, form::plain, 6},   // add/sub immediate
    {0x1F800000, 0x12000000, form::plain, 4},   // logical immediate
    {0x1F800000, 0x12800000, form::plain, 4},   // move wide
    {0x1F800000, 0x13000000, form::plain, 3},   // bitfield
    {0x1F800000, 0x13800000, form::plain, 1},   // extract
    {0x1F000000, 0x10000000, form::plain, 2},   // adr, adrp
    // Data processing, register.
    {0x1F000000, 0x0A000000, form::plain, 4},   // logical shifted register
    {0x1F200000, 0x0B000000, form::plain, 4},   // add/sub shifted register
    {0x1F200000, 0x0B200000, form::plain, 2},   // add/sub extended register
    {0x1FE0FC00, 0x1A000000, form::plain, 1},   // adc, sbc
    {0x1FE00000, 0x1A400000, form::plain, 2},   // conditional compare
    {0x1FE00000, 0x1A800000, form::plain, 2},   // conditional select
    {0x5FE00000, 0x1AC00000, form::plain, 2},   // two sources
    {0x5FE00000, 0x5AC00000, form::plain, 2},   // one source
    {0x1F000000, 0x1B000000, form::plain, 2},   // three sources
    // Loads and stores.
    {0x3B000000, 0x39000000, form::memory, 8},  // unsigned offset
    {0x3B200000, 0x38000000, form::memory, 5},  // unscaled, pre- and post-index
    {0x3B200C00, 0x38200800, form::memory, 3},  // register offset
    {0x3B000000, 0x18000000, form::plain, 1},   // literal
    {0x38000000, 0x28000000, form::memory, 5},  // pairs
    {0x3F000000, 0x08000000, form::memory, 2},  // exclusives, acquire and release
    {0x3B200C00, 0x38200000, form::memory, 1},  // atomic memory operations
    {0xBFBF0000, 0x0C000000, form::memory, 2},  // vector structures
    {0xBFA00000, 0x0C800000, form::memory, 1},  // vector structures, post-index
    {0xBF9F0000, 0x0D000000, form::memory, 1},  // single structure
    {0xBF800000, 0x0D800000, form::memory, 1},  // single structure, post-index
    // Branches.
    {0x7C000000, 0x14000000, form::imm26, 4},
    {0x7E000000, 0x34000000, form::imm19, 2},
    {0x7E000000, 0x36000000, form::imm14, 2},
    {0xFF000010, 0x54000000, form::imm19, 4},
    {0xFE000000, 0xD6000000, form::branch_reg, 3},
    // Exceptions and system instructions.
    {0xFF000000, 0xD4000000, form::plain, 1},
    {0xFFC00000, 0xD5000000, form::plain, 2},
    // Floating point and Advanced SIMD.
    {0x0E000000, 0x0E000000, form::plain, 8},
    {0x5F200000, 0x1E200000, form::plain, 4},   // scalar floating point
    {0x9F200400, 0x0E200400, form::plain, 3},   // vector three same
    // Unallocated groups and the simulator's own words.
    {0x1E000000, 0x02000000, form::plain, 1},
    {0x1C000000, 0x04000000, form::plain, 1},
    {0x1E000000, 0x00000000, form::plain, 1},
    {0x00000000, 0x00000000, form::plain, 2},   // any word at all
};

// Words whose every bit matters, with a register in bits 4:0 (or none).
struct fixed_word {
  uint32_t word;
  bool takes_register;
  form kind;
};
const fixed_word fixed_words[] = {
    {0xD503201F, false, form::plain},  // nop
    {0xD503203F, false, form::plain},  // yield
    {0xD503205F, false, form::plain},  // wfe
    {0xD503207F, false, form::plain},  // wfi
    {0xD503209F, false, form::plain},  // sev
    {0xD50320BF, false, form::plain},  // sevl
    {0xD503229F, false, form::plain},  // a hint with CRm set
    {0xD5033F9F, false, form::plain},  // dsb sy
    {0xD5033BBF, false, form::plain},  // dmb ish
    {0xD5033FDF, false, form::plain},  // isb
    {0xD5033F5F, false, form::plain},  // clrex
    {0xD53B4200, true, form::plain},   // mrs nzcv
    {0xD53B4400, true, form::plain},   // mrs fpcr
    {0xD53B4420, true, form::plain},   // mrs fpsr
    {0xD53BD040, true, form::plain},   // mrs tpidr_el0
    {0xD53B00E0, true, form::plain},   // mrs dczid_el0
    {0xD53B0020, true, form::plain},   // mrs ctr_el0
    {0xD5380000, true, form::plain},   // mrs midr_el1
    {0xD51B4200, true, form::plain},   // msr nzcv
    {0xD51B4400, true, form::plain},   // msr fpcr
    {0xD51B4420, true, form::plain},   // msr fpsr
    {0xD51BD040, true, form::plain},   // msr tpidr_el0
    {0xD50B7420, true, form::system_mem},  // dc zva
    {0xD50B7B20, true, form::system_mem},  // dc cvau
    {0xD50B7E20, true, form::system_mem},  // dc civac
    {0xD50B7520, true, form::system_mem},  // ic ivau
    {0xD50340DF, false, form::plain},  // msr daifset
    {0xD50340FF, false, form::plain},  // msr daifclr
    {0xD50040BF, false, form::plain},  // msr spsel
    {0xD69F03E0, false, form::plain},  // eret
    {0xD6BF03E0, false, form::plain},  // drps
    {0xD4000001, false, form::plain},  // svc #0
    {0xD4000002, false, form::plain},  // hvc #0
    {0xD4000003, false, form::plain},  // smc #0
    {0xD4A00001, false, form::plain},  // dcps1
    {0xD4200000, false, form::plain},  // brk #0
    {0xD4400000, false, form::plain},  // hlt #0
    {0xE0000000, false, form::plain},  // pseudo halt
    {0xA0000005, false, form::plain},  // notify
    {0xC0000001, false, form::plain},  // callout
};

// Registers X20-X27 hold pointers in generated programs; X19 counts loops.
unsigned pointer_register(random_source &random) {
  unsigned r = random() % 10;
  return r < 8 ? 20 + r : (r == 8 ? 31 : unsigned(random() % 32));
}

unsigned destination_register(random_source &random) {
  if (random() % 8 == 0)
    return unsigned(random() % 32);
  // Not the pointers (X20-X27), the loop count (X19), the indexes
  // (X11-X15) or the link register.
  static const std::array<unsigned, 16> safe = {0, 1,  2,  3,  4,  5,  6,  7,
                                                8, 9, 10, 16, 17, 18, 28, 29};
  return safe[random() % safe.size()];
}

// A branch field of BITS bits aiming inside the body, but for one in
// WILD.
uint32_t branch_field(random_source &random, unsigned bits, uint64_t pc, uint64_t low,
                      uint64_t high, unsigned wild = 8) {
  const int64_t limit = int64_t(1) << (bits - 1);
  if (high > low && random() % wild != 0) {
    uint64_t words = (high - low) / 4;
    int64_t target = int64_t(low + 4 * (random() % words));
    int64_t offset = (target - int64_t(pc)) / 4;
    if (offset >= -limit && offset < limit && offset != 0)
      return uint32_t(offset) & ((1u << bits) - 1);
  }
  return uint32_t(random()) & ((1u << bits) - 1);
}

// Mostly valid words of the common integer, memory, branch, system and
// floating-point forms: fields that would make a word unallocated are
// drawn from the allocated values, so that runs of them go on for long.
uint32_t rd(random_source &random) { return destination_register(random); }
uint32_t rn(random_source &random) { return uint32_t(random() % 32) << 5; }
uint32_t rm(random_source &random) { return uint32_t(random() % 32) << 16; }
uint32_t base(random_source &random) {
  unsigned r = unsigned(random() % 7);
  return (r == 6 ? 31u : 20u + r) << 5;  // X20-X25 point into the program, or SP
}
// X11-X15 and X19 hold small values in generated programs.
uint32_t index_register(random_source &random) {
  static const uint32_t small[] = {11, 12, 13, 14, 15, 19};
  return (random() % 8 == 0 ? uint32_t(random() % 32) : small[random() % 6]) << 16;
}
uint32_t bits(random_source &random, unsigned n, unsigned at) {
  return (uint32_t(random()) & ((1u << n) - 1)) << at;
}

uint32_t tame_word(random_source &random, uint64_t pc, uint64_t low, uint64_t high) {
  const uint32_t sf = random() % 4 != 0 ? 1u << 31 : 0;
  const bool wide = sf != 0;
  switch (random() % 40) {
  case 0: case 1: case 2:  // add/sub immediate
    return sf | bits(random, 2, 29) | 0x11000000 | bits(random, 13, 10) | rn(random) | rd(random);
  case 3: {  // logical immediate
    uint32_t n = wide ? bits(random, 1, 22) : 0;
    return sf | bits(random, 2, 29) | 0x12000000 | n | bits(random, 12, 10) | rn(random) | rd(random);
  }
  case 4: case 5: {  // movz, movn, movk
    static const uint32_t opc[] = {0, 2, 3};
    uint32_t hw = wide ? bits(random, 2, 21) : bits(random, 1, 21);
    return sf | (opc[random() % 3] << 29) | 0x12800000 | hw | bits(random, 16, 5) | rd(random);
  }
  case 6: {  // sbfm, bfm, ubfm
    uint32_t field = wide ? (1u << 22) | bits(random, 12, 10) : bits(random, 5, 16) | bits(random, 5, 10);
    return sf | (uint32_t(random() % 3) << 29) | 0x13000000 | field | rn(random) | rd(random);
  }
  case 7:  // extr
    return sf | (wide ? 1u << 22 : 0) | 0x13800000 | rm(random) |
           (wide ? bits(random, 6, 10) : bits(random, 5, 10)) | rn(random) | rd(random);
  case 8:  // adr, adrp
    return bits(random, 1, 31) | bits(random, 2, 29) | 0x10000000 | bits(random, 19, 5) | rd(random);
  case 9: case 10: case 11:  // logical, add/sub shifted register
    return sf | bits(random, 2, 29) | (random() % 2 ? 0x0A000000 | bits(random, 1, 21) : 0x0B000000) |
           (uint32_t(random() % 3) << 22) | rm(random) | (wide ? bits(random, 6, 10) : bits(random, 5, 10)) |
           rn(random) | rd(random);
  case 12:  // add/sub extended register
    return sf | bits(random, 2, 29) | 0x0B200000 | rm(random) | bits(random, 3, 13) |
           (uint32_t(random() % 5) << 10) | rn(random) | rd(random);
  case 13:  // adc, sbc
    return sf | bits(random, 2, 29) | 0x1A000000 | rm(random) | rn(random) | rd(random);
  case 14:  // ccmp, ccmn, register or immediate
    return sf | bits(random, 1, 30) | 0x3A400000 | rm(random) | bits(random, 4, 12) |
           bits(random, 1, 11) | rn(random) | bits(random, 4, 0);
  case 15: case 16:  // csel, csinc, csinv, csneg
    return sf | bits(random, 1, 30) | 0x1A800000 | rm(random) | bits(random, 4, 12) |
           bits(random, 1, 10) | rn(random) | rd(random);
  case 17: {  // udiv, sdiv and the variable shifts
    static const uint32_t op[] = {2, 3, 8, 9, 10, 11};
    return sf | 0x1AC00000 | rm(random) | (op[random() % 6] << 10) | rn(random) | rd(random);
  }
  case 18: {  // rbit, rev16, rev32/rev, rev, clz, cls
    uint32_t op = uint32_t(random() % (wide ? 6 : 6));
    if (!wide && op == 3)
      op = 2;
    return sf | 0x5AC00000 | (op << 10) | rn(random) | rd(random);
  }
  case 19: {  // madd, msub, and the long multiplies of 64-bit forms
    static const uint32_t op[] = {0x1B000000, 0x1B008000, 0x9B200000, 0x9B208000,
                                  0x9B400000, 0x9BA00000, 0x9BA08000, 0x9BC00000};
    uint32_t w = op[random() % 8];
    if ((w & 0x80000000) == 0)
      w |= sf;
    uint32_t ra = (w & 0x00C00000) == 0x00400000 ? 31u << 10 : bits(random, 5, 10);
    if (w == 0x9BC00000) ra = 31u << 10;
    return w | rm(random) | ra | rn(random) | rd(random);
  }
  case 20: case 21: case 22: {  // ldr/str immediate, unsigned offset
    static const uint32_t forms[] = {0xF9400000, 0xF9000000, 0xB9400000, 0xB9000000, 0x79400000,
                                     0x79000000, 0x39400000, 0x39000000, 0xB9800000, 0x39C00000,
                                     0x79800000, 0xFD400000, 0xFD000000, 0x3DC00000, 0x3D800000,
                                     0xBD400000, 0xF9800000};
    return forms[random() % std::size(forms)] | bits(random, random() % 3 ? 6 : 12, 10) |
           base(random) | rd(random);
  }
  case 23: case 24: {  // unscaled, pre- and post-indexed
    static const uint32_t forms[] = {0xF8400000, 0xF8000000, 0xB8400000, 0xB8000000,
                                     0x38400000, 0x38000000, 0x78400000, 0x3CC00000};
    static const uint32_t index[] = {0x000, 0x400, 0xC00};
    return forms[random() % std::size(forms)] | bits(random, 9, 12) | index[random() % 3] |
           base(random) | rd(random);
  }
  case 25: {  // register offset: LSL, UXTW, SXTW or SXTX
    static const uint32_t option[] = {0x6000, 0x4000, 0xC000, 0xE000};
    return (random() % 2 ? 0xF8600800 : 0xB8200800) | bits(random, 1, 22) | index_register(random) |
           option[random() % 4] | bits(random, 1, 12) | base(random) | rd(random);
  }
  case 26: case 27: {  // ldp, stp, ldpsw, every index form
    static const uint32_t forms[] = {0xA9400000, 0xA9000000, 0x29400000, 0x29000000, 0x69400000,
                                     0xA8C00000, 0xA9C00000, 0xA8800000, 0xA9800000, 0x6D400000,
                                     0xAD000000};
    return forms[random() % std::size(forms)] | bits(random, 7, 15) | (uint32_t(rd(random)) << 10) |
           base(random) | rd(random);
  }
  case 28: {  // exclusives and acquire/release
    static const uint32_t forms[] = {0xC85F7C00, 0xC8007C00, 0xC85FFC00, 0xC800FC00,
                                     0x885F7C00, 0x88007C00, 0xC8DFFC00, 0xC89FFC00};
    uint32_t w = forms[random() % std::size(forms)] | base(random) | rd(random);
    if ((w & 0x00400000) == 0 && (w & 0x00800000) == 0)
      w = (w & ~(31u << 16)) | (uint32_t(random() % 19) << 16);  // the status register
    return w;
  }
  case 29: {  // vector structures, with and without post-index
    static const uint32_t forms[] = {0x4C407000, 0x4C007000, 0x4CDF7000, 0x4C9F7000,
                                     0x4C408000, 0x4C400000, 0x0C40A000};
    if (random() % 4 == 0)  // single structure: ld1 {v.s}[0], st1 {v.d}[1] post-index
      return (random() % 2 ? 0x0D408000 : 0x4D9F8400) | base(random) | uint32_t(random() % 32);
    return forms[random() % std::size(forms)] | bits(random, 2, 10) | base(random) |
           uint32_t(random() % 32);
  }
  case 30: case 31: case 32:  // b, bl, b.cond, cbz, tbz inside the body
    switch (random() % 4) {
    case 0: return 0x14000000 | branch_field(random, 26, pc, low, high, 200) | (random() % 4 == 0 ? 0x80000000 : 0);
    case 1: return 0x54000000 | (branch_field(random, 19, pc, low, high, 200) << 5) | bits(random, 4, 0);
    case 2: return sf | 0x34000000 | bits(random, 1, 24) | (branch_field(random, 19, pc, low, high, 200) << 5) | rd(random);
    default: return 0x36000000 | bits(random, 1, 31) | bits(random, 1, 24) | bits(random, 5, 19) |
                    (branch_field(random, 14, pc, low, high, 200) << 5) | rd(random);
    }
  case 33: {  // hints, barriers and the registers user programs reach
    static const uint32_t forms[] = {0xD503201F, 0xD503229F, 0xD5033F9F, 0xD5033BBF, 0xD5033FDF,
                                     0xD53B4200, 0xD53B4400, 0xD53B4420, 0xD53BD040, 0xD53B00E0,
                                     0xD53B0020, 0xD51B4200, 0xD51B4420};
    uint32_t w = forms[random() % std::size(forms)];
    return (w & 0xFFFFFFE0) == w ? w | rd(random) : w;
  }
  case 34: {  // cache maintenance on a pointer
    static const uint32_t forms[] = {0xD50B7B20, 0xD50B7E20, 0xD50B7520, 0xD50B7420};
    uint32_t r = base(random) >> 5;
    return forms[random() % 4] | (r == 31 ? 20 : r);
  }
  case 35: case 36: case 37: case 38: {
    // Scalar floating point, moves to and from it, and vector forms; the
    // second source register only where the form has one.
    struct fp_form {
      uint32_t word;
      bool two_sources;
    };
    static const fp_form forms[] = {
        {0x1E602800, true},  {0x1E600800, true},  {0x1E603800, true},  {0x1E601800, true},
        {0x1E202800, true},  {0x1E203800, true},  {0x9E670000, false}, {0x9E660000, false},
        {0x9E620000, false}, {0x9E780000, false}, {0x1E22C000, false}, {0x1E624000, false},
        {0x1E61C000, false}, {0x1E604000, false}, {0x1E614000, false}, {0x1E60C000, false},
        {0x1E220000, false}, {0x1E620000, false}, {0x4EE08400, true},  {0x6EE08400, true},
        {0x6E201C00, true},  {0x4EA01C00, true},  {0x4E201C00, true},  {0x4EA08400, true},
        {0x4EA09C00, true},  {0x6EA08C00, true},  {0x4EA03400, true},  {0x4E803800, true},
        {0x4E000000, true},  {0x4E080C00, false}, {0x4E083C00, false}, {0x4E20D400, true},
        {0x6E20D400, true},  {0x6F080400, false}, {0x4EA1B800, false}, {0x6E200800, false},
        {0x0EA12800, false}, {0x4E21D800, false}};
    const fp_form &f = forms[random() % std::size(forms)];
    if (random() % 8 == 0)  // fcmp
      return 0x1E602000 | rm(random) | rn(random) | (random() % 2 ? 8 : 0);
    if (random() % 8 == 0)  // movi
      return (random() % 2 ? 0x0F000400 : 0x4F000400) | bits(random, 3, 16) | bits(random, 5, 5) |
             uint32_t(random() % 32);
    return f.word | (f.two_sources ? rm(random) : 0) | rn(random) | uint32_t(random() % 32);
  }
  default:  // a semihosting-free exception word now and then is left to the wild mix
    return 0xD503201F;
  }
}

}  // namespace

uint32_t tame_instruction(random_source &random, uint64_t pc, uint64_t body_low,
                          uint64_t body_high) {
  return tame_word(random, pc, body_low, body_high);
}

uint32_t random_instruction(random_source &random, uint64_t pc, uint64_t body_low,
                            uint64_t body_high) {
  if (random() % 10 == 0) {
    const fixed_word &f = fixed_words[random() % std::size(fixed_words)];
    uint32_t w = f.word;
    if (f.takes_register)
      w |= f.kind == form::system_mem ? pointer_register(random) : destination_register(random);
    return w;
  }
  unsigned total = 0;
  for (const pattern &p : patterns)
    total += p.weight;
  unsigned pick = unsigned(random() % total);
  const pattern *chosen = &patterns[0];
  for (const pattern &p : patterns) {
    if (pick < p.weight) {
      chosen = &p;
      break;
    }
    pick -= p.weight;
  }
  uint32_t w = (uint32_t(random()) & ~chosen->mask) | chosen->value;
  switch (chosen->kind) {
  case form::plain:
  case form::system_mem:
    if (random() % 4 != 0)
      w = (w & ~31u) | destination_register(random);
    break;
  case form::memory:
    if (random() % 8 != 0)
      w = (w & ~(31u << 5)) | (pointer_register(random) << 5);
    break;
  case form::imm26:
    w = (w & 0xFC000000) | branch_field(random, 26, pc, body_low, body_high);
    break;
  case form::imm19:
    w = (w & ~(0x7FFFFu << 5)) | (branch_field(random, 19, pc, body_low, body_high) << 5);
    if ((w >> 24) == 0x54 && random() % 8 != 0)
      w &= ~0x10u;  // b.cond with o0 clear
    break;
  case form::imm14:
    w = (w & ~(0x3FFFu << 5)) | (branch_field(random, 14, pc, body_low, body_high) << 5);
    break;
  case form::branch_reg:
    if (random() % 4 != 0) {
      // BR, BLR or RET through any register: the registers hold the
      // address-space edges and pointers.
      static const uint32_t forms[] = {0xD61F0000, 0xD63F0000, 0xD65F0000};
      w = forms[random() % 3] | (uint32_t(random() % 32) << 5);
    }
    break;
  }
  return w;
}

}  // namespace guest_fuzz
