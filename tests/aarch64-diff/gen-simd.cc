// Generator of random Advanced SIMD and floating-point guest programs for
// comparing the AArch64 model with QEMU.  Writes one assembly file holding
// COUNT cases; each case loads edge values (zeros of both signs,
// infinities, quiet and signalling NaNs, denormals, the integer limits)
// into V0-V31 and X0-X15, runs random SIMD/FP instructions of the forms
// the model executes, and stores V0-V31, X0-X15, FPSR and NZCV into
// diff_simd_regs for the driver (driver-simd.c) to print.  Stores go to
// diff_simd_scratch and are read back into a register.
//
//   aarch64-diff-gen-simd SEED COUNT LENGTH OUTPUT.S
//
// The model raises FPSR flags only in the scalar FCVTZS and FCVTZU, so
// every other instruction is followed by a write of zero to FPSR: the
// flags compared are those of the conversions.  X16-X30 are left alone;
// x17 points at the case's value table.
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "tests/aarch64-diff/gen-common.h"

namespace {

using diffgen::fmt;
using diffgen::Rng;

// Instruction forms.  Tokens: D N M A (vector registers), P (the vector
// register after the one before it), H (a vector register below 16), G
// (general destination x0-x15), S (general source x0-x15), C (condition);
// after '#' or '[': Ln/Rn (left shift 0..n-1, right shift 1..n), En
// (element index below n), Bn (0..n-1), Tn (table offset, a multiple of
// n), I8 (8-bit immediate), F (FMOV immediate), Z (flags 0-15).  A form
// ending in '!' keeps FPSR (a scalar conversion).
const char *const kForms[] = {
    // Scalar floating point.
    "fadd sD, sN, sM", "fsub dD, dN, dM", "fmul sD, sN, sM", "fdiv dD, dN, dM",
    "fadd dD, dN, dM", "fsub sD, sN, sM", "fmul dD, dN, dM", "fdiv sD, sN, sM",
    "fnmul sD, sN, sM", "fnmul dD, dN, dM", "fmaxnm sD, sN, sM", "fminnm dD, dN, dM",
    "fmaxnm dD, dN, dM", "fminnm sD, sN, sM",
    "fmadd sD, sN, sM, sA", "fmsub dD, dN, dM, dA", "fnmadd sD, sN, sM, sA",
    "fnmsub dD, dN, dM, dA", "fmadd dD, dN, dM, dA", "fnmsub sD, sN, sM, sA",
    "fabs sD, sN", "fneg dD, dN", "fsqrt sD, sN", "fsqrt dD, dN", "fmov sD, sN", "fmov dD, dN",
    "fcvt dD, sN", "fcvt sD, dN", "fcvt hD, sN", "fcvt hD, dN", "fcvt sD, hN", "fcvt dD, hN",
    "frintn sD, sN", "frintp dD, dN", "frintm sD, sN", "frintz dD, dN", "frinta sD, sN",
    "frintx dD, dN", "frinti sD, sN", "frintn dD, dN", "frinta dD, dN",
    // FRINTX and FRINTI round by FPCR's mode, which is set around them only.
    "mov x16, #0x400000\n msr fpcr, x16\n frintx sD, sN\n msr fpcr, xzr",
    "mov x16, #0x800000\n msr fpcr, x16\n frinti dD, dN\n msr fpcr, xzr",
    "mov x16, #0xc00000\n msr fpcr, x16\n frintx dD, dN\n msr fpcr, xzr",
    "fcmp sN, sM", "fcmp dN, #0.0", "fcmpe dN, dM", "fccmp sN, sM, #Z, C", "fccmp dN, dM, #Z, C",
    "fcsel sD, sN, sM, C", "fcsel dD, dN, dM, C", "fmov sD, #F", "fmov dD, #F",
    // Conversions with general registers.
    "fcvtzs wG, sN!", "fcvtzs xG, dN!", "fcvtzs wG, dN!", "fcvtzs xG, sN!",
    "fcvtzu wG, sN!", "fcvtzu xG, dN!", "fcvtzu wG, dN!", "fcvtzu xG, sN!",
    "scvtf sD, wS", "scvtf dD, xS", "ucvtf sD, xS", "ucvtf dD, wS",
    "fmov wG, sN", "fmov xG, dN", "fmov sD, wS", "fmov dD, xS", "fmov xG, vN.d[1]",
    "fmov vD.d[1], xS",
    // Loads and stores of SIMD registers through x17 (the value table).
    "ldr qD, [x17, #T16]", "ldr dD, [x17, #T8]", "ldr sD, [x17, #T4]", "ldr hD, [x17, #T2]",
    "ldr bD, [x17, #T1]", "ldp sD, sP, [x17, #T4]", "ldp qD, qP, [x17, #T16]",
    "ldur dD, [x17, #B16]", "ld1 {vD.8b}, [x17]", "ld1 {vD.4s, vP.4s}, [x17]",
    "ld1r {vD.8h}, [x17]", "ld2 {vD.4s, vP.4s}, [x17]", "ld1 {vD.s}[E4], [x17]",
    // Stores into diff_simd_scratch (at x16), read back into a register.
#define SCRATCH "adrp x16, diff_simd_scratch\n add x16, x16, :lo12:diff_simd_scratch\n "
    SCRATCH "str qD, [x16, #16]\n ldr qN, [x16, #8]",
    SCRATCH "stp dD, dM, [x16]\n ldr qN, [x16]",
    SCRATCH "str hD, [x16, #4]\n ldr qN, [x16]",
    SCRATCH "mov x9, #B16\n str bD, [x16, x9]\n ldr qN, [x16, #8]",
    SCRATCH "stur sD, [x16, #3]\n ldr qN, [x16]",
    SCRATCH "st1 {vD.2d, vP.2d}, [x16]\n ldr qN, [x16, #8]",
    SCRATCH "st2 {vD.8h, vP.8h}, [x16]\n ldp qN, qP, [x16]",
    SCRATCH "st3 {vD.8b, vP.8b, vP.8b}, [x16]\n ldr qN, [x16, #4]",
    SCRATCH "st4 {vD.4s, vP.4s, vP.4s, vP.4s}, [x16]\n ldr qN, [x16, #40]",
    SCRATCH "st1 {vD.h}[E8], [x16], #2\n ldr qN, [x16, #-2]",
    SCRATCH "stp qD, qM, [x16, #32]!\n ldr qN, [x16, #-8]",
#undef SCRATCH
    // Element moves.
    "mov vD.16b, vN.16b", "mov vD.8b, vN.8b", "dup vD.4s, wS", "dup vD.2d, xS", "dup vD.8b, wS",
    "dup vD.16b, vN.b[E16]", "dup vD.2s, vN.s[E4]", "mov vD.s[E4], wS", "mov vD.d[E2], xS",
    "mov vD.h[E8], vN.h[E8]", "umov wG, vN.b[E16]", "umov wG, vN.h[E8]", "mov wG, vN.s[E4]",
    "mov xG, vN.d[E2]", "smov xG, vN.h[E8]", "smov wG, vN.b[E16]", "smov xG, vN.s[E4]",
    "ext vD.16b, vN.16b, vM.16b, #B16", "rev64 vD.16b, vN.16b", "rev64 vD.4s, vN.4s",
    "rev32 vD.8h, vN.8h", "rev16 vD.16b, vN.16b", "rev64 vD.4h, vN.4h",
    "xtn vD.8b, vN.8h", "xtn2 vD.16b, vN.8h", "xtn vD.2s, vN.2d", "xtn2 vD.4s, vN.2d",
    "zip1 vD.4s, vN.4s, vM.4s", "zip2 vD.16b, vN.16b, vM.16b", "uzp1 vD.8h, vN.8h, vM.8h",
    "uzp2 vD.4s, vN.4s, vM.4s", "trn1 vD.16b, vN.16b, vM.16b", "trn2 vD.8h, vN.8h, vM.8h",
    "zip1 vD.2d, vN.2d, vM.2d", "uzp1 vD.8b, vN.8b, vM.8b",
    "tbl vD.16b, {vN.16b}, vM.16b", "tbl vD.8b, {vN.16b, vP.16b}, vM.8b",
    "movi vD.16b, #I8", "movi vD.4s, #I8, lsl #16", "mvni vD.8h, #I8, lsl #8",
    "movi vD.2d, #0xff00ff0000ffff00", "movi dD, #0xffff00000000ff00", "fmov vD.4s, #F",
    "fmov vD.2d, #F", "movi vD.2s, #I8, msl #8",
    // Integer arithmetic.
    "add vD.16b, vN.16b, vM.16b", "add vD.2d, vN.2d, vM.2d", "sub vD.4h, vN.4h, vM.4h",
    "sub vD.4s, vN.4s, vM.4s", "mul vD.8h, vN.8h, vM.8h", "mla vD.4s, vN.4s, vM.4s",
    "mls vD.16b, vN.16b, vM.16b", "smax vD.4s, vN.4s, vM.4s", "umax vD.16b, vN.16b, vM.16b",
    "smin vD.8h, vN.8h, vM.8h", "umin vD.2s, vN.2s, vM.2s", "abs vD.8h, vN.8h",
    "abs vD.2d, vN.2d", "neg vD.4s, vN.4s", "neg vD.2d, vN.2d", "clz vD.16b, vN.16b",
    "clz vD.4s, vN.4s", "cnt vD.8b, vN.8b", "addp vD.4s, vN.4s, vM.4s",
    "addp vD.2d, vN.2d, vM.2d", "ssubl vD.8h, vN.8b, vM.8b", "usubl2 vD.4s, vN.8h, vM.8h",
    "smull vD.2d, vN.2s, vM.2s", "umull2 vD.8h, vN.16b, vM.16b", "uaddw vD.4s, vN.4s, vM.4h",
    "saddl2 vD.2d, vN.4s, vM.4s", "addv bD, vN.16b", "addv hD, vN.4h", "addv sD, vN.4s",
    "smaxv bD, vN.16b", "uminv hD, vN.8h", "umaxv sD, vN.4s", "sminv bD, vN.8b",
    "mul vD.4s, vN.4s, vM.s[E4]", "mul vD.8h, vN.8h, vH.h[E8]", "mls vD.4s, vN.4s, vM.s[E4]",
    // Bitwise, compares and shifts.
    "and vD.16b, vN.16b, vM.16b", "bic vD.8b, vN.8b, vM.8b", "orr vD.16b, vN.16b, vM.16b",
    "orn vD.16b, vN.16b, vM.16b", "eor vD.8b, vN.8b, vM.8b", "bsl vD.16b, vN.16b, vM.16b",
    "bit vD.16b, vN.16b, vM.16b", "bif vD.8b, vN.8b, vM.8b", "not vD.16b, vN.16b",
    "cmgt vD.4s, vN.4s, vM.4s", "cmge vD.16b, vN.16b, vM.16b", "cmhi vD.8h, vN.8h, vM.8h",
    "cmhs vD.2d, vN.2d, vM.2d", "cmeq vD.4s, vN.4s, vM.4s", "cmtst vD.16b, vN.16b, vM.16b",
    "cmgt vD.8h, vN.8h, #0", "cmge vD.4s, vN.4s, #0", "cmeq vD.2d, vN.2d, #0",
    "cmle vD.16b, vN.16b, #0", "cmlt vD.4h, vN.4h, #0",
    "shl vD.4s, vN.4s, #L32", "shl vD.2d, vN.2d, #L64", "sshr vD.8h, vN.8h, #R16",
    "ushr vD.16b, vN.16b, #R8", "sshr vD.2d, vN.2d, #R64", "ushr vD.4s, vN.4s, #R32",
    "sshll vD.8h, vN.8b, #L8", "ushll2 vD.2d, vN.4s, #L32", "sshl vD.4s, vN.4s, vM.4s",
    "ushl vD.16b, vN.16b, vM.16b", "sshl vD.2d, vN.2d, vM.2d",
    // Vector floating point.
    "fadd vD.4s, vN.4s, vM.4s", "fadd vD.2d, vN.2d, vM.2d", "fsub vD.2s, vN.2s, vM.2s",
    "fmul vD.4s, vN.4s, vM.4s", "fdiv vD.2d, vN.2d, vM.2d", "fmla vD.4s, vN.4s, vM.4s",
    "fmla vD.2d, vN.2d, vM.2d", "fmla vD.4s, vN.4s, vM.s[E4]", "fmla vD.2d, vN.2d, vM.d[E2]",
    "fmaxnm vD.4s, vN.4s, vM.4s", "fminnm vD.2d, vN.2d, vM.2d", "fabs vD.4s, vN.4s",
    "fneg vD.2d, vN.2d", "fsqrt vD.4s, vN.4s", "fsqrt vD.2d, vN.2d", "faddp vD.4s, vN.4s, vM.4s",
    "fmaxnmp vD.2d, vN.2d, vM.2d", "fminnmp vD.4s, vN.4s, vM.4s", "fmaxnmv sD, vN.4s",
    "fminnmv sD, vN.4s", "fcmeq vD.4s, vN.4s, vM.4s", "fcmge vD.2d, vN.2d, vM.2d",
    "fcmgt vD.4s, vN.4s, vM.4s", "fcmgt vD.2d, vN.2d, #0.0", "fcmeq vD.4s, vN.4s, #0.0",
    "fcmlt vD.2s, vN.2s, #0.0", "fcmge vD.4s, vN.4s, #0.0", "fcmle vD.2d, vN.2d, #0.0",
    "fcvtl vD.2d, vN.2s", "fcvtl2 vD.2d, vN.4s", "fcvtzs vD.4s, vN.4s", "fcvtzs vD.2d, vN.2d",
    "scvtf vD.4s, vN.4s", "scvtf vD.2d, vN.2d", "ucvtf vD.4s, vN.4s",
    // Scalar Advanced SIMD.
    "mov bD, vN.b[E16]", "mov sD, vN.s[E4]", "add dD, dN, dM", "neg dD, dN", "sshl dD, dN, dM",
    "ushl dD, dN, dM", "shl dD, dN, #L64", "sshr dD, dN, #R64", "ushr dD, dN, #R64",
    "fcmgt sD, sN, #0.0", "fcmeq dD, dN, #0.0", "fcmlt sD, sN, #0.0", "fcmge dD, dN, #0.0",
    "fcmle sD, sN, #0.0", "fcmeq sD, sN, sM", "fcmge dD, dN, dM", "fcmgt sD, sN, sM",
    "facge dD, dN, dM", "facgt sD, sN, sM", "fabd dD, dN, dM", "fabd sD, sN, sM",
    "faddp dD, vN.2d", "faddp sD, vN.2s", "ucvtf dD, dN", "ucvtf sD, sN", "scvtf dD, dN",
};
constexpr unsigned kFormCount = sizeof kForms / sizeof kForms[0];

const char *const kConds[15] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                                "hi", "ls", "ge", "lt", "gt", "le", "al"};
const char *const kFpImmediates[] = {"1.0", "-2.5", "0.125", "31.0", "-0.5", "1.9375", "0.25"};

// Values of the lanes, by lane width, at the edges of the FP and integer rules.
uint64_t edge(Rng &rng, unsigned bytes) {
  static const uint32_t singles[] = {
      0x00000000, 0x80000000, 0x3f800000, 0xbfc00000, 0x7f800000, 0xff800000, 0x7fc00000,
      0xffc00000, 0x7fa00001, 0xffa12345, 0x7fc0abcd, 0x00000001, 0x807fffff, 0x00800000,
      0x7f7fffff, 0x4f000000, 0xcf000000, 0x4f800000, 0x5f000000, 0x3f000000, 0xbf000000,
      0x40200000, 0x4b800001, 0x4effffff, 0x3fc00000};
  static const uint64_t doubles[] = {
      0, 0x8000000000000000ull, 0x3ff0000000000000ull, 0xbff8000000000000ull,
      0x7ff0000000000000ull, 0xfff0000000000000ull, 0x7ff8000000000000ull,
      0xfff8000000000000ull, 0x7ff4000000000001ull, 0xfff0000000abcdefull,
      0x7ff800000000beefull, 0x0000000000000001ull, 0x800fffffffffffffull, 0x0010000000000000ull,
      0x7fefffffffffffffull, 0x41e0000000000000ull, 0xc1e0000000000000ull,
      0x41dfffffffc00000ull, 0x43e0000000000000ull, 0x43f0000000000000ull,
      0x3fe0000000000000ull, 0x4004000000000000ull, 0x36a0000000000000ull, 0x3ff8000000000000ull};
  static const uint64_t ints[] = {0, 1, ~0ull, 0x80, 0x7f, 0x8000, 0x7fff, 0x80000000ull,
                                  0x7fffffffull, 0x8000000000000000ull, 0x7fffffffffffffffull,
                                  0xff, 0xffff, 0xffffffffull, 2, 63, 64, 0xc0};
  switch (rng.below(bytes == 4 ? 3 : bytes == 8 ? 3 : 2)) {
  case 0:
    if (bytes == 4)
      return singles[rng.below(sizeof singles / sizeof singles[0])];
    if (bytes == 8)
      return doubles[rng.below(sizeof doubles / sizeof doubles[0])];
    return ints[rng.below(sizeof ints / sizeof ints[0])];
  case 1: return ints[rng.below(sizeof ints / sizeof ints[0])];
  default: {
    uint64_t v = rng.next();
    if (bytes == 4 && rng.chance(60))  // moderate exponents: results stay interesting
      v = (v & 0x807fffffull) | ((uint64_t)rng.range(100, 154) << 23);
    if (bytes == 8 && rng.chance(60))
      v = (v & 0x800fffffffffffffull) | ((uint64_t)rng.range(990, 1060) << 52);
    return v;
  }
  }
}

// One 128-bit value: lanes of one width filled with edge values.
void vector_value(Rng &rng, uint64_t out[2]) {
  static const unsigned widths[] = {1, 2, 4, 4, 8, 8};
  unsigned bytes = widths[rng.below(6)];
  out[0] = out[1] = 0;
  for (unsigned i = 0; i < 16 / bytes; i++) {
    uint64_t v = edge(rng, bytes);
    if (bytes < 8)
      v &= (1ull << (8 * bytes)) - 1;
    out[i * bytes / 8] |= v << (8 * (i * bytes % 8));
  }
}

class CaseWriter {
 public:
  CaseWriter(Rng &rng, std::string &out, int index) : rng_(rng), out_(out), index_(index) {}

  void write(int length) {
    out_ += fmt("\n    .p2align 2\n    .type diff_case_%d, %%function\ndiff_case_%d:\n", index_,
                index_);
    emit(fmt("adr x17, diff_values_%d", index_));
    for (int v = 0; v < 32; v++)
      emit(fmt("ldr q%d, [x17, #%d]", v, 16 * v));
    for (int x = 0; x < 16; x++)
      emit(fmt("ldr x%d, [x17, #%d]", x, 512 + 8 * x));
    emit("msr fpsr, xzr");
    emit("msr fpcr, xzr");
    emit(fmt("mov x16, #0x%x", rng_.below(16) << 12));
    emit("lsl x16, x16, #16");
    emit("msr nzcv, x16");
    for (int i = 0; i < length; i++)
      instruction();
    emit("adrp x16, diff_simd_regs");
    emit("add x16, x16, :lo12:diff_simd_regs");
    for (int v = 0; v < 32; v += 2)
      emit(fmt("stp q%d, q%d, [x16, #%d]", v, v + 1, 16 * v));
    emit("add x16, x16, #512");
    for (int x = 0; x < 16; x += 2)
      emit(fmt("stp x%d, x%d, [x16, #%d]", x, x + 1, 8 * x));
    emit("mrs x0, fpsr");
    emit("mrs x1, nzcv");
    emit("stp x0, x1, [x16, #128]");
    emit("ret");
    // The values: 32 vectors, then 16 general registers.
    out_ += fmt("    .p2align 4\ndiff_values_%d:\n", index_);
    for (int v = 0; v < 32; v++) {
      uint64_t q[2];
      vector_value(rng_, q);
      out_ += fmt("    .quad 0x%016" PRIx64 ", 0x%016" PRIx64 "\n", q[0], q[1]);
    }
    for (int x = 0; x < 16; x++)
      out_ += fmt("    .quad 0x%016" PRIx64 "\n", edge(rng_, 8 << rng_.below(1)));
    out_ += fmt("    .size diff_case_%d, . - diff_case_%d\n", index_, index_);
  }

 private:
  void emit(const std::string &s) { out_ += "    " + s + "\n"; }

  void instruction() {
    std::string form = kForms[rng_.below(kFormCount)];
    bool keep_fpsr = !form.empty() && form.back() == '!';
    if (keep_fpsr)
      form.pop_back();
    std::string text;
    unsigned last_vector = 0;
    for (size_t i = 0; i < form.size(); i++) {
      char c = form[i];
      if (c < 'A' || c > 'Z') {
        text += c;
        continue;
      }
      char prev = i > 0 ? form[i - 1] : ' ';
      if (prev != '#' && prev != '[') {
        // Registers and conditions; P is the register after the last one
        // (register lists, distinct pair registers).
        if (c == 'G' || c == 'S' || c == 'H') {
          text += fmt("%u", rng_.below(16));
        } else if (c == 'C') {
          text += kConds[rng_.below(15)];
        } else {
          last_vector = c == 'P' ? (last_vector + 1) % 32 : rng_.below(32);
          text += fmt("%u", last_vector);
        }
        continue;
      }
      if (c == 'F') {
        text += kFpImmediates[rng_.below(sizeof kFpImmediates / sizeof kFpImmediates[0])];
        continue;
      }
      int n = 0;
      while (i + 1 < form.size() && form[i + 1] >= '0' && form[i + 1] <= '9')
        n = n * 10 + (form[++i] - '0');
      switch (c) {
      case 'Z': text += fmt("%u", rng_.below(16)); break;
      case 'I': text += fmt("%u", rng_.below(256)); break;
      case 'L': text += fmt("%d", rng_.range(0, n - 1)); break;
      case 'R': text += fmt("%d", rng_.range(1, n)); break;
      case 'T': text += fmt("%d", n * rng_.range(0, std::min(60, 480 / n))); break;
      default: text += fmt("%d", rng_.range(0, n - 1)); break;  // E, B
      }
    }
    emit(text);
    if (!keep_fpsr)
      emit("msr fpsr, xzr");
  }

  Rng &rng_;
  std::string &out_;
  int index_;
};

}  // namespace

int main(int argc, char **argv) {
  diffgen::Arguments args;
  if (!diffgen::parse_arguments(argc, argv, args))
    return 2;
  Rng rng(args.seed ^ 0x51D0F00Dull);
  std::string out = "    .text\n";
  for (int c = 0; c < args.count; c++)
    CaseWriter(rng, out, c).write(args.length);
  return diffgen::finish_program(out, args.count, args.output);
}
