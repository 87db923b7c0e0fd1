/* 128-bit arithmetic: C operators on __int128 (carry chains, 128-bit
   multiply, division through the runtime helpers, shifts, compares),
   explicit ADDS/ADCS and SUBS/SBCS chains that wrap, and the overflow
   builtins at several widths. */
#include "battery.h"

/* Runs 128-bit operators, assembly carry chains and overflow builtins over tables of edge
   operands, passes the results to form_case, and compares a few known answers through CHECK. main
   has to call make_values first, because operators reads the shared values table; carry_chains
   brings its own words and overflow_builtins takes its operands from edge_values. Wide results
   leave as two 64-bit halves. Operands of the C operators mostly go through opaque, so that the
   arithmetic is done when the program runs. */
typedef unsigned __int128 u128;
typedef __int128 s128;

static u128 make(uint64_t hi, uint64_t lo)
{
    return ((u128)hi << 64) | lo;
}

static void put128(const char *label, u128 v)
{
    battery_fold((uint64_t)(v >> 64));
    battery_fold((uint64_t)v);
    printf("%s %016llx%016llx\n", label, (unsigned long long)(v >> 64),
           (unsigned long long)(uint64_t)v);
}

/* Values whose halves sit on the edges, so carries cross the middle. */
static u128 values[8];

static void make_values(void)
{
    /* Adding values[1] to values[2] gives values[3], a carry out of the low half. Entries 4 and 5
       are the largest and smallest signed values, and entry 6 is the largest unsigned value, or -1
       when read as signed. */
    values[0] = 0;
    values[1] = 1;
    values[2] = make(0, ~0ull);
    values[3] = make(1, 0);
    values[4] = make(0x7fffffffffffffffull, ~0ull);
    values[5] = make(0x8000000000000000ull, 0);
    values[6] = ~(u128)0;
    values[7] = make(0x0123456789abcdefull, 0xfedcba9876543210ull);
}

/* The compiler may keep a known operand in a constant; an opaque copy
   forces the general code paths at every optimisation level. */
static u128 opaque(u128 v)
{
    uint64_t hi = (uint64_t)(v >> 64), lo = (uint64_t)v;
    __asm__ volatile("" : "+r"(hi), "+r"(lo));
    return make(hi, lo);
}

static void operators(void)
{
    form_begin();
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++) {
            u128 a = opaque(values[i]), b = opaque(values[j]);
            /* Arithmetic stays unsigned, so overflow wraps; the signed casts matter for the
               compares. With a = values[5] and b = values[1], signed a < b is 1 and unsigned a < b
               is 0. */
            u128 r[] = { a + b, a - b, a * b, a & b, a | ~b, a ^ b,
                         (u128)((s128)a < (s128)b), (u128)(a < b),
                         (u128)(a == b), (u128)((s128)a >= (s128)b),
                         (u128)(a > b) };
            for (unsigned k = 0; k < sizeof r / sizeof r[0]; k++) {
                form_case("op", (uint64_t)a, (uint64_t)b, (uint64_t)r[k], 0);
                form_case("op", (uint64_t)(a >> 64), (uint64_t)(b >> 64),
                          (uint64_t)(r[k] >> 64), 0);
            }
        }
    form_end("__int128 add sub mul logic compare");

    form_begin();
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++) {
            u128 a = opaque(values[i]), b = opaque(values[j]);
            if (b == 0)
                continue;
            /* The smallest signed value divided by -1 would be 2^127, which s128 cannot hold, so
               the signed results for b = values[6] are recorded as 0 whatever a is. Zero divisors
               have already been skipped, as C leaves them undefined. */
            u128 r[] = { a / b, a % b,
                         (s128)b == -1 ? 0 : (u128)((s128)a / (s128)b),
                         (s128)b == -1 ? 0 : (u128)((s128)a % (s128)b) };
            for (unsigned k = 0; k < 4; k++) {
                form_case("div", (uint64_t)a, (uint64_t)b, (uint64_t)r[k], 0);
                form_case("div", 0, 0, (uint64_t)(r[k] >> 64), 0);
            }
        }
    form_end("__int128 divide and remainder");

    form_begin();
    for (int i = 0; i < 8; i++)
        for (int s = 0; s < 128; s += 9) {
            /* Counts run 0, 9, 18 and so on to 126, below the undefined 128, with 63 and 72 on
               either side of the word edge. A shift by exactly 64 is left to the last CHECK. */
            int sh = (int)opaque((u128)s);
            u128 a = opaque(values[i]);
            u128 r[] = { a << sh, a >> sh, (u128)((s128)a >> sh) };
            for (unsigned k = 0; k < 3; k++) {
                form_case("sh", (uint64_t)a, (uint64_t)sh, (uint64_t)r[k], 0);
                form_case("sh", 0, 0, (uint64_t)(r[k] >> 64), 0);
            }
        }
    form_end("__int128 shifts");

    put128("max/3", opaque(~(u128)0) / 3);
    /* 2^127 leaves 2 modulo 7 and a C remainder takes the sign of the dividend, so this is -2,
       printed as 31 f digits and an e. */
    put128("min%7", (u128)((s128)opaque((u128)1 << 127) % 7));
    put128("square", opaque(make(0, 0xffffffffffffffffull)) *
                         opaque(make(0, 0xffffffffffffffffull)));
    CHECK("u128 max/3 low", (uint64_t)(~(u128)0 / opaque(3)), 0x5555555555555555ull);
    CHECK("u128 square high",
          (uint64_t)((opaque(make(0, ~0ull)) * opaque(make(0, ~0ull))) >> 64),
          0xfffffffffffffffeull);
    CHECK("s128 compare", (s128)opaque(make(0x8000000000000000ull, 0)) < 0, 1);
    CHECK("u128 shift 64", (uint64_t)(opaque(1) << (int)opaque(64) >> 64), 1);
}

/* Three-word add and subtract with explicit carry chains. */
static void carry_chains(void)
{
    static const uint64_t w[] = { 0, 1, 0x7fffffffffffffffull,
                                  0x8000000000000000ull, ~0ull };
    form_begin();
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 5; j++)
            for (int k = 0; k < 5; k++) {
                uint64_t a0 = w[i], a1 = w[j], a2 = w[k];
                uint64_t b0 = w[4 - k], b1 = w[i], b2 = w[4 - j];
                uint64_t r0, r1, r2;
                NZCV_DECL;
                /* The three adds and the flag read share one asm statement so that nothing placed
                   between them can change the carry. The & marks keep outputs out of input
                   registers, since r0 is written before a1 and b1 are read. */
                __asm__ volatile(
                    "adds %[r0], %[a0], %[b0]\n\t"
                    "adcs %[r1], %[a1], %[b1]\n\t"
                    "adcs %[r2], %[a2], %[b2]\n\t" READ_NZCV_ASM
                    : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), NZCV_OUTS
                    : [a0] "r"(a0), [a1] "r"(a1), [a2] "r"(a2), [b0] "r"(b0),
                      [b1] "r"(b1), [b2] "r"(b2)
                    : "cc");
                form_case("adc", r0, r1, r2, NZCV_VALUE);
                /* For subtraction a set C means no borrow. The last SBCS uses W registers, so its
                   flags describe a 32-bit result and the top half of r2 becomes zero. */
                __asm__ volatile(
                    "subs %[r0], %[a0], %[b0]\n\t"
                    "sbcs %[r1], %[a1], %[b1]\n\t"
                    "sbcs %w[r2], %w[a2], %w[b2]\n\t" READ_NZCV_ASM
                    : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), NZCV_OUTS
                    : [a0] "r"(a0), [a1] "r"(a1), [a2] "r"(a2), [b0] "r"(b0),
                      [b1] "r"(b1), [b2] "r"(b2)
                    : "cc");
                form_case("sbc", r0, r1, r2, NZCV_VALUE);
            }
    form_end("adds/adcs/adcs and subs/sbcs/sbcs chains");

    /* ~0 + 1 carries through every word and wraps to zero. */
    uint64_t r0, r1;
    NZCV_DECL;
    __asm__ volatile("adds %[r0], %[a], #1\n\tadcs %[r1], %[a], xzr\n\t" READ_NZCV_ASM
                     : [r0] "=&r"(r0), [r1] "=&r"(r1), NZCV_OUTS
                     : [a] "r"(~0ull)
                     : "cc");
    CHECK("carry chain wraps", r0 | r1, 0);
    /* The flag bits are N, Z, C, V from 8 down to 1, so 0x6 is Z and C: the last word is zero and
       a carry left it. */
    CHECK("carry chain flags", NZCV_VALUE, 0x6);
    __asm__ volatile("subs %[r0], xzr, %[one]\n\tsbcs %[r1], xzr, xzr\n\t" READ_NZCV_ASM
                     : [r0] "=&r"(r0), [r1] "=&r"(r1), NZCV_OUTS
                     : [one] "r"(1ull)
                     : "cc");
    CHECK("borrow chain wraps", r0 & r1, ~0ull);
    CHECK("borrow chain flags", NZCV_VALUE, 0x8);
}

static void overflow_builtins(void)
{
    form_begin();
    for (unsigned i = 0; i < EDGE_COUNT; i++)
        for (unsigned j = 0; j < EDGE_COUNT; j++) {
            uint64_t a = (uint64_t)opaque(edge_values[i]);
            uint64_t b = (uint64_t)opaque(edge_values[j]);
            int64_t s64;
            uint64_t u64;
            int32_t s32;
            uint32_t u32;
            int16_t s16;
            uint8_t u8;
            /* Each builtin's overflow result takes its own bit of o, which is passed on only with
               the last form_case of the pair. */
            unsigned o = 0;
            o |= __builtin_add_overflow((int64_t)a, (int64_t)b, &s64) << 0;
            form_case("o", a, b, (uint64_t)s64, 0);
            o |= __builtin_sub_overflow((int64_t)a, (int64_t)b, &s64) << 1;
            form_case("o", a, b, (uint64_t)s64, 0);
            o |= __builtin_mul_overflow((int64_t)a, (int64_t)b, &s64) << 2;
            form_case("o", a, b, (uint64_t)s64, 0);
            o |= __builtin_add_overflow(a, b, &u64) << 3;
            form_case("o", a, b, u64, 0);
            o |= __builtin_sub_overflow(a, b, &u64) << 4;
            form_case("o", a, b, u64, 0);
            o |= __builtin_mul_overflow(a, b, &u64) << 5;
            form_case("o", a, b, u64, 0);
            o |= __builtin_add_overflow((int32_t)a, (int32_t)b, &s32) << 6;
            o |= __builtin_mul_overflow((int32_t)a, (int32_t)b, &s32) << 7;
            form_case("o", a, b, (uint64_t)(uint32_t)s32, 0);
            o |= __builtin_sub_overflow((uint32_t)a, (uint32_t)b, &u32) << 8;
            o |= __builtin_mul_overflow((uint32_t)a, (uint32_t)b, &u32) << 9;
            form_case("o", a, b, u32, 0);
            /* The builtin judges the exact sum against int16_t, whatever the operand types. With a
               = 1 and b = ~0, the cast makes b 4294967295, the sum is 2^32, s16 gets 0 and bit 10
               is set. */
            o |= __builtin_add_overflow((int64_t)a, (uint32_t)b, &s16) << 10;
            form_case("o", a, b, (uint64_t)(uint16_t)s16, 0);
            o |= __builtin_mul_overflow(a, (int64_t)b, &u8) << 11;
            form_case("o", a, b, u8, o);
        }
    form_end("overflow builtins");
    int64_t r;
    CHECK("add overflow", __builtin_add_overflow(INT64_MAX, (int64_t)opaque(1), &r), 1);
    CHECK("add overflow wraps", (uint64_t)r, 0x8000000000000000ull);
    /* The exact product is 2^63, one more than int64_t can hold. */
    CHECK("mul overflow", __builtin_mul_overflow(INT64_MIN, (int64_t)opaque(-1), &r), 1);
    CHECK("mul no overflow", __builtin_mul_overflow((int64_t)opaque(-3), 5, &r), 0);
    CHECK("mul result", (uint64_t)r, (uint64_t)-15);
}

int main(void)
{
    make_values();
    operators();
    carry_chains();
    overflow_builtins();
    return battery_end("int128");
}
