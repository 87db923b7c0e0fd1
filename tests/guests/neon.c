/* arm_neon.h integer and floating-point intrinsics of the forms the model
   executes, each result printed lane by lane as hexadecimal words. */
#include <arm_neon.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Fills six arrays with fixed patterns, loads adjacent parts of them as operand pairs a and b, and
   applies one intrinsic after another, printing each result. Nothing is compared here: the printed
   text is the outcome. SHOW hands a result's address and size to show, which prints the bytes in
   memory order, so a 32-bit lane 0x80000000 reads 00000080 on a little-endian machine. The vectors
   loaded at the start are not changed afterwards, but the store tests share one output buffer and
   depend on their order. */
static void show(const char *label, const void *p, unsigned bytes)
{
    const uint8_t *b = p;
    printf("%s", label);
    for (unsigned i = 0; i < bytes; i++)
        printf("%s%02x", i % 4 ? "" : " ", b[i]);
    printf("\n");
}
/* The variadic parameter lets braces with commas, as in the table lookups, through as one
   expression. __typeof__ does not evaluate it, so the intrinsic runs once, and sizeof gives 8 or
   16 bytes by vector type. */
#define SHOW(label, ...) do { __typeof__(__VA_ARGS__) t_ = (__VA_ARGS__); show(label, &t_, sizeof t_); } while (0)

static uint8_t bytes[64];
static int16_t halves[16];
static int32_t words[16];
static uint64_t dwords[8];
static float floats[16];
static double doubles[8];

int main(void)
{
    for (int i = 0; i < 64; i++)
        bytes[i] = (uint8_t)(i * 37 + 11);
    for (int i = 0; i < 16; i++) {
        /* Runs from -30000 to 31485 without overflow and changes sign between index 7 and 8, so
           every lane of a16 is negative and every lane of b16 positive. */
        halves[i] = (int16_t)(i * 4099 - 30000);
        words[i] = (int32_t)(i * 0x1234567 - 0x7000000) * (i & 1 ? -1 : 1);
        floats[i] = (float)(i - 7) * 0.75f;
    }
    /* Lands in lane 3 of a32. It has no positive counterpart, so abs32 gives it back unchanged. */
    words[3] = INT32_MIN;
    for (int i = 0; i < 8; i++) {
        dwords[i] = 0x0123456789abcdefull * (i + 1);
        doubles[i] = (double)(i - 3) / 3.0;
    }
    /* This replaces -1.5, so it must follow the loop. bf then holds -2.25, -0.0, -0.75 and 0.0,
       and fdiv yields +infinity in lane 1 and -infinity in lane 3. */
    floats[5] = -0.0f;

    uint8x16_t a8 = vld1q_u8(bytes), b8 = vld1q_u8(bytes + 16);
    int16x8_t a16 = vld1q_s16(halves), b16 = vld1q_s16(halves + 8);
    int32x4_t a32 = vld1q_s32(words), b32 = vld1q_s32(words + 4);
    uint64x2_t a64 = vld1q_u64(dwords), b64 = vld1q_u64(dwords + 2);
    float32x4_t af = vld1q_f32(floats), bf = vld1q_f32(floats + 4);
    float64x2_t ad = vld1q_f64(doubles), bd = vld1q_f64(doubles + 2);

    SHOW("add8", vaddq_u8(a8, b8));
    SHOW("sub16", vsubq_s16(a16, b16));
    SHOW("add64", vaddq_u64(a64, b64));
    SHOW("sub64", vsubq_u64(a64, b64));
    SHOW("mul32", vmulq_s32(a32, b32));
    SHOW("mul16d", vmul_s16(vget_low_s16(a16), vget_high_s16(b16)));
    /* The first argument is the accumulator: lane 0 is 11 + 91 * 11 = 1012, kept as 0xf4 in eight
       bits. */
    SHOW("mla8", vmlaq_u8(a8, b8, a8));
    SHOW("mls32", vmlsq_s32(a32, b32, a32));
    SHOW("max16", vmaxq_s16(a16, b16));
    SHOW("umax8", vmaxq_u8(a8, b8));
    SHOW("min32", vminq_s32(a32, b32));
    SHOW("umin16", vminq_u16(vreinterpretq_u16_s16(a16), vreinterpretq_u16_s16(b16)));
    SHOW("abs32", vabsq_s32(a32));
    SHOW("abs64", vabsq_s64(vreinterpretq_s64_u64(a64)));
    SHOW("neg16", vnegq_s16(a16));
    SHOW("neg8d", vneg_s8(vget_low_s8(vreinterpretq_s8_u8(a8))));
    SHOW("clz32", vclzq_s32(a32));
    SHOW("clz8", vclzq_u8(a8));
    SHOW("cnt8", vcntq_u8(a8));
    SHOW("padd16", vpaddq_s16(a16, b16));
    SHOW("padd32d", vpadd_s32(vget_low_s32(a32), vget_high_s32(b32)));
    printf("addv8 %02x addv16 %04x addv32 %08x\n", vaddvq_u8(a8), (uint16_t)vaddvq_s16(a16),
           (uint32_t)vaddvq_s32(a32));
    /* The 16-bit results are cast because a negative int16_t would be promoted to int and print
       with extra f digits; -1307 shows as fae5. */
    printf("maxv %02x %04x %08x minv %02x %04x %08x\n", vmaxvq_u8(a8), (uint16_t)vmaxvq_s16(a16),
           (uint32_t)vmaxvq_s32(a32), vminvq_u8(b8), (uint16_t)vminvq_s16(b16),
           (uint32_t)vminvq_u32(vreinterpretq_u32_s32(b32)));
    SHOW("ceq8", vceqq_u8(a8, vdupq_n_u8(bytes[3])));
    SHOW("cgt16", vcgtq_s16(a16, b16));
    SHOW("cge32", vcgeq_s32(a32, b32));
    SHOW("chi8", vcgtq_u8(a8, b8));
    /* Same operands as cgt16, but unsigned: the signed compare is false in each lane, while the
       negative lanes of a16 read as 32768 or more and make this one true. */
    SHOW("chs16", vcgeq_u16(vreinterpretq_u16_s16(a16), vreinterpretq_u16_s16(b16)));
    SHOW("tst32", vtstq_s32(a32, b32));
    SHOW("ceqz16", vceqzq_s16(vsubq_s16(a16, a16)));
    SHOW("cltz32", vcltzq_s32(a32));
    SHOW("cgez8", vcgezq_s8(vreinterpretq_s8_u8(a8)));
    SHOW("cgtz16", vcgtzq_s16(a16));
    SHOW("clez32", vclezq_s32(a32));
    SHOW("ceq64", vceqq_u64(a64, a64));
    SHOW("shl8", vshlq_n_u8(a8, 3));
    SHOW("shl64", vshlq_n_u64(a64, 63));
    SHOW("sshr16", vshrq_n_s16(a16, 5));
    /* Unlike the C operator, these right shifts accept the full lane width: a signed lane becomes
       its sign, 0 or -1, and the unsigned 64-bit shift by 64 below gives 0. */
    SHOW("sshr32", vshrq_n_s32(a32, 32));
    SHOW("ushr32", vshrq_n_u32(vreinterpretq_u32_s32(a32), 31));
    SHOW("ushr64", vshrq_n_u64(a64, 64));
    SHOW("sshl16", vshlq_s16(a16, vdupq_n_s16(-3)));
    /* Counts apply per lane and negative ones shift right. 40 and -40 exceed the 32-bit lane, so
       those two lanes become 0. */
    static const int32_t counts[4] = {1, -1, 40, -40};
    SHOW("ushl32", vshlq_u32(vreinterpretq_u32_s32(a32), vld1q_s32(counts)));
    SHOW("sshll8", vshll_n_s8(vget_low_s8(vreinterpretq_s8_u8(a8)), 3));
    SHOW("ushll2", vshll_high_n_u16(vreinterpretq_u16_s16(a16), 9));
    SHOW("movl32", vmovl_high_s32(a32));
    SHOW("mull8", vmull_u8(vget_low_u8(a8), vget_low_u8(b8)));
    SHOW("mull2_16", vmull_high_s16(a16, b16));
    SHOW("umull2_32", vmull_high_u32(vreinterpretq_u32_s32(a32), vreinterpretq_u32_s32(b32)));
    SHOW("subl8", vsubl_s8(vget_low_s8(vreinterpretq_s8_u8(a8)), vget_low_s8(vreinterpretq_s8_u8(b8))));
    SHOW("usubl2", vsubl_high_u16(vreinterpretq_u16_s16(a16), vreinterpretq_u16_s16(b16)));
    SHOW("addl", vaddl_u8(vget_low_u8(a8), vget_high_u8(b8)));
    SHOW("addw2", vaddw_high_s16(a32, a16));
    SHOW("mul_lane16", vmulq_laneq_s16(a16, b16, 5));
    SHOW("mul_lane32", vmulq_laneq_s32(a32, b32, 3));
    SHOW("mls_lane32", vmlsq_laneq_s32(a32, b32, a32, 3));
    SHOW("and", vandq_u8(a8, b8));
    SHOW("bic", vbicq_u8(a8, b8));
    SHOW("orr", vorrq_u8(a8, b8));
    SHOW("orn", vornq_u8(a8, b8));
    SHOW("eor", veorq_u8(a8, b8));
    SHOW("not", vmvnq_u8(a8));
    /* The mask takes a8 where it is larger and b8 elsewhere, so this prints the same bytes as
       umax8. */
    SHOW("bsl", vbslq_u8(vcgtq_u8(a8, b8), a8, b8));
    SHOW("dup8", vdupq_n_u8(bytes[5]));
    SHOW("dup64", vdupq_n_u64(dwords[1]));
    SHOW("dupl16", vdupq_laneq_s16(a16, 6));
    SHOW("dupl64", vdupq_laneq_u64(a64, 1));
    printf("lanes %02x %04x %08x %016llx %d %d\n", vgetq_lane_u8(a8, 13),
           (uint16_t)vgetq_lane_s16(a16, 7), (uint32_t)vgetq_lane_s32(a32, 2),
           (unsigned long long)vgetq_lane_u64(a64, 1), vgetq_lane_s8(vreinterpretq_s8_u8(a8), 9),
           vgetq_lane_s16(a16, 1));
    SHOW("set8", vsetq_lane_u8(0xee, a8, 11));
    SHOW("set32", vsetq_lane_s32(-5, a32, 1));
    SHOW("set64", vsetq_lane_u64(7, a64, 0));
    SHOW("copy16", vcopyq_laneq_s16(a16, 2, b16, 7));
    SHOW("xtn16", vmovn_u16(vreinterpretq_u16_s16(a16)));
    SHOW("xtn2_32", vmovn_high_s32(vmovn_s32(a32), b32));
    SHOW("xtn64", vmovn_u64(a64));
    SHOW("zip1_8", vzip1q_u8(a8, b8));
    SHOW("zip2_32", vzip2q_s32(a32, b32));
    SHOW("uzp1_16", vuzp1q_s16(a16, b16));
    SHOW("uzp2_8", vuzp2q_u8(a8, b8));
    SHOW("trn1_8", vtrn1q_u8(a8, b8));
    SHOW("trn2_16", vtrn2q_s16(a16, b16));
    SHOW("zip1_64", vzip1q_u64(a64, b64));
    SHOW("rev64_8", vrev64q_u8(a8));
    SHOW("rev64_32", vrev64q_s32(a32));
    SHOW("rev32_16", vrev32q_s16(a16));
    SHOW("rev16", vrev16q_u8(a8));
    SHOW("ext3", vextq_u8(a8, b8, 3));
    SHOW("ext15", vextq_u8(a8, b8, 15));
    /* An index past the table gives 0, so one list serves every table size: 17 gives 0 in tbl1 and
       bytes[17] in tbl2, 63 is the last valid index in tbl4, and 64, 200 and 255 are out of range
       throughout. */
    static const uint8_t indexes[16] = {0, 17, 35, 255, 47, 63, 64, 2, 16, 31, 32, 48, 1, 200, 15, 5};
    uint8x16_t idx = vld1q_u8(indexes);
    SHOW("tbl1", vqtbl1q_u8(a8, idx));
    SHOW("tbl2", vqtbl2q_u8((uint8x16x2_t){{a8, b8}}, idx));
    SHOW("tbl4", vqtbl4q_u8((uint8x16x4_t){{a8, b8, vld1q_u8(bytes + 32), vld1q_u8(bytes + 48)}}, idx));
    SHOW("tbl1d", vqtbl1_u8(a8, vget_low_u8(idx)));
    SHOW("movi", vdupq_n_u32(0x00ab0000));
    SHOW("mvni", vdupq_n_u32(0xffff54ff));
    SHOW("movi64", vdupq_n_u64(0xff00ff0000ffff00ull));
    SHOW("fmovi", vdupq_n_f32(-2.5f));
    SHOW("fmovid", vdupq_n_f64(0.125));

    /* Structures. */
    uint8x16x2_t l2 = vld2q_u8(bytes);
    SHOW("ld2.0", l2.val[0]);
    SHOW("ld2.1", l2.val[1]);
    int16x8x3_t l3 = vld3q_s16(halves);
    SHOW("ld3.2", l3.val[2]);
    uint32x4x4_t l4 = vld4q_u32((const uint32_t *)words);
    /* De-interleaving by four puts words 3, 7, 11 and 15 here. */
    SHOW("ld4.3", l4.val[3]);
    uint64x2x4_t l4d = vld4q_u64(dwords);
    SHOW("ld4d.0", l4d.val[0]);
    SHOW("ld4d.3", l4d.val[3]);
    SHOW("ld1r", vld1q_dup_s32(words + 5));
    SHOW("ld1rd", vld1_dup_u8(bytes + 9));
    SHOW("ld1lane", vld1q_lane_s16(halves + 3, a16, 6));
    uint8_t out[64];
    memset(out, 0, sizeof out);
    vst2q_u8(out, l2);
    show("st2", out, 32);
    vst3q_s16((int16_t *)out, l3);
    show("st3", out, 48);
    vst4q_u32((uint32_t *)out, l4);
    show("st4", out, 64);
    /* Writes four bytes only, so the second group printed is words[1], left there by st4. */
    vst1q_lane_u32((uint32_t *)out, vreinterpretq_u32_u8(a8), 2);
    show("st1lane", out, 8);
    uint8x8x2_t d2 = vld2_u8(bytes + 1);
    SHOW("ld2d", d2.val[1]);
    /* Fills out[3] to out[10]; the bytes around them are left from the earlier stores. */
    vst1_u8(out + 3, d2.val[0]);
    show("st1d", out, 16);

    /* Floating-point lanes. */
    SHOW("fadd", vaddq_f32(af, bf));
    SHOW("fsub", vsubq_f32(af, bf));
    SHOW("fmul", vmulq_f32(af, bf));
    SHOW("fdiv", vdivq_f32(af, bf));
    SHOW("fdivd", vdivq_f64(ad, bd));
    SHOW("fmla", vfmaq_f32(af, bf, af));
    SHOW("fmlad", vfmaq_f64(ad, bd, bd));
    SHOW("fmla_lane", vfmaq_laneq_f32(af, bf, af, 3));
    SHOW("fmla_laned", vfmaq_laneq_f64(ad, bd, ad, 1));
    SHOW("fmaxnm", vmaxnmq_f32(af, bf));
    SHOW("fminnm", vminnmq_f64(ad, bd));
    SHOW("fabs", vabsq_f32(af));
    SHOW("fneg", vnegq_f64(ad));
    SHOW("fsqrt", vsqrtq_f32(vabsq_f32(af)));
    SHOW("faddp", vpaddq_f32(af, bf));
    SHOW("fmaxnmp", vpmaxnmq_f64(ad, bd));
    SHOW("fminnmp", vpminnmq_f32(af, bf));
    /* Reinterpreting prints the bits of the float: -3.0 is c0400000 and -2.25 is c0100000. */
    printf("fmaxnmv %08x fminnmv %08x\n", (unsigned)vreinterpretq_u32_f32(vdupq_n_f32(vmaxnmvq_f32(af)))[0],
           (unsigned)vreinterpretq_u32_f32(vdupq_n_f32(vminnmvq_f32(bf)))[0]);
    SHOW("fcmeq", vceqq_f32(af, bf));
    SHOW("fcmge", vcgeq_f64(ad, bd));
    SHOW("fcmgt", vcgtq_f32(af, bf));
    SHOW("fcmgtz", vcgtzq_f32(af));
    SHOW("fcmeqz", vceqzq_f64(ad));
    SHOW("fcmltz", vcltzq_f32(af));
    SHOW("fcmgez", vcgezq_f32(af));
    SHOW("fcmlez", vclezq_f64(bd));
    SHOW("fcvtl", vcvt_f64_f32(vget_low_f32(af)));
    SHOW("fcvtl2", vcvt_high_f64_f32(bf));
    SHOW("fcvtzs", vcvtq_s32_f32(vmulq_f32(af, vdupq_n_f32(1e9f))));
    /* -1e19 is below the int64_t range and saturates to its minimum, while the second lane, about
       -6.67e18, still fits. */
    SHOW("fcvtzsd", vcvtq_s64_f64(vmulq_f64(ad, vdupq_n_f64(1e19))));
    SHOW("scvtf", vcvtq_f32_s32(a32));
    SHOW("scvtfd", vcvtq_f64_s64(vreinterpretq_s64_u64(a64)));
    return 0;
}
