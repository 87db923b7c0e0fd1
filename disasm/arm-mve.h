// ARM disassembler: MVE instruction form identifiers (they select each
// form's conflict, unpredictable and undefined rules and the meaning of
// several escapes), the VPT block state and the MVE table.
#pragma once

#include <cstdint>

#include "disasm/arm-tables.h"

enum mve_instruction : uint32_t {
  mve_vpst,
  mve_vpt_fp_vector,
  mve_vpt_fp_scalar,
  mve_vpt_int_vector,
  mve_vpt_uint_vector,
  mve_vpt_sint_vector,
  mve_vpt_int_scalar,
  mve_vpt_uint_scalar,
  mve_vpt_sint_scalar,
  mve_vcmp_fp_vector,
  mve_vcmp_fp_scalar,
  mve_vcmp_int_vector,
  mve_vcmp_uint_vector,
  mve_vcmp_sint_vector,
  mve_vcmp_int_scalar,
  mve_vcmp_uint_scalar,
  mve_vcmp_sint_scalar,
  mve_vadd_vector,
  mve_vsub_vector,
  mve_vmul_vector,
  mve_vadd_scalar,
  mve_vsub_scalar,
  mve_vmul_scalar,
  mve_vadd_fp,
  mve_vsub_fp,
  mve_vmul_fp,
  mve_vmax,
  mve_vmin,
  mve_vand,
  mve_vbic_vector,
  mve_vorr_vector,
  mve_vmov_vector,
  mve_vorn,
  mve_veor,
  mve_vabs,
  mve_vneg,
  mve_vabs_fp,
  mve_vneg_fp,
  mve_vmvn_vector,
  mve_vldrb_imm,
  mve_vldrh_imm,
  mve_vldrw_imm,
  mve_vstrb_imm,
  mve_vstrh_imm,
  mve_vstrw_imm,
  mve_vldrb_widen,
  mve_vldrh_widen,
  mve_vstrb_narrow,
  mve_vstrh_narrow,
  mve_vmla_scalar,
  mve_vmaxv,
  mve_vminv,
  mve_vaddv,
  mve_vctp,
  mve_vmull_int,
  mve_vshrn,
  mve_vrshrn,
  mve_vqadd_vector,
  mve_vqsub_vector,
  mve_vhadd_vector,
  mve_vhsub_vector,
  mve_vabd_vector,
  mve_vmovn,
  mve_vdup,
  mve_vmov_imm,
  mve_vshr_imm,
  mve_vshl_imm,
  mve_lsll_imm,
  mve_lsll_reg,
  mve_lsrl_imm,
  mve_asrl_imm,
  mve_asrl_reg,
  mve_cset,
  mve_csetm,
  mve_cinc,
  mve_cinv,
  mve_cneg,
  mve_csinc,
  mve_csinv,
  mve_csneg,
  mve_csel,
  mve_vmov_gp_to_lane,
  mve_vmov_lane_to_gp,
  mve_vmov2_gp_to_lanes,
  mve_vmov2_lanes_to_gp,
  mve_vldrb_gather,
  mve_vldrh_gather,
  mve_vldrw_gather,
  mve_vldrd_gather,
  mve_vstrb_scatter,
  mve_vstrh_scatter,
  mve_vstrw_scatter,
  mve_vstrd_scatter,
  mve_vldrw_vector_base,
  mve_vldrd_vector_base,
  mve_vstrw_vector_base,
  mve_vstrd_vector_base,
  mve_vld2,
  mve_vld4,
  mve_vst2,
  mve_vst4,
  mve_vmladav,
  mve_vmladav8,
  mve_vmlsdav,
  mve_vmlsdav8,
  mve_vmlaldav,
  mve_vmlsldav,
  mve_vrmlaldavh,
  mve_vrmlsldavh,
  mve_vaddlv,
  mve_vcvt_fp_int,
  mve_vcvt_rounding,
  mve_vcvt_fp_fixed,
  mve_vcvt_half_single,
  mve_vcmul,
  mve_vcadd_int,
  mve_vhcadd,
  mve_vcadd_fp,
  mve_vcmla,
  mve_vqadd_scalar,
  mve_vqsub_scalar,
  mve_vhadd_scalar,
  mve_vhsub_scalar,
  mve_vrev64,
  mve_vrev32,
  mve_vrev16,
  mve_none = 220,
};

struct vpt_block_state {
  bool active;
  uint32_t next_predicate;  // 0 none, 1 then, 2 else
  uint64_t mask;
  uint64_t insn_index;
  uint64_t num_pred_insn;
};

extern vpt_block_state vpt_block;
extern const mve_opcode_row mve_opcode_table[];

bool arm_is_vpt_start(uint64_t word);
void mark_inside_vpt_block(uint64_t word);
void arm_advance_vpt_block();

class arm_template_printer;
// "#%.7g" of an Advanced SIMD floating-point immediate and its comment.
void arm_print_simd_float_immediate(arm_template_printer& out, uint64_t imm8);
// The modified immediate (cmode, op, imm8) of Advanced SIMD and MVE words;
// MVE takes imm8's top bit from bit 28 and prints 32-bit values unsigned.
void arm_print_modified_immediate(arm_template_printer& out, uint64_t word, bool mve);
