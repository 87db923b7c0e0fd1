// AArch64 operand printing: the text of one decoded operand, with every
// piece marked by its style (0x02, style digit, 0x02 ... back to text),
// plus the comment some operands add and the target of PC-relative ones.
#include <algorithm>
#include <cassert>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "disasm/aarch64-opc.h"
#include "disasm/aarch64-text.h"

namespace {

using aarch64_text::text_out;

// Indexed as [form][width][number]: form 0 gives number 31 the stack pointer name and form 1 the
// zero register name, while width 0 selects w and width 1 selects x. The forms differ only in the
// last entry of each row, so [0][1][31] is "sp" and [1][1][31] is "xzr". Choosing the wrong form
// changes the meaning of register 31 without affecting any other number.
const char* const kIntRegNames[2][2][32] = {
#define R32(p, last)                                                                          \
  {p "0",  p "1",  p "2",  p "3",  p "4",  p "5",  p "6",  p "7",  p "8",  p "9",  p "10", \
   p "11", p "12", p "13", p "14", p "15", p "16", p "17", p "18", p "19", p "20", p "21", \
   p "22", p "23", p "24", p "25", p "26", p "27", p "28", p "29", p "30", last}
    {R32("w", "wsp"), R32("x", "sp")},
    {R32("w", "wzr"), R32("x", "xzr")},
#undef R32
};

// Only an element size of 4 selects the w names; every other size falls through to x, so the
// assert is what keeps a vector or scalar FP qualifier from being printed as an x register. The
// mask keeps the lookup inside the 32-entry row.
const char* int_reg_name(uint32_t regno, aarch64_opnd_qualifier_t q, bool sp_form) {
  assert(operand_variant_qualifier_p(q));
  const int x = aarch64_get_qualifier_esize(q) == 4 ? 0 : 1;
  return kIntRegNames[sp_form ? 0 : 1][x][regno & 31];
}

// Tells whether an operand may be left out because it holds its default value. Callers print
// nothing when this is true, so the result must depend on both the position and the value.
bool optional_default(const aarch64_opcode* opcode, int idx, int64_t value) {
  // Bits 12 to 14 of the flags hold the optional operand's position counted from 1, with 0 for
  // none, and bits 15 to 19 hold the default. With position 1 and default 30, operand 0 is dropped
  // when it is register 30 and shown for any other number.
  const uint64_t opt = (opcode->flags >> 12) & 7;
  if (opt == 0) return false;
  // With the pair flag the operand after the marked one is optional too: position 4 covers idx 3
  // by the first test and idx 4 by the second. Both are compared with the same default.
  const bool is_opt =
      opt == uint64_t(idx + 1) || ((opcode->flags & F_OPD_PAIR_OPTIONAL) && opt == uint64_t(idx));
  return is_opt && value == int64_t((opcode->flags >> 15) & 31);
}

// The architecture's expansion of an 8-bit floating-point immediate.
double expand_fp_imm(uint32_t imm8, int esize) {
  // The byte splits into sign a, exponent bits b and cd, and fraction efgh. The exponent is NOT b,
  // then b repeated, then cd, which centres the range around 1.0. For 0x70, b is 1 and cd is 3, so
  // the double's exponent field is 1023 and the value is 1.0; for 0x00 the field is 1024 and the
  // value is 2.0.
  const uint64_t a = (imm8 >> 7) & 1, b = (imm8 >> 6) & 1, cd = (imm8 >> 4) & 3, efgh = imm8 & 15;
  if (esize == 8) {
    // b is repeated eight times here and five times in the single-precision form below, filling an
    // 11-bit and an 8-bit exponent. The fields are 64-bit before shifting, so moving the sign to
    // bit 63 stays in range.
    uint64_t v = (a << 63) | ((b ^ 1) << 62) | ((b ? 0xffull : 0) << 54) | (cd << 52) | (efgh << 48);
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
  }
  // Built in 64 bits and then narrowed; the sign lands on bit 31, so nothing is lost. For 0x70 the
  // exponent field is 127, again 1.0. The float widens exactly to the double returned.
  uint32_t v = uint32_t((a << 31) | ((b ^ 1) << 30) | ((b ? 0x1full : 0) << 25) | (cd << 23) |
                        (efgh << 19));
  float f;
  std::memcpy(&f, &v, sizeof f);
  return f;
}

// ", <modifier> #<amount>".
void print_shift_tail(text_out& out, const char* modifier, int64_t amount) {
  out.plain(", ");
  out.styled(style_sub_mnemonic, "%s", modifier);
  out.plain(" ");
  out.styled(style_immediate, "#%" PRId64, amount);
}

// "[<index>]" after a vector or table register.
void print_index(text_out& out, int64_t index) {
  out.plain("[");
  out.styled(style_immediate, "%" PRId64, index);
  out.plain("]");
}

// Leaves the bracket open: the caller adds any offset and the closing "]", "]!" or "], ". Form 0
// of the name table is used because register 31 as a base is sp, never xzr.
void print_base(text_out& out, uint32_t regno) {
  out.plain("[");
  out.styled(style_register, "%s", kIntRegNames[0][1][regno & 31]);
}

// Prints one to four registers in braces, followed by the element index if the list has one.
// Consecutive registers become a range and the rest are spelled out one by one, with the prefix
// deciding both the letter and where the numbering wraps.
void print_register_list(text_out& out, const aarch64_opnd_info* op, const char* prefix) {
  const int n = op->reglist.num_regs;
  assert(n >= 1 && n <= 4);
  // Predicates have 16 registers and vectors 32, so the number wraps at a different point for a
  // "p" list.
  const int mask = prefix[0] == 'p' ? 15 : 31;
  char suffix[32] = "";
  // The index is formatted ahead of time with its own style marks, because it is appended after
  // the closing brace as one string. Taking it modulo 100 bounds the digits, so the text fits the
  // 32-byte buffer.
  if (op->reglist.has_index)
    std::snprintf(suffix, sizeof suffix, "[\002%x\002%" PRId64 "\002%x\002]", unsigned(style_immediate),
                  op->reglist.index % 100, unsigned(style_text));
  const char* qn = aarch64_get_qualifier_name(op->qualifier);
  const bool nil = op->qualifier == AARCH64_OPND_QLF_NIL;
  // Register numbers wrap round the register file: a list starting at 31 with stride 1 has 0 as
  // its second member. With first register 1, stride 4 and four registers the result is 1, 5, 9,
  // 13.
  auto reg = [&](int k) { return (op->reglist.first_regno + k * op->reglist.stride) & mask; };
  out.plain("{");
  // Two or more consecutive registers are shown as first-last. A strided list needs every member
  // written, since a hyphen would imply the numbers between, and a single register also takes the
  // other branch.
  if (op->reglist.stride == 1 && n > 1) {
    if (nil) {
      out.styled(style_register, "%s%d", prefix, reg(0));
      out.plain("-");
      out.styled(style_register, "%s%d", prefix, reg(n - 1));
    } else {
      out.styled(style_register, "%s%d.%s", prefix, reg(0), qn);
      out.plain("-");
      out.styled(style_register, "%s%d.%s", prefix, reg(n - 1), qn);
    }
  } else {
    for (int k = 0; k < n; ++k) {
      if (k > 0) out.plain(", ");
      out.styled(style_register, "%s%d.%s", prefix, reg(k), qn);
    }
  }
  // The suffix goes in as an argument, not as part of the format, and is empty when the list has
  // no index.
  out.plain("}%s", suffix);
}

// The element of a vector address: the address's own qualifier where the
// entry gives one (a prefetch), else that of the transferred vector.
char vector_address_element(const aarch64_opnd_info* op, const aarch64_opnd_info* opnds) {
  const aarch64_opnd_qualifier_t q =
      op->qualifier == AARCH64_OPND_QLF_S_S || op->qualifier == AARCH64_OPND_QLF_S_D
          ? op->qualifier : opnds[0].qualifier;
  return q == AARCH64_OPND_QLF_S_S ? 's' : 'd';
}

// `vector` names the offset as an SVE vector of that element ('s', 'd').
void print_register_offset_address(text_out& out, const aarch64_opnd_info* op,
                                   char vector = 0) {
  // UXTW and SXTW extend a 32-bit offset, so they also select the w name. LSL and SXTX take the x
  // name: "[x1, w2, uxtw]" against "[x1, x2, lsl #3]".
  const bool w_offset =
      op->shifter.kind == AARCH64_MOD_UXTW || op->shifter.kind == AARCH64_MOD_SXTW;
  assert(w_offset || op->shifter.kind == AARCH64_MOD_LSL || op->shifter.kind == AARCH64_MOD_SXTX);
  out.plain("[");
  out.styled(style_register, "%s", kIntRegNames[0][1][op->addr.base_regno & 31]);
  out.plain(", ");
  if (vector)
    out.styled(style_register, "z%u.%c", op->addr.offset.regno, vector);
  else
    out.styled(style_register, "%s", kIntRegNames[1][w_offset ? 0 : 1][op->addr.offset.regno & 31]);
  // A zero amount is normally dropped, but a byte access can encode an explicit zero shift that
  // differs from having none. amount_present keeps the two apart, so that "lsl #0" is shown for
  // the first form only.
  if (op->shifter.amount != 0 ||
      (op->qualifier == AARCH64_OPND_QLF_S_B && op->shifter.amount_present)) {
    // The modulo bounds the amount to two digits; amounts below 100 print unchanged.
    print_shift_tail(out, aarch64_modifier_names[op->shifter.kind].name, op->shifter.amount % 100);
  } else if (op->shifter.kind != AARCH64_MOD_LSL) {
    out.plain(", ");
    out.styled(style_sub_mnemonic, "%s", aarch64_modifier_names[op->shifter.kind].name);
  }
  out.plain("]");
}

// Covers three layouts: pre-indexed "[x0, #16]!", post-indexed "[x0], #16" and plain "[x0, #16]".
// Writeback is settled first and returns, so the vector-length and zero-offset rules further down
// apply only to addresses that leave the base unchanged.
void print_immediate_offset_address(text_out& out, const aarch64_opnd_info* op) {
  print_base(out, op->addr.base_regno);
  if (op->addr.writeback) {
    if (op->addr.preind) {
      // ADDR_SIMM10 with a zero offset is shortened to "[x0]!". Other pre-indexed kinds keep "#0",
      // and so does the post-indexed form, where the immediate stands outside the brackets.
      if (!(op->type == AARCH64_OPND_ADDR_SIMM10 && op->addr.offset.imm == 0)) {
        out.plain(", ");
        out.styled(style_immediate, "#%d", op->addr.offset.imm);
      }
      out.plain("]!");
    } else {
      out.plain("], ");
      out.styled(style_immediate, "#%d", op->addr.offset.imm);
    }
    return;
  }
  // With "mul vl" the offset is a multiple of the vector length, and the operator is printed
  // together with its number even when that is zero. Without an operator a zero offset is simply
  // omitted.
  if (op->shifter.operator_present) {
    assert(op->shifter.kind == AARCH64_MOD_MUL_VL);
    out.plain(", ");
    out.styled(style_immediate, "#%d", op->addr.offset.imm);
    out.plain(", ");
    out.styled(style_sub_mnemonic, "mul vl");
  } else if (op->addr.offset.imm != 0) {
    out.plain(", ");
    out.styled(style_immediate, "#%d", op->addr.offset.imm);
  }
  out.plain("]");
}

// An indexed SVE vector: "z3.h[5]".
void print_indexed_z(text_out& out, const aarch64_opnd_info* op) {
  out.styled(style_register, "z%u.%s", op->reglane.regno,
             aarch64_get_qualifier_name(op->qualifier));
  out.plain("[");
  out.styled(style_immediate, "%" PRId64, op->reglane.index);
  out.plain("]");
}

// "[wN, off]" after a ZA array or tile slice name; a range of rows adds
// ":last" and a vector group ", vgx2" or ", vgx4".
void print_za_group(text_out& out, const aarch64_opnd_info* op) {
  out.plain("[");
  out.styled(style_register, "w%u", op->za_slice.index_regno);
  out.plain(", ");
  out.styled(style_immediate, "%" PRId64, op->za_slice.index);
  if (op->za_slice.count_minus_one != 0) {
    out.plain(":");
    out.styled(style_immediate, "%" PRId64, op->za_slice.index + op->za_slice.count_minus_one);
  }
  // Only group sizes 2 and 4 have a "vgx" spelling; any other value adds nothing.
  if (op->za_slice.group_size == 2 || op->za_slice.group_size == 4) {
    out.plain(", ");
    out.styled(style_sub_mnemonic, "vgx%u", unsigned(op->za_slice.group_size));
  }
  out.plain("]");
}

// SME2 ZA array vector groups ("za.s[w8, 0:1, vgx2]"), tile-slice ranges
// ("za1v.h[w13, 2:3]"), their vector lists and z0-z15 (indexed) vectors.
void print_sme2za_operand(text_out& out, const aarch64_opnd_info* op) {
  const char* qn = aarch64_get_qualifier_name(op->qualifier);
  switch (aarch64_get_operand_class(op->type)) {
    case AARCH64_OPND_CLASS_ZA_SLICE:
      // The two tile-slice kinds name a tile and a direction, as in "za1v.h". The other slice
      // kinds address the whole array, which takes an element suffix only if the operand has a
      // qualifier.
      if (op->type == AARCH64_OPND_SME_ZA_HV_idx_srcxN ||
          op->type == AARCH64_OPND_SME_ZA_HV_idx_destxN)
        out.styled(style_register, "za%u%c.%s", op->za_slice.tile,
                   op->za_slice.vertical ? 'v' : 'h', qn);
      else if (op->qualifier == AARCH64_OPND_QLF_NIL)
        out.styled(style_register, "za");
      else
        out.styled(style_register, "za.%s", qn);
      print_za_group(out, op);
      break;
    case AARCH64_OPND_CLASS_SVE_LIST:
      print_register_list(out, op, "z");
      break;
    default:
      // SME_Zm is a whole vector and keeps its number in reg; the remaining kinds are indexed and
      // keep theirs in reglane, so the two must not be read through the same field.
      if (op->type == AARCH64_OPND_SME_Zm)
        out.styled(style_register, "z%u.%s", op->reg.regno, qn);
      else
        print_indexed_z(out, op);
      break;
  }
}

// The eight bits name the 64-bit tiles to clear.  A set that is a union of
// 32-bit tiles is named by them (all of ZA and the two 16-bit tiles by their
// own names); any other set is listed 64-bit tile by 64-bit tile.
void print_zero_list(text_out& out, uint32_t mask) {
  out.plain("{");
  // The whole-array and 16-bit tile masks are tested first because they would also pass the 32-bit
  // test: 0x55 has equal halves and would otherwise come out as "za0.s, za2.s".
  if (mask == 0xff) {
    out.styled(style_register, "za");
  } else if (mask == 0x55 || mask == 0xaa) {
    out.styled(style_register, "za%d.h", mask == 0x55 ? 0 : 1);
  } else {
    // A 32-bit tile i consists of the 64-bit tiles i and i+4, so equal halves mean that 32-bit
    // names suffice. Mask 0x11 gives "za0.s", while 0x13 has unequal halves and gives "za0.d,
    // za1.d, za4.d". An empty mask has equal halves too and prints "{}".
    const bool by_s = (mask & 15) == (mask >> 4);
    const int count = by_s ? 4 : 8;
    bool first = true;
    for (int i = 0; i < count; ++i) {
      if ((mask >> i & 1) == 0) continue;
      if (!first) out.plain(", ");
      out.styled(style_register, "za%d.%s", i, by_s ? "s" : "d");
      first = false;
    }
  }
  out.plain("}");
}

// The name of a system register: of the rows with its encoding, the one
// that fits the allowed features and the access made, else the generic
// s<op0>_<op1>_c<n>_c<m>_<op2>.  A name used against its access gets a note.
void print_sysreg(text_out& out, const aarch64_opnd_info* op, const aarch64_feature_set& features,
                  const char** notes) {
  const uint32_t v = op->sysreg.value;
  // The rows in encoding order, name order within one encoding, so that
  // the rows of one value are found without walking the whole table.
  static const std::vector<uint16_t> by_value = [] {
    std::vector<uint16_t> rows(aarch64_system_register_count);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint16_t(i);
    std::stable_sort(rows.begin(), rows.end(), [](uint16_t a, uint16_t b) {
      return aarch64_system_registers[a].value < aarch64_system_registers[b].value;
    });
    return rows;
  }();
  // Finds the first row with this encoding. The loop below relies on equal values being adjacent
  // and stops at the first different one, so an unknown encoding runs it zero times.
  auto first = std::lower_bound(
      by_value.begin(), by_value.end(), v,
      [](uint16_t row, uint32_t value) { return aarch64_system_registers[row].value < value; });
  const aarch64_sys_reg* best = nullptr;
  int best_score = 0;
  for (auto it = first; it != by_value.end() && aarch64_system_registers[*it].value == v; ++it) {
    const aarch64_sys_reg* r = &aarch64_system_registers[*it];
    // Deprecated names and aliases are never chosen, even when they are the only rows with this
    // encoding; the generic name is printed then.
    if (r->flags & (SYSREG_DEPRECATED | SYSREG_ALIAS)) continue;
    // Lower is better: a missing feature costs 1 and an access of the wrong direction costs 2. A
    // row outside the allowed features but with the right access therefore beats an allowed one
    // with the wrong access, and a row scoring 3 is still used if nothing better exists.
    int score = aarch64_feature_set_includes(features, r->features) ? 0 : 1;
    if (((r->flags & SYSREG_READ_ONLY) && (op->sysreg.flags & SYSREG_WRITE_ONLY)) ||
        ((r->flags & SYSREG_WRITE_ONLY) && (op->sysreg.flags & SYSREG_READ_ONLY)))
      score += 2;
    // The strict comparison keeps the earlier row on a tie. A score of 0 cannot be beaten, so the
    // search ends there.
    if (best == nullptr || score < best_score) {
      best = r;
      best_score = score;
      if (score == 0) break;
    }
  }
  if (best == nullptr) {
    // Unpacks the encoding into op0 (bits 14-15), op1 (11-13), CRn (7-10), CRm (3-6) and op2
    // (0-2). The value 0xc000 gives "s3_0_c0_c0_0".
    out.styled(style_register, "s%u_%u_c%u_c%u_%u", (v >> 14) & 3, (v >> 11) & 7, (v >> 7) & 15,
               (v >> 3) & 15, v & 7);
    return;
  }
  out.styled(style_register, "%s", best->name);
  // A nonzero score may come from a missing feature alone, so the access flags are tested again
  // before a note is set. When no note applies, *notes is left as the caller had it.
  if (notes != nullptr && best_score != 0) {
    if ((best->flags & SYSREG_READ_ONLY) && (op->sysreg.flags & SYSREG_WRITE_ONLY))
      *notes = "writing to a read-only register";
    else if ((best->flags & SYSREG_WRITE_ONLY) && (op->sysreg.flags & SYSREG_READ_ONLY))
      *notes = "reading from a write-only register";
  }
}

// Prints a register with its extension, using the "lsl" spelling where the stack pointer is
// involved. It looks at the neighbouring operands as well as its own, which is why it takes the
// whole array and an index.
void print_ext_register(text_out& out, const aarch64_opnd_info* opnds, int idx) {
  const aarch64_opnd_info* op = &opnds[idx];
  assert(idx == 1 || idx == 2);
  const char* name = int_reg_name(op->reg.regno, op->qualifier, false);
  uint32_t kind = op->shifter.kind;
  // Register 31 counts as the stack pointer only if the operand's type allows it; elsewhere the
  // same number is the zero register.
  auto is_sp = [&](int i) {
    const aarch64_operand& d = aarch64_operands[opnds[i].type];
    return d.op_class == AARCH64_OPND_CLASS_INT_REG && (d.flags & OPD_F_SP_ALLOWED) &&
           opnds[i].reg.regno == 31;
  };
  // With sp as destination or first source, an extension that does not alter the register's width
  // is written as a shift. For X registers, uxtx #0 gives "x2" and uxtx #2 gives "x2, lsl #2";
  // without sp the latter stays "x2, uxtx #2". Operand 1 is checked only when idx is 2, since
  // otherwise it is the extended register itself.
  if ((is_sp(0) || (idx == 2 && is_sp(1))) &&
      ((op->qualifier == AARCH64_OPND_QLF_W && opnds[0].qualifier == AARCH64_OPND_QLF_W &&
        kind == AARCH64_MOD_UXTW) ||
       (op->qualifier == AARCH64_OPND_QLF_X && kind == AARCH64_MOD_UXTX))) {
    if (op->shifter.amount == 0) {
      out.styled(style_register, "%s", name);
      return;
    }
    kind = AARCH64_MOD_LSL;
  }
  out.styled(style_register, "%s", name);
  if (op->shifter.amount != 0) {
    print_shift_tail(out, aarch64_modifier_names[kind].name, op->shifter.amount);
    return;
  }
  // With no amount the extension is still named, as in "w2, uxtb", because it decides which bits
  // of the register are used.
  out.plain(", ");
  out.styled(style_sub_mnemonic, "%s", aarch64_modifier_names[kind].name);
}

// ---- SVE2.1 and SVE leftovers: false when the kind is not one of them.
bool print_sve21_operand(text_out& out, const aarch64_opnd_info* op) {
  const char* qn = aarch64_get_qualifier_name(op->qualifier);
  const bool nil = op->qualifier == AARCH64_OPND_QLF_NIL;
  auto index = [&](int64_t i) {
    out.plain("[");
    out.styled(style_immediate, "%" PRId64, i);
    out.plain("]");
  };
  switch (op->type) {
    case AARCH64_OPND_SME_Pdx2: case AARCH64_OPND_SME_PdxN:
      print_register_list(out, op, "p");
      return true;
    case AARCH64_OPND_SVE_Zn_5_INDEX: case AARCH64_OPND_SVE_Zm3_10_INDEX:
      print_indexed_z(out, op);
      return true;
    case AARCH64_OPND_SVE_Zm1_23_INDEX: case AARCH64_OPND_SVE_Zm2_22_INDEX:
    case AARCH64_OPND_SVE_Zm3_12_INDEX:
      // The index counts table segments: no element suffix.
      out.styled(style_register, "z%u", op->reglane.regno);
      index(op->reglane.index);
      return true;
    case AARCH64_OPND_SVE_Zn0_INDEX: case AARCH64_OPND_SVE_Zn1_17_INDEX:
    case AARCH64_OPND_SVE_Zn2_18_INDEX: case AARCH64_OPND_SVE_Zn3_22_INDEX:
    case AARCH64_OPND_SVE_Zd0_INDEX: case AARCH64_OPND_SVE_Zd1_17_INDEX:
    case AARCH64_OPND_SVE_Zd2_18_INDEX: case AARCH64_OPND_SVE_Zd3_22_INDEX:
      // Index 0 is the register's first predicate-sized piece: not shown.
      out.styled(style_register, "z%u", op->reglane.regno);
      if (op->reglane.index != 0) index(op->reglane.index);
      return true;
    case AARCH64_OPND_SVE_PNn: case AARCH64_OPND_SME_PNd3:
      if (nil)
        out.styled(style_register, "pn%u", op->reg.regno);
      else
        out.styled(style_register, "pn%u.%s", op->reg.regno, qn);
      return true;
    case AARCH64_OPND_SME_PNn3_INDEX1: case AARCH64_OPND_SME_PNn3_INDEX2:
      out.styled(style_register, "pn%u", op->reglane.regno);
      index(op->reglane.index);
      return true;
    case AARCH64_OPND_SVE_I1_HALF_ONE: case AARCH64_OPND_SVE_I1_HALF_TWO:
    case AARCH64_OPND_SVE_I1_ZERO_ONE: {
      // The immediate holds the bit pattern of a single-precision number, so it is copied into a
      // float and not converted. 0x3f000000 prints as "#0.5".
      const uint32_t raw = uint32_t(op->imm.value);
      float f;
      std::memcpy(&f, &raw, sizeof f);
      out.styled(style_immediate, "#%.1f", double(f));
      return true;
    }
    case AARCH64_OPND_SME_VLxN_10: case AARCH64_OPND_SME_VLxN_13:
      // The immediate is a one-bit selector, not a count: 0 is "vlx2" and 1 is "vlx4".
      assert(op->imm.value == 0 || op->imm.value == 1);
      out.styled(style_sub_mnemonic, "%s", op->imm.value ? "vlx4" : "vlx2");
      return true;
    default:
      return false;
  }
}

}  // namespace

// Prints operand idx of a decoded instruction into buf by switching on its type. Most cases hand
// the operand to a helper above, and some also read opnds[0] for an element size or opnds[idx - 1]
// for a register pair, so the whole array must be filled in. Operands that equal an omissible
// default print nothing. The address, notes and comment outputs are written only by the kinds that
// need them.
void aarch64_print_operand(char* buf, size_t size, qel_vma pc, const aarch64_opcode* opcode,
                           const aarch64_opnd_info* opnds, int idx, int* pcrel_p,
                           qel_vma* address, const char** notes, char* comment,
                           size_t comment_size, aarch64_feature_set features,
                           aarch64_styler* styler) {
  // A caller that wants no comment passes null together with size 0; the snprintf calls below rely
  // on this pairing, as a null buffer is allowed only with a zero size.
  assert((comment == nullptr) == (comment_size == 0));
  text_out out(buf, size, styler);
  text_out note(comment, comment_size);
  // Cleared up front for every operand and set to 1 only by the PC-relative case. *address is not
  // cleared, so it has meaning only when *pcrel_p is 1.
  if (pcrel_p != nullptr) *pcrel_p = 0;
  const aarch64_opnd_info* op = &opnds[idx];
  const aarch64_opnd_qualifier_t q = op->qualifier;
  switch (op->type) {
    case AARCH64_OPND_Rd: case AARCH64_OPND_Rn: case AARCH64_OPND_Rm: case AARCH64_OPND_Rt:
    case AARCH64_OPND_Rt2: case AARCH64_OPND_Rs: case AARCH64_OPND_Ra: case AARCH64_OPND_PAIRREG:
    case AARCH64_OPND_PAIRREG_OR_XZR: case AARCH64_OPND_LSE128_Rt: case AARCH64_OPND_LSE128_Rt2:
    case AARCH64_OPND_Rt_LS64:
      // The second of a pair goes with the first: xzr after x30 is shown.
      if (optional_default(opcode, idx, op->reg.regno) &&
          !(op->type == AARCH64_OPND_PAIRREG_OR_XZR && opnds[idx - 1].reg.regno != 31))
        break;
      assert(q == AARCH64_OPND_QLF_W || q == AARCH64_OPND_QLF_X);
      out.styled(style_register, "%s", int_reg_name(op->reg.regno, q, false));
      break;
    case AARCH64_OPND_Rt_SYS:
      // Whether the register was given is recorded in present and not derived from its number, so
      // an explicit xzr can still be printed.
      if (op->present) out.styled(style_register, "%s", int_reg_name(op->reg.regno, AARCH64_OPND_QLF_X, false));
      break;
    case AARCH64_OPND_Rt_SP: case AARCH64_OPND_Rd_SP: case AARCH64_OPND_Rn_SP:
    case AARCH64_OPND_Rm_SP:
      assert(q == AARCH64_OPND_QLF_W || q == AARCH64_OPND_QLF_X);
      out.styled(style_register, "%s", int_reg_name(op->reg.regno, q, true));
      break;
    case AARCH64_OPND_X16:
      out.styled(style_register, "x16");
      break;
    case AARCH64_OPND_MOPS_ADDR_Rd: case AARCH64_OPND_MOPS_ADDR_Rs:
      out.plain("[");
      // These operands use the zero-register form of the table, so number 31 reads "xzr" although
      // it stands in brackets like a base address.
      out.styled(style_register, "%s", kIntRegNames[1][1][op->reg.regno & 31]);
      out.plain("]!");
      break;
    case AARCH64_OPND_MOPS_WB_Rn:
      out.styled(style_register, "%s", kIntRegNames[1][1][op->reg.regno & 31]);
      out.plain("!");
      break;
    case AARCH64_OPND_Rm_EXT:
      print_ext_register(out, opnds, idx);
      break;
    case AARCH64_OPND_Rm_LSL:
      assert(q == AARCH64_OPND_QLF_X && op->shifter.kind == AARCH64_MOD_LSL);
      out.styled(style_register, "%s", int_reg_name(op->reg.regno, q, false));
      if (op->shifter.amount != 0) print_shift_tail(out, "lsl", op->shifter.amount);
      break;
    case AARCH64_OPND_Rm_SFT:
      assert(q == AARCH64_OPND_QLF_W || q == AARCH64_OPND_QLF_X);
      out.styled(style_register, "%s", int_reg_name(op->reg.regno, q, false));
      // Only "lsl #0" is the same as no shift and is hidden. Any other kind is printed even with
      // amount 0.
      if (!(op->shifter.amount == 0 && op->shifter.kind == AARCH64_MOD_LSL))
        print_shift_tail(out, aarch64_modifier_names[op->shifter.kind].name, op->shifter.amount);
      break;
    case AARCH64_OPND_Fd: case AARCH64_OPND_Fn: case AARCH64_OPND_Fm: case AARCH64_OPND_Fa:
    case AARCH64_OPND_Ft: case AARCH64_OPND_Ft2: case AARCH64_OPND_Sd: case AARCH64_OPND_Sn:
    case AARCH64_OPND_Sm:
      out.styled(style_register, "%s%u", aarch64_get_qualifier_name(q), op->reg.regno);
      break;
    case AARCH64_OPND_Va: case AARCH64_OPND_Vd: case AARCH64_OPND_Vn: case AARCH64_OPND_Vm:
      out.styled(style_register, "v%u.%s", op->reg.regno, aarch64_get_qualifier_name(q));
      break;
    case AARCH64_OPND_VdD1: case AARCH64_OPND_VnD1:
      out.styled(style_register, "v%u.d", op->reg.regno);
      out.plain("[");
      out.styled(style_immediate, "1");
      out.plain("]");
      break;
    case AARCH64_OPND_Ed: case AARCH64_OPND_En: case AARCH64_OPND_Em: case AARCH64_OPND_Em16:
      out.styled(style_register, "v%u.%s", op->reglane.regno, aarch64_get_qualifier_name(q));
      print_index(out, op->reglane.index);
      break;
    case AARCH64_OPND_Em_INDEX1_14: case AARCH64_OPND_Em_INDEX2_13: case AARCH64_OPND_Em_INDEX3_12:
      out.styled(style_register, "v%u", op->reglane.regno);
      print_index(out, op->reglane.index);
      break;
    case AARCH64_OPND_LVn_LUT:
    case AARCH64_OPND_LVn: case AARCH64_OPND_LVt: case AARCH64_OPND_LVt_AL:
    case AARCH64_OPND_LEt:
      print_register_list(out, op, "v");
      break;
    case AARCH64_OPND_CRn: case AARCH64_OPND_CRm:
      out.styled(style_register, "C%" PRId64, op->imm.value);
      break;
    case AARCH64_OPND_UIMM4: case AARCH64_OPND_UIMM7: case AARCH64_OPND_EXCEPTION:
    case AARCH64_OPND_UIMM10: case AARCH64_OPND_UIMM4_ADDG:
    case AARCH64_OPND_CCMP_IMM: case AARCH64_OPND_NZCV:
      if (optional_default(opcode, idx, op->imm.value)) break;
      out.styled(style_immediate, "#0x%x", unsigned(op->imm.value));
      break;
    case AARCH64_OPND_LIMM: case AARCH64_OPND_AIMM: case AARCH64_OPND_HALF:
    case AARCH64_OPND_SVE_LIMM: case AARCH64_OPND_SVE_LIMM_MOV:
      out.styled(style_immediate, "#0x%" PRIx64, uint64_t(op->imm.value));
      if (op->shifter.amount != 0) print_shift_tail(out, "lsl", op->shifter.amount);
      break;
    case AARCH64_OPND_SIMD_IMM: case AARCH64_OPND_SIMD_IMM_SFT:
      out.styled(style_immediate, "#0x%" PRIx64, uint64_t(op->imm.value));
      if (op->shifter.kind != AARCH64_MOD_NONE &&
          !(op->shifter.kind == AARCH64_MOD_LSL && op->shifter.amount == 0))
        print_shift_tail(out, aarch64_modifier_names[op->shifter.kind].name, op->shifter.amount);
      break;
    case AARCH64_OPND_SIMD_FPIMM: case AARCH64_OPND_FPIMM: case AARCH64_OPND_SVE_FPIMM8: {
      // The immediate carries no width of its own, so the element size is taken from operand 0,
      // and sizes other than 2, 4 and 8 are rejected.
      const int esize = aarch64_get_qualifier_esize(opnds[0].qualifier);
      if (esize != 2 && esize != 4 && esize != 8) {
        out.plain("<invalid>");
        break;
      }
      // Half precision is expanded through the single-precision form. The 8-bit encoding stands
      // for the same number at each width, so the printed value does not change.
      out.styled(style_immediate, "#%.18e", expand_fp_imm(uint32_t(op->imm.value), esize == 8 ? 8 : 4));
      break;
    }
    case AARCH64_OPND_FPIMM0:
      out.styled(style_immediate, "#0.0");
      break;
    case AARCH64_OPND_IMM_MOV: {
      const int esize = aarch64_get_qualifier_esize(opnds[0].qualifier);
      // The destination's size decides how many bits are meaningful. The operand shows them in
      // hexadecimal, left-justified in 20 columns, and the comment gives the same bits as a signed
      // decimal: 0xffffffff in a 4-byte register gets the comment "#-1".
      if (esize == 4) {
        out.styled(style_immediate, "#0x%-20x", uint32_t(op->imm.value));
        std::snprintf(comment, comment_size, "#%d", int32_t(op->imm.value));
      } else if (esize == 8) {
        out.styled(style_immediate, "#0x%-20" PRIx64, uint64_t(op->imm.value));
        std::snprintf(comment, comment_size, "#%" PRId64, op->imm.value);
      } else {
        out.plain("<invalid>");
      }
      break;
    }
    case AARCH64_OPND_COND: case AARCH64_OPND_COND1:
      out.styled(style_sub_mnemonic, "%s", op->cond->names[0]);
      if (op->cond->names[1] != nullptr && comment != nullptr) {
        // The aliases are appended to what the comment already holds, so it must be a terminated
        // string by now. The length is measured again before each append, and since it is always
        // less than comment_size the remaining size never reaches zero. A full buffer just
        // truncates the list.
        size_t n = std::strlen(comment);
        std::snprintf(comment + n, comment_size - n, "%s = %s", op->cond->names[0],
                      op->cond->names[1]);
        for (int k = 2; k < 4 && op->cond->names[k] != nullptr; ++k) {
          n = std::strlen(comment);
          std::snprintf(comment + n, comment_size - n, ", %s", op->cond->names[k]);
        }
      }
      break;
    case AARCH64_OPND_ADDR_ADRP: case AARCH64_OPND_ADDR_PCREL14: case AARCH64_OPND_ADDR_PCREL19:
    case AARCH64_OPND_ADDR_PCREL21: case AARCH64_OPND_ADDR_PCREL26:
    case AARCH64_OPND_ADDR_PCREL16_NEG: {
      // ADRP counts from the start of the 4 KiB page that holds the instruction; the other kinds
      // count from the instruction itself. With pc 0x401234 and an offset of 0x2000, ADRP gives
      // 0x403000 and the others 0x403234. The offset is added as it stands, so it must already be
      // in bytes.
      qel_vma target = op->type == AARCH64_OPND_ADDR_ADRP ? (pc & ~qel_vma(0xfff)) : pc;
      target += qel_vma(op->imm.value);
      if (pcrel_p != nullptr) *pcrel_p = 1;
      if (address != nullptr) *address = target;
      out.styled(style_address, "#0x%" PRIx64, uint64_t(target));
      break;
    }
    case AARCH64_OPND_ADDR_SIMPLE: case AARCH64_OPND_SIMD_ADDR_SIMPLE:
      print_base(out, op->addr.base_regno);
      out.plain("]");
      break;
    case AARCH64_OPND_SIMD_ADDR_POST:
      print_base(out, op->addr.base_regno);
      out.plain("], ");
      if (op->addr.offset.is_reg)
        out.styled(style_register, "x%u", op->addr.offset.regno);
      else
        out.styled(style_immediate, "#%d", op->addr.offset.imm);
      break;
    case AARCH64_OPND_ADDR_UIMM12:
      print_immediate_offset_address(out, op);
      break;
    case AARCH64_OPND_ADDR_REGOFF:
      print_register_offset_address(out, op);
      break;
    case AARCH64_OPND_ADDR_SIMM7: case AARCH64_OPND_ADDR_SIMM9: case AARCH64_OPND_ADDR_SIMM10:
    case AARCH64_OPND_ADDR_OFFSET: case AARCH64_OPND_ADDR_SIMM11: case AARCH64_OPND_ADDR_SIMM13:
    case AARCH64_OPND_RCPC3_ADDR_OPT_POSTIND: case AARCH64_OPND_RCPC3_ADDR_OPT_PREIND_WB:
    case AARCH64_OPND_RCPC3_ADDR_POSTIND: case AARCH64_OPND_RCPC3_ADDR_PREIND_WB:
      print_immediate_offset_address(out, op);
      break;
    case AARCH64_OPND_SYSREG:
      print_sysreg(out, op, features, notes);
      break;
    case AARCH64_OPND_PSTATEFIELD: {
      const aarch64_name_value* p = aarch64_pstatefields;
      // Several fields can share one value. Rows with flag 0x20 are told apart by bits 6 to 9 of
      // the flags, which must match those of the operand as well. The scan ends at the row with a
      // null name, and a value found in no row trips the assert.
      while (p->name != nullptr &&
             !(p->value == op->sysreg.value &&
               (!(p->flags & 0x20) || ((p->flags >> 6) & 15) == ((op->sysreg.flags >> 6) & 15))))
        ++p;
      assert(p->name != nullptr);
      out.styled(style_register, "%s", p->name);
      break;
    }
    case AARCH64_OPND_SYSREG_AT: case AARCH64_OPND_SYSREG_DC: case AARCH64_OPND_SYSREG_IC:
    case AARCH64_OPND_SYSREG_TLBI: case AARCH64_OPND_SYSREG_TLBIP: case AARCH64_OPND_SYSREG_SR:
      out.styled(style_register, "%s", op->sys_op->name);
      break;
    case AARCH64_OPND_BARRIER: case AARCH64_OPND_BARRIER_DSB_NXS:
      // Barrier options without a name of their own are stored as text starting with "#", so they
      // are styled as immediates.
      if (op->barrier->name[0] == '#')
        out.styled(style_immediate, "%s", op->barrier->name);
      else
        out.styled(style_sub_mnemonic, "%s", op->barrier->name);
      break;
    case AARCH64_OPND_BARRIER_ISB:
      if (optional_default(opcode, idx, op->barrier->value)) break;
      out.styled(style_immediate, "#0x%x", op->barrier->value);
      break;
    case AARCH64_OPND_BARRIER_PSB:
      out.styled(style_sub_mnemonic, "csync");
      break;
    case AARCH64_OPND_BARRIER_GCSB:
      out.styled(style_sub_mnemonic, "dsync");
      break;
    case AARCH64_OPND_SME_SM_ZA:
      // The register number field holds a letter here, not a number: 's' selects "sm" and anything
      // else "za".
      out.styled(style_register, "%s", op->reg.regno == 's' ? "sm" : "za");
      break;
    case AARCH64_OPND_BRBOP:
      out.styled(style_sub_mnemonic, "%s", op->imm.value ? "inj" : "iall");
      break;
    case AARCH64_OPND_PRFOP: {
      const char* name = aarch64_prfops[op->imm.value & 31];
      // Values without a name are shown in hexadecimal. Value 24 is also shown that way unless the
      // instruction class is ldst_pos, even if the table names it.
      if (name == nullptr || (op->imm.value == 24 && opcode->iclass != ldst_pos))
        out.styled(style_immediate, "#0x%02x", unsigned(op->imm.value));
      else
        out.styled(style_sub_mnemonic, "%s", name);
      break;
    }
    case AARCH64_OPND_SVE_PRFOP: {
      static const char* const kSvePrfops[16] = {
          "pldl1keep", "pldl1strm", "pldl2keep", "pldl2strm", "pldl3keep", "pldl3strm",
          nullptr,     nullptr,     "pstl1keep", "pstl1strm", "pstl2keep", "pstl2strm",
          "pstl3keep", "pstl3strm", nullptr,     nullptr};
      const int64_t v = op->imm.value;
      assert(v >= 0 && v < 16);
      // Four of the 16 values, 6, 7, 14 and 15, have no name and are printed in decimal.
      if (kSvePrfops[v] == nullptr)
        out.styled(style_immediate, "#%" PRId64, v);
      else
        out.styled(style_register, "%s", kSvePrfops[v]);
      break;
    }
    case AARCH64_OPND_RPRFMOP: {
      const int64_t v = op->imm.value;
      const char* name = v == 0 ? "pldkeep" : v == 1 ? "pstkeep" : v == 4 ? "pldstrm"
                       : v == 5 ? "pststrm" : nullptr;
      if (name != nullptr)
        out.styled(style_register, "%s", name);
      else
        out.styled(style_immediate, "#%" PRId64, v);
      break;
    }
    case AARCH64_OPND_BTI_TARGET:
      // An empty hint name means the instruction was written without a target, so nothing is
      // printed.
      if (op->hint->name[0] != '\0') out.styled(style_sub_mnemonic, "%s", op->hint->name);
      break;
    case AARCH64_OPND_IMM0:
      out.styled(style_immediate, "#0");
      break;
    case AARCH64_OPND_SVE_Zd: case AARCH64_OPND_SVE_Zn: case AARCH64_OPND_SVE_Zm_5:
    case AARCH64_OPND_SVE_Zm_16: case AARCH64_OPND_SVE_Za_5: case AARCH64_OPND_SVE_Za_16:
    case AARCH64_OPND_SVE_Zt:
      if (q == AARCH64_OPND_QLF_NIL)
        out.styled(style_register, "z%u", op->reg.regno);
      else
        out.styled(style_register, "z%u.%s", op->reg.regno, aarch64_get_qualifier_name(q));
      break;
    case AARCH64_OPND_SVE_Zn_INDEX:
      // Element 0 is the scalar register of the element size.
      if (op->reglane.index == 0) {
        out.styled(style_register, "%s%u", aarch64_get_qualifier_name(q), op->reglane.regno);
        break;
      }
      out.styled(style_register, "z%u.%s", op->reglane.regno, aarch64_get_qualifier_name(q));
      print_index(out, op->reglane.index);
      break;
    case AARCH64_OPND_SVE_ZtxN: case AARCH64_OPND_SVE_Zt2: case AARCH64_OPND_SVE_Zt3:
    case AARCH64_OPND_SME_Zt2: case AARCH64_OPND_SME_Zt4:
    case AARCH64_OPND_SME_Zt2s: case AARCH64_OPND_SME_Zt4s:
    case AARCH64_OPND_SVE_Zt4:
      print_register_list(out, op, "z");
      break;
    case AARCH64_OPND_SVE_Pd: case AARCH64_OPND_SVE_Pg3: case AARCH64_OPND_SVE_Pg4_10:
    case AARCH64_OPND_SVE_Pg4_16: case AARCH64_OPND_SVE_Pt:
    case AARCH64_OPND_SVE_Pn: case AARCH64_OPND_SVE_Pm: case AARCH64_OPND_SME_Pm:
      // The zeroing and merging qualifiers describe how the predicate is applied, not an element
      // size, and so follow a slash: "p1/z" against "p1.b".
      if (q == AARCH64_OPND_QLF_P_Z || q == AARCH64_OPND_QLF_P_M)
        out.styled(style_register, "p%u/%s", op->reg.regno, aarch64_get_qualifier_name(q));
      else if (q == AARCH64_OPND_QLF_NIL)
        out.styled(style_register, "p%u", op->reg.regno);
      else
        out.styled(style_register, "p%u.%s", op->reg.regno, aarch64_get_qualifier_name(q));
      break;
    case AARCH64_OPND_SME_PNg3:
      if (q == AARCH64_OPND_QLF_P_Z)
        out.styled(style_register, "pn%u/z", op->reg.regno);
      else
        out.styled(style_register, "pn%u", op->reg.regno);
      break;
    case AARCH64_OPND_SME_ZAda_1b: case AARCH64_OPND_SME_ZAda_2b:
    case AARCH64_OPND_SME_ZAda_3b:
      out.styled(style_register, "za%u.%s", op->reg.regno, aarch64_get_qualifier_name(q));
      break;
    case AARCH64_OPND_SVE_Rn_SP:
      out.styled(style_register, "%s", int_reg_name(op->reg.regno, q, true));
      break;
    case AARCH64_OPND_SVE_Vd: case AARCH64_OPND_SVE_Vn:
      out.styled(style_register, "%s%u", aarch64_get_qualifier_name(q), op->reg.regno);
      break;
    case AARCH64_OPND_SVE_PATTERN: case AARCH64_OPND_SVE_PATTERN_SCALED: {
      // Indexed directly by the 5-bit pattern; 14 to 28 have no name and are printed as plain
      // numbers. The nulls must stay in place to keep "mul4", "mul3" and "all" at 29, 30 and 31.
      static const char* const kPatterns[32] = {
          "pow2", "vl1", "vl2", "vl3", "vl4", "vl5", "vl6", "vl7", "vl8", "vl16", "vl32",
          "vl64", "vl128", "vl256", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
          "mul4", "mul3", "all"};
      const int64_t v = op->imm.value;
      assert(v >= 0 && v < 32);
      // A default pattern may be hidden only if no multiplier follows. With default 31 and a
      // multiplier of 2 the text must be "all, mul #2", because the multiplier cannot stand
      // without its pattern.
      if (optional_default(opcode, idx, v) &&
          !(op->type == AARCH64_OPND_SVE_PATTERN_SCALED && op->shifter.operator_present))
        break;
      if (kPatterns[v] == nullptr)
        out.styled(style_immediate, "#%" PRId64, v);
      else
        out.styled(style_register, "%s", kPatterns[v]);
      if (op->type == AARCH64_OPND_SVE_PATTERN_SCALED && op->shifter.operator_present)
        print_shift_tail(out, "mul", op->shifter.amount);
      break;
    }
    case AARCH64_OPND_SVE_ASIMM: case AARCH64_OPND_SVE_AIMM:
      out.styled(style_immediate, "#%" PRId64, op->imm.value);
      if (op->shifter.amount != 0) print_shift_tail(out, "lsl", op->shifter.amount);
      break;
    case AARCH64_OPND_SVE_ADDR_RI_S4xVL: case AARCH64_OPND_SVE_ADDR_RI_U6:
    case AARCH64_OPND_SVE_ADDR_RI_S4x2xVL: case AARCH64_OPND_SVE_ADDR_RI_S4x3xVL:
    case AARCH64_OPND_SVE_ADDR_RI_S4x4xVL: case AARCH64_OPND_SVE_ADDR_RI_S4x16:
    case AARCH64_OPND_SVE_ADDR_RI_S4x32:
    case AARCH64_OPND_SVE_ADDR_RI_S6xVL:
    case AARCH64_OPND_SVE_ADDR_RI_S9xVL:
    case AARCH64_OPND_SVE_ADDR_RI_U6x2: case AARCH64_OPND_SVE_ADDR_RI_U6x4:
    case AARCH64_OPND_SVE_ADDR_RI_U6x8:
      print_immediate_offset_address(out, op);
      break;
    case AARCH64_OPND_SVE_ADDR_RR: case AARCH64_OPND_SVE_ADDR_RR_LSL1:
    case AARCH64_OPND_SVE_ADDR_RR_LSL2: case AARCH64_OPND_SVE_ADDR_RR_LSL3:
    case AARCH64_OPND_SVE_ADDR_RR_LSL4:
    case AARCH64_OPND_SME_ADDR_RRZ: case AARCH64_OPND_SME_ADDR_RRZ_LSL1:
    case AARCH64_OPND_SME_ADDR_RRZ_LSL2: case AARCH64_OPND_SME_ADDR_RRZ_LSL3:
      print_register_offset_address(out, op);
      break;
    case AARCH64_OPND_SVE_ADDR_RZ: case AARCH64_OPND_SVE_ADDR_RZ_LSL1:
    case AARCH64_OPND_SVE_ADDR_RZ_LSL2: case AARCH64_OPND_SVE_ADDR_RZ_LSL3:
    case AARCH64_OPND_SVE_ADDR_RZ_XTW: case AARCH64_OPND_SVE_ADDR_RZ_XTW1:
    case AARCH64_OPND_SVE_ADDR_RZ_XTW2: case AARCH64_OPND_SVE_ADDR_RZ_XTW3:
    case AARCH64_OPND_SVE_ADDR_RZ_XTW_14: case AARCH64_OPND_SVE_ADDR_RZ_XTW1_14:
    case AARCH64_OPND_SVE_ADDR_RZ_XTW2_14: case AARCH64_OPND_SVE_ADDR_RZ_XTW3_14:
      print_register_offset_address(out, op, vector_address_element(op, opnds));
      break;
    case AARCH64_OPND_SVE_ADDR_ZI_U5: case AARCH64_OPND_SVE_ADDR_ZI_U5x2:
    case AARCH64_OPND_SVE_ADDR_ZI_U5x4: case AARCH64_OPND_SVE_ADDR_ZI_U5x8:
    case AARCH64_OPND_SVE_ADDR_ZX: {
      // A vector base; a zero offset or the zero register is no offset.
      const bool reg = op->type == AARCH64_OPND_SVE_ADDR_ZX;
      out.plain("[");
      out.styled(style_register, "z%u.%c", op->addr.base_regno, vector_address_element(op, opnds));
      // The offset is either a register or an immediate, and only the field that matches the type
      // is read. Register 31 and immediate 0 both leave just "[z1.d]".
      if (reg ? op->addr.offset.regno != 31 : op->addr.offset.imm != 0) {
        out.plain(", ");
        if (reg)
          out.styled(style_register, "x%u", op->addr.offset.regno);
        else
          out.styled(style_immediate, "#%d", op->addr.offset.imm);
      }
      out.plain("]");
      break;
    }
    case AARCH64_OPND_SME_ZA_HV_list: case AARCH64_OPND_SME_ZA_HV_d:
    case AARCH64_OPND_SME_ZA_HV_n: {
      const bool list = op->type == AARCH64_OPND_SME_ZA_HV_list;
      if (list) out.plain("{");
      out.styled(style_register, "za%u%c.%s", op->za_slice.tile, op->za_slice.vertical ? 'v' : 'h',
                 aarch64_get_qualifier_name(q));
      print_za_group(out, op);
      if (list) out.plain("}");
      break;
    }
    case AARCH64_OPND_SME_ZT0:
      out.styled(style_register, "zt0");
      break;
    case AARCH64_OPND_SME_Zn_INDEX4_14: case AARCH64_OPND_SME_Zn_INDEX3_14:
      // The index counts table segments, so the vector has no element suffix.
      out.styled(style_register, "z%u", op->reglane.regno);
      print_index(out, op->reglane.index);
      break;
    case AARCH64_OPND_SME_PnT_Wm_imm:
      // The predicate's number is kept in the slice's tile field, so it shares print_za_group with
      // the ZA operands for its "[wN, off]" part.
      out.styled(style_register, "p%u.%s", op->za_slice.tile, aarch64_get_qualifier_name(q));
      print_za_group(out, op);
      break;
    case AARCH64_OPND_SME_ZA_array:
      out.styled(style_register, "za");
      print_za_group(out, op);
      break;
    case AARCH64_OPND_SME_ADDR_RI_U4xVL:
      print_immediate_offset_address(out, op);
      break;
    case AARCH64_OPND_SME_ZERO_list:
      print_zero_list(out, uint32_t(op->imm.value));
      break;
    case AARCH64_OPND_SME_ADDR_RR:
    case AARCH64_OPND_SVE_ADDR_RM: case AARCH64_OPND_SVE_ADDR_RM_LSL1:
    case AARCH64_OPND_SVE_ADDR_RM_LSL2: case AARCH64_OPND_SVE_ADDR_RM_LSL3:
      // A zero-register offset is no offset.
      if (op->addr.offset.regno == 31) {
        print_base(out, op->addr.base_regno);
        out.plain("]");
      } else {
        print_register_offset_address(out, op);
      }
      break;
    case AARCH64_OPND_SVE_Zm3_INDEX_H: case AARCH64_OPND_SVE_Zm3_INDEX_S:
    case AARCH64_OPND_SVE_Zm4_INDEX_D: case AARCH64_OPND_SVE_Zm3_11_INDEX:
    case AARCH64_OPND_SVE_Zm4_11_INDEX:
      print_indexed_z(out, op);
      break;
    case AARCH64_OPND_SVE_ZnxN2:
      print_register_list(out, op, "z");
      break;
    case AARCH64_OPND_SVE_ADDR_ZZ_LSL: case AARCH64_OPND_SVE_ADDR_ZZ_SXTW:
    case AARCH64_OPND_SVE_ADDR_ZZ_UXTW: {
      // Base and offset vectors share the element of the result.
      const char* e = aarch64_get_qualifier_name(opnds[0].qualifier);
      out.plain("[");
      out.styled(style_register, "z%u.%s", op->addr.base_regno, e);
      out.plain(", ");
      out.styled(style_register, "z%u.%s", op->addr.offset.regno, e);
      // The operator is named whenever it is present, and the amount only when nonzero: "[z1.d,
      // z2.d, sxtw]" or "[z1.d, z2.d, lsl #3]". Any kind other than LSL and SXTW is printed as
      // "uxtw", so no further kind may reach this case.
      if (op->shifter.operator_present) {
        const char* m = op->shifter.kind == AARCH64_MOD_LSL ? "lsl"
                        : op->shifter.kind == AARCH64_MOD_SXTW ? "sxtw" : "uxtw";
        out.plain(", ");
        out.styled(style_sub_mnemonic, "%s", m);
        if (op->shifter.amount != 0) {
          out.plain(" ");
          out.styled(style_immediate, "#%u", unsigned(op->shifter.amount));
        }
      }
      out.plain("]");
      break;
    }
    default:
      // The remaining kinds are offered to the specialised printers in turn, and the first to
      // accept one ends the search. The plain immediate comes after them, so that an immediate
      // with a spelling of its own is not printed as a bare number.
      if (aarch64_sme2za_operand_p(op->type)) {
        print_sme2za_operand(out, op);
        break;
      }
      if (print_sve21_operand(out, op)) break;
      // This printer writes to buf itself and not through out, so it may only be called while out
      // has printed nothing. That holds here because the printer before it returns false before
      // any output.
      if (aarch64_print_sme2mv(buf, size, opnds, idx)) return;
      if (aarch64_get_operand_class(op->type) == AARCH64_OPND_CLASS_IMMEDIATE) {
        out.styled(style_immediate, "#%" PRId64, op->imm.value);
        break;
      }
      out.plain("<invalid>");
      break;
  }
  (void)note;
}
