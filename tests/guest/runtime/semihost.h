/* Semihosting calls of the guest runtime: HLT #0xF000, operation in W0,
   parameter block address in X1, result in X0. */
#ifndef GUEST_SEMIHOST_H
#define GUEST_SEMIHOST_H

#include <stddef.h>
#include <stdint.h>

#define SH_OPEN 0x01
#define SH_CLOSE 0x02
#define SH_WRITE 0x05
#define SH_ISTTY 0x09
#define SH_CLOCK 0x10
#define SH_ERRNO 0x13
#define SH_GET_CMDLINE 0x15
#define SH_HEAPINFO 0x16
#define SH_EXIT 0x18

#define SH_EXIT_APPLICATION 0x20026

/* Handles the runtime writes to.  Both hosts agree on these once the two
   console opens of the start-up code have been made. */
#define SH_STDOUT 1
#define SH_STDERR 2

/* Longest single write the simulator accepts. */
#define SH_WRITE_MAX 1280

#ifdef __cplusplus
extern "C" {
#endif

static inline uint64_t sh_call(uint32_t op, const void *block)
{
    register uint64_t x0 __asm__("x0") = op;
    register const void *x1 __asm__("x1") = block;
    __asm__ volatile("hlt #0xf000" : "+r"(x0) : "r"(x1) : "memory");
    return x0;
}

/* Writes at most SH_WRITE_MAX bytes a call; returns 0 on success. */
int sh_write(int handle, const void *buf, size_t len);
int sh_open(const char *name, int mode);
__attribute__((noreturn)) void sh_exit(int status);
/* Opens the console twice so that handles 1 and 2 are valid under QEMU;
   the start-up code calls it, programs with their own entry call it
   first. */
void sh_console_open(void);

#ifdef __cplusplus
}
#endif

#endif
