// AArch64 operand constraints: whether a decoded instruction's operands fit
// one of its entry's qualifier sequences and the general rules of their
// kinds (ranges, reserved extensions, list lengths, stack-pointer use).
#include <cassert>

#include "disasm/aarch64-opc.h"

namespace {

// Decides whether an instruction's operands are legal for its opcode entry.
// aarch64_match_operands_constraint runs the checks from general to specific: the tied register, a
// matching qualifier sequence, each operand's own rules through operand_general_constraint_met_p,
// and last the stack-pointer requirement. The matched qualifiers are written into the instruction
// before the operand rules run, because those rules read them. The first failure stops the work
// and is recorded through set_error, where a null detail pointer means the caller wants only the
// yes or no.
void set_error(aarch64_operand_error* d, aarch64_operand_error_kind kind, int idx,
               const char* msg) {
  if (d == nullptr) return;
  d->kind = kind;
  d->index = idx;
  d->error = msg;
  d->non_fatal = false;
}

// Kind 2 marks a qualifier whose data[0] and data[1] hold the lowest and highest allowed
// immediate.
bool range_qualifier_p(aarch64_opnd_qualifier_t q) {
  return aarch64_qualifier_descriptors[q].kind == 2;
}

}  // namespace

// Expects qualifiers already filled in for all operands, since some rules for operand `idx` look
// at its neighbours or at operand 0.
bool operand_general_constraint_met_p(const aarch64_opnd_info* opnds, int idx, aarch64_opnd type,
                                      const aarch64_opcode* opcode,
                                      aarch64_operand_error* mismatch_detail) {
  const aarch64_opnd_info* op = &opnds[idx];
  assert(opcode->operands[idx] == type && op->type == type);
  const aarch64_opnd_qualifier_t q = op->qualifier;
  const aarch64_operand_class cls = aarch64_get_operand_class(type);
  // Both bounds are inclusive. This runs ahead of the switch, so an immediate also has to meet the
  // rules of its own type below.
  if (cls == AARCH64_OPND_CLASS_IMMEDIATE && range_qualifier_p(q)) {
    const int64_t lo = aarch64_qualifier_descriptors[q].data[0];
    const int64_t hi = aarch64_qualifier_descriptors[q].data[1];
    if (op->imm.value < lo || op->imm.value > hi) {
      set_error(mismatch_detail, AARCH64_OPERR_OUT_OF_RANGE, idx, "immediate value");
      return false;
    }
  }
  switch (type) {
    case AARCH64_OPND_Rm_EXT:
      // An extended register can be shifted left by 0 to 4.
      if (op->shifter.amount > 4) {
        set_error(mismatch_detail, AARCH64_OPERR_OUT_OF_RANGE, idx, "shift amount");
        return false;
      }
      break;
    case AARCH64_OPND_Rm_SFT:
      // Add and subtract have no rotate form, though logical instructions sharing this operand
      // type do.
      if (opcode->iclass == addsub_shift && op->shifter.kind == AARCH64_MOD_ROR) {
        set_error(mismatch_detail, AARCH64_OPERR_OTHER, idx, "shift operator");
        return false;
      }
      // A 32-bit register allows shifts of 0 to 31.
      if (q == AARCH64_OPND_QLF_W && op->shifter.amount > 31) {
        set_error(mismatch_detail, AARCH64_OPERR_OUT_OF_RANGE, idx, "shift amount");
        return false;
      }
      break;
    case AARCH64_OPND_HALF:
      // A 32-bit destination has two halfwords, at shifts 0 and 16; the width comes from operand
      // 0, as the immediate has none.
      if (opnds[0].qualifier == AARCH64_OPND_QLF_W && op->shifter.amount > 16) {
        set_error(mismatch_detail, AARCH64_OPERR_OUT_OF_RANGE, idx, "shift amount");
        return false;
      }
      break;
    case AARCH64_OPND_COND1:
      // Values 14 and 15 are the "always" conditions, which have no useful inverse for the aliases
      // that take this operand.
      if (op->cond->value >= 14) {
        set_error(mismatch_detail, AARCH64_OPERR_OTHER, idx, "condition");
        return false;
      }
      break;
    case AARCH64_OPND_ADDR_REGOFF:
      if (!(op->shifter.kind == AARCH64_MOD_UXTW || op->shifter.kind == AARCH64_MOD_LSL ||
            op->shifter.kind == AARCH64_MOD_SXTW || op->shifter.kind == AARCH64_MOD_SXTX)) {
        set_error(mismatch_detail, AARCH64_OPERR_OTHER, idx, "invalid extend/shift operator");
        return false;
      }
      break;
    case AARCH64_OPND_LVt_AL:
      // The opcode entry keeps the required number of registers in three bits of its flags.
      if (op->reglist.num_regs != ((opcode->flags >> 24) & 7)) {
        set_error(mismatch_detail, AARCH64_OPERR_OTHER, idx, "list length");
        return false;
      }
      break;
    case AARCH64_OPND_PSTATEFIELD: {
      // The immediate written to a field lies within the field's range.
      const int64_t largest = (op->sysreg.flags >> 15) & 15;
      // The fault is reported against operand 1, the immediate, although the limit comes from the
      // field in operand 0.
      if (idx == 0 && opcode->operands[1] == AARCH64_OPND_UIMM4 &&
          opnds[1].imm.value > largest) {
        set_error(mismatch_detail, AARCH64_OPERR_OUT_OF_RANGE, 1, "immediate value");
        return false;
      }
      break;
    }
    case AARCH64_OPND_Rt_SYS:
      // After a system operation, the register must match what it takes.
      if (idx == 1 && aarch64_get_operand_class(opnds[0].type) == AARCH64_OPND_CLASS_SYSTEM) {
        const aarch64_sys_ins_reg* sys_op = opnds[0].sys_op;
        // Three cases exist: the operation needs a register, forbids one or takes it optionally.
        // Only the first two can fail.
        if (!op->present && aarch64_sys_op_has_xt(sys_op)) {
          set_error(mismatch_detail, AARCH64_OPERR_OTHER, idx, "missing register");
          return false;
        }
        if (op->present && !aarch64_sys_op_has_xt(sys_op) && !aarch64_sys_op_xt_optional(sys_op)) {
          set_error(mismatch_detail, AARCH64_OPERR_OTHER, idx, "extraneous register");
          return false;
        }
      }
      break;
    // Looks back at the previous operand, the first of the pair, so `idx` must be at least 1.
    // Starting at 3 fails; 31 passes for the type that admits xzr.
    case AARCH64_OPND_PAIRREG:
    case AARCH64_OPND_PAIRREG_OR_XZR:
      // A register pair starts at an even register (or is xzr, xzr).
      if ((opnds[idx - 1].reg.regno & 1) &&
          !(type == AARCH64_OPND_PAIRREG_OR_XZR && opnds[idx - 1].reg.regno == 31)) {
        set_error(mismatch_detail, AARCH64_OPERR_SYNTAX, idx - 1,
                  "reg pair must start from even reg");
        return false;
      }
      break;
    case AARCH64_OPND_IDX:
      // An 8-byte vector has byte positions 0 to 7.
      if (opnds[0].qualifier == AARCH64_OPND_QLF_V_8B && op->imm.value > 7) {
        set_error(mismatch_detail, AARCH64_OPERR_OUT_OF_RANGE, idx, "immediate value");
        return false;
      }
      break;
    case AARCH64_OPND_Em16:
    case AARCH64_OPND_Em:
      // Element pairs of a 64-bit vector: two of them.
      if (opcode->op == OP_FCMLA_ELEM && opnds[0].qualifier == AARCH64_OPND_QLF_V_4H &&
          op->reglane.index > 1) {
        set_error(mismatch_detail, AARCH64_OPERR_OUT_OF_RANGE, idx, "register element index");
        return false;
      }
      // An element of 64 bits is refused with a one-element vector arrangement.
      if (q == AARCH64_OPND_QLF_S_D && opcode->iclass == asimdelem &&
          opnds[0].qualifier == AARCH64_OPND_QLF_V_1D) {
        set_error(mismatch_detail, AARCH64_OPERR_OTHER, idx, "element");
        return false;
      }
      break;
    default:
      if (aarch64_sme2za_operand_p(type))
        return aarch64_sme2za_constraint_met_p(op, opcode, mismatch_detail);
      break;
  }
  return true;
}

// Returns true when the operands fit. The operands' qualifiers are overwritten once a sequence
// matches, and stay changed even if a later check fails.
bool aarch64_match_operands_constraint(aarch64_inst* inst,
                                       aarch64_operand_error* mismatch_detail) {
  const aarch64_opcode* e = inst->opcode;
  // Zero means no tie, which is unambiguous because ties are made to operand 0 itself.
  if (e->tied_index != 0) {
    const int t = e->tied_index;
    if (inst->operands[t].reg.regno != inst->operands[0].reg.regno) {
      set_error(mismatch_detail, AARCH64_OPERR_UNTIED_OPERAND, t, nullptr);
      return false;
    }
  }
  aarch64_opnd_qualifier_t result[AARCH64_MAX_OPND_NUM];
  int mismatches;
  if (!aarch64_match_qualifier_sequence(inst, e->qualifier_seqs, -1, result, &mismatches)) {
    if (mismatch_detail != nullptr) {
      set_error(mismatch_detail, AARCH64_OPERR_INVALID_VARIANT, -1, nullptr);
      // Set after set_error, which leaves the data fields alone; it tells the caller how far off
      // the sequences were.
      mismatch_detail->data[0].i = mismatches;
    }
    return false;
  }
  // Must come before the loop below: the W-register shift limit, for one, tests the qualifier
  // stored here.
  for (int i = 0; i < AARCH64_MAX_OPND_NUM && e->operands[i] != AARCH64_OPND_NIL; ++i)
    inst->operands[i].qualifier = result[i];
  for (int i = 0; i < AARCH64_MAX_OPND_NUM && e->operands[i] != AARCH64_OPND_NIL; ++i) {
    if (inst->operands[i].skip_check) continue;
    if (!operand_general_constraint_met_p(inst->operands, i, e->operands[i], e, mismatch_detail))
      return false;
  }
  // Some entries are valid only if a stack pointer is used. Register number 31 counts as one just
  // where the operand type allows SP, since elsewhere it means the zero register.
  if (e->flags & F_NEEDS_SP) {
    bool found = false;
    for (int i = 0; i < AARCH64_MAX_OPND_NUM && e->operands[i] != AARCH64_OPND_NIL; ++i) {
      const aarch64_operand& d = aarch64_operands[e->operands[i]];
      if (d.op_class == AARCH64_OPND_CLASS_INT_REG && (d.flags & OPD_F_SP_ALLOWED) &&
          inst->operands[i].reg.regno == 31)
        found = true;
    }
    if (!found) {
      // Index -1 blames the instruction as a whole, as no single operand is at fault.
      set_error(mismatch_detail, AARCH64_OPERR_OTHER, -1,
                "expected at least one stack pointer operand");
      return false;
    }
  }
  return true;
}
