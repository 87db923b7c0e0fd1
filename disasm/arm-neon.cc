// ARM disassembler: the Advanced SIMD printer (Thumb words mapped onto
// the A32 encoding, element and structure lists, scalars, modified
// immediates) and the Custom Datapath Extension printer.
#include <cstdlib>
#include <cstring>

#include "disasm/arm-format.h"
#include "disasm/arm-mve.h"
#include "support/float-format.h"

namespace {

// Post-index of the structure loads and stores.
void post_index(arm_template_printer& out, uint64_t word) {
  // The low four bits double as a mode selector. Register 13 stands for write-back by the transfer
  // size and 15 for no write-back, so neither is printed by name; the other numbers name the index
  // register.
  const uint64_t rm = word & 0xf;
  if (rm == 13)
    out.text("!");
  else if (rm != 15) {
    out.text(", ");
    out.reg(rm);
  }
}

// Closes the brace that the list printers leave open, then prints the base, the alignment in bits
// and the post-index. An alignment of 0 means none was given and prints nothing.
void base_register(arm_template_printer& out, uint64_t word, int alignment) {
  out.text("}, [");
  out.reg(arm_bits(word, 16, 19));
  if (alignment != 0) {
    out.text(" :");
    out.immediate("%d", alignment);
  }
  out.text("]");
  post_index(out, word);
}

// The extra bit 22 is the top of the five-bit doubleword number: a field of 3 with bit 22 set
// gives 19.
uint64_t vd_of(uint64_t word) { return arm_bits(word, 12, 15) | arm_bit(word, 22) << 4; }

void multiple_structures(arm_template_printer& out, uint64_t word) {
  // Indexed by bits 8 to 11. The low nibble is the register count and the high nibble is the
  // stride minus one, so 0x14 means four registers two apart, such as d0,d2,d4,d6.
  static const uint8_t kinds[16] = {0x04, 0x14, 0x04, 0x04, 0x03, 0x13, 0x03, 0x01,
                                    0x02, 0x12, 0x02, 0,    0,    0,    0,    0};
  const uint8_t kind = kinds[arm_bits(word, 8, 11)];
  const int count = kind & 0xf, stride = (kind >> 4) + 1;
  const int vd = int(vd_of(word));
  out.text("{");
  if (stride == 1) {
    out.print(style_register, "d%d", vd);
    if (count != 1) {
      out.text("-");
      out.print(style_register, "d%d", vd + count - 1);
    }
  } else {
    for (int i = 0; i < count; ++i) {
      if (i) out.text(",");
      out.print(style_register, "d%d", vd + i * stride);
    }
  }
  // Codes 1, 2 and 3 give 64, 128 and 256 bits. Code 0 has to be tested apart, since the shift
  // alone would turn it into 32.
  const uint64_t align = arm_bits(word, 4, 5);
  base_register(out, word, align ? 32 << align : 0);
}

// Checks (and with `out` prints) a single-lane list; false for encodings
// that are not valid.
bool one_lane(arm_template_printer* out, uint64_t word) {
  // Runs twice for a printed row: arm_print_neon first calls it with a null printer to accept or
  // reject the word, then the 'B' escape calls it to print and ignores the result. All checks must
  // therefore stay ahead of the first output.
  const int length = int(arm_bits(word, 8, 9)) + 1;
  const int size = int(arm_bits(word, 10, 11));
  const uint32_t ia = uint32_t(arm_bits(word, 4, 7));
  // The lane index sits above the alignment and stride bits, whose number grows with the element
  // size. With size 1 and ia 0110 the index is 1, and bit 1 selects a stride of 2 when the list
  // has more than one register.
  const int index = int(ia >> (size + 1));
  const int stride = (length > 1 && size > 0 && (ia >> size) & 1) ? 2 : 1;
  int alignment = 0;
  switch (length) {
    case 1:
      // One register has no stride, so the bit that would hold it must be clear. Below it the
      // alignment bits must be all ones or all zeros: for size 2, 3 means 32 bits, 0 means none,
      // and 1 or 2 is rejected.
      if ((ia >> size) & 1) return false;
      if (size > 0) {
        const uint32_t low = ia & ((1u << size) - 1);
        if (low == (1u << size) - 1)
          alignment = 8 << size;
        else if (low != 0)
          return false;
      }
      break;
    case 2:
      // Bit 1 has no meaning for two 32-bit elements and must be clear. Alignment covers both
      // elements, so size 1 gives 32 bits.
      if (size == 2 && (ia & 2)) return false;
      if (ia & 1) alignment = 16 << size;
      break;
    case 3:
      // Three-element lists have no alignment form, so a set alignment bit makes the word invalid.
      if ((ia & 1) || (size == 2 && (ia & 3) != 0)) return false;
      break;
    default:
      // Four 32-bit elements have two alignment bits: 1 gives 64, 2 gives 128 and 3 is rejected.
      // The smaller sizes have one bit, giving 32 or 64.
      if (size == 2) {
        if ((ia & 3) == 3) return false;
        alignment = 64 * int(ia & 3);
      } else if (ia & 1) {
        alignment = 32 << size;
      }
  }
  if (out == nullptr) return true;
  const int vd = int(vd_of(word));
  out->text("{");
  for (int i = 0; i < length; ++i) {
    if (i) out->text(",");
    out->print(style_register, "d%d", vd + i * stride);
    out->text("[");
    out->immediate("%d", index);
    out->text("]");
  }
  base_register(*out, word, alignment);
  return true;
}

void all_lanes(arm_template_printer& out, uint64_t word) {
  const int type = int(arm_bits(word, 8, 9)), size = int(arm_bits(word, 6, 7));
  int count = type + 1, stride = int(arm_bit(word, 5)) + 1;
  // For a one-element load bit 5 selects a second register instead of a stride, so the list
  // becomes two adjacent registers.
  if (arm_bit(word, 5) && type == 0) {
    count = 2;
    stride = 1;
  }
  const int vd = int(vd_of(word));
  out.text("{");
  if (stride == 2) {
    for (int i = 0; i < count; ++i) {
      if (i) out.text(",");
      out.print(style_register, "d%d[]", vd + i * 2);
    }
  } else {
    out.print(style_register, "d%d[]", vd);
    if (count != 1) {
      out.text("-");
      out.print(style_register, "d%d[]", vd + count - 1);
    }
  }
  out.text("}, [");
  out.reg(arm_bits(word, 16, 19));
  if (arm_bit(word, 4)) {
    // The natural alignment is the size of the whole structure: two 16-bit elements give 32. Four
    // elements of size 2 are halved from 128 to 64, and size 3 gives 128.
    int alignment = (8 * (type + 1)) << size;
    if (type == 3 && (size == 2 || size == 3)) alignment /= 2;
    // Three-element loads and single bytes cannot carry an alignment, so a marker with the
    // computed number is printed in its place.
    if (type == 2 || (type == 0 && size == 0)) {
      out.print(style_text, " :<bad align %d>", alignment);
    } else {
      out.text(" :");
      out.immediate("%d", alignment);
    }
  }
  out.text("]");
  post_index(out, word);
}

}  // namespace

void arm_print_simd_float_immediate(arm_template_printer& out, uint64_t imm8) {
  // Bit 7 becomes the sign, and bit 6 chooses the upper exponent bits that the seven low bits are
  // merged into. For example 0x70 gives 0x3f800000, which is 1.0, and 0 gives 0x40000000, which is
  // 2.0.
  const uint32_t pattern = uint32_t((imm8 & 0x7f) << 19 | (imm8 >> 7) << 31) |
                           ((imm8 & 0x40) ? 0x3c000000u : 0x40000000u);
  uint8_t bytes[4];
  // The bytes are laid out low first to match the little-endian format passed to the decoder,
  // whatever the host byte order.
  for (int k = 0; k < 4; ++k) bytes[k] = uint8_t(pattern >> (8 * k));
  double value = 0;
  float_format_decode(&floatformat_ieee_single_little, bytes, &value);
  out.print(style_immediate, "#%.7g", value);
  out.print(style_comment_start, "\t@ 0x%.8lx", static_cast<unsigned long>(pattern));
}

void arm_print_modified_immediate(arm_template_printer& out, uint64_t word, bool mve) {
  // The top bit of the immediate is at bit 28 in the Thumb layout used for MVE, but at bit 24 once
  // an Advanced SIMD word has been mapped to A32. Passing the wrong flag would lose that bit.
  const uint64_t imm8 =
      arm_bit(word, mve ? 28 : 24) << 7 | arm_bits(word, 16, 18) << 4 | (word & 0xf);
  const uint32_t cmode = uint32_t(arm_bits(word, 8, 11));
  const bool op = arm_bit(word, 5);
  // 32-bit forms print signed for Advanced SIMD, unsigned for MVE.
  auto wide = [&](uint64_t value) {
    if (mve)
      out.print(style_immediate, "#%lu", static_cast<unsigned long>(value));
    else
      out.print(style_immediate, "#%ld", long(int32_t(uint32_t(value))));
    out.print(style_comment_start, "\t@ 0x%.8lx", static_cast<unsigned long>(value));
  };
  if (cmode < 8) {
    // Bits 1 and 2 of cmode choose the byte position. With 0xff and cmode 6 the value is
    // 0xff000000, printed as -16777216 for Advanced SIMD and 4294967295 minus 16777215 for MVE.
    wide(imm8 << (8 * ((cmode >> 1) & 3)));
  } else if (cmode < 12) {
    const uint64_t value = imm8 << (8 * ((cmode >> 1) & 1));
    out.print(style_immediate, mve ? "#%lu" : "#%ld", static_cast<unsigned long>(value));
    out.print(style_comment_start, "\t@ 0x%.4lx", static_cast<unsigned long>(value));
  } else if (cmode < 14) {
    const unsigned s = 8 * ((cmode & 1) + 1);
    // These forms fill the bits below the immediate with ones: 0x12 with cmode 12 becomes 0x12ff.
    wide(imm8 << s | ((uint64_t{1} << s) - 1));
  } else if (cmode == 14 && !op) {
    out.print(style_immediate, "#%ld", long(imm8));
    out.print(style_comment_start, "\t@ 0x%.2lx", static_cast<unsigned long>(imm8));
  } else if (cmode == 14) {
    // Each immediate bit expands to a whole byte of a 64-bit value, built as two 32-bit halves.
    // For example 0x81 gives a high half of 0xff000000 and a low half of 0x000000ff.
    uint32_t low = 0, high = 0;
    for (unsigned k = 0; k < 4; ++k) {
      if ((imm8 >> k) & 1) low |= 0xffu << (8 * k);
      if ((imm8 >> (k + 4)) & 1) high |= 0xffu << (8 * k);
    }
    out.print(style_immediate, "#0x%.8lx%.8lx", static_cast<unsigned long>(high),
              static_cast<unsigned long>(low));
  } else if (!op) {
    arm_print_simd_float_immediate(out, imm8);
  } else {
    out.print(style_text, "<illegal constant %.8x:%x:%x>", unsigned(imm8), 15u, 1u);
  }
}

namespace {

struct neon_dialect final : arm_dialect {
  // Index into arm_condition_names; 16 is the empty name, so an unconditional instruction gets no
  // suffix.
  uint32_t cond = 16;
  bool thumb = false;

  void escape(arm_template_printer& out, char letter, const char*& p) override {
    const uint64_t word = out.word;
    switch (letter) {
      // Being inside an IT block makes such an instruction unpredictable, yet the condition is
      // still printed, hence the fall through.
      case 'u':
        if (thumb && it_state != 0) out.unpredictable = true;
        [[fallthrough]];
      case 'c': out.print(style_mnemonic, "%s", arm_condition_names[cond]); break;
      case 'A': multiple_structures(out, word); break;
      case 'B': one_lane(&out, word); break;
      case 'C': all_lanes(out, word); break;
      case 'D': {
        const unsigned size = unsigned(arm_bits(word, 20, 21));
        // The five bits hold both register and lane, split by element size. With size 1, a raw
        // value of 19 gives register 19 & 7 = 3 and lane 19 >> 3 = 2.
        const unsigned raw = unsigned((word & 0xf) | arm_bit(word, 5) << 4);
        out.print(style_register, "d%u", raw & ((4u << size) - 1));
        out.text("[");
        out.immediate("%u", raw >> (size + 2));
        out.text("]");
        break;
      }
      case 'E': arm_print_modified_immediate(out, word, false); break;
      case 'F': {
        const int first = int(arm_bits(word, 16, 19) | arm_bit(word, 7) << 4);
        const int num = int(arm_bits(word, 8, 9));
        out.text("{");
        out.print(style_register, "d%d", first);
        if (num != 0) {
          // The list must end at d31 or below. A start of 30 with num 2 reaches 32, which is
          // printed as an overflow marker and not as a register.
          if (first + num >= 32) {
            out.print(style_text, "-<overflow reg d%d", first + num);
          } else {
            out.text("-");
            out.print(style_register, "d%d", first + num);
          }
        }
        out.text("}");
        break;
      }
      default: std::abort();
    }
    (void)p;
  }

  void convert(arm_template_printer& out, uint64_t value, unsigned width,
               const char*& p) override {
    switch (*p) {
      case 'r': out.reg(value); break;
      case 'd':
        out.print(out.base, "%ld", long(value));
        out.comment_value = int64_t(value);
        break;
      // Right shift amounts are stored as a distance from a power of two: with width 3, a stored 5
      // means a shift of 3.
      case 'e': out.immediate("%ld", long((uint64_t{1} << width) - value)); break;
      case 'D': out.print(style_register, "d%ld", long(value)); break;
      case 'R': out.vector_register(value); break;
      case 'Q': out.quad_register(value); break;
      case 'S':
      case 'T':
      case 'U': {
        const int base = *p == 'S' ? 8 : *p == 'T' ? 16 : 32;
        const char limit = *++p;
        // The character after the letter packs the allowed range, its minimum in the upper two
        // bits and its maximum in the lower two. "T6" allows 1 to 2, so it prints 32 or 64 and
        // flags other values. The increment consumes that character from the template.
        const int l = limit >= 'a' ? limit - 'a' + 10 : limit - '0';
        const int low = l >> 2, high = l & 3;
        if (int(value) < low || int(value) > high)
          out.print(style_text, "<illegal width %d>", base << value);
        else
          out.print(out.base, "%d", base << value);
        break;
      }
      case '\'': out.if_all_ones(value, width, p, style_text); break;
      case '`': out.if_zero(value, p, style_text); break;
      case '?': out.select(value, width, p, style_mnemonic); break;
      default: std::abort();
    }
  }
};

struct cde_dialect final : arm_dialect {
  void escape(arm_template_printer& out, char letter, const char*& p) override {
    switch (letter) {
      case 'a':
        if (arm_bit(out.word, 28)) out.print(style_mnemonic, "a");
        break;
      case 'p': out.print(style_register, "p%u", unsigned(arm_bits(out.word, 8, 10))); break;
      default: std::abort();
    }
    (void)p;
  }

  void convert(arm_template_printer& out, uint64_t value, unsigned width,
               const char*& p) override {
    (void)width;
    switch (*p) {
      case 'r': out.reg(value); break;
      case 'R':
        out.reg(value);
        if (value == 13) out.unpredictable = true;
        break;
      case 'S':
        out.reg(value);
        if (value > 10 || value == 13) out.unpredictable = true;
        break;
      case 'n':
        if (value == 15)
          out.print(style_register, "APSR_nzcv");
        else
          out.reg(value);
        break;
      // Second register of a pair, one above the encoded one; the mask wraps 15 round to 0.
      case 'T': out.reg((value + 1) & 15); break;
      case 'd': out.immediate("%ld", long(value)); break;
      case 'V':
        // Bit 6 is tested first, so it selects a quadword register whatever bit 24 holds. Single
        // registers keep their lowest bit on top of the field: value 0x13 gives 3 * 2 + 1, which
        // is s7.
        if (arm_bit(out.word, 6))
          out.print(style_register, "q%ld", long(value / 2));
        else if (arm_bit(out.word, 24))
          out.print(style_register, "d%ld", long(value));
        else
          out.print(style_register, "s%u", unsigned((value & 0xf) * 2 + ((value >> 4) & 1)));
        break;
      default: std::abort();
    }
  }
};

// The A32 form of a Thumb Advanced SIMD word, or false when it is none.
bool neon_a32_form(uint64_t& word) {
  // Thumb data-processing words carry the U bit at 28, while A32 wants it at 24: 0xef becomes 0xf2
  // and 0xff becomes 0xf3.
  if ((word & 0xef000000) == 0xef000000) {
    word = 0xf2000000 | arm_bit(word, 28) << 24 | (word & 0x00ffffff);
    return true;
  }
  const uint64_t top = word >> 24;
  if (top == 0xf9) {
    // Turns the leading byte 0xf9 of the structure loads and stores into 0xf4.
    word ^= 0x0d000000;
    return true;
  }
  // These forms share one layout in both instruction sets, so the word is left as it is.
  return top == 0xfc || top == 0xfe || (word & 0xff900f5f) == 0xee800b10;
}

}  // namespace

bool arm_print_neon(qel_vma address, disassemble_info* info, uint64_t word, bool thumb) {
  // The mapping changes only this function's copy of the word. On false the Thumb caller still
  // holds the original and goes on to the other printers.
  if (thumb && !neon_a32_form(word)) return false;
  const bool unconditional = arm_bits(word, 28, 31) == 0xf;
  for (const arm_opcode_row* row = neon_opcode_table; row->format != nullptr; ++row) {
    uint64_t value = row->value, mask = row->mask;
    // Rows that leave the top four bits open are conditional. Thumb words must have 0xe there; an
    // A32 word with 0xf there gets the bits added to the mask alone, so a row value with zeros in
    // them cannot match.
    if (thumb && (mask & 0xf0000000) != 0xf0000000) {
      mask |= 0xf0000000;
      value |= 0xe0000000;
    } else if (!thumb && unconditional) {
      mask |= 0xf0000000;
    }
    if ((word & mask) != value) continue;
    // An invalid lane encoding ends the search before anything is printed, so the caller can try
    // its next printer.
    if (std::strstr(row->format, "%B") != nullptr && !one_lane(nullptr, word)) return false;
    neon_dialect dialect;
    dialect.thumb = thumb;
    if (thumb)
      dialect.cond = it_state != 0 ? (it_state >> 4) & 0xf : 16;
    else
      dialect.cond = arm_bits(word, 28, 31) >= 14 ? 16 : uint32_t(arm_bits(word, 28, 31));
    arm_template_printer out(info, address, word);
    out.run(row->format, dialect);
    out.finish(false);
    return true;
  }
  return false;
}

bool arm_print_cde(qel_vma address, disassemble_info* info, uint64_t word) {
  for (const cde_opcode_row* row = cde_opcode_table; row->format != nullptr; ++row) {
    const unsigned coprocessor = unsigned((word >> row->coproc_shift) & row->coproc_mask);
    // Only coprocessors enabled in arm_cde_coprocessors are decoded here. The rest return false
    // and stay available to the generic coprocessor printer that arm_print_thumb32 tries next.
    if (!((arm_cde_coprocessors >> coprocessor) & 1)) continue;
    if ((word & row->mask) != row->value) continue;
    arm_template_printer out(info, address, word);
    cde_dialect dialect;
    out.run(row->format, dialect);
    if (out.unpredictable) out.print(style_comment_start, "\t@ <UNPREDICTABLE>");
    return true;
  }
  return false;
}
