/* System instructions a user program meets.  MRS and MSR of NZCV: flags
   saved with MRS, destroyed, and restored with MSR must drive conditions
   as before (only round trips are compared, never the raw MRS value).
   The thread pointer, which both hosts leave at 0 (the runtime's TLS
   layout relies on it).  Barriers and hints, which change nothing. */
#include "battery.h"

/* Sets flags with CMP a, b; saves them; clobbers them with a compare
   of the opposite outcome; restores; reads every flag back. */
static unsigned round_trip(uint64_t a, uint64_t b, unsigned *before)
{
    uint64_t saved;
    unsigned n0, z0, c0, v0;
    NZCV_DECL;
    __asm__ volatile("cmp %[a], %[b]\n\t"
                     "cset %w[n0], mi\n\tcset %w[z0], eq\n\t"
                     "cset %w[c0], cs\n\tcset %w[v0], vs\n\t"
                     "mrs %[saved], nzcv\n\t"
                     "cmp %[b], %[a]\n\t"
                     "adds xzr, %[a], %[a]\n\t"
                     "msr nzcv, %[saved]\n\t" READ_NZCV_ASM
                     : [saved] "=&r"(saved), [n0] "=&r"(n0), [z0] "=&r"(z0),
                       [c0] "=&r"(c0), [v0] "=&r"(v0), NZCV_OUTS
                     : [a] "r"(a), [b] "r"(b)
                     : "cc");
    *before = (n0 << 3) | (z0 << 2) | (c0 << 1) | v0;
    return NZCV_VALUE;
}

/* Flags carried across a call that changes them, as a compiler does
   when it keeps a comparison alive: MRS, call, MSR, branch. */
static unsigned __attribute__((noinline)) clobber(uint64_t x)
{
    unsigned r;
    __asm__ volatile("cmn %[x], #1\n\tcset %w[r], cs" : [r] "=r"(r) : [x] "r"(x) : "cc");
    return r;
}

static uint64_t carried(uint64_t a, uint64_t b)
{
    uint64_t saved, r;
    __asm__ volatile("subs xzr, %[a], %[b]\n\tmrs %[s], nzcv" : [s] "=r"(saved)
                     : [a] "r"(a), [b] "r"(b) : "cc");
    unsigned c = clobber(a);
    __asm__ volatile("msr nzcv, %[s]\n\tcsel %[r], %[a], %[b], lo"
                     : [r] "=r"(r) : [s] "r"(saved), [a] "r"(a), [b] "r"(b) : "cc");
    return r + c;
}

int main(void)
{
    unsigned seen = 0;
    form_begin();
    for (unsigned i = 0; i < EDGE_COUNT; i++)
        for (unsigned j = 0; j < EDGE_COUNT; j++) {
            unsigned before;
            unsigned after = round_trip(edge_values[i], edge_values[j], &before);
            CHECK("nzcv round trip", after, before);
            seen |= 1u << before;
            form_case("nzcv", edge_values[i], edge_values[j], after, before);
        }
    form_end("cmp, mrs nzcv, clobber, msr nzcv");
    put("flag combinations seen", seen);
    uint64_t h = 0;
    for (unsigned i = 0; i < EDGE_COUNT; i++)
        h = h * 31 + carried(edge_values[i], edge_values[(i + 3) % EDGE_COUNT]);
    put("flags across a call", h);
    uint64_t tp;
    __asm__ volatile("mrs %0, tpidr_el0" : "=r"(tp));
    CHECK("thread pointer", tp, 0);

    /* Barriers and hints between a compare and its use keep the flags and
       every register. */
    uint64_t before = 0x0123456789abcdefull, after = before;
    unsigned lt;
    __asm__ volatile("cmp %[v], #0\n\t"
                     "dmb ish\n\tdmb ishld\n\tdsb sy\n\tisb\n\t"
                     "nop\n\thint #0x7f\n\thint #0x20\n\t"
                     "cset %w[lt], lt\n\t"
                     : [v] "+r"(after), [lt] "=r"(lt)
                     :
                     : "cc", "memory");
    CHECK("barriers keep registers", after, before);
    CHECK("barriers keep flags", lt, 0);
    put("barriers and hints", after ^ lt);
    return battery_end("system");
}
