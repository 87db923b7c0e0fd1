/* Multiply, divide and bit-manipulation benchmark guest: multiply-add
   chains, 64x64->128 multiplies (high halves), division and remainder by
   variables, leading-zero counts, bit and byte reversal, rotates and
   bit-field packing, repeated SCALE times.  Every round runs the same
   instructions; the round number only enters the checksums.  Prints one
   checksum per kernel and a total. */
#include "bench-report.h"

#define NOINLINE __attribute__((noinline))

static uint64_t state;

static uint64_t next64(void)
{
    /* A multiply-with-high-half generator. */
    state += 0xa0761d6478bd642full;
    unsigned __int128 p = (unsigned __int128)state * (state ^ 0xe7037ed1a0b428dbull);
    return (uint64_t)(p >> 64) ^ (uint64_t)p;
}

/* Multiply-add: polynomial evaluation and a dot product in 32 and 64 bits. */
#define NM 1024
static int32_t ma[NM], mb[NM];

static uint64_t kernel_madd(void)
{
    for (int i = 0; i < NM; i++) {
        uint64_t r = next64();
        ma[i] = (int32_t)r;
        mb[i] = (int32_t)(r >> 32);
    }
    int64_t dot = 0;
    uint32_t poly = 0;
    for (int i = 0; i < NM; i++) {
        dot += (int64_t)ma[i] * mb[i];
        poly = poly * 31u + (uint32_t)ma[i] * 7u;
    }
    int64_t s = 0;
    for (int i = 0; i + 1 < NM; i++)
        s -= (int64_t)ma[i] * ma[i + 1] - mb[i];
    return (uint64_t)dot ^ poly ^ (uint64_t)s << 3;
}

/* Multiplication modulo 2^61 - 1 through the high half, and a range
   reduction by multiplying. */
static NOINLINE uint64_t mulmod61(uint64_t a, uint64_t b)
{
    const uint64_t p = (1ull << 61) - 1;
    unsigned __int128 t = (unsigned __int128)a * b;
    uint64_t lo = (uint64_t)t & p, hi = (uint64_t)(t >> 61);
    uint64_t r = lo + hi;
    return r >= p ? r - p : r;
}

static uint64_t kernel_mulhigh(void)
{
    uint64_t x = 3, h = 0;
    for (int i = 0; i < 4000; i++) {
        x = mulmod61(x, 0x1234567890abcdefull + (uint64_t)i);
        uint64_t r = next64();
        h += (uint64_t)(((unsigned __int128)r * 1000003) >> 64);
        __int128 sp = (__int128)(int64_t)r * (int64_t)x;
        h ^= (uint64_t)(sp >> 64);
    }
    return h ^ x;
}

/* Division and remainder by values known only at run time: a GCD by
   remainders, signed and unsigned divisions in 32 and 64 bits, and a
   conversion to decimal. */
static NOINLINE uint64_t gcd(uint64_t a, uint64_t b)
{
    while (b != 0) {
        uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

static uint64_t kernel_divide(void)
{
    uint64_t h = 0;
    for (int i = 0; i < 1500; i++) {
        uint64_t r = next64();
        uint64_t a = r >> (i & 15), b = (r & 0xfffffff) | 1;
        h += gcd(a, b);
        int32_t sa = (int32_t)r, sb = (int32_t)(r >> 40) | 1;
        h ^= (uint64_t)(uint32_t)(sa / sb) + (uint64_t)(uint32_t)(sa % sb);
        uint32_t ua = (uint32_t)(r >> 7), ub = (uint32_t)(r >> 50) + 1;
        h += ua / ub;
        int64_t la = (int64_t)r, lb = (int64_t)(r >> 30) - (int64_t)(1ll << 33);
        if (lb != 0)
            h += (uint64_t)(la / lb);
        char digits[24];
        int n = 0;
        uint64_t v = r;
        do {
            digits[n++] = (char)('0' + v % 10);
            v /= 10;
        } while (v != 0);
        h = h * 33 + (uint64_t)digits[0] + (uint64_t)n;
    }
    return h;
}

/* Leading zeros, trailing zeros (bit reverse then leading zeros), byte
   reversal and population counts without the vector unit. */
static uint64_t kernel_bitcount(void)
{
    uint64_t h = 0;
    for (int i = 0; i < 3000; i++) {
        uint64_t r = next64() >> (i & 63);
        uint32_t w = (uint32_t)r;
        unsigned lz = r ? __builtin_clzll(r) : 64;
        unsigned tz = r ? __builtin_ctzll(r) : 64;
        unsigned lz32 = w ? __builtin_clz(w) : 32;
        uint64_t pop = r - ((r >> 1) & 0x5555555555555555ull);
        pop = (pop & 0x3333333333333333ull) + ((pop >> 2) & 0x3333333333333333ull);
        pop = (((pop + (pop >> 4)) & 0x0f0f0f0f0f0f0f0full) * 0x0101010101010101ull) >> 56;
        h += lz + (tz << 8) + (lz32 << 16) + (pop << 24);
        h ^= __builtin_bswap64(r) + __builtin_bswap32(w) + __builtin_bitreverse32(w) +
             __builtin_bitreverse64(r) + __builtin_bswap16((uint16_t)w);
        /* The next power of two and a rounded-up log. */
        uint64_t p2 = r <= 1 ? 1 : 1ull << (64 - __builtin_clzll(r - 1));
        h += p2 >> 3;
    }
    return h;
}

/* Rotates by constants and variables, funnel shifts of two words, and
   bit-fields packed and unpacked. */
struct packed {
    uint32_t kind : 3;
    uint32_t size : 9;
    int32_t delta : 12;
    uint32_t flags : 8;
};

static NOINLINE uint64_t funnel(uint64_t hi, uint64_t lo, unsigned n)
{
    return n == 0 ? lo : (lo >> n) | (hi << (64 - n));
}

#define NP 2048
static struct packed fields[NP];

static uint64_t kernel_fields(void)
{
    uint64_t h = 0;
    for (int i = 0; i < NP; i++) {
        uint64_t r = next64();
        fields[i].kind = (uint32_t)r;
        fields[i].size = (uint32_t)(r >> 3);
        fields[i].delta = (int32_t)(r >> 12);
        fields[i].flags = (uint32_t)(r >> 24);
        uint64_t x = r;
        x = (x >> 13 | x << 51) ^ (x >> 7 | x << 57);
        uint32_t y = (uint32_t)(r >> 32);
        y = (y << 5 | y >> 27) + (y >> 11 | y << 21);
        h += x ^ y ^ funnel(r, h, (unsigned)i & 63);
        h += (r >> (i & 63)) | (r << ((64 - (i & 63)) & 63));
    }
    int64_t s = 0;
    for (int i = 0; i < NP; i++) {
        struct packed p = fields[i];
        s += p.delta * (int32_t)p.kind + (int32_t)p.size - (int32_t)p.flags;
        fields[i].flags = (uint32_t)p.size & 0xff;
        fields[i].size = p.flags;
    }
    for (int i = 0; i < NP; i += 7)
        h = h * 31 + fields[i].size + ((uint64_t)fields[i].flags << 9);
    uint64_t e = 0;
    for (int i = 0; i < NP; i++) {
        uint64_t v = (uint64_t)fields[i].kind | (uint64_t)fields[i].size << 3;
        e = (e & ~(0x7ffull << (i & 31))) | v << (i & 31);
        e ^= (e >> 17) & 0xfff;
    }
    return h ^ (uint64_t)s ^ e;
}

int main(int argc, char **argv)
{
    long scale = bench_rounds(argc, argv);
    uint64_t sums[5] = { 0, 0, 0, 0, 0 };
    for (long round = 0; round < scale; round++) {
        state = 42;
        sums[0] = sums[0] * 3 + kernel_madd() + (uint64_t)round;
        sums[1] = sums[1] * 3 + kernel_mulhigh();
        sums[2] = sums[2] * 3 + kernel_divide();
        sums[3] = sums[3] * 3 + kernel_bitcount();
        sums[4] = sums[4] * 3 + kernel_fields();
    }
    static const char *const names[] = { "madd", "mulhigh", "divide", "bitcount", "fields" };
    return bench_report(names, sums, 5, scale);
}
