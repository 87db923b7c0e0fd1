// Duplicate link-once sections and groups over clang-19 and llvm-mc-19
// objects, the symbol comparison behind single-member groups, the
// deleted-symbol predicate, and the .eh_frame trimming of the discard pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gc-fixture.h"
#include "link-test-util.h"
#include "objfile/elf-link/elf-duplicates.h"
#include "objfile/elf-link/elf-link-relocs.h"
#include "objfile/elf-link/elf-sorted-symbols.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-reloc.h"
#include "objfile/qel-section.h"

namespace {

struct dup_fixture : testing::Test {
  gctest::link_fixture f;
  void SetUp() override { ASSERT_TRUE(qel_once_only_init()); }
  void TearDown() override { qel_once_only_release(); }
  std::string assemble(const std::string &name, const std::string &text) {
    linktest::write_file(f.dir.file(name + ".s"), text);
    std::string log, object = f.dir.file(name + ".o");
    EXPECT_TRUE(linktest::assemble(f.dir.file(name + ".s"), object, &log))
        << log;
    return object;
  }
  // Offers every section of every input, in link order, as a driver that
  // places them does; the sections reported dropped.
  std::vector<asection *> place_all() {
    std::vector<asection *> dropped;
    for (qel *in : f.inputs)
      for (asection *s = in->sections_first; s; s = s->next)
        if (_qel_elf_drop_duplicate_section(in, s, &f.link))
          dropped.push_back(s);
    return dropped;
  }
};

const char *const inline_user = R"(
__attribute__((noinline)) inline int shared(int x) { return x * 3; }
int use_%s(int y) { return shared(y) + 1; }
)";

std::string with_name(const char *format, const char *name) {
  std::string out = format;
  out.replace(out.find("%s"), 2, name);
  return out;
}

TEST_F(dup_fixture, SecondCopyOfAGroupGoesWithItsMembers) {
  std::string a = f.compile("a.cc", with_name(inline_user, "a"));
  std::string b = f.compile("b.cc", with_name(inline_user, "b"));
  ASSERT_TRUE(f.add(a) && f.add(b));
  std::vector<asection *> dropped = place_all();
  ASSERT_EQ(dropped.size(), 1u);
  asection *group = dropped[0];
  EXPECT_EQ(group->owner, f.inputs[1]);
  EXPECT_TRUE(group->flags & SECTION_IS_GROUP);
  // The kept group is the first input's; each member of the dropped one
  // names it as its kept twin.
  asection *kept = nullptr;
  for (asection *s = f.inputs[0]->sections_first; s; s = s->next)
    if (s->flags & SECTION_IS_GROUP) kept = s;
  ASSERT_TRUE(kept);
  EXPECT_NE(kept->output_section, QEL_ABS_SECTION);
  int members = 0;
  for (asection *s = f.inputs[1]->sections_first; s; s = s->next) {
    const elf_section_info *data = elf_section_data(s);
    if (!data || data->group_section != group) continue;
    ++members;
    EXPECT_EQ(s->output_section, QEL_ABS_SECTION) << s->name;
    EXPECT_EQ(s->kept_section, kept) << s->name;
  }
  EXPECT_GE(members, 1);
  // The non-group sections of both inputs stay.
  EXPECT_NE(f.section(b, ".text._Z5use_bi")->output_section, QEL_ABS_SECTION);
}

TEST_F(dup_fixture, LinkOnceAndSingleMemberGroupsReplaceEachOther) {
  // A link-once text section, then a one-member group keyed like it
  // defining the same symbol: the group goes.
  std::string once = assemble("once", R"(
  .section .gnu.linkonce.t.foo,"ax",@progbits
  .globl foo
foo:
  ret
)");
  std::string group = assemble("group", R"(
  .section .text.foo,"axG",@progbits,foo,comdat
  .globl foo
foo:
  ret
)");
  // A read-only link-once section of another file is dropped in favour of
  // the kept text one.
  std::string ro = assemble("ro", R"(
  .section .gnu.linkonce.r.foo,"a",@progbits
  .byte 1
)");
  ASSERT_TRUE(f.add(once) && f.add(group) && f.add(ro));
  std::vector<asection *> dropped = place_all();
  asection *t = f.section(once, ".gnu.linkonce.t.foo");
  asection *member = f.section(group, ".text.foo");
  asection *r = f.section(ro, ".gnu.linkonce.r.foo");
  ASSERT_TRUE(t && member && r);
  EXPECT_NE(t->output_section, QEL_ABS_SECTION);
  EXPECT_EQ(member->output_section, QEL_ABS_SECTION);
  EXPECT_EQ(member->kept_section, t);
  EXPECT_EQ(r->output_section, QEL_ABS_SECTION);
  EXPECT_EQ(r->kept_section, nullptr);
  EXPECT_EQ(dropped.size(), 2u);  // the group section and the .r one
}

TEST_F(dup_fixture, SymbolMatchCompares) {
  std::string one = assemble("one", R"(
  .section .text.x,"ax",@progbits
  .globl x
x: ret
  .section .text.y,"ax",@progbits
  .globl x2
  .weak y
y: ret
)");
  std::string two = assemble("two", R"(
  .section .text.x,"ax",@progbits
  .globl x
x: ret
  .section .text.y,"ax",@progbits
  .globl y
y: ret
)");
  ASSERT_TRUE(f.add(one) && f.add(two));
  EXPECT_TRUE(qel_elf_match_section_symbols(f.section(one, ".text.x"),
                                            f.section(two, ".text.x"),
                                            &f.link));
  // Same name, other binding.
  EXPECT_FALSE(qel_elf_match_section_symbols(f.section(one, ".text.y"),
                                             f.section(two, ".text.y"),
                                             nullptr));
  EXPECT_FALSE(qel_elf_match_section_symbols(f.section(one, ".text.x"),
                                             f.section(two, ".text.y"),
                                             nullptr));
}

// Each input's symbols are read once into its sorted index, which later
// comparisons search; a link that asks to save memory builds none.
TEST_F(dup_fixture, SortedSymbolIndexIsBuiltOncePerInput) {
  const char *const source = R"(
  .section .text.x,"ax",@progbits
  .globl x
x: ret
  .section .text.y,"ax",@progbits
  .globl y, y2
y: ret
y2: ret
)";
  std::string one = assemble("one", source), two = assemble("two", source);
  ASSERT_TRUE(f.add(one) && f.add(two));
  auto index_of = [](qel *file) { return elf_tdata(file)->sorted_symbol_index; };
  for (qel *in : f.inputs) EXPECT_EQ(index_of(in), nullptr);
  auto match = [&](const char *name) {
    return qel_elf_match_section_symbols(f.section(one, name), f.section(two, name),
                                         &f.link);
  };

  f.link.flags |= LINK_REDUCE_MEMORY;
  EXPECT_TRUE(match(".text.x"));
  for (qel *in : f.inputs) EXPECT_EQ(index_of(in), nullptr);

  f.link.flags &= ~uint64_t(LINK_REDUCE_MEMORY);
  EXPECT_TRUE(match(".text.x"));
  elf_sorted_symbol_group *first = index_of(f.inputs[0]);
  elf_sorted_symbol_group *second = index_of(f.inputs[1]);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(match(".text.y"));
  EXPECT_FALSE(qel_elf_match_section_symbols(f.section(one, ".text.x"),
                                             f.section(two, ".text.y"), &f.link));
  EXPECT_EQ(index_of(f.inputs[0]), first);
  EXPECT_EQ(index_of(f.inputs[1]), second);

  // .text.y's group holds its mapping symbol, y and y2 in symbol-table
  // order.
  asection *text_y = f.section(one, ".text.y");
  const elf_sorted_symbol_group *group =
      elf_sorted_symbol_group_of(first, elf_section_data(text_y)->this_idx);
  ASSERT_TRUE(group);
  std::vector<std::string> names;
  for (uint64_t i = 0; i < group->count; i++)
    if (elf_st_type(group->first[i].st_info) != STT_SECTION)
      names.push_back(qel_elf_lookup_string(
          f.inputs[0], elf_tdata(f.inputs[0])->symtab_hdr.sh_link,
          group->first[i].st_name));
  EXPECT_EQ(names, (std::vector<std::string>{"$x", "y", "y2"}));
  for (uint64_t g = 1; g < first[0].count; g++)
    EXPECT_LT(first[g].shndx, first[g + 1].shndx);
}

// A member of a discarded group takes as its twin the member of the kept
// group that defines the same symbols.
TEST_F(dup_fixture, KeptTwinOfAGroupMemberIsTheMatchingMember) {
  std::string a = f.compile("ta.cc", with_name(inline_user, "a"));
  std::string b = f.compile("tb.cc", with_name(inline_user, "b"));
  ASSERT_TRUE(f.add(a) && f.add(b));
  ASSERT_EQ(place_all().size(), 1u);
  asection *kept = f.section(a, ".text._Z6sharedi");
  asection *dropped = f.section(b, ".text._Z6sharedi");
  ASSERT_TRUE(kept && dropped);
  ASSERT_TRUE(dropped->kept_section && (dropped->kept_section->flags & SECTION_IS_GROUP));
  EXPECT_EQ(_qel_elf_find_kept_twin(dropped, &f.link), kept);
  EXPECT_EQ(dropped->kept_section, kept);
}

TEST_F(dup_fixture, DeletedSymbolPredicate) {
  std::string o = f.compile("p.c",
                            "__attribute__((noinline)) static int callee(int x)"
                            " { return x + 1; }\n"
                            "int caller(int x) { return callee(x) * 2; }\n"
                            "extern int ext(void);\n"
                            "int other(void) { return ext(); }\n",
                            "-fno-inline");
  ASSERT_TRUE(f.add(o));
  asection *caller = f.section(o, ".text.caller");
  asection *callee = f.section(o, ".text.callee");
  asection *other = f.section(o, ".text.other");
  ASSERT_TRUE(caller && callee && other);
  asection *out = qel_add_section(f.output, ".text");
  callee->output_section = caller->output_section = out;
  elf_reloc_cursor c;
  ASSERT_TRUE(elf_reloc_cursor_init(&c, &f.link, caller, false));
  ASSERT_NE(c.first, c.end);
  const qel_vma at = c.first->r_offset;
  EXPECT_FALSE(elf_reloc_symbol_deleted(at, &c));
  c.current = c.first;
  callee->output_section = QEL_ABS_SECTION;
  EXPECT_TRUE(elf_reloc_symbol_deleted(at, &c));
  c.current = c.first;
  EXPECT_FALSE(elf_reloc_symbol_deleted(at + 1, &c));  // no relocation there
  elf_reloc_cursor_release(&c);
  // A reference to an undefined global is no deleted symbol.
  ASSERT_TRUE(elf_reloc_cursor_init(&c, &f.link, other, false));
  ASSERT_NE(c.first, c.end);
  EXPECT_FALSE(elf_reloc_symbol_deleted(c.first->r_offset, &c));
  elf_reloc_cursor_release(&c);
}

TEST_F(dup_fixture, DiscardPassTrimsEhFrameInputs) {
  std::string o = f.compile("e.c", "int e(void) { return 1; }\n");
  ASSERT_TRUE(f.add(o));
  qel *in = f.inputs[0];
  asection *out = qel_add_section(f.output, ".eh_frame");
  out->alignment_power = 3;
  std::vector<asection *> parts;
  for (qel_size_type size : {20, 28, 0, 4}) {
    asection *s = qel_add_section(in, ".eh_frame");
    s->size = size;
    s->output_section = out;
    qel_link_order *order = qel_append_link_order(f.output, out);
    order->kind = LINK_ORDER_INDIRECT;
    order->u.indirect.section = s;
    parts.push_back(s);
  }
  f.link.flags |= LINK_SKIP_SIZE_OPTIMISATIONS;
  EXPECT_EQ(qel_elf_discard_unneeded_entries(f.output, &f.link), 0);
  EXPECT_EQ(parts[0]->size, 20u);
  f.link.flags &= ~LINK_SKIP_SIZE_OPTIMISATIONS;
  EXPECT_EQ(qel_elf_discard_unneeded_entries(f.output, &f.link), 1);
  EXPECT_EQ(parts[0]->size, 24u);
  EXPECT_EQ(parts[1]->size, 28u);
  EXPECT_TRUE(parts[2]->flags & SECTION_EXCLUDED);
  EXPECT_EQ(parts[3]->size, 4u);
  EXPECT_FALSE(parts[3]->flags & SECTION_EXCLUDED);
  // Nothing left to change.
  EXPECT_EQ(qel_elf_discard_unneeded_entries(f.output, &f.link), 0);
}

}  // namespace
