// Differential runs of the ARM printer against llvm-objdump-19: code that
// clang-19 compiles for arm-none-eabi and thumbv7em-none-eabi (-O0/-O2,
// with and without hardware floating point), an assembled sweep of the
// table families, and random A32 and Thumb words with fixed seeds.  Both
// sides go through the one normaliser; units LLVM rejects or shows as data
// are not compared.  Each set prints its agreement figure and its first
// differences (address, word, LLVM's text | ours).  Three rules need
// the address or a comment and sit beside the comparison: LLVM's adr
// offset becomes our target address (A32: the add/sub of pc); our Thumb-32
// addw/subw of pc becomes adr of the address in its comment (LLVM's adr.w;
// LLVM keeps subw of #0 as it is); and LLVM's branch-future locations
// become our hexadecimal offsets from the instruction + 4.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/disasm-arm/arm-fixture.h"
#include "tests/disasm-arm/llvm-normalise.h"
#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

// Three parameterised suites each produce code bytes in their own way, get LLVM's reading of the
// same bytes from an object file, and pass both to compare, whose result report turns into a pass
// or failure. The raw bytes and the map from objdump_units meet only through the address, which
// serves as the offset into the byte image, so the disassembled section has to start at address 0.
// Our side prints from those bare bytes without any symbols, so the instruction set comes from the
// options and the machine number. A tool that fails to build its input stops the test, while an
// empty reference map shows up in report as zero units compared.
struct reference_unit {
  std::string text;
};

// Address -> text of every unit llvm-objdump shows.
std::map<uint64_t, reference_unit> objdump_units(const std::string& arguments) {
  std::string out;
  int status = 0;
  std::map<uint64_t, reference_unit> units;
  // An empty map is returned when the command cannot be run; nothing is then compared and the
  // check in report fails, so the set cannot pass silently.
  if (!testlib::shell_capture("llvm-objdump-19 " + arguments, out, status)) return units;
  // A unit line is an address, a colon, groups of two to eight hex digits each followed by a
  // space, a tab, and the text. Section headings and labels such as "00000000 <sum>:" do not fit,
  // because the colon must follow the digits directly.
  static const std::regex line("^\\s*([0-9a-f]+):\\s+(?:[0-9a-f]{2,8} )+\\s*\\t(.*)$");
  std::istringstream in(out);
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (std::regex_match(text, m, line))
      units[std::stoull(m[1].str(), nullptr, 16)] = {m[2].str()};
  }
  return units;
}

// A file that cannot be opened gives an empty vector; compare then skips every address as out of
// range and report fails on zero units.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// LLVM prints adr with the offset; ours prints the target address.
std::string llvm_adr_as_address(const std::string& normalised, uint64_t address, bool thumb) {
  // This expects text that is already normalised: one space after the mnemonic and a plain decimal
  // offset. In A32, "adreq r0, -8" becomes "subeq r0, pc, 8", with the sign moved into the
  // mnemonic.
  static const std::regex adr("^adr([a-z]*) (r[0-9]+|sp|lr|pc), (-?[0-9]+)$");
  std::smatch m;
  if (!std::regex_match(normalised, m, adr)) return normalised;
  const int64_t offset = std::stoll(m[3].str());
  // Reading pc gives the instruction's address plus 4 in Thumb, rounded down to a word for adr,
  // and plus 8 in A32. A Thumb adr at 6 with offset 8 has base 4 + 4 = 8 and target 16.
  const uint64_t base = thumb ? (address & ~uint64_t{3}) + 4 : address + 8;
  // A negative offset wraps in 64 bits and the mask brings the sum back into the 32-bit address
  // space: at address 0 in Thumb, offset -8 gives 4 - 8, which becomes 0xfffffffc.
  const uint64_t target = (base + uint64_t(offset)) & 0xffffffffu;
  if (thumb) return "adr" + m[1].str() + " " + m[2].str() + ", " + std::to_string(target);
  // A32 adr is an add or sub of pc.
  return std::string(offset < 0 ? "sub" : "add") + m[1].str() + " " + m[2].str() + ", pc, " +
         std::to_string(offset < 0 ? -offset : offset);
}

// Ours prints Thumb-32 addw/subw of pc with the address in a comment; LLVM
// prints adr.w, except for subw of #0.
std::string ours_pc_relative_as_adr(const std::string& text) {
  // The pattern needs the printer's raw output, with its tabs, the '#' and the trailing comment,
  // so this step has to run before normalising. "addw\tr0, pc, #8\t@ 0x10" becomes "adr\tr0,
  // 0x10".
  static const std::regex add("^(addw|subw)([a-z]*)\t(r[0-9]+|sp|lr|pc), pc, #([0-9]+)\t@ (0x[0-9a-f]+)$");
  std::smatch m;
  if (!std::regex_match(text, m, add) || (m[1] == "subw" && m[4] == "0")) return text;
  return "adr" + m[2].str() + "\t" + m[3].str() + ", " + m[5].str();
}

// LLVM prints the branch-future location (and bfcsel's else location) as
// an address; ours prints its offset from the instruction + 4 in hex.
std::string llvm_branch_future_as_offset(const std::string& normalised, uint64_t address) {
  // The first operand must be a number, which keeps bfc and bfi out, as theirs is a register. For
  // "bfl" the first alternative may match as "bf" with "l" in the second group; that does no harm
  // because the two groups are written back joined.
  static const std::regex bf("^(bf|bfl|bfx|bflx|bfcsel)([a-z]*) (-?[0-9]+)(, [^,]+)(, -?[0-9]+)?(.*)$");
  std::smatch m;
  if (!std::regex_match(normalised, m, bf)) return normalised;
  // At address 16 a location of 36 gives 36 - 16 - 4 = 16, printed as "10". A location before the
  // instruction + 4 wraps to 16 hex digits, which still fit the buffer.
  auto offset = [address](const std::string& number) {
    char text[24];
    std::snprintf(text, sizeof text, "%llx",
                  static_cast<unsigned long long>(std::stoll(number) - int64_t(address) - 4));
    return std::string(text);
  };
  std::string out = m[1].str() + m[2].str() + " " + offset(m[3].str()) + m[4].str();
  // The optional group includes its leading ", ", which substr(2) drops before the number is
  // parsed. At address 16, "bfcsel 36, 40, 48, eq" becomes "bfcsel 10, 40, 1c, eq"; the second
  // operand is left as it is.
  if (m[5].matched) out += ", " + offset(m[5].str().substr(2));
  return out + m[6].str();
}

// The percentage is agreed over compared. Units LLVM could not decode are counted in rejected
// only, so they neither raise nor lower it.
struct comparison {
  int agreed = 0;
  int compared = 0;
  int rejected = 0;
  std::vector<std::string> differences;
};

// Prints every unit LLVM decoded, in address order, and compares.
comparison compare(const std::vector<uint8_t>& bytes,
                   const std::map<uint64_t, reference_unit>& reference, bool thumb,
                   uint64_t machine = 0, const std::string& extra_options = "") {
  comparison result;
  // Machine 0 stands for "none given": the third argument is then false and the printer is not
  // told a machine. The first argument asks for little-endian code, which is the order of all the
  // byte images here.
  armtest::context ctx(false, machine, machine != 0);
  // The bytes arrive without mapping symbols, so without force-thumb they would be decoded as A32
  // unless the machine implies Thumb. Extra options are appended after a comma, as the option
  // parser expects.
  std::string options = thumb ? "force-thumb,reg-names-std" : "reg-names-std";
  if (!extra_options.empty()) options += "," + extra_options;
  ctx.options(options.c_str());
  ctx.bytes(bytes);
  for (const auto& [address, unit] : reference) {
    // Addresses past the end of the byte image have nothing for our printer to read and are left
    // out of every count.
    if (address >= bytes.size()) continue;
    if (unit.text.find("<unknown>") != std::string::npos) {
      ++result.rejected;
      continue;
    }
    // An empty text is harmless here, since index 0 of an empty string is the terminating null.
    if (unit.text[0] == '.') continue;  // data shown by mapping symbols
    const std::string printed = ctx.print(address);
    // The order of the steps differs by side. Our rewrite matches raw printer output and so comes
    // before normalise, while the two LLVM rewrites match normalised text and come after it.
    const std::string ours = armtest::normalise(thumb ? ours_pc_relative_as_adr(printed) : printed);
    const std::string theirs = llvm_branch_future_as_offset(
        llvm_adr_as_address(armtest::normalise(unit.text), address, thumb), address);
    ++result.compared;
    if (ours == theirs) {
      // Only the first 40 differences are kept, to bound the log; later ones still count as
      // compared and so lower the percentage.
      ++result.agreed;
    } else if (result.differences.size() < 40) {
      char line[64];
      uint32_t w = 0;
      // The word is assembled from the highest byte down, giving its little-endian value, with
      // zero for bytes past the end of the image.
      for (int k = 3; k >= 0; --k) w = w << 8 | (address + k < bytes.size() ? bytes[address + k] : 0);
      // Swapping the halves puts the first halfword on top, as Thumb encodings are written: bytes
      // 00 f0 02 f8 load as f802f000 and are shown as f000f802. For a 16-bit instruction the lower
      // half is whatever follows it.
      if (thumb) w = (w << 16) | (w >> 16);
      std::snprintf(line, sizeof line, "%08lx %08x ", static_cast<unsigned long>(address), w);
      result.differences.push_back(line + theirs + " | " + ours);
    }
  }
  return result;
}

void report(const std::string& set, const comparison& c, double minimum) {
  // The figure and the differences are printed for passing sets too, so a drop that stays above
  // the minimum is still visible in the log.
  std::printf("agreement %s: %d of %d (%.1f%%), %d rejected by LLVM\n", set.c_str(), c.agreed,
              c.compared, c.compared ? 100.0 * c.agreed / c.compared : 0.0, c.rejected);
  for (const std::string& d : c.differences) std::printf("  %s\n", d.c_str());
  // ASSERT leaves this function when nothing was compared, so the division in the next check never
  // has a zero divisor.
  ASSERT_GT(c.compared, 0) << set;
  EXPECT_GE(100.0 * c.agreed / c.compared, minimum) << set;
}

// The functions are external, so the optimiser has to keep them although nothing calls most of
// them. They range over 64-bit arithmetic, a dense switch, floating point, a 48-byte structure
// passed by value, which overflows the four argument registers, and restrict loops that a
// vectorising target can turn into vector code.
const char kProgram[] = R"(
#include <stdint.h>
struct node { struct node *next; int v; short s; signed char c; unsigned char u; };
int sum(struct node *n) {
  int s = 0;
  while (n) { s += n->v * 3 + n->s - n->c + n->u; n = n->next; }
  return s;
}
unsigned divide(unsigned a, unsigned b) { return b ? a / b + a % b : 0; }
long long mul64(long long a, long long b) { return a * b + (a >> 7) - (b << 3); }
int pick(int x) {
  switch (x) {
    case 0: return 5; case 1: return 9; case 2: return 13; case 3: return 2;
    case 4: return 77; case 5: return 1234; case 6: return -8; default: return -1;
  }
}
void copy(char *d, const char *s, int n) { for (int i = 0; i < n; i++) d[i] = s[i] ^ (i & 0xff); }
uint32_t bits(uint32_t x) {
  return ((x >> 3) & 0x1f) | (x << 29) | __builtin_clz(x | 1) | __builtin_bswap32(x);
}
int compare(int a, int b) { return a > b ? a - b : (a == b ? 7 : b & a); }
static int table[64];
int fill(int k) { for (int i = 0; i < 64; i++) table[i] = i * k + (table[(i + 1) & 63] >> 2); return table[k & 63]; }
uint64_t shifts(uint64_t a, unsigned n) { return (a << (n & 31)) ^ (a >> ((n + 3) & 31)); }
int saturate(int x) { return x > 255 ? 255 : x < 0 ? 0 : x; }
int64_t widen(int32_t a, int32_t b) { return (int64_t)a * b + a; }
float scale(float a, float b) { return a * b + 1.5f - a / (b + 2.0f); }
double mix(double a, int i) { return a / (double)i + (a < 0 ? -a : a); }
int to_int(float f) { return (int)f + (f > 3.25f); }
struct big { int a[12]; };
int pass(struct big b) { return b.a[0] + b.a[11]; }
int call(struct big *p) { return pass(*p) + compare(p->a[1], p->a[2]); }
void axpy(int *restrict a, const int *restrict b, int n) { for (int i = 0; i < n; i++) a[i] += b[i] * 3; }
void widen16(int *restrict a, const short *restrict b, int n) { for (int i = 0; i < n; i++) a[i] = b[i] << 2; }
float dot(const float *restrict a, const float *restrict b, int n) {
  float s = 0; for (int i = 0; i < n; i++) s += a[i] * b[i]; return s;
}
unsigned char clampb(const unsigned char *p, int n) { unsigned char m = 0; for (int i = 0; i < n; i++) m = p[i] > m ? p[i] : m; return m; }
)";

// The Advanced SIMD extensions LLVM decodes only when asked.
constexpr const char* kSimdExt = "+neon,+fullfp16,+fp16fml,+dotprod,+bf16,+i8mm,+v8.3a";

// The thumb flag must agree with the target in flags, because it alone decides whether our side is
// forced to Thumb. A machine of 0 means none is given to the printer, and minimum is the lowest
// agreement accepted, in percent.
struct compiled_set {
  const char* name;
  const char* flags;
  bool thumb;
  uint64_t machine = 0;
  double minimum = 99.0;
};

class CompiledCode : public ::testing::TestWithParam<compiled_set> {};

// The program is only compiled, not linked, so .text starts at 0 and an address in LLVM's listing
// is also an offset into the extracted bytes.
TEST_P(CompiledCode, AgreesWithLlvmObjdump) {
  const compiled_set& set = GetParam();
  testlib::scratch_dir dir("disasm-arm-");
  ASSERT_FALSE(dir.path().empty());
  // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
  // closed before the compiler opens it.
  std::ofstream(dir.file("program.c")) << kProgram;
  const std::string object = dir.file("program.o"), text = dir.file("program.text");
  std::string out;
  int status = 0;
  // The copy to a flat binary runs only if the compiler succeeds. The compiler's messages are
  // folded into out, which is shown when the status is not 0.
  ASSERT_TRUE(testlib::shell_capture(std::string("clang-19 ") + set.flags + " -c '" +
                                         dir.file("program.c") + "' -o '" + object +
                                         "' 2>&1 && llvm-objcopy-19 -O binary --only-section=.text '" +
                                         object + "' '" + text + "'",
                                     out, status));
  ASSERT_EQ(status, 0) << out;
  // LLVM reads the object, whose mapping symbols mark literal pools as data; those units come out
  // as directives and compare skips them.
  report(set.name,
         compare(read_file(text), objdump_units("-d '" + object + "'"), set.thumb, set.machine),
         set.minimum);
}

// The values are positional, so a row that sets its own minimum must also spell out the machine,
// as the MVE row does with 27 and 80.0.
const compiled_set kCompiledSets[] = {
    {"arm-none-eabi -O0", "--target=arm-none-eabi -O0", false},
    {"arm-none-eabi -O2", "--target=arm-none-eabi -O2", false},
    {"arm-none-eabi -O2 armv7-a hard float", "--target=arm-none-eabi -march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -O2", false},
    {"arm-none-eabi -O2 armv7-a Advanced SIMD", "--target=arm-none-eabi -march=armv7-a -mfpu=neon -mfloat-abi=hard -O2", false},
    {"thumbv7-a -O2 Advanced SIMD", "--target=armv7a-none-eabi -mthumb -mfpu=neon -mfloat-abi=hard -O2", true},
    {"thumbv7em-none-eabi -O0", "--target=thumbv7em-none-eabi -O0", true},
    {"thumbv7em-none-eabi -O2", "--target=thumbv7em-none-eabi -O2", true},
    {"thumbv7em-none-eabi -O2 hard float", "--target=thumbv7em-none-eabi -mfpu=fpv4-sp-d16 -mfloat-abi=hard -O2", true},
    {"thumbv8.1m.main -O0", "--target=thumbv8.1m.main-none-eabi -O0", true, 27},
    {"thumbv8.1m.main -O2", "--target=thumbv8.1m.main-none-eabi -O2", true, 27},
    {"thumbv8.1m.main -O2 MVE", "--target=thumbv8.1m.main-none-eabi -march=armv8.1-m.main+mve.fp+fp.dp -mfloat-abi=hard -O2", true, 27, 80.0},
};
// Each row becomes one test numbered by its position, from 0 to 10, so inserting a row in the
// middle renumbers the ones after it.
INSTANTIATE_TEST_SUITE_P(Arm, CompiledCode, ::testing::ValuesIn(kCompiledSets));

// The triple and attributes go to the assembler and to llvm-objdump alike, so that LLVM can decode
// what it has assembled. The options reach only our printer, where they are added to the standard
// ones.
struct assembled_set {
  const char* name;
  const char* source;  // in this folder
  const char* triple;
  const char* attributes;
  bool thumb;
  uint64_t machine = 0;
  const char* options = "";
};

class AssembledForms : public ::testing::TestWithParam<assembled_set> {};

TEST_P(AssembledForms, DisassembleBackAsLlvmDoes) {
  const assembled_set& set = GetParam();
  testlib::scratch_dir dir("disasm-arm-");
  ASSERT_FALSE(dir.path().empty());
  const std::string object = dir.file("forms.o"), text = dir.file("forms.text");
  std::string out;
  int status = 0;
  ASSERT_TRUE(testlib::shell_capture(
      std::string("llvm-mc-19 -triple=") + set.triple + " -mattr=" + set.attributes +
          " -filetype=obj '" + DISASM_ARM_SOURCE_DIR + "/" + set.source + "' -o '" + object +
          "' 2>&1 && llvm-objcopy-19 -O binary --only-section=.text '" + object + "' '" + text +
          "'",
      out, status));
  ASSERT_EQ(status, 0) << out;
  // The bar depends on the machine: a row that names one has to reach 85 percent, the others 98.
  report(set.name,
         compare(read_file(text),
                 objdump_units(std::string("-d --triple=") + set.triple + " --mattr=" +
                               set.attributes + " '" + object + "'"),
                 set.thumb, set.machine, set.options),
         set.machine ? 85.0 : 98.0);
}

// Some sources appear in more than one row, assembled once as A32 and again as Thumb. The last row
// has to enable CDE on both sides, through +cdecp0 for LLVM and coproc0=cde for our printer.
const assembled_set kAssembledSets[] = {
    {"assembled A32 forms", "a32-forms.s", "armv8a", "+crc,+virtualization,+trustzone,+vfp4,+neon,+crypto",
     false},
    {"assembled Thumb forms", "t32-forms.s", "thumbv7em", "+vfp4,+fp64", true},
    {"assembled MVE forms (Armv8.1-M Mainline machine)", "mve-forms.s", "thumbv8.1m.main",
     "+mve.fp", true, 27},
    {"assembled Advanced SIMD extension forms, A32", "simd-ext-forms.s", "armv8.6a", kSimdExt,
     false},
    {"assembled Advanced SIMD extension forms, Thumb", "simd-ext-forms.s", "thumbv8.6a", kSimdExt,
     true},
    {"assembled half-precision floating point, A32", "fp16-forms.s", "armv8.6a", kSimdExt, false},
    {"assembled half-precision floating point, Thumb", "fp16-forms.s", "thumbv8.6a", kSimdExt, true},
    {"assembled half-precision floating point (Armv8.1-M Mainline machine)", "fp16-forms.s",
     "thumbv8.1m.main", "+mve.fp", true, 27},
    {"assembled CDE forms (coprocessor 0)", "cde-forms.s", "thumbv8.1m.main",
     "+mve.fp,+cdecp0", true, 27, "coproc0=cde"},
};
INSTANTIATE_TEST_SUITE_P(Arm, AssembledForms, ::testing::ValuesIn(kAssembledSets));

// The minimum has no useful default, so each row states its own. Empty attributes leave --mattr
// off the command line altogether.
struct random_set {
  const char* name;
  bool thumb;
  bool simd;  // A32 words of the Advanced SIMD spaces, or Thumb words of the vector spaces
  const char* triple;
  uint32_t seed;
  double minimum;
  uint64_t machine = 0;
  const char* attributes = "";
};

class RandomWords : public ::testing::TestWithParam<random_set> {};

TEST_P(RandomWords, AgreeWithLlvmObjdump) {
  const random_set& set = GetParam();
  // The C++ standard fixes the output of mt19937 for a given seed, so a row tests the same words
  // with any library. Adding or removing a draw in the loop changes all the words after it.
  std::mt19937 random(set.seed);
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 4000; ++i) {
    uint32_t word = random();
    if (set.simd && set.thumb) {
      // 32-bit Thumb words of the coprocessor and vector spaces (MVE lives there).
      static const uint32_t tops[] = {0xec, 0xed, 0xee, 0xef, 0xfc, 0xfd, 0xfe, 0xff};
      // Only the top byte is replaced: 0x12345678 with 0xee gives 0xee345678. Every byte in the
      // table makes the first halfword a 32-bit prefix, so each word is one four-byte instruction.
      word = (word & 0x00ffffff) | tops[random() % 8] << 24;
      // Thumb stores the high halfword first, each half with its low byte first, so 0xee345678 is
      // laid out as 34 ee 78 56.
      const uint16_t halves[] = {uint16_t(word >> 16), uint16_t(word)};
      for (uint16_t h : halves) {
        bytes.push_back(uint8_t(h));
        bytes.push_back(uint8_t(h >> 8));
      }
    } else if (set.simd) {
      // A32 words are stored low byte first as a whole, unlike the Thumb pairs above: 0xf2345678
      // becomes 78 56 34 f2.
      static const uint32_t tops[] = {0xf2, 0xf3, 0xf4};
      word = (word & 0x00ffffff) | tops[random() % 3] << 24;
      for (int k = 0; k < 4; ++k) bytes.push_back(uint8_t(word >> (8 * k)));
    } else if (!set.thumb) {
      // Mostly unconditional-by-AL words, some of the 0xF space.
      if (random() % 8 != 0) word = (word & 0x0fffffff) | 0xe0000000;
      for (int k = 0; k < 4; ++k) bytes.push_back(uint8_t(word >> (8 * k)));
    } else {
      const uint16_t first = uint16_t(word);
      bytes.push_back(uint8_t(first));
      bytes.push_back(uint8_t(first >> 8));
      // First halfwords from 0xe800 up begin a 32-bit instruction and take the upper half of the
      // word as their second halfword; 0x1234f000 gives 00 f0 34 12. Below that the upper half is
      // dropped, so the next draw starts at an instruction boundary.
      if ((first & 0xf800) >= 0xe800) {
        bytes.push_back(uint8_t(word >> 16));
        bytes.push_back(uint8_t(word >> 24));
      }
    }
  }
  testlib::scratch_dir dir("disasm-arm-");
  ASSERT_FALSE(dir.path().empty());
  const std::string raw = dir.file("words.bin"), object = dir.file("words.o");
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             std::streamsize(bytes.size()));
  std::string out;
  int status = 0;
  // The tools need an object file, so the raw bytes are wrapped in one; they land in .data at
  // address 0, which keeps addresses equal to offsets in bytes.
  ASSERT_TRUE(testlib::shell_capture("llvm-objcopy-19 -I binary -O elf32-littlearm '" + raw +
                                         "' '" + object + "' 2>&1",
                                     out, status));
  ASSERT_EQ(status, 0) << out;
  // -D is needed because .data is not a code section and -d would pass over it. With no mapping
  // symbols in the object, the triple decides whether LLVM reads A32 or Thumb.
  report(set.name,
         compare(bytes,
                 objdump_units(std::string("-D --section=.data --triple=") + set.triple +
                               (*set.attributes ? std::string(" --mattr=") + set.attributes : "") +
                               " '" + object + "'"),
                 set.thumb, set.machine),
         set.minimum);
}

// Every row has its own seed, so no two rows repeat a word sequence. Rows that need attributes but
// no machine spell out the 0 to reach the later field.
const random_set kRandomSets[] = {
    {"random A32, armv8-a", false, false, "armv8a", 1, 97.0},
    {"random A32, armv7-a", false, false, "armv7a", 2, 97.0},
    {"random A32, armv8.6-a with its extensions", false, false, "armv8.6a", 9, 97.0, 0, kSimdExt},
    {"random Advanced SIMD, armv8-a", false, true, "armv8a", 5, 95.0},
    {"random Advanced SIMD, armv8.6-a with its extensions", false, true, "armv8.6a", 8, 95.0, 0,
     kSimdExt},
    {"random Thumb, thumbv8-a", true, false, "thumbv8a", 3, 95.0},
    {"random Thumb, thumbv7em", true, false, "thumbv7em", 4, 95.0},
    {"random Thumb, Armv8.1-M Mainline with MVE", true, false, "thumbv8.1m.main", 6, 97.0, 27,
     "+mve.fp"},
    {"random vector-space Thumb, Armv8.1-M Mainline with MVE", true, true, "thumbv8.1m.main", 7,
     95.0, 27, "+mve.fp"},
};
INSTANTIATE_TEST_SUITE_P(Arm, RandomWords, ::testing::ValuesIn(kRandomSets));

}  // namespace
