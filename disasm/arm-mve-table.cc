// ARM disassembler: the MVE table for the Armv8.1-M Mainline machine,
// one instruction form a row with its identifier; VPT rows precede the
// VCMP rows they share encodings with (a VPT needs a non-zero mask).
#include "disasm/arm-mve.h"

namespace {

constexpr arm_isa_features MVE = arm_core2(0x100000), MVE_FP = arm_core2(0x200000),
                           V81M = arm_core2(0x8000);

}  // namespace

#define QDNM "\t%13-15,22Q, %17-19,7Q, %1-3,5Q"
#define QDNR "\t%13-15,22Q, %17-19,7Q, %0-3S"
#define QDM "\t%13-15,22Q, %1-3,5Q"
#define GATHER "\t%13-15,22Q, [%16-19r, %1-3,5Q%o]"
#define VECTOR_BASE "\t%13-15,22Q, [%17-19,7Q, #%a%0-6i]%w"
#define DAV "\t%13-15l, %17-19,7Q, %1-3Q"
#define LDAV "\t%13-15l, %20-22h, %17-19,7Q, %1-3Q"

const mve_opcode_row mve_opcode_table[] = {
    {MVE, mve_vpst, 0xfe310f4d, 0xffbf1fff, "vpst%i"},
    {MVE_FP, mve_vpt_fp_vector, 0xee310f00, 0xefb10f50, "vpt%i.f%28s\t%n, %17-19Q, %1-3,5Q"},
    {MVE_FP, mve_vpt_fp_scalar, 0xee310f40, 0xefb10f50, "vpt%i.f%28s\t%n, %17-19Q, %0-3r"},
    {MVE, mve_vpt_int_vector, 0xfe010f00, 0xff811f51, "vpt%i.i%20-21s\t%n, %17-19Q, %1-3,5Q"},
    {MVE, mve_vpt_uint_vector, 0xfe010f01, 0xff811f51, "vpt%i.u%20-21s\t%n, %17-19Q, %1-3,5Q"},
    {MVE, mve_vpt_sint_vector, 0xfe011f00, 0xff811f50, "vpt%i.s%20-21s\t%n, %17-19Q, %1-3,5Q"},
    {MVE, mve_vpt_int_scalar, 0xfe010f40, 0xff811f70, "vpt%i.i%20-21s\t%n, %17-19Q, %0-3r"},
    {MVE, mve_vpt_uint_scalar, 0xfe010f60, 0xff811f70, "vpt%i.u%20-21s\t%n, %17-19Q, %0-3r"},
    {MVE, mve_vpt_sint_scalar, 0xfe011f40, 0xff811f50, "vpt%i.s%20-21s\t%n, %17-19Q, %0-3r"},
    {MVE_FP, mve_vcmp_fp_vector, 0xee310f00, 0xeff1ef50, "vcmp%v.f%28s\t%n, %17-19Q, %1-3,5Q"},
    {MVE_FP, mve_vcmp_fp_scalar, 0xee310f40, 0xeff1ef50, "vcmp%v.f%28s\t%n, %17-19Q, %0-3r"},
    {MVE, mve_vcmp_int_vector, 0xfe010f00, 0xffc1ff51, "vcmp%v.i%20-21s\t%n, %17-19Q, %1-3,5Q"},
    {MVE, mve_vcmp_uint_vector, 0xfe010f01, 0xffc1ff51, "vcmp%v.u%20-21s\t%n, %17-19Q, %1-3,5Q"},
    {MVE, mve_vcmp_sint_vector, 0xfe011f00, 0xffc1ff50, "vcmp%v.s%20-21s\t%n, %17-19Q, %1-3,5Q"},
    {MVE, mve_vcmp_int_scalar, 0xfe010f40, 0xffc1ff70, "vcmp%v.i%20-21s\t%n, %17-19Q, %0-3r"},
    {MVE, mve_vcmp_uint_scalar, 0xfe010f60, 0xffc1ff70, "vcmp%v.u%20-21s\t%n, %17-19Q, %0-3r"},
    {MVE, mve_vcmp_sint_scalar, 0xfe011f40, 0xffc1ff50, "vcmp%v.s%20-21s\t%n, %17-19Q, %0-3r"},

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
