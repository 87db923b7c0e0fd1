// The symbol-type copy of the ARM target vectors, which a link uses when
// one symbol is defined as another: the ELF type, the branch type that
// says Thumb or ARM code, and the more constraining visibility.
#include <gtest/gtest.h>

#include "objfile/arm/elf32-arm.h"
#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/qel-error.h"
#include "objfile/qel-target.h"
#include "tests/arm-link/arm-hand-link.h"

using arm_test::hand_link;

namespace {

constexpr const char *SOURCE = R"(
.syntax unified
.text
.thumb
.globl thumb_fn
.hidden thumb_fn
.type thumb_fn,%function
.thumb_func
thumb_fn: bx lr
.arm
.globl arm_fn
.type arm_fn,%function
arm_fn: bx lr
.data
.globl datum
.protected datum
.type datum,%object
datum: .word 0
)";

TEST(ArmLinkSymbols, TypeCopyCarriesBranchTypeAndVisibility) {
  for (const qel_target_vector *t : {&arm_elf32_le_vec, &arm_elf32_be_vec,
                                     &arm_elf32_fdpic_le_vec, &arm_elf32_fdpic_be_vec}) {
    SCOPED_TRACE(t->name);
    hand_link l;
    ASSERT_TRUE(l.start("armv7a-none-eabi", SOURCE, elf32_arm_link_options{})) << l.log;
    elf_link_hash_entry *thumb = l.symbol("thumb_fn"), *arm = l.symbol("arm_fn"),
                        *datum = l.symbol("datum");
    ASSERT_TRUE(thumb && arm && datum);
    ASSERT_EQ(thumb->machine_byte() & 3, unsigned(BRANCH_TO_THUMB));
    qel_set_error(QEL_E_OK);
    // A protected object takes a hidden Thumb function's type.
    t->copy_link_symbol_type(l.output, &datum->root, &thumb->root);
    EXPECT_EQ(qel_get_error(), QEL_E_OK);
    EXPECT_EQ(datum->type(), 2u);  // STT_FUNC
    EXPECT_EQ(datum->machine_byte() & 3, unsigned(BRANCH_TO_THUMB));
    EXPECT_EQ(datum->visibility(), 2u);  // STV_HIDDEN
    // A default-visibility ARM function: ARM code, still hidden.
    t->copy_link_symbol_type(l.output, &datum->root, &arm->root);
    EXPECT_EQ(datum->machine_byte() & 3, unsigned(BRANCH_TO_ARM));
    EXPECT_EQ(datum->visibility(), 2u);
  }
}

}  // namespace
