// ARM and Thumb disassembler: the template walker every instruction
// printer shares (plain text, style switching, bit-field extraction, the
// comment value and the unpredictable note) and the dialect hook through
// which each printer adds its own escapes and conversions.
#pragma once

#include <cstdint>

#include "disasm/arm-tables.h"

class arm_template_printer;

// One printer's escapes.  `p` points just after the letter or the bit
// field; a handler consumes any further characters it needs by advancing it.
struct arm_dialect {
  // '%' followed by a letter other than '{' and '}'.
  virtual void escape(arm_template_printer& out, char letter, const char*& p) = 0;
  // '%' followed by a bit field; `p` points at the conversion letter.
  virtual void convert(arm_template_printer& out, uint64_t value, unsigned width,
                       const char*& p) = 0;
  // Thumb-16 bit fields have their own grammar.
  bool thumb16_fields = false;

 protected:
  ~arm_dialect() = default;
};

class arm_template_printer {
 public:
  arm_template_printer(disassemble_info* info, qel_vma address, uint64_t word)
      : info(info), address(address), word(word) {}

  disassemble_info* info;
  qel_vma address;
  uint64_t word;
  disassembler_style base = style_mnemonic;
  int64_t comment_value = 0;
  bool unpredictable = false;

  // Walks `format`; table errors (unknown escapes, bad fields) abort.
  void run(const char* format, arm_dialect& dialect);
  // The trailing "@ 0x..." comment and the unpredictable note.
  void finish(bool low_32_bits);

  void print(disassembler_style style, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  void text(const char* s) { print(style_text, "%s", s); }
  void reg(uint64_t number) { print(style_register, "%s", arm_register_name(number)); }
  void immediate(const char* format, int64_t value) { print(style_immediate, format, value); }
  void target(qel_vma address);  // print_target_address
  void branch_target(qel_vma address);  // also records the branch facts
  void register_list(uint32_t mask);  // "{r0, r1}" of the set bits
  void barrier_option(uint64_t word);   // bits 0-3 of a dmb, dsb or isb
  void banked_register(uint32_t sysm);  // its name, or "(UNDEF: n)"
  void quad_register(uint64_t value);   // "q<value/2>", flagged when odd
  void vector_register(uint64_t value);  // Q form when bit 6 of the word is set, else D

  // Shared conversions: apostrophe, backquote and '?' select characters.
  void if_all_ones(uint64_t value, unsigned width, const char*& p, disassembler_style style);
  void if_zero(uint64_t value, const char*& p, disassembler_style style);
  void select(uint64_t value, unsigned width, const char*& p, disassembler_style style);

 private:
  disassembler_style saved = style_mnemonic;
  void plain(char c);
};

uint64_t arm_bits(uint64_t word, unsigned first, unsigned last);
inline uint64_t arm_bit(uint64_t word, unsigned n) { return (word >> n) & 1; }
int64_t arm_sign_extend(uint64_t value, unsigned sign_bit);
