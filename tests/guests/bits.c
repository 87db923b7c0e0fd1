/* Shifts and rotates by register (amounts past the width wrap), bit
   counts (CLZ, CLS, RBIT and the builtins built on them) and byte
   reversal (REV, REV16, REV32), at both widths. */
#include "battery.h"

/* Runs single instructions over a grid of edge values and shift amounts, and prints one checksum
   line per instruction. The FORMS list is expanded twice, into one function per instruction and
   into a table that main walks through this pointer type. A second pass does the same for the C
   builtins, and direct calls to the generated functions then check known answers. */
typedef uint64_t (*form_fn)(uint64_t a, uint64_t b);

/* Both operands are always passed, even to templates that ignore b, so that the functions share
   one signature. r is early-clobber and never shares a register with an input. Forms using %w
   write a 32-bit register, which clears the upper half of r. */
#define DEFINE_FORM(id, text)                                              \
    static uint64_t id(uint64_t a, uint64_t b)                             \
    {                                                                      \
        uint64_t r;                                                        \
        __asm__ volatile(text : [r] "=&r"(r) : [a] "r"(a), [b] "r"(b));    \
        return r;                                                          \
    }
#define FORM_ENTRY(id, text) { text, id },

/* One line here adds both the function and its table entry. The id must be unique, as it becomes
   the function's name. */
#define FORMS(X)                                                           \
    X(lslv_x, "lsl %[r], %[a], %[b]")                                      \
    X(lsrv_x, "lsr %[r], %[a], %[b]")                                      \
    X(asrv_x, "asr %[r], %[a], %[b]")                                      \
    X(rorv_x, "ror %[r], %[a], %[b]")                                      \
    X(lslv_w, "lsl %w[r], %w[a], %w[b]")                                   \
    X(lsrv_w, "lsr %w[r], %w[a], %w[b]")                                   \
    X(asrv_w, "asr %w[r], %w[a], %w[b]")                                   \
    X(rorv_w, "ror %w[r], %w[a], %w[b]")                                   \
    X(ror_w_imm, "ror %w[r], %w[a], #13")                                  \
    X(clz_x, "clz %[r], %[a]")                                             \
    X(clz_w, "clz %w[r], %w[a]")                                           \
    X(cls_x, "cls %[r], %[a]")                                             \
    X(cls_w, "cls %w[r], %w[a]")                                           \
    X(rbit_x, "rbit %[r], %[a]")                                           \
    X(rbit_w, "rbit %w[r], %w[a]")                                         \
    X(rev_x, "rev %[r], %[a]")                                             \
    X(rev_w, "rev %w[r], %w[a]")                                           \
    X(rev16_x, "rev16 %[r], %[a]")                                         \
    X(rev16_w, "rev16 %w[r], %w[a]")                                       \
    X(rev32_x, "rev32 %[r], %[a]")

FORMS(DEFINE_FORM)

static const struct {
    /* The assembly template itself, which doubles as the printed label. */
    const char *name;
    form_fn fn;
} forms[] = { FORMS(FORM_ENTRY) };

/* The empty asm claims to change v, so the compiler can't work out the builtins' results at build
   time. */
static uint64_t opaque(uint64_t v)
{
    __asm__ volatile("" : "+r"(v));
    return v;
}

/* Includes amounts at and past both widths. The last one ends in binary 000001, so it shifts by 1
   at 64 and at 32 bits. */
static const uint64_t amounts[] = { 0, 1, 7, 31, 32, 33, 63, 64, 65, 127,
                                    0xffffffffffffffc1ull };

int main(void)
{
    for (unsigned k = 0; k < sizeof forms / sizeof forms[0]; k++) {
        form_begin();
        /* Ten values by eleven amounts make 110 cases per form; one-operand forms just repeat each
           result eleven times. */
        for (unsigned i = 0; i < EDGE_COUNT; i++)
            for (unsigned j = 0; j < sizeof amounts / sizeof amounts[0]; j++)
                form_case(forms[k].name, edge_values[i], amounts[j],
                          forms[k].fn(edge_values[i], amounts[j]), 0);
        form_end(forms[k].name);
    }

    /* The C builtins, whatever instructions the compiler picks. */
    form_begin();
    for (unsigned i = 0; i < EDGE_COUNT; i++) {
        uint64_t v = opaque(edge_values[i]);
        uint32_t w = (uint32_t)v;
        /* The clz and ctz builtins are undefined for 0, hence the explicit 64 and 32. In the
           rotate at the end, the outer & 63 turns a right shift by 64 into one by 0 when v & 63 is
           0. */
        uint64_t r[] = {
            v ? (uint64_t)__builtin_clzll(v) : 64,
            v ? (uint64_t)__builtin_ctzll(v) : 64,
            (uint64_t)__builtin_popcountll(v),
            w ? (uint64_t)__builtin_clz(w) : 32,
            (uint64_t)__builtin_popcount(w),
            (uint64_t)__builtin_parityll(v),
            (uint64_t)__builtin_clrsbll((int64_t)v),
            __builtin_bswap64(v),
            __builtin_bswap32(w),
            __builtin_bswap16((uint16_t)v),
            __builtin_bitreverse64(v),
            __builtin_bitreverse32(w),
            (uint64_t)__builtin_ffsll((int64_t)v),
            (v << (v & 63)) | (v >> ((64 - (v & 63)) & 63)),
        };
        for (unsigned k = 0; k < sizeof r / sizeof r[0]; k++)
            form_case("builtin", v, k, r[k], 0);
    }
    form_end("bit-count and byte-order builtins");

    CHECK("clz 0", clz_x(0, 0), 64);
    CHECK("clz w 1", clz_w(1, 0), 31);
    /* CLS counts the bits after the sign bit that equal it, so all ones gives 63, not 64. */
    CHECK("cls -1", cls_x(~0ull, 0), 63);
    /* Bit 30 already differs from the sign bit 31. */
    CHECK("cls w 0x40000000", cls_w(0x40000000, 0), 0);
    CHECK("rbit 1", rbit_x(1, 0), 0x8000000000000000ull);
    CHECK("rev", rev_x(0x0102030405060708ull, 0), 0x0807060504030201ull);
    /* Bytes swap within each halfword, 0102 to 0201; rev32 below reverses them within each word. */
    CHECK("rev16", rev16_x(0x0102030405060708ull, 0), 0x0201040306050807ull);
    CHECK("rev32", rev32_x(0x0102030405060708ull, 0), 0x0403020108070605ull);
    CHECK("rev w clears top", rev_w(0xffffffff01020304ull, 0), 0x04030201);
    CHECK("lsl by 65 is by 1", lslv_x(3, 65), 6);
    /* 33 mod 32 is 1, and the sign bit of the 32-bit value is copied in. */
    CHECK("asr w by 33 is by 1", asrv_w(0x80000000u, 33), 0xc0000000u);
    CHECK("ror w", rorv_w(1, 1), 0x80000000u);
    return battery_end("bits");
}
