/* Atomics as built for ARMv8.0: every __atomic operation becomes an
   exclusive load / store loop (LDXR/STXR and their acquire and release
   forms) at 8, 16, 32 and 64 bits. */
#include "battery.h"

/* Runs the atomic builtins over one shared variable per width, then two hand-written exclusive
   sequences on locals. EXERCISE carries each variable's value from step to step, so a wrong result
   also disturbs the cases after it. Values in memory fold into a form summary, while
   compare-exchange outcomes and the assembly results are checked against known values. There is a
   single thread, so the expected values are exact. */
static uint8_t a8;
static uint16_t a16;
static uint32_t a32;
static uint64_t a64;

/* Each of the 40 rounds records ten cases, 400 per width. k is a wrapping multiple cut to T: at 8
   bits the start value is 0x88 and the first k is 0x15, so the first add leaves 0x9d. form_case
   folds only the value of var; prev shows in verbose output and reaches memory through the
   exchange. The second compare-exchange may be weak because it has to fail anyway, which needs now
   ^ k to differ from now + 1; keep that true when changing the constants. label must be a string
   literal, as it is joined to others. */
#define EXERCISE(T, var, label)                                            \
    do {                                                                   \
        T expected, prev;                                                  \
        form_begin();                                                      \
        __atomic_store_n(&var, (T)0x8182838485868788ull, __ATOMIC_RELEASE); \
        for (int i = 0; i < 40; i++) {                                     \
            T k = (T)(0x9e3779b97f4a7c15ull * (i + 1));                    \
            prev = __atomic_fetch_add(&var, k, __ATOMIC_SEQ_CST);          \
            form_case(label, prev, k, var, 0);                             \
            prev = __atomic_fetch_sub(&var, (T)(k >> 3), __ATOMIC_ACQ_REL); \
            form_case(label, prev, k, var, 0);                             \
            prev = __atomic_fetch_xor(&var, k, __ATOMIC_RELAXED);          \
            form_case(label, prev, k, var, 0);                             \
            prev = __atomic_fetch_or(&var, (T)(k << 5), __ATOMIC_ACQUIRE); \
            form_case(label, prev, k, var, 0);                             \
            prev = __atomic_fetch_and(&var, (T)~(k >> 1), __ATOMIC_RELEASE); \
            form_case(label, prev, k, var, 0);                             \
            prev = __atomic_fetch_nand(&var, k, __ATOMIC_SEQ_CST);         \
            form_case(label, prev, k, var, 0);                             \
            prev = __atomic_exchange_n(&var, (T)(prev + i), __ATOMIC_SEQ_CST); \
            form_case(label, prev, k, var, 0);                             \
            T now = __atomic_add_fetch(&var, 1, __ATOMIC_SEQ_CST);         \
            form_case(label, now, k, var, 0);                              \
            /* One compare-exchange that succeeds, one that fails. */      \
            expected = now;                                                \
            int ok = __atomic_compare_exchange_n(&var, &expected, (T)(now ^ k), \
                         0, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);           \
            form_case(label, expected, ok, var, 0);                        \
            CHECK(label " cas succeeds", ok, 1);                           \
            expected = (T)(now + 1);                                       \
            ok = __atomic_compare_exchange_n(&var, &expected, 0, 1,        \
                         __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE);              \
            form_case(label, expected, ok, var, 0);                        \
            CHECK(label " cas fails", ok, 0);                              \
            CHECK(label " cas reports", expected, (T)(now ^ k));           \
        }                                                                  \
        form_end(label);                                                   \
    } while (0)

/* An explicit exclusive loop, with the status register checked. */
static uint64_t explicit_loop(uint64_t *p, uint64_t add)
{
    uint64_t old, tmp;
    uint32_t status;
    /* stlxr writes 0 to the status when the store happened and 1 when the reservation was lost, in
       which case the whole sequence restarts from the load. The outputs are early-clobber because
       p and add are still read after old and tmp are written, and again on a retry. */
    __asm__ volatile("1:\tldaxr %[old], [%[p]]\n\t"
                     "add %[tmp], %[old], %[add]\n\t"
                     "stlxr %w[st], %[tmp], [%[p]]\n\t"
                     "cbnz %w[st], 1b\n\t"
                     : [old] "=&r"(old), [tmp] "=&r"(tmp), [st] "=&r"(status)
                     : [p] "r"(p), [add] "r"(add)
                     : "memory");
    return old;
}

static uint32_t explicit_bytes(void *p)
{
    uint32_t b, h, st1, st2;
    /* No retry here: a lost reservation shows up as a nonzero status and a failed check. Starting
       from 0x12f0, the byte step adds 0x81 to 0xf0 and stores 0x71, giving 0x1271; the halfword
       step flips the top byte, giving 0xed71, which ldarh reads back. */
    __asm__ volatile("ldxrb %w[b], [%[p]]\n\t"
                     "add %w[b], %w[b], #0x81\n\t"
                     "stxrb %w[st1], %w[b], [%[p]]\n\t"
                     "ldxrh %w[h], [%[p]]\n\t"
                     "eor %w[h], %w[h], #0xff00\n\t"
                     "stlxrh %w[st2], %w[h], [%[p]]\n\t"
                     "ldarh %w[h], [%[p]]\n\t"
                     : [b] "=&r"(b), [h] "=&r"(h), [st1] "=&r"(st1),
                       [st2] "=&r"(st2)
                     : [p] "r"(p)
                     : "memory");
    CHECK("stxrb status", st1, 0);
    CHECK("stlxrh status", st2, 0);
    return h;
}

int main(void)
{
    EXERCISE(uint8_t, a8, "atomic 8");
    EXERCISE(uint16_t, a16, "atomic 16");
    EXERCISE(uint32_t, a32, "atomic 32");
    EXERCISE(uint64_t, a64, "atomic 64");

    /* Adding 0x20 wraps past 2^64 and leaves 0x10. */
    uint64_t v = 0xfffffffffffffff0ull;
    uint64_t old = explicit_loop(&v, 0x20);
    CHECK("ldaxr/stlxr old", old, 0xfffffffffffffff0ull);
    CHECK("ldaxr/stlxr new", v, 0x10);
    uint16_t hw = 0x12f0;
    /* Must come before the check of hw, since this call is what modifies it. */
    put("exclusive bytes", explicit_bytes(&hw));
    CHECK("exclusive bytes", hw, 0xed71);
    /* The last value depends on all the 64-bit rounds above. */
    put("atomic 64 final", __atomic_load_n(&a64, __ATOMIC_ACQUIRE));
    return battery_end("atomics");
}
