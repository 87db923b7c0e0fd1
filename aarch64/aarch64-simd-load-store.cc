// Loads and stores of SIMD and floating-point registers: B/H/S/D/Q single
// registers in every addressing form, pairs and literals, and the vector
// structure loads and stores (LD1-LD4, ST1-ST4, the replicating loads and
// the single-lane forms).  Whole-register loads clear the bits above the
// loaded width; single-lane loads keep the other lanes.
#include "aarch64/aarch64-memory.h"
#include "aarch64/aarch64-simd.h"

namespace {

// Loads `bytes` (1, 2, 4, 8 or 16) at the address into Vt, the rest of Vt
// cleared.
inline void sls_load(sim_processor *cpu, unsigned rt, uint64_t address, unsigned bytes) {
  switch (bytes) {
  case 1:
    aarch64_simd_put_scalar(cpu, rt, aarch64_mem_read_u8(cpu, address), aarch64_lanes::u8);
    break;
  case 2:
    aarch64_simd_put_scalar(cpu, rt, aarch64_mem_read_u16(cpu, address), aarch64_lanes::u16);
    break;
  case 4:
    aarch64_simd_put_scalar(cpu, rt, aarch64_mem_read_u32(cpu, address), aarch64_lanes::u32);
    break;
  case 8:
    aarch64_simd_put_scalar(cpu, rt, aarch64_mem_read_u64(cpu, address), aarch64_lanes::u64);
    break;
  default: {
    // Both halves are read before Vt is touched. The doubleword at the lower address becomes
    // u64[0] and the one 8 bytes up becomes u64[1].
    uint64_t low = aarch64_mem_read_u64(cpu, address);
    uint64_t high = aarch64_mem_read_u64(cpu, address + 8);
    // Only a traced run takes the call; otherwise the halves go straight into the register file. A
    // change to how a Q register is written has to be made on both paths.
    if (aarch64_trace_on(cpu, TRACE_REGISTER_IDX)) [[unlikely]] {
      aarch64_fr_write_u128(cpu, rt, low, high);
    } else {
      aarch64_regs(cpu)->vr[rt].u64[0] = low;
      aarch64_regs(cpu)->vr[rt].u64[1] = high;
    }
    break;
  }
  }
}

// Writes the low `bytes` bytes of Vt, the counterpart of sls_load. Sizes 1 to 8 take element 0 of
// the matching view; 16 falls to the default, which makes two doubleword writes, low half first.
inline void sls_store(sim_processor *cpu, unsigned rt, uint64_t address, unsigned bytes) {
  const aarch64_vreg v = aarch64_simd_get(cpu, rt);
  switch (bytes) {
  case 1: aarch64_mem_write_u8(cpu, address, v.u8[0]); break;
  case 2: aarch64_mem_write_u16(cpu, address, v.u16[0]); break;
  case 4: aarch64_mem_write_u32(cpu, address, v.u32[0]); break;
  case 8: aarch64_mem_write_u64(cpu, address, v.u64[0]); break;
  default:
    aarch64_mem_write_u64(cpu, address, v.u64[0]);
    aarch64_mem_write_u64(cpu, address + 8, v.u64[1]);
    break;
  }
}

// The enumerators are bit positions in the sls_single_forms masks. A fifth form would need SLS_ALL
// widened from its four bits.
enum SlsForm { SLS_UNSIGNED_OFFSET, SLS_UNSCALED, SLS_PRE_POST, SLS_REGISTER_OFFSET };

// Which forms each size:opc carries (bit per SlsForm); 0 is unallocated.
constexpr uint8_t SLS_ALL = 0xF;
// The index is size (bits 31:30) followed by opc (bits 23:22), so even entries are stores and odd
// ones loads. The Q registers sit under size 00, at entries 2 and 3.
constexpr uint8_t sls_single_forms[16] = {
    // B and H registers: the unscaled and indexed forms are not modelled.
    // The register-offset loads are, as compiled table look-ups use them.
    1 << SLS_UNSIGNED_OFFSET | 1 << SLS_REGISTER_OFFSET,  // 00:00 STR B
    1 << SLS_UNSIGNED_OFFSET | 1 << SLS_REGISTER_OFFSET,  // 00:01 LDR B
    SLS_ALL, SLS_ALL,                                     // STR Q, LDR Q
    1 << SLS_UNSIGNED_OFFSET | 1 << SLS_REGISTER_OFFSET,  // 01:00 STR H
    1 << SLS_UNSIGNED_OFFSET | 1 << SLS_REGISTER_OFFSET,  // 01:01 LDR H
    0, 0,
    SLS_ALL, SLS_ALL,  // STR S, LDR S
    0, 0,
    SLS_ALL, SLS_ALL,  // STR D, LDR D
    0, 0};

}  // namespace

AARCH64_TRACED_BEGIN

void aarch64_simd_load_store_single(sim_processor *cpu, uint32_t w) {
    // LDR S has size 10 and opc 01, which gives 9: an odd entry, hence a load, and 9 >> 2 = 2
    // below makes it 4 bytes.
    unsigned so = aarch64_bits(w, 31, 30) << 2 | aarch64_bits(w, 23, 22);
  uint8_t forms = sls_single_forms[so];
  if (forms == 0)
    AARCH64_UNALLOCATED();
  bool load = so & 1;
  // Entries 2 and 3 are the Q registers. Their size field is 00, so so >> 2 would give one byte;
  // they need the explicit 4 for 16 bytes.
  unsigned log2 = (so == 2 || so == 3) ? 4 : so >> 2;
  unsigned bytes = 1u << log2;
  unsigned rt = w & 31, rn = aarch64_bits(w, 9, 5);
  uint64_t base = aarch64_gr_read_u64(cpu, rn, AARCH64_SP_OK);
  uint64_t address;
  bool writeback = false;
  uint64_t updated = 0;
  if (aarch64_bit(w, 24)) {
    if (!(forms & 1 << SLS_UNSIGNED_OFFSET))
      AARCH64_UNIMPLEMENTED();
    // The 12-bit offset is unsigned and counts whole transfers: a field of 3 is 48 bytes for Q but
    // 12 for S. The cast keeps the shift in 64 bits.
    address = base + ((uint64_t)aarch64_bits(w, 21, 10) << log2);
  } else if (aarch64_bit(w, 21)) {
    if (aarch64_bits(w, 11, 10) != 2)
      AARCH64_UNIMPLEMENTED();
    // Bit 14 is the top bit of the extend option. The options with it clear would extend a byte or
    // halfword index, which register-offset addressing does not have.
    if (!aarch64_bit(w, 14))
      AARCH64_UNALLOCATED();
    if (!(forms & 1 << SLS_REGISTER_OFFSET))
      AARCH64_UNIMPLEMENTED();
    address = base + aarch64_register_offset(cpu, w, log2);
  } else {
    // Mode 0 is the unscaled offset, 1 is post-index and 3 is pre-index. Mode 2 is turned away
    // before the form mask is consulted.
    unsigned mode = aarch64_bits(w, 11, 10);
    if (mode == 2)
      AARCH64_UNIMPLEMENTED();
    if (!(forms & 1 << (mode == 0 ? SLS_UNSCALED : SLS_PRE_POST)))
      AARCH64_UNIMPLEMENTED();
    // This offset is in bytes whatever the register size, from -256 to 255. The field 0x1F0, for
    // example, means -16.
    int64_t imm9 = aarch64_sext(aarch64_bits(w, 20, 12), 9);
    updated = base + (uint64_t)imm9;
    // Post-index accesses memory at the old base; the other two modes use the base plus the
    // offset. Only modes 1 and 3 go on to store the sum in the base register.
    address = mode == 1 ? base : updated;
    writeback = mode != 0;
  }
  AARCH64_DECODE_TRACE();
  if (load)
    sls_load(cpu, rt, address, bytes);
  else
    sls_store(cpu, rt, address, bytes);
  // The base is updated after the transfer. Rt names a vector register and Rn a general one, so
  // equal numbers do not collide.
  if (writeback)
    aarch64_gr_write_u64(cpu, rn, AARCH64_SP_OK, updated);
}

void aarch64_simd_load_literal(sim_processor *cpu, uint32_t w) {
  unsigned opc = aarch64_bits(w, 31, 30);
  if (opc == 3)
    AARCH64_UNALLOCATED();
  // The 19-bit field counts words and is signed: 0x7FFFF is -1, which addresses the word 4 bytes
  // before the PC value read here.
  uint64_t address =
      aarch64_pc_read(cpu) + (uint64_t)(aarch64_sext(aarch64_bits(w, 23, 5), 19) * 4);
  AARCH64_DECODE_TRACE();
  // opc 0, 1 and 2 give 4, 8 and 16 bytes. The check for 3 has to come first, as 4 << 3 would be
  // 32, which sls_load would treat as a Q load.
  sls_load(cpu, w & 31, address, 4u << opc);
}

void aarch64_simd_load_store_pair(sim_processor *cpu, uint32_t w) {
  unsigned opc = aarch64_bits(w, 31, 30), mode = aarch64_bits(w, 24, 23);
  bool load = aarch64_bit(w, 22);
  unsigned rt = w & 31, rt2 = aarch64_bits(w, 14, 10), rn = aarch64_bits(w, 9, 5);
  if (mode == 0 || opc == 3)
    AARCH64_UNALLOCATED();  // non-temporal pairs, reserved size
  // Loading both halves into one register would leave just the second. A store may name the same
  // register twice, so the test applies to loads alone.
  if (load && rt == rt2)
    AARCH64_UNALLOCATED();
  unsigned bytes = 4u << opc;
  // The 7-bit offset is signed and scaled by the size of one register, not of the pair. For Q
  // registers, 0x7F is -1 and moves the address by -16 bytes.
  int64_t offset = aarch64_sext(aarch64_bits(w, 21, 15), 7) * (int64_t)bytes;
  uint64_t base = aarch64_gr_read_u64(cpu, rn, AARCH64_SP_OK);
  uint64_t updated = base + (uint64_t)offset;
  // Mode 1 is post-index and uses the unmodified base. Mode 2 (plain offset) and mode 3
  // (pre-index) both access the updated address; only mode 2 leaves the base register alone.
  uint64_t address = mode == 1 ? base : updated;
  AARCH64_DECODE_TRACE();
  if (load) {
    sls_load(cpu, rt, address, bytes);
    sls_load(cpu, rt2, address + bytes, bytes);
  } else {
    sls_store(cpu, rt, address, bytes);
    sls_store(cpu, rt2, address + bytes, bytes);
  }
  if (mode != 2)
    aarch64_gr_write_u64(cpu, rn, AARCH64_SP_OK, updated);
}

// ---- structures ----------------------------------------------------------------

void aarch64_simd_structure(sim_processor *cpu, uint32_t w) {
  // The mask leaves out bit 30 (Q) and bit 24 (single structure), the two bits that may vary
  // within this group.
  if ((w & 0xBE000000) != 0x0C000000)
    AARCH64_UNIMPLEMENTED();
  bool single = aarch64_bit(w, 24), post = aarch64_bit(w, 23), load = aarch64_bit(w, 22);
  bool q = aarch64_bit(w, 30);
  unsigned rm = aarch64_bits(w, 20, 16), rn = aarch64_bits(w, 9, 5), rt = w & 31;
  unsigned opcode = aarch64_bits(w, 15, 12), size = aarch64_bits(w, 11, 10);
  unsigned r = aarch64_bit(w, 21);
  if (!single && r)
    AARCH64_UNALLOCATED();
  // Without post-indexing there is no increment register, so the Rm field has to be zero.
  if (!post && rm != 0)
    AARCH64_UNIMPLEMENTED();

  // Shape of the transfer: registers, elements per structure, element size.
  unsigned regs = 0, per = 0, esize = 1u << size, lane = 0;
  enum { MULTIPLE, REPLICATE, LANE } kind;
  if (!single) {
    kind = MULTIPLE;
    // `per` is the number of registers that share a structure. With per == 1 the registers are
    // filled one after another, as LD1 does; otherwise per equals regs and the elements are
    // interleaved.
    switch (opcode) {
    case 0x0: regs = 4; per = 4; break;
    case 0x2: regs = 4; per = 1; break;
    case 0x4: regs = 3; per = 3; break;
    case 0x6: regs = 3; per = 1; break;
    case 0x7: regs = 1; per = 1; break;
    case 0x8: regs = 2; per = 2; break;
    case 0xA: regs = 2; per = 1; break;
    default: AARCH64_UNALLOCATED();
    }
    // A 64-bit register holds one doubleword, so there is nothing to interleave. Just the per == 1
    // forms accept that arrangement.
    if (size == 3 && !q && per != 1)
      AARCH64_UNALLOCATED();
  } else if (opcode >= 12) {
    if (!load || (opcode & 1))
      AARCH64_UNALLOCATED();
    kind = REPLICATE;
    // Opcode bit 1 and R together hold the register count minus one. LD3R has opcode 14 and R = 0,
    // so (1 << 1 | 0) + 1 = 3.
    regs = ((opcode >> 1 & 1) << 1 | r) + 1;
    per = regs;
  } else {
    kind = LANE;
    regs = per = ((opcode >> 1 & 1) << 1 | r) + 1;
    unsigned s = aarch64_bit(w, 12);
    // The top two opcode bits choose the element size, and the index is put together from Q, S and
    // whatever size bits remain. Smaller elements need more index bits: a byte with Q = 1, S = 0
    // and size = 3 is lane 11.
    switch (opcode >> 2) {
    case 2:
      if (size & 2)
        AARCH64_UNALLOCATED();
      // An odd size means a doubleword here. Two lanes need one index bit, so Q alone is the index
      // and S must be clear.
      if (size & 1) {
        if (s)
          AARCH64_UNALLOCATED();
        esize = 8;
        lane = q;
      } else {
        esize = 4;
        lane = q << 1 | s;
      }
      break;
    case 1:
      if (size & 1)
        AARCH64_UNALLOCATED();
      esize = 2;
      lane = q << 2 | s << 1 | size >> 1;
      break;
    case 0:
      esize = 1;
      lane = q << 3 | s << 2 | size;
      break;
    default: AARCH64_UNALLOCATED();
    }
  }
  unsigned lanes = (q ? 16 : 8) / esize;
  // This is the number of bytes transferred, used as the default post-increment. Four full byte
  // vectors give 4 * 16 * 1 = 64, while LD4R of words gives 4 * 4 = 16.
  uint64_t amount = kind == MULTIPLE ? (uint64_t)regs * lanes * esize : (uint64_t)per * esize;

  uint64_t base = aarch64_gr_read_u64(cpu, rn, AARCH64_SP_OK);
  AARCH64_DECODE_TRACE();
  if (post) {
    // Rm = 31 selects the transfer size instead of a register. The increment is read before Rn is
    // written, so Rm may be the same register as Rn.
    uint64_t increment = rm != 31 ? aarch64_gr_read_u64(cpu, rm, AARCH64_NO_SP) : amount;
    // The accesses below start from the saved `base`, so they still use the old address. Updating
    // here also covers the early returns of the MULTIPLE and REPLICATE cases.
    aarch64_gr_write_u64(cpu, rn, AARCH64_SP_OK, base + increment);
  }

  auto read_element = [&](uint64_t address) -> uint64_t {
    switch (esize) {
    case 1: return aarch64_mem_read_u8(cpu, address);
    case 2: return aarch64_mem_read_u16(cpu, address);
    case 4: return aarch64_mem_read_u32(cpu, address);
    default: return aarch64_mem_read_u64(cpu, address);
    }
  };
  auto write_element = [&](uint64_t address, uint64_t value) {
    switch (esize) {
    case 1: aarch64_mem_write_u8(cpu, address, (uint8_t)value); break;
    case 2: aarch64_mem_write_u16(cpu, address, (uint16_t)value); break;
    case 4: aarch64_mem_write_u32(cpu, address, (uint32_t)value); break;
    default: aarch64_mem_write_u64(cpu, address, value); break;
    }
  };
  auto get_lane = [&](const aarch64_vreg &v, unsigned e) -> uint64_t {
    switch (esize) {
    case 1: return v.u8[e];
    case 2: return v.u16[e];
    case 4: return v.u32[e];
    default: return v.u64[e];
    }
  };
  auto set_lane = [&](aarch64_vreg &v, unsigned e, uint64_t value) {
    switch (esize) {
    case 1: v.u8[e] = (uint8_t)value; break;
    case 2: v.u16[e] = (uint16_t)value; break;
    case 4: v.u32[e] = (uint32_t)value; break;
    default: v.u64[e] = value; break;
    }
  };
  aarch64_lanes lane_kind = aarch64_int_lanes(size);
  if (kind == LANE)
    lane_kind = aarch64_int_lanes(esize == 1 ? 0 : esize == 2 ? 1 : esize == 4 ? 2 : 3);

  uint64_t address = base;
  aarch64_vreg vals[4];
  if (kind == MULTIPLE) {
    if (load) {
      // Starting from zero is what clears the upper half when Q = 0, because only `lanes` elements
      // are filled in.
      for (unsigned i = 0; i < regs; i++)
        vals[i] = aarch64_simd_zero();
      if (per == 1) {
        for (unsigned i = 0; i < regs; i++)
          for (unsigned e = 0; e < lanes; e++, address += esize)
            set_lane(vals[i], e, read_element(address));
      } else {
        // The element index is the outer loop, so consecutive memory elements go to successive
        // registers. For LD2 of words, v0 takes words 0, 2, 4, 6 and v1 takes 1, 3, 5, 7.
        for (unsigned e = 0; e < lanes; e++)
          for (unsigned i = 0; i < per; i++, address += esize)
            set_lane(vals[i], e, read_element(address));
      }
      // Register numbers wrap: three registers from v31 are v31, v0 and v1. They are written once
      // the whole block has been read.
      for (unsigned i = 0; i < regs; i++)
        aarch64_simd_put(cpu, (rt + i) % 32, vals[i], lane_kind);
    } else {
      for (unsigned i = 0; i < regs; i++)
        vals[i] = aarch64_simd_get(cpu, (rt + i) % 32);
      if (per == 1) {
        for (unsigned i = 0; i < regs; i++)
          for (unsigned e = 0; e < lanes; e++, address += esize)
            write_element(address, get_lane(vals[i], e));
      } else {
        for (unsigned e = 0; e < lanes; e++)
          for (unsigned i = 0; i < per; i++, address += esize)
            write_element(address, get_lane(vals[i], e));
      }
    }
    return;
  }
  if (kind == REPLICATE) {
    // One element is read per register and copied to each of its lanes, so the address advances by
    // esize per register and not by a full vector.
    for (unsigned i = 0; i < regs; i++, address += esize) {
      uint64_t value = read_element(address);
      aarch64_vreg v = aarch64_simd_zero();
      for (unsigned e = 0; e < lanes; e++)
        set_lane(v, e, value);
      vals[i] = v;
    }
    for (unsigned i = 0; i < regs; i++)
      aarch64_simd_put(cpu, (rt + i) % 32, vals[i], lane_kind);
    return;
  }
  // Each register exchanges one element at the same lane number. Loads go through
  // aarch64_simd_put_lane, not a whole-register write, so the neighbouring lanes survive.
  for (unsigned i = 0; i < regs; i++, address += esize) {
    unsigned t = (rt + i) % 32;
    if (load) {
      uint64_t value = read_element(address);
      // aarch64_simd_put_lane receives no size argument; the cast carries the element width.
      switch (esize) {
      case 1: aarch64_simd_put_lane(cpu, t, lane, (uint8_t)value); break;
      case 2: aarch64_simd_put_lane(cpu, t, lane, (uint16_t)value); break;
      case 4: aarch64_simd_put_lane(cpu, t, lane, (uint32_t)value); break;
      default: aarch64_simd_put_lane(cpu, t, lane, value); break;
      }
    } else {
      write_element(address, get_lane(aarch64_simd_get(cpu, t), lane));
    }
  }
}

AARCH64_TRACED_END
