/* Control flow: recursion (direct, mutual, deep), switch statements
   dense enough for jump tables, calls through pointer tables, and every
   conditional-branch kind the compiler emits (CBZ, TBZ, B.cond). */
#include "battery.h"

/* Computes small known problems through recursion, switches, indirect calls and conditional
   branches, then prints and partly checks the results. Inputs pass through opaque, whose empty asm
   claims to change the value, so the compiler can't evaluate the calls at build time. Results of a
   group are mixed into h in an order-dependent way, so one wrong or swapped result changes the
   printed line. */
static uint64_t opaque(uint64_t v)
{
    __asm__ volatile("" : "+r"(v));
    return v;
}

static uint64_t fib(uint64_t n)
{
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

static uint64_t ackermann(uint64_t m, uint64_t n)
{
    if (m == 0)
        return n + 1;
    if (n == 0)
        return ackermann(m - 1, 1);
    /* The inner call has to finish first, because its result is the argument of the outer one. */
    return ackermann(m - 1, ackermann(m, n - 1));
}

static int is_odd(unsigned n);
/* The two functions alternate down to 0: is_even(1001) ends in is_odd(0) and returns 0. */
static int is_even(unsigned n)
{
    return n == 0 ? 1 : is_odd(n - 1);
}
static int is_odd(unsigned n)
{
    return n == 0 ? 0 : is_even(n - 1);
}

/* Deep recursion with a frame that holds an array, so the stack really
   grows by some hundreds of kilobytes. */
static uint64_t deep(unsigned n, uint64_t acc)
{
    /* volatile forces the 64 bytes into memory at each level; 5001 levels take at least 320,064
       bytes of stack. */
    volatile uint64_t frame[8];
    for (int i = 0; i < 8; i++)
        frame[i] = acc + i + n;
    if (n == 0)
        return frame[3];
    uint64_t r = deep(n - 1, acc * 3 + frame[n % 8]);
    /* Reading the frame after the call keeps it alive, so the recursion can't become a loop. */
    return r ^ frame[(n + 1) % 8];
}

static uint64_t dense_switch(unsigned v)
{
    /* 15 and 18 are left out on purpose of the dense range and take the default, as does anything
       from 20 up. */
    switch (v) {
    case 0: return 0x11;
    case 1: return 0x22;
    case 2: return 0x35;
    case 3: return 0x4a;
    case 4: return 0x5c;
    case 5: return 0x61;
    case 6: return 0x7e;
    case 7: return 0x83;
    case 8: return 0x99;
    case 9: return 0xa4;
    case 10: return 0xb2;
    case 11: return 0xc7;
    case 12: return 0xd0;
    case 13: return 0xe9;
    case 14: return 0xf3;
    case 16: return 0x101;
    case 17: return 0x1ff;
    case 19: return 0x3a3;
    default: return 0xdead;
    }
}

static uint64_t sparse_switch(int64_t v)
{
    /* Case values lie too far apart for a direct table, and they include negative and 64-bit
       constants. */
    switch (v) {
    case -1000000: return 1;
    case -7: return 2;
    case 0: return 3;
    case 42: return 4;
    case 1000: return 5;
    case 123456789: return 6;
    case 0x7fffffffffffffffll: return 7;
    default: return 0;
    }
}

/* A switch on characters, typical of interpreters. */
static int64_t calc(const char *p)
{
    /* Postfix evaluation, with sp as the number of values held. There are no depth checks: the
       text must supply enough operands and keep at most 16 values. */
    int64_t stack[16];
    int sp = 0;
    for (; *p; p++) {
        switch (*p) {
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
            stack[sp++] = *p - '0';
            break;
        /* After sp--, the right operand is still readable at stack[sp] and the result replaces the
           left one. */
        case '+': sp--; stack[sp - 1] += stack[sp]; break;
        case '-': sp--; stack[sp - 1] -= stack[sp]; break;
        case '*': sp--; stack[sp - 1] *= stack[sp]; break;
        /* A zero divisor gives 0 instead of dividing; '%' does the same. */
        case '/': sp--; stack[sp - 1] = stack[sp] ? stack[sp - 1] / stack[sp] : 0; break;
        case '%': sp--; stack[sp - 1] = stack[sp] ? stack[sp - 1] % stack[sp] : 0; break;
        case 'd': stack[sp] = stack[sp - 1]; sp++; break;
        case 's': { int64_t t = stack[sp - 1]; stack[sp - 1] = stack[sp - 2]; stack[sp - 2] = t; break; }
        case 'n': stack[sp - 1] = -stack[sp - 1]; break;
        default: break;
        }
    }
    return sp ? stack[sp - 1] : 0;
}

static uint64_t op_add(uint64_t a, uint64_t b) { return a + b; }
static uint64_t op_sub(uint64_t a, uint64_t b) { return a - b; }
static uint64_t op_mul(uint64_t a, uint64_t b) { return a * b; }
static uint64_t op_rot(uint64_t a, uint64_t b) { return (a << (b & 63)) | (a >> ((64 - (b & 63)) & 63)); }
/* Declared early because the table names op_tail and op_tail reads the table. */
static uint64_t op_tail(uint64_t a, uint64_t b);
static uint64_t (*const ops[])(uint64_t, uint64_t) = { op_add, op_sub, op_mul, op_rot, op_tail };
/* b % 4 reaches only the first four entries, so op_tail never calls itself. With b = 28 it calls
   op_add with 29. */
static uint64_t op_tail(uint64_t a, uint64_t b)
{
    /* A tail call through the table. */
    return ops[b % 4](a ^ 0x55, b + 1);
}

/* Each test owns one bit, so the result shows which conditions held. For v = 0 they are 1, 4, 32
   and 64, giving 0x65. */
static uint64_t branches(uint64_t v)
{
    uint64_t r = 0;
    if (v == 0) r |= 1;                       /* cbz */
    if (v & (1ull << 63)) r |= 2;             /* tbnz bit 63 */
    if (!(v & 0x10)) r |= 4;                  /* tbz */
    if ((int64_t)v < -5) r |= 8;              /* b.lt */
    if (v > 0x80000000ull) r |= 16;           /* b.hi */
    if ((uint32_t)v == 0) r |= 32;            /* cbz w */
    if ((int32_t)v >= 0) r |= 64;             /* tbz w bit 31 */
    if ((int64_t)v > 100 && v != 0x7fffffffffffffffull) r |= 128;
    return r;
}

int main(void)
{
    put("fib(24)", fib(opaque(24)));
    CHECK("fib(24)", fib(opaque(24)), 46368);
    put("ackermann(2,3)", ackermann(opaque(2), opaque(3)));
    CHECK("ackermann(2,3)", ackermann(opaque(2), opaque(3)), 9);
    put("ackermann(3,4)", ackermann(opaque(3), opaque(4)));
    CHECK("ackermann(3,4)", ackermann(opaque(3), opaque(4)), 125);
    put("is_even(1001)", is_even((unsigned)opaque(1001)));
    put("deep(5000)", deep((unsigned)opaque(5000), 1));

    uint64_t h = 0;
    for (unsigned v = 0; v < 40; v++)
        h = h * 33 + dense_switch((unsigned)opaque(v));
    put("dense switch", h);
    CHECK("dense switch 13", dense_switch((unsigned)opaque(13)), 0xe9);
    CHECK("dense switch 15", dense_switch((unsigned)opaque(15)), 0xdead);

    static const int64_t sparse[] = { -1000000, -7, -6, 0, 1, 42, 999, 1000,
                                      123456789, 0x7fffffffffffffffll,
                                      (int64_t)0x8000000000000000ull };
    /* Results fit in three bits, so h reads as octal digits, one per input: 12030405670. */
    h = 0;
    for (unsigned i = 0; i < sizeof sparse / sizeof sparse[0]; i++)
        h = h * 8 + sparse_switch((int64_t)opaque((uint64_t)sparse[i]));
    put("sparse switch", h);

    /* Runs 7, 35, 1225, 1218, 609, then adds 9 % 3 = 0 and negates, giving -609, printed as its
       64-bit two's complement. */
    put("calc", (uint64_t)calc("34+5*d*7-2/93%+n"));
    CHECK("calc", (uint64_t)calc("12+3*"), 9);

    h = 0;
    for (uint64_t i = 0; i < 20; i++)
        h = ops[i % 5](h + i, i * 7) ^ (h >> 3);
    put("call table", h);

    h = 0;
    for (unsigned i = 0; i < EDGE_COUNT; i++)
        h = (h << 8) ^ branches(opaque(edge_values[i]));
    put("branches", h);

    /* A loop whose count is only known at run time. */
    uint64_t n = opaque(1000), acc = 0;
    /* The body runs before the test, so n must not start at 0. The sum of squares from 1000 down
       to 1 is 333833500. */
    do {
        acc += n * n;
    } while (--n);
    put("countdown", acc);
    CHECK("countdown", acc, 333833500);
    return battery_end("control");
}
