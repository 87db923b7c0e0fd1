// iWMMXt rows checked by what the instructions compute: QEMU's iWMMXt CPU
// model (qemu-arm -cpu pxa270, iWMMXt version 1) runs each word on fixed
// register values, and the register it changed must be the destination
// our text names, holding the value the text's operation gives.  The
// texts are checked on every build; the QEMU runs are skipped when no
// qemu-arm was found at configure time.
//
// Inputs (the guest's fixed values):
//   wr1 8dc026ef4be3d168  wr2 78e08389864b97ff  wr3 eb5efe04145b8e09
//   wr4 e1f4997301d6997a  wr5 aacb92f3d888818e
//   r1 12223202  r2 23436303  r3 00000008  r4 the buffer's base, whose
//   byte at base+k is (128 + k) * 7 + 3 (mod 256); wcgr0-3 4, 8, 3, 37;
//   flags, wCASF and wCSSF clear.
// Facts are the guest's lines (wCASF and wCSSF updates left out).  Where
// the model's arithmetic strays from the architecture the comment says so;
// the fields still show in which register changes and how.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/disasm-arm/arm-fixture.h"
#include "tests/disasm-arm/iwmmxt-qemu.h"
#include "tests/testlib/scratch.h"

namespace {

constexpr uint64_t kIwmmxt = 12, kIwmmxt2 = 13;

struct qemu_case {
  armtest::iwmmxt_case words;  // setup words, then the word under test
  const char *text;            // our text of the last word
  std::vector<std::string> facts;
};

// Words of iWMMXt version 1, printed on the iwmmxt machine.
const std::vector<qemu_case> &version1_cases() {
  static const std::vector<qemu_case> cases = {
      // XScale accumulator rows, which the iWMMXt machines search first:
      // acc0 is wr0 (the model keeps all 64 bits where the accumulator has
      // 40).
      {{0xee202011}, "mia\tacc0, r1, r2", {"wr0 d8685c82f4b59873"}},
      {{0xee282011}, "miaph\tacc0, r1, r2", {"wr0 d8685c833e48fd59"}},
      {{0xee2f2011}, "miatt\tacc0, r1, r2", {"wr0 d8685c832af1a153"}},
      {{0xec432000}, "mar\tacc0, r2, r3", {"wr0 0000000823436303"}},
      {{0xec532000}, "mra\tr2, r3, acc0", {"r2 28723c6d", "r3 d8685c83"}},
      // Core and control register transfers.
      {{0xee092110}, "tmcr\twcgr1, r2", {"wcgr1 23436303"}},
      {{0xee1a3110}, "tmrc\tr3, wcgr2", {"r3 00000003"}},
      {{0xec432005}, "tmcrr\twr5, r2, r3", {"wr5 0000000823436303"}},
      {{0xec532005}, "tmrrc\tr2, r3, wr5", {"r2 d888818e", "r3 aacb92f3"}},
      // wr3 += r1 * r2 (the model keeps only a 32-bit product), the
      // halfword pair sums, and bottom/top halves of r1 and r2.
      {{0xee202071}, "tmia\twr3, r1, r2", {"wr3 eb5efe03e09eea0f"}},
      {{0xee282071}, "tmiaph\twr3, r1, r2", {"wr3 eb5efe042a324ef5"}},
      {{0xee2d2071}, "tmiabt\twr3, r1, r2", {"wr3 eb5efe041b3eea8f"}},
      {{0xee2e2071}, "tmiatb\twr3, r1, r2", {"wr3 eb5efe041b5eea6f"}},
      {{0xee412010}, "tbcstb\twr1, r2", {"wr1 0303030303030303"}},
      {{0xee412050}, "tbcsth\twr1, r2", {"wr1 6303630363036303"}},
      {{0xee412090}, "tbcstw\twr1, r2", {"wr1 2343630323436303"}},
      {{0xee612012}, "tinsrb\twr1, r2, #2", {"wr1 8dc026ef4b03d168"}},
      {{0xee612091}, "tinsrw\twr1, r2, #1", {"wr1 234363034be3d168"}},
      // Sign bits of wr4's lanes; lanes of wr4 (size in bits 22-23).
      {{0xee143030}, "tmovmskb\tr3, wr4", {"r3 000000e6"}},
      {{0xee543030}, "tmovmskh\tr3, wr4", {"r3 0000000d"}},
      {{0xee943030}, "tmovmskw\tr3, wr4", {"r3 00000002"}},
      {{0xee143077}, "textrmub\tr3, wr4, #7", {"r3 000000e1"}},
      {{0xee14307f}, "textrmsb\tr3, wr4, #7", {"r3 ffffffe1"}},
      {{0xee54307b}, "textrmsh\tr3, wr4, #3", {"r3 ffffe1f4"}},
      {{0xee943071}, "textrmuw\tr3, wr4, #1", {"r3 e1f49973"}},
      // Flag reductions after wcmpgtub has set wCASF to 48488488 (per
      // byte N or Z): AND gives 0, OR gives NZ, lane 2 of bytes and lane 1
      // of words hold Z.
      {{0xee121063, 0xee13f130}, "tandcb\tpc", {"wr1 00ff00ffff00ffff"}},
      {{0xee121063, 0xee13f150}, "torcb\tpc", {"wr1 00ff00ffff00ffff", "nzcv c"}},
      {{0xee121063, 0xee13f172}, "textrcb\tpc, #2", {"wr1 00ff00ffff00ffff", "nzcv 4"}},
      {{0xee121063, 0xee53f130}, "tandch\tpc", {"wr1 00ff00ffff00ffff"}},
      {{0xee121063, 0xee53f150}, "torch\tpc", {"wr1 00ff00ffff00ffff", "nzcv c"}},
      {{0xee121063, 0xee93f150}, "torcw\tpc", {"wr1 00ff00ffff00ffff", "nzcv c"}},
      {{0xee121063, 0xee93f171}, "textrcw\tpc, #1", {"wr1 00ff00ffff00ffff", "nzcv 4"}},
      // Logic, averages, alignment (by 1 and 3 bytes, then by wcgr0, 2
      // and 3: 4, 3 and 37 mod 8 = 5 bytes).
      {{0xee021003}, "wor\twr1, wr2, wr3", {"wr1 fbfeff8d965b9fff"}},
      {{0xee121003}, "wxor\twr1, wr2, wr3", {"wr1 93be7d8d921019f6"}},
      {{0xee221003}, "wand\twr1, wr2, wr3", {"wr1 68408200044b8609"}},
      {{0xee321003}, "wandn\twr1, wr2, wr3", {"wr1 10a00189820011f7"}},
      {{0xee821003}, "wavg2b\twr1, wr2, wr3", {"wr1 b19fc0464d539284"}},
      {{0xeed21003}, "wavg2hr\twr1, wr2, wr3", {"wr1 b21fc0c74d539304"}},
      {{0xee121023}, "waligni\twr1, wr2, wr3, #1", {"wr1 0978e08389864b97"}},
      {{0xee321023}, "waligni\twr1, wr2, wr3, #3", {"wr1 5b8e0978e0838986"}},
      {{0xee821023}, "walignr0\twr1, wr2, wr3", {"wr1 145b8e0978e08389"}},
      {{0xeea21023}, "walignr2\twr1, wr2, wr3", {"wr1 5b8e0978e0838986"}},
      {{0xeeb21023}, "walignr3\twr1, wr2, wr3", {"wr1 04145b8e0978e083"}},
      // Shifts by wr3 (9) and by wcgr0, wcgr1, wcgr3 (4, 8, 37).
      {{0xee421043}, "wsrah\twr1, wr2, wr3", {"wr1 003cffc1ffc3ffcb"}},
      {{0xee921043}, "wsllw\twr1, wr2, wr3", {"wr1 c1071200972ffe00"}},
      {{0xeee21043}, "wsrld\twr1, wr2, wr3", {"wr1 003c7041c4c325cb"}},
      {{0xee721043}, "wrorh\twr1, wr2, wr3", {"wr1 703cc4c125c3ffcb"}},
      {{0xee421148}, "wsrahg\twr1, wr2, wcgr0", {"wr1 078ef838f864f97f"}},
      {{0xee921149}, "wsllwg\twr1, wr2, wcgr1", {"wr1 e08389004b97ff00"}},
      {{0xee62114a}, "wsrlhg\twr1, wr2, wcgr2", {"wr1 0f1c107110c912ff"}},
      {{0xeef2114b}, "wrordg\twr1, wr2, wcgr3", {"wr1 4c325cbffbc7041c"}},
      // Compares: greater-than is group 3 with bit 20 set, bit 21 signed.
      {{0xee021062}, "wcmpeqb\twr1, wr2, wr2", {"wr1 ffffffffffffffff"}},
      {{0xee121063}, "wcmpgtub\twr1, wr2, wr3", {"wr1 00ff00ffff00ffff"}},
      {{0xee321063}, "wcmpgtsb\twr1, wr2, wr3", {"wr1 ff0000000000ff00"}},
      {{0xeeb21063}, "wcmpgtsw\twr1, wr2, wr3", {"wr1 ffffffff00000000"}},
      {{0xee521063}, "wcmpgtuh\twr1, wr2, wr3", {"wr1 00000000ffffffff"}},
      // Sums of differences: without z the sum adds to wr1's low word,
      // with z it replaces wr1 (the model's sum itself is not the
      // architecture's absolute one: -0x112 for bytes).
      {{0xee021123}, "wsadb\twr1, wr2, wr3", {"wr1 000000004be3d056"}},
      {{0xee121123}, "wsadbz\twr1, wr2, wr3", {"wr1 fffffffffffffeee"}},
      {{0xee521123}, "wsadhz\twr1, wr2, wr3", {"wr1 fffffffffffd961b"}},
      // Packs: wr2's lanes low, wr3's high (the model truncates instead of
      // saturating).
      {{0xee521083}, "wpackhus\twr1, wr2, wr3", {"wr1 5e045b09e0894bff"}},
      {{0xeeb21083}, "wpackwss\twr1, wr2, wr3", {"wr1 fe048e09838997ff"}},
      {{0xeed21083}, "wpackdus\twr1, wr2, wr3", {"wr1 145b8e09864b97ff"}},
      // Unpacks: group 6 the high halves, group 7 the low ones; bit 20
      // interleaves (wr3's lanes above wr2's), else extends (bit 21 signed).
      {{0xee0210c0}, "wunpckehub\twr1, wr2", {"wr1 007800e000830089"}},
      {{0xee6210c0}, "wunpckehsh\twr1, wr2", {"wr1 000078e0ffff8389"}},
      {{0xee1210c3}, "wunpckihb\twr1, wr2, wr3", {"wr1 eb785ee0fe830489"}},
      {{0xee9210c3}, "wunpckihw\twr1, wr2, wr3", {"wr1 eb5efe0478e08389"}},
      {{0xee2210e0}, "wunpckelsb\twr1, wr2", {"wr1 ff86004bff97ffff"}},
      {{0xee8210e0}, "wunpckeluw\twr1, wr2", {"wr1 00000000864b97ff"}},
      {{0xee1210e3}, "wunpckilb\twr1, wr2, wr3", {"wr1 14865b4b8e9709ff"}},
      {{0xee5210e3}, "wunpckilh\twr1, wr2, wr3", {"wr1 145b864b8e0997ff"}},
      {{0xee9210e3}, "wunpckilw\twr1, wr2, wr3", {"wr1 145b8e09864b97ff"}},
      // Multiplies: low halves agree for both signs, high halves differ;
      // wmac adds to wr1 (z: to zero), wmadd sums the pair products.
      {{0xee021103}, "wmulul\twr1, wr2, wr3", {"wr1 0240fc2498a9c9f7"}},
      {{0xee121103}, "wmulum\twr1, wr2, wr3", {"wr1 6f2282830aad5454"}},
      {{0xee321103}, "wmulsm\twr1, wr2, wr3", {"wr1 f64200f6f6522e4c"}},
      {{0xee421103}, "wmacu\twr1, wr2, wr3", {"wr1 8dc026ef9c8c326c"}},
      {{0xee721103}, "wmacsz\twr1, wr2, wr3", {"wr1 000000001bd86104"}},
      {{0xee821103}, "wmaddu\twr1, wr2, wr3", {"wr1 f1a5fe645f0262a0"}},
      {{0xeea21103}, "wmadds\twr1, wr2, wr3", {"wr1 f738fe64249f62a0"}},
      {{0xee021163}, "wmaxub\twr1, wr2, wr3", {"wr1 ebe0fe89865b97ff"}},
      {{0xee721163}, "wminsh\twr1, wr2, wr3", {"wr1 eb5e8389864b8e09"}},
      {{0xeea21163}, "wmaxsw\twr1, wr2, wr3", {"wr1 78e08389145b8e09"}},
      // Adds and subtracts by lane size (the model wraps where the
      // saturating forms would clamp).
      {{0xee021183}, "waddb\twr1, wr2, wr3", {"wr1 633e818d9aa62508"}},
      {{0xee721183}, "waddhss\twr1, wr2, wr3", {"wr1 643e818d9aa62608"}},
      {{0xee821183}, "waddw\twr1, wr2, wr3", {"wr1 643f818d9aa72608"}},
      {{0xee0211a3}, "wsubb\twr1, wr2, wr3", {"wr1 8d82858572f009f6"}},
      {{0xee9211a3}, "wsubwus\twr1, wr2, wr3", {"wr1 8d81858571f009f6"}},
      {{0xee0211c0}, "waccb\twr1, wr2", {"wr1 00000000000004cb"}},
      {{0xee8211c0}, "waccw\twr1, wr2", {"wr1 00000000ff2c1b88"}},
      // Selector 0x1b reverses the halfwords.
      {{0xee1211eb}, "wshufh\twr1, wr2, #27", {"wr1 97ff864b838978e0"}},
      // Loads and stores: word and doubleword offsets scaled by 4,
      // writeback shown by r4.
      {{0xed941005}, "wldrb\twr1, [r4, #5]", {"wr1 00000000000000a6"}},
      {{0xedd41006}, "wldrh\twr1, [r4, #6]", {"wr1 000000000000b4ad"}},
      {{0xed941102}, "wldrw\twr1, [r4, #8]", {"wr1 00000000d0c9c2bb"}},
      {{0xedd41102}, "wldrd\twr1, [r4, #8]", {"wr1 ece5ded7d0c9c2bb"}},
      {{0xecb41005}, "wldrb\twr1, [r4], #5", {"wr1 0000000000000083", "r4 base+5"}},
      {{0xed341005}, "wldrb\twr1, [r4, #-5]!", {"wr1 0000000000000060", "r4 base-5"}},
      {{0xedf41102}, "wldrd\twr1, [r4, #8]!", {"wr1 ece5ded7d0c9c2bb", "r4 base+8"}},
      {{0xed841005}, "wstrb\twr1, [r4, #5]", {"mem base+5 68"}},
      {{0xedc41006}, "wstrh\twr1, [r4, #6]", {"mem base+6 68", "mem base+7 d1"}},
      {{0xed841102},
       "wstrw\twr1, [r4, #8]",
       {"mem base+8 68", "mem base+9 d1", "mem base+10 e3", "mem base+11 4b"}},
      {{0xed641102},
       "wstrd\twr1, [r4, #-8]!",
       {"r4 base-8", "mem base-8 68", "mem base-7 d1", "mem base-6 e3", "mem base-5 4b",
        "mem base-4 ef", "mem base-3 26", "mem base-2 c0", "mem base-1 8d"}},
      {{0xfd948101}, "wldrw\twcgr0, [r4, #4]", {"wcgr0 b4ada69f"}},
      {{0xfd148101}, "wldrw\twcgr0, [r4, #-4]", {"wcgr0 7c756e67"}},
      {{0xfd849101},
       "wstrw\twcgr1, [r4, #4]",
       {"mem base+4 08", "mem base+5 00", "mem base+6 00", "mem base+7 00"}},
      // Conditions: the flags are clear, so ne runs and eq does not.
      {{0x1e021183}, "waddbne\twr1, wr2, wr3", {"wr1 633e818d9aa62508"}},
      {{0x0e021183}, "waddbeq\twr1, wr2, wr3", {}},
  };
  return cases;
}

// iWMMXt2 rows, printed on the iwmmxt2 machine: the version 1 model
// rejects them all, so only their slots being free there is checked.
const std::vector<qemu_case> &version2_cases() {
  static const std::vector<qemu_case> cases = {
      {{0xfe421142}, "wsrah\twr1, wr2, #18", {"sigill"}},
      {{0xee421003}, "wavg4\twr1, wr2, wr3", {"sigill"}},
      {{0xee0210a3}, "wmiabb\twr1, wr2, wr3", {"sigill"}},
      {{0xee8210a3}, "wqmiabb\twr1, wr2, wr3", {"sigill"}},
      {{0xee021083}, "wmerge\twr1, wr2, wr3, #0", {"sigill"}},
      {{0xee121083}, "wqmulm\twr1, wr2, wr3", {"sigill"}},
      {{0xeec210c3}, "wmulwumr\twr1, wr2, wr3", {"sigill"}},
      {{0xeec210e3}, "wqmulwm\twr1, wr2, wr3", {"sigill"}},
      {{0xee921103}, "wmaddux\twr1, wr2, wr3", {"sigill"}},
      {{0xeed21103}, "wmulumr\twr1, wr2, wr3", {"sigill"}},
      {{0xee2211a3}, "waddbhusl\twr1, wr2, wr3", {"sigill"}},
      {{0xeea211a3}, "waddsubhx\twr1, wr2, wr3", {"sigill"}},
      {{0xeed211c3}, "wsubaddhx\twr1, wr2, wr3", {"sigill"}},
      {{0xee1211c3}, "wabsdiffb\twr1, wr2, wr3", {"sigill"}},
      {{0xee2211c0}, "wabsb\twr1, wr2", {"sigill"}},
      {{0xee821123}, "wmiawbb\twr1, wr2, wr3", {"sigill"}},
      {{0xeef21123}, "wmiawttn\twr1, wr2, wr3", {"sigill"}},
      {{0xeeb210c3}, "wmulwl\twr1, wr2, wr3", {"sigill"}},
      {{0xee12f190}, "torvscb\tpc", {"sigill"}},
      {{0xee92f190}, "torvscw\tpc", {"sigill"}},
  };
  return cases;
}

std::string print_word(uint64_t machine, uint32_t word) {
  armtest::context ctx(false, machine, true);
  ctx.words({word});
  return ctx.print(0);
}

TEST(ArmIwmmxtQemu, WordsPrintTheirTexts) {
  for (const qemu_case &c : version1_cases())
    EXPECT_EQ(print_word(kIwmmxt, c.words.back()), c.text) << std::hex << c.words.back();
  for (const qemu_case &c : version2_cases())
    EXPECT_EQ(print_word(kIwmmxt2, c.words.back()), c.text) << std::hex << c.words.back();
}

// The register a text writes: its first operand ("pc" for the flag forms,
// "mem" for stores, wr0 for the XScale accumulator).
std::string destination(const std::string &text) {
  if (text.rfind("wstr", 0) == 0) return "mem";
  const size_t tab = text.find('\t');
  const size_t end = text.find_first_of(", ", tab + 1);
  const std::string first = text.substr(tab + 1, end - tab - 1);
  return first == "acc0" ? "wr0" : first;
}

TEST(ArmIwmmxtQemu, QemuComputesWhatTheTextsSay) {
  if (!*QEMU_ARM) GTEST_SKIP() << "no qemu-arm was found at configure time";
  std::vector<armtest::iwmmxt_case> words;
  std::vector<const qemu_case *> cases;
  for (const auto *set : {&version1_cases(), &version2_cases()})
    for (const qemu_case &c : *set) {
      words.push_back(c.words);
      cases.push_back(&c);
    }
  testlib::scratch_dir dir("iwmmxt-qemu-");
  ASSERT_FALSE(dir.path().empty());
  const armtest::iwmmxt_run run =
      armtest::run_iwmmxt_cases(words, dir.path(), DISASM_ARM_SOURCE_DIR, QEMU_ARM);
  ASSERT_TRUE(run.ok) << run.error;
  for (size_t i = 0; i < cases.size(); ++i) {
    const qemu_case &c = *cases[i];
    std::vector<std::string> facts;
    for (const std::string &fact : run.facts[i])
      if (fact.rfind("wcasf ", 0) && fact.rfind("wcssf ", 0)) facts.push_back(fact);
    EXPECT_EQ(facts, c.facts) << c.text;
    // The text's destination is what changed: the flags for "pc", else
    // a fact names it (a condition that fails changes nothing).
    const std::string target = destination(c.text);
    if (facts.empty() || facts[0] == "sigill" || target == "pc") continue;
    bool named = false;
    for (const std::string &fact : facts) named |= fact.rfind(target + " ", 0) == 0;
    EXPECT_TRUE(named) << c.text << ": " << target << " did not change";
  }
}

}  // namespace
