/* Floating-point benchmark guest: double arithmetic (a small matrix
   multiply, Horner polynomials with square roots, a damped oscillator)
   and a vectorised integer loop (byte transform and sum), repeated SCALE
   times.  Every round has the same shape, so the instruction count grows
   linearly with the scale.  Prints one checksum per kernel and a total. */
#include <math.h>
#include <string.h>
#include "bench-report.h"

/* Runs four kernels for a given round number and folds what each returns into its own running sum,
   which bench_report prints at the end. The floating-point kernels hash exact bit patterns through
   bits, so a difference in the last place of a hashed value changes the checksum. The static
   arrays are filled again by the kernel that uses them, so a kernel's result depends on nothing
   but the round number. */
static uint64_t bits(double d)
{
    uint64_t u;
    memcpy(&u, &d, 8);
    return u;
}

#define MAT 24
static double ma[MAT][MAT], mb[MAT][MAT], mc[MAT][MAT];

static uint64_t kernel_matrix(long round)
{
    for (int i = 0; i < MAT; i++)
        for (int j = 0; j < MAT; j++) {
            ma[i][j] = (double)(i + j + round % 7) / 16.0;
            mb[i][j] = (double)(i - j) * 0.125 + 1.0;
        }
    for (int i = 0; i < MAT; i++)
        for (int j = 0; j < MAT; j++) {
            double s = 0;
            for (int k = 0; k < MAT; k++)
                s += ma[i][k] * mb[k][j];
            mc[i][j] = s;
        }
    uint64_t h = 0;
    /* Five and 24 share no factor, so this takes one element from each row and each column: row 0
       gives column 0, row 5 gives column 1. */
    for (int i = 0; i < MAT; i++)
        h = h * 31 + bits(mc[i][(i * 5) % MAT]);
    return h;
}

static uint64_t kernel_poly(long round)
{
    double acc = 0;
    for (int i = 0; i < 2000; i++) {
        double x = (double)(i + round % 13) * 0.001 - 1.0;
        double p = ((((0.25 * x - 0.5) * x + 1.5) * x - 2.0) * x + 0.75) * x + 3.0;
        /* The root's argument and the divisor are both at least 1, so no term becomes NaN or
           infinite. */
        acc += sqrt(p * p + 1.0) / (1.0 + fabs(x));
    }
    return bits(acc);
}

static uint64_t kernel_oscillator(long round)
{
    double x = 1.0 + (double)(round % 5), v = 0.0, k = 0.8, c = 0.05, dt = 0.01;
    for (int i = 0; i < 3000; i++) {
        double a = -k * x - c * v;
        /* The new v already moves x in this step; swapping the two updates would change the
           checksum. */
        v += a * dt;
        x += v * dt;
        if (x > 10.0)
            x = floor(x * 0.5);
    }
    return bits(x) ^ bits(v) << 1;
}

#define BYTES 4096
static uint8_t src[BYTES], dst[BYTES];

static __attribute__((noinline)) uint32_t transform(const uint8_t *in, uint8_t *out, int n)
{
    /* Arithmetic wraps to a byte: input 0 gives 90 * 3 + 1 = 271, stored as 15. */
    for (int i = 0; i < n; i++)
        out[i] = (uint8_t)((in[i] ^ 0x5a) * 3 + 1);
    uint32_t s = 0;
    for (int i = 0; i < n; i++)
        s += out[i];
    return s;
}

static uint64_t kernel_vector(long round)
{
    for (int i = 0; i < BYTES; i++)
        src[i] = (uint8_t)(i * 13 + round);
    uint64_t h = 0;
    /* Odd passes go from dst back to src, which is why src must be refilled each round. */
    for (int pass = 0; pass < 4; pass++)
        h = h * 131 + transform(pass & 1 ? dst : src, pass & 1 ? src : dst, BYTES);
    return h;
}

int main(int argc, char **argv)
{
    long scale = bench_rounds(argc, argv);
    uint64_t sums[4] = { 0, 0, 0, 0 };
    for (long round = 0; round < scale; round++) {
        sums[0] = sums[0] * 3 + kernel_matrix(round);
        sums[1] = sums[1] * 3 + kernel_poly(round);
        sums[2] = sums[2] * 3 + kernel_oscillator(round);
        sums[3] = sums[3] * 3 + kernel_vector(round);
    }
    static const char *const names[] = { "matrix", "poly", "oscill", "vector" };
    return bench_report(names, sums, 4, scale);
}
