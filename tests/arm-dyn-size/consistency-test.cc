// What sizing reserves is what the relocation pass and the finishing
// hooks write: after a whole link of objects with every kind of GOT, PLT,
// TLS and data reference (ARM and Thumb code, shared objects, PIEs and
// position-dependent programs, FDPIC), no dynamic relocation slot is left
// empty, every relocation section is filled to its size, and .rofixup
// holds exactly its count.
#include <cstring>

#include "objfile/elf/elf-class.h"
#include "objfile/qel-section.h"
#include "tests/arm-dyn-size/arm-dyn-fixture.h"

namespace armdyn {
namespace {

// Calls, GOT and GOT-relative words, TLS in the general-dynamic,
// initial-exec, local-dynamic and descriptor models, and data pointers to
// local, global and undefined symbols.  An M-profile core has no BLX
// immediate for the descriptor call.
std::string references(bool thumb, bool descriptor = true) {
  const std::string mode = thumb ? "  .thumb\n  .thumb_func\n" : "  .arm\n";
  std::string call = "1:\n  nop\n", literal;
  if (descriptor) {
    call = "1:\n  blx dtls(tlscall)\n";
    literal = std::string("  .word dtls(tlsdesc) + (. - 1b") + (thumb ? " + 1" : "") + ")\n";
  }
  return "  .syntax unified\n  .text\n" + mode +
         "  .globl g\n  .type g, %function\ng:\n"
         "  push {r4, lr}\n"
         "  bl ext_fn\n"
         "  bl g2\n"
         "  ldr r0, 2f\n" +
         call +
         "  pop {r4, pc}\n"
         "  .p2align 2\n"
         "2:\n" +
         literal +
         "  .word ext_data(GOT)\n"
         "  .word local_data(GOT)\n"
         "  .word g2(GOT)\n"
         "  .word local_data(GOTOFF)\n"
         "  .word gtls(tlsgd)\n"
         "  .word ltls(tlsgd)\n"
         "  .word gtls(gottpoff)\n"
         "  .word ext_tls(gottpoff)\n"
         "  .word ltls(tlsldm)\n"
         "  .word ltls(tlsldo)\n" +
         mode +
         "  .globl g2\n  .type g2, %function\ng2:\n  bx lr\n"
         "  .data\n  .p2align 2\n"
         "  .word local_data\n  .word ext_data\n  .word g2\n  .word ext_fn\n"
         "local_data:\n  .word 1\n"
         "  .section .tbss,\"awT\",%nobits\n"
         "  .globl gtls\ngtls:\n  .space 4\nltls:\n  .space 4\n";
}

const char *const fdpic_references = R"(
  .syntax unified
  .text
  .type local_fn, %function
local_fn:
  bx lr
  .globl gf
  .type gf, %function
gf:
  bl ext_fn
  bx lr
  .data
  .p2align 2
  .word local_fn
  .reloc ., R_ARM_FUNCDESC, local_fn
  .word 0
  .reloc ., R_ARM_GOTOFFFUNCDESC, local_fn
  .word 0
  .reloc ., R_ARM_GOTFUNCDESC, gf
  .word 0
  .reloc ., R_ARM_GOTFUNCDESC, ext_fn
  .word 0
  .word ext_data(GOT)
)";

struct whole_link {
  const char *name;
  std::string source;
  link_setup setup;
};

link_setup with(qel_link_output_kind kind, const char *triple = "armv7a-linux-gnueabihf",
                bool fdpic = false, bool bind_now = false) {
  link_setup s;
  s.kind = kind;
  s.triple = triple;
  s.fdpic = fdpic;
  s.bind_now = bind_now;
  return s;
}

link_setup without_dynamic_sections(link_setup s) {
  s.dynamic = false;
  return s;
}

using consistency = arm_dyn_link;

TEST_F(consistency, EveryReservedRelocationIsWritten) {
  const whole_link links[] = {
      {"arm shared", references(false), with(LINK_OUTPUT_SHARED)},
      {"arm shared now", references(false),
       with(LINK_OUTPUT_SHARED, "armv7a-linux-gnueabihf", false, true)},
      {"thumb shared", references(true), with(LINK_OUTPUT_SHARED)},
      {"arm pie", references(false), with(LINK_OUTPUT_PIE)},
      {"thumb pie", references(true), with(LINK_OUTPUT_PIE)},
      {"arm executable", references(false), with(LINK_OUTPUT_EXECUTABLE)},
      {"thumb-only shared", references(true, false), with(LINK_OUTPUT_SHARED, "thumbv7m-none-eabi")},
      {"ifunc executable", ifunc_called_by_bl, with(LINK_OUTPUT_EXECUTABLE)},
      {"fdpic executable", fdpic_references,
       with(LINK_OUTPUT_EXECUTABLE, "armv7a-linux-gnueabihf", true)},
      {"fdpic static", fdpic_references, without_dynamic_sections(
           with(LINK_OUTPUT_EXECUTABLE, "armv7a-linux-gnueabihf", true))},
      {"fdpic shared", fdpic_references,
       with(LINK_OUTPUT_SHARED, "armv7a-linux-gnueabihf", true)},
      {"fdpic shared now", fdpic_references,
       with(LINK_OUTPUT_SHARED, "armv7a-linux-gnueabihf", true, true)},
  };
  for (const whole_link &l : links) {
    SCOPED_TRACE(l.name);
    TearDown();
    start(l.source, l.setup);
    ASSERT_TRUE(size()) << testing::PrintToString(messages);
    place(0x8000, {{".plt", 0x1000}, {".iplt", 0x2000}});
    // The section symbols a final link enters into .dynsym, which FDPIC
    // descriptors of local functions are relocated by.
    for (asection *s = input->sections_first; s; s = s->next)
      if (s->flags & SECTION_ALLOCATED) elf_section_data(s)->dynindx = 1;
    ASSERT_TRUE(relocate()) << testing::PrintToString(messages);
    ASSERT_TRUE(finish()) << testing::PrintToString(messages);
    elf_linker_hash_table *t = htab();
    unsigned seen = 0;
    for (asection *s = t->dynamic_object->sections_first; s; s = s->next) {
      if (!(s->flags & SECTION_LINKER_MADE) || strncmp(s->name, ".rel", 4) != 0 ||
          s->size == 0)
        continue;
      SCOPED_TRACE(s->name);
      seen++;
      for (const Elf_Internal_Rela &r : rels(s)) {
        EXPECT_NE(r.r_info & 0xff, 0u) << r.r_offset;
      }
      // The PLT relocations are written by index, the others appended.
      if (s != t->srelplt || table()->fdpic) {
        EXPECT_EQ(s->reloc_count * 8, s->size);
      }
    }
    EXPECT_GT(seen, 0u) << testing::PrintToString(messages);
    if (asection *rofixup = table()->rofixup_section) {
      EXPECT_EQ(rofixup->reloc_count * 4, rofixup->size);
    }
  }
}

// The final link finishes a static FDPIC executable's .rofixup too: its
// last word is the GOT address and it is filled to its size.
TEST_F(consistency, StaticFdpicRofixupEndsWithTheGotAddress) {
  start(fdpic_references, without_dynamic_sections(
                              with(LINK_OUTPUT_EXECUTABLE, "armv7a-linux-gnueabihf", true)));
  ASSERT_TRUE(size()) << testing::PrintToString(messages);
  place(0x8000);
  ASSERT_TRUE(relocate()) << testing::PrintToString(messages);
  asection *rofixup = table()->rofixup_section;
  ASSERT_TRUE(rofixup && rofixup->size >= 4);
  const uint32_t count = rofixup->reloc_count;
  EXPECT_EQ(uint64_t(count + 1) * 4, rofixup->size);
  EXPECT_TRUE(finish_dynamic_object()) << testing::PrintToString(messages);
  EXPECT_EQ(rofixup->reloc_count, count + 1);
  EXPECT_EQ(rofixup->reloc_count * 4, rofixup->size);
  elf_link_hash_entry *got = htab()->got_symbol;
  ASSERT_TRUE(got);
  EXPECT_EQ(word(rofixup, rofixup->size - 4),
            uint32_t(got->root.u.def.value + address(got->root.u.def.section)));
}

// A weak undefined thread-local variable that the link leaves at zero
// (no dynamic relocations for weak undefined symbols, or a hidden one)
// gets its GD pair and IE word filled in the link: no relocation is
// reserved for them, none is left empty.
TEST_F(consistency, WeakUndefinedTlsLeftAtZeroReservesNothing) {
  const char *const source = R"(
  .syntax unified
  .text
  .globl g
  .type g, %function
g:
  bx lr
  .p2align 2
  .word wtls(tlsgd)
  .word wtls(gottpoff)
  .weak wtls
)";
  struct row {
    const char *name;
    int undefined_weak_rule;
    const char *visibility;
  } rows[] = {{"no weak relocations", 0, ""}, {"hidden", 1, "  .hidden wtls\n"}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    start(std::string(source) + r.visibility, with(LINK_OUTPUT_SHARED));
    link.undefined_weak_rule = r.undefined_weak_rule;
    ASSERT_TRUE(size()) << testing::PrintToString(messages);
    EXPECT_EQ(size_of(htab()->srelgot), 0u);
    place(0x8000);
    ASSERT_TRUE(relocate()) << testing::PrintToString(messages);
    ASSERT_TRUE(finish()) << testing::PrintToString(messages);
    const asection *got = htab()->sgot;
    const qel_vma pair = qel_vma(find("wtls")->got.offset) & ~qel_vma(1);
    EXPECT_EQ(word(got, pair), 1u);
  }
}

}  // namespace
}  // namespace armdyn
