/* A seed program for the guest fuzzer, without a C library: calls through
   stubs that load their target from a table in data (damaged words there
   send the branch anywhere, a word of all ones among them), a hot loop,
   code that writes an instruction ahead of itself, semihosting writes from
   a parameter block, and the semihosting exit. */
    .text
    .globl _start
    .type _start, %function
_start:
    mov x19, x30
    mov x20, #2000
1:  bl stub_add
    bl stub_mix
    subs x20, x20, #1
    b.ne 1b
    /* Overwrite the word at `patched` with `mov x0, #7` and run it. */
    adr x9, patched
    ldr w10, new_word
    str w10, [x9]
patched:
    nop
    add x21, x21, x0
    /* Write the block's text to standard output. */
    adr x1, write_block
    mov w0, #0x05
    hlt #0xf000
    /* Exit with the low bits of the sum. */
    and x2, x21, #0x3f
    adr x1, exit_block
    str x2, [x1, #8]
    mov w0, #0x18
    hlt #0xf000
    b .

stub_add:
    adrp x16, table
    ldr x17, [x16, :lo12:table]
    br x17
stub_mix:
    adrp x16, table
    ldr x17, [x16, :lo12:table + 8]
    br x17

add_one:
    add x21, x21, #1
    ret
mix_in:
    eor x21, x21, x20
    ror x21, x21, #3
    ret

new_word:
    mov x0, #7

    .data
    .balign 8
table:
    .quad add_one
    .quad mix_in
write_block:
    .quad 1
    .quad message
    .quad message_end - message
exit_block:
    .quad 0x20026
    .quad 0
message:
    .ascii "stubs seed done\n"
message_end:
