// Section garbage collection: for a table of small programs, the
// allocated sections our collection removes are those ld.lld-19 removes
// for the same objects and roots (normaliser in gc-fixture.h: allocated,
// non-empty sections by file base name), and the unit cases that no
// compiler output shows: relocatable roots, debugging sections, the
// virtual-table slot records and the corrupt inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "gc-fixture.h"
#include "objfile/elf-link/elf-duplicates.h"
#include "objfile/elf-link/elf-gc.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "tests/elf/elf-fixtures.h"

namespace {

// The name doubles as the input file name, so its extension decides whether the text is compiled
// as C or C++, and flags go to the compiler with it.
struct source {
  const char *name;
  const char *text;
  const char *flags;
};

// One row of the comparison table. Each setting here has to reach both our collector and the lld
// command line, or the two would be answering different questions. The duplicate check is the
// exception, since it is a separate pass that we have to run ourselves.
struct gc_case {
  const char *title;
  std::vector<source> sources;
  std::vector<std::string> undefined;  // -u names
  bool start_stop_gc;
  bool drop_duplicates = false;  // run the duplicate check first
};

// From main the live chain is helper, used_data and b_used in the second file. unused_fn is the
// sole user of unused_data, so both go together, which shows that a reference from dead code keeps
// nothing. keep_me has no caller and survives through its -u name alone.
const char *const calls_a = R"(
int used_data = 1;
int unused_data = 2;
extern int b_used(void);
static int helper(void) { return used_data + b_used(); }
int unused_fn(void) { return unused_data; }
int keep_me(void) { return 7; }
int main(void) { return helper(); }
)";
const char *const calls_b = R"(
int b_unused(void) { return 1; }
int b_used(void) { return 2; }
int b_kept_by_u(void) { return 3; }
)";
// Nothing refers to in_mysec by name; count reaches it through the __start_ and __stop_ bounds of
// its section. othersec has no such reference, so it shows that the used attribute by itself does
// not make a section a root.
const char *const bounds = R"(
__attribute__((section("mysec"), used)) int in_mysec = 3;
__attribute__((section("othersec"), used)) int in_othersec = 4;
extern int __start_mysec[], __stop_mysec[];
__attribute__((noinline)) int count(void) { return __stop_mysec - __start_mysec; }
int main(void) { return count(); }
)";
// Adds a second input section called mysec that has no bounds reference in its own file. A bounds
// symbol spans the whole output section, so a reference in one file has to hold the same-named
// sections of the others.
const char *const bounds_more = R"(
__attribute__((section("mysec"), used)) int more_mysec = 5;
int unused_here(void) { return 9; }
)";
// init_it and fini_it have no callers and are reached through the constructor and destructor
// arrays, and bump is live just because they call it. never has no such path, although counter,
// which it writes, stays live through main.
const char *const ctors = R"(
int counter;
extern void hook(int);
__attribute__((noinline)) void bump(int n) { hook(n); }
__attribute__((noinline)) void never(void) { counter = 0; }
__attribute__((constructor)) static void init_it(void) { bump(1); }
__attribute__((destructor)) static void fini_it(void) { bump(2); }
int main(void) { return counter; }
)";
// Both functions carry used, which makes the compiler emit them. Only kept_by_flag also has
// retain, which sets the section flag that the linker honours.
const char *const retained = R"(
__attribute__((retain, used)) static int kept_by_flag(void) { return 1; }
__attribute__((used)) static int not_retained(void) { return 2; }
int main(void) { return 0; }
)";
// unused_catcher has no caller, so its handler table and the type information for F should go with
// it. An unwind table that describes both catchers must not by itself make the dead one live.
const char *const unwind = R"(
struct E {};
struct F {};
__attribute__((noinline)) int thrower(int x) { if (x) throw E(); return 0; }
__attribute__((noinline)) int catcher(int x) {
  try { return thrower(x); } catch (E &) { return 1; }
}
__attribute__((noinline)) int unused_catcher(int x) {
  try { return thrower(x + 1); } catch (F &) { return 2; }
}
extern "C" int main() { return catcher(0); }
)";
// Explicit instantiation emits both versions in groups of their own, yet main calls just the long
// one, so the int group is collectable.
const char *const templates = R"(
template <class T> T twice(T x) { return x + x; }
template int twice<int>(int);
template long twice<long>(long);
extern "C" int main() { return (int)twice<long>(2); }
)";

// Repeats both instantiations so that each group has a duplicate. again is not reached from main,
// so its call to the int version does not make that version live.
const char *const templates_again = R"(
template <class T> T twice(T x) { return x + x; }
template int twice<int>(int);
template long twice<long>(long);
int again() { return twice<int>(3); }
)";

// Test names are built from the position in this table, so inserting a row in the middle renames
// the cases after it.
const gc_case cases[] = {
    {"calls, data and -u",
     {{"a.c", calls_a, ""}, {"b.c", calls_b, ""}},
     {"keep_me", "b_kept_by_u"},
     false},
    {"start/stop users keep their sections",
     {{"s.c", bounds, ""}, {"t.c", bounds_more, ""}},
     {},
     false},
    {"start/stop references keep nothing under start-stop-gc",
     {{"s.c", bounds, ""}, {"t.c", bounds_more, ""}},
     {},
     true},
    {"constructors and destructors",
     {{"c.c", ctors, ""}, {"b.c", calls_b, ""}},
     {},
     false},
    {"SHF_GNU_RETAIN", {{"r.c", retained, ""}}, {}, false},
    {"unwind tables keep the personality data of kept code",
     {{"u.cc", unwind, "-fexceptions -funwind-tables"}},
     {},
     false},
    {"COMDAT groups", {{"t.cc", templates, ""}}, {}, false},
    {"COMDAT duplicates dropped before collection",
     {{"t.cc", templates, ""}, {"t2.cc", templates_again, ""}},
     {},
     false,
     true},
};

class GcAgainstLld : public testing::TestWithParam<gc_case> {};

TEST_P(GcAgainstLld, RemovesWhatLldRemoves) {
  const gc_case &c = GetParam();
  gctest::link_fixture f;
  ASSERT_TRUE(f.table);
  std::string objects;
  for (const source &s : c.sources) {
    std::string o = f.compile(s.name, s.text, s.flags);
    ASSERT_FALSE(o.empty()) << s.name;
    ASSERT_TRUE(f.add(o)) << s.name;
    objects += " '" + o + "'";
  }
  // What a driver without a script does: the entry and -u names on the
  // keep list, the sections its layout keeps, the bounds symbols.
  f.keep_name("main");
  // Objects are listed in the order they were added to our link, because the order decides which
  // copy of a duplicate group is kept.
  std::string lld_args = "-e main" + objects;
  for (const std::string &u : c.undefined) {
    f.keep_name(u);
    lld_args += " -u " + u;
  }
  // One of the two options is passed in either case, so the result does not depend on the linker's
  // default.
  lld_args += c.start_stop_gc ? " -z start-stop-gc" : " -z nostart-stop-gc";
  f.link.start_stop_gc = c.start_stop_gc;
  // Roots and bounds symbols have to be in place before collection starts, as marking spreads from
  // them.
  qel_elf_gc_keep_layout_roots(&f.link);
  f.define_start_stop();
  if (c.drop_duplicates) {
    ASSERT_TRUE(qel_once_only_init());
    // Walking the inputs in link order makes the first copy the kept one: with t.cc before t2.cc,
    // the groups of t2.cc are dropped. The once-only table is needed just for this walk, so it is
    // released before collection.
    for (qel *in : f.inputs)
      for (asection *s = in->sections_first; s; s = s->next)
        _qel_elf_drop_duplicate_section(in, s, &f.link);
    qel_once_only_release();
  }

  ASSERT_TRUE(qel_elf_collect_unused_sections(f.output, &f.link));
  auto ours = gctest::normalise(f.removed, f, true);
  auto theirs = gctest::normalise(gctest::lld_removed(lld_args), f);
  // Guards against an empty pass: if lld reported nothing, two empty results would compare equal
  // and prove nothing.
  EXPECT_FALSE(theirs.empty());
  EXPECT_EQ(ours, theirs);
  // Every report names a section now excluded, and nothing else went.
  const std::set<std::string> reported(f.removed.begin(), f.removed.end());
  // Checks the reports in both directions: an excluded section must be reported and a reported one
  // must be excluded. Dropped duplicates are skipped because their output section was set to the
  // absolute section before collection.
  for (qel *in : f.inputs)
    for (asection *s = in->sections_first; s; s = s->next)
      if ((s->flags & SECTION_ALLOCATED) && s->size != 0 &&
          s->output_section != QEL_ABS_SECTION) {
        // Rebuilds the report's key from the base name and section, for example
        // a.c.o:(.text.unused_fn). The file name must contain a slash, since the result of strrchr
        // is used without a check.
        EXPECT_EQ((s->flags & SECTION_EXCLUDED) != 0,
                  reported.count(std::string(strrchr(in->filename, '/') + 1) +
                             ":(" + s->name + ")") != 0)
            << s->name;
      }
}

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of gc_case.
// Failures then show the title instead of raw bytes.
void PrintTo(const gc_case &c, std::ostream *out) { *out << c.title; }

INSTANTIATE_TEST_SUITE_P(Programs, GcAgainstLld, testing::ValuesIn(cases),
                         [](const auto &info) {
                           // Titles contain spaces and punctuation, which test names may not, so
                           // the index is used: the first row becomes case0.
                           return "case" + std::to_string(info.index);
                         });

// No name is kept and no layout roots are requested here, so whatever survives is held by the
// collector's own rule for relocatable output. bump has no rule of its own and stays because the
// kept constructor and destructor call it.
TEST(GcUnits, RelocatableOutputKeepsArraysAndNotesWithoutRequest) {
  gctest::link_fixture f;
  std::string o = f.compile("c.c", ctors);
  ASSERT_TRUE(f.add(o));
  f.link.flags |= LINK_OUTPUT_RELOCATABLE;
  ASSERT_TRUE(qel_elf_collect_unused_sections(f.output, &f.link));
  for (const char *kept : {".init_array", ".fini_array", ".text.init_it",
                           ".text.fini_it", ".text.bump"}) {
    asection *s = f.section(o, kept);
    ASSERT_TRUE(s) << kept;
    EXPECT_FALSE(s->flags & SECTION_EXCLUDED) << kept;
  }
  // Nothing names main or never: without the keep list they go.
  EXPECT_TRUE(f.section(o, ".text.never")->flags & SECTION_EXCLUDED);
  EXPECT_TRUE(f.section(o, ".text.main")->flags & SECTION_EXCLUDED);
}

// Debugging sections are not reached from main by references, so they are judged by file: k.c has
// live code and keeps its own, while g.c has none left and loses them.
TEST(GcUnits, DebuggingSectionsFollowTheirFilesCode) {
  gctest::link_fixture f;
  std::string kept = f.compile("k.c", "int main(void) { return 0; }\n", "-g");
  std::string gone = f.compile("g.c", "int unused(void) { return 1; }\n", "-g");
  ASSERT_TRUE(f.add(kept) && f.add(gone));
  f.keep_name("main");
  ASSERT_TRUE(qel_elf_collect_unused_sections(f.output, &f.link));
  for (const char *name : {".debug_info", ".debug_abbrev", ".debug_line",
                           ".debug_str", ".comment"}) {
    SCOPED_TRACE(name);
    asection *k = f.section(kept, name), *g = f.section(gone, name);
    ASSERT_TRUE(k && g);
    EXPECT_FALSE(k->flags & SECTION_EXCLUDED);
    EXPECT_TRUE(g->flags & SECTION_EXCLUDED);
  }
  // Only allocated, non-empty sections were reported; the debugging ones
  // of the dropped file were too (they are non-empty).
  bool reported_debug = false;
  for (const std::string &r : f.removed)
    reported_debug |= r.find("g.c.o:(.debug_info)") != std::string::npos;
  EXPECT_TRUE(reported_debug);
}

// An unsupported target is not an error: the call succeeds and leaves a warning, so the capture
// has to exist before it. The output is closed without writing because it is opened just to supply
// a target.
TEST(GcUnits, WithoutBackEndSupportTheOptionIsIgnored) {
  elf_test::capture messages;
  qel *out = qel_open_write("/tmp/unused-gc-out", "elf64-littleaarch64");
  ASSERT_TRUE(out && qel_start_format(out, FORMAT_OBJECT));
  qel_link_info link{};
  EXPECT_TRUE(qel_elf_collect_unused_sections(out, &link));
  EXPECT_NE(messages.text().find("warning: gc-sections option ignored"),
            std::string::npos);
  qel_close_without_writing(out);
}

TEST(GcUnits, VtableSlotsAndParents) {
  gctest::link_fixture f;
  std::string o = f.compile("v.c",
                            "__attribute__((used)) long vt_parent[4];\n"
                            "__attribute__((used)) long vt_child[4];\n"
                            "__attribute__((used)) long vt_other[4];\n");
  ASSERT_TRUE(f.add(o));
  qel *in = f.inputs[0];
  asection *child_section = f.section(o, ".bss.vt_child");
  asection *parent_section = f.section(o, ".bss.vt_parent");
  ASSERT_TRUE(child_section && parent_section);
  elf_link_hash_entry *parent = f.entry("vt_parent");
  elf_link_hash_entry *child = f.entry("vt_child");
  ASSERT_TRUE(parent && child);

  // The addend bound: 0x10000000 is accepted, one more is corrupt.
  {
    elf_test::capture messages;
    // A third symbol takes the bound checks, so the huge accepted addend does not enlarge the
    // parent's slot record that is compared later.
    elf_link_hash_entry *other = f.entry("vt_other");
    ASSERT_TRUE(other);
    EXPECT_TRUE(qel_elf_gc_note_vtable_slot(in, parent_section, other,
                                            0x10000000));
    EXPECT_FALSE(qel_elf_gc_note_vtable_slot(in, parent_section, other,
                                             0x10000001));
    EXPECT_EQ(qel_last_error(), QEL_E_BAD_VALUE);
    EXPECT_FALSE(
        qel_elf_gc_note_vtable_slot(in, parent_section, nullptr, 8));
    EXPECT_NE(messages.text().find("corrupt VTENTRY entry"),
              std::string::npos);
  }
  // Slots are 8 bytes wide here, so addend 8 marks slot 1 and leaves slot 0 unmarked.
  EXPECT_TRUE(qel_elf_gc_note_vtable_slot(in, parent_section, parent, 8));

  // The child inherits at offset 0 of its section; a wrong offset names
  // no symbol.
  {
    elf_test::capture messages;
    // Offset 4 lies inside vt_child but no symbol starts there. The child is found by the exact
    // start of a symbol, not by the object that covers the offset.
    EXPECT_FALSE(
        qel_elf_gc_note_vtable_parent(in, child_section, parent, 4));
    EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
    EXPECT_NE(messages.text().find("no symbol found for INHERIT"),
              std::string::npos);
  }
  // The parent link has to be recorded before propagation, which follows it to fill in the child.
  ASSERT_TRUE(qel_elf_gc_note_vtable_parent(in, child_section, parent, 0));
  // With no slots of its own the child shares its parent's.
  ASSERT_TRUE(_qel_elf_gc_propagate_vtables(&f.link));
  // Mirrors the leading members of the record behind vtable_info, which is reached through an
  // untyped pointer. The order and types must match that record, or the checks below read the
  // wrong bytes.
  struct view {
    uint64_t size;
    bool *used;
    void *parent;
  };
  auto *c = static_cast<view *>(child->vtable_info);
  auto *p = static_cast<view *>(parent->vtable_info);
  ASSERT_TRUE(c && p);
  // Compares the pointers, not the contents: the child uses the parent's own array, so the slot 1
  // mark made through the parent shows up in the child.
  EXPECT_EQ(c->used, p->used);
  EXPECT_EQ(c->size, p->size);
  EXPECT_TRUE(c->used[1]);
  EXPECT_FALSE(c->used[0]);
}

}  // namespace
