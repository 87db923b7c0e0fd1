/* 128-bit integer helpers that the compiler and picolibc call but no
   support library of this toolchain provides for bare-metal AArch64. */
#include <stdint.h>

/* Builds 128-bit shifts from 64-bit halves, and division from shifts and subtractions. The
   division entry points all end in __udivmodti4, the signed ones passing magnitudes and restoring
   the sign afterwards. The shift helpers avoid 128-bit shifts themselves, since the compiler may
   turn those into calls to these same functions. */
typedef __int128 ti_int;
typedef unsigned __int128 tu_int;

/* The low half comes first, which matches a little-endian target. */
typedef union {
    tu_int all;
    struct {
        uint64_t low;
        uint64_t high;
    } s;
} tu_parts;

ti_int __ashlti3(ti_int a, int b)
{
    tu_parts x = { .all = (tu_int)a }, r;
    /* For b = 0 the expression 64 - b below would shift by 64, which is undefined. */
    if (b == 0)
        return a;
    if (b >= 64) {
        r.s.low = 0;
        r.s.high = x.s.low << (b - 64);
    } else {
        r.s.low = x.s.low << b;
        r.s.high = (x.s.high << b) | (x.s.low >> (64 - b));
    }
    return (ti_int)r.all;
}

ti_int __lshrti3(ti_int a, int b)
{
    tu_parts x = { .all = (tu_int)a }, r;
    if (b == 0)
        return a;
    if (b >= 64) {
        r.s.high = 0;
        r.s.low = x.s.high >> (b - 64);
    } else {
        r.s.high = x.s.high >> b;
        r.s.low = (x.s.low >> b) | (x.s.high << (64 - b));
    }
    return (ti_int)r.all;
}

ti_int __ashrti3(ti_int a, int b)
{
    tu_parts x = { .all = (tu_int)a }, r;
    if (b == 0)
        return a;
    if (b >= 64) {
        /* Shifting by 63 fills the high half with copies of the sign bit. */
        r.s.high = (uint64_t)((int64_t)x.s.high >> 63);
        r.s.low = (uint64_t)((int64_t)x.s.high >> (b - 64));
    } else {
        r.s.high = (uint64_t)((int64_t)x.s.high >> b);
        r.s.low = (x.s.low >> b) | (x.s.high << (64 - b));
    }
    return (ti_int)r.all;
}

/* Shift-and-subtract division.  A zero divisor gives quotient 0 and the
   dividend as remainder, as the 64-bit UDIV/MSUB pair would. */
tu_int __udivmodti4(tu_int n, tu_int d, tu_int *rem)
{
    if (d == 0) {
        if (rem)
            *rem = n;
        return 0;
    }
    if (d > n) {
        if (rem)
            *rem = n;
        return 0;
    }
    tu_int q = 0, r = 0;
    for (int i = 127; i >= 0; i--) {
        /* r never exceeds n >> i, so the shift loses no bit. For 7 / 2, the last three steps leave
           q = 0, 2, 3 and r = 1 each time. */
        r = (r << 1) | ((n >> i) & 1);
        if (r >= d) {
            r -= d;
            q |= (tu_int)1 << i;
        }
    }
    if (rem)
        *rem = r;
    return q;
}

tu_int __udivti3(tu_int n, tu_int d)
{
    return __udivmodti4(n, d, 0);
}

tu_int __umodti3(tu_int n, tu_int d)
{
    tu_int r;
    __udivmodti4(n, d, &r);
    return r;
}

ti_int __divti3(ti_int a, ti_int b)
{
    /* Negating as unsigned is defined even for the minimum, whose magnitude is 2^127. */
    tu_int ua = a < 0 ? -(tu_int)a : (tu_int)a;
    tu_int ub = b < 0 ? -(tu_int)b : (tu_int)b;
    tu_int q = __udivmodti4(ua, ub, 0);
    return (ti_int)(((a < 0) != (b < 0)) ? -q : q);
}

ti_int __modti3(ti_int a, ti_int b)
{
    tu_int ua = a < 0 ? -(tu_int)a : (tu_int)a;
    tu_int ub = b < 0 ? -(tu_int)b : (tu_int)b;
    tu_int r;
    __udivmodti4(ua, ub, &r);
    /* The remainder follows the dividend's sign only: -7 % 2 and -7 % -2 both give -1. */
    return (ti_int)(a < 0 ? -r : r);
}
