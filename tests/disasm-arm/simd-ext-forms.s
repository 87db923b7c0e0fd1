@ Advanced SIMD extensions: half precision, f16/f32 and BFloat16 conversions,
@ dot products, rounding doubling multiply-accumulate, complex arithmetic,
@ half-precision long multiply-accumulate and matrix multiply.  Assembled
@ for A32 and for Thumb by the differential test.
.syntax unified
vadd.f16 d0, d1, d2
vadd.f16 q0, q1, q2
vmul.f16 q0, q1, q2
vfma.f16 d0, d1, d2
vabs.f16 q0, q1
vneg.f16 d0, d1
vmax.f16 q0, q1, q2
vcvt.f16.s16 q0, q1
vcvt.s16.f16 d0, d1
vcvt.f16.s16 q0, q1, #3
vrintn.f16 q0, q1
vceq.f16 q0, q1, q2
vceq.f16 d0, d1, #0
vrecpe.f16 q0, q1
vmul.f16 d0, d1, d2[1]
vmla.f16 q0, q1, d2[3]
vcvt.f16.f32 d0, q1
vcvt.f32.f16 q0, d1
vsdot.s8 d0, d1, d2
vudot.u8 q0, q1, q2
vsdot.s8 q0, q1, d2[1]
vudot.u8 d0, d1, d2[0]
vqrdmlah.s16 d0, d1, d2
vqrdmlah.s32 q0, q1, q2
vqrdmlsh.s16 q0, q1, q2
vqrdmlah.s16 d0, d1, d2[1]
vqrdmlsh.s32 q0, q1, d2[1]
vdot.bf16 d0, d1, d2
vdot.bf16 q0, q1, d2[1]
vmmla.bf16 q0, q1, q2
vfmab.bf16 q0, q1, q2
vfmat.bf16 q0, q1, d2[3]
vcvt.bf16.f32 d0, q1
vsmmla.s8 q0, q1, q2
vummla.u8 q0, q1, q2
vusmmla.s8 q0, q1, q2
vusdot.s8 d0, d1, d2
vusdot.s8 q0, q1, d2[1]
vsudot.u8 d0, d1, d2[1]
vfmal.f16 d0, s1, s2
vfmsl.f16 q0, d1, d2
vfmal.f16 d0, s1, s2[1]
vcmla.f16 d0, d1, d2, #90
vcadd.f32 q0, q1, q2, #270
vcmla.f32 q0, q1, d2[0], #180
vpadd.f16 d0, d1, d2
vabd.f16 q0, q1, q2
vmaxnm.f16 q0, q1, q2
vcvta.s16.f16 q0, q1
vrecps.f16 q0, q1, q2
vcge.f16 q0, q1, #0
vclt.f16 d0, d1, #0
vacge.f16 q0, q1, q2
vfmal.f16 d0, s1, s2[1]
vfmsl.f16 d0, s1, s3[0]
vfmal.f16 q0, d1, d2[3]
vfmsl.f16 q0, d1, d3[1]
vfmal.f16 q1, d4, d7[2]
vcmla.f16 q0, q1, d2[1], #90
vcmla.f32 d0, d1, d18[0], #270
vcadd.f16 d0, d1, d2, #90
vcmla.f32 q0, q1, q2, #0
vmaxnm.f16 d0, d1, d2
vfms.f16 q0, q1, q2
vminnm.f16 q0, q1, q2
vmul.f16 q0, q1, d2[3]
vmul.f32 q0, q1, d2[1]
vrsqrte.f16 d0, d1
vcvtm.u16.f16 d0, d1
vcvt.u16.f16 q0, q1, #16
vrintz.f16 d0, d1
@ Fixed-point conversions and half-precision rounding.
vcvt.f32.s16 s27, s27, #5
vcvt.u32.f32 s8, s8, #15
vcvt.f64.u32 d1, d1, #32
vcvt.s16.f64 d2, d2, #1
vrintr.f16 s13, s10
vrintz.f16 s1, s2
vrintx.f16 s3, s4
vrinta.f16 s5, s6
vcvtm.s32.f16 s7, s8
