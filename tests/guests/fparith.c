/* Scalar floating point in a guest: arithmetic and compares in single and
   double precision, fused multiply-add, square root, the rounding
   functions, the NaNs that operations generate, and picolibc's printf
   with %f, %e and %g.  Every value is printed as text and as bits. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Copying the bytes keeps the exact pattern, including a zero's sign and a NaN's payload, and
   avoids the undefined behaviour of reading a double through an integer pointer. */
static uint64_t dbits(double d) { uint64_t u; memcpy(&u, &d, 8); return u; }
static uint32_t fbits(float f) { uint32_t u; memcpy(&u, &f, 4); return u; }
/* The way to get a NaN with a chosen sign and payload, which an ordinary literal can't express. */
static double dfrom(uint64_t u) { double d; memcpy(&d, &u, 8); return d; }
static float ffrom(uint32_t u) { float f; memcpy(&f, &u, 4); return f; }

/* Seventeen significant digits identify a double uniquely; the bits add what text can hide, such
   as a NaN's payload. */
static void pd(const char *label, double d)
{
    printf("%s %016llx %.17g\n", label, (unsigned long long)dbits(d), d);
}
/* Nine digits do the same for a float. The bits are taken before the widening to double that
   printf needs. */
static void pf(const char *label, float f)
{
    printf("%s %08x %.9g\n", label, fbits(f), (double)f);
}

/* Operands the compiler cannot fold. */
static volatile double vd[] = {0.0, -0.0, 1.0, -1.5, 2.5, 3.5, -2.5, 0.1, 1e300,
                               -1e-310, 4.9e-324, 1e308, 0.49999999999999994};
/* 16777217 is 2^24 + 1, which a float can't hold, so it is stored as 16777216. -1e-40 and 1.4e-45
   are denormals. */
static volatile float vf[] = {0.0f, -0.0f, 1.0f, -1.5f, 2.5f, 3.5f, -2.5f, 0.1f,
                              3e38f, -1e-40f, 1.4e-45f, 16777217.0f};
#define ND (int)(sizeof vd / sizeof vd[0])
#define NF (int)(sizeof vf / sizeof vf[0])

int main(void)
{
    /* Dividing by a volatile zero produces the infinity at run time, and volatile results keep
       later uses from being folded. */
    volatile double inf = 1.0 / vd[0], zero = vd[0];
    volatile float finf = 1.0f / vf[0], fzero = vf[0];

    /* Generated NaNs are the default NaN; printf says "nan". */
    pd("0/0", zero / zero);
    pd("inf-inf", inf - inf);
    pd("0*inf", zero * inf);
    pd("sqrt(-1)", sqrt(-vd[2]));
    pf("f0/0", fzero / fzero);
    pf("finf-finf", finf - finf);
    pf("fsqrt(-1)", sqrtf(-vf[2]));
    /* Negating the third NaN flips its sign bit, so printf also meets a NaN of the other sign. */
    printf("nan texts: %f %e %g %F\n", zero / zero, inf - inf, -(zero / zero), zero / zero);
    /* A NaN operand comes through with its payload. */
    volatile double qnan = dfrom(0x7ff8000000001234ull), nqnan = dfrom(0xfff8000000005678ull);
    pd("qnan+1", qnan + 1.0);
    pd("1+nqnan", 1.0 + nqnan);
    /* With two NaN operands only one payload can survive. Signs and payloads differ, so the bits
       show which was picked, and the swapped order shows whether position decides. */
    pd("qnan*nqnan", qnan * nqnan);
    pd("nqnan*qnan", nqnan * qnan);
    /* Infinity times zero is itself invalid, and AArch64 then returns the default NaN even though
       the addend is a quiet NaN. */
    pd("fma(inf,0,qnan)", fma(inf, zero, qnan));
    pd("fma(qnan,1,2)", fma(qnan, 1.0, 2.0));
    volatile float fq = ffrom(0x7fc00abc);
    pf("fq-1", fq - 1.0f);

    for (int i = 0; i < ND; i++) {
        /* Stepping by 3 pairs every operand with five of the thirteen, entries 0, 3, 6, 9 and 12,
           which keeps the output to 65 pairs. */
        for (int j = 0; j < ND; j += 3) {
            double a = vd[i], b = vd[j];
            char l[32];
            snprintf(l, sizeof l, "d%d.%d", i, j);
            printf("%s %016llx %016llx %016llx %016llx %d%d%d%d\n", l,
                   (unsigned long long)dbits(a + b), (unsigned long long)dbits(a - b),
                   (unsigned long long)dbits(a * b), (unsigned long long)dbits(a / b),
                   a < b, a <= b, a == b, a > b);
            printf("  fma %016llx fmax %016llx fmin %016llx\n",
                   (unsigned long long)dbits(fma(a, b, 0.25)),
                   (unsigned long long)dbits(fmax(a, b)), (unsigned long long)dbits(fmin(a, b)));
        }
    }
    for (int i = 0; i < NF; i++) {
        for (int j = 0; j < NF; j += 3) {
            float a = vf[i], b = vf[j];
            printf("f%d.%d %08x %08x %08x %08x %08x %08x %d%d%d\n", i, j, fbits(a + b),
                   fbits(a - b), fbits(a * b), fbits(a / b), fbits(fmaf(a, b, -1.0f)),
                   fbits(fmaxf(a, b)), a < b, a == b, a >= b);
        }
    }
    for (int i = 0; i < ND; i++) {
        double x = vd[i];
        /* Halfway cases separate these functions: for 2.5 rint gives 2 and round gives 3.
           0.49999999999999994 must round to 0, though adding 0.5 and taking the floor would give
           1. */
        printf("round %d: %g %g %g %g %g %g %g | %016llx\n", i, rint(x), floor(x), ceil(x),
               trunc(x), round(x), nearbyint(x), sqrt(fabs(x)),
               (unsigned long long)dbits(-x));
        /* Narrowing changes some inputs: 1e300 becomes infinity, 4.9e-324 becomes 0, and
           0.49999999999999994 becomes 0.5, which roundf takes to 1. */
        float f = (float)x;
        printf("froundf %d: %08x %08x %08x %08x %08x %08x\n", i, fbits(rintf(f)),
               fbits(floorf(f)), fbits(ceilf(f)), fbits(truncf(f)), fbits(roundf(f)),
               fbits(sqrtf(fabsf(f))));
        printf("cvt %d: %08x %016llx\n", i, fbits((float)x), (unsigned long long)dbits((double)f));
    }
    /* printf's conversions. */
    const double show[] = {0.0, -0.0, 1.0, 3.14159265358979, -2.5e-7, 6.02214076e23, 1e-320,
                           1.7976931348623157e308, 123456.789, 0.1, 100.0};
    for (unsigned i = 0; i < sizeof show / sizeof show[0]; i++)
        printf("printf %u: [%f] [%e] [%g] [%.3f] [%10.2e] [%-12g] [%+.0f] [%#g] [%a]\n", i,
               show[i], show[i], show[i], show[i], show[i], show[i], show[i], show[i], show[i]);
    printf("printf inf: %f %e %g %f\n", inf, -inf, inf, (double)finf);
    /* Library maths built on the instructions above. */
    double acc = 1.0;
    /* Each step feeds the next, so a rounding difference in an early step can reach the final
       digits. */
    for (int k = 1; k < 40; k++)
        acc = acc * 1.1 + 1.0 / k;
    printf("loop %.17g %a\n", acc, acc);
    printf("libm %.17g %.17g %.17g %.17g\n", exp(vd[2]), log(vd[4]), sin(vd[7]), pow(vd[4], 3.5));
    printf("libmf %.9g %.9g %.9g\n", (double)expf(vf[2]), (double)logf(vf[4]), (double)cosf(vf[7]));
    return 0;
}
