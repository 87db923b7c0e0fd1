/* Call-heavy benchmark guest: recursion, short functions that are not
   inlined, indirect calls through tables (a small bytecode interpreter
   and a sort with a comparison callback) and the stack pairs of their
   prologues, repeated SCALE times.  Every round runs the same
   instructions; the round number only enters the checksums.  Prints one
   checksum per kernel and a total. */
#include "bench-report.h"

#define NOINLINE __attribute__((noinline))

/* Recursion: a Fibonacci tree, Ackermann's function on small arguments,
   and a recursive walk of a binary tree kept in an array. */
static NOINLINE uint32_t fib(uint32_t n)
{
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

static NOINLINE uint32_t ackermann(uint32_t m, uint32_t n)
{
    if (m == 0)
        return n + 1;
    if (n == 0)
        return ackermann(m - 1, 1);
    return ackermann(m - 1, ackermann(m, n - 1));
}

struct tree {
    int32_t left, right;
    int64_t value;
};
#define NT 1023
static struct tree tree[NT];

static NOINLINE int64_t tree_sum(int i, int depth)
{
    if (i < 0)
        return 0;
    const struct tree *t = &tree[i];
    return t->value * depth + tree_sum(t->left, depth + 1) - tree_sum(t->right, depth + 1);
}

/* Read in every round, so that the calls are not hoisted out of the
   round loop as the pure functions they are. */
static volatile uint32_t fib_n = 20, ack_n = 120;

static uint64_t kernel_recursion(void)
{
    for (int i = 0; i < NT; i++) {
        tree[i].left = 2 * i + 1 < NT ? 2 * i + 1 : -1;
        tree[i].right = 2 * i + 2 < NT ? 2 * i + 2 : -1;
        tree[i].value = (i * 37) % 101 - 50;
    }
    uint64_t h = fib(fib_n);
    h = h * 31 + ackermann(2, ack_n);
    h = h * 31 + (uint64_t)tree_sum(0, 1);
    return h;
}

/* A bytecode interpreter: one handler per opcode, called through a
   table; the handlers are short and keep the stack in memory. */
struct vm {
    int64_t stack[64];
    int sp;
    int pc;
    int64_t acc;
};
typedef void (*handler)(struct vm *, int);

static NOINLINE void op_push(struct vm *m, int arg) { m->stack[m->sp++] = arg; }
static NOINLINE void op_add(struct vm *m, int arg)
{
    (void)arg;
    m->sp--;
    m->stack[m->sp - 1] += m->stack[m->sp];
}
static NOINLINE void op_mul(struct vm *m, int arg)
{
    (void)arg;
    m->sp--;
    m->stack[m->sp - 1] *= m->stack[m->sp];
}
static NOINLINE void op_dup(struct vm *m, int arg)
{
    (void)arg;
    m->stack[m->sp] = m->stack[m->sp - 1];
    m->sp++;
}
static NOINLINE void op_swap(struct vm *m, int arg)
{
    (void)arg;
    int64_t t = m->stack[m->sp - 1];
    m->stack[m->sp - 1] = m->stack[m->sp - 2];
    m->stack[m->sp - 2] = t;
}
static NOINLINE void op_acc(struct vm *m, int arg)
{
    m->acc = m->acc * 3 + m->stack[--m->sp] + arg;
}
static NOINLINE void op_jnz(struct vm *m, int arg)
{
    if (m->stack[--m->sp] != 0)
        m->pc = arg - 1;
}
static NOINLINE void op_dec(struct vm *m, int arg)
{
    m->stack[m->sp - 1] -= arg;
}

static const handler handlers[] = { op_push, op_add, op_mul, op_dup, op_swap, op_acc, op_jnz, op_dec };
enum { PUSH, ADD, MUL, DUP, SWAP, ACC, JNZ, DEC };

/* counter := 300; loop: acc(counter * counter + 7); counter -= 1; while counter */
static const int16_t program[][2] = {
    { PUSH, 300 }, { DUP, 0 }, { DUP, 0 }, { MUL, 0 }, { PUSH, 7 }, { ADD, 0 },
    { ACC, 1 },    { DEC, 1 }, { DUP, 0 }, { JNZ, 1 }, { ACC, 2 },
};

static NOINLINE int64_t interpret(const int16_t (*code)[2], int length)
{
    struct vm m = { .sp = 0, .pc = 0, .acc = 0 };
    while (m.pc < length) {
        handlers[code[m.pc][0]](&m, code[m.pc][1]);
        m.pc++;
    }
    return m.acc;
}

static uint64_t kernel_interpreter(void)
{
    uint64_t h = 0;
    for (int i = 0; i < 4; i++)
        h = h * 1000003 + (uint64_t)interpret(program, sizeof program / sizeof program[0]);
    return h;
}

/* Sorting through a comparison callback, as the C library's sort does,
   on records compared by two keys. */
struct record {
    uint32_t key;
    int16_t minor;
    uint16_t id;
};
#define NR 1024
static struct record records[NR];

static int compare_records(const void *pa, const void *pb)
{
    const struct record *a = pa, *b = pb;
    if (a->key != b->key)
        return a->key < b->key ? -1 : 1;
    return a->minor - b->minor;
}

static uint64_t kernel_sort(void)
{
    uint32_t r = 0x2545f491u;
    for (int i = 0; i < NR; i++) {
        r ^= r << 13;
        r ^= r >> 17;
        r ^= r << 5;
        records[i].key = r & 0x3ff;
        records[i].minor = (int16_t)(r >> 16);
        records[i].id = (uint16_t)i;
    }
    qsort(records, NR, sizeof records[0], compare_records);
    uint64_t h = 0;
    for (int i = 0; i < NR; i += 3)
        h = h * 31 + records[i].id;
    return h;
}

/* Short leaf and non-leaf functions called through pointers picked per
   element. */
typedef int64_t (*unary)(int64_t);
static NOINLINE int64_t f_square(int64_t x) { return x * x; }
static NOINLINE int64_t f_half(int64_t x) { return x >> 1; }
static NOINLINE int64_t f_neg(int64_t x) { return -x; }
static NOINLINE int64_t f_inc(int64_t x) { return x + 1; }
static NOINLINE int64_t f_twice(int64_t x) { return f_inc(f_half(x)) + f_inc(x); }
static NOINLINE int64_t f_mix(int64_t x) { return f_square(x & 0xff) ^ f_neg(x); }
static const unary unaries[8] = { f_square, f_half, f_neg, f_inc, f_twice, f_mix, f_twice, f_mix };

static NOINLINE int64_t apply(unary f, int64_t x, int times)
{
    for (int i = 0; i < times; i++)
        x = f(x) + i;
    return x;
}

static uint64_t kernel_pointers(void)
{
    int64_t acc = 1;
    for (int i = 0; i < 3000; i++)
        acc += apply(unaries[(i * 5) & 7], acc & 0xffff, 3);
    return (uint64_t)acc;
}

int main(int argc, char **argv)
{
    long scale = bench_rounds(argc, argv);
    uint64_t sums[4] = { 0, 0, 0, 0 };
    for (long round = 0; round < scale; round++) {
        sums[0] = sums[0] * 3 + kernel_recursion() + (uint64_t)round;
        sums[1] = sums[1] * 3 + kernel_interpreter();
        sums[2] = sums[2] * 3 + kernel_sort();
        sums[3] = sums[3] * 3 + kernel_pointers();
    }
    static const char *const names[] = { "recurse", "interp", "qsort", "pointers" };
    return bench_report(names, sums, 4, scale);
}
