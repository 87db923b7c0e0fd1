// Differential tests of the SVE2.1 quadword and predicate-as-counter forms
// and the later SVE forms against llvm-objdump-19: an assembled sweep (each
// form's text with random operands, assembled by llvm-mc-19 and
// disassembled by both tools), every DUPM immediate (the "mov" preference),
// and random words of the SVE encoding space with a fixed seed.
#include <gtest/gtest.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "compare.h"
#include "random-words.h"
#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

using disasm_compare::result;

// Forms with operand slots: <za> <zb> <zc> a vector register, <za1> <za2>
// <za3> <zb1> the ones after, <ze> <ze1> an even vector and the next one,
// <g> a governing predicate (p0-p7), <p> <q> any predicate, <p1> the one
// after <p>, <pe> <pe1> an even predicate and the next one, <pn> a
// predicate-as-counter (pn8-pn15), <x> <y> a general register (x0-x30),
// <i1> <i2> <i3> <i4> an index of that many bits, <s4> a signed 4-bit
// number, <vl> 2 or 4, <sh> a shift 1-16, <m> a multiplier 1-16, <rot> a
// rotation.
const char* const kForms[] = {
    "ld1w {z<za>.q}, p<g>/z, [x<x>, #<s4>, mul vl]", "ld1w {z<za>.q}, p<g>/z, [x<x>, x<y>, lsl #2]",
    "ld1d {z<za>.q}, p<g>/z, [x<x>, #<s4>, mul vl]", "ld1d {z<za>.q}, p<g>/z, [x<x>, x<y>, lsl #3]",
    "st1w {z<za>.q}, p<g>, [x<x>, #<s4>, mul vl]", "st1w {z<za>.q}, p<g>, [x<x>, x<y>, lsl #2]",
    "st1d {z<za>.q}, p<g>, [x<x>, #<s4>, mul vl]", "st1d {z<za>.q}, p<g>, [x<x>, x<y>, lsl #3]",
    "ld2q {z<za>.q, z<za1>.q}, p<g>/z, [x<x>, #<s4>*2, mul vl]",
    "ld2q {z<za>.q, z<za1>.q}, p<g>/z, [x<x>, x<y>, lsl #4]",
    "ld3q {z<za>.q, z<za1>.q, z<za2>.q}, p<g>/z, [x<x>, #<s4>*3, mul vl]",
    "ld3q {z<za>.q, z<za1>.q, z<za2>.q}, p<g>/z, [x<x>, x<y>, lsl #4]",
    "ld4q {z<za>.q, z<za1>.q, z<za2>.q, z<za3>.q}, p<g>/z, [x<x>, #<s4>*4, mul vl]",
    "ld4q {z<za>.q, z<za1>.q, z<za2>.q, z<za3>.q}, p<g>/z, [x<x>, x<y>, lsl #4]",
    "st2q {z<za>.q, z<za1>.q}, p<g>, [x<x>, #<s4>*2, mul vl]",
    "st3q {z<za>.q, z<za1>.q, z<za2>.q}, p<g>, [x<x>, x<y>, lsl #4]",
    "st4q {z<za>.q, z<za1>.q, z<za2>.q, z<za3>.q}, p<g>, [x<x>, #<s4>*4, mul vl]",
    "ld1q {z<za>.q}, p<g>/z, [z<zb>.d, x<x>]", "ld1q {z<za>.q}, p<g>/z, [z<zb>.d]",
    "st1q {z<za>.q}, p<g>, [z<zb>.d, x<x>]",
    "addqv v<za>.16b, p<g>, z<zb>.b", "andqv v<za>.8h, p<g>, z<zb>.h", "eorqv v<za>.4s, p<g>, z<zb>.s",
    "orqv v<za>.2d, p<g>, z<zb>.d", "smaxqv v<za>.16b, p<g>, z<zb>.b", "uminqv v<za>.2d, p<g>, z<zb>.d",
    "faddqv v<za>.8h, p<g>, z<zb>.h", "fmaxnmqv v<za>.4s, p<g>, z<zb>.s", "fminqv v<za>.2d, p<g>, z<zb>.d",
    "dupq z<za>.b, z<zb>.b[<i4>]", "dupq z<za>.h, z<zb>.h[<i3>]", "dupq z<za>.s, z<zb>.s[<i2>]",
    "dupq z<za>.d, z<zb>.d[<i1>]", "extq z<za>.b, z<za>.b, z<zb>.b, #<i4>",
    "tblq z<za>.h, {z<zb>.h}, z<zc>.h", "tbxq z<za>.s, z<zb>.s, z<zc>.s", "zipq1 z<za>.b, z<zb>.b, z<zc>.b",
    "zipq2 z<za>.d, z<zb>.d, z<zc>.d", "uzpq1 z<za>.h, z<zb>.h, z<zc>.h", "uzpq2 z<za>.s, z<zb>.s, z<zc>.s",
    "pmov p<p>.b, z<za>", "pmov p<p>.h, z<za>[<i1>]", "pmov p<p>.s, z<za>[<i2>]", "pmov p<p>.d, z<za>[<i3>]",
    "pmov z<za>, p<p>.b", "pmov z<za>[<i1>], p<p>.h", "pmov z<za>[<i2>], p<p>.s", "pmov z<za>[<i3>], p<p>.d",
    "whilelo pn<pn>.b, x<x>, x<y>, vlx<vl>", "whilege pn<pn>.h, x<x>, x<y>, vlx<vl>",
    "whilehi pn<pn>.s, x<x>, x<y>, vlx<vl>", "whilele pn<pn>.d, x<x>, x<y>, vlx<vl>",
    "whilelt {p<pe>.b, p<pe1>.b}, x<x>, x<y>", "whilels {p<pe>.d, p<pe1>.d}, x<x>, x<y>",
    "whilegt {p<pe>.h, p<pe1>.h}, x<x>, x<y>", "whilehs {p<pe>.s, p<pe1>.s}, x<x>, x<y>",
    "whilerw p<p>.b, x<x>, x<y>", "whilewr p<p>.d, x<x>, x<y>",
    "ptrue pn<pn>.s", "pext p<p>.h, pn<pn>[<i2>]", "pext {p<p>.d, p<p1>.d}, pn<pn>[<i1>]",
    "cntp x<x>, pn<pn>.b, vlx<vl>",
    "fcmeq p<p>.h, p<g>/z, z<za>.h, #0.0", "fcmne p<p>.s, p<g>/z, z<za>.s, #0.0",
    "fcmge p<p>.d, p<g>/z, z<za>.d, #0.0", "fcmgt p<p>.h, p<g>/z, z<za>.h, #0.0",
    "fcmle p<p>.s, p<g>/z, z<za>.s, #0.0", "fcmlt p<p>.d, p<g>/z, z<za>.d, #0.0",
    "fcmla z<za>.h, z<zb>.h, z<i3>.h[<i2>], #<rot>", "fcmla z<za>.s, z<zb>.s, z<i4>.s[<i1>], #<rot>",
    "fcmla z<za>.d, p<g>/m, z<zb>.d, z<zc>.d, #<rot>",
    "sqadd z<za>.b, p<g>/m, z<za>.b, z<zb>.b", "uhsubr z<za>.h, p<g>/m, z<za>.h, z<zb>.h",
    "sqrshlr z<za>.s, p<g>/m, z<za>.s, z<zb>.s", "addp z<za>.d, p<g>/m, z<za>.d, z<zb>.d",
    "sadalp z<za>.d, p<g>/m, z<zb>.s", "sqneg z<za>.h, p<g>/m, z<zb>.h", "urecpe z<za>.s, p<g>/m, z<zb>.s",
    "fmaxnmp z<za>.h, p<g>/m, z<za>.h, z<zb>.h", "famin z<za>.d, p<g>/m, z<za>.d, z<zb>.d",
    "frintx z<za>.s, p<g>/m, z<zb>.s", "fsqrt z<za>.d, p<g>/m, z<zb>.d", "ftssel z<za>.h, z<zb>.h, z<zc>.h",
    "fexpa z<za>.s, z<zb>.s", "ftmad z<za>.d, z<za>.d, z<zb>.d, #<i3>",
    "fcadd z<za>.s, p<g>/m, z<za>.s, z<zb>.s, #270", "sqcadd z<za>.b, z<za>.b, z<zb>.b, #90",
    "cadd z<za>.h, z<za>.h, z<zb>.h, #270", "lsl z<za>.b, z<zb>.b, z<zc>.d",
    "asr z<za>.s, p<g>/m, z<za>.s, z<zb>.d", "clasta b<za>, p<g>, b<za>, z<zb>.b",
    "clastb z<za>.d, p<g>, z<za>.d, z<zb>.d", "clasta w<x>, p<g>, w<x>, z<zb>.h",
    "lastb s<za>, p<g>, z<zb>.s", "mov z<za>.h, p<g>/m, h<zb>", "mov z<za>.d, p<g>/m, x<x>",
    "revh z<za>.d, p<g>/m, z<zb>.d", "revd z<za>.q, p<g>/m, z<zb>.q", "rbit z<za>.b, p<g>/m, z<zb>.b",
    "splice z<za>.s, p<g>, {z<zb>.s, z<zb1>.s}", "trn2 z<za>.q, z<zb>.q, z<zc>.q",
    "sqincb x<x>, w<x>, vl<vl>, mul #<m>", "uqdech w<x>, all, mul #<m>", "sqdecd x<x>, pow2",
    "uqincw z<za>.s, mul3, mul #<m>", "addsvl x<x>, x<y>, #<s4>", "rdsvl x<x>, #<s4>",
    "eortb z<za>.s, z<zb>.s, z<zc>.s", "uabalt z<za>.d, z<zb>.s, z<zc>.s", "sbclb z<za>.s, z<zb>.s, z<zc>.s",
    "xar z<za>.h, z<za>.h, z<zb>.h, #<sh>", "brkpas p<p>.b, p<q>/z, p<pe>.b, p<pe1>.b",
    "smmla z<za>.s, z<zb>.b, z<zc>.b", "fmmla z<za>.d, z<zb>.d, z<zc>.d", "usdot z<za>.s, z<zb>.b, z<i3>.b[<i2>]",
    "sdot z<za>.s, z<zb>.h, z<zc>.h", "udot z<za>.s, z<zb>.h, z<i3>.h[<i2>]",
    "fdot z<za>.s, z<zb>.h, z<i3>.h[<i2>]", "bfmlslt z<za>.s, z<zb>.h, z<i3>.h[<i3>]",
    "bfadd z<za>.h, p<g>/m, z<za>.h, z<zb>.h", "bfmla z<za>.h, z<zb>.h, z<i3>.h[<i3>]",
    "bfmls z<za>.h, p<g>/m, z<zb>.h, z<zc>.h", "bfclamp z<za>.h, z<zb>.h, z<zc>.h",
    "fdot z<za>.h, z<zb>.b, z<i3>.b[<i3>]", "fmlalt z<za>.h, z<zb>.b, z<i3>.b[<i4>]",
    "fmlalltb z<za>.s, z<zb>.b, z<i3>.b[<i4>]", "fmlallbt z<za>.s, z<zb>.b, z<zc>.b",
    "fcvtnb z<za>.b, {z<ze>.s, z<ze1>.s}", "bf2cvtlt z<za>.h, z<zb>.b",
    "sqrshrn z<za>.h, {z<ze>.s, z<ze1>.s}, #<sh>", "uqcvtn z<za>.h, {z<ze>.s, z<ze1>.s}",
    "luti2 z<za>.h, {z<zb>.h}, z<zc>[<i3>]", "luti4 z<za>.b, {z<zb>.b}, z<zc>[<i1>]",
    "luti4 z<za>.h, {z<zb>.h, z<zb1>.h}, z<zc>[<i2>]",
    "addpt z<za>.d, p<g>/m, z<za>.d, z<zb>.d", "madpt z<za>.d, z<zb>.d, z<zc>.d",
    "fmul z<za>.s, p<g>/m, z<za>.s, #2.0", "fmaxnm z<za>.h, p<g>/m, z<za>.h, #0.0",
    "fsubr z<za>.d, p<g>/m, z<za>.d, #0.5", "frsqrte z<za>.h, z<zb>.h",
    "brkns p<p>.b, p<q>/z, p<pe>.b, p<p>.b", "sqincp x<x>, p<p>.h, w<x>", "uqdecp w<x>, p<p>.d",
    "incp z<za>.s, p<p>.s", "ctermne w<x>, w<y>", "rev p<p>.s, p<q>.s", "insr z<za>.b, b<zb>",
    "rdffrs p<p>.b, p<q>/z", "punpkhi p<p>.h, p<q>.b", "ldff1h {z<za>.s}, p<g>/z, [x<x>]",
    "ldff1d {z<za>.d}, p<g>/z, [x<x>, x<y>, lsl #3]",
    "and z<za>.s, z<za>.s, #0xff00ff00", "eor z<za>.d, z<za>.d, #0x3fffffffffff",
    "mov z<za>.s, #-23296", "dupm z<za>.h, #0xffc0", "mov z<za>.d, #0xf800001fffffffff",
};

// The slot values are drawn before the form is read, including those the form does not name, so
// how far the generator moves does not depend on the form's text. Rewording one form keeps the
// operands of the later ones; adding or removing a form changes them.
std::string fill(const std::string& form, std::mt19937& gen) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
  // These are drawn ahead of the table because other slots are derived from them. Doubling keeps
  // ze and pe even and at most 30 and 14, so ze + 1 and pe + 1 stay within z31 and p15 without
  // wrapping.
  const int za = pick(0, 31), zb = pick(0, 31), ze = 2 * pick(0, 15), p = pick(0, 15),
            pe = 2 * pick(0, 7);
  // A slot named twice in a form gets one number, which the destructive forms need: "addp z<za>.d,
  // p<g>/m, z<za>.d, z<zb>.d" is valid only when both za are the same. Consecutive registers wrap
  // around, so za = 31 gives za1 = 0 and za2 = 1, and p = 15 gives p1 = 0. A braced list is
  // evaluated from left to right, so reordering the entries changes which draw goes to which slot.
  const std::map<std::string, int> slots = {
      {"za", za},           {"za1", (za + 1) % 32}, {"za2", (za + 2) % 32}, {"za3", (za + 3) % 32},
      {"zb", zb},           {"zb1", (zb + 1) % 32}, {"zc", pick(0, 31)},    {"ze", ze},
      {"ze1", ze + 1},      {"g", pick(0, 7)},      {"p", p},               {"p1", (p + 1) % 16},   {"q", pick(0, 15)},
      {"pe", pe},           {"pe1", pe + 1},        {"pn", pick(8, 15)},    {"x", pick(0, 30)},
      {"y", pick(0, 30)},   {"i1", pick(0, 1)},     {"i2", pick(0, 3)},     {"i3", pick(0, 7)},
      {"i4", pick(0, 15)},  {"s4", pick(-8, 7)},    {"vl", 2 * pick(1, 2)}, {"sh", pick(1, 16)},
      {"m", pick(1, 16)},   {"rot", 90 * pick(0, 3)},
  };
  std::string out;
  for (size_t i = 0; i < form.size(); ++i) {
    // For "z<za>.q" at i = 1 the closing bracket is at end = 4, and the slot name is the two
    // characters from position 2.
    const size_t end = form.find('>', i);
    if (form[i] == '<' && end != std::string::npos) {
      const auto it = slots.find(form.substr(i + 1, end - i - 1));
      if (it != slots.end()) {
        out += std::to_string(it->second);
        // The loop's own increment then steps past the '>'.
        i = end;
        continue;
      }
    }
    // Ordinary characters land here, and so does the '<' of a name that is not in the table: a
    // misspelt slot stays in the text with its brackets, where the assembler gets to see it.
    out += form[i];
  }
  return out;
}

// "<a>*<b>" in an immediate is multiplied out here (llvm-mc takes no
// expression in a "mul vl" offset).
std::string multiply_out(std::string text) {
  // Each pass replaces one star with a number, so the loop ends when no star is left. It expects
  // digits right before the star and a single digit right after it, as the forms have with *2, *3
  // and *4; std::stoi throws if no number stands before the star.
  for (size_t star; (star = text.find('*')) != std::string::npos;) {
    size_t begin = star;
    // Walks back over the digits and the minus sign, so for "#-8*4, mul vl" it stops after the '#'
    // and begin points at "-8".
    while (begin > 0 && (std::isdigit(static_cast<unsigned char>(text[begin - 1])) || text[begin - 1] == '-'))
      --begin;
    // The right-hand factor is read as one character: "-8*4" gives -8 * 4 = -32. A factor of two
    // digits would lose its second digit here and leave it behind in the text.
    const int product = std::stoi(text.substr(begin, star - begin)) * (text[star + 1] - '0');
    // The replaced range covers the left number, the star and the one digit after it, so "#-8*4,
    // mul vl" becomes "#-32, mul vl".
    text.replace(begin, star + 2 - begin, std::to_string(product));
  }
  return text;
}

// The tests call this ahead of their count checks, so the totals and the example mismatches are
// printed on a passing run as well as on a failing one. Words undefined to both tools are not
// shown here; the assembled sweep checks that count itself.
void report(const char* what, const result& r) {
  std::printf("%s: compared %" PRIu64 " agreed %" PRIu64 ", only ours undefined %" PRIu64
              ", only llvm undefined %" PRIu64 "\n",
              what, r.compared, r.agreed, r.only_we_undefined, r.only_llvm_undefined);
  for (const auto& e : r.examples) std::printf("  %s\n", e.c_str());
}

// Goes from text to words and back: the filled forms are written to one source file, llvm-mc turns
// it into an object, and both disassemblers are compared on that object. A failure before the
// comparison stops the test, since the later steps need the file of the step before.
TEST(SveDisasmDiff, AssembledSweepOfLaterForms) {
  testlib::scratch_dir dir("disasm-sve21");
  ASSERT_FALSE(dir.path().empty());
  // The seed makes runs repeatable. The results of std::uniform_int_distribution are left to the
  // standard library, though, so another library may draw other operands from the same seed.
  std::mt19937 gen(2026);
  std::string source;
  size_t lines = 0;
  // Six draws for a form give its fields different values. The line count is raised together with
  // the inner loop, so it equals the number of instructions in the source, one to a line.
  for (const char* form : kForms)
    for (int k = 0; k < 6; ++k, ++lines) source += multiply_out(fill(form, gen)) + "\n";
  const std::string src = dir.file("forms.s"), obj = dir.file("forms.o");
  FILE* f = std::fopen(src.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(source.c_str(), f);
  // Closing flushes the buffered text, so it has to come before llvm-mc reads the file.
  std::fclose(f);
  // The forms come from many extensions, so all features are turned on; without that the assembler
  // would reject those outside the base set. One rejected line fails the whole build, and its
  // message is shown through built.err.
  const auto built =
      testlib::run_process(LLVM_MC, {"-triple=aarch64", "-mattr=+all", "-filetype=obj", src, "-o", obj});
  ASSERT_EQ(built.status, 0) << built.err;
  result r;
  std::string error;
  ASSERT_TRUE(disasm_compare::compare_file(obj, &r, 10, &error)) << error;
  report("assembled later SVE forms", r);
  // Ties the comparison to the source: one word for each line written. Without it the next check
  // would also pass when nothing had been compared, with 0 equal to 0.
  EXPECT_EQ(r.compared, lines);
  EXPECT_EQ(r.agreed, r.compared);
  // Both tools calling a word undefined can count as agreement, as it does for the invalid DUPM
  // immediates below. Here the words come from the assembler, so that kind of agreement is ruled
  // out.
  EXPECT_EQ(r.both_undefined, 0u);
}

// Every bit-mask immediate of DUPM: the words whose immediate DUP could
// also make print as "dupm", the others as "mov"; invalid immediates are
// undefined for both.
TEST(SveDisasmDiff, EveryDupmImmediate) {
  std::vector<uint32_t> words;
  // The 13-bit immediate sits in bits 17:5 and the destination register in bits 4:0. The register
  // cycles with the immediate, which varies it without making the sweep longer: imm13 = 33 gives
  // 0x05c00000 | 0x420 | 1 = 0x05c00421, with z1 as the destination.
  for (uint32_t imm13 = 0; imm13 < 8192; ++imm13) words.push_back(0x05c00000u | imm13 << 5 | (imm13 % 32));
  result r;
  std::string error;
  ASSERT_TRUE(disasm_compare::compare_words(words, &r, 10, &error)) << error;
  report("dupm immediates", r);
  EXPECT_EQ(r.compared, words.size());
  // The sweep is exhaustive, so there is no tolerance here: one immediate printed differently
  // fails the test.
  EXPECT_EQ(r.agreed, r.compared);
}

// Random words of the SVE encoding space (bits 28:25 = 0010).
TEST(SveDisasmDiff, RandomSveWordsFixedSeed) {
  // The output of this engine is fixed by the standard and no distribution is used on it, so the
  // words are the same with any standard library.
  std::mt19937_64 gen(20261226);
  std::vector<uint32_t> words(100000);
  // The low 32 bits of the draw are kept, bits 28:25 are cleared, and then 0010 is put there. For
  // example 0xffffffff becomes 0xe1ffffff and then 0xe5ffffff. Clearing has to come first, as the
  // OR alone would leave other set bits of the field standing.
  for (auto& w : words) w = (uint32_t(gen()) & ~(0xfu << 25)) | 2u << 25;
  result r;
  std::string error;
  ASSERT_TRUE(disasm_compare::compare_words(words, &r, 10, &error)) << error;
  report("random SVE words", r);
  EXPECT_EQ(r.compared, words.size());
  // Over 100000 words this allows at most 10 disagreements.
  EXPECT_GE(double(r.agreed) / double(r.compared), 0.9999);
  // Holds even within that tolerance: a word that llvm-objdump calls undefined may not be given a
  // meaning by the disassembler under test.
  EXPECT_EQ(r.only_llvm_undefined, 0u);
}

}  // namespace
