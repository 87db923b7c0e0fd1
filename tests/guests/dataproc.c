/* Integer data processing: add/sub (immediate, shifted and extended
   register, with carry), logical (immediate and shifted register), move
   wide, bitfield moves and EXTR, conditional select and compare, multiply
   and divide.  Each form runs over every pair of edge values, with the
   carry flag clear and set beforehand, and its results and flags fold
   into one line. */
#include "battery.h"

/* Puts the carry flag in a known state before the form runs. With cin nonzero, CMP xzr, xzr
   computes 0 - 0 without a borrow and sets C; with cin zero, CMN xzr, xzr computes 0 + 0 and
   clears it. Both routes also leave Z set and N and V clear, so a form that doesn't touch the
   flags reports 0x6 or 0x4. The numeric local labels let the text be pasted into many functions
   without clashing. */
#define SET_CARRY                                                          \
    "cbz %w[cin], 1f\n\tcmp xzr, xzr\n\tb 2f\n1:\tcmn xzr, xzr\n2:\t"

/* The one signature shared by all forms, so that a table can hold them. A form that ignores b, or
   even both operands as MOVZ does, still takes them. The flags go out through f. */
typedef uint64_t (*form_fn)(uint64_t a, uint64_t b, int cin, unsigned *f);

/* Builds one function around a form's assembly text. Carry setup, form and flag read share a
   single asm statement, so the compiler can't put a flag-changing instruction between them. The
   early clobber on r is needed because some texts write r before their last read of a or b: bfi
   copies b into r and then reads a. x9 is listed because the stack pointer forms use it as
   scratch. r is 64 bits wide even for W forms, so the upper half they zero is part of the result. */
#define DEFINE_FORM(id, text)                                              \
    static uint64_t id(uint64_t a, uint64_t b, int cin, unsigned *f)       \
    {                                                                      \
        uint64_t r;                                                        \
        NZCV_DECL;                                                         \
        __asm__ volatile(SET_CARRY text "\n\t" READ_NZCV_ASM               \
                         : [r] "=&r"(r), NZCV_OUTS                         \
                         : [a] "r"(a), [b] "r"(b), [cin] "r"(cin)          \
                         : "cc", "x9");                                    \
        *f = NZCV_VALUE;                                                   \
        return r;                                                          \
    }
/* Makes a table row from the same list entry, with the assembly text serving as the form's printed
   name. */
#define FORM_ENTRY(id, text) { text, id },

/* The single list behind both the functions and the table; a form added here reaches both.
   Compares and tests produce no register result, so they copy an operand into r and only their
   flags vary. The two forms based on sp save it in x9 and subtract it again, which keeps the stack
   address out of the output: add_sp_sxtw yields just the extended, shifted b. Conditional forms do
   their own compare or add first, which overwrites the carry set beforehand. */
#define FORMS(X)                                                           \
    /* add and subtract, shifted register */                               \
    X(add_x, "add %[r], %[a], %[b]")                                       \
    X(adds_x, "adds %[r], %[a], %[b]")                                     \
    X(subs_x, "subs %[r], %[a], %[b]")                                     \
    X(adds_w, "adds %w[r], %w[a], %w[b]")                                  \
    X(subs_w, "subs %w[r], %w[a], %w[b]")                                  \
    X(sub_w, "sub %w[r], %w[a], %w[b]")                                    \
    X(adds_lsl, "adds %[r], %[a], %[b], lsl #7")                           \
    X(subs_lsr, "subs %[r], %[a], %[b], lsr #13")                          \
    X(adds_asr, "adds %[r], %[a], %[b], asr #63")                          \
    X(sub_w_asr, "sub %w[r], %w[a], %w[b], asr #31")                       \
    X(adds_w_lsl, "adds %w[r], %w[a], %w[b], lsl #31")                     \
    X(subs_w_lsr, "subs %w[r], %w[a], %w[b], lsr #1")                      \
    X(neg_x, "neg %[r], %[b], lsl #2")                                     \
    X(negs_x, "negs %[r], %[b]")                                           \
    X(negs_w, "negs %w[r], %w[b]")                                         \
    X(cmp_x, "cmp %[a], %[b]\n\tmov %[r], %[a]")                           \
    X(cmn_w, "cmn %w[a], %w[b]\n\tmov %[r], %[b]")                         \
    /* add and subtract, immediate */                                      \
    X(adds_imm, "adds %[r], %[a], #4095")                                  \
    X(subs_imm12, "subs %[r], %[a], #1, lsl #12")                          \
    X(adds_w_imm, "adds %w[r], %w[a], #1")                                 \
    X(subs_w_imm12, "subs %w[r], %w[a], #4095, lsl #12")                   \
    X(add_imm0, "add %[r], %[a], #0")                                      \
    X(cmp_w_imm, "cmp %w[a], #0\n\tmov %[r], %[b]")                        \
    X(cmn_imm, "cmn %[a], #1\n\tmov %[r], %[b]")                           \
    /* add and subtract, extended register */                              \
    X(adds_uxtb, "adds %[r], %[a], %w[b], uxtb #1")                        \
    X(adds_uxth, "adds %[r], %[a], %w[b], uxth #2")                        \
    X(subs_uxtw, "subs %[r], %[a], %w[b], uxtw #3")                        \
    X(adds_uxtx, "adds %[r], %[a], %[b], uxtx #4")                         \
    X(subs_sxtb, "subs %[r], %[a], %w[b], sxtb")                           \
    X(adds_sxth, "adds %[r], %[a], %w[b], sxth #1")                        \
    X(subs_sxtw, "subs %[r], %[a], %w[b], sxtw #2")                        \
    X(add_sxtx, "add %[r], %[a], %[b], sxtx #3")                           \
    X(adds_w_sxtb, "adds %w[r], %w[a], %w[b], sxtb #4")                    \
    X(subs_w_uxth, "subs %w[r], %w[a], %w[b], uxth")                       \
    X(add_sp_sxtw, "mov x9, sp\n\tadd %[r], sp, %w[b], sxtw #1\n\t"        \
                   "sub %[r], %[r], x9")                                   \
    X(sub_sp_uxtx, "mov x9, sp\n\tsub %[r], sp, %[b], uxtx #4\n\t"         \
                   "sub %[r], x9, %[r]")                                   \
    /* with carry */                                                       \
    X(adc_x, "adc %[r], %[a], %[b]")                                       \
    X(adcs_x, "adcs %[r], %[a], %[b]")                                     \
    X(sbc_x, "sbc %[r], %[a], %[b]")                                       \
    X(sbcs_x, "sbcs %[r], %[a], %[b]")                                     \
    X(adcs_w, "adcs %w[r], %w[a], %w[b]")                                  \
    X(sbcs_w, "sbcs %w[r], %w[a], %w[b]")                                  \
    X(ngcs_x, "ngcs %[r], %[b]")                                           \
    X(ngc_w, "ngc %w[r], %w[b]")                                           \
    /* logical, shifted register */                                        \
    X(and_lsl, "and %[r], %[a], %[b], lsl #3")                             \
    X(orr_lsr, "orr %[r], %[a], %[b], lsr #60")                            \
    X(eor_asr, "eor %[r], %[a], %[b], asr #17")                            \
    X(ands_ror, "ands %[r], %[a], %[b], ror #31")                          \
    X(ands_x, "ands %[r], %[a], %[b]")                                     \
    X(bic_x, "bic %[r], %[a], %[b]")                                       \
    X(bics_w_ror, "bics %w[r], %w[a], %w[b], ror #7")                      \
    X(orn_w_asr, "orn %w[r], %w[a], %w[b], asr #3")                        \
    X(eon_ror, "eon %[r], %[a], %[b], ror #1")                             \
    X(ands_w, "ands %w[r], %w[a], %w[b]")                                  \
    X(tst_x, "tst %[a], %[b]\n\tmov %[r], %[a]")                           \
    X(mvn_w, "mvn %w[r], %w[b], lsl #4")                                   \
    X(bics_x_lsr, "bics %[r], %[a], %[b], lsr #32")                        \
    X(orn_x_lsl, "orn %[r], %[a], %[b], lsl #63")                          \
    X(eon_w, "eon %w[r], %w[a], %w[b]")                                    \
    X(orr_w_lsl, "orr %w[r], %w[a], %w[b], lsl #16")                       \
    /* logical, immediate */                                               \
    X(and_ff, "and %[r], %[a], #0xff")                                     \
    X(orr_55, "orr %[r], %[a], #0x5555555555555555")                       \
    X(eor_fe, "eor %[r], %[a], #0xfffffffffffffffe")                       \
    X(ands_top, "ands %[r], %[a], #0x8000000000000000")                    \
    X(ands_w_f0, "ands %w[r], %w[a], #0xf0f0f0f0")                         \
    X(orr_w_run, "orr %w[r], %w[a], #0x7ffffffe")                          \
    X(eor_w_aa, "eor %w[r], %w[a], #0xaaaaaaaa")                           \
    X(and_00ff, "and %[r], %[a], #0x00ff00ff00ff00ff")                     \
    X(orr_hirun, "orr %[r], %[a], #0x7fffffff00000000")                    \
    X(and_lowclear, "and %[r], %[a], #0xfffffffffffff000")                 \
    X(tst_w_1, "tst %w[a], #1\n\tmov %[r], %[b]")                          \
    X(eor_rot, "eor %[r], %[a], #0xe00000000000000f")                      \
    /* move wide */                                                        \
    X(movz_48, "movz %[r], #0x1234, lsl #48")                              \
    X(movk_16, "mov %[r], %[a]\n\tmovk %[r], #0xbeef, lsl #16")            \
    X(movk_w, "mov %[r], %[a]\n\tmovk %w[r], #0xbeef")                     \
    X(movn_w, "movn %w[r], #5")                                            \
    X(movn_32, "movn %[r], #0x8000, lsl #32")                              \
    /* bitfield moves and extract */                                       \
    X(ubfx, "ubfx %[r], %[a], #8, #8")                                     \
    X(lsl_imm, "lsl %[r], %[a], #4")                                       \
    X(lsr_w_imm, "lsr %w[r], %w[a], #31")                                  \
    X(asr_imm, "asr %[r], %[a], #33")                                      \
    X(sbfm, "sbfm %[r], %[a], #4, #35")                                    \
    X(sbfx_top, "sbfx %[r], %[a], #63, #1")                                \
    X(sbfiz, "sbfiz %[r], %[a], #8, #8")                                   \
    X(sbfx_w, "sbfx %w[r], %w[a], #3, #17")                                \
    X(bfxil, "mov %[r], %[b]\n\tbfxil %[r], %[a], #4, #8")                 \
    X(bfi, "mov %[r], %[b]\n\tbfi %[r], %[a], #20, #30")                   \
    X(bfxil_w, "mov %[r], %[b]\n\tbfxil %w[r], %w[a], #3, #9")             \
    X(bfm_wrap, "mov %[r], %[b]\n\tbfm %[r], %[a], #60, #3")               \
    X(ubfiz_w, "ubfiz %w[r], %w[a], #5, #27")                              \
    X(sxtb_x, "sxtb %[r], %w[a]")                                          \
    X(sxth_w, "sxth %w[r], %w[a]")                                         \
    X(sxtw_x, "sxtw %[r], %w[a]")                                          \
    X(uxtb_w, "uxtb %w[r], %w[a]")                                         \
    X(uxth_w, "uxth %w[r], %w[a]")                                         \
    X(extr_x, "extr %[r], %[a], %[b], #13")                                \
    X(extr_w, "extr %w[r], %w[a], %w[b], #31")                             \
    X(extr_0, "extr %[r], %[a], %[b], #0")                                 \
    X(ror_imm, "ror %[r], %[a], #1")                                       \
    /* conditional select and compare */                                   \
    X(csel_lt, "cmp %[a], %[b]\n\tcsel %[r], %[a], %[b], lt")              \
    X(csinc_ge, "cmp %[a], %[b]\n\tcsinc %[r], %[a], %[b], ge")            \
    X(csinv_hi, "cmp %[a], %[b]\n\tcsinv %[r], %[a], %[b], hi")            \
    X(csneg_ls, "cmp %[a], %[b]\n\tcsneg %[r], %[a], %[b], ls")            \
    X(csel_w_vs, "adds xzr, %[a], %[b]\n\tcsel %w[r], %w[a], %w[b], vs")   \
    X(csinc_w_cc, "cmp %w[a], %w[b]\n\tcsinc %w[r], %w[a], %w[b], cc")     \
    X(cneg_mi, "cmp %[a], %[b]\n\tcneg %[r], %[a], mi")                    \
    X(csetm_gt, "cmp %w[a], %w[b]\n\tcsetm %[r], gt")                      \
    X(ccmp_ne, "mov %[r], %[a]\n\tcmp %[a], #0\n\t"                        \
               "ccmp %[a], %[b], #4, ne")                                  \
    X(ccmn_w_ge, "mov %[r], %[b]\n\tcmp %w[b], %w[a]\n\t"                  \
                 "ccmn %w[a], #3, #9, ge")                                 \
    X(ccmp_imm_hi, "mov %[r], %[a]\n\tcmp %[a], %[b]\n\t"                  \
                   "ccmp %[a], #31, #2, hi")                               \
    X(ccmn_le, "mov %[r], %[a]\n\tcmp %[b], %[a]\n\t"                      \
               "ccmn %[a], %[b], #15, le")                                 \
    X(ccmp_w_eq, "mov %[r], %[a]\n\tcmp %w[a], %w[b]\n\t"                  \
                 "ccmp %w[b], %w[a], #0, eq")                              \
    X(csinv_w_le, "cmp %[a], %[b]\n\tcsinv %w[r], %w[a], %w[b], le")        \
    X(csneg_w_pl, "cmp %w[a], %w[b]\n\tcsneg %w[r], %w[a], %w[b], pl")      \
    X(cinc_w_eq, "cmp %[a], %[b]\n\tcinc %w[r], %w[a], eq")                 \
    /* multiply */                                                         \
    X(mul_x, "mul %[r], %[a], %[b]")                                       \
    X(madd_x, "madd %[r], %[a], %[b], %[a]")                               \
    X(msub_x, "msub %[r], %[a], %[b], %[b]")                               \
    X(madd_w, "madd %w[r], %w[a], %w[b], %w[b]")                           \
    X(msub_w, "msub %w[r], %w[a], %w[b], %w[a]")                           \
    X(mneg_x, "mneg %[r], %[a], %[b]")                                     \
    X(smaddl, "smaddl %[r], %w[a], %w[b], %[a]")                           \
    X(umaddl, "umaddl %[r], %w[a], %w[b], %[b]")                           \
    X(smsubl, "smsubl %[r], %w[a], %w[b], %[b]")                           \
    X(umsubl, "umsubl %[r], %w[a], %w[b], %[a]")                           \
    X(smull, "smull %[r], %w[a], %w[b]")                                   \
    X(umull, "umull %[r], %w[a], %w[b]")                                   \
    X(smulh, "smulh %[r], %[a], %[b]")                                     \
    X(umulh, "umulh %[r], %[a], %[b]")                                     \
    /* divide */                                                           \
    X(sdiv_x, "sdiv %[r], %[a], %[b]")                                     \
    X(udiv_x, "udiv %[r], %[a], %[b]")                                     \
    X(sdiv_w, "sdiv %w[r], %w[a], %w[b]")                                  \
    X(udiv_w, "udiv %w[r], %w[a], %w[b]")

/* Must come before the table, whose rows take the addresses of these functions; known_values also
   calls them by name. */
FORMS(DEFINE_FORM)

static const struct {
    /* The form's assembly text, passed along with each case and again when the form ends. */
    const char *name;
    /* The function generated from that same text. */
    form_fn fn;
} forms[] = { FORMS(FORM_ENTRY) };

/* All sixteen conditions after CMP a, b, one bit each (set when the
   condition fails, from CSINC). */
static uint64_t condition_mask(uint64_t a, uint64_t b)
{
    /* Starts from zero inside the asm, before CMP has read a and b, hence the early clobber:
       sharing a register with an input would destroy that input. */
    uint64_t r;
/* CSINC with two zero registers gives 0 when the condition holds and 0 + 1 when it fails; ORR then
   places that bit at position k. Neither instruction writes the flags, so one CMP can feed all
   sixteen tests. Replacing ORR with a flag-setting instruction would spoil the conditions after
   it. */
#define COND_BIT(c, k) "csinc x9, xzr, xzr, " #c "\n\torr %[r], %[r], x9, lsl #" #k "\n\t"
    __asm__ volatile("mov %[r], #0\n\tcmp %[a], %[b]\n\t"
                     COND_BIT(eq, 0) COND_BIT(ne, 1) COND_BIT(cs, 2)
                     COND_BIT(cc, 3) COND_BIT(mi, 4) COND_BIT(pl, 5)
                     COND_BIT(vs, 6) COND_BIT(vc, 7) COND_BIT(hi, 8)
                     COND_BIT(ls, 9) COND_BIT(ge, 10) COND_BIT(lt, 11)
                     COND_BIT(gt, 12) COND_BIT(le, 13) COND_BIT(al, 14)
                     COND_BIT(nv, 15)
                     : [r] "=&r"(r)
                     : [a] "r"(a), [b] "r"(b)
                     : "cc", "x9");
#undef COND_BIT
    return r;
}

/* Compares selected forms with results worked out by hand, independently of the edge value sweep.
   A flags check reads the f left by the call just before it, so the two lines must stay together:
   the next call overwrites f. */
static void known_values(void)
{
    unsigned f;
    /* The true quotient, 2^63, doesn't fit in a signed 64-bit register. AArch64 wraps it back to
       INT64_MIN and raises no exception. */
    CHECK("sdiv INT64_MIN/-1", sdiv_x(0x8000000000000000ull, ~0ull, 0, &f),
          0x8000000000000000ull);
    /* The same overflow in 32 bits. The expected value isn't sign-extended, because writing a W
       register clears the upper half. */
    CHECK("sdiv w INT32_MIN/-1", sdiv_w(0x80000000u, 0xffffffffu, 0, &f),
          0x80000000u);
    /* Integer division by zero yields 0 on AArch64 and doesn't trap. */
    CHECK("sdiv by 0", sdiv_x(1234, 0, 0, &f), 0);
    CHECK("udiv by 0", udiv_w(~0ull, 0, 1, &f), 0);
    CHECK("udiv", udiv_x(~0ull, 3, 0, &f), 0x5555555555555555ull);
    /* -7 / 2 is -3.5 and truncates to -3; an arithmetic shift right by one would give -4 instead. */
    CHECK("sdiv rounds to zero", sdiv_x((uint64_t)-7, 2, 0, &f), (uint64_t)-3);
    CHECK("adds wraps", adds_x(~0ull, 1, 0, &f), 0);
    /* The flag value has N as 8, Z as 4, C as 2 and V as 1. All ones plus 1 carries out and leaves
       zero, giving 4 + 2; read as signed it is -1 + 1, so V stays clear. */
    CHECK("adds wraps flags", f, 0x6); /* Z and C */
    CHECK("subs w borrow", subs_w(0, 1, 0, &f), 0xffffffffu);
    /* Subtraction clears C when it borrows, the reverse of a borrow flag, so 0 - 1 leaves only N. */
    CHECK("subs w borrow flags", f, 0x8); /* N, no carry */
    CHECK("adds w overflow", adds_w(0x7fffffff, 1, 0, &f), 0x80000000u);
    /* The sum passes INT32_MAX, which sets V and turns the sign bit on, but it doesn't carry out
       of bit 31, so C is clear: 8 + 1. */
    CHECK("adds w overflow flags", f, 0x9); /* N and V */
    /* The incoming carry is added as a third operand: 1 + 2 + 1. */
    CHECK("adc carry in", adc_x(1, 2, 1, &f), 4);
    /* SBC subtracts one more when C is clear: 5 - 2 - 1 = 2. With cin set it would give 3. */
    CHECK("sbc carry clear", sbc_x(5, 2, 0, &f), 2);
    /* (2^64 - 1) squared is 2^128 - 2^65 + 1, whose upper 64 bits are 2^64 - 2. */
    CHECK("umulh", umulh(~0ull, ~0ull, 0, &f), 0xfffffffffffffffeull);
    /* Read as signed, the same operands are -1 times -1. The product 1 has an upper half of 0,
       which tells this form apart from the unsigned one. */
    CHECK("smulh", smulh(~0ull, ~0ull, 0, &f), 0);
    /* The low words are sign-extended and multiplied, -1 * 2 = -2, but the addend is all 64 bits
       of a, so it counts as 4294967295 and not as -1. */
    CHECK("smaddl", smaddl(0xffffffff, 0x2, 0, &f), 0xffffffff - 2);
    /* A one-bit signed field can hold only 0 or -1, so a set bit 63 fills the whole register. */
    CHECK("sbfx top", sbfx_top(0x8000000000000000ull, 0, 0, &f), ~0ull);
    /* EXTR takes 64 bits from the pair a:b, starting at bit 13 of b. Bit 0 of a therefore lands at
       64 - 13 = 51, and bit 63 of b at 50. */
    CHECK("extr", extr_x(0x1, 0x8000000000000000ull, 0, &f),
          (0x1ull << 51) | (0x8000000000000000ull >> 13));
    /* r begins as a copy of b, here 0, and receives the low 30 bits of a at bit 20; the bits
       outside that field keep b's value. */
    CHECK("bfi", bfi(0xffffffffffffffffull, 0, 0, &f), 0x3fffffffull << 20);
    /* MOVN writes the inverse of the shifted immediate, so only bit 47 is clear. The operands play
       no part. */
    CHECK("movn 32", movn_32(0, 0, 0, &f), ~(0x8000ull << 32));
    /* The low word 0xfffffffe extends to -2 and the shift by one doubles it. */
    CHECK("add sp sxtw", add_sp_sxtw(0, 0xfffffffe, 0, &f), (uint64_t)-4);
    /* Equal operands set Z and C and clear N and V. The conditions that fail are ne, cc, mi, vs,
       hi, lt and gt, bits 1, 3, 4, 6, 8, 11 and 12, which add up to 0x195a. Bits 14 and 15 stay 0
       because AL and NV both always hold. */
    CHECK("cond mask 0,0", condition_mask(0, 0), 0x195a);
}

int main(void)
{
    known_values();
    for (unsigned k = 0; k < sizeof forms / sizeof forms[0]; k++) {
        form_begin();
        /* form_case isn't told cin, so only the position of a case shows which carry state it ran
           with: the whole sweep with carry clear comes first, then the sweep with carry set. */
        for (int cin = 0; cin < 2; cin++)
            for (unsigned i = 0; i < EDGE_COUNT; i++)
                for (unsigned j = 0; j < EDGE_COUNT; j++) {
                    unsigned f;
                    uint64_t a = edge_values[i], b = edge_values[j];
                    uint64_t r = forms[k].fn(a, b, cin, &f);
                    form_case(forms[k].name, a, b, r, f);
                }
        form_end(forms[k].name);
    }
    /* The condition masks get a group of their own. There is no carry loop, since CMP overwrites
       all four flags, and the flags argument is a constant 0 because condition_mask reports
       through its result alone. */
    form_begin();
    for (unsigned i = 0; i < EDGE_COUNT; i++)
        for (unsigned j = 0; j < EDGE_COUNT; j++)
            form_case("conditions", edge_values[i], edge_values[j],
                      condition_mask(edge_values[i], edge_values[j]), 0);
    form_end("conditions after cmp");
    /* The battery's closing result becomes the program's exit status. */
    return battery_end("dataproc");
}
