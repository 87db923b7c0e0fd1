// ARM and Thumb disassembler: the shared template walker.  Plain
// characters go out in the base style (a tab switches it to text, '@' to
// comment), "%{X:" ... "%}" switch styles, and "%" with bit fields or a
// letter is handed to the printer's dialect.
#include "disasm/arm-format.h"

#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// Expands an instruction template into styled text for one instruction word. run walks the
// template, gathers bit fields from word and passes each value, with the cursor, to the dialect,
// whose handlers can call back into the printing helpers here. Every handler must leave the cursor
// on the last character it used, because run's loop then steps past it. Output goes through print,
// except addresses, which target hands to info. finish reads comment_value and unpredictable, so
// it belongs after run.
uint64_t arm_bits(uint64_t word, unsigned first, unsigned last) {
  const unsigned width = last - first + 1;
  return width >= 64 ? word >> first : (word >> first) & ((uint64_t{1} << width) - 1);
}

// Flipping the sign bit and then subtracting its weight extends it: 0xff with sign_bit 7 becomes
// 0x7f, and 0x7f - 0x80 is -1. Bits above sign_bit are masked off first.
int64_t arm_sign_extend(uint64_t value, unsigned sign_bit) {
  const uint64_t sign = uint64_t{1} << sign_bit;
  value &= (sign << 1) - 1;
  return static_cast<int64_t>(value ^ sign) - static_cast<int64_t>(sign);
}

void arm_template_printer::print(disassembler_style style, const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // Without a styled printer the style is dropped. Passing the buffer through "%s" keeps a percent
  // sign in it from being read as a format.
  if (info->styled_text_printer != nullptr)
    info->styled_text_printer(info->stream, style, "%s", buffer);
  else
    info->text_printer(info->stream, "%s", buffer);
}

void arm_template_printer::target(qel_vma target_address) {
  info->print_target_address(target_address, info);
}

void arm_template_printer::branch_target(qel_vma target_address) {
  target(target_address);
  info->insn_facts_valid = true;
  info->insn_kind = insn_kind_branch;
  info->target = target_address;
}

void arm_template_printer::register_list(uint32_t mask) {
  text("{");
  bool first = true;
  for (unsigned reg = 0; reg < 16; ++reg) {
    if (!(mask & (1u << reg))) continue;
    if (!first) text(", ");
    first = false;
    this->reg(reg);
  }
  text("}");
}

void arm_template_printer::barrier_option(uint64_t word) {
  const uint32_t option = uint32_t(word & 0xf);
  // Bits 4-7 equal to 6 bypass the name lookup: 0x6f prints "sy" and 0x65 prints "#5".
  if ((word & 0xf0) == 0x60) {
    if (option == 15)
      print(style_sub_mnemonic, "sy");
    else
      print(style_immediate, "#%d", option);
  } else if (const char* name = arm_barrier_option_name(option)) {
    print(style_sub_mnemonic, "%s", name);
  } else {
    print(style_immediate, "#%d", option);
  }
}

void arm_template_printer::banked_register(uint32_t sysm) {
  if (const char* name = arm_banked_register_name(sysm))
    print(style_register, "%s", name);
  else
    print(style_text, "(UNDEF: %lu)", static_cast<unsigned long>(sysm));
}

void arm_template_printer::quad_register(uint64_t value) {
  if (value & 1)
    print(style_text, "<illegal reg q%ld.5>", long(value / 2));
  else
    print(style_register, "q%ld", long(value / 2));
}

// The value counts D registers in both forms, so 6 prints as q3 or d6.
void arm_template_printer::vector_register(uint64_t value) {
  if (arm_bit(word, 6))
    quad_register(value);
  else
    print(style_register, "d%ld", long(value));
}

// The character after the conversion letter is consumed even when nothing is printed, or run would
// emit it as plain text.
void arm_template_printer::if_all_ones(uint64_t value, unsigned width, const char*& p,
                                       disassembler_style style) {
  const char c = *++p;
  const uint64_t ones = width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
  if (value == ones) print(style, "%c", c);
}

void arm_template_printer::if_zero(uint64_t value, const char*& p, disassembler_style style) {
  const char c = *++p;
  if (value == 0) print(style, "%c", c);
}

// The template must supply 2^width characters after the conversion letter. With width 1, value 1
// picks p[1] and value 0 picks p[2]; the cursor ends on the last choice.
void arm_template_printer::select(uint64_t value, unsigned width, const char*& p,
                                  disassembler_style style) {
  // The choices run from the highest value down to value 0.
  const uint64_t count = uint64_t{1} << width;
  print(style, "%c", p[count - value]);
  p += count;
}

// The style changes before printing, so '@' itself already comes out as comment, and the new base
// lasts beyond this character.
void arm_template_printer::plain(char c) {
  if (c == '@') base = style_comment_start;
  if (c == '\t') base = style_text;
  print(base, "%c", c);
}

static disassembler_style arm_style_for_letter(char letter) {
  switch (letter) {
    case 'A': return style_address;
    case 'B': return style_sub_mnemonic;
    case 'C': return style_comment_start;
    case 'D': return style_directive;
    case 'I': return style_immediate;
    case 'M': return style_mnemonic;
    case 'O': return style_address_offset;
    case 'R': return style_register;
    case 'S': return style_symbol;
    case 'T': return style_text;
    default: std::abort();
  }
}

static unsigned parse_number(const char*& p) {
  unsigned n = 0;
  while (*p >= '0' && *p <= '9') n = n * 10 + unsigned(*p++ - '0');
  return n;
}

void arm_template_printer::run(const char* format, arm_dialect& dialect) {
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      plain(*p);
      continue;
    }
    ++p;
    if (*p == '%') {
      print(base, "%%");
    } else if (*p == '{') {
      // There is one saved slot, so style groups cannot nest; a base change made inside the group
      // is undone at "%}".
      saved = base;
      base = arm_style_for_letter(p[1]);
      if (p[2] != ':') std::abort();
      p += 2;
    } else if (*p == '}') {
      base = saved;
    } else if (*p >= '0' && *p <= '9') {
      if (dialect.thumb16_fields) {
        // Thumb-16: bit n with ' or ?, or a range n-m and a conversion.
        const unsigned start = parse_number(p);
        if (*p == '-') {
          ++p;
          const unsigned end = parse_number(p);
          if (end == 0 || end < start) std::abort();
          // Here the argument called width carries the field's highest bit number, and for a
          // single bit its position.
          dialect.convert(*this, arm_bits(word, start, end), end, p);
        } else {
          dialect.convert(*this, arm_bit(word, start), start, p);
        }
        continue;
      }
      uint64_t value = 0;
      unsigned width = 0;
      for (;;) {
        const unsigned start = parse_number(p);
        unsigned end = start;
        if (*p == '-') {
          ++p;
          end = parse_number(p);
        }
        if (end < start) std::abort();
        // Later ranges land above earlier ones: "13-15,22" puts bits 13-15 in value bits 0-2 and
        // bit 22 in bit 3, giving width 4.
        value |= arm_bits(word, start, end) << width;
        width += end - start + 1;
        if (*p != ',' || !(p[1] >= '0' && p[1] <= '9')) break;
        ++p;
      }
      dialect.convert(*this, value, width, p);
    } else if (*p == '\0') {
      std::abort();
    } else {
      const char letter = *p;
      dialect.escape(*this, letter, p);
    }
  }
}

void arm_template_printer::finish(bool low_32_bits) {
  if (comment_value > 32 || comment_value < -16) {
    // Truncation keeps a negative 32-bit value short: -20 shows as 0xffffffec.
    const uint64_t value =
        low_32_bits ? uint32_t(comment_value) : static_cast<uint64_t>(comment_value);
    print(style_comment_start, "\t@ 0x%lx", static_cast<unsigned long>(value));
  }
  if (unpredictable) print(style_comment_start, "\t@ <UNPREDICTABLE>");
}
