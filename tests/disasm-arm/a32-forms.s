@ A32, VFP and coprocessor forms, one or more per table family, assembled
@ by the differential test and disassembled back.
.syntax unified
.arm
and r0, r1, r2
ands r0, r1, #255
eor r3, r4, r5, lsl #3
sub r0, r1, r2, lsr r3
rsb r0, r1, #0
add r0, r1, r2, asr #31
adc r0, r1, r2, ror #7
sbc r0, r1, r2, rrx
rsc r0, r1, #0x3f0
tst r0, #1
teq r0, r1
cmp r0, r1, lsl #2
cmn r0, #8
orr r0, r1, #0xff000000
mov r0, r1
movs r0, #0
mov r0, #0x1000
lsl r0, r1, #3
lsr r0, r1, r2
asr r0, r1, #5
ror r0, r1, r2
rrx r0, r1
bic r0, r1, #3
mvn r0, r1
mvns r0, #0
mul r0, r1, r2
mla r0, r1, r2, r3
mls r0, r1, r2, r3
umull r0, r1, r2, r3
smull r0, r1, r2, r3
umlal r0, r1, r2, r3
smlals r0, r1, r2, r3
umaal r0, r1, r2, r3
smlabb r0, r1, r2, r3
smlatb r0, r1, r2, r3
smulbt r0, r1, r2
smulwt r0, r1, r2
smlawb r0, r1, r2, r3
smlaltb r0, r1, r2, r3
smlad r0, r1, r2, r3
smladx r0, r1, r2, r3
smuad r0, r1, r2
smusdx r0, r1, r2
smlald r0, r1, r2, r3
smmul r0, r1, r2
smmlar r0, r1, r2, r3
smmls r0, r1, r2, r3
usad8 r0, r1, r2
usada8 r0, r1, r2, r3
sdiv r0, r1, r2
udiv r0, r1, r2
qadd r0, r1, r2
qdsub r0, r1, r2
sadd16 r0, r1, r2
uqsub8 r0, r1, r2
shasx r0, r1, r2
uhsax r0, r1, r2
sel r0, r1, r2
ssat r0, #8, r1
usat r0, #7, r1, lsl #4
ssat16 r0, #8, r1
usat16 r0, #7, r1
pkhbt r0, r1, r2, lsl #8
pkhtb r0, r1, r2, asr #16
sxtb r0, r1
uxth r0, r1, ror #16
sxtab r0, r1, r2, ror #8
uxtab16 r0, r1, r2
rev r0, r1
rev16 r0, r1
revsh r0, r1
rbit r0, r1
clz r0, r1
bfc r0, #4, #8
bfi r0, r1, #3, #5
sbfx r0, r1, #2, #9
ubfx r0, r1, #0, #32
movw r0, #0xabcd
movt r0, #0x1234
ldr r0, [r1]
ldr r0, [r1, #4]
ldr r0, [r1, #-4]!
ldr r0, [r1], #4
ldr r0, [r1, r2]
ldr r0, [r1, -r2, lsl #2]!
ldr r0, [r1], r2, asr #3
ldrb r0, [r1, #255]
strb r0, [r1], #-1
ldrt r0, [r1], #4
strbt r0, [r1], r2
str r0, [sp, #-4]!
ldr r0, [sp], #4
ldrh r0, [r1, #2]
ldrsh r0, [r1, #-2]!
ldrsb r0, [r1], #1
strh r0, [r1, r2]
ldrh r0, [r1], -r2
ldrd r0, r1, [r2, #8]
strd r0, r1, [r2], #-8
ldrd r4, r5, [r2, r3]!
ldrex r0, [r1]
strex r0, r1, [r2]
ldrexb r0, [r1]
strexh r0, r1, [r2]
ldrexd r0, r1, [r2]
strexd r0, r2, r3, [r1]
lda r0, [r1]
stlb r0, [r1]
ldaex r0, [r1]
stlexd r0, r2, r3, [r1]
push {r4-r11, lr}
pop {r4-r11, pc}
push {r0}
ldm r0, {r1, r2}
ldm r0!, {r1-r3}
stmdb r0!, {r1, r2}
ldmib r0, {r1, r2}
stmda r0, {r1, r2}
ldm r0, {r1, r2}^
mrs r0, apsr
msr cpsr_fc, r0
msr apsr_nzcvq, #0xf0000000
bx lr
blx r3
bxj r2
svc #0x123456
bkpt #0x12
udf #0x1234
nop
yield
wfe
wfi
sev
sevl
dmb ish
dsb sy
isb sy
dmb oshst
clrex
pld [r0, #16]
pldw [r0, #-16]
pli [r0, r1]
cpsie i
cpsid aif, #16
setend be
srsdb sp!, #19
rfeia r0!
smc #5
hvc #0x1234
eret
crc32b r0, r1, r2
crc32cw r0, r1, r2
mrc p15, 0, r0, c1, c0, 0
mcrr p15, 1, r0, r1, c2
mrrc p15, 0, r0, r1, c14
vldr s0, [r1, #8]
vstr d1, [r2, #-16]
vadd.f32 s0, s1, s2
vsub.f64 d0, d1, d2
vmul.f32 s3, s4, s5
vdiv.f64 d3, d4, d5
vmla.f32 s0, s1, s2
vnmul.f64 d0, d1, d2
vfma.f32 s0, s1, s2
vfnms.f64 d0, d1, d2
vabs.f32 s0, s1
vneg.f64 d0, d1
vsqrt.f32 s0, s1
vcmp.f32 s0, s1
vcmpe.f64 d0, #0
vmov.f32 s0, s1
vmov.f64 d0, #-2.5
vmov.f32 s0, #0.125
vmov r0, s1
vmov s2, r3
vmov r0, r1, d2
vmov d3, r4, r5
vmov.32 d4[1], r6
vmov.32 r7, d5[0]
vcvt.f64.f32 d0, s1
vcvt.f32.f64 s0, d1
vcvt.s32.f32 s0, s1
vcvtr.u32.f64 s0, d1
vcvt.f32.u32 s0, s1
vcvtb.f16.f32 s0, s1
vmrs APSR_nzcv, fpscr
vmrs r0, fpscr
vmsr fpscr, r1
vpush {d8-d15}
vpop {s16-s19}
vldmia r0!, {d0-d3}
vstmdb r1!, {s0-s7}
vselgt.f32 s0, s1, s2
vmaxnm.f64 d0, d1, d2
vrinta.f32 s0, s1
vrintz.f64 d0, d1
vcvtm.s32.f32 s0, s1
vdup.32 d0, r1
vdup.16 q1, r2
vdupne.8 d17, r3
vadd.i16 q0, q1, q2
vmul.f32 d0, d1, d2[1]
vld1.32 {d0-d1}, [r0:128]!
vst1.8 {d2[3]}, [r1], r2
vmov.i32 q0, #0xff0000
vshr.u16 d0, d1, #3
vmovl.s8 q0, d1
vqmovn.u32 d0, q1
vcvt.f32.s32 q0, q1
vmull.u8 q0, d1, d2
aese.8 q0, q1
sha256h.32 q0, q1, q2
