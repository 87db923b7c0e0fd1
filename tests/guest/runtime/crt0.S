/* Program entry: both loaders have set SP already.  Clears the frame
   chain and hands over to the C start-up routine, which never returns. */
    .section .text.start, "ax"
    .globl _start
    .type _start, %function
_start:
    mov x29, #0
    bl __rt_start
1:  b 1b
    .size _start, . - _start
