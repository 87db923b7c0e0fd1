/* A C guest for the "pal" device at 0x10000000: prints a line through
   output-fifo, the processor count, waits for the countdown to raise its
   level in a glue bank at 0x10002000, and ends the run through reset with
   status 7. */
#include <stdint.h>

#define PAL ((volatile uint8_t *)0x10000000)
#define PAL_WORD(offset) (*(volatile uint32_t *)(0x10000000 + (offset)))
#define GLUE_WORD(n) (*(volatile uint32_t *)(0x10002000 + 4 * (n)))

static uint32_t big_endian(uint32_t v)
{
    return __builtin_bswap32(v);
}

static void put(const char *s)
{
    while (*s)
        PAL[0x18] = (uint8_t)*s++;
}

int main(void)
{
    put("hello from C\n");
    PAL[0x18] = (uint8_t)('0' + PAL[0x0a]);
    PAL[0x18] = '\n';
    PAL_WORD(0x20) = big_endian(1000);
    uint32_t spins = 0;
    while (GLUE_WORD(0) == 0)
        ++spins;
    put(spins > 0 && big_endian(PAL_WORD(0x20)) == 0 ? "countdown expired\n" : "wrong\n");
    PAL[0x00] = 7;
    return 1;
}
