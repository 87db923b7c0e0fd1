@ Thumb-16, Thumb-32 and VFP forms, one or more per table family, assembled
@ by the differential test and disassembled back.
.syntax unified
.thumb
adds r0, r1, r2
subs r0, r1, #3
movs r0, #200
cmp r0, #10
adds r0, #100
subs r1, #1
lsls r0, r1, #5
lsrs r0, r1, #32
asrs r0, r1, #1
ands r0, r1
eors r0, r1
lsls r0, r1
adcs r0, r1
sbcs r0, r1
rors r0, r1
tst r0, r1
rsbs r0, r1, #0
cmn r0, r1
orrs r0, r1
muls r0, r1, r0
bics r0, r1
mvns r0, r1
add r8, r9
cmp r8, r1
mov r8, r0
bx lr
blx r3
ldr r0, [pc, #8]
str r0, [r1, r2]
ldrsb r0, [r1, r2]
ldrh r0, [r1, #6]
strb r0, [r1, #31]
ldr r0, [sp, #1020]
str r0, [r1, #124]
add r0, sp, #16
add sp, #64
sub sp, #8
push {r4-r7, lr}
pop {r4-r7, pc}
stm r0!, {r1, r2}
ldm r0, {r0, r1}
ldm r1!, {r2, r3}
svc #1
udf #2
sxth r0, r1
uxtb r0, r1
rev r0, r1
revsh r0, r1
cpsie i
cpsid f
bkpt #3
nop
yield
wfi
sev
cbz r0, 1f
cbnz r1, 1f
1:
it eq
addeq r0, r1
ite ne
movne r0, #1
moveq r0, #2
itttt gt
addgt r0, r0, r0
subgt r1, r1, #1
lslgt r2, r2, #1
movgt r3, r4
b.w 2f
beq.w 2f
bl 2f
2:
nop.w
and r0, r1, #0xff00ff00
ands.w r0, r1, r2, lsl #3
bic r0, r1, #1
orr r0, r1, #0x3fc00
orn r0, r1, r2
mov.w r0, #0x55555555
mvn r0, #7
eor.w r0, r1, r2, ror #4
add.w r0, r1, #4096
adds.w r0, r1, r2, lsr #9
adc r0, r1, #1
sbc r0, r1, r2
sub.w r0, r1, #255
rsb r0, r1, #0
cmp.w r0, #0x100
cmn.w r0, r1
tst.w r0, #0x80000000
teq r0, r1
addw r0, r1, #4095
subw r0, r1, #1
movw r0, #0xffff
movt r0, #0x8000
lsl.w r0, r1, r2
asr.w r0, r1, #7
lsrs.w r0, r1, r2
ror r0, r1, #3
rrx r0, r1
ssat r0, #16, r1, lsl #2
usat r0, #8, r1, asr #1
sbfx r0, r1, #3, #4
ubfx r0, r1, #28, #4
bfi r0, r1, #8, #8
bfc r0, #0, #1
sxtb.w r0, r1, ror #8
uxtah r0, r1, r2
rev.w r0, r1
rbit r0, r1
clz r0, r1
qadd r0, r1, r2
sel r0, r1, r2
mla r0, r1, r2, r3
mls r0, r1, r2, r3
smull r0, r1, r2, r3
umlal r0, r1, r2, r3
smulbb r0, r1, r2
smlatt r0, r1, r2, r3
smmul r0, r1, r2
sdiv r0, r1, r2
udiv r0, r1, r2
ldr.w r0, [r1, #4095]
ldr r0, [r1, #-255]
ldr r0, [r1, #4]!
ldr r0, [r1], #-4
ldr.w r0, [r1, r2, lsl #3]
ldrb.w r0, [r1, #1]
ldrsb.w r0, [r1, #-2]
ldrh.w r0, [r1, #2]
ldrsh.w r0, [r1, r2]
str.w r0, [r1, #8]
strb r0, [r1, #-8]!
strh.w r0, [r1, r2, lsl #1]
ldrt r0, [r1, #4]
ldrd r0, r1, [r2, #8]
strd r0, r1, [sp, #-16]!
ldrd r0, r1, [r2], #4
ldr.w r0, [pc, #-12]
@ PC-relative addresses: Align(pc, 4) plus or minus the immediate
addw r3, pc, #1036
subw r3, pc, #1036
addw r0, pc, #4095
subw r3, pc, #0
ldrd r0, r1, [pc, #64]
ldrd r0, r1, [pc, #-64]
pld [r0, #4]
pld [r0, #-4]
push.w {r4-r11, lr}
pop.w {r4-r11, pc}
ldm.w r0!, {r1, r2}
stmdb r0!, {r1, r2}
ldmdb r0, {r1, r2}
tbb [r0, r1]
tbh [r0, r1, lsl #1]
ldrex r0, [r1, #4]
strex r0, r1, [r2]
ldrexb r0, [r1]
strexh r0, r1, [r2]
clrex
dmb ish
dsb sy
isb sy
mrs r0, apsr
msr apsr_nzcvq, r0
vldr s0, [r1, #8]
vadd.f32 s0, s1, s2
vmov r0, s1
vcvt.s32.f32 s0, s0
vmrs APSR_nzcv, fpscr
vpush {d8-d9}
@ Parallel add and subtract.
sadd16 r0, r1, r2
qasx r3, r4, r5
shsax r6, r7, r8
usub16 r9, r10, r11
uqadd8 r12, lr, r0
uhsub8 r1, r2, r3
ssub8 r4, r5, r6
uhasx r7, r8, r9
