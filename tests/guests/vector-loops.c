/* Loops that clang -O2 vectorises: integer sums and reductions, byte
   transforms, table look-ups, and float and double arithmetic over
   arrays.  The results are printed as numbers and checksums. */
#include <stdint.h>
#include <stdio.h>

/* 1000 is 62 * 16 + 8, so a byte loop that takes sixteen elements at a time has eight left for its
   tail. */
#define N 1000
static uint8_t b[N], c[N];
static int16_t h[N];
static int32_t w[N], w2[N];
static int64_t d[N];
static float f[N], g[N];
static double x[N], y[N];
static const uint8_t table[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};

__attribute__((noinline)) static uint32_t sum_bytes(const uint8_t *p, int n)
{
    uint32_t s = 0;
    for (int i = 0; i < n; i++)
        s += p[i];
    return s;
}
__attribute__((noinline)) static int32_t sum_words(const int32_t *p, int n)
{
    int32_t s = 0;
    for (int i = 0; i < n; i++)
        s += p[i];
    return s;
}
__attribute__((noinline)) static int32_t max_words(const int32_t *p, int n)
{
    /* The smallest int32_t loses or ties against every element, so an all-negative array still
       yields its own maximum; with n at zero this start value is returned. */
    int32_t m = INT32_MIN;
    for (int i = 0; i < n; i++)
        m = p[i] > m ? p[i] : m;
    return m;
}
__attribute__((noinline)) static void transform(uint8_t *dst, const uint8_t *src, int n)
{
    /* The sum is formed as an int and cut back to a byte: 0xa5 ^ 0x5a is 0xff, plus 3 is 0x102,
       stored as 0x02. Element i depends on element i alone, so main can pass one array as both
       arguments. */
    for (int i = 0; i < n; i++)
        dst[i] = (uint8_t)((src[i] ^ 0x5a) + 3);
}
__attribute__((noinline)) static void to_upper(uint8_t *p, int n)
{
    for (int i = 0; i < n; i++)
        p[i] = (p[i] >= 'a' && p[i] <= 'z') ? p[i] - 32 : p[i];
}
__attribute__((noinline)) static void lookup(uint8_t *dst, const uint8_t *src, int n)
{
    /* The mask keeps the index within the sixteen entries: b[1] starts as 7 and becomes table[7],
       which is 6. */
    for (int i = 0; i < n; i++)
        dst[i] = table[src[i] & 15];
}
__attribute__((noinline)) static void saxpy(float *dst, const float *src, float a, int n)
{
    for (int i = 0; i < n; i++)
        dst[i] = a * src[i] + dst[i];
}
__attribute__((noinline)) static double dot(const double *p, const double *q, int n)
{
    double s = 0;
    for (int i = 0; i < n; i++)
        s += p[i] * q[i];
    return s;
}
__attribute__((noinline)) static void scale(double *p, int n)
{
    for (int i = 0; i < n; i++)
        p[i] = p[i] * 0.5 - 1.0 / (p[i] + 3.0);
}
__attribute__((noinline)) static void widen(int32_t *dst, const int16_t *src, int n)
{
    for (int i = 0; i < n; i++)
        dst[i] = src[i] * 3;
}
/* main passes w as both dst and q, so an element is read before it is replaced: at i = 0, w is
   -60000 and w2 is -500, giving -60000 + 30000000 = 29940000. */
__attribute__((noinline)) static void mul_add(int32_t *dst, const int32_t *p, const int32_t *q, int n)
{
    for (int i = 0; i < n; i++)
        dst[i] += p[i] * q[i];
}
__attribute__((noinline)) static void shifts(int64_t *p, int n)
{
    for (int i = 0; i < n; i++)
        p[i] = (p[i] << 3) ^ (p[i] >> 7);
}

/* Xor comes before multiply, so the position of a byte matters as well as its value. It reads the
   raw memory of an array, so for wider types the result depends on byte order. */
static uint32_t hash(const void *p, unsigned n)
{
    const uint8_t *q = p;
    uint32_t s = 2166136261u;
    for (unsigned i = 0; i < n; i++)
        s = (s ^ q[i]) * 16777619u;
    return s;
}

int main(void)
{
    /* The set-up itself is not one of the loops under test. */
#pragma clang loop vectorize(disable)
    for (int i = 0; i < N; i++) {
        b[i] = (uint8_t)(i * 7 + (i >> 3));
        c[i] = (uint8_t)("the quick brown fox jumps over the lazy dog"[i % 43]);
        h[i] = (int16_t)(i * 131 - 20000);
        w[i] = (int32_t)(i * 2654435761u);
        w2[i] = i - 500;
        d[i] = (int64_t)i * 0x123456789ll - 77;
        f[i] = (float)i * 0.25f - 100.0f;
        g[i] = 1.0f / (float)(i + 1);
        x[i] = (double)i / 7.0;
        y[i] = 1.0 - (double)i * 0.001;
    }
    /* The second sum covers b[3] to b[995], so its start and its length both differ from the
       first. */
    printf("sum_bytes %u %u\n", sum_bytes(b, N), sum_bytes(b + 3, N - 7));
    printf("sum_words %d\n", sum_words(w, N));
    printf("max_words %d\n", max_words(w, N));
    transform(c, c, N);
    printf("transform %08x\n", hash(c, N));
    for (int i = 0; i < N; i++)
        c[i] = (uint8_t)("Hello, World! abc xyz {}~`@[]"[i % 29]);
    to_upper(c, N);
    printf("upper %.29s %08x\n", (const char *)c, hash(c, N));
    lookup(b, b, N);
    printf("lookup %08x\n", hash(b, N));
    saxpy(f, g, 2.5f, N);
    printf("saxpy %08x %.9g\n", hash(f, sizeof f), (double)f[999]);
    printf("dot %.17g\n", dot(x, y, N));
    scale(x, N);
    printf("scale %08x %.17g\n", hash(x, sizeof x), x[500]);
    /* This overwrites w, so the sum and maximum of the original words have to be taken before it. */
    widen(w, h, N);
    printf("widen %08x\n", hash(w, sizeof w));
    mul_add(w, w2, w, N);
    printf("mul_add %08x\n", hash(w, sizeof w));
    shifts(d, N);
    printf("shifts %08x\n", hash(d, sizeof d));
    return 0;
}
