/* The guest runtime's last object, for links without guest.ld: a
   zero-sized, page-aligned zero-fill section of its own after .bss, so
   that the program's memory ends on a page boundary, where QEMU starts its
   break, and `end` and the heap start where the script puts them. */
    .section .bss_end, "awR", %nobits
    .p2align 12
