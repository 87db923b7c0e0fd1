/* Memory layout of a guest program: one 128 MiB region at 0 with the
   stack top at 0x07FFFF00.  Page 0 holds the return stub at 0 and the TLS
   block at 0x10, where the thread pointer (always 0) plus the 16-byte
   header finds it.  Text from 0x400000, data after it, the heap from
   `end` up to 0x07F00000. */
ENTRY(_start)

PHDRS
{
    zero PT_LOAD FLAGS(7);
    text PT_LOAD FLAGS(5);
    data PT_LOAD FLAGS(6);
    tls PT_TLS;
}

SECTIONS
{
    . = 0;
    .text.zero : { KEEP(*(.text.zero)) } :zero
    . = 0x10;
    .tdata : { *(.tdata .tdata.* .gnu.linkonce.td.*) } :zero :tls
    .tbss : { *(.tbss .tbss.* .gnu.linkonce.tb.*) *(.tcommon) } :zero :tls
    /* Keeps the TLS zero block inside the loaded, zero-filled memory. */
    .tbss.space (NOLOAD) : { . = MAX(., ADDR(.tbss) + SIZEOF(.tbss)); } :zero

    . = 0x400000;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    } :text
    .rodata : { *(.rodata .rodata.*) } :text
    .eh_frame : { KEEP(*(.eh_frame)) } :text
    .preinit_array : {
        PROVIDE_HIDDEN(__preinit_array_start = .);
        KEEP(*(.preinit_array))
        PROVIDE_HIDDEN(__preinit_array_end = .);
    } :text
    .init_array : {
        PROVIDE_HIDDEN(__init_array_start = .);
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        PROVIDE_HIDDEN(__init_array_end = .);
    } :text
    .fini_array : {
        PROVIDE_HIDDEN(__fini_array_start = .);
        KEEP(*(SORT_BY_INIT_PRIORITY(.fini_array.*)))
        KEEP(*(.fini_array))
        PROVIDE_HIDDEN(__fini_array_end = .);
    } :text

    . = ALIGN(0x10000);
    .data : { *(.data .data.*) } :data
    .got : { *(.got) *(.got.plt) } :data
    .bss : {
        *(.bss .bss.*)
        *(COMMON)
        /* QEMU starts its break at the next page, so the heap starts
           there under both hosts and heap addresses agree. */
        . = ALIGN(0x1000);
    } :data
    end = .;
    _end = .;
    __heap_start = .;
    __heap_end = 0x07F00000;

    /* picolibc's TLS set-up symbols; the block never moves here. */
    __tdata_source = ADDR(.tdata);
    __tdata_size = SIZEOF(.tdata);
    __tbss_size = SIZEOF(.tbss);
    __tbss_offset = ADDR(.tbss) - ADDR(.tdata);
    __arm64_tls_tcb_offset = 16;

    ASSERT(ADDR(.tbss) + SIZEOF(.tbss) <= 0x1000, "TLS block too large for page 0")
    ASSERT(ALIGNOF(.tdata) <= 16 && ALIGNOF(.tbss) <= 16, "TLS alignment above 16")
    ASSERT(end <= 0x07F00000, "program too large for the 128 MiB region")

    /DISCARD/ : { *(.comment) *(.note.GNU-stack) }
}
