@ Half-precision floating point (Armv8.2-A and Armv8.1-M), assembled by the
@ differential test for A32, for Thumb and for the Armv8.1-M Mainline machine.
.syntax unified
vadd.f16 s0, s7, s31
vsub.f16 s26, s1, s16
vmul.f16 s30, s6, s13
vnmul.f16 s21, s23, s31
vmla.f16 s1, s2, s3
vmls.f16 s15, s4, s6
vnmla.f16 s30, s20, s24
vnmls.f16 s3, s4, s5
vdiv.f16 s20, s8, s5
vfma.f16 s28, s11, s11
vfms.f16 s1, s2, s3
vfnma.f16 s1, s2, s3
vfnms.f16 s8, s6, s9
vabs.f16 s0, s1
vneg.f16 s3, s4
vsqrt.f16 s5, s6
vcmp.f16 s0, s1
vcmpe.f16 s2, s3
vcmp.f16 s0, #0
vldr.16 s25, [sp, #344]
vstr.16 s18, [r1, #-200]
vselge.f16 s12, s7, s28
vselvs.f16 s25, s22, s2
vseleq.f16 s4, s3, s8
vselgt.f16 s1, s10, s6
vmaxnm.f16 s13, s22, s28
vminnm.f16 s1, s29, s7
vmov.f16 s0, r1
vmov.f16 r2, s3
vmov.f16 s1, #1.0
vcvt.f16.s32 s0, s1
vcvt.s16.f16 s3, s3, #1
vcvt.u32.f16 s8, s8, #20
vcvt.f16.s32 s2, s2, #32
vcvt.f16.u16 s31, s31, #16
