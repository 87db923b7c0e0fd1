// Complex-relocation expressions: no LLVM tool writes STT_RELC symbols, so
// the cases are a table of expression texts evaluated against an
// llvm-mc-19 object whose sections are placed in a hand-made output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "link-test-util.h"
#include "objfile/elf-link/elf-add-symbols.h"
#include "objfile/elf-link/elf-complex-expr.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "tests/elf/elf-fixtures.h"
#include "tests/testlib/scratch.h"

namespace {

// Evaluates prefix-notation expressions against symbols and sections whose final addresses are
// fixed by hand, so each result can be worked out on paper. The fixture assembles one input,
// enters its symbols in a link table, and places its .text and .data inside output sections at the
// addresses below. Both table-driven tests then go through eval, which hands the evaluator the
// input, the link, the location counter and the input's symbol array. One test checks values and
// where parsing stops, the other checks the error code and message of each failure.
constexpr qel_vma TEXT_VMA = 0x10000, DATA_VMA = 0x20000;
constexpr qel_vma TEXT_OFFSET = 0x40;  // the input's place in .text
// This is TEXT_VMA + TEXT_OFFSET + 4, an address inside the placed input and four bytes before
// lfoo.
constexpr qel_vma DOT = 0x10044;

struct complex_fixture : testing::Test {
  testlib::scratch_dir dir{"elf-link-complex"};
  qel *output = nullptr, *input = nullptr;
  elf_linker_hash_table *table = nullptr;
  qel_link_info link{};
  Elf_Internal_Sym *syms = nullptr;
  uint64_t sym_count = 0;

  void SetUp() override {
    // Two 4-byte nops put lfoo at offset 8 of .text, and one .quad puts gbar at offset 8 of .data.
    // lfoo stays local while gbar is global, so the two names exercise both sorts of symbol.
    linktest::write_file(dir.file("in.s"),
                         "  .text\n  nop\n  nop\nlfoo:\n  nop\n"
                         "  .data\n  .quad 0\n  .globl gbar\ngbar:\n"
                         "  .quad 1\n");
    std::string log;
    ASSERT_TRUE(linktest::assemble(dir.file("in.s"), dir.file("in.o"), &log))
        << log;
    output = qel_open_write(dir.file("out").c_str(), "elf64-littleaarch64");
    ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
    asection *text = qel_add_section(output, ".text");
    asection *data = qel_add_section(output, ".data");
    text->vma = TEXT_VMA;
    text->size = 0x100;
    data->vma = DATA_VMA;
    data->size = 0x30;
    table = _qel_elf_new_linker_table(output);
    ASSERT_TRUE(table);
    link.output_file = output;
    link.hash = &table->root;
    input = linktest::open_object(dir.file("in.o"));
    ASSERT_TRUE(input);
    ASSERT_TRUE(qel_elf_add_link_symbols(input, &link));
    asection *in_text = qel_section_named(input, ".text");
    asection *in_data = qel_section_named(input, ".data");
    ASSERT_TRUE(in_text && in_data);
    // An input symbol's address is its output section's vma plus output_offset plus its own value,
    // so both fields must be set before anything is evaluated.
    in_text->output_section = text;
    in_text->output_offset = TEXT_OFFSET;
    in_data->output_section = data;
    in_data->output_offset = 0x10;
    Elf_Internal_Shdr &symtab = elf_tdata(input)->symtab_hdr;
    // The count covers the whole symbol table, locals and globals alike, and is later passed to
    // the evaluator with the array.
    sym_count = symtab.sh_size / symtab.sh_entsize;
    syms = qel_elf_get_elf_syms(input, &symtab, sym_count, 0, nullptr,
                                nullptr, nullptr);
    ASSERT_TRUE(syms);
  }
  // gtest runs this even when an ASSERT in SetUp stopped it halfway, hence the null checks; free
  // accepts null by itself. The table goes before the output it is freed with.
  void TearDown() override {
    free(syms);
    if (table) table->root.free_table(output);
    if (output) qel_close_without_writing(output);
    if (input) qel_close_file(input);
  }
  bool eval(const char *text, qel_vma *value, bool is_signed = false,
            const char **end = nullptr) {
    // The evaluator advances the cursor it is given, so a copy is used and its final position is
    // handed back only when the caller asks.
    const char *cursor = text;
    bool ok = elf_link_eval_complex_symbol(value, &cursor, input, &link, DOT,
                                           syms, sym_count, is_signed);
    if (end) *end = cursor;
    return ok;
  }
};

TEST_F(complex_fixture, ExpressionsEvaluate) {
  // 0x10000 + 0x40 + 8 gives 0x10048, so the row that subtracts lfoo from DOT expects -4 wrapped
  // to an unsigned value.
  const qel_vma lfoo = TEXT_VMA + TEXT_OFFSET + 8;
  const qel_vma gbar = DATA_VMA + 0x10 + 8;
  // An operator comes before its operands, with colons between the parts. Digits after # are
  // hexadecimal, so "+:#10:#20" is 0x30, while the number after s or S is the decimal length of
  // the name that follows, as in "S9:.text.end".
  struct row {
    const char *text;
    bool is_signed;
    qel_vma value;
  } rows[] = {
      {"+:#10:#20", false, 0x30},
      {"#ff", false, 0xff},
      {"#abcXYZ", false, 0xabc},
      {".", false, DOT},
      {"0-:#1", false, ~qel_vma(0)},
      {"~:#0", false, ~qel_vma(0)},
      {"!:#5", false, 0},
      {"!:#0", false, 1},
      {"-:.:s4:lfoo", false, DOT - lfoo},
      {"s4:lfoo", false, lfoo},
      {"s4:gbar", false, gbar},
      {"S4:gbar", false, gbar},  // no section of that name: the symbol
      {"S5:.text", false, TEXT_VMA},
      {"s5:.data", false, DATA_VMA},  // no symbol of that name: the section
      {"S9:.text.end", false, TEXT_VMA + 0x100},
      {"<=:#1:#2", false, 1},
      {">=:#1:#2", false, 0},
      {"<:#2:#1", false, 0},
      {">:#2:#1", false, 1},
      {"==:#7:#7", false, 1},
      {"!=:#7:#7", false, 0},
      {"&&:#7:#0", false, 0},
      {"||:#7:#0", false, 1},
      {"<<:#1:#3f", false, qel_vma(1) << 63},
      {"<<:#1:#40", false, 0},
      {">>:#8000000000000000:#40", true, ~qel_vma(0)},
      {">>:#8000000000000000:#40", false, 0},
      {">>:#8000000000000000:#3f", true, ~qel_vma(0)},
      {">>:#8000000000000000:#3f", false, 1},
      {"<:0-:#1:#1", true, 1},   // -1 < 1 signed
      {"<:0-:#1:#1", false, 0},  // all ones is large unsigned
      {"/:0-:#6:#2", true, qel_vma(-3)},
      {"/:#6:#4", false, 1},
      {"%:#7:#4", false, 3},
      {"%:0-:#7:#4", true, qel_vma(-3)},
      {"/:#8000000000000000:0-:#1", true, qel_vma(1) << 63},  // wraps
      {"*:#3:#5", false, 15},
      {"^:#f0:#ff", false, 0x0f},
      {"|:#f0:#0f", false, 0xff},
      {"&:#f0:#3c", false, 0x30},
      {"-:#1:#2", false, ~qel_vma(0)},
      {"+:<<:#1:#4:-:S5:.data:S5:.text", false, 0x10 + DATA_VMA - TEXT_VMA},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.text);
    qel_vma value = 0;
    const char *end = nullptr;
    ASSERT_TRUE(eval(r.text, &value, r.is_signed, &end));
    EXPECT_EQ(value, r.value);
    // X is not a hexadecimal digit, so the number ends there and the rest is left unread. The
    // other rows must be consumed entirely.
    if (strcmp(r.text, "#abcXYZ") == 0)
      EXPECT_STREQ(end, "XYZ");
    else
      EXPECT_EQ(*end, '\0');
  }
}

TEST_F(complex_fixture, BadExpressionsFailWithTheirErrors) {
  // The stated length matches the 4096 letters that follow, so this row cannot fail for the reason
  // "s9:lfoo" does, where nine characters are claimed and four remain.
  const std::string long_name = "s4096:" + std::string(4096, 'a');
  const std::string too_long = "#" + std::string(4096, '1');
  struct row {
    std::string text;
    qel_error_type error;
    const char *message;  // nullptr: none expected
  } rows[] = {
      {"/:#1:#0", QEL_E_BAD_VALUE, "division by zero"},
      {"%:#1:#0", QEL_E_BAD_VALUE, "division by zero"},
      {"s7:missing", QEL_E_BAD_VALUE,
       "undefined symbol reference in complex symbol: missing"},
      {"S7:missing", QEL_E_BAD_VALUE,
       "undefined section reference in complex symbol: missing"},
      {"s9:lfoo", QEL_E_INVALID_OP, nullptr},  // name past the text
      {long_name, QEL_E_INVALID_OP, nullptr},
      {too_long, QEL_E_INVALID_OP, nullptr},
      {"", QEL_E_INVALID_OP, nullptr},
      {"@:#1", QEL_E_INVALID_OP, "unknown operator '@' in complex symbol"},
      {"+:#1", QEL_E_INVALID_OP, nullptr},  // second operand missing
      {"+:#1:/:#1:#0", QEL_E_BAD_VALUE, "division by zero"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.text.substr(0, 40));
    elf_test::capture messages;
    // Cleared for each row, since an error left by the row before could otherwise satisfy the
    // check.
    qel_set_error(QEL_E_OK);
    qel_vma value = 0;
    EXPECT_FALSE(eval(r.text.c_str(), &value));
    EXPECT_EQ(qel_last_error(), r.error);
    if (r.message) {
      // A substring search, so text around the expected message does not matter.
      EXPECT_NE(messages.text().find(r.message), std::string::npos)
          << messages.text();
    }
  }
}

TEST(ComplexNames, PrefixTest) {
  // An empty prefix matches, and a prefix longer than the name does not.
  EXPECT_TRUE(elf_name_starts_with(".gnu.linkonce.t.f", ".gnu.linkonce."));
  EXPECT_TRUE(elf_name_starts_with("abc", ""));
  EXPECT_FALSE(elf_name_starts_with("ab", "abc"));
}

}  // namespace
