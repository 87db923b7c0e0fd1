// ARM disassembler: the Advanced SIMD table in its A32 encoding (Thumb
// words are mapped onto it by the printer) and the CDE table.  One
// encoding class a row, families written with macros; exact encodings
// before the families they belong to.
#include "disasm/arm-tables.h"

namespace {

// Table data for turning 32-bit instruction words into assembler text. Each row ties a feature
// set, such as SIMD, CRYPTO or CDE, to a value, a mask and a template: the mask says which bits
// must equal the value, and the bits it leaves out are the operand fields that the template's
// percent escapes print. The family macros build the value by shifting their arguments into place
// and the template by joining adjacent string literals, so names, types and operand lists must be
// literals. Several masks overlap, which makes the order of rows part of the data.
constexpr arm_isa_features SIMD = arm_coproc(0x400000), CRYPTO = arm_coproc(0x8000),
                           CDE = arm_core2(0x400000);

}  // namespace

// Operands of the three-register, same-length forms.
#define Q3 "\t%12-15,22R, %16-19,7R, %0-3,5R"
// Destination and one source, for rows where bits 16-19 hold something other than a register, such
// as an opcode, a size or a shift amount. A register number is split: the four-bit field is its
// low part and the single bit its top, so bits 12-15 = 1 with bit 22 set is number 17. R stands in
// rows that take both D and Q registers, whose masks therefore omit bit 6; rows with a fixed width
// spell out D or Q instead. There is no closing text, so a row can append a further operand such
// as ", #0".
#define Q2 "\t%12-15,22R, %0-3,5R"

// Three registers of the same length: opcode in bits 8-11, bit 4, U.
#define SAME_US(name, op, b4, widths) \
  {SIMD, 0xf2000000 | (op) << 8 | (b4) << 4, 0xfe800f10, name "%c.%24?us%20-21" widths Q3}
#define SAME_U(name, u, op, b4, type) \
  {SIMD, 0xf2000000 | (u) << 24 | (op) << 8 | (b4) << 4, 0xff800f10, name "%c." type Q3}
// Floating point in single and half precision (size bit 20).
#define SAME_F(name, u, op, b4, b21)                                                       \
  {SIMD, 0xf2000000 | (u) << 24 | (b21) << 21 | (op) << 8 | (b4) << 4, 0xffb00f10,          \
   name "%c.f32" Q3},                                                                       \
      {SIMD, 0xf2100000 | (u) << 24 | (b21) << 21 | (op) << 8 | (b4) << 4, 0xffb00f10,      \
       name "%c.f16" Q3}
// Bitwise operations have no element size, so bits 20-21 and U act as more opcode here. That is
// why the mask 0xffb00f10 covers bits 20, 21 and 24 and the template prints no type. For example,
// vorr with u 0 and sz 2 gives 0xf2200110, and veor with u 1 and sz 0 gives 0xf3000110. Opcode 1
// and bit 4 are already part of the base value; vrhadd shares opcode 1 but has bit 4 clear, which
// keeps the two apart.
#define LOGIC(name, u, sz)                                                         \
  {SIMD, 0xf2000110 | (u) << 24 | (sz) << 20, 0xffb00f10, name "%c" Q3}

// Shifts by immediate, by element size (the shift amount field shrinks).
#define SHIFT_RIGHT(name, op, type)                                                    \
  {SIMD, 0xf2880010 | (op) << 8, 0xfeb80f90, name "%c." type "8" Q2 ", #%16-18e"},     \
      {SIMD, 0xf2900010 | (op) << 8, 0xfeb00f90, name "%c." type "16" Q2 ", #%16-19e"}, \
      {SIMD, 0xf2a00010 | (op) << 8, 0xfea00f90, name "%c." type "32" Q2 ", #%16-20e"}, \
      {SIMD, 0xf2800090 | (op) << 8, 0xfe800f90, name "%c." type "64" Q2 ", #%16-21e"}
// Unlike SHIFT_RIGHT, this puts bit 24 in the mask, for an operation that U selects instead of
// signedness. The highest set bit among bits 19-21 marks the element size, and bit 7 marks 64-bit
// elements, so the four rows exclude one another. A right shift is stored as the element size less
// the amount, hence the e escape: vsri.16 by 3 holds 13 in bits 16-19, giving 0xf39d0410 with all
// registers zero. A field of 0 therefore means a shift by the full element width, and a shift by 0
// cannot be written.
#define SHIFT_RIGHT_U(name, u, op, type)                                                     \
  {SIMD, 0xf2880010 | (u) << 24 | (op) << 8, 0xffb80f90, name "%c." type "8" Q2 ", #%16-18e"}, \
      {SIMD, 0xf2900010 | (u) << 24 | (op) << 8, 0xffb00f90,                                  \
       name "%c." type "16" Q2 ", #%16-19e"},                                                 \
      {SIMD, 0xf2a00010 | (u) << 24 | (op) << 8, 0xffa00f90,                                  \
       name "%c." type "32" Q2 ", #%16-20e"},                                                 \
      {SIMD, 0xf2800090 | (u) << 24 | (op) << 8, 0xff800f90, name "%c." type "64" Q2 ", #%16-21e"}
// Left shifts store the amount itself, so these rows print the field with d where the right shifts
// use e; swapping the two would give wrong amounts without any error. For example, 0xf2930510 has
// bit 20 as its size marker and 3 in bits 16-19, which is vshl.i16 by 3. Amounts run from 0 to the
// element size less one. U has to be fixed because it separates operations with the same opcode:
// with op 5, u 0 is vshl and u 1 is vsli.
#define SHIFT_LEFT(name, u, op, type)                                                      \
  {SIMD, 0xf2880010 | (u) << 24 | (op) << 8, 0xffb80f90, name "%c." type "8" Q2 ", #%16-18d"}, \
      {SIMD, 0xf2900010 | (u) << 24 | (op) << 8, 0xffb00f90,                                \
       name "%c." type "16" Q2 ", #%16-19d"},                                               \
      {SIMD, 0xf2a00010 | (u) << 24 | (op) << 8, 0xffa00f90,                                \
       name "%c." type "32" Q2 ", #%16-20d"},                                               \
      {SIMD, 0xf2800090 | (u) << 24 | (op) << 8, 0xff800f90, name "%c." type "64" Q2 ", #%16-21d"}
// The size marker in bits 19-21 gives the narrow result, while the printed type names the source
// elements, which are twice as wide: the row with bit 19 set prints 16. Bit 6 is opcode here, with
// 1 for the rounding variant, so the mask includes it and the registers are fixed as a D result
// from a Q source. For example, 0xf39c0850 is vqrshrun.s32 with 12 in bits 16-19, a shift by 16 -
// 12 = 4. The amount runs from 1 to the width of the result element, and no fourth row is needed
// because 64-bit sources are the widest.
#define SHIFT_NARROW(name, u, op, b6, type)                                                \
  {SIMD, 0xf2880010 | (u) << 24 | (op) << 8 | (b6) << 6, 0xffb80fd0,                       \
   name "%c." type "16\t%12-15,22D, %0-3,5Q, #%16-18e"},                                    \
      {SIMD, 0xf2900010 | (u) << 24 | (op) << 8 | (b6) << 6, 0xffb00fd0,                    \
       name "%c." type "32\t%12-15,22D, %0-3,5Q, #%16-19e"},                                \
      {SIMD, 0xf2a00010 | (u) << 24 | (op) << 8 | (b6) << 6, 0xffa00fd0,                    \
       name "%c." type "64\t%12-15,22D, %0-3,5Q, #%16-20e"}

// Three registers of different lengths (size 3 is another class).
#define DIFF(name, op, widths, operands) \
  {SIMD, 0xf2800000 | (op) << 8, 0xfe800f50, name "%c.%24?us%20-21" widths operands}
// For operations where U is part of the opcode and the elements have no sign: op 4 is vaddhn with
// u 0 and vraddhn with u 1. DIFF leaves bit 24 out of its mask and prints it as u or s, so it
// could not tell these apart. The size field describes the narrow result but the type names the
// source, hence T2 in place of S2: 0xf3900400 has size 1 and reads vraddhn.i32, although its
// results are 16 bits wide.
#define DIFF_I(name, u, op, operands) \
  {SIMD, 0xf2800000 | (u) << 24 | (op) << 8, 0xff800f50, name "%c.i%20-21T2" operands}
// Two D sources and a Q result, whose elements are twice as wide. Rows that write out their own
// value and mask, such as vqdmlal and vmull.p8, use it as well as the DIFF rows, so an edit here
// reaches beyond that macro.
#define LONG "\t%12-15,22Q, %16-19,7D, %0-3,5D"
// The first source already has the wide elements of the result and is a Q register; just the
// second is widened from D. This is the one difference between vaddw and vaddl, or vsubw and
// vsubl, so the list passed must fit the mnemonic: nothing in the macro checks it.
#define WIDE "\t%12-15,22Q, %16-19,7Q, %0-3,5D"
// The reverse of the long form: two Q sources and a D result that keeps half of each element. The
// fields sit at the same bit positions in all three lists, and only the register width printed for
// each differs.
#define NARROW "\t%12-15,22D, %16-19,7Q, %0-3,5Q"

// Two registers, miscellaneous: bits 16-17, 6-10 select.
#define MISC(name, op, widths) \
  {SIMD, 0xf3b00000 | (op), 0xffb30f90, name "%c." widths Q2}

// Two registers and a scalar: the D and Q forms (Q in bit 24), and the
// long forms (U in bit 24).
#define SCALAR(name, op, type)                                                          \
  {SIMD, 0xf2800040 | (op) << 8, 0xff800f50, name "%c." type "\t%12-15,22D, %16-19,7D, %D"}, \
      {SIMD, 0xf3800040 | (op) << 8, 0xff800f50, name "%c." type "\t%12-15,22Q, %16-19,7Q, %D"}
#define SCALAR_LONG(name, op, type) \
  {SIMD, 0xf2800040 | (op) << 8, 0xfe800f50, name "%c." type "\t%12-15,22Q, %16-19,7D, %D"}

// Loads and stores of multiple structures by type (bits 8-11).
#define STRUCT(name, l, type) \
  {SIMD, 0xf4000000 | (l) << 21 | (type) << 8, 0xffb00f00, name "%c.%6-7S3\t%A"}

// Keep the order when adding rows, since wider masks further down also accept words meant for
// earlier ones. The vext word 0xf2b00000 fits the vaddl row too, and the conversion 0xf3b60600
// fits vrsubhn, because the different-length masks ignore the size bits. In the same way
// 0xf2880a10 would read as vshll by 0 if vmovl did not come first, and 0xf4a00c00 as a single-lane
// vld1 if the %C loads did not precede the %B ones. The vdup rows taking a core register leave the
// top four bits open for a condition. The null template ends the table.
const arm_opcode_row neon_opcode_table[] = {
    // Half-precision two-register forms (size 18-19 = 1) and the f16/f32 and
    // BFloat16 narrowing conversions.
    {SIMD, 0xf3b60600, 0xffbf0fd0, "vcvt%c.f16.f32\t%12-15,22D, %0-3,5Q"},
    {SIMD, 0xf3b60700, 0xffbf0fd0, "vcvt%c.f32.f16\t%12-15,22Q, %0-3,5D"},
    {SIMD, 0xf3b60640, 0xffbf0fd0, "vcvt%c.bf16.f32\t%12-15,22D, %0-3,5Q"},
    {SIMD, 0xf3b70500, 0xffbf0f90, "vrecpe%c.f16" Q2},
    {SIMD, 0xf3b70580, 0xffbf0f90, "vrsqrte%c.f16" Q2},
    {SIMD, 0xf3b70600, 0xffbf0e10, "vcvt%c.%7-8?usff16.%7-8?ffus16" Q2},
    {SIMD, 0xf3b70000, 0xffbf0c10, "vcvt%8-9?mpna.%7?us16.f16" Q2},
    {SIMD, 0xf3b60400, 0xffbf0c10, "vrint%7-9?p?m?zaxn.f16" Q2},
    {SIMD, 0xf2a00c10, 0xfea00e90, "vcvt%c.%24,8?usff16.%24,8?ffus16" Q2 ", #%16-21e"},

    // Rounding doubling multiply-accumulate.
    {SIMD, 0xf3000b10, 0xff800f10, "vqrdmlah%c.s%20-21S6" Q3},
    {SIMD, 0xf3000c10, 0xff800f10, "vqrdmlsh%c.s%20-21S6" Q3},

    // Cryptography and the 64-bit polynomial multiply.
    {CRYPTO, 0xf3b00300, 0xffbf0fd0, "aese%u.8\t%12-15,22Q, %0-3,5Q"},
    {CRYPTO, 0xf3b00340, 0xffbf0fd0, "aesd%u.8\t%12-15,22Q, %0-3,5Q"},
    {CRYPTO, 0xf3b00380, 0xffbf0fd0, "aesmc%u.8\t%12-15,22Q, %0-3,5Q"},
    {CRYPTO, 0xf3b003c0, 0xffbf0fd0, "aesimc%u.8\t%12-15,22Q, %0-3,5Q"},
    {CRYPTO, 0xf3b902c0, 0xffbf0fd0, "sha1h%u.32\t%12-15,22Q, %0-3,5Q"},
    {CRYPTO, 0xf3ba0380, 0xffbf0fd0, "sha1su1%u.32\t%12-15,22Q, %0-3,5Q"},
    {CRYPTO, 0xf3ba03c0, 0xffbf0fd0, "sha256su0%u.32\t%12-15,22Q, %0-3,5Q"},
    {CRYPTO, 0xf2000c40, 0xffb00f50, "sha1c%u.32" Q3},
    {CRYPTO, 0xf2100c40, 0xffb00f50, "sha1p%u.32" Q3},
    {CRYPTO, 0xf2200c40, 0xffb00f50, "sha1m%u.32" Q3},
    {CRYPTO, 0xf2300c40, 0xffb00f50, "sha1su0%u.32" Q3},
    {CRYPTO, 0xf3000c40, 0xffb00f50, "sha256h%u.32" Q3},
    {CRYPTO, 0xf3100c40, 0xffb00f50, "sha256h2%u.32" Q3},
    {CRYPTO, 0xf3200c40, 0xffb00f50, "sha256su1%u.32" Q3},
    {CRYPTO, 0xf2a00e00, 0xffb00f50, "vmull%u.p64\t%12-15,22Q, %16-19,7D, %0-3,5D"},

    // Extract, table lookup and duplicate from a scalar (size 3 of the
    // three-register classes).
    {SIMD, 0xf2b00000, 0xffb00010, "vext%c.8" Q3 ", #%8-11d"},
    {SIMD, 0xf3b00800, 0xffb00c50, "vtbl%c.8\t%12-15,22D, %F, %0-3,5D"},
    {SIMD, 0xf3b00840, 0xffb00c50, "vtbx%c.8\t%12-15,22D, %F, %0-3,5D"},
    {SIMD, 0x0e800b10, 0x0ff00f7f, "vdup%c.32\t%16-19,7D, %12-15r"},
    {SIMD, 0x0e800b30, 0x0ff00f7f, "vdup%c.16\t%16-19,7D, %12-15r"},
    {SIMD, 0x0ec00b10, 0x0ff00f7f, "vdup%c.8\t%16-19,7D, %12-15r"},
    {SIMD, 0x0ea00b10, 0x0ff00f7f, "vdup%c.32\t%16-19,7Q, %12-15r"},
    {SIMD, 0x0ea00b30, 0x0ff00f7f, "vdup%c.16\t%16-19,7Q, %12-15r"},
    {SIMD, 0x0ee00b10, 0x0ff00f7f, "vdup%c.8\t%16-19,7Q, %12-15r"},
    {SIMD, 0xf3b10c00, 0xffb10f90, "vdup%c.8\t%12-15,22R, %0-3,5D[%17-19d]"},
    {SIMD, 0xf3b20c00, 0xffb30f90, "vdup%c.16\t%12-15,22R, %0-3,5D[%18-19d]"},
    {SIMD, 0xf3b40c00, 0xffb70f90, "vdup%c.32\t%12-15,22R, %0-3,5D[%19d]"},

    // Two registers, miscellaneous.
    MISC("vrev64", 0x00000000, "%18-19S2"),
    MISC("vrev32", 0x00000080, "%18-19S1"),
    MISC("vrev16", 0x00000100, "%18-19S0"),
    {SIMD, 0xf3b00200, 0xffb30f10, "vpaddl%c.%7?us%18-19S2" Q2},
    MISC("vcls", 0x00000400, "s%18-19S2"),
    MISC("vclz", 0x00000480, "i%18-19S2"),
    {SIMD, 0xf3b00500, 0xffbf0f90, "vcnt%c.8" Q2},
    {SIMD, 0xf3b00580, 0xffbf0f90, "vmvn%c" Q2},
    {SIMD, 0xf3b00600, 0xffb30f10, "vpadal%c.%7?us%18-19S2" Q2},
    MISC("vqabs", 0x00000700, "s%18-19S2"),
    MISC("vqneg", 0x00000780, "s%18-19S2"),
    {SIMD, 0xf3b10000, 0xffb30b90, "vcgt%c.%10?fs%18-19S2" Q2 ", #0"},
    {SIMD, 0xf3b10080, 0xffb30b90, "vcge%c.%10?fs%18-19S2" Q2 ", #0"},
    {SIMD, 0xf3b10100, 0xffb30b90, "vceq%c.%10?fi%18-19S2" Q2 ", #0"},
    {SIMD, 0xf3b10180, 0xffb30b90, "vcle%c.%10?fs%18-19S2" Q2 ", #0"},
    {SIMD, 0xf3b10200, 0xffb30b90, "vclt%c.%10?fs%18-19S2" Q2 ", #0"},
    {SIMD, 0xf3b10300, 0xffb30b90, "vabs%c.%10?fs%18-19S2" Q2},
    {SIMD, 0xf3b10380, 0xffb30b90, "vneg%c.%10?fs%18-19S2" Q2},
    {SIMD, 0xf3b20000, 0xffbf0f90, "vswp%c" Q2},
    MISC("vtrn", 0x00020080, "%18-19S2"),
    MISC("vuzp", 0x00020100, "%18-19S2"),
    MISC("vzip", 0x00020180, "%18-19S2"),
    {SIMD, 0xf3b20200, 0xffb30fd0, "vmovn%c.i%18-19T2\t%12-15,22D, %0-3,5Q"},
    {SIMD, 0xf3b20240, 0xffb30fd0, "vqmovun%c.s%18-19T2\t%12-15,22D, %0-3,5Q"},
    {SIMD, 0xf3b20280, 0xffb30f90, "vqmovn%c.%6?us%18-19T2\t%12-15,22D, %0-3,5Q"},
    {SIMD, 0xf3b20300, 0xffb30fd0, "vshll%c.i%18-19S2\t%12-15,22Q, %0-3,5D, #%18-19S2"},
    {SIMD, 0xf3bb0400, 0xffbf0e90, "vrecpe%c.%8?fu%18-19S2" Q2},
    {SIMD, 0xf3bb0480, 0xffbf0e90, "vrsqrte%c.%8?fu%18-19S2" Q2},
    {SIMD, 0xf3bb0600, 0xffbf0e10, "vcvt%c.%7-8?usff32.%7-8?ffus32" Q2},
    {SIMD, 0xf3bb0000, 0xffbf0c10, "vcvt%8-9?mpna.%7?us32.f32" Q2},
    {SIMD, 0xf3ba0400, 0xffbf0c10, "vrint%7-9?p?m?zaxn.f32" Q2},

    // Modified immediates by cmode and op.
    {SIMD, 0xf2800e30, 0xfeb80fb0, "vmov%c.i64\t%12-15,22R, %E"},
    {SIMD, 0xf2800e10, 0xfeb80fb0, "vmov%c.i8\t%12-15,22R, %E"},
    {SIMD, 0xf2800f10, 0xfeb80fb0, "vmov%c.f32\t%12-15,22R, %E"},
    {SIMD, 0xf2800c10, 0xfeb80eb0, "vmov%c.i32\t%12-15,22R, %E"},
    {SIMD, 0xf2800c30, 0xfeb80eb0, "vmvn%c.i32\t%12-15,22R, %E"},
    {SIMD, 0xf2800810, 0xfeb80db0, "vmov%c.i16\t%12-15,22R, %E"},
    {SIMD, 0xf2800830, 0xfeb80db0, "vmvn%c.i16\t%12-15,22R, %E"},
    {SIMD, 0xf2800910, 0xfeb80db0, "vorr%c.i16\t%12-15,22R, %E"},
    {SIMD, 0xf2800930, 0xfeb80db0, "vbic%c.i16\t%12-15,22R, %E"},
    {SIMD, 0xf2800010, 0xfeb809b0, "vmov%c.i32\t%12-15,22R, %E"},
    {SIMD, 0xf2800030, 0xfeb809b0, "vmvn%c.i32\t%12-15,22R, %E"},
    {SIMD, 0xf2800110, 0xfeb809b0, "vorr%c.i32\t%12-15,22R, %E"},
    {SIMD, 0xf2800130, 0xfeb809b0, "vbic%c.i32\t%12-15,22R, %E"},

    // Shifts by immediate; a left shift of 0 that lengthens is vmovl.
    {SIMD, 0xf2880a10, 0xfebf0fd0, "vmovl%c.%24?us8\t%12-15,22Q, %0-3,5D"},
    {SIMD, 0xf2900a10, 0xfebf0fd0, "vmovl%c.%24?us16\t%12-15,22Q, %0-3,5D"},
    {SIMD, 0xf2a00a10, 0xfebf0fd0, "vmovl%c.%24?us32\t%12-15,22Q, %0-3,5D"},
    {SIMD, 0xf2880a10, 0xfeb80fd0, "vshll%c.%24?us8\t%12-15,22Q, %0-3,5D, #%16-18d"},
    {SIMD, 0xf2900a10, 0xfeb00fd0, "vshll%c.%24?us16\t%12-15,22Q, %0-3,5D, #%16-19d"},
    {SIMD, 0xf2a00a10, 0xfea00fd0, "vshll%c.%24?us32\t%12-15,22Q, %0-3,5D, #%16-20d"},
    SHIFT_NARROW("vshrn", 0, 8, 0, "i"),
    SHIFT_NARROW("vrshrn", 0, 8, 1, "i"),
    SHIFT_NARROW("vqshrun", 1, 8, 0, "s"),
    SHIFT_NARROW("vqrshrun", 1, 8, 1, "s"),
    SHIFT_NARROW("vqshrn", 0, 9, 0, "s"),
    SHIFT_NARROW("vqrshrn", 0, 9, 1, "s"),
    SHIFT_NARROW("vqshrn", 1, 9, 0, "u"),
    SHIFT_NARROW("vqrshrn", 1, 9, 1, "u"),
    SHIFT_RIGHT("vshr", 0, "%24?us"),
    SHIFT_RIGHT("vsra", 1, "%24?us"),
    SHIFT_RIGHT("vrshr", 2, "%24?us"),
    SHIFT_RIGHT("vrsra", 3, "%24?us"),
    SHIFT_RIGHT_U("vsri", 1, 4, ""),
    SHIFT_LEFT("vshl", 0, 5, "i"),
    SHIFT_LEFT("vsli", 1, 5, ""),
    SHIFT_LEFT("vqshlu", 1, 6, "s"),
    SHIFT_LEFT("vqshl", 0, 7, "s"),
    SHIFT_LEFT("vqshl", 1, 7, "u"),

    {SIMD, 0xf2a00e10, 0xfea00e90, "vcvt%c.%24,8?usff32.%24,8?ffus32" Q2 ", #%16-21e"},

    // Three registers of different lengths.
    DIFF("vaddl", 0x0, "S2", LONG),
    DIFF("vaddw", 0x1, "S2", WIDE),
    DIFF("vsubl", 0x2, "S2", LONG),
    DIFF("vsubw", 0x3, "S2", WIDE),
    DIFF_I("vaddhn", 0, 0x4, NARROW),
    DIFF_I("vraddhn", 1, 0x4, NARROW),
    DIFF("vabal", 0x5, "S2", LONG),
    DIFF_I("vsubhn", 0, 0x6, NARROW),
    DIFF_I("vrsubhn", 1, 0x6, NARROW),
    DIFF("vabdl", 0x7, "S2", LONG),
    DIFF("vmlal", 0x8, "S2", LONG),
    {SIMD, 0xf2800900, 0xff800f50, "vqdmlal%c.s%20-21S6" LONG},
    DIFF("vmlsl", 0xa, "S2", LONG),
    {SIMD, 0xf2800b00, 0xff800f50, "vqdmlsl%c.s%20-21S6" LONG},
    {SIMD, 0xf2800e00, 0xfeb00f50, "vmull%c.p8" LONG},
    DIFF("vmull", 0xc, "S2", LONG),
    {SIMD, 0xf2800d00, 0xff800f50, "vqdmull%c.s%20-21S6" LONG},

    // Two registers and a scalar.
    SCALAR("vmla", 0x0, "i%20-21S6"),
    SCALAR("vmla", 0x1, "f%20-21S6"),
    SCALAR_LONG("vmlal", 0x2, "%24?us%20-21S6"),
    SCALAR_LONG("vqdmlal", 0x3, "s%20-21S6"),
    SCALAR("vmls", 0x4, "i%20-21S6"),
    SCALAR("vmls", 0x5, "f%20-21S6"),
    SCALAR_LONG("vmlsl", 0x6, "%24?us%20-21S6"),
    SCALAR_LONG("vqdmlsl", 0x7, "s%20-21S6"),
    SCALAR("vmul", 0x8, "i%20-21S6"),
    SCALAR("vmul", 0x9, "f%20-21S6"),
    SCALAR_LONG("vmull", 0xa, "%24?us%20-21S6"),
    SCALAR_LONG("vqdmull", 0xb, "s%20-21S6"),
    SCALAR("vqdmulh", 0xc, "s%20-21S6"),
    SCALAR("vqrdmulh", 0xd, "s%20-21S6"),
    SCALAR("vqrdmlah", 0xe, "s%20-21S6"),
    SCALAR("vqrdmlsh", 0xf, "s%20-21S6"),

    // Three registers of the same length.
    SAME_US("vhadd", 0x0, 0, "S2"),
    SAME_US("vqadd", 0x0, 1, "S3"),
    SAME_US("vrhadd", 0x1, 0, "S2"),
    LOGIC("vand", 0, 0),
    LOGIC("vbic", 0, 1),
    LOGIC("vorr", 0, 2),
    LOGIC("vorn", 0, 3),
    LOGIC("veor", 1, 0),
    LOGIC("vbsl", 1, 1),
    LOGIC("vbit", 1, 2),
    LOGIC("vbif", 1, 3),
    SAME_US("vhsub", 0x2, 0, "S2"),
    SAME_US("vqsub", 0x2, 1, "S3"),
    SAME_US("vcgt", 0x3, 0, "S2"),
    SAME_US("vcge", 0x3, 1, "S2"),
    {SIMD, 0xf2000400, 0xfe800f10, "vshl%c.%24?us%20-21S3" "\t%12-15,22R, %0-3,5R, %16-19,7R"},
    {SIMD, 0xf2000410, 0xfe800f10, "vqshl%c.%24?us%20-21S3" "\t%12-15,22R, %0-3,5R, %16-19,7R"},
    {SIMD, 0xf2000500, 0xfe800f10, "vrshl%c.%24?us%20-21S3" "\t%12-15,22R, %0-3,5R, %16-19,7R"},
    {SIMD, 0xf2000510, 0xfe800f10, "vqrshl%c.%24?us%20-21S3" "\t%12-15,22R, %0-3,5R, %16-19,7R"},
    SAME_US("vmax", 0x6, 0, "S2"),
    SAME_US("vmin", 0x6, 1, "S2"),
    SAME_US("vabd", 0x7, 0, "S2"),
    SAME_US("vaba", 0x7, 1, "S2"),
    {SIMD, 0xf2000800, 0xff800f10, "vadd%c.i%20-21S3" Q3},
    {SIMD, 0xf3000800, 0xff800f10, "vsub%c.i%20-21S3" Q3},
    {SIMD, 0xf2000810, 0xff800f10, "vtst%c.%20-21S2" Q3},
    {SIMD, 0xf3000810, 0xff800f10, "vceq%c.i%20-21S2" Q3},
    {SIMD, 0xf2000900, 0xff800f10, "vmla%c.i%20-21S2" Q3},
    {SIMD, 0xf3000900, 0xff800f10, "vmls%c.i%20-21S2" Q3},
    {SIMD, 0xf2000910, 0xff800f10, "vmul%c.i%20-21S2" Q3},
    {SIMD, 0xf3000910, 0xff800f10, "vmul%c.p%20-21S0" Q3},
    SAME_US("vpmax", 0xa, 0, "S2"),
    SAME_US("vpmin", 0xa, 1, "S2"),
    {SIMD, 0xf2000b00, 0xff800f10, "vqdmulh%c.s%20-21S6" Q3},
    {SIMD, 0xf3000b00, 0xff800f10, "vqrdmulh%c.s%20-21S6" Q3},
    {SIMD, 0xf2000b10, 0xff800f10, "vpadd%c.i%20-21S2" Q3},
    SAME_F("vadd", 0, 0xd, 0, 0),
    SAME_F("vsub", 0, 0xd, 0, 1),
    SAME_F("vpadd", 1, 0xd, 0, 0),
    SAME_F("vabd", 1, 0xd, 0, 1),
    SAME_F("vmla", 0, 0xd, 1, 0),
    SAME_F("vmls", 0, 0xd, 1, 1),
    SAME_F("vmul", 1, 0xd, 1, 0),
    SAME_F("vceq", 0, 0xe, 0, 0),
    SAME_F("vcge", 1, 0xe, 0, 0),
    SAME_F("vcgt", 1, 0xe, 0, 1),
    SAME_F("vacge", 1, 0xe, 1, 0),
    SAME_F("vacgt", 1, 0xe, 1, 1),
    SAME_F("vmax", 0, 0xf, 0, 0),
    SAME_F("vmin", 0, 0xf, 0, 1),
    SAME_F("vpmax", 1, 0xf, 0, 0),
    SAME_F("vpmin", 1, 0xf, 0, 1),
    {SIMD, 0xf2000c10, 0xffb00f10, "vfma%c.f32" Q3},
    {SIMD, 0xf2100c10, 0xffb00f10, "vfma%c.f16" Q3},
    {SIMD, 0xf2200c10, 0xffb00f10, "vfms%c.f32" Q3},
    {SIMD, 0xf2300c10, 0xffb00f10, "vfms%c.f16" Q3},
    {SIMD, 0xf3000f10, 0xffb00f10, "vmaxnm.f32" Q3},
    {SIMD, 0xf3100f10, 0xffb00f10, "vmaxnm.f16" Q3},
    {SIMD, 0xf3200f10, 0xffb00f10, "vminnm.f32" Q3},
    {SIMD, 0xf3300f10, 0xffb00f10, "vminnm.f16" Q3},
    SAME_F("vrecps", 0, 0xf, 1, 0),
    SAME_F("vrsqrts", 0, 0xf, 1, 1),

    // Element and structure loads and stores.
    STRUCT("vst4", 0, 0), STRUCT("vst4", 0, 1), STRUCT("vst1", 0, 2), STRUCT("vst2", 0, 3),
    STRUCT("vst3", 0, 4), STRUCT("vst3", 0, 5), STRUCT("vst1", 0, 6), STRUCT("vst1", 0, 7),
    STRUCT("vst2", 0, 8), STRUCT("vst2", 0, 9), STRUCT("vst1", 0, 10),
    STRUCT("vld4", 1, 0), STRUCT("vld4", 1, 1), STRUCT("vld1", 1, 2), STRUCT("vld2", 1, 3),
    STRUCT("vld3", 1, 4), STRUCT("vld3", 1, 5), STRUCT("vld1", 1, 6), STRUCT("vld1", 1, 7),
    STRUCT("vld2", 1, 8), STRUCT("vld2", 1, 9), STRUCT("vld1", 1, 10),
    {SIMD, 0xf4a00c00, 0xffb00f00, "vld1%c.%6-7S2\t%C"},
    {SIMD, 0xf4a00d00, 0xffb00f00, "vld2%c.%6-7S2\t%C"},
    {SIMD, 0xf4a00e00, 0xffb00f00, "vld3%c.%6-7S2\t%C"},
    // Size 3 of the four-element form is 32-bit elements, 128-bit aligned.
    {SIMD, 0xf4a00fc0, 0xffb00fc0, "vld4%c.32\t%C"},
    {SIMD, 0xf4a00f00, 0xffb00f00, "vld4%c.%6-7S3\t%C"},
    {SIMD, 0xf4800000, 0xffb00300, "vst1%c.%10-11S2\t%B"},
    {SIMD, 0xf4800100, 0xffb00300, "vst2%c.%10-11S2\t%B"},
    {SIMD, 0xf4800200, 0xffb00300, "vst3%c.%10-11S2\t%B"},
    {SIMD, 0xf4800300, 0xffb00300, "vst4%c.%10-11S2\t%B"},
    {SIMD, 0xf4a00000, 0xffb00300, "vld1%c.%10-11S2\t%B"},
    {SIMD, 0xf4a00100, 0xffb00300, "vld2%c.%10-11S2\t%B"},
    {SIMD, 0xf4a00200, 0xffb00300, "vld3%c.%10-11S2\t%B"},
    {SIMD, 0xf4a00300, 0xffb00300, "vld4%c.%10-11S2\t%B"},
    {{0, 0, 0, 0}, 0, 0, nullptr},
};

// Bits 8-10 are outside each mask because they hold the coprocessor number, and bit 28 is open
// because it marks the accumulating variant. Immediates are split and listed lowest field first:
// in cx2, bits 0-5 = 3, bit 7 = 1 and bits 20-21 = 2 make 3 + 64 + 256 = 323. The cx3 masks omit
// bit 22, which is the top of that immediate, and cx3 takes its destination from bits 0-3, not
// 12-15. Bit 6 selects the d forms, which print two destination registers from one field. The vcx
// masks leave bits 6 and 24 open, so one row covers several register widths.
const cde_opcode_row cde_opcode_table[] = {
    {CDE, 8, 7, 0xee000000, 0xefc00840, "cx1%a\t%p, %12-15n, %{I:#%0-5,7,16-21d%}"},
    {CDE, 8, 7, 0xee000040, 0xefc00840, "cx1d%a\t%p, %12-15S, %12-15T, %{I:#%0-5,7,16-21d%}"},
    {CDE, 8, 7, 0xee400000, 0xefc00840, "cx2%a\t%p, %12-15n, %16-19n, %{I:#%0-5,7,20-21d%}"},
    {CDE, 8, 7, 0xee400040, 0xefc00840,
     "cx2d%a\t%p, %12-15S, %12-15T, %16-19n, %{I:#%0-5,7,20-21d%}"},
    {CDE, 8, 7, 0xee800000, 0xef800840,
     "cx3%a\t%p, %0-3n, %16-19n, %12-15n, %{I:#%4-5,7,20-22d%}"},
    {CDE, 8, 7, 0xee800040, 0xef800840,
     "cx3d%a\t%p, %0-3S, %0-3T, %16-19n, %12-15n, %{I:#%4-5,7,20-22d%}"},
    {CDE, 8, 7, 0xec200000, 0xeeb00800, "vcx1%a\t%p, %12-15,22V, %{I:#%0-5,7,16-19d%}"},
    {CDE, 8, 7, 0xec300000, 0xeeb00800,
     "vcx2%a\t%p, %12-15,22V, %0-3,5V, %{I:#%4,7,16-19d%}"},
    {CDE, 8, 7, 0xec800000, 0xee800800,
     "vcx3%a\t%p, %12-15,22V, %16-19,7V, %0-3,5V, %{I:#%4,20-21d%}"},
    {{0, 0, 0, 0}, 0, 0, 0, 0, nullptr},
};
