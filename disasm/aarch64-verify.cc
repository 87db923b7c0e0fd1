// AArch64 verifiers and sequence constraints: encodings an entry's fields
// allow but the architecture leaves undefined, and the checks across
// neighbouring instructions (MOVPRFX and memory copy/set triples).
#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "disasm/aarch64-opc.h"
#include "support/alloc.h"

// Rejects decoded AArch64 instructions that are undefined or that break a dependency on the
// instruction before them. The single-instruction verifiers look at the bits or registers of one
// instruction and keep nothing. verify_constraints works through a sequence object handed in by
// the caller: an instruction flagged F_SEQ_START opens it with a copy of itself, followers are
// compared with the stored copies, and the follower that finds the array full closes it. Calls
// must therefore come in program order with the same sequence object. A separate query tells
// whether a feature set covers an instruction.
inline constexpr uint32_t CONSTRAINT_MOVPRFX = 1u << 0;
inline constexpr uint32_t CONSTRAINT_MAX_ELEMENT = 1u << 1;
// A two-bit field rather than two flags: 1 is the prologue, 2 the main step, and 3 has both bits
// set. Code that looks for one step must compare the whole masked field, because a plain AND with
// the prologue bit would also accept 3.
inline constexpr uint32_t CONSTRAINT_MOPS_MASK = 3u << 2;
inline constexpr uint32_t CONSTRAINT_MOPS_PROLOGUE = 1u << 2;
inline constexpr uint32_t CONSTRAINT_MOPS_MAIN = 2u << 2;

namespace {

// The width hi - lo + 1 must stay below 32, as shifting 1u by 32 is undefined. For hi 14 and lo 10
// the word moves down by 10 and is masked with 31.
inline uint32_t bits(aarch64_insn w, int hi, int lo) {
  return (w >> lo) & ((1u << (hi - lo + 1)) - 1);
}

// A null e means the caller wants only the verdict, so nothing is stored. The data slots are left
// alone; callers whose message needs names fill them in afterwards, behind their own null test.
void record(aarch64_operand_error* e, aarch64_operand_error_kind kind, int idx, const char* msg) {
  if (e == nullptr) return;
  e->kind = kind;
  e->index = idx;
  e->error = msg;
  e->non_fatal = true;
}

// The sequence owns its array. Clearing the pointer and both counts together makes a second close
// harmless, since free accepts null, and a null instr is what the other functions take to mean
// that no sequence is open.
void close_sequence(aarch64_instr_sequence* seq) {
  std::free(seq->instr);
  seq->instr = nullptr;
  seq->num_added_insns = seq->num_allocated_insns = 0;
}

// Leaves the sequence closed when the opcode has neither constraint. The old array is freed first,
// so reopening does not leak it.
void open_sequence(const aarch64_inst* inst, aarch64_instr_sequence* seq) {
  close_sequence(seq);
  const uint32_t c = inst->opcode->constraints;
  int alloc = 0;
  // The slots hold the instructions that later ones are compared with, and the last member of a
  // group is never stored. A copy/set triple thus needs two, for prologue and main, and a MOVPRFX
  // pair needs one.
  if ((c & CONSTRAINT_MOPS_MASK) == CONSTRAINT_MOPS_PROLOGUE)
    alloc = 2;
  else if (c & CONSTRAINT_MOVPRFX)
    alloc = 1;
  if (alloc == 0) return;
  seq->instr = static_cast<aarch64_inst*>(calloc_or_exit(size_t(alloc), sizeof(aarch64_inst)));
  seq->num_allocated_insns = alloc;
  // The structure is copied because the sequence outlives this call; its opcode pointer still
  // refers to the same opcode entry, which the neighbour tests on opcode + 1 depend on.
  seq->instr[0] = *inst;
  seq->num_added_insns = 1;
}

bool mops_p(const aarch64_opcode* op) { return (op->constraints & CONSTRAINT_MOPS_MASK) != 0; }

// Operand kinds that check_movprfx compares with the prefixed Z register by number. The V and S
// kinds belong here because those registers are the low part of the Z register with the same
// number, so reading one reads the prefixed value. A kind missing from this list is not counted as
// a use.
bool vector_kind(aarch64_opnd k) {
  switch (k) {
    case AARCH64_OPND_SVE_Zd: case AARCH64_OPND_SVE_Zm_5: case AARCH64_OPND_SVE_Zm_16:
    case AARCH64_OPND_SVE_Zn: case AARCH64_OPND_SVE_Zt: case AARCH64_OPND_SVE_Vn:
    case AARCH64_OPND_Va: case AARCH64_OPND_Vn: case AARCH64_OPND_Vm: case AARCH64_OPND_Sn:
    case AARCH64_OPND_Sm:
      return true;
    default:
      return false;
  }
}

// Operand kinds that can be the governing predicate check_movprfx looks for; a kind missing here
// makes a predicated instruction look unpredicated to it.
bool predicate_kind(aarch64_opnd k) {
  switch (k) {
    case AARCH64_OPND_SVE_Pd: case AARCH64_OPND_SVE_Pg3: case AARCH64_OPND_SVE_Pg4_10:
    case AARCH64_OPND_SVE_Pg4_16: case AARCH64_OPND_SVE_Pm: case AARCH64_OPND_SVE_Pn:
    case AARCH64_OPND_SVE_Pt: case AARCH64_OPND_SME_Pm:
      return true;
    default:
      return false;
  }
}

// The instruction after MOVPRFX must be a compatible SVE instruction that
// uses the prefixed register only as its destination (and, when it is
// destructive, as the tied source).
err_type check_movprfx(const aarch64_inst& prfx, const aarch64_inst& inst,
                       aarch64_operand_error* error, err_type res) {
  const aarch64_opcode* op = inst.opcode;
  // The first failing check decides the message, so the order of the checks below matters. Index
  // -1 blames the instruction as a whole instead of one operand.
  auto fail = [&](int idx, const char* msg) {
    record(error, AARCH64_OPERR_SYNTAX, idx, msg);
    return ERR_TYPE_VERIFY_FAILED;
  };
  bool sve = false;
  for (int i = 0; i < AARCH64_MAX_OPND_NUM; ++i) {
    const aarch64_operand_class c = aarch64_get_operand_class(op->operands[i]);
    sve |= c == AARCH64_OPND_CLASS_SVE_VECTOR || c == AARCH64_OPND_CLASS_SVE_LIST ||
           c == AARCH64_OPND_CLASS_PREDICATE;
  }
  if (!sve) return fail(-1, "SVE instruction expected after `movprfx'");
  // The same flag has two roles: on the opener it makes open_sequence reserve a slot, and on the
  // following instruction it says that a prefix is permitted.
  if (!(op->constraints & CONSTRAINT_MOVPRFX))
    return fail(-1, "SVE `movprfx' compatible instruction expected");
  assert(prfx.opcode->operands[0] == AARCH64_OPND_SVE_Zd);
  const uint32_t dest = prfx.operands[0].reg.regno;
  // Only the form with a governing predicate as its second operand ties the next instruction to a
  // predicate; otherwise pred_reg stays 0 and is not read.
  const bool predicated = prfx.opcode->operands[1] == AARCH64_OPND_SVE_Pg3;
  const uint32_t pred_reg = predicated ? prfx.operands[1].reg.regno : 0;
  const int n = aarch64_num_of_operands(op);
  assert(n >= 1);
  int uses = 0, last_use = -1, max_esize = 0, pred_pos = -1;
  for (int i = 0; i < n; ++i) {
    const aarch64_opnd k = op->operands[i];
    if (vector_kind(k)) {
      // Counts the destination too. With z0 prefixed, "add z0.s, p0/m, z0.s, z2.s" gives two uses,
      // and writing z0 in place of z2 gives three, with last_use at operand 3.
      if (inst.operands[i].reg.regno == dest) {
        ++uses;
        last_use = i;
      }
      // Taken over the vector operands whether or not they name the prefixed register, since the
      // widest element may be in a source.
      if (operand_variant_qualifier_p(inst.operands[i].qualifier))
        max_esize = std::max(max_esize, aarch64_get_qualifier_esize(inst.operands[i].qualifier));
    }
    if (predicate_kind(k)) pred_pos = i;
  }
  if (predicated) {
    if (pred_pos < 0) return fail(-1, "predicated instruction expected after `movprfx'");
    // A merging predicate keeps the inactive elements of the destination, which are the ones the
    // prefix supplied; hence the same predicate register is required as well.
    if (inst.operands[pred_pos].qualifier != AARCH64_OPND_QLF_P_M)
      return fail(pred_pos, "merging predicate expected due to preceding `movprfx'");
    if (inst.operands[pred_pos].reg.regno != pred_reg)
      return fail(pred_pos, "predicate register differs from that in preceding `movprfx'");
  }
  // The absence of the register is tested before its place, so an instruction that reads it only
  // as a source gets the "expected as output" message instead of this one.
  if (uses == 0) return fail(0, "output register of preceding `movprfx' not used in current instruction");
  if (inst.operands[0].reg.regno != dest)
    return fail(0, "output register of preceding `movprfx' expected as output");
  // A repeated operand kind marks the destructive form, where the destination is listed again as
  // the tied source; that second mention is legitimate, and a further one is a real input.
  const int allowed = aarch64_operand_kind_repeated_p(op) ? 2 : 1;
  if (uses > allowed) return fail(last_use, "output register of preceding `movprfx' used as input");
  const aarch64_opnd_qualifier_t q0 = inst.operands[0].qualifier, qd = prfx.operands[0].qualifier;
  // Sizes are compared only when both destinations carry an element size, so a prefix written
  // without one, such as "movprfx z0, z1", fits an instruction of whatever size.
  if (q0 != AARCH64_OPND_QLF_NIL && qd != AARCH64_OPND_QLF_NIL && operand_variant_qualifier_p(q0) &&
      operand_variant_qualifier_p(qd)) {
    // For opcodes with CONSTRAINT_MAX_ELEMENT the widest vector operand counts, not the
    // destination: converting z1.d into z0.h gives 8 bytes rather than 2, so the prefix has to use
    // .d.
    const int size = (op->constraints & CONSTRAINT_MAX_ELEMENT) ? max_esize
                                                                : aarch64_get_qualifier_esize(q0);
    if (size != aarch64_get_qualifier_esize(qd))
      return fail(0, "register size not compatible with previous `movprfx'");
  }
  // Passing the checks does not clear a failure found earlier by the caller; res goes back as it
  // came.
  return res;
}

}  // namespace

// Bits 22 and 21 both set are undefined: bit 22 selects double-precision elements, and a 128-bit
// vector has only two of those, so bit 21 is no longer available for the index. When encoding, the
// word comes from the instruction being built, otherwise from the insn argument.
err_type verify_elem_sd(const aarch64_inst* inst, aarch64_insn insn, qel_vma pc, bool encoding,
                        aarch64_operand_error* errors, aarch64_instr_sequence* seq) {
  (void)pc;
  (void)errors;
  (void)seq;
  assert(inst->opcode->operands[2] == AARCH64_OPND_Em);
  const aarch64_insn word = encoding ? inst->word : insn;
  assert(word != 0);
  return ((word >> 21) & 3) == 3 ? ERR_TYPE_UNDEFINED : ERR_TYPE_OK;
}

err_type verify_ldpsw_register_overlap(const aarch64_inst* inst, aarch64_insn insn, qel_vma pc,
                                       bool encoding, aarch64_operand_error* errors,
                                       aarch64_instr_sequence* seq) {
  (void)inst;
  (void)pc;
  (void)encoding;
  (void)errors;
  (void)seq;
  const uint32_t rt = bits(insn, 4, 0), rt2 = bits(insn, 14, 10), rn = bits(insn, 9, 5);
  // Bit 23 means base writeback, which would clash with a transfer register that is also the base.
  // Base 31 is exempt because it is the stack pointer there, while 31 as a transfer register is
  // the zero register.
  if (bits(insn, 23, 23) && rn != 31 && (rt == rn || rt2 == rn)) return ERR_TYPE_UNDEFINED;
  // Bit 22 marks a load. Loading twice into one register is undefined, whereas storing the same
  // register twice is allowed.
  if (bits(insn, 22, 22) && rt == rt2) return ERR_TYPE_UNDEFINED;
  return ERR_TYPE_OK;
}

err_type verify_three_distinct_registers(const aarch64_inst* inst, aarch64_insn insn, qel_vma pc,
                                         bool encoding, aarch64_operand_error* errors,
                                         aarch64_instr_sequence* seq) {
  (void)insn;
  (void)pc;
  (void)encoding;
  (void)seq;
  const uint32_t a = inst->operands[0].reg.regno, b = inst->operands[1].reg.regno,
                 c = inst->operands[2].reg.regno;
  // All three pairs are needed: for registers 1, 2, 1 only the a and c comparison finds the clash.
  if (a != b && a != c && b != c) return ERR_TYPE_OK;
  // Filled in directly instead of through record because this error is fatal; the caller has to
  // supply the error object.
  errors->kind = AARCH64_OPERR_SYNTAX;
  errors->index = -1;
  errors->error = "the three register operands must be distinct from one another";
  errors->non_fatal = false;
  return ERR_TYPE_UNDEFINED;
}

// A null inst just drops the sequence and frees its array; otherwise inst becomes the possible
// first member of a new one.
void aarch64_release_sequence(const aarch64_inst* inst, aarch64_instr_sequence* seq) {
  if (inst == nullptr)
    close_sequence(seq);
  else
    open_sequence(inst, seq);
}

err_type verify_constraints(const aarch64_inst* inst, aarch64_insn insn, qel_vma pc,
                            bool encoding, aarch64_operand_error* error,
                            aarch64_instr_sequence* insn_sequence) {
  (void)insn;
  assert(inst && inst->opcode);
  const aarch64_opcode* op = inst->opcode;
  // The common case: an unconstrained instruction with no open sequence. Past this point a
  // sequence object is required, though it may be closed.
  if (op->constraints == 0 && (insn_sequence == nullptr || insn_sequence->instr == nullptr))
    return ERR_TYPE_OK;
  assert(insn_sequence != nullptr);
  err_type res = ERR_TYPE_OK;
  if (op->flags & F_SEQ_START) {
    // An opener met while a sequence is still open is reported, but the new sequence is opened all
    // the same, so that its own followers are checked.
    if (insn_sequence->instr != nullptr) {
      record(error, AARCH64_OPERR_SYNTAX, -1,
             "instruction opens new dependency sequence without ending previous one");
      res = ERR_TYPE_VERIFY_FAILED;
    }
    open_sequence(inst, insn_sequence);
    return res;
  }
  // When disassembling, address 0 is taken as the start of a section, so what came before is not a
  // neighbour. When encoding, the address says nothing of the kind.
  const bool new_section = pc == 0 && !encoding;
  const aarch64_inst* prev = insn_sequence->instr != nullptr && insn_sequence->num_added_insns > 0
                                 ? &insn_sequence->instr[insn_sequence->num_added_insns - 1]
                                 : nullptr;
  bool mops_problem = false;
  // The members of a copy/set triple must be adjacent entries in the opcode table, in program
  // order: the only valid successor is the entry right after the previous one. Reordering the
  // table would break this test and the names reported below.
  if (prev != nullptr && mops_p(prev->opcode) && prev->opcode + 1 != op) {
    record(error, AARCH64_OPERR_EXPECTED_AFTER, -1, nullptr);
    if (error != nullptr) {
      error->data[0].s = (prev->opcode + 1)->name;
      error->data[1].s = prev->opcode->name;
    }
    mops_problem = true;
  } else if (mops_p(op) && (new_section || prev == nullptr || prev->opcode + 1 != op)) {
    // Here the fault lies with the current instruction: it needs a predecessor that is absent, is
    // the wrong one or belongs to another section. The entry before it in the table supplies the
    // name it had to follow.
    record(error, AARCH64_OPERR_MUST_FOLLOW, -1, nullptr);
    if (error != nullptr) {
      error->data[0].s = op->name;
      error->data[1].s = (op - 1)->name;
    }
    mops_problem = true;
  } else if (mops_p(op) && prev != nullptr) {
    static const struct {
      aarch64_opnd kind;
      const char* message;
    } kChecks[] = {
        {AARCH64_OPND_MOPS_ADDR_Rd, "destination register differs from preceding instruction"},
        {AARCH64_OPND_MOPS_ADDR_Rs, "source register differs from preceding instruction"},
        {AARCH64_OPND_MOPS_WB_Rn, "size register differs from preceding instruction"},
    };
    // The three steps work on one set of registers, so each matching operand must name the
    // register used at the same position one step earlier. The break leaves only the inner loop;
    // mops_problem stops the outer one, which keeps the first mismatch as the reported error.
    for (int i = 0; i < 3 && !mops_problem; ++i)
      for (const auto& c : kChecks)
        if (op->operands[i] == c.kind &&
            inst->operands[i].reg.regno != prev->operands[i].reg.regno) {
          record(error, AARCH64_OPERR_SYNTAX, i, c.message);
          mops_problem = true;
          break;
        }
  }
  if (mops_problem) {
    res = ERR_TYPE_VERIFY_FAILED;
    // A faulty main step stays in the sequence, so that the epilogue after it is compared with it
    // and not reported as an orphan. After other faulty instructions nothing useful can follow,
    // and the sequence ends.
    if ((op->constraints & CONSTRAINT_MOPS_MASK) != CONSTRAINT_MOPS_MAIN) {
      close_sequence(insn_sequence);
      return res;
    }
  } else {
    if (insn_sequence->instr == nullptr) return res;
    // An open sequence cannot continue across a section start, so it is dropped without comparing
    // this instruction with the stored one.
    if (new_section) {
      record(error, AARCH64_OPERR_SYNTAX, -1, "previous `movprfx' sequence not closed");
      close_sequence(insn_sequence);
      return ERR_TYPE_VERIFY_FAILED;
    }
  }
  // A faulty main step with no open sequence gets this far; there is no stored instruction to
  // read, and its failure is returned.
  if (insn_sequence->instr == nullptr) return res;
  const aarch64_inst* first = &insn_sequence->instr[0];
  if (first->opcode->constraints & CONSTRAINT_MOVPRFX) res = check_movprfx(*first, *inst, error, res);
  // The checks come first because first points into the array that closing frees. MOVPRFX fills
  // its single slot on opening, so the next instruction always closes it. In a triple the main
  // step goes into slot 1, and the epilogue then finds 2 of 2 used and closes.
  if (insn_sequence->num_added_insns >= insn_sequence->num_allocated_insns) {
    close_sequence(insn_sequence);
  } else {
    insn_sequence->instr[insn_sequence->num_added_insns++] = *inst;
  }
  return res;
}

bool aarch64_feature_set_allows_inst(const aarch64_feature_set& features,
                                     const aarch64_inst* inst) {
  // An instruction without an opcode or without a feature list is refused, not let through, and
  // the listed features must all be present before the element size is considered.
  const aarch64_opcode* opcode = inst->opcode;
  if (opcode == nullptr || opcode->features == nullptr ||
      !aarch64_feature_set_includes(features, *opcode->features))
    return false;
  // The 64-bit element forms of the SME outer products are extensions of
  // their own.
  if (inst->operands[0].qualifier == AARCH64_OPND_QLF_S_D) {
    if (opcode->iclass == sme_fp_sz22 && !(features.words[1] & AARCH64_FEATURE_SME_F64F64))
      return false;
    if (opcode->iclass == sme_int_sz22 && !(features.words[1] & AARCH64_FEATURE_SME_I16I64))
      return false;
  }
  return true;
}
