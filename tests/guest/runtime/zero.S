/* The word at address 0.  Under QEMU a program starts with X30 = 0, so an
   entry function that returns lands here; the simulator instead stops at
   its own return marker.  Either way the program ends with status W0. */
    .section .text.zero, "axR"
    .globl __rt_zero_entry
__rt_zero_entry:
    b __rt_return_exit

    .text
    .globl __rt_return_exit
    .type __rt_return_exit, %function
__rt_return_exit:
    mov x2, #0x0026
    movk x2, #0x2, lsl #16
    mov w3, w0
    stp x2, x3, [sp, #-16]!
    mov x1, sp
    mov w0, #0x18
1:  hlt #0xf000
    b 1b
    .size __rt_return_exit, . - __rt_return_exit
