// Relocations read by the library from files that clang-19, llvm-mc-19 and
// ld.lld-19 build here, against llvm-readelf-19 -r.  Normaliser rules:
// static offsets of executables are made absolute with the section
// address the inspection command prints; llvm-readelf's allocated
// ".rel[a].dyn"/".rel[a].plt" sections form the dynamic group; on the
// generic ELF targets the type names are not compared (their one
// description is "UNKNOWN" by design); llvm-readelf spells ILP32 type 125
// R_AARCH64_P32_TLSDESC_LD32_LO12, the library's name ends in _NC; and
// llvm-readelf names ILP32 types 184 and 185 the other way round
// (R_AARCH64_P32_TLS_DTPREL for 184), the library follows the ABI
// (R_AARCH64_P32_TLS_DTPMOD for 184).
#include <gtest/gtest.h>

#include <cstring>

#include "objfile/aarch64/aarch64-howto.h"
#include "tests/reloc/reloc-fixtures.h"

using namespace reloc_test;

namespace {

const char *const c_program = R"(
extern int ext(int);
extern int ext_data[];
int g = 5;
int *gp = &g;
static const char msg[] = "hello";
const char *mp = msg + 2;
long back = -8;
int *ep = ext_data + 3;
static int helper(int x) { return x * 3; }
int (*hp)(int) = helper;
int f(int x) { return ext(x) + g + msg[x] + helper(x) + ext_data[1]; }
)";

const char *const asm_program = R"(
  .text
  .globl start
start:
  bl ext
  b start
  adrp x0, g
  add x0, x0, :lo12:g
  ldr w1, [x0, :lo12:g]
  movz x2, #:abs_g1:g
  movk x2, #:abs_g0_nc:g
  cbz x0, start
  tbz x0, #3, start
  ldr x3, ext
  .data
  .word g + 4
  .word g - 8
  .hword g
)";

void expect_same(const std::string &path, bool absolute_static,
                 bool compare_types) {
  SCOPED_TRACE(path);
  std::string raw;
  std::vector<listed_reloc> ours = inspect_relocs(path, absolute_static, &raw);
  std::vector<listed_reloc> theirs = readelf_relocs(path);
  ASSERT_FALSE(theirs.empty()) << "no relocations to compare";
  ASSERT_EQ(ours.size(), theirs.size()) << raw;
  for (size_t i = 0; i < ours.size(); i++) {
    listed_reloc a = ours[i], b = theirs[i];
    if (!compare_types) a.type = b.type = "";
    if (b.type == "R_AARCH64_P32_TLSDESC_LD32_LO12") b.type += "_NC";
    if (b.type == "R_AARCH64_P32_TLS_DTPREL")
      b.type = "R_AARCH64_P32_TLS_DTPMOD";
    else if (b.type == "R_AARCH64_P32_TLS_DTPMOD")
      b.type = "R_AARCH64_P32_TLS_DTPREL";
    EXPECT_EQ(to_string(a), to_string(b)) << "entry " << i;
  }
}

struct read_case {
  const char *name;
  const char *source;  // C unless the name ends in ".s"
  const char *target;
  const char *link;  // NULL: the object itself
};

class RelocsMatchReadelf : public testing::TestWithParam<read_case> {};

TEST_P(RelocsMatchReadelf, OffsetTypeSymbolAndAddend) {
  const read_case &c = GetParam();
  std::string log;
  std::string obj = compile(c.name, c.source, c.target, "-O1 -fno-pic", &log);
  ASSERT_FALSE(obj.empty()) << log;
  if (!c.link) {
    expect_same(obj, false, true);
    return;
  }
  std::string stub = compile(std::string(c.name) + "_defs",
                             "int ext(int x) { return x; } int ext_data[8];",
                             c.target, "-O1", &log);
  ASSERT_FALSE(stub.empty()) << log;
  std::string out = link(std::string(c.name) + ".elf", {obj, stub}, c.link, &log);
  ASSERT_FALSE(out.empty()) << log;
  expect_same(out, true, true);
}

INSTANTIATE_TEST_SUITE_P(
    Aarch64, RelocsMatchReadelf,
    testing::Values(
        read_case{"le_c", c_program, "aarch64-none-elf", nullptr},
        read_case{"be_c", c_program, "aarch64_be-none-elf", nullptr},
        read_case{"le_asm.s", asm_program, "aarch64-none-elf", nullptr},
        read_case{"be_asm.s", asm_program, "aarch64_be-none-elf", nullptr},
        read_case{"le_emit", c_program, "aarch64-none-elf",
                  "--emit-relocs -e f -Ttext=0x10000"},
        read_case{"be_emit", c_program, "aarch64_be-none-elf",
                  "--emit-relocs -e f -Ttext=0x10000"}),
    [](const testing::TestParamInfo<read_case> &info) {
      std::string n = info.param.name;
      return n.substr(0, n.find('.'));
    });

// Position-independent code with thread-local and GOT accesses.
TEST(RelocsPic, TlsAndGotRelocationsMatchReadelf) {
  const char *source = R"(
extern __thread int ext_tls;
static __thread int own_tls;
__thread int shared_tls;
extern int ext;
int use(void) { return ext_tls + own_tls + shared_tls + ext; }
int *where(void) { return &ext; }
)";
  for (const char *model : {"global-dynamic", "initial-exec", "local-exec"}) {
    SCOPED_TRACE(model);
    std::string log;
    std::string obj = compile(std::string("tls_") + model, source, "aarch64-linux-gnu",
                              std::string("-O1 -fPIC -ftls-model=") + model, &log);
    ASSERT_FALSE(obj.empty()) << log;
    expect_same(obj, false, true);
  }
}

// ILP32 objects come from llvm-mc-19's ILP32 triple.
TEST(RelocsIlp32, BothByteOrdersMatchReadelf) {
  for (const char *triple : {"aarch64-linux-gnu_ilp32", "aarch64_be-linux-gnu_ilp32"}) {
    std::string log;
    std::string obj = assemble(std::string("ilp32_") + (strstr(triple, "_be") ? "be" : "le"),
                               asm_program, triple, &log);
    ASSERT_FALSE(obj.empty()) << log;
    expect_same(obj, false, true);
  }
}

TEST(RelocsDynamic, SharedObjectDynamicRelocationsMatchReadelf) {
  std::string log;
  std::string obj = compile("pic", c_program, "aarch64-linux-gnu", "-O1 -fPIC", &log);
  ASSERT_FALSE(obj.empty()) << log;
  std::string so = link("pic.so", {obj}, "-shared", &log);
  ASSERT_FALSE(so.empty()) << log;
  std::vector<listed_reloc> ours = inspect_relocs(so, true);
  bool saw_jump_slot = false, saw_relative = false;
  for (const listed_reloc &r : ours) {
    saw_jump_slot |= r.type == "R_AARCH64_JUMP_SLOT";
    saw_relative |= r.type == "R_AARCH64_RELATIVE";
  }
  EXPECT_TRUE(saw_jump_slot && saw_relative);
  expect_same(so, true, true);
}

// Other machines open on the generic ELF targets.
TEST(RelocsGeneric, OtherMachinesMatchReadelf) {
  for (const char *target : {"x86_64-linux-gnu", "i386-linux-gnu",
                             "powerpc64-linux-gnu", "riscv64-linux-gnu"}) {
    std::string log;
    std::string obj = compile(std::string("generic_") + target, c_program, target,
                              "-O1 -fno-pic", &log);
    ASSERT_FALSE(obj.empty()) << log;
    std::string raw;
    inspect_relocs(obj, false, &raw);
    EXPECT_NE(raw.find("target: elf"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("aarch64"), std::string::npos) << raw;
    expect_same(obj, false, false);
  }
}

// Every relocation the descriptions name, written with .reloc, reads back
// with llvm-readelf's type name: the tables cover every type both share.
TEST(RelocsAllTypes, EveryDescribedTypeReadsBackWithItsName) {
  struct instance {
    const char *name;
    const reloc_howto_type *table;
    const char *triple;
  } instances[] = {
      {"all64", elf64_aarch64_howto_table, "aarch64-none-elf"},
      {"all64be", elf64_aarch64_howto_table, "aarch64_be-none-elf"},
      {"all32", elf32_aarch64_howto_table, "aarch64-linux-gnu_ilp32"},
  };
  for (const instance &in : instances) {
    std::string source = "  .text\n";
    unsigned count = 0;
    for (unsigned i = 0; i < AARCH64_HOWTO_ROWS; i++) {
      const reloc_howto_type &h = in.table[i];
      if (!h.name || h.type == 256) continue;  // llvm-mc has no R_AARCH64_NULL
      std::string name = h.name;
      if (name == "R_AARCH64_P32_TLSDESC_LD32_LO12_NC")
        name = "R_AARCH64_P32_TLSDESC_LD32_LO12";
      source += "  .reloc ., " + name + ", sym + " + std::to_string(i) + "\n  .word 0\n";
      count++;
    }
    std::string log;
    std::string obj = assemble(in.name, source, in.triple, &log);
    ASSERT_FALSE(obj.empty()) << log;
    EXPECT_EQ(count, in.table == elf64_aarch64_howto_table ? 109u : 73u);
    expect_same(obj, false, true);
  }
}

}  // namespace
