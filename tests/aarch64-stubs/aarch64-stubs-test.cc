// Branch stubs: the words of every stub kind filled for a stub address and
// a destination equal the same sequence linked by ld.lld-19 at that
// address, in both byte orders and for the ILP32 rows; the reach tests at
// their edges; the choice of kind; sizes; and the names of stubs, their
// symbols and stub sections.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "objfile/aarch64/aarch64-stubs.h"
#include "tests/aarch64-stubs/stub-fixtures.h"

using namespace stub_test;

namespace {

// Checks the stub code against two kinds of reference: bytes produced by the real assembler and
// linker, and tables of expected values. The fill tests link each hand-written sequence once as
// little-endian ELF64, adapt those bytes to the byte order and pointer width of each of the four
// instances, and compare them with the output of `aarch64_fill_stub`. The remaining tests feed
// edge values to the template, size, reach, planning and naming functions, and look up one entry
// in a stub hash table. The opened files come from `instances()` and are shared between tests.
struct fill_case {
  const char *name;
  uint32_t kind;
  uint64_t stub;
  uint64_t destination;
  const char *expected;  // assembly; `dest` is the destination
};

// The expected sequences, written the way a user would write the stub.
const fill_case fill_cases[] = {
    {"adrp forward", AARCH64_STUB_ADRP_BRANCH, 0x10000000, 0x12345678,
     "adrp x16, dest\nadd x16, x16, :lo12:dest\nbr x16\n"},
    {"adrp backward", AARCH64_STUB_ADRP_BRANCH, 0x90000ff0, 0x00400124,
     "adrp x16, dest\nadd x16, x16, :lo12:dest\nbr x16\n"},
    {"adrp last page", AARCH64_STUB_ADRP_BRANCH, 0x10000000, 0x10000000 + 0xfffff000ull + 0xffc,
     "adrp x16, dest\nadd x16, x16, :lo12:dest\nbr x16\n"},
    {"long backward", AARCH64_STUB_LONG_BRANCH, 0x20000000, 0x00400000,
     "stub:\nldr x16, lit\nadr x17, .\nadd x16, x16, x17\nbr x16\nlit:\n"
     ".quad dest - (stub + 4)\n"},
    {"long forward", AARCH64_STUB_LONG_BRANCH, 0x00400010, 0x7f000008,
     "stub:\nldr x16, lit\nadr x17, .\nadd x16, x16, x17\nbr x16\nlit:\n"
     ".quad dest - (stub + 4)\n"},
    {"bti forward", AARCH64_STUB_BTI_BRANCH, 0x10000000, 0x17fffff0,
     "bti c\nb dest\n"},
    {"bti backward", AARCH64_STUB_BTI_BRANCH, 0x10000000, 0x08000004,
     "bti c\nb dest\n"},
    {"843419 veneer", AARCH64_STUB_ERRATUM_843419, 0x10002000, 0x10000ffc,
     "udf #0\nb dest + 4\n"},
    {"835769 veneer", AARCH64_STUB_ERRATUM_835769, 0x10000000, 0x10400020,
     "madd x0, x1, x2, x3\nb dest + 4\n"},
};

class stub_fill : public testing::TestWithParam<fill_case> {};

// The reference is linked only once per row, before the loop, because instructions have the same
// bytes in all four instances. Only the long branch, which carries a data literal, needs its
// reference changed per instance.
TEST_P(stub_fill, words_equal_the_linked_sequence) {
  const fill_case &c = GetParam();
  std::string name = std::string("fill_") + c.name;
  for (char &ch : name)
    if (ch == ' ') ch = '_';
  const std::vector<uint8_t> expected = linked_text(
      name, std::string(".text\n") + c.expected, c.stub, "--defsym=dest=" + hex(c.destination));
  ASSERT_FALSE(expected.empty());
  // For the 843419 row this word is zero, since the reference starts with `udf #0`, so the
  // sequence still matches when the fill puts the passed instruction in front.
  const uint32_t madd = word(expected, 0);  // the 835769 veneer's instruction
  for (instance &in : instances()) {
    SCOPED_TRACE(in.name);
    ASSERT_TRUE(in.file->file);
    // The buffer starts as 0xee so that a byte the fill leaves untouched differs from the
    // reference instead of passing as zero padding.
    std::vector<uint8_t> ours(aarch64_stub_written_bytes(c.kind, false, false), 0xee);
    // Written sizes are multiples of eight: the three ADRP instructions take 12 bytes and round up
    // to 16, while the long branch's 16 bytes of code and 8 of literal stay at 24.
    ASSERT_EQ(ours.size(), (expected.size() + 7) & ~size_t(7));
    ASSERT_TRUE(aarch64_fill_stub(in.file->file, c.kind, c.stub, c.destination, madd,
                                  ours.data()));
    std::vector<uint8_t> want = expected;
    // The rounding bytes must be zero, so the ADRP stub's fourth word is compared too.
    want.resize(ours.size(), 0);
    if (c.kind == AARCH64_STUB_LONG_BRANCH) {
      // Instructions stay little-endian; the literal follows the file.
      uint64_t literal = 0;
      // The literal starts after four instructions, at byte 16, and is read from its highest byte
      // down because the reference is little-endian. For "long backward" it is 0x00400000 -
      // 0x20000004 = 0xffffffffe03ffffc.
      for (int i = 7; i >= 0; --i) literal = literal << 8 | expected[16 + i];
      if (in.ilp32) {
        // The load's literal lies 16 bytes, or 4 words, ahead; 4 shifted to bit 5 gives 0x80, and
        // register 16 makes it 0x90. The W form is therefore 0x18000090, against 0x58000090 for
        // the X form.
        want[0] = 0x90, want[1] = 0x00, want[2] = 0x00, want[3] = 0x18;  // ldr w16
        // ILP32 keeps the low half of the distance, 0xe03ffffc in the "long backward" row.
        literal = uint32_t(literal);
      }
      const unsigned bytes = in.ilp32 ? 4 : 8;
      for (unsigned i = 0; i < 8; ++i) {
        // A big-endian 4-byte literal takes shifts 24, 16, 8, 0. From index 4 on, the unsigned
        // subtraction wraps to a huge shift, but the test `i < bytes` on the next line stores zero
        // there without using it.
        const unsigned shift = in.big ? 8 * (bytes - 1 - i) : 8 * i;
        want[16 + i] = i < bytes ? uint8_t(literal >> shift) : 0;
      }
    }
    EXPECT_EQ(words(ours), words(want));
  }
}

INSTANTIATE_TEST_SUITE_P(kinds, stub_fill, testing::ValuesIn(fill_cases),
                         [](const auto &info) {
                           // Test names may hold only letters, digits and underscores, so "adrp
                           // last page" becomes "adrp_last_page"; two rows must not end up with
                           // the same name.
                           std::string n = info.param.name;
                           for (char &ch : n)
                             if (ch == ' ') ch = '_';
                           return n;
                         });

// A destination out of the ADRP's reach is reported, not wrapped.
TEST(stub_fill, adrp_out_of_reach_fails) {
  std::vector<uint8_t> ours(16);
  reloc_test::capture messages;
  // The distance is 0x100000 pages, one more than the largest forward ADRP offset of 0xfffff
  // pages, which the "adrp last page" row uses successfully.
  EXPECT_FALSE(aarch64_fill_stub(instances()[0].file->file, AARCH64_STUB_ADRP_BRANCH,
                                 0x10000000, 0x10000000 + 0x100000000ull, 0, ours.data()));
}

// The template words, as llvm-mc-19 assembles them.
TEST(stub_templates, equal_the_assembled_instructions) {
  // Immediates and branch offsets are zero here, apart from the load's fixed distance to its
  // literal, and `udf #0` stands for a zero word. The long branch has two rows because its load
  // names x16 or w16 depending on the pointer width.
  struct row {
    uint32_t kind;
    bool ilp32;
    const char *source;
  } rows[] = {
      {AARCH64_STUB_ADRP_BRANCH, false, "adrp x16, 0\nadd x16, x16, #0\nbr x16\n"},
      {AARCH64_STUB_LONG_BRANCH, false,
       "ldr x16, .+16\nadr x17, .\nadd x16, x16, x17\nbr x16\nudf #0\nudf #0\n"},
      {AARCH64_STUB_LONG_BRANCH, true,
       "ldr w16, .+16\nadr x17, .\nadd x16, x16, x17\nbr x16\nudf #0\nudf #0\n"},
      {AARCH64_STUB_BTI_BRANCH, false, "bti c\nb .\n"},
      {AARCH64_STUB_ERRATUM_835769, false, "udf #0\nb .\n"},
      {AARCH64_STUB_ERRATUM_843419, true, "udf #0\nb .\n"},
  };
  int n = 0;
  for (const row &r : rows) {
    SCOPED_TRACE(r.source);
    const std::vector<uint8_t> text =
        assembled_text("template" + std::to_string(n++), std::string(".text\n") + r.source);
    const std::span<const uint32_t> ours = aarch64_stub_template(r.kind, r.ilp32);
    EXPECT_EQ(std::vector<uint32_t>(ours.begin(), ours.end()), words(text));
  }
  // A kind without a stub yields an empty template, whereas asking for its size ends the process,
  // as `unknown_kind_is_an_internal_error` checks.
  EXPECT_TRUE(aarch64_stub_template(AARCH64_STUB_NONE, false).empty());
  EXPECT_TRUE(aarch64_stub_template(6, false).empty());
}

TEST(stub_sizes, per_kind) {
  struct row {
    uint32_t kind;
    // `sized` and `sized_without_section` differ only for the 843419 veneer, which takes no room
    // without a section. An ADRP stub's symbol covers its three instructions, 12 bytes, and leaves
    // out the padding word; with the double flag its written size grows from 16 to 24.
    uint32_t sized, sized_without_section, written, written_double, symbol;
  } rows[] = {
      {AARCH64_STUB_ADRP_BRANCH, 16, 16, 16, 24, 12},
      {AARCH64_STUB_LONG_BRANCH, 24, 24, 24, 24, 24},
      {AARCH64_STUB_BTI_BRANCH, 8, 8, 8, 8, 8},
      {AARCH64_STUB_ERRATUM_835769, 8, 8, 8, 8, 8},
      {AARCH64_STUB_ERRATUM_843419, 8, 0, 8, 8, 8},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.kind);
    EXPECT_EQ(aarch64_stub_sized_bytes(r.kind, true), r.sized);
    EXPECT_EQ(aarch64_stub_sized_bytes(r.kind, false), r.sized_without_section);
    EXPECT_EQ(aarch64_stub_written_bytes(r.kind, true, false), r.written);
    EXPECT_EQ(aarch64_stub_written_bytes(r.kind, true, true), r.written_double);
    EXPECT_EQ(aarch64_stub_symbol_bytes(r.kind), r.symbol);
  }
}

TEST(stub_sizes, unknown_kind_is_an_internal_error) {
  // The call ends the process, so the check runs it in a child and matches the child's exit code
  // and error output.
  EXPECT_EXIT(aarch64_stub_sized_bytes(AARCH64_STUB_NONE, true), testing::ExitedWithCode(1),
              "Please report this bug");
  EXPECT_EXIT(aarch64_stub_symbol_bytes(7), testing::ExitedWithCode(1),
              "Please report this bug");
}

TEST(stub_choice, branch_reach_edges) {
  const uint64_t place = 0x10000000;
  // B holds a signed 26-bit word count, so it reaches from -0x2000000 * 4 = -0x8000000 to
  // 0x1ffffff * 4 = 0x7fffffc. The limits are not symmetric, and 0x7fffffd fails by a single byte.
  struct row {
    int64_t distance;
    bool reaches;
  } rows[] = {{0x7fffffc, true}, {-0x8000000, true}, {0x7fffffd, false},
              {0x8000000, false}, {-0x8000004, false}, {4, true}, {0, true}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.distance);
    // A negative distance is converted to unsigned and wraps, which still gives the right address:
    // 0x10000000 with -0x8000000 becomes 0x08000000. `place` is large enough that no row falls
    // below zero.
    EXPECT_EQ(aarch64_branch_reaches(place, place + r.distance), r.reaches);
  }
}

// A long branch is written as ADRP, ADD, BR when the destination's page
// lies within the ADRP's ±4 GiB of the stub's page.
TEST(stub_choice, adrp_reach_edges) {
  // The stub sits 0x10 into its page, so a reach test that measured from the stub instead of from
  // its page would get the edge rows wrong.
  const uint64_t stub = 0x100000010;
  const uint64_t page = 0x100000000;
  // The first row is 0xfffff pages ahead, the last that fits, and the second is 0x100000 ahead.
  // Backward, 0x100000 pages still fit, which is address 0 here; one byte lower wraps to the top
  // of the address space and counts as 0x100001 pages back.
  struct row {
    uint64_t destination;
    uint32_t kind;
  } rows[] = {
      {page + 0xfffff000ull + 0xfff, AARCH64_STUB_ADRP_BRANCH},
      {page + 0x100000000ull, AARCH64_STUB_LONG_BRANCH},
      {page - 0x100000000ull, AARCH64_STUB_ADRP_BRANCH},
      {page - 0x100000000ull - 1, AARCH64_STUB_LONG_BRANCH},
      {0x400000, AARCH64_STUB_ADRP_BRANCH},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(hex(r.destination));
    EXPECT_EQ(aarch64_written_stub_kind(AARCH64_STUB_LONG_BRANCH, stub, r.destination), r.kind);
  }
  // Other kinds keep their kind.
  EXPECT_EQ(aarch64_written_stub_kind(AARCH64_STUB_BTI_BRANCH, stub, 0x400000),
            uint32_t(AARCH64_STUB_BTI_BRANCH));
}

// A stub arrives through BR x16, which may land on `bti c`, `bti j`, `bti jc` or a PACIASP or
// PACIBSP that signs the return address. Plain `bti` accepts no indirect branch, and `hint #36`
// and `hint #38` are other spellings of `bti j` and `bti jc`.
TEST(stub_choice, bti_landing_instructions) {
  struct row {
    const char *insn;
    bool landing;
  } rows[] = {
      {"bti c", true},   {"bti jc", true}, {"bti j", true},   {"paciasp", true},
      {"pacibsp", true}, {"bti", false},   {"nop", false},    {"autiasp", false},
      {"ret", false},    {"hint #36", true}, {"hint #38", true}, {"sub sp, sp, #16", false},
  };
  std::string source = ".text\n";
  for (const row &r : rows) source += std::string(r.insn) + "\n";
  const std::vector<uint8_t> text = assembled_text("landing", source);
  // Each row must assemble to exactly one word, or word `i` would no longer belong to row `i`.
  ASSERT_EQ(text.size(), 4 * std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].insn);
    EXPECT_EQ(aarch64_is_bti_landing(word(text, i)), rows[i].landing);
  }
}

// Without BTI the first instruction does not matter and a long branch is enough. With BTI, a
// destination that starts with a landing instruction also gets a long branch; otherwise the group
// decides between one BTI stub and a double stub.
TEST(stub_choice, far_branch_plan) {
  using plan = aarch64_far_branch_plan;
  constexpr uint32_t paciasp = 0xd503233f, stp = 0xa9bf7bfd;
  struct row {
    bool bti;
    std::optional<uint32_t> first;
    bool same_group;
    plan want;
  } rows[] = {
      {false, stp, false, plan::long_branch},
      {true, paciasp, false, plan::long_branch},
      {true, stp, true, plan::bti_branch},
      {true, stp, false, plan::double_stub},
      {true, std::nullopt, true, plan::bti_branch},  // unreadable: no landing pad
      {true, std::nullopt, false, plan::double_stub},
  };
  for (const row &r : rows)
    EXPECT_EQ(aarch64_plan_far_branch(r.bti, r.first, r.same_group), r.want);
}

TEST(stub_names, keys_of_global_and_local_destinations) {
  asection group{}, symbol_section{};
  group.id = 0x2a;
  symbol_section.id = 0x1f;
  elf_link_hash_entry h{};
  h.root.root.string = "far_function";
  Elf_Internal_Rela rel{};
  rel.r_addend = 0x10;
  // ELF64 keeps the symbol index in the upper 32 bits of `r_info`, here 7, while the ILP32 row
  // shifts its index 9 by only 8 bits. The relocation type in the low bits does not appear in the
  // key.
  rel.r_info = (uint64_t(7) << 32) | 283;

  // A key is the group's id in eight hex digits, then the global's name, or the symbol section's
  // id and the symbol index, then the addend. The addend is printed as unsigned 64-bit hex, so -4
  // becomes fffffffffffffffc.
  struct row {
    bool global, ilp32;
    int64_t addend;
    uint64_t info;
    const char *want;
  } rows[] = {
      {true, false, 0x10, rel.r_info, "0000002a_far_function+10"},
      {true, false, -4, rel.r_info, "0000002a_far_function+fffffffffffffffc"},
      {false, false, 0, rel.r_info, "0000002a_1f:7+0"},
      {false, true, 8, (9u << 8) | 21, "0000002a_1f:9+8"},
  };
  for (const row &r : rows) {
    rel.r_addend = r.addend;
    rel.r_info = r.info;
    char *name = r.ilp32 ? elf32_aarch64_stub_entry_name(&group, &symbol_section,
                                                         r.global ? &h : nullptr, &rel)
                         : elf64_aarch64_stub_entry_name(&group, &symbol_section,
                                                         r.global ? &h : nullptr, &rel);
    ASSERT_TRUE(name);
    EXPECT_STREQ(name, r.want);
    // The caller owns the returned key and releases it with `free`.
    std::free(name);
  }
  // The longest local key fills its 44-byte buffer exactly.
  group.id = symbol_section.id = 0xffffffff;
  rel.r_info = uint64_t(0xffffffff) << 32;
  rel.r_addend = -1;
  // The three ids take 8 digits each, the addend 16 and the separators 3, which makes 43
  // characters; the terminating null is the 44th byte.
  char *name = elf64_aarch64_stub_entry_name(&group, &symbol_section, nullptr, &rel);
  EXPECT_STREQ(name, "ffffffff_ffffffff:ffffffff+ffffffffffffffff");
  std::free(name);
}

TEST(stub_names, symbols_and_sections) {
  qel *stub_file = instances()[0].file->file;
  asection symbol_section{}, branch_section{};
  symbol_section.name = ".text.callee";
  branch_section.name = ".text.caller";
  // A nonempty symbol name wins, an empty one falls back to the symbol's section, and with neither
  // name nor symbol section the branch's own section gives the name.
  EXPECT_STREQ(aarch64_stub_destination_name("callee", &symbol_section, &branch_section),
               "callee");
  EXPECT_STREQ(aarch64_stub_destination_name("", &symbol_section, &branch_section),
               ".text.callee");
  EXPECT_STREQ(aarch64_stub_destination_name(nullptr, nullptr, &branch_section),
               ".text.caller");
  EXPECT_STREQ(aarch64_stub_output_name(stub_file, "callee", false), "__callee_veneer");
  EXPECT_STREQ(aarch64_stub_output_name(stub_file, "callee", true), "__callee_bti_veneer");
  EXPECT_STREQ(aarch64_stub_section_name(stub_file, ".text.caller"), ".text.caller.stub");
}

TEST(stub_entries, constructor_zero_fills_the_fields) {
  qel_hash_table table{};
  ASSERT_TRUE(qel_hash_init(&table, elf64_aarch64_new_stub_entry,
                            sizeof(elf_aarch64_stub_entry)));
  // Pins the entry's layout for 64-bit hosts: adding or widening a field changes the size and must
  // be matched here.
  EXPECT_EQ(sizeof(elf_aarch64_stub_entry), 112u);
  // The table returns a pointer to the entry's `root`, so this cast works only while `root` is the
  // first member.
  auto *stub = reinterpret_cast<elf_aarch64_stub_entry *>(
      qel_hash_find(&table, "0000002a_f+0", true, true));
  ASSERT_TRUE(stub);
  EXPECT_STREQ(stub->root.string, "0000002a_f+0");
  EXPECT_EQ(stub->kind, uint32_t(AARCH64_STUB_NONE));
  EXPECT_EQ(stub->stub_section, nullptr);
  EXPECT_EQ(stub->stub_offset, 0u);
  EXPECT_EQ(stub->output_name, nullptr);
  EXPECT_EQ(stub->adrp_offset, 0u);
  // A lookup that may not create an entry must find the same one, at the same address.
  EXPECT_EQ(qel_hash_find(&table, "0000002a_f+0", false, false), &stub->root);
  qel_hash_release(&table);
}

}  // namespace
