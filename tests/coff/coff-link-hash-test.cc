// The COFF link table: the global symbols of clang-19 objects and of an
// import library entering a link, checked against llvm-nm-19, and the
// weak-external, section-symbol, common and discarded-COMDAT rules.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "coff-fixtures.h"
#include "objfile/coff/coff-link-hash.h"
#include "objfile/qel-error.h"

namespace {

using coff_test::scratch_file;
using coff_test::shell;

std::vector<std::string> reports;
void capture_report(const char *format, va_list args) {
  char text[512];
  vsnprintf(text, sizeof text, format, args);
  reports.push_back(text);
}

std::vector<std::string> pulled;
bool on_member(qel_link_info *, qel *, const char *name, qel **) {
  pulled.push_back(name);
  return true;
}
void on_multiple(qel_link_info *, qel_link_hash_entry *, qel *, asection *,
                 qel_vma) {}
void on_common(qel_link_info *, qel_link_hash_entry *, qel *, unsigned,
               qel_vma) {}
const qel_link_callback_table callbacks = [] {
  qel_link_callback_table t{};
  t.on_archive_member = on_member;
  t.on_multiple_definition = on_multiple;
  t.on_multiple_common = on_common;
  return t;
}();

// Compiles C for the Windows AArch64 target into the scratch directory.
std::string compile(const std::string &name, const std::string &source,
                    const std::string &extra = "") {
  const std::string c = scratch_file(name + ".c");
  const std::string obj = scratch_file(name + ".obj");
  coff_test::write_file(c, coff_test::bytes(source.begin(), source.end()));
  int status = 0;
  std::string out = shell("clang-19 --target=aarch64-windows-msvc -fcommon " +
                              extra + " -c '" + c + "' -o '" + obj + "' 2>&1",
                          &status);
  EXPECT_EQ(status, 0) << out;
  return obj;
}

// Assembles llvm-mc-19 COFF input.
std::string assemble(const std::string &name, const std::string &source) {
  const std::string s = scratch_file(name + ".s");
  const std::string obj = scratch_file(name + ".obj");
  coff_test::write_file(s, coff_test::bytes(source.begin(), source.end()));
  int status = 0;
  std::string out = shell("llvm-mc-19 -triple=aarch64-windows-msvc -filetype=obj '" +
                              s + "' -o '" + obj + "' 2>&1",
                          &status);
  EXPECT_EQ(status, 0) << out;
  return obj;
}

// The object reader turns every section-class symbol into a static one;
// this reader keeps the class, as a target reading such symbols would, so
// that they reach the link as section symbols.
void keep_section_class(qel *file, const void *external, internal_syment *in) {
  _qel_pe_swap_symbol_in(file, external, in);
  if (static_cast<const unsigned char *>(external)[16] == C_SECT)
    in->storage_class = C_SECT;
}
coff_swap_table section_class_table;
qel_target_vector section_class_target;

void read_section_class(qel *file) {
  section_class_table = *coff_backend(file);
  section_class_table.swap_symbol_in = keep_section_class;
  section_class_target = *file->target;
  section_class_target.format_backend = &section_class_table;
  file->target = &section_class_target;
}

// Clears the section number of the section-class symbol `name` (at most
// 8 characters) of an object, as a symbol naming its section would have.
bool clear_section_number(const std::string &path, const char *name) {
  coff_test::bytes obj = coff_test::read_file(path);
  if (obj.size() < 20) return false;
  const uint32_t table = obj[8] | obj[9] << 8 | obj[10] << 16 | uint32_t(obj[11]) << 24;
  const uint32_t count = obj[12] | obj[13] << 8;
  bool patched = false;
  for (uint32_t i = 0; i < count && table + 18 * (i + 1) <= obj.size(); i++) {
    unsigned char *e = &obj[table + 18 * i];
    if (strncmp(reinterpret_cast<char *>(e), name, 8) == 0 && e[16] == C_SECT) {
      e[12] = e[13] = 0;
      patched = true;
    }
  }
  coff_test::write_file(path, obj);
  return patched;
}

const char *const main_source = R"(
int defined_data = 3;
int common_big[16];
extern int helper(int);
__attribute__((weak)) int fallback(int x) { return x; }
__declspec(dllimport) int imported(int);
int main(void) { return helper(1) + fallback(2) + common_big[3] + imported(4); }
)";

const char *const strong_source = R"(
int fallback(int x) { return x + 1; }
int helper(int x) { return x * 3; }
)";

const char *const comdat_source = R"(
__declspec(selectany) int shared_value = 5;
int use_shared(void) { return shared_value; }
)";

struct coff_link_table_test : testing::Test {
  qel *output = nullptr;
  qel_link_info link{};
  std::vector<qel *> files;
  qel_report_handler saved = nullptr;

  void SetUp() override {
    reports.clear();
    pulled.clear();
    saved = qel_set_report_handler(capture_report);
    output = qel_open_write(scratch_file("link-out.obj").c_str(),
                            "pe-aarch64-little");
    ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
    link.callbacks = &callbacks;
    link.output_file = output;
    link.hash = output->target->new_link_table(output);
    ASSERT_TRUE(link.hash);
  }
  void TearDown() override {
    if (link.hash) link.hash->free_table(output);
    if (output) qel_close_without_writing(output);
    for (qel *f : files) qel_close_file(f);
    qel_set_report_handler(saved);
  }

  qel *open(const std::string &path, qel_format_kind kind = FORMAT_OBJECT) {
    qel *f = qel_open_read(path.c_str(), nullptr);
    EXPECT_TRUE(f);
    if (!f) return nullptr;
    files.push_back(f);
    f->state.linker_input = 1;
    EXPECT_TRUE(qel_identify_format(f, kind)) << path;
    return f;
  }
  bool add(qel *f) { return f->target->add_link_symbols(f, &link); }
  coff_linker_entry *entry(const char *name) {
    return reinterpret_cast<coff_linker_entry *>(
        qel_link_symbol_lookup(link.hash, name, false, false, false));
  }
};

// llvm-nm-19's letter for each global symbol of an object.
std::map<std::string, char> nm_globals(const std::string &path) {
  std::map<std::string, char> out;
  std::istringstream in(shell("llvm-nm-19 '" + path + "'"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 11) continue;
    const char letter = line[9];
    const std::string name = line.substr(11);
    if (letter == 'U' || letter == 'C' || letter == 'W' || letter == 'w' ||
        (letter >= 'A' && letter <= 'Z' && letter != 'I'))
      out[name] = letter;
  }
  return out;
}

bool kind_matches(char letter, unsigned kind) {
  switch (letter) {
    case 'U': return kind == LINK_HASH_UNDEFINED;
    case 'C': return kind == LINK_HASH_COMMON;
    case 'W': case 'w': return kind == LINK_HASH_UNDEFWEAK;
    default: return kind == LINK_HASH_DEFINED;
  }
}

TEST_F(coff_link_table_test, GlobalsOfAnObjectMatchTheSymbolTable) {
  const std::string path = compile("link-main", main_source);
  qel *f = open(path);
  ASSERT_TRUE(f && add(f));
  const auto globals = nm_globals(path);
  ASSERT_GE(globals.size(), 6u);
  for (const auto &[name, letter] : globals) {
    coff_linker_entry *h = entry(name.c_str());
    ASSERT_TRUE(h) << name;
    EXPECT_TRUE(kind_matches(letter, h->root.kind))
        << name << " " << letter << " " << unsigned(h->root.kind);
    EXPECT_EQ(h->output_index, COFF_INDEX_UNWRITTEN) << name;
  }
  // The class, type and aux entries come from the defining symbol, as
  // llvm-readobj-19 prints them.
  for (const auto &block : coff_test::readobj_blocks(path, "--symbols", "Symbol")) {
    const std::string name = block.at("Name");
    coff_linker_entry *h = entry(name.c_str());
    if (!h) continue;
    EXPECT_NE(block.at("StorageClass").find("(0x" + [&] {
      char hex[8];
      snprintf(hex, sizeof hex, "%X", unsigned(h->storage_class));
      return std::string(hex);
    }() + ")"), std::string::npos) << name;
    EXPECT_EQ(std::to_string(h->aux_count), block.at("AuxSymbolCount")) << name;
    const bool function = block.at("ComplexType").find("Function") != std::string::npos;
    EXPECT_EQ(function, (h->type & 0x30) == 0x20) << name;
  }
  // Locals stay out; the entries point back from the file's slots.
  EXPECT_FALSE(entry(".text"));
  EXPECT_FALSE(entry("@feat.00"));
  EXPECT_TRUE(reports.empty());
}

TEST_F(coff_link_table_test, EdgeCases) {
  // A weak external enters as weak undefined, naming its default.
  qel *a = open(compile("link-weak", main_source));
  ASSERT_TRUE(a && add(a));
  coff_linker_entry *weak = entry("fallback");
  ASSERT_TRUE(weak);
  EXPECT_EQ(weak->root.kind, LINK_HASH_UNDEFWEAK);
  EXPECT_EQ(weak->storage_class, C_WEAKEXT);
  EXPECT_EQ(weak->aux_count, 1);
  EXPECT_EQ(weak->aux_file, a);

  // A common asking 64 bytes (alignment 16) is held at power 2.
  coff_linker_entry *common = entry("common_big");
  ASSERT_TRUE(common && common->root.kind == LINK_HASH_COMMON);
  EXPECT_EQ(common->root.u.c.size, 64u);
  ASSERT_TRUE(common->root.u.c.p);
  EXPECT_EQ(common->root.u.c.p->alignment_power, 2u);

  // A later object defining the name replaces the weak entry.
  qel *b = open(compile("link-strong", strong_source));
  ASSERT_TRUE(b && add(b));
  EXPECT_EQ(weak->root.kind, LINK_HASH_DEFINED);
  EXPECT_EQ(weak->storage_class, C_EXT);
  EXPECT_EQ(entry("helper")->root.kind, LINK_HASH_DEFINED);

  // Two section-class symbols of one name: the second is passed over,
  // silently.  A section-class symbol without a section number names its
  // section; the assembler gives it the number, so the test clears it.
  const char *const section_symbol = R"(
  .def .rdata$x
  .scl 104
  .endef
  .section .rdata$x,"dr"
  .byte 1
  .data
  .quad .rdata$x
)";
  std::vector<qel *> pair;
  for (const char *name : {"link-sect1", "link-sect2"}) {
    const std::string path = assemble(name, section_symbol);
    ASSERT_TRUE(clear_section_number(path, ".rdata$x"));
    pair.push_back(open(path));
    ASSERT_TRUE(pair.back());
    read_section_class(pair.back());
  }
  ASSERT_TRUE(add(pair[0]));
  coff_linker_entry *sect = entry(".rdata$x");
  ASSERT_TRUE(sect);
  EXPECT_EQ(sect->root.kind, LINK_HASH_DEFINED);
  EXPECT_TRUE(sect->coff_flags & COFF_LINK_MADE_FROM_SECTION_SYMBOL);
  const asection *first_section = sect->root.u.def.section;
  EXPECT_EQ(first_section->owner, pair[0]);
  ASSERT_TRUE(add(pair[1]));
  EXPECT_EQ(sect->root.u.def.section, first_section);
  EXPECT_TRUE(reports.empty()) << reports.front();
  const coff_file_data *second = coff_data(pair[1]);
  for (uint64_t i = 0; i < second->raw_symbol_count; i++)
    EXPECT_NE(second->link_entries[i], &sect->root) << i;
  EXPECT_TRUE(reports.empty());
}

// The two warnings of adding, each shown by a pair of inputs; the second
// input still enters the link.
TEST_F(coff_link_table_test, WarningsOfConflictingDescriptions) {
  // A data symbol of base type int (4), then a function (derived type 2).
  qel *first = open(assemble("link-type1", R"(
  .data
  .globl clash
  .def clash
  .scl 2
  .type 4
  .endef
clash:
  .word 1
)"));
  qel *second = open(assemble("link-type2", R"(
  .text
  .globl clash
  .def clash
  .scl 2
  .type 32
  .endef
clash:
  ret
)"));
  ASSERT_TRUE(first && second && add(first) && add(second));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("warning: type of symbol `clash' changed from 4 to 32 in"),
            std::string::npos) << reports[0];
  // A type without a base type leaves the base type that was there.
  EXPECT_EQ(entry("clash")->type, 4);

  // A defined global, then a section symbol of the same name.
  reports.clear();
  qel *global = open(assemble("link-plain", R"(
  .data
  .globl sym_x
sym_x:
  .word 1
)"));
  const std::string path = assemble("link-sectsym", R"(
  .def sym_x
  .scl 104
  .endef
  .section sym_x,"dr"
  .byte 1
  .data
  .quad sym_x
)");
  ASSERT_TRUE(clear_section_number(path, "sym_x"));
  qel *section = open(path);
  ASSERT_TRUE(global && section);
  read_section_class(section);
  ASSERT_TRUE(add(global) && add(section));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("warning: symbol `sym_x' is both section and non-section"),
            std::string::npos) << reports[0];
  EXPECT_EQ(entry("sym_x")->root.u.def.section->owner, global);
}

// A COFF input linked into another output's table enters its symbols
// without writing the COFF fields its shorter entries lack.
TEST_F(coff_link_table_test, ObjectEntersAGenericTable) {
  qel *binary = qel_open_write(scratch_file("link-out.bin").c_str(), "binary");
  ASSERT_TRUE(binary && qel_start_format(binary, FORMAT_OBJECT));
  qel_link_info generic{};
  generic.callbacks = &callbacks;
  generic.output_file = binary;
  generic.hash = _qel_generic_new_link_table(binary);
  ASSERT_TRUE(generic.hash);
  qel *f = open(compile("link-generic", main_source));
  ASSERT_TRUE(f && f->target->add_link_symbols(f, &generic));
  auto kind = [&](const char *name) {
    qel_link_hash_entry *h =
        qel_link_symbol_lookup(generic.hash, name, false, false, false);
    return h ? unsigned(h->kind) : 99u;
  };
  EXPECT_EQ(kind("main"), unsigned(LINK_HASH_DEFINED));
  EXPECT_EQ(kind("helper"), unsigned(LINK_HASH_UNDEFINED));
  EXPECT_EQ(kind("fallback"), unsigned(LINK_HASH_UNDEFWEAK));
  EXPECT_EQ(kind("common_big"), unsigned(LINK_HASH_COMMON));
  _qel_generic_link_table_free(binary);
  qel_close_without_writing(binary);
}

TEST_F(coff_link_table_test, DiscardedComdatDefinitionPullsNoMember) {
  const std::string first = compile("link-comdat1", comdat_source);
  const std::string second = compile("link-comdat2", comdat_source);
  const std::string lib = scratch_file("link-comdat.lib");
  int status = 0;
  shell("rm -f '" + lib + "' && llvm-ar-19 rcs '" + lib + "' '" + second + "'",
        &status);
  ASSERT_EQ(status, 0);
  qel *f = open(first);
  ASSERT_TRUE(f);
  // The link dropped this copy of the group.
  asection *data = nullptr;
  for (asection *s = f->sections_first; s; s = s->next)
    if (coff_section_data_of(s) && coff_section_data_of(s)->comdat &&
        std::string(s->name) == ".data")
      data = s;
  ASSERT_TRUE(data);
  data->output_section = QEL_ABS_SECTION;
  ASSERT_TRUE(add(f));
  coff_linker_entry *h = entry("shared_value");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->root.kind, LINK_HASH_UNDEFINED);
  EXPECT_EQ(h->output_index, COFF_INDEX_DISCARDED);
  EXPECT_EQ(entry("use_shared")->root.kind, LINK_HASH_DEFINED);

  qel *archive = open(lib, FORMAT_ARCHIVE);
  ASSERT_TRUE(archive && add(archive));
  EXPECT_TRUE(pulled.empty());
  EXPECT_EQ(h->root.kind, LINK_HASH_UNDEFINED);
}

TEST_F(coff_link_table_test, ImportLibraryMembersDefineTheImports) {
  const std::string def = scratch_file("link-imp.def");
  const std::string text = "LIBRARY imp.dll\nEXPORTS\nimported\nother\n";
  coff_test::write_file(def, coff_test::bytes(text.begin(), text.end()));
  const std::string lib = scratch_file("link-imp.lib");
  int status = 0;
  std::string out = shell("llvm-dlltool-19 -m arm64 -d '" + def + "' -l '" +
                              lib + "' 2>&1",
                          &status);
  ASSERT_EQ(status, 0) << out;

  qel *a = open(compile("link-imports", main_source));
  ASSERT_TRUE(a && add(a));
  ASSERT_EQ(entry("__imp_imported")->root.kind, LINK_HASH_UNDEFINED);
  qel *archive = open(lib, FORMAT_ARCHIVE);
  ASSERT_TRUE(archive && add(archive));
  // The member naming the wanted import comes in, with both of the names
  // llvm-nm-19 lists for it, and pulls the import descriptor after it;
  // the other export stays out.
  ASSERT_FALSE(pulled.empty());
  EXPECT_EQ(pulled[0], "__imp_imported");
  for (const std::string &name : pulled) EXPECT_NE(name, "__imp_other");
  for (const char *name : {"__imp_imported", "imported"}) {
    coff_linker_entry *h = entry(name);
    ASSERT_TRUE(h) << name;
    EXPECT_EQ(h->root.kind, LINK_HASH_DEFINED) << name;
  }
  EXPECT_FALSE(entry("__imp_other"));
  EXPECT_NE(shell("llvm-nm-19 '" + lib + "'").find("T __imp_other"),
            std::string::npos);
}

}  // namespace
