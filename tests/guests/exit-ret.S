/* Ends by returning from the entry point to X30 with the status in W0,
   after printing through a direct semihosting write. */
    .text
    .globl _start
_start:
    mov x19, x30
    bl sh_console_open
    adr x2, message
    mov x3, #(message_end - message)
    mov x4, #1
    stp x4, x2, [sp, #-32]!
    str x3, [sp, #16]
    mov x1, sp
    mov w0, #0x05
    hlt #0xf000
    add sp, sp, #32
    mov x0, #0xffffffff00000000   // only W0 counts
    orr x0, x0, #7
    mov x30, x19
    ret

message:
    .ascii "returning to the caller of the entry point\n"
message_end:
