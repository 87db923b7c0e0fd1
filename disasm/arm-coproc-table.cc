// ARM disassembler: the coprocessor tables.  `coproc_opcode_table` holds
// the XScale accumulator rows, the iWMMXt section, the floating-point rows (VFP, Armv8 and half-precision floating point,
// the Armv8.1-M system registers) and the Advanced SIMD extensions that
// live in the coprocessor spaces (complex arithmetic, dot products,
// BFloat16, matrix multiply, vfmal/vfmsl).  `generic_coproc_opcode_table`
// holds the generic coprocessor instructions.  Values carry condition 0 for
// conditional rows; the printer adds the condition rules of each state.
#include "disasm/arm-tables.h"

namespace {

constexpr arm_isa_features NONE = {0, 0, 0, 0};
constexpr arm_isa_features VFP_S = arm_coproc(0x8000000), VFP_D = arm_coproc(0x4000000),
                           VFP4 = arm_coproc(0x40000), FP8 = arm_coproc(0x20000),
                           FP16 = arm_coproc(0x100000), SIMD = arm_coproc(0x400000),
                           VFP3_S = arm_coproc(0x1000000), VFP3_D = arm_coproc(0x800000),
                           DOTPROD = arm_coproc(0x800);
constexpr arm_isa_features V81M = arm_core2(0x8000), FP16_ARITH = arm_core2(0x20), FP16FML = arm_core2(0x2), COMPLEX = arm_core2(0x100),
                           BF16 = arm_core2(0x20000), I8MM = arm_core2(0x40000);
// XScale and iWMMXt rows are A32 only; iWMMXt2 additions need their own bit.
constexpr uint32_t A32 = arm_coproc_a32_only;
constexpr arm_isa_features XSCALE = arm_coproc(0x1), IWMMXT = arm_coproc(0x1),
                           TANDC = arm_coproc(0x4), IWMMXT2 = arm_coproc(0x8);
// The generic coprocessor instructions: Armv2 on, and Thumb-2 (which the
// M-profile Mainline machines have without the Armv2 bit).
constexpr arm_isa_features V2 = arm_core1(0x2 | 0x8000), V5 = arm_core1(0x80),
                           V5DUAL = arm_core1(0x400);

}  // namespace

// Half-precision forms (coprocessor 9).
#define VFP3_HALF(name, value) \
  {0, FP16_ARITH, (value) | 0x0900, 0x0fb00f50, name "%c.f16\t%y1, %y2, %y0"}
#define VFP2_HALF(name, value) \
  {0, FP16_ARITH, (value) | 0x0900, 0x0fbf0fd0, name "%c.f16\t%y1, %y0"}
// One three-register operation in single, double and half precision.
#define VFP3(name, value)                                                          \
  {0, VFP_S, (value) | 0x0a00, 0x0fb00f50, name "%c.f32\t%y1, %y2, %y0"},          \
      {0, VFP_D, (value) | 0x0b00, 0x0fb00f50, name "%c.f64\t%z1, %z2, %z0"},     \
      VFP3_HALF(name, value)
#define VFP3_FMA(name, value)                                                      \
  {0, VFP4, (value) | 0x0a00, 0x0fb00f50, name "%c.f32\t%y1, %y2, %y0"},           \
      {0, VFP4, (value) | 0x0b00, 0x0fb00f50, name "%c.f64\t%z1, %z2, %z0"},      \
      VFP3_HALF(name, value)
// One two-register operation in single and double precision (vmov has no
// half-precision register form, so VFP2_HALF rows are listed separately).
#define VFP2(name, value)                                                          \
  {0, VFP_S, (value) | 0x0a00, 0x0fbf0fd0, name "%c.f32\t%y1, %y0"},               \
      {0, VFP_D, (value) | 0x0b00, 0x0fbf0fd0, name "%c.f64\t%z1, %z0"}

const coproc_opcode_row coproc_opcode_table[] = {
    // XScale DSP coprocessor 0: the 40-bit accumulator acc0.
    {A32, XSCALE, 0x0e200010, 0x0fff0ff0, "mia%c\tacc0, %0-3r, %12-15r"},
    {A32, XSCALE, 0x0e280010, 0x0fff0ff0, "miaph%c\tacc0, %0-3r, %12-15r"},
    {A32, XSCALE, 0x0e2c0010, 0x0ffc0ff0, "mia%17?tb%16?tb%c\tacc0, %0-3r, %12-15r"},
    {A32, XSCALE, 0x0c400000, 0x0ff00fff, "mar%c\tacc0, %12-15r, %16-19r"},
    {A32, XSCALE, 0x0c500000, 0x0ff00fff, "mra%c\t%12-15r, %16-19r, acc0"},

    // iWMMXt (coprocessors 0 and 1), searched only on its machines.
    {0, NONE, arm_marker_iwmmxt_start, 0, ""},
    // Core register transfers.
    {A32, IWMMXT, 0x0e000110, 0x0ff00fff, "tmcr%c\t%16-19G, %12-15r"},
    {A32, IWMMXT, 0x0e100110, 0x0ff00fff, "tmrc%c\t%12-15r, %16-19G"},
    {A32, IWMMXT, 0x0c400000, 0x0ff00ff0, "tmcrr%c\t%0-3g, %12-15r, %16-19r"},
    {A32, IWMMXT, 0x0c500000, 0x0ff00ff0, "tmrrc%c\t%12-15r, %16-19r, %0-3g"},
    {A32, IWMMXT, 0x0e200010, 0x0fff0e10, "tmia%c\t%5-8g, %0-3r, %12-15r"},
    {A32, IWMMXT, 0x0e280010, 0x0fff0e10, "tmiaph%c\t%5-8g, %0-3r, %12-15r"},
    {A32, IWMMXT, 0x0e2c0010, 0x0ffc0e10, "tmia%17?tb%16?tb%c\t%5-8g, %0-3r, %12-15r"},
    {A32, IWMMXT, 0x0e400010, 0x0ff00f3f, "tbcst%6-7w%c\t%16-19g, %12-15r"},
    {A32, IWMMXT, 0x0e600010, 0x0ff00f38, "tinsr%6-7w%c\t%16-19g, %12-15r, #%0-2d"},
    // Moves to a core register: the size sits in the transfer's opcode
    // bits 22-23 (bit 21 clear), the kind in bits 5-7.
    {A32, IWMMXT, 0x0e100030, 0x0f300fff, "tmovmsk%22-23w%c\t%12-15r, %16-19g"},
    {A32, IWMMXT, 0x0e100070, 0x0f300ff0, "textrm%3?su%22-23w%c\t%12-15r, %16-19g, #%0-2d"},
    // Flag reductions into APSR (Rd 15).
    {A32, TANDC, 0x0e13f130, 0x0f3fffff, "tandc%22-23w%c\t%12-15r"},
    {A32, IWMMXT, 0x0e13f150, 0x0f3fffff, "torc%22-23w%c\t%12-15r"},
    {A32, IWMMXT, 0x0e13f170, 0x0f3ffff8, "textrc%22-23w%c\t%12-15r, #%0-2d"},
    // The same reduction over the saturation flags (wCSSF, register 2).
    {A32, IWMMXT2, 0x0e12f190, 0x0f3fffff, "torvsc%22-23w%c\t%12-15r"},
    // Data processing: wRd bits 12-15, wRn bits 16-19, wRm bits 0-3;
    // coprocessor bit 8 and bits 5-7 select the group, bits 20-23 the form.
    // iWMMXt2 additions, placed before the iWMMXt rows whose unused size
    // or saturation slots they take.  Shifts by an immediate are the
    // register shifts moved to the unconditional space, the immediate's
    // bit 4 in coprocessor-number bit 8.
    {A32, IWMMXT2, 0xfe000040, 0xff300ef0, "wsra%22-23w\t%12-15g, %16-19g, #%i"},
    {A32, IWMMXT2, 0xfe100040, 0xff300ef0, "wsll%22-23w\t%12-15g, %16-19g, #%i"},
    {A32, IWMMXT2, 0xfe200040, 0xff300ef0, "wsrl%22-23w\t%12-15g, %16-19g, #%i"},
    {A32, IWMMXT2, 0xfe300040, 0xff300ef0, "wror%22-23w\t%12-15g, %16-19g, #%i"},
    // Bits 20-23 as four-byte average (and rounding), below wavg2.
    {A32, IWMMXT2, 0x0e400000, 0x0fe00ff0, "wavg4%20'r%c\t%12-15g, %16-19g, %0-3g"},
    // Coprocessor 0, group 5: multiply-accumulates of one halfword pair
    // into wRd, halves chosen by bits 21 (wRn) and 20 (wRm), bit 22
    // negating, bit 23 the saturating doubling form.
    {A32, IWMMXT2, 0x0e0000a0, 0x0f800ff0, "wmia%21?tb%20?tb%22'n%c\t%12-15g, %16-19g, %0-3g"},
    {A32, IWMMXT2, 0x0e8000a0, 0x0f800ff0, "wqmia%21?tb%20?tb%22'n%c\t%12-15g, %16-19g, %0-3g"},
    // The pack group with bit 20 clear (no pack saturates that way):
    // wmerge's byte offset in bits 21-23; with bits 22-23 clear (byte
    // packs do not exist) the saturating multiplies of halfwords.
    {A32, IWMMXT2, 0x0e000080, 0x0f100ff0, "wmerge%c\t%12-15g, %16-19g, %0-3g, #%21-23d"},
    {A32, IWMMXT2, 0x0e100080, 0x0fd00ff0, "wqmulm%21'r%c\t%12-15g, %16-19g, %0-3g"},
    // The unpack groups with size 3 (there are no doubleword unpacks):
    // word multiplies keeping the high half (bit 20 clear: rounded) and
    // their saturating doubling forms.
    {A32, IWMMXT2, 0x0ec000c0, 0x0fc00ff0, "wmulw%21?sum%20`r%c\t%12-15g, %16-19g, %0-3g"},
    {A32, IWMMXT2, 0x0ec000e0, 0x0fd00ff0, "wqmulwm%21'r%c\t%12-15g, %16-19g, %0-3g"},
    {A32, IWMMXT, 0x0e000000, 0x0ff00ff0, "wor%c\t%12-15g, %16-19g, %0-3g"},
    {A32, IWMMXT, 0x0e100000, 0x0ff00ff0, "wxor%c\t%12-15g, %16-19g, %0-3g"},
    {A32, IWMMXT, 0x0e200000, 0x0ff00ff0, "wand%c\t%12-15g, %16-19g, %0-3g"},
    {A32, IWMMXT, 0x0e300000, 0x0ff00ff0, "wandn%c\t%12-15g, %16-19g, %0-3g"},
    {A32, IWMMXT, 0x0e800000, 0x0fa00ff0, "wavg2%22?hb%20'r%c\t%12-15g, %16-19g, %0-3g"},
    {A32, IWMMXT, 0x0e000020, 0x0f800ff0, "waligni%c\t%12-15g, %16-19g, %0-3g, #%20-22d"},
    {A32, IWMMXT, 0x0e800020, 0x0fc00ff0, "walignr%20-21d%c\t%12-15g, %16-19g, %0-3g"},
    {A32, IWMMXT, 0x0e000040, 0x0f300ff0, "wsra%22-23w%c\t%12-15g, %16-19g, %0-3g"},
    {A32, IWMMXT, 0x0e100040, 0x0f300ff0, "wsll%22-23w%c\t%12-15g, %16-19g, %0-3g"},
    {A32, IWMMXT, 0x0e200040, 0x0f300ff0, "wsrl%22-23w%c\t%12-15g, %16-19g, %0-3g"},
    {A32, IWMMXT, 0x0e300040, 0x0f300ff0, "wror%22-23w%c\t%12-15g, %16-19g, %0-3g"},
    {A32, IWMMXT, 0x0e000140, 0x0f300ff0, "wsra%22-23wg%c\t%12-15g, %16-19g, %0-3G"},
    {A32, IWMMXT, 0x0e100140, 0x0f300ff0, "wsll%22-23wg%c\t%12-15g, %16-19g, %0-3G"},
    {A32, IWMMXT, 0x0e200140, 0x0f300ff0, "wsrl%22-23wg%c\t%12-15g, %16-19g, %0-3G"},
    {A32, IWMMXT, 0x0e300140, 0x0f300ff0, "wror%22-23wg%c\t%12-15g, %16-19g, %0-3G"},
    // Compares, group 3: bit 20 set greater-than, bit 21 signed.
    {A32, IWMMXT, 0x0e000060, 0x0f300ff0, "wcmpeq%22-23w%c\t%12-15g, %16-19g, %0-3g"},
    {A32, IWMMXT, 0x0e100060, 0x0f100ff0, "wcmpgt%21?su%22-23w%c\t%12-15g, %16-19g, %0-3g"},
    // Coprocessor 1, group 1: bit 23 clear the sums of absolute
    // differences (bit 22 halfwords, bit 20 zeroing the accumulator); bit
    // 23 set the word multiply-accumulates, laid out as wmia's.
    {A32, IWMMXT2, 0x0e800120, 0x0f800ff0, "wmiaw%21?tb%20?tb%22'n%c\t%12-15g, %16-19g, %0-3g"},
    {A32, IWMMXT, 0x0e000120, 0x0fa00ff0, "wsad%22?hb%20'z%c\t%12-15g, %16-19g, %0-3g"},
    {A32, IWMMXT, 0x0e000080, 0x0f000ff0, "wpack%20-23w%c\t%12-15g, %16-19g, %0-3g"},
    // Unpack groups 6 (high halves) and 7 (low halves): bit 20 set
    // interleaves, clear extends (bit 21 signed); the word interleave slot
    // with bit 21 set holds the low-half word multiply.
    {A32, IWMMXT2, 0x0eb000c0, 0x0ff00ff0, "wmulwl%c\t%12-15g, %16-19g, %0-3g"},
    {A32, IWMMXT, 0x0e1000c0, 0x0f300ff0, "wunpckih%22-23w%c\t%12-15g, %16-19g, %0-3g"},
    {A32, IWMMXT, 0x0e1000e0, 0x0f300ff0, "wunpckil%22-23w%c\t%12-15g, %16-19g, %0-3g"},
    {A32, IWMMXT, 0x0e0000c0, 0x0f100fff, "wunpckeh%21?su%22-23w%c\t%12-15g, %16-19g"},
    {A32, IWMMXT, 0x0e0000e0, 0x0f100fff, "wunpckel%21?su%22-23w%c\t%12-15g, %16-19g"},
    {A32, IWMMXT, 0x0e000100, 0x0fc00ff0, "wmul%21?su%20?ml%c\t%12-15g, %16-19g, %0-3g"},
    {A32, IWMMXT, 0x0e400100, 0x0fc00ff0, "wmac%21?su%20'z%c\t%12-15g, %16-19g, %0-3g"},
    // The multiply group's bit 23 forms beyond wmadd: bit 20 exchanges
    // the halfword pairs, bit 22 negates; both set gives the rounded
    // high-half multiplies.
    {A32, IWMMXT2, 0x0ed00100, 0x0fd00ff0, "wmul%21?sumr%c\t%12-15g, %16-19g, %0-3g"},
    {A32, IWMMXT2, 0x0e900100, 0x0fd00ff0, "wmadd%21?sux%c\t%12-15g, %16-19g, %0-3g"},
    {A32, IWMMXT2, 0x0ec00100, 0x0fd00ff0, "wmadd%21?sun%c\t%12-15g, %16-19g, %0-3g"},
    {A32, IWMMXT, 0x0e800100, 0x0fd00ff0, "wmadd%21?su%c\t%12-15g, %16-19g, %0-3g"},
    {A32, IWMMXT, 0x0e000160, 0x0f100ff0, "wmax%21?su%22-23w%c\t%12-15g, %16-19g, %0-3g"},
    {A32, IWMMXT, 0x0e100160, 0x0f100ff0, "wmin%21?su%22-23w%c\t%12-15g, %16-19g, %0-3g"},
    {A32, IWMMXT, 0x0e000180, 0x0f000ff0, "wadd%20-23w%c\t%12-15g, %16-19g, %0-3g"},
    // Carry slots of the byte and halfword subtracts: byte to halfword
    // additions (bit 22: the high bytes of wRm); the word carry slot:
    // the crossed add/subtract of halfwords.
    {A32, IWMMXT2, 0x0e2001a0, 0x0fb00ff0, "waddbhus%22?ml%c\t%12-15g, %16-19g, %0-3g"},
    {A32, IWMMXT2, 0x0ea001a0, 0x0ff00ff0, "waddsubhx%c\t%12-15g, %16-19g, %0-3g"},
    {A32, IWMMXT, 0x0e0001a0, 0x0f000ff0, "wsub%20-23w%c\t%12-15g, %16-19g, %0-3g"},
    // The accumulate group's bits 20-21: 1 absolute difference, 2
    // absolute value; the unused doubleword absolute difference slot holds
    // the crossed subtract/add.
    {A32, IWMMXT2, 0x0ed001c0, 0x0ff00ff0, "wsubaddhx%c\t%12-15g, %16-19g, %0-3g"},
    {A32, IWMMXT2, 0x0e1001c0, 0x0f300ff0, "wabsdiff%22-23w%c\t%12-15g, %16-19g, %0-3g"},
    {A32, IWMMXT2, 0x0e2001c0, 0x0f300fff, "wabs%22-23w%c\t%12-15g, %16-19g"},
    {A32, IWMMXT, 0x0e0001c0, 0x0f300ff0, "wacc%22-23w%c\t%12-15g, %16-19g"},
    {A32, IWMMXT, 0x0e0001e0, 0x0f000ff0, "wshufh%c\t%12-15g, %16-19g, #%Z"},
    // Loads and stores: data registers take a size, control registers
    // only words (unconditional space); the register-offset doubleword
    // forms came with iWMMXt2.
    {A32, IWMMXT2, 0xfc500100, 0xfe500f00, "wldrd\t%12-15g, %r"},
    {A32, IWMMXT2, 0xfc400100, 0xfe500f00, "wstrd\t%12-15g, %r"},
    {A32, IWMMXT, 0xfc100100, 0xfe500f00, "wldrw\t%12-15G, %l"},
    {A32, IWMMXT, 0xfc000100, 0xfe500f00, "wstrw\t%12-15G, %l"},
    {A32, IWMMXT, 0x0c100000, 0x0e100e00, "wldr%L%c\t%12-15g, %l"},
    {A32, IWMMXT, 0x0c000000, 0x0e100e00, "wstr%L%c\t%12-15g, %l"},
    {0, NONE, arm_marker_iwmmxt_end, 0, ""},

    // Floating-point system register moves.
    {0, VFP_S, 0x0ef1fa10, 0x0fffff10, "vmrs%c\tAPSR_nzcv, fpscr"},
    {0, VFP_S, 0x0ee10a10, 0x0fff0f10, "vmsr%c\tfpscr, %12-15r"},
    {0, VFP_S, 0x0ef10a10, 0x0fff0f10, "vmrs%c\t%12-15r, fpscr"},
    {0, VFP_S, 0x0ee00a10, 0x0fff0f10, "vmsr%c\tfpsid, %12-15r"},
    {0, VFP_S, 0x0ee80a10, 0x0fff0f10, "vmsr%c\tfpexc, %12-15r"},
    {0, VFP_S, 0x0ef00a10, 0x0fff0f10, "vmrs%c\t%12-15r, fpsid"},
    {0, VFP_S, 0x0ef60a10, 0x0fff0f10, "vmrs%c\t%12-15r, mvfr1"},
    {0, VFP_S, 0x0ef70a10, 0x0fff0f10, "vmrs%c\t%12-15r, mvfr0"},
    {0, VFP_S, 0x0ef80a10, 0x0fff0f10, "vmrs%c\t%12-15r, fpexc"},
    // Armv8.1-M floating-point system registers.
    {0, V81M, 0x0ee20a10, 0x0fff0f10, "vmsr%c\tfpscr_nzcvqc, %12-15r"},
    {0, V81M, 0x0eec0a10, 0x0fff0f10, "vmsr%c\tvpr, %12-15r"},
    {0, V81M, 0x0eed0a10, 0x0fff0f10, "vmsr%c\tp0, %12-15r"},
    {0, V81M, 0x0eee0a10, 0x0fff0f10, "vmsr%c\tfpcxtns, %12-15r"},
    {0, V81M, 0x0eef0a10, 0x0fff0f10, "vmsr%c\tfpcxts, %12-15r"},
    {0, V81M, 0x0ef20a10, 0x0fff0f10, "vmrs%c\t%12-15r, fpscr_nzcvqc"},
    {0, V81M, 0x0efc0a10, 0x0fff0f10, "vmrs%c\t%12-15r, vpr"},
    {0, V81M, 0x0efd0a10, 0x0fff0f10, "vmrs%c\t%12-15r, p0"},
    {0, V81M, 0x0efe0a10, 0x0fff0f10, "vmrs%c\t%12-15r, fpcxtns"},
    {0, V81M, 0x0eff0a10, 0x0fff0f10, "vmrs%c\t%12-15r, fpcxts"},
    {0, V81M, 0xec000f80, 0xfe101f80, "vstr%c\t%J, %K"},
    {0, V81M, 0xec100f80, 0xfe101f80, "vldr%c\t%J, %K"},
    {0, VFP_S, 0x0ee00a10, 0x0ff00f10, "vmsr%c\t<impl def %16-19x>, %12-15r"},
    {0, VFP_S, 0x0ef00a10, 0x0ff00f10, "vmrs%c\t%12-15r, <impl def %16-19x>"},

    // Moves between core and floating-point registers.
    {0, VFP_S, 0x0e000a10, 0x0ff00f7f, "vmov%c\t%y2, %12-15r"},
    {0, VFP_S, 0x0e100a10, 0x0ff00f7f, "vmov%c\t%12-15r, %y2"},
    {0, VFP_D, 0x0c400b10, 0x0ff00fd0, "vmov%c\t%z0, %12-15r, %16-19r"},
    {0, VFP_D, 0x0c500b10, 0x0ff00fd0, "vmov%c\t%12-15r, %16-19r, %z0"},
    {0, VFP_S, 0x0c400a10, 0x0ff00fd0, "vmov%c\t%y4, %12-15r, %16-19r"},
    {0, VFP_S, 0x0c500a10, 0x0ff00fd0, "vmov%c\t%12-15r, %16-19r, %y4"},
    {0, SIMD, 0x0e500b10, 0x0f500f1f, "vmov%c.%23?us8\t%12-15r, %16-19,7D[%5-6,21d]"},
    {0, SIMD, 0x0e100b30, 0x0f500f3f, "vmov%c.%23?us16\t%12-15r, %16-19,7D[%6,21d]"},
    {0, SIMD, 0x0e400b10, 0x0fd00f1f, "vmov%c.8\t%16-19,7D[%5-6,21d], %12-15r"},
    {0, SIMD, 0x0e000b30, 0x0fd00f3f, "vmov%c.16\t%16-19,7D[%6,21d], %12-15r"},
    {0, VFP_D, 0x0e000b10, 0x0fd00f7f, "vmov%c.32\t%z2[%21d], %12-15r"},
    {0, VFP_D, 0x0e100b10, 0x0fd00f7f, "vmov%c.32\t%12-15r, %z2[%21d]"},

    // Loads, stores and register lists.
    {0, VFP_S, 0x0d2d0a00, 0x0fbf0f00, "vpush%c\t%y3"},
    {0, VFP_D, 0x0d2d0b00, 0x0fbf0f01, "vpush%c\t%B"},
    {0, VFP_S, 0x0cbd0a00, 0x0fbf0f00, "vpop%c\t%y3"},
    {0, VFP_D, 0x0cbd0b00, 0x0fbf0f01, "vpop%c\t%B"},
    {0, VFP_S, 0x0d000a00, 0x0f300f00, "vstr%c\t%y1, %A"},
    {0, VFP_S, 0x0d100a00, 0x0f300f00, "vldr%c\t%y1, %A"},
    {0, VFP_D, 0x0d000b00, 0x0f300f00, "vstr%c\t%z1, %A"},
    {0, VFP_D, 0x0d100b00, 0x0f300f00, "vldr%c\t%z1, %A"},
    {0, VFP_S, 0x0c800a00, 0x0f900f00, "vstmia%c\t%16-19r%21'!, %y3"},
    {0, VFP_S, 0x0d200a00, 0x0fb00f00, "vstmdb%c\t%16-19r!, %y3"},
    {0, VFP_S, 0x0c900a00, 0x0f900f00, "vldmia%c\t%16-19r%21'!, %y3"},
    {0, VFP_S, 0x0d300a00, 0x0fb00f00, "vldmdb%c\t%16-19r!, %y3"},
    {0, VFP_D, 0x0c800b00, 0x0f900f01, "vstmia%c\t%16-19r%21'!, %B"},
    {0, VFP_D, 0x0d200b00, 0x0fb00f01, "vstmdb%c\t%16-19r!, %B"},
    {0, VFP_D, 0x0c900b00, 0x0f900f01, "vldmia%c\t%16-19r%21'!, %B"},
    {0, VFP_D, 0x0d300b00, 0x0fb00f01, "vldmdb%c\t%16-19r!, %B"},
    {0, VFP_D, 0x0c800b01, 0x0f900f01, "fstmiax%c\t%16-19r%21'!, %B"},
    {0, VFP_D, 0x0d200b01, 0x0fb00f01, "fstmdbx%c\t%16-19r!, %B"},
    {0, VFP_D, 0x0c900b01, 0x0f900f01, "fldmiax%c\t%16-19r%21'!, %B"},
    {0, VFP_D, 0x0d300b01, 0x0fb00f01, "fldmdbx%c\t%16-19r!, %B"},

    // Armv8 floating point: selects, min/max, directed rounding and conversion.
    {0, FP8, 0xfe000a00, 0xff800f50, "vsel%20-21c%u.f32\t%y1, %y2, %y0"},
    {0, FP8, 0xfe000b00, 0xff800f50, "vsel%20-21c%u.f64\t%z1, %z2, %z0"},
    {0, FP8, 0xfe800a00, 0xffb00f50, "vmaxnm%u.f32\t%y1, %y2, %y0"},
    {0, FP8, 0xfe800b00, 0xffb00f50, "vmaxnm%u.f64\t%z1, %z2, %z0"},
    {0, FP8, 0xfe800a40, 0xffb00f50, "vminnm%u.f32\t%y1, %y2, %y0"},
    {0, FP8, 0xfe800b40, 0xffb00f50, "vminnm%u.f64\t%z1, %z2, %z0"},
    {0, FP8, 0xfebc0a40, 0xffbc0f50, "vcvt%16-17?mpna%u.%7?su32.f32\t%y1, %y0"},
    {0, FP8, 0xfebc0b40, 0xffbc0f50, "vcvt%16-17?mpna%u.%7?su32.f64\t%y1, %z0"},
    {0, FP8, 0xfeb80a40, 0xffbc0fd0, "vrint%16-17?mpna%u.f32\t%y1, %y0"},
    {0, FP8, 0xfeb80b40, 0xffbc0fd0, "vrint%16-17?mpna%u.f64\t%z1, %z0"},
    {0, FP8, 0x0eb60a40, 0x0fbf0f50, "vrint%7?zr%c.f32\t%y1, %y0"},
    {0, FP8, 0x0eb60b40, 0x0fbf0f50, "vrint%7?zr%c.f64\t%z1, %z0"},
    {0, FP8, 0x0eb70a40, 0x0fbf0fd0, "vrintx%c.f32\t%y1, %y0"},
    {0, FP8, 0x0eb70b40, 0x0fbf0fd0, "vrintx%c.f64\t%z1, %z0"},

    // Data processing.
    {0, VFP_S, 0x0eb00a00, 0x0fb00ff0, "vmov%c.f32\t%y1, #%0-3,16-19E"},
    {0, VFP_D, 0x0eb00b00, 0x0fb00ff0, "vmov%c.f64\t%z1, #%0-3,16-19E"},
    VFP2("vmov", 0x0eb00040),
    VFP2("vabs", 0x0eb000c0),
    VFP2("vneg", 0x0eb10040),
    VFP2("vsqrt", 0x0eb100c0),
    VFP2("vcmp", 0x0eb40040),
    VFP2("vcmpe", 0x0eb400c0),
    {0, VFP_S, 0x0eb50a40, 0x0fbf0fff, "vcmp%c.f32\t%y1, #0.0"},
    {0, VFP_D, 0x0eb50b40, 0x0fbf0fff, "vcmp%c.f64\t%z1, #0.0"},
    {0, VFP_S, 0x0eb50ac0, 0x0fbf0fff, "vcmpe%c.f32\t%y1, #0.0"},
    {0, VFP_D, 0x0eb50bc0, 0x0fbf0fff, "vcmpe%c.f64\t%z1, #0.0"},
    {0, VFP_D, 0x0eb70ac0, 0x0fbf0fd0, "vcvt%c.f64.f32\t%z1, %y0"},
    {0, VFP_D, 0x0eb70bc0, 0x0fbf0fd0, "vcvt%c.f32.f64\t%y1, %z0"},
    {0, FP16, 0x0eb20a40, 0x0fbf0f50, "vcvt%7?tb%c.f32.f16\t%y1, %y0"},
    {0, FP16, 0x0eb30a40, 0x0fbf0f50, "vcvt%7?tb%c.f16.f32\t%y1, %y0"},
    {0, VFP_S, 0x0eb80a40, 0x0fbf0f50, "vcvt%c.f32.%7?su32\t%y1, %y0"},
    {0, VFP_D, 0x0eb80b40, 0x0fbf0f50, "vcvt%c.f64.%7?su32\t%z1, %y0"},
    {0, VFP_S, 0x0ebc0a40, 0x0fbe0f50, "vcvt%7`r%c.%16?su32.f32\t%y1, %y0"},
    {0, VFP_D, 0x0ebc0b40, 0x0fbe0f50, "vcvt%7`r%c.%16?su32.f64\t%y1, %z0"},
    // Fixed point: 16 or 32 bits (bit 7) and the fraction bits (5, 0-3).
    {0, VFP3_S, 0x0eba0a40, 0x0fbe0f50, "vcvt%c.f32.%16?us%7?31%7?26\t%y1, %y1, #%5,0-3k"},
    {0, VFP3_S, 0x0ebe0a40, 0x0fbe0f50, "vcvt%c.%16?us%7?31%7?26.f32\t%y1, %y1, #%5,0-3k"},
    {0, VFP3_D, 0x0eba0b40, 0x0fbe0f50, "vcvt%c.f64.%16?us%7?31%7?26\t%z1, %z1, #%5,0-3k"},
    {0, VFP3_D, 0x0ebe0b40, 0x0fbe0f50, "vcvt%c.%16?us%7?31%7?26.f64\t%z1, %z1, #%5,0-3k"},
    {0, FP16_ARITH, 0x0eba0940, 0x0fbe0f50, "vcvt%c.f16.%16?us%7?31%7?26\t%y1, %y1, #%5,0-3k"},
    {0, FP16_ARITH, 0x0ebe0940, 0x0fbe0f50, "vcvt%c.%16?us%7?31%7?26.f16\t%y1, %y1, #%5,0-3k"},
    VFP3("vmla", 0x0e000000),
    VFP3("vmls", 0x0e000040),
    VFP3("vnmls", 0x0e100000),
    VFP3("vnmla", 0x0e100040),
    VFP3("vmul", 0x0e200000),
    VFP3("vnmul", 0x0e200040),
    VFP3("vadd", 0x0e300000),
    VFP3("vsub", 0x0e300040),
    VFP3("vdiv", 0x0e800000),
    VFP3_FMA("vfnms", 0x0e900000),
    VFP3_FMA("vfnma", 0x0e900040),
    VFP3_FMA("vfma", 0x0ea00000),
    VFP3_FMA("vfms", 0x0ea00040),

    // Advanced SIMD extensions in the coprocessor spaces 8, 12 and 13:
    // complex arithmetic, half-precision long multiply-accumulate, dot
    // products, BFloat16 and integer matrix multiply.
    {0, COMPLEX, 0xfc200800, 0xfe300f10, "vcmla.f16\t%12-15,22V, %16-19,7V, %0-3,5V, #%23-24o"},
    {0, COMPLEX, 0xfc300800, 0xfe300f10, "vcmla.f32\t%12-15,22V, %16-19,7V, %0-3,5V, #%23-24o"},
    {0, COMPLEX, 0xfc800800, 0xfeb00f10, "vcadd.f16\t%12-15,22V, %16-19,7V, %0-3,5V, #%24o"},
    {0, COMPLEX, 0xfc900800, 0xfeb00f10, "vcadd.f32\t%12-15,22V, %16-19,7V, %0-3,5V, #%24o"},
    {0, COMPLEX, 0xfe000800, 0xff800f10, "vcmla.f16\t%12-15,22V, %16-19,7V, %0-3D[%5d], #%20-21o"},
    {0, COMPLEX, 0xfe800800, 0xff800f10, "vcmla.f32\t%12-15,22V, %16-19,7V, %0-3,5D[0], #%20-21o"},
    {0, FP16FML, 0xfc200810, 0xff300f50, "vfm%23?sal.f16\t%12-15,22D, %y2, %y0"},
    {0, FP16FML, 0xfc200850, 0xff300f50, "vfm%23?sal.f16\t%12-15,22Q, %16-19,7D, %0-3,5D"},
    {0, FP16FML, 0xfe000810, 0xffa00f50, "vfm%20?sal.f16\t%12-15,22D, %y2, s%5,0-2d[%3d]"},
    {0, FP16FML, 0xfe000850, 0xffa00f50, "vfm%20?sal.f16\t%12-15,22Q, %16-19,7D, %0-2D[%3,5d]"},
    {0, DOTPROD, 0xfc200d00, 0xffb00f00, "v%4?usdot.%4?us8\t%12-15,22V, %16-19,7V, %0-3,5V"},
    {0, DOTPROD, 0xfe200d00, 0xffb00f00, "v%4?usdot.%4?us8\t%12-15,22V, %16-19,7V, %0-3D[%5d]"},
    {0, I8MM, 0xfca00d00, 0xffb00f10, "vusdot.s8\t%12-15,22V, %16-19,7V, %0-3,5V"},
    {0, I8MM, 0xfe800d00, 0xffb00f10, "vusdot.s8\t%12-15,22V, %16-19,7V, %0-3D[%5d]"},
    {0, I8MM, 0xfe800d10, 0xffb00f10, "vsudot.u8\t%12-15,22V, %16-19,7V, %0-3D[%5d]"},
    {0, BF16, 0xfc000d00, 0xffb00f10, "vdot.bf16\t%12-15,22V, %16-19,7V, %0-3,5V"},
    {0, BF16, 0xfe000d00, 0xffb00f10, "vdot.bf16\t%12-15,22V, %16-19,7V, %0-3D[%5d]"},
    {0, BF16, 0xfc000c40, 0xffb00f50, "vmmla.bf16\t%12-15,22Q, %16-19,7Q, %0-3,5Q"},
    {0, BF16, 0xfc300810, 0xffb00f10, "vfma%6?tb.bf16\t%12-15,22Q, %16-19,7Q, %0-3,5Q"},
    {0, BF16, 0xfe300810, 0xffb00f10, "vfma%6?tb.bf16\t%12-15,22Q, %16-19,7Q, %0-2D[%3,5d]"},
    {0, I8MM, 0xfc200c40, 0xffb00f40, "v%4?usmmla.%4?us8\t%12-15,22Q, %16-19,7Q, %0-3,5Q"},
    {0, I8MM, 0xfca00c40, 0xffb00f50, "vusmmla.s8\t%12-15,22Q, %16-19,7Q, %0-3,5Q"},

    // Armv8.2 half-precision floating point.
    {0, FP16_ARITH, 0x0d000900, 0x0f300f00, "vstr%c.16\t%y1, %A"},
    {0, FP16_ARITH, 0x0d100900, 0x0f300f00, "vldr%c.16\t%y1, %A"},
    {0, FP16_ARITH, 0x0e000910, 0x0ff00f7f, "vmov%c.f16\t%y2, %12-15r"},
    {0, FP16_ARITH, 0x0e100910, 0x0ff00f7f, "vmov%c.f16\t%12-15r, %y2"},
    {0, FP16_ARITH, 0x0eb00900, 0x0fb00ff0, "vmov%c.f16\t%y1, #%0-3,16-19E"},
    VFP2_HALF("vabs", 0x0eb000c0),
    VFP2_HALF("vneg", 0x0eb10040),
    VFP2_HALF("vsqrt", 0x0eb100c0),
    VFP2_HALF("vcmp", 0x0eb40040),
    VFP2_HALF("vcmpe", 0x0eb400c0),
    {0, FP16_ARITH, 0x0eb50940, 0x0fbf0fff, "vcmp%c.f16\t%y1, #0.0"},
    {0, FP16_ARITH, 0x0eb509c0, 0x0fbf0fff, "vcmpe%c.f16\t%y1, #0.0"},
    {0, FP16_ARITH, 0x0eb80940, 0x0fbf0f50, "vcvt%c.f16.%7?su32\t%y1, %y0"},
    {0, FP16_ARITH, 0x0ebc0940, 0x0fbe0f50, "vcvt%7`r%c.%16?su32.f16\t%y1, %y0"},
    {0, FP16_ARITH, 0x0eb60940, 0x0fbf0f50, "vrint%7?zr%c.f16\t%y1, %y0"},
    {0, FP16_ARITH, 0x0eb70940, 0x0fbf0fd0, "vrintx%c.f16\t%y1, %y0"},
    {0, FP16_ARITH, 0xfebc0940, 0xffbc0f50, "vcvt%16-17?mpna%u.%7?su32.f16\t%y1, %y0"},
    {0, FP16_ARITH, 0xfeb80940, 0xffbc0fd0, "vrint%16-17?mpna%u.f16\t%y1, %y0"},
    {0, FP16_ARITH, 0xfe000900, 0xff800f50, "vsel%20-21c%u.f16\t%y1, %y2, %y0"},
    {0, FP16_ARITH, 0xfe800900, 0xffb00f50, "vmaxnm%u.f16\t%y1, %y2, %y0"},
    {0, FP16_ARITH, 0xfe800940, 0xffb00f50, "vminnm%u.f16\t%y1, %y2, %y0"},

    {0, NONE, arm_marker_generic_start, 0, ""},
    {0, NONE, 0, 0, nullptr},
};

const coproc_opcode_row generic_coproc_opcode_table[] = {
    {0, V5DUAL, 0x0c400000, 0x0ff00000, "mcrr%c\tp%8-11d, #%4-7d, %12-15R, %16-19R, c%0-3d"},
    {0, V5DUAL, 0x0c500000, 0x0ff00000, "mrrc%c\tp%8-11d, #%4-7d, %12-15Ru, %16-19Ru, c%0-3d"},
    {0, V5, 0xfc400000, 0xfff00000, "mcrr2%b\tp%8-11d, #%4-7d, %12-15R, %16-19R, c%0-3d"},
    {0, V5, 0xfc500000, 0xfff00000, "mrrc2%b\tp%8-11d, #%4-7d, %12-15Ru, %16-19Ru, c%0-3d"},
    {0, V2, 0x0e000000, 0x0f000010,
     "cdp%c\tp%8-11d, #%20-23d, c%12-15d, c%16-19d, c%0-3d, #%5-7d"},
    {0, V5, 0xfe000000, 0xff000010,
     "cdp2%b\tp%8-11d, #%20-23d, c%12-15d, c%16-19d, c%0-3d, #%5-7d"},
    {0, V2, 0x0e000010, 0x0f100010, "mcr%c\tp%8-11d, #%21-23d, %12-15R, c%16-19d, c%0-3d, #%5-7d"},
    {0, V2, 0x0e10f010, 0x0f10f010, "mrc%c\tp%8-11d, #%21-23d, APSR_nzcv, c%16-19d, c%0-3d, #%5-7d"},
    {0, V2, 0x0e100010, 0x0f100010, "mrc%c\tp%8-11d, #%21-23d, %12-15r, c%16-19d, c%0-3d, #%5-7d"},
    {0, V5, 0xfe000010, 0xff100010, "mcr2%b\tp%8-11d, #%21-23d, %12-15R, c%16-19d, c%0-3d, #%5-7d"},
    {0, V5, 0xfe10f010, 0xff10f010, "mrc2%b\tp%8-11d, #%21-23d, APSR_nzcv, c%16-19d, c%0-3d, #%5-7d"},
    {0, V5, 0xfe100010, 0xff100010, "mrc2%b\tp%8-11d, #%21-23d, %12-15r, c%16-19d, c%0-3d, #%5-7d"},
    {0, V2, 0x0c000000, 0x0e100000, "stc%22'l%c\tp%8-11d, c%12-15d, %A"},
    {0, V2, 0x0c100000, 0x0e100000, "ldc%22'l%c\tp%8-11d, c%12-15d, %A"},
    {0, V5, 0xfc000000, 0xfe100000, "stc2%22'l%b\tp%8-11d, c%12-15d, %A"},
    {0, V5, 0xfc100000, 0xfe100000, "ldc2%22'l%b\tp%8-11d, c%12-15d, %A"},
    {0, NONE, 0, 0, nullptr},
};
