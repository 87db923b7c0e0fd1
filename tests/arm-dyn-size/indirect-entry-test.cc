// Counts that reach a name before it becomes indirect: a driver that scans
// each object's relocations when it adds the object counts a reference to
// "foo" on that entry; a later object defining "foo@@V1" turns "foo" into
// an indirect entry, and the versioned entry must size what the reference
// needs (the Thumb stub of its PLT entry, its TLS kind, its FDPIC
// descriptor).
#include "objfile/elf-link/elf-version-assign.h"
#include "objfile/qel-section.h"
#include "tests/arm-dyn-size/arm-dyn-fixture.h"

namespace armdyn {
namespace {

using indirect_entry = arm_dyn_link;

const char *const thumb_tail_call = R"(
  .syntax unified
  .thumb
  .text
  .globl g
  .type g, %function
  .thumb_func
g:
  b.w foo
)";

const char *const versioned_function = R"(
  .syntax unified
  .text
  .globl foo_impl
  .type foo_impl, %function
foo_impl:
  bx lr
  .symver foo_impl, foo@@V1
)";

// Scans the first object, then adds `definitions`, then sizes with a
// version script that names V1.
void size_with_late_definition(indirect_entry &t, const char *references,
                               const char *definitions, const link_setup &setup) {
  static qel_version_node v1 = [] {
    qel_version_node n{};
    n.name = "V1";
    n.vernum = 1;
    n.match = qel_version_match_default;
    n.name_index = 0xffffffff;
    return n;
  }();
  v1.used = false;
  v1.name_index = 0xffffffff;
  t.start(references, setup);
  t.link.version_tree = &v1;
  ASSERT_TRUE(t.input->target->check_link_relocs(t.input, &t.link));
  t.add_object(definitions);
  ASSERT_TRUE(t.size(false)) << testing::PrintToString(t.messages);
}

TEST_F(indirect_entry, ThumbTailCallKeepsItsPltStub) {
  size_with_late_definition(*this, thumb_tail_call, versioned_function, {});
  ASSERT_FALSE(HasFatalFailure());
  elf32_arm_linker_entry *v = entry("foo@@V1");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->plt_info.thumb_refcount, 1);
  EXPECT_EQ(entry("foo")->plt_info.thumb_refcount, 0);
  // PLT0, the Thumb stub (bx pc; b .-2), the ARM entry.
  elf_linker_hash_table *h = htab();
  ASSERT_EQ(h->splt->size, 20u + 4 + 12);
  EXPECT_EQ(v->root.plt.offset, 24);
  // The GOT after the PLT, as a link lays them out: a short PLT entry
  // reaches forward only.
  place(0x8000, {{".got", 0x20000}, {".got.plt", 0x20100}});
  ASSERT_TRUE(relocate()) << testing::PrintToString(messages);
  ASSERT_TRUE(finish()) << testing::PrintToString(messages);
  EXPECT_EQ(word(h->splt, 20), 0xe7fd4778u);
}

TEST_F(indirect_entry, InitialExecReferenceKeepsItsTlsKind) {
  size_with_late_definition(*this, R"(
  .text
  .globl g
g:
  ldr r0, 1f
  bx lr
1:
  .word x(gottpoff)
)",
                            R"(
  .section .tbss,"awT",%nobits
  .globl x_impl
  .type x_impl, %object
x_impl:
  .space 4
  .symver x_impl, x@@V1
)",
                            {});
  ASSERT_FALSE(HasFatalFailure());
  elf32_arm_linker_entry *v = entry("x@@V1");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->tls_type, GOT_TLS_IE);
  EXPECT_EQ(entry("x")->tls_type, GOT_UNKNOWN);
  // One TPOFF32 slot, no GOT_NORMAL slot with a GLOB_DAT.
  place(0x8000);
  ASSERT_TRUE(relocate()) << testing::PrintToString(messages);
  const std::vector<Elf_Internal_Rela> r = rels(htab()->srelgot);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].r_info & 0xff, 19u);  // R_ARM_TLS_TPOFF32
}

TEST_F(indirect_entry, FdpicDescriptorReferencesMove) {
  link_setup setup;
  setup.fdpic = true;
  setup.kind = LINK_OUTPUT_EXECUTABLE;
  size_with_late_definition(*this, R"(
  .data
  .p2align 2
  .reloc ., R_ARM_GOTFUNCDESC, foo
  .word 0
  .reloc ., R_ARM_FUNCDESC, foo
  .word 0
)",
                            versioned_function, setup);
  ASSERT_FALSE(HasFatalFailure());
  elf32_arm_linker_entry *v = entry("foo@@V1");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->gotfuncdesc_count, 1);
  EXPECT_EQ(v->funcdesc_count, 1);
  EXPECT_EQ(entry("foo")->gotfuncdesc_count, 0);
  EXPECT_EQ(entry("foo")->funcdesc_count, 0);
  // Its GOT slot for the descriptor is reserved.
  EXPECT_NE(v->gotfuncdesc_offset, -1);
}

}  // namespace
}  // namespace armdyn
