// Symbol merging: a table of (existing entry, new symbol) -> skip,
// override, type/size change and reports, on link tables over real
// llvm-mc-19 objects and ld.lld-19 shared objects; versions in names; the
// st_other merge, the weak-alias order and the needed-list test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "link-test-util.h"
#include "tests/elf/elf-fixtures.h"
#include "objfile/elf-link/elf-merge-symbol.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-common.h"
#include "objfile/qel-section.h"
#include "tests/testlib/scratch.h"

namespace {

// Most tests here put a link table entry into a chosen state by hand, merge a hand-made symbol
// into it, and check both the merge's outputs and what became of the entry. The sections come from
// real objects opened anew for each test, so owner, flags and alignment are genuine, while the
// symbols themselves are never read from those files. Reports reach the tests through callbacks
// that append to one shared vector, which therefore has to be emptied before a merge whose reports
// are compared. Tests that reuse a name must also reset its entry, because a lookup returns the
// same entry again.
std::vector<std::string> link_reports;

// Reduces the file to its base name so that the expected text does not depend on the scratch
// directory. The file name must contain a '/', because the code steps one past what strrchr finds.
void on_multiple_definition(qel_link_info *, qel_link_hash_entry *h, qel *file,
                            asection *section, qel_vma) {
  link_reports.push_back(std::string("multiple definition ") + h->root.string +
                         " " + section->name + " in " +
                         (strrchr(file->filename, '/') + 1));
}
// The size reported is the new symbol's, not the one kept: an entry of 8 met by a symbol of 16
// gives "size 16", and an entry of 16 met by a common of 8 gives "size 8".
void on_multiple_common(qel_link_info *, qel_link_hash_entry *h, qel *file,
                        unsigned, qel_vma size) {
  link_reports.push_back(std::string("multiple common ") + h->root.string +
                         " size " + std::to_string(size) + " in " +
                         (strrchr(file->filename, '/') + 1));
}

// Value initialisation leaves the other callbacks null, so a test that provokes another kind of
// report has to fill in its callback here first.
const qel_link_callback_table callbacks = [] {
  qel_link_callback_table t{};
  t.on_multiple_definition = on_multiple_definition;
  t.on_multiple_common = on_multiple_common;
  return t;
}();

// Each section gets some content so that it can be looked up by name in the shared objects too.
// The label f has no .globl and stays local; the tests enter their own names by hand.
const char *const kAsm =
    ".text\nf: nop\n.data\n.word 1\n.bss\n.zero 16\n"
    ".section .tdata,\"awT\",@progbits\n.word 2\n";

// Two regular objects and two shared objects, all with .text, .data, .bss
// and .tdata, and a link table to merge into.
struct merge_fixture : testing::Test {
  // Shared by the whole suite, so the assembler and linker run once; the tests open their own
  // handles on the resulting files.
  static testlib::scratch_dir *dir;
  static std::string a_o, b_o, a_so, b_so;

  static void SetUpTestSuite() {
    dir = new testlib::scratch_dir("elf-merge-symbol");
    std::string log;
    linktest::write_file(dir->file("x.s"), kAsm);
    a_o = dir->file("a.o");
    b_o = dir->file("b.o");
    // Both objects come from the same source and differ in file name alone, which is how the
    // expected reports tell them apart.
    ASSERT_TRUE(linktest::assemble(dir->file("x.s"), a_o, &log)) << log;
    ASSERT_TRUE(linktest::assemble(dir->file("x.s"), b_o, &log)) << log;
    a_so = dir->file("liba.so");
    b_so = dir->file("libb.so");
    for (const std::string *so : {&a_so, &b_so}) {
      bool ok = false;
      log = linktest::shell("ld.lld-19 -shared '" + a_o + "' -o '" + *so +
                                "' 2>&1",
                            &ok);
      ASSERT_TRUE(ok) << log;
    }
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  // The null initialisers matter when SetUp stops at a failed assertion: gtest still runs
  // TearDown, which then releases just what was reached.
  qel *ao = nullptr, *bo = nullptr, *aso = nullptr, *bso = nullptr;
  qel *output = nullptr;
  elf_linker_hash_table *table = nullptr;
  qel_link_info link{};

  void SetUp() override {
    ao = linktest::open_object(a_o);
    bo = linktest::open_object(b_o);
    aso = linktest::open_object(a_so);
    bso = linktest::open_object(b_so);
    ASSERT_TRUE(ao && bo && aso && bso);
    ASSERT_TRUE(aso->flags & FILE_DYNAMIC_OBJECT);
    output = qel_open_write(dir->file("out").c_str(), "elf64-littleaarch64");
    ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
    table = _qel_elf_new_linker_table(output);
    ASSERT_TRUE(table);
    link.output_file = output;
    // The link holds the generic root of the ELF table; entry() casts what it looks up back to the
    // ELF entry type, which works because this table creates ELF entries.
    link.hash = &table->root;
    link.callbacks = &callbacks;
    link_reports.clear();
  }
  // The table is freed through the output file, so that has to happen before the output is closed.
  void TearDown() override {
    if (table) table->root.free_table(output);
    if (output) qel_close_without_writing(output);
    for (qel *f : {ao, bo, aso, bso})
      if (f) qel_close_file(f);
  }

  // Uses EXPECT because a gtest ASSERT cannot return from a function with a result. A missing
  // section is recorded as a failure and null is returned to the caller.
  asection *sec(qel *f, const char *name) {
    asection *s = qel_section_named(f, name);
    EXPECT_TRUE(s) << name;
    return s;
  }
  // Creates the entry if the name is new and otherwise returns the existing one. Indirect entries
  // are returned themselves rather than followed, which the alias tests rely on to see
  // LINK_HASH_INDIRECT.
  elf_link_hash_entry *entry(const char *name) {
    return reinterpret_cast<elf_link_hash_entry *>(
        qel_link_symbol_lookup(link.hash, name, true, false, false));
  }
  // The entry as the generic adder would leave a definition.
  elf_link_hash_entry *define(const char *name, asection *s, unsigned type,
                              uint64_t size, bool weak = false) {
    elf_link_hash_entry *h = entry(name);
    h->root.kind = weak ? LINK_HASH_DEFWEAK : LINK_HASH_DEFINED;
    h->root.u.def.section = s;
    h->root.u.def.value = 0;
    h->set_type(type);
    h->size = size;
    // The owner of the section decides whether this counts as a shared or a regular definition, so
    // s must be a section of an opened file and not one of the special undefined or common
    // sections.
    h->flags |= (s->owner->flags & FILE_DYNAMIC_OBJECT) ? ELF_LINK_DEF_IN_SHARED
                                                        : ELF_LINK_DEF_IN_OBJECT;
    // A new entry carries the non-ELF mark until an ELF symbol is merged into it; clearing it
    // makes the entry look as if one already had been.
    h->flags &= ~ELF_LINK_NON_ELF;
    return h;
  }
};
testlib::scratch_dir *merge_fixture::dir;
std::string merge_fixture::a_o, merge_fixture::b_o, merge_fixture::a_so,
    merge_fixture::b_so;

// Packs binding and type as ELF does, binding in the high four bits: GLOBAL with STT_FUNC is (1 <<
// 4) | 2 = 0x12. The section index stays 0, since the section is handed to the merge separately.
Elf_Internal_Sym symbol(unsigned bind, unsigned type, uint64_t size,
                        unsigned visibility = STV_DEFAULT) {
  Elf_Internal_Sym s{};
  s.st_info = uint8_t((bind << 4) | type);
  s.st_size = size;
  s.st_other = uint8_t(visibility);
  return s;
}
constexpr unsigned GLOBAL = 1, WEAK = 2;

struct merged {
  bool ok;
  elf_merge_result r;
  asection *section;
  qel_vma value;
  unsigned alignment;
};

// Section, value and alignment are passed by address because the merge may rewrite them, so they
// are copied into the result first and the caller's arguments stay as they were. The old file and
// the match flag are dropped, as no test looks at them.
merged merge(qel_link_info *link, qel *input, const char *name,
             const Elf_Internal_Sym &sym, asection *section,
             qel_vma value = 0) {
  merged m{};
  m.section = section;
  m.value = value;
  qel *old_file = nullptr;
  bool matched = false;
  m.ok = _qel_elf_merge_symbol(input, link, name, &sym, &m.section, &m.value,
                               &old_file, &m.alignment, &matched, &m.r);
  return m;
}

TEST_F(merge_fixture, ExistingEntryMeetsNewSymbol) {
  struct row {
    const char *what;
    // existing: file, section, type, size, weak; new: file, section, sym
    qel *old_file;
    const char *old_section;
    unsigned old_type;
    uint64_t old_size;
    qel *new_file;
    const char *new_section;
    Elf_Internal_Sym sym;
    bool skip;
    // Null, or the new shared input when its definition gives way to the existing one. In the rows
    // that expect it the section also comes back as undefined, turning the new symbol into a mere
    // reference.
    qel *override;
    bool type_ok, size_ok;
    bool now_undefined;  // the shared definition gave way
    bool section_now_und;
    std::vector<std::string> reports;
  };
  std::vector<row> rows = {
      {"weak after strong: skipped quietly", ao, ".text", STT_FUNC, 4, bo,
       ".text", symbol(WEAK, STT_FUNC, 4), true, nullptr, true, true, false,
       false, {}},
      {"two strong definitions", ao, ".text", STT_FUNC, 4, bo, ".text",
       symbol(GLOBAL, STT_FUNC, 4), true, nullptr, true, true, false, false,
       {"multiple definition sym .text in b.o"}},
      {"regular replaces shared", aso, ".text", STT_FUNC, 4, bo, ".text",
       symbol(GLOBAL, STT_FUNC, 4), false, nullptr, true, true, true, false,
       {}},
      {"shared after regular is overridden", ao, ".text", STT_FUNC, 4, aso,
       ".text", symbol(GLOBAL, STT_FUNC, 4), false, aso, true, true, false,
       true, {}},
      {"shared function meets regular variable: skipped", ao, ".data",
       STT_OBJECT, 4, aso, ".text", symbol(GLOBAL, STT_FUNC, 4), true, nullptr,
       false, false, false, false, {}},
      {"two shared data sizes", aso, ".bss", STT_OBJECT, 8, bso, ".bss",
       symbol(GLOBAL, STT_OBJECT, 16), false, bso, false, true, false, true,
       {"multiple common sym size 16 in libb.so"}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    link_reports.clear();
    // A fresh name per row keeps the rows apart.
    std::string name = "sym";
    // The name is the same for all rows, so this returns the entry the previous row used. That is
    // why the kind and flags are reset at the end of the loop; define() overwrites the type and
    // size.
    elf_link_hash_entry *h =
        define(name.c_str(), sec(r.old_file, r.old_section), r.old_type,
               r.old_size);
    merged m = merge(&link, r.new_file, name.c_str(), r.sym,
                     sec(r.new_file, r.new_section));
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.r.entry, h);
    EXPECT_EQ(m.r.skip, r.skip);
    EXPECT_EQ(m.r.override, r.override);
    EXPECT_EQ(m.r.type_change_ok, r.type_ok);
    EXPECT_EQ(m.r.size_change_ok, r.size_ok);
    // When a regular definition replaces a shared one, the entry is turned into an undefined one
    // that remembers the old file, which leaves it open for the new definition. The file is read
    // only in that state, because u.undef has meaning just for undefined entries.
    EXPECT_EQ(h->root.kind == LINK_HASH_UNDEFINED, r.now_undefined);
    if (r.now_undefined) EXPECT_EQ(h->root.u.undef.file, r.old_file);
    EXPECT_EQ(m.section == QEL_UND_SECTION, r.section_now_und);
    EXPECT_EQ(link_reports, r.reports);
    if (r.reports.size() && r.reports[0].rfind("multiple common", 0) == 0)
      EXPECT_EQ(h->size, 16u);  // the larger size is kept
    // Back to a clean slate for the next row.
    h->root.kind = LINK_HASH_NEW;
    h->flags = 0;
  }
}

TEST_F(merge_fixture, HiddenRegularDefinitionRemovesSharedOne) {
  // define() marks the entry as defined in a shared object but not as referenced, so the hidden
  // definition can return it to the new state instead of leaving an undefined reference.
  elf_link_hash_entry *h = define("hid", sec(aso, ".data"), STT_OBJECT, 4);
  merged m = merge(&link, bo, "hid", symbol(GLOBAL, STT_OBJECT, 4, STV_HIDDEN),
                   sec(bo, ".data"));
  ASSERT_TRUE(m.ok);
  EXPECT_FALSE(m.r.skip);
  EXPECT_EQ(h->root.kind, LINK_HASH_NEW);  // never referenced: as new
  EXPECT_FALSE(h->has(ELF_LINK_DEF_IN_SHARED | ELF_LINK_FORCED_LOCAL |
                      ELF_LINK_REF_FROM_SHARED));
  EXPECT_EQ(h->size, 0u);
  EXPECT_EQ(h->type(), STT_NOTYPE);
}

TEST_F(merge_fixture, RegularCommonMeetsSharedUninitialisedData) {
  asection *bss = sec(aso, ".bss");
  elf_link_hash_entry *h = define("com", bss, STT_OBJECT, 16);
  // For a common symbol the value argument carries the size, here 8. The shared definition has 16,
  // so 16 comes back in m.value, and the alignment is taken from the shared .bss section.
  merged m = merge(&link, bo, "com", symbol(GLOBAL, STT_OBJECT, 8),
                   QEL_COM_SECTION, 8);
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(link_reports,
            std::vector<std::string>{"multiple common com size 8 in b.o"});
  EXPECT_EQ(m.value, 16u);  // the larger size
  EXPECT_EQ(m.alignment, bss->alignment_power);
  EXPECT_EQ(h->root.kind, LINK_HASH_UNDEFINED);
  EXPECT_EQ(h->root.u.undef.file, aso);
  EXPECT_TRUE(m.r.size_change_ok && m.r.type_change_ok);
}

TEST_F(merge_fixture, TlsAgainstNonTlsFailsWithTheMessage) {
  struct row {
    bool old_defined, old_tls, new_defined;
    const char *message;
  } rows[] = {
      {true, true, false,
       "t: TLS definition in a.o section .tdata mismatches non-TLS reference "
       "in b.o"},
      {true, true, true,
       "t: TLS definition in a.o section .tdata mismatches non-TLS definition "
       "in b.o section .data"},
      {true, false, false,
       "t: TLS reference in b.o mismatches non-TLS definition in a.o section "
       ".data"},
      {false, false, false,
       "t: TLS reference in b.o mismatches non-TLS reference in a.o"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.message);
    elf_link_hash_entry *h = entry("t");
    if (r.old_defined) {
      define("t", sec(ao, r.old_tls ? ".tdata" : ".data"),
             r.old_tls ? STT_TLS : STT_OBJECT, 4);
    } else {
      // This row needs an undefined entry, which define() cannot make, so kind, file and type are
      // set directly. The file is needed because the message names it.
      h->root.kind = LINK_HASH_UNDEFINED;
      h->root.u.undef.file = ao;
      h->set_type(r.old_tls ? STT_TLS : STT_OBJECT);
    }
    // Picks the opposite of the old type, so each row is a mismatch: a TLS entry meets an
    // STT_OBJECT symbol and a non-TLS entry meets an STT_TLS one.
    const unsigned new_type = r.old_tls ? STT_OBJECT : STT_TLS;
    asection *s = r.new_defined ? sec(bo, r.old_tls ? ".data" : ".tdata")
                                : QEL_UND_SECTION;
    elf_test::capture reports;
    // Cleared for each row so that the error checked below comes from this merge and not from the
    // one before.
    qel_clear_error();
    merged m = merge(&link, bo, "t", symbol(GLOBAL, new_type, 4), s);
    EXPECT_FALSE(m.ok);
    EXPECT_EQ(qel_get_error(), QEL_E_BAD_VALUE);
    std::string text = reports.text();
    // The reporter prints whole paths for %pB: compare on base names.
    for (std::string path : {a_o, b_o}) {
      std::string base = path.substr(path.rfind('/') + 1);
      // Replaces each full path by its base name. The loop ends because the base name is shorter
      // than the path and so cannot contain it again.
      for (size_t at; (at = text.find(path)) != std::string::npos;)
        text.replace(at, path.size(), base);
    }
    EXPECT_EQ(text, std::string(r.message) + "\n");
    h->root.kind = LINK_HASH_NEW;
    h->flags = 0;
  }
}

TEST_F(merge_fixture, VersionKindsFromTheName) {
  struct row {
    // One '@' inside the name gives a hidden version and two give a default one. A name that
    // starts with '@' counts as default, and "g@", with nothing after the sign, is hidden and sets
    // the empty-version flag as well.
    const char *name;
    unsigned kind;
    bool empty;
  } rows[] = {
      {"plain", ELF_VERSION_NONE, false},
      {"f@V1", ELF_VERSION_HIDDEN, false},
      {"f@@V1", ELF_VERSION_DEFAULT, false},
      {"@lead", ELF_VERSION_DEFAULT, false},
      {"g@", ELF_VERSION_HIDDEN, true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    merged m = merge(&link, bo, r.name, symbol(GLOBAL, STT_FUNC, 0),
                     QEL_UND_SECTION);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.r.entry->version_kind(), r.kind);
    EXPECT_EQ(m.r.entry->has(ELF_LINK_EMPTY_VERSION), r.empty);
    // A new entry loses the non-ELF mark.
    EXPECT_FALSE(m.r.entry->has(ELF_LINK_NON_ELF));
  }
  // Set on the table by the "g@" row, the one name whose version is empty, and still set once the
  // loop is over.
  EXPECT_TRUE(table->has_empty_version);
}

TEST_F(merge_fixture, DefaultVersionGetsBothAliases) {
  asection *text = sec(ao, ".text");
  elf_link_hash_entry *h = define("foo@@V1", text, STT_FUNC, 4);
  Elf_Internal_Sym sym = symbol(GLOBAL, STT_FUNC, 4);
  // An output of the call, which may raise it to true; it is set to false again before the
  // shared-output case so that the result there is new.
  bool dynamic = false;
  qel *old_file = nullptr;
  ASSERT_TRUE(_qel_elf_add_default_symbol(ao, &link, h, "foo@@V1", &sym, text,
                                          0, &old_file, &dynamic));
  EXPECT_EQ(h->version_kind(), ELF_VERSION_DEFAULT);
  for (const char *alias : {"foo", "foo@V1"}) {
    SCOPED_TRACE(alias);
    // The lookup does not follow indirections, so the alias entry itself can be checked: both
    // "foo" and "foo@V1" must link straight to the entry of "foo@@V1".
    elf_link_hash_entry *a = entry(alias);
    ASSERT_EQ(a->root.kind, LINK_HASH_INDIRECT);
    EXPECT_EQ(a->root.u.i.link, &h->root);
    EXPECT_EQ(elf_link_follow(a), h);
  }
  EXPECT_FALSE(dynamic);  // a regular input's executable keeps it local

  // Names that make no aliases: one '@', or none.
  for (auto [name, kind] : {std::pair{"bar@V1", ELF_VERSION_HIDDEN},
                            std::pair{"baz", ELF_VERSION_NONE}}) {
    SCOPED_TRACE(name);
    elf_link_hash_entry *e = define(name, text, STT_FUNC, 4);
    ASSERT_TRUE(_qel_elf_add_default_symbol(ao, &link, e, name, &sym, text, 0,
                                            &old_file, &dynamic));
    EXPECT_EQ(e->version_kind(), unsigned(kind));
  }
  // Looked up without creating, since entry() would make "bar" and hide whether the call had added
  // it.
  EXPECT_EQ(qel_link_symbol_lookup(link.hash, "bar", false, false, false),
            nullptr);

  // A shared library's output makes the pair dynamic.
  link.flags = LINK_OUTPUT_SHARED;
  elf_link_hash_entry *q = define("qux@@V2", text, STT_FUNC, 4);
  dynamic = false;
  ASSERT_TRUE(_qel_elf_add_default_symbol(ao, &link, q, "qux@@V2", &sym, text,
                                          0, &old_file, &dynamic));
  EXPECT_TRUE(dynamic);
  // If the alias were missing, entry() would create a fresh "qux" that leads nowhere, and the
  // comparison with q would still fail.
  EXPECT_EQ(elf_link_follow(entry("qux")), q);
}

TEST_F(merge_fixture, SharedReferencesMarkStrongOnesAndDefinitions) {
  define("r", sec(ao, ".text"), STT_FUNC, 4);
  merged weak = merge(&link, aso, "r", symbol(WEAK, STT_FUNC, 0), QEL_UND_SECTION);
  ASSERT_TRUE(weak.ok);
  // Checked before the strong reference is merged, because all three merges share the entry "r"
  // and the flag would then be set whatever the weak one had done.
  EXPECT_FALSE(weak.r.entry->has(ELF_LINK_STRONG_REF_FROM_SHARED));
  merged strong =
      merge(&link, aso, "r", symbol(GLOBAL, STT_FUNC, 0), QEL_UND_SECTION);
  ASSERT_TRUE(strong.ok);
  EXPECT_TRUE(strong.r.entry->has(ELF_LINK_STRONG_REF_FROM_SHARED));
  merged def = merge(&link, bso, "r", symbol(GLOBAL, STT_FUNC, 4), sec(bso, ".text"));
  ASSERT_TRUE(def.ok);
  EXPECT_TRUE(def.r.entry->has(ELF_LINK_DYNAMIC_DEF));
  // The regular definition from a.o is still in place, so the shared one is overridden, yet the
  // entry records that a shared object defines the name too.
  EXPECT_EQ(def.r.override, bso);
}

// A protected definition met by a shared one is entered into .dynsym; a
// hidden one is not.
TEST_F(merge_fixture, SharedDefinitionMeetsNonDefaultVisibility) {
  for (unsigned vis : {STV_HIDDEN, STV_PROTECTED}) {
    SCOPED_TRACE(vis);
    elf_link_hash_entry *h = define("v", sec(ao, ".data"), STT_OBJECT, 4);
    h->set_other(vis);
    // -1 stands for no dynamic symbol index. It is set again for each row, so an index given in
    // one row cannot show up in the next.
    h->dynamic_index = -1;
    merged m = merge(&link, aso, "v", symbol(GLOBAL, STT_OBJECT, 4),
                     sec(aso, ".data"));
    EXPECT_TRUE(m.ok);
    EXPECT_TRUE(m.r.skip);
    EXPECT_TRUE(h->has(ELF_LINK_REF_FROM_SHARED));
    EXPECT_EQ(h->dynamic_index != -1, vis == STV_PROTECTED);
    h->root.kind = LINK_HASH_NEW;
    h->flags = 0;
  }
}

TEST_F(merge_fixture, DynamicDataForcesDataSymbolsDynamic) {
  // The symbol is forced dynamic when dynamic data is asked for, its type is a data type and the
  // output is not relocatable; the rows after the first each break one of these conditions.
  struct row {
    uint64_t flags;
    unsigned type;
    bool forced;
  } rows[] = {
      {LINK_DYNAMIC_DATA, STT_OBJECT, true},
      {LINK_DYNAMIC_DATA, STT_FUNC, false},
      {LINK_DYNAMIC_DATA | LINK_OUTPUT_RELOCATABLE, STT_OBJECT, false},
      {0, STT_OBJECT, false},
  };
  int n = 0;
  for (const row &r : rows) {
    SCOPED_TRACE(n);
    link.flags = r.flags;
    // Names run d0, d1, d2, d3, so each row gets an entry of its own and nothing has to be reset.
    std::string name = "d" + std::to_string(n++);
    define(name.c_str(), sec(ao, ".data"), r.type, 4);
    merged m = merge(&link, bo, name.c_str(), symbol(GLOBAL, r.type, 0),
                     QEL_UND_SECTION);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.r.entry->has(ELF_LINK_FORCED_DYNAMIC), r.forced);
    EXPECT_EQ((m.r.entry->root.flags & LINK_HASH_NONPLUGIN_REF_FROM_SHARED) != 0,
              r.forced);
  }
}

TEST_F(merge_fixture, RegularDefinitionUndoesASharedIndirection) {
  // "u" reaches the shared variable u@@V; a regular function "u" of
  // another type takes the name back.
  elf_link_hash_entry *target = define("u@@V", sec(aso, ".data"), STT_OBJECT, 4);
  elf_link_hash_entry *u = entry("u");
  u->root.kind = LINK_HASH_INDIRECT;
  u->root.u.i.link = &target->root;
  // Sets two of the flags that are expected to be gone after the merge; without them that check
  // would hold even if the merge cleared nothing.
  u->flags |= ELF_LINK_DEF_IN_SHARED | ELF_LINK_DYNAMIC_DEF;
  merged m = merge(&link, bo, "u", symbol(GLOBAL, STT_FUNC, 4), sec(bo, ".text"));
  ASSERT_TRUE(m.ok);
  EXPECT_FALSE(m.r.skip);
  EXPECT_EQ(u->root.kind, LINK_HASH_NEW);
  EXPECT_FALSE(u->has(ELF_LINK_DEF_IN_SHARED | ELF_LINK_DYNAMIC_DEF |
                      ELF_LINK_FORCED_LOCAL));
  EXPECT_EQ(target->root.kind, LINK_HASH_DEFINED);  // left as it was
}

TEST_F(merge_fixture, OtherByteKeepsTheMoreConstrainingVisibility) {
  struct row {
    // ELF numbers default 0, internal 1, hidden 2 and protected 3. Default gives way to whatever
    // the other side has, and otherwise the lower number wins: protected 3 with hidden 2 gives 2,
    // hidden 2 with internal 1 gives 1.
    unsigned old_vis, new_vis, result;
  } rows[] = {
      {STV_DEFAULT, STV_HIDDEN, STV_HIDDEN},
      {STV_HIDDEN, STV_DEFAULT, STV_HIDDEN},
      {STV_PROTECTED, STV_HIDDEN, STV_HIDDEN},
      {STV_HIDDEN, STV_PROTECTED, STV_HIDDEN},
      {STV_HIDDEN, STV_INTERNAL, STV_INTERNAL},
      {STV_DEFAULT, STV_PROTECTED, STV_PROTECTED},
  };
  for (const row &r : rows) {
    elf_link_hash_entry h{};
    // Fills the upper bits so the test can see that the merge changes just the two visibility
    // bits: 0xf0 | 2 must still give 0xf0 once those are masked off.
    h.set_other(0xf0 | r.old_vis);
    elf_merge_symbol_other(nullptr, output, &h, r.new_vis, nullptr, true, false);
    EXPECT_EQ(h.visibility(), r.result) << r.old_vis << " " << r.new_vis;
    EXPECT_EQ(h.other() & ~3u, 0xf0u);
    EXPECT_FALSE(h.has(ELF_LINK_PROTECTED_DEF));
  }
  // Dynamic: a writable non-default definition is a protected one.
  elf_link_hash_entry h{};
  elf_merge_symbol_other(nullptr, output, &h, STV_PROTECTED, sec(aso, ".data"),
                         true, true);
  EXPECT_TRUE(h.has(ELF_LINK_PROTECTED_DEF));
  // For a dynamic input the protected definition is recorded as a flag, while the entry's own
  // visibility is left at default.
  EXPECT_EQ(h.visibility(), STV_DEFAULT);
  elf_link_hash_entry ro{};
  asection *text = sec(aso, ".text");
  elf_merge_symbol_other(nullptr, output, &ro, STV_PROTECTED, text, true, true);
  // The expectation is derived from the section's own flags, so a read-only .text must leave the
  // mark unset.
  EXPECT_EQ(ro.has(ELF_LINK_PROTECTED_DEF),
            !(text->flags & SECTION_READ_ONLY));

  // The type copy takes type, machine byte and the tighter visibility.
  elf_link_hash_entry src{}, dst{};
  src.set_type(STT_FUNC);
  src.set_machine_byte(7);
  src.set_other(STV_HIDDEN);
  _qel_elf_copy_symbol_type_and_size(output, &dst.root, &src.root);
  EXPECT_EQ(dst.type(), STT_FUNC);
  EXPECT_EQ(dst.machine_byte(), 7u);
  EXPECT_EQ(dst.visibility(), STV_HIDDEN);
}

TEST(WeakAliasOrder, ValueSectionSizeTypeThenName) {
  asection s1{}, s2{};
  // The sections are otherwise identical, so the id is what sets them apart in the sort.
  s1.id = 1;
  s2.id = 2;
  // At value 0x10, section s1 comes before s2, which puts "b" last. Within s1 size 4 comes before
  // 8, so "a" follows "c" and "d", and STT_NOTYPE (0) comes before STT_OBJECT (1), so "d" leads.
  struct spec {
    const char *name;
    uint64_t value;
    asection *section;
    uint64_t size;
    unsigned type;
  } specs[] = {
      {"z", 0x20, &s1, 4, STT_OBJECT}, {"b", 0x10, &s2, 4, STT_OBJECT},
      {"a", 0x10, &s1, 8, STT_OBJECT}, {"c", 0x10, &s1, 4, STT_OBJECT},
      {"d", 0x10, &s1, 4, STT_NOTYPE}, {"x_y", 0x30, &s1, 4, STT_OBJECT},
      {"xay", 0x30, &s1, 4, STT_OBJECT}, {"x", 0x30, &s1, 4, STT_OBJECT},
      {"xby", 0x30, &s1, 4, STT_OBJECT},
  };
  // Sized once and never grown, because order keeps pointers into it.
  std::vector<elf_link_hash_entry> entries(std::size(specs));
  std::vector<elf_link_hash_entry *> order;
  for (size_t i = 0; i < entries.size(); i++) {
    elf_link_hash_entry &h = entries[i];
    h.root.root.string = specs[i].name;
    h.root.kind = LINK_HASH_DEFINED;
    h.root.u.def.value = specs[i].value;
    h.root.u.def.section = specs[i].section;
    h.size = specs[i].size;
    h.set_type(specs[i].type);
    order.push_back(&h);
  }
  // qsort passes the addresses of array elements, so the comparison function receives pointers to
  // entry pointers, not entries.
  qsort(order.data(), order.size(), sizeof order[0], elf_weak_alias_order);
  std::vector<std::string> names;
  for (elf_link_hash_entry *h : order) names.push_back(h->root.root.string);
  // At 0x30: "x" ends where the others go on, then '_' sorts first.
  EXPECT_EQ(names, (std::vector<std::string>{"d", "c", "a", "b", "z", "x_y",
                                             "x", "xay", "xby"}));
}

TEST_F(merge_fixture, NeededByADirectInput) {
  // aso needs "libq.so" and is not as-needed; bso is as-needed, named
  // "libb.so", and needs "libr.so"; aso needs libb.so.
  qel_elf_set_needed_class(bso, 1);
  qel_elf_set_stored_soname(bso, "libb.so");
  qel_elf_set_needed_class(aso, 0);
  // The list is built from its tail because each entry takes its successor: e1, then e2, then e3.
  // The middle member is the input that needs the named library.
  elf_needed_entry e3{nullptr, bso, "libr.so"};
  elf_needed_entry e2{&e3, aso, "libb.so"};
  elf_needed_entry e1{&e2, aso, "libq.so"};
  EXPECT_TRUE(elf_needed_by_direct_input("libq.so", &e1, nullptr));
  // The third argument is the entry at which the search ends, itself not examined; given the head
  // of the list, nothing is searched.
  EXPECT_FALSE(elf_needed_by_direct_input("libq.so", &e1, &e1));  // stop first
  // libr.so comes from an as-needed input whose own soname is needed by aso.
  EXPECT_TRUE(elf_needed_by_direct_input("libr.so", &e1, nullptr));
  // Without aso's entry for libb.so the chain is broken.
  e1.next = &e3;
  // The entry for libr.so is still found, but bso, which needs it, is as-needed and no remaining
  // entry asks for libb.so, so no direct input leads to it.
  EXPECT_FALSE(elf_needed_by_direct_input("libr.so", &e1, nullptr));
  EXPECT_FALSE(elf_needed_by_direct_input("libz.so", &e1, nullptr));
}

}  // namespace
