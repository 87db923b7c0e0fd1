// Relocation types an AArch64 or ARM link cannot take where they stand:
// objects built by clang-19 with one relocation entry changed (its type,
// or its addend) are linked by qel-ld as static, PIE, shared, relocatable,
// garbage-collected and bare-metal links.  Each is refused with status 1,
// one line that names the file, the section and offset of the entry and
// its type, and no output; the few that a link can take are linked, with
// the values the relocations ask for.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "qel-ld-outcome.h"
#include "relocs-fixture.h"
#include "samples.h"

using namespace relocs_test;

namespace {

const char *const MAIN_SOURCE = R"(
extern int ext_var;
extern int ext_fn(int);
__thread int tls_var = 5;
int data = 7;
int *ptr = &data;
int (*fptr)(int) = ext_fn;
int main(void) { return ext_fn(ext_var) + tls_var + *ptr + fptr(1) + data; }
void _start(void) { main(); for (;;) ; }
)";
const char *const LIB_SOURCE = R"(
int ext_var = 1;
int ext_fn(int x) { return x * 2 + ext_var; }
void __aeabi_unwind_cpp_pr0(void) {}
void *__tls_get_addr(void *p) { return p; }
)";
const char *const CXX_SOURCE = R"(
struct E { int v; };
int thrower(int x) { if (x) throw E{x}; return 0; }
int catcher(int x) { try { return thrower(x); } catch (const E &e) { return e.v; } }
)";

// The objects of one back end and the links of each kind.
struct inputs {
  std::string main, lib, so;
};

const inputs &inputs_for(const std::string &kind) {
  static std::map<std::string, inputs> made;
  auto it = made.find(kind);
  if (it != made.end()) return it->second;
  inputs in;
  const std::string triple = kind == "a64"     ? "aarch64-linux-gnu"
                             : kind == "bm"    ? "aarch64-none-elf"
                             : kind == "arm"   ? "armv7a-linux-gnueabihf"
                                               : "thumbv7a-linux-gnueabihf";
  const std::string flags =
      kind == "bm" ? "-O1 -g -mbranch-protection=none" : "-fPIC -O1 -g -funwind-tables";
  in.main = compile("relocs-" + kind + "-main", MAIN_SOURCE, triple, flags);
  in.lib = compile("relocs-" + kind + "-lib", LIB_SOURCE, triple, flags);
  if (kind != "bm") in.so = shared_object("librelocs-" + kind + ".so", "'" + in.lib + "'");
  return made[kind] = in;
}

std::string cxx_object(const std::string &triple) {
  const std::string dir = robustness::scratch_dir();
  const std::string src = dir + "/relocs-cxx.cc", obj = dir + "/relocs-cxx-" + triple + ".o";
  robustness::write_file(src, bytes(CXX_SOURCE, CXX_SOURCE + strlen(CXX_SOURCE)));
  int status = 0;
  const std::string log = robustness::run("clang-19 --target=" + triple +
                                              " -fPIC -O1 -c '" + src + "' -o '" + obj + "' 2>&1",
                                          &status);
  EXPECT_EQ(status, 0) << log;
  return obj;
}

// The arguments of one kind of link of `victim` (the damaged main
// object) with the back end's other inputs.
std::vector<std::string> link_args(const std::string &link, const inputs &in,
                                   const std::string &victim, const std::string &out) {
  std::vector<std::string> a = {"-o", out};
  if (link == "static") a.insert(a.end(), {"-static", "-e", "_start", victim, in.lib});
  if (link == "gc")
    a.insert(a.end(), {"--gc-sections", "--emit-relocs", "-static", "-e", "_start", victim, in.lib});
  if (link == "bti") a.insert(a.end(), {"-static", "-e", "_start", "-z", "force-bti", victim, in.lib});
  if (link == "v4bx") a.insert(a.end(), {"-static", "-e", "_start", "--fix-v4bx", victim, in.lib});
  if (link == "pie") a.insert(a.end(), {"-pie", "-e", "_start", victim, in.so});
  if (link == "shared") a.insert(a.end(), {"-shared", victim, in.lib});
  if (link == "shared-alone") a.insert(a.end(), {"-shared", victim});
  if (link == "r") a.insert(a.end(), {"-r", victim, in.lib});
  return a;
}

struct refusal {
  const char *what;
  const char *backend;  // a64, bm (bare-metal AArch64), arm, thumb; cxx- for the C++ object
  const char *link;
  const char *section;  // the relocation section
  const char *symbol;   // the entry's symbol ("" for the first entry)
  unsigned nth;         // which entry against that symbol
  uint64_t type;        // the entry's new type
  int64_t addend;       // a new addend when not 0 (ELF64)
  const char *where;    // after the file name: "(.text+"
  const char *message;  // in the same line
};

const refusal refusals[] = {
    // Types the back end does not know, in every kind of link and section.
    {"unknown type in code", "a64", "static", ".rela.text", "data", 0, 0x111d, 0, "(.text+",
     "): unrecognized relocation type 0x111d"},
    {"unknown type in data, shared", "a64", "shared", ".rela.data", "data", 0, 255, 0,
     "(.data+", "): unrecognized relocation type 0xff"},
    {"unknown type in debugging information, -r", "a64", "r", ".rela.debug_info", "", 0, 0x409,
     0, "(.debug_info+", "): unrecognized relocation type 0x409"},
    {"unknown type, --gc-sections", "a64", "gc", ".rela.text", "ext_fn", 0, 4381, 0, "(.text+",
     "): unrecognized relocation type 0x111d"},
    {"unknown type, bare metal", "bm", "static", ".rela.text", "", 0, 0x7fffffff, 0, "(.text+",
     "): unrecognized relocation type 0x7fffffff"},
    {"unknown ARM type", "arm", "static", ".rel.text", "", 0, 200, 0, "(.text+",
     "): unrecognized relocation type 0xc8"},
    {"unknown Thumb type, -r", "thumb", "r", ".rel.text", "", 0, 150, 0, "(.text+",
     "): unrecognized relocation type 0x96"},
    {"empty row of the ARM table", "arm", "pie", ".rel.data", "data", 0, 99, 0, "(.data+",
     "): unrecognized relocation type 0x63"},
    // Known types out of place: dynamic-only types in input sections.
    {"GLOB_DAT in data, PIE", "a64", "pie", ".rela.data", "data", 0, 1025, 0, "(.data+",
     "): R_AARCH64_GLOB_DAT is a dynamic relocation, not one of an input section"},
    {"TLS_TPREL64 in code, static", "a64", "static", ".rela.text", "tls_var", 0, 1030, 0,
     "(.text+", "): R_AARCH64_TLS_TPREL64 is a dynamic relocation"},
    {"TLS_DTPREL64 in an allocated section", "a64", "static", ".rela.data", "data", 0, 1029, 0,
     "(.data+", "): R_AARCH64_TLS_DTPREL64 cannot be used in an allocated section"},
    {"ARM GLOB_DAT in data", "arm", "static", ".rel.data", "data", 0, 21, 0, "(.data+",
     "): R_ARM_GLOB_DAT is a dynamic relocation"},
    {"ARM type without a computation", "arm", "shared", ".rel.data", "data", 0, 9, 0,
     "(.data+", "): relocation R_ARM_SBREL32 is not supported"},
    // GOT and TLS accesses where no pass gives them GOT words.
    {"GOT access in debugging information", "a64", "static", ".rela.debug_info", "", 0, 311, 0,
     "(.debug_info+", "): R_AARCH64_ADR_GOT_PAGE cannot be used in a non-allocated section"},
    {"ARM GOT access in debugging information", "arm", "static", ".rel.debug_info", "", 0, 96,
     0, "(.debug_info+", "): R_ARM_GOT_PREL cannot be used in a non-allocated section"},
    {"FDPIC TLS type, static", "arm", "static", ".rel.text", "tls_var", 0, 166, 0, "(.text+",
     "): relocation R_ARM_TLS_LDM32_FDPIC is valid only in FDPIC links"},
    {"FDPIC TLS type, Thumb PIE", "thumb", "pie", ".rel.text", "tls_var", 0, 167, 0, "(.text+",
     "): relocation R_ARM_TLS_IE32_FDPIC is valid only in FDPIC links"},
    // TLS relocations against variables, and the reverse.
    {"TLS descriptor of a variable, shared", "a64", "shared", ".rela.text", "data", 0, 562, 0,
     "(.text+", "): R_AARCH64_TLSDESC_ADR_PAGE21 used with non-TLS symbol data"},
    {"GOT access to a TLS variable, PIE", "a64", "pie", ".rela.text", "tls_var", 0, 311, 0,
     "(.text+", "): R_AARCH64_ADR_GOT_PAGE used with TLS symbol tls_var"},
    {"one GOT word for both kinds of an undefined symbol", "a64", "shared-alone", ".rela.text",
     "ext_var", 1, 542, 0, "(.text+",
     "): R_AARCH64_TLSIE_LD64_GOTTPREL_LO12_NC used with symbol ext_var, which other "
     "relocations use as a non-TLS symbol"},
    {"ARM TLS access to a variable, PIE", "arm", "pie", ".rel.data", "data", 0, 107, 0,
     "(.data+", "): R_ARM_TLS_IE32 used with non-TLS symbol data"},
    {"ARM TLS access to a type description in an unwind table", "cxx-arm", "shared",
     ".rel.ARM.extab", "_ZTI1E", 0, 107, 0, "(.ARM.extab+",
     "): R_ARM_TLS_IE32 used with non-TLS symbol _ZTI1E"},
    // Branches outside code.
    {"ARM BLX in an exception index, shared", "arm", "shared", ".rel.ARM.exidx", ".text", 0, 15,
     0, "(.ARM.exidx+", "): branch relocation R_ARM_XPC25 in a section that holds no code"},
    {"Thumb call in data", "thumb", "static", ".rel.data", "data", 0, 10, 0, "(.data+",
     "): branch relocation R_ARM_THM_CALL in a section that holds no code"},
    // An ARMv4 BX mark on another instruction.
    {"V4BX on a call", "arm", "v4bx", ".rel.text", "ext_fn", 0, 40, 0, ":(.text+",
     "): dangerous relocation: R_ARM_V4BX marks the instruction"},
    // A far branch whose BTI stub cannot reach its destination.
    {"BTI stub out of reach", "bm", "bti", ".rela.text", "ext_fn", 0, 283,
     int64_t(0x4000000000000), "(.text+", "): the stub __ext_fn_veneer cannot reach its destination"},
};

TEST(RelocsRefusal, EachRefusalIsOneLineNamingTheRelocation) {
  const std::string dir = robustness::scratch_dir();
  std::map<std::string, std::string> cxx;
  int round = 0;
  for (const refusal &c : refusals) {
    SCOPED_TRACE(c.what);
    const std::string backend = c.backend;
    const bool is_cxx = backend.rfind("cxx-", 0) == 0;
    const std::string kind = is_cxx ? backend.substr(4) : backend;
    const inputs &in = inputs_for(kind);
    std::string source = in.main;
    if (is_cxx) {
      if (!cxx.count(kind)) cxx[kind] = cxx_object(kind == "arm" ? "armv7a-linux-gnueabihf"
                                                                 : "aarch64-linux-gnu");
      source = cxx[kind];
    }
    ASSERT_FALSE(source.empty());
    bytes b = robustness::read_file(source);
    const std::vector<relocation> relocs = relocations(b, c.section);
    const relocation *r = nullptr;
    unsigned seen = 0;
    for (const relocation &e : relocs)
      if ((!*c.symbol || e.symbol_name == c.symbol) && seen++ == c.nth) {
        r = &e;
        break;
      }
    if (!r) {
      ADD_FAILURE() << c.section << " has no entry for " << c.symbol;
      continue;
    }
    set_type(b, *r, c.type);
    if (c.addend) set_addend(b, *r, c.addend);
    const std::string victim = dir + "/relocs-refused-" + std::to_string(round) + ".o";
    const std::string out = victim + ".out";
    robustness::write_file(victim, b);
    unlink(out.c_str());
    const testlib::process_result res =
        testlib::run_process(QEL_LD, link_args(c.link, in, victim, out));
    robustness::expect_clean_link_outcome(res, round++, out);
    EXPECT_EQ(res.status, 1) << res.err;
    const std::vector<std::string> lines = error_lines(res.err);
    EXPECT_EQ(lines.size(), 1u) << res.err;
    if (lines.empty()) continue;
    EXPECT_EQ(lines[0].rfind("qel-ld: " + victim + c.where, 0), 0u) << res.err;
    EXPECT_NE(lines[0].find(c.message), std::string::npos) << res.err;
  }
}

// RELA entries in an ARM input, whose link keeps addends in the contents:
// refused by section, in relocatable links and those that keep
// relocations too.
TEST(RelocsRefusal, ArmRelaRelocationsAreRefusedBySection) {
  const std::string dir = robustness::scratch_dir();
  const inputs &in = inputs_for("arm");
  bytes b = robustness::read_file(in.main);
  const std::vector<section_header> all = sections(b);
  size_t header = 0;
  const uint64_t shoff = get(b, 0x20, 4);
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].name == ".rel.ARM.exidx") header = shoff + 40 * i;
  ASSERT_NE(header, 0u);
  put(b, header + 4, 4, 4);      // SHT_RELA
  put(b, header + 0x24, 4, 12);  // RELA entries
  put(b, header + 0x14, 4, get(b, header + 0x14, 4) / 12 * 12);  // whole ones
  const std::string victim = dir + "/relocs-rela-exidx.o";
  robustness::write_file(victim, b);
  int round = 0;
  for (const std::vector<std::string> &options :
       {std::vector<std::string>{"-r"}, {"--emit-relocs", "-static", "-e", "_start"},
        {"-shared"}}) {
    const std::string out = victim + ".out";
    unlink(out.c_str());
    std::vector<std::string> args = {"-o", out};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {victim, in.lib});
    const testlib::process_result r = testlib::run_process(QEL_LD, args);
    robustness::expect_clean_link_outcome(r, round++, out);
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> lines = error_lines(r.err);
    EXPECT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("qel-ld: " + victim +
                              "(.ARM.exidx): RELA relocations, which a link of REL relocations "
                              "cannot take",
                          0),
              0u)
        << r.err;
  }
}

// A local symbol moved to a section the output leaves out (a damaged
// section index): its relocation is unresolvable, one line, and no
// assertion report before it.
TEST(RelocsRefusal, LocalSymbolOfALeftOutSectionIsUnresolvable) {
  const std::string dir = robustness::scratch_dir();
  const inputs &in = inputs_for("a64");
  bytes b = robustness::read_file(in.main);
  const std::vector<section_header> all = sections(b);
  const relocation *r = nullptr;
  const std::vector<relocation> relocs = relocations(b, ".rela.debug_info");
  r = find_relocation(relocs, ".debug_abbrev");
  ASSERT_TRUE(r);
  const section_header *symtab = section_named(all, ".symtab");
  unsigned stack = 0;
  for (unsigned i = 0; i < all.size(); ++i)
    if (all[i].name == ".note.GNU-stack") stack = i;
  ASSERT_TRUE(symtab && stack);
  put(b, symtab->offset + 24 * r->symbol + 6, 2, stack);
  const std::string victim = dir + "/relocs-left-out.o";
  const std::string out = victim + ".out";
  robustness::write_file(victim, b);
  unlink(out.c_str());
  const testlib::process_result res = testlib::run_process(
      QEL_LD, {"-o", out, "-static", "-e", "_start", victim, in.lib});
  robustness::expect_clean_link_outcome(res, 0, out);
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err, "qel-ld: " + victim +
                         "(.debug_info+0x8): unresolvable R_AARCH64_ABS32 relocation against "
                         "symbol `.note.GNU-stack'\n");
}

// A far branch in an input section named like the secure-gateway veneers'
// section: its stub cannot be made there, which the link reports by file
// and section (the library no longer ends the program itself).
TEST(RelocsRefusal, FarBranchInASecureGatewaySectionNamesItsFile) {
  const std::string dir = robustness::scratch_dir();
  const std::string obj =
      compile("relocs-sgstubs.s",
              ".syntax unified\n.arm\n.section .gnu.sgstubs,\"ax\",%progbits\n.globl _start\n"
              "_start: bl far\n.section .text.far,\"ax\",%progbits\n.type far,%function\n"
              "far: bx lr\n",
              "armv7a-none-eabi", "");
  ASSERT_FALSE(obj.empty());
  const std::string out = dir + "/relocs-sgstubs.out";
  unlink(out.c_str());
  const testlib::process_result r = testlib::run_process(
      QEL_LD, {"-o", out, "-static", "-e", "_start", "--section-start=.text.far=0x8000000", obj});
  robustness::expect_clean_link_outcome(r, 0, out);
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> lines = error_lines(r.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("qel-ld: " + obj + "(.gnu.sgstubs): CMSE stub too far", 0), 0u)
      << r.err;
}

}  // namespace

namespace {

const char *const GOT_RELATIVE_SOURCE = R"(
  .syntax unified
  .arm
  .text
  .globl _start
  .type _start, %function
_start:
  ldr r0, 1f
  bx lr
1:
  .word value(GOTOFF)
  .data
  .globl value
value:
  .word 7
)";

// An erratum 843419 sequence: an ADRP in one of the last two words of a
// page, a load, and a load through the ADRP's register.
const char *const ERRATUM_SOURCE = R"(
  .text
  .globl _start
_start:
  .balign 4096
  .space 4088
  adrp x0, value
  ldr x1, [x2]
  ldr x3, [x0, :lo12:value]
  ret
  .data
  .globl value
  .balign 8
value:
  .xword 5
)";

struct linked {
  bytes image;
  std::vector<section_header> sections;
};

// Links `args` into `out` and reads the output; empty after a test
// failure.
linked link_and_read(std::vector<std::string> args, const std::string &out) {
  unlink(out.c_str());
  args.insert(args.begin(), {"-o", out});
  const testlib::process_result r = testlib::run_process(QEL_LD, args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(error_lines(r.err).empty()) << r.err;
  if (r.status != 0) return {};
  linked l;
  l.image = robustness::read_file(out);
  l.sections = sections(l.image);
  return l;
}

// GOT-relative words of a static ARM link whose GOT has no entries: the
// offset from the GOT's origin (the header in .got.plt, where
// _GLOBAL_OFFSET_TABLE_ is), not a null output section.
TEST(RelocsRefusal, GotRelativeWordsOfAStaticArmLinkWithoutGotEntries) {
  const std::string dir = robustness::scratch_dir();
  const std::string obj = compile("relocs-gotoff.s", GOT_RELATIVE_SOURCE, "armv7a-none-eabi", "");
  ASSERT_FALSE(obj.empty());
  const linked l = link_and_read({"-static", "-e", "_start", obj}, dir + "/relocs-gotoff.out");
  ASSERT_FALSE(l.image.empty());
  const section_header *text = section_named(l.sections, ".text");
  const section_header *origin = section_named(l.sections, ".got.plt");
  ASSERT_TRUE(text && origin);
  EXPECT_EQ(symbol_value(l.image, "_GLOBAL_OFFSET_TABLE_"), origin->address);
  const uint64_t start = symbol_value(l.image, "_start");
  EXPECT_EQ(word_at(l.image, *text, start + 8),
            uint32_t(symbol_value(l.image, "value") - origin->address));

  // R_ARM_GOTPC in an exception-index table (a damaged PREL31): the
  // distance to the GOT from the place.
  const inputs &in = inputs_for("arm");
  bytes b = robustness::read_file(in.main);
  const std::vector<relocation> relocs = relocations(b, ".rel.ARM.exidx");
  const relocation *r = find_relocation(relocs, ".text");
  ASSERT_TRUE(r);
  set_type(b, *r, 25);  // R_ARM_GOTPC
  const std::string victim = dir + "/relocs-gotpc.o";
  robustness::write_file(victim, b);
  const linked g = link_and_read({"-static", "-e", "_start", victim, in.lib},
                                 dir + "/relocs-gotpc.out");
  ASSERT_FALSE(g.image.empty());
  const section_header *exidx = section_named(g.sections, ".ARM.exidx");
  const section_header *got = section_named(g.sections, ".got");
  ASSERT_TRUE(exidx && got);
  // The object's table starts the output's (the library's follows).
  EXPECT_EQ(word_at(g.image, *exidx, exidx->address + r->offset),
            uint32_t(got->address - (exidx->address + r->offset)));
}

// An erratum 843419 site whose ADRP a relocation of another type rewrote:
// the sequence is gone, and the link writes what the relocation asks for
// instead of ending in an internal error.
TEST(RelocsRefusal, ErratumSiteWhoseAdrpARelocationRewroteIsLeftAlone) {
  const std::string dir = robustness::scratch_dir();
  const std::string obj = compile("relocs-843419.s", ERRATUM_SOURCE, "aarch64-none-elf", "");
  ASSERT_FALSE(obj.empty());
  bytes b = robustness::read_file(obj);
  const std::vector<relocation> relocs = relocations(b, ".rela.text");
  ASSERT_EQ(relocs.size(), 2u);
  ASSERT_EQ(relocs[0].type, 275u);  // R_AARCH64_ADR_PREL_PG_HI21 of the ADRP
  set_type(b, relocs[0], 258);      // R_AARCH64_ABS32
  const std::string victim = dir + "/relocs-843419-abs32.o";
  robustness::write_file(victim, b);
  const linked l = link_and_read({"-static", "-e", "_start", "--fix-cortex-a53-843419", victim},
                                 dir + "/relocs-843419.out");
  ASSERT_FALSE(l.image.empty());
  const section_header *text = section_named(l.sections, ".text");
  ASSERT_TRUE(text);
  EXPECT_EQ(word_at(l.image, *text, symbol_value(l.image, "_start") + relocs[0].offset),
            uint32_t(symbol_value(l.image, "value")));
}

}  // namespace
