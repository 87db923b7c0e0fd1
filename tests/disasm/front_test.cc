// Front end and printing driver of the AArch64 disassembler: printer
// selection, the accept-symbol rule, option texts, mapping symbols and
// data units, instruction facts and the styled pieces of a line.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disasm/aarch64-opc.h"
#include "disasm/disassemble.h"
#include "objfile/elf/elf-internal.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"
#include "objfile/qel-target.h"
#include "printer-fixture.h"
#include "support/alloc.h"
#include "support/object-stack.h"

namespace {

using disasm_test::context;
using disasm_test::le_words;

// Options and the feature set outlive a single print call, so a test that prints would otherwise
// depend on the tests run before it. Clearing before and after also protects tests that don't use
// this fixture.
class PrinterTest : public ::testing::Test {
 protected:
  void SetUp() override { aarch64_disassembler_reset_state(); }
  void TearDown() override { aarch64_disassembler_reset_state(); }
};

// Different second and third arguments still give the same printer, while an architecture number
// without a printer gives null, not a default.
TEST(DisasmSelect, ArchitecturesAndPrinters) {
  EXPECT_EQ(disassembler_select(ARCH_AARCH64_NUMBER, true, 7, nullptr), aarch64_disassemble_one);
  EXPECT_EQ(disassembler_select(ARCH_AARCH64_NUMBER, false, 0, nullptr), aarch64_disassemble_one);
  for (uint32_t arch : {0u, 1u, 31u, 78u, 80u, 1000u})
    EXPECT_EQ(disassembler_select(arch, false, 0, nullptr), nullptr) << arch;
}

TEST(DisasmSelect, AArch64AcceptSymbolRule) {
  disassemble_info info;
  disassemble_info_init(&info, nullptr, disasm_test::collect_text, disasm_test::collect_styled);
  info.architecture = ARCH_AARCH64_NUMBER;
  disassembler_target_setup(&info);
  ASSERT_EQ(info.accept_symbol, aarch64_accept_symbol);
  // A name is refused when it is $x or $d, alone or followed by a dot. Any other third character
  // makes it an ordinary symbol, so $x.foo is refused and $xa accepted.
  const struct {
    const char* name;
    bool accepted;
  } cases[] = {
      {"$x", false},   {"$d", false},     {"$x.foo", false}, {"$d.1", false},
      {"$xa", true},   {"$dx", true},     {"main", true},    {"$a", true},
      {"x$", true},    {"", true},
  };
  for (const auto& c : cases) {
    asymbol s{};
    s.name = c.name;
    EXPECT_EQ(info.accept_symbol(&s, &info), c.accepted) << c.name;
  }
  // Value initialisation leaves the name null, which is refused, unlike the empty name in the
  // table above.
  asymbol unnamed{};
  EXPECT_FALSE(info.accept_symbol(&unnamed, &info));
  EXPECT_FALSE(info.accept_symbol(nullptr, &info));
}

// Records the options handed to the callback. reject_at is the zero-based index of the call that
// returns false; the default -1 matches no call, so the walk runs to the end.
struct walk {
  std::vector<std::string> seen;
  int reject_at = -1;
};

bool record_option(const char* option, void* data) {
  auto* w = static_cast<walk*>(data);
  w->seen.push_back(option);
  // The option has just been stored, so its index is size minus one. With reject_at 1 the second
  // call returns false, and the third option must never arrive.
  return int(w->seen.size()) - 1 != w->reject_at;
}

TEST(DisasmOptions, EachWalksACopyOfTheText) {
  disassemble_info info;
  disassemble_info_init(&info, nullptr, disasm_test::collect_text, disasm_test::collect_styled);
  walk w;
  EXPECT_TRUE(disassembler_options_each(&info, record_option, &w));
  EXPECT_TRUE(w.seen.empty());

  // A literal lives in read-only memory: writing a terminator into it
  // would fault, and the caller's text must come back unchanged.
  info.options = "no-aliases,notes,annotate";
  // The assignment also puts reject_at back to -1, so the index has to be set after it.
  w = {};
  w.reject_at = 1;
  EXPECT_FALSE(disassembler_options_each(&info, record_option, &w));
  EXPECT_EQ(w.seen, (std::vector<std::string>{"no-aliases", "notes"}));
  EXPECT_STREQ(info.options, "no-aliases,notes,annotate");

  // Empty fields are handed on too: two commas in a row and a trailing one give four options, two
  // of them empty. Dropping them is the job of disassembler_options_normalise.
  info.options = "a,,b,";
  w = {};
  EXPECT_TRUE(disassembler_options_each(&info, record_option, &w));
  EXPECT_EQ(w.seen, (std::vector<std::string>{"a", "", "b", ""}));
}

// Runs of commas and white space, however mixed, shrink to one comma and vanish at both ends. Text
// with nothing else in it gives null, not an empty string.
TEST(DisasmOptions, Normalise) {
  const struct {
    const char* in;
    const char* out;  // nullptr: none
  } cases[] = {
      {",,no-aliases  ,, notes\t \n annotate,\t", "no-aliases,notes,annotate"},
      {"a b", "a,b"},
      {"plain", "plain"},
      {" ,\t,\n ", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    // The function takes a writable char pointer, so each case gets its own copy of the literal.
    // The copy must live until the result has been compared, as the result may point into it.
    std::string buf = c.in;
    char* r = disassembler_options_normalise(buf.data());
    if (c.out == nullptr)
      EXPECT_EQ(r, nullptr) << c.in;
    else
      EXPECT_STREQ(r, c.out) << c.in;
  }
  EXPECT_EQ(disassembler_options_normalise(nullptr), nullptr);
}

TEST(DisasmOptions, UsageText) {
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  disassembler_usage(f);
  // open_memstream guarantees text and size only after a flush or close, so the stream is closed
  // before they are read. The buffer then belongs to the caller, hence the free.
  std::fclose(f);
  const std::string s(text, size);
  std::free(text);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(s.rfind("\nThe following AARCH64 specific disassembler options are supported", 0), 0u);
  EXPECT_NE(s.find("\n  no-aliases         Don't print instruction aliases.\n"), std::string::npos);
  const size_t aarch64_end =
      s.find("\n  no-annotate       Do not display symbol names for undefined instructions.\n\n");
  ASSERT_NE(aarch64_end, std::string::npos);
  // The ARM option help follows the AArch64 one.
  const size_t arm = s.find("\nThe following ARM specific disassembler options are supported for use with\n"
                            "the -M switch:\n");
  ASSERT_NE(arm, std::string::npos);
  EXPECT_GT(arm, aarch64_end);
  EXPECT_NE(s.find("  reg-names-std", arm), std::string::npos);
}

TEST(DisasmStyles, PiecesLiveInTheObjectStack) {
  object_stack stack;
  object_stack_begin(&stack, 0, 0, malloc_or_exit, std::free);
  aarch64_styler styler{aarch64_apply_style, &stack};
  // Turns ordinary variadic arguments into the va_list that the apply callback takes.
  auto piece = [&](disassembler_style style, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const char* p = styler.apply(&styler, style, format, ap);
    va_end(ap);
    return p;
  };
  const char* reg = piece(style_register, "%s", "x0");
  const char* imm = piece(style_immediate, "#%d", 42);
  // An octal escape takes at most three digits, so "\0024\002" is byte 2, the character 4, byte 2.
  // That marker opens the register style, 5 opens the immediate style, and a marker with 0 closes
  // each piece.
  EXPECT_STREQ(reg, "\0024\002x0\0020\002");
  EXPECT_STREQ(imm, "\0025\002#42\0020\002");
  // Both pieces are checked after the second was made: an operand may need several at once, so a
  // later one must not overwrite an earlier one.
  EXPECT_TRUE(object_stack_contains(&stack, reg));
  EXPECT_TRUE(object_stack_contains(&stack, imm));
  EXPECT_NE(reg, imm);
  // Every marker is three characters.
  for (int s = 0; s < 16; ++s) EXPECT_EQ(std::strlen(get_style_text(disassembler_style(s))), 3u);
  object_stack_free_to(&stack, nullptr);
}

// Global because the report handler gets only a format and its arguments, with no pointer for the
// caller's own data.
std::vector<std::string> reports;
void keep_report(const char* format, va_list args) {
  char buf[256];
  std::vsnprintf(buf, sizeof buf, format, args);
  reports.push_back(buf);
}

TEST_F(PrinterTest, OptionsApplyOnceAndPersist) {
  const uint32_t sxtw = 0x93407c00;  // SBFM X0, X0, #0, #31
  context c(le_words({sxtw}));
  c.info.options = "no-aliases,notes";
  c.print(0);
  EXPECT_EQ(c.out.text, "sbfm\tx0, x0, #0, #31");
  // The printer clears the option text once it has applied it. The setting itself stays behind,
  // which is why the next context, given no options, still prints sbfm instead of the alias sxtw.
  EXPECT_EQ(c.info.options, nullptr);
  context later(le_words({sxtw}));
  later.print(0);
  EXPECT_EQ(later.out.text, "sbfm\tx0, x0, #0, #31");

  // An unknown option is reported but doesn't stop the rest: aliases is still applied and undoes
  // the earlier no-aliases. The former handler is put back before the checks.
  reports.clear();
  const qel_report_handler previous = qel_set_report_handler(keep_report);
  context third(le_words({sxtw}));
  third.info.options = "bogus,aliases";
  third.print(0);
  qel_set_report_handler(previous);
  EXPECT_EQ(reports, (std::vector<std::string>{"unrecognised disassembler option: bogus"}));
  EXPECT_EQ(third.out.text, "sxtw\tx0, w0");
}

TEST_F(PrinterTest, UndefinedWordStyles) {
  context c(le_words({0xffffffff, 0x00000000}));
  EXPECT_EQ(c.print(0), 4);
  ASSERT_EQ(c.out.pieces.size(), 3u);
  EXPECT_EQ(c.out.pieces[0], std::make_pair(style_directive, std::string(".inst\t")));
  EXPECT_EQ(c.out.pieces[1], std::make_pair(style_immediate, std::string("0xffffffff")));
  EXPECT_EQ(c.out.pieces[2], std::make_pair(style_comment_start, std::string(" ; undefined")));
  EXPECT_EQ(c.info.insn_kind, uint32_t(insn_kind_none));
  // The all-zero word is a real instruction, udf #0, so it doesn't take the .inst path of the word
  // before it.
  c.print(4);
  EXPECT_EQ(c.out.text, "udf\t#0");
}

TEST_F(PrinterTest, StyledPiecesOfAnInstruction) {
  context c(le_words({0xf9400420}));  // ldr x0, [x1, #8]
  c.print(0);
  // Neighbouring pieces of the same style are not merged: the comma and the bracket arrive as two
  // text pieces.
  std::vector<std::pair<disassembler_style, std::string>> want = {
      {style_mnemonic, "ldr"}, {style_text, "\t"},     {style_register, "x0"},
      {style_text, ", "},      {style_text, "["},      {style_register, "x1"},
      {style_text, ", "},      {style_immediate, "#8"}, {style_text, "]"},
  };
  EXPECT_EQ(c.out.pieces, want);
}

TEST_F(PrinterTest, InstructionKindAndTarget) {
  // Targets are the address plus the signed offset field times four. For bl the field is 0x10, so
  // from 0x1000 the target is 0x1000 + 0x40 = 0x1040.
  const struct {
    uint32_t word;
    uint32_t kind;
    qel_vma target;
  } cases[] = {
      {0x54000040, insn_kind_cond_branch, 0x1008},  // b.eq .+8
      {0x94000010, insn_kind_call, 0x1040},         // bl .+0x40
      {0xb4000060, insn_kind_cond_branch, 0x100c},  // cbz x0, .+12
      {0x36080040, insn_kind_cond_branch, 0x1008},  // tbz w0, #1, .+8
  };
  for (const auto& k : cases) {
    context c(le_words({k.word}), 0x1000);
    // A planted value shows who writes the field: branches must replace it, while the plain add
    // further down must leave it alone.
    c.info.insn_kind = 77;
    c.print(0x1000);
    EXPECT_EQ(c.info.insn_kind, k.kind) << std::hex << k.word;
    EXPECT_EQ(c.info.target, k.target) << std::hex << k.word;
    EXPECT_TRUE(c.info.insn_facts_valid);
  }
  context add(le_words({0x91000420}), 0x1000);
  add.info.insn_kind = 77;
  add.print(0x1000);
  EXPECT_EQ(add.info.insn_kind, 77u);
  // With a relocation the target is computed from address 0.
  context rel(le_words({0x94000010}), 0x1000);
  rel.info.flags = DISASM_INSN_HAS_RELOC;
  rel.print(0x1000);
  EXPECT_EQ(rel.info.target, 0x40u);
}

// The top bit of the word is also the high bit of the tested bit number, and it picks the register
// width: bits 0 to 31 print a w register, 32 to 63 an x register.
TEST_F(PrinterTest, TestBranchRegisterWidth) {
  EXPECT_EQ(disasm_test::text_of(0x36f80040), "tbz\tw0, #31, 0x00001008");
  EXPECT_EQ(disasm_test::text_of(0xb6000040), "tbz\tx0, #32, 0x00001008");
}

TEST_F(PrinterTest, ReadErrorReportsAndReturnsMinusOne) {
  // The buffer covers 0x100 to 0x103, so a four-byte read at 0x102 runs two bytes past its end.
  // The message goes out through the normal text callback.
  context c(le_words({0xd503201f}), 0x100);
  EXPECT_EQ(c.print(0x102), -1);
  EXPECT_EQ(c.out.text, "Address 0x102 is out of bounds.\n");
}

// A file record of ELF flavour owning one section and its symbols.
struct elf_fixture {
  qel_target_vector vector{};
  qel file{};
  asection section{};
  std::vector<elf_symbol_record> records;
  std::vector<asymbol*> sorted;

  // Symbol values are offsets into the section, so a value of 2 means address 0x2002. Nothing is
  // sorted here: symbols must be passed in address order.
  elf_fixture(bool code, std::initializer_list<std::pair<const char*, qel_vma>> symbols) {
    vector.flavour = FLAVOUR_ELF;
    file.target = &vector;
    section.owner = &file;
    section.vma = 0x2000;
    section.flags = code ? flagword(SECTION_CODE) : flagword(0);
    // Sized once, before any address is taken, because sorted keeps pointers into this vector and
    // growth would leave them dangling.
    records.resize(symbols.size());
    size_t i = 0;
    for (const auto& s : symbols) {
      records[i].symbol.owner = &file;
      records[i].symbol.name = s.first;
      records[i].symbol.value = s.second;
      records[i].symbol.section = &section;
      ++i;
    }
    for (auto& r : records) sorted.push_back(&r.symbol);
  }
  // Lends pointers only, so the fixture must outlive every print made with this info.
  void attach(disassemble_info& info) {
    info.section = &section;
    info.sorted_symbols = sorted.empty() ? nullptr : sorted.data();
    info.sorted_symbol_count = int32_t(sorted.size());
  }
};

TEST_F(PrinterTest, DataSectionWithoutSymbolsPrintsWords) {
  elf_fixture f(false, {});
  context c(le_words({0x11223344, 0xd503201f}), 0x2000);
  f.attach(c.info);
  EXPECT_EQ(c.print(0x2000), 4);
  EXPECT_EQ(c.out.text, ".word\t0x11223344");
  // The bytes in memory are 44 33 22 11; read with the most significant byte first they give
  // 0x44332211.
  c.info.byte_order = 0;  // a big-endian file shows its data that way
  c.print(0x2000);
  EXPECT_EQ(c.out.text, ".word\t0x44332211");
  // The flag forces decoding even in a section without code. The byte order is still the
  // big-endian one, yet the word decodes as nop, since A64 instructions are little-endian whatever
  // the data order.
  c.info.flags = DISASM_DATA_AS_CODE;
  c.print(0x2004);
  EXPECT_EQ(c.out.text, "nop");
}

TEST_F(PrinterTest, MappingSymbolsDecideUnits) {
  // $d at 0x2000, $x two bytes later: a 2-byte data unit, then code.
  elf_fixture f(true, {{"$d", 0}, {"$x", 2}});
  context c({0x34, 0x12, 0x1f, 0x20, 0x03, 0xd5}, 0x2000);
  f.attach(c.info);
  // Index of the symbol in force at the address. A four-byte unit at 0x2000 would run over the $x
  // at 0x2002, so only two bytes are taken.
  c.info.sorted_symbol_position = 0;
  EXPECT_EQ(c.print(0x2000), 2);
  EXPECT_EQ(c.out.text, ".short\t0x1234");
  EXPECT_EQ(c.info.unit_size, 2);
  // The test moves on to $x itself, standing in for a caller that walks the symbols along with the
  // addresses.
  c.info.sorted_symbol_position = 1;
  EXPECT_EQ(c.print(0x2002), 4);
  EXPECT_EQ(c.out.text, "nop");
}

TEST_F(PrinterTest, DataUnitsShrinkBeforeTheNextSymbol) {
  // The gap to the next symbol is three bytes in both cases, which is no valid unit size. Only the
  // parity of the address differs, and it decides between two bytes and one.
  const struct {
    qel_vma address;
    int size;
    const char* text;
  } cases[] = {
      {0x2000, 2, ".short\t0x2211"},  // next symbol 3 bytes on, even address
      {0x2001, 1, ".byte\t0x22"},     // odd address
  };
  for (const auto& k : cases) {
    // SetUp runs once per test, not per case, so the state left by the first case is cleared here.
    aarch64_disassembler_reset_state();
    const qel_vma off = k.address - 0x2000;
    elf_fixture f(true, {{"$d", off}, {"$x", off + 3}});
    context c({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, 0x2000);
    f.attach(c.info);
    c.info.sorted_symbol_position = 0;
    EXPECT_EQ(c.print(k.address), k.size) << k.address;
    EXPECT_EQ(c.out.text, k.text)
        << k.address;
  }
}

}  // namespace

namespace {

// The allowed features come from the first call's machine and stay: on the
// Armv8-R machine the RAS alias ESB is not shown.
TEST_F(PrinterTest, FeatureSetOfTheFirstMachineStays) {
  context r(le_words({0xd503221f}));
  r.info.machine = 1;
  r.print(0);
  EXPECT_EQ(r.out.text, "hint\t#0x10");
  context later(le_words({0xd503221f}));
  // Asking for another machine has no effect by now; the first print has fixed the feature set.
  later.info.machine = 0;
  later.print(0);
  EXPECT_EQ(later.out.text, "hint\t#0x10");
  // Only a reset lets the features be chosen again, after which the same word prints as esb.
  aarch64_disassembler_reset_state();
  context fresh(le_words({0xd503221f}));
  fresh.print(0);
  EXPECT_EQ(fresh.out.text, "esb");
}

}  // namespace
