// The ELF link hash table: initial values by back end, indirect folding,
// forcing local, hiding, index lookups, the archive lookup of versioned
// names and the two binding predicates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/qel-section.h"
#include "objfile/qel.h"
#include "tests/testlib/build.h"
#include "tests/testlib/scratch.h"

namespace {

// Checks the ELF link hash table by setting entry fields by hand, running one operation and
// reading the fields back. The fixture owns an output file and the table made for it, and a test
// calls open before entry, because lookups go through link.hash, which open fills in. TearDown
// releases whatever is still set, so a test that frees the table or the output itself nulls the
// pointer. The cursor test at the end stands apart: it assembles a real object and resolves symbol
// indices to sections without a link table.
struct elf_table_fixture : testing::Test {
  testlib::scratch_dir dir{"elf-link-hash"};
  qel *output = nullptr;
  qel_link_info link{};
  elf_linker_hash_table *table = nullptr;

  // Resets link on each call, so flags or rules from an earlier round in the same test do not
  // carry over.
  void open(const char *target) {
    output = qel_open_write(dir.file("out.o").c_str(), target);
    ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
    link = {};
    link.output_file = output;
    table = _qel_elf_new_linker_table(output);
    ASSERT_TRUE(table);
    link.hash = &table->root;
  }
  // The table goes first because free_table takes the output it belongs to, which must still be
  // open.
  void TearDown() override {
    if (table) table->root.free_table(output);
    if (output) qel_close_without_writing(output);
  }
  // Creates the entry on first use and returns the same one afterwards. The cast relies on the
  // generic root being the first member of the ELF entry.
  elf_link_hash_entry *entry(const char *name) {
    return reinterpret_cast<elf_link_hash_entry *>(
        qel_link_symbol_lookup(link.hash, name, true, true, false));
  }
};

TEST_F(elf_table_fixture, NewEntriesTakeTheBackEndsInitialCounts) {
  // The two back ends start their GOT and PLT counts differently, 0 against -1, so a fixed initial
  // value in the table code would fail one of the rounds.
  for (auto [target, initial] :
       {std::pair{"elf64-littleaarch64", int64_t(0)},
        std::pair{"elf64-little", int64_t(-1)}}) {
    SCOPED_TRACE(target);
    open(target);
    EXPECT_EQ(table->root.kind, QEL_LINK_TABLE_ELF);
    EXPECT_EQ(table->target_id, get_elf_backend_data(output)->backend_id);
    EXPECT_EQ(table->dynamic_symbol_count, 1u);
    EXPECT_EQ(table->no_got_offset, -1);
    elf_link_hash_entry *h = entry("sym");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->symtab_index, -1);
    EXPECT_EQ(h->dynamic_index, -1);
    EXPECT_EQ(h->flags, ELF_LINK_NON_ELF);
    EXPECT_EQ(h->got.refcount, initial);
    EXPECT_EQ(h->plt.refcount, initial);
    // Released inside the loop so that the next target gets a fresh output. The nulled pointers
    // keep TearDown from freeing either a second time.
    table->root.free_table(output);
    EXPECT_EQ(output->link_table, nullptr);
    table = nullptr;
    qel_close_without_writing(output);
    output = nullptr;
  }
}

TEST_F(elf_table_fixture, IndirectFoldsRelocCountsFlagsAndDynamicIndex) {
  open("elf64-littleaarch64");
  asection a{}, b{};
  // The indirect entry's list is ib then ia: two relocs against b, one PC-relative against a. The
  // target's list has only b, with 5 and 3.
  elf_dyn_relocs ia{nullptr, &a, 1, 1}, ib{&ia, &b, 2, 0};
  elf_dyn_relocs tb{nullptr, &b, 5, 3};
  for (uint8_t kind : {LINK_HASH_INDIRECT, LINK_HASH_WARNING}) {
    SCOPED_TRACE(int(kind));
    // The first round links ia to tb and adds into tb's counts, so the nodes are rebuilt. Without
    // this the second round would start from 7 instead of 5.
    ia.next = nullptr;
    ib = {&ia, &b, 2, 0};
    tb = {nullptr, &b, 5, 3};
    // Separate names per round give entries whose flags and counts are still at their initial
    // values.
    elf_link_hash_entry *dir = entry(kind == LINK_HASH_INDIRECT ? "d1" : "d2");
    elf_link_hash_entry *ind = entry(kind == LINK_HASH_INDIRECT ? "i1" : "i2");
    ind->root.kind = kind;
    ind->dyn_relocs = &ib;
    dir->dyn_relocs = &tb;
    ind->flags |= ELF_LINK_REF_FROM_SHARED | ELF_LINK_NEEDS_PLT;
    ind->got.refcount = 3;
    ind->plt.refcount = 2;
    ind->dynamic_index = 7;
    ind->dynstr_index = 4;
    _qel_elf_move_indirect_entry(&link, dir, ind);
    // One node for A ahead of the target's own, B's counts summed.
    ASSERT_EQ(dir->dyn_relocs, &ia);
    EXPECT_EQ(ia.next, &tb);
    EXPECT_EQ(tb.next, nullptr);
    EXPECT_EQ(tb.count, 7u);
    EXPECT_EQ(tb.pc_count, 3u);
    EXPECT_EQ(ind->dyn_relocs, nullptr);
    EXPECT_TRUE(dir->has(ELF_LINK_REF_FROM_SHARED));
    EXPECT_TRUE(dir->has(ELF_LINK_NEEDS_PLT));
    // Both kinds hand over relocs and flags, but only a true indirect symbol gives up its GOT and
    // PLT counts and its dynamic index. A warning entry keeps its index 7 and the target stays at
    // -1.
    if (kind == LINK_HASH_INDIRECT) {
      EXPECT_EQ(dir->got.refcount, 3);
      EXPECT_EQ(dir->plt.refcount, 2);
      EXPECT_EQ(ind->got.refcount, 0);
      EXPECT_EQ(dir->dynamic_index, 7);
      EXPECT_EQ(dir->dynstr_index, 4u);
      EXPECT_EQ(ind->dynamic_index, -1);
    } else {
      EXPECT_EQ(dir->got.refcount, 0);
      EXPECT_EQ(dir->dynamic_index, -1);
      EXPECT_EQ(ind->dynamic_index, 7);
    }
  }
}

TEST_F(elf_table_fixture, HiddenVersionTargetTakesNoSharedReference) {
  open("elf64-littleaarch64");
  elf_link_hash_entry *dir = entry("d"), *ind = entry("i");
  ind->root.kind = LINK_HASH_INDIRECT;
  // This is what stops the shared reference: in the test above, where no version kind is set, the
  // same flag does reach the target.
  dir->set_version_kind(ELF_VERSION_HIDDEN);
  ind->flags |= ELF_LINK_REF_FROM_SHARED | ELF_LINK_REF_FROM_OBJECT;
  _qel_elf_move_indirect_entry(&link, dir, ind);
  EXPECT_FALSE(dir->has(ELF_LINK_REF_FROM_SHARED));
  EXPECT_TRUE(dir->has(ELF_LINK_REF_FROM_OBJECT));
}

TEST_F(elf_table_fixture, ForcingLocalKeepsTheIfuncPlt) {
  open("elf64-littleaarch64");
  elf_link_hash_entry *f = entry("f"), *g = entry("g");
  f->set_type(STT_GNU_IFUNC);
  // Both entries get identical state, so the differing results below come from the IFUNC type
  // alone.
  for (elf_link_hash_entry *h : {f, g}) {
    h->plt.refcount = 2;
    h->flags |= ELF_LINK_NEEDS_PLT;
    h->dynamic_index = 3;
    _qel_elf_make_symbol_local(&link, h, true);
    EXPECT_TRUE(h->has(ELF_LINK_FORCED_LOCAL));
    EXPECT_EQ(h->dynamic_index, -1);
  }
  EXPECT_EQ(f->plt.refcount, 2);
  EXPECT_TRUE(f->has(ELF_LINK_NEEDS_PLT));
  // The ordinary symbol loses its PLT claim entirely: the offset becomes -1 and the flag is
  // cleared.
  EXPECT_EQ(g->plt.offset, -1);
  EXPECT_FALSE(g->has(ELF_LINK_NEEDS_PLT));

}

TEST_F(elf_table_fixture, HidingClearsSharedMarksAndForcesLocal) {
  open("elf64-littleaarch64");
  // The record's own slot belongs to the link passes; give a copy of it
  // the generic operation.
  elf_backend_data bed = *get_elf_backend_data(output);
  // Hiding reaches this operation through the output's target vector, hence the copied vector that
  // points at the copied back-end record.
  bed.make_symbol_local = _qel_elf_make_symbol_local;
  qel_target_vector vec = *output->target;
  vec.format_backend = &bed;
  const qel_target_vector *saved = output->target;
  output->target = &vec;
  elf_link_hash_entry *h = entry("h");
  h->flags |= ELF_LINK_DEF_IN_SHARED | ELF_LINK_REF_FROM_SHARED |
              ELF_LINK_DYNAMIC_DEF | ELF_LINK_REF_FROM_OBJECT;
  h->dynamic_index = 4;
  _qel_elf_hide_linker_symbol(output, &link, &h->root);
  EXPECT_EQ(h->flags & (ELF_LINK_DEF_IN_SHARED | ELF_LINK_REF_FROM_SHARED |
                        ELF_LINK_DYNAMIC_DEF),
            0u);
  EXPECT_TRUE(h->has(ELF_LINK_REF_FROM_OBJECT | ELF_LINK_FORCED_LOCAL));
  EXPECT_EQ(h->dynamic_index, -1);
  // vec and bed are locals of this test, while TearDown still uses the output, so the original
  // vector must be back before returning.
  output->target = saved;
}

TEST_F(elf_table_fixture, IndexLookupFollowsLinksAndStopsAtTheCount) {
  open("elf64-littleaarch64");
  elf_link_hash_entry *target = entry("t"), *ind = entry("i");
  ind->root.kind = LINK_HASH_INDIRECT;
  ind->root.u.i.link = &target->root;
  elf_link_hash_entry *hashes[] = {ind, target};
  // Arguments after the array are the index, the local count and the total. Index 4 is slot 0, the
  // indirect entry, which is followed to its target; index 5 is slot 1. Index 6 equals the total
  // and 3 is a local, so both give null.
  EXPECT_EQ(_qel_elf_hash_entry_for_index(hashes, 4, 4, 6), target);
  EXPECT_EQ(_qel_elf_hash_entry_for_index(hashes, 5, 4, 6), target);
  EXPECT_EQ(_qel_elf_hash_entry_for_index(hashes, 6, 4, 6), nullptr);
  EXPECT_EQ(_qel_elf_hash_entry_for_index(hashes, 3, 4, 6), nullptr);
  EXPECT_EQ(_qel_elf_hash_entry_for_index(nullptr, 4, 4, 6), nullptr);
}

TEST_F(elf_table_fixture, ArchiveLookupOfDefaultVersionsAndFirstHash) {
  open("elf64-littleaarch64");
  qel *archive = qel_open_write(dir.file("lib.a").c_str(), "elf64-littleaarch64");
  ASSERT_TRUE(archive);
  elf_link_hash_entry *bare = entry("foo");
  EXPECT_EQ(_qel_elf_find_archive_symbol(archive, &link, "foo@@V1"),
            &bare->root);
  // Once the single-@ spelling exists it wins over the bare name, although foo is still in the
  // table.
  elf_link_hash_entry *hidden = entry("foo@V1");
  EXPECT_EQ(_qel_elf_find_archive_symbol(archive, &link, "foo@@V1"),
            &hidden->root);
  EXPECT_EQ(_qel_elf_find_archive_symbol(archive, &link, "bar@@V1"), nullptr);

  // With this second table present, a lookup that misses also records which archive was asked for
  // the name.
  table->first_hash = new qel_hash_table{};
  ASSERT_TRUE(qel_hash_init(table->first_hash, [](qel_hash_entry *e,
                                                  qel_hash_table *t,
                                                  const char *k) {
    // The entry is allocated at the derived size only when none is passed in; the base part is
    // then initialised before file is cleared.
    if (!e) e = static_cast<qel_hash_entry *>(
                qel_hash_alloc(t, sizeof(elf_first_hash_entry)));
    e = qel_hash_new_entry(e, t, k);
    if (e) reinterpret_cast<elf_first_hash_entry *>(e)->file = nullptr;
    return e;
  }, sizeof(elf_first_hash_entry)));
  EXPECT_EQ(_qel_elf_find_archive_symbol(archive, &link, "baz"), nullptr);
  // Looks up without creating, so finding baz proves that the failed archive lookup above added
  // it.
  auto *first = reinterpret_cast<elf_first_hash_entry *>(
      qel_hash_find(table->first_hash, "baz", false, false));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->file, archive);
  qel_hash_release(table->first_hash);
  delete table->first_hash;
  // Cleared so that the table does not hold a dangling pointer when TearDown frees it.
  table->first_hash = nullptr;
  qel_close_without_writing(archive);
}

TEST_F(elf_table_fixture, ProtectedDataBindsLocallyByRule) {
  open("elf64-littleaarch64");
  link.flags = LINK_OUTPUT_SHARED;
  elf_link_hash_entry *h = entry("data");
  h->root.kind = LINK_HASH_DEFINED;
  h->flags |= ELF_LINK_DEF_IN_OBJECT;
  h->dynamic_index = 2;
  h->set_other(STV_PROTECTED);
  h->set_type(STT_OBJECT);
  // With rule 0 protected data binds locally in a shared output. With rule 1 it does so only when
  // the last argument is true.
  link.protected_data_rule = 0;
  EXPECT_TRUE(_qel_elf_symbol_binds_locally(h, &link, false));
  link.protected_data_rule = 1;
  EXPECT_FALSE(_qel_elf_symbol_binds_locally(h, &link, false));
  EXPECT_TRUE(_qel_elf_symbol_binds_locally(h, &link, true));
  // Default visibility can be preempted in a shared output, whatever the last argument, until
  // symbolic linking is turned on. A null entry counts as local.
  h->set_other(STV_DEFAULT);
  EXPECT_FALSE(_qel_elf_symbol_binds_locally(h, &link, true));
  link.flags |= LINK_SYMBOLIC;
  EXPECT_TRUE(_qel_elf_symbol_binds_locally(h, &link, false));
  EXPECT_TRUE(_qel_elf_symbol_binds_locally(nullptr, &link, false));
}

TEST_F(elf_table_fixture, DynamicTestByVisibilityAndDefinition) {
  open("elf64-littleaarch64");
  link.flags = LINK_OUTPUT_SHARED;
  elf_link_hash_entry *h = entry("f");
  h->dynamic_index = 1;
  // Undefined here: dynamic.
  EXPECT_TRUE(_qel_elf_dynamic_symbol_test(h, &link, false));
  h->root.kind = LINK_HASH_DEFINED;
  h->flags |= ELF_LINK_DEF_IN_OBJECT;
  // A definition in this shared output stays dynamic under default visibility; protected or hidden
  // visibility ends that.
  EXPECT_TRUE(_qel_elf_dynamic_symbol_test(h, &link, false));
  h->set_other(STV_PROTECTED);
  EXPECT_FALSE(_qel_elf_dynamic_symbol_test(h, &link, false));
  h->set_other(STV_HIDDEN);
  EXPECT_FALSE(_qel_elf_dynamic_symbol_test(h, &link, false));
  h->set_other(STV_DEFAULT);
  // In an executable the output's own definition is final, so the same default-visibility symbol
  // is no longer dynamic.
  link.flags = LINK_OUTPUT_EXECUTABLE;
  EXPECT_FALSE(_qel_elf_dynamic_symbol_test(h, &link, false));
  // Switching back to shared output would make the symbol dynamic again, so the false result here
  // comes from the forced-local flag.
  h->flags |= ELF_LINK_FORCED_LOCAL;
  link.flags = LINK_OUTPUT_SHARED;
  EXPECT_FALSE(_qel_elf_dynamic_symbol_test(h, &link, false));
  EXPECT_FALSE(_qel_elf_dynamic_symbol_test(nullptr, &link, false));
}

}  // namespace

namespace {

// A relocation cursor over a real object: local symbols map to their
// sections through the cache, globals through the symbol_hashes array.
TEST(ElfLinkCursor, SymbolSectionsOfLocalsAndGlobalsAndFileAccessors) {
  testlib::scratch_dir dir("elf-link-cursor");
  std::string source = dir.file("x.s"), object = dir.file("x.o");
  FILE *f = fopen(source.c_str(), "w");
  ASSERT_TRUE(f);
  fputs(".text\nlocal_code: nop\n.data\nlocal_data: .word 1\n.globl g\ng: .word 2\n", f);
  fclose(f);
  std::string out;
  ASSERT_TRUE(testlib::assemble_object(source, object, out)) << out;
  qel *file = qel_open_read(object.c_str(), nullptr);
  ASSERT_TRUE(file && qel_identify_format(file, FORMAT_OBJECT));
  elf_file_data *data = elf_tdata(file);
  // In an ELF symbol table sh_info is the index of the first non-local symbol, so it serves both
  // as the local count and as the index where globals begin.
  elf_reloc_cursor cursor{file, data->symtab_hdr.sh_size / data->symtab_hdr.sh_entsize,
                          data->symtab_hdr.sh_info, data->symtab_hdr.sh_info};
  ASSERT_GT(cursor.total_count, cursor.local_count);
  // Every local symbol's section, by name, as llvm-mc lays them out.
  std::vector<std::string> names;
  for (uint64_t i = 0; i < cursor.local_count; ++i) {
    asection *s = _qel_elf_local_symbol_section(&cursor, i);
    names.push_back(s ? s->name : "-");
  }
  EXPECT_NE(std::find(names.begin(), names.end(), ".text"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), ".data"), names.end());
  EXPECT_EQ(names[0], "-");  // the null symbol
  // The count itself is already the first global's index, outside the range of locals.
  EXPECT_EQ(_qel_elf_local_symbol_section(&cursor, cursor.local_count), nullptr);
  // Without symbol_hashes the global index falls back to the local rule.
  EXPECT_EQ(_qel_elf_cursor_symbol_section(&cursor, cursor.global_offset), nullptr);

  // With a hash array, a defined global gives its section.
  asection *text = qel_section_named(file, ".data");
  ASSERT_TRUE(text);
  elf_link_hash_entry g{};
  g.root.kind = LINK_HASH_DEFINED;
  g.root.u.def.section = text;
  elf_link_hash_entry *hashes[] = {&g};
  // One slot is enough: the first global index maps to element 0.
  data->sym_hashes = hashes;
  EXPECT_EQ(_qel_elf_cursor_symbol_section(&cursor, cursor.global_offset), text);
  // The section pointer is still set in the entry, so the null result shows that the kind decides.
  g.root.kind = LINK_HASH_UNDEFINED;
  EXPECT_EQ(_qel_elf_cursor_symbol_section(&cursor, cursor.global_offset), nullptr);
  // The array lives on this test's stack and must be detached before the file is closed.
  data->sym_hashes = nullptr;

  // The per-file accessors take ELF objects only; the class keeps 4 bits.
  qel_elf_set_stored_soname(file, "libx.so.1");
  EXPECT_STREQ(qel_elf_stored_soname(file), "libx.so.1");
  // 0x13 keeps only its low four bits, which gives 3.
  qel_elf_set_needed_class(file, 0x13);
  EXPECT_EQ(qel_elf_get_needed_class(file), 3u);
  qel *binary = qel_open_write(dir.file("raw.bin").c_str(), "binary");
  ASSERT_TRUE(binary && qel_start_format(binary, FORMAT_OBJECT));
  // On a file that is not ELF the setter has no effect, and the getters answer 0 and null.
  qel_elf_set_needed_class(binary, 1);
  EXPECT_EQ(qel_elf_get_needed_class(binary), 0u);
  EXPECT_EQ(qel_elf_stored_soname(binary), nullptr);
  qel_close_without_writing(binary);
  // A zeroed link info has no hash table, and both list accessors answer null for it.
  qel_link_info generic{};
  EXPECT_EQ(qel_elf_needed_list(&generic), nullptr);
  EXPECT_EQ(qel_elf_runpath_list(&generic), nullptr);
  qel_close_file(file);
}

}  // namespace
