// The few x86-64 instruction forms the host code of the AArch64 model is
// made of (aarch64-native.cc), encoded into a byte buffer: register and
// [base + disp32] operands, immediates, and rel32 jumps patched once their
// targets are placed.
#ifndef AARCH64_AARCH64_NATIVE_X86_H
#define AARCH64_AARCH64_NATIVE_X86_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace aarch64_native_x86 {

enum Reg : unsigned {
  RAX = 0, RCX = 1, RDX = 2, RBX = 3, RBP = 5, RSI = 6, RDI = 7,
  R8 = 8, R9 = 9, R10 = 10, R11 = 11, R12 = 12, R13 = 13, R14 = 14, R15 = 15
};
// x86 condition codes.
enum Cc : unsigned {
  CC_O, CC_NO, CC_B, CC_AE, CC_E, CC_NE, CC_BE, CC_A, CC_S, CC_NS, CC_P, CC_NP, CC_L, CC_GE, CC_LE, CC_G
};
// The /digit of the group-1 ALU, shift and unary opcodes.
enum Alu : unsigned { ADD = 0, OR = 1, AND = 4, SUB = 5, XOR = 6, CMP = 7 };
enum Shift : unsigned { ROL = 0, ROR = 1, SHL = 4, SHR = 5, SAR = 7 };

// The bytes of one routine, with the jumps to its exits to be patched.
class Code {
 public:
  std::vector<uint8_t> b;

  void u8(unsigned v) { b.push_back((uint8_t)v); }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; i++)
      u8(v >> (8 * i));
  }
  void u64(uint64_t v) {
    u32((uint32_t)v);
    u32((uint32_t)(v >> 32));
  }
  void rex(bool w, unsigned reg, unsigned base, unsigned index = 0) {
    unsigned r = 0x40 | w << 3 | (reg >> 3) << 2 | (index >> 3) << 1 | (base >> 3);
    if (r != 0x40)
      u8(r);
  }
  void ops(std::initializer_list<unsigned> op) {
    for (unsigned o : op)
      u8(o);
  }
  // OP reg, [base + disp8 or disp32]; never a base that needs an index
  // byte.
  void mem(bool w, std::initializer_list<unsigned> op, unsigned reg, unsigned base, int32_t disp) {
    rex(w, reg, base);
    ops(op);
    if (disp == (int8_t)disp) {
      u8(0x40 | (reg & 7) << 3 | (base & 7));
      u8((uint8_t)disp);
    } else {
      u8(0x80 | (reg & 7) << 3 | (base & 7));
      u32((uint32_t)disp);
    }
  }
  // The register holding the processor's address, less `bias`: the
  // operands of `load`, `store` and `state` are offsets in the processor.
  unsigned state_base = RDI;
  int32_t state_bias = 0;
  void state(bool w, std::initializer_list<unsigned> op, unsigned reg, int32_t offset) {
    mem(w, op, reg, state_base, offset - state_bias);
  }
  // OP reg, rm with both registers.
  void rr(bool w, std::initializer_list<unsigned> op, unsigned reg, unsigned rm) {
    rex(w, reg, rm);
    ops(op);
    u8(0xC0 | (reg & 7) << 3 | (rm & 7));
  }
  void load(bool w, unsigned dst, int32_t offset) { state(w, {0x8B}, dst, offset); }
  void store(bool w, unsigned src, int32_t offset) { state(w, {0x89}, src, offset); }
  void mov(bool w, unsigned dst, unsigned src) { rr(w, {0x89}, src, dst); }
  void alu(Alu op, bool w, unsigned dst, unsigned src) { rr(w, {op * 8 + 1}, src, dst); }
  void alu_imm(Alu op, bool w, unsigned dst, uint32_t imm) {
    if ((int32_t)imm == (int8_t)imm) {
      rr(w, {0x83}, op, dst);
      u8(imm);
    } else {
      rr(w, {0x81}, op, dst);
      u32(imm);
    }
  }
  void shift(Shift op, bool w, unsigned reg, unsigned n) {
    rr(w, {0xC1}, op, reg);
    u8(n);
  }
  void movabs(unsigned reg, uint64_t imm) {
    rex(true, 0, reg);
    u8(0xB8 + (reg & 7));
    u64(imm);
  }
  void mov_imm32(unsigned reg, uint32_t imm) {
    rex(false, 0, reg);
    u8(0xB8 + (reg & 7));
    u32(imm);
  }
  void push(unsigned reg) {
    rex(false, 0, reg);
    u8(0x50 + (reg & 7));
  }
  void pop(unsigned reg) {
    rex(false, 0, reg);
    u8(0x58 + (reg & 7));
  }
  // imul dst32, src32, imm32
  void imul_imm(unsigned dst, unsigned src, uint32_t imm) {
    rr(false, {0x69}, dst, src);
    u32(imm);
  }
  void zero(unsigned reg) { rr(false, {0x31}, reg, reg); }
  void setcc(Cc cc, unsigned reg) { rr(false, {0x0F, 0x90 + cc}, 0, reg); }
  void movzx8(unsigned dst, unsigned src) { rr(false, {0x0F, 0xB6}, dst, src); }
  // lea dst32, [base + index * scale]
  void lea_index(unsigned dst, unsigned base, unsigned index, unsigned scale_log2) {
    rex(false, dst, base, index);
    u8(0x8D);
    u8(0x04 | (dst & 7) << 3);
    u8(scale_log2 << 6 | (index & 7) << 3 | (base & 7));
  }
  size_t jcc(Cc cc) {
    ops({0x0F, 0x80 + cc});
    u32(0);
    return b.size();
  }
  size_t jmp() {
    u8(0xE9);
    u32(0);
    return b.size();
  }
  // Points the rel32 that ends at END at the current position.
  void patch(size_t end) { patch_to(end, b.size()); }
  void patch_to(size_t end, size_t target) {
    uint32_t rel = (uint32_t)(target - end);
    std::memcpy(&b[end - 4], &rel, 4);
  }
};

}  // namespace aarch64_native_x86

#endif
