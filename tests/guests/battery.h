/* Shared helpers of the integer guest battery: results are printed one
   per line and folded into a running checksum; self-checks against known
   values count failures, which become the exit status. */
#ifndef GUEST_BATTERY_H
#define GUEST_BATTERY_H

#include <stdint.h>
#include <stdio.h>

static uint64_t battery_sum = 0xcbf29ce484222325ull;
static int battery_failures;

static inline void battery_fold(uint64_t v)
{
    for (int i = 0; i < 8; i++) {
        battery_sum ^= (v >> (8 * i)) & 0xff;
        battery_sum *= 0x100000001b3ull;
    }
}

/* One result line: a label and a 64-bit value. */
static inline void put(const char *label, uint64_t v)
{
    battery_fold(v);
    printf("%s %016llx\n", label, (unsigned long long)v);
}

/* A result with its flags as N, Z, C, V letters (or '-'). */
static inline void put_flags(const char *label, uint64_t v, unsigned nzcv)
{
    battery_fold(v);
    battery_fold(nzcv);
    printf("%s %016llx %c%c%c%c\n", label, (unsigned long long)v,
           nzcv & 8 ? 'N' : '-', nzcv & 4 ? 'Z' : '-',
           nzcv & 2 ? 'C' : '-', nzcv & 1 ? 'V' : '-');
}

/* Per-form summaries: every case of a form folds into one line, unless
   the battery is built with -DBATTERY_VERBOSE to print each case. */
static uint64_t form_sum;
static unsigned form_cases;

static inline void form_begin(void)
{
    form_sum = 0x84222325cbf29ce4ull;
    form_cases = 0;
}

static inline void form_case(const char *name, uint64_t a, uint64_t b,
                             uint64_t r, unsigned nzcv)
{
    uint64_t parts[2] = { r, nzcv };
    for (int k = 0; k < 2; k++)
        for (int i = 0; i < 8; i++) {
            form_sum ^= (parts[k] >> (8 * i)) & 0xff;
            form_sum *= 0x100000001b3ull;
        }
    form_cases++;
#ifdef BATTERY_VERBOSE
    printf("  %s %016llx %016llx -> %016llx %x\n", name,
           (unsigned long long)a, (unsigned long long)b,
           (unsigned long long)r, nzcv);
#else
    (void)name; (void)a; (void)b;
#endif
}

static inline void form_end(const char *name)
{
    /* Multi-line assembly texts print on one line, joined by "; ". */
    char label[96];
    unsigned n = 0;
    for (const char *p = name; *p && n + 3 < sizeof label; p++) {
        if (*p == '\t')
            continue;
        if (*p == '\n') {
            label[n++] = ';';
            label[n++] = ' ';
        } else {
            label[n++] = *p;
        }
    }
    label[n] = 0;
    battery_fold(form_sum);
    printf("%-56s %3u cases %016llx\n", label, form_cases,
           (unsigned long long)form_sum);
}

#define CHECK(label, got, want)                                            \
    do {                                                                   \
        uint64_t g_ = (uint64_t)(got), w_ = (uint64_t)(want);              \
        if (g_ != w_) {                                                    \
            battery_failures++;                                            \
            printf("FAIL %s: %016llx, expected %016llx\n", (label),        \
                   (unsigned long long)g_, (unsigned long long)w_);        \
        }                                                                  \
    } while (0)

static inline int battery_end(const char *name)
{
    printf("%s checksum %016llx failures %d\n", name,
           (unsigned long long)battery_sum, battery_failures);
    return battery_failures;
}

/* Reads the flags without MRS: one CSET per flag. */
#define READ_NZCV_ASM                                                      \
    "cset %w[fn], mi\n\tcset %w[fz], eq\n\tcset %w[fc], cs\n\tcset %w[fv], vs\n\t"
#define NZCV_OUTS                                                          \
    [fn] "=&r"(fn_), [fz] "=&r"(fz_), [fc] "=&r"(fc_), [fv] "=&r"(fv_)
#define NZCV_DECL unsigned fn_, fz_, fc_, fv_
#define NZCV_VALUE ((fn_ << 3) | (fz_ << 2) | (fc_ << 1) | fv_)

/* Values that sit on the edges of signed and unsigned ranges. */
static const uint64_t edge_values[] = {
    0x0000000000000000ull, 0x0000000000000001ull, 0x000000000000007full,
    0x0000000080000000ull, 0x00000000ffffffffull, 0x7fffffffffffffffull,
    0x8000000000000000ull, 0xffffffffffffffffull, 0x123456789abcdef0ull,
    0xfedcba9876543210ull,
};
#define EDGE_COUNT (sizeof edge_values / sizeof edge_values[0])

#endif
