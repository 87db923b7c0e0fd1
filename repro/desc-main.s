  .syntax unified
  .text
  .arm
  .globl main_get_arm
  .type main_get_arm, %function
main_get_arm:
  push {r4, lr}
  ldr r0, 2f
1:
  blx in_lib(tlscall)
  mrc p15, 0, r1, c13, c0, 3
  ldr r0, [r1, r0]
  pop {r4, pc}
  .p2align 2
2:
  .word in_lib(tlsdesc) + (. - 1b)
  .thumb
  .globl main_get_thumb
  .type main_get_thumb, %function
  .thumb_func
main_get_thumb:
  push {r4, lr}
  ldr r0, 4f
3:
  blx in_lib(tlscall)
  mrc p15, 0, r1, c13, c0, 3
  ldr r0, [r1, r0]
  pop {r4, pc}
  .p2align 2
4:
  .word in_lib(tlsdesc) + (. - 3b + 1)
  .section .note.GNU-stack, "", %progbits
