// ARM disassembler: the MVE printer for the Armv8.1-M Mainline machine:
// row search with each instruction form's conflict rule, the IT-block and
// per-form unpredictable and undefined notes, the MVE escape dialect and
// the VPT/VPST block state that gives predicated instructions their
// "t"/"e" suffix.  The rows are in arm-mve-table.cc.
#include <cstdlib>

#include "disasm/arm-format.h"
#include "disasm/arm-mve.h"

// Block state that outlives a single call: arm_print_mve starts it after printing a VPT or VPST,
// the 'v' escape reads next_predicate to choose "t" or "e", and arm_advance_vpt_block steps it
// after each later instruction and clears it at the end. Suffixes therefore come out right only
// when instructions are printed in address order, one call each. All zero means no block is open.
vpt_block_state vpt_block = {};

namespace {

// Indexed by the plain integers that unpredictable_reason and arm_print_mve use, so the order of
// the strings is part of their contract. Inserting or moving an entry means renumbering those
// return values.
const char* const kUnpredictableReasons[] = {
    "mve instruction in it block",
    "condition bits, fca = 0 and fcb = 1",
    "use of r13 (sp)",
    "use of r15 (pc)",
    "start register block > r4",
    "start register block > r6",
    "use of r13 and write back",
    "same vector register used for destination and other operand",
    "use of offset scaled",
    "same general-purpose register used for both operands",
    "use of identical q registers and size = 1",
    "use of identical q registers and size = 2",
    "",
};

// Indexed by number from undefined_reason, and entry 1 also directly from shift_amount. Keep the
// positions when editing the texts.
const char* const kUndefinedReasons[] = {
    "illegal size",
    "size equals zero",
    "size equals two",
    "size equals three",
    "size <= 1",
    "size not equal to 0",
    "size not equal to 2",
    "size not equal to 3",
    "not unsigned and size = zero",
    "not unsigned and size = one",
    "not unsigned",
    "invalid imm6",
    "fsi = 0 and invalid imm6",
    "bad size with op2 = 2 and op1 = 0 or 1",
    "unsigned with op2 = 0 and op1 = 0 or 1",
    "op field equal 0 and bad cmode",
    "exchange and unsigned together",
    "",
};

// Negative so that it can't collide with index 0, which is a real reason in both tables.
constexpr int kNoReason = -1;

// Joins the split four-bit mask, with bit 22 on top of bits 13-15. The lowest set bit ends the
// block, and each bit above it says whether the predicate flips before the next instruction. Mask
// 6 (0110) is "te": bit 8 is clear, so the second instruction stays "t", bit 4 is set, so the
// third becomes "e", and bit 2 ends it.
uint64_t vpt_mask_of(uint64_t word) { return arm_bit(word, 22) << 3 | arm_bits(word, 13, 15); }
uint64_t size_of(uint64_t word) { return arm_bits(word, 20, 21); }
uint64_t rm_of(uint64_t word) { return word & 0xf; }
uint64_t rn_of(uint64_t word) { return arm_bits(word, 16, 19); }

bool is_vpt(uint32_t id) {
  return id == mve_vpt_fp_vector || id == mve_vpt_fp_scalar || id == mve_vpt_int_vector ||
         id == mve_vpt_uint_vector || id == mve_vpt_sint_vector || id == mve_vpt_int_scalar ||
         id == mve_vpt_uint_scalar || id == mve_vpt_sint_scalar;
}

// These shifts, like the lane moves below, are let through inside an IT block. arm_print_mve flags
// every other form there as unpredictable.
bool is_long_shift(uint32_t id) {
  return id == mve_lsll_imm || id == mve_lsll_reg || id == mve_lsrl_imm || id == mve_asrl_imm ||
         id == mve_asrl_reg;
}

bool is_lane_move(uint32_t id) {
  return id == mve_vmov_gp_to_lane || id == mve_vmov_lane_to_gp || id == mve_vmov2_gp_to_lanes ||
         id == mve_vmov2_lanes_to_gp;
}

// The number is built with its fourth bit even though MVE has only q0 to q7, so values of 8 and up
// stay visible to range tests such as those on register blocks.
uint64_t qd_of(uint64_t word) { return arm_bits(word, 13, 15) | arm_bit(word, 22) << 3; }
uint64_t qn_of(uint64_t word) { return arm_bits(word, 17, 19) | arm_bit(word, 7) << 3; }
uint64_t qm_of(uint64_t word) { return arm_bits(word, 1, 3) | arm_bit(word, 5) << 3; }

// Yields an index into kUnpredictableReasons: 2 for r13, 3 for r15, otherwise the same -1 as
// kNoReason.
int register_reason(uint64_t reg) { return reg == 13 ? 2 : reg == 15 ? 3 : -1; }

// Forms whose element size sits in bits 20-21 and can only be 0, 1 or 2. A value of 3 there is
// some other instruction, so conflicts turns the row away instead of printing a bad size.
bool has_size_conflict(uint32_t id) {
  switch (id) {
    case mve_vcadd_int: case mve_vhcadd: case mve_vqadd_scalar: case mve_vqsub_scalar:
    case mve_vhadd_scalar: case mve_vhsub_scalar: case mve_vshl_vector: case mve_vqshl_vector:
    case mve_vrshl_vector: case mve_vqrshl_vector: case mve_vabav: case mve_vbrsr:
    case mve_vidup: case mve_vddup: case mve_vmulh: case mve_vrmulh: case mve_vqdmladh:
    case mve_vqrdmladh: case mve_vqdmlsdh: case mve_vqrdmlsdh: case mve_vqdmlah: case mve_vqrdmlah:
    case mve_vqdmlash: case mve_vqrdmlash: case mve_vqdmulh_scalar: case mve_vqrdmulh_scalar:
    case mve_vmlas:
    case mve_vcmp_int_vector: case mve_vcmp_uint_vector: case mve_vcmp_sint_vector:
    case mve_vcmp_int_scalar: case mve_vcmp_uint_scalar: case mve_vcmp_sint_scalar:
    case mve_vadd_vector: case mve_vsub_vector: case mve_vmul_vector:
    case mve_vadd_scalar: case mve_vsub_scalar: case mve_vmul_scalar:
    case mve_vmax: case mve_vmin: case mve_vmla_scalar: case mve_vmull_int:
    case mve_vqadd_vector: case mve_vqsub_vector: case mve_vhadd_vector: case mve_vhsub_vector:
    case mve_vabd_vector:
      return true;
    default:
      return false;
  }
}

// Encodings that belong to another instruction although value and mask match.
bool conflicts(uint32_t id, uint64_t word) {
  // A zero mask has no end bit and so describes no block. Past that, each comparison kind gives up
  // the bit patterns that its neighbours in the same encoding space own.
  if (is_vpt(id)) {
    if (vpt_mask_of(word) == 0) return true;
    if (id == mve_vpt_fp_vector) return !arm_bit(word, 12) && arm_bit(word, 0);
    // With 13 in the Rm field the word is not a scalar comparison. In this space that value marks
    // VPST, whose fixed bits end in 0xd in arm_is_vpt_start.
    if (id == mve_vpt_fp_scalar) return rm_of(word) == 13;
    return size_of(word) == 3;
  }
  if (has_size_conflict(id)) return size_of(word) == 3;
  switch (id) {
    case mve_vpst: return vpt_mask_of(word) == 0;
    case mve_vcmp_fp_vector: return !arm_bit(word, 12) && arm_bit(word, 0);
    case mve_vcmp_fp_scalar: return rm_of(word) == 13;
    case mve_vldrw_imm: case mve_vstrb_imm: case mve_vstrh_imm: case mve_vstrw_imm:
      // Bit 24 puts the offset inside the brackets and bit 21 asks for write back. With both clear
      // the word is not one of these addressing forms.
      return !arm_bit(word, 24) && !arm_bit(word, 21);
    case mve_vldrb_widen: case mve_vldrh_widen:
      return !arm_bit(word, 24) && !arm_bit(word, 21);
    case mve_vstrb_narrow: case mve_vstrh_narrow:
      return arm_bits(word, 7, 8) == 3 || (!arm_bit(word, 24) && !arm_bit(word, 21));
    case mve_vmaxv: case mve_vminv: case mve_vaddv: case mve_vmovn:
      return arm_bits(word, 18, 19) == 3;
    case mve_vctp: return rn_of(word) == 15;
    case mve_vld2: case mve_vld4: case mve_vst2: case mve_vst4:
      return arm_bits(word, 7, 8) == 3;
    case mve_vmlaldav: case mve_vaddlv: case mve_vmlsldav: case mve_vrmlsldavh:
      // These bits name the odd register of a pair as value * 2 + 1, so 7 would be r15. The value
      // 6, giving r13, is kept and reported by unpredictable_reason.
      return arm_bits(word, 20, 22) == 7;
    case mve_vrmlaldavh: return arm_bits(word, 21, 22) == 3;
    case mve_vcvt_fp_fixed: case mve_vsli_imm: case mve_vsri_imm: case mve_vrshr_imm:
    case mve_vqshl_imm: case mve_vqshlu_imm:
      // The shift or fraction field has its element size marked by its highest set bit. With bits
      // 19-21 all clear no size is encoded, and the word belongs to another form.
      return arm_bits(word, 19, 21) == 0;
    // The register field is read as value * 2 + 1, so 7 would be r15 and is left to another row,
    // while 6 (r13) stays here with a note.
    case mve_viwdup: case mve_vdwdup: return size_of(word) == 3 || arm_bits(word, 1, 3) == 7;
    case mve_vshl_scalar: case mve_vrshl_scalar: case mve_vqshl_scalar: case mve_vqrshl_scalar:
    case mve_vqmovn: case mve_vqmovun: case mve_vmaxa: case mve_vmina: case mve_vmaxav:
    case mve_vminav:
      return arm_bits(word, 18, 19) == 3;
    // Only 1 (8-bit source) and 2 (16-bit source) are widening moves. This pairs with the next
    // case: a long shift whose amount is zero at those two sizes is rejected there, so it is
    // printed as a move and not as a shift by #0.
    case mve_vmovl: return arm_bits(word, 19, 20) == 0 || arm_bits(word, 19, 20) == 3;
    case mve_vshll_imm:
      return arm_bits(word, 16, 18) == 0 &&
             (arm_bits(word, 19, 20) == 1 || arm_bits(word, 19, 20) == 2);
    case mve_vorr_imm: case mve_vbic_imm:
      // The two immediate logic forms need bit 8 set and bits 8-11 below 12, which leaves 1, 3, 5,
      // 7, 9 and 11. element_size relies on exactly this set.
      return !arm_bit(word, 8) || arm_bits(word, 10, 11) == 3;
    case mve_vmvn_imm:
      // Bits 8-11 may be 0, 2, 4, 6, 8, 10, 12, 13 or 15. The first test removes the odd values
      // below 8, the second 9 and 11, the third 14.
      return (word & 0x900) == 0x100 || (word & 0xd00) == 0x900 || arm_bits(word, 8, 11) == 14;
    case mve_vshr_imm: case mve_vshl_imm: return arm_bits(word, 19, 21) == 0;
    // Bit 5 set is a move only when bits 8-11 are 14, the 64-bit form. Elsewhere the set bit
    // selects a different operation.
    case mve_vmov_imm: return arm_bit(word, 5) && arm_bits(word, 8, 11) != 14;
    case mve_lsll_imm: case mve_lsll_reg: case mve_lsrl_imm: case mve_asrl_imm:
    case mve_asrl_reg:
      return arm_bits(word, 9, 11) == 7;
    case mve_cset: case mve_csetm: return false;
    case mve_cinc: case mve_cinv: case mve_cneg:
      // The short aliases need both sources to be the same register, and neither r13 nor r15. With
      // Rn = Rm = 3 the word is a cinc. With both 15 it is turned away here and by csinc, which
      // leaves cset.
      return !(rn_of(word) == rm_of(word) && rn_of(word) != 15) || rm_of(word) == 13;
    case mve_csinc: case mve_csinv:
      // The mirror of the alias rule: whatever cinc, cinv, cset or csetm can express is refused
      // here, so the shorter name wins whichever row comes first in the table.
      return rm_of(word) == 13 || (rn_of(word) == 15 && rm_of(word) == 15) ||
             (rn_of(word) == rm_of(word) && rn_of(word) != 15);
    case mve_csneg: return rm_of(word) == 13 || rn_of(word) == rm_of(word);
    case mve_csel: return rm_of(word) == 13;
    default: return false;
  }
}

// Returns an index into kUnpredictableReasons or kNoReason. It reports only the first problem
// found, so the order of tests within a case decides which message is shown. The instruction is
// still printed, as these words decode but have no defined behaviour.
int unpredictable_reason(uint32_t id, uint64_t word) {
  switch (id) {
    case mve_vpt_fp_scalar: case mve_vcmp_fp_scalar:
      if (!arm_bit(word, 12) && arm_bit(word, 5)) return 1;
      // The r13 test is shared, but it only matters to the integer forms: conflicts has already
      // refused Rm = 13 for both floating-point scalar rows.
      [[fallthrough]];
    case mve_vpt_int_scalar: case mve_vpt_uint_scalar: case mve_vpt_sint_scalar:
    case mve_vcmp_int_scalar: case mve_vcmp_uint_scalar: case mve_vcmp_sint_scalar:
      return rm_of(word) == 13 ? 2 : kNoReason;
    case mve_vadd_scalar: case mve_vsub_scalar: case mve_vmul_scalar: case mve_vmla_scalar:
      return rm_of(word) == 13 ? 2 : rm_of(word) == 15 ? 3 : kNoReason;
    case mve_vctp: return rn_of(word) == 13 ? 2 : kNoReason;
    case mve_vmull_int: {
      const uint64_t qd = arm_bits(word, 13, 15), qn = arm_bits(word, 17, 19),
                     qm = arm_bits(word, 1, 3);
      // The widening multiply writes registers twice as wide as it reads, so at the 32-bit size a
      // destination equal to a source could be overwritten before it is fully read.
      return size_of(word) == 2 && (qd == qn || qd == qm) ? 11 : kNoReason;
    }
    case mve_vdup:
      return arm_bits(word, 12, 15) == 13 ? 2 : arm_bits(word, 12, 15) == 15 ? 3 : kNoReason;
    case mve_vldrw_imm: case mve_vstrb_imm: case mve_vstrh_imm: case mve_vstrw_imm:
    case mve_vldrb_imm: case mve_vldrh_imm:
      // r13 as a base is fine until it is also written back, so bit 21 is part of that test. r15
      // is wrong either way.
      return rn_of(word) == 15 ? 3 : (rn_of(word) == 13 && arm_bit(word, 21)) ? 6 : kNoReason;
    case mve_lsll_reg: case mve_asrl_reg:
    case mve_vmov_gp_to_lane: case mve_vmov_lane_to_gp:
      return register_reason(arm_bits(word, 12, 15));
    case mve_vmov2_gp_to_lanes: case mve_vmov2_lanes_to_gp: {
      const int rt = register_reason(rm_of(word)), rt2 = register_reason(rn_of(word));
      if (rt != kNoReason) return rt;
      if (rt2 != kNoReason) return rt2;
      // Two lanes read into one general register would leave its value undecided. The opposite
      // direction may name the same register twice, since it only reads it.
      return id == mve_vmov2_lanes_to_gp && rm_of(word) == rn_of(word) ? 9 : kNoReason;
    }
    case mve_vqadd_scalar: case mve_vqsub_scalar: case mve_vhadd_scalar: case mve_vhsub_scalar:
    case mve_vshl_scalar: case mve_vrshl_scalar: case mve_vqshl_scalar: case mve_vqrshl_scalar:
    case mve_vfma_scalar: case mve_vfmas: case mve_vmul_fp_scalar: case mve_vadd_fp_scalar:
    case mve_vsub_fp_scalar: case mve_vbrsr: case mve_vshlc: case mve_vqdmlah: case mve_vqrdmlah:
    case mve_vqdmlash: case mve_vqrdmlash: case mve_vqdmulh_scalar: case mve_vqrdmulh_scalar:
    case mve_vmlas:
      return register_reason(rm_of(word));
    case mve_vabav:
    // The across-vector reductions accumulate into Rda (bits 12-15).
    case mve_vmaxv: case mve_vminv: case mve_vmaxav: case mve_vminav: case mve_vaddv:
    case mve_vmaxnmv: case mve_vminnmv: case mve_vmaxnmav: case mve_vminnmav:
      return register_reason(arm_bits(word, 12, 15));
    // Word-sized dual multiplies must not overwrite Qm before they read it.
    case mve_vqdmladh: case mve_vqrdmladh: case mve_vqdmlsdh: case mve_vqrdmlsdh:
      return size_of(word) == 2 && qd_of(word) == qm_of(word) ? 11 : kNoReason;
    case mve_viwdup: case mve_vdwdup: return arm_bits(word, 1, 3) == 6 ? 2 : kNoReason;
    case mve_vldrb_gather: case mve_vldrh_gather: case mve_vldrw_gather: case mve_vldrd_gather:
    case mve_vstrb_scatter: case mve_vstrh_scatter: case mve_vstrw_scatter:
    case mve_vstrd_scatter: {
      const bool load = id == mve_vldrb_gather || id == mve_vldrh_gather ||
                        id == mve_vldrw_gather || id == mve_vldrd_gather;
      // Bytes have nothing to scale by, so the scaled-offset bit is meaningless in the byte forms.
      if ((id == mve_vldrb_gather || id == mve_vstrb_scatter) && arm_bit(word, 0)) return 8;
      // Only loads are affected: a gather that writes the vector holding its own offsets could
      // destroy them halfway. A scatter only reads both registers.
      if (load && qd_of(word) == qm_of(word)) return 7;
      return rn_of(word) == 15 ? 3 : kNoReason;
    }
    case mve_vldrw_vector_base: case mve_vldrd_vector_base:
      return qd_of(word) == qn_of(word) ? 7 : kNoReason;
    case mve_vld2: case mve_vld4: case mve_vst2: case mve_vst4: {
      const bool four = id == mve_vld4 || id == mve_vst4;
      if (rn_of(word) == 15) return 3;
      if (rn_of(word) == 13 && arm_bit(word, 21)) return 6;
      // The block must end at q7 or below: four registers can start no higher than q4, two no
      // higher than q6. register_block applies the same limits when it prints.
      if (four ? qd_of(word) > 4 : qd_of(word) > 6) return four ? 4 : 5;
      return kNoReason;
    }
    case mve_vmlaldav: case mve_vmlsldav: case mve_vrmlaldavh: case mve_vrmlsldavh:
    case mve_vaddlv:
      // 6 * 2 + 1 = 13, so this is the stack pointer as the high half of the register pair.
      return arm_bits(word, 20, 22) == 6 ? 2 : kNoReason;
    case mve_vqdmull_scalar:
      if (arm_bit(word, 28) && qd_of(word) == qn_of(word)) return 10;
      return register_reason(rm_of(word));
    case mve_vcmul: case mve_vqdmull_vector:
      return arm_bit(word, 28) && (qd_of(word) == qn_of(word) || qd_of(word) == qm_of(word))
                 ? 10 : kNoReason;
    case mve_vcadd_int: case mve_vhcadd:
      return size_of(word) == 2 && qd_of(word) == qm_of(word) ? 11 : kNoReason;
    case mve_vcadd_fp:
      return arm_bit(word, 20) && qd_of(word) == qm_of(word) ? 10 : kNoReason;
    case mve_vrev64: return qd_of(word) == qm_of(word) ? 7 : kNoReason;
    default: return kNoReason;
  }
}

// Returns an index into kUndefinedReasons or kNoReason. It is separate from the unpredictable
// check, and one instruction can carry both notes.
int undefined_reason(uint32_t id, uint64_t word) {
  switch (id) {
    case mve_vdup: return (arm_bit(word, 22) && arm_bit(word, 5)) ? 3 : kNoReason;
    case mve_vmov_vector: return (arm_bit(word, 5) || arm_bit(word, 22)) ? 17 : kNoReason;
    case mve_vcvt_fp_fixed:
      if (!arm_bit(word, 21)) return 11;
      // Bits 20-21 equal to 2 mean an imm6 of 32 to 47, which is allowed only for 32-bit elements.
      // Bit 9 clear selects the 16-bit types in conversion_types.
      return arm_bits(word, 20, 21) == 2 && !arm_bit(word, 9) ? 12 : kNoReason;
    case mve_vcvt_fp_int: case mve_vcvt_rounding: {
      const uint64_t size = arm_bits(word, 18, 19);
      // Sizes 0 and 3 are also the ones for which conversion_types has no table entry, so the
      // mnemonic loses its types and this note explains why.
      return size == 0 || size == 3 ? 0 : kNoReason;
    }
    case mve_vmladav: case mve_vmladav8: case mve_vmlaldav: case mve_vrmlaldavh:
      return arm_bit(word, 28) && arm_bit(word, 12) ? 16 : kNoReason;
    case mve_vrev16: return arm_bits(word, 18, 19) != 0 ? 5 : kNoReason;
    case mve_vrev32: return arm_bit(word, 19) ? 2 : kNoReason;
    case mve_vrev64: return arm_bits(word, 18, 19) == 3 ? 3 : kNoReason;
    case mve_vldrb_gather: {
      const uint64_t size = arm_bits(word, 7, 8);
      if (size == 3) return 0;
      // A byte loaded into a byte element has no room for sign extension, so only the unsigned
      // form (bit 28 set) exists. The halfword, word and doubleword loads below follow the same
      // rule at their own element size; stores are checked for size alone.
      return size == 0 && !arm_bit(word, 28) ? 8 : kNoReason;
    }
    case mve_vldrh_gather: case mve_vstrh_scatter: {
      const uint64_t size = arm_bits(word, 7, 8);
      if (size == 0) return 1;
      if (size == 3) return 3;
      return id == mve_vldrh_gather && size == 1 && !arm_bit(word, 28) ? 9 : kNoReason;
    }
    case mve_vstrb_scatter: return arm_bits(word, 7, 8) == 3 ? 3 : kNoReason;
    case mve_vldrw_gather: case mve_vstrw_scatter:
      if (arm_bits(word, 7, 8) != 2) return 6;
      return id == mve_vldrw_gather && !arm_bit(word, 28) ? 10 : kNoReason;
    case mve_vldrd_gather: case mve_vstrd_scatter:
      if (arm_bits(word, 7, 8) != 3) return 7;
      return id == mve_vldrd_gather && !arm_bit(word, 28) ? 10 : kNoReason;
    default: return kNoReason;
  }
}

// The seven-bit offset counts in units of the memory access size, and bit 23 clear makes it
// negative. A word load with field 5, bit 23 clear and bits 24 and 21 set prints as "[r3, #-20]!"
// for base r3. With only bit 21 set the offset follows the bracket, as post-indexing. A zero
// offset with bit 23 clear prints as "#-0", which keeps the encoding visible.
void contiguous_address(arm_template_printer& out, uint32_t id, uint64_t word) {
  unsigned scale = 1;
  if (id == mve_vldrh_imm || id == mve_vstrh_imm || id == mve_vldrh_widen ||
      id == mve_vstrh_narrow)
    scale = 2;
  if (id == mve_vldrw_imm || id == mve_vstrw_imm) scale = 4;
  const bool sized = id == mve_vldrb_widen || id == mve_vldrh_widen || id == mve_vstrb_narrow ||
                     id == mve_vstrh_narrow;
  const unsigned long offset = static_cast<unsigned long>((word & 0x7f) * scale);
  const char* sign = arm_bit(word, 23) ? "" : "-";
  out.text("[");
  // The widening and narrowing forms have only three bits for the base register, so bit 19 must
  // not be read as part of it.
  out.reg(sized ? arm_bits(word, 16, 18) : rn_of(word));
  if (arm_bit(word, 24)) {
    out.text(", ");
    out.print(style_immediate, "#%s%lu", sign, offset);
    out.text(arm_bit(word, 21) ? "]!" : "]");
  } else if (arm_bit(word, 21)) {
    out.text("], ");
    out.print(style_immediate, "#%s%lu", sign, offset);
  } else {
    out.text("]");
  }
}

// The comparison name code of %n.
unsigned comparison_code(uint32_t id, uint64_t word) {
  const unsigned b0 = unsigned(arm_bit(word, 0)), b5 = unsigned(arm_bit(word, 5)),
                 b7 = unsigned(arm_bit(word, 7)), b12 = unsigned(arm_bit(word, 12));
  switch (id) {
    case mve_vpt_fp_vector: case mve_vcmp_fp_vector: return b12 * 4 + b0 * 2 + b7;
    case mve_vpt_fp_scalar: case mve_vcmp_fp_scalar: return b12 * 4 + b5 * 2 + b7;
    case mve_vpt_uint_vector: case mve_vpt_uint_scalar: case mve_vcmp_uint_vector:
    case mve_vcmp_uint_scalar:
      return 2 + b7;
    case mve_vpt_sint_vector: case mve_vcmp_sint_vector: return 4 + b0 * 2 + b7;
    case mve_vpt_sint_scalar: case mve_vcmp_sint_scalar: return 4 + b5 * 2 + b7;
    default: return b7;
  }
}

// The conversion types of %s: "" where the row has none.
const char* conversion_types(uint32_t id, uint64_t word) {
  static const char* const fixed[8] = {"f16.s16", "s16.f16", "f16.u16", "u16.f16",
                                       "f32.s32", "s32.f32", "f32.u32", "u32.f32"};
  static const char* const to_int[2][4] = {{"f16.s16", "f16.u16", "s16.f16", "u16.f16"},
                                           {"f32.s32", "f32.u32", "s32.f32", "u32.f32"}};
  static const char* const rounding[4] = {"s16.f16", "u16.f16", "s32.f32", "u32.f32"};
  const uint64_t size = arm_bits(word, 18, 19);
  switch (id) {
    case mve_vcvt_fp_fixed:
      // Bit 9 picks the 32-bit half, bit 28 unsigned and bit 8 the direction. Bits 9 and 8 set
      // with bit 28 clear give 4 + 0 + 1 = 5, "s32.f32".
      return fixed[arm_bit(word, 9) * 4 + arm_bit(word, 28) * 2 + arm_bit(word, 8)];
    case mve_vcvt_fp_int:
      // The guard keeps the index in range: size 0 would wrap below zero in unsigned arithmetic
      // and size 3 would run off the table.
      return size == 1 || size == 2 ? to_int[size - 1][arm_bits(word, 7, 8)] : "";
    case mve_vcvt_half_single: return arm_bit(word, 28) ? "f32.f16" : "f16.f32";
    case mve_vcvt_rounding:
      return size == 1 || size == 2 ? rounding[arm_bit(word, 7) + 2 * (size - 1)] : "";
    default: return "";
  }
}

// Register block of vld2/vld4/vst2/vst4.
void register_block(arm_template_printer& out, uint32_t id, uint64_t word) {
  const bool four = id == mve_vld4 || id == mve_vst4;
  const long first = long(qd_of(word));
  // A block that would run past q7 is printed as a marker instead of a list with registers that
  // don't exist.
  if (first > (four ? 4 : 6)) {
    out.print(style_text, "<illegal reg q%ld>", first);
    return;
  }
  out.text("{");
  for (long i = 0; i < (four ? 4 : 2); ++i) {
    if (i != 0) out.text(", ");
    out.print(style_register, "q%ld", first + i);
  }
  out.text("}");
}

// Lane index of the single-lane vmov forms.
void lane_index(arm_template_printer& out, uint64_t word) {
  uint64_t index = 0, scale = 0;
  if (arm_bit(word, 22)) {
    index = arm_bits(word, 5, 6);
    scale = 4;
  } else if (arm_bit(word, 5)) {
    index = arm_bit(word, 6);
    scale = 2;
  } else if (arm_bits(word, 5, 6) == 0) {
    scale = 1;
  } else {
    out.text("<undefined index>");
    return;
  }
  out.print(style_immediate, "%lu",
            static_cast<unsigned long>(index + (arm_bit(word, 21) + arm_bit(word, 16) * 2) * scale));
}

// For these a one-bit size means 0 for 16 and 1 for 32. single_bit_float_size lists forms with the
// opposite meaning, so a form placed in the wrong set would print its sizes swapped.
bool one_bit_width(uint32_t id) {
  switch (id) {
    case mve_vqmovn: case mve_vqmovun: case mve_vqdmull_scalar: case mve_vqdmull_vector:
    case mve_vmovn: case mve_vmladav: case mve_vmlsdav: case mve_vmlaldav: case mve_vmlsldav:
    case mve_vcadd_fp: case mve_vcmla: case mve_vcmul:
      return true;
    default:
      return false;
  }
}

// Left and right shifts encode the amount from opposite ends of the same range, so shift_amount
// needs to know which one it has.
bool left_shift(uint32_t id) {
  return id == mve_vshl_imm || id == mve_vsli_imm || id == mve_vqshl_imm || id == mve_vqshlu_imm ||
         id == mve_vshll_imm;
}

bool shift_by_immediate(uint32_t id) {
  switch (id) {
    case mve_vshr_imm: case mve_vshl_imm: case mve_vshrn: case mve_vrshrn: case mve_vsli_imm:
    case mve_vsri_imm: case mve_vrshr_imm: case mve_vqshl_imm: case mve_vqshlu_imm:
    case mve_vshll_imm: case mve_vqrshrn: case mve_vqshrun: case mve_vqshrn: case mve_vqrshrun:
      return true;
    default:
      return false;
  }
}

// Here 0 means 32 and 1 means 16, the reverse of one_bit_width. element_size tests this set first.
bool single_bit_float_size(uint32_t id) {
  switch (id) {
    case mve_vfma_vector: case mve_vfms_vector: case mve_vfma_scalar: case mve_vfmas:
    case mve_vmul_fp_scalar: case mve_vadd_fp_scalar: case mve_vsub_fp_scalar: case mve_vmaxnm:
    case mve_vminnm: case mve_vabd_fp: case mve_vmaxnma: case mve_vminnma: case mve_vmaxnmv:
    case mve_vminnmv: case mve_vmaxnmav: case mve_vminnmav:
    case mve_vpt_fp_vector: case mve_vpt_fp_scalar: case mve_vcmp_fp_vector:
    case mve_vcmp_fp_scalar: case mve_vadd_fp: case mve_vsub_fp: case mve_vmul_fp:
      return true;
    default:
      return false;
  }
}

// Supplies the MVE letters to the shared template printer. arm_print_mve makes a new one for each
// instruction and must set id before run, since many letters print differently by form.
struct mve_dialect final : arm_dialect {
  uint32_t id = mve_none;

  void escape(arm_template_printer& out, char letter, const char*& p) override {
    // Indexed by the whole mask and written without the first instruction's implied "t". It must
    // agree with the stepping in arm_advance_vpt_block: mask 12 is "e" here, and there bit 8 flips
    // the second instruction to "e".
    static const char* const predicates[16] = {"",  "ttt", "tt", "tte", "t",  "tee", "te", "tet",
                                               "",  "eee", "ee", "eet", "e",  "ett", "et", "ete"};
    static const char* const comparisons[8] = {"eq", "ne", "cs", "hi", "ge", "lt", "gt", "le"};
    const uint64_t word = out.word;
    switch (letter) {
      case 'a':
        if (!arm_bit(word, 23)) out.text("-");
        break;
      case 'c':
        // The condition is in the upper four bits of it_state; outside an IT block nothing is
        // appended.
        if (it_state != 0)
          out.print(style_mnemonic, "%s", arm_condition_names[(it_state >> 4) & 0xf]);
        break;
      case 'd': contiguous_address(out, id, word); break;
      case 'i': out.print(style_mnemonic, "%s", predicates[vpt_mask_of(word)]); break;
      case 'j': {
        // The amount is split over two fields. Bits 12-14 = 2 and bits 6-7 = 1 give 2 * 4 + 1 = 9.
        // A shift by zero would be pointless, so zero stands for 32.
        const unsigned amount = unsigned(arm_bits(word, 12, 14) << 2 | arm_bits(word, 6, 7));
        out.print(style_immediate, "#%u", amount == 0 ? 32 : amount);
        break;
      }
      case 'n':
        out.print(style_sub_mnemonic, "%s", comparisons[comparison_code(id, word) & 7]);
        break;
      case 'u':
        // Reading a whole 32-bit lane needs no extension, so it gets no letter. The bits tested
        // for "s" are those that mark a byte or halfword lane in lane_index.
        if (id != mve_vmov_lane_to_gp)
          out.print(style_mnemonic, "%s", arm_bit(word, 28) ? "u" : "s");
        else if (arm_bit(word, 23))
          out.print(style_mnemonic, "u");
        else if (arm_bit(word, 5) || arm_bit(word, 6) || arm_bit(word, 22))
          out.print(style_mnemonic, "s");
        break;
      case 'm':
        if (id == mve_vcvt_rounding) {
          out.print(style_mnemonic, "%c", "anpm"[arm_bits(word, 8, 9)]);
        } else if (id == mve_vrint) {
          static const char* const letters[8] = {"n", "x", "a", "z", "", "m", "", "p"};
          out.print(style_mnemonic, "%s", letters[arm_bits(word, 7, 9)]);
        }
        break;
      case 'o':
        if (arm_bit(word, 0)) {
          out.text(", ");
          out.print(style_sub_mnemonic, "uxtw ");
          out.print(style_immediate, "#%lu",
                    static_cast<unsigned long>(arm_bit(word, 4) + arm_bit(word, 6) * 2));
        }
        break;
      case 's': out.print(style_mnemonic, "%s", conversion_types(id, word)); break;
      case 'B': register_block(out, id, word); break;
      case 'N': lane_index(out, word); break;
      case 'X':
        if (arm_bit(word, 12)) out.print(style_mnemonic, "x");
        break;
      case 'v':
        // Reads the state as the previous instruction left it. arm_print_mve steps the block only
        // after printing, so the suffix belongs to the current instruction.
        if (vpt_block.next_predicate == 1)
          out.print(style_mnemonic, "t");
        else if (vpt_block.next_predicate == 2)
          out.print(style_mnemonic, "e");
        break;
      case 'w':
        if (arm_bit(word, 21)) out.text("!");
        break;
      case 'T': out.print(style_mnemonic, "%s", arm_bit(word, 12) ? "t" : "b"); break;
      case 'E': arm_print_modified_immediate(out, word, true); break;
      // Letters come from the format table, not from the instruction word, so an unknown one is a
      // table mistake and no input bytes can lead here.
      default: std::abort();
    }
    (void)p;
  }

  void element_size(arm_template_printer& out, uint64_t value) {
    if (single_bit_float_size(id)) {
      if (value < 2) out.print(style_mnemonic, "%s", value == 0 ? "32" : "16");
      return;
    }
    if (one_bit_width(id)) {
      if (value < 2) out.print(style_mnemonic, "%s", value == 0 ? "16" : "32");
      return;
    }
    // From here on the meaning of value depends on the form. Several cases print nothing for a
    // value they don't know, so the size is simply missing from the mnemonic.
    switch (id) {
      case mve_vmov_gp_to_lane: case mve_vmov_lane_to_gp:
        if (value >= 8)
          out.print(style_mnemonic, "8");
        else if (value & 1)
          out.print(style_mnemonic, "16");
        else if (value == 0 || value == 4)
          out.print(style_mnemonic, "32");
        return;
      case mve_vdup:
        if (value < 3) out.print(style_mnemonic, "%s", value == 0 ? "32" : value == 1 ? "16" : "8");
        return;
      case mve_vmov_imm: {
        const char* name = nullptr;
        switch (value) {
          case 0: case 4: case 8: case 12: case 24: case 26: name = "i32"; break;
          case 16: case 20: name = "i16"; break;
          case 28: name = "i8"; break;
          case 29: name = "i64"; break;
          case 30: name = "f32"; break;
        }
        if (name != nullptr) out.print(style_mnemonic, "%s", name);
        return;
      }
      case mve_vshr_imm: case mve_vshl_imm: case mve_vsli_imm: case mve_vsri_imm:
      case mve_vrshr_imm: case mve_vqshl_imm: case mve_vqshlu_imm:
        // The highest set bit decides: 1 is 8-bit, 2 and 3 are 16-bit, 4 and up 32-bit. This is
        // the rule shift_amount applies to the full field.
        out.print(style_mnemonic, "%s", value == 1 ? "8" : value < 4 ? "16" : "32");
        return;
      case mve_vmovl: case mve_vshll_imm:
        if (value != 0) out.print(style_mnemonic, "%s", value == 1 ? "8" : "16");
        return;
      case mve_vmull_poly: out.print(style_mnemonic, "%s", value ? "p16" : "p8"); return;
      case mve_vorr_imm: case mve_vbic_imm: case mve_vmvn_imm: {
        const bool vmvn = id == mve_vmvn_imm;
        // The accepted values are those that conflicts lets through. The inverted move uses the
        // even ones plus 12 and 13, while vorr and vbic use the odd ones.
        const bool is32 = vmvn ? (value < 8 && value % 2 == 0) || value == 12 || value == 13
                               : value < 8 && value % 2 == 1;
        const bool is16 = vmvn ? value == 8 || value == 10 : value == 9 || value == 11;
        if (is32 || is16) out.print(style_mnemonic, "%s", is32 ? "32" : "16");
        return;
      }
      case mve_vpnot: case mve_vpsel: case mve_vshlc: return;
      case mve_vqrshrn: case mve_vqshrun: case mve_vqshrn: case mve_vqrshrun:
      case mve_vshrn: case mve_vrshrn:
        if (value != 0) out.print(style_mnemonic, "%s", value == 1 ? "16" : "32");
        return;
      case mve_vpst: return;
      default:
        if (value < 4)
          out.print(style_mnemonic, "%s", mve_size_names[value]);
        else
          out.text("<undef size>");
    }
  }

  // The highest set bit of the field gives the element size and the rest the amount. A field of 13
  // is 8-bit: a left shift is 13 - 8 = 5, a right shift 16 - 13 = 3. Left shifts thus run from 0
  // to size - 1 and right shifts from 1 to size. The long shift has one bit less in its field.
  void shift_amount(arm_template_printer& out, uint64_t word) {
    const unsigned imm = unsigned(arm_bits(word, 16, id == mve_vshll_imm ? 20 : 21));
    const unsigned size = imm < 16 ? 8 : imm < 32 ? 16 : 32;
    // Reached only by forms such as the narrowing shifts and vshll, since conflicts already drops
    // these values for the others. Returning early avoids a subtraction with no valid size.
    if (imm < 8) {
      out.print(style_text, "\t\tundefined instruction: %s", kUndefinedReasons[1]);
      out.print(style_immediate, "%u", 0u);
      return;
    }
    out.print(style_immediate, "%u", left_shift(id) ? imm - size : 2 * size - imm);
  }

  void convert(arm_template_printer& out, uint64_t value, unsigned width,
               const char*& p) override {
    switch (*p) {
      case 'r': out.reg(value); break;
      case 'S':
        if (value == 13 || value == 15)
          out.unpredictable = true;
        else
          out.reg(value);
        break;
      case 'Z':
        if (value == 13)
          out.unpredictable = true;
        else if (value == 15)
          out.print(style_register, "zr");
        else
          out.reg(value);
        break;
      // Register pairs are stored as half the even number: a field of 3 means r6 for the low half
      // and r7 for the high half.
      case 'l': out.reg(value * 2); break;
      case 'h': out.reg(value * 2 + 1); break;
      case 'Q':
        if (value & 8)
          out.print(style_text, "<illegal reg q%ld.5>", long(value));
        else
          out.print(style_register, "q%ld", long(value));
        break;
      case 'F': out.print(style_register, "s%ld", long(value)); break;
      case 'c': out.print(style_sub_mnemonic, "%s", arm_condition_names[value & 0xf]); break;
      // Conditions come in opposite pairs that differ in the lowest bit, so the flip turns eq (0)
      // into ne (1) and back. The aliases need this because they encode the inverse of the
      // condition they are written with.
      case 'C': out.print(style_sub_mnemonic, "%s", arm_condition_names[(value ^ 1) & 0xf]); break;
      case 'A':
        if (value == 1) out.print(style_mnemonic, "a");
        break;
      case 'I':
        if (value == 1) out.print(style_mnemonic, "i");
        break;
      case 'u':
        if (value < 4) out.print(style_immediate, "%c", "1248"[value]);
        break;
      case 'i': {
        // Takes the offset from the whole word, not from value, because the scale depends on the
        // form: 4 for the word base forms, 8 for the doubleword ones. The sign is not handled
        // here.
        unsigned long offset = out.word & 0x7f;
        if (id == mve_vldrw_vector_base || id == mve_vstrw_vector_base) offset *= 4;
        if (id == mve_vldrd_vector_base || id == mve_vstrd_vector_base) offset *= 8;
        out.print(style_immediate, "%lu", offset);
        break;
      }
      case 'o':
        // A one-bit rotation can only be 90 or 270; a wider field counts quarter turns, so 3 gives
        // 270.
        if (width == 1)
          out.print(style_immediate, "%s", value ? "270" : "90");
        else
          out.print(style_immediate, "%lu", static_cast<unsigned long>(value * 90));
        break;
      case 'x': out.print(style_immediate, "0x%08lx", static_cast<unsigned long>(value)); break;
      case 'k': out.print(style_immediate, "%lu", static_cast<unsigned long>(64 - value)); break;
      case 'd':
        if (shift_by_immediate(id)) {
          shift_amount(out, out.word);
        } else if (id == mve_vshlc) {
          out.print(style_immediate, "%lu", static_cast<unsigned long>(value == 0 ? 32 : value));
        } else {
          out.print(out.base, "%ld", long(value));
          // Remembered so that arm_print_mve can add the number in hexadecimal at the end of the
          // line when it is above 32 or below -16.
          out.comment_value = int64_t(value);
        }
        break;
      case 's': element_size(out, value); break;
      default: std::abort();
    }
  }
};

}  // namespace

// Recognizes VPT and VPST from the raw word without the opcode table. It repeats the exclusions
// from conflicts for the vector compare forms, so changes to those rules should be made in both
// places. A zero mask is refused first, which mark_inside_vpt_block depends on.
bool arm_is_vpt_start(uint64_t word) {
  if (vpt_mask_of(word) == 0) return false;
  const uint64_t a = word & 0xefb10f50, b = word & 0xff811f51, c = word & 0xff811f50;
  return (a == 0xee310f00 && (word & 0x1001) != 1) || a == 0xee310f40 || b == 0xfe010f00 ||
         (b == 0xfe010f01 && arm_bits(word, 20, 21) != 3) || c == 0xfe011f00 ||
         c == 0xfe010f40 || c == 0xfe011f40 || (word & 0xffbf1fff) == 0xfe310f4d;
}

// Needs a non-zero mask. The first predicated instruction is always "t", so the predicate starts
// at 1. The count follows from the lowest set bit: mask 8 covers one instruction, 12 two, 6 three,
// and any odd mask four.
void mark_inside_vpt_block(uint64_t word) {
  const uint64_t mask = vpt_mask_of(word);
  vpt_block.active = true;
  vpt_block.next_predicate = 1;
  vpt_block.mask = mask;
  vpt_block.insn_index = 0;
  vpt_block.num_pred_insn = mask == 8 ? 1 : (mask & 7) == 4 ? 2 : (mask & 3) == 2 ? 3 : 4;
}

// Called once for each instruction printed inside the block. With mask 12: after the first
// instruction the index is 1 and bit 8 is set, so the predicate flips to "e"; after the second the
// index reaches the count of 2 and the state is cleared.
void arm_advance_vpt_block() {
  vpt_block.insn_index += 1;
  // Tested before the mask is read, because the end bit itself is also set in the mask and would
  // otherwise count as one more flip.
  if (vpt_block.insn_index >= vpt_block.num_pred_insn) {
    vpt_block = {};
    return;
  }
  static const uint64_t next_bit[4] = {8, 4, 2, 0};
  const uint64_t bit = next_bit[vpt_block.insn_index - 1];
  if (bit == 0) {
    vpt_block.next_predicate = 0;
  } else if (vpt_block.mask & bit) {
    vpt_block.next_predicate = vpt_block.next_predicate == 1 ? 2 : 1;
  }
}

// Returns false, with nothing printed and the block state untouched, when no row fits. Otherwise
// it prints the instruction, then the notes, then updates the block state.
bool arm_print_mve(qel_vma address, disassemble_info* info, uint64_t word) {
  for (const mve_opcode_row* row = mve_opcode_table; row->format != nullptr; ++row) {
    // The first row that passes wins, so table order matters wherever conflicts doesn't separate
    // two forms. No output is produced until a row has been chosen.
    if ((word & row->mask) != row->value || conflicts(row->mve_op, word)) continue;
    // A register vorr of one register twice is printed by the vmov row.
    if (row->mve_op == mve_vorr_vector && arm_bits(word, 1, 3) == arm_bits(word, 17, 19)) continue;
    int unpredictable = kNoReason;
    // Inside an IT block this reason replaces the per-form check, so only one unpredictable note
    // is ever shown.
    if (it_state != 0 && !is_long_shift(row->mve_op) && !is_lane_move(row->mve_op))
      unpredictable = 0;
    else
      unpredictable = unpredictable_reason(row->mve_op, word);
    const int undefined = undefined_reason(row->mve_op, word);

    arm_template_printer out(info, address, word);
    mve_dialect dialect;
    dialect.id = row->mve_op;
    out.run(row->format, dialect);
    if (out.comment_value > 32 || out.comment_value < -16)
      out.print(style_comment_start, "\t@ 0x%lx", static_cast<unsigned long>(out.comment_value));
    // A flag raised by a register letter while printing counts only if no named reason was found
    // earlier.
    if (unpredictable == kNoReason && out.unpredictable) unpredictable = 12;
    if (unpredictable != kNoReason)
      out.print(style_comment_start, "%s: %s", "\t@ <UNPREDICTABLE>",
                kUnpredictableReasons[unpredictable]);
    if (undefined != kNoReason)
      out.print(style_text, "\t\tundefined instruction: %s", kUndefinedReasons[undefined]);

    // Done after printing, so a VPT never counts as part of its own block. Inside an open block
    // another VPT or VPST starts nothing new and uses up one slot like any other instruction. In
    // an IT block no new block is opened.
    if (arm_is_vpt_start(word) && !vpt_block.active && it_state == 0)
      mark_inside_vpt_block(word);
    else if (vpt_block.active)
      arm_advance_vpt_block();
    return true;
  }
  return false;
}
