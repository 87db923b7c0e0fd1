// ARM disassembler: the 16-bit Thumb table, one encoding a row, exact
// encodings before the families they belong to.  Templates use the
// Thumb-16 dialect and bit-field grammar of arm-thumb.cc.
#include "disasm/arm-tables.h"

namespace {

// Describes 16-bit Thumb encodings as rows of required feature, value, mask and print template. A
// halfword fits a row when its bits under the mask equal the value, so mask bits left clear are
// mostly operand fields for the template to print. Masks overlap heavily, so the table relies on
// being tried from the top, with the narrower pattern ahead of the wider one. These constants are
// the feature sets for the rows, each a single bit in one of the core words. A catch-all row and
// then a row with a null template end the table.
constexpr arm_isa_features T = arm_core1(0x40), V5T = arm_core1(0x100), V6 = arm_core1(0x1000),
                           V6K = arm_core1(0x2000), V8 = arm_core1(0x4000),
                           V6T2 = arm_core1(0x8000), V8M = arm_core2(0x4),
                           BASE = arm_core2(0x10);

}  // namespace

// Moving a row can change what is printed. 0xbf30 fits wfi under 0xffff, but also hint under
// 0xff0f and it under 0xff00, so the three must stay in that order. Likewise 0x46c0 precedes the
// high-register mov, and svc (0xdf00) and udf (0xde00) precede the conditional branch at 0xd000,
// whose condition field they would fill with 15 and 14. A left shift by zero is caught early as
// mov. For lsr and asr a zero amount means 32, hence %s instead of the raw field. First halfwords
// of 32-bit instructions, 0xe800 and up, fit only the catch-all.
const thumb16_opcode_row thumb16_opcode_table[] = {
    // Hints and IT.
    {V6T2, 0xbf00, 0xffff, "nop%c"},
    {V6T2, 0xbf10, 0xffff, "yield%c"},
    {V6T2, 0xbf20, 0xffff, "wfe%c"},
    {V6T2, 0xbf30, 0xffff, "wfi%c"},
    {V6T2, 0xbf40, 0xffff, "sev%c"},
    {V8, 0xbf50, 0xffff, "sevl%c"},
    {V6T2, 0xbf00, 0xff0f, "hint%c\t#%4-7d"},
    {V6T2, 0xbf00, 0xff00, "it%I%X"},

    // Armv8-M security extension branches.
    {V8M, 0x4704, 0xff84, "bxns%c\t%3-6r%x"},
    {V8M, 0x4784, 0xff84, "blxns%c\t%3-6r%x"},

    // Compare and branch, extends, byte reversal, processor state.
    {BASE, 0xb100, 0xf500, "cb%11'nz\t%0-2r, %b%X"},
    {V6, 0xb200, 0xffc0, "sxth%c\t%0-2r, %3-5r"},
    {V6, 0xb240, 0xffc0, "sxtb%c\t%0-2r, %3-5r"},
    {V6, 0xb280, 0xffc0, "uxth%c\t%0-2r, %3-5r"},
    {V6, 0xb2c0, 0xffc0, "uxtb%c\t%0-2r, %3-5r"},
    {V6, 0xba00, 0xffc0, "rev%c\t%0-2r, %3-5r"},
    {V6, 0xba40, 0xffc0, "rev16%c\t%0-2r, %3-5r"},
    {V8, 0xba80, 0xffc0, "hlt\t%0-5x"},
    {V6, 0xbac0, 0xffc0, "revsh%c\t%0-2r, %3-5r"},
    {V6, 0xb660, 0xfff8, "cpsie\t%2'a%1'i%0'f%X"},
    {V6, 0xb670, 0xfff8, "cpsid\t%2'a%1'i%0'f%X"},
    {V6, 0xb650, 0xfff7, "setend\t%3?ble%X"},
    {V5T, 0xbe00, 0xff00, "bkpt\t%0-7x"},

    // Branch and exchange, high-register operations.
    {T, 0x4700, 0xff80, "bx%c\t%S%x"},
    {V5T, 0x4780, 0xff80, "blx%c\t%S%x"},
    {T, 0x46c0, 0xffff, "mov%c\tr8, r8"},
    {T, 0x4600, 0xff00, "mov%c\t%D, %S"},
    {T, 0x4468, 0xff78, "add%c\t%D, sp, %D"},
    {T, 0x4400, 0xff00, "add%c\t%D, %S"},
    {T, 0x4500, 0xff00, "cmp%c\t%D, %S"},

    // Register-to-register data processing.
    {T, 0x4000, 0xffc0, "and%C\t%0-2r, %3-5r"},
    {T, 0x4040, 0xffc0, "eor%C\t%0-2r, %3-5r"},
    {T, 0x4080, 0xffc0, "lsl%C\t%0-2r, %3-5r"},
    {T, 0x40c0, 0xffc0, "lsr%C\t%0-2r, %3-5r"},
    {T, 0x4100, 0xffc0, "asr%C\t%0-2r, %3-5r"},
    {T, 0x4140, 0xffc0, "adc%C\t%0-2r, %3-5r"},
    {T, 0x4180, 0xffc0, "sbc%C\t%0-2r, %3-5r"},
    {T, 0x41c0, 0xffc0, "ror%C\t%0-2r, %3-5r"},
    {T, 0x4200, 0xffc0, "tst%c\t%0-2r, %3-5r"},
    {T, 0x4240, 0xffc0, "rsb%C\t%0-2r, %3-5r, #0"},
    {T, 0x4280, 0xffc0, "cmp%c\t%0-2r, %3-5r"},
    {T, 0x42c0, 0xffc0, "cmn%c\t%0-2r, %3-5r"},
    {T, 0x4300, 0xffc0, "orr%C\t%0-2r, %3-5r"},
    {T, 0x4340, 0xffc0, "mul%C\t%0-2r, %3-5r, %0-2r"},
    {T, 0x4380, 0xffc0, "bic%C\t%0-2r, %3-5r"},
    {T, 0x43c0, 0xffc0, "mvn%C\t%0-2r, %3-5r"},

    // Shifts by immediate, add and subtract.
    {T, 0x0000, 0xffc0, "mov%C\t%0-2r, %3-5r"},
    {T, 0x0000, 0xf800, "lsl%C\t%0-2r, %3-5r, #%6-10d"},
    {T, 0x0800, 0xf800, "lsr%C\t%0-2r, %3-5r, %s"},
    {T, 0x1000, 0xf800, "asr%C\t%0-2r, %3-5r, %s"},
    {T, 0x1800, 0xfe00, "add%C\t%0-2r, %3-5r, %6-8r"},
    {T, 0x1a00, 0xfe00, "sub%C\t%0-2r, %3-5r, %6-8r"},
    {T, 0x1c00, 0xfe00, "add%C\t%0-2r, %3-5r, #%6-8d"},
    {T, 0x1e00, 0xfe00, "sub%C\t%0-2r, %3-5r, #%6-8d"},
    {T, 0x2000, 0xf800, "mov%C\t%8-10r, #%0-7d"},
    {T, 0x2800, 0xf800, "cmp%c\t%8-10r, #%0-7d"},
    {T, 0x3000, 0xf800, "add%C\t%8-10r, #%0-7d"},
    {T, 0x3800, 0xf800, "sub%C\t%8-10r, #%0-7d"},

    // Loads and stores.
    {T, 0x4800, 0xf800, "ldr%c\t%8-10r, [pc, #%0-7W]\t@ (%0-7a)"},
    {T, 0x5000, 0xfe00, "str%c\t%0-2r, [%3-5r, %6-8r]"},
    {T, 0x5200, 0xfe00, "strh%c\t%0-2r, [%3-5r, %6-8r]"},
    {T, 0x5400, 0xfe00, "strb%c\t%0-2r, [%3-5r, %6-8r]"},
    {T, 0x5600, 0xfe00, "ldrsb%c\t%0-2r, [%3-5r, %6-8r]"},
    {T, 0x5800, 0xfe00, "ldr%c\t%0-2r, [%3-5r, %6-8r]"},
    {T, 0x5a00, 0xfe00, "ldrh%c\t%0-2r, [%3-5r, %6-8r]"},
    {T, 0x5c00, 0xfe00, "ldrb%c\t%0-2r, [%3-5r, %6-8r]"},
    {T, 0x5e00, 0xfe00, "ldrsh%c\t%0-2r, [%3-5r, %6-8r]"},
    {T, 0x6000, 0xf800, "str%c\t%0-2r, [%3-5r, #%6-10W]"},
    {T, 0x6800, 0xf800, "ldr%c\t%0-2r, [%3-5r, #%6-10W]"},
    {T, 0x7000, 0xf800, "strb%c\t%0-2r, [%3-5r, #%6-10d]"},
    {T, 0x7800, 0xf800, "ldrb%c\t%0-2r, [%3-5r, #%6-10d]"},
    {T, 0x8000, 0xf800, "strh%c\t%0-2r, [%3-5r, #%6-10H]"},
    {T, 0x8800, 0xf800, "ldrh%c\t%0-2r, [%3-5r, #%6-10H]"},
    {T, 0x9000, 0xf800, "str%c\t%8-10r, [sp, #%0-7W]"},
    {T, 0x9800, 0xf800, "ldr%c\t%8-10r, [sp, #%0-7W]"},

    // Addresses, stack adjustment, multiple transfers.
    {T, 0xa000, 0xf800, "adr%c\t%8-10r, %0-7a"},
    {T, 0xa800, 0xf800, "add%c\t%8-10r, sp, #%0-7W"},
    {T, 0xb000, 0xff80, "add%c\tsp, #%0-6W"},
    {T, 0xb080, 0xff80, "sub%c\tsp, #%0-6W"},
    {T, 0xb400, 0xfe00, "push%c\t%N"},
    {T, 0xbc00, 0xfe00, "pop%c\t%O"},
    {T, 0xc000, 0xf800, "stm%c\t%8-10r!, %M"},
    {T, 0xc800, 0xf800, "ldm%c\t%8-10r%W, %M"},

    // Supervisor call, permanently undefined, branches.
    {T, 0xdf00, 0xff00, "svc%c\t%0-7d"},
    {T, 0xde00, 0xff00, "udf%c\t#%0-7d"},
    {T, 0xd000, 0xf000, "b%8-11c.n\t%0-7B%X"},
    {T, 0xe000, 0xf800, "b%c.n\t%0-10B%x"},
    {T, 0x0000, 0x0000, "\t\t@ <UNDEFINED> instruction: %0-15x"},
    {{0, 0, 0, 0}, 0, 0, nullptr},
};
