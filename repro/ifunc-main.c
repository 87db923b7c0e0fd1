/*
 * Prints in_lib directly, then through lib_call, then in_main, whose own resolver chooses 22 or
 * 99.
 */
#include <stdio.h>
int in_lib(void); int lib_call(void);
static int fast(void) { return 22; }
static int slow(void) { return 99; }
static void *pick(unsigned long hw) { return hw ? (void *)fast : (void *)slow; }
int in_main(void) __attribute__((ifunc("pick")));
int main(void) { printf("%d %d %d\n", in_lib(), lib_call(), in_main()); return 0; }
