// Shared inputs entering a link: a clang-19 object against a shared object
// made by ld.lld-19 (a version script with V1 and V2, foo@V1/foo@@V2, a
// weak alias of data, DT_RUNPATH and a DT_NEEDED of the C library) and
// against the sysroot's libc.so.6.  References bind to the shared
// definitions under their versions, the soname and .dynamic names reach
// the link, a second copy of a library is ignored, DT_NEEDED tags name the
// sonames once, an as-needed library nobody uses adds nothing and one that
// fails half-way is undone.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "objfile/elf-link/elf-add-symbols.h"
#include "objfile/elf-link/elf-dynamic-support.h"
#include "objfile/elf-link/elf-merge-symbol.h"
#include "objfile/elf-link/elf-shared-input.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-class.h"
#include "objfile/elf/elf-versions.h"
#include "objfile/elf/elf-internal.h"
#include "objfile/elf/elf-strtab-builder.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "objfile/qel.h"
#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

const char *const libc_path = "/usr/aarch64-linux-gnu/lib/libc.so.6";

const char lib_source[] =
    "int lib_data = 42;\n"
    "int lib_func(int x) { return x + lib_data; }\n"
    "int strong_var = 7;\n"
    "extern int weak_var __attribute__((weak, alias(\"strong_var\")));\n"
    "int old_impl(void) { return 1; }\n"
    "int new_impl(void) { return 2; }\n"
    "__asm__(\".symver old_impl, vfn@V1\");\n"
    "__asm__(\".symver new_impl, vfn@@V2\");\n"
    "int spare_fn(void) { return 9; }\n";
const char lib_script[] =
    "V1 { global: lib_data; lib_func; strong_var; weak_var; vfn; spare_fn; local: *; };\n"
    "V2 { } V1;\n";
const char versions_source[] =
    "int old_impl(void) { return 1; }\n"
    "int new_impl(void) { return 2; }\n"
    "__asm__(\".symver old_impl, vx@V1\");\n"
    "__asm__(\".symver new_impl, vx@@V2\");\n"
    "int only_old(void) { return 3; }\n"
    "__asm__(\".symver only_old, only_old@V1\");\n";
const char common_source[] = "int c_var[4] __attribute__((aligned(64)));\n";
const char definition_source[] = "char pad = 1;\nint c_var[4] = {1};\n";
const char unused_source[] = "int nobody_calls_this(void) { return 5; }\n";
const char main_source[] =
    "#include <stdio.h>\n"
    "extern int lib_func(int), lib_data, weak_var, vfn(void);\n"
    "int main(void) { printf(\"%d\\n\", lib_func(1) + lib_data + weak_var + vfn()); "
    "return 0; }\n";

std::vector<std::string> notices;

struct shared_inputs : testing::Test {
  static inline testlib::scratch_dir *dir = nullptr;
  static void SetUpTestSuite() {
    dir = new testlib::scratch_dir("elf-shared-input");
    std::ofstream(dir->file("lib.c")) << lib_source;
    std::ofstream(dir->file("lib.map")) << lib_script;
    std::ofstream(dir->file("unused.c")) << unused_source;
    std::ofstream(dir->file("versions.c")) << versions_source;
    std::ofstream(dir->file("common.c")) << common_source;
    std::ofstream(dir->file("definition.c")) << definition_source;
    std::ofstream(dir->file("main.c")) << main_source;
    const std::string cc = "clang-19 --target=aarch64-linux-gnu --sysroot=/usr/aarch64-linux-gnu "
                           "-isystem /usr/aarch64-linux-gnu/include -O1 -c ";
    std::string log;
    int status = 0;
    testlib::shell_capture(
        cc + "-fPIC '" + dir->file("lib.c") + "' -o '" + dir->file("lib.o") + "' && " + cc +
            "-fPIC '" + dir->file("unused.c") + "' -o '" + dir->file("unused.o") + "' && " + cc +
            "-fPIC '" + dir->file("versions.c") + "' -o '" + dir->file("versions.o") + "' && " + cc +
            "-fcommon '" + dir->file("common.c") + "' -o '" + dir->file("common.o") + "' && " + cc +
            "'" + dir->file("definition.c") + "' -o '" + dir->file("definition.o") + "' && " + cc +
            "-fPIE '" + dir->file("main.c") + "' -o '" + dir->file("main.o") +
            "' && ld.lld-19 -shared -soname libt.so.1 -rpath /opt/qel-test --version-script '" +
            dir->file("lib.map") + "' '" + dir->file("lib.o") + "' " + libc_path + " -o '" +
            dir->file("libt.so") + "' && ld.lld-19 -shared -soname libunused.so '" +
            dir->file("unused.o") + "' -o '" + dir->file("libunused.so") + "' && cp '" +
            dir->file("libt.so") + "' '" + dir->file("libt-copy.so") + "' 2>&1",
        log, status);
    built = status == 0;
    build_log = log;
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static inline bool built = false;
  static inline std::string build_log;

  qel *output = nullptr;
  qel_link_info link{};
  qel_link_callback_table callbacks{};
  std::vector<qel *> inputs;

  void SetUp() override {
    ASSERT_TRUE(built) << build_log;
    notices.clear();
    output = qel_open_write(dir->file("out").c_str(), "elf64-littleaarch64");
    ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
    callbacks.on_notice = [](qel_link_info *, qel_link_hash_entry *, qel_link_hash_entry *,
                             qel *file, asection *, qel_vma action, flagword) {
      notices.push_back(std::string(file->filename) + ":" + std::to_string(action));
      return true;
    };
    callbacks.on_multiple_definition = [](qel_link_info *, qel_link_hash_entry *, qel *,
                                          asection *, qel_vma) {};
    callbacks.on_multiple_common = [](qel_link_info *, qel_link_hash_entry *, qel *, unsigned,
                                      qel_vma) {};
    link.callbacks = &callbacks;
    link.output_file = output;
    link.flags = LINK_OUTPUT_PIE | LINK_EMIT_GNU_HASH;
    link.hash = output->target->new_link_table(output);
    ASSERT_TRUE(link.hash);
    link.input_tail = reinterpret_cast<void **>(&link.input_files);
  }
  void TearDown() override {
    if (link.hash) link.hash->free_table(output);
    if (output) qel_close_without_writing(output);
    for (qel *f : inputs) qel_close_file(f);
  }
  elf_linker_hash_table *htab() { return elf_link_table_of(&link); }

  qel *open(const std::string &path, unsigned dyn_lib_class = 0) {
    qel *f = qel_open_read(path.c_str(), nullptr);
    EXPECT_TRUE(f && qel_identify_format(f, FORMAT_OBJECT)) << path;
    if (!f) return nullptr;
    inputs.push_back(f);
    *link.input_tail = f;
    link.input_tail = &f->link_next;
    if (dyn_lib_class) qel_elf_set_needed_class(f, dyn_lib_class);
    for (asection *s = f->sections_first; s; s = s->next) s->output_section = s;
    return f;
  }
  bool add(qel *f) { return f && qel_elf_add_link_symbols(f, &link); }

  elf_link_hash_entry *find(const char *name) {
    return reinterpret_cast<elf_link_hash_entry *>(
        qel_link_symbol_lookup(link.hash, name, false, false, false));
  }
  // The version definition an entry was bound to, "" for none.
  static std::string version_of(const elf_link_hash_entry *h) {
    auto *v = static_cast<const Elf_Internal_VersionDef *>(h->version_info);
    return v && v->vd_nodename ? v->vd_nodename : "";
  }
  std::vector<std::string> needed_tags() {
    std::vector<std::string> out;
    asection *dyn = htab()->dynamic;
    const elf_class_info *c = elf_class_of(output);
    for (uint64_t at = 0; dyn && dyn->contents && at < dyn->size; at += c->dyn_bytes) {
      Elf_Internal_DynEntry e{};
      c->decode_dyn(output, dyn->contents + at, &e);
      // Before layout a DT_NEEDED value is the pool entry of its name.
      if (e.d_tag == 1 && e.d_val < htab()->dynstr->count)
        out.push_back(htab()->dynstr->entries[e.d_val]->root.string);
    }
    return out;
  }
};

TEST_F(shared_inputs, ReferencesBindToVersionedSharedDefinitions) {
  qel *main_o = open(dir->file("main.o"));
  qel *libt = open(dir->file("libt.so"));
  qel *libc = open(libc_path);
  ASSERT_TRUE(add(main_o) && add(libt) && add(libc)) << qel_error_text(qel_last_error());

  struct row {
    const char *name;     // as the object refers to it
    const char *entry;    // the real entry behind it
    const char *version;  // of the shared definition
    qel_link_hash_kind kind;
  } rows[] = {
      {"lib_func", "lib_func@@V1", "V1", LINK_HASH_DEFINED},
      {"lib_data", "lib_data@@V1", "V1", LINK_HASH_DEFINED},
      {"weak_var", "weak_var@@V1", "V1", LINK_HASH_DEFWEAK},
      {"vfn", "vfn@@V2", "V2", LINK_HASH_DEFINED},
      {"printf", "printf@@GLIBC_2.17", "GLIBC_2.17", LINK_HASH_DEFINED},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    elf_link_hash_entry *h = find(r.name);
    ASSERT_TRUE(h);
    elf_link_hash_entry *real = elf_link_follow(h);
    EXPECT_STREQ(real->root.root.string, r.entry);
    EXPECT_EQ(real->root.kind, r.kind);
    EXPECT_TRUE(real->has(ELF_LINK_DEF_IN_SHARED) && real->has(ELF_LINK_REF_FROM_OBJECT))
        << std::hex << real->flags;
    EXPECT_NE(real->dynamic_index, -1);
    EXPECT_EQ(version_of(real), r.version);
  }
  // The hidden old version stays reachable under name@V only; nobody
  // refers to spare_fn, so it is not dynamic.
  elf_link_hash_entry *old_vfn = find("vfn@V1");
  ASSERT_TRUE(old_vfn);
  EXPECT_EQ(old_vfn->root.kind, LINK_HASH_DEFINED);
  EXPECT_EQ(old_vfn->dynamic_index, -1);
  ASSERT_TRUE(find("spare_fn@@V1"));
  EXPECT_EQ(find("spare_fn@@V1")->dynamic_index, -1);

  // The weak alias leads to its strong definition, which is dynamic too.
  elf_link_hash_entry *weak = elf_link_follow(find("weak_var"));
  elf_link_hash_entry *strong = find("strong_var@@V1");
  ASSERT_TRUE(strong);
  EXPECT_TRUE(weak->has(ELF_LINK_IS_WEAK_ALIAS));
  EXPECT_EQ(weak->alias_or_hash.alias, strong);
  EXPECT_FALSE(strong->has(ELF_LINK_IS_WEAK_ALIAS));
  EXPECT_NE(strong->dynamic_index, -1);

  // .dynamic names: soname, the library's DT_NEEDED and DT_RUNPATH.
  EXPECT_STREQ(qel_elf_stored_soname(libt), "libt.so.1");
  EXPECT_STREQ(qel_elf_stored_soname(libc), "libc.so.6");
  std::set<std::string> needed;
  for (elf_needed_entry *e = qel_elf_needed_list(&link); e; e = e->next)
    if (e->file == libt) needed.insert(e->name);
  EXPECT_EQ(needed, std::set<std::string>{"libc.so.6"});
  ASSERT_TRUE(qel_elf_runpath_list(&link));
  EXPECT_STREQ(qel_elf_runpath_list(&link)->name, "/opt/qel-test");
  EXPECT_EQ(qel_elf_runpath_list(&link)->file, libt);
  // The dynamic sections went into the object, not into a library.
  EXPECT_EQ(htab()->dynamic_object, main_o);
  EXPECT_EQ(libt->section_count, 0u);

  // DT_NEEDED tags: one per soname, in order, a repeat changes nothing.
  for (qel *lib : {libt, libc}) EXPECT_EQ(qel_elf_add_needed_tag(lib, &link), 0);
  EXPECT_EQ(qel_elf_add_needed_tag(libt, &link), 1);
  EXPECT_EQ(needed_tags(), (std::vector<std::string>{"libt.so.1", "libc.so.6"}));
}

// Versioned definitions of a regular object: the default version also
// answers to the bare name and to name@V; a bare name defined at the same
// place as its only, non-default version is hidden behind it.
TEST_F(shared_inputs, DefaultAndNonDefaultVersionsOfAnObject) {
  ASSERT_TRUE(add(open(dir->file("versions.o"))));
  struct row {
    const char *name, *entry;
    bool indirect;
  } rows[] = {{"vx", "vx@@V2", true},        {"vx@V2", "vx@@V2", true},
              {"vx@V1", "vx@V1", false},     {"vx@@V2", "vx@@V2", false},
              {"only_old", "only_old@V1", true}, {"only_old@V1", "only_old@V1", false}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    elf_link_hash_entry *h = find(r.name);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->root.kind == LINK_HASH_INDIRECT, r.indirect);
    EXPECT_STREQ(elf_link_follow(h)->root.root.string, r.entry);
    EXPECT_EQ(elf_link_follow(h)->root.kind, LINK_HASH_DEFINED);
  }
  EXPECT_TRUE(find("only_old")->has(ELF_LINK_FORCED_LOCAL));
  EXPECT_FALSE(find("vx")->has(ELF_LINK_FORCED_LOCAL));
}

// A definition less aligned than the common symbol it replaces warns with
// both files and both alignments.
TEST_F(shared_inputs, DefinitionLessAlignedThanCommonWarns) {
  std::vector<std::string> reports;
  static std::vector<std::string> *sink;
  sink = &reports;
  const qel_report_handler saved = qel_set_report_handler([](const char *format, va_list args) {
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    sink->push_back(text);
  });
  const bool ok = add(open(dir->file("common.o"))) && add(open(dir->file("definition.o")));
  qel_set_report_handler(saved);
  ASSERT_TRUE(ok);
  EXPECT_EQ(find("c_var")->root.kind, LINK_HASH_DEFINED);
  bool found = false;
  for (const std::string &r : reports)
    found |= r.find("alignment 4 of normal symbol `c_var'") != std::string::npos &&
             r.find("smaller than 64") != std::string::npos;
  EXPECT_TRUE(found) << testing::PrintToString(reports);
}

// With a plugin in the link, the names a real object's relocations use
// are marked as referenced from a non-plugin object; others are not.
TEST_F(shared_inputs, PluginLinksMarkObjectReferences) {
  link.flags |= LINK_PLUGIN_ACTIVE;
  ASSERT_TRUE(add(open(dir->file("main.o"))));
  for (const char *name : {"lib_func", "lib_data", "printf"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(find(name));
    EXPECT_TRUE(find(name)->root.flags & LINK_HASH_NONPLUGIN_REF_FROM_OBJECT);
  }
  ASSERT_TRUE(find("main"));
  EXPECT_FALSE(find("main")->root.flags & LINK_HASH_NONPLUGIN_REF_FROM_OBJECT);
}

// A second file with a soname already loaded is ignored; a library that
// is needed only through DT_NEEDED is not loaded on its own account.
TEST_F(shared_inputs, SameSonameIsLoadedOnce) {
  ASSERT_TRUE(add(open(dir->file("main.o"))) && add(open(dir->file("libt.so"))));
  const uint32_t count = link.hash->table.count;
  qel *copy = open(dir->file("libt-copy.so"));
  ASSERT_TRUE(add(copy));
  EXPECT_EQ(link.hash->table.count, count);
  EXPECT_EQ(elf_tdata(copy)->sym_hashes, nullptr);
  int loaded = 0;
  for (elf_loaded_entry *e = htab()->loaded_list; e; e = e->next) loaded++;
  EXPECT_EQ(loaded, 1);
}

// As-needed: a used library stays (and is loaded), an unused one leaves
// the table, its undefined list, .dynstr and the loaded list as they were.
TEST_F(shared_inputs, AsNeededLibraryNobodyUsesAddsNothing) {
  ASSERT_TRUE(add(open(dir->file("main.o"))));
  qel *used = open(dir->file("libt.so"), ELF_DYN_AS_NEEDED);
  ASSERT_TRUE(add(used));
  EXPECT_EQ(qel_elf_get_needed_class(used) & ELF_DYN_AS_NEEDED, 0u);
  ASSERT_TRUE(htab()->loaded_list && htab()->loaded_list->file == used);

  const uint32_t count = link.hash->table.count;
  qel_link_hash_entry *undefs = link.hash->undefs, *tail = link.hash->undefs_tail;
  const uint64_t strings = _qel_elf_strpool_count(htab()->dynstr);
  const elf_loaded_entry *loaded = htab()->loaded_list;
  elf_link_hash_entry *printf_ref = find("printf");
  ASSERT_TRUE(printf_ref);
  const uint64_t printf_flags = printf_ref->flags;

  qel *unused = open(dir->file("libunused.so"), ELF_DYN_AS_NEEDED);
  ASSERT_TRUE(add(unused));
  EXPECT_EQ(link.hash->table.count, count);
  EXPECT_EQ(link.hash->undefs, undefs);
  EXPECT_EQ(link.hash->undefs_tail, tail);
  EXPECT_EQ(_qel_elf_strpool_count(htab()->dynstr), strings);
  EXPECT_EQ(htab()->loaded_list, loaded);
  EXPECT_FALSE(find("nobody_calls_this"));
  EXPECT_EQ(find("printf")->flags, printf_flags);
  EXPECT_NE(qel_elf_get_needed_class(unused) & ELF_DYN_AS_NEEDED, 0u);
  // The back end heard of both trials and their outcomes.
  const std::string u = dir->file("libunused.so"), t = dir->file("libt.so");
  EXPECT_EQ(notices, (std::vector<std::string>{t + ":0", t + ":2", u + ":0", u + ":1"}));
}

// An as-needed library whose last symbol names a version it does not
// define fails, and the symbols it added before that are undone.
TEST_F(shared_inputs, FailingAsNeededLibraryRollsBack) {
  // Break the last .gnu.version entry of a copy of the library.
  const std::string broken = dir->file("libt-broken.so");
  uint64_t offset = 0, size = 0;
  {
    qel *f = qel_open_read(dir->file("libt.so").c_str(), nullptr);
    ASSERT_TRUE(f && qel_identify_format(f, FORMAT_OBJECT));
    offset = elf_tdata(f)->dynversym_hdr.sh_offset;
    size = elf_tdata(f)->dynversym_hdr.sh_size;
    qel_close_file(f);
  }
  ASSERT_GE(size, 4u);
  std::ifstream in(dir->file("libt.so"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bytes[offset + size - 2] = 0x70;  // version 0x70: none such
  bytes[offset + size - 1] = 0x00;
  std::ofstream(broken, std::ios::binary) << bytes;

  ASSERT_TRUE(add(open(dir->file("main.o"))));
  const uint32_t count = link.hash->table.count;
  const uint64_t strings = _qel_elf_strpool_count(htab()->dynstr);
  elf_link_hash_entry *lib_func = find("lib_func");
  ASSERT_TRUE(lib_func);
  const uint8_t kind = lib_func->root.kind;

  qel *lib = open(broken, ELF_DYN_AS_NEEDED);
  qel_set_error(QEL_E_OK);
  EXPECT_FALSE(add(lib));
  EXPECT_EQ(qel_last_error(), QEL_E_BAD_VALUE);
  EXPECT_EQ(link.hash->table.count, count);
  EXPECT_EQ(_qel_elf_strpool_count(htab()->dynstr), strings);
  EXPECT_EQ(find("lib_func"), lib_func);
  EXPECT_EQ(lib_func->root.kind, kind);
  EXPECT_FALSE(find("lib_func@@V1"));
  EXPECT_FALSE(htab()->loaded_list);

  // The same library in good order still links afterwards.
  ASSERT_TRUE(add(open(dir->file("libt.so"), ELF_DYN_AS_NEEDED)));
  EXPECT_TRUE(find("lib_func@@V1"));
}

}  // namespace
