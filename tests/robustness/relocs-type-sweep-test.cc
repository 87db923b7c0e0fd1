// Every relocation type number through the AArch64 and ARM back ends: one
// entry of a clang-19 object set to each type, linked by qel-ld as
// static, shared, PIE and relocatable links, in code, data, debugging and
// unwind sections.  Whatever the type, a link ends with status 0 and no
// error line, or status 1, a first error line that names the damaged
// file and no output: never an internal error, an assertion report, a
// signal or a sanitizer report.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "objfile/aarch64/aarch64-howto.h"
#include "objfile/arm/elf32-arm.h"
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
int main(void) { return ext_fn(ext_var) + tls_var + *ptr + data; }
void _start(void) { main(); for (;;) ; }
)";
const char *const LIB_SOURCE = R"(
int ext_var = 1;
int ext_fn(int x) { return x * 2 + ext_var; }
void __aeabi_unwind_cpp_pr0(void) {}
void *__tls_get_addr(void *p) { return p; }
)";

struct backend {
  std::string main, lib, so;
};

backend build(const std::string &name, const std::string &triple) {
  const std::string flags = "-fPIC -O1 -g -funwind-tables";
  backend b;
  b.main = compile("sweep-" + name + "-main", MAIN_SOURCE, triple, flags);
  b.lib = compile("sweep-" + name + "-lib", LIB_SOURCE, triple, flags);
  b.so = shared_object("libsweep-" + name + ".so", "'" + b.lib + "'");
  return b;
}

std::vector<std::string> link_args(const std::string &kind, const backend &in,
                                   const std::string &victim, const std::string &out) {
  if (kind == "static") return {"-o", out, "-static", "-e", "_start", victim, in.lib};
  if (kind == "pie") return {"-o", out, "-pie", "-e", "_start", victim, in.so};
  if (kind == "shared") return {"-o", out, "-shared", victim, in.lib};
  // The erratum scans and fixes of each back end.
  if (kind == "errata")
    return {"-o", out, "-static", "-e", "_start", "--fix-cortex-a53-843419",
            "--fix-cortex-a53-835769", victim, in.lib};
  if (kind == "v4bx")
    return {"-o", out, "-static", "-e", "_start", "--fix-v4bx-interworking", victim, in.lib};
  return {"-o", out, "-r", victim, in.lib};
}

// Where the types go: the entry of `section` against `symbol`, in links
// of each kind.
struct place {
  const char *section;
  const char *symbol;
  std::vector<const char *> kinds;
  bool every_number;  // every type number, not only the known ones
};

// Checks one link; false after a failure.
bool clean(const testlib::process_result &r, const std::string &victim, const std::string &out,
           const std::string &what) {
  SCOPED_TRACE(what);
  for (const char *bad : {"assertion fail", "internal error", "Please report", "runtime error",
                          "AddressSanitizer", "LeakSanitizer"})
    EXPECT_EQ(r.err.find(bad), std::string::npos) << r.err;
  robustness::expect_clean_link_outcome(r, 0, out);
  const std::vector<std::string> lines = error_lines(r.err);
  if (r.status == 0) {
    EXPECT_TRUE(lines.empty()) << r.err;
  } else if (r.status == 1 && !lines.empty()) {
    EXPECT_EQ(lines[0].rfind("qel-ld: " + victim, 0), 0u) << r.err;
  }
  return !::testing::Test::HasFailure();
}

void sweep(const std::string &name, const backend &in, const std::vector<place> &places,
           const std::vector<uint64_t> &every, const std::vector<uint64_t> &known) {
  ASSERT_FALSE(in.main.empty() || in.lib.empty() || in.so.empty());
  const std::string dir = robustness::scratch_dir() + "/sweep-" + name;
  robustness::run("mkdir -p '" + dir + "'");
  const bytes original = robustness::read_file(in.main);
  for (const place &p : places) {
    const std::vector<relocation> relocs = relocations(original, p.section);
    const relocation *r = find_relocation(relocs, p.symbol);
    ASSERT_TRUE(r) << p.section << " " << p.symbol;
    const std::vector<uint64_t> &types = p.every_number ? every : known;
    std::vector<std::vector<std::string>> jobs;
    std::vector<std::string> victims, outs, whats;
    for (uint64_t type : types) {
      bytes b = original;
      set_type(b, *r, type);
      const std::string victim = dir + "/" + std::to_string(type) + ".o";
      robustness::write_file(victim, b);
      for (const char *kind : p.kinds) {
        const std::string out = victim + "." + kind + ".out";
        unlink(out.c_str());
        jobs.push_back(link_args(kind, in, victim, out));
        victims.push_back(victim);
        outs.push_back(out);
        whats.push_back(std::string(p.section) + " type " + std::to_string(type) + ", " + kind);
      }
    }
    const std::vector<testlib::process_result> results = run_links(jobs);
    for (size_t i = 0; i < results.size(); ++i) {
      if (!clean(results[i], victims[i], outs[i], whats[i])) return;
      unlink(outs[i].c_str());
    }
    for (uint64_t type : types) unlink((dir + "/" + std::to_string(type) + ".o").c_str());
  }
}

std::vector<uint64_t> numbers(uint64_t last, std::vector<uint64_t> more) {
  for (uint64_t t = 0; t <= last; ++t) more.push_back(t);
  return more;
}

TEST(RelocsTypeSweep, EveryAArch64TypeEndsCleanly) {
  const backend in = build("a64", "aarch64-linux-gnu");
  std::vector<uint64_t> known;
  for (unsigned t = 0; t < AARCH64_TYPE_MAP_SIZE; ++t)
    if (t == 0 || elf64_aarch64_howto_for_type(nullptr, t)) known.push_back(t);
  // Past the table: a few more than it holds, and the far ends.
  const std::vector<uint64_t> every =
      numbers(AARCH64_TYPE_MAP_SIZE + 8, {4381, 0xffff, 0x7fffffff, 0xffffffff});
  sweep("a64", in,
        {{".rela.text", "data", {"static", "shared"}, true},
         {".rela.text", "data", {"errata"}, false},
         {".rela.text", "tls_var", {"static", "shared", "pie"}, false},
         {".rela.text", "ext_fn", {"pie", "r"}, false},
         {".rela.data", "data", {"static", "shared", "pie", "r"}, false},
         {".rela.debug_info", "", {"static", "r"}, false},
         {".rela.eh_frame", "", {"static", "shared"}, false}},
        every, known);
}

TEST(RelocsTypeSweep, EveryArmAndThumbTypeEndsCleanly) {
  std::vector<uint64_t> known;
  for (unsigned t = 0; t < 256; ++t)
    if (const reloc_howto_type *h = elf32_arm_howto_from_type(t); h && h->name) known.push_back(t);
  const std::vector<uint64_t> every = numbers(255, {});
  const backend arm = build("arm", "armv7a-linux-gnueabihf");
  sweep("arm", arm,
        {{".rel.text", "data", {"static", "shared"}, true},
         {".rel.text", "tls_var", {"static", "shared"}, false},
         {".rel.text", "ext_fn", {"pie", "r", "v4bx"}, false},
         {".rel.data", "data", {"static", "shared", "pie"}, false},
         {".rel.ARM.exidx", ".text", {"static", "shared"}, false},
         {".rel.debug_info", "", {"static", "r"}, false}},
        every, known);
  const backend thumb = build("thumb", "thumbv7a-linux-gnueabihf");
  sweep("thumb", thumb,
        {{".rel.text", "ext_fn", {"static", "pie"}, true},
         {".rel.text", "data", {"shared"}, false},
         {".rel.ARM.exidx", ".text", {"pie"}, false}},
        every, known);
}

}  // namespace
