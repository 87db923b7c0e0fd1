// Interworking glue and the ARM link options on objects assembled by
// llvm-mc-19: the glue the scan reserves for ARM-to-Thumb R_ARM_PC24
// calls and R_ARM_V4BX instructions, the words written when a relocation
// needs them, the TARGET2 and erratum-fix choices, and mapping lists.
#include <gtest/gtest.h>

#include <cstring>

#include "objfile/arm/arm-errata.h"
#include "objfile/arm/arm-glue.h"
#include "objfile/arm/arm-stubs.h"
#include "objfile/qel-section.h"
#include "tests/arm-link/arm-hand-link.h"
#include "tests/elf/elf-fixtures.h"

using arm_test::hand_link;

namespace {

// ARM code calling the Thumb function f through R_ARM_PC24, and three
// ARMv4 BX instructions marked for the BX fix.
std::string program(const char *arch) {
  // Writing the calls as .word with .reloc fixes the relocation type at R_ARM_PC24 whatever the
  // architecture. 0xebfffffe is a BL whose 24-bit field is -2 words, an addend of -8. The five ARM
  // words fill 0 to 0x13, so f starts at 0x14; adding an instruction here moves the addresses the
  // tests expect.
  return std::string(".syntax unified\n.arch ") + arch +
         "\n.text\n.arm\n.globl _start\n_start:\n"
         ".reloc ., R_ARM_PC24, f\n.word 0xebfffffe\n"
         ".reloc ., R_ARM_PC24, f\n.word 0xebfffffe\n"
         ".reloc ., R_ARM_V4BX\nbx r3\n"
         ".reloc ., R_ARM_V4BX\nbx r3\n"
         ".reloc ., R_ARM_V4BX\nbx pc\n"
         ".thumb\n.type f,%function\n.thumb_func\n.globl f\nf: bx lr\n";
}

// The section's contents must already be allocated and hold four bytes at the offset. The copy
// allows any alignment and yields the word in host byte order.
uint32_t word_at(const asection *s, qel_vma offset) {
  uint32_t w;
  std::memcpy(&w, s->contents + offset, 4);
  return w;
}

// The glue sizes follow from its words: v4T needs a load, a BX and the address (12 bytes), v5TE
// loads pc straight from the next word (8), and position-independent glue adds an ADD of pc (16).
TEST(ArmGlue, ScanReservesGlueByArchitectureAndOutputKind) {
  const struct {
    const char *arch;
    bool pic, pic_veneer;
    int fix_v4bx;
    qel_size_type glue_size, bx_size;
    // Rows that give no sixth value get 0 here, so the ARM1176 fix is on only in the rows that end
    // in 1.
    int fix_arm1176 = 0;
  } rows[] = {
      {"armv4t", false, false, 0, 12, 0},
      {"armv5te", false, false, 0, 8, 0},
      // The ARM1176 fix keeps BLX from v5TE to v6K outputs, v6T2 aside.
      {"armv5te", false, false, 0, 12, 0, 1},
      {"armv6k", false, false, 0, 12, 0, 1},
      {"armv6t2", false, false, 0, 8, 0, 1},
      {"armv7-a", false, false, 0, 8, 0, 1},
      {"armv4t", true, false, 0, 16, 0},
      {"armv4t", false, true, 0, 16, 0},
      // Only the veneer level of the BX fix makes veneers; BX pc needs none.
      {"armv4t", false, false, 1, 12, 0},
      {"armv4t", false, false, 2, 12, 12},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << r.arch << " pic " << r.pic << " veneer " << r.pic_veneer
                                    << " v4bx " << r.fix_v4bx);
    hand_link l;
    elf32_arm_link_options o;
    o.pic_veneer = r.pic_veneer;
    o.fix_v4bx = r.fix_v4bx;
    o.fix_arm1176 = r.fix_arm1176;
    // The triple is the same for every row; the .arch line in the source sets the architecture,
    // which start() merges into the output before any glue is sized.
    ASSERT_TRUE(l.start("armv4t-none-eabi", program(r.arch), o, r.pic)) << l.log;
    ASSERT_TRUE(elf32_arm_size_glue_sections(l.output, &l.link));
    elf32_arm_linker_table *t = l.table();
    EXPECT_EQ(t->arm_to_thumb_glue_size, r.glue_size);
    asection *glue = l.section(".glue_7");
    ASSERT_TRUE(glue);
    EXPECT_EQ(glue->size, r.glue_size);
    // One glue symbol however many calls, at offset 0 and not yet written.
    elf_link_hash_entry *g = l.symbol("__f_from_arm");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->root.u.def.section, glue);
    // Bit 0 of the value is the "not yet written" mark, so 1 means offset 0 with the words still
    // to come. Writing the glue clears it.
    EXPECT_EQ(g->root.u.def.value, 1u);
    EXPECT_EQ(g->type(), 2u);  // STT_FUNC
    // Both BX r3 instructions share one 12-byte veneer, because veneers are kept per register and
    // not per site.
    EXPECT_EQ(t->v4_bx_size, r.bx_size);
    // The low bits are flags here too: 2 is offset 0 with the reserved bit set, which keeps a
    // veneer at offset 0 distinct from 0, no veneer at all.
    EXPECT_EQ(t->bx_glue_offsets[3], r.bx_size ? 2u : 0u);
    EXPECT_EQ(l.symbol("__bx_r3") != nullptr, r.bx_size != 0);
    EXPECT_EQ(l.symbol("__bx_r15"), nullptr);
    // Glue sections that stay empty leave the output.
    asection *v4bx = l.section(".v4_bx");
    ASSERT_TRUE(v4bx);
    EXPECT_EQ((v4bx->flags & SECTION_EXCLUDED) != 0, r.bx_size == 0);
    // The program has no Thumb code calling ARM code, so this section is empty in every row.
    EXPECT_TRUE(l.section(".glue_7t")->flags & SECTION_EXCLUDED);
    // Unlike the sections above, which exist and are then excluded, this one is not made at all
    // when its fix was not asked for.
    EXPECT_EQ(qel_section_named(l.stubs, ".text.stm32l4xx_veneer"), nullptr);
  }
}

TEST(ArmGlue, GlueWordsAreWrittenOnceWhenARelocationNeedsThem) {
  const struct {
    const char *arch;
    bool pic;
    std::vector<uint32_t> words;  // with the target's address where 0
  } rows[] = {
      {"armv4t", false, {0xe59fc000, 0xe12fff1c, 0}},
      {"armv5te", false, {0xe51ff004, 0}},
      {"armv4t", true, {0xe59fc004, 0xe08cc00f, 0xe12fff1c, 0}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << r.arch << (r.pic ? " pic" : ""));
    hand_link l;
    elf32_arm_link_options o;
    o.fix_v4bx = 2;
    // With this fix on, the armv5te row would take the three-word v4T form and its expected words
    // would not match.
    o.fix_arm1176 = 0;
    ASSERT_TRUE(l.start("armv4t-none-eabi", program(r.arch), o, r.pic)) << l.log;
    ASSERT_TRUE(elf32_arm_size_glue_sections(l.output, &l.link));
    // Placing comes after sizing because the layout is computed from the section sizes. The glue
    // section is the first one placed at 0x9000, so its own offset is 0 and its entry lies at
    // exactly that address.
    l.place(".text", {".text", 0x8000});
    l.place_glue(0x9000);
    asection *glue = l.section(".glue_7");
    asection *text = l.section(".text");
    const qel_vma f = l.address_of("f");
    ASSERT_EQ(f, 0x8014u);
    std::vector<qel_byte> code(text->size);
    ASSERT_TRUE(qel_section_fetch_contents(l.input, text, code.data(), 0, code.size()));
    const char *error = nullptr;
    // The branch is patched in the local copy of the code, while the glue words go to the contents
    // of the glue section. The arguments after the second section are the offset of the branch,
    // its addend and the target address.
    ASSERT_TRUE(elf32_arm_branch_via_arm_glue(&l.link, "f", l.input, l.output, text,
                                              code.data(), text, 0, -8, f, &error));
    // The branch keeps its condition and opcode and reaches the glue.
    uint32_t bl;
    std::memcpy(&bl, code.data(), 4);
    EXPECT_EQ(bl >> 24, 0xebu);
    // Shifting left by 8 drops the opcode byte, and the signed shift right by 6 leaves the field
    // times four with its sign. From 0x8000 to 0x9000 the offset is 0x9000 - 0x8008 = 0xff8, since
    // ARM code reads pc as its own address plus 8.
    const int64_t offset = int64_t(int32_t(bl << 8) >> 6);
    EXPECT_EQ(0x8000 + 8 + offset, 0x9000);
    for (size_t i = 0; i < r.words.size(); ++i) {
      uint32_t want = r.words[i];
      // The last word is the target with bit 0 set, so that the jump enters Thumb state: 0x8015
      // when absolute. The position-independent form is relative to the pc read by the ADD at
      // offset 4, which is 0x9000 + 12, giving 0x8014 - 0x900c = 0xfffff008, then 0xfffff009 with
      // the bit.
      if (want == 0) want = r.pic ? uint32_t(f - (0x9000 + 12)) | 1 : uint32_t(f) | 1;
      EXPECT_EQ(word_at(glue, 4 * i), want) << i;
    }
    EXPECT_EQ(l.symbol("__f_from_arm")->root.u.def.value, 0u);
    // A second branch reuses the entry: a different value writes nothing.
    ASSERT_TRUE(elf32_arm_branch_via_arm_glue(&l.link, "f", l.input, l.output, text,
                                              code.data(), text, 4, -8, f + 0x100, &error));
    EXPECT_EQ(word_at(glue, 4 * (r.words.size() - 1)),
              r.pic ? uint32_t(f - (0x9000 + 12)) | 1 : uint32_t(f) | 1);
    // No glue for a symbol that the scan did not see.
    EXPECT_FALSE(elf32_arm_branch_via_arm_glue(&l.link, "_start", l.input, l.output, text,
                                               code.data(), text, 0, -8, 0x8000, &error));
    EXPECT_STREQ(error, "unable to find ARM glue '___start_from_arm' for '_start'");
    // The BX veneer of r3, written the first time its address is asked.
    asection *v4bx = l.section(".v4_bx");
    // The returned address carries none of the flag bits kept in the stored offset. The three
    // words test bit 0 of r3, move r3 to pc when it is clear, and otherwise use BX, so an ARMv4
    // core never reaches the BX for an ARM target.
    const qel_vma veneer = elf32_arm_bx_glue_address(&l.link, 3);
    EXPECT_EQ(veneer, v4bx->output_section->vma + v4bx->output_offset);
    EXPECT_EQ(word_at(v4bx, 0), 0xe3130001u);
    EXPECT_EQ(word_at(v4bx, 4), 0x01a0f003u);
    EXPECT_EQ(word_at(v4bx, 8), 0xe12fff13u);
    // Bit 0 now joins the reserved bit: 2 became 3 once the words were written, still at offset 0.
    EXPECT_EQ(l.table()->bx_glue_offsets[3], 3u);
  }
}

TEST(ArmGlue, LinkOptions) {
  const struct {
    const char *text;
    unsigned type;
    bool message;
  } target2[] = {{"rel", ARM_R_REL32, false},
                 {"abs", ARM_R_ABS32, false},
                 {"got-rel", ARM_R_GOT_PREL, false},
                 {"pc", 0, true}};
  for (const auto &r : target2) {
    SCOPED_TRACE(r.text);
    hand_link l;
    elf32_arm_link_options o;
    o.target2_type = r.text;
    // The capture has to exist before start(), which is where the options are set and the message
    // appears. A bad TARGET2 name leaves the type at 0 but does not make start() fail.
    elf_test::capture said;
    ASSERT_TRUE(l.start("armv7a-none-eabi", ".arch armv7-a\n.text\nbx lr\n", o)) << l.log;
    EXPECT_EQ(l.table()->target2_type, r.type);
    EXPECT_EQ(said.text().find("invalid TARGET2 relocation type 'pc'") != std::string::npos,
              r.message)
        << said.text();
  }
  // The erratum fixes by the output's architecture.
  const struct {
    const char *arch;
    arm_vfp11_fix asked, chosen;
    int a8_asked, a8_chosen;
    bool warning;
  } fixes[] = {
      {"armv7-a", VFP11_FIX_DEFAULT, VFP11_FIX_NONE, -1, 1, false},
      {"armv7-a", VFP11_FIX_SCALAR, VFP11_FIX_SCALAR, 0, 0, true},
      {"armv7-m", VFP11_FIX_DEFAULT, VFP11_FIX_NONE, -1, 0, false},
      {"armv5te", VFP11_FIX_DEFAULT, VFP11_FIX_NONE, -1, 0, false},
      {"armv5te", VFP11_FIX_VECTOR, VFP11_FIX_VECTOR, 1, 1, false},
  };
  for (const auto &r : fixes) {
    SCOPED_TRACE(testing::Message() << r.arch << " " << r.asked);
    hand_link l;
    elf32_arm_link_options o;
    o.vfp11_denorm_fix = r.asked;
    o.fix_cortex_a8 = r.a8_asked;
    elf_test::capture said;
    ASSERT_TRUE(l.start("armv7a-none-eabi", std::string(".arch ") + r.arch + "\n.text\nbx lr\n",
                        o))
        << l.log;
    // Both choices depend on the output's architecture, so they come after start() has merged the
    // input's attributes.
    qel_elf32_arm_choose_vfp11_fix(l.output, &l.link);
    qel_elf32_arm_choose_cortex_a8_fix(l.output, &l.link);
    EXPECT_EQ(l.table()->vfp11_fix_mode, r.chosen);
    EXPECT_EQ(l.table()->cortex_a8_fix, r.a8_chosen);
    EXPECT_EQ(said.text().find("selected VFP11 erratum workaround is not necessary") !=
                  std::string::npos,
              r.warning)
        << said.text();
  }
}

TEST(ArmGlue, ByteSwappedCodeNeedsABigEndianInput) {
  hand_link l;
  elf32_arm_link_options o;
  ASSERT_TRUE(l.start("armv7a-none-eabi", program("armv7-a"), o)) << l.log;
  qel_elf32_arm_set_code_byteswap(&l.link, 1);
  elf_test::capture said;
  EXPECT_FALSE(qel_elf32_arm_process_before_allocation(l.input, &l.link));
  EXPECT_NE(said.text().find("BE8 images only valid in big-endian mode"), std::string::npos)
      << said.text();
  // The input is refused before any glue is counted: the same program would otherwise reserve 8
  // bytes for its calls to f.
  EXPECT_EQ(l.table()->arm_to_thumb_glue_size, 0u);
}

TEST(ArmGlue, MappingListsOfAnInput) {
  hand_link l;
  elf32_arm_link_options o;
  ASSERT_TRUE(l.start("armv7a-none-eabi",
                      ".text\n.arm\nnop\n.thumb\nnop\n.word 7\n.arm\nnop\n"
                      ".section .other,\"ax\"\n.thumb\nnop\n",
                      o))
      << l.log;
  qel_elf32_arm_collect_mapping_symbols(l.input);
  auto list = [&](const char *name) {
    const arm_section_data *d = elf32_arm_section_data(l.section(name));
    std::string out;
    for (uint32_t i = 0; i < d->mapping_count; ++i)
      out += std::string(1, char(d->map[i].type)) + std::to_string(d->map[i].address) + " ";
    return out;
  };
  // The letters stand for ARM code, Thumb code and data. The Thumb nop takes 4 to 5 and the word 6
  // to 9, so the next ARM instruction is aligned up from 10 to 12.
  EXPECT_EQ(list(".text"), "a0 t4 d6 a12 ");
  EXPECT_EQ(list(".other"), "t0 ");
  // The capacity doubles from one entry as the list grows.
  EXPECT_EQ(elf32_arm_section_data(l.section(".text"))->mapping_capacity, 4u);
  // The lists are freed by hand while their sections still exist, because the destructor of
  // hand_link does not call this function.
  for (const char *name : {".text", ".other"}) elf32_arm_free_mapping_list(l.section(name));
}

// Erratum veneers reserved by the scans of the late sizing step: one
// veneer and two symbols per site, numbered in order, the first veneer
// with the mapping entry of its section; a multiple load inside an IT
// block but not last in it is refused with the reason.
TEST(ArmGlue, ErratumScansReserveVeneers) {
  {
    hand_link l;
    elf32_arm_link_options o;
    o.vfp11_denorm_fix = VFP11_FIX_SCALAR;
    std::string source = ".syntax unified\n.arch armv5te\n.fpu vfpv2\n.text\n.arm\n";
    // In each pair the fmuld reads d1 and the faddd after it writes d1. Every pair is 8 bytes long
    // and counts as one site.
    for (int i = 0; i < 3; ++i) source += "fmuld d0, d1, d2\nfaddd d1, d3, d4\n";
    ASSERT_TRUE(l.start("armv5te-none-eabi", source, o)) << l.log;
    ASSERT_TRUE(elf32_arm_size_glue_sections(l.output, &l.link));
    elf32_arm_linker_table *t = l.table();
    EXPECT_EQ(t->vfp11_veneer_count, 3u);
    EXPECT_EQ(t->vfp11_veneer_size, 24u);
    asection *veneers = l.section(".vfp11_veneer");
    ASSERT_TRUE(veneers);
    EXPECT_EQ(veneers->size, 24u);
    EXPECT_FALSE(veneers->flags & SECTION_EXCLUDED);
    for (unsigned n = 0; n < 3; ++n) {
      elf_link_hash_entry *v = l.symbol(arm_vfp11_veneer_name(n, false).c_str());
      elf_link_hash_entry *r = l.symbol(arm_vfp11_veneer_name(n, true).c_str());
      ASSERT_TRUE(v && r) << n;
      EXPECT_EQ(v->root.u.def.section, veneers);
      EXPECT_EQ(v->root.u.def.value, 8u * n);
      EXPECT_EQ(r->root.u.def.section, l.section(".text"));
      // The second symbol marks the faddd after the site's fmuld. For n = 2 the veneer is at 16 in
      // its section and this symbol at 16 + 4 = 20 in the code.
      EXPECT_EQ(r->root.u.def.value, 8u * n + 4);
    }
    const arm_section_data *vd = elf32_arm_section_data(veneers);
    // All the veneers are ARM code laid end to end, so one entry at the start describes the whole
    // section.
    ASSERT_EQ(vd->mapping_count, 1u);
    EXPECT_EQ(vd->map[0].type, 'a');
    EXPECT_EQ(vd->vfp11_erratum_count, 3u);
    // Each site is recorded twice, once with the code section and once with the veneer section, so
    // both lists need freeing.
    EXPECT_EQ(elf32_arm_section_data(l.section(".text"))->vfp11_erratum_count, 3u);
    elf32_arm_free_erratum_lists(veneers);
    elf32_arm_free_erratum_lists(l.section(".text"));
    elf32_arm_free_mapping_list(l.section(".text"));
  }
  {
    hand_link l;
    elf32_arm_link_options o;
    o.stm32l4xx_fix = STM32L4XX_FIX_DEFAULT;
    elf_test::capture said;
    ASSERT_TRUE(l.start("thumbv7em-none-eabi",
                        ".syntax unified\n.cpu cortex-m4\n.text\n.thumb\n"
                        "ldmia r0!, {r1-r9}\n"
                        "ittt eq\nldmiaeq r0!, {r1-r9}\nmoveq r1, r2\nmoveq r3, r4\n",
                        o))
        << l.log;
    ASSERT_TRUE(elf32_arm_size_glue_sections(l.output, &l.link));
    // Two loads of nine registers are scanned but only the first gets a veneer. The one that opens
    // the IT block is reported and reserves nothing, and sizing still succeeds.
    EXPECT_EQ(l.table()->stm32l4xx_veneer_count, 1u);
    EXPECT_EQ(l.table()->stm32l4xx_veneer_size, 16u);
    EXPECT_TRUE(l.symbol("__stm32l4xx_veneer_0"));
    EXPECT_NE(said.text().find("multiple load detected in non-last IT block instruction"),
              std::string::npos)
        << said.text();
    elf32_arm_free_erratum_lists(l.section(".text.stm32l4xx_veneer"));
    elf32_arm_free_erratum_lists(l.section(".text"));
    elf32_arm_free_mapping_list(l.section(".text"));
  }
}

}  // namespace
