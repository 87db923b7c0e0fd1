/* Self-modifying benchmark guest: a hot loop that rewrites the immediate
   of an instruction before each use, with the cache maintenance the
   architecture asks for, at three distances: in a routine the loop calls
   next, a few instructions ahead in the loop's own straight run, and in
   the instruction the store itself stands beside.  Between two rewrites
   the loop does some integer mixing, as a program that patches a hot
   path now and then would.  Linked with writable code.  Prints one
   checksum per kernel and a total. */
#include "bench-report.h"

#define NOINLINE __attribute__((noinline))
#define PATCHES 2000

/* Makes the rewritten word at P seen by the instruction fetch. */
static void sync_code(uint32_t *p)
{
    __asm__ volatile("dc cvau, %0\n dsb ish\n ic ivau, %0\n dsb ish\n isb" ::"r"(p) : "memory");
}

static uint32_t movz_x1(uint32_t imm) { return 0xD2800001u | (imm & 0xffff) << 5; }

/* patched_next(x): x + imm, then mixed; the movz is rewritten. */
extern uint64_t patched_next(uint64_t);
extern uint32_t patched_next_word[];
/* patched_ahead(x, word): stores WORD over the movz 12 instructions on in
   its own run, then runs into it. */
extern uint64_t patched_ahead(uint64_t, uint32_t);
extern uint32_t patched_ahead_word[];
/* patched_beside(x, word): the same with the movz right after the
   store's cache maintenance. */
extern uint64_t patched_beside(uint64_t, uint32_t);
extern uint32_t patched_beside_word[];
__asm__(".text\n"
        ".p2align 4\n"
        "patched_next:\n"
        "patched_next_word:\n"
        "  movz x1, #0\n"
        "  add x0, x0, x1\n"
        "  eor x0, x0, x0, ror #13\n"
        "  ret\n"
        ".p2align 4\n"
        "patched_ahead:\n"
        "  adr x2, patched_ahead_word\n"
        "  str w1, [x2]\n"
        "  dc cvau, x2\n  dsb ish\n  ic ivau, x2\n  dsb ish\n  isb\n"
        "  .rept 12\n  eor x0, x0, x0, lsl #3\n  .endr\n"
        "patched_ahead_word:\n"
        "  movz x1, #0\n"
        "  add x0, x0, x1\n"
        "  ret\n"
        ".p2align 4\n"
        "patched_beside:\n"
        "  adr x2, patched_beside_word\n"
        "  str w1, [x2]\n"
        "  dc cvau, x2\n  dsb ish\n  ic ivau, x2\n  dsb ish\n  isb\n"
        "patched_beside_word:\n"
        "  movz x1, #0\n"
        "  add x0, x0, x1\n"
        "  ret\n");

static NOINLINE uint64_t mix(uint64_t x, int n)
{
    for (int i = 0; i < n; i++) {
        x ^= x >> 17;
        x *= 0x9E3779B97F4A7C15ull;
        x += (uint64_t)i;
    }
    return x;
}

static uint64_t next_kernel(long round)
{
    uint64_t x = (uint64_t)round;
    for (int i = 0; i < PATCHES; i++) {
        patched_next_word[0] = movz_x1((uint32_t)(i + round));
        sync_code(patched_next_word);
        x = mix(patched_next(x), 200);
    }
    return x;
}

static uint64_t ahead_kernel(long round)
{
    uint64_t x = (uint64_t)round * 3;
    for (int i = 0; i < PATCHES; i++)
        x = mix(patched_ahead(x, movz_x1((uint32_t)(i ^ round))), 200);
    return x;
}

static uint64_t beside_kernel(long round)
{
    uint64_t x = (uint64_t)round * 5;
    for (int i = 0; i < PATCHES; i++)
        x = mix(patched_beside(x, movz_x1((uint32_t)(i * 7 + round))), 200);
    return x;
}

int main(int argc, char **argv)
{
    long rounds = bench_rounds(argc, argv);
    uint64_t sums[3] = {0, 0, 0};
    for (long r = 0; r < rounds; r++) {
        sums[0] += next_kernel(r);
        sums[1] += ahead_kernel(r);
        sums[2] += beside_kernel(r);
    }
    static const char *const names[] = {"next", "ahead", "beside"};
    return bench_report(names, sums, 3, rounds);
}
