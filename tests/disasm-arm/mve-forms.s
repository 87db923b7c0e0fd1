@ MVE, VPT blocks, long shifts and conditional selects of Armv8.1-M
@ Mainline, assembled by the differential test and disassembled back.
.syntax unified
.thumb
vpst
vaddt.i32 q0, q1, q2
vpstete
vaddt.i32 q0, q1, q2
vsube.i8 q0, q1, q2
vmult.i16 q0, q1, q2
vande q0, q1, q2
vpt.i32 eq, q0, q1
vaddt.i32 q0, q1, q2
vpte.s32 ge, q0, r1
vaddt.i32 q0, q1, q2
vsube.i32 q0, q1, q2
vpt.f32 lt, q0, q1
vaddt.f32 q0, q1, q2
vpt.u16 hi, q0, r1
vmovt q0, q1
vcmp.i32 eq, q0, q1
vcmp.s16 lt, q0, r2
vadd.i32 q0, q1, q2
vsub.i8 q0, q1, q2
vmul.i16 q0, q1, q2
vadd.i32 q0, q1, r2
vadd.f32 q0, q1, q2
vsub.f16 q0, q1, q2
vmul.f32 q0, q1, q2
vand q0, q1, q2
vorr q0, q1, q2
vmov q0, q1
veor q0, q1, q2
vbic q0, q1, q2
vorn q0, q1, q2
vldrw.u32 q0, [r1, #16]
vldrw.u32 q0, [r1, #16]!
vldrw.u32 q0, [r1], #-16
vstrw.32 q0, [r1, #-32]
vldrb.u8 q0, [r1, #3]
vldrh.u16 q0, [r1, #6]
vstrb.8 q0, [r1, #1]
vstrh.16 q0, [r1, #2]
vdup.32 q0, r1
vdup.8 q0, r1
vmov.i32 q0, #0x10
vmov.f32 q0, #1.0
vmov.i8 q0, #0xff
vmov.32 q0[1], r1
vmov.32 r1, q0[2]
vmaxv.s32 r0, q1
vaddv.u32 r0, q1
vabs.s32 q0, q1
vneg.f32 q0, q1
vmvn q0, q1
vshr.s32 q0, q1, #3
vshl.i16 q0, q1, #2
lsll r0, r1, #3
asrl r0, r1, r2
csinc r0, r1, r2, eq
cset r0, ne
cinc r0, r3, lt
csel r0, r1, r2, gt
csneg r0, r1, r2, ge
vmla.i32 q1, q0, r3
vmla.s8 q1, q0, r3
vmla.u16 q1, q0, r3
vldrh.s32 q0, [r1], #8
vldrh.u32 q0, [r1, #-4]
vldrb.s16 q0, [r1, #2]!
vldrb.u32 q1, [r2]
vmaxv.u8 r3, q0
vmaxv.s32 r0, q1
vminv.s16 r0, q1
vminv.u32 r0, q7
vaddv.u32 r0, q1
vaddv.s8 r0, q1
vaddva.s16 r0, q1
vmov.32 q0[1], r1
vmov.32 r1, q0[2]
vmov.u8 r1, q0[5]
vmov.16 q0[3], r1
vctp.32 r0
vstrh.32 q0, [r1, #4]
vmullb.s32 q0, q1, q2
vmullt.u16 q0, q1, q2
vshrnb.i32 q0, q1, #3
vshrnt.i16 q0, q1, #5
vrshrnb.i32 q0, q1, #3
vqadd.s32 q0, q1, q2
vqsub.u8 q0, q1, q2
vhadd.s16 q0, q1, q2
vhsub.u32 q0, q1, q2
vmovnb.i32 q0, q1
vmovnt.i16 q0, q1
vqadd.s32 q0, q1, r2
vabd.s8 q0, q1, q2
vrev64.8 q0, q1
vmov.i16 q0, #0x200
@ Lane moves, gathers and scatters, interleaving loads, reductions,
@ conversions and complex arithmetic.
vmov.32 q0[1], r1
vmov.32 q3[3], r1
vmov.8 q0[15], r1
vmov.8 q2[0], r5
vmov.16 q0[3], r1
vmov.16 q1[6], r1
vmov.32 r1, q0[2]
vmov.u8 r1, q0[5]
vmov.s8 r1, q0[13]
vmov.u16 r1, q0[7]
vmov.s16 r1, q0[2]
vmov q0[2], q0[0], r0, r1
vmov q3[3], q3[1], r4, r5
vmov r0, r1, q0[2], q0[0]
vmov r4, r5, q2[3], q2[1]
vldrb.u32 q0, [r0, q1]
vldrb.s16 q0, [r0, q1]
vldrb.u8 q0, [r0, q1]
vldrh.u32 q0, [r0, q1, uxtw #1]
vldrh.s32 q0, [r0, q1]
vldrh.u16 q0, [r0, q1, uxtw #1]
vldrw.u32 q0, [r0, q1, uxtw #2]
vldrw.u32 q0, [r0, q1]
vldrd.u64 q0, [r0, q1, uxtw #3]
vldrd.u64 q0, [r0, q1]
vldrw.u32 q0, [q1, #8]
vldrw.u32 q0, [q1, #-8]!
vldrd.u64 q0, [q1, #16]
vldrd.u64 q0, [q1, #-16]!
vstrb.32 q0, [r0, q1]
vstrb.8 q0, [r0, q1]
vstrh.32 q0, [r0, q1, uxtw #1]
vstrh.16 q0, [r0, q1]
vstrw.32 q0, [r0, q1, uxtw #2]
vstrd.64 q0, [r0, q1, uxtw #3]
vstrw.32 q0, [q1, #8]
vstrw.32 q0, [q1, #-8]!
vstrd.64 q0, [q1, #-16]
vld20.8 {q0, q1}, [r0]
vld21.16 {q2, q3}, [r0]!
vld20.32 {q6, q7}, [r1]
vld40.32 {q0, q1, q2, q3}, [r0]
vld41.8 {q0, q1, q2, q3}, [r0]
vld42.16 {q4, q5, q6, q7}, [r2]
vld43.32 {q0, q1, q2, q3}, [r0]!
vst20.8 {q0, q1}, [r0]
vst21.32 {q0, q1}, [r0]!
vst40.16 {q0, q1, q2, q3}, [r0]
vst43.8 {q0, q1, q2, q3}, [r0]!
vmlav.s32 r0, q0, q1
vmlava.u16 r2, q0, q1
vmladavx.s16 r0, q0, q1
vmladavax.s8 r0, q0, q1
vmlsdav.s32 r0, q0, q1
vmlsdavax.s16 r0, q0, q1
vmlalv.s32 r0, r1, q0, q1
vmlaldava.u16 r2, r3, q0, q1
vmlaldavx.s32 r0, r1, q0, q1
vmlsldav.s16 r0, r1, q0, q1
vmlsldavax.s32 r0, r1, q0, q1
vrmlalvh.s32 r0, r1, q0, q1
vrmlalvha.u32 r0, r1, q0, q1
vrmlaldavhx.s32 r0, r1, q0, q1
vrmlsldavh.s32 r0, r1, q0, q1
vaddlv.s32 r0, r1, q0
vaddlva.u32 r2, r3, q1
vcvt.f32.s32 q0, q1
vcvt.f32.u32 q0, q1
vcvt.s32.f32 q0, q1
vcvt.u16.f16 q0, q1
vcvt.f16.s16 q0, q1
vcvt.f32.s32 q0, q1, #3
vcvt.u32.f32 q0, q1, #32
vcvt.f16.u16 q0, q1, #1
vcvt.s16.f16 q0, q1, #16
vcvta.s32.f32 q0, q1
vcvtn.u16.f16 q0, q1
vcvtp.s16.f16 q0, q1
vcvtm.u32.f32 q0, q1
vcvtb.f16.f32 q0, q1
vcvtt.f16.f32 q0, q1
vcvtb.f32.f16 q0, q1
vcvtt.f32.f16 q0, q1
vcmul.f32 q0, q1, q2, #90
vcmul.f16 q0, q1, q2, #0
vcmul.f32 q0, q1, q2, #270
vcadd.i32 q0, q1, q2, #90
vcadd.i8 q0, q1, q2, #270
vcadd.f32 q0, q1, q2, #270
vcadd.f16 q0, q1, q2, #90
vhcadd.s32 q0, q1, q2, #90
vhcadd.s16 q0, q1, q2, #270
vcmla.f32 q0, q1, q2, #180
vcmla.f16 q0, q1, q2, #90
vqadd.s32 q0, q1, r2
vqadd.u8 q0, q1, r2
vqsub.s16 q0, q1, r2
vrev64.8 q0, q1
vrev64.32 q0, q1
vrev32.8 q0, q1
vrev32.16 q0, q1
vrev16.8 q0, q1
@ Shifts, carries, duplicates, narrowing and more floating point.
vsli.32 q6, q3, #5
vsli.8 q0, q1, #3
vsri.16 q0, q1, #3
vrshr.u32 q0, q0, #7
vrshr.s8 q0, q1, #2
vqshl.s8 q5, q3, q6
vqshl.u16 q0, q1, #3
vqshlu.s32 q0, q1, #4
vrshl.s16 q0, q7, q0
vshl.u32 q0, q1, q2
vqrshl.s8 q0, q1, q2
vrhadd.s32 q5, q3, q3
vadci.i32 q3, q0, q5
vadc.i32 q3, q0, q5
vsbc.i32 q0, q1, q2
vsbci.i32 q0, q1, q2
vabav.s16 r1, q7, q6
vabav.u8 r0, q1, q2
vbrsr.32 q0, q0, r11
vdwdup.u16 q6, r4, r5, #8
viwdup.u8 q0, r2, r3, #1
vddup.u32 q0, r2, #4
vidup.u16 q1, r0, #2
vqdmullb.s16 q3, q4, r3
vqdmullt.s32 q0, q1, q2
vqrdmlsdh.s8 q2, q6, q2
vqdmladh.s16 q0, q1, q2
vqrdmladhx.s32 q0, q1, q2
vqdmlah.s8 q0, q1, r2
vqrdmlash.s16 q0, q1, r2
vqdmulh.s8 q0, q1, q2
vqrdmulh.s32 q0, q1, r2
vmovlb.s8 q0, q1
vmovlt.u16 q0, q1
vshllb.s8 q0, q1, #3
vshllt.u16 q0, q1, #8
vqmovnb.s16 q0, q1
vqmovunt.s32 q0, q1
vqrshrnb.s32 q0, q1, #3
vqshrunt.s16 q0, q1, #5
vrintn.f32 q0, q1
vrintx.f16 q0, q1
vrintz.f32 q0, q1
vrinta.f16 q0, q1
vrintm.f32 q0, q1
vrintp.f16 q0, q1
vfma.f32 q0, q1, q2
vfms.f16 q0, q1, q2
vfma.f32 q0, q1, r2
vfmas.f16 q0, q1, r2
vmaxnm.f32 q0, q1, q2
vminnma.f16 q0, q1
vmaxnmv.f32 r0, q1
vminnmav.f16 r0, q1
vabd.f32 q0, q1, q2
vmul.f32 q0, q1, r2
vadd.f16 q0, q1, r2
vsub.f32 q0, q1, r2
vmaxa.s8 q0, q1
vminav.s16 r0, q1
vmaxav.s32 r0, q1
vcls.s8 q0, q1
vclz.i16 q0, q1
vqabs.s32 q0, q1
vqneg.s8 q0, q1
vmulh.s8 q0, q1, q2
vrmulh.u32 q0, q1, q2
vmla.s8 q0, q1, r2
vmlas.u16 q0, q1, r2
vshlc q0, r1, #5
vshl.s8 q0, r1
vqrshl.u16 q0, r2
vbic.i32 q0, #0x1000
vorr.i16 q0, #0x4
vmvn.i32 q0, #0x10
vpnot
vpsel q0, q1, q2
vmullb.p8 q0, q1, q2
vcmp.f32 eq, q0, r1
@ Saturating doubling multiplies, absolute maxima and minima, narrowing.
vqdmullb.s16 q3, q4, r3
vqdmullt.s32 q3, q4, r3
vqdmullb.s16 q0, q1, q2
vqdmullt.s32 q0, q1, q2
vqdmladh.s16 q0, q1, q2
vqdmladhx.s8 q0, q1, q2
vqrdmladh.s32 q0, q1, q2
vqrdmladhx.s32 q0, q1, q2
vqdmlsdh.s16 q0, q1, q2
vqdmlsdhx.s8 q0, q1, q2
vqrdmlsdh.s8 q2, q6, q2
vqrdmlsdhx.s16 q2, q6, q2
vqdmlah.s8 q0, q1, r2
vqrdmlah.s16 q0, q1, r2
vqdmlash.s32 q0, q1, r2
vqrdmlash.s16 q0, q1, r2
vqdmulh.s16 q0, q1, r2
vqrdmulh.s32 q0, q1, r2
vmla.s8 q0, q1, r2
vmlas.u16 q0, q1, r2
vmlas.i32 q0, q1, r2
vmaxa.s8 q0, q1
vmina.s16 q0, q1
vmaxav.s32 r0, q1
vminav.s16 r0, q1
vmaxnma.f32 q0, q1
vminnma.f16 q0, q1
vmaxnmv.f32 r0, q1
vminnmv.f16 r0, q1
vmaxnmav.f32 r0, q1
vminnmav.f16 r0, q1
vmul.i8 q0, q1, r2
vqmovnt.u32 q0, q1
vqshrnb.s32 q0, q1, #3
vqshrnt.u16 q0, q1, #5
vqrshrunb.s32 q0, q1, #3
vrshrnt.i32 q0, q1, #3
@ Compares with the zero register.
vcmp.i32 eq, q0, zr
vcmp.s16 ge, q1, zr
@ Armv8.1-M floating-point system registers.
vstr fpscr_nzcvqc, [lr], #-356
vstr p0, [r10, #216]
vldr p0, [r3], #124
vldr fpcxts, [r11], #396
vldr vpr, [r1, #-8]!
vstr fpscr, [r2]
vldr fpcxtns, [sp, #4]
vmsr fpcxts, r7
vmsr fpcxtns, r1
vmsr fpscr_nzcvqc, r2
vmsr vpr, r3
vmsr p0, r4
vmrs r5, fpcxts
vmrs r6, vpr
vmrs r1, p0
vmrs r2, fpscr_nzcvqc
vmrs r3, fpcxtns
