/* Runs the generated SIMD/FP cases one by one and prints, for each, the
   vector registers V0-V31, the general registers X0-X15, FPSR and NZCV,
   so that two runners' outputs can be compared line by line. */
#include <stdint.h>

#include "driver-print.h"
#include "semihost.h"

typedef void (*diff_case_fn)(void);
extern const diff_case_fn diff_cases[];
extern const uint64_t diff_case_count;

/* Where the cases' stores go (they read it back into registers). */
uint8_t diff_simd_scratch[256] __attribute__((aligned(16)));
/* 32 vectors (two words each), 16 general registers, FPSR, NZCV. */
uint64_t diff_simd_regs[64 + 16 + 2] __attribute__((aligned(16)));

int main(void)
{
    for (uint64_t c = 0; c < diff_case_count; ++c) {
        diff_cases[c]();
        put("case ");
        put_dec(c);
        put("\n");
        for (int v = 0; v < 32; ++v) {
            put(" v");
            put_dec((uint64_t)v);
            put(v < 10 ? "  = " : " = ");
            put_hex(diff_simd_regs[2 * v + 1], 16);
            put_hex(diff_simd_regs[2 * v], 16);
            put("\n");
        }
        for (int x = 0; x < 16; ++x) {
            put(" x");
            put_dec((uint64_t)x);
            put(x < 10 ? "  = " : " = ");
            put_hex(diff_simd_regs[64 + x], 16);
            put("\n");
        }
        put(" fpsr = ");
        put_hex(diff_simd_regs[80], 8);
        put("\n nzcv = ");
        put_hex(diff_simd_regs[81], 8);
        put("\n");
        sh_write(SH_STDOUT, line, used);
        used = 0;
    }
    return 0;
}
