// TLS descriptors of ARM outputs: the descriptor's relocation and first
// word under lazy and immediate binding, the distance a TLS_GOTDESC word
// gets by the form of the instruction that uses it, the calls to the
// descriptor trampoline in ARM and Thumb code, and the sequences that an
// executable (or a symbol that also has an initial-exec slot) relaxes.
#include <gtest/gtest.h>

#include <string>

#include "objfile/arm/arm-relocate.h"
#include "tests/arm-dyn-relocs/arm-dyn-fixture.h"

namespace {

using arm_dyn::arm_dyn_link;
using arm_dyn::dyn_reloc;
using arm_dyn::link_options;
using arm_dyn::tls_data;
using arm_dyn::thumb_branch_target;

// The ARM and Thumb call sequences: the word at `word_at` holds the
// distance back to the call at `call_at` (plus 1 for Thumb).
const char arm_sequence[] =
    "  .text\n"
    "  .arm\n"
    "  .globl f\n"
    "  .type f, %function\n"
    "f:\n"
    "  ldr r0, 1f\n"          // 0
    "2:\n"
    "  blx SYM(tlscall)\n"    // 4
    "  bx lr\n"               // 8
    "1:\n"
    "  .word SYM(tlsdesc) + (. - 2b)\n";  // 12

const char thumb_sequence[] =
    "  .text\n"
    "  .thumb\n"
    "  .globl f\n"
    "  .type f, %function\n"
    "f:\n"
    "  ldr r0, 1f\n"          // 0
    "2:\n"
    "  blx SYM(tlscall)\n"    // 2
    "  bx lr\n"               // 6
    "  .p2align 2\n"
    "1:\n"
    "  .word SYM(tlsdesc) + (. - 2b) + 1\n";  // 8

std::string sequence(const char *code, const char *symbol) {
  std::string s = code;
  for (size_t at; (at = s.find("SYM")) != std::string::npos;) s.replace(at, 3, symbol);
  return s + tls_data;
}

class tlsdesc_link : public arm_dyn_link {
 protected:
  qel_vma text() { return address(input_section(".text")); }
  // The descriptor of `name` in .got.plt.
  qel_vma descriptor(const char *name) {
    const elf32_arm_linker_table *t = table();
    const qel_vma offset = elf32_arm_entry(find(name))->tlsdesc_got_offset & ~qel_vma(1);
    return address(t->root.sgotplt) + offset + t->gotplt_jump_table_size;
  }
  qel_vma trampoline() { return address(table()->root.splt) + table()->tls_trampoline_offset; }
};

struct first_word_case {
  const char *what;
  const char *symbol;
  bool bind_now;
  bool named;      // the descriptor relocation names the symbol
  uint32_t first;  // the descriptor's first word (the symbol's index stands for 1)
};

class descriptor_words : public tlsdesc_link,
                         public testing::WithParamInterface<first_word_case> {};

TEST_P(descriptor_words, relocation_and_first_word) {
  const first_word_case &k = GetParam();
  link_options o;
  o.bind_now = k.bind_now;
  ASSERT_TRUE(link_object(sequence(arm_sequence, k.symbol), o));
  ASSERT_TRUE(relocate()) << testing::PrintToString(messages);
  const elf_link_hash_entry *h = k.named ? find(k.symbol) : nullptr;
  const uint64_t index = h ? uint64_t(h->dynamic_index) : 0;
  const asection *gotplt = table()->root.sgotplt;
  const std::vector<dyn_reloc> r = relocs(table()->root.srelplt);
  ASSERT_EQ(r.size(), 1u);
  const qel_vma desc = r[0].offset;
  EXPECT_EQ(r[0], (dyn_reloc{desc, R_ARM_TLS_DESC, index}));
  if (h) {
    EXPECT_EQ(desc, descriptor(k.symbol));
  }
  const uint32_t first = k.first == 1 ? uint32_t(index) | 0x80000000u : k.first;
  EXPECT_EQ(word(gotplt, desc - address(gotplt)), first) << k.what;
  EXPECT_EQ(word(gotplt, desc - address(gotplt) + 4), 0u) << k.what;
}

INSTANTIATE_TEST_SUITE_P(
    shared, descriptor_words,
    testing::Values(first_word_case{"lazy global", "x", false, true, 1},
                    first_word_case{"immediate global", "x", true, true, 0},
                    first_word_case{"local: its block offset", "lx", false, false, 4}),
    [](const testing::TestParamInfo<first_word_case> &i) { return std::to_string(i.index); });

TEST_F(tlsdesc_link, arm_call_reaches_the_trampoline) {
  ASSERT_TRUE(link_object(sequence(arm_sequence, "x")));
  ASSERT_TRUE(relocate()) << testing::PrintToString(messages);
  const qel_vma call = text() + 4;
  // The word gives the trampoline, entered with lr = call + 4, the
  // distance to the descriptor.
  EXPECT_EQ(word(".text", 12), uint32_t(descriptor("x") - (call + 4)));
  // A BL: the trampoline is ARM code, which the BLX the assembler wrote
  // would enter in Thumb state.
  EXPECT_EQ(word(".text", 4),
            0xeb000000u | (uint32_t((trampoline() - call - 8) >> 2) & 0xffffffu));
}

TEST_F(tlsdesc_link, thumb_call_is_a_blx_to_the_arm_trampoline) {
  ASSERT_TRUE(link_object(sequence(thumb_sequence, "x")));
  ASSERT_TRUE(relocate()) << testing::PrintToString(messages);
  const qel_vma call = text() + 2;
  const uint16_t upper = half(".text", 2), lower = half(".text", 4);
  EXPECT_EQ(lower & 0xd000, 0xc000) << "BLX";
  EXPECT_EQ(thumb_branch_target(upper, lower, call), trampoline());
  // lr = call + 4 with the Thumb bit.
  EXPECT_EQ(word(".text", 8), uint32_t(descriptor("x") - (call + 5)));
}

// The instruction a TLS_GOTDESC word points back at decides what the
// word adds: the PC of an ADD reads 8 (ARM) or 4 (Thumb) ahead, a call
// leaves the return address.
struct form_case {
  const char *what;
  const char *code;    // the instruction at `use:`
  bool thumb;
  int64_t from_use;    // word = descriptor - (use + from_use)
};

class gotdesc_forms : public tlsdesc_link, public testing::WithParamInterface<form_case> {};

TEST_P(gotdesc_forms, distance_by_instruction) {
  const form_case &k = GetParam();
  const std::string source = std::string("  .text\n") + (k.thumb ? "  .thumb\n" : "  .arm\n") +
                             "f:\n  nop\nuse:\n  " + k.code + "\n  .p2align 2\nw:\n" +
                             "  .word x(tlsdesc) + (w - use)" + (k.thumb ? " + 1" : "") + "\n" +
                             tls_data;
  ASSERT_TRUE(link_object(source));
  ASSERT_TRUE(relocate()) << testing::PrintToString(messages);
  const asection *text_section = input_section(".text");
  const qel_vma use = text() + (k.thumb ? 2 : 4);
  const uint64_t w = 8;
  ASSERT_LE(w + 4, text_section->size);
  EXPECT_EQ(word(".text", w), uint32_t(descriptor("x") - (use + k.from_use))) << k.what;
}

INSTANTIATE_TEST_SUITE_P(
    shared, gotdesc_forms,
    testing::Values(form_case{"ARM add", "add r0, pc, r0", false, 8},
                    form_case{"ARM blx", "blx x(tlscall)", false, 4},
                    form_case{"Thumb add", "add r0, pc\n  nop", true, 4},
                    form_case{"Thumb blx", "blx x(tlscall)", true, 5}),
    [](const testing::TestParamInfo<form_case> &i) { return std::to_string(i.index); });

TEST_F(tlsdesc_link, unexpected_instruction_is_refused) {
  ASSERT_TRUE(link_object(std::string("  .text\nf:\nuse:\n  mov r0, r0\nw:\n"
                                      "  .word x(tlsdesc) + (w - use)\n") +
                          tls_data));
  relocate();
  // One report, through the callback that names the place.
  EXPECT_TRUE(said("dangerous relocation: unexpected ARM instruction '0xe1a00000' referenced "
                   "by TLS_GOTDESC"));
  EXPECT_FALSE(said("unsupported relocation"));
}

// Outside a shared object, and for a symbol that also has an initial-exec
// slot, the call loads the offset (or disappears for a local symbol) and
// the word reaches the initial-exec slot (or holds the offset).
struct relax_case {
  const char *what;
  qel_link_output_kind kind;
  const char *code;
  const char *symbol;
  const char *extra;        // another reference to the symbol
  unsigned call_at, word_at;
  uint32_t call_first, call_second;  // the call's instruction afterwards (ARM: one word)
  bool thumb;
  int64_t from_call;        // word = IE slot - (call + from_call); 0: the word is `offset`
  uint32_t offset;
};

class relaxation : public tlsdesc_link, public testing::WithParamInterface<relax_case> {};

TEST_P(relaxation, sequence_after_relaxation) {
  const relax_case &k = GetParam();
  link_options o;
  o.kind = k.kind;
  std::string source = sequence(k.code, k.symbol);
  if (k.extra) source += std::string("  .data\n  .word ") + k.symbol + k.extra + "\n";
  ASSERT_TRUE(link_object(source, o));
  ASSERT_TRUE(relocate()) << testing::PrintToString(messages);
  if (k.thumb) {
    EXPECT_EQ(half(".text", k.call_at), k.call_first) << k.what;
    EXPECT_EQ(half(".text", k.call_at + 2), k.call_second) << k.what;
  } else {
    EXPECT_EQ(word(".text", k.call_at), k.call_first) << k.what;
  }
  if (k.from_call == 0) {
    EXPECT_EQ(word(".text", k.word_at), k.offset) << k.what;
  } else {
    const elf_link_hash_entry *h = find(k.symbol);
    const qel_vma slot = address(table()->root.sgot) + (uint64_t(h->got.offset) & ~uint64_t(1));
    EXPECT_EQ(word(".text", k.word_at), uint32_t(slot - (text() + k.call_at + k.from_call)))
        << k.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    outputs, relaxation,
    testing::Values(
        relax_case{"executable, ARM, global", LINK_OUTPUT_EXECUTABLE, arm_sequence, "x", nullptr,
                   4, 12, 0xe79f0000u, 0, false, 8, 0},
        relax_case{"executable, ARM, local", LINK_OUTPUT_EXECUTABLE, arm_sequence, "lx",
                   nullptr, 4, 12, 0xe1a00000u, 0, false, 0, 12},
        relax_case{"executable, Thumb, global", LINK_OUTPUT_EXECUTABLE, thumb_sequence, "x",
                   nullptr, 2, 8, 0x4478, 0x6800, true, 4, 0},
        relax_case{"executable, Thumb, local", LINK_OUTPUT_EXECUTABLE, thumb_sequence, "lx",
                   nullptr, 2, 8, 0xf3af, 0x8000, true, 0, 12},
        relax_case{"shared object, symbol with an initial-exec slot", LINK_OUTPUT_SHARED,
                   arm_sequence, "x", "(gottpoff)", 4, 12, 0xe79f0000u, 0, false, 8, 0}),
    [](const testing::TestParamInfo<relax_case> &i) { return std::to_string(i.index); });

}  // namespace
