/* Code-writing benchmark guest, as a program with a compiler of its own:
   it writes small functions into a buffer of writable code (wrapping
   round it), makes them seen by the instruction fetch, calls each a few
   times and calls every 64th one in a loop many times.  Linked with
   writable code.  Prints one checksum per kernel and a total. */
#include "bench-report.h"

#define FUNCTIONS 2000
#define WORDS 32
#define SLOTS 4096

/* The buffer: code, and so in the text. */
__attribute__((section(".text.code_buffer"), aligned(4096))) static uint32_t buffer[SLOTS * WORDS];

static void sync_code(uint32_t *p, uint32_t *end)
{
    for (char *c = (char *)((uintptr_t)p & ~(uintptr_t)63); c < (char *)end; c += 64)
        __asm__ volatile("dc cvau, %0" ::"r"(c) : "memory");
    __asm__ volatile("dsb ish" ::: "memory");
    for (char *c = (char *)((uintptr_t)p & ~(uintptr_t)63); c < (char *)end; c += 64)
        __asm__ volatile("ic ivau, %0" ::"r"(c) : "memory");
    __asm__ volatile("dsb ish\n isb" ::: "memory");
}

typedef uint64_t (*function)(uint64_t);

/* Function N: x9 := a constant of N, then a mix of adds, shifts and
   multiplies of x0 by it, and a return. */
static function write_function(uint64_t n)
{
    uint32_t *p = buffer + (n % SLOTS) * WORDS, *q = p;
    *q++ = 0xD2800009u | (uint32_t)(n & 0xffff) << 5;                        /* movz x9, #n */
    *q++ = 0xF2A00009u | (uint32_t)((n * 2654435761u) >> 16 & 0xffff) << 5; /* movk x9, lsl 16 */
    for (int i = 0; i < WORDS - 3; i++) {
        uint32_t k = (uint32_t)((n + i * 7) % 63) + 1;
        switch ((n + i) % 4) {
        case 0: *q++ = 0x8B090000u; break;           /* add x0, x0, x9 */
        case 1: *q++ = 0xCA400000u | k << 10; break; /* eor x0, x0, x0, lsr #k */
        case 2: *q++ = 0x93C00000u | k << 10; break; /* ror x0, x0, #k */
        default: *q++ = 0x9B097C00u; break;          /* mul x0, x0, x9 */
        }
    }
    *q++ = 0xD65F03C0u; /* ret */
    sync_code(p, q);
    return (function)(uintptr_t)p;
}

int main(int argc, char **argv)
{
    long rounds = bench_rounds(argc, argv);
    uint64_t sums[2] = {0, 0};
    for (long r = 0; r < rounds; r++)
        for (uint64_t i = 0; i < FUNCTIONS; i++) {
            uint64_t n = (uint64_t)r * FUNCTIONS + i;
            function f = write_function(n);
            for (int c = 0; c < 4; c++)
                sums[0] = f(sums[0]) + (uint64_t)c;
            if (i % 64 == 0)
                for (int c = 0; c < 3000; c++)
                    sums[1] = f(sums[1] ^ (uint64_t)c);
        }
    static const char *const names[] = {"cold", "hot"};
    return bench_report(names, sums, 2, rounds);
}
