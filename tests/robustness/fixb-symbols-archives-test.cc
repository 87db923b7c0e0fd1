// Symbol tables, versions, archives and input lists through qel-ld: a
// field of an input that clang-19 or ld.lld-19 made is damaged in the
// test, and the link ends with status 1 and one message naming the input
// (never a crash or a hang); and valid links that used to be refused (a
// static program over the Debian C library, a shared input's reference
// met by an AS_NEEDED library of an input list) link as ld.lld-19's do.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qel-ld-outcome.h"
#include "samples.h"
#include "tests/testlib/process.h"

using namespace robustness;

namespace {

const std::string A64_LIB = "/usr/aarch64-linux-gnu/lib";
const std::string ARM_LIB = "/usr/arm-linux-gnueabihf/lib";

// Little-endian ELF64 fields.
struct elf64 {
  bytes &b;
  uint64_t get(size_t at, unsigned width) const {
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= uint64_t(b[at + i]) << (8 * i);
    return v;
  }
  void put(size_t at, unsigned width, uint64_t v) {
    for (unsigned i = 0; i < width; ++i) b[at + i] = uint8_t(v >> (8 * i));
  }
  size_t header(unsigned i) const { return get(0x28, 8) + 64 * i; }
  unsigned count() const { return unsigned(get(0x3c, 2)); }
  uint32_t type(unsigned i) const { return uint32_t(get(header(i) + 4, 4)); }
  uint64_t offset(unsigned i) const { return get(header(i) + 0x18, 8); }
  uint64_t size(unsigned i) const { return get(header(i) + 0x20, 8); }
  unsigned link(unsigned i) const { return unsigned(get(header(i) + 0x28, 4)); }
  unsigned of_type(uint32_t t) const {
    for (unsigned i = 1; i < count(); ++i)
      if (type(i) == t) return i;
    return 0;
  }
  // The index of symbol NAME in the symbol table of type T; -1 if none.
  long symbol(uint32_t t, const std::string &name) const {
    const unsigned table = of_type(t);
    if (!table) return -1;
    const uint64_t strings = offset(link(table));
    for (uint64_t i = 0; i * 24 < size(table); ++i)
      if (reinterpret_cast<const char *>(&b[strings + get(offset(table) + 24 * i, 4)]) == name)
        return long(i);
    return -1;
  }
  size_t symbol_at(uint32_t t, long index) const { return offset(of_type(t)) + 24 * index; }
};

constexpr uint32_t SHT_SYMTAB = 2, SHT_DYNSYM = 11, SHT_GNU_VERSYM = 0x6fffffff;

std::string write_text(const std::string &name, const std::string &text) {
  const std::string path = scratch_dir() + "/" + name;
  write_file(path, bytes(text.begin(), text.end()));
  return path;
}

// Compiles C SOURCE into an object for TARGET.
std::string compile(const std::string &name, const std::string &source, const std::string &flags,
                    const std::string &target = "aarch64-linux-gnu") {
  const std::string src = write_text(name + ".c", source);
  const std::string object = scratch_dir() + "/" + name + ".o";
  int status = 0;
  const std::string log = run("clang-19 --target=" + target + " " + flags + " -c '" + src +
                                  "' -o '" + object + "' 2>&1",
                              &status);
  EXPECT_EQ(status, 0) << log;
  return object;
}

// A shared library of OBJECT made by ld.lld-19.
std::string shared_library(const std::string &name, const std::string &object,
                           const std::string &options = "") {
  const std::string path = scratch_dir() + "/" + name;
  int status = 0;
  const std::string log = run("ld.lld-19 -shared -soname " + name + " " + options + " '" + object +
                                  "' -o '" + path + "' 2>&1",
                              &status);
  EXPECT_EQ(status, 0) << log;
  return path;
}

testlib::process_result link(const std::vector<std::string> &args, const std::string &out) {
  unlink(out.c_str());
  std::vector<std::string> all = args;
  all.insert(all.end(), {"-o", out});
  testlib::process_options options;
  options.timeout_seconds = 60;
  return testlib::run_process(QEL_LD, all, options);
}

// Status 1, one message that names FILE and says WHAT, and no output.
void expect_refused(const testlib::process_result &r, const std::string &out,
                    const std::string &file, const std::string &what) {
  expect_clean_link_outcome(r, 0, out);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(what), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// A reference given a complex-relocation type by damage does not make a
// name another input defines in a section an expression: the definition
// is linked, as the reference linker links it (the relocation was
// evaluated as an expression of the name).
TEST(FixbSymbols, ComplexTypeOnAReferenceIsNotTheSymbolsType) {
  const std::string user = compile("fixb-relc-ref", R"(
extern int _shared_value;
int _start(void) { return _shared_value; }
)",
                                   "-fno-pic -O1");
  // Defined with no type, as assembly code defines it.
  const std::string definer = compile(
      "fixb-relc-def", "__asm__(\".data\\n.globl _shared_value\\n_shared_value: .word 3\");\n",
      "-fno-pic -O1");
  bytes b = read_file(user);
  elf64 e{b};
  const long ref = e.symbol(SHT_SYMTAB, "_shared_value");
  ASSERT_GT(ref, 0);
  const size_t at = e.symbol_at(SHT_SYMTAB, ref);
  e.put(at + 4, 1, (e.get(at + 4, 1) & 0xf0) | 8);  // STT_RELC
  const std::string damaged = scratch_dir() + "/fixb-relc-ref-bad.o";
  write_file(damaged, b);
  const std::string out = scratch_dir() + "/fixb-relc-ref.out";
  const auto r = link({"-static", "-e", "_start", damaged, definer}, out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // A definition of the complex type is an expression, refused naming the
  // file that defines it, not the one that refers to it.
  bytes d2 = read_file(definer);
  elf64 e2{d2};
  const long def = e2.symbol(SHT_SYMTAB, "_shared_value");
  ASSERT_GT(def, 0);
  const size_t dat = e2.symbol_at(SHT_SYMTAB, def);
  e2.put(dat + 4, 1, (e2.get(dat + 4, 1) & 0xf0) | 8);  // STT_RELC
  const std::string complex_definer = scratch_dir() + "/fixb-relc-def-bad.o";
  write_file(complex_definer, d2);
  const auto c = link({"-static", "-e", "_start", user, complex_definer}, out);
  expect_refused(c, out, complex_definer, "unknown operator '_' in complex symbol");
  // Defined on the command line instead.
  const auto d = link({"-static", "-e", "_start", "--defsym", "_shared_value=_start", damaged}, out);
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.err, "");
}

// A definition of a shared input whose version index is 0 (local) is
// refused by file and symbol; the index used to reach before the table.
TEST(FixbVersions, DefinitionWithVersionIndexZero) {
  const std::string object =
      compile("fixb-vlib", "int dso_fn(void) { return 1; }\nint dso_data = 3;\n", "-fPIC -O1");
  const std::string map = write_text("fixb-vlib.map", "DSO_1 { global: dso_fn; dso_data; local: *; };\n");
  const std::string good = shared_library("libfixbv.so", object, "--version-script " + map);
  const std::string main =
      compile("fixb-vmain", "extern int dso_data;\nint _start(void) { return dso_data; }\n",
              "-fPIC -O1");
  for (const char *symbol : {"dso_data", "dso_fn"}) {
    bytes b = read_file(good);
    elf64 e{b};
    const long index = e.symbol(SHT_DYNSYM, symbol);
    const unsigned versym = e.of_type(SHT_GNU_VERSYM);
    ASSERT_TRUE(index > 0 && versym) << symbol;
    for (uint64_t value : {0x8000u, 0u}) {
      e.put(e.offset(versym) + 2 * index, 2, value);
      const std::string damaged = scratch_dir() + "/libfixbv-bad.so";
      write_file(damaged, b);
      const std::string out = scratch_dir() + "/fixb-v.out";
      const auto r = link({"-pie", main, damaged}, out);
      if (value == 0) {
        // A plain local index hides nothing: the definition is left out.
        expect_clean_link_outcome(r, 0, out);
        continue;
      }
      expect_refused(r, out, damaged, std::string(symbol) + ": invalid version 0");
    }
  }
}

// A version script's literal name that no input defines is reported with
// the script's name.
TEST(FixbVersions, UndefinedVersionNamesTheScript) {
  const std::string object = compile("fixb-vs", "int present(void) { return 2; }\n", "-fPIC -O1");
  const std::string map =
      write_text("fixb-vs.map", "V_1 { global: present; absent_name; local: *; };\n");
  const std::string out = scratch_dir() + "/fixb-vs.so";
  const auto r = link({"-shared", "--version-script", map, object}, out);
  expect_refused(r, out, map + ": absent_name: undefined version: V_1", "V_1");
}

// A reference whose damaged name reads as versioned ("name@VERSION") in
// a link without version definitions is reported by the input that
// holds it, not by the output.
TEST(FixbVersions, VersionedNameWithoutVersionsNamesTheInput) {
  const std::string object = compile(
      "fixb-vname", "int ext_fn(void);\nint call_ext(void) { return ext_fn() + 1; }\n", "-fPIC -O1");
  bytes b = read_file(object);
  elf64 e{b};
  const long index = e.symbol(SHT_SYMTAB, "ext_fn");
  ASSERT_GT(index, 0);
  const unsigned symtab = e.of_type(SHT_SYMTAB);
  const size_t name = e.offset(e.link(symtab)) + e.get(e.symbol_at(SHT_SYMTAB, index), 4);
  b[name + 3] = '@';  // "ext@fn"
  const std::string damaged = scratch_dir() + "/fixb-vname-bad.o";
  write_file(damaged, b);
  const std::string out = scratch_dir() + "/fixb-vname.so";
  const auto r = link({"-shared", damaged}, out);
  expect_refused(r, out, damaged, "no symbol version section for versioned symbol `ext@fn'");
}

// A global whose type says it holds a complex relocation expression names
// a local symbol whose section index the file does not have: an error
// naming the input, not a null section.
TEST(FixbSymbols, ComplexSymbolOverLocalInNoSection) {
  const std::string object = compile("fixb-relc", R"(
static int loc_x = 5;
int g __asm__("s5:loc_x") = 1;
int *keep_local(void) { return &loc_x; }
int _start(void) { return *(int *)&g; }
)",
                                     "-fno-pic -O0");
  bytes b = read_file(object);
  elf64 e{b};
  const long global = e.symbol(SHT_SYMTAB, "s5:loc_x"), local = e.symbol(SHT_SYMTAB, "loc_x");
  ASSERT_GT(global, 0);
  ASSERT_GT(local, 0);
  const size_t g = e.symbol_at(SHT_SYMTAB, global), l = e.symbol_at(SHT_SYMTAB, local);
  e.put(g + 4, 1, (e.get(g + 4, 1) & 0xf0) | 9);  // STT_SRELC
  e.put(l + 6, 2, 0x99);                           // a section the file lacks
  const std::string damaged = scratch_dir() + "/fixb-relc-bad.o";
  write_file(damaged, b);
  const std::string out = scratch_dir() + "/fixb-relc.out";
  const auto r = link({"-static", "-e", "_start", damaged}, out);
  expect_refused(r, out, damaged, "complex symbol: loc_x");
}

// An input whose section-name string table index names no string table
// is refused by name (its sections could not be told apart).
TEST(FixbInputs, SectionNameTableIndexRefused) {
  const std::string object = compile("fixb-shstr", "int _start(void) { return 0; }\n", "-O1");
  bytes original = read_file(object);
  const unsigned text = elf64{original}.of_type(1 /* SHT_PROGBITS */);
  ASSERT_NE(text, 0u);
  for (uint64_t index : {uint64_t(0xff01), uint64_t(text)}) {
    bytes b = original;
    elf64 e{b};
    e.put(0x3e, 2, index);
    const std::string damaged = scratch_dir() + "/fixb-shstr-bad.o";
    write_file(damaged, b);
    const std::string out = scratch_dir() + "/fixb-shstr.out";
    const auto r = link({"-static", "-e", "_start", damaged}, out);
    expect_refused(r, out, damaged, "corrupt string table index");
  }
}

// An archive index that names a member for a symbol the member does not
// define: the member is pulled once, and the group search ends with the
// reference undefined instead of pulling it again for ever.
TEST(FixbArchives, MemberThatBreaksTheIndexPromiseIsPulledOnce) {
  const std::string member =
      compile("fixb-liar", "int lying_symbol(void) { return 4; }\nint liar_more(void) { return 5; }\n",
              "-O1");
  const std::string main = compile(
      "fixb-amain", "int lying_symbol(void);\nint _start(void) { return lying_symbol(); }\n", "-O1");
  const std::string archive = scratch_dir() + "/libfixbliar.a";
  unlink(archive.c_str());
  int status = 0;
  const std::string log = run("llvm-ar-19 rcs '" + archive + "' '" + member + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << log;
  // Rename the member's own definition; the index keeps the old name.
  bytes b = read_file(archive);
  const std::string name = "lying_symbol";
  size_t last = std::string::npos;
  for (size_t at = 0; at + name.size() <= b.size(); ++at)
    if (memcmp(&b[at], name.data(), name.size()) == 0) last = at;
  ASSERT_NE(last, std::string::npos);
  b[last] = 'L';
  write_file(archive, b);
  const std::string out = scratch_dir() + "/fixb-liar.out";
  for (bool group : {false, true}) {
    std::vector<std::string> args = {"-static", "-e", "_start", main};
    if (group) args.push_back("--start-group");
    args.push_back(archive);
    if (group) args.push_back("--end-group");
    const auto r = link(args, out);
    expect_refused(r, out, main, "undefined reference to `lying_symbol'");
  }
}

// A shared input's reference met only by an AS_NEEDED library of an input
// list, which another input needs (so the loader brings it): linked, with
// the DT_NEEDED entries ld.lld-19 gives.
TEST(FixbInputs, SharedReferenceMetByLeftOutAsNeededLibrary) {
  const std::string def = shared_library(
      "libfixbdef.so", compile("fixb-def", "int helper_fn(void) { return 6; }\n", "-fPIC -O1"));
  const std::string needs =
      shared_library("libfixbneeds.so",
                     compile("fixb-needs", "int needs_fn(void) { return 7; }\n", "-fPIC -O1"),
                     "'" + def + "'");
  const std::string user = shared_library(
      "libfixbuser.so",
      compile("fixb-user", "int helper_fn(void);\nint user_fn(void) { return helper_fn(); }\n",
              "-fPIC -O1"),
      "--allow-shlib-undefined");
  const std::string list =
      write_text("libfixblist.so", "GROUP ( " + needs + " AS_NEEDED ( " + def + " ) )\n");
  const std::string main = compile(
      "fixb-smain",
      "int user_fn(void);\nint needs_fn(void);\nint _start(void) { return user_fn() + needs_fn(); }\n",
      "-fPIC -O1");
  const std::string out = scratch_dir() + "/fixb-as-needed.out", ref = out + ".ref";
  const auto r = link({"-pie", main, user, list}, out);
  ASSERT_EQ(r.status, 0) << r.err;
  int status = 0;
  const std::string log =
      run("ld.lld-19 -pie '" + main + "' '" + user + "' '" + list + "' -o '" + ref + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << log;
  auto needed = [](const std::string &file) {
    return run("llvm-readelf-19 -d '" + file + "' | grep NEEDED");
  };
  EXPECT_EQ(needed(out), needed(ref));
}

// A static program over the Debian C library (its GOT reached through
// _GLOBAL_OFFSET_TABLE_, hidden weak thread-local references, its own
// headers read through __ehdr_start) runs under QEMU as ld.lld-19's does.
TEST(FixbInputs, StaticProgramWithTheDebianCLibrary) {
  if (access((A64_LIB + "/libc.a").c_str(), R_OK) != 0) GTEST_SKIP() << "no AArch64 libc.a";
  const std::string flags = "--sysroot=/usr/aarch64-linux-gnu -isystem /usr/aarch64-linux-gnu/include -O1";
  const std::string main = compile("fixb-hello", R"(
#include <stdio.h>
#include <stdlib.h>
int main(int argc, char **argv) {
  char *text = malloc(32);
  snprintf(text, 32, "sum %d", argc + 41);
  printf("%s %s\n", text, getenv("FIXB_UNSET") ? "set" : "unset");
  free(text);
  return 3;
}
)",
                                   flags);
  // The compiler-runtime routines the library calls, which the cross
  // tools carry no library for: outline atomics and two quad compares.
  const std::string runtime = compile("fixb-rt", R"(
#define CAS(n, type, order)                                                 \
  type __aarch64_cas##n##_##order(type e, type d, type *p) {                \
    __atomic_compare_exchange_n(p, &e, d, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST); \
    return e;                                                               \
  }
#define RMW(op, fn, n, type, order) \
  type __aarch64_##op##n##_##order(type v, type *p) { return fn(p, v, __ATOMIC_SEQ_CST); }
#define ALL(o) CAS(4, unsigned, o) CAS(8, unsigned long, o)                  \
  RMW(ldadd, __atomic_fetch_add, 4, unsigned, o)                            \
  RMW(ldadd, __atomic_fetch_add, 8, unsigned long, o)                       \
  RMW(ldset, __atomic_fetch_or, 4, unsigned, o)                             \
  RMW(ldclr, __atomic_fetch_and, 4, unsigned, o)                            \
  RMW(swp, __atomic_exchange_n, 4, unsigned, o)                             \
  RMW(swp, __atomic_exchange_n, 8, unsigned long, o)
ALL(relax) ALL(acq) ALL(rel) ALL(acq_rel)
typedef struct { unsigned long lo, hi; } quad;
static int quad_nan(quad q) {
  return ((q.hi >> 48) & 0x7fff) == 0x7fff && ((q.hi & 0xffffffffffffUL) | q.lo);
}
int __unordtf2(long double a, long double b) {
  quad x, y;
  __builtin_memcpy(&x, &a, sizeof x);
  __builtin_memcpy(&y, &b, sizeof y);
  return quad_nan(x) || quad_nan(y);
}
int __letf2(long double a, long double b) {
  quad x, y;
  __builtin_memcpy(&x, &a, sizeof x);
  __builtin_memcpy(&y, &b, sizeof y);
  if (quad_nan(x) || quad_nan(y)) return 1;
  const int sx = x.hi >> 63, sy = y.hi >> 63;
  if (sx != sy) return ((x.hi | y.hi) << 1 | x.lo | y.lo) ? (sx ? -1 : 1) : 0;
  int c = x.hi != y.hi ? (x.hi < y.hi ? -1 : 1) : x.lo != y.lo ? (x.lo < y.lo ? -1 : 1) : 0;
  return sx ? -c : c;
}
int __gcc_personality_v0(void) { return 8; }
void _Unwind_Resume(void *e) { __builtin_trap(); }
)",
                                      "-O1 -mno-outline-atomics -ffreestanding");
  const std::vector<std::string> inputs = {A64_LIB + "/crt1.o", A64_LIB + "/crti.o", main, runtime,
                                           "-L" + A64_LIB, "-lc", A64_LIB + "/crtn.o"};
  const std::string out = scratch_dir() + "/fixb-hello", ref = out + ".ref";
  std::vector<std::string> args = {"-static"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  const auto r = link(args, out);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string command = "ld.lld-19 -static";
  for (const std::string &i : inputs) command += " '" + i + "'";
  int status = 0;
  const std::string log = run(command + " -o '" + ref + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << log;
  int ours = 0, theirs = 0;
  const std::string printed = run("qemu-aarch64 '" + out + "' 2>&1", &ours);
  const std::string expected = run("qemu-aarch64 '" + ref + "' 2>&1", &theirs);
  EXPECT_EQ(printed, "sum 42 unset\n");
  EXPECT_EQ(printed, expected);
  EXPECT_EQ(ours, theirs);
}

}  // namespace
