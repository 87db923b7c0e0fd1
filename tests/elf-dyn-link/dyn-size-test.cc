// Sizing a shared output from clang-19 objects with a version script
// (V1, and V2 depending on it; "foo@V1" and "foo@@V2" definitions, local:
// *): which symbols stay dynamic and under which version, the version
// definitions, the stack flags, an undefined script version, and the set
// of .dynamic tags against ld.lld-19's output of the same objects
// (tag names compared, values not).
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "objfile/elf-link/elf-add-symbols.h"
#include "objfile/elf-link/elf-dyn-hash.h"
#include "objfile/elf-link/elf-dynamic-sections.h"
#include "objfile/elf-link/elf-dynamic-symbols.h"
#include "objfile/elf-link/elf-symbol-fixups.h"
#include "objfile/elf-link/elf-version-assign.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-class.h"
#include "objfile/elf/elf-internal.h"
#include "objfile/elf/elf-versions.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "objfile/qel.h"
#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

const char source[] =
    "int exported(void) { return 1; }\n"
    "int old_impl(void) { return 1; }\n"
    "int new_impl(void) { return 2; }\n"
    "__asm__(\".symver old_impl, versioned@V1\");\n"
    "__asm__(\".symver new_impl, versioned@@V2\");\n"
    "__attribute__((visibility(\"hidden\"))) int hidden_fn(void) { return 3; }\n"
    "int script_local(void) { return 4; }\n";

const char script[] = "V1 { global: exported; versioned; local: *; };\nV2 { } V1;\n";

struct sizing : testing::Test {
  testlib::scratch_dir dir{"elf-dyn-size"};
  qel *output = nullptr, *input = nullptr;
  qel_link_info link{};
  qel_version_pattern versioned{nullptr, "versioned", 1};
  qel_version_pattern exported{&versioned, "exported", 1}, star{nullptr, "*", 0};
  qel_version_node v1{}, v2{};
  qel_version_dependency v2_needs_v1{nullptr, &v1};

  void SetUp() override {
    std::ofstream(dir.file("t.c")) << source;
    std::ofstream(dir.file("t.map")) << script;
    std::string log;
    int status = 0;
    ASSERT_TRUE(testlib::shell_capture(
        "clang-19 --target=aarch64-linux-gnu -fPIC -O1 -c '" + dir.file("t.c") + "' -o '" +
            dir.file("t.o") + "' 2>&1 && ld.lld-19 -shared -soname libt.so -z now "
            "--hash-style=both --version-script '" + dir.file("t.map") + "' '" +
            dir.file("t.o") + "' -o '" + dir.file("t.so") + "' 2>&1",
        log, status));
    ASSERT_EQ(status, 0) << log;
    output = qel_open_write(dir.file("out.so").c_str(), "elf64-littleaarch64");
    ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
    link.output_file = output;
    link.flags = LINK_OUTPUT_SHARED | 1 | LINK_EMIT_GNU_HASH | LINK_EMIT_SYSV_HASH;
    link.hash = output->target->new_link_table(output);
    ASSERT_TRUE(link.hash);
    input = qel_open_read(dir.file("t.o").c_str(), nullptr);
    ASSERT_TRUE(input && qel_identify_format(input, FORMAT_OBJECT));
    link.input_files = input;
    for (asection *s = input->sections_first; s; s = s->next) s->output_section = s;

    v1.name = "V1";
    v1.vernum = 1;
    v1.globals = &exported;
    v1.locals = &star;
    v1.match = qel_version_match_default;
    v1.name_index = 0xffffffff;
    v2.name = "V2";
    v2.vernum = 2;
    v2.deps = &v2_needs_v1;
    v2.match = qel_version_match_default;
    v2.name_index = 0xffffffff;
    v1.next = &v2;
    link.version_tree = &v1;
  }
  void TearDown() override {
    if (link.hash) link.hash->free_table(output);
    if (output) qel_close_without_writing(output);
    if (input) qel_close_file(input);
  }
  elf_link_hash_entry *find(const char *name) {
    return reinterpret_cast<elf_link_hash_entry *>(
        qel_link_symbol_lookup(link.hash, name, false, false, false));
  }
  bool size() {
    if (!qel_elf_create_dynamic_sections(input, &link)) return false;
    // What the layout would do: every section goes to the output.
    for (asection *s = input->sections_first; s; s = s->next) s->output_section = s;
    if (!qel_elf_add_link_symbols(input, &link)) return false;
    // A shared output exports its global definitions.
    qel_link_symbols_walk(
        link.hash,
        [](qel_link_hash_entry *e, void *data) {
          auto *h = reinterpret_cast<elf_link_hash_entry *>(e);
          if (e->kind == LINK_HASH_DEFINED && h->has(ELF_LINK_DEF_IN_OBJECT))
            qel_elf_enter_dynamic_symbol(static_cast<qel_link_info *>(data), h);
          return true;
        },
        &link);
    return qel_elf_size_dynamic_sections(&link, "libt.so", nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr);
  }
  std::set<std::string> our_tags() {
    static const std::pair<uint64_t, const char *> names[] = {
        {0, "NULL"}, {4, "HASH"}, {5, "STRTAB"}, {6, "SYMTAB"}, {10, "STRSZ"},
        {11, "SYMENT"}, {14, "SONAME"}, {30, "FLAGS"}, {0x6ffffef5, "GNU_HASH"},
        {0x6ffffffb, "FLAGS_1"}, {0x6ffffff0, "VERSYM"}, {0x6ffffffc, "VERDEF"},
        {0x6ffffffd, "VERDEFNUM"}, {0x6ffffffe, "VERNEED"}, {0x6fffffff, "VERNEEDNUM"},
        {21, "DEBUG"}, {3, "PLTGOT"}, {7, "RELA"}};
    std::set<std::string> out;
    asection *dyn = elf_link_table_of(&link)->dynamic;
    const elf_class_info *c = elf_class_of(output);
    for (uint64_t at = 0; dyn && at < dyn->size; at += c->dyn_bytes) {
      Elf_Internal_DynEntry e{};
      c->decode_dyn(output, dyn->contents + at, &e);
      std::string name = "0x" + std::to_string(e.d_tag);
      for (auto &[tag, n] : names)
        if (tag == e.d_tag) name = n;
      out.insert(name);
    }
    return out;
  }
};

TEST_F(sizing, VersionScriptAndTagsAgainstLld) {
  link.dt_flags = 8;    // -z now
  link.dt_flags_1 = 1;  // DF_1_NOW
  link.new_dtags = true;
  ASSERT_TRUE(size()) << qel_error_text(qel_last_error());
  ASSERT_TRUE(_qel_elf_append_standard_dynamic_tags(output, &link, false));
  ASSERT_TRUE(qel_elf_size_dynsym_hash_dynstr(output, &link));

  // Dynamic symbols and their versions.
  struct want_row {
    const char *name;
    bool dynamic;
    const char *version;  // NULL: none
  } rows[] = {{"exported", true, "V1"},       {"versioned@V1", true, "V1"},
              {"versioned@@V2", true, "V2"},  {"hidden_fn", false, nullptr},
              {"script_local", false, nullptr}, {"old_impl", false, nullptr},
              {"V1", true, "V1"},             {"V2", true, "V2"}};
  for (const want_row &r : rows) {
    SCOPED_TRACE(r.name);
    elf_link_hash_entry *h = find(r.name);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->dynamic_index != -1, r.dynamic) << std::hex << h->flags;
    auto *node = static_cast<qel_version_node *>(h->version_info);
    if (r.version) {
      ASSERT_TRUE(node);
      EXPECT_STREQ(node->name, r.version);
    } else if (node) {
      EXPECT_TRUE(h->has(ELF_LINK_FORCED_LOCAL));
    }
  }
  EXPECT_TRUE(v1.used && v2.used);
  EXPECT_EQ(elf_tdata(output)->cverdefs, 3u);  // base, V1, V2
  EXPECT_EQ(elf_tdata(output)->cverrefs, 0u);

  std::string text;
  int status = 0;
  ASSERT_TRUE(testlib::shell_capture("llvm-readelf-19 -d '" + dir.file("t.so") + "'", text,
                                     status));
  ASSERT_EQ(status, 0) << text;
  std::set<std::string> lld;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    auto open = line.find('('), close = line.find(')');
    if (line.find("0x") == std::string::npos || open == std::string::npos ||
        close == std::string::npos || line.find("Tag") != std::string::npos)
      continue;
    lld.insert(line.substr(open + 1, close - open - 1));
  }
  EXPECT_EQ(our_tags(), lld) << text;
}

// A literal script name that the link does not define is an error.
TEST_F(sizing, UndefinedScriptVersionFails) {
  qel_version_pattern missing{nullptr, "not_defined_anywhere", 1};
  versioned.next = &missing;
  qel_set_error(QEL_E_OK);
  EXPECT_FALSE(size());
  EXPECT_EQ(qel_last_error(), QEL_E_BAD_VALUE);
  link.allow_undefined_version = true;
}

// The same with undefined versions allowed, and "-z execstack" (no
// warnings when they are off).
TEST_F(sizing, AllowedUndefinedVersionAndStackFlags) {
  qel_version_pattern missing{nullptr, "not_defined_anywhere", 1};
  versioned.next = &missing;
  link.allow_undefined_version = true;
  link.execstack = true;
  ASSERT_TRUE(size()) << qel_error_text(qel_last_error());
  if (elf_tdata(output)->o) EXPECT_EQ(elf_tdata(output)->o->stack_flags, 7u);
}

}  // namespace

namespace {

// The C library's need gains the packed-relocation version only when it
// already needs a "GLIBC_2.N" version, and "GLIBC_2.N" versions no newer than
// the oldest one needed add nothing.
TEST_F(sizing, LibcVersionNeeds) {
  qel *libc = qel_open_read(dir.file("t.so").c_str(), nullptr);
  ASSERT_TRUE(libc && qel_identify_format(libc, FORMAT_OBJECT));
  elf_tdata(libc)->dt_name = "libc.so.6";
  Elf_Internal_VersionNeedAux base{};
  base.vna_nodename = "GLIBC_2.17";
  Elf_Internal_VersionNeed need{};
  need.vn_owner = libc;
  need.vn_auxptr = &base;
  elf_tdata(output)->verref = &need;
  elf_version_need_walk walk;
  walk.link = &link;
  walk.counter = 3;

  _qel_elf_add_libc_version_need(&walk);  // no -z pack-relative-relocs
  EXPECT_EQ(need.vn_auxptr, &base);
  link.flags |= LINK_RELR;
  _qel_elf_add_libc_version_need(&walk);
  ASSERT_NE(need.vn_auxptr, &base);
  EXPECT_STREQ(need.vn_auxptr->vna_nodename, "GLIBC_ABI_DT_RELR");
  EXPECT_EQ(need.vn_auxptr->vna_other, 4);
  EXPECT_EQ(walk.counter, 4u);
  _qel_elf_add_libc_version_need(&walk);  // present already
  EXPECT_EQ(walk.counter, 4u);

  const char *const older[] = {"GLIBC_2.17", "GLIBC_2.5", "GLIBC_2.34", nullptr};
  _qel_elf_add_libc_version_needs(&walk, older, nullptr);
  EXPECT_STREQ(need.vn_auxptr->vna_nodename, "GLIBC_2.34");
  EXPECT_EQ(walk.counter, 5u);

  base.vna_nodename = "OTHER_1";  // no GLIBC_2.N need: nothing is added
  need.vn_auxptr = &base;
  const char *const one[] = {"GLIBC_2.40", nullptr};
  _qel_elf_add_libc_version_needs(&walk, one, nullptr);
  EXPECT_EQ(need.vn_auxptr, &base);
  elf_tdata(output)->verref = nullptr;
  qel_close_file(libc);
}

// In an executable, a definition whose version the script does not name
// gets a new node numbered after the listed ones; a shared output fails.
TEST_F(sizing, UnlistedVersionOfADefinition) {
  elf_link_hash_entry *h = reinterpret_cast<elf_link_hash_entry *>(
      qel_link_symbol_lookup(link.hash, "f@@V9", true, true, false));
  ASSERT_TRUE(h);
  h->root.kind = LINK_HASH_DEFINED;
  h->root.u.def.section = input->sections_first;
  h->flags |= ELF_LINK_DEF_IN_OBJECT;
  ASSERT_TRUE(qel_elf_enter_dynamic_symbol(&link, h));
  elf_sizing_walk walk{&link, false};
  link.flags = LINK_OUTPUT_EXECUTABLE;
  ASSERT_TRUE(_qel_elf_assign_symbol_version(&h->root, &walk));
  auto *node = static_cast<qel_version_node *>(h->version_info);
  ASSERT_TRUE(node);
  EXPECT_STREQ(node->name, "V9");
  EXPECT_EQ(node->vernum, 3u);
  EXPECT_EQ(v2.next, node);

  h->version_info = nullptr;
  v2.next = nullptr;
  link.flags = LINK_OUTPUT_SHARED | 1;
  EXPECT_FALSE(_qel_elf_assign_symbol_version(&h->root, &walk));
  EXPECT_TRUE(walk.failed);
  EXPECT_EQ(qel_last_error(), QEL_E_BAD_VALUE);
}

}  // namespace
