// The ELF back-end records' link hooks called directly: hiding a symbol
// and folding an indirect entry do their work on the AArch64 and generic
// records; a versioned dynamic symbol without a version section fails the
// global-symbol pass with an error code.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "objfile/aarch64/aarch64-link-options.h"
#include "objfile/aarch64/aarch64-link.h"
#include "objfile/elf/elf-attrs.h"
#include "objfile/aarch64/aarch64-reloc-apply.h"
#include "objfile/elf-link/elf-final-link.h"
#include "objfile/elf-link/elf-link-defaults.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "objfile/qel.h"
#include "tests/testlib/scratch.h"

namespace {

// Gives each test an opened output and an ELF-shaped link hash table, so a back-end hook can be
// called directly without an input file. A test calls open() with its target name before it
// touches entry() or the link, and TearDown releases whatever open() managed to create.
struct link_table_fixture : testing::Test {
  testlib::scratch_dir dir{"elf-hooks-"};
  qel *out = nullptr;
  qel_link_info link{};

  // Returns void because the gtest ASSERT macros used here leave the function with a plain return.
  void open(const char *target) {
    out = qel_open_write(dir.file("out").c_str(), target);
    ASSERT_TRUE(out && qel_start_format(out, FORMAT_OBJECT));
    link.output_file = out;
    // The generic ELF vectors link through the generic table; their
    // records' hooks work on an ELF table all the same.
    link.hash = std::string(target) == "elf64-littleaarch64"
                    ? out->target->new_link_table(out)
                    : &_qel_elf_new_linker_table(out)->root;
    ASSERT_NE(link.hash, nullptr);
  }
  // The table goes first because freeing it takes the output as an argument. The null checks cover
  // an open() that stopped half way.
  void TearDown() override {
    if (link.hash) link.hash->free_table(out);
    if (out) qel_close_file(out);
  }
  // The first true makes a missing name, so tests can ask for symbols that no input has supplied.
  // The cast relies on the generic entry being the first member, root, of the ELF entry.
  elf_link_hash_entry *entry(const char *name) {
    return reinterpret_cast<elf_link_hash_entry *>(
        qel_link_symbol_lookup(link.hash, name, true, true, false));
  }
};

// The parameter is a target name; the same expectations are run against the AArch64 record and the
// generic ELF one.
class hide_hooks : public link_table_fixture,
                   public testing::WithParamInterface<const char *> {};

TEST_P(hide_hooks, HidingASymbolMakesItLocal) {
  open(GetParam());
  elf_link_hash_entry *h = entry("visible");
  h->root.kind = LINK_HASH_DEFINED;
  h->root.u.def.section = QEL_ABS_SECTION;
  // Set beforehand so that the check below sees the hook clear the PLT request, rather than find
  // it already absent.
  h->flags |= ELF_LINK_NEEDS_PLT;
  const elf_backend_data *bed = get_elf_backend_data(out);
  ASSERT_NE(bed->make_symbol_local, nullptr);
  bed->make_symbol_local(&link, h, true);
  EXPECT_TRUE(h->has(ELF_LINK_FORCED_LOCAL));
  EXPECT_FALSE(h->has(ELF_LINK_NEEDS_PLT));
  // An index of -1 marks a symbol with no place in the dynamic symbol table.
  EXPECT_EQ(h->dynamic_index, -1);
}

// The counts are a linked list hung on the entry. With no list on the direct entry, folding hands
// the indirect entry's list over whole and leaves the indirect entry with none.
TEST_P(hide_hooks, FoldingAnIndirectEntryMovesItsRelocationCounts) {
  open(GetParam());
  elf_link_hash_entry *direct = entry("direct");
  elf_link_hash_entry *indirect = entry("indirect");
  // The kind and the link go together: the link names the entry that an indirect symbol stands
  // for, and the union member is meaningful under this kind.
  indirect->root.kind = LINK_HASH_INDIRECT;
  indirect->root.u.i.link = &direct->root;
  elf_dyn_relocs counts{nullptr, QEL_ABS_SECTION, 3, 1};
  indirect->dyn_relocs = &counts;
  const elf_backend_data *bed = get_elf_backend_data(out);
  ASSERT_NE(bed->merge_indirect_symbol, nullptr);
  bed->merge_indirect_symbol(&link, direct, indirect);
  // Comparing addresses shows that the node itself moved, not a copy, so its 3 and 1 need no
  // separate check.
  EXPECT_EQ(direct->dyn_relocs, &counts);
  EXPECT_EQ(indirect->dyn_relocs, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Records, hide_hooks,
                         testing::Values("elf64-littleaarch64", "elf64-little"),
                         [](const testing::TestParamInfo<const char *> &i) {
                           // Target names contain hyphens, which gtest does not accept in a test
                           // name, so short words replace them.
                           return std::string(i.param) == "elf64-little" ? "generic" : "aarch64";
                         });

// The AArch64 hook has work beyond the shared fold: the GOT kind gathered on the indirect entry
// moves to the direct one, and the indirect entry falls back to AARCH64_GOT_UNKNOWN. The AArch64
// entry wraps the ELF entry, which wraps the generic one, hence root.root for the kind and link.
TEST_F(link_table_fixture, AArch64IndirectFoldCarriesTheGotKinds) {
  open("elf64-littleaarch64");
  auto *direct = reinterpret_cast<elf_aarch64_link_entry *>(entry("direct"));
  auto *indirect = reinterpret_cast<elf_aarch64_link_entry *>(entry("indirect"));
  indirect->root.root.kind = LINK_HASH_INDIRECT;
  indirect->root.root.u.i.link = &direct->root.root;
  indirect->got_kinds = AARCH64_GOT_TLS_IE;
  get_elf_backend_data(out)->merge_indirect_symbol(&link, &direct->root, &indirect->root);
  EXPECT_EQ(direct->got_kinds, unsigned(AARCH64_GOT_TLS_IE));
  EXPECT_EQ(indirect->got_kinds, unsigned(AARCH64_GOT_UNKNOWN));
}

TEST_F(link_table_fixture, VersionedDynamicSymbolWithoutVersionSectionSetsAnErrorCode) {
  open("elf64-littleaarch64");
  // A copy of the record whose dynamic finishing has nothing to do, so
  // that the pass reaches the `.dynsym` entry.
  static elf_backend_data record = *get_elf_backend_data(out);
  record.finish_dynamic_symbol = nullptr;
  // The output reaches its record through its target vector, so replacing the record takes a copy
  // of the vector too; the originals stay untouched for other tests.
  static qel_target_vector vector = *out->target;
  vector.format_backend = &record;
  const qel_target_vector *saved = out->target;
  out->target = &vector;
  elf_linker_hash_table *htab = elf_link_table_of(&link);
  htab->dynamic_sections_made = true;
  htab->dynsym = qel_new_section_with_flags(out, ".dynsym", SECTION_ALLOCATED);
  ASSERT_NE(htab->dynsym, nullptr);
  // The section is made in the output itself, so it stands as its own output section.
  htab->dynsym->output_section = htab->dynsym;
  // The @V1 in the name asks for a version, while no version section is ever set up in this table.
  // That mismatch is what the pass must report.
  elf_link_hash_entry *h = entry("foo@V1");
  h->root.kind = LINK_HASH_UNDEFINED;
  // Marks the undefined symbol as strongly referenced from a regular object, so it counts as a
  // symbol the link really uses.
  h->flags |= ELF_LINK_REF_FROM_OBJECT | ELF_LINK_STRONG_REF_FROM_OBJECT;
  // Any index other than -1 asks for a .dynsym entry; 1 is the first usable one, because ELF
  // reserves index 0 for the null symbol.
  h->dynamic_index = 1;
  elf_final_link_info info{};
  info.link = &link;
  info.output = out;
  elf_output_walk_state walk{false, false, false, false, &info};
  // Clears an error left by earlier calls, so the code read at the end must come from this pass.
  qel_set_error(QEL_E_OK);
  // Failure is told in two ways: the false return to the caller walking the table, and the failed
  // flag in the walk state that remains afterwards.
  EXPECT_FALSE(elf_link_output_extsym(&h->root, &walk));
  EXPECT_TRUE(walk.failed);
  EXPECT_EQ(qel_last_error(), QEL_E_BAD_VALUE);
  // Put back before TearDown closes the output, so the close runs with the real target.
  out->target = saved;
}

// One request for branch protection and the PLT layout, attributes and report levels it must lead
// to.
struct option_case {
  const char *name;
  bool shared;
  aarch64_protection_opts protection;
  uint64_t entry_size;
  uint32_t delta;
  bool bti_header;
  // The -1 separates a missing subsection from one that exists with no attributes.
  int feature_attributes;  // attributes of "aeabi_feature_and_bits", -1 none
  uint32_t gcs_report, gcs_report_dynamic;
};

// The first protection number is 1 in the Bti rows, 2 in the Pac row and 3 where both are asked
// for. The first two rows make the same request, yet the executable gets 24-byte entries with
// delta 4 and the shared library 16-byte entries with delta 0. The last two rows differ in the
// third number alone: 2 gives a report level of 1 and an attribute, 1 gives neither.
const option_case option_cases[] = {
    {"BtiExecutable", false, {1, 1, 1, 0, 0}, 24, 4, true, 1, 0, 0},
    {"BtiShared", true, {1, 1, 1, 0, 0}, 16, 0, true, 1, 0, 0},
    {"BtiPacShared", true, {3, 0, 1, 0, 0}, 24, 0, true, 1, 0, 0},
    {"PacExecutable", false, {2, 0, 1, 0, 0}, 24, 0, false, -1, 0, 0},
    {"GcsNeverKeepsTheSubsection", false, {0, 0, 0, 2, 2}, 16, 0, false, 1, 0, 0},
    {"GcsAlwaysWarnsWhenUnset", false, {0, 0, 2, 3, 3}, 16, 0, false, 1, 1, 1},
    {"GcsImplicitUnsetIsSilent", false, {0, 0, 1, 3, 3}, 16, 0, false, -1, 0, 0},
};

class link_options : public link_table_fixture,
                     public testing::WithParamInterface<option_case> {};

TEST_P(link_options, ChooseThePltAndRecordTheRequest) {
  const option_case &c = GetParam();
  open("elf64-littleaarch64");
  // Set before the options are applied, because the PLT choice depends on the output kind as well
  // as on the request.
  link.flags = c.shared ? LINK_OUTPUT_SHARED : LINK_OUTPUT_EXECUTABLE;
  aarch64_memtag_opts memtag{2, 0};
  qel_elf64_aarch64_set_options(out, &link, 0, 0, 0, 0, ERRAT_NONE, 0, &c.protection,
                                &memtag);
  elf_aarch64_link_table *htab = aarch64_link_table_of(&link);
  ASSERT_NE(htab, nullptr);
  EXPECT_EQ(htab->plt_entry_size, c.entry_size);
  EXPECT_EQ(htab->plt_entry_delta, c.delta);
  // Comparing the test's result with the row's flag checks both directions: the word must be there
  // for BTI rows and must not be there for the others.
  EXPECT_EQ(htab->plt_header[0] == 0xd503245f, c.bti_header);
  EXPECT_EQ(htab->memtag_mode, 2u);
  elf_aarch64_file_data *d = elf_aarch64_tdata(out);
  obj_attr_subsec_v2_t *s = _qel_elf_oav2_find_subsec(
      d->root.obj_attr_subsections.first, "aeabi_feature_and_bits", false);
  // The size is made signed so that it can be compared with the -1 of a missing subsection.
  EXPECT_EQ(s ? int(s->size) : -1, c.feature_attributes);
  EXPECT_EQ(d->gcs_report, c.gcs_report);
  EXPECT_EQ(d->gcs_report_dynamic, c.gcs_report_dynamic);
  EXPECT_EQ(d->plt_type, c.protection.plt_kind);
}

INSTANTIATE_TEST_SUITE_P(Cases, link_options, testing::ValuesIn(option_cases),
                         [](const testing::TestParamInfo<option_case> &i) {
                           return std::string(i.param.name);
                         });

// A global, because the callback receives no pointer to test state. It keeps the unexpanded
// format, which is enough to tell whether a message was given.
std::string last_message;
void note_message(qel_link_info *, const char *format, ...) { last_message = format; }

struct filter_case {
  const char *name;
  // A leading 0 asks for the flag to be set and a leading 1 for it to be clear, as the first three
  // rows show. The null links are filled in by the test.
  qel_section_flag_name names[2];
  uint64_t sh_flags;
  bool passes;
};
// In ELF, SHF_WRITE is 0x1 and SHF_ALLOC is 0x2. So 0x2 meets both conditions, 0x3 breaks the
// second and 0x0 the first. The last row has acceptable flags but fails on the unknown name alone.
const filter_case filter_cases[] = {
    {"ReadOnlyAllocatedPasses", {{0, "SHF_ALLOC", false, nullptr}, {1, "SHF_WRITE", false, nullptr}}, 0x2, true},
    {"WritableFails", {{0, "SHF_ALLOC", false, nullptr}, {1, "SHF_WRITE", false, nullptr}}, 0x3, false},
    {"UnallocatedFails", {{0, "SHF_ALLOC", false, nullptr}, {1, "SHF_WRITE", false, nullptr}}, 0x0, false},
    {"UnknownNameFailsEverything", {{0, "SHF_ALLOC", false, nullptr}, {1, "SHF_SHINY", false, nullptr}}, 0x2, false},
};

class flag_filters : public link_table_fixture,
                     public testing::WithParamInterface<filter_case> {};

TEST_P(flag_filters, PassOrFailBySectionFlags) {
  // A copy, because the two names are linked together in place below and the parameter itself is
  // const.
  filter_case c = GetParam();
  open("elf64-littleaarch64");
  // Static, since the link keeps just the table's address; the lambda fills it once for every row.
  static const qel_link_callback_table table = [] {
    qel_link_callback_table t{};
    t.error_message = note_message;
    return t;
  }();
  link.callbacks = &table;
  // The global survives from the row before, so an old message would otherwise look like a new
  // one.
  last_message.clear();
  c.names[0].next = &c.names[1];
  qel_section_flag_filter filter{0, 0, &c.names[0], false};
  asection *s = qel_new_section_with_flags(out, ".probe", 0);
  // The section is created with no library flags, so a pass can come only from this ELF header
  // field.
  elf_section_data(s)->this_hdr.sh_flags = c.sh_flags;
  // The first round starts from an unprepared filter and the second reuses what the first left
  // behind; both must agree. With an unknown name the filter stays unprepared after both rounds.
  for (int round = 0; round < 2; round++)
    EXPECT_EQ(out->target->match_input_flags(&link, &filter, s), c.passes);
  const bool unknown = std::string(c.name) == "UnknownNameFailsEverything";
  EXPECT_EQ(filter.prepared, !unknown);
  EXPECT_EQ(!last_message.empty(), unknown);
}

INSTANTIATE_TEST_SUITE_P(Cases, flag_filters, testing::ValuesIn(filter_cases),
                         [](const testing::TestParamInfo<filter_case> &i) {
                           return std::string(i.param.name);
                         });

// The table is given the entry maker and entry size together, so the generic hash code can create
// the larger ELF entry. A null file means that no first definition has been recorded for the name
// yet.
TEST(ElfLinkDefaults, FirstDefinitionEntriesStartWithoutAFile) {
  qel_hash_table table{};
  ASSERT_TRUE(qel_hash_init(&table, elf_new_first_hash_entry, sizeof(elf_first_hash_entry)));
  auto *e = reinterpret_cast<elf_first_hash_entry *>(qel_hash_find(&table, "name", true, true));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->file, nullptr);
  EXPECT_STREQ(e->root.string, "name");
  qel_hash_release(&table);
}

TEST(ElfLinkDefaults, ReadingPastAKnownFileSizeIsTruncation) {
  testlib::scratch_dir dir{"elf-read-"};
  std::string path = dir.file("short");
  FILE *f = fopen(path.c_str(), "wb");
  fputs("0123456789", f);
  fclose(f);
  qel *file = qel_open_read(path.c_str(), "binary");
  ASSERT_NE(file, nullptr);
  // Set by hand so that the reader has a known size to compare a request with.
  file->file_size = 10;
  // Asks for a 16-byte buffer but reads 10 bytes into it, so the buffer may be larger than the
  // data. The caller owns the result and frees it.
  qel_byte *whole = elf_read_exact(file, 16, 10);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(memcmp(whole, "0123456789", 10), 0);
  free(whole);
  // Twenty bytes cannot come from a ten-byte file, so the result is null, with the truncation code
  // saying why.
  EXPECT_EQ(elf_read_exact(file, 20, 20), nullptr);
  EXPECT_EQ(qel_last_error(), QEL_E_TRUNCATED);
  qel_close_file(file);
}

}  // namespace
