/* Ends with BRK.  The simulator ends the program with status W0; QEMU
   dies of SIGTRAP, which a shell reports as 128 + 5 = 133, so W0 = 133
   makes both agree. */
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
    mov w0, #133
    brk #0x3e8

message:
    .ascii "stopping at a breakpoint\n"
message_end:
