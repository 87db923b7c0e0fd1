// Calls through PLT entries in dynamic ARM links: ARM BL, Thumb BL (a
// BLX to the ARM entry where the output has BLX), Thumb B.W and
// B<cond>.W (through the Thumb stub in front of the entry) to a symbol of
// another module;
// indirect functions of the output, whose .iplt entry the first
// reference writes (once), and a data word that takes such a function's
// address.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "objfile/arm/arm-relocate.h"
#include "tests/arm-dyn-relocs/arm-dyn-fixture.h"

namespace {

using arm_dyn::arm_dyn_link;
using arm_dyn::dyn_reloc;
using arm_dyn::link_options;
using arm_dyn::thumb_branch_target;

qel_vma arm_branch_target(uint32_t insn, qel_vma place) {
  const int32_t offset = int32_t(insn << 8) >> 6;
  qel_vma target = place + 8 + offset;
  if ((insn >> 28) == 0xf) target += (insn >> 23) & 2;  // BLX: H bit
  return target;
}

// The target of a Thumb B<cond>.W at `place`.
qel_vma thumb_cond_branch_target(uint16_t upper, uint16_t lower, qel_vma place) {
  int32_t offset = int32_t(uint32_t((upper >> 10) & 1) << 20 | uint32_t((lower >> 11) & 1) << 19 |
                           uint32_t((lower >> 13) & 1) << 18 | uint32_t(upper & 0x3f) << 12 |
                           uint32_t(lower & 0x7ff) << 1);
  offset = (offset << 11) >> 11;
  return place + 4 + offset;
}

class plt_link : public arm_dyn_link {
 protected:
  qel_vma plt_entry(const char *name) {
    return address(table()->root.splt) + qel_vma(find(name)->plt.offset);
  }
  qel_vma text() { return address(input_section(".text")); }
};

TEST_F(plt_link, calls_of_a_shared_function) {
  ASSERT_TRUE(link_object("  .text\n  .arm\n  .globl f\n  .type f, %function\n"
                          "f:\n  bl ext\n  bx lr\n"
                          "  .thumb\n  .globl g\n  .type g, %function\n"
                          "g:\n  bl ext\n  b.w ext\n  beq.w ext\n"));
  ASSERT_TRUE(relocate()) << testing::PrintToString(messages);
  const qel_vma entry = plt_entry("ext");
  EXPECT_EQ(arm_branch_target(word(".text", 0), text()), entry);
  // Thumb code reaches the ARM entry with BLX ...
  const uint16_t bl_upper = half(".text", 8), bl_lower = half(".text", 10);
  EXPECT_EQ(bl_lower & 0x5000, 0x4000) << "BLX";
  EXPECT_EQ(thumb_branch_target(bl_upper, bl_lower, text() + 8), entry);
  // ... and a B.W or B<cond>.W the Thumb stub 4 bytes before it.
  EXPECT_EQ(thumb_branch_target(half(".text", 12), half(".text", 14), text() + 12), entry - 4);
  EXPECT_EQ(thumb_cond_branch_target(half(".text", 16), half(".text", 18), text() + 16),
            entry - 4);
  EXPECT_TRUE(messages.empty()) << testing::PrintToString(messages);
}

const char ifunc_source[] =
    "  .text\n"
    "  .type impl, %function\n"
    "impl:\n"
    "  bx lr\n"
    "  .type resolver, %gnu_indirect_function\n"
    "resolver:\n"
    "  adr r0, impl\n"
    "  bx lr\n"
    "  .globl f\n"
    "  .type f, %function\n"
    "f:\n"
    "  bl resolver\n"   // 12
    "  bl resolver\n"   // 16
    "  bx lr\n";

struct ifunc_case {
  const char *what;
  qel_link_output_kind kind;
  bool address_taken;  // a data word takes the function's address
};

class local_ifunc : public plt_link, public testing::WithParamInterface<ifunc_case> {};

TEST_P(local_ifunc, calls_reach_one_iplt_entry) {
  const ifunc_case &k = GetParam();
  link_options o;
  o.kind = k.kind;
  std::string source = ifunc_source;
  if (k.address_taken) source += "  .data\n  .p2align 2\n  .word resolver\n";
  ASSERT_TRUE(link_object(source, o));
  ASSERT_TRUE(relocate()) << testing::PrintToString(messages);
  const asection *iplt = table()->root.iplt;
  ASSERT_TRUE(iplt && iplt->size > 0);
  const qel_vma first = arm_branch_target(word(".text", 12), text() + 12);
  EXPECT_EQ(arm_branch_target(word(".text", 16), text() + 16), first);
  EXPECT_GE(first, address(iplt));
  EXPECT_LT(first, address(iplt) + iplt->size);
  // The entry's slot is resolved at load time by the resolver.
  std::vector<dyn_reloc> irelative;
  for (const dyn_reloc &d : all_relocs())
    if (d.type == R_ARM_IRELATIVE) irelative.push_back(d);
  const asection *igotplt = table()->root.igotplt;
  ASSERT_TRUE(igotplt);
  const qel_vma resolver = text() + 4;
  const auto in_igotplt = [&](const dyn_reloc &d) {
    return d.offset >= address(igotplt) && d.offset < address(igotplt) + igotplt->size;
  };
  ASSERT_EQ(std::count_if(irelative.begin(), irelative.end(), in_igotplt), 1) << k.what;
  const dyn_reloc slot = *std::find_if(irelative.begin(), irelative.end(), in_igotplt);
  EXPECT_EQ(word(igotplt, slot.offset - address(igotplt)), uint32_t(resolver)) << k.what;
  if (k.address_taken) {
    // A data word takes the resolved address: its own IRELATIVE, with the
    // resolver in place.
    const qel_vma data = address(input_section(".data"));
    EXPECT_NE(std::find(irelative.begin(), irelative.end(), dyn_reloc{data, R_ARM_IRELATIVE, 0}),
              irelative.end());
    EXPECT_EQ(word(".data", 0), uint32_t(resolver));
  }
  EXPECT_EQ(irelative.size(), k.address_taken ? 2u : 1u) << k.what;
}

INSTANTIATE_TEST_SUITE_P(
    outputs, local_ifunc,
    testing::Values(ifunc_case{"executable", LINK_OUTPUT_EXECUTABLE, false},
                    ifunc_case{"shared object", LINK_OUTPUT_SHARED, false},
                    ifunc_case{"PIE, address taken", LINK_OUTPUT_PIE, true}),
    [](const testing::TestParamInfo<ifunc_case> &i) { return std::to_string(i.index); });

// A GOT reference to an indirect function that also has an .iplt entry
// reads the entry's own slot, which the loader fills with the resolved
// address; one without an entry gets a GOT slot of its own.
class got_to_ifunc : public plt_link, public testing::WithParamInterface<bool> {};

TEST_P(got_to_ifunc, slot_resolved_by_the_loader) {
  const bool called = GetParam();
  link_options o;
  o.kind = LINK_OUTPUT_PIE;
  std::string source = ifunc_source;
  const std::string calls = "  bl resolver\n  bl resolver\n";
  if (!called) source.replace(source.find(calls), calls.size(), "");
  ASSERT_TRUE(link_object(source + "  .data\n  .p2align 2\n  .word resolver(GOT_PREL)\n", o));
  ASSERT_TRUE(relocate()) << testing::PrintToString(messages);
  const qel_vma slot = address(input_section(".data")) + int32_t(word(".data", 0));
  const asection *holder = called ? table()->root.igotplt : table()->root.sgot;
  ASSERT_TRUE(holder);
  EXPECT_GE(slot, address(holder));
  EXPECT_LT(slot, address(holder) + holder->size);
  EXPECT_EQ(word(holder, slot - address(holder)), uint32_t(text() + 4));
  const std::vector<dyn_reloc> all = all_relocs();
  EXPECT_NE(std::find(all.begin(), all.end(), dyn_reloc{slot, R_ARM_IRELATIVE, 0}), all.end());
}

INSTANTIATE_TEST_SUITE_P(pie, got_to_ifunc, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &i) {
                           return std::string(i.param ? "called_too" : "only_through_the_got");
                         });

}  // namespace
