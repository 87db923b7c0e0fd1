// ARM disassembler: the MVE table for the Armv8.1-M Mainline machine,
// one instruction form a row with its identifier; VPT rows precede the
// VCMP rows they share encodings with (a VPT needs a non-zero mask).
#include "disasm/arm-mve.h"

namespace {

// Maps MVE instruction words to the templates that arm_template_printer::run expands. A row holds
// the features it requires, an identifier, a pattern value, the mask of bits that must equal that
// value, and the text. The macros hold operand lists shared by several rows, and adjacent string
// literals join a mnemonic to its operands at compile time. Rows overlap and some have identical
// patterns, so row order and the identifier matter as well as value and mask. The conditional
// selects from cset to csel ask for V81M rather than MVE, so they do not depend on the vector
// feature.
constexpr arm_isa_features MVE = arm_core2(0x100000), MVE_FP = arm_core2(0x200000),
                           V81M = arm_core2(0x8000);

}  // namespace

// Destination and two vector sources. Each register number is split: three adjacent bits give its
// low part and a lone bit (22, 7 or 5) adds 8. For the vadd word 0xef242846 the Q conversion
// receives 1, 2 and 3, and bits 20-21 give the size value 2. That row's mask, 0xff811f51, leaves
// exactly these register and size bits open, so a row using this macro must not use bits 5, 7 or
// 22 to tell opcodes apart. The leading tab also moves run from the mnemonic style to the text
// style.
#define QDNM "\t%13-15,22Q, %17-19,7Q, %1-3,5Q"
// The last operand is one contiguous four-bit field handed to S, so a word ending in 0x45 passes 5
// with width 4. Bit 5 is therefore not part of a register here and belongs to the opcode: the rows
// using this macro have masks ending in 0x70, which fix bits 4-6 and leave bits 0-3 open. The
// vqadd and vhadd scalar rows, 0xee000f60 and 0xee000f40, differ in bit 5 alone. Using QDNM for
// such a row would print that opcode bit as 8 added to a vector number.
#define QDNR "\t%13-15,22Q, %17-19,7Q, %0-3S"
// Leaves out the operand at bits 17-19 and 7, which frees those bits for other uses. The vcls and
// vclz rows differ only in bit 7, so their mask 0xffb31fd1 fixes it, and their size comes from
// bits 18-19. The shift rows append ", #%16-21d" to this macro, reading a count from bits that
// would overlap a middle register. The text must therefore end right after the last operand, with
// no separator or closing character, so that a row can add its own tail by literal concatenation.
#define QDM "\t%13-15,22Q, %1-3,5Q"
// Reads the same bits as QDNM but prints the register from bits 1-3 and 5 before the one from bits
// 17-19 and 7. The vector shifts need this because their assembler syntax names the vector being
// shifted first and the vector of shift counts last. For the vshl word 0xef242446 the Q conversion
// receives 1, 3 and 2, where QDNM would give 1, 2 and 3. Swapping the two macros still yields
// plausible output, with value and count exchanged, so check the operand order when adding a shift
// row.
#define QMN "\t%13-15,22Q, %1-3,5Q, %17-19,7Q"
// The base is a general register taking all of bits 16-19, so the masks of these rows leave bit 16
// open. The vldrb word 0xec914e06 passes 2 to Q, 1 to r and 3 to the second Q. Bit 7 belongs to
// the size field "%7-8s" in the mnemonic and is no register bit here. "%o" has no bit field, so
// run sends it to the dialect's escape, while the "%12o" of the vcadd rows goes to convert: one
// letter, two handlers. It stands before the bracket, so its output stays inside the address.
#define GATHER "\t%13-15,22Q, [%16-19r, %1-3,5Q%o]"
// The base is a vector, so its number comes from bits 17-19 and 7, and bit 16 is fixed by the mask
// 0xff111f00. The offset field is bits 0-6, a raw value from 0 to 127, which is why bit 7 can
// still serve the register: a word ending in 0x84 gives an offset field of 4 and adds 8 to the
// base number. "%a" sits between '#' and the number so that its output comes directly before the
// digits, and "%w" follows the closing bracket. Both are escapes, so run passes them no field
// value.
#define VECTOR_BASE "\t%13-15,22Q, [%17-19,7Q, #%a%0-6i]%w"
// The last vector has only three bits because bit 5 feeds "%5A" in the mnemonic. For 0xeef42e26, l
// receives 1, the two Q fields receive 2 and 3, and A receives 1; reading "%1-3,5Q" instead would
// turn that 3 into 11. The destination also has three bits, since the masks fix bit 22. Rows that
// print "%16s" leave bit 16 open, while the mve_vmladav8 and mve_vmlsdav8 rows fix it and spell
// out the 8. A new row has to keep its mask and its suffix in step in the same way.
#define DAV "\t%13-15l, %17-19,7Q, %1-3Q"
// Adds a second destination field, bits 20-22, handed to h, next to the one handed to l. These
// rows leave bits 20-22 open, so they also cover the DAV encodings: 0xeef00e00 satisfies the
// mve_vmlaldav pattern too, with 7 in the h field. The DAV rows come earlier in the table, and a
// search that takes the first match depends on that order. The vaddlv row writes out the same l
// and h fields itself because it has a single vector operand, and its mask fixes bits 16-19.
#define LDAV "\t%13-15l, %20-22h, %17-19,7Q, %1-3Q"

// Keep a narrower pattern ahead of the wider one that contains it: vmovl also fixes bits 16-18 and
// precedes vshll, and cset precedes cinc. Order cannot settle everything. The vorr and vmov vector
// rows have the same value and mask, as do cinc and csinc, and the vpnot word 0xfe310f4d also fits
// the earlier vpst row; telling these apart takes a test beyond value and mask, for which the
// identifier names the form. The last row has a null template and a zero mask that fits any word,
// so a scan must check for the end before matching.
const mve_opcode_row mve_opcode_table[] = {
    {MVE, mve_vpst, 0xfe310f4d, 0xffbf1fff, "vpst%i"},
    {MVE_FP, mve_vpt_fp_vector, 0xee310f00, 0xefb10f50, "vpt%i.f%28s\t%n, %17-19Q, %1-3,5Q"},
    {MVE_FP, mve_vpt_fp_scalar, 0xee310f40, 0xefb10f50, "vpt%i.f%28s\t%n, %17-19Q, %0-3Z"},
    {MVE, mve_vpt_int_vector, 0xfe010f00, 0xff811f51, "vpt%i.i%20-21s\t%n, %17-19Q, %1-3,5Q"},
    {MVE, mve_vpt_uint_vector, 0xfe010f01, 0xff811f51, "vpt%i.u%20-21s\t%n, %17-19Q, %1-3,5Q"},
    {MVE, mve_vpt_sint_vector, 0xfe011f00, 0xff811f50, "vpt%i.s%20-21s\t%n, %17-19Q, %1-3,5Q"},
    {MVE, mve_vpt_int_scalar, 0xfe010f40, 0xff811f70, "vpt%i.i%20-21s\t%n, %17-19Q, %0-3Z"},
    {MVE, mve_vpt_uint_scalar, 0xfe010f60, 0xff811f70, "vpt%i.u%20-21s\t%n, %17-19Q, %0-3Z"},
    {MVE, mve_vpt_sint_scalar, 0xfe011f40, 0xff811f50, "vpt%i.s%20-21s\t%n, %17-19Q, %0-3Z"},
    {MVE_FP, mve_vcmp_fp_vector, 0xee310f00, 0xeff1ef50, "vcmp%v.f%28s\t%n, %17-19Q, %1-3,5Q"},
    {MVE_FP, mve_vcmp_fp_scalar, 0xee310f40, 0xeff1ef50, "vcmp%v.f%28s\t%n, %17-19Q, %0-3Z"},
    {MVE, mve_vcmp_int_vector, 0xfe010f00, 0xffc1ff51, "vcmp%v.i%20-21s\t%n, %17-19Q, %1-3,5Q"},
    {MVE, mve_vcmp_uint_vector, 0xfe010f01, 0xffc1ff51, "vcmp%v.u%20-21s\t%n, %17-19Q, %1-3,5Q"},
    {MVE, mve_vcmp_sint_vector, 0xfe011f00, 0xffc1ff50, "vcmp%v.s%20-21s\t%n, %17-19Q, %1-3,5Q"},
    {MVE, mve_vcmp_int_scalar, 0xfe010f40, 0xffc1ff70, "vcmp%v.i%20-21s\t%n, %17-19Q, %0-3Z"},
    {MVE, mve_vcmp_uint_scalar, 0xfe010f60, 0xffc1ff70, "vcmp%v.u%20-21s\t%n, %17-19Q, %0-3Z"},
    {MVE, mve_vcmp_sint_scalar, 0xfe011f40, 0xffc1ff50, "vcmp%v.s%20-21s\t%n, %17-19Q, %0-3Z"},

    // Lane moves between general registers and vector lanes.
    {MVE, mve_vmov_gp_to_lane, 0xee000b10, 0xff900f1f,
     "vmov%c.%5-6,21-22s\t%17-19,7Q[%N], %12-15r"},
    {MVE, mve_vmov_lane_to_gp, 0xee100b10, 0xff100f1f,
     "vmov%c.%u%5-6,21-22s\t%12-15r, %17-19,7Q[%N]"},
    {MVE, mve_vmov2_gp_to_lanes, 0xec100f00, 0xfff01ff0,
     "vmov%c\t%13-15Q[2], %13-15Q[0], %0-3r, %16-19r"},
    {MVE, mve_vmov2_gp_to_lanes, 0xec100f10, 0xfff01ff0,
     "vmov%c\t%13-15Q[3], %13-15Q[1], %0-3r, %16-19r"},
    {MVE, mve_vmov2_lanes_to_gp, 0xec000f00, 0xfff01ff0,
     "vmov%c\t%0-3r, %16-19r, %13-15Q[2], %13-15Q[0]"},
    {MVE, mve_vmov2_lanes_to_gp, 0xec000f10, 0xfff01ff0,
     "vmov%c\t%0-3r, %16-19r, %13-15Q[3], %13-15Q[1]"},

    // Gathers and scatters: a register base with vector offsets, or a
    // vector of addresses with an immediate offset.
    {MVE, mve_vldrb_gather, 0xec900e00, 0xefb01e50, "vldrb%v.%u%7-8s" GATHER},
    {MVE, mve_vldrh_gather, 0xec900e10, 0xefb01e50, "vldrh%v.%u%7-8s" GATHER},
    {MVE, mve_vldrw_gather, 0xec900e40, 0xefb01e50, "vldrw%v.%u%7-8s" GATHER},
    {MVE, mve_vldrd_gather, 0xec900e50, 0xefb01e50, "vldrd%v.%u%7-8s" GATHER},
    {MVE, mve_vstrb_scatter, 0xec800e00, 0xffb01e50, "vstrb%v.%7-8s" GATHER},
    {MVE, mve_vstrh_scatter, 0xec800e10, 0xffb01e50, "vstrh%v.%7-8s" GATHER},
    {MVE, mve_vstrw_scatter, 0xec800e40, 0xffb01e50, "vstrw%v.%7-8s" GATHER},
    {MVE, mve_vstrd_scatter, 0xec800e50, 0xffb01e50, "vstrd%v.%7-8s" GATHER},
    {MVE, mve_vldrw_vector_base, 0xfd101e00, 0xff111f00, "vldrw%v.u32" VECTOR_BASE},
    {MVE, mve_vldrd_vector_base, 0xfd101f00, 0xff111f00, "vldrd%v.u64" VECTOR_BASE},
    {MVE, mve_vstrw_vector_base, 0xfd001e00, 0xff111f00, "vstrw%v.32" VECTOR_BASE},
    {MVE, mve_vstrd_vector_base, 0xfd001f00, 0xff111f00, "vstrd%v.64" VECTOR_BASE},

    // Interleaving loads and stores of two and four registers.
    {MVE, mve_vld2, 0xfc901e00, 0xff901e5f, "vld2%5d%v.%7-8s\t%B, [%16-19r]%w"},
    {MVE, mve_vld4, 0xfc901e01, 0xff901e1f, "vld4%5-6d%v.%7-8s\t%B, [%16-19r]%w"},
    {MVE, mve_vst2, 0xfc801e00, 0xff901e5f, "vst2%5d%v.%7-8s\t%B, [%16-19r]%w"},
    {MVE, mve_vst4, 0xfc801e01, 0xff901e1f, "vst4%5-6d%v.%7-8s\t%B, [%16-19r]%w"},

    // Multiply-accumulate and add-long reductions; the forms without
    // exchange take their short names.
    {MVE, mve_vmladav, 0xeef00e00, 0xeff01f51, "vmlav%5A%v.%u%16s" DAV},
    {MVE, mve_vmladav, 0xeef01e00, 0xeff01f51, "vmladav%5A%X%v.%u%16s" DAV},
    {MVE, mve_vmladav8, 0xeef00f00, 0xeff11f51, "vmlav%5A%v.%u8" DAV},
    {MVE, mve_vmladav8, 0xeef01f00, 0xeff11f51, "vmladav%5A%X%v.%u8" DAV},
    {MVE, mve_vmlsdav, 0xeef00e01, 0xfff00f51, "vmlsdav%5A%X%v.s%16s" DAV},
    {MVE, mve_vmlsdav8, 0xfef00e01, 0xfff10f51, "vmlsdav%5A%X%v.s8" DAV},
    {MVE, mve_vmlaldav, 0xee800e00, 0xef801f51, "vmlalv%5A%v.%u%16s" LDAV},
    {MVE, mve_vmlaldav, 0xee801e00, 0xef801f51, "vmlaldav%5A%X%v.%u%16s" LDAV},
    {MVE, mve_vmlsldav, 0xee800e01, 0xff800f51, "vmlsldav%5A%X%v.s%16s" LDAV},
    {MVE, mve_vrmlaldavh, 0xee800f00, 0xef811f51, "vrmlalvh%5A%v.%u32" LDAV},
    {MVE, mve_vrmlaldavh, 0xee801f00, 0xef811f51, "vrmlaldavh%5A%X%v.%u32" LDAV},
    {MVE, mve_vrmlsldavh, 0xfe800e01, 0xff810f51, "vrmlsldavh%5A%X%v.s32" LDAV},
    {MVE, mve_vaddlv, 0xee890f00, 0xef8f1f51, "vaddlv%5A%v.%u32\t%13-15l, %20-22h, %1-3Q"},

    // Conversions.
    {MVE_FP, mve_vcvt_fp_int, 0xffb30640, 0xffb31e51, "vcvt%v.%s" QDM},
    {MVE_FP, mve_vcvt_rounding, 0xffb30040, 0xffb31c51, "vcvt%m%v.%s" QDM},
    {MVE_FP, mve_vcvt_fp_fixed, 0xef800c50, 0xef801cd1, "vcvt%v.%s" QDM ", #%16-21k"},
    {MVE_FP, mve_vcvt_half_single, 0xee3f0e01, 0xefbf0fd1, "vcvt%T%v.%s" QDM},

    // Complex arithmetic.
    {MVE_FP, mve_vcmul, 0xee300e00, 0xefb10f50, "vcmul%v.f%28s" QDNM ", #%0,12o"},
    {MVE, mve_vcadd_int, 0xfe000f00, 0xff810f51, "vcadd%v.i%20-21s" QDNM ", #%12o"},
    {MVE, mve_vhcadd, 0xee000f00, 0xff810f51, "vhcadd%v.s%20-21s" QDNM ", #%12o"},
    {MVE_FP, mve_vcadd_fp, 0xfc800840, 0xfea11f51, "vcadd%v.f%20s" QDNM ", #%24o"},
    {MVE_FP, mve_vcmla, 0xfc200840, 0xfe211f51, "vcmla%v.f%20s" QDNM ", #%23-24o"},

    // Saturating and halving arithmetic with a scalar; element reversal.
    {MVE, mve_vqadd_scalar, 0xee000f60, 0xef811f70, "vqadd%v.%u%20-21s" QDNR},
    {MVE, mve_vqsub_scalar, 0xee001f60, 0xef811f70, "vqsub%v.%u%20-21s" QDNR},
    {MVE, mve_vhadd_scalar, 0xee000f40, 0xef811f70, "vhadd%v.%u%20-21s" QDNR},
    {MVE, mve_vhsub_scalar, 0xee001f40, 0xef811f70, "vhsub%v.%u%20-21s" QDNR},
    {MVE, mve_vrev64, 0xffb00040, 0xffb31fd1, "vrev64%v.%18-19s" QDM},
    {MVE, mve_vrev32, 0xffb000c0, 0xffb31fd1, "vrev32%v.%18-19s" QDM},
    {MVE, mve_vrev16, 0xffb00140, 0xffb31fd1, "vrev16%v.%18-19s" QDM},

    // Shifts by an immediate, by a vector and by a general register.
    {MVE, mve_vsli_imm, 0xff800550, 0xff801fd1, "vsli%v.%19-21s" QDM ", #%16-21d"},
    {MVE, mve_vsri_imm, 0xff800450, 0xff801fd1, "vsri%v.%19-21s" QDM ", #%16-21d"},
    {MVE, mve_vrshr_imm, 0xef800250, 0xef801fd1, "vrshr%v.%u%19-21s" QDM ", #%16-21d"},
    {MVE, mve_vqshl_imm, 0xef800750, 0xef801fd1, "vqshl%v.%u%19-21s" QDM ", #%16-21d"},
    {MVE, mve_vqshlu_imm, 0xff800650, 0xff801fd1, "vqshlu%v.s%19-21s" QDM ", #%16-21d"},
    {MVE, mve_vshl_vector, 0xef000440, 0xef811f51, "vshl%v.%u%20-21s" QMN},
    {MVE, mve_vqshl_vector, 0xef000450, 0xef811f51, "vqshl%v.%u%20-21s" QMN},
    {MVE, mve_vrshl_vector, 0xef000540, 0xef811f51, "vrshl%v.%u%20-21s" QMN},
    {MVE, mve_vqrshl_vector, 0xef000550, 0xef811f51, "vqrshl%v.%u%20-21s" QMN},
    {MVE, mve_vshl_scalar, 0xee311e60, 0xefb31ff0, "vshl%v.%u%18-19s\t%13-15,22Q, %0-3r"},
    {MVE, mve_vrshl_scalar, 0xee311ee0, 0xefb31ff0, "vrshl%v.%u%18-19s\t%13-15,22Q, %0-3r"},
    {MVE, mve_vqshl_scalar, 0xee331e60, 0xefb31ff0, "vqshl%v.%u%18-19s\t%13-15,22Q, %0-3r"},
    {MVE, mve_vqrshl_scalar, 0xee331ee0, 0xefb31ff0, "vqrshl%v.%u%18-19s\t%13-15,22Q, %0-3r"},
    {MVE, mve_vshlc, 0xeea00fc0, 0xffa01ff0, "vshlc%v\t%13-15,22Q, %0-3r, #%16-20d"},
    {MVE, mve_vmovl, 0xeea00f40, 0xefa70fd1, "vmovl%T%v.%u%19-20s" QDM},
    {MVE, mve_vshll_imm, 0xeea00f40, 0xefa00fd1, "vshll%T%v.%u%19-20s" QDM ", #%16-20d"},
    {MVE, mve_vqmovn, 0xee330e01, 0xefb30fd1, "vqmovn%T%v.%u%18-19s" QDM},
    {MVE, mve_vqmovun, 0xee310e81, 0xffb30fd1, "vqmovun%T%v.s%18-19s" QDM},
    {MVE, mve_vqrshrn, 0xee800f41, 0xef800fd1, "vqrshrn%T%v.%u%19-20s" QDM ", #%16-21d"},
    {MVE, mve_vqshrun, 0xee800fc0, 0xff800fd1, "vqshrun%T%v.s%19-20s" QDM ", #%16-21d"},

    // More integer arithmetic: carries, absolute-difference accumulation,
    // bit reversal, wrapping and incrementing duplicates, high halves.
    {MVE, mve_vrhadd, 0xef000140, 0xef811f51, "vrhadd%v.%u%20-21s" QDNM},
    {MVE, mve_vadc, 0xee300f00, 0xffb10f51, "vadc%12I%v.i32" QDNM},
    {MVE, mve_vsbc, 0xfe300f00, 0xffb10f51, "vsbc%12I%v.i32" QDNM},
    {MVE, mve_vabav, 0xee800f01, 0xef810f51, "vabav%v.%u%20-21s\t%12-15r, %17-19,7Q, %1-3,5Q"},
    {MVE, mve_vbrsr, 0xfe011e60, 0xff811f70, "vbrsr%v.%20-21s" QDNR},
    {MVE, mve_viwdup, 0xee010f60, 0xff811f70, "viwdup%v.u%20-21s\t%13-15,22Q, %17-19l, %1-3h, #%0,7u"},
    {MVE, mve_vdwdup, 0xee011f60, 0xff811f70, "vdwdup%v.u%20-21s\t%13-15,22Q, %17-19l, %1-3h, #%0,7u"},
    {MVE, mve_vidup, 0xee010f6e, 0xff811f7e, "vidup%v.u%20-21s\t%13-15,22Q, %17-19l, #%0,7u"},
    {MVE, mve_vddup, 0xee011f6e, 0xff811f7e, "vddup%v.u%20-21s\t%13-15,22Q, %17-19l, #%0,7u"},
    {MVE, mve_vqdmulh_vector, 0xef000b40, 0xff811f51, "vqdmulh%v.s%20-21s" QDNM},
    {MVE, mve_vqrdmulh_vector, 0xff000b40, 0xff811f51, "vqrdmulh%v.s%20-21s" QDNM},
    {MVE, mve_vmulh, 0xee010e01, 0xef811f51, "vmulh%v.%u%20-21s" QDNM},
    {MVE, mve_vrmulh, 0xee011e01, 0xef811f51, "vrmulh%v.%u%20-21s" QDNM},
    {MVE, mve_vmull_poly, 0xee310e00, 0xefb10f51, "vmull%T%v.%28s" QDNM},
    {MVE, mve_vcls, 0xffb00440, 0xffb31fd1, "vcls%v.s%18-19s" QDM},
    {MVE, mve_vclz, 0xffb004c0, 0xffb31fd1, "vclz%v.i%18-19s" QDM},
    {MVE, mve_vqabs, 0xffb00740, 0xffb31fd1, "vqabs%v.s%18-19s" QDM},
    {MVE, mve_vqneg, 0xffb007c0, 0xffb31fd1, "vqneg%v.s%18-19s" QDM},
    {MVE, mve_vpnot, 0xfe310f4d, 0xffffffff, "vpnot%v"},
    {MVE, mve_vpsel, 0xfe310f01, 0xffb11f51, "vpsel%v" QDNM},
    {MVE, mve_vorr_imm, 0xef800050, 0xefb810f0, "vorr%v.i%8-11s\t%13-15,22Q, %E"},
    {MVE, mve_vbic_imm, 0xef800070, 0xefb810f0, "vbic%v.i%8-11s\t%13-15,22Q, %E"},
    {MVE, mve_vmvn_imm, 0xef800070, 0xefb810f0, "vmvn%v.i%8-11s\t%13-15,22Q, %E"},

    // Saturating doubling multiplies: long, dual, accumulating by a scalar.
    {MVE, mve_vqdmull_scalar, 0xee300f60, 0xefb10f70, "vqdmull%T%v.s%28s" QDNR},
    {MVE, mve_vqdmull_vector, 0xee300f01, 0xefb10f51, "vqdmull%T%v.s%28s" QDNM},
    {MVE, mve_vqdmladh, 0xee000e00, 0xff810f51, "vqdmladh%X%v.s%20-21s" QDNM},
    {MVE, mve_vqrdmladh, 0xee000e01, 0xff810f51, "vqrdmladh%X%v.s%20-21s" QDNM},
    {MVE, mve_vqdmlsdh, 0xfe000e00, 0xff810f51, "vqdmlsdh%X%v.s%20-21s" QDNM},
    {MVE, mve_vqrdmlsdh, 0xfe000e01, 0xff810f51, "vqrdmlsdh%X%v.s%20-21s" QDNM},
    {MVE, mve_vqdmlah, 0xee000e60, 0xff811f70, "vqdmlah%v.s%20-21s" QDNR},
    {MVE, mve_vqrdmlah, 0xee000e40, 0xff811f70, "vqrdmlah%v.s%20-21s" QDNR},
    {MVE, mve_vqdmlash, 0xee001e60, 0xff811f70, "vqdmlash%v.s%20-21s" QDNR},
    {MVE, mve_vqrdmlash, 0xee001e40, 0xff811f70, "vqrdmlash%v.s%20-21s" QDNR},
    {MVE, mve_vqdmulh_scalar, 0xee010e60, 0xff811f70, "vqdmulh%v.s%20-21s" QDNR},
    {MVE, mve_vqrdmulh_scalar, 0xfe010e60, 0xff811f70, "vqrdmulh%v.s%20-21s" QDNR},
    {MVE, mve_vmul_scalar, 0xee011e60, 0xff811f70, "vmul%v.i%20-21s" QDNR},
    {MVE, mve_vmlas, 0xee011e40, 0xef811f70, "vmlas%v.i%20-21s" QDNR},
    {MVE, mve_vqshrn, 0xee800f40, 0xef800fd1, "vqshrn%T%v.%u%19-20s" QDM ", #%16-21d"},
    {MVE, mve_vqrshrun, 0xfe800fc0, 0xff800fd1, "vqrshrun%T%v.s%19-20s" QDM ", #%16-21d"},

    // Absolute maxima and minima, across-vector forms.
    {MVE, mve_vmaxa, 0xee330e81, 0xffb31fd1, "vmaxa%v.s%18-19s" QDM},
    {MVE, mve_vmina, 0xee331e81, 0xffb31fd1, "vmina%v.s%18-19s" QDM},
    {MVE_FP, mve_vmaxnma, 0xee3f0e81, 0xefbf1fd1, "vmaxnma%v.f%28s" QDM},
    {MVE_FP, mve_vminnma, 0xee3f1e81, 0xefbf1fd1, "vminnma%v.f%28s" QDM},
    {MVE, mve_vmaxav, 0xeee00f00, 0xfff30fd1, "vmaxav%v.s%18-19s\t%12-15r, %1-3,5Q"},
    {MVE, mve_vminav, 0xeee00f80, 0xfff30fd1, "vminav%v.s%18-19s\t%12-15r, %1-3,5Q"},
    {MVE_FP, mve_vmaxnmv, 0xeeee0f00, 0xefff0fd1, "vmaxnmv%v.f%28s\t%12-15r, %1-3,5Q"},
    {MVE_FP, mve_vminnmv, 0xeeee0f80, 0xefff0fd1, "vminnmv%v.f%28s\t%12-15r, %1-3,5Q"},
    {MVE_FP, mve_vmaxnmav, 0xeeec0f00, 0xefff0fd1, "vmaxnmav%v.f%28s\t%12-15r, %1-3,5Q"},
    {MVE_FP, mve_vminnmav, 0xeeec0f80, 0xefff0fd1, "vminnmav%v.f%28s\t%12-15r, %1-3,5Q"},

    // More floating point.
    {MVE_FP, mve_vrint, 0xffb20440, 0xffb31c51, "vrint%m%v.f%18-19s" QDM},
    {MVE_FP, mve_vfma_vector, 0xef000c50, 0xffa11f51, "vfma%v.f%20s" QDNM},
    {MVE_FP, mve_vfms_vector, 0xef200c50, 0xffa11f51, "vfms%v.f%20s" QDNM},
    {MVE_FP, mve_vfma_scalar, 0xee310e40, 0xefb11f70, "vfma%v.f%28s" QDNR},
    {MVE_FP, mve_vfmas, 0xee311e40, 0xefb11f70, "vfmas%v.f%28s" QDNR},
    {MVE_FP, mve_vmul_fp_scalar, 0xee310e60, 0xefb11f70, "vmul%v.f%28s" QDNR},
    {MVE_FP, mve_vadd_fp_scalar, 0xee300f40, 0xefb11f70, "vadd%v.f%28s" QDNR},
    {MVE_FP, mve_vsub_fp_scalar, 0xee301f40, 0xefb11f70, "vsub%v.f%28s" QDNR},
    {MVE_FP, mve_vmaxnm, 0xff000f50, 0xffa11f51, "vmaxnm%v.f%20s" QDNM},
    {MVE_FP, mve_vminnm, 0xff200f50, 0xffa11f51, "vminnm%v.f%20s" QDNM},
    {MVE_FP, mve_vabd_fp, 0xff200d40, 0xffa11f51, "vabd%v.f%20s" QDNM},

    // Vector arithmetic and logic.
    {MVE, mve_vadd_vector, 0xef000840, 0xff811f51, "vadd%v.i%20-21s" QDNM},
    {MVE, mve_vsub_vector, 0xff000840, 0xff811f51, "vsub%v.i%20-21s" QDNM},
    {MVE, mve_vmul_vector, 0xef000950, 0xff811f51, "vmul%v.i%20-21s" QDNM},
    {MVE, mve_vmla_scalar, 0xee010e40, 0xef811f70, "vmla%v.i%20-21s" QDNR},
    {MVE, mve_vadd_scalar, 0xee010f40, 0xff811f70, "vadd%v.i%20-21s" QDNR},
    {MVE, mve_vsub_scalar, 0xee011f40, 0xff811f70, "vsub%v.i%20-21s" QDNR},
    {MVE_FP, mve_vadd_fp, 0xef000d40, 0xffa11f51, "vadd%v.f%20s" QDNM},
    {MVE_FP, mve_vsub_fp, 0xef200d40, 0xffa11f51, "vsub%v.f%20s" QDNM},
    {MVE_FP, mve_vmul_fp, 0xff000d50, 0xffa11f51, "vmul%v.f%20s" QDNM},
    {MVE, mve_vmull_int, 0xee010e00, 0xef810f51, "vmull%T%v.%u%20-21s" QDNM},
    {MVE, mve_vqadd_vector, 0xef000050, 0xef811f51, "vqadd%v.%u%20-21s" QDNM},
    {MVE, mve_vqsub_vector, 0xef000250, 0xef811f51, "vqsub%v.%u%20-21s" QDNM},
    {MVE, mve_vhadd_vector, 0xef000040, 0xef811f51, "vhadd%v.%u%20-21s" QDNM},
    {MVE, mve_vhsub_vector, 0xef000240, 0xef811f51, "vhsub%v.%u%20-21s" QDNM},
    {MVE, mve_vabd_vector, 0xef000740, 0xef811f51, "vabd%v.%u%20-21s" QDNM},
    {MVE, mve_vmovn, 0xfe310e81, 0xffb30fd1, "vmovn%T%v.i%18-19s" QDM},
    {MVE, mve_vmax, 0xef000640, 0xef811f51, "vmax%v.%u%20-21s" QDNM},
    {MVE, mve_vmin, 0xef000650, 0xef811f51, "vmin%v.%u%20-21s" QDNM},
    {MVE, mve_vand, 0xef000150, 0xffb11f51, "vand%v" QDNM},
    {MVE, mve_vbic_vector, 0xef100150, 0xffb11f51, "vbic%v" QDNM},
    {MVE, mve_vorr_vector, 0xef200150, 0xffb11f51, "vorr%v" QDNM},
    {MVE, mve_vmov_vector, 0xef200150, 0xffb11f51, "vmov%v" QDM},
    {MVE, mve_vorn, 0xef300150, 0xffb11f51, "vorn%v" QDNM},
    {MVE, mve_veor, 0xff000150, 0xffb11f51, "veor%v" QDNM},
    {MVE, mve_vabs, 0xffb10340, 0xffb31fd1, "vabs%v.s%18-19s" QDM},
    {MVE, mve_vneg, 0xffb103c0, 0xffb31fd1, "vneg%v.s%18-19s" QDM},
    {MVE_FP, mve_vabs_fp, 0xffb10740, 0xffb31fd1, "vabs%v.f%18-19s" QDM},
    {MVE_FP, mve_vneg_fp, 0xffb107c0, 0xffb31fd1, "vneg%v.f%18-19s" QDM},
    {MVE, mve_vmvn_vector, 0xffb005c0, 0xffbf1fd1, "vmvn%v" QDM},

    // Contiguous loads and stores with an immediate offset.
    {MVE, mve_vldrb_imm, 0xec101e00, 0xfe101f80, "vldrb%v.u8\t%13-15,22Q, %d"},
    {MVE, mve_vldrh_imm, 0xec101e80, 0xfe101f80, "vldrh%v.u16\t%13-15,22Q, %d"},
    {MVE, mve_vldrw_imm, 0xec101f00, 0xfe101f80, "vldrw%v.u32\t%13-15,22Q, %d"},
    {MVE, mve_vstrb_imm, 0xec001e00, 0xfe101f80, "vstrb%v.8\t%13-15,22Q, %d"},
    {MVE, mve_vstrh_imm, 0xec001e80, 0xfe101f80, "vstrh%v.16\t%13-15,22Q, %d"},
    {MVE, mve_vstrw_imm, 0xec001f00, 0xfe101f80, "vstrw%v.32\t%13-15,22Q, %d"},

    {MVE, mve_vldrb_widen, 0xec100e00, 0xee581e00, "vldrb%v.%u%7-8s\t%13-15,22Q, %d"},
    {MVE, mve_vldrh_widen, 0xec180f00, 0xee581f80, "vldrh%v.%u32\t%13-15,22Q, %d"},
    {MVE, mve_vstrb_narrow, 0xec000e00, 0xfe581e00, "vstrb%v.%7-8s\t%13-15,22Q, %d"},
    {MVE, mve_vstrh_narrow, 0xec080f00, 0xfe581f80, "vstrh%v.32\t%13-15,22Q, %d"},

    // Reductions and tail predication.
    {MVE, mve_vmaxv, 0xeee20f00, 0xeff30fd1, "vmaxv%v.%u%18-19s\t%12-15r, %1-3,5Q"},
    {MVE, mve_vminv, 0xeee20f80, 0xeff30fd1, "vminv%v.%u%18-19s\t%12-15r, %1-3,5Q"},
    {MVE, mve_vaddv, 0xeef10f00, 0xeff30fd1, "vaddv%5A%v.%u%18-19s\t%12-15r, %1-3Q"},
    {MVE, mve_vctp, 0xf000e801, 0xffc0ffff, "vctp%v.%20-21s\t%16-19r"},

    // Duplicates, immediates and shifts by an immediate.
    {MVE, mve_vdup, 0xeea00b10, 0xffb10f5f, "vdup%v.%5,22s\t%17-19,7Q, %12-15r"},
    {MVE, mve_vmov_imm, 0xef800050, 0xefb810d0, "vmov%v.%5,8-11s\t%13-15,22Q, %E"},
    {MVE, mve_vshr_imm, 0xef800050, 0xef801fd1, "vshr%v.%u%19-21s" QDM ", #%16-21d"},
    {MVE, mve_vshrn, 0xee800fc1, 0xff800fd1, "vshrn%T%v.i%19-20s" QDM ", #%16-21d"},
    {MVE, mve_vrshrn, 0xfe800fc1, 0xff800fd1, "vrshrn%T%v.i%19-20s" QDM ", #%16-21d"},
    {MVE, mve_vshl_imm, 0xef800550, 0xff801fd1, "vshl%v.i%19-21s" QDM ", #%16-21d"},

    // Scalar long shifts and conditional selects.
    {MVE, mve_lsll_imm, 0xea50010f, 0xfff1813f, "lsll%c\t%17-19l, %9-11h, %j"},
    {MVE, mve_lsrl_imm, 0xea50011f, 0xfff1813f, "lsrl%c\t%17-19l, %9-11h, %j"},
    {MVE, mve_asrl_imm, 0xea50012f, 0xfff1813f, "asrl%c\t%17-19l, %9-11h, %j"},
    {MVE, mve_lsll_reg, 0xea50010d, 0xfff101ff, "lsll%c\t%17-19l, %9-11h, %12-15S"},
    {MVE, mve_asrl_reg, 0xea50012d, 0xfff101ff, "asrl%c\t%17-19l, %9-11h, %12-15S"},
    {V81M, mve_cset, 0xea5f900f, 0xfffff00f, "cset\t%8-11S, %4-7C"},
    {V81M, mve_csetm, 0xea5fa00f, 0xfffff00f, "csetm\t%8-11S, %4-7C"},
    {V81M, mve_cinc, 0xea509000, 0xfff0f000, "cinc\t%8-11S, %16-19Z, %4-7C"},
    {V81M, mve_cinv, 0xea50a000, 0xfff0f000, "cinv\t%8-11S, %16-19Z, %4-7C"},
    {V81M, mve_cneg, 0xea50b000, 0xfff0f000, "cneg\t%8-11S, %16-19Z, %4-7C"},
    {V81M, mve_csinc, 0xea509000, 0xfff0f000, "csinc\t%8-11S, %16-19Z, %0-3Z, %4-7c"},
    {V81M, mve_csinv, 0xea50a000, 0xfff0f000, "csinv\t%8-11S, %16-19Z, %0-3Z, %4-7c"},
    {V81M, mve_csneg, 0xea50b000, 0xfff0f000, "csneg\t%8-11S, %16-19Z, %0-3Z, %4-7c"},
    {V81M, mve_csel, 0xea508000, 0xfff0f000, "csel\t%8-11S, %16-19Z, %0-3Z, %4-7c"},
    {{0, 0, 0, 0}, mve_none, 0, 0, nullptr},
};
