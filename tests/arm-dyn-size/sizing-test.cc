// Sizing of ARM links from clang-19 objects: the PLT forms (ARM, long,
// Thumb-only, FDPIC with and without lazy binding) with their GOT-PLT
// slots and relocations, the Thumb entry stub, the TLS kinds a symbol
// keeps and the slots and relocations they cost, indirect functions called
// only by BL, copy relocations, and .interp.
#include <cstring>

#include "objfile/elf-link/elf-dynamic-symbols.h"
#include "objfile/qel-section.h"
#include "tests/arm-dyn-size/arm-dyn-fixture.h"

namespace armdyn {
namespace {

const std::string two_calls = function_calling({"f", "h"}, false);

const std::string two_thumb_calls = function_calling({"f", "h"}, true);

struct plt_case {
  const char *name;
  const char *triple;
  const std::string &source;
  bool fdpic, bind_now, long_plt;
  uint64_t header, entry, stub;  // stub: bytes of Thumb stub per entry
};

using sizing = arm_dyn_link;

TEST_F(sizing, PltFormsHaveTheirHeaderEntryAndSlotSizes) {
  const plt_case cases[] = {
      {"arm", "armv7a-linux-gnueabihf", two_calls, false, false, false, 20, 12, 0},
      {"long", "armv7a-linux-gnueabihf", two_calls, false, false, true, 20, 16, 0},
      // A Thumb-only core never gets the Thumb stub: its PLT is Thumb.
      {"thumb-only", "thumbv7m-none-eabi", two_thumb_calls, false, false, false, 16, 16, 0},
      {"fdpic-lazy", "armv7a-linux-gnueabihf", two_calls, true, false, false, 0, 40, 0},
      {"fdpic-now", "armv7a-linux-gnueabihf", two_calls, true, true, false, 0, 20, 0},
      // BL from Thumb reaches an ARM entry by BLX on v7.
      {"thumb-bl-v7", "armv7a-linux-gnueabihf", two_thumb_calls, false, false, false, 20, 12, 0},
  };
  for (const plt_case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    elf32_arm_long_plt = c.long_plt;
    link_setup setup;
    setup.triple = c.triple;
    setup.fdpic = c.fdpic;
    setup.bind_now = c.bind_now;
    start(c.source, setup);
    ASSERT_TRUE(size());
    elf32_arm_long_plt = false;
    elf_linker_hash_table *t = htab();
    EXPECT_EQ(table()->plt_header_size, c.header);
    EXPECT_EQ(table()->plt_entry_size, c.entry);
    EXPECT_EQ(t->splt->size, c.header + 2 * (c.entry + c.stub));
    EXPECT_EQ(find("f")->plt.offset, int64_t(c.header + c.stub));
    EXPECT_EQ(find("h")->plt.offset, int64_t(c.header + 2 * c.stub + c.entry));
    const uint64_t slot = c.fdpic ? 8 : 4;
    EXPECT_EQ(t->sgotplt->size, 12 + 2 * slot);
    EXPECT_EQ(entry("f")->plt_info.got_offset, 12u);
    EXPECT_EQ(entry("h")->plt_info.got_offset, 12 + slot);
    // FDPIC with immediate binding resolves its descriptors through .rel.got.
    const bool in_got = c.fdpic && c.bind_now;
    EXPECT_EQ(size_of(t->srelplt), in_got ? 0u : 16u);
    EXPECT_EQ(size_of(t->srelgot), in_got ? 16u : 0u);
    EXPECT_EQ(table()->next_tls_desc_index, 2u);
  }
}

TEST_F(sizing, ThumbBranchesToAnArmPltEntryGetTheThumbStub) {
  // B.W cannot switch state; without BLX (v4T) neither can BL.
  struct {
    const char *name, *triple, *insn;
    bool stub;
  } cases[] = {
      {"b.w on v7", "armv7a-linux-gnueabihf", "b.w f", true},
      {"bl on v7", "armv7a-linux-gnueabihf", "bl f", false},
      {"bl on v4t", "armv4t-linux-gnueabi", "bl f", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    link_setup setup;
    setup.triple = c.triple;
    start(std::string(".syntax unified\n.thumb\n.text\n.globl g\n.thumb_func\ng:\n  ") +
              c.insn + "\n  bx lr\n",
          setup);
    ASSERT_TRUE(size());
    EXPECT_EQ(htab()->splt->size, 20u + (c.stub ? 4 : 0) + 12);
    EXPECT_EQ(find("f")->plt.offset, c.stub ? 24 : 20);
  }
}

TEST_F(sizing, TlsKindsKeepGdWithADescriptorButIeDropsIt) {
  start(R"(
  .syntax unified
  .text
  .word x(tlsgd)
  .word x(tlsdesc)
  .word y(gottpoff)
  .word y(tlsdesc)
)");
  ASSERT_TRUE(size());
  EXPECT_EQ(entry("x")->tls_type, GOT_TLS_GD | GOT_TLS_GDESC);
  EXPECT_EQ(entry("y")->tls_type, GOT_TLS_IE);
  elf_linker_hash_table *t = htab();
  // x: a GD pair in .got and a descriptor in .got.plt; y: one IE word.
  EXPECT_EQ(find("x")->got.offset, 0);
  EXPECT_EQ(find("y")->got.offset, 8);
  EXPECT_EQ(entry("x")->tlsdesc_got_offset, 12u);
  EXPECT_EQ(entry("y")->tlsdesc_got_offset, qel_vma(-1));
  EXPECT_EQ(table()->num_tls_desc, 1u);
  // DTPMOD32 and DTPOFF32 for x, TPOFF32 for y; one TLS_DESC in .rel.plt.
  EXPECT_EQ(t->srelgot->size, 3 * 8u);
  EXPECT_EQ(t->srelplt->size, 8u);
  // The lazy descriptor resolver: a trampoline entry after PLT0, then the
  // 32-byte descriptor trampoline, and its GOT word after the TLS slots.
  EXPECT_EQ(table()->tls_trampoline_offset, 20u);
  EXPECT_EQ(table()->tlsdesc_plt_offset, 32u);
  EXPECT_EQ(table()->tlsdesc_got_slot, 12u);
  EXPECT_EQ(t->splt->size, 64u);
  EXPECT_EQ(t->sgot->size, 16u);
  EXPECT_EQ(t->sgotplt->size, 12u + 8u);
  EXPECT_NE(t->tlsdesc_plt, 0u);
}

TEST_F(sizing, TlsSlotsOfAnExecutableNeedNoRelocationsForItsOwnVariables) {
  // Local-exec values are known at link time: only the preemptible
  // variable's IE word is relocated.
  link_setup setup;
  setup.kind = LINK_OUTPUT_PIE;
  start(R"(
  .syntax unified
  .section .tbss,"awT",%nobits
  .globl mine
mine: .space 4
  .text
  .word mine(gottpoff)
  .word mine(tlsgd)
  .word theirs(gottpoff)
  .word mine(tlsldm)
)",
        setup);
  ASSERT_TRUE(size());
  elf_linker_hash_table *t = htab();
  EXPECT_EQ(entry("mine")->tls_type, GOT_TLS_GD | GOT_TLS_IE);
  // mine: GD pair + IE word; theirs: IE word; the module pair.
  EXPECT_EQ(t->sgot->size, 8u + 4u + 4u + 8u);
  EXPECT_EQ(size_of(t->srelgot), 8u);
}

TEST_F(sizing, LocalVariableWithGdAndDescriptorKeepsItsGdPair) {
  start(R"(
  .syntax unified
  .section .tbss,"awT",%nobits
lv: .space 4
  .text
  .word lv(tlsgd)
  .word lv(tlsdesc)
)");
  ASSERT_TRUE(size());
  elf32_arm_file_data *d = elf32_arm_tdata(input);
  ASSERT_TRUE(d->local_got);
  uint64_t index = 0;
  for (uint64_t i = 0; i < d->local_symbol_count; i++)
    if (d->local_got_tls_type[i]) index = i;
  ASSERT_NE(index, 0u);
  EXPECT_EQ(d->local_got_tls_type[index], GOT_TLS_GD | GOT_TLS_GDESC);
  // The GD pair is where the GD relocation will look, the descriptor
  // after the jump slots.
  EXPECT_EQ(d->local_got[index], 0);
  EXPECT_EQ(d->local_tlsdesc_gotent[index], 12u);
  elf_linker_hash_table *t = htab();
  EXPECT_EQ(t->sgot->size, 8u + 4u);  // the pair, the resolver's GOT word
  EXPECT_EQ(t->srelgot->size, 8u);     // DTPMOD32 (the offset is known)
  EXPECT_EQ(t->srelplt->size, 8u);     // TLS_DESC
}

TEST_F(sizing, FdpicExecutableCarriesLocalAddressesInRofixup) {
  link_setup setup;
  setup.kind = LINK_OUTPUT_EXECUTABLE;
  setup.fdpic = true;
  start(R"(
  .syntax unified
  .data
here:
  .word here
  .word 0
  .text
  .word here(GOT)
)",
        setup);
  ASSERT_TRUE(size());
  elf32_arm_linker_table *a = table();
  ASSERT_TRUE(a->rofixup_section);
  // The data word, the GOT slot, and the GOT's own address last.
  EXPECT_EQ(a->rofixup_section->size, 12u);
  EXPECT_EQ(size_of(htab()->srelgot), 0u);
}

TEST_F(sizing, AnIfuncCalledOnlyByBlGetsAnIpltEntryAndNoGotSlot) {
  for (bool dynamic : {false, true}) {
    SCOPED_TRACE(dynamic ? "dynamic" : "static");
    TearDown();
    link_setup setup;
    setup.kind = LINK_OUTPUT_EXECUTABLE;
    setup.dynamic = dynamic;
    start(ifunc_called_by_bl,
          setup);
    ASSERT_TRUE(size());
    elf_linker_hash_table *t = htab();
    EXPECT_TRUE(entry("f")->is_iplt);
    EXPECT_EQ(find("f")->plt.offset, 0);
    EXPECT_EQ(find("f")->got.offset, -1);
    EXPECT_EQ(t->iplt->size, 12u);
    EXPECT_EQ(t->igotplt->size, 4u);
    EXPECT_EQ(t->irelplt->size, 8u);
    EXPECT_EQ(size_of(t->splt), 0u);
    EXPECT_EQ(entry("f")->plt_info.got_offset, 0u);
  }
}

TEST_F(sizing, PltEntryStandingForALibraryFunctionHasTheStateOfItsCode) {
  // A position-dependent program takes the function's address at its PLT
  // entry: ARM code, or Thumb code on a Thumb-only core.
  struct {
    const char *triple;
    const std::string &source;
    arm_st_branch_type type;
  } cases[] = {
      {"armv7a-linux-gnueabihf", two_calls, BRANCH_TO_ARM},
      {"thumbv7m-none-eabi", two_thumb_calls, BRANCH_TO_THUMB},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.triple);
    TearDown();
    link_setup setup;
    setup.triple = c.triple;
    setup.kind = LINK_OUTPUT_EXECUTABLE;
    start(c.source, setup);
    // f is a library's function.
    elf_link_hash_entry *f = find("f");
    asection *lib = qel_new_section_with_flags(input, ".lib.text",
                                               SECTION_ALLOCATED | SECTION_CODE);
    f->root.kind = LINK_HASH_DEFINED;
    f->root.u.def.section = lib;
    f->root.u.def.value = 0;
    f->set_type(STT_FUNC);
    f->flags |= ELF_LINK_DEF_IN_SHARED;
    ASSERT_TRUE(qel_elf_enter_dynamic_symbol(&link, f));
    ASSERT_TRUE(size());
    EXPECT_EQ(f->root.u.def.section, htab()->splt);
    EXPECT_EQ(f->root.u.def.value, qel_vma(f->plt.offset));
    EXPECT_EQ(f->machine_byte() & 3, unsigned(c.type));
  }
}

TEST_F(sizing, BadSymbolIndexFailsTheLinkWithAMessage) {
  // The relocation reader or the scan names the index; nothing reads past
  // the symbol table.
  link_setup setup;
  setup.bad_symbol_index = 0x4000;
  start(two_calls, setup);
  EXPECT_FALSE(size());
  bool said = false;
  for (const std::string &m : messages) {
    said |= m.find("symbol index") != std::string::npos &&
            (m.find("0x4000") != std::string::npos || m.find("16384") != std::string::npos);
  }
  EXPECT_TRUE(said) << testing::PrintToString(messages);
}

TEST_F(sizing, InterpreterOnlyForExecutables) {
  struct {
    qel_link_output_kind kind;
    bool interp;
  } cases[] = {{LINK_OUTPUT_SHARED, false}, {LINK_OUTPUT_PIE, true}};
  for (const auto &c : cases) {
    TearDown();
    link_setup setup;
    setup.kind = c.kind;
    start(two_calls, setup);
    ASSERT_TRUE(size());
    asection *interp = htab()->interp;
    ASSERT_EQ(interp != nullptr, c.interp);
    if (!interp) continue;
    ASSERT_EQ(interp->size, 17u);
    EXPECT_STREQ(reinterpret_cast<const char *>(interp->contents), "/usr/lib/ld.so.1");
  }
}

TEST_F(sizing, DataOfASharedLibraryReferencedByAddressGetsACopy) {
  // The position-dependent program's absolute word asks for a copy; the
  // undefined symbol here stands for the library's definition.
  link_setup setup;
  setup.kind = LINK_OUTPUT_EXECUTABLE;
  start(R"(
  .syntax unified
  .text
  .globl _start
_start:
  bl f
  ldr r0, =v
)",
        setup);
  elf_link_hash_entry *v = find("v");
  ASSERT_TRUE(v);
  // Make `v` a 4-byte object defined by a shared library.
  asection *lib = qel_new_section_with_flags(input, ".lib.data",
                                             SECTION_ALLOCATED | SECTION_LOADED |
                                                 SECTION_HAS_CONTENTS);
  lib->size = 4;
  v->root.kind = LINK_HASH_DEFINED;
  v->root.u.def.section = lib;
  v->root.u.def.value = 0;
  v->size = 4;
  v->set_type(STT_OBJECT);
  v->flags |= ELF_LINK_DEF_IN_SHARED | ELF_LINK_REF_FROM_OBJECT;
  v->dynamic_index = 7;
  find("f")->dynamic_index = 8;
  ASSERT_TRUE(size());
  elf_linker_hash_table *t = htab();
  EXPECT_TRUE(v->has(ELF_LINK_NEEDS_COPY));
  EXPECT_EQ(v->root.u.def.section, t->sdynbss);
  EXPECT_EQ(t->sdynbss->size, 4u);
  EXPECT_EQ(t->srelbss->size, 8u);
  // A call from a position-dependent program to a library function goes
  // through its PLT entry, which stands for the function.
  EXPECT_EQ(find("f")->plt.offset, 20);
}

}  // namespace
}  // namespace armdyn

namespace armdyn {
namespace {

TEST_F(sizing, ExportedThumbFunctionWithoutBlxIsEnteredThroughArmGlue) {
  link_setup setup;
  setup.triple = "armv4t-linux-gnueabi";
  start(R"(
  .syntax unified
  .thumb
  .text
  .globl f
  .type f, %function
  .thumb_func
f:
  bx lr
)",
        setup);
  ASSERT_TRUE(size());
  elf_link_hash_entry *f = find("f"), *real = find("__real_f");
  ASSERT_TRUE(real);
  EXPECT_EQ(elf32_arm_entry(f)->export_glue, real);
  EXPECT_EQ(real->root.u.def.section->name, std::string(".text"));
  EXPECT_EQ(real->machine_byte() & 3, unsigned(BRANCH_TO_THUMB));
  EXPECT_TRUE(real->has(ELF_LINK_FORCED_LOCAL));
  // The exported name is the ARM glue now.
  asection *glue = f->root.u.def.section;
  EXPECT_EQ(glue->name, std::string(".glue_7"));
  EXPECT_EQ(f->root.u.def.value, 0u);
  EXPECT_EQ(f->machine_byte() & 3, unsigned(BRANCH_TO_ARM));
  EXPECT_EQ(f->type(), unsigned(STT_FUNC));
  EXPECT_EQ(glue->size, 16u);  // the position-independent form

  place(0x8000);
  ASSERT_TRUE(elf32_arm_prepare_export_glue(output, &link));
  EXPECT_EQ(word(glue, 0), 0xe59fc004u);  // ldr ip, [pc, #4]
  EXPECT_EQ(word(glue, 4), 0xe08cc00fu);  // add ip, ip, pc
  EXPECT_EQ(word(glue, 8), 0xe12fff1cu);  // bx ip
  const qel_vma target = address(real->root.u.def.section) + real->root.u.def.value;
  EXPECT_EQ(uint32_t(address(glue) + 12 + word(glue, 12)), uint32_t(target | 1));
}

}  // namespace
}  // namespace armdyn

namespace armdyn {
namespace {

TEST_F(sizing, FdpicDescriptorsTakeGotRoomAndFixupsOrRelocations) {
  const char *source = R"(
  .syntax unified
  .text
  .type local_fn, %function
local_fn:
  bx lr
  .globl gf
  .type gf, %function
gf:
  bx lr
  .data
  .reloc ., R_ARM_FUNCDESC, local_fn
  .word 0
  .reloc ., R_ARM_FUNCDESC, local_fn
  .word 0
  .reloc ., R_ARM_GOTFUNCDESC, gf
  .word 0
)";
  struct {
    qel_link_output_kind kind;
    uint64_t got, rofixup, relgot;
  } cases[] = {
      // Executable: local_fn's descriptor (8, two fix-ups) and two FUNCDESC
      // words (two fix-ups); gf goes to .dynsym and its slot (4) is the
      // loader's; the GOT address.
      {LINK_OUTPUT_EXECUTABLE, 12 + 8 + 4, 4 * (2 + 2 + 1), 8},
      // Shared: gf is the loader's; local_fn's descriptor and words are
      // relocated.
      {LINK_OUTPUT_SHARED, 12 + 8 + 4, 4 * 1, 8 * (1 + 2 + 1)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    TearDown();
    link_setup setup;
    setup.kind = c.kind;
    setup.fdpic = true;
    start(source, setup);
    ASSERT_TRUE(size());
    elf_linker_hash_table *t = htab();
    EXPECT_EQ(t->sgot->size + t->sgotplt->size, c.got);
    EXPECT_EQ(table()->rofixup_section->size, c.rofixup);
    EXPECT_EQ(size_of(t->srelgot), c.relgot);
  }
}

TEST_F(sizing, GotOffsetOfAPreemptibleFunctionsDescriptorIsLeftToTheRelocationPass) {
  link_setup setup;
  setup.fdpic = true;
  start(R"(
  .syntax unified
  .text
  .globl gf
  .type gf, %function
gf:
  bx lr
  .data
  .reloc ., R_ARM_GOTOFFFUNCDESC, gf
  .word 0
)",
        setup);
  ASSERT_TRUE(size());
  EXPECT_EQ(entry("gf")->funcdesc_offset, -1);
  EXPECT_EQ(htab()->sgot->size, 0u);
}

TEST_F(sizing, RofixupPastItsSizeIsReportedAndDropped) {
  link_setup setup;
  setup.kind = LINK_OUTPUT_EXECUTABLE;
  setup.fdpic = true;
  start(".text\n.word 0\n", setup);
  ASSERT_TRUE(size());
  asection *rofixup = table()->rofixup_section;
  ASSERT_EQ(rofixup->size, 4u);  // the GOT address only
  ASSERT_TRUE(rofixup->contents);
  elf32_arm_add_rofixup(output, rofixup, 0x1234);
  elf32_arm_add_rofixup(output, rofixup, 0x5678);
  EXPECT_EQ(rofixup->reloc_count, 1u);
  EXPECT_EQ(word(rofixup, 0), 0x1234u);
}

}  // namespace
}  // namespace armdyn
