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
