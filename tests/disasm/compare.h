// Differential comparison of qel-disasm with llvm-objdump-19 -d: the one
// normaliser of the by-design differences, and the line-by-line agreement
// of two disassemblies of the same bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace disasm_compare {

// Rewrites one instruction text so that differences that are ours by
// design disappear.  The rules (in this order):
//  1. comments go: everything from "//" or from " ; " (our ".inst" note);
//  2. symbol annotations "<name+off>" after addresses go;
//  3. lower case; tabs become spaces; runs of spaces become one; no space
//     just inside "{" and "}"; one space after every comma;
//  4. condition names: cs becomes hs and cc becomes lo (as operands and as
//     the suffix of b. and bc.);
//  5. register-list ranges "{v0.4s-v2.4s}" are written out register by
//     register;
//  6. numbers (with or without "#", decimal, hexadecimal or floating
//     point, the end of a row range "0:3" included) are written in
//     decimal; integers of an instruction whose first operand is a W
//     register are taken as signed 32-bit, of one whose first operand is
//     an SVE vector as signed numbers of its element size, others as
//     signed 64-bit; floating-point values are compared as doubles;
//  7. an undefined word is the text "<undefined>" on both sides (ours
//     ".inst 0x... ; undefined", LLVM's "<unknown>");
//  8. aliases LLVM never prints are written as their base form: sxtl and
//     uxtl (2) become sshll and ushll (2) with #0, bfc becomes bfi from the
//     zero register; "zt0[0, mul vl]" (MOVT) becomes "zt0";
//  9. the vector of pmov loses an index [0] (we print the first
//     predicate-sized piece as the bare register);
// 10. "prfm ir," becomes "prfm #24," (we name prefetch operation 24 in the
//     unsigned-offset form, LLVM gives its number);
// 11. "mov wsp, #imm" and "mov sp, #imm" become ORR from the zero
//     register: we show the bitmask MOV into the stack pointer even where
//     MOVZ or MOVN could make the value, LLVM shows ORR there;
// 12. cmpp becomes subps from xzr (LLVM does not show the alias);
// 13. "dsb #12" becomes dfb (we print the Armv8-R barrier only for that
//     profile, LLVM's +all includes it);
// 14. the pre-indexed ldraa and ldrab address "[xn]!" gains its offset
//     "#0" (we leave a zero offset out there, LLVM writes it).
std::string normalise(const std::string& text);

struct line {
  uint64_t address = 0;
  std::string word;  // eight hexadecimal digits for an instruction
  std::string text;
};

// Lines of "address: word text" from either tool's output.
std::vector<line> parse_objdump(const std::string& output);
std::vector<line> parse_qel(const std::string& output);

struct result {
  uint64_t compared = 0;
  uint64_t agreed = 0;
  uint64_t both_undefined = 0;
  uint64_t only_we_undefined = 0;
  uint64_t only_llvm_undefined = 0;
  // Mnemonic of the disagreeing word (LLVM's) -> count, and a few examples.
  std::map<std::string, uint64_t> by_mnemonic;
  std::vector<std::string> examples;
};

// Compares the lines at the same addresses.
result compare(const std::vector<line>& llvm, const std::vector<line>& ours,
               size_t max_examples = 20);

}  // namespace disasm_compare
