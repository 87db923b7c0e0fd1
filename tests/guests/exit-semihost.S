/* Ends through the semihosting exit call with status 5, after a written
   line that has no newline. */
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
    mov x2, #0x0026
    movk x2, #0x2, lsl #16
    mov x3, #5
    stp x2, x3, [sp]
    mov x1, sp
    mov w0, #0x18
    hlt #0xf000
    b .

message:
    .ascii "exit through semihosting"
message_end:
