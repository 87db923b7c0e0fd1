#!/bin/sh
# An ARM PIE with indirect functions of its own and of a shared object:
# qel-ld's build crashes under qemu-arm, ld.lld-19's runs.
set -e
S=/usr/arm-linux-gnueabihf
Q=${QEL_LD:-$(cd "$(dirname "$0")/.." && pwd)/build/tests/link/qel-ld}
CC="clang-19 --target=armv7a-linux-gnueabihf --sysroot=$S -isystem $S/include -O1"
cd "$(dirname "$0")"
cat > ifunc-lib.c <<'X'
static int fast(void) { return 11; }
static int slow(void) { return 99; }
static void *pick(unsigned long hw) { return hw ? (void *)fast : (void *)slow; }
int in_lib(void) __attribute__((ifunc("pick")));
int lib_call(void) { return in_lib(); }
X
cat > ifunc-main.c <<'X'
#include <stdio.h>
int in_lib(void); int lib_call(void);
static int fast(void) { return 22; }
static int slow(void) { return 99; }
static void *pick(unsigned long hw) { return hw ? (void *)fast : (void *)slow; }
int in_main(void) __attribute__((ifunc("pick")));
int main(void) { printf("%d %d %d\n", in_lib(), lib_call(), in_main()); return 0; }
X
$CC -fPIC -c ifunc-lib.c -o ifunc-lib.o
$CC -fPIE -c ifunc-main.c -o ifunc-main.o
for L in qel lld; do
  LD=$Q; [ $L = lld ] && LD=ld.lld-19
  mkdir -p $L
  $LD -shared -soname libifunc.so ifunc-lib.o -o $L/libifunc.so
  $LD -pie -dynamic-linker /lib/ld-linux-armhf.so.3 $S/lib/Scrt1.o $S/lib/crti.o ifunc-main.o $L/libifunc.so -L$S/lib -lc $S/lib/crtn.o -o $L/main
  echo "$L: $(qemu-arm -L $S -E LD_LIBRARY_PATH=$L $L/main 2>&1)"
done
