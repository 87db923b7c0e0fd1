// The traced writers of vector results and the floating-point immediate
// expansion shared by the vector and the scalar FMOV.
#include "aarch64/aarch64-simd.h"

// Writes vector registers while the register trace is on, and expands 8-bit floating-point
// immediates. The inline aarch64_simd_put and aarch64_simd_put_scalar divert here when tracing.
// Both writers first go through the per-lane setters, chosen by the lane kind, and then store the
// raw bits directly, so the final register contents do not depend on how a setter handles a value.
void aarch64_simd_put_traced(sim_processor *cpu, unsigned rd, const aarch64_vreg &r,
                             aarch64_lanes kind) {
  switch (kind) {
  case aarch64_lanes::u8:
    for (unsigned i = 0; i < 16; i++)
      aarch64_vr_write_u8(cpu, rd, i, r.u8[i]);
    break;
  case aarch64_lanes::u16:
    for (unsigned i = 0; i < 8; i++)
      aarch64_vr_write_u16(cpu, rd, i, r.u16[i]);
    break;
  case aarch64_lanes::u32:
    for (unsigned i = 0; i < 4; i++)
      aarch64_vr_write_u32(cpu, rd, i, r.u32[i]);
    break;
  case aarch64_lanes::u64:
    for (unsigned i = 0; i < 2; i++)
      aarch64_vr_write_u64(cpu, rd, i, r.u64[i]);
    break;
  case aarch64_lanes::f32:
    for (unsigned i = 0; i < 4; i++)
      aarch64_vr_write_float(cpu, rd, i, r.f32[i]);
    break;
  case aarch64_lanes::f64:
    for (unsigned i = 0; i < 2; i++)
      aarch64_vr_write_double(cpu, rd, i, r.f64[i]);
    break;
  }
  // The setters store values; make the bit patterns exact.
  aarch64_regs(cpu)->vr[rd] = r;
}

void aarch64_simd_put_scalar_traced(sim_processor *cpu, unsigned rd, uint64_t bits,
                                    aarch64_lanes kind) {
  unsigned width = 8;
  switch (kind) {
  case aarch64_lanes::u8: aarch64_vr_write_u8(cpu, rd, 0, (uint8_t)bits); break;
  case aarch64_lanes::u16: aarch64_vr_write_u16(cpu, rd, 0, (uint16_t)bits); width = 16; break;
  case aarch64_lanes::u32: aarch64_vr_write_u32(cpu, rd, 0, (uint32_t)bits); width = 32; break;
  case aarch64_lanes::u64: aarch64_vr_write_u64(cpu, rd, 0, bits); width = 64; break;
  case aarch64_lanes::f32:
    aarch64_fr_write_float(cpu, rd, aarch64_fp_from_bits<float>((uint32_t)bits));
    width = 32;
    break;
  case aarch64_lanes::f64:
    aarch64_fr_write_double(cpu, rd, aarch64_fp_from_bits<double>(bits));
    width = 64;
    break;
  }
  // Bits above the element are cleared, each width's second lane in turn.
  if (width <= 8)
    aarch64_vr_write_u8(cpu, rd, 1, 0);
  // The conditions cascade. After a byte result, lane 1 of the 8, 16, 32 and 64-bit views covers
  // bits 8-15, 16-31, 32-63 and 64-127, so the whole rest is cleared without touching the element.
  if (width <= 16)
    aarch64_vr_write_u16(cpu, rd, 1, 0);
  if (width <= 32)
    aarch64_vr_write_u32(cpu, rd, 1, 0);
  aarch64_vr_write_u64(cpu, rd, 1, 0);
  aarch64_vreg &v = aarch64_regs(cpu)->vr[rd];
  // Width 64 is split off because shifting 1ull by 64 is undefined. For width 16 the mask is
  // 0xFFFF.
  v.u64[0] = width == 64 ? bits : bits & ((1ull << width) - 1);
  v.u64[1] = 0;
}

double aarch64_fp_immediate(unsigned imm8) {
  unsigned a = (imm8 >> 7) & 1, b = (imm8 >> 6) & 1, cd = (imm8 >> 4) & 3, efgh = imm8 & 15;
  // The exponent is 1 to 4 when b is 0 and -3 to 0 when b is 1.
  int e = b == 0 ? 1 + (int)cd : (int)cd - 3;
  // The fraction runs from 1 to 31/16 in sixteenths. For imm8 = 0x78, e is 0 and v is 24/16 = 1.5;
  // for 0x00, e is 1 and the result is 2. Scaling by powers of two stays exact, and zero cannot be
  // encoded.
  double v = (16.0 + efgh) / 16.0;
  for (; e > 0; e--)
    v *= 2;
  for (; e < 0; e++)
    v /= 2;
  return a ? -v : v;
}
