/* Scalar floating-point benchmark guest: the forms numeric code uses
   (conversions between integers and single and double values in both
   directions, fused multiply-add, compares and selects, square roots,
   rounding to integral values, loads and stores of S and D registers),
   with the vector loops a compiler makes of element-wise arithmetic
   (FADD, FMUL and FMLA by vector, widening integer arithmetic), repeated
   SCALE times.  Every round runs the same instructions; the round number
   only enters the checksums.  Prints one checksum per kernel and a
   total. */
#include <math.h>
#include <string.h>
#include "bench-report.h"

#define NOINLINE __attribute__((noinline))

static uint64_t bits64(double d)
{
    uint64_t u;
    memcpy(&u, &d, 8);
    return u;
}

static uint32_t bits32(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

/* Conversions: integers scaled into doubles and floats and back, signed
   and unsigned, truncated and rounded. */
#define NC 2048
static int32_t ci[NC];
static uint32_t cu[NC];
static double cd[NC];
static float cf[NC];

static uint64_t kernel_convert(void)
{
    uint32_t r = 1;
    for (int i = 0; i < NC; i++) {
        r = r * 1664525u + 1013904223u;
        ci[i] = (int32_t)r >> 8;
        cu[i] = r;
    }
    uint64_t h = 0;
    /* Kept scalar: the vector conversions are the other kernel's. */
#pragma clang loop vectorize(disable)
    for (int i = 0; i < NC; i++) {
        double d = (double)ci[i] * 0.0625 + (double)cu[i] * 1e-6;
        float f = (float)d * 0.5f + (float)cu[i];
        cd[i] = d;
        cf[i] = f;
        int64_t back = (int64_t)d;
        uint32_t ub = (uint32_t)(f * 1e-3f);
        int64_t rounded = (int64_t)(floor(d * 3.0 + 0.5) * 0.5);
        h += (uint64_t)back ^ ub ^ (uint64_t)rounded;
        h += (uint64_t)(int32_t)(float)(double)f;
    }
    for (int i = 0; i < NC; i += 17)
        h = h * 31 + bits64(cd[i]) + bits32(cf[i]);
    return h;
}

/* Particles in single precision: fused multiply-adds, square roots,
   clamps by compare and select. */
#define NPART 512
static float px[NPART], py[NPART], vx[NPART], vy[NPART];

static uint64_t kernel_particles(void)
{
#pragma clang loop vectorize(disable)
    for (int i = 0; i < NPART; i++) {
        px[i] = (float)(i % 23) - 11.0f;
        py[i] = (float)(i % 17) - 8.0f;
        vx[i] = 0.0f;
        vy[i] = (float)(i & 3) * 0.3f;
    }
    const float dt = 0.01f;
    for (int step = 0; step < 6; step++) {
        for (int i = 0; i < NPART; i++) {
            float x = px[i], y = py[i];
            float r2 = x * x + y * y + 0.01f;
            float r = sqrtf(r2);
            float inv = 1.0f / (r2 * r);
            float ax = -x * inv, ay = -y * inv;
            float nvx = vx[i] + ax * dt, nvy = vy[i] + ay * dt;
            nvx = nvx > 4.0f ? 4.0f : nvx < -4.0f ? -4.0f : nvx;
            nvy = nvy > 4.0f ? 4.0f : nvy < -4.0f ? -4.0f : nvy;
            vx[i] = nvx;
            vy[i] = nvy;
            px[i] = x + nvx * dt;
            py[i] = y + nvy * dt;
        }
    }
    uint64_t h = 0;
    for (int i = 0; i < NPART; i += 7)
        h = h * 31 + bits32(px[i]) + bits32(vy[i]);
    return h;
}

/* Rounding: every rounding mode on doubles and floats, and the
   differences they leave. */
static uint64_t kernel_rounding(void)
{
    double acc = 0.0;
    float facc = 0.0f;
    for (int i = 0; i < 3000; i++) {
        double x = (double)(i - 1500) * 0.37;
        acc += floor(x) - ceil(x) + trunc(x) * 0.5 + round(x) * 0.25 + rint(x) * 0.125 +
               nearbyint(x * 0.5);
        float f = (float)x;
        facc += floorf(f) + ceilf(f * 0.5f) - truncf(f) + roundf(f * 0.25f);
        acc = fmax(acc, -1e9) + (x > acc ? 1.0 : 0.0);
    }
    return bits64(acc) ^ (uint64_t)bits32(facc) << 16;
}

/* A Newton iteration and a polynomial in double, with division. */
static NOINLINE double newton_root(double a)
{
    double x = a > 1.0 ? a : 1.0;
    for (int i = 0; i < 8; i++)
        x = 0.5 * (x + a / x);
    return x;
}

static uint64_t kernel_newton(void)
{
    double s = 0.0;
    for (int i = 1; i < 1200; i++) {
        double a = (double)i * 1.75;
        double r = newton_root(a);
        double e = fabs(r - sqrt(a));
        s += e < 1e-9 ? r : -r;
        s = fma(s, 0.999, 1e-3);
    }
    return bits64(s);
}

/* Element-wise vector loops: saxpy in single precision, scaled sums in
   double, and widening integer arithmetic on bytes and halves. */
#define NV 2048
static float va[NV], vb[NV];
static double da[NV], db[NV];
static int16_t ha[NV], hb[NV];
static int32_t wa[NV];
static uint8_t ba[NV], bb[NV];
static uint16_t ua[NV];

static NOINLINE void saxpy(float *y, const float *x, float a, int n)
{
    for (int i = 0; i < n; i++)
        y[i] = a * x[i] + y[i];
}

static NOINLINE void dscale(double *y, const double *x, double a, double b, int n)
{
    for (int i = 0; i < n; i++)
        y[i] = (x[i] + b) * a;
}

static NOINLINE void widen_sum(int32_t *out, const int16_t *a, const int16_t *b, int n)
{
    for (int i = 0; i < n; i++)
        out[i] += (int32_t)a[i] * b[i] + a[i];
}

static NOINLINE void widen_bytes(uint16_t *out, const uint8_t *a, const uint8_t *b, int n)
{
    for (int i = 0; i < n; i++)
        out[i] = (uint16_t)(a[i] * b[i] + a[i]);
}

static uint64_t kernel_vectors(void)
{
    for (int i = 0; i < NV; i++) {
        va[i] = (float)i * 0.5f;
        vb[i] = (float)(NV - i) * 0.25f;
        da[i] = (double)i / 3.0;
        db[i] = 0.0;
        ha[i] = (int16_t)(i * 37);
        hb[i] = (int16_t)(i * 11 - 9000);
        wa[i] = i;
        ba[i] = (uint8_t)(i * 7);
        bb[i] = (uint8_t)(i * 13);
    }
    for (int k = 0; k < 4; k++) {
        saxpy(vb, va, 0.75f, NV);
        dscale(db, da, 1.5, (double)k, NV);
        widen_sum(wa, ha, hb, NV);
        widen_bytes(ua, ba, bb, NV);
    }
    uint64_t h = 0;
    for (int i = 0; i < NV; i += 13)
        h = h * 31 + bits32(vb[i]) + bits64(db[i]) + (uint32_t)wa[i] + ua[i];
    return h;
}

int main(int argc, char **argv)
{
    long scale = bench_rounds(argc, argv);
    uint64_t sums[5] = { 0, 0, 0, 0, 0 };
    for (long round = 0; round < scale; round++) {
        sums[0] = sums[0] * 3 + kernel_convert() + (uint64_t)round;
        sums[1] = sums[1] * 3 + kernel_particles();
        sums[2] = sums[2] * 3 + kernel_rounding();
        sums[3] = sums[3] * 3 + kernel_newton();
        sums[4] = sums[4] * 3 + kernel_vectors();
    }
    static const char *const names[] = { "convert", "particle", "rounding", "newton", "vectors" };
    return bench_report(names, sums, 5, scale);
}
