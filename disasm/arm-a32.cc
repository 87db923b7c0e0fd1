// ARM disassembler: the A32 printer (search order, the A32 escape dialect,
// the address and shifted-register operands) and the shared name tables.
#include <cstdlib>

#include "disasm/arm-format.h"

// Turns one 32-bit A32 instruction word into assembly text. arm_print_a32 tries the coprocessor
// and NEON printers first, then walks a mask/value table; the first row that fits supplies a
// format string, which a template printer runs. Letters in that string come back to a32_dialect,
// whose escape decodes fixed operand layouts from the whole word and whose convert formats an
// already extracted bit field. Both report through the printer, which also carries the comment
// value and the unpredictable flag. The name tables and the address and shifted-register printers
// have external linkage, so other code can share them.
const char* const arm_condition_names[17] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc", "hi",
                                             "ls", "ge", "lt", "gt", "le", "al", "<und>", ""};
// Indexed by the two-bit shift type. Index 3 also covers rrx, which arm_print_shifted_register
// separates out by its zero amount.
const char* const arm_shift_names[4] = {"lsl", "lsr", "asr", "ror"};
// Element width in bits, indexed by the log2 of its size in bytes: index 2 is 4 bytes, so "32".
const char* const mve_size_names[4] = {"8", "16", "32", "64"};

// Returns null for options 0, 4, 8 and 12, which have no name here, so callers must test the
// result. Bits above the low four are ignored, which keeps the index in range.
const char* arm_barrier_option_name(uint32_t option) {
  static const char* const names[16] = {nullptr, "oshld", "oshst", "osh",   nullptr, "nshld",
                                        "unst",  "un",    nullptr, "ishld", "ishst", "ish",
                                        nullptr, "ld",    "st",    "sy"};
  return names[option & 0xf];
}

// Maps the 7-bit number assembled by print_banked to a name, or null if the number is unassigned.
// The three arrays cover the dense ranges, and the switch handles the sparse rest.
const char* arm_banked_register_name(uint32_t sysm) {
  static const char* const usr[] = {"R8_usr", "R9_usr", "R10_usr", "R11_usr",
                                    "R12_usr", "SP_usr", "LR_usr"};
  static const char* const fiq[] = {"R8_fiq", "R9_fiq", "R10_fiq", "R11_fiq",
                                    "R12_fiq", "SP_fiq", "LR_fiq"};
  // Each mode takes two slots, LR before SP: 51 gives index 3, SP_svc.
  static const char* const modes[] = {"LR_irq", "SP_irq", "LR_svc", "SP_svc",
                                      "LR_abt", "SP_abt", "LR_und", "SP_und"};
  if (sysm == 15) return "CPSR";
  if (sysm >= 32 && sysm <= 38) return usr[sysm - 32];
  if (sysm >= 40 && sysm <= 46) return fiq[sysm - 40];
  if (sysm >= 48 && sysm <= 55) return modes[sysm - 48];
  switch (sysm) {
    case 60: return "LR_mon";
    case 61: return "SP_mon";
    case 62: return "ELR_hyp";
    case 63: return "SP_hyp";
    case 79: return "SPSR";
    case 110: return "SPSR_fiq";
    case 112: return "SPSR_irq";
    case 114: return "SPSR_svc";
    case 116: return "SPSR_abt";
    case 118: return "SPSR_und";
    case 124: return "SPSR_mon";
    case 126: return "SPSR_hyp";
    default: return nullptr;
  }
}

namespace {

// Bit 23 is the add/subtract bit. The sign is printed apart from the magnitude so that a
// subtracted zero still shows as "#-0", which is a different encoding from "#0".
const char* sign_of(uint64_t word) { return arm_bit(word, 23) ? "" : "-"; }

void print_banked(arm_template_printer& out, uint64_t word) {
  // The number is scattered over the word: bits 16-19 are its low four, bits 8-9 the next two, bit
  // 22 the top one. For example 14, 2 and 1 give 14 + 32 + 64 = 110, SPSR_fiq.
  out.banked_register(uint32_t(arm_bits(word, 16, 19) | arm_bits(word, 8, 9) << 4 |
                               arm_bit(word, 22) << 6));
}

}  // namespace

// Prints Rm and its shift. With with_shift_name false, only the amount or shift register follows,
// except that rrx is still written out.
void arm_print_shifted_register(uint64_t word, arm_template_printer& out, bool with_shift_name) {
  out.reg(word & 0xf);
  // Type lsl with amount 0 means no shift, so the register stands alone. This early return also
  // keeps lsl away from the 0-means-32 rule below.
  if (arm_bits(word, 4, 11) == 0) return;
  const char* shift = arm_shift_names[arm_bits(word, 5, 6)];
  if (arm_bit(word, 4)) {
    // A shift by register needs bit 7 clear. Rm has already been printed here, so the note follows
    // it.
    if (arm_bit(word, 7)) {
      out.print(style_comment_start, "\t@ <illegal shifter operand>");
      return;
    }
    out.text(", ");
    if (with_shift_name) out.print(style_sub_mnemonic, "%s ", shift);
    out.reg(arm_bits(word, 8, 11));
    return;
  }
  uint64_t amount = arm_bits(word, 7, 11);
  // A ror by 0 is the encoding of rrx, a one-bit rotate through carry, and takes no amount.
  if (amount == 0 && arm_bits(word, 5, 6) == 3) {
    out.text(", ");
    out.print(style_sub_mnemonic, "rrx");
    return;
  }
  // Only lsr and asr can get here with 0. A shift of 32 does not fit in five bits, so it is
  // encoded as 0.
  if (amount == 0) amount = 32;
  out.text(", ");
  if (with_shift_name) out.print(style_sub_mnemonic, "%s ", shift);
  out.immediate("#%ld", int64_t(amount));
}

// Prints a word or byte transfer address and returns the signed immediate offset for the caller's
// comment value. The result is 0 for register offsets, for an omitted offset, and for pc-relative
// addresses, whose target is printed here instead.
int64_t arm_print_a32_address(qel_vma address, arm_template_printer& out, uint64_t word) {
  const bool p = arm_bit(word, 24), u = arm_bit(word, 23), w = arm_bit(word, 21);
  const uint64_t rn = arm_bits(word, 16, 19);
  const int64_t offset12 = int64_t(word & 0xfff);
  const int64_t signed_offset = u ? offset12 : -offset12;
  out.text("[");
  // In this encoding bit 25 set means a register offset, the reverse of its meaning in
  // print_operand2.
  if (rn == 15 && !arm_bit(word, 25)) {
    out.reg(15);
    qel_vma comment_address;
    if (p) {
      // "#0" is dropped only for a plain added zero. It stays for "#-0" and for writeback, so that
      // the text keeps those encodings apart.
      if (!(offset12 == 0 && u && !w)) {
        out.text(", ");
        out.print(style_immediate, "#%s%d", sign_of(word), int(offset12));
      }
      out.print(style_text, "]%s", w ? "!" : "");
      // In A32 state pc reads as the instruction's address plus 8. At 0x1000 with offset -4 the
      // target is 0x1004.
      comment_address = address + 8 + signed_offset;
    } else {
      out.text("], ");
      out.print(style_immediate, "#%s%d", sign_of(word), int(offset12));
      // Post-indexing accesses memory at the unmodified base, so the offset plays no part in the
      // target.
      comment_address = address + 8;
    }
    out.print(style_comment_start, "\t@ ");
    out.target(comment_address);
    return 0;
  }
  out.reg(rn);
  int64_t result = 0;
  if (p) {
    if (arm_bit(word, 25)) {
      out.print(style_text, ", %s", sign_of(word));
      arm_print_shifted_register(word, out, true);
    } else if (!(offset12 == 0 && u && !w)) {
      out.text(", ");
      out.print(style_immediate, "#%s%d", sign_of(word), int(offset12));
      result = signed_offset;
    }
    out.print(style_text, "]%s", w ? "!" : "");
  } else if (!arm_bit(word, 25)) {
    out.text("], ");
    out.print(style_immediate, "#%s%d", sign_of(word), int(offset12));
    result = signed_offset;
  } else {
    out.print(style_text, "], %s", sign_of(word));
    arm_print_shifted_register(word, out, true);
  }
  return result;
}

namespace {

// Halfword and doubleword transfers (%s, and %S without the writeback checks).
void print_halfword_address(qel_vma address, arm_template_printer& out, uint64_t word,
                            bool checks) {
  const bool p = arm_bit(word, 24), u = arm_bit(word, 23), w = arm_bit(word, 21);
  const bool immediate = arm_bit(word, 22);
  const uint64_t rn = arm_bits(word, 16, 19), rm = word & 0xf, rt = arm_bits(word, 12, 15);
  // The 8-bit offset is split around the opcode bits: high nibble in bits 8-11, low nibble in bits
  // 0-3. Nibbles 1 and 4 give 0x14, printed as 20.
  const int offset = int(arm_bits(word, 8, 11) << 4 | (word & 0xf));
  const int64_t signed_offset = u ? offset : -offset;
  out.text("[");
  // Here bit 22 selects the immediate form. Bit 25, tested by arm_print_a32_address, does not
  // serve that purpose in this layout.
  if (rn == 15 && immediate) {
    out.reg(15);
    if (p) {
      if (!(offset == 0 && u)) {
        out.text(", ");
        out.print(style_immediate, "#%s%d", sign_of(word), offset);
      }
      out.text("]");
      out.print(style_comment_start, "\t@ ");
      out.target(address + 8 + signed_offset);
    } else {
      out.text("], ");
      out.print(style_immediate, "#%s%d", sign_of(word), offset);
      // Post-indexing writes the base back, and here the base is pc.
      if (checks) out.unpredictable = true;
    }
    return;
  }
  out.reg(rn);
  if (p) {
    if (immediate) {
      if (!(offset == 0 && u && !w)) {
        out.text(", ");
        out.print(style_immediate, "#%s%d", sign_of(word), offset);
      }
      out.comment_value = signed_offset;
    } else {
      out.print(style_text, ", %s", sign_of(word));
      out.reg(rm);
      if (checks && w && rm == rt) out.unpredictable = true;
    }
    out.print(style_text, "]%s", w ? "!" : "");
  } else {
    if (immediate) {
      out.text("], ");
      out.print(style_immediate, "#%s%d", sign_of(word), offset);
      out.comment_value = signed_offset;
    } else {
      out.print(style_text, "], %s", sign_of(word));
      out.reg(rm);
    }
    // With P clear the base is written back anyway, so a set W bit is not a valid way to ask for
    // it. Using pc as the offset register is flagged too.
    if (checks && (w || (!immediate && (rm == 15 || rm == rt)))) out.unpredictable = true;
  }
}

// Prints the flexible second operand of data processing: a shifted register, or an 8-bit value
// rotated right by an even amount.
void print_operand2(arm_template_printer& out, uint64_t word) {
  if (!arm_bit(word, 25)) {
    arm_print_shifted_register(word, out, true);
    return;
  }
  const uint32_t imm = uint32_t(word & 0xff);
  const uint32_t rot = uint32_t(arm_bits(word, 8, 11) * 2);
  // Rotation 0 is handled apart because a shift of a 32-bit value by 32 is undefined in C++.
  const uint32_t value = rot == 0 ? imm : (imm >> rot | imm << (32 - rot));
  uint32_t canonical = 0;
  // Finds the smallest even left rotation that brings the value back into eight bits, which is the
  // canonical encoding. The search always succeeds, since rotating by rot itself recovers imm.
  for (uint32_t i = 0; i < 32; i += 2) {
    const uint32_t rotated = i == 0 ? value : (value << i | value >> (32 - i));
    if (rotated <= 0xff) {
      canonical = i;
      break;
    }
  }
  // A non-canonical encoding is printed as its two parts so that it stays distinguishable. Byte 4
  // with rotation 30 is 16, whose canonical rotation is 0, so it prints "#4, 30"; byte 0xff with
  // rotation 24 is canonical and prints "#65280".
  if (canonical == rot) {
    out.immediate("#%d", int32_t(value));
  } else {
    out.immediate("#%d", int32_t(imm));
    out.text(", ");
    out.immediate("%d", int32_t(rot));
  }
  out.comment_value = int32_t(value);
}

// Supplies the A32 meaning of format letters. It remembers registers between conversions, so each
// instruction needs a fresh instance.
struct a32_dialect final : arm_dialect {
  // 16 lies outside the register numbers 0-15, so the first register checked can never count as a
  // repeat.
  uint64_t u_reg = 16, big_u_reg = 16;

  void escape(arm_template_printer& out, char letter, const char*& p) override {
    const uint64_t word = out.word;
    switch (letter) {
      case 'a': out.comment_value = arm_print_a32_address(out.address, out, word); break;
      case 'P':
        // Sets the P bit in the copy passed down, so the address prints in offset or pre-indexed
        // form whatever bit 24 really holds.
        out.comment_value = arm_print_a32_address(out.address, out, word | (1u << 24));
        break;
      case 's': print_halfword_address(out.address, out, word, true); break;
      case 'S': print_halfword_address(out.address, out, word, false); break;
      case 'b':
        // The 24-bit field counts words, relative to the instruction's address plus 8. Field
        // 0xfffffe is -2, giving -8 + 8 = 0, a branch to itself.
        out.branch_target(out.address + 8 + 4 * arm_sign_extend(word & 0xffffff, 23));
        break;
      case 'B':
        // As for 'b', but bit 24 adds a halfword, because a Thumb target need only be 2-byte
        // aligned.
        out.branch_target(out.address + 8 + 4 * arm_sign_extend(word & 0xffffff, 23) +
                          (arm_bit(word, 24) ? 2 : 0));
        break;
      case 'c': {
        const uint64_t cond = arm_bits(word, 28, 31);
        // Condition 14, "al", is the default and is left unwritten; 15 would print as "<und>".
        if (cond != 14) out.print(style_mnemonic, "%s", arm_condition_names[cond]);
        break;
      }
      case 'm':
        // An empty list is flagged but still printed.
        if ((word & 0xffff) == 0) out.unpredictable = true;
        out.register_list(uint32_t(word & 0xffff));
        break;
      case 'o': print_operand2(out, word); break;
      case 'q': arm_print_shifted_register(word, out, false); break;
      case 'p':
        if (arm_bits(word, 12, 15) == 15) out.print(style_mnemonic, "p");
        break;
      case 'O':
        if (arm_bits(word, 12, 15) == 15) out.print(style_text, "\t@ p-variant is OBSOLETE");
        break;
      case 't':
        // The unprivileged forms are the post-indexed ones with the W bit set.
        if (arm_bit(word, 21) && !arm_bit(word, 24)) out.print(style_mnemonic, "t");
        break;
      case 'T':
        if (out.info->machine == 5) out.print(style_text, "\t@ from Armv4T onwards");
        break;
      case 'U': out.barrier_option(word); break;
      case 'e': {
        // Joins a 16-bit immediate from bits 8-19 and 0-3: fields 0x123 and 4 make 0x1234, printed
        // in decimal as 4660.
        const int value = int(arm_bits(word, 8, 19) << 4 | (word & 0xf));
        out.immediate("%d", value);
        out.comment_value = value;
        break;
      }
      case 'V': {
        // Another split 16-bit immediate, with its top four bits in bits 16-19 and the rest in
        // bits 0-11.
        const uint64_t value = arm_bits(word, 16, 19) << 12 | (word & 0xfff);
        out.print(style_immediate, "#%lu", static_cast<unsigned long>(value));
        out.comment_value = int64_t(value);
        break;
      }
      case 'E': {
        const unsigned long lsb = arm_bits(word, 7, 11), msb = arm_bits(word, 16, 20);
        // The word holds the first and last bit, while the syntax wants first bit and width: 8 and
        // 15 print as "#8, #8". The values are unsigned, so the reversed case must be caught
        // before the subtraction wraps.
        if (msb < lsb) {
          out.print(style_text, "(invalid: %lu:%lu)", lsb, msb);
        } else {
          out.print(style_immediate, "#%lu", lsb);
          out.text(", ");
          out.print(style_immediate, "#%lu", msb - lsb + 1);
        }
        break;
      }
      case 'R': print_banked(out, word); break;
      case 'C':
        // Bit 9 marks a banked register only while bit 25 is clear. With bit 25 set, the low bits
        // hold an immediate and bit 9 belongs to its rotation.
        if ((word & 0x02000200) == 0x200) {
          print_banked(out, word);
        } else {
          out.print(style_register, "%cPSR_%s%s%s%s", arm_bit(word, 22) ? 'S' : 'C',
                    arm_bit(word, 19) ? "f" : "", arm_bit(word, 18) ? "s" : "",
                    arm_bit(word, 17) ? "x" : "", arm_bit(word, 16) ? "c" : "");
        }
        break;
      case 'A': {
        const bool pre = arm_bit(word, 24), wb = arm_bit(word, 21);
        // Coprocessor transfer offsets count words: field 4 with bit 23 clear becomes -16.
        int offset = int(word & 0xff) * 4;
        if (!arm_bit(word, 23)) offset = -offset;
        out.print(style_text, "[%s", arm_register_name(arm_bits(word, 16, 19)));
        if (pre) {
          if (offset != 0)
            out.print(style_text, ", #%d]%s", offset, wb ? "!" : "");
          else
            out.text("]");
        } else {
          out.text("]");
          if (wb) {
            if (offset != 0) out.print(style_text, ", #%d", offset);
          } else {
            // With neither P nor W set there is no offset. The byte is an option for the
            // coprocessor, so it is shown unscaled in braces.
            out.print(style_text, ", {%d}", int(word & 0xff));
            out.comment_value = int64_t(word & 0xff);
          }
        }
        // Skipped for the unindexed form, which has already stored its raw option byte.
        if (pre || wb) out.comment_value = offset;
        break;
      }
      // An unknown letter is a mistake in the opcode table, not in the input word, so it stops the
      // program.
      default: std::abort();
    }
    (void)p;
  }

  // On entry p is at the conversion letter. A following 'u' or 'U' is consumed by advancing p,
  // then the register is compared with the last one given the same suffix; equality marks the
  // instruction unpredictable. The two suffixes keep separate memories, so one format can check
  // two independent pairs.
  void check_suffixes(arm_template_printer& out, uint64_t reg, const char*& p) {
    if (p[1] == 'u') {
      ++p;
      if (reg == u_reg) out.unpredictable = true;
      u_reg = reg;
    }
    if (p[1] == 'U') {
      ++p;
      if (reg == big_u_reg) out.unpredictable = true;
      big_u_reg = reg;
    }
  }

  void convert(arm_template_printer& out, uint64_t value, unsigned width,
               const char*& p) override {
    switch (*p) {
      case 'r':
        out.reg(value);
        check_suffixes(out, value, p);
        break;
      case 'R':
        out.reg(value);
        if (value == 15) out.unpredictable = true;
        check_suffixes(out, value, p);
        break;
      case 'T':
        // Names the second register of a pair from the first one's number; the mask wraps 15 to 0.
        out.reg((value + 1) & 15);
        check_suffixes(out, (value + 1) & 15, p);
        break;
      case 'd':
        out.print(out.base, "%ld", long(value));
        out.comment_value = int64_t(value);
        break;
      case 'W':
        // For fields that store a count minus one: 7 prints as 8.
        out.immediate("%ld", int64_t(value + 1));
        out.comment_value = int64_t(value + 1);
        break;
      case 'b':
        // Scales a byte count to bits: 2 prints as 16.
        out.immediate("%ld", int64_t(value * 8));
        out.comment_value = int64_t(value * 8);
        break;
      case 'x':
        out.print(style_immediate, "0x%08lx", static_cast<unsigned long>(value));
        // The condition bits are masked off, so the note appears whatever the condition.
        if ((out.word & 0x0fffffff) == 0x0ff00000)
          out.print(style_comment_start, "\t@ IMB");
        else if ((out.word & 0x0fffffff) == 0x0ff00001)
          out.print(style_comment_start, "\t@ IMBRange");
        break;
      case 'X':
        // Just the low four bits are printed, while the comment value gets the whole field.
        out.print(style_immediate, "%01lx", static_cast<unsigned long>(value & 0xf));
        out.comment_value = int64_t(value);
        break;
      // This and the next two cases take p by reference, so that the printer can consume the
      // characters that follow the operator.
      case '\'': out.if_all_ones(value, width, p, out.base); break;
      case '`': out.if_zero(value, p, style_text); break;
      case '?': out.select(value, width, p, out.base); break;
      default: std::abort();
    }
  }
};

}  // namespace

void arm_print_a32(qel_vma address, disassemble_info* info, uint64_t word) {
  // The order matters. The generic coprocessor rows match broad patterns that include
  // floating-point encodings, so the specific table and NEON must be tried before them.
  if (arm_print_coprocessor(coproc_opcode_table, address, info, word, false)) return;
  if (arm_print_neon(address, info, word, false)) return;
  if (arm_print_coprocessor(generic_coproc_opcode_table, address, info, word, false)) return;
  const arm_isa_features& allowed = arm_features_of(info);
  const bool unconditional = arm_bits(word, 28, 31) == 0xf;
  // The first matching row wins, so special cases must precede general ones in the table; a null
  // format ends it.
  for (const arm_opcode_row* row = a32_opcode_table; row->format != nullptr; ++row) {
    if ((word & row->mask) != row->value || !arm_features_allow(row->features, allowed))
      continue;
    // Condition field 15 is a separate instruction space, so a row must fix all four top bits to
    // match there. Otherwise such a word would print as an ordinary conditional instruction. Rows
    // with mask 0 are exempt.
    if (unconditional && row->mask != 0 && (row->mask & 0xf0000000) != 0xf0000000) continue;
    arm_template_printer out(info, address, word);
    a32_dialect dialect;
    out.run(row->format, dialect);
    out.finish(true);
    return;
  }
  // Reached when no row fits; the raw word is shown in hex so nothing is lost.
  arm_template_printer(info, address, word)
      .print(style_comment_start, "\t\t@ <UNDEFINED> instruction: %08x", uint32_t(word));
}
