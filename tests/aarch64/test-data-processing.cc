// Integer data processing, immediate and register forms: results, flags,
// register 31 handling and the encodings that must stop the run.
#include <gtest/gtest.h>

#include <map>

#include "aarch64/aarch64-decode.h"
#include "aarch64/aarch64-dp-immediate.h"
#include "tests/aarch64/machine.h"

namespace {

// Serves both as a mask of 64 ones and as the 64-bit value -1, so ONES - 6 in a table reads as -7.
constexpr uint64_t ONES = ~0ull;
// Flag values run from 0 to 0xF, so a negative number cannot be mistaken for an expected result.
constexpr int ANY = -1;

// One instruction with the state before and after it. Flags are four bits with N = 8, Z = 4, C = 2
// and V = 1, so 0x9 means N and V, and 0x6 means Z and C. Registers not named in out are not
// checked.
struct Case {
  const char *code;
  std::map<int, uint64_t> in;  // register 31 is SP
  uint32_t flags_in;
  std::map<int, uint64_t> out;
  int flags_out;  // ANY: not checked
};

// Each case gets its own Machine, so no register or flag leaks from one row into the next. The
// appended BRK ends the run normally, which is why any other stop status means that the
// instruction was refused. ASSERT_EQ leaves only this function, so the rows after a failing one
// still run.
void run_case(const Case &c) {
  SCOPED_TRACE(c.code);
  Machine m;
  m.load(std::string(c.code) + "\nbrk #0");
  // Inputs go in after load, because load also performs the program setup. Register 31 is written
  // to its slot like the others, and that slot is SP.
  for (auto [r, v] : c.in)
    m.set_x(r, v);
  m.regs().cpsr = c.flags_in;
  Stop s = m.run();
  ASSERT_EQ(s.status, SIM_RUN_EXITED);
  for (auto [r, v] : c.out)
    EXPECT_EQ(m.x(r), v) << "register " << r;
  // The flags are compared as a whole, so a row that lists them also proves that the unnamed ones
  // are clear.
  if (c.flags_out != ANY) {
    EXPECT_EQ(m.nzcv(), (uint32_t)c.flags_out);
  }
}

// Carry after a subtraction means "no borrow": 0 - 1 gives ONES with 0x8 (N alone), while 0 - 0
// gives 0 with 0x6 (Z and C). The cmp and cmn rows load SP with 0x777 or 0x888 and expect it back,
// because their destination is the zero register and the discarded result must not reach the SP
// slot.
TEST(DataProcessingImmediate, Results) {
  // Many W rows start with ones in the upper half of a source or of the destination, since a W
  // result ignores the former and clears the latter: movk w0 on ONES gives 0x1234FFFF. The
  // bitfield inserts keep the bits around the field: bfxil takes bits 11:4 of 0xABCD, which are
  // 0xBC, and replaces only the low byte of w0.
  const Case cases[] = {
      {"add x0, sp, #16", {{31, 0x1000}}, 0, {{0, 0x1010}}, 0},
      {"add sp, x1, #1, lsl #12", {{1, 0x5}}, 0, {{31, 0x1005}}, 0},
      {"add w0, w1, #1, lsl #12", {{1, 0x1FFFFFFFF}}, 0, {{0, 0xFFF}}, 0},
      {"adds w0, w1, #1", {{1, 0x7FFFFFFF}}, 0, {{0, 0x80000000}}, 0x9},
      {"subs x0, x1, #1", {{1, 0}}, 0, {{0, ONES}}, 0x8},
      {"subs x0, x1, #0", {{1, 0}}, 0, {{0, 0}}, 0x6},
      {"cmn x1, #1", {{1, ONES}, {31, 0x777}}, 0, {{31, 0x777}}, 0x6},
      {"cmp x1, #5", {{1, 5}, {31, 0x888}}, 0, {{31, 0x888}}, 0x6},
      {"subs w0, w1, #2", {{1, 0xFFFFFFFF00000001}}, 0, {{0, 0xFFFFFFFF}}, 0x8},
      {"and x0, x1, #0xff00", {{1, 0x123456}}, 0, {{0, 0x3400}}, ANY},
      {"orr w0, w1, #0x80000001", {{1, 0xFFFFFFFF00000010}}, 0, {{0, 0x80000011}}, ANY},
      {"eor x0, x1, #0x5555555555555555", {{1, ONES}}, 0, {{0, 0xAAAAAAAAAAAAAAAA}}, ANY},
      {"orr sp, xzr, #0x10000", {{31, 0}}, 0, {{31, 0x10000}}, ANY},
      {"ands x0, x1, #0x8000000000000000", {{1, ONES}}, 0xF, {{0, 0x8000000000000000}}, 0x8},
      {"tst w1, #0xff", {{1, 0x100}}, 0x3, {}, 0x4},
      {"movz x0, #0xbeef, lsl #48", {{0, 0x1234}}, 0, {{0, 0xBEEF000000000000}}, ANY},
      {"movn w0, #0", {{0, ONES}}, 0, {{0, 0xFFFFFFFF}}, ANY},
      {"movn x0, #1, lsl #16", {}, 0, {{0, 0xFFFFFFFFFFFEFFFF}}, ANY},
      {"movk x0, #0x1234, lsl #32", {{0, ONES}}, 0, {{0, 0xFFFF1234FFFFFFFF}}, ANY},
      {"movk w0, #0x1234, lsl #16", {{0, ONES}}, 0, {{0, 0x1234FFFF}}, ANY},
      {"lsl x0, x1, #4", {{1, 0x0F00000000000001}}, 0, {{0, 0xF000000000000010}}, ANY},
      {"lsr w0, w1, #4", {{1, 0xFFFFFFFF80000000}}, 0, {{0, 0x08000000}}, ANY},
      {"asr w0, w1, #4", {{1, 0x80000000}}, 0, {{0, 0xF8000000}}, ANY},
      {"asr x0, x1, #63", {{1, 0x8000000000000000}}, 0, {{0, ONES}}, ANY},
      {"bfi x0, x1, #8, #16", {{0, ONES}, {1, 0x1234}}, 0, {{0, 0xFFFFFFFFFF1234FF}}, ANY},
      {"bfxil w0, w1, #4, #8", {{0, ONES}, {1, 0xABCD}}, 0, {{0, 0xFFFFFFBC}}, ANY},
      {"ubfx x0, x1, #60, #4", {{1, 0xA000000000000000}}, 0, {{0, 0xA}}, ANY},
      {"sbfx x0, x1, #60, #4", {{1, 0xA000000000000000}}, 0, {{0, 0xFFFFFFFFFFFFFFFA}}, ANY},
      {"sbfiz w0, w1, #4, #4", {{1, 0xF}}, 0, {{0, 0xFFFFFFF0}}, ANY},
      {"sxtw x0, w1", {{1, 0x80000000}}, 0, {{0, 0xFFFFFFFF80000000}}, ANY},
      {"sxtb w0, w1", {{1, 0x80}}, 0, {{0, 0xFFFFFF80}}, ANY},
      {"uxth w0, w1", {{1, 0x12345678}}, 0, {{0, 0x5678}}, ANY},
      {"extr x0, x1, x2, #8", {{1, 0x11}, {2, 0x2233445566778899}}, 0,
       {{0, 0x1122334455667788}}, ANY},
      {"extr x0, x1, x2, #0", {{1, 0x11}, {2, 0x22}}, 0, {{0, 0x22}}, ANY},
      {"extr w0, w1, w2, #0", {{1, 0x11}, {2, 0xFFFFFFFF12345678}}, 0, {{0, 0x12345678}}, ANY},
      {"ror w0, w1, #4", {{1, 0x12345678}}, 0, {{0, 0x81234567}}, ANY},
      {"adr x0, 1f\nnop\n1:", {}, 0, {{0, 0x400008}}, ANY},
  };
  for (const Case &c : cases)
    run_case(c);
}

// The entry is deliberately not page-aligned. ADRP clears the low 12 bits of the PC before adding,
// so 0x400ABC becomes 0x400000, and one page more gives 0x401000; adding to the full PC would give
// 0x401ABC.
TEST(DataProcessingImmediate, AdrpUsesThePage) {
  Machine m;
  m.write_words(0x400ABC, {0xB0000000 /* adrp x0, +1 page */, 0xD4200000 /* brk #0 */});
  m.setup(0x400ABC);
  m.run();
  EXPECT_EQ(m.x(0), 0x401000u);
}

TEST(DataProcessingImmediate, LogicalImmediateTable) {
  // No Machine is opened in this test, so the table has to be built here before it is read.
  aarch64_build_logical_immediate_table();
  // The index is the 13-bit field N:immr:imms. 0x0040 has immr = 1 and imms = 0: a single one in
  // each 32-bit element, rotated right by one, gives 0x8000000080000000. 0x1FBE is 63 ones rotated
  // right by 62, which moves the only zero to bit 1. No valid logical immediate is 0, so 0 can
  // mark the reserved encodings.
  const std::pair<unsigned, uint64_t> entries[] = {
      {0x000, 0x0000000100000001}, {0x1000, 1},
      {0x103F, 0},  // reserved: all ones
      {0x003C, 0x5555555555555555}, {0x0040, 0x8000000080000000},
      {0x003E, 0},  // imms 62: reserved
      {0x103E, 0x7FFFFFFFFFFFFFFF}, {0x1FBE, 0xFFFFFFFFFFFFFFFD},
  };
  for (auto [index, value] : entries)
    EXPECT_EQ(aarch64_logical_immediate_table[index], value) << std::hex << index;
}

// Rows are grouped by instruction class, and the operands sit where a shortcut would show. In the
// add with asr #60, x2 becomes -8 and the sum 1 - 8 is -7, written ONES - 6. With sxtw #2, w1 =
// 0xFFFFFFFF is -1, scaled to -4, so 0x1000 becomes 0xFFC.
TEST(DataProcessingRegister, Results) {
  // SBCS of 7 and ONES with carry clear is 7 + ~ONES + 0 = 7 with no carry out; folding the borrow
  // into the operand first would wrap it to 0 and wrongly set C. A conditional compare whose
  // condition fails takes its flags from the immediate, so ccmn with #0xa under ne and Z set gives
  // 0xA. Variable shift amounts wrap at the register width: 65 shifts an X register by 1, and 63
  // shifts a W register by 31. Division by zero gives 0, and the most negative value divided by -1
  // gives itself.
  const Case cases[] = {
      // Flags of additions and subtractions.
      {"adds x0, x1, x2", {{1, 0x8000000000000000}, {2, 0x8000000000000000}}, 0, {{0, 0}}, 0x7},
      {"subs w0, w1, w2", {{1, 0x80000000}, {2, 1}}, 0, {{0, 0x7FFFFFFF}}, 0x3},
      {"subs x0, x1, x2, lsl #4", {{1, 0x100}, {2, 0x10}}, 0, {{0, 0}}, 0x6},
      {"add x0, x1, x2, asr #60", {{1, 1}, {2, 0x8000000000000000}}, 0, {{0, ONES - 6}}, ANY},
      {"neg w0, w1", {{1, 1}}, 0, {{0, 0xFFFFFFFF}}, ANY},
      {"cmp w1, w2", {{1, 3}, {2, 5}}, 0, {}, 0x8},
      // Extended register, with SP as base and destination.
      {"add x0, sp, w1, sxtw #2", {{31, 0x1000}, {1, 0xFFFFFFFF}}, 0, {{0, 0xFFC}}, ANY},
      {"add sp, sp, x1, uxtx #1", {{31, 0x1000}, {1, 0x10}}, 0, {{31, 0x1020}}, ANY},
      {"sub w0, w1, w2, uxtb", {{1, 0x100}, {2, 0x1FF}}, 0, {{0, 1}}, ANY},
      {"adds x0, x1, w2, sxth", {{1, 1}, {2, 0xFFFF}}, 0, {{0, 0}}, 0x6},
      {"cmp sp, x1", {{31, 0x10}, {1, 0x10}}, 0, {}, 0x6},
      // Logical, shifted register.
      {"and x0, x1, x2, ror #4", {{1, ONES}, {2, 0x1}}, 0, {{0, 0x1000000000000000}}, ANY},
      {"eor x0, x1, x2, ror #0", {{1, 0xF0}, {2, 0x8000000000000011}}, 0,
       {{0, 0x80000000000000E1}}, ANY},
      {"orr w0, w1, w2, ror #0", {{1, 0x100}, {2, 0x80000001}}, 0, {{0, 0x80000101}}, ANY},
      {"sub x0, x1, x2, asr #0", {{1, 5}, {2, 7}}, 0, {{0, ONES - 1}}, ANY},
      {"bic w0, w1, w2", {{1, 0xFF}, {2, 0x0F}}, 0, {{0, 0xF0}}, ANY},
      {"orn x0, xzr, x2", {{2, 0}}, 0, {{0, ONES}}, ANY},
      {"eon w0, w1, w2", {{1, 0}, {2, 0}}, 0, {{0, 0xFFFFFFFF}}, ANY},
      {"ands w0, w1, w2", {{1, 0x80000000}, {2, 0x80000000}}, 0x3, {{0, 0x80000000}}, 0x8},
      {"bics x0, x1, x1", {{1, 5}}, 0x9, {{0, 0}}, 0x4},
      {"mov x0, xzr", {{0, 7}, {31, 0x1234}}, 0, {{0, 0}}, ANY},
      // Add and subtract with carry: the full AddWithCarry, so 128-bit
      // arithmetic and compares get the right carry and overflow.
      {"adcs x0, x1, x2", {{1, 5}, {2, ONES}}, 0x2, {{0, 5}}, 0x2},
      {"adcs x0, x1, x2", {{1, ONES}, {2, 0}}, 0x2, {{0, 0}}, 0x6},
      {"adcs w0, w1, w2", {{1, 0x7FFFFFFF}, {2, 0}}, 0x2, {{0, 0x80000000}}, 0x9},
      {"adc x0, x1, x2", {{1, 1}, {2, 2}}, 0x2, {{0, 4}}, 0x2},
      {"sbcs x0, x1, x2", {{1, 5}, {2, 3}}, 0x0, {{0, 1}}, 0x2},
      {"sbcs x0, x1, x2", {{1, 7}, {2, ONES}}, 0x0, {{0, 7}}, 0x0},
      {"sbcs x0, x1, x2", {{1, 0}, {2, 0}}, 0x0, {{0, ONES}}, 0x8},
      {"sbcs w0, w1, w2", {{1, 0x80000000}, {2, 0}}, 0x0, {{0, 0x7FFFFFFF}}, 0x3},
      {"sbc w0, w1, w2", {{1, 0}, {2, 0}}, 0x2, {{0, 0}}, 0x2},
      {"ngcs x0, x1", {{1, 0}}, 0x2, {{0, 0}}, 0x6},
      // Conditional compare: CCMN adds; register 31 is the zero register.
      {"ccmn x1, #0, #0xf, eq", {{1, 5}}, 0x4, {}, 0x0},
      {"ccmn x1, #1, #0, eq", {{1, ONES}}, 0x4, {}, 0x6},
      {"ccmn w1, w2, #0, ne", {{1, 0x7FFFFFFF}, {2, 1}}, 0x0, {}, 0x9},
      {"ccmn x1, #0, #0xa, ne", {{1, 5}}, 0x4, {}, 0xA},
      {"ccmp x1, #3, #0, eq", {{1, 3}}, 0x4, {}, 0x6},
      {"ccmp xzr, #0, #0, eq", {{31, 0x1000}}, 0x4, {}, 0x6},
      {"ccmp x1, xzr, #0, eq", {{1, 1}, {31, 0x1000}}, 0x4, {}, 0x2},
      {"ccmp w1, w2, #5, lt", {{1, 1}, {2, 2}}, 0x0, {}, 0x5},
      // Conditional select.
      {"csel x0, x1, x2, eq", {{1, 1}, {2, 2}}, 0x4, {{0, 1}}, ANY},
      {"csel x0, x1, x2, eq", {{1, 1}, {2, 2}}, 0x0, {{0, 2}}, ANY},
      {"csinc w0, w1, w2, hi", {{1, 1}, {2, 0xFFFFFFFF}}, 0x6, {{0, 0}}, ANY},
      {"csinv x0, x1, xzr, ge", {{1, 1}}, 0x8, {{0, ONES}}, ANY},
      {"csneg w0, w1, w2, vs", {{1, 9}, {2, 1}}, 0x0, {{0, 0xFFFFFFFF}}, ANY},
      {"cset w0, lt", {}, 0x8, {{0, 1}}, ANY},
      {"csetm x0, le", {}, 0x4, {{0, ONES}}, ANY},
      // One source.
      {"rbit w0, w1", {{1, 1}}, 0, {{0, 0x80000000}}, ANY},
      {"rbit x0, x1", {{1, 0x3}}, 0, {{0, 0xC000000000000000}}, ANY},
      {"rev16 w0, w1", {{1, 0x11223344}}, 0, {{0, 0x22114433}}, ANY},
      {"rev16 x0, x1", {{1, 0x1122334455667788}}, 0, {{0, 0x2211443366558877}}, ANY},
      {"rev w0, w1", {{1, 0xFFFFFFFF11223344}}, 0, {{0, 0x44332211}}, ANY},
      {"rev32 x0, x1", {{1, 0x1122334455667788}}, 0, {{0, 0x4433221188776655}}, ANY},
      {"rev x0, x1", {{1, 0x1122334455667788}}, 0, {{0, 0x8877665544332211}}, ANY},
      {"clz w0, w1", {{1, 0}}, 0, {{0, 32}}, ANY},
      {"clz x0, x1", {{1, 0x00F0000000000000}}, 0, {{0, 8}}, ANY},
      {"clz x0, x1", {{1, ONES}}, 0, {{0, 0}}, ANY},
      {"cls w0, w1", {{1, 0xFFFFFFFF}}, 0, {{0, 31}}, ANY},
      {"cls w0, w1", {{1, 0x40000000}}, 0, {{0, 0}}, ANY},
      {"cls x0, x1", {{1, 0xFFF0000000000000}}, 0, {{0, 11}}, ANY},
      // Two source: division, variable shifts.
      {"udiv x0, x1, x2", {{1, 100}, {2, 0}}, 0, {{0, 0}}, ANY},
      {"udiv w0, w1, w2", {{1, 0xFFFFFFFF}, {2, 2}}, 0, {{0, 0x7FFFFFFF}}, ANY},
      {"sdiv w0, w1, w2", {{1, (uint32_t)-6}, {2, 2}}, 0, {{0, 0xFFFFFFFD}}, ANY},
      {"sdiv x0, x1, x2", {{1, 0x8000000000000000}, {2, ONES}}, 0, {{0, 0x8000000000000000}}, ANY},
      {"sdiv w0, w1, w2", {{1, 0x80000000}, {2, 0xFFFFFFFF}}, 0, {{0, 0x80000000}}, ANY},
      {"sdiv x0, x1, x2", {{1, (uint64_t)-7}, {2, 2}}, 0, {{0, (uint64_t)-3}}, ANY},
      {"sdiv x0, x1, x2", {{1, 7}, {2, 0}}, 0, {{0, 0}}, ANY},
      {"lsl x0, x1, x2", {{1, 1}, {2, 65}}, 0, {{0, 2}}, ANY},
      {"lsr w0, w1, w2", {{1, 0x80000000}, {2, 63}}, 0, {{0, 1}}, ANY},
      {"asr x0, x1, x2", {{1, 0x8000000000000000}, {2, 4}}, 0, {{0, 0xF800000000000000}}, ANY},
      {"ror w0, w1, w2", {{1, 1}, {2, 33}}, 0, {{0, 0x80000000}}, ANY},
      {"ror x0, x1, x2", {{1, 0x10}, {2, 0}}, 0, {{0, 0x10}}, ANY},
      // Three source.
      {"madd w0, w1, w2, w3", {{1, 0x10000}, {2, 0x10000}, {3, 5}}, 0, {{0, 5}}, ANY},
      {"msub x0, x1, x2, x3", {{1, 3}, {2, 4}, {3, 10}}, 0, {{0, (uint64_t)-2}}, ANY},
      {"smaddl x0, w1, w2, x3", {{1, 0xFFFFFFFF}, {2, 2}, {3, 0}}, 0, {{0, (uint64_t)-2}}, ANY},
      {"umaddl x0, w1, w2, x3", {{1, 0xFFFFFFFF}, {2, 2}, {3, 1}}, 0, {{0, 0x1FFFFFFFF}}, ANY},
      {"smsubl x0, w1, w2, x3", {{1, 0xFFFFFFFF}, {2, 0xFFFFFFFF}, {3, 1}}, 0, {{0, 0}}, ANY},
      {"umsubl x0, w1, w2, x3", {{1, 2}, {2, 3}, {3, 10}}, 0, {{0, 4}}, ANY},
      {"smulh x0, x1, x2", {{1, ONES}, {2, 1}}, 0, {{0, ONES}}, ANY},
      {"umulh x0, x1, x2", {{1, ONES}, {2, 2}}, 0, {{0, 1}}, ANY},
      {"smulh x0, x1, x2", {{1, 0x8000000000000000}, {2, 0x8000000000000000}}, 0,
       {{0, 0x4000000000000000}}, ANY},
  };
  for (const Case &c : cases)
    run_case(c);
}

// Encodings the group rejects: the stop signal (4 unallocated, 6
// unimplemented) and no register changed.
TEST(DataProcessing, RejectedEncodings) {
  // These are raw words rather than assembly text, since they are not valid instructions of the
  // modelled set. The low five bits are 0 in every one of them, so a result written by mistake to
  // the destination field would land in x0.
  const std::pair<uint32_t, int> words[] = {
      {0x12400000, 4},  // logical immediate, sf = 0 with N = 1
      {0x1200F800, 4},  // logical immediate with imms = 62
      {0x52C00020, 4},  // MOVZ W with hw = 2
      {0x32800000, 4},  // move wide opc = 01
      {0x33400000, 4},  // BFM W with N = 1
      {0x73000000, 4},  // bitfield opc = 11
      {0x13C00000, 4},  // EXTR W with N = 1
      {0x33800000, 6},  // extract, bits 31:29 = 001
      {0x91800000, 4},  // add/subtract with tags
      {0x8BC00000, 4},  // add shifted with ROR
      {0x0B008000, 4},  // ADD W shifted by 32
      {0x8B207400, 4},  // add extended, imm3 = 5
      {0x9A000400, 4},  // ADC with bits 15:10 set
      {0x1A400000, 6},  // conditional compare with S = 0
      {0x9A800800, 4},  // conditional select with bit 11 set
      {0xBA800000, 4},  // conditional select with S set
      {0x3B000000, 4},  // three source with op54 = 01
      {0x9B600000, 4},  // three source op31 = 3
      {0x5AC01800, 4},  // one source W, opcode 6
      {0x9AC04C00, 4},  // CRC32X: two source opcode 010011
      {0x9B404000, 4},  // SMULH with Ra != 31
      {0x9BE00000, 4},  // three source op31 = 7
      {0x1B200000, 4},  // SMADDL form with sf = 0
      {0x9A600000, 4},  // bits 24:21 = 0011 under bit 28
  };
  for (auto [word, signal] : words) {
    SCOPED_TRACE(testing::Message() << std::hex << word);
    Machine m;
    // The BRK behind the word turns a wrongly accepted encoding into a normal exit, which the
    // status check below then reports.
    m.write_words(0x400000, {word, 0xD4200000});
    m.setup(0x400000);
    // A recognisable value, set after setup, shows whether the refused instruction wrote its
    // destination.
    m.set_x(0, 0x1234);
    Stop s = m.run();
    EXPECT_EQ(s.status, SIM_RUN_STOPPED);
    EXPECT_EQ(s.signal, signal);
    EXPECT_EQ(m.x(0), 0x1234u);
    // The PC still points at the refused word, not at the one after it.
    EXPECT_EQ(m.regs().pc, 0x400000u);
  }
}

// The 64-bit form runs with N = 0, while RejectedEncodings expects the W form with N = 1 to stop.
// The instruction sign-extends the low byte of x1: bit 7 of 0x80 is set, so bits 63:8 all become
// ones.
TEST(DataProcessingImmediate, SbfmWithoutNStillExecutes) {
  Machine m;
  // SBFM X0, X1, #0, #7 encoded with N = 0.
  m.write_words(0x400000, {0x93001C20, 0xD4200000});
  m.setup(0x400000);
  m.set_x(1, 0x80);
  Stop s = m.run();
  EXPECT_EQ(s.status, SIM_RUN_EXITED);
  EXPECT_EQ(m.x(0), 0xFFFFFFFFFFFFFF80u);
}

// The quick flag helpers of additions and subtractions against the full
// AddWithCarry, on the values where carry and overflow change.
TEST(DataProcessing, FlagHelpersMatchAddWithCarry) {
  // The values sit on both sides of the points where the sign or the carry changes, for 32 and for
  // 64 bits. Every ordered pair is tried, including a value with itself, because subtraction
  // depends on the order.
  const uint64_t values[] = {0, 1, 2, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x100000000,
                             0x7FFFFFFFFFFFFFFF, 0x8000000000000000, 0x8000000000000001,
                             ONES - 1, ONES, 0x123456789ABCDEF0};
  for (uint64_t a : values)
    for (uint64_t b : values) {
      SCOPED_TRACE(testing::Message() << std::hex << a << " " << b);
      // Both variables are filled by the calls inside the first EXPECT_EQ of each group, so the
      // comparison of the flags has to come after it.
      uint32_t quick, full;
      EXPECT_EQ(aarch64_add_flags64(a, b, &quick), aarch64_add_with_carry64(a, b, 0, &full));
      EXPECT_EQ(quick, full);
      // Subtraction is a + ~b + 1. For 0 - 0 that is 0 + ONES + 1, which wraps to 0 with a carry
      // out and gives 0x6; for 0 - 1 nothing carries and the flags are 0x8.
      EXPECT_EQ(aarch64_sub_flags64(a, b, &quick), aarch64_add_with_carry64(a, ~b, 1, &full));
      EXPECT_EQ(quick, full);
      // Cutting the values to 32 bits moves the edges: 0x7FFFFFFF + 1 sets N and V here, but
      // neither of them in the 64-bit check. 0x100000000 turns into 0.
      uint32_t a32 = (uint32_t)a, b32 = (uint32_t)b;
      EXPECT_EQ(aarch64_add_flags32(a32, b32, &quick), aarch64_add_with_carry32(a32, b32, 0, &full));
      EXPECT_EQ(quick, full);
      EXPECT_EQ(aarch64_sub_flags32(a32, b32, &quick), aarch64_add_with_carry32(a32, ~b32, 1, &full));
      EXPECT_EQ(quick, full);
    }
}

}  // namespace
