// Nearest-line answers of `qel-inspect --lines` against
// `llvm-symbolizer-19 --inlining --functions=linkage` for every instruction
// address of clang-built programs, across DWARF versions, 64-bit DWARF,
// optimisation levels and function sections.
//
// Normaliser (the one place where the two outputs may differ by design):
//  - llvm-symbolizer prints FILE:LINE:COLUMN; the column is dropped, the
//    reader answers no columns.
// Everything else (function names, file paths, lines, discriminators and
// every inlined frame) must be the same.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "objfile/qel.h"
#include "tests/debug/debug-fixture.h"
#include "tests/testlib/scratch.h"

namespace {

// Besides templates and static helpers (which carry linkage names), the
// C++ unit inlines functions that have only a plain name: a C function
// from a header and the static initialiser's __cxx_global_var_init. Their
// frames must take their own names, not the covering symbol's.
const char kProgram[] = R"(
#include "util.h"
#include "digits.h"
static volatile int seed = 5;
int scaled = seed * 7 + 1;
volatile const char *digits_text = "123";
namespace ns {
template <typename T> struct box {
  T v;
  __attribute__((noinline)) T get() const { return v + 1; }
  T twice() const { return get() * 2; }
};
}
static inline int clampi(int x, int lo, int hi) {
  return x < lo ? lo : x > hi ? hi : x;
}
static int table[64];
__attribute__((noinline)) int work(int n) {
  int s = 0;
  for (int i = 0; i < n; i++) {
    s += clampi(table[i & 63] * i, -100, 100);
    if (i % 3 == 0) s ^= util_mix(s, i);
  }
  return s;
}
int main() {
  ns::box<int> b{3};
  ns::box<long> c{4};
  int r = work(b.twice()) + (int)c.twice();
  r += parse_digits((const char *)digits_text) + scaled;
  return r & 0x7f;
}
)";

const char kUtilHeader[] = R"(
static inline int util_mix(int a, int b) {
  int r = a;
  for (int k = 0; k < (b & 3); k++) r = r * 31 + b;
  return r;
}
int util_count(const char *s);
)";

// A C function as a C library header defines it for C++: C linkage, so
// its debug entry has a name but no linkage name.
const char kDigitsHeader[] = R"(
#ifdef __cplusplus
extern "C" {
#endif
inline int parse_digits(const char *s) {
  int n = 0;
  while (*s >= '0' && *s <= '9') n = n * 10 + (*s++ - '0');
  return n;
}
#ifdef __cplusplus
}
#endif
)";

const char kUtil[] = R"(
#include "util.h"
int util_count(const char *s) {
  int n = 0;
  while (*s++) n += util_mix(n, 1);
  return n;
}
)";

const char kStart[] = R"(
int main(void);
int util_count(const char *);
void _start(void) { main(); util_count("abc"); for (;;) {} }
)";

std::vector<std::string> blocks(const std::string &text) {
  std::vector<std::string> out;
  std::string current, line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (line.empty()) {
      if (!current.empty()) out.push_back(current);
      current.clear();
    } else {
      current += line + "\n";
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

std::string normalise_symbolizer(const std::string &block) {
  static const std::regex location(R"(^(.*):(\d+):\d+( \(discriminator \d+\))?$)");
  std::string out, line;
  std::istringstream in(block);
  while (std::getline(in, line)) out += std::regex_replace(line, location, "$1:$2$3") + "\n";
  return out;
}

struct variant {
  const char *name;
  const char *flags;
  const char *link = "";  // more ld.lld-19 options
  // Split the debug information into prog.debug, named by a debug link
  // of the stripped program.
  bool split = false;
};

// True when the library hands out the debug sections of `path`
// decompressed (a compressed section read raw starts with its
// compression header, type 1 or 2, never a unit length that small).
bool reads_debug_decompressed(const std::string &path) {
  qel *file = qel_open_read(path.c_str(), nullptr);
  bool plain = false;
  if (file) file->flags |= FILE_DECOMPRESS_DEBUG;
  if (file && qel_identify_format(file, FORMAT_OBJECT)) {
    asection *info = qel_section_named(file, ".debug_info");
    qel_byte *bytes = nullptr;
    if (info && qel_read_whole_section(file, info, &bytes) && bytes) {
      uint32_t first = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24;
      plain = first != 1 && first != 2;
    }
    free(bytes);
  }
  if (file) qel_close_file(file);
  return plain;
}

struct agreement {
  size_t addresses = 0, agree = 0, inlined = 0;
  std::set<std::string> inlined_names;  // innermost frames of inlined answers
  std::string differences;  // the first few, both sides
};

// Every instruction address of `exe` through qel-inspect --lines and
// llvm-symbolizer-19.
agreement compare_with_symbolizer(const testlib::scratch_dir &dir, const std::string &exe) {
  agreement r;
  std::vector<uint64_t> addresses = debug_test::text_addresses(exe);
  std::string list = dir.file("addresses");
  debug_test::write_addresses(list, addresses);

  debug_test::shell_result ours = debug_test::shell(
      std::string(QEL_INSPECT) + " --lines '" + exe + "' < '" + list + "'");
  EXPECT_EQ(ours.status, 0) << ours.out;
  debug_test::shell_result theirs = debug_test::shell(
      "llvm-symbolizer-19 --inlining --functions=linkage --no-demangle -e '" +
      exe + "' < '" + list + "'");
  EXPECT_EQ(theirs.status, 0);
  std::vector<std::string> a = blocks(ours.out), b = blocks(theirs.out);
  r.addresses = addresses.size();
  if (a.size() != addresses.size() || b.size() != addresses.size()) {
    r.differences = "answer counts differ:\n" + ours.out;
    return r;
  }
  for (size_t i = 0; i < addresses.size(); i++) {
    std::string mine = a[i].substr(a[i].find('\n') + 1);  // drop the address
    std::string reference = normalise_symbolizer(b[i]);
    if (std::count(reference.begin(), reference.end(), '\n') > 2) {
      r.inlined++;
      r.inlined_names.insert(reference.substr(0, reference.find('\n')));
    }
    if (mine == reference)
      r.agree++;
    else if (r.differences.size() < 2000)
      r.differences += a[i] + "--- llvm-symbolizer-19:\n" + reference + "\n";
  }
  return r;
}

void PrintTo(const variant &v, std::ostream *os) { *os << v.name; }

class LinesAgainstSymbolizer : public ::testing::TestWithParam<variant> {};

TEST_P(LinesAgainstSymbolizer, EveryInstructionAddressAgrees) {
  if (!debug_test::have_llvm_tools()) GTEST_SKIP() << "LLVM tools missing";
  testlib::scratch_dir dir("debug-lines-");
  ASSERT_FALSE(dir.path().empty());
  debug_test::write_text(dir.file("prog.cc"), kProgram);
  debug_test::write_text(dir.file("util.h"), kUtilHeader);
  debug_test::write_text(dir.file("digits.h"), kDigitsHeader);
  debug_test::write_text(dir.file("util.c"), kUtil);
  debug_test::write_text(dir.file("start.c"), kStart);
  std::string flags = GetParam().flags;
  std::string exe = dir.file("prog");
  std::string cc = "cd '" + dir.path() + "' && clang-19 --target=aarch64-none-elf " + flags;
  ASSERT_EQ(debug_test::shell(cc + " -c prog.cc -o prog.o && " + cc +
                              " -c util.c -o util.o && " + cc +
                              " -c start.c -o start.o && ld.lld-19 -e _start " +
                              GetParam().link + " prog.o util.o start.o -o prog")
                .status,
            0);
  if (*GetParam().link) {
    ASSERT_TRUE(reads_debug_decompressed(exe)) << "compressed debug sections read raw";
  }
  if (GetParam().split) {
    ASSERT_EQ(debug_test::shell("cd '" + dir.path() +
                                "' && llvm-objcopy-19 --only-keep-debug prog prog.debug && "
                                "llvm-objcopy-19 --strip-debug --add-gnu-debuglink=prog.debug "
                                "prog")
                  .status,
              0);
    debug_test::answer first = debug_test::lookup(exe, debug_test::text_addresses(exe).at(0));
    ASSERT_FALSE(first.frames.empty() || first.frames[0].line == 0)
        << "the debug link to prog.debug is not followed";
  }
  agreement r = compare_with_symbolizer(dir, exe);
  std::cout << GetParam().name << ": " << r.agree << "/" << r.addresses
            << " addresses agree, " << r.inlined << " with inlined frames\n";
  EXPECT_GT(r.addresses, 50u);
  EXPECT_EQ(r.agree, r.addresses) << r.differences;
  if (std::string(GetParam().flags).find("-O2") != std::string::npos) {
    EXPECT_GT(r.inlined, 0u) << "the program should show inlined frames";
    for (const char *name : {"parse_digits", "__cxx_global_var_init"})
      EXPECT_TRUE(r.inlined_names.count(name)) << name << " should be an inlined frame";
  }
}

// A relocatable object: its debug sections still carry relocations (with
// RELA the stored fields are zero, so names and addresses are right only
// when the relocations are applied), and every answer goes through the
// relocated contents.
constexpr const char *kObjectSource = R"(static inline int sq(int x) { return x * x; }
static int helper(int v) { return sq(v) + 1; }
int g(int a) { int s = 0; for (int i = 0; i < a; i++) s += helper(i); return s; }
int h(int b) { return g(b) + sq(b); }
int k(int c) { return h(c) * 3; }
)";

TEST(LinesAgainstSymbolizerObject, RelocatableObjectAgrees) {
  if (!debug_test::have_llvm_tools()) GTEST_SKIP() << "LLVM tools missing";
  for (const char *flags : {"-O0 -g", "-O2 -g", "-O2 -gdwarf-4"}) {
    testlib::scratch_dir dir("debug-object-");
    ASSERT_FALSE(dir.path().empty());
    debug_test::write_text(dir.file("obj.c"), kObjectSource);
    ASSERT_EQ(debug_test::shell("cd '" + dir.path() + "' && clang-19 --target=aarch64-none-elf " +
                                flags + " -c obj.c -o obj.o")
                  .status,
              0);
    agreement r = compare_with_symbolizer(dir, dir.file("obj.o"));
    std::cout << "object " << flags << ": " << r.agree << "/" << r.addresses
              << " addresses agree, " << r.inlined << " with inlined frames\n";
    EXPECT_GT(r.addresses, 10u);
    EXPECT_EQ(r.agree, r.addresses) << flags << "\n" << r.differences;
    if (std::string(flags).find("-O2") != std::string::npos) {
      EXPECT_GT(r.inlined, 0u);
    }
  }
}

// More units than a trie leaf holds, each with inlined code: the unit
// search must still find every one.
TEST(LinesAgainstSymbolizerManyUnits, EveryInstructionAddressAgrees) {
  if (!debug_test::have_llvm_tools()) GTEST_SKIP() << "LLVM tools missing";
  testlib::scratch_dir dir("debug-units-");
  std::string objects, start = "void _start(void) {\n";
  for (int i = 0; i < 24; i++) {
    std::string n = std::to_string(i);
    debug_test::write_text(
        dir.file("u" + n + ".c"),
        "static inline int h(int x) { return x * " + n + " + (x >> 2); }\n"
        "int f" + n + "(int a) { int s = 0; for (int i = 0; i < a; i++) s += h(i ^ s); return s; }\n");
    objects += " u" + n + ".o";
    start += "  extern int f" + n + "(int); f" + n + "(" + n + ");\n";
  }
  debug_test::write_text(dir.file("start.c"), start + "  for (;;) {}\n}\n");
  std::string build = "cd '" + dir.path() + "' && for f in u*.c start.c; do clang-19 "
                      "--target=aarch64-none-elf -O2 -g -c $f -o ${f%.c}.o || exit 1; done && "
                      "ld.lld-19 -e _start" + objects + " start.o -o prog";
  ASSERT_EQ(debug_test::shell(build).status, 0);
  agreement r = compare_with_symbolizer(dir, dir.file("prog"));
  std::cout << "many_units: " << r.agree << "/" << r.addresses << " addresses agree, "
            << r.inlined << " with inlined frames\n";
  EXPECT_GT(r.addresses, 200u);
  EXPECT_EQ(r.agree, r.addresses) << r.differences;
  EXPECT_GT(r.inlined, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Clang, LinesAgainstSymbolizer,
    ::testing::Values(variant{"dwarf5_O0", "-O0 -g"},
                      variant{"dwarf5_O2", "-O2 -g"},
                      variant{"dwarf4_O2", "-O2 -gdwarf-4"},
                      variant{"dwarf3_O2", "-O2 -gdwarf-3"},
                      variant{"dwarf2_O2", "-O2 -gdwarf-2"},
                      variant{"dwarf64_O2", "-O2 -g -gdwarf64"},
                      variant{"dwarf5_sections", "-O2 -g -ffunction-sections"},
                      variant{"dwarf4_sections", "-O2 -gdwarf-4 -ffunction-sections"},
                      variant{"zlib", "-O2 -g", "--compress-debug-sections=zlib"},
                      variant{"zstd", "-O2 -g", "--compress-debug-sections=zstd"},
                      variant{"debug_link", "-O2 -g", "", true}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
