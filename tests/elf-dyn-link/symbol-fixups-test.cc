// Entry flag fix-ups before dynamic adjustment (which entries are hidden,
// forced local or kept dynamic, weak aliases of shared definitions), the
// numbering walks, and the standard .dynamic tags with the DT_TEXTREL
// check and its reports.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "objfile/elf-link/elf-dynamic-symbols.h"
#include "objfile/elf-link/elf-symbol-fixups.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-class.h"
#include "objfile/elf/elf-common.h"
#include "objfile/qel-section.h"
#include "objfile/elf/elf-strtab-builder.h"
#include "tests/elf-dyn-link/link-table-fixture.h"

namespace {

using dyntest::table_fixture;

std::vector<std::string> messages;  // "map: ..." / "error: ..." formats seen
void map_message(qel_link_info *, const char *format, ...) {
  messages.push_back(std::string("map: ") + format);
}
void error_message(qel_link_info *, const char *format, ...) {
  messages.push_back(std::string("error: ") + format);
}
const qel_link_callback_table callbacks = [] {
  qel_link_callback_table t{};
  t.map_message = map_message;
  t.error_message = error_message;
  return t;
}();

struct fixups : table_fixture {
  elf_fixup_walk_state state{&link, false};
  bool fix(elf_link_hash_entry *h) { return _qel_elf_fix_symbol_flags(h, &state); }
  elf_link_hash_entry *dynamic(const char *name, qel_link_hash_kind kind, unsigned vis,
                               uint64_t flags) {
    elf_link_hash_entry *h = entry(name, kind, vis);
    h->flags |= flags;
    EXPECT_TRUE(qel_elf_enter_dynamic_symbol(&link, h));
    return h;
  }
};

// Which entries the fix-up hides, and whether it forces them local.
TEST_F(fixups, HidingRules) {
  struct row {
    const char *name;
    uint64_t output;  // link flags
    qel_link_hash_kind kind;
    unsigned vis;
    uint64_t flags;
    int version_kind;
    int64_t symtab_index;
    bool local, dynamic_after;
  };
  const uint64_t shared = LINK_OUTPUT_SHARED | 1, exe = LINK_OUTPUT_EXECUTABLE;
  const uint64_t def = ELF_LINK_DEF_IN_OBJECT, plt = ELF_LINK_NEEDS_PLT | def;
  const row rows[] = {
      // undefined because its definition went with a discarded section
      {"discarded", shared, LINK_HASH_UNDEFINED, STV_DEFAULT, 0, 0, -3, true, false},
      {"plain_undef", shared, LINK_HASH_UNDEFINED, STV_DEFAULT, 0, 0, 0, false, true},
      // a hidden weak reference stays out even when a shared input refers to it
      {"hidden_weak", shared, LINK_HASH_UNDEFWEAK, STV_HIDDEN, ELF_LINK_REF_FROM_SHARED, 0, 0,
       true, false},
      {"default_weak", shared, LINK_HASH_UNDEFWEAK, STV_DEFAULT, 0, 0, 0, false, true},
      // foo@V (hidden version) defined in an executable
      {"hidden_ver", exe, LINK_HASH_DEFINED, STV_DEFAULT, def, ELF_VERSION_HIDDEN, 0, true,
       false},
      {"hidden_ver_exported", exe | LINK_EXPORT_DYNAMIC, LINK_HASH_DEFINED, STV_DEFAULT, def,
       ELF_VERSION_HIDDEN, 0, false, true},
      {"hidden_ver_shared_ref", exe, LINK_HASH_DEFINED, STV_DEFAULT,
       def | ELF_LINK_REF_FROM_SHARED, ELF_VERSION_HIDDEN, 0, false, true},
      {"hidden_ver_in_dso", shared, LINK_HASH_DEFINED, STV_DEFAULT, def, ELF_VERSION_HIDDEN, 0,
       false, true},
      // -Bsymbolic: a PLT user bound to itself loses the PLT, not its dynamic index
      {"symbolic_fn", shared | LINK_SYMBOLIC, LINK_HASH_DEFINED, STV_DEFAULT, plt, 0, 0, false,
       true},
      {"symbolic_unique", shared | LINK_SYMBOLIC, LINK_HASH_DEFINED, STV_DEFAULT,
       plt | ELF_LINK_UNIQUE_GLOBAL, 0, 0, false, true},
      {"preemptible_fn", shared, LINK_HASH_DEFINED, STV_DEFAULT, plt, 0, 0, false, true},
      {"protected_fn", shared, LINK_HASH_DEFINED, STV_PROTECTED, plt, 0, 0, false, true},
      {"start_stop", shared, LINK_HASH_DEFINED, STV_DEFAULT, plt | ELF_LINK_START_STOP, 0, 0,
       false, true},
      // not position independent: the PLT stays
      {"exe_fn", exe, LINK_HASH_DEFINED, STV_DEFAULT, plt, 0, 0, false, true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    link.flags = r.output;
    elf_link_hash_entry *h = dynamic(r.name, r.kind, r.vis, r.flags);
    h->set_version_kind(unsigned(r.version_kind));
    h->symtab_index = r.symtab_index;
    ASSERT_NE(h->dynamic_index, -1);
    ASSERT_TRUE(fix(h));
    EXPECT_EQ(h->has(ELF_LINK_FORCED_LOCAL), r.local);
    EXPECT_EQ(h->dynamic_index != -1, r.dynamic_after);
    const bool plt_dropped = (r.flags & ELF_LINK_NEEDS_PLT) && !h->has(ELF_LINK_NEEDS_PLT);
    const bool want_dropped = std::string(r.name) == "symbolic_fn" ||
                              std::string(r.name) == "protected_fn" ||
                              std::string(r.name) == "start_stop";
    EXPECT_EQ(plt_dropped, want_dropped);
  }
  EXPECT_FALSE(state.failed);
}

// A hidden PLT user in a shared output is forced local as well.
TEST_F(fixups, HiddenPltUserIsForcedLocal) {
  link.flags = LINK_OUTPUT_SHARED | 1;
  elf_link_hash_entry *h = entry("hidden_fn", LINK_HASH_DEFINED, STV_HIDDEN);
  h->flags |= ELF_LINK_NEEDS_PLT | ELF_LINK_DEF_IN_OBJECT;
  ASSERT_TRUE(fix(h));
  EXPECT_TRUE(h->has(ELF_LINK_FORCED_LOCAL));
  EXPECT_FALSE(h->has(ELF_LINK_NEEDS_PLT));
}

// Regular definitions are recognised: an allocated common, and a symbol
// first seen by a non-ELF input that a shared input refers to.
TEST_F(fixups, RegularDefinitionFlags) {
  link.flags = LINK_OUTPUT_EXECUTABLE;
  elf_link_hash_entry *common = entry("common_now_defined", LINK_HASH_DEFINED);
  common->flags |= ELF_LINK_REF_FROM_OBJECT;
  ASSERT_TRUE(fix(common));
  EXPECT_TRUE(common->has(ELF_LINK_DEF_IN_OBJECT));

  elf_link_hash_entry *abs = entry("abs_def", LINK_HASH_DEFINED);
  abs->root.u.def.section = QEL_ABS_SECTION;
  ASSERT_TRUE(fix(abs));
  EXPECT_TRUE(abs->has(ELF_LINK_DEF_IN_OBJECT));

  elf_link_hash_entry *ref = entry("non_elf_ref", LINK_HASH_UNDEFINED);
  ref->flags |= ELF_LINK_NON_ELF | ELF_LINK_REF_FROM_SHARED;
  ASSERT_TRUE(fix(ref));
  EXPECT_TRUE(ref->has(ELF_LINK_REF_FROM_OBJECT | ELF_LINK_STRONG_REF_FROM_OBJECT));
  EXPECT_FALSE(ref->has(ELF_LINK_DEF_IN_OBJECT));
  EXPECT_NE(ref->dynamic_index, -1);  // entered: a shared input refers to it
}

// A weak alias of a shared definition is merged into it (its references
// move there); a weak alias of a regular definition stays apart.
TEST_F(fixups, WeakAliases) {
  link.flags = LINK_OUTPUT_EXECUTABLE;
  elf_link_hash_entry *strong = entry("environ", LINK_HASH_DEFINED);
  elf_link_hash_entry *weak = entry("__environ_weak", LINK_HASH_DEFWEAK);
  weak->root.u.def.section = text;
  strong->flags |= ELF_LINK_DEF_IN_SHARED;
  weak->flags |= ELF_LINK_DEF_IN_SHARED | ELF_LINK_IS_WEAK_ALIAS | ELF_LINK_REF_FROM_OBJECT |
                 ELF_LINK_NEEDS_PLT;
  weak->alias_or_hash.alias = strong;
  strong->alias_or_hash.alias = weak;
  ASSERT_TRUE(fix(weak));
  EXPECT_TRUE(strong->has(ELF_LINK_REF_FROM_OBJECT));
  EXPECT_TRUE(strong->has(ELF_LINK_NEEDS_PLT));
  EXPECT_TRUE(weak->has(ELF_LINK_IS_WEAK_ALIAS));

  elf_link_hash_entry *own = entry("own", LINK_HASH_DEFINED);
  elf_link_hash_entry *a1 = entry("own_a1", LINK_HASH_DEFWEAK);
  elf_link_hash_entry *a2 = entry("own_a2", LINK_HASH_DEFWEAK);
  own->flags |= ELF_LINK_DEF_IN_OBJECT;
  for (auto *a : {a1, a2}) {
    a->root.u.def.section = text;
    a->flags |= ELF_LINK_IS_WEAK_ALIAS | ELF_LINK_DEF_IN_SHARED;
  }
  a1->alias_or_hash.alias = a2;
  a2->alias_or_hash.alias = own;
  own->alias_or_hash.alias = a1;
  ASSERT_TRUE(fix(a1));
  EXPECT_FALSE(a1->has(ELF_LINK_IS_WEAK_ALIAS));
  EXPECT_FALSE(a2->has(ELF_LINK_IS_WEAK_ALIAS));
  EXPECT_FALSE(own->has(ELF_LINK_REF_FROM_OBJECT));
}

// The walks number forced-local entries and the others apart, each in
// walk order, and turn pool indices into .dynstr offsets.
TEST_F(fixups, NumberingWalksAndStringOffsets) {
  std::vector<elf_link_hash_entry *> locals, globals;
  for (const char *n : {"l1", "l2"}) {
    elf_link_hash_entry *h = dynamic(n, LINK_HASH_UNDEFINED, 0, 0);
    h->flags |= ELF_LINK_FORCED_LOCAL;
    locals.push_back(h);
  }
  for (const char *n : {"g1", "g2", "g3"}) globals.push_back(dynamic(n, LINK_HASH_DEFINED, 0, 0));
  entry("not_dynamic", LINK_HASH_DEFINED);
  uint64_t counter = 2;  // two section symbols first
  qel_link_symbols_walk(&table->root, elf_number_local_dynamic_symbol, &counter);
  EXPECT_EQ(counter, 4u);
  qel_link_symbols_walk(&table->root, elf_number_global_dynamic_symbol, &counter);
  EXPECT_EQ(counter, 7u);
  std::set<int64_t> l, g;
  for (auto *h : locals) l.insert(h->dynamic_index);
  for (auto *h : globals) g.insert(h->dynamic_index);
  EXPECT_EQ(l, (std::set<int64_t>{3, 4}));
  EXPECT_EQ(g, (std::set<int64_t>{5, 6, 7}));

  _qel_elf_strpool_finalize(table->dynstr);
  qel_link_symbols_walk(&table->root, elf_finalize_dynstr_index, table->dynstr);
  // After finalizing, each offset points at the entry's name in the pool.
  for (auto *h : globals) EXPECT_LT(h->dynstr_index, _qel_elf_strpool_size(table->dynstr));
}

struct tags : table_fixture {
  asection *dyn = nullptr, *rodata = nullptr;
  void SetUp() override {
    table_fixture::SetUp();
    dyn = qel_new_section_with_flags(output, ".dynamic", SECTION_ALLOCATED);
    rodata = qel_new_section_with_flags(output, ".rodata",
                                        SECTION_ALLOCATED | SECTION_READ_ONLY);
    ASSERT_TRUE(dyn && rodata);
    rodata->output_section = rodata;
    table->dynamic = dyn;
    table->dynamic_sections_made = true;
    link.callbacks = &callbacks;
    messages.clear();
  }
  void TearDown() override {
    free(dyn->contents);
    dyn->contents = nullptr;
    table_fixture::TearDown();
  }
  std::vector<uint64_t> tag_list() {
    const elf_class_info *c = elf_class_of(output);
    std::vector<uint64_t> out;
    for (uint64_t at = 0; at < dyn->size; at += c->dyn_bytes) {
      Elf_Internal_DynEntry e{};
      c->decode_dyn(output, dyn->contents + at, &e);
      out.push_back(e.d_tag);
    }
    return out;
  }
};

TEST_F(tags, StandardTagsPerOutput) {
  struct row {
    const char *what;
    uint64_t link_flags;
    bool plt, tlsdesc, relocs;
    std::vector<uint64_t> want;
  } rows[] = {
      {"executable, nothing", LINK_OUTPUT_EXECUTABLE, false, false, false, {21}},
      {"shared, nothing", LINK_OUTPUT_SHARED | 1, false, false, false, {}},
      {"shared with PLT and relocations", LINK_OUTPUT_SHARED | 1, true, false, true,
       {3, 2, 20, 23, 7, 8, 9}},
      {"pie with TLS descriptors", LINK_OUTPUT_PIE | 1, false, true, false,
       {21, 0x6ffffef6, 0x6ffffef7}},
  };
  asection *plt = qel_new_section_with_flags(output, ".plt", SECTION_ALLOCATED);
  asection *relplt = qel_new_section_with_flags(output, ".rela.plt", SECTION_ALLOCATED);
  table->splt = plt;
  table->srelplt = relplt;
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    link.flags = r.link_flags;
    plt->size = r.plt ? 48 : 0;
    relplt->size = r.plt ? 24 : 0;
    table->tlsdesc_plt = r.tlsdesc ? 0x40 : 0;
    dyn->size = 0;
    ASSERT_TRUE(_qel_elf_append_standard_dynamic_tags(output, &link, r.relocs));
    EXPECT_EQ(tag_list(), r.want);
    if (!r.plt) continue;
    // DT_PLTREL names RELA and DT_RELAENT the entry size.
    const elf_class_info *c = elf_class_of(output);
    Elf_Internal_DynEntry e{};
    c->decode_dyn(output, dyn->contents + 2 * c->dyn_bytes, &e);
    EXPECT_EQ(e.d_val, 7u);
    c->decode_dyn(output, dyn->contents + 6 * c->dyn_bytes, &e);
    EXPECT_EQ(e.d_val, 24u);
  }
  EXPECT_TRUE(messages.empty());

  table->dynamic_sections_made = false;  // nothing to add then
  dyn->size = 0;
  ASSERT_TRUE(_qel_elf_append_standard_dynamic_tags(output, &link, true));
  EXPECT_EQ(dyn->size, 0u);
}

// A dynamic relocation against a symbol in a read-only section gives
// DT_TEXTREL, one map-file line for the first such symbol and, when text
// relocations are checked, the warning; with IFUNC resolvers one more.
TEST_F(tags, TextRelocations) {
  link.flags = LINK_OUTPUT_SHARED | 1;
  elf_dyn_relocs in_text{nullptr, rodata, 1, 0}, in_text2{nullptr, rodata, 2, 0};
  elf_link_hash_entry *a = entry("ro_a", LINK_HASH_DEFINED);
  elf_link_hash_entry *b = entry("ro_b", LINK_HASH_DEFINED);
  a->dyn_relocs = &in_text;
  b->dyn_relocs = &in_text2;
  EXPECT_EQ(_qel_elf_readonly_dyn_reloc_section(a), rodata);
  elf_dyn_relocs writable{nullptr, text, 1, 0};
  elf_link_hash_entry *w = entry("rw", LINK_HASH_DEFINED);
  w->dyn_relocs = &writable;
  EXPECT_EQ(_qel_elf_readonly_dyn_reloc_section(w), nullptr);

  ASSERT_TRUE(_qel_elf_append_standard_dynamic_tags(output, &link, true));
  EXPECT_EQ(tag_list(), (std::vector<uint64_t>{7, 8, 9, 22}));
  EXPECT_EQ(link.dt_flags & 4, 4u);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            "map: %pB: dynamic relocation against `%pT' in read-only section `%pA'\n");

  messages.clear();
  link.dt_flags = 0;
  link.flags |= uint64_t(1) << LINK_TEXTREL_CHECK_SHIFT;
  table->has_ifunc_resolvers = true;
  dyn->size = 0;
  ASSERT_TRUE(_qel_elf_append_standard_dynamic_tags(output, &link, true));
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1].rfind("error: %P: %pB: warning: relocation against", 0), 0u);
  EXPECT_NE(messages[2].find("DT_TEXTREL may result in a segfault"), std::string::npos);
  a->dyn_relocs = b->dyn_relocs = w->dyn_relocs = nullptr;
}

}  // namespace
