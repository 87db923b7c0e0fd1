// ARM disassembler: the coprocessor printer shared by A32 and Thumb words
// (XScale and iWMMXt, VFP, half precision, M-profile floating-point system
// registers, generic coprocessor instructions): row search with its
// condition, state and space rules, and the coprocessor escape dialect.
#include <cstdlib>

#include "disasm/arm-format.h"

namespace {

// Turns one coprocessor instruction word into text by finding the first fitting row of an opcode
// table and running that row's format string. arm_print_coprocessor does the search: it sets the
// condition, tests mask and features, and lets excluded() drop rows that belong to another
// coprocessor space. The format is then run with a fresh dialect object, whose escape() handles
// whole-operand letters and whose convert() prints bit-field values already taken from the word.
// Condition and last base register live in the dialect for one instruction, while the
// unpredictable mark and the comment value collect in the printer until finish().
struct coproc_dialect final : arm_dialect {
  uint32_t cond = 16;  // 16: unconditional
  // Register seen at the previous 'u'-suffixed field. The starting 16 cannot equal a four-bit
  // register number, so the first such field never counts as a repeat.
  uint64_t u_reg = 16;

  uint64_t cp(const arm_template_printer& out) const { return arm_bits(out.word, 8, 11); }

  // Indexes the name table with 0 to 16, so that table needs an entry for the unconditional value
  // 16 as well as for the sixteen real conditions.
  void condition(arm_template_printer& out) {
    out.print(style_mnemonic, "%s", arm_condition_names[cond]);
  }

  // Prints a base register with an immediate offset. Bits 24 (P) and 21 (W) choose the shape: P
  // gives an offset inside the brackets, W alone gives post-indexing, and neither gives an
  // unindexed form whose raw field appears in braces.
  void address(arm_template_printer& out, unsigned offset_bits) {
    const uint64_t word = out.word;
    const bool p = arm_bit(word, 24), u = arm_bit(word, 23), w = arm_bit(word, 21);
    const uint64_t rn = arm_bits(word, 16, 19);
    int offset = int(arm_bits(word, 0, offset_bits - 1));
    out.text("[");
    out.reg(rn);
    if (p || w) {
      // The field counts words, or halfwords for coprocessor 9. A field of 3 with U clear becomes
      // -12 for coprocessor 10 but -6 for coprocessor 9. The unindexed form skips this scaling.
      offset *= cp(out) == 9 ? 2 : 4;
      if (!u) offset = -offset;
      // A pc base gets its computed target printed at the end instead, so no separate offset
      // comment is asked for.
      if (rn != 15) out.comment_value = offset;
    }
    if (p) {
      if (offset != 0) {
        out.text(", ");
        out.immediate("#%d", offset);
        out.print(style_text, "]%s", w ? "!" : "");
      } else {
        // A zero offset with U clear is a different encoding from one with U set, so it is shown
        // as #-0 to keep the two apart.
        if (!u) {
          out.text(", ");
          out.immediate("#-%d", 0);
        }
        out.text("]");
      }
    } else if (w) {
      out.text("]");
      if (offset != 0) {
        out.text(", ");
        out.immediate("#%d", offset);
      } else if (!u) {
        out.text(", ");
        out.immediate("#-%d", 0);
      }
    } else {
      out.text("], {");
      out.immediate(!u && offset == 0 ? "-%d" : "%d", offset);
      out.text("}");
      out.comment_value = offset;
    }
    if (rn == 15 && (p || w)) {
      out.print(style_comment_start, "\t@ ");
      // The pc reads as the word-aligned address plus two units: 8 bytes ahead in A32, where the
      // driver sets unit_size to 4, and 4 ahead in Thumb, where it is 2. A Thumb word at 0x1002
      // with offset 8 therefore refers to 0x1000 + 4 + 8 = 0x100c.
      out.target((out.address & ~qel_vma{3}) + 2 * qel_vma(out.info->unit_size) + offset);
    }
  }

  void double_list(arm_template_printer& out) {
    const uint64_t word = out.word;
    const int first = int(arm_bits(word, 12, 15) | arm_bit(word, 22) << 4);
    // Bit 0 of the immediate is left out because the field counts words and each D register takes
    // two.
    const int count = int(arm_bits(word, 1, 6));
    out.text("{");
    out.print(style_register, "d%d", first);
    if (count != 1) {
      const int last = first + count - 1;
      // The highest register is d31, so first + count may reach 32. From d30, a count of 2 ends at
      // d31 and prints normally, while a count of 4 would end at d33 and prints the overflow text.
      if (first + count < 33) {
        out.text("-");
        out.print(style_register, "d%d", last);
      } else {
        out.print(style_text, "-<overflow reg d%d>", last);
      }
    }
    out.text("}");
  }

  // Bit 8 selects D or S registers, which changes how the first register, the count and the upper
  // limit are read. VPR closes the list in both cases, so a count of zero prints just {VPR}.
  void vscclrm_list(arm_template_printer& out) {
    const uint64_t word = out.word;
    const bool doubles = arm_bit(word, 8);
    const int first = doubles ? int(arm_bit(word, 22) * 16 + arm_bits(word, 12, 15))
                              : int(arm_bits(word, 12, 15) * 2 + arm_bit(word, 22));
    const int count = doubles ? int(arm_bits(word, 1, 7)) : int(arm_bits(word, 0, 6));
    const int top = doubles ? 15 : 31;
    const char letter = doubles ? 'd' : 's';
    out.text("{");
    if (count != 0) {
      out.print(style_register, "%c%d", letter, first);
      const int last = first + count - 1;
      if (count != 1 && last > top) {
        // The overflow text names a D register even for an S list, hence the halving: s30 with a
        // count of 4 would end at s33, shown as d16.
        out.print(style_text, "-<overflow reg d%d, ", doubles ? last : last / 2);
      } else {
        if (count != 1) {
          out.text("-");
          out.print(style_register, "%c%d", letter, last);
        }
        out.text(", ");
      }
    }
    out.print(style_register, "VPR");
    out.text("}");
  }

  void system_register(arm_template_printer& out) {
    // Bit 22 is the top bit of the four-bit register number, above bits 13 to 15. Numbers without
    // a name are printed as invalid rather than rejected, so the row still matches.
    const unsigned long reg = arm_bits(out.word, 13, 15) | arm_bit(out.word, 22) << 3;
    const char* name = nullptr;
    switch (reg) {
      case 1: name = "FPSCR"; break;
      case 2: name = "FPSCR_nzcvqc"; break;
      case 12: name = "VPR"; break;
      case 13: name = "P0"; break;
      case 14: name = "FPCXTNS"; break;
      case 15: name = "FPCXTS"; break;
    }
    if (name != nullptr)
      out.print(style_register, "%s", name);
    else
      out.print(style_text, "<invalid reg %lu>", reg);
  }

  // %y (single) and %z (double) register selectors.
  void vfp_register(arm_template_printer& out, bool dbl, char which) {
    // The digit picks the field: 0 and 4 use the low register field, 1 and 3 the one at bit 12,
    // and 2 the one at bit 16. The spare bit is the top bit of a D number but the bottom bit of an
    // S number, so field 3 with that bit set means d19 or s7. Digit 4 adds the following register,
    // and digit 3 prints a list.
    const uint64_t word = out.word;
    uint64_t reg;
    switch (which) {
      case '0':
      case '4':
        reg = dbl ? arm_bit(word, 5) * 16 + (word & 0xf) : (word & 0xf) * 2 + arm_bit(word, 5);
        break;
      case '1':
      case '3':
        reg = dbl ? arm_bit(word, 22) * 16 + arm_bits(word, 12, 15)
                  : arm_bits(word, 12, 15) * 2 + arm_bit(word, 22);
        break;
      case '2':
        reg = dbl ? arm_bit(word, 7) * 16 + arm_bits(word, 16, 19)
                  : arm_bits(word, 16, 19) * 2 + arm_bit(word, 7);
        break;
      default: std::abort();
    }
    const char letter = dbl ? 'd' : 's';
    if (which == '3') out.text("{");
    out.print(style_register, "%c%lu", letter, static_cast<unsigned long>(reg));
    if (which == '4') {
      out.text(", ");
      out.print(style_register, "%c%lu", letter, static_cast<unsigned long>(reg + 1));
    } else if (which == '3') {
      // The list length is stored in words, so a stored 8 means four D registers or eight S
      // registers.
      const uint64_t count = dbl ? arm_bits(word, 1, 7) : arm_bits(word, 0, 7);
      if (count != 1) {
        out.text("-");
        out.print(style_register, "%c%lu", letter, static_cast<unsigned long>(reg + count - 1));
      }
      out.text("}");
    }
  }

  void iwmmxt_address(arm_template_printer& out) {
    const uint64_t word = out.word;
    const bool p = arm_bit(word, 24), w = arm_bit(word, 21);
    const char* sign = arm_bit(word, 23) ? "" : "-";
    const bool scaled = arm_bit(word, 8);
    // The offset stays a magnitude and the sign is kept as separate text. Bit 8 switches between a
    // byte offset and a word offset, and only the word form sets the comment value.
    const int offset = int(word & 0xff) * (scaled ? 4 : 1);
    out.text("[");
    out.reg(arm_bits(word, 16, 19));
    if (scaled) out.comment_value = arm_bit(word, 23) ? offset : -offset;
    // With a zero offset just the base is printed, so neither the sign nor the writeback mark
    // shows in the text.
    if (offset == 0) {
      out.text("]");
    } else if (p) {
      out.text(", ");
      out.print(style_immediate, "#%s%d", sign, offset);
      out.print(style_text, "]%s", w ? "!" : "");
    } else {
      out.text("], ");
      out.print(style_immediate, "#%s%d", sign, offset);
    }
  }

  void iwmmxt_register_address(arm_template_printer& out) {
    const uint64_t word = out.word;
    // Packs P, U and W into one number. Forms 1 and 3 are post-indexed, 4 to 7 are pre-indexed
    // with writeback on the odd ones, and 0 and 2 have no valid meaning.
    const unsigned form = unsigned(arm_bit(word, 24) * 4 + arm_bit(word, 23) * 2 + arm_bit(word, 21));
    const char sign = arm_bit(word, 23) ? '+' : '-';
    auto shift = [&] {
      if (arm_bits(word, 4, 7) != 0) {
        out.text(", ");
        out.print(style_sub_mnemonic, "lsl ");
        out.immediate("#%d", int(arm_bits(word, 4, 7)));
      }
    };
    if (form == 1 || form == 3) {
      out.text("[");
      out.reg(arm_bits(word, 16, 19));
      out.print(style_text, "], %c", sign);
      out.reg(word & 0xf);
      shift();
    } else if (form >= 4) {
      out.text("[");
      out.reg(arm_bits(word, 16, 19));
      out.print(style_text, ", %c", sign);
      out.reg(word & 0xf);
      shift();
      out.print(style_text, "]%s", (form == 5 || form == 7) ? "!" : "");
    } else {
      out.text("INVALID");
    }
  }

  // Handles letters that need several scattered fields or the condition. `p` points at the current
  // letter, and an escape that takes more characters must advance it, as 'y' and 'z' do for their
  // selector digit. An unknown letter means a broken table row and aborts.
  void escape(arm_template_printer& out, char letter, const char*& p) override {
    const uint64_t word = out.word;
    switch (letter) {
      case 'c':
        // The three condition letters print the same text and differ in what they flag: 'c' marks
        // a conditional instruction unpredictable only for coprocessor 9, 'u' does so for every
        // coprocessor, and 'b' never does.
        if (cp(out) == 9 && cond != 16) out.unpredictable = true;
        condition(out);
        break;
      case 'u':
        if (cond != 16) out.unpredictable = true;
        condition(out);
        break;
      case 'b': condition(out); break;
      case 'A': address(out, 8); break;
      case 'K': address(out, 7); break;
      case 'B': double_list(out); break;
      case 'C': vscclrm_list(out); break;
      case 'J': system_register(out); break;
      case 'y':
      case 'z': vfp_register(out, letter == 'z', *++p); break;
      case 'L': {
        // The index is bit 22 then bit 8, which puts "w" before "h", so the order is not by size.
        static const char* const sizes[4] = {"b", "w", "h", "d"};
        out.print(style_mnemonic, "%s", sizes[arm_bit(word, 22) * 2 + arm_bit(word, 8)]);
        break;
      }
      case 'l': iwmmxt_address(out); break;
      case 'r': iwmmxt_register_address(out); break;
      case 'i': {
        long amount = long(arm_bit(word, 8) << 4 | (word & 0xf));
        // The five-bit shift amount has no use for zero, and that encoding stands for 32.
        out.immediate("%ld", amount == 0 ? 32 : amount);
        break;
      }
      case 'Z': out.immediate("%d", int(arm_bits(word, 20, 23) << 4 | (word & 0xf))); break;
      default: std::abort();
    }
  }

  // Expands the eight-bit constant to single-precision bits and prints its decimal value using
  // integer arithmetic. Bit 6 sets the exponent range to 124-127 or 128-131, and bits 4 and 5 step
  // within it.
  void vfp_immediate(arm_template_printer& out, uint64_t imm8) {
    const uint32_t pattern = uint32_t(arm_bit(imm8, 7) << 31) |
                             (arm_bit(imm8, 6) ? 0x3e000000u : 0x40000000u) |
                             uint32_t((imm8 & 0x3f) << 19);
    const int exponent = int((pattern >> 23) & 0xff);
    const uint64_t efgh = imm8 & 0xf;
    // This is the value times 10,000,000, exact because 78125 is 10,000,000 / 128. For 0x70 the
    // exponent is 127 and efgh is 0, giving 16 * 78125 * 8 = 10,000,000, which is 1.0 with pattern
    // 0x3f800000.
    const uint64_t scaled = (16 + efgh) * (uint64_t{78125} << (exponent - 124));
    out.immediate("%ld", int64_t(imm8));
    const char sign = arm_bit(imm8, 7) ? '-' : ' ';
    const unsigned whole = unsigned(scaled / 10000000), fraction = unsigned(scaled % 10000000);
    // Uses the shortest of one, three or seven decimals that loses nothing: 0x40 gives 1250000 and
    // prints 0.125, while 0x41 needs all seven for 0.1328125.
    if (scaled % 1000000 == 0)
      out.print(style_comment_start, "\t@ 0x%08x %c%u.%01u", pattern, sign, whole,
                fraction / 1000000);
    else if (scaled % 10000 == 0)
      out.print(style_comment_start, "\t@ 0x%08x %c%u.%03u", pattern, sign, whole,
                fraction / 10000);
    else
      out.print(style_comment_start, "\t@ 0x%08x %c%u.%07u", pattern, sign, whole, fraction);
  }

  void convert(arm_template_printer& out, uint64_t value, unsigned width,
               const char*& p) override {
    switch (*p) {
      case 'r':
      case 'R':
        out.reg(value);
        // 'R' must be tested before `p` moves on to a 'u' suffix, since afterwards *p is no longer
        // the register letter.
        if (*p == 'R' && value == 15) out.unpredictable = true;
        if (p[1] == 'u') {
          ++p;
          // Two 'u' fields naming the same register in one instruction make it unpredictable. The
          // number is stored after the comparison so that the next field is checked against it.
          if (value == u_reg) out.unpredictable = true;
          u_reg = value;
        }
        break;
      case 'd':
        out.print(out.base, "%ld", long(value));
        out.comment_value = int64_t(value);
        break;
      case 'x': out.print(style_immediate, "0x%lx", static_cast<unsigned long>(uint32_t(value))); break;
      case 'D': out.print(style_register, "d%ld", long(value)); break;
      case 'o':  // complex rotation: one bit 90/270, two bits 0-270 by 90
        out.immediate("%ld", width == 1 ? (value ? 270 : 90) : long(value) * 90);
        break;
      case 'V': out.vector_register(value); break;
      case 'Q': out.quad_register(value); break;
      case 'E': vfp_immediate(out, value); break;
      // The field holds the distance from the operand size, which bit 7 selects: a value of 12
      // prints 20 for a 32-bit operand and 4 for a 16-bit one.
      case 'k': out.immediate("%ld", (arm_bit(out.word, 7) ? 32 : 16) - int64_t(value)); break;
      case 'c': {
        static const char* const names[4] = {"eq", "vs", "ge", "gt"};
        if (value < 4)
          out.print(style_mnemonic, "%s", names[value]);
        else
          out.text("??");
        break;
      }
      case 'g': out.print(style_register, "wr%ld", long(value)); break;
      case 'G': {
        static const char* const names[16] = {
            "wcid",     "wcon",     "wcssf",    "wcasf",    "reserved", "reserved",
            "reserved", "reserved", "wcgr0",    "wcgr1",    "wcgr2",    "wcgr3",
            "reserved", "reserved", "reserved", "reserved"};
        out.print(style_register, "%s", names[value & 15]);
        break;
      }
      case 'w': {
        static const char* const two[4] = {"b", "h", "w", "d"};
        // The upper two bits give the element size and the lower two the suffix, so 5 is "hus". A
        // two-bit field carries the size alone.
        static const char* const four[16] = {"b", "bus", "bc", "bss", "h", "hus", "hc", "hss",
                                             "w", "wus", "wc", "wss", "d", "dus", "dc", "dss"};
        out.print(style_mnemonic, "%s", width == 2 ? two[value & 3] : four[value & 15]);
        break;
      }
      case '\'': out.if_all_ones(value, width, p, out.base); break;
      case '`': out.if_zero(value, p, style_mnemonic); break;
      case '?': out.select(value, width, p, out.base); break;
      default: std::abort();
    }
  }
};

// Marker rows name no feature at all. They divide the table into sections and use `value` as the
// marker code instead of as opcode bits.
bool is_marker(const coproc_opcode_row& row) {
  return row.features.core1_bits == 0 && row.features.core2_bits == 0 &&
         row.features.core3_bits == 0 && row.features.coproc_bits == 0;
}

// Machine 0 allows every coprocessor feature but is not in this list, so the search skips the
// iWMMXt section for it.
bool is_iwmmxt_machine(uint64_t machine) { return machine == 10 || machine == 12 || machine == 13; }

// Rows excluded by the coprocessor space of the word or left to the MVE
// printer; sets `unpredictable` for the "2" forms that still print in the
// floating-point space.  The mrc/mrc2 rows to APSR_nzcv (values with
// 0xf000) share the rules of their families.
bool excluded(const coproc_opcode_row& row, uint64_t word, bool mve_machine,
              bool* unpredictable) {
  const uint64_t cp = arm_bits(word, 8, 11);
  const bool fp_space = cp == 9 || cp == 10 || cp == 11;
  const bool m_space = mve_machine && (cp == 8 || cp == 14 || cp == 15);
  // The cases compare the value as stored in the table, before the search adds the Thumb top
  // nibble, so they hold for both instruction sets.
  switch (row.value) {
    case 0x0c000000: case 0x0c100000: case 0x0e000000:
    case 0x0e000010: case 0x0e100010: case 0x0e10f010: case 0xfe000000:
      return fp_space || m_space;
    case 0xfc000000: case 0xfc100000: case 0xfe000010: case 0xfe100010:
    case 0xfe10f010:
      if (m_space) return true;
      if (fp_space) *unpredictable = true;
      return false;
    case 0xec000f80: case 0xec100f80:
      // With bits 24 and 21 both clear, the word is not one of these transfers and stays available
      // to later rows.
      return !arm_bit(word, 24) && !arm_bit(word, 21);
    // Moves between a core register and a D-register lane: on an MVE
    // machine the encodings are MVE's Q-register lane moves.
    case 0x0e000b10: case 0x0e100b10: case 0x0e400b10:
    case 0x0e500b10: case 0x0e000b30: case 0x0e100b30:
      return mve_machine;
    default: return false;
  }
}

}  // namespace

// Tries the rows in table order and prints the first that passes every test, so a specific row has
// to come before a general one covering the same bits. On false nothing has been printed, which
// leaves the caller free to try another printer.
bool arm_print_coprocessor(const coproc_opcode_row* table, qel_vma address,
                           disassemble_info* info, uint64_t word, bool thumb) {
  const arm_isa_features& allowed = arm_features_of(info);
  const bool mve_machine = arm_is_mve_machine(allowed);
  for (const coproc_opcode_row* row = table; row->format != nullptr; ++row) {
    if (is_marker(*row)) {
      if (row->value == arm_marker_iwmmxt_start && !is_iwmmxt_machine(info->machine)) {
        // Skip the iWMMXt section up to and including its end marker.
        for (++row; row->format != nullptr; ++row)
          if (is_marker(*row) || row->value == 2) break;
        // Needed because the outer loop would otherwise step past the terminating row and read
        // beyond the table.
        if (row->format == nullptr) return false;
      }
      continue;
    }
    uint64_t value = row->value, mask = row->mask;
    uint32_t cond;
    if (thumb) {
      if (row->restriction == arm_coproc_a32_only) continue;
      // One table serves both instruction sets: rows without a condition nibble gain the 0xe that
      // Thumb coprocessor words carry, while rows already starting with 0xf keep it. The condition
      // comes from the IT block instead of the word.
      value |= 0xe0000000;
      mask |= 0xf0000000;
      cond = it_state != 0 ? (it_state >> 4) & 0xf : 16;
    } else {
      if (row->restriction == arm_coproc_thumb_only) continue;
      if (arm_bits(word, 28, 31) == 0xf) {
        // A top nibble of 0xf is no condition, so it has to match exactly. Without the wider mask,
        // an ordinary conditional row would accept these words.
        mask |= 0xf0000000;
        cond = 16;
      } else {
        cond = uint32_t(arm_bits(word, 28, 31));
        // "Always" is folded into the unconditional value, so it prints no suffix of its own and
        // does not trigger the unpredictable checks on conditions.
        if (cond == 14) cond = 16;
      }
    }
    if ((word & mask) != value || !arm_features_allow(row->features, allowed)) continue;
    bool unpredictable = false;
    if (excluded(*row, word, mve_machine, &unpredictable)) continue;
    arm_template_printer out(info, address, word);
    out.unpredictable = unpredictable;
    coproc_dialect dialect;
    dialect.cond = cond;
    out.run(row->format, dialect);
    out.finish(true);
    return true;
  }
  return false;
}
