// ARM disassembler: the Thumb printers.  16-bit halfwords use their own
// bit-field grammar; 32-bit words go through the coprocessor, Advanced
// SIMD or MVE, CDE and generic coprocessor printers before the Thumb-32
// table.  Both read the IT-block state the driver keeps.
#include <cstdlib>

#include "disasm/arm-format.h"

// Maps a special register number to its name for the 'C' and 'D' escapes. It does not return null:
// numbers without a name give "<unknown>", so callers can print the result directly.
const char* arm_special_register_name(uint32_t sysm) {
  static const char* const low[21] = {"APSR",  "IAPSR", "EAPSR",  "PSR",     "<unknown>",
                                      "IPSR",  "EPSR",  "IEPSR",  "MSP",     "PSP",
                                      "MSPLIM", "PSPLIM", "<unknown>", "<unknown>", "<unknown>",
                                      "<unknown>", "PRIMASK", "BASEPRI", "BASEPRI_MAX",
                                      "FAULTMASK", "CONTROL"};
  static const char* const pac[8] = {"PAC_KEY_P_0", "PAC_KEY_P_1", "PAC_KEY_P_2", "PAC_KEY_P_3",
                                     "PAC_KEY_U_0", "PAC_KEY_U_1", "PAC_KEY_U_2", "PAC_KEY_U_3"};
  static const char* const pac_ns[8] = {"PAC_KEY_P_0_NS", "PAC_KEY_P_1_NS", "PAC_KEY_P_2_NS",
                                        "PAC_KEY_P_3_NS", "PAC_KEY_U_0_NS", "PAC_KEY_U_1_NS",
                                        "PAC_KEY_U_2_NS", "PAC_KEY_U_3_NS"};
  // The bounds must match the array sizes. The non-secure names sit 128 above their plain
  // counterparts, as with 8 for MSP and 136 for MSP_NS, or 32 and 160 for the first key.
  if (sysm <= 20) return low[sysm];
  if (sysm >= 32 && sysm <= 39) return pac[sysm - 32];
  if (sysm >= 160 && sysm <= 167) return pac_ns[sysm - 160];
  switch (sysm) {
    case 136: return "MSP_NS";
    case 137: return "PSP_NS";
    case 138: return "MSPLIM_NS";
    case 139: return "PSPLIM_NS";
    case 144: return "PRIMASK_NS";
    case 145: return "BASEPRI_NS";
    case 147: return "FAULTMASK_NS";
    case 148: return "CONTROL_NS";
    case 152: return "SP_NS";
    default: return "<unknown>";
  }
}

namespace {

bool in_it_block() { return it_state != 0; }
// The upper four bits of the state hold the condition. The value means something only inside a
// block, so callers test in_it_block first.
const char* it_condition() { return arm_condition_names[(it_state >> 4) & 0xf]; }

// Escapes both Thumb dialects share.
bool thumb_common_escape(arm_template_printer& out, char letter) {
  switch (letter) {
    case 'c':
      if (in_it_block()) out.print(style_mnemonic, "%s", it_condition());
      return true;
    case 'X':
      if (in_it_block())
        out.print(style_comment_start, "\t@ unpredictable <IT:%s>", it_condition());
      return true;
    case 'x':
      // Looks at the state for the following instruction, not the current one, because a branch is
      // allowed as the last instruction of an IT block.
      if (it_next_state != 0)
        out.print(style_comment_start, "\t@ unpredictable branch in IT block\n");
      return true;
    default: return false;
  }
}

struct thumb16_dialect final : arm_dialect {
  // Selects the halfword field grammar, under which convert receives the end bit of a field where
  // the 32-bit dialect receives a width.
  thumb16_dialect() { thumb16_fields = true; }

  // Prints the low eight registers in ascending order, then `extra` if bit 8 is set. Push passes
  // 14 and pop passes 15, while 0 means there is no additional register. With low bits 0x30, bit 8
  // set and extra 14, the list holds registers 4, 5 and 14.
  void list(arm_template_printer& out, uint32_t extra) {
    const uint32_t low = uint32_t(out.word & 0xff);
    out.text("{");
    bool first = true;
    for (unsigned reg = 0; reg < 8; ++reg) {
      if (!(low & (1u << reg))) continue;
      if (!first) out.text(", ");
      first = false;
      out.reg(reg);
    }
    if (extra != 0 && arm_bit(out.word, 8)) {
      if (!first) out.text(", ");
      out.reg(extra);
    }
    out.text("}");
  }

  void escape(arm_template_printer& out, char letter, const char*& p) override {
    const uint64_t word = out.word;
    if (thumb_common_escape(out, letter)) return;
    switch (letter) {
      case 'C':
        // Outside an IT block these instructions set the flags and take "s"; inside one they do
        // not, and take the condition instead.
        out.print(style_mnemonic, "%s", in_it_block() ? it_condition() : "s");
        break;
      case 'I': {
        // Saves the condition and mask together for the instructions that follow the IT, so the
        // whole byte is needed.
        it_next_state = uint32_t(word & 0xff);
        // The lowest set mask bit is a terminator, and each bit above it stands for one more
        // instruction. A bit equal to the low condition bit gives "t", a different one "e". For
        // low byte 0x0c, one pass compares 0 with 1 and prints "e"; the next shift leaves the low
        // four bits zero, so the mnemonic ends as "ite".
        for (uint64_t tmp = word << 1; tmp & 0xf; tmp <<= 1)
          out.print(style_mnemonic, "%s", ((word ^ tmp) & 0x10) ? "e" : "t");
        out.text("\t");
        out.print(style_sub_mnemonic, "%s", arm_condition_names[arm_bits(word, 4, 7)]);
        break;
      }
      // The destination's fourth bit is at bit 7, apart from the other three, which lets it reach
      // registers 8 to 15.
      case 'D': out.reg((word & 7) | arm_bit(word, 7) << 3); break;
      case 'S': out.reg(arm_bits(word, 3, 6)); break;
      case 'M': list(out, 0); break;
      case 'N': list(out, 14); break;
      case 'O': list(out, 15); break;
      case 'W':
        // Write-back is shown only when the base register is absent from the list. With base 2 and
        // bit 2 set, the loaded value replaces the base and no "!" is printed.
        if (!((word >> arm_bits(word, 8, 10)) & 1)) out.text("!");
        break;
      case 'b':
        // The compare-and-branch offset is unsigned, so the target lies 0 to 126 bytes past the
        // address plus 4.
        out.branch_target(out.address + 4 + arm_bits(word, 3, 7) * 2 + arm_bit(word, 9) * 64);
        break;
      case 's': {
        const int64_t amount = int64_t(arm_bits(word, 6, 10));
        // A zero shift field stands for 32 in the right shifts that use this letter.
        out.immediate("#%ld", amount == 0 ? 32 : amount);
        break;
      }
      default: std::abort();
    }
    (void)p;
  }

  // `value` is the field (or the single bit); `end` the field's end bit.
  void convert(arm_template_printer& out, uint64_t value, unsigned end,
               const char*& p) override {
    switch (*p) {
      case '\'': {
        // The template character is consumed even when the bit is clear, or it would be printed as
        // plain text afterwards.
        const char c = *++p;
        if (value) out.print(out.base, "%c", c);
        return;
      }
      case '?': {
        const char when_set = p[1], when_clear = p[2];
        p += 2;
        out.print(out.base, "%c", value ? when_set : when_clear);
        return;
      }
      case 'r': out.reg(value); return;
      case 'd':
        out.immediate("%ld", int64_t(value));
        out.comment_value = int64_t(value);
        return;
      case 'H':
        out.immediate("%ld", int64_t(value * 2));
        out.comment_value = int64_t(value * 2);
        return;
      case 'W':
        out.immediate("%ld", int64_t(value * 4));
        out.comment_value = int64_t(value * 4);
        return;
      case 'x': out.print(style_immediate, "0x%04lx", static_cast<unsigned long>(value)); return;
      case 'c': out.print(style_mnemonic, "%s", arm_condition_names[value & 0xf]); return;
      case 'a':
        // Literal addresses start from the program counter rounded down to a word. At address
        // 0x1002 with value 3 the target is 0x1000 + 4 + 12 = 0x1010. Clearing comment_value
        // avoids a second comment beside the address.
        out.target((out.address & ~qel_vma{3}) + 4 + value * 4);
        out.comment_value = 0;
        return;
      case 'B': {
        // The field starts at bit 0 here, so its top bit is the end bit.
        const int64_t offset = arm_sign_extend(value, end);
        out.branch_target(out.address + 4 + offset * 2);
        out.comment_value = 0;
        return;
      }
      default: std::abort();
    }
  }
};

struct thumb32_dialect final : arm_dialect {
  // Joins the three scattered pieces of a 12-bit immediate in the order bit 26, bits 12 to 14, low
  // byte. The 'M' escape expands the result further, while 'I', 'J' and 'p' use it as a plain
  // number.
  uint64_t imm12(uint64_t word) const {
    return arm_bit(word, 26) << 11 | arm_bits(word, 12, 14) << 8 | (word & 0xff);
  }

  void number(arm_template_printer& out, uint64_t value) {
    out.print(style_immediate, "#%u", unsigned(value));
    out.comment_value = int64_t(value);
  }

  void shift(arm_template_printer& out, const char* name, unsigned amount) {
    out.text(", ");
    out.print(style_sub_mnemonic, "%s ", name);
    out.print(style_immediate, "#%u", amount);
  }

  // Bit 23 and the base register pick the form. A program counter base has a 12-bit offset with
  // bit 23 as its sign, and another base with bit 23 set has a positive 12-bit offset. Otherwise
  // bits 8 to 11 choose between register, negative, pre-indexed and post-indexed forms.
  void address(arm_template_printer& out) {
    const uint64_t word = out.word;
    const uint64_t rn = arm_bits(word, 16, 19);
    const bool u = arm_bit(word, 23);
    const int64_t imm8 = int64_t(word & 0xff);
    int64_t offset = int64_t(word & 0xfff);
    const char* close = "]";
    out.text("[");
    out.reg(rn);
    if (rn == 15 && !u) offset = -offset;
    if (!u && rn != 15) {
      switch (arm_bits(word, 8, 11)) {
        case 0:
          out.text(", ");
          out.reg(word & 0xf);
          // The index register can be shifted left by 1 to 3; a shift of 0 is left out.
          if (arm_bits(word, 4, 5) != 0) shift(out, "lsl", unsigned(arm_bits(word, 4, 5)));
          out.text("]");
          return;
        case 12: offset = -imm8; break;
        case 13: offset = -imm8; close = "]!"; break;
        case 14: offset = imm8; break;
        case 15: offset = imm8; close = "]!"; break;
        case 9:
        case 11:
          // Post-indexed forms close the bracket before the offset and print it even when it is
          // zero, so they return ahead of the common ending below.
          out.text("], ");
          out.immediate("#%d", arm_bits(word, 8, 11) == 9 ? -imm8 : imm8);
          return;
        default: out.text(", <undefined>]"); return;
      }
    }
    // A zero offset is dropped, also in the pre-indexed forms, where "[rn]!" remains.
    if (offset != 0) {
      out.text(", ");
      out.immediate("#%d", offset);
    }
    out.text(close);
    if (u && rn != 15) out.comment_value = offset;
    if (rn == 15) {
      out.print(style_comment_start, "\t@ ");
      // Shows the absolute address of the literal. At 0x1002 with offset -8 it is 0x1000 + 4 - 8 =
      // 0xffc.
      out.target((out.address & ~qel_vma{3}) + 4 + offset);
    }
  }

  void dual_address(arm_template_printer& out) {
    const uint64_t word = out.word;
    const bool u = arm_bit(word, 23), w = arm_bit(word, 21);
    const unsigned imm8 = unsigned(word & 0xff);
    // The byte offset is four times the field, with bit 23 as its sign: a field of 3 with the bit
    // clear gives -12.
    const int64_t signed_value = u ? int64_t(imm8) * 4 : -int64_t(imm8) * 4;
    out.text("[");
    out.reg(arm_bits(word, 16, 19));
    // With bit 24 clear the base comes first. Bit 21 then separates a post-indexed offset from the
    // unindexed form, whose byte is an unscaled option in braces.
    if (!arm_bit(word, 24)) {
      out.text("], ");
      if (w) {
        out.print(style_immediate, "#%c%u", u ? '+' : '-', imm8 * 4);
        out.comment_value = signed_value;
      } else {
        out.text("{");
        out.immediate("%u", imm8);
        out.text("}");
        out.comment_value = imm8;
      }
      return;
    }
    // Only plus zero is omitted. A subtracted zero is a different encoding and is kept as "#-0".
    if (!(u && imm8 == 0)) {
      out.text(", ");
      out.print(style_immediate, "#%c%u", u ? '+' : '-', imm8 * 4);
      out.comment_value = signed_value;
    }
    out.text("]");
    if (w) out.text("!");
  }

  void escape(arm_template_printer& out, char letter, const char*& p) override {
    const uint64_t word = out.word;
    if (thumb_common_escape(out, letter)) return;
    const bool mve = arm_is_mve_machine(arm_features_of(out.info));
    // The shift amount is split as three bits and two bits, giving 0 to 31. Several escapes below
    // use it.
    const unsigned shift_amount = unsigned(arm_bits(word, 12, 14) << 2 | arm_bits(word, 6, 7));
    switch (letter) {
      case 'I': number(out, imm12(word)); break;
      case 'M': {
        const uint64_t i = imm12(word), imm8 = i & 0xff;
        uint32_t value;
        // Top values 0 to 3 place the byte in a fixed pattern: 0xab under case 1 gives 0x00ab00ab
        // and under case 3 gives 0xabababab.
        switch (arm_bits(i, 8, 11)) {
          case 0: value = uint32_t(imm8); break;
          case 1: value = uint32_t(imm8 | imm8 << 16); break;
          case 2: value = uint32_t(imm8 << 8 | imm8 << 24); break;
          case 3: value = uint32_t(imm8 * 0x01010101); break;
          default: {
            // The remaining values rotate right an eight-bit number whose top bit is implied. The
            // rotation is at least 8 here, so neither shift reaches 32. For example 0x480 has base
            // 0x80 and rotation 9, giving 0x40000000.
            const uint32_t base = uint32_t(0x80 | (i & 0x7f));
            const unsigned rot = unsigned(arm_bits(i, 7, 11));
            value = base >> rot | base << (32 - rot);
          }
        }
        number(out, value);
        break;
      }
      case 'J': number(out, arm_bits(word, 16, 19) << 12 | imm12(word)); break;
      case 'K':
        // The pieces are not stored in order of significance. Low bits 1, middle byte 0x23 and
        // bits 16 to 19 equal to 4 make 0x1234.
        number(out, arm_bits(word, 16, 19) | arm_bits(word, 4, 11) << 4 | (word & 0xf) << 12);
        break;
      case 'H':
      case 'V': number(out, arm_bits(word, 16, 19) << 12 | (word & 0xfff)); break;
      case 'S': {
        out.reg(word & 0xf);
        // A zero amount depends on the shift type: no shift for lsl, 32 for lsr and asr, and rrx
        // in place of ror.
        switch (arm_bits(word, 4, 5)) {
          case 0:
            if (shift_amount != 0) shift(out, "lsl", shift_amount);
            break;
          case 1: shift(out, "lsr", shift_amount == 0 ? 32 : shift_amount); break;
          case 2: shift(out, "asr", shift_amount == 0 ? 32 : shift_amount); break;
          default:
            if (shift_amount == 0) {
              out.text(", ");
              out.print(style_sub_mnemonic, "rrx");
            } else {
              shift(out, "ror", shift_amount);
            }
        }
        break;
      }
      case 's':
        // The arithmetic shift is printed whatever its amount, but a left shift by zero is
        // omitted.
        if (arm_bit(word, 21))
          shift(out, "asr", shift_amount);
        else if (shift_amount != 0)
          shift(out, "lsl", shift_amount);
        break;
      case 'R':
        // The field counts bytes, so the rotation is 8, 16 or 24 bits.
        if (arm_bits(word, 4, 5) != 0) shift(out, "ror", unsigned(arm_bits(word, 4, 5) * 8));
        break;
      case 'E':
      case 'F': {
        out.print(style_immediate, "#%u", shift_amount);
        out.text(", ");
        // Both letters print a start bit and a width. 'E' fields store the last bit, so a start of
        // 8 and an end of 15 give 8, while 'F' fields store the width minus one.
        const unsigned field = unsigned(word & 0x1f);
        out.print(style_immediate, "#%u", letter == 'E' ? field + 1 - shift_amount : field + 1);
        break;
      }
      case 'a': address(out); break;
      case 'A': dual_address(out); break;
      case 'w': {
        const uint64_t size = arm_bits(word, 21, 22);
        const bool s = arm_bit(word, 24);
        if (size == 0)
          out.print(style_mnemonic, "%s", s ? "sb" : "b");
        else if (size == 1)
          out.print(style_mnemonic, "%s", s ? "sh" : "h");
        else if (size == 3 || s)
          out.text("??");
        break;
      }
      case 'm': out.register_list(uint32_t(word & 0xffff)); break;
      case 'n': {
        out.text("{");
        bool first = true;
        for (unsigned reg = 0; reg < 16; ++reg) {
          if (!(word & (1u << reg))) continue;
          if (!first) out.text(", ");
          first = false;
          // This list gives two numbers a special meaning: 13 is not allowed and is marked as
          // invalid, and 15 stands for the flags register, not the program counter.
          if (reg == 13)
            out.print(style_text, "(invalid: %s)", arm_register_name(13));
          else if (reg == 15)
            out.print(style_register, "APSR");
          else
            out.reg(reg);
        }
        out.text("}");
        break;
      }
      case 'b': {
        // In the conditional branch, bit 11 ranks above bit 13 and both are used as stored, unlike
        // the long branch in 'B'. Bit 20 of the offset is the sign.
        const uint64_t offset = arm_bit(word, 26) << 20 | arm_bit(word, 11) << 19 |
                                arm_bit(word, 13) << 18 | arm_bits(word, 16, 21) << 12 |
                                arm_bits(word, 0, 10) << 1;
        out.branch_target(out.address + 4 + arm_sign_extend(offset, 20));
        break;
      }
      case 'B': {
        const uint64_t s = arm_bit(word, 26), j1 = arm_bit(word, 13), j2 = arm_bit(word, 11);
        // The two J bits are stored combined with the sign, so they are undone by an exclusive or
        // and an inversion. The sign is inverted and 2^24 is subtracted to form a signed value:
        // with all fields set the sum is 0xfffffe, giving -2.
        const int64_t offset = int64_t((s ^ 1) << 24 | ((j1 ^ s) ^ 1) << 23 |
                                       ((j2 ^ s) ^ 1) << 22 | arm_bits(word, 16, 25) << 12 |
                                       arm_bits(word, 0, 10) << 1) -
                               (int64_t{1} << 24);
        qel_vma target = out.address + 4 + offset;
        // Bit 12 clear means a switch to A32 state, where targets are word aligned. From 0x1002
        // with offset 0, 0x1006 becomes 0x1004.
        if (!arm_bit(word, 12)) target &= ~qel_vma{2};
        out.branch_target(target);
        break;
      }
      case 'P':
        // The loop end always branches backwards, so the field is an unsigned distance to
        // subtract. 'Q' adds the same field for the forward case.
        out.target(out.address + 4 - (arm_bits(word, 1, 10) << 2 | arm_bit(word, 11) << 1));
        break;
      case 'Q':
        out.target(out.address + 4 + (arm_bits(word, 1, 10) << 2 | arm_bit(word, 11) << 1));
        break;
      case 'W':
      case 'Y': {
        // The two letters differ in how many high bits the offset has. The field starts at bit 16
        // but lands at bit 12, which puts the sign at top - 4: bit 16 for 'W' and bit 18 for 'Y'.
        const unsigned top = letter == 'W' ? 20 : 22;
        const uint64_t offset = arm_bits(word, 16, top) << 12 | arm_bits(word, 1, 10) << 2 |
                                arm_bit(word, 11) << 1;
        out.target(out.address + 4 + arm_sign_extend(offset, top - 4));
        break;
      }
      case 'Z': {
        const uint64_t offset =
            arm_bit(word, 16) << 12 | arm_bits(word, 1, 10) << 2 | arm_bit(word, 11) << 1;
        out.target(out.address + 4 + arm_sign_extend(offset, 12));
        out.text(", ");
        // The second operand is the branch point offset plus 4 or 2, chosen by bit 17. A field of
        // 3 with the bit set gives 10, printed in hexadecimal as "a".
        out.print(style_immediate, "%x",
                  unsigned(arm_bits(word, 23, 26) * 2 + (arm_bit(word, 17) ? 4 : 2)));
        break;
      }
      case 'G': out.print(style_immediate, "%x", unsigned(arm_bits(word, 23, 26) * 2)); break;
      case 'L':
        // The literal's address is the comment; the offset needs none.
        if (arm_bits(word, 16, 19) == 15) {
          const int64_t offset = int64_t(word & 0xff) * 4;
          out.print(style_comment_start, "\t@ ");
          out.target((out.address & ~qel_vma{3}) + 4 + (arm_bit(word, 23) ? offset : -offset));
          out.comment_value = 0;
        }
        break;
      case 'p': {
        // addw/subw of pc (adr.w): Align(pc, 4) + or - imm12; bit 23 selects
        // the subtraction.  The address is the one comment.
        const uint64_t offset = imm12(word);
        out.print(style_immediate, "#%u", unsigned(offset));
        out.print(style_comment_start, "\t@ ");
        const qel_vma base = (out.address & ~qel_vma{3}) + 4;
        out.target(arm_bit(word, 23) ? base - offset : base + offset);
        break;
      }
      case 'U': out.barrier_option(word); break;
      case 'C':
        // A zero low byte means a write to a program status register, with bits 8 to 11 listing
        // the fields. Otherwise the byte is a special register number on MVE machines or when bit
        // 5 is clear, and part of a banked register number in the remaining case.
        if ((word & 0xff) == 0) {
          out.print(style_register, "%cPSR_%s%s%s%s", arm_bit(word, 20) ? 'S' : 'C',
                    arm_bit(word, 11) ? "f" : "", arm_bit(word, 10) ? "s" : "",
                    arm_bit(word, 9) ? "x" : "", arm_bit(word, 8) ? "c" : "");
        } else if (mve || !arm_bit(word, 5)) {
          out.print(style_register, "%s", arm_special_register_name(uint32_t(word & 0xff)));
        } else {
          out.banked_register(
              uint32_t(arm_bits(word, 8, 11) | arm_bits(word, 4, 5) << 4 | arm_bit(word, 20) << 6));
        }
        break;
      case 'D':
        // Reads differ from the writes in 'C' in two ways: the banked number takes its low four
        // bits from 16 to 19, and an MVE machine treats even a zero byte as a special register.
        if (mve || (!arm_bit(word, 5) && (word & 0xff) != 0))
          out.print(style_register, "%s", arm_special_register_name(uint32_t(word & 0xff)));
        else
          out.banked_register(
              uint32_t(arm_bits(word, 16, 19) | arm_bits(word, 4, 5) << 4 | arm_bit(word, 20) << 6));
        break;
      default: std::abort();
    }
    (void)p;
  }

  void convert(arm_template_printer& out, uint64_t value, unsigned width,
               const char*& p) override {
    switch (*p) {
      case 'r': out.reg(value); break;
      // 'R' rules out register 15 and 'S' rules out 13 as well. The name is still printed, and the
      // flag is only recorded for the end of the line.
      case 'R':
        out.reg(value);
        if (value == 15) out.unpredictable = true;
        break;
      case 'S':
        out.reg(value);
        if (value == 13 || value == 15) out.unpredictable = true;
        break;
      case 'd':
        out.print(out.base, "%lu", static_cast<unsigned long>(value));
        out.comment_value = int64_t(value);
        break;
      case 'D':
        // The field holds the number minus one, so a stored 7 prints as 8.
        out.print(style_immediate, "%lu", static_cast<unsigned long>(value + 1));
        out.comment_value = int64_t(value + 1);
        break;
      case 'W':
        out.print(style_immediate, "%lu", static_cast<unsigned long>(value * 4));
        out.comment_value = int64_t(value * 4);
        break;
      case 'x':
        out.print(style_immediate, "0x%lx", static_cast<unsigned long>(uint32_t(value)));
        break;
      case 's':
        // The name table has four entries, so larger values must not be used as an index.
        if (value < 4)
          out.print(style_mnemonic, "%s", mve_size_names[value]);
        else
          out.text("<undef size>");
        break;
      case 'c': out.print(out.base, "%s", arm_condition_names[value & 0xf]); break;
      case '\'': out.if_all_ones(value, width, p, out.base); break;
      case '`': out.if_zero(value, p, style_immediate); break;
      case '?': out.select(value, width, p, style_mnemonic); break;
      default: std::abort();
    }
  }
};

}  // namespace

void arm_print_thumb16(qel_vma address, disassemble_info* info, uint64_t halfword) {
  // The first matching row wins, so a specific encoding has to come before a general one that also
  // covers it. The same holds for the Thumb-32 table.
  for (const thumb16_opcode_row* row = thumb16_opcode_table; row->format != nullptr; ++row) {
    if ((halfword & row->mask) != row->value) continue;
    arm_template_printer out(info, address, halfword);
    thumb16_dialect dialect;
    out.run(row->format, dialect);
    out.finish(false);
    return;
  }
  arm_template_printer(info, address, halfword)
      .print(style_comment_start, "\t\t@ <UNDEFINED> instruction: %04x", unsigned(halfword));
}

void arm_print_thumb32(qel_vma address, disassemble_info* info, uint64_t word) {
  if (arm_print_coprocessor(coproc_opcode_table, address, info, word, true)) return;
  // A machine uses either MVE or Advanced SIMD, never both here, since the two give different
  // meanings to overlapping encodings. Either printer may decline the word, and the search then
  // goes on.
  if (arm_is_mve_machine(arm_features_of(info))) {
    if (arm_print_mve(address, info, word)) return;
  } else if (arm_print_neon(address, info, word, true)) {
    return;
  }
  // Must precede the generic coprocessor table, which could otherwise claim words of a coprocessor
  // enabled for CDE.
  if (arm_print_cde(address, info, word)) return;
  if (arm_print_coprocessor(generic_coproc_opcode_table, address, info, word, true)) return;
  for (const arm_opcode_row* row = thumb32_opcode_table; row->format != nullptr; ++row) {
    if ((word & row->mask) != row->value) continue;
    arm_template_printer out(info, address, word);
    thumb32_dialect dialect;
    out.run(row->format, dialect);
    out.finish(false);
    return;
  }
  // Reached only when each printer and the table have declined the word; the raw value is then
  // shown so that no instruction is dropped silently.
  arm_template_printer(info, address, word)
      .print(style_comment_start, "\t\t@ <UNDEFINED> instruction: %08x", uint32_t(word));
}
