// Conversions between floating point and general registers: SCVTF,
// UCVTF, FCVTZS, FCVTZU and the FMOV bit moves.  FCVTZS and FCVTZU raise
// the architecture's FPSR flags; the flags are sticky.
#include "aarch64/aarch64-simd.h"

// Moves and converts values between the general and the floating-point registers. The word is
// narrowed in steps: first the moves of the upper doubleword, then the checks on bit 29 and the
// type field, and last a switch on bits 20:16. Conversions to integers collect their exception
// flags in a local variable and merge them into the FPSR after the result is written.
AARCH64_TRACED_BEGIN
void aarch64_fp_int_convert(sim_processor *cpu, uint32_t w) {
  unsigned rd = w & 31, rn = aarch64_bits(w, 9, 5);
  // These words hold 2 in bits 23:22, which the type check below rejects, so they have to be
  // matched before it.
  if (aarch64_bits(w, 31, 17) == 0x4F57) {  // FMOV with doubleword 1
    if (aarch64_bit(w, 16)) {
      uint64_t x = aarch64_gr_read_u64(cpu, rn, AARCH64_NO_SP);
      AARCH64_DECODE_TRACE();
      aarch64_simd_put_lane(cpu, rd, 1, x);
    } else {
      uint64_t v = aarch64_simd_get(cpu, rn).u64[1];
      AARCH64_DECODE_TRACE();
      aarch64_gr_write_u64(cpu, rd, AARCH64_NO_SP, v);
    }
    return;
  }
  if (aarch64_bit(w, 29))
    AARCH64_UNIMPLEMENTED();
  unsigned type = aarch64_bits(w, 23, 22);
  if (type >= 2)
    AARCH64_UNALLOCATED();
  bool sf = aarch64_bit(w, 31), dbl = type == 1;
  // 0 is a 32-bit register with a single, 1 the same with a double, 2 a 64-bit register with a
  // single and 3 the same with a double.
  unsigned variant = sf * 2 + type;
  bool fixed_ok = !aarch64_bit(w, 30) && aarch64_bits(w, 28, 23) == 0x3C;
  const aarch64_vreg n = aarch64_simd_get(cpu, rn);
  switch (aarch64_bits(w, 20, 16)) {
  case 0x02:    // SCVTF
  case 0x03: {  // UCVTF
    bool is_unsigned = aarch64_bit(w, 16);
    if (is_unsigned && !fixed_ok)
      AARCH64_UNIMPLEMENTED();
    uint64_t x = aarch64_gr_read_u64(cpu, rn, AARCH64_NO_SP);
    AARCH64_DECODE_TRACE();
    // Widening first lets one 64-bit conversion serve both widths: 0xFFFFFFFF becomes 4294967295
    // when unsigned and -1 when signed.
    if (!sf)
      x = is_unsigned ? (uint64_t)(uint32_t)x : (uint64_t)(int64_t)(int32_t)x;
    // Each branch converts straight to its target type, so the value is rounded once; going
    // through double for a float could round twice.
    if (dbl)
      aarch64_fp_put(cpu, rd, is_unsigned ? (double)x : (double)(int64_t)x);
    else
      aarch64_fp_put(cpu, rd, is_unsigned ? (float)x : (float)(int64_t)x);
    return;
  }
  case 0x06:  // FMOV to general
    // A bit move needs equal sizes on both sides, so the mixed variants 1 and 2 are unallocated.
    if (variant == 1 || variant == 2)
      AARCH64_UNALLOCATED();
    AARCH64_DECODE_TRACE();
    if (variant == 0)
      aarch64_gr_write_u32(cpu, rd, AARCH64_NO_SP, n.u32[0]);
    else
      aarch64_gr_write_u64(cpu, rd, AARCH64_NO_SP, n.u64[0]);
    return;
  case 0x07: {  // FMOV from general
    if (variant == 1 || variant == 2)
      AARCH64_UNALLOCATED();
    uint64_t x = aarch64_gr_read_u64(cpu, rn, AARCH64_NO_SP);
    AARCH64_DECODE_TRACE();
    if (variant == 0)
      aarch64_simd_put_scalar(cpu, rd, (uint32_t)x, aarch64_lanes::u32);
    else
      aarch64_simd_put_scalar(cpu, rd, x, aarch64_lanes::u64);
    return;
  }
  case 0x18:    // FCVTZS
  case 0x19: {  // FCVTZU
    bool is_unsigned = aarch64_bit(w, 16);
    if (is_unsigned && !fixed_ok)
      AARCH64_UNIMPLEMENTED();
    uint32_t fpcr = aarch64_fpcr_read(cpu), flags = 0;
    uint64_t r;
    // Even values are signed and odd ones unsigned. A single of 3e9 to a signed 32-bit integer
    // takes case 0, saturates to 0x7FFFFFFF and raises IOC; 2.5 gives 2 and raises IXC.
    switch (variant << 1 | is_unsigned) {
    case 0: r = aarch64_fp_to_int_rz<float, 32, true>(n.f32[0], fpcr, flags); break;
    case 1: r = aarch64_fp_to_int_rz<float, 32, false>(n.f32[0], fpcr, flags); break;
    case 2: r = aarch64_fp_to_int_rz<double, 32, true>(n.f64[0], fpcr, flags); break;
    case 3: r = aarch64_fp_to_int_rz<double, 32, false>(n.f64[0], fpcr, flags); break;
    case 4: r = aarch64_fp_to_int_rz<float, 64, true>(n.f32[0], fpcr, flags); break;
    case 5: r = aarch64_fp_to_int_rz<float, 64, false>(n.f32[0], fpcr, flags); break;
    case 6: r = aarch64_fp_to_int_rz<double, 64, true>(n.f64[0], fpcr, flags); break;
    default: r = aarch64_fp_to_int_rz<double, 64, false>(n.f64[0], fpcr, flags); break;
    }
    AARCH64_DECODE_TRACE();
    if (sf)
      aarch64_gr_write_u64(cpu, rd, AARCH64_NO_SP, r);
    else
      aarch64_gr_write_u32(cpu, rd, AARCH64_NO_SP, (uint32_t)r);
    // An exact conversion leaves flags at 0 and the FPSR untouched; otherwise the raised bits
    // serve as both value and mask.
    if (flags)
      aarch64_fpsr_set_under_mask(cpu, flags, flags);
    return;
  }
  default:
    AARCH64_UNIMPLEMENTED();  // the other rounding modes among them
  }
}
AARCH64_TRACED_END
