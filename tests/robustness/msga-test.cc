// Damaged link inputs whose messages once named the undamaged input or
// the output: a branch whose destination symbol was moved out of its code
// section (into *ABS*, past the section headers, or into the commons with
// no alignment), a thread-local section that lost SHF_TLS beside one that
// kept it, and a common symbol whose damaged name asks for a version no
// node gives.  Each comes from an object clang-19 compiled, with one field
// changed; the link ends with status 1 and one line naming the damaged
// input, and leaves no output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qel-ld-outcome.h"
#include "samples.h"
#include "tests/testlib/process.h"

using namespace robustness;

namespace {

uint64_t get(const bytes &b, size_t at, unsigned width) {
  uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v |= uint64_t(b[at + i]) << (8 * i);
  return v;
}
void put(bytes &b, size_t at, unsigned width, uint64_t v) {
  for (unsigned i = 0; i < width; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Sections and symbols of a little-endian ELF64 relocatable file.
struct elf64 {
  bytes &b;
  size_t header(unsigned i) const { return size_t(get(b, 0x28, 8)) + 64 * i; }
  unsigned count() const { return unsigned(get(b, 0x3c, 2)); }
  uint32_t type(unsigned i) const { return uint32_t(get(b, header(i) + 4, 4)); }
  size_t flags_at(unsigned i) const { return header(i) + 8; }
  uint64_t offset(unsigned i) const { return get(b, header(i) + 0x18, 8); }
  uint64_t size(unsigned i) const { return get(b, header(i) + 0x20, 8); }
  unsigned link(unsigned i) const { return unsigned(get(b, header(i) + 0x28, 4)); }
  std::string name(unsigned i) const {
    const unsigned names = unsigned(get(b, 0x3e, 2));
    return reinterpret_cast<const char *>(&b[offset(names) + get(b, header(i), 4)]);
  }
  unsigned find(const std::string &wanted) const {
    for (unsigned i = 1; i < count(); ++i)
      if (name(i) == wanted) return i;
    return 0;
  }
  unsigned symtab() const {
    for (unsigned i = 1; i < count(); ++i)
      if (type(i) == 2) return i;
    return 0;
  }
  // The file offset of the symbol named `wanted`, 0 when none.
  size_t symbol(const std::string &wanted) const {
    const unsigned s = symtab();
    if (!s) return 0;
    const size_t strings = size_t(offset(link(s)));
    for (size_t at = size_t(offset(s)) + 24; at < offset(s) + size(s); at += 24)
      if (wanted == reinterpret_cast<const char *>(&b[strings + get(b, at, 4)])) return at;
    return 0;
  }
  size_t symbol_name(const std::string &wanted) const {
    const size_t at = symbol(wanted);
    return at ? size_t(offset(link(symtab())) + get(b, at, 4)) : 0;
  }
};

std::string compile(const std::string &name, const std::string &source,
                    const std::string &flags) {
  const std::string dir = scratch_dir() + "/msga";
  const std::string src = dir + "/" + name + ".c", obj = dir + "/" + name + ".o";
  int status = 0;
  run("mkdir -p '" + dir + "'", &status);
  write_file(src, bytes(source.begin(), source.end()));
  const std::string log =
      run("clang-19 --target=aarch64-none-elf -O1 -ffunction-sections -fdata-sections " + flags +
              " -c '" + src + "' -o '" + obj + "' 2>&1",
          &status);
  EXPECT_EQ(status, 0) << log;
  return obj;
}

std::string damaged_copy(const std::string &input, const std::function<bool(bytes &)> &damage) {
  bytes b = read_file(input);
  EXPECT_TRUE(damage(b)) << input;
  const std::string path = input.substr(0, input.size() - 2) + "-damaged.o";
  write_file(path, b);
  return path;
}

testlib::process_result link(std::vector<std::string> args, const std::string &out) {
  std::remove(out.c_str());
  args.insert(args.begin(), {"-c", "ulimit -f 65536; exec \"$0\" \"$@\"", QEL_LD});
  args.insert(args.end(), {"-o", out});
  testlib::process_options options;
  options.timeout_seconds = 120;
  const testlib::process_result r = testlib::run_process("/bin/sh", args, options);
  expect_clean_link_outcome(r, 0, out);
  return r;
}

// Status 1 and one line that names BAD and holds WANTED, naming none of
// UNWANTED.
void expect_refused(const testlib::process_result &r, const std::string &bad,
                    const std::string &wanted, const std::vector<std::string> &unwanted) {
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.err.rfind("qel-ld: " + bad + ":", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(wanted), std::string::npos) << r.err;
  for (const std::string &u : unwanted)
    EXPECT_EQ(r.err.find(u + ":"), std::string::npos) << u << ": " << r.err;
}

constexpr uint64_t SHF_TLS = 0x400;

}  // namespace

// The caller sits 512 MiB above its callee, so a BTI link needs a stub
// beside the destination; the destination's definition is what is damaged.
TEST(Msga, FarBranchDestinationMovedOutOfItsSection) {
  const std::string caller = compile("caller", R"(
void far_fn(void);
void _start(void) { far_fn(); for (;;) {} }
)",
                                     "-mbranch-protection=bti");
  const std::string callee = compile("callee", "void far_fn(void) {}\n", "-mbranch-protection=bti");
  const std::string out = scratch_dir() + "/msga/far.out";
  const std::vector<std::string> options = {"-static", "-z", "force-bti", "-e", "_start",
                                            "--section-start=.text._start=0x20000000"};
  {
    std::vector<std::string> args = options;
    args.insert(args.end(), {caller, callee});
    ASSERT_EQ(link(args, out).status, 0);
  }
  struct damage_case {
    const char *what;
    std::function<uint64_t(const elf64 &)> shndx;
    const char *wanted;
  };
  const damage_case cases[] = {
      {"absolute", [](const elf64 &) { return 0xfff1; },
       ": `far_fn', the destination of a branch from "},
      {"in the symbol table", [](const elf64 &e) { return e.symtab(); },
       ": `far_fn', the destination of a branch from "},
      {"past the section headers", [](const elf64 &e) { return e.count(); },
       ": invalid section index "},
      // The value, 0, is the alignment of a common symbol.
      {"common", [](const elf64 &) { return 0xfff2; },
       ": common symbol `far_fn' has invalid alignment: 0"},
  };
  for (const damage_case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bad = damaged_copy(callee, [&](bytes &b) {
      elf64 e{b};
      const size_t at = e.symbol("far_fn");
      if (!at || get(b, at + 6, 2) != e.find(".text.far_fn")) return false;
      put(b, at + 6, 2, c.shndx(e));
      return true;
    });
    // Either order of the inputs names the damaged one.
    for (bool damaged_first : {false, true}) {
      std::vector<std::string> args = options;
      if (damaged_first) args.insert(args.end(), {bad, caller});
      else args.insert(args.end(), {caller, bad});
      expect_refused(link(args, out), bad, c.wanted, {caller, out});
    }
  }
}

// Two thread-local sections of one output section, one of which lost
// SHF_TLS: the output section's name says which one is wrong.
TEST(Msga, ThreadLocalSectionThatLostItsFlag) {
  const std::string counter = compile("counter", R"(
__thread int tls_count = 1;
int util_shared(void);
int main(void) { return tls_count + util_shared(); }
)",
                                      "-ftls-model=local-exec");
  const std::string util = compile("util", R"(
__thread int tls_shared = 2;
int util_shared(void) { return tls_shared; }
)",
                                   "-ftls-model=local-exec");
  const std::string out = scratch_dir() + "/msga/tls.out";
  ASSERT_EQ(link({"-static", "-e", "main", counter, util}, out).status, 0);
  const struct {
    const char *what;
    uint64_t flags;
  } cases[] = {{"SHF_TLS cleared", 0x3}, {"garbage flags without SHF_TLS", 0x1d15862d1d372027}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bad = damaged_copy(util, [&](bytes &b) {
      elf64 e{b};
      const unsigned i = e.find(".tdata.tls_shared");
      if (!i || !(get(b, e.flags_at(i), 8) & SHF_TLS)) return false;
      put(b, e.flags_at(i), 8, c.flags);
      return true;
    });
    for (bool damaged_first : {false, true}) {
      const auto r = damaged_first ? link({"-static", "-e", "main", bad, counter}, out)
                                   : link({"-static", "-e", "main", counter, bad}, out);
      expect_refused(r, bad,
                     ": section `.tdata.tls_shared' is not thread-local, unlike the other inputs "
                     "of output section `.tdata'",
                     {counter, out});
    }
  }
}

// A common symbol whose name became versioned: a shared link finds no
// version node for it and names the object that holds the common.
TEST(Msga, CommonSymbolWithADamagedVersionedName) {
  const std::string common = compile("common", R"(
int lonely_comm;
int *where(void) { return &lonely_comm; }
)",
                                     "-fcommon -fPIC");
  const std::string out = scratch_dir() + "/msga/common.so";
  ASSERT_EQ(link({"-shared", common}, out).status, 0);
  const std::string bad = damaged_copy(common, [](bytes &b) {
    elf64 e{b};
    const size_t at = e.symbol("lonely_comm");
    if (!at || get(b, at + 6, 2) != 0xfff2) return false;
    b[e.symbol_name("lonely_comm") + 9] = '@';  // lonely_co@m
    return true;
  });
  expect_refused(link({"-shared", bad}, out), bad,
                 ": version node not found for symbol lonely_co@m", {out});
}
