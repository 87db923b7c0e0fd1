/* A small guest for the trace and profile checks: a loop with calls,
   loads and stores, then one semihosting write of a checksum. */
#include "semihost.h"

static volatile uint32_t table[64];

__attribute__((noinline)) static uint32_t mix(uint32_t x)
{
    return (x * 2654435761u) ^ (x >> 7);
}

__attribute__((noinline)) static void put_hex(uint32_t v)
{
    static char line[] = "checksum 00000000\n";
    for (int i = 0; i < 8; ++i)
        line[16 - i] = "0123456789abcdef"[(v >> (4 * i)) & 15];
    sh_write(SH_STDOUT, line, sizeof line - 1);
}

int main(void)
{
    uint32_t acc = 1;
    for (int round = 0; round < 400; ++round)
        for (int i = 0; i < 64; ++i) {
            table[i] = mix(acc + (uint32_t)i);
            acc += table[(i * 7) & 63];
        }
    put_hex(acc);
    return 0;
}
