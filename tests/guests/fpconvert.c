/* Conversions between floating point and integers in a guest, at the
   edges (NaN, infinities, out of range, -0.0, denormals, the integer
   limits), with FPSR read back with mrs after each conversion. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Reads the cumulative exception flags: bit 0 is invalid operation and bit 4 is inexact. The
   compiler doesn't know that conversions change this register; the order of clear, convert and
   read holds because all three are volatile asm. */
static uint64_t fpsr(void)
{
    uint64_t v;
    __asm__ volatile("mrs %0, fpsr" : "=r"(v));
    return v;
}
static void fpsr_clear(void) { __asm__ volatile("msr fpsr, xzr"); }

/* Uses the instruction directly because a C cast of a NaN or an out-of-range value is undefined,
   while FCVTZS and FCVTZU saturate and turn NaN into 0. rc and sc choose the register widths, and
   they must match rtype and stype. */
#define CONV(name, insn, rtype, rc, stype, sc)                               \
    static rtype name(stype x)                                               \
    {                                                                        \
        rtype r;                                                             \
        __asm__ volatile(insn " %" rc "0, %" sc "1" : "=r"(r) : "w"(x));     \
        return r;                                                            \
    }
/* Covers signed and unsigned, 32-bit and 64-bit results, from float and double. Signed results
   also come back in unsigned types, since only their bits are printed. */
CONV(zs_ws, "fcvtzs", uint32_t, "w", float, "s")
CONV(zs_xs, "fcvtzs", uint64_t, "x", float, "s")
CONV(zs_wd, "fcvtzs", uint32_t, "w", double, "d")
CONV(zs_xd, "fcvtzs", uint64_t, "x", double, "d")
CONV(zu_ws, "fcvtzu", uint32_t, "w", float, "s")
CONV(zu_xs, "fcvtzu", uint64_t, "x", float, "s")
CONV(zu_wd, "fcvtzu", uint32_t, "w", double, "d")
CONV(zu_xd, "fcvtzu", uint64_t, "x", double, "d")

static double dfrom(uint64_t u) { double d; memcpy(&d, &u, 8); return d; }
static float ffrom(uint32_t u) { float f; memcpy(&f, &u, 4); return f; }
static uint64_t dbits(double d) { uint64_t u; memcpy(&u, &d, 8); return u; }
static uint32_t fbits(float f) { uint32_t u; memcpy(&u, &f, 4); return u; }

int main(void)
{
    /* The limits come with close neighbours: 0xc1e0000000000000 is -2^31, which fits a signed
       word, and 0xc1e0000000200000 is -2^31 - 1, which doesn't. 0x43dfffffffffffff is the largest
       double below 2^63. */
    const uint64_t doubles[] = {
        0, 0x8000000000000000ull, 0x3ff0000000000000ull, 0x400f333333333333ull /* 3.9 */,
        0xc00f333333333333ull, 0x7ff0000000000000ull, 0xfff0000000000000ull,
        0x7ff8000000000000ull, 0xfff8000000000001ull, 0x7ff4000000000000ull,
        0x0000000000000001ull, 0x8008000000000000ull, 0x41dfffffffc00000ull /* 2^31-1 */,
        0x41e0000000000000ull /* 2^31 */, 0xc1e0000000000000ull, 0xc1e0000000200000ull,
        0x41efffffffe00000ull /* 2^32-1 */, 0x41f0000000000000ull, 0x43e0000000000000ull /* 2^63 */,
        0xc3e0000000000000ull, 0x43f0000000000000ull /* 2^64 */, 0x7fefffffffffffffull,
        0xbfe0000000000000ull /* -0.5 */, 0x3fe0000000000000ull, 0xbff0000000000000ull,
        0x43dfffffffffffffull, 0x4330000000000001ull};
    /* Floats are sparser near the limits: 0x4f7fffff, the last one below 2^32, is 2^32 - 256.
       0x7fa00000 is a signalling NaN. */
    const uint32_t floats[] = {0, 0x80000000u, 0x3f800000u, 0x4079999au, 0xc079999au, 0x7f800000u,
                               0xff800000u, 0x7fc00000u, 0xffc00001u, 0x7fa00000u, 0x00000001u,
                               0x80400000u, 0x4f000000u, 0xcf000000u, 0x4f7fffffu, 0x4f800000u,
                               0x5f000000u, 0xdf000000u, 0x5f800000u, 0xbf000000u, 0x3f000000u,
                               0x7f7fffffu, 0x00800000u};
    for (unsigned i = 0; i < sizeof doubles / sizeof doubles[0]; i++) {
        double d = dfrom(doubles[i]);
        /* The flags accumulate until cleared, so those of the previous input would otherwise show
           up in fa. */
        fpsr_clear();
        /* 3.9 gives 3 with flags 0x10, inexact. 2^31 saturates to 0x7fffffff with flags 0x1;
           saturation reports invalid and not inexact as well. */
        uint32_t a = zs_wd(d);
        uint64_t fa = fpsr();
        uint64_t b = zs_xd(d);
        uint64_t fb = fpsr();
        fpsr_clear();
        /* Negative inputs differ here: -1.0 saturates to 0 and is invalid, while -0.5 truncates to
           0 and is merely inexact. */
        uint32_t c = zu_wd(d);
        uint64_t fc = fpsr();
        fpsr_clear();
        uint64_t e = zu_xd(d);
        uint64_t fe = fpsr();
        printf("d %016llx: %08x/%llx %016llx/%llx %08x/%llx %016llx/%llx\n",
               (unsigned long long)doubles[i], a, (unsigned long long)fa,
               (unsigned long long)b, (unsigned long long)fb, c, (unsigned long long)fc,
               (unsigned long long)e, (unsigned long long)fe);
    }
    for (unsigned i = 0; i < sizeof floats / sizeof floats[0]; i++) {
        float f = ffrom(floats[i]);
        fpsr_clear();
        uint32_t a = zs_ws(f);
        uint64_t fa = fpsr();
        fpsr_clear();
        uint64_t b = zs_xs(f);
        uint64_t fb = fpsr();
        fpsr_clear();
        uint32_t c = zu_ws(f);
        uint64_t fc = fpsr();
        fpsr_clear();
        uint64_t e = zu_xs(f);
        uint64_t fe = fpsr();
        printf("f %08x: %08x/%llx %016llx/%llx %08x/%llx %016llx/%llx\n", floats[i], a,
               (unsigned long long)fa, (unsigned long long)b, (unsigned long long)fb, c,
               (unsigned long long)fc, (unsigned long long)e, (unsigned long long)fe);
    }
    /* Flags are sticky across conversions. */
    fpsr_clear();
    /* NaN raises invalid (0x1), 0.5 raises inexact (0x10) and 2.0 converts exactly, raising
       nothing and clearing nothing, so the final read should be 0x11. The results are dropped, but
       volatile keeps the conversions. */
    zs_wd(dfrom(0x7ff8000000000000ull));
    zs_wd(dfrom(0x3fe0000000000000ull));
    zs_wd(2.0);
    printf("sticky %llx\n", (unsigned long long)fpsr());
    /* Integers to floating point, signed and unsigned. */
    const uint64_t ints[] = {0, 1, 0xffffffffu, 0x80000000u, 0x7fffffffu, 0xffffffffffffffffull,
                             0x8000000000000000ull, 0x7fffffffffffffffull, 0x20000001u,
                             0x0020000000000001ull, 16777217, 0x123456789abcdefull};
    for (unsigned i = 0; i < sizeof ints / sizeof ints[0]; i++) {
        /* One bit pattern is read as four integer types: 0xffffffff is -1 as int32_t but
           4294967295 as uint32_t. 2^53 + 1 and 2^24 + 1 lie halfway between neighbouring doubles
           and floats, and round to the even one. */
        uint64_t v = ints[i];
        printf("i %016llx: %016llx %016llx %016llx %016llx %08x %08x %08x %08x\n",
               (unsigned long long)v, (unsigned long long)dbits((double)(int64_t)v),
               (unsigned long long)dbits((double)v), (unsigned long long)dbits((double)(int32_t)v),
               (unsigned long long)dbits((double)(uint32_t)v), fbits((float)(int64_t)v),
               fbits((float)v), fbits((float)(int32_t)v), fbits((float)(uint32_t)v));
    }
    /* Half precision through __fp16. */
    const float halves[] = {0.0f, -0.0f, 1.0f, 65504.0f, 65520.0f, 1e6f, 5.96e-8f, 2.98e-8f,
                            2.99e-8f, 6.1e-5f, 1.0009765625f, 1.00048828125f, 1.00146484375f,
                            -3.14159f};
    for (unsigned i = 0; i < sizeof halves / sizeof halves[0]; i++) {
        /* 65504 is the largest finite half; 65520 is halfway to 65536 and rounds to infinity.
           1.00048828125 ties down to 0x3c00, 1.00146484375 ties up to 0x3c02, and 2.98e-8, just
           under half the smallest denormal, becomes 0. */
        __fp16 h = (__fp16)halves[i];
        uint16_t hb;
        memcpy(&hb, &h, 2);
        /* Converts from double this time, with a value nudged off the ties: 1.00048828125 now
           rounds up to 0x3c01. volatile keeps the conversion at run time. */
        volatile double dd = (double)halves[i] * 1.0000001;
        __fp16 h2 = (__fp16)dd;
        uint16_t hb2;
        memcpy(&hb2, &h2, 2);
        printf("half %08x: %04x %08x %04x %016llx\n", fbits(halves[i]), hb, fbits((float)h), hb2,
               (unsigned long long)dbits((double)h2));
    }
    /* Includes both infinities, a quiet and a signalling NaN (0x7e00 and 0x7d01), and denormals at
       both ends of their range. */
    const uint16_t hs[] = {0x7c00, 0xfc00, 0x7e00, 0x7d01, 0x0001, 0x83ff, 0x3c00, 0x7bff};
    for (unsigned i = 0; i < sizeof hs / sizeof hs[0]; i++) {
        __fp16 h;
        /* Loads the pattern as it stands. Finite halves widen exactly, and half denormals become
           normal numbers: 0x0001 is 2^-24. */
        memcpy(&h, &hs[i], 2);
        printf("fromhalf %04x: %08x %016llx\n", hs[i], fbits((float)h),
               (unsigned long long)dbits((double)h));
    }
    return 0;
}
