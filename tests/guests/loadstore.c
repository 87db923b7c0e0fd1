/* Loads and stores: every size and sign at every alignment, the
   addressing forms (unsigned offset, unscaled, register offset with
   extension, pre- and post-index), register pairs including writeback on
   SP, and PC-relative literals. */
#include "battery.h"

/* Runs each load and store form at sixteen consecutive byte offsets into one shared, patterned
   buffer and records the outcome: for a load the returned register, for a store a hash of the
   whole buffer. The LOADS and STORES lists are each expanded twice, into small asm functions and
   into tables of those functions, which main walks. fill runs once per load form, as loads leave
   buf alone, but has to run before every single store. Stack pairs and PC-relative literals come
   last, in functions with their own checks. */
static unsigned char buf[96] __attribute__((aligned(16)));

static void fill(void)
{
    /* Since 0x35 is odd, the byte value does not repeat within 96 steps, so a load from a wrong
       address shows. The pattern begins 81, b6, eb, 20, which mixes set and clear sign bits. */
    for (unsigned i = 0; i < sizeof buf; i++)
        buf[i] = (unsigned char)(0x81 + i * 0x35);
}

static uint64_t buf_sum(void)
{
    uint64_t h = 0;
    /* Multiplying before each add makes the hash depend on position as well as content, so the
       right byte in the wrong place also shows. Overflow wraps modulo 2^64. */
    for (unsigned i = 0; i < sizeof buf; i++)
        h = h * 31 + buf[i];
    return h;
}

typedef uint64_t (*load_fn)(const unsigned char *p);

#define DEFINE_LOAD(id, text)                                              \
    static uint64_t id(const unsigned char *p)                             \
    {                                                                      \
        uint64_t r;                                                        \
        __asm__ volatile("mov %[r], #0x5a5a\n\t" text                      \
                         : [r] "=&r"(r) : [p] "r"(p) : "memory", "x9");    \
        return r;                                                          \
    }
#define ENTRY(id, text) { text, id },

/* Each load reads near p; the register starts non-zero so that a missing
   zero- or sign-extension shows. */
#define LOADS(X)                                                           \
    X(ldrb, "ldrb %w[r], [%[p]]")                                          \
    X(ldrsb_w, "ldrsb %w[r], [%[p], #1]")                                  \
    X(ldrsb_x, "ldrsb %[r], [%[p], #2]")                                   \
    X(ldrh, "ldrh %w[r], [%[p]]")                                          \
    X(ldrsh_w, "ldrsh %w[r], [%[p]]")                                      \
    X(ldrsh_x, "ldrsh %[r], [%[p]]")                                       \
    X(ldr_w, "ldr %w[r], [%[p]]")                                          \
    X(ldrsw, "ldrsw %[r], [%[p]]")                                         \
    X(ldr_x, "ldr %[r], [%[p]]")                                           \
    X(ldr_x_off, "ldr %[r], [%[p], #16]")                                  \
    X(ldr_w_off, "ldr %w[r], [%[p], #12]")                                 \
    X(ldrh_off, "ldrh %w[r], [%[p], #30]")                                 \
    X(ldurb, "add x9, %[p], #8\n\tldurb %w[r], [x9, #-3]")                 \
    X(ldursh, "add x9, %[p], #8\n\tldursh %[r], [x9, #-7]")                \
    X(ldur_w, "add x9, %[p], #8\n\tldur %w[r], [x9, #-5]")                 \
    X(ldursw, "add x9, %[p], #8\n\tldursw %[r], [x9, #-1]")                \
    X(ldur_x, "add x9, %[p], #8\n\tldur %[r], [x9, #-8]")                  \
    X(ldr_reg_lsl, "mov x9, #2\n\tldr %[r], [%[p], x9, lsl #3]")           \
    X(ldr_reg, "mov x9, #5\n\tldr %w[r], [%[p], x9]")                      \
    X(ldrh_sxtw, "movn w9, #0\n\tadd %[r], %[p], #8\n\t"                   \
                 "ldrh %w[r], [%[r], w9, sxtw #1]")                        \
    X(ldrsb_uxtw, "mov x9, #0xffffffff00000003\n\t"                        \
                  "ldrsb %[r], [%[p], w9, uxtw]")                          \
    X(ldrsw_sxtw, "mov w9, #-1\n\tadd %[r], %[p], #8\n\t"                  \
                  "ldrsw %[r], [%[r], w9, sxtw #2]")                       \
    X(ldr_pre, "mov x9, %[p]\n\tldr %[r], [x9, #8]!\n\t"                   \
               "sub x9, x9, %[p]\n\teor %[r], %[r], x9, lsl #56")          \
    X(ldrsh_post, "mov x9, %[p]\n\tldrsh %[r], [x9], #-6\n\t"              \
                  "sub x9, %[p], x9\n\teor %[r], %[r], x9, lsl #48")       \
    X(ldrb_pre, "mov x9, %[p]\n\tldrb %w[r], [x9, #-3]!\n\t"                \
                "sub x9, %[p], x9\n\teor %[r], %[r], x9, lsl #40")        \
    X(ldrsw_post, "mov x9, %[p]\n\tldrsw %[r], [x9], #255\n\t"              \
                  "sub x9, x9, %[p]\n\teor %[r], %[r], x9, lsl #32")       \
    X(ldrsb_w_post, "mov x9, %[p]\n\tldrsb %w[r], [x9], #1\n\t"             \
                    "sub x9, x9, %[p]\n\tadd %[r], %[r], x9")               \
    X(ldr_w_uxtw, "mov w9, #3\n\tldr %w[r], [%[p], w9, uxtw #2]")           \
    X(prfm, "prfm pldl1keep, [%[p]]\n\tprfm pstl2strm, [%[p], #64]\n\t"     \
            "ldrh %w[r], [%[p], #1]")                                      \
    X(ldp_x, "ldp %[r], x9, [%[p]]\n\teor %[r], %[r], x9, ror #7")         \
    X(ldp_w, "ldp %w[r], w9, [%[p], #8]\n\torr %[r], %[r], x9, lsl #32")   \
    X(ldpsw, "ldpsw %[r], x9, [%[p], #-8]\n\teor %[r], %[r], x9, lsl #1")  \
    X(ldp_pre, "mov x10, %[p]\n\tldp %[r], x9, [x10, #16]!\n\t"            \
               "add %[r], %[r], x9\n\tsub x10, x10, %[p]\n\t"              \
               "eor %[r], %[r], x10, lsl #60")                             \
    X(ldp_post, "mov x10, %[p]\n\tldp %w[r], w9, [x10], #-16\n\t"          \
                "add %[r], %[r], x9, lsl #32\n\tsub x10, %[p], x10\n\t"    \
                "eor %[r], %[r], x10, lsl #59")

/* The pre- and post-index loads use x10 too. */
#undef DEFINE_LOAD
/* The seed is moved into r before p is read, so r is marked early-clobber; otherwise both could
   share a register and the address would be lost. The memory clobber makes the compiler finish its
   writes to buf before the asm reads them. */
#define DEFINE_LOAD(id, text)                                              \
    static uint64_t id(const unsigned char *p)                             \
    {                                                                      \
        uint64_t r;                                                        \
        __asm__ volatile("mov %[r], #0x5a5a\n\t" text                      \
                         : [r] "=&r"(r) : [p] "r"(p)                       \
                         : "memory", "x9", "x10");                         \
        return r;                                                          \
    }

/* Forms with writeback mix the distance the base moved into the returned value, so a missed update
   shows. ldr_pre moves x9 by 8 and XORs 8 << 56 into r; ldrsh_post moves it by -6 and XORs 6 <<
   48. */
LOADS(DEFINE_LOAD)

static const struct {
    const char *name;
    load_fn fn;
} loads[] = { LOADS(ENTRY) };

typedef void (*store_fn)(unsigned char *p, uint64_t v);

/* p and v are inputs only, so the text must not change their registers, and forms with writeback
   work on a copy in x9. With no outputs, the memory clobber is what tells the compiler that buf
   has changed. */
#define DEFINE_STORE(id, text)                                             \
    static void id(unsigned char *p, uint64_t v)                           \
    {                                                                      \
        __asm__ volatile(text : : [p] "r"(p), [v] "r"(v)                   \
                         : "memory", "x9", "x10");                         \
    }

/* Writeback forms end by storing the low byte of the updated base at an address taken from that
   base. For str_pre, x9 becomes p + 3, the eight data bytes fill p + 3 to p + 10, and the base
   byte lands at p + 11. In str_xzr the order matters: the low byte of v goes on top of the zeros. */
#define STORES(X)                                                          \
    X(strb, "strb %w[v], [%[p]]")                                          \
    X(strh, "strh %w[v], [%[p], #2]")                                      \
    X(str_w, "str %w[v], [%[p], #4]")                                      \
    X(str_x, "str %[v], [%[p], #8]")                                       \
    X(sturh, "add x9, %[p], #16\n\tsturh %w[v], [x9, #-1]")                \
    X(stur_x, "add x9, %[p], #16\n\tstur %[v], [x9, #-9]")                 \
    X(str_reg, "mov x9, #3\n\tstr %w[v], [%[p], x9, lsl #2]")              \
    X(strb_sxtw, "mov w9, #-2\n\tadd x10, %[p], #8\n\t"                    \
                 "strb %w[v], [x10, w9, sxtw]")                            \
    X(str_pre, "mov x9, %[p]\n\tstr %[v], [x9, #3]!\n\t"                   \
               "strb w9, [x9, #8]")                                        \
    X(strh_post, "mov x9, %[p]\n\tstrh %w[v], [x9], #5\n\t"                \
                 "strb w9, [x9]")                                          \
    X(stp_x, "stp %[v], xzr, [%[p]]")                                      \
    X(stp_w_pre, "mov x9, %[p]\n\tstp %w[v], %w[v], [x9, #4]!\n\t"         \
                 "strb w9, [x9, #8]")                                      \
    X(stp_x_post, "mov x9, %[p]\n\tstp xzr, %[v], [x9], #24\n\t"           \
                  "strb w9, [x9]")                                         \
    X(str_xzr, "str xzr, [%[p], #1]\n\tstrb %w[v], [%[p], #3]")

STORES(DEFINE_STORE)

static const struct {
    const char *name;
    store_fn fn;
} stores[] = { STORES(ENTRY) };

/* Writeback on SP: the forms compilers use in prologues, with XZR as a
   data register next to SP as base. */
static uint64_t sp_pairs(uint64_t v)
{
    uint64_t a, b, c, d;
    /* Both pushes move SP by 16, even the one of a single register, because SP has to stay 16-byte
       aligned when it is used as a base. From the top down the stack then holds v, 0, v, 0, so c
       pops as 0 and the pair a, b as 0 and v. SP must be back where it began when the asm ends,
       since the compiler relies on it. */
    __asm__ volatile("mov x9, sp\n\t"
                     "stp xzr, %[v], [sp, #-16]!\n\t"
                     "str xzr, [sp, #-16]!\n\t"
                     "str %[v], [sp, #8]\n\t"
                     "mov x10, sp\n\t"
                     "sub %[d], x9, x10\n\t"
                     "ldr %[c], [sp], #16\n\t"
                     "ldp %[a], %[b], [sp], #16\n\t"
                     "mov x10, sp\n\t"
                     "sub x10, x9, x10\n\t"
                     "orr %[d], %[d], x10, lsl #8\n\t"
                     : [a] "=&r"(a), [b] "=&r"(b), [c] "=&r"(c), [d] "=&r"(d)
                     : [v] "r"(v)
                     : "memory", "x9", "x10");
    CHECK("stp xzr pair low", a, 0);
    CHECK("stp xzr pair high", b, v);
    CHECK("str xzr", c, 0);
    CHECK("sp moved by 32 then back", d, 32);
    return a ^ b ^ c ^ d;
}

/* PC-relative literals and addresses. */
static uint64_t literals(void)
{
    uint64_t x, w, sw, d1, d2;
    /* The data lies in the instruction stream, so the first branch must jump over it. The quad is
       eight bytes long and label 3 follows it directly, which gives the distance of 8 checked
       below. LDR and LDRSW read the same word, 0x80000001, whose set top bit tells zero extension
       from sign extension. */
    __asm__ volatile("b 1f\n\t"
                     ".p2align 3\n"
                     "2:\t.quad 0x8877665544332211\n"
                     "3:\t.word 0x80000001\n\t.word 0\n"
                     "1:\tldr %[x], 2b\n\t"
                     "ldr %w[w], 3b\n\t"
                     "ldrsw %[sw], 3b\n\t"
                     "adr %[d1], 2b\n\t"
                     "adr %[d2], 3b\n\t"
                     "sub %[d1], %[d2], %[d1]\n\t"
                     "adrp %[d2], buf\n\t"
                     "add %[d2], %[d2], :lo12:buf\n\t"
                     : [x] "=&r"(x), [w] "=&r"(w), [sw] "=&r"(sw),
                       [d1] "=&r"(d1), [d2] "=&r"(d2));
    CHECK("ldr literal", x, 0x8877665544332211ull);
    CHECK("ldr w literal", w, 0x80000001u);
    CHECK("ldrsw literal", sw, 0xffffffff80000001ull);
    CHECK("adr distance", d1, 8);
    CHECK("adrp+add", d2, (uint64_t)(uintptr_t)buf);
    return x ^ w ^ sw ^ d1;
}

int main(void)
{
    for (unsigned k = 0; k < sizeof loads / sizeof loads[0]; k++) {
        form_begin();
        fill();
        /* buf is 16-byte aligned, so these offsets cover every alignment within 16 bytes. They
           leave room on both sides: ldpsw starts at buf[8] for off = 16, and ldp_pre ends at
           buf[62] for off = 31. */
        for (unsigned off = 16; off < 32; off++)
            form_case(loads[k].name, off, 0, loads[k].fn(buf + off), 0);
        form_end(loads[k].name);
    }
    for (unsigned k = 0; k < sizeof stores / sizeof stores[0]; k++) {
        form_begin();
        for (unsigned off = 16; off < 32; off++) {
            fill();
            /* Adding off changes only the lowest byte, from 0x98 to 0xa7, so neighbouring offsets
               store different data. */
            stores[k].fn(buf + off, 0xf1e2d3c4b5a69788ull + off);
            form_case(stores[k].name, off, 0, buf_sum(), 0);
        }
        form_end(stores[k].name);
    }

    fill();
    /* ldrsb_x reads p + 2, hence buf[2]: 0xeb becomes 0xffffffffffffffeb. */
    CHECK("ldrsb x", ldrsb_x(buf + 0) , (uint64_t)(int8_t)buf[2]);
    CHECK("ldrsh w", ldrsh_w(buf + 1),
          (uint32_t)(int32_t)(int16_t)(buf[1] | buf[2] << 8));
    /* buf[6] is widened to unsigned first, since shifting 0xbf left by 24 as an int would
       overflow. The bytes 20, 55, 8a, bf give 0xbf8a5520. */
    CHECK("ldr w unaligned", ldr_w(buf + 3),
          buf[3] | buf[4] << 8 | buf[5] << 16 | (uint32_t)buf[6] << 24);
    CHECK("ldrsw unaligned", ldrsw(buf + 7),
          (uint64_t)(int32_t)(buf[7] | buf[8] << 8 | buf[9] << 16 |
                              (uint32_t)buf[10] << 24));
    put("sp pairs", sp_pairs(0x1122334455667788ull));
    put("literals", literals());
    return battery_end("loadstore");
}
