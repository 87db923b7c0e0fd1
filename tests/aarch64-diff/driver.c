/* Runs the generated cases one by one on a freshly filled scratch buffer
   and prints, for each, every general register, the flags, SP and a checksum
   of the buffer, so that two runners' outputs can be compared line by
   line. */
#include <stdint.h>

#include "driver-print.h"
#include "semihost.h"

#define SCRATCH_SIZE 4096 /* must match gen.cc */

typedef void (*diff_case_fn)(void);
extern const diff_case_fn diff_cases[];
extern const uint64_t diff_case_count;

uint8_t diff_scratch[SCRATCH_SIZE] __attribute__((aligned(16)));
uint64_t diff_regs[33];
uint64_t diff_saved_sp;

static void flush(void)
{
    sh_write(SH_STDOUT, line, used);
    used = 0;
}

int main(void)
{
    for (uint64_t c = 0; c < diff_case_count; ++c) {
        uint64_t s = 0x243F6A8885A308D3ull ^ (c * 0x9E3779B97F4A7C15ull);
        for (unsigned i = 0; i < SCRATCH_SIZE; i += 8) {
            s = s * 6364136223846793005ull + 1442695040888963407ull;
            for (unsigned b = 0; b < 8; ++b)
                diff_scratch[i + b] = (uint8_t)(s >> (8 * b + 3));
        }
        diff_cases[c]();
        put("case ");
        put_dec(c);
        put("\n");
        for (int r = 0; r < 31; ++r) {
            put(" x");
            put_dec((uint64_t)r);
            put(r < 10 ? "  = " : " = ");
            put_hex(diff_regs[r], 16);
            put("\n");
        }
        put(" nzcv = ");
        put_hex(diff_regs[31], 8);
        uint64_t h = 0xCBF29CE484222325ull;
        for (unsigned i = 0; i < SCRATCH_SIZE; ++i)
            h = (h ^ diff_scratch[i]) * 0x100000001B3ull;
        put("\n sp = ");
        put_hex(diff_regs[32], 16);
        put("\n scratch = ");
        put_hex(h, 16);
        put("\n");
        flush();
    }
    return 0;
}
