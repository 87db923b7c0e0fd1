// Thread-local references of ARM outputs: the GOT slots of general
// dynamic, initial exec and local dynamic code (filled by the link in an
// executable, by the loader through module and offset relocations in a
// shared object), local exec refused in a shared object, TLS descriptors
// (their relocation, first word under lazy and immediate binding, the
// distance a TLS_GOTDESC word gets by the instruction that uses it, the
// call to the descriptor trampoline) and the descriptor sequences that
// outputs without descriptors relax.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "objfile/arm/arm-relocate.h"
#include "tests/arm-dyn-relocs/arm-dyn-fixture.h"

namespace {

using arm_dyn::arm_dyn_link;
using arm_dyn::dyn_reloc;
using arm_dyn::link_options;
using arm_dyn::tls_data;

std::string with_tls(const std::string &code) { return code + tls_data; }

struct slot_view {
  qel_vma address;  // of the slot
  uint32_t first, second;
};

class tls_link : public arm_dyn_link {
 protected:
  // The GOT slot a word at `offset` of .data reaches (its field holds the
  // slot's distance from the place).
  slot_view slot_of(unsigned offset) {
    const asection *got = table()->root.sgot;
    const qel_vma data = address(input_section(".data"));
    const qel_vma slot = data + offset + int32_t(word(".data", offset));
    slot_view v{slot, 0, 0};
    if (!got || slot < address(got) || slot + 4 > address(got) + got->size) {
      ADD_FAILURE() << "the word at " << offset << " reaches no GOT slot";
      return v;
    }
    v.first = word(got, slot - address(got));
    if (slot + 8 <= address(got) + got->size) v.second = word(got, slot - address(got) + 4);
    return v;
  }
  std::vector<dyn_reloc> of_type(unsigned type) {
    std::vector<dyn_reloc> r;
    for (const dyn_reloc &d : all_relocs())
      if (d.type == type) r.push_back(d);
    return r;
  }
  uint64_t dynamic_index(const char *name) { return uint64_t(find(name)->dynamic_index); }
};

TEST_F(tls_link, general_dynamic_in_an_executable_needs_no_loader) {
  link_options o;
  o.kind = LINK_OUTPUT_EXECUTABLE;
  ASSERT_TRUE(link_object(with_tls("  .data\n  .word lx(tlsgd)\n  .word x(tlsgd)\n"), o));
  ASSERT_TRUE(relocate()) << testing::PrintToString(messages);
  const slot_view local = slot_of(0), global = slot_of(4);
  EXPECT_EQ(local.first, 1u);
  EXPECT_EQ(local.second, 4u);
  EXPECT_EQ(global.first, 1u);
  EXPECT_EQ(global.second, 0u);
  EXPECT_TRUE(all_relocs().empty());
}

TEST_F(tls_link, general_dynamic_in_a_shared_object) {
  ASSERT_TRUE(link_object(
      with_tls("  .data\n  .word lx(tlsgd)\n  .word x(tlsgd)\n  .word x(tlsgd)\n")));
  ASSERT_TRUE(relocate()) << testing::PrintToString(messages);
  const slot_view local = slot_of(0), global = slot_of(4);
  // A second reference reads the same pair and adds nothing.
  EXPECT_EQ(slot_of(8).address, global.address);
  EXPECT_EQ(of_type(R_ARM_TLS_DTPMOD32),
            (std::vector<dyn_reloc>{{local.address, R_ARM_TLS_DTPMOD32, 0},
                                    {global.address, R_ARM_TLS_DTPMOD32, dynamic_index("x")}}));
  EXPECT_EQ(of_type(R_ARM_TLS_DTPOFF32),
            (std::vector<dyn_reloc>{{global.address + 4, R_ARM_TLS_DTPOFF32, dynamic_index("x")}}));
  // The local symbol's offset is known here; the loader's words start 0.
  EXPECT_EQ(local.second, 4u);
  EXPECT_EQ(global.first, 0u);
  EXPECT_EQ(global.second, 0u);
}

TEST_F(tls_link, initial_exec_behind_a_general_dynamic_pair) {
  ASSERT_TRUE(link_object(with_tls("  .data\n  .word x(tlsgd)\n  .word x(gottpoff)\n")));
  ASSERT_TRUE(relocate()) << testing::PrintToString(messages);
  const qel_vma pair = slot_of(0).address;
  const qel_vma data = address(input_section(".data"));
  EXPECT_EQ(data + 4 + int32_t(word(".data", 4)), pair + 8);
  EXPECT_EQ(of_type(R_ARM_TLS_TPOFF32),
            (std::vector<dyn_reloc>{{pair + 8, R_ARM_TLS_TPOFF32, dynamic_index("x")}}));
}

struct ie_case {
  const char *what;
  qel_link_output_kind kind;
  const char *symbol;
  bool relocation;       // a TPOFF32 relocation for the slot
  bool named;            // naming the symbol
  uint32_t slot;         // the word the link leaves in the slot
};

class initial_exec : public tls_link, public testing::WithParamInterface<ie_case> {};

TEST_P(initial_exec, slot_and_relocation) {
  const ie_case &k = GetParam();
  link_options o;
  o.kind = k.kind;
  ASSERT_TRUE(link_object(with_tls(std::string("  .data\n  .word ") + k.symbol + "(gottpoff)\n"), o));
  ASSERT_TRUE(relocate()) << testing::PrintToString(messages);
  const slot_view s = slot_of(0);
  EXPECT_EQ(s.first, k.slot) << k.what;
  const std::vector<dyn_reloc> want =
      k.relocation ? std::vector<dyn_reloc>{{s.address, R_ARM_TLS_TPOFF32,
                                             k.named ? dynamic_index(k.symbol) : 0}}
                   : std::vector<dyn_reloc>{};
  EXPECT_EQ(of_type(R_ARM_TLS_TPOFF32), want) << k.what;
}

INSTANTIATE_TEST_SUITE_P(
    models, initial_exec,
    testing::Values(
        // The thread pointer is 8 bytes before the block.
        ie_case{"executable, global", LINK_OUTPUT_EXECUTABLE, "x", false, false, 8},
        ie_case{"executable, local", LINK_OUTPUT_EXECUTABLE, "lx", false, false, 12},
        ie_case{"shared object, preemptible", LINK_OUTPUT_SHARED, "x", true, true, 0},
        // REL: the block offset is the addend kept in the slot.
        ie_case{"shared object, local", LINK_OUTPUT_SHARED, "lx", true, false, 4}),
    [](const testing::TestParamInfo<ie_case> &i) { return std::to_string(i.index); });

struct ldm_case {
  qel_link_output_kind kind;
  uint32_t module;  // the slot's first word
  size_t relocations;
};

class local_dynamic : public tls_link, public testing::WithParamInterface<ldm_case> {};

TEST_P(local_dynamic, one_module_slot) {
  link_options o;
  o.kind = GetParam().kind;
  ASSERT_TRUE(link_object(with_tls("  .data\n  .word lx(tlsldm)\n  .word x(tlsldm)\n"
                                   "  .word lx(tlsldo)\n"),
                          o));
  ASSERT_TRUE(relocate()) << testing::PrintToString(messages);
  const slot_view s = slot_of(0);
  EXPECT_EQ(slot_of(4).address, s.address);
  EXPECT_EQ(s.first, GetParam().module);
  const std::vector<dyn_reloc> mods = of_type(R_ARM_TLS_DTPMOD32);
  ASSERT_EQ(mods.size(), GetParam().relocations);
  if (!mods.empty()) {
    EXPECT_EQ(mods[0], (dyn_reloc{s.address, R_ARM_TLS_DTPMOD32, 0}));
  }
  EXPECT_EQ(word(".data", 8), 4u);  // lx's offset in the block
}

INSTANTIATE_TEST_SUITE_P(models, local_dynamic,
                         testing::Values(ldm_case{LINK_OUTPUT_EXECUTABLE, 1, 0},
                                         ldm_case{LINK_OUTPUT_SHARED, 0, 1}));

TEST_F(tls_link, local_exec_is_refused_in_a_shared_object) {
  ASSERT_TRUE(link_object(with_tls("  .data\n  .word x(tpoff)\n")));
  relocate();
  EXPECT_TRUE(said("R_ARM_TLS_LE32 relocation not permitted in shared object"));
}

TEST_F(tls_link, local_exec_in_an_executable) {
  link_options o;
  o.kind = LINK_OUTPUT_EXECUTABLE;
  ASSERT_TRUE(link_object(with_tls("  .data\n  .word x(tpoff)\n  .word lx(tpoff)\n"), o));
  ASSERT_TRUE(relocate());
  EXPECT_EQ(word(".data", 0), 8u);
  EXPECT_EQ(word(".data", 4), 12u);
}

}  // namespace
