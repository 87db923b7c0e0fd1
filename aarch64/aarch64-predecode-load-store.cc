// The specialised routines of the untraced loop for the loads and stores
// of general registers: single registers at an offset, a register offset
// or with write-back, and pairs.  Window hits are plain copies; misses go
// through the core as the executor's accesses do.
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
// ---- loads and stores -----------------------------------------------------

// Transfer of one integer register by size:opc, as the executor does it.
template <unsigned SO>
inline void transfer(State *s, sim_processor *cpu, unsigned rt, uint64_t address) {
  if constexpr (SO == 0x0) aarch64_mem_write_u8(cpu, address, (uint8_t)s->gr[rt]);
  else if constexpr (SO == 0x1) s->gr[rt] = aarch64_mem_read_u8(cpu, address);
  else if constexpr (SO == 0x2) s->gr[rt] = (uint64_t)(int64_t)aarch64_mem_read_s8(cpu, address);
  else if constexpr (SO == 0x3) s->gr[rt] = (uint32_t)(int32_t)aarch64_mem_read_s8(cpu, address);
  else if constexpr (SO == 0x4) aarch64_mem_write_u16(cpu, address, (uint16_t)s->gr[rt]);
  else if constexpr (SO == 0x5) s->gr[rt] = aarch64_mem_read_u16(cpu, address);
  else if constexpr (SO == 0x6) s->gr[rt] = (uint64_t)(int64_t)aarch64_mem_read_s16(cpu, address);
  else if constexpr (SO == 0x7) s->gr[rt] = (uint32_t)(int32_t)aarch64_mem_read_s16(cpu, address);
  else if constexpr (SO == 0x8) aarch64_mem_write_u32(cpu, address, (uint32_t)s->gr[rt]);
  else if constexpr (SO == 0x9) s->gr[rt] = aarch64_mem_read_u32(cpu, address);
  else if constexpr (SO == 0xA) s->gr[rt] = (uint64_t)(int64_t)aarch64_mem_read_s32(cpu, address);
  else if constexpr (SO == 0xC) aarch64_mem_write_u64(cpu, address, s->gr[rt]);
  else if constexpr (SO == 0xD) s->gr[rt] = aarch64_mem_read_u64(cpu, address);
}

// The size:opc values with an integer transfer.
constexpr bool transfers(unsigned so) { return so != 0xB && so != 0xE && so != 0xF; }

// The hit path of transfer<SO>: a copy to or from the memory window, or
// false when the window does not cover the access.  The routines then
// tail-call the slow form, so that the hit path needs no stack frame.
template <unsigned SO>
inline bool transfer_direct(State *s, unsigned rt, uint64_t address) {
  constexpr bool store = (SO & 3) == 0;
  using T = std::conditional_t<
      (SO >> 2) == 0, uint8_t,
      std::conditional_t<(SO >> 2) == 1, uint16_t,
                         std::conditional_t<(SO >> 2) == 2, uint32_t, uint64_t>>>;
  using ST = std::make_signed_t<T>;
  const aarch64_memory_window &w = store ? aarch64_write_window : aarch64_read_window;
  uint32_t a = (uint32_t)address;
  if (!aarch64_window_covers(w, a)) [[unlikely]]
    return false;
  T v;
  if constexpr (store) {
    v = (T)s->gr[rt];
    aarch64_shadow_check_store(a, sizeof v);
    std::memcpy(w.host + a, &v, sizeof v);
  } else {
    std::memcpy(&v, w.host + a, sizeof v);
    if constexpr ((SO & 3) == 1)
      s->gr[rt] = v;
    else if constexpr ((SO & 3) == 2)
      s->gr[rt] = (uint64_t)(int64_t)(ST)v;
    else
      s->gr[rt] = (uint32_t)(int32_t)(ST)v;
  }
  return true;
}

// The access through the core (or a new window), then the base write-back.
template <unsigned SO, bool WRITE_BACK>
[[gnu::noinline]] uint64_t transfer_slow(sim_processor *cpu, const Entry &e, uint64_t pc,
                                         uint32_t left, uint64_t address, uint64_t updated) {
  State *s = aarch64_regs(cpu);
  s->pc = pc;  // for the core and a fault report
  aarch64_ticks_out(left);
  transfer<SO>(s, cpu, e.d, address);
  left = aarch64_ticks_in();
  if constexpr (WRITE_BACK)
    s->gr[e.n] = updated;
  return aarch64_next(cpu, e, pc + 4, left);
}

template <unsigned SO>
uint64_t load_store_offset(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  uint64_t address = s->gr[e.n] + e.imm;
  if (!transfer_direct<SO>(s, e.d, address)) [[unlikely]]
    return transfer_slow<SO, false>(cpu, e, pc, left, address, 0);
  return aarch64_next(cpu, e, pc + 4, left);
}

// Register offset; OPTION is 2 (UXTW), 6 (SXTW) or else all of Xm, imm
// the scale.
template <unsigned SO, unsigned OPTION>
uint64_t load_store_register(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  uint64_t m = s->gr[e.m];
  m = OPTION == 2 ? (uint64_t)(uint32_t)m : OPTION == 6 ? (uint64_t)(int64_t)(int32_t)m : m;
  uint64_t address = s->gr[e.n] + (m << e.imm);
  if (!transfer_direct<SO>(s, e.d, address)) [[unlikely]]
    return transfer_slow<SO, false>(cpu, e, pc, left, address, 0);
  return aarch64_next(cpu, e, pc + 4, left);
}

template <unsigned SO, bool PRE>
uint64_t load_store_indexed(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  uint64_t base = s->gr[e.n], updated = base + e.imm;
  uint64_t address = PRE ? updated : base;
  if (!transfer_direct<SO>(s, e.d, address)) [[unlikely]]
    return transfer_slow<SO, true>(cpu, e, pc, left, address, updated);
  s->gr[e.n] = updated;
  return aarch64_next(cpu, e, pc + 4, left);
}

// Pairs: OPC 0 (32-bit), 1 (LDPSW), 2 (64-bit); MODE 1 post, 2 offset, 3 pre.
template <unsigned OPC, unsigned MODE, bool LOAD>
[[gnu::noinline]] uint64_t pair_slow(sim_processor *cpu, const Entry &e, uint64_t pc,
                                     uint32_t left) {
  State *s = aarch64_regs(cpu);
  s->pc = pc;  // for the core and a fault report
  aarch64_ticks_out(left);
  constexpr uint64_t step = OPC == 2 ? 8 : 4;
  uint64_t base = s->gr[e.n], updated = base + e.imm;
  uint64_t address = MODE == 1 ? base : updated;
  if constexpr (LOAD) {
    if constexpr (OPC == 0) {
      uint32_t a = aarch64_mem_read_u32(cpu, address), b = aarch64_mem_read_u32(cpu, address + step);
      s->gr[e.d] = a;
      s->gr[e.m] = b;
    } else if constexpr (OPC == 1) {
      int32_t a = aarch64_mem_read_s32(cpu, address), b = aarch64_mem_read_s32(cpu, address + step);
      s->gr[e.d] = (uint64_t)(int64_t)a;
      s->gr[e.m] = (uint64_t)(int64_t)b;
    } else {
      uint64_t a = aarch64_mem_read_u64(cpu, address), b = aarch64_mem_read_u64(cpu, address + step);
      s->gr[e.d] = a;
      s->gr[e.m] = b;
    }
    // A loaded zero register must read as zero again at once: the base
    // written below may be a register of the pair only through SP.
    s->gr[AARCH64_ZERO_SLOT] = 0;
  } else if constexpr (OPC == 0) {
    aarch64_mem_write_u32(cpu, address, (uint32_t)s->gr[e.d]);
    aarch64_mem_write_u32(cpu, address + step, (uint32_t)s->gr[e.m]);
  } else {
    aarch64_mem_write_u64(cpu, address, s->gr[e.d]);
    aarch64_mem_write_u64(cpu, address + step, s->gr[e.m]);
  }
  left = aarch64_ticks_in();
  if constexpr (MODE != 2)
    s->gr[e.n] = updated;
  return aarch64_next(cpu, e, pc + 4, left);
}

// Both halves inside the memory window: plain copies, else the form
// above through the core.
template <unsigned OPC, unsigned MODE, bool LOAD>
uint64_t pair(sim_processor *cpu, const Entry &e, uint64_t pc, uint32_t left) {
  State *s = aarch64_regs(cpu);
  using T = std::conditional_t<OPC == 2, uint64_t, uint32_t>;
  constexpr uint64_t step = sizeof(T);
  const aarch64_memory_window &w = LOAD ? aarch64_read_window : aarch64_write_window;
  uint64_t base = s->gr[e.n], updated = base + e.imm;
  uint64_t address = MODE == 1 ? base : updated;
  uint32_t a0 = (uint32_t)address, a1 = (uint32_t)(address + step);
  if (!aarch64_window_covers(w, a0) || !aarch64_window_covers(w, a1)) [[unlikely]]
    return pair_slow<OPC, MODE, LOAD>(cpu, e, pc, left);
  if constexpr (LOAD) {
    T a, b;
    std::memcpy(&a, w.host + a0, sizeof a);
    std::memcpy(&b, w.host + a1, sizeof b);
    if constexpr (OPC == 1) {
      s->gr[e.d] = (uint64_t)(int64_t)(int32_t)a;
      s->gr[e.m] = (uint64_t)(int64_t)(int32_t)b;
    } else {
      s->gr[e.d] = a;
      s->gr[e.m] = b;
    }
    s->gr[AARCH64_ZERO_SLOT] = 0;
  } else {
    T a = (T)s->gr[e.d], b = (T)s->gr[e.m];
    aarch64_shadow_check_store(a0, 2 * sizeof a);
    std::memcpy(w.host + a0, &a, sizeof a);
    std::memcpy(w.host + a1, &b, sizeof b);
  }
  if constexpr (MODE != 2)
    s->gr[e.n] = updated;
  return aarch64_next(cpu, e, pc + 4, left);
}

template <template <unsigned> class F, unsigned... I>
constexpr std::array<Routine, sizeof...(I)> by_size_opc(std::integer_sequence<unsigned, I...>) {
  return {F<I>::routine...};
}
template <unsigned SO> struct Offset { static constexpr Routine routine = load_store_offset<SO>; };
template <unsigned SO> struct Register { static constexpr Routine routine = load_store_register<SO, 3>; };
template <unsigned SO> struct RegisterUxtw { static constexpr Routine routine = load_store_register<SO, 2>; };
template <unsigned SO> struct RegisterSxtw { static constexpr Routine routine = load_store_register<SO, 6>; };
template <unsigned SO> struct Post { static constexpr Routine routine = load_store_indexed<SO, false>; };
template <unsigned SO> struct Pre { static constexpr Routine routine = load_store_indexed<SO, true>; };
template <unsigned... I>
constexpr std::array<Routine, sizeof...(I)> pair_table(std::integer_sequence<unsigned, I...>) {
  // Index opc:mode:L; opc 3 and mode 0 are never looked up.
  return {pair<((I >> 3) & 3) % 3, ((I >> 1) & 3) == 0 ? 2 : (I >> 1) & 3, I & 1>...};
}

constexpr auto seq16 = std::make_integer_sequence<unsigned, 16>{};
constexpr auto offset_routines = by_size_opc<Offset>(seq16);
constexpr auto register_routines = by_size_opc<Register>(seq16);
constexpr auto register_uxtw_routines = by_size_opc<RegisterUxtw>(seq16);
constexpr auto register_sxtw_routines = by_size_opc<RegisterSxtw>(seq16);
constexpr auto post_routines = by_size_opc<Post>(seq16);
constexpr auto pre_routines = by_size_opc<Pre>(seq16);

}  // namespace

// Loads and stores of general registers (bits 27, 25 = 1, 0; V clear).
Routine aarch64_predecode_load_store(Entry &e, uint32_t w) {
  if (bits(w, 26, 26))
    return bits(w, 29, 28) >= 2 ? aarch64_predecode_fp_load_store(e, w) : nullptr;
  unsigned rt = w & 31, rn = bits(w, 9, 5);
  e.d = zr_slot(rt);
  e.n = rn;
  switch (bits(w, 29, 28)) {
  case 2: {  // pairs
    unsigned opc = bits(w, 31, 30), mode = bits(w, 24, 23);
    bool load = bits(w, 22, 22);
    unsigned rt2 = bits(w, 14, 10);
    if (mode == 0 || opc == 3 || (opc == 1 && !load))
      return nullptr;
    if (load ? rt == rt2 : (mode != 2 && rn != 31 && (rt == rn || rt2 == rn)))
      return nullptr;
    static constexpr auto table = pair_table(std::make_integer_sequence<unsigned, 32>{});
    e.m = zr_slot(rt2);
    e.imm = (uint64_t)(aarch64_sext(bits(w, 21, 15), 7) * (opc == 2 ? 8 : 4));
    return table[opc << 3 | mode << 1 | load];
  }
  case 3: {
    unsigned so = bits(w, 31, 30) << 2 | bits(w, 23, 22);
    if (!transfers(so))
      return nullptr;
    if (bits(w, 24, 24)) {
      e.imm = (uint64_t)bits(w, 21, 10) << (so >> 2);
      return offset_routines[so];
    }
    if (bits(w, 21, 21)) {
      if ((w & 0x4C00) != 0x4800)
        return nullptr;
      e.m = zr_slot(bits(w, 20, 16));
      e.imm = bits(w, 12, 12) ? so >> 2 : 0;
      unsigned option = bits(w, 15, 13);
      return option == 2   ? register_uxtw_routines[so]
             : option == 6 ? register_sxtw_routines[so]
                           : register_routines[so];
    }
    unsigned mode = bits(w, 11, 10);
    e.imm = (uint64_t)aarch64_sext(bits(w, 20, 12), 9);
    if (mode == 0)
      return offset_routines[so];
    if (mode == 2 || (rn != 31 && rn == rt))
      return nullptr;
    return mode == 3 ? pre_routines[so] : post_routines[so];
  }
  default:
    return nullptr;
  }
}

