// Adding input symbols to the link table: the globals of a clang-19
// object and the versioned dynamic symbols of an ld.lld-19 shared object
// against llvm-readelf-19, and the archive-member decisions as a table.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "link-test-util.h"
#include "objfile/elf-link/elf-add-symbols.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "objfile/qel.h"
#include "tests/testlib/scratch.h"

namespace {

// Agrees to every member offered, so whether a member is pulled depends on the library's own
// decision and not on the callback.
bool accept_member(qel_link_info *, qel *, const char *, qel **) {
  return true;
}

// Global, because the callbacks are plain function pointers and their lambdas cannot capture test
// state.
std::vector<std::string> warnings;  // "symbol: text" of each warning told

const qel_link_callback_table callbacks = [] {
  qel_link_callback_table t{};
  t.on_archive_member = accept_member;
  t.on_warning = [](qel_link_info *, const char *text, const char *symbol,
                    qel *, asection *, qel_vma) {
    // Either string may be null here, and building a std::string from a null pointer is undefined,
    // so both are replaced by an empty one.
    warnings.push_back(std::string(symbol ? symbol : "") + ": " +
                       (text ? text : ""));
  };
  // Does nothing, so that commons meeting other symbols of the same name pass quietly in the tests
  // that use them.
  t.on_multiple_common = [](qel_link_info *, qel_link_hash_entry *, qel *,
                            unsigned int, qel_vma) {};
  return t;
}();

// llvm-readelf-19 symbol rows of non-local symbols: name -> "BIND NDX".
std::map<std::string, std::string> readelf_globals(const std::string &args) {
  std::map<std::string, std::string> out;
  std::istringstream in(linktest::shell("llvm-readelf-19 -W " + args));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::vector<std::string> f;
    for (std::string s; w >> s;) f.push_back(s);
    // The size test comes first, so the later indexes exist; it also drops titles and the nameless
    // null symbol. The column header needs its own test because "Num:" ends in a colon just like a
    // real row number.
    if (f.size() < 8 || f[0] == "Num:" || f[0].back() != ':' ||
        f[4] == "LOCAL")
      continue;
    out[f[7]] = f[4] + " " + f[6];
  }
  return out;
}

// Holds one AArch64 link whose table the tests fill with add() and inspect with entry(). Inputs
// are kept open until TearDown, because entries and sections examined after an add still belong to
// them.
struct add_fixture : testing::Test {
  testlib::scratch_dir dir{"elf-link-add"};
  qel *output = nullptr;
  elf_linker_hash_table *table = nullptr;
  qel_link_info link{};
  std::vector<qel *> inputs;

  void SetUp() override {
    output = qel_open_write(dir.file("out").c_str(), "elf64-littleaarch64");
    ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
    table = _qel_elf_new_linker_table(output);
    ASSERT_TRUE(table);
    link.output_file = output;
    // The link sees the generic root of the ELF table; the fixture keeps the full pointer for ELF
    // fields such as loaded_list and stabs.
    link.hash = &table->root;
    link.callbacks = &callbacks;
  }
  // The table is freed while the output it takes as an argument is still open, and the inputs
  // close last. The output holds nothing worth writing, so it is closed without that step.
  void TearDown() override {
    if (table) table->root.free_table(output);
    if (output) qel_close_without_writing(output);
    for (qel *f : inputs) qel_close_file(f);
  }
  std::string assemble(const std::string &name, const std::string &text) {
    std::string log;
    linktest::write_file(dir.file(name + ".s"), text);
    std::string object = dir.file(name + ".o");
    // EXPECT and not ASSERT, because a function that returns a value cannot use the ASSERT macros.
    // The tool's log is printed on failure.
    EXPECT_TRUE(linktest::assemble(dir.file(name + ".s"), object, &log)) << log;
    return object;
  }
  std::string archive(const std::string &name,
                      const std::vector<std::string> &members) {
    std::string a = dir.file(name + ".a"), list;
    for (const std::string &m : members) list += " '" + m + "'";
    bool ok = false;
    std::string log =
        linktest::shell("llvm-ar-19 rcs '" + a + "'" + list + " 2>&1", &ok);
    EXPECT_TRUE(ok) << log;
    return a;
  }
  std::string compile(const std::string &name, const std::string &c) {
    std::string log;
    linktest::write_file(dir.file(name + ".c"), c);
    std::string object = dir.file(name + ".o");
    EXPECT_TRUE(linktest::compile_c(dir.file(name + ".c"), object, &log))
        << log;
    return object;
  }
  // Opens one input and runs the symbol pass on it, returning false if any step fails. Objects go
  // through the shared helper, while archives are opened with no stated target and identified
  // here.
  bool add(const std::string &path, qel_format_kind kind = FORMAT_OBJECT) {
    qel *f = kind == FORMAT_OBJECT ? linktest::open_object(path)
                                   : qel_open_read(path.c_str(), nullptr);
    if (!f) return false;
    // Recorded before the format check, so TearDown closes the file even when that check fails.
    inputs.push_back(f);
    if (kind != FORMAT_OBJECT && !qel_identify_format(f, kind)) return false;
    return qel_elf_add_link_symbols(f, &link);
  }
  // The lookup creates nothing: a null result proves that a name never entered the table. It also
  // does not follow indirect or warning entries, so tests that want the final symbol call
  // elf_link_follow on the result.
  elf_link_hash_entry *entry(const std::string &name) {
    return reinterpret_cast<elf_link_hash_entry *>(
        qel_link_symbol_lookup(link.hash, name.c_str(), false, false, false));
  }
};

// The entry kind a symbol row of an input gives on an empty table.
uint8_t kind_for(const std::string &row) {
  const bool weak = row.rfind("WEAK", 0) == 0;
  const std::string ndx = row.substr(row.find(' ') + 1);
  if (ndx == "UND") return weak ? LINK_HASH_UNDEFWEAK : LINK_HASH_UNDEFINED;
  if (ndx == "COM") return LINK_HASH_COMMON;
  return weak ? LINK_HASH_DEFWEAK : LINK_HASH_DEFINED;
}

TEST_F(add_fixture, ObjectGlobalsEnterAsReadelfShowsThem) {
  std::string o = compile(
      "main",
      "extern int ext(void);\n"
      "extern int weak_ref(void) __attribute__((weak));\n"
      "int common_var __attribute__((common));\n"
      "int data_var = 3;\n"
      "__attribute__((weak)) int weak_def(void) { return 1; }\n"
      "int main(void) { return ext() + (weak_ref ? weak_ref() : 0) +\n"
      "  common_var + data_var; }\n");
  ASSERT_TRUE(add(o));
  auto rows = readelf_globals("-s '" + o + "'");
  // The source has six non-local names: ext, weak_ref, common_var, data_var, weak_def and main.
  // The count guards against a parse that yields nothing and makes the loop pass unnoticed.
  ASSERT_GE(rows.size(), 6u);
  for (const auto &[name, row] : rows) {
    SCOPED_TRACE(name + " " + row);
    elf_link_hash_entry *h = entry(name);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->root.kind, kind_for(row));
    // A common symbol counts as a reference here and not as a definition, since its storage has
    // yet to be allotted. So common_var must carry both reference flags, weak_ref the plain one
    // alone, and data_var just the definition flag.
    const bool defined = row.find(" UND") == std::string::npos &&
                         row.find(" COM") == std::string::npos;
    EXPECT_EQ(h->has(ELF_LINK_DEF_IN_OBJECT), defined);
    EXPECT_EQ(h->has(ELF_LINK_REF_FROM_OBJECT), !defined);
    EXPECT_EQ(h->has(ELF_LINK_STRONG_REF_FROM_OBJECT),
              !defined && row.rfind("WEAK", 0) != 0);
  }
  EXPECT_EQ(entry("data_var")->size, 4u);
  EXPECT_EQ(entry("main")->type(), 2u);  // STT_FUNC
  EXPECT_EQ(entry("common_var")->root.u.c.size, 4u);
}

// Builds a library whose version script exports three names under V1 and makes the rest local.
// lib_v1 and call are defined in it, outside is merely referenced, and lib_plain stays out of the
// dynamic symbols.
TEST_F(add_fixture, SharedObjectEntersVersionedDynamicSymbols) {
  std::string lib = compile("lib",
                            "int lib_v1(void) { return 1; }\n"
                            "int lib_plain(void) { return 2; }\n"
                            "extern int outside(void);\n"
                            "int call(void) { return outside(); }\n");
  linktest::write_file(dir.file("v.map"),
                       "V1 { global: lib_v1; call; outside; local: *; };\n");
  std::string so = dir.file("lib.so");
  bool ok = false;
  // The --undefined-version option lets the script name outside, which the library does not
  // define.
  std::string log = linktest::shell(
      "ld.lld-19 -shared --undefined-version --version-script '" +
          dir.file("v.map") + "' '" + lib + "' -o '" + so + "' 2>&1",
      &ok);
  ASSERT_TRUE(ok) << log;
  link.flags |= 1;  // a shared link, not relocatable
  ASSERT_TRUE(add(so));
  ASSERT_TRUE(table->loaded_list);
  // The library must be recorded once in the list of loaded libraries, with no second node behind
  // it.
  EXPECT_EQ(table->loaded_list->file, inputs.back());
  EXPECT_EQ(table->loaded_list->next, nullptr);
  auto rows = readelf_globals("--dyn-syms '" + so + "'");
  // The double @ is how readelf writes a default version. Checking for it first makes sure that
  // the library really carries versions before the loop relies on them.
  ASSERT_TRUE(rows.count("lib_v1@@V1")) << linktest::shell(
      "llvm-readelf-19 -V '" + so + "'");
  for (const auto &[name, row] : rows) {
    SCOPED_TRACE(name + " " + row);
    // Versioned names enter as readelf spells them.
    elf_link_hash_entry *h = entry(name);
    ASSERT_TRUE(h);
    // A versioned spelling may be an indirect entry for the real symbol, so the flags are read at
    // the end of the chain.
    h = elf_link_follow(h);
    const bool defined = row.find(" UND") == std::string::npos;
    EXPECT_EQ(h->has(ELF_LINK_DEF_IN_SHARED), defined);
    EXPECT_EQ(h->has(ELF_LINK_REF_FROM_SHARED), !defined);
    // A shared library's definition must not be mistaken for one from a regular object, whichever
    // way the symbol is used.
    EXPECT_EQ(h->has(ELF_LINK_DEF_IN_OBJECT), false);
  }
}

// Covers a strong reference, a weak reference, a name already defined and a name not mentioned. Of
// these, the strong reference alone pulls its member.
TEST_F(add_fixture, ArchiveMembersArePulledOnlyForUndefinedNames) {
  // Each member defines one name; the main object refers to them in
  // different ways.
  struct row {
    const char *member;
    const char *main_use;  // how main.c refers to `member`_sym
    bool pulled;
  } const cases[] = {
      {"strong", "extern int strong_sym(void); int u1(void) { return strong_sym(); }",
       true},
      {"weakref",
       "extern int weakref_sym(void) __attribute__((weak));\n"
       "int u2(void) { return weakref_sym ? weakref_sym() : 0; }",
       false},
      {"defined", "int defined_sym(void) { return 7; }", false},
      {"unused", "", false},
  };
  std::string main_c, members;
  for (const row &r : cases) {
    main_c += std::string(r.main_use) + "\n";
    // Every member also defines a name ending in _extra that main does not mention. Its presence
    // in the table therefore proves that the member was pulled, whatever happened to the _sym
    // name.
    std::string m = compile(r.member, std::string("int ") + r.member +
                                          "_sym(void) { return 1; }\n"
                                          "int " + r.member +
                                          "_extra = 5;\n");
    members += " '" + m + "'";
  }
  std::string a = dir.file("lib.a");
  bool ok = false;
  std::string log = linktest::shell("llvm-ar-19 rcs '" + a + "'" + members +
                                        " 2>&1",
                                    &ok);
  ASSERT_TRUE(ok) << log;
  // The object goes in before the archive, because members are chosen by the names that are
  // undefined when the archive is searched.
  ASSERT_TRUE(add(compile("main", main_c)));
  ASSERT_TRUE(add(a, FORMAT_ARCHIVE));
  for (const row &r : cases) {
    SCOPED_TRACE(r.member);
    // A pulled member brings its other globals along.
    elf_link_hash_entry *extra = entry(std::string(r.member) + "_extra");
    EXPECT_EQ(extra != nullptr && extra->root.kind == LINK_HASH_DEFINED,
              r.pulled);
  }
  // The pulled member turns the undefined name into a defined one, while the weak reference stays
  // undefined even though the archive could satisfy it.
  EXPECT_EQ(entry("strong_sym")->root.kind, LINK_HASH_DEFINED);
  EXPECT_EQ(entry("weakref_sym")->root.kind, LINK_HASH_UNDEFWEAK);
}

// A definition in a dropped section must not count, yet must not make the link fetch a substitute
// from an archive either. This is where it parts from an ordinary undefined name, which would pull
// the provider.
TEST_F(add_fixture, DiscardedDefinitionsEnterUndefinedAndPullNoMember) {
  std::string o = compile(
      "dropped", "__attribute__((section(\".text.gone\"))) int gone(void) "
                 "{ return 1; }\n");
  std::string m = compile("provider", "int gone(void) { return 2; }\n"
                                      "int provider_extra = 1;\n");
  std::string a = dir.file("prov.a");
  bool ok = false;
  std::string log =
      linktest::shell("llvm-ar-19 rcs '" + a + "' '" + m + "' 2>&1", &ok);
  ASSERT_TRUE(ok) << log;
  qel *f = linktest::open_object(o);
  ASSERT_TRUE(f);
  inputs.push_back(f);
  asection *gone = qel_section_named(f, ".text.gone");
  ASSERT_TRUE(gone);
  // Set between opening the file and adding its symbols, because the pass looks at the section's
  // output to decide whether a definition still stands.
  gone->output_section = QEL_ABS_SECTION;  // as the duplicate pass leaves it
  ASSERT_TRUE(qel_elf_add_link_symbols(f, &link));
  elf_link_hash_entry *h = entry("gone");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->root.kind, LINK_HASH_UNDEFINED);
  // The -3 marks a name whose definition was discarded. It tells this entry apart from a plain
  // undefined one, which has the same kind.
  EXPECT_EQ(h->symtab_index, -3);
  ASSERT_TRUE(add(a, FORMAT_ARCHIVE));
  // The missing second global shows that the provider was not pulled, and the next check shows
  // that gone was not defined by it.
  EXPECT_EQ(entry("provider_extra"), nullptr);
  EXPECT_EQ(entry("gone")->root.kind, LINK_HASH_UNDEFINED);
}

TEST_F(add_fixture, CommonsPullOnlyMembersThatDefineTheData) {
  // main makes three names common; each member says something else of
  // one of them: a real data definition, another common, a function.
  struct row {
    const char *name, *member_source;
    // Pulling is right for c_data alone: an initialised variable can replace the common, while
    // another common adds nothing and a function is not data.
    bool pulled;
  } const cases[] = {
      {"c_data", "int c_data = 5;", true},
      {"c_common", "int c_common __attribute__((common));", false},
      {"c_func", "int c_func(void) { return 1; }", false},
  };
  std::string main_c, members_list;
  std::vector<std::string> members;
  for (const row &r : cases) {
    main_c += std::string("int ") + r.name + " __attribute__((common));\n";
    // The _extra variable again serves as the sign that a member was pulled.
    members.push_back(compile(std::string("m_") + r.name,
                              std::string(r.member_source) + "\nint " +
                                  r.name + "_extra = 1;\n"));
  }
  main_c += "int main(void) { return c_data + c_common + c_func; }\n";
  ASSERT_TRUE(add(compile("main", main_c)));
  ASSERT_TRUE(add(archive("commons", members), FORMAT_ARCHIVE));
  for (const row &r : cases) {
    SCOPED_TRACE(r.name);
    elf_link_hash_entry *extra = entry(std::string(r.name) + "_extra");
    EXPECT_EQ(extra != nullptr, r.pulled);
    // A pulled member's definition overrides the common; the other two names remain common as main
    // left them.
    EXPECT_EQ(entry(r.name)->root.kind,
              r.pulled ? LINK_HASH_DEFINED : LINK_HASH_COMMON);
  }
}

// The part of the section name after .gnu.warning. is the symbol to warn about, and the section's
// bytes are the text. The first object carries the warning and also calls old_api; the second one
// defines it.
TEST_F(add_fixture, WarningSectionsMakeWarningSymbols) {
  std::string o = assemble("warn",
                           "  .section .gnu.warning.old_api,\"\",%progbits\n"
                           "  .ascii \"old_api is deprecated\"\n"
                           "  .text\n  .globl user\nuser:\n  bl old_api\n");
  std::string d = compile("def", "int old_api(void) { return 1; }\n");
  // The list is global and would otherwise keep warnings from an earlier test.
  warnings.clear();
  ASSERT_TRUE(add(o));
  ASSERT_TRUE(add(d));
  // The warning is told once, when the symbol is met again.
  EXPECT_EQ(warnings,
            (std::vector<std::string>{"old_api: old_api is deprecated"}));
  qel_link_hash_entry *h =
      qel_link_symbol_lookup(link.hash, "old_api", false, false, false);
  ASSERT_TRUE(h);
  // The unfollowed lookup finds the warning entry wrapped around the symbol. Following it reaches
  // the real entry, which the second object has defined.
  ASSERT_EQ(h->kind, LINK_HASH_WARNING);
  EXPECT_EQ(elf_link_follow(entry("old_api"))->root.kind, LINK_HASH_DEFINED);
  // An executable does not keep the section.
  asection *s = qel_section_named(inputs[0], ".gnu.warning.old_api");
  ASSERT_TRUE(s);
  // Excluding the section and emptying it keeps the warning text out of the executable.
  EXPECT_TRUE(s->flags & SECTION_EXCLUDED);
  EXPECT_EQ(s->size, 0u);
}

// Library messages while they are captured: the format, and the
// arguments of a "(%d) in %pB, expecting %d" one.
std::vector<std::string> reports;
int report_found = 0, report_expected = 0;
const qel *report_file = nullptr;

// Stands in for the library's report handler. It stores the format of each message and takes
// arguments apart just for the one message whose argument types are known here.
void capture_report(const char *format, va_list args) {
  reports.push_back(format);
  if (strstr(format, "(%d) in %pB, expecting %d")) {
    // The arguments must be taken in the order of the format, with these exact types: an int, the
    // file pointer behind %pB, then the expected int.
    report_found = va_arg(args, int);
    report_file = va_arg(args, const qel *);
    report_expected = va_arg(args, int);
  }
}

// No back end here has an alternative machine code: the input's own
// record is given one, and the input's header that code.
TEST_F(add_fixture, AlternateMachineCodeIsWarnedOfWhenAsked) {
  std::string o = compile("alt", "int alt_value = 1;\n");
  qel *f = linktest::open_object(o);
  ASSERT_TRUE(f);
  inputs.push_back(f);
  // Both copies live on the stack, so the real record and target vector stay unchanged for other
  // files.
  elf_backend_data bed = *get_elf_backend_data(f);
  bed.alt_machine_1 = 0x1234;
  qel_target_vector vector = *f->target;
  vector.format_backend = &bed;
  const qel_target_vector *own = f->target;
  f->target = &vector;
  // Changed after the file was opened, so recognition saw the ordinary machine code and just the
  // symbol pass meets the alternative.
  elf_elfheader(f)->e_machine = 0x1234;

  qel_report_handler previous = qel_set_report_handler(capture_report);
  reports.clear();
  // The warning is optional; this flag asks for it and is cleared again after the call.
  link.flags2 |= LINK2_WARN_ALTERNATE_MACHINE;
  EXPECT_TRUE(qel_elf_add_link_symbols(f, &link));
  link.flags2 &= ~uint64_t(LINK2_WARN_ALTERNATE_MACHINE);
  qel_set_report_handler(previous);
  // Handler and target are put back before the next ASSERT, which may leave the test. The local
  // vector and record disappear with this scope, while TearDown still has to close the file.
  f->target = own;
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "alternate ELF machine code found (%d) in %pB, expecting %d");
  EXPECT_EQ(report_found, 0x1234);
  EXPECT_EQ(report_file, f);
  // 183 is EM_AARCH64, the machine code that the record normally expects.
  EXPECT_EQ(report_expected, 183);
  // The mismatch is a warning and not a refusal, so the object's symbols have entered the table
  // all the same.
  EXPECT_TRUE(entry("alt_value"));
}

// Rewrites the type of symbol INDEX of an ELF64 little-endian object (no
// LLVM tool writes a thread-local common symbol).
void set_symbol_type(const std::string &path, unsigned index, unsigned type) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  // The value starts at zero, so a read shorter than eight bytes leaves the upper part clear.
  // Reading straight into the integer assumes a little-endian host, matching the file.
  auto read = [&](uint64_t at, unsigned size) {
    uint64_t v = 0;
    f.seekg(std::streamoff(at));
    f.read(reinterpret_cast<char *>(&v), size);
    return v;
  };
  // These are the ELF64 header's fields for the section table's offset, entry size and entry
  // count.
  const uint64_t shoff = read(0x28, 8), shentsize = read(0x3a, 2),
                 shnum = read(0x3c, 2);
  for (uint64_t i = 0; i < shnum; i++) {
    const uint64_t header = shoff + i * shentsize;
    if (read(header + 4, 4) != 2) continue;  // SHT_SYMTAB
    // At 0x18 a section header holds the table's file offset. A symbol takes 24 bytes and its info
    // byte is at 4, so symbol 1 is patched 28 bytes into the table.
    const uint64_t info_at = read(header + 0x18, 8) + index * 24 + 4;
    // The upper four bits are the binding and must survive; the lower four are the type. A global
    // object, 0x11, becomes 0x16 for type 6.
    const uint8_t info = uint8_t((read(info_at, 1) & 0xf0) | type);
    f.seekp(std::streamoff(info_at));
    f.write(reinterpret_cast<const char *>(&info), 1);
  }
}

TEST_F(add_fixture, ThreadLocalCommonsGoToTcommonUnlessRelocatable) {
  const char *source = "  .comm tc,8,8\n";
  for (bool relocatable : {false, true}) {
    SCOPED_TRACE(relocatable ? "relocatable" : "executable");
    // gtest has already run SetUp once, so each round closes that link and starts a fresh one; a
    // common from the first round would spoil the second. The input list must be emptied as well,
    // or the next TearDown would close the same files twice.
    TearDown();
    inputs.clear();
    link = qel_link_info{};
    SetUp();
    // Set after SetUp, because the link structure was just reset, and before the add, because the
    // pass chooses the common section by it.
    if (relocatable) link.flags |= LINK_OUTPUT_RELOCATABLE;
    std::string o = assemble(relocatable ? "tc_r" : "tc", source);
    // The null symbol takes index 0 and the source names nothing else, so tc is symbol 1.
    set_symbol_type(o, 1, 6);  // STT_TLS
    ASSERT_TRUE(add(o));
    elf_link_hash_entry *h = entry("tc");
    ASSERT_TRUE(h);
    ASSERT_EQ(h->root.kind, LINK_HASH_COMMON);
    ASSERT_TRUE(h->root.u.c.p);
    asection *s = h->root.u.c.p->section;
    ASSERT_TRUE(s);
    EXPECT_EQ(std::string(s->name), relocatable ? "COMMON" : ".tcommon")
        << s->name;
    // A final link needs the symbol in a section marked thread-local. A relocatable one leaves it
    // in the ordinary COMMON section, without that mark.
    EXPECT_EQ((s->flags & SECTION_TLS) != 0, !relocatable);
    EXPECT_EQ(h->root.u.c.size, 8u);
  }
}

TEST_F(add_fixture, StabsOfRegularInputsJoinTheLinksMergedStabs) {
  // One N_SO entry and its string, the way old compilers wrote them.
  const char *source =
      "  .section .stab,\"\",%progbits\n"
      "  .long 0\n  .byte 0\n  .byte 0\n  .short 1\n  .long 5\n"
      "  .long 1\n  .byte 0x64\n  .byte 0\n  .short 0\n  .long 0\n"
      "  .section .stabstr,\"\",%progbits\n"
      "  .byte 0\n  .asciz \"file.c\"\n"
      "  .text\n  .globl f\nf:\n  ret\n";
  for (unsigned strip : {0u, 1u}) {
    SCOPED_TRACE(strip ? "strip debugging" : "keep");
    TearDown();
    inputs.clear();
    link = qel_link_info{};
    SetUp();
    // The strip setting occupies a field inside the flags, so it is shifted into place; 0 leaves
    // the field at its default of keeping everything.
    link.flags |= uint64_t(strip) << LINK_STRIP_SHIFT;
    ASSERT_TRUE(add(assemble(strip ? "stabs_s" : "stabs", source)));
    asection *stab = qel_section_named(inputs.back(), ".stab");
    ASSERT_TRUE(stab);
    // When debugging data is kept, the section is marked as merged stabs and the table gains a
    // shared string section. Stripping must leave both undone.
    EXPECT_EQ(stab->link_info_kind == LINK_INFO_STABS, strip == 0);
    EXPECT_EQ(table->stabs.stabstr != nullptr, strip == 0);
  }
}

// The first-definition table is made on demand. An ordinary object leaves it null, and the first
// input flagged as coming from a plugin creates it.
TEST_F(add_fixture, PluginInputsStartTheFirstDefinitionTable) {
  std::string plain = compile("plain", "int plain_def(void) { return 1; }\n");
  ASSERT_TRUE(add(plain));
  EXPECT_EQ(table->first_hash, nullptr);
  qel *f = linktest::open_object(compile("ir", "int ir_def(void) { return 2; }\n"));
  ASSERT_TRUE(f);
  inputs.push_back(f);
  // The flag is set by hand on a normal object, before its symbols are added, so no real plugin is
  // needed.
  f->flags |= FILE_PLUGIN_INPUT;
  ASSERT_TRUE(qel_elf_add_link_symbols(f, &link));
  ASSERT_NE(table->first_hash, nullptr);
  EXPECT_EQ(table->first_hash->count, 0u);  // filled by shared definitions
}

TEST_F(add_fixture, NonElfInputsAreRefused) {
  std::string path = dir.file("text");
  linktest::write_file(path, "not an object\n");
  // Opened without a format check, so the symbol pass itself has to notice that this is not ELF
  // and say so through the error code.
  qel *f = qel_open_read(path.c_str(), nullptr);
  ASSERT_TRUE(f);
  inputs.push_back(f);
  EXPECT_FALSE(qel_elf_add_link_symbols(f, &link));
  EXPECT_EQ(qel_last_error(), QEL_E_WRONG_FORMAT);
}

}  // namespace
