// FDPIC function descriptors of ARM links (no FDPIC loader exists here,
// so the words are checked against what the loader would be given):
// FUNCDESC words pointing at a descriptor, GOTFUNCDESC slots holding its
// address, GOTOFFFUNCDESC offsets, the descriptor words (code address and
// GOT address, or a FUNCDESC_VALUE relocation in a position-independent
// output), the .rofixup entries of an executable, and the refusals.  The
// objects are clang-19's with the FDPIC types named by .reloc and the
// FDPIC OS/ABI set, for both FDPIC targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "objfile/arm/arm-relocate.h"
#include "objfile/elf/elf-common.h"
#include "tests/arm-dyn-relocs/arm-dyn-fixture.h"

namespace {

using arm_dyn::arm_dyn_link;
using arm_dyn::dyn_reloc;
using arm_dyn::link_options;

// local_fn, the global gf and the hidden hf are defined here; ext is not.
std::string fdpic_source(const std::string &data) {
  // The labels fix the layout the tests count on: each bx lr is one 4-byte ARM instruction, so
  // local_fn is at .text+0, gf at +4 and hf at +8. The caller's data comes last, after the
  // alignment, so its first word is .data offset 0. Code added before local_fn would break the
  // checks that take the .text address as its address.
  return "  .text\n"
         "  .type local_fn, %function\n"
         "local_fn:\n"
         "  bx lr\n"
         "  .globl gf\n"
         "  .type gf, %function\n"
         "gf:\n"
         "  bx lr\n"
         "  .globl hf\n"
         "  .hidden hf\n"
         "  .type hf, %function\n"
         "hf:\n"
         "  bx lr\n"
         "  .data\n"
         "  .p2align 2\n" +
         data;
}

// A word of .data carrying one FDPIC relocation against `symbol`.
std::string word_with(const char *type, const char *symbol) {
  // The dot places the relocation on the word that follows, whose zero is the addend kept in
  // place. Each call adds 4 bytes, so the second of two concatenated words is read at .data offset
  // 4.
  return std::string("  .reloc ., ") + type + ", " + symbol + "\n  .word 0\n";
}

// Holds the link and lookup helpers apart from any test parameter, because the two suites built on
// it take different ones: a target name and a refusal_case.
class fdpic_base : public arm_dyn_link {
 protected:
  bool link_fdpic(const std::string &data, qel_link_output_kind kind,
                  const char *target = "elf32-littlearm-fdpic") {
    link_options o;
    o.kind = kind;
    o.target = target;
    return link_object(fdpic_source(data), o);
  }
  qel_vma got() { return address(table()->root.sgot); }
  // The .rofixup entries written so far.
  std::vector<qel_vma> rofixups() {
    std::vector<qel_vma> out;
    const asection *s = table()->rofixup_section;
    // A link without a fixup section yields an empty list. Entries are 4 bytes apart, so a
    // reloc_count of 3 reads offsets 0, 4 and 8.
    for (uint64_t i = 0; s && i < s->reloc_count; i++) out.push_back(word(s, 4 * i));
    return out;
  }
  // Takes an address, not an offset: with the GOT at 0x1000, an argument of 0x1008 reads the word
  // at offset 8. The address must lie inside sgot.
  uint32_t got_word(qel_vma at) { return word(table()->root.sgot, at - got()); }
  qel_vma got_symbol_address() {
    const elf_link_hash_entry *g = table()->root.got_symbol;
    // The symbol's value is relative to its section, so both are added. The result is 0 when the
    // link has no GOT symbol.
    return g ? address(g->root.u.def.section) + g->root.u.def.value : 0;
  }
  bool has(const std::vector<qel_vma> &v, qel_vma x) {
    return std::find(v.begin(), v.end(), x) != v.end();
  }
};

class fdpic_link : public fdpic_base, public testing::WithParamInterface<const char *> {
 protected:
  // Hides the base overload, default target included, so every fdpic_link test runs once for each
  // instantiated byte order.
  bool link_fdpic(const std::string &data, qel_link_output_kind kind) {
    return fdpic_base::link_fdpic(data, kind, GetParam());
  }
};

TEST_P(fdpic_link, funcdesc_in_an_executable_points_at_a_filled_descriptor) {
  ASSERT_TRUE(link_fdpic(word_with("R_ARM_FUNCDESC", "local_fn") +
                             word_with("R_ARM_FUNCDESC", "gf"),
                         LINK_OUTPUT_EXECUTABLE));
  ASSERT_TRUE(relocate()) << testing::PrintToString(messages);
  const qel_vma data = address(input_section(".data"));
  const std::vector<qel_vma> fixups = rofixups();
  for (unsigned i = 0; i < 2; i++) {
    const char *symbol = i == 0 ? "local_fn" : "gf";
    // In an executable the FUNCDESC word already holds the descriptor's full address, so it can be
    // followed straight into the GOT.
    const qel_vma desc = word(".data", 4 * i);
    // The word, and both descriptor words, are fixed up at load time.
    EXPECT_TRUE(has(fixups, data + 4 * i)) << symbol;
    EXPECT_TRUE(has(fixups, desc)) << symbol;
    EXPECT_TRUE(has(fixups, desc + 4)) << symbol;
    // local_fn has no global symbol to look up, but it starts .text, so the section address stands
    // for it; gf is found by name.
    EXPECT_EQ(got_word(desc), uint32_t(i == 0 ? address(input_section(".text"))
                                              : symbol_address("gf")))
        << symbol;
    EXPECT_EQ(got_word(desc + 4), uint32_t(got_symbol_address())) << symbol;
  }
  // The load-time adjustments all went to .rofixup, so the executable needs no dynamic relocation
  // at all.
  EXPECT_TRUE(all_relocs().empty());
}

TEST_P(fdpic_link, gotfuncdesc_slot_holds_the_descriptor_address) {
  ASSERT_TRUE(link_fdpic(word_with("R_ARM_GOTFUNCDESC", "hf") +
                             word_with("R_ARM_GOTFUNCDESC", "hf"),
                         LINK_OUTPUT_EXECUTABLE));
  ASSERT_TRUE(relocate()) << testing::PrintToString(messages);
  const asection *sgot = table()->root.sgot;
  // The word is the slot's offset in the GOT's output section.
  const qel_vma slot = sgot->output_section->vma + word(".data", 0);
  // Both references must share one slot, and the count below checks that the slot is fixed up once
  // rather than once per reference.
  EXPECT_EQ(word(".data", 4), word(".data", 0));
  // Two steps lead to the code: the slot gives the descriptor's address, and the descriptor's
  // first word gives that of hf.
  const qel_vma desc = got_word(slot);
  EXPECT_EQ(got_word(desc), uint32_t(symbol_address("hf")));
  const std::vector<qel_vma> fixups = rofixups();
  EXPECT_EQ(std::count(fixups.begin(), fixups.end(), slot), 1);
  EXPECT_TRUE(has(fixups, desc));
}

TEST_P(fdpic_link, gotofffuncdesc_is_the_descriptor_offset) {
  ASSERT_TRUE(link_fdpic(word_with("R_ARM_GOTOFFFUNCDESC", "local_fn"),
                         LINK_OUTPUT_EXECUTABLE));
  ASSERT_TRUE(relocate()) << testing::PrintToString(messages);
  // Unlike GOTFUNCDESC there is no slot between: the word added to the output section's address is
  // the descriptor itself.
  const qel_vma desc = table()->root.sgot->output_section->vma + word(".data", 0);
  EXPECT_EQ(got_word(desc), uint32_t(address(input_section(".text"))));
  EXPECT_EQ(got_word(desc + 4), uint32_t(got_symbol_address()));
}

TEST_P(fdpic_link, preemptible_symbols_are_the_loader_s) {
  ASSERT_TRUE(link_fdpic(word_with("R_ARM_FUNCDESC", "ext") +
                             word_with("R_ARM_GOTFUNCDESC", "ext"),
                         LINK_OUTPUT_SHARED));
  ASSERT_TRUE(relocate()) << testing::PrintToString(messages);
  const uint64_t index = uint64_t(find("ext")->dynamic_index);
  const qel_vma data = address(input_section(".data"));
  // The GOTFUNCDESC word is the second one, at .data offset 4. It still gives a slot offset known
  // at link time; only the slot's content is left to the loader, by a FUNCDESC relocation naming
  // ext, just as for the plain word at offset 0.
  const qel_vma slot = table()->root.sgot->output_section->vma + word(".data", 4);
  const std::vector<dyn_reloc> all = all_relocs();
  EXPECT_NE(std::find(all.begin(), all.end(), dyn_reloc{data, R_ARM_FUNCDESC, index}),
            all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), dyn_reloc{slot, R_ARM_FUNCDESC, index}),
            all.end());
}

TEST_P(fdpic_link, shared_object_descriptor_is_relocated_by_segment) {
  // The index has to be set after the link and before relocate(), which puts it into both
  // relocations expected below. Without it the same FUNCDESC word is refused, as the last refusal
  // case shows.
  ASSERT_TRUE(link_fdpic(word_with("R_ARM_FUNCDESC", "local_fn"), LINK_OUTPUT_SHARED));
  // The code's output section stands for a segment with dynamic index 1.
  elf_section_data(input_section(".text"))->dynindx = 1;
  ASSERT_TRUE(relocate()) << testing::PrintToString(messages);
  const qel_vma data = address(input_section(".data"));
  const qel_vma desc = word(".data", 0);
  const std::vector<dyn_reloc> all = all_relocs();
  EXPECT_NE(std::find(all.begin(), all.end(), dyn_reloc{data, R_ARM_RELATIVE, 1}), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), dyn_reloc{desc, R_ARM_FUNCDESC_VALUE, 1}),
            all.end());
  // The descriptor keeps the code's offset in its segment.
  EXPECT_EQ(got_word(desc), 0u);
  // local_fn starts .text, hence the 0 in the first word. The second word is all ones here, where
  // an executable's descriptor has the GOT address.
  EXPECT_EQ(got_word(desc + 4), 0xffffffffu);
}

struct refusal_case {
  const char *what;
  const char *data;
  qel_link_output_kind kind;
  const char *message;
};

// Uses the base class's default target, so the refusals are checked for little-endian output only.
class fdpic_refusals : public fdpic_base, public testing::WithParamInterface<refusal_case> {};

TEST_P(fdpic_refusals, dangerous_with_its_reason) {
  const refusal_case &k = GetParam();
  ASSERT_TRUE(link_fdpic(k.data, k.kind)) << k.what;
  // The result is deliberately left unchecked; the test rests on the reported message alone.
  relocate();
  EXPECT_TRUE(said(k.message)) << k.what << ": " << testing::PrintToString(messages);
}

// gf is exported from a shared object and so may be bound elsewhere, while local_fn fails only
// because no test step sets a dynamic index for its section. The two messages about missing index
// information are worded differently, so they are not interchangeable.
INSTANTIATE_TEST_SUITE_P(
    shared, fdpic_refusals,
    testing::Values(
        refusal_case{"a symbol the loader binds",
                     "  .reloc ., R_ARM_GOTOFFFUNCDESC, gf\n  .word 0\n", LINK_OUTPUT_SHARED,
                     "dangerous relocation: invalid dynamic index"},
        refusal_case{"no segment for the descriptor",
                     "  .reloc ., R_ARM_GOTOFFFUNCDESC, local_fn\n  .word 0\n", LINK_OUTPUT_SHARED,
                     "dangerous relocation: no dynamic index information available"},
        refusal_case{"no segment for a local FUNCDESC",
                     "  .reloc ., R_ARM_FUNCDESC, local_fn\n  .word 0\n", LINK_OUTPUT_SHARED,
                     "dangerous relocation: dynamic index information not available"}),
    [](const testing::TestParamInfo<refusal_case> &i) { return std::to_string(i.index); });

TEST_P(fdpic_link, tls_gd_word_is_the_slot_offset) {
  ASSERT_TRUE(link_fdpic(word_with("R_ARM_TLS_GD32_FDPIC", "x") +
                             "  .section .tbss,\"awT\",%nobits\n  .globl x\nx:\n  .space 4\n",
                         LINK_OUTPUT_EXECUTABLE));
  ASSERT_TRUE(relocate()) << testing::PrintToString(messages);
  const qel_vma slot = table()->root.sgot->output_section->vma + word(".data", 0);
  // The slot is a pair of words, the module number and the variable's offset. An executable is
  // module 1, and x is the first variable in .tbss, so both are known at link time as 1 and 0.
  EXPECT_EQ(got_word(slot), 1u);
  EXPECT_EQ(got_word(slot + 4), 0u);
}

INSTANTIATE_TEST_SUITE_P(targets, fdpic_link,
                         testing::Values("elf32-littlearm-fdpic", "elf32-bigarm-fdpic"),
                         [](const testing::TestParamInfo<const char *> &i) {
                           // Test names may not contain the hyphens of the target strings, so the
                           // index picks a name; it must follow the order of the values above.
                           return i.index == 0 ? std::string("little") : std::string("big");
                         });

}  // namespace
