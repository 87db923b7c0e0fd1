// Stub planning over links laid out by hand from llvm-mc-19 objects: the
// kind, name and section each far or state-changing branch gets, the
// stub section placed after its group, the written words and the lookup
// the relocation pass makes; grouping by size.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "objfile/arm/arm-stub-plan.h"
#include "objfile/qel-section.h"
#include "tests/arm-link/arm-hand-link.h"

using arm_test::hand_link;

namespace {

std::vector<std::string> made_sections;

asection *add_stub_section(const char *name, asection *output_section, asection *link_section,
                           unsigned alignment_power) {
  hand_link *l = arm_test::current();
  asection *s = qel_new_section_with_flags(l->stubs, name, SECTION_LINKER_MADE);
  if (!s) return nullptr;
  s->alignment_power = alignment_power;
  l->insert_after(link_section, s, output_section);
  made_sections.push_back(name);
  return s;
}

int relayouts = 0;
void relayout() {
  ++relayouts;
  arm_test::current()->relayout();
}

std::map<std::string, elf32_arm_stub_entry *> stubs_of(elf32_arm_linker_table *t) {
  std::map<std::string, elf32_arm_stub_entry *> out;
  qel_hash_walk(
      &t->stub_table,
      [](qel_hash_entry *e, void *m) {
        auto *s = reinterpret_cast<elf32_arm_stub_entry *>(e);
        (*static_cast<std::map<std::string, elf32_arm_stub_entry *> *>(m))[s->output_name] = s;
        return true;
      },
      &out);
  return out;
}

// A caller in .text and its callee `far` in .text.far; `far` is Thumb when
// `thumb_callee`.
std::string program(const char *arch, const char *caller_mode, const char *branch,
                    bool thumb_callee) {
  std::string s = std::string(".syntax unified\n.arch ") + arch + "\n.text\n." + caller_mode +
                  "\n.globl _start\n.type _start,%function\n_start:\n" + branch +
                  " far\nbx lr\n.section .text.far,\"ax\",%progbits\n";
  s += thumb_callee ? ".thumb\n.thumb_func\n" : ".arm\n";
  return s + ".globl far\n.type far,%function\nfar:\nbx lr\n";
}

struct stub_case {
  const char *name;
  const char *arch, *caller_mode, *branch;
  bool thumb_callee;
  qel_vma distance;  // from .text to .text.far
  uint32_t kind;     // STUB_NONE: no stub
  const char *symbol;
  unsigned size;
  bool pic = false;
};

const stub_case cases[] = {
    // ARM BL beyond 32 MiB, to ARM and (with BLX) to Thumb.
    {"arm_far", "armv7-a", "arm", "bl", false, 0x3000000, STUB_ABS_ANY, "__far_veneer", 8},
    {"arm_near", "armv7-a", "arm", "bl", false, 0x1000000, STUB_NONE, nullptr, 0},
    {"arm_to_thumb_far", "armv7-a", "arm", "bl", true, 0x3000000, STUB_ABS_ANY, "__far_from_arm",
     8},
    {"arm_to_thumb_near_blx", "armv7-a", "arm", "bl", true, 0x100000, STUB_NONE, nullptr, 0},
    // A B cannot change state at any distance.
    {"arm_b_to_thumb", "armv7-a", "arm", "b", true, 0x100000, STUB_ABS_ANY, "__far_from_arm", 8},
    {"arm_far_pic", "armv7-a", "arm", "bl", false, 0x3000000, STUB_PIC_ANY_TO_ARM,
     "__far_veneer", 12, true},
    // Thumb-2 BL beyond 16 MiB.
    {"thumb_far", "armv7-a", "thumb", "bl", true, 0x1800000, STUB_ABS_ANY, "__far_veneer", 8},
    {"thumb_near", "armv7-a", "thumb", "bl", true, 0xf00000, STUB_NONE, nullptr, 0},
    {"thumb_b_far", "armv7-a", "thumb", "b.w", true, 0x1800000, STUB_ABS_V4T_THUMB_TO_THUMB,
     "__far_veneer", 16},
    {"thumb_only_far", "armv7-m", "thumb", "bl", true, 0x1800000, STUB_ABS_THUMB2_ONLY,
     "__far_veneer", 8},
    // Armv4T: no BLX, so every state change takes a stub.
    {"v4t_thumb_to_arm", "armv4t", "thumb", "bl", false, 0x1000, STUB_SHORT_V4T_THUMB_TO_ARM,
     "__far_from_thumb", 8},
    {"v4t_thumb_to_arm_far", "armv4t", "thumb", "bl", false, 0x800000,
     STUB_ABS_V4T_THUMB_TO_ARM, "__far_from_thumb", 12},
    {"v4t_arm_to_thumb", "armv4t", "arm", "bl", true, 0x1000, STUB_ABS_V4T_ARM_TO_THUMB,
     "__far_from_arm", 12},
};

class StubPlan : public testing::TestWithParam<stub_case> {};

TEST_P(StubPlan, KindSectionAndWords) {
  const stub_case &c = GetParam();
  hand_link l;
  elf32_arm_link_options o;
  o.fix_arm1176 = 0;
  ASSERT_TRUE(l.start(std::string(c.arch) == "armv7-m" ? "thumbv7m-none-eabi" : "armv7a-none-eabi",
                      program(c.arch, c.caller_mode, c.branch, c.thumb_callee), o, c.pic))
      << l.log;
  ASSERT_TRUE(elf32_arm_size_glue_sections(l.output, &l.link));
  l.place(".text", {".text", 0x8000});
  l.place(".text.far", {".far", 0x8000 + c.distance});
  ASSERT_EQ(elf32_arm_prepare_stub_groups(l.output, &l.link), 1);
  for (asection *s = l.input->sections_first; s; s = s->next)
    if (s->output_section) elf32_arm_note_code_section(&l.link, s);
  made_sections.clear();
  ASSERT_TRUE(elf32_arm_plan_stubs(l.output, l.stubs, &l.link, 1, add_stub_section, relayout));
  elf32_arm_linker_table *t = l.table();
  const auto stubs = stubs_of(t);
  if (c.kind == STUB_NONE) {
    EXPECT_TRUE(stubs.empty());
    EXPECT_TRUE(made_sections.empty());
    return;
  }
  ASSERT_EQ(stubs.size(), 1u);
  elf32_arm_stub_entry *stub = stubs.begin()->second;
  EXPECT_EQ(stubs.begin()->first, c.symbol);
  EXPECT_EQ(stub->stub_kind, c.kind) << arm_stub_kind_name(stub->stub_kind);
  EXPECT_EQ(stub->stub_size, int32_t(c.size));
  // One stub section after the caller's group, sized to 8-byte steps.
  asection *caller = l.section(".text");
  ASSERT_EQ(made_sections, std::vector<std::string>{".text.__stub"});
  asection *stub_section = stub->stub_section;
  EXPECT_EQ(stub->id_sec, caller);
  EXPECT_EQ(stub_section->size, (c.size + 7) & ~7u);
  EXPECT_EQ(stub_section->output_offset, (caller->size + 7) & ~7u);

  ASSERT_TRUE(elf32_arm_emit_stubs(&l.link));
  EXPECT_EQ(stub->stub_offset, 0u);
  EXPECT_EQ(stub_section->size, c.size);
  // The relocation pass finds the stub by the branch's relocation.
  Elf_Internal_Rela rel{};
  elf_link_hash_entry *far = l.symbol("far");
  ASSERT_TRUE(far);
  for (unsigned r : {ARM_R_CALL, ARM_R_JUMP24, ARM_R_THM_CALL, ARM_R_THM_JUMP24}) {
    rel.r_info = r;
    if (elf32_arm_find_stub_entry(caller, far->root.u.def.section, far, &rel, t, c.kind) == stub)
      break;
    rel.r_info = 0;
  }
  EXPECT_NE(rel.r_info, 0u) << "the stub is found by its branch";
  // The words reach the callee: its address in the literal (bit 0 for
  // Thumb), or a branch to it.
  const qel_vma target = l.address_of("far") | (c.thumb_callee ? 1 : 0);
  const qel_vma at = elf32_arm_stub_address(stub);
  uint32_t last;
  std::memcpy(&last, stub_section->contents + c.size - 4, 4);
  switch (c.kind) {
    case STUB_SHORT_V4T_THUMB_TO_ARM: {
      const int64_t offset = int64_t(int32_t(last << 8) >> 6);
      EXPECT_EQ(at + 4 + 8 + offset, target);
      break;
    }
    case STUB_PIC_ANY_TO_ARM:
      EXPECT_EQ(at + 12 + last, target);  // add pc, pc, ip at +4
      break;
    default:
      EXPECT_EQ(last, uint32_t(target));
  }
}

INSTANTIATE_TEST_SUITE_P(Arm, StubPlan, testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Sections join a group while the group spans less than the group size;
// with a negative size no section after the group's last joins it.
TEST(StubGroups, BySize) {
  const std::string source =
      ".syntax unified\n.arch armv7-a\n"
      ".section .text.a,\"ax\"\n.globl _start\n_start: bl far\n.space 0x100\n"
      ".section .text.b,\"ax\"\nb_: bl far\n.space 0x100\n"
      ".section .text.c,\"ax\"\nc_: bl far\n.space 0x100\n"
      ".section .text.far,\"ax\"\n.globl far\nfar: bx lr\n";
  const struct {
    int64_t group_size;
    std::vector<const char *> link_sections;  // of a, b, c
  } rows[] = {
      {1, {".text.c", ".text.c", ".text.c"}},
      // A group of one section, then the section after it within reach
      // of the stubs that follow it.
      {0x150, {".text.a", ".text.a", ".text.c"}},
      {0x250, {".text.b", ".text.b", ".text.b"}},
      {-0x250, {".text.b", ".text.b", ".text.c"}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.group_size);
    hand_link l;
    elf32_arm_link_options o;
    ASSERT_TRUE(l.start("armv7a-none-eabi", source, o)) << l.log;
    for (const char *s : {".text.a", ".text.b", ".text.c"}) l.place(s, {".text", 0x8000});
    l.place(".text.far", {".far", 0x10000000});
    ASSERT_EQ(elf32_arm_prepare_stub_groups(l.output, &l.link), 1);
    for (asection *s = l.input->sections_first; s; s = s->next)
      if (s->output_section) elf32_arm_note_code_section(&l.link, s);
    made_sections.clear();
    ASSERT_TRUE(elf32_arm_plan_stubs(l.output, l.stubs, &l.link, r.group_size,
                                     add_stub_section, relayout));
    const char *names[] = {".text.a", ".text.b", ".text.c"};
    for (int i = 0; i < 3; ++i) {
      asection *link_sec = elf32_arm_stub_link_section(l.table(), l.section(names[i]));
      ASSERT_TRUE(link_sec) << names[i];
      EXPECT_STREQ(link_sec->name, r.link_sections[i]) << names[i];
    }
    // One stub per group, each in its group's stub section.
    std::set<std::string> distinct(r.link_sections.begin(), r.link_sections.end());
    EXPECT_EQ(stubs_of(l.table()).size(), 1u);
    EXPECT_EQ(l.table()->stub_table.count, distinct.size());
    EXPECT_EQ(made_sections.size(), distinct.size());
  }
}

}  // namespace
