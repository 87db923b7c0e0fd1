// The XScale accumulator, iWMMXt and iWMMXt2 coprocessor rows: expected
// texts are worked out by hand from the instruction encodings (no LLVM
// oracle knows these instruction sets), and machines without the feature
// bits must not print them.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/disasm-arm/arm-fixture.h"

namespace {

constexpr uint64_t kArmv5te = 9, kXscale = 10, kIwmmxt = 12, kIwmmxt2 = 13, kArmv8a = 23;

std::string print_word(uint64_t machine, uint32_t word) {
  armtest::context ctx(false, machine, true);
  ctx.words({word});
  return ctx.print(0);
}

struct row_case {
  uint32_t word;
  const char* text;
};

TEST(ArmIwmmxtRows, PrintTheirEncodingsOnIwmmxt2) {
  const row_case cases[] = {
      // XScale acc0 rows come first, so wr0 forms print as them.
      {0xee202011, "mia\tacc0, r1, r2"},
      {0xee282011, "miaph\tacc0, r1, r2"},
      {0xee2d2011, "miabt\tacc0, r1, r2"},
      {0xec432000, "mar\tacc0, r2, r3"},
      {0xec532000, "mra\tr2, r3, acc0"},
      // Core register transfers.
      {0xee092110, "tmcr\twcgr1, r2"},
      {0x1e113110, "tmrcne\tr3, wcon"},
      {0xec432005, "tmcrr\twr5, r2, r3"},
      {0xec532005, "tmrrc\tr2, r3, wr5"},
      {0xee202071, "tmia\twr3, r1, r2"},
      {0xee2e2071, "tmiatb\twr3, r1, r2"},
      {0xee412050, "tbcsth\twr1, r2"},
      {0xee612091, "tinsrw\twr1, r2, #1"},
      {0xee14307d, "textrmsb\tr3, wr4, #5"},
      {0xee543030, "tmovmskh\tr3, wr4"},
      {0xee93f130, "tandcw\tpc"},
      {0xee13f150, "torcb\tpc"},
      {0xee53f173, "textrch\tpc, #3"},
      // Data processing.
      {0xee021003, "wor\twr1, wr2, wr3"},
      {0xee321003, "wandn\twr1, wr2, wr3"},
      {0xeed21003, "wavg2hr\twr1, wr2, wr3"},
      {0xee821003, "wavg2b\twr1, wr2, wr3"},
      {0xee521023, "waligni\twr1, wr2, wr3, #5"},
      {0xeea21023, "walignr2\twr1, wr2, wr3"},
      {0xee421043, "wsrah\twr1, wr2, wr3"},
      {0xeef21148, "wrordg\twr1, wr2, wcgr0"},
      {0xee821063, "wcmpeqw\twr1, wr2, wr3"},
      {0xee321063, "wcmpgtsb\twr1, wr2, wr3"},
      {0xeeb21083, "wpackwss\twr1, wr2, wr3"},
      {0xee5210e3, "wunpckilh\twr1, wr2, wr3"},
      {0xee2210c0, "wunpckehsb\twr1, wr2"},
      {0xee8210e0, "wunpckeluw\twr1, wr2"},
      {0xee321103, "wmulsm\twr1, wr2, wr3"},
      {0xee021103, "wmulul\twr1, wr2, wr3"},
      {0xee521103, "wmacuz\twr1, wr2, wr3"},
      {0xeea21103, "wmadds\twr1, wr2, wr3"},
      {0xee421163, "wmaxuh\twr1, wr2, wr3"},
      {0xeeb21163, "wminsw\twr1, wr2, wr3"},
      {0xee121183, "waddbus\twr1, wr2, wr3"},
      {0x0e021183, "waddbeq\twr1, wr2, wr3"},
      {0xee7211a3, "wsubhss\twr1, wr2, wr3"},
      {0xee8211c0, "waccw\twr1, wr2"},
      {0xeea211eb, "wshufh\twr1, wr2, #171"},
      // Loads and stores: byte offsets unscaled, word and doubleword ones
      // scaled by 4; control registers only in the unconditional space.
      {0xed921005, "wldrb\twr1, [r2, #5]"},
      {0xed621102, "wstrd\twr1, [r2, #-8]!"},
      {0xfcb3a104, "wldrw\twcgr2, [r3], #16"},
      {0xfdf21123, "wldrd\twr1, [r2, +r3, lsl #2]!"},
      {0xfd421103, "wstrd\twr1, [r2, -r3]"},
  };
  for (const row_case& c : cases)
    EXPECT_EQ(print_word(kIwmmxt2, c.word), c.text) << std::hex << c.word;
}

// The iWMMXt2 additions.  Fields: cond 31-28, bits 23-20 the opcode
// (written "op" below, as four binary digits), wRn 19-16, wRd 15-12,
// coprocessor number 11-8, group 7-5, wRm 3-0.  Each comment says how the
// text follows from the bits.
TEST(ArmIwmmxtRows, Iwmmxt2AdditionsPrintTheirEncodings) {
  const row_case cases[] = {
      // Shifts by an immediate: cond 0xF, group 2 of coprocessor 0/1 with
      // op = size (23-22) and kind (21-20: sra, sll, srl, ror); the amount
      // is bit 8 above bits 3-0, 0 meaning 32.
      {0xfe421142, "wsrah\twr1, wr2, #18"},   // op 0100, bit 8 set, low 2: 16 + 2
      {0xfe021047, "wsrab\twr1, wr2, #7"},    // op 0000, size 0 prints b
      {0xfe921045, "wsllw\twr1, wr2, #5"},    // op 1001
      {0xfe621140, "wsrlh\twr1, wr2, #16"},   // op 0110, bit 8 only
      {0xfef21040, "wrord\twr1, wr2, #32"},   // op 1111, amount 0
      // Coprocessor 0, group 0, op 010r: four-byte average, r rounding.
      {0xee421003, "wavg4\twr1, wr2, wr3"},
      {0xee521003, "wavg4r\twr1, wr2, wr3"},
      // Coprocessor 0, group 5, op q n x y: x (bit 21) the half of wRn, y
      // (bit 20) the half of wRm, n negates, q the saturating doubling form.
      {0xee0210a3, "wmiabb\twr1, wr2, wr3"},
      {0xee1210a3, "wmiabt\twr1, wr2, wr3"},
      {0xee6210a3, "wmiatbn\twr1, wr2, wr3"},
      {0xee7210a3, "wmiattn\twr1, wr2, wr3"},
      {0x1e8210a3, "wqmiabbne\twr1, wr2, wr3"},  // cond 1 is ne
      {0xeef210a3, "wqmiattn\twr1, wr2, wr3"},
      // Coprocessor 0, group 4 (pack) with bit 20 clear: wmerge, its
      // offset in bits 23-21; op 00r1: saturating high-half multiplies.
      {0xee621083, "wmerge\twr1, wr2, wr3, #3"},
      {0xee021083, "wmerge\twr1, wr2, wr3, #0"},
      {0xee121083, "wqmulm\twr1, wr2, wr3"},
      {0xee321083, "wqmulmr\twr1, wr2, wr3"},
      // Coprocessor 0, group 6 (unpack) with op 11sh: word multiplies, s
      // signed, h clear rounds; group 7 with op 11r0 the saturating ones.
      {0xeec210c3, "wmulwumr\twr1, wr2, wr3"},
      {0xeed210c3, "wmulwum\twr1, wr2, wr3"},
      {0xeee210c3, "wmulwsmr\twr1, wr2, wr3"},
      {0xeef210c3, "wmulwsm\twr1, wr2, wr3"},
      {0xeec210e3, "wqmulwm\twr1, wr2, wr3"},
      {0xeee210e3, "wqmulwmr\twr1, wr2, wr3"},
      // Coprocessor 1, group 0, op 1 n s x: x exchanges the pairs, n
      // negates; n and x together are the rounded high-half multiplies.
      {0xee921103, "wmaddux\twr1, wr2, wr3"},
      {0xeeb21103, "wmaddsx\twr1, wr2, wr3"},
      {0xeec21103, "wmaddun\twr1, wr2, wr3"},
      {0xeee21103, "wmaddsn\twr1, wr2, wr3"},
      {0xeed21103, "wmulumr\twr1, wr2, wr3"},
      {0xeef21103, "wmulsmr\twr1, wr2, wr3"},
      // Coprocessor 1, group 5 (subtract): op 0m10 byte-to-halfword adds
      // (m: high bytes), op 1010 the crossed add/subtract.
      {0xee2211a3, "waddbhusl\twr1, wr2, wr3"},
      {0xee6211a3, "waddbhusm\twr1, wr2, wr3"},
      {0xeea211a3, "waddsubhx\twr1, wr2, wr3"},
      // Coprocessor 1, group 6 (accumulate): kind 01 absolute difference,
      // 10 absolute value (no wRm), size 11 of kind 01 the crossed
      // subtract/add.
      {0xee1211c3, "wabsdiffb\twr1, wr2, wr3"},
      {0xee5211c3, "wabsdiffh\twr1, wr2, wr3"},
      {0xeea211c0, "wabsw\twr1, wr2"},
      {0xeed211c3, "wsubaddhx\twr1, wr2, wr3"},
      // Neighbours keep their iWMMXt forms.
      {0xee8211c0, "waccw\twr1, wr2"},
      {0xeea21103, "wmadds\twr1, wr2, wr3"},
      {0xeeb21083, "wpackwss\twr1, wr2, wr3"},
      {0xee421043, "wsrah\twr1, wr2, wr3"},
  };
  for (const row_case& c : cases)
    EXPECT_EQ(print_word(kIwmmxt2, c.word), c.text) << std::hex << c.word;
  // The iWMMXt machine does not know them: the generic forms print.
  EXPECT_EQ(print_word(kIwmmxt, 0xfe421142), "cdp2\tp1, #4, c1, c2, c2, #2");
  EXPECT_EQ(print_word(kIwmmxt, 0xee921103), "cdp\tp1, #9, c1, c2, c3, #0");
  EXPECT_EQ(print_word(kIwmmxt, 0xee2211a3), "wsubbc\twr1, wr2, wr3");
  EXPECT_EQ(print_word(kIwmmxt, 0xee821123), "cdp\tp1, #8, c1, c2, c3, #1");
  EXPECT_EQ(print_word(kIwmmxt, 0xeeb210c3), "cdp\tp0, #11, c1, c2, c3, #6");
  EXPECT_EQ(print_word(kIwmmxt, 0xee12f190), "mrc\tp1, #0, APSR_nzcv, c2, c0, #4");
}

// Which machines print which rows: XScale needs coprocessor bit 0x1, the
// iWMMXt section also needs an XScale or iWMMXt machine, tandc bit 0x4 and
// the iWMMXt2 register-offset forms bit 0x8.
TEST(ArmIwmmxtRows, OnlyMachinesWithTheFeatureBitsPrintThem) {
  struct {
    uint32_t word;
    const char* mnemonic;
    bool armv5te, xscale, iwmmxt, iwmmxt2, armv8a;
  } cases[] = {
      {0xee202011, "mia\t", false, true, true, true, false},
      {0xec432000, "mar\t", false, true, true, true, false},
      {0xee092110, "tmcr\t", false, true, true, true, false},
      {0xee021003, "wor\t", false, true, true, true, false},
      {0xed921005, "wldrb\t", false, true, true, true, false},
      {0xee93f130, "tandcw\t", false, false, true, true, false},
      {0xfdf21123, "wldrd\t", false, false, false, true, false},
  };
  for (const auto& c : cases) {
    const std::pair<uint64_t, bool> machines[] = {{kArmv5te, c.armv5te},
                                                  {kXscale, c.xscale},
                                                  {kIwmmxt, c.iwmmxt},
                                                  {kIwmmxt2, c.iwmmxt2},
                                                  {kArmv8a, c.armv8a}};
    for (const auto& [machine, prints] : machines) {
      const std::string text = print_word(machine, c.word);
      EXPECT_EQ(text.rfind(c.mnemonic, 0) == 0, prints)
          << std::hex << c.word << std::dec << " on machine " << machine << ": " << text;
    }
  }
  // Without the rows the words fall to the generic coprocessor forms.
  EXPECT_EQ(print_word(kArmv5te, 0xee092110), "mcr\tp1, #0, r2, c9, c0, #0");
}

// Every coprocessor 0/1 word prints something on the machines that search
// these rows (a bad template would abort).
TEST(ArmIwmmxtRows, RandomCoprocessorWordsPrintOnEveryIwmmxtMachine) {
  std::mt19937 random(18);
  for (uint64_t machine : {kXscale, kIwmmxt, kIwmmxt2}) {
    for (int i = 0; i < 3000; ++i) {
      // Coprocessor space (bits 26-27 set), coprocessor 0 or 1.
      const uint32_t word = (uint32_t(random()) | 0x0c000000u) & ~0x00000e00u;
      EXPECT_FALSE(print_word(machine, word).empty()) << std::hex << word;
    }
  }
}

}  // namespace
