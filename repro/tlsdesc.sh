#!/bin/sh
# TLS descriptors from assembly: get_arm/get_thumb read `in_lib` through
# `blx in_lib(tlscall)` and `.word in_lib(tlsdesc) + distance to the blx`.
# libdesc.so keeps the descriptors; the program's copy is relaxed to
# initial exec.  Expected output: "lib 7 7" and "main 7 7".
set -e
S=/usr/arm-linux-gnueabihf
Q=${QEL_LD:-$(cd "$(dirname "$0")/.." && pwd)/build/tests/link/qel-ld}
CC="clang-19 --target=armv7a-linux-gnueabihf --sysroot=$S -isystem $S/include -O1"
cd "$(dirname "$0")"
asm() {
cat <<X
  .syntax unified
  .text
  .arm
  .globl $1_arm
  .type $1_arm, %function
$1_arm:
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
  .globl $1_thumb
  .type $1_thumb, %function
  .thumb_func
$1_thumb:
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
X
}
asm lib_get > desc-lib.s
asm main_get > desc-main.s
echo '__thread int in_lib = 5;' > desc-var.c
cat > desc-main.c <<'X'
#include <stdio.h>
int lib_get_arm(void), lib_get_thumb(void), main_get_arm(void), main_get_thumb(void);
extern __thread int in_lib;
int main(int argc, char **argv) { in_lib += 2;
  if (argc == 2) printf("main %d %d\n", main_get_arm(), main_get_thumb());
  else if (argc == 1) printf("lib %d %d\n", lib_get_arm(), lib_get_thumb());
  else printf("lib-thumb %d\n", lib_get_thumb());
  return 0; }
X
$CC -c desc-lib.s -o desc-lib.o
$CC -c desc-main.s -o desc-main.o
$CC -fPIC -c desc-var.c -o desc-var.o
$CC -fPIE -c desc-main.c -o desc-main-c.o
mkdir -p qel
$Q -shared -soname libdesc.so desc-lib.o desc-var.o -o qel/libdesc.so
$Q -pie -dynamic-linker /lib/ld-linux-armhf.so.3 $S/lib/Scrt1.o $S/lib/crti.o desc-main-c.o desc-main.o qel/libdesc.so -L$S/lib -lc $S/lib/crtn.o -o qel/desc
qemu-arm -L $S -E LD_LIBRARY_PATH=qel qel/desc || echo "library side: status $?"
qemu-arm -L $S -E LD_LIBRARY_PATH=qel qel/desc main || echo "program side: status $?"
qemu-arm -L $S -E LD_LIBRARY_PATH=qel qel/desc thumb only || echo "library side, Thumb alone: status $?"
