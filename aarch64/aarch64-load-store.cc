// A64 loads and stores of general registers: single registers in every
// addressing form, pairs, PC-relative literals and the exclusives.  The
// SIMD and floating-point register forms are in
// aarch64-simd-load-store.cc.
#include <array>
#include <utility>

#include "aarch64/aarch64-decode.h"
#include "aarch64/aarch64-memory.h"
#include "aarch64/aarch64-simd.h"

namespace {

// Carries out general-register loads and stores in two stages. aarch64_load_store_handler reads
// the fixed fields of a word and returns a handler, for most forms a template instance with size,
// operation or addressing mode compiled in; the caller then runs it on the same word. A handler
// rejects bad encodings, forms the address from the base register, writes the trace, moves the
// data and lastly updates the base if the form asks for it. Handlers do not recheck the fields
// that selected them, so a handler must be given a word that would select it.
enum class Writeback { none, post, pre };

// Transfer of one integer register, by size:opc of the single-register
// forms; the callers have filtered out PRFM and the reserved values.
template <unsigned SO>
inline void transfer_single(sim_processor *cpu, unsigned rt, uint64_t address) {
  // SO is size * 4 + opc: 0x9 is size 2, four bytes, with opc 1, a zero-extending load. Opc 0
  // stores, 2 sign-extends to 64 bits and 3 to 32 bits, except at size 3. A value with no branch
  // here compiles to an empty body, so a missed check in a caller would pass silently.
  if constexpr (SO == 0x0)
    aarch64_mem_write_u8(cpu, address, aarch64_gr_read_u8(cpu, rt, AARCH64_NO_SP));
  else if constexpr (SO == 0x1)
    aarch64_gr_write_u32(cpu, rt, AARCH64_NO_SP, aarch64_mem_read_u8(cpu, address));
  else if constexpr (SO == 0x2)
    aarch64_gr_write_s64(cpu, rt, AARCH64_NO_SP, aarch64_mem_read_s8(cpu, address));
  else if constexpr (SO == 0x3)
    aarch64_gr_write_s32(cpu, rt, AARCH64_NO_SP, aarch64_mem_read_s8(cpu, address));
  else if constexpr (SO == 0x4)
    aarch64_mem_write_u16(cpu, address, aarch64_gr_read_u16(cpu, rt, AARCH64_NO_SP));
  else if constexpr (SO == 0x5)
    aarch64_gr_write_u32(cpu, rt, AARCH64_NO_SP, aarch64_mem_read_u16(cpu, address));
  else if constexpr (SO == 0x6)
    aarch64_gr_write_s64(cpu, rt, AARCH64_NO_SP, aarch64_mem_read_s16(cpu, address));
  else if constexpr (SO == 0x7)
    aarch64_gr_write_s32(cpu, rt, AARCH64_NO_SP, aarch64_mem_read_s16(cpu, address));
  else if constexpr (SO == 0x8)
    aarch64_mem_write_u32(cpu, address, aarch64_gr_read_u32(cpu, rt, AARCH64_NO_SP));
  else if constexpr (SO == 0x9)
    aarch64_gr_write_u32(cpu, rt, AARCH64_NO_SP, aarch64_mem_read_u32(cpu, address));
  else if constexpr (SO == 0xA)
    aarch64_gr_write_s64(cpu, rt, AARCH64_NO_SP, aarch64_mem_read_s32(cpu, address));
  else if constexpr (SO == 0xC)
    aarch64_mem_write_u64(cpu, address, aarch64_gr_read_u64(cpu, rt, AARCH64_NO_SP));
  else if constexpr (SO == 0xD)
    aarch64_gr_write_u64(cpu, rt, AARCH64_NO_SP, aarch64_mem_read_u64(cpu, address));
}

// size:opc values with no integer transfer: 10:11, 11:10 (PRFM), 11:11.
constexpr bool is_reserved_single(unsigned size_opc) {
  return size_opc == 0xB || size_opc == 0xF;
}
constexpr unsigned PRFM = 0xE;

// Unsigned offset, scaled by the access size.
template <unsigned SO>
void unsigned_offset(sim_processor *cpu, uint32_t w) {
  // The dispatch table needs an instance for each of the 16 values, so reserved ones are compiled
  // as well and turned away when they run.
  if (is_reserved_single(SO))
    AARCH64_UNALLOCATED();
  // A prefetch changes no register or memory contents, so it is traced and nothing more; the base
  // register is not even read.
  if constexpr (SO == PRFM) {
    AARCH64_DECODE_TRACE();
  } else {
    // The 12-bit immediate counts transfer units, not bytes: with SO 0xD the size is 3, so an
    // immediate of 5 adds 40. Base register 31 means SP.
    uint64_t address = aarch64_gr_read_u64(cpu, aarch64_bits(w, 9, 5), AARCH64_SP_OK) +
                       ((uint64_t)aarch64_bits(w, 21, 10) << (SO >> 2));
    AARCH64_DECODE_TRACE();
    transfer_single<SO>(cpu, w & 31, address);
  }
}

// Register offset (bit 21 set), told apart by bits 11:10 from the atomic
// and pointer-authenticated forms.
template <unsigned SO>
void register_offset(sim_processor *cpu, uint32_t w) {
  constexpr unsigned size = SO >> 2;
  // Bits 11:10 = 10 and option<1> set, in one test for the common case.
  if ((w & 0x4C00) != 0x4800) [[unlikely]] {
    if (aarch64_bits(w, 11, 10) != 2)
      AARCH64_UNIMPLEMENTED();  // atomics, pointer-authenticated loads
    AARCH64_UNALLOCATED();      // option<1> clear
  }
  if (is_reserved_single(SO))
    AARCH64_UNALLOCATED();
  if constexpr (SO == PRFM) {
    AARCH64_DECODE_TRACE();
  } else {
    uint64_t offset = aarch64_register_offset(cpu, w, size);
    uint64_t address = aarch64_gr_read_u64(cpu, aarch64_bits(w, 9, 5), AARCH64_SP_OK) + offset;
    AARCH64_DECODE_TRACE();
    transfer_single<SO>(cpu, w & 31, address);
  }
}

// Unscaled offset, pre- and post-index (bit 21 clear), told apart by bits
// 11:10 from the unprivileged forms.
template <unsigned SO>
void other_offsets(sim_processor *cpu, uint32_t w) {
  unsigned rt = w & 31, rn = aarch64_bits(w, 9, 5);
  unsigned mode = aarch64_bits(w, 11, 10);
  if (mode == 2)
    AARCH64_UNIMPLEMENTED();  // unprivileged forms
  // The nine bits are a signed byte offset from -256 to 255, not scaled by the access size; 0x1FF
  // is -1.
  int64_t imm9 = aarch64_sext(aarch64_bits(w, 20, 12), 9);
  if (mode == 0) {
    // Unscaled offset.
    if (is_reserved_single(SO))
      AARCH64_UNALLOCATED();
    if (SO == PRFM)
      AARCH64_UNIMPLEMENTED();  // PRFUM
    uint64_t address = aarch64_gr_read_u64(cpu, rn, AARCH64_SP_OK) + (uint64_t)imm9;
    AARCH64_DECODE_TRACE();
    transfer_single<SO>(cpu, rt, address);
    return;
  }
  // Post-index (01) and pre-index (11).
  if (is_reserved_single(SO) || SO == PRFM)
    AARCH64_UNALLOCATED();
  // The base may not be the transfer register; SP as base never clashes
  // with the zero register as data.
  if (rn != 31 && rn == rt)
    AARCH64_UNALLOCATED();
  uint64_t base = aarch64_gr_read_u64(cpu, rn, AARCH64_SP_OK);
  uint64_t updated = base + (uint64_t)imm9;
  AARCH64_DECODE_TRACE();
  // With base 0x1000 and offset 16, post-index accesses 0x1000 and pre-index 0x1010; both leave
  // 0x1010 in the base. The base is written after the transfer, so an access that does not return
  // leaves it unchanged.
  transfer_single<SO>(cpu, rt, mode == 3 ? updated : base);
  aarch64_gr_write_u64(cpu, rn, AARCH64_SP_OK, updated);
}

void load_literal(sim_processor *cpu, uint32_t w) {
  // Bit 24 set is no literal load: later extensions put unscaled
  // acquire/release and tag accesses there.
  if (aarch64_bit(w, 24))
    AARCH64_UNALLOCATED();
  unsigned opc = aarch64_bits(w, 31, 30), rt = w & 31;
  // The offset counts words from this instruction's own address, so 0x7FFFF is -1 and reaches back
  // 4 bytes. Multiplying keeps the sign without shifting a negative number, and the unsigned
  // addition wraps as needed.
  uint64_t address = aarch64_pc_read(cpu) + (uint64_t)(aarch64_sext(aarch64_bits(w, 23, 5), 19) * 4);
  // The vector form gets the whole word and not the address worked out above, and it is handed
  // over before this function writes its trace.
  if (aarch64_bit(w, 26)) {
    aarch64_simd_load_literal(cpu, w);
    return;
  }
  AARCH64_DECODE_TRACE();
  switch (opc) {
  case 0: aarch64_gr_write_u32(cpu, rt, AARCH64_NO_SP, aarch64_mem_read_u32(cpu, address)); break;
  case 1: aarch64_gr_write_u64(cpu, rt, AARCH64_NO_SP, aarch64_mem_read_u64(cpu, address)); break;
  case 2: aarch64_gr_write_s64(cpu, rt, AARCH64_NO_SP, aarch64_mem_read_s32(cpu, address)); break;
  default: break;  // PRFM
  }
}

// Pairs by opc (bits 31:30), V (26), addressing mode (24:23) and L (22).
template <unsigned OPC, bool V, unsigned MODE, bool LOAD>
void register_pair(sim_processor *cpu, uint32_t w) {
  constexpr unsigned opc = OPC;
  constexpr bool load = LOAD;
  unsigned rt = w & 31, rt2 = aarch64_bits(w, 14, 10);
  unsigned rn = aarch64_bits(w, 9, 5);
  if constexpr (MODE == 0)
    AARCH64_UNALLOCATED();  // non-temporal pairs
  constexpr Writeback wb = MODE == 1 ? Writeback::post : MODE == 2 ? Writeback::none : Writeback::pre;
  if (opc == 3)
    AARCH64_UNALLOCATED();
  if constexpr (V) {
    aarch64_simd_load_store_pair(cpu, w);
    return;
  }
  if (opc == 1 && !load)
    AARCH64_UNALLOCATED();
  if (load) {
    // With one destination for both loads, the result would depend on which register write came
    // last.
    if (rt == rt2)
      AARCH64_UNALLOCATED();
  } else if (wb != Writeback::none && rn != 31 && (rt == rn || rt2 == rn)) {
    // If a data register were also the base being updated, it would be unclear whether the old or
    // the new address is stored. Base 31 is exempt, since it is SP there and the zero register as
    // data.
    AARCH64_UNALLOCATED();
  }
  constexpr unsigned scale = opc == 2 ? 3 : 2;
  // The 7-bit offset is signed and counts registers. For 64-bit pairs 0x7E is -2, or -16 bytes:
  // pre-index from 0x1000 then stores at 0xFF0 and 0xFF8 and leaves 0xFF0 in the base.
  int64_t offset = aarch64_sext(aarch64_bits(w, 21, 15), 7) * (1 << scale);
  uint64_t base = aarch64_gr_read_u64(cpu, rn, AARCH64_SP_OK);
  uint64_t updated = base + (uint64_t)offset;
  uint64_t address = wb == Writeback::post ? base : updated;
  constexpr uint64_t step = 1u << scale;
  AARCH64_DECODE_TRACE();
  if (load) {
    // The loaded values land in the general registers; register 31 is
    // the zero register here, so its value is discarded.
    switch (opc) {
    case 0: {
      // Both words are read, lower address first, before either register is written, so a second
      // read that does not return leaves the pair untouched.
      uint32_t a = aarch64_mem_read_u32(cpu, address), b = aarch64_mem_read_u32(cpu, address + step);
      aarch64_gr_write_u32(cpu, rt, AARCH64_NO_SP, a);
      aarch64_gr_write_u32(cpu, rt2, AARCH64_NO_SP, b);
      break;
    }
    case 1: {
      int32_t a = aarch64_mem_read_s32(cpu, address), b = aarch64_mem_read_s32(cpu, address + step);
      aarch64_gr_write_s64(cpu, rt, AARCH64_NO_SP, a);
      aarch64_gr_write_s64(cpu, rt2, AARCH64_NO_SP, b);
      break;
    }
    default: {
      uint64_t a = aarch64_mem_read_u64(cpu, address), b = aarch64_mem_read_u64(cpu, address + step);
      aarch64_gr_write_u64(cpu, rt, AARCH64_NO_SP, a);
      aarch64_gr_write_u64(cpu, rt2, AARCH64_NO_SP, b);
      break;
    }
    }
  } else if (opc == 0) {
    aarch64_mem_write_u32(cpu, address, aarch64_gr_read_u32(cpu, rt, AARCH64_NO_SP));
    aarch64_mem_write_u32(cpu, address + step, aarch64_gr_read_u32(cpu, rt2, AARCH64_NO_SP));
  } else {
    aarch64_mem_write_u64(cpu, address, aarch64_gr_read_u64(cpu, rt, AARCH64_NO_SP));
    aarch64_mem_write_u64(cpu, address + step, aarch64_gr_read_u64(cpu, rt2, AARCH64_NO_SP));
  }
  if constexpr (wb != Writeback::none)
    aarch64_gr_write_u64(cpu, rn, AARCH64_SP_OK, updated);
}

template <unsigned... I>
constexpr std::array<aarch64_handler, sizeof...(I)> register_pair_table(
    std::integer_sequence<unsigned, I...>) {
  // The index holds opc in bits 5:4, V in bit 3, the mode in bits 2:1 and L in bit 0. Index 37 is
  // therefore opc 2, general registers, mode 2, load. The look-up in aarch64_load_store_handler
  // must pack the fields the same way.
  return {register_pair<(I >> 4) & 3, (I >> 3) & 1, (I >> 1) & 3, I & 1>...};
}

void exclusive(sim_processor *cpu, uint32_t w) {
  if (aarch64_bit(w, 21))
    AARCH64_UNIMPLEMENTED();  // exclusive pairs, compare and swap
  unsigned size = aarch64_bits(w, 31, 30), rt = w & 31, rn = aarch64_bits(w, 9, 5);
  uint64_t address = aarch64_gr_read_u64(cpu, rn, AARCH64_SP_OK);
  AARCH64_DECODE_TRACE();
  if (aarch64_bit(w, 22)) {
    uint64_t v;
    switch (size) {
    case 0: v = aarch64_mem_read_u8(cpu, address); break;
    case 1: v = aarch64_mem_read_u16(cpu, address); break;
    case 2: v = aarch64_mem_read_u32(cpu, address); break;
    default: v = aarch64_mem_read_u64(cpu, address); break;
    }
    aarch64_gr_write_u64(cpu, rt, AARCH64_NO_SP, v);
    return;
  }
  // No monitor is kept: the store always succeeds.
  switch (size) {
  case 0: aarch64_mem_write_u8(cpu, address, aarch64_gr_read_u8(cpu, rt, AARCH64_NO_SP)); break;
  case 1: aarch64_mem_write_u16(cpu, address, aarch64_gr_read_u16(cpu, rt, AARCH64_NO_SP)); break;
  case 2: aarch64_mem_write_u32(cpu, address, aarch64_gr_read_u32(cpu, rt, AARCH64_NO_SP)); break;
  default: aarch64_mem_write_u64(cpu, address, aarch64_gr_read_u64(cpu, rt, AARCH64_NO_SP)); break;
  }
  // Zero in the status register reports success. It is written after the store, so a status
  // register that is also the data register still supplies its old value. Bit 23 is not examined:
  // the store-release forms without a status result encode register 31 here, and that write is
  // discarded.
  aarch64_gr_write_u64(cpu, aarch64_bits(w, 20, 16), AARCH64_NO_SP, 0);
}

// A function template cannot be a template argument but a class template can, so each addressing
// form is wrapped in a struct whose run member fills the slot for its size:opc.
template <template <unsigned> class F> struct BySizeOpc {
  static constexpr aarch64_handler table[16] = {
      F<0>::run, F<1>::run, F<2>::run,  F<3>::run,  F<4>::run,  F<5>::run,  F<6>::run,  F<7>::run,
      F<8>::run, F<9>::run, F<10>::run, F<11>::run, F<12>::run, F<13>::run, F<14>::run, F<15>::run};
};
template <unsigned SO> struct UnsignedOffset {
  static void run(sim_processor *cpu, uint32_t w) { unsigned_offset<SO>(cpu, w); }
};
template <unsigned SO> struct OtherOffsets {
  static void run(sim_processor *cpu, uint32_t w) { other_offsets<SO>(cpu, w); }
};
template <unsigned SO> struct RegisterOffset {
  static void run(sim_processor *cpu, uint32_t w) { register_offset<SO>(cpu, w); }
};

}  // namespace

aarch64_handler AARCH64_VARIANT_NAME(aarch64_load_store_handler)(uint32_t w) {
  switch (aarch64_bits(w, 29, 28)) {
  case 0: return aarch64_bit(w, 26) ? aarch64_simd_structure : exclusive;
  case 1: return load_literal;
  case 2: {
    static constexpr auto pairs = register_pair_table(std::make_integer_sequence<unsigned, 64>{});
    return pairs[aarch64_bits(w, 31, 30) << 4 | aarch64_bit(w, 26) << 3 | aarch64_bits(w, 24, 22)];
  }
  default: {
    // Vector forms leave before size:opc is formed, because those bits select different transfers
    // for them and the integer tables would misread them.
    if (aarch64_bit(w, 26))
      return aarch64_simd_load_store_single;
    // For 0xF9400000 size is 3 and opc is 1, giving 0xD, and bit 24 picks the unsigned-offset
    // table: a 64-bit load.
    unsigned so = aarch64_bits(w, 31, 30) << 2 | aarch64_bits(w, 23, 22);
    if (aarch64_bit(w, 24))
      return BySizeOpc<UnsignedOffset>::table[so];
    return aarch64_bit(w, 21) ? BySizeOpc<RegisterOffset>::table[so]
                              : BySizeOpc<OtherOffsets>::table[so];
  }
  }
}

#ifndef AARCH64_UNTRACED
// Selects and runs the handler for the current instruction in one go. The name carries no variant
// suffix, so the untraced compilation must leave it out; a second definition would clash when
// linking.
void aarch64_execute_load_store(sim_processor *cpu) {
  uint32_t w = aarch64_instr(cpu);
  aarch64_load_store_handler(w)(cpu, w);
}
#endif
